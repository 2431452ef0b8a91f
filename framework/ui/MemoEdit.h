#pragma once
// The field for free notes: a change-signalling edit of several lines in
// which Enter starts a new line. Everything else is the base's: each change
// is reported, the maximum length holds, Enter and Down also emit their
// signals.
#include "framework/ui/EditBase.h"

class CMemoEdit : public CNotifyChangeEdit {
 public:
  CMemoEdit() = default;

 protected:
  // A memo made by code has several lines.
  long GetCreateStyle() const override { return wxTE_MULTILINE; }
};
