/*
 * Holds one process-wide observer in a function-local static, created on first use, and calls it
 * for each message reported.
 */
#include "framework/ui/TestTargets.h"

#include <utility>

namespace {
ShownMessageObserver& Observer() {
  static ShownMessageObserver observer;
  return observer;
}
}  // namespace

void SetShownMessageObserver(ShownMessageObserver observer) { Observer() = std::move(observer); }

void NotifyMessageShown(const CString& strText, const CString& strCaption) {
  if (Observer()) Observer()(strText, strCaption);
}
