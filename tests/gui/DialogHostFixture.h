#pragma once
// The backup dialogs as real windows, in German (false) and English (true):
// a small frame stands in for the main window that owns them, and TearDown
// puts back the language and the main window.
#include <gtest/gtest.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "GuiTestSupport.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/Wnd.h"
#include "pages/BackupDialogCommon.h"
#include "resources/ActiveResourceModule.h"

namespace kvdialog {

// The least height that shows a control's text whole: a text field's line
// with its frame, another control's own best height.
inline int MinHeight(wxWindow* w) {
  if (dynamic_cast<wxTextCtrl*>(w)) return w->GetCharHeight() + 4;
  if (dynamic_cast<wxStaticText*>(w)) return w->GetCharHeight();
  return w->GetBestSize().y;
}

class DialogHostWindow : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (English()) {
      ASSERT_TRUE(ActivateResourceModuleFile(CString((std::string(KV_BINARY_DIR) + "/language/english.res").c_str())));
    } else {
      SetActiveResourceModule(nullptr);
    }
    frame = new wxFrame(nullptr, wxID_ANY, "Kelvaro", wxPoint(0, 0), wxSize(400, 200));
    mainWnd.Attach(frame);
    AfxSetMainWnd(&mainWnd);
    frame->Show();
  }
  void TearDown() override {
    AfxSetMainWnd(nullptr);
    mainWnd.Detach();
    frame->Destroy();
    kvgui::Pump();
    SetActiveResourceModule(nullptr);
  }
  bool English() const { return GetParam(); }
  std::string Lang() const { return English() ? "en" : "de"; }
  const wchar_t* Text(const wchar_t* en, const wchar_t* de) const { return English() ? en : de; }

  // Runs the dialog; script runs from the dialog's own loop once it is up.
  INT_PTR Run(CBackupDialogBase& dlg, std::function<void()> script) {
    wxTimer t;
    bool ran = false;
    t.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      if (ran) return;
      ran = true;
      script();
      // A script that left the dialog open ends it.
      if (dlg.GetDialog() && dlg.GetDialog()->IsShown()) dlg.OnCancel();
    });
    t.StartOnce(200);
    const INT_PTR result = dlg.DoModal();
    EXPECT_TRUE(ran);
    return result;
  }
  static void Click(CBackupDialogBase& dlg, UINT id) {
    wxWindow* b = dlg.FindControl(id);
    ASSERT_NE(b, nullptr) << id;
    wxCommandEvent e(wxEVT_BUTTON, b->GetId());
    e.SetEventObject(b);
    b->GetEventHandler()->ProcessEvent(e);
    kvgui::Pump(std::chrono::milliseconds(30));
  }

  // The shown controls of the dialog, but those skip names, lie inside its
  // client area and do not overlap one another; check adds the test's own
  // checks of each of them.
  static void ExpectControlsTidy(CBackupDialogBase& dlg, const std::string& what,
                                 const std::function<bool(wxWindow*)>& skip,
                                 const std::function<void(wxWindow*, const std::string&)>& check) {
    wxWindow* pDlg = dlg.GetSafeHwnd();
    // Drop-down lists learn their final height only on the screen; the
    // dialog fits them then, which may take a moment on a busy machine.
    kvgui::PumpUntil([&] {
      for (wxWindow* w : pDlg->GetChildren())
        if (dynamic_cast<wxChoice*>(w) && w->IsShown() && w->GetSize().y < MinHeight(w)) return false;
      return true;
    });
    const wxSize client = pDlg->GetClientSize();
    std::vector<wxWindow*> shown;
    for (wxWindow* w : pDlg->GetChildren())
      if (w->IsShown() && !skip(w)) shown.push_back(w);
    for (wxWindow* w : shown) {
      EXPECT_TRUE(wxRect(wxPoint(0, 0), client).Contains(w->GetRect())) << what << ": " << DesignIdFromWx(w->GetId());
      check(w, what);
    }
    for (size_t i = 0; i < shown.size(); ++i)
      for (size_t j = i + 1; j < shown.size(); ++j)
        EXPECT_FALSE(shown[i]->GetRect().Intersects(shown[j]->GetRect()))
            << what << ": " << DesignIdFromWx(shown[i]->GetId()) << " overlaps " << DesignIdFromWx(shown[j]->GetId());
  }

  wxFrame* frame = nullptr;
  CWnd mainWnd;
};

}  // namespace kvdialog
