// The message window counts down in its title and closes itself with OK;
// meanwhile only the main window is disabled and timers run.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <chrono>

#include "GuiTestSupport.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/EditBase.h"
#include "framework/ui/MessageWindow.h"
#include "resources/ActiveResourceModule.h"
#include "support/CpuWait.h"

namespace {

struct MessageWindowFixture : ::testing::Test {
  void SetUp() override {
    frame = new wxFrame(nullptr, wxID_ANY, "Kelvaro", wxPoint(0, 0), wxSize(900, 500));
    mainWnd.Attach(frame);
    AfxSetMainWnd(&mainWnd);
    frame->Show();
    kvgui::Pump();
  }
  void TearDown() override {
    AfxSetMainWnd(nullptr);
    mainWnd.Detach();
    frame->Destroy();
    kvgui::Pump();
    SetActiveResourceModule(nullptr);
  }
  static wxDialog* OpenDialog() {
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* d = dynamic_cast<wxDialog*>(w); d && d->IsShown()) return d;
    return nullptr;
  }
  wxFrame* frame = nullptr;
  CWnd mainWnd;
};

}  // namespace

TEST_F(MessageWindowFixture, CountsDownAndClosesItselfAfterAboutSevenSeconds) {
  std::vector<wxString> titles;
  bool mainDisabled = false;
  int ticks = 0;
  // How long the loop could not run timers at all, summed: a loaded machine
  // makes the window's own one-second ticks late by as much, and no more.
  auto lastTick = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration stalled{};
  wxTimer watch;
  watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    ++ticks;
    const auto now = std::chrono::steady_clock::now();
    stalled += std::max(std::chrono::steady_clock::duration{}, now - lastTick - std::chrono::milliseconds(100));
    lastTick = now;
    if (wxDialog* d = OpenDialog()) {
      if (titles.empty() || titles.back() != d->GetTitle()) titles.push_back(d->GetTitle());
      mainDisabled = mainDisabled || !frame->IsEnabled();
    }
  });
  watch.Start(100);
  const auto t0 = std::chrono::steady_clock::now();
  // Also late by the time the loop's thread waited for a processor, where
  // its timers were due but it could not run them.
  const kvtest::ReactionClock own;
  EXPECT_TRUE(ShowMessageWindow(L"Eingabe mit maximal 5 Zeichen", L""));
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double ownSeconds = static_cast<double>(own.ElapsedMs()) / 1000;
  watch.Stop();
  EXPECT_GT(seconds, 6.0);
  const double late = std::max(std::chrono::duration<double>(stalled).count(), seconds - ownSeconds);
  EXPECT_LT(seconds, 9.0 + late) << "the loop stood still for that long";
  EXPECT_TRUE(mainDisabled);
  EXPECT_GT(ticks, 50) << "timers keep running while the window is up";
  EXPECT_TRUE(frame->IsEnabled());
  std::vector<wxString> countdown;
  for (const wxString& t : titles)
    if (t.length() >= 2 && wxIsdigit(t[0])) countdown.push_back(t.Left(2));
  EXPECT_EQ(countdown, (std::vector<wxString>{"05", "04", "03", "02", "01", "00"}));
}

