#pragma once
// What an owner-drawn window shows where, for the program's test probe: its
// clickable parts and texts with their rectangles. The probe (started only
// when KELVARO_TEST_PROBE names a folder) asks every window of the program
// that implements ITestTargets; the end-to-end tests click what it reports
// through the X server, as a user would.
#include <functional>
#include <vector>

#include "platform/mfc/CString.h"
#include "platform/mfc/Geometry.h"

struct TestTarget {
  CString kind;    // "nav", "header", "title", "card", "card-button", ...
  CString text;    // what is drawn
  CString value;   // a state that goes with it: a card's status, "selected"
  CRect rect;      // client coordinates of the window that draws it
  int index = -1;  // the entry, card or button it belongs to
  bool enabled = true;
};

class ITestTargets {
 public:
  virtual ~ITestTargets() = default;
  virtual void DescribeTestTargets(std::vector<TestTarget>& out) const = 0;
};

// Message boxes are the toolkit's own windows; the probe learns their texts
// from here. Without an observer nothing is kept.
using ShownMessageObserver = std::function<void(const CString& strText, const CString& strCaption)>;
void SetShownMessageObserver(ShownMessageObserver observer);
void NotifyMessageShown(const CString& strText, const CString& strCaption);
