/*
 * Packs a command number and one parameter into a wxCommandEvent and gives it to a single window,
 * either through its event queue or by handling it before the call returns.
 */
#include "framework/ui/TannfeldEvent.h"

#include <wx/window.h>

#include <memory>

wxDEFINE_EVENT(KV_EVT_TANNFELD, wxCommandEvent);

namespace {
wxCommandEvent* MakeEvent(wxWindow* pTarget, UINT nCommand, LONG_PTR lParam) {
  auto* event = new wxCommandEvent(KV_EVT_TANNFELD, pTarget->GetId());
  event->SetInt(static_cast<int>(nCommand));
  event->SetExtraLong(static_cast<long>(lParam));
  event->SetEventObject(pTarget);
  event->StopPropagation();  // to this window only
  return event;
}
}  // namespace

BOOL PostDesignCommand(wxWindow* pTarget, UINT nCommand, LONG_PTR lParam) {
  if (!pTarget) return FALSE;
  wxQueueEvent(pTarget->GetEventHandler(), MakeEvent(pTarget, nCommand, lParam));
  return TRUE;
}

BOOL SendDesignCommand(wxWindow* pTarget, UINT nCommand, LONG_PTR lParam) {
  if (!pTarget) return FALSE;
  // ProcessEvent does not take the event over, so it is freed here; wxQueueEvent owns the one it
  // is given.
  std::unique_ptr<wxCommandEvent> event(MakeEvent(pTarget, nCommand, lParam));
  return pTarget->GetEventHandler()->ProcessEvent(*event) ? TRUE : FALSE;
}
