#pragma once
// The commands the program's windows send one another (the registered
// TANNFELD... ids and any other design command addressed to one window).
// Unlike the toolkit's command events they do not climb to parent windows:
// a command reaches exactly the window it is sent to, which handles it by
// binding KV_EVT_TANNFELD.
#include <wx/event.h>

#include "platform/mfc/AfxTypes.h"

wxDECLARE_EVENT(KV_EVT_TANNFELD, wxCommandEvent);

// Queues the command for the window (it runs later on the user-interface
// thread); FALSE without a window.
BOOL PostDesignCommand(wxWindow* pTarget, UINT nCommand, LONG_PTR lParam = 0);
// Handles the command in the window now; TRUE when a handler took it.
BOOL SendDesignCommand(wxWindow* pTarget, UINT nCommand, LONG_PTR lParam = 0);

// The design command and the parameter an event carries.
inline UINT GetDesignCommand(const wxCommandEvent& event) { return static_cast<UINT>(event.GetInt()); }
inline LONG_PTR GetDesignParam(const wxCommandEvent& event) { return static_cast<LONG_PTR>(event.GetExtraLong()); }
