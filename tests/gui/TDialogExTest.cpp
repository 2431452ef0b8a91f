// The dialog base's own modal loop: only the main window is disabled, timers
// keep running, the result codes, and the relayout command.
#include <gtest/gtest.h>

#include <chrono>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <wx/timer.h>

#include "GuiTestSupport.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/TDialogEx.h"
#include "framework/ui/TannfeldEvent.h"

namespace {

struct DialogFixture : ::testing::Test {
  void SetUp() override {
    frame = new wxFrame(nullptr, wxID_ANY, "Kelvaro", wxPoint(0, 0), wxSize(500, 300));
    other = new wxFrame(nullptr, wxID_ANY, "other", wxPoint(520, 0), wxSize(200, 100));
    mainWnd.Attach(frame);
    AfxSetMainWnd(&mainWnd);
    frame->Show();
    other->Show();
    kvgui::Pump();
  }
  void TearDown() override {
    AfxSetMainWnd(nullptr);
    mainWnd.Detach();
    frame->Destroy();
    other->Destroy();
    kvgui::Pump();
  }
  // Runs fn from the toolkit's loop while DoModal waits.
  void Later(int ms, std::function<void()> fn) {
    auto* t = new wxTimer;
    t->Bind(wxEVT_TIMER, [t, fn](wxTimerEvent&) {
      fn();
      t->Stop();
      wxTheApp->CallAfter([t] { delete t; });
    });
    t->StartOnce(ms);
  }
  wxFrame* frame = nullptr;
  wxFrame* other = nullptr;
  CWnd mainWnd;
};

}  // namespace

TEST_F(DialogFixture, OnlyTheMainWindowIsDisabledAndTimersRun) {
  CTDialogEx dlg(140);
  bool mainEnabledDuring = true, otherEnabledDuring = false;
  int ticks = 0;
  wxTimer ticker;
  ticker.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { ++ticks; });
  ticker.Start(20);
  // The dialog closes once the ticks came, or when the test is taken to
  // hang: a fixed time would count a slow machine's few ticks.
  const auto until = std::chrono::steady_clock::now() + kvgui::kHungWait;
  wxTimer closer;
  closer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (ticks < 5 && std::chrono::steady_clock::now() < until) return;
    closer.Stop();
    mainEnabledDuring = frame->IsEnabled();
    otherEnabledDuring = other->IsEnabled();
    dlg.OnOK();
  });
  closer.Start(100);
  EXPECT_EQ(dlg.DoModal(), IDOK);
  ticker.Stop();
  EXPECT_FALSE(mainEnabledDuring);
  EXPECT_TRUE(otherEnabledDuring);
  EXPECT_GE(ticks, 5) << "the main frame's timers keep running";
  EXPECT_TRUE(frame->IsEnabled());
}

// Disabling the main window takes the keyboard focus from its controls; once
// the dialog is gone the control that had it gets it back, so that typing
// and the shortcuts (Ctrl+S) reach the main window again without a click.
TEST_F(DialogFixture, TheFocusReturnsToTheMainWindowsControlAfterTheDialog) {
  auto* edit = new wxTextCtrl(frame, wxID_ANY, wxString(), wxPoint(10, 10), wxSize(200, -1));
  auto* other = new wxTextCtrl(frame, wxID_ANY, wxString(), wxPoint(10, 60), wxSize(200, -1));
  wxUIActionSimulator sim;
  // A click gives the frame and the field the keyboard, as the user's would.
  sim.MouseMove(edit->GetScreenRect().GetLeftTop() + wxPoint(20, edit->GetSize().y / 2));
  sim.MouseClick();
  kvgui::Pump();
  sim.Char('a');
  ASSERT_TRUE(kvgui::PumpUntil([&] { return edit->GetValue() == "a"; })) << "the field does not take keys";
  for (const bool ok : {true, false}) {
    CTDialogEx dlg(140);
    Later(200, [&] {
      if (ok)
        dlg.OnOK();
      else
        dlg.OnCancel();
    });
    dlg.DoModal();
    kvgui::Pump();
    // Focusing the field may select its text, so the key replaces it.
    const char key = ok ? 'x' : 'y';
    sim.Char(key);
    EXPECT_TRUE(kvgui::PumpUntil([&] { return edit->GetValue().EndsWith(wxString(key)); }))
        << (ok ? "after OK" : "after Cancel") << " the field holds \"" << edit->GetValue() << "\"";
    EXPECT_TRUE(other->IsEmpty());
  }
}

TEST_F(DialogFixture, ResultCodesAndAMissingTemplate) {
  {
    CTDialogEx dlg(140);
    Later(100, [&] { dlg.OnCancel(); });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  }
  {
    CTDialogEx dlg(140);
    Later(100, [&] { dlg.GetDialog()->Hide(); });  // hidden by someone else
    EXPECT_EQ(dlg.DoModal(), 0);
  }
  CTDialogEx missing(54321);
  EXPECT_TRUE(missing.Create(54321, nullptr));
  EXPECT_EQ(missing.GetDialog(), nullptr) << "Create makes no window";
  EXPECT_EQ(missing.DoModal(), -1);
  EXPECT_TRUE(frame->IsEnabled());
}

TEST_F(DialogFixture, RelayoutCommandPostsTwoSizeEvents) {
  CTDialogEx dlg(140);
  int before = -1, after = -1;
  Later(200, [&] {
    before = dlg.GetSizeEventCount();
    SendDesignCommand(dlg.GetDialog(), IDC_RELAYOUT);
    EXPECT_EQ(dlg.GetSizeEventCount(), before) << "posted, not sent";
    Later(150, [&] {
      after = dlg.GetSizeEventCount();
      dlg.OnOK();
    });
  });
  dlg.DoModal();
  EXPECT_EQ(after - before, 2);
}