TEST_F(MessageWindowFixture, LookCancelKeepsTheRecordAndOkTakesTheEdits) {
  for (bool english : {false, true}) {
    if (english) {
      ASSERT_TRUE(ActivateResourceModuleFile(CString((std::string(KV_BINARY_DIR) + "/language/english.res").c_str())));
    }
    CFehlerFenster record;
    record.SetMessageText(L"Eingabe mit maximal 5 Zeichen");
    record.SetTimeStamp(L"15.12.2026 18:30:00");
    record.SetCountdown(5);
    wxSize client;
    const int expectedWidth = ScaleForDpi(500, kvgui::TestDpi());
    int ticks = 0;
    auto* t = new wxTimer;
    t->Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      wxDialog* d = OpenDialog();
      if (!d) return;
      client = d->GetClientSize();
      // A loaded machine can show the window before its first sizing is
      // through; give it up to 4 s, within the window's countdown of 5.
      if (client.x != expectedWidth && ++ticks < 20) return;
      EXPECT_GE(d->GetScreenPosition().x, 0) << "the window lies on the screen";
      for (UINT id : {1001u, 1003u}) {
        wxWindow* label = d->FindWindow(WxIdFromDesign(id));
        EXPECT_TRUE(label && label->IsShown() && label->GetSize().x >= label->GetTextExtent(label->GetLabel()).x)
            << "label " << id;
      }
      // The two fields and the two buttons stand apart, not edge to edge.
      const auto rectOf = [&](UINT id) {
        wxWindow* w = d->FindWindow(WxIdFromDesign(id));
        return w ? w->GetRect() : wxRect();
      };
      EXPECT_GT(rectOf(1002).GetTop(), rectOf(1000).GetBottom() + 1) << "the time field touches the description";
      EXPECT_GT(rectOf(1005).GetLeft(), rectOf(1004).GetRight() + 1) << "the buttons touch";
      kvgui::TakeScreenshot(english ? "message-window-en" : "message-window-de");
      auto* edit = dynamic_cast<wxTextCtrl*>(d->FindWindow(WxIdFromDesign(1002)));
      if (edit) edit->ChangeValue("bearbeitet");
      wxCommandEvent click(wxEVT_BUTTON, WxIdFromDesign(english ? 1005 : 1004));
      d->ProcessWindowEvent(click);
      t->Stop();
    });
    t->Start(200);
    const BOOL ok = ShowMessageDialog(&record);
    delete t;
    if (english) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(record.GetMessageText(), CString(L"bearbeitet"));
    } else {
      EXPECT_FALSE(ok) << "Abbrechen";
      EXPECT_EQ(record.GetMessageText(), CString(L"Eingabe mit maximal 5 Zeichen"));
    }
    EXPECT_EQ(client.x, expectedWidth) << "the first sizing: the layout's mean width, at most 500 at 96 DPI";
  }
}

TEST_F(MessageWindowFixture, EnterEndsTheWindowWithOkButANewLineInTheDescriptionDoesNot) {
  CFehlerFenster record;
  record.SetMessageText(L"Eingabe mit maximal 5 Zeichen");
  record.SetTimeStamp(L"15.12.2026 18:30:00");
  // No countdown: only a key or a button ends the window.
  record.SetAutoClose(FALSE);
  int step = 0;
  bool openAfterNewLine = false;
  wxString description;
  wxUIActionSimulator sim;
  auto* t = new wxTimer;
  t->Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    wxDialog* d = OpenDialog();
    if (!d) return;
    auto* memo = dynamic_cast<wxTextCtrl*>(d->FindWindow(WxIdFromDesign(1002)));
    auto* time = dynamic_cast<wxTextCtrl*>(d->FindWindow(WxIdFromDesign(1000)));
    ASSERT_TRUE(memo && time);
    switch (step++) {
      case 0:
        memo->SetFocus();
        memo->SetInsertionPointEnd();
        break;
      case 1:
        sim.Char(WXK_RETURN);
        break;
      case 2:
        openAfterNewLine = d->IsShown();
        description = memo->GetValue();
        time->SetFocus();
        break;
      case 3:
        sim.Char(WXK_RETURN);
        break;
      default:
        if (step > 15) {
          // Still open: the key did nothing; end it without OK.
          wxCommandEvent click(wxEVT_BUTTON, WxIdFromDesign(1004));
          d->ProcessWindowEvent(click);
        }
    }
  });
  t->Start(200);
  const BOOL ok = ShowMessageDialog(&record);
  delete t;
  EXPECT_TRUE(openAfterNewLine) << "Enter in the description is a new line";
  EXPECT_EQ(description, wxString("Eingabe mit maximal 5 Zeichen\n"));
  EXPECT_TRUE(ok) << "Enter in the time field is OK";
  EXPECT_LE(step, 8) << "closed by the key, not by the guard";
}
