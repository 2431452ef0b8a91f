// The backups-as-text dialog and the default options dialog as real
// windows, in German and English: what they show, what OK gives back, the
// messages that keep them open, resizing and the advanced toggle.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/scrolwin.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <functional>

#include "DialogHostFixture.h"
#include "GuiTestSupport.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/WxText.h"
#include "pages/BackupDefaultsDlg.h"
#include "pages/BackupTextDlg.h"
#include "resources/ActiveResourceModule.h"

namespace {

using kvdialog::MinHeight;

// Message boxes answered at once, with what they said.
class RecordingBoxes : public IMessageBoxService {
 public:
  // Returning at once keeps a message from opening a window that nobody would close. The caption
  // and the last argument are dropped; text and flags are pushed together, so one index in both
  // vectors means the same message.
  int MessageBox(const CString& strText, const CString&, UINT nType, UINT) override {
    texts.push_back(strText);
    types.push_back(nType);
    return IDOK;
  }
  std::vector<CString> texts;
  std::vector<UINT> types;
};

// Fixture for both dialogs, run once for German and once for English. The recorder is a member, so
// each test starts with empty lists and an index such as texts[0] means the first message of that
// test.
class BackupDialogsWindow : public kvdialog::DialogHostWindow {
 protected:
  void SetUp() override {
    // When the base cannot set up its window, this leaves SetUp before the recorder is installed.
    // GoogleTest then skips the test body but still calls TearDown.
    ASSERT_NO_FATAL_FAILURE(DialogHostWindow::SetUp());
    SetMessageBoxService(&boxes);
    kvgui::Pump();
  }
  void TearDown() override {
    // The service was given a pointer to the member below, so it is taken out before the fixture
    // and its recorder are destroyed.
    SetMessageBoxService(nullptr);
    DialogHostWindow::TearDown();
  }

  // The shown children lie inside the client area, do not overlap, and
  // single-line controls are not lower than the toolkit needs.
  static void ExpectTidy(CBackupDialogBase& dlg, const std::string& what) {
    // The first callback answers false for each window, so no control is treated apart from the
    // others. The second measures one control and takes its own "what", which hides the outer one.
    ExpectControlsTidy(
        dlg, what, [](wxWindow*) { return false; },
        [](wxWindow* w, const std::string& what) {
          const wxRect r = w->GetRect();
          if (!(w->GetWindowStyle() & wxTE_MULTILINE)) {
            EXPECT_GE(r.height, MinHeight(w)) << what << ": " << DesignIdFromWx(w->GetId()) << " is cut";
          }
          // Buttons and check boxes carry their text on themselves, so a width below the best size
          // would cut it. Fields may be narrower than their content and are not measured in width.
          if (dynamic_cast<wxButton*>(w) || dynamic_cast<wxCheckBox*>(w)) {
            EXPECT_GE(r.width, w->GetBestSize().x)
                << what << ": the text of " << DesignIdFromWx(w->GetId()) << " is cut";
          }
        });
  }

  RecordingBoxes boxes;
};

// The two jobs differ in what the text form leaves out: delete mode, zip flag and password. An
// edit of the text that loses one of these shows up when the results are compared with this list.
std::vector<velm::BackupJob> SampleJobs() {
  std::vector<velm::BackupJob> jobs(2);
  jobs[0].name = L"Fotos";
  jobs[0].pair.src = L"/home/anna/Bilder";
  jobs[0].pair.dst = L"/media/usb/Bilder";
  jobs[0].pair.deleteMode = velm::DeleteMode::Versions;
  jobs[1].name = L"Steuer";
  jobs[1].pair.src = L"/home/anna/Steuer";
  jobs[1].pair.dst = L"/media/usb/Steuer.zip";
  jobs[1].pair.archiveToZip = true;
  jobs[1].pair.zipPassword = L"geheim";
  jobs[1].pair.enabled = false;
  return jobs;
}

TEST_P(BackupDialogsWindow, LookTextDialogAppliesTheEditedText) {
  const std::vector<velm::BackupJob> jobs = SampleJobs();
  CBackupTextDlg dlg(jobs, &mainWnd);
  // The lambda runs while the dialog is open, and Run gives back the code the dialog ended with. A
  // failing ASSERT inside leaves only the lambda, so the result is checked again afterwards.
  const INT_PTR result = Run(dlg, [&] {
    auto* edit = dlg.Ctrl<wxTextCtrl>(IDC_TEXT_EDIT);
    ASSERT_NE(edit, nullptr);
    // One line for each job, in list order. The second begins with "# " because its enabled flag
    // is false; names, delete mode and password do not appear.
    EXPECT_EQ(FromWx(edit->GetValue()),
              CString(L"/home/anna/Bilder => /media/usb/Bilder\n# /home/anna/Steuer => /media/usb/Steuer.zip\n"));
    EXPECT_TRUE(dlg.GetDialog()->HasFlag(wxRESIZE_BORDER));
    EXPECT_EQ(GetControlText(dlg.FindControl(IDC_TEXT_HINT)),
              CString(Text(L"One line per backup: Source => Target   (# at start = disabled)",
                           L"Eine Zeile je Sicherung: Quelle => Ziel   (# am Anfang = deaktiviert)")));
    ExpectTidy(dlg, "text dialog");
    kvgui::TakeScreenshot("backup-text-" + Lang());

    // A bad line: the message names it, the dialog stays open with the text.
    edit->SetValue(L"/home/anna/Bilder => /media/usb/Bilder\n\n/home/anna/Neu\n");
    Click(dlg, IDOK);
    // Fatal on purpose, since the lines below read element 0 of both lists.
    ASSERT_EQ(boxes.texts.size(), 1u);
    // Only the fixed start is compared: 23 characters in English, counting the blank after the
    // colon, and 36 in German. The empty second line counts too, which makes the line without an
    // arrow number 3.
    EXPECT_EQ(boxes.texts[0].Left(English() ? 23 : 36),
              CString(Text(L"Line 3 cannot be used: ", L"Zeile 3 kann nicht verwendet werden:")));
    // The mask keeps the icon bits of the Windows message box flags and drops the button bits, so
    // the check does not depend on which buttons are asked for.
    EXPECT_EQ(boxes.types[0] & 0xF0, 0x30u) << "a warning";
    EXPECT_TRUE(dlg.GetDialog()->IsShown());
    EXPECT_EQ(FromWx(edit->GetValue()), CString(L"/home/anna/Bilder => /media/usb/Bilder\n\n/home/anna/Neu\n"));

    // Both backups come back in the opposite order and without the hash. The result must follow
    // the order of the text, while each line still finds the job it came from.
    edit->SetValue(L"/home/anna/Steuer => /media/usb/Steuer.zip\n/home/anna/Bilder => /media/usb/Bilder\n");
    Click(dlg, IDOK);
  });
  ASSERT_EQ(result, IDOK);
  const std::vector<velm::BackupJob>& got = dlg.GetResult();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, CString(L"Steuer"));
  EXPECT_TRUE(got[0].pair.enabled) << "the hash is gone";
  EXPECT_TRUE(got[0].pair.archiveToZip);
  // The password is not in the text, so it can only have come from the original job with the same
  // folders. The same goes for the name and the delete mode.
  EXPECT_EQ(got[0].pair.zipPassword, L"geheim");
  EXPECT_EQ(got[1].name, CString(L"Fotos"));
  EXPECT_EQ(got[1].pair.deleteMode, velm::DeleteMode::Versions);
}

TEST_P(BackupDialogsWindow, TextDialogResizesDownToItsMinimumOnly) {
  CBackupTextDlg dlg(SampleJobs(), &mainWnd);
  Run(dlg, [&] {
    wxDialog* d = dlg.GetDialog();
    const wxSize minClient = dlg.GetMinimumClientSize();
    EXPECT_EQ(minClient, wxSize(dlg.Px(440), dlg.Px(300)));
    // SetSize counts the frame and title bar, so the wanted client size is converted first.
    // Without that the client area would end up smaller than 900 x 600 design pixels.
    d->SetSize(d->ClientToWindowSize(wxSize(dlg.Px(900), dlg.Px(600))));
    // The size events have to be handled before the positions are read, otherwise the old layout
    // would be measured.
    kvgui::Pump(std::chrono::milliseconds(100));
    auto* edit = dlg.FindControl(IDC_TEXT_EDIT);
    // wxRect counts its right edge as the last pixel inside, hence the + 1. With a client width of
    // 900 and a margin of 12 the field ends at 888 and GetRight gives 887.
    EXPECT_EQ(edit->GetRect().GetRight() + 1, d->GetClientSize().x - dlg.Px(12)) << "the field follows the width";
    ExpectTidy(dlg, "large");
    d->SetSize(wxSize(100, 80));  // smaller than allowed
    kvgui::Pump(std::chrono::milliseconds(100));
    // Only a lower bound is asked for: the request of 100 x 80 must be stopped at the minimum or
    // somewhat above it.
    EXPECT_GE(d->GetClientSize().x, minClient.x);
    EXPECT_GE(d->GetClientSize().y, minClient.y);
    EXPECT_GE(edit->GetSize().y, dlg.Px(60));
    ExpectTidy(dlg, "smallest");
    auto* cancel = dlg.FindControl(IDCANCEL);
    // The button row follows the lower edge with the same margin of 12 that the field keeps at the
    // right, even at the smallest size.
    EXPECT_EQ(cancel->GetRect().GetBottom() + 1, d->GetClientSize().y - dlg.Px(12));
  });
  EXPECT_EQ(dlg.GetResult().size(), 2u) << "cancelled: the copy of the list stays";
}

TEST_P(BackupDialogsWindow, LookDefaultsDialogBothWaysAndStoresWhatWasChanged) {
  velm::MirrorOptions options;
  // One byte less than 1 MiB (1048576), so whole MiB round down to 0. Reading the field back would
  // store 0, which the check on minSize after OK would catch.
  options.minSize = 1048575;  // shown as 0 MiB
  options.excludes = {L"*.tmp", L"Neuer Ordner"};
  options.useVss = true;
  CBackupDefaultsDlg dlg(options, &mainWnd);
  const INT_PTR result = Run(dlg, [&] {
    wxDialog* d = dlg.GetDialog();
    EXPECT_FALSE(dlg.IsAdvancedShown());
    EXPECT_EQ(d->GetClientSize().y, dlg.GetLayout().collapsedHeight);
    // The fixed height of 332 holds only if a row is exactly 24 design pixels high. Where the
    // toolkit's controls need more, the rows and with them the dialog grow, and only the
    // comparison with the layout applies.
    if (dlg.GetLayout().rects.at(IDC_DEF_DELETE_EXTRA).GetHeight() == dlg.Px(24)) {
      EXPECT_EQ(d->GetClientSize().y, dlg.Px(332)) << "rows of the design's height";
    }
    EXPECT_FALSE(dlg.FindControl(IDC_DEF_CONFLICT)->IsShown());
    EXPECT_EQ(GetControlText(dlg.FindControl(IDC_DEF_TOGGLE)),
              CString(Text(L"Show advanced options", L"Erweiterte Optionen anzeigen")));
    // Patterns are joined with "; ", and the one with a blank in it is put in quotes. After OK the
    // list has to be split into the same two patterns again.
    EXPECT_EQ(GetControlText(dlg.FindControl(IDC_DEF_EXCLUDES)), CString(L"*.tmp; \"Neuer Ordner\""));
    EXPECT_EQ(GetControlText(dlg.FindControl(IDC_DEF_DAILY)), CString(L"02:00"));
    EXPECT_TRUE(dlg.GetToolTips().IsCreated());
    ASSERT_NE(dlg.FindControl(IDC_DEF_MODE)->GetToolTip(), nullptr);
    EXPECT_TRUE(dlg.FindControl(IDC_DEF_MODE)->GetToolTipText().StartsWith(Text(L"Mirror:", L"Spiegeln:")));
    // Tips wrap at 380 px of the dialog's DPI, and keep their own line breaks.
    EXPECT_EQ(dlg.GetToolTips().GetMaxTipWidth(), dlg.Px(380));
    // The zero passed to wxSplit switches off its escape character, so a backslash in a tip stays
    // plain text. Each piece is measured in the control's own font against the wrapping width.
    for (UINT id : {IDC_DEF_MODE, IDC_DEF_USE_VSS, IDC_DEF_DELETE_MODE}) {
      wxWindow* w = dlg.FindControl(id);
      const wxArrayString lines = wxSplit(w->GetToolTipText(), '\n', '\0');
      EXPECT_GE(lines.size(), 2u) << id;
      for (const wxString& line : lines) EXPECT_LE(w->GetTextExtent(line).x, dlg.Px(380)) << id << ": " << line;
    }
    // The first line has to be this whole sentence: wrapping may add breaks, but it must not join
    // the sentence to the text after it.
    EXPECT_EQ(wxSplit(dlg.FindControl(IDC_DEF_MODE)->GetToolTipText(), '\n', '\0')[0],
              wxString(Text(L"Mirror: the target becomes an exact copy of the source.",
                            L"Spiegeln: Das Ziel wird zum exakten Abbild der Quelle.")));
    // Two line breaks in a row would show as an empty line inside the tip.
    EXPECT_EQ(dlg.FindControl(IDC_DEF_TOLERANCE)->GetToolTipText().Find("\n\n"), wxNOT_FOUND);
    ExpectTidy(dlg, "collapsed");
    kvgui::TakeScreenshot("defaults-collapsed-" + Lang());

    Click(dlg, IDC_DEF_TOGGLE);
    EXPECT_TRUE(dlg.IsAdvancedShown());
    EXPECT_EQ(d->GetClientSize().y, dlg.GetLayout().expandedHeight);
    EXPECT_TRUE(dlg.FindControl(IDC_DEF_CONFLICT)->IsShown());
    EXPECT_TRUE(dlg.FindControl(IDC_DEF_USE_VSS)->IsShown());
    // No shadow copies on Linux: greyed out, saying so, its value kept; the
    // tips say what the Windows words mean here.
    EXPECT_FALSE(dlg.FindControl(IDC_DEF_USE_VSS)->IsEnabled());
    EXPECT_FALSE(dlg.Ctrl<wxCheckBox>(IDC_DEF_USE_VSS)->GetValue()) << "shown unticked, though stored ticked";
    // A colour of its own would override the grey the toolkit uses for a disabled box, and the box
    // would look usable.
    EXPECT_FALSE(dlg.FindControl(IDC_DEF_USE_VSS)->UseForegroundColour()) << "the toolkit draws it as disabled";
    EXPECT_NE(dlg.FindControl(IDC_DEF_USE_VSS)
                  ->GetLabel()
                  .Find(Text(L"(not available on Linux)", L"(unter Linux nicht verfügbar)")),
              wxNOT_FOUND);
    // Lower makes the search for "administrator" independent of case, so the word is found at the
    // start of a sentence as well.
    for (UINT id : {IDC_DEF_USE_VSS, IDC_DEF_COPY_ACL, IDC_DEF_SKIP_SYSTEM}) {
      const wxString tip = dlg.FindControl(id)->GetToolTipText();
      EXPECT_NE(tip.Find("Linux"), wxNOT_FOUND) << id << ": " << tip;
      EXPECT_EQ(tip.Lower().Find("administrator"), wxNOT_FOUND) << id << ": " << tip;
    }
    EXPECT_EQ(dlg.FindControl(IDOK)->GetPosition().y, dlg.GetLayout().expandedButtons);
    EXPECT_EQ(GetControlText(dlg.FindControl(IDC_DEF_TOGGLE)),
              CString(Text(L"Hide advanced options", L"Erweiterte Optionen ausblenden")));
    ExpectTidy(dlg, "expanded");
    kvgui::TakeScreenshot("defaults-expanded-" + Lang());

    // A time of 25:00: the message, the dialog stays open.
    dlg.Ctrl<wxCheckBox>(IDC_DEF_DELETE_EXTRA)->SetValue(true);
    // SetSelection and SetValue on a choice or check box send no event in wxWidgets, so these
    // entries reach the options only when OK reads the controls. Entry 2 is the one that gives
    // Versions below.
    dlg.Ctrl<wxChoice>(IDC_DEF_DELETE_MODE)->SetSelection(2);
    dlg.Ctrl<wxTextCtrl>(IDC_DEF_DAILY)->SetValue(L"25:00");
    Click(dlg, IDOK);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], CString(Text(L"Please enter a valid time in HH:MM format.",
                                           L"Bitte eine gültige Uhrzeit im Format HH:MM eingeben.")));
    EXPECT_TRUE(d->IsShown());
    EXPECT_EQ(GetControlText(dlg.FindControl(IDC_DEF_DAILY)), CString(L"25:00")) << "entries stay as typed";
    // The box was ticked before the failed OK, so a true here would mean that values were stored
    // before the time was checked.
    EXPECT_FALSE(dlg.GetResult().deleteExtra) << "nothing is stored";

    // The second OK is pressed with the advanced rows hidden again. Their controls still exist, so
    // the values they hold have to be taken over all the same.
    Click(dlg, IDC_DEF_TOGGLE);
    EXPECT_EQ(d->GetClientSize().y, dlg.GetLayout().collapsedHeight);
    EXPECT_EQ(dlg.FindControl(IDOK)->GetPosition().y, dlg.GetLayout().collapsedButtons);
    // A full stop is accepted in place of the colon. 21 * 60 + 30 gives the 1290 minutes expected
    // below.
    dlg.Ctrl<wxTextCtrl>(IDC_DEF_DAILY)->SetValue(L"21.30");
    Click(dlg, IDOK);
  });
  ASSERT_EQ(result, IDOK);
  const velm::MirrorOptions& got = dlg.GetResult();
  EXPECT_TRUE(got.deleteExtra);
  EXPECT_EQ(got.deleteMode, velm::DeleteMode::Versions);
  EXPECT_EQ(got.dailyMinute, 1290);
  EXPECT_EQ(got.minSize, 1048575u) << "an untouched size is not rounded";
  EXPECT_EQ(got.excludes, options.excludes);
  // The box reads as unticked here, so taking its state would turn the option off for good. A
  // disabled box must not be read back.
  EXPECT_TRUE(got.useVss) << "the disabled box keeps the stored value";
}

// Also run on a 1366 x 768 screen at 96 DPI and a 1920 x 1080 one at 144 DPI.
TEST_P(BackupDialogsWindow, LookDefaultsDialogWithAdvancedOptionsLiesOnTheSmallScreen) {
  CBackupDefaultsDlg dlg(velm::MirrorOptions{}, &mainWnd);
  Run(dlg, [&] {
    wxDialog* d = dlg.GetDialog();
    Click(dlg, IDC_DEF_TOGGLE);
    kvgui::Pump(std::chrono::milliseconds(100));
    // GetFromWindow gives wxNOT_FOUND for a window that lies on no display; the first display is
    // then used, as an index of -1 would be invalid. The client area leaves out task bars.
    const int index = wxDisplay::GetFromWindow(d);
    const wxRect screen = wxDisplay(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index)).GetClientArea();
    // The screen rectangle includes frame and title bar, so these have to fit on the screen as
    // well.
    const wxRect rc = d->GetScreenRect();
    EXPECT_TRUE(screen.Contains(rc)) << "dialog " << rc.x << "," << rc.y << " " << rc.width << "x" << rc.height
                                     << " on a screen of " << screen.width << "x" << screen.height;
    EXPECT_EQ(d->GetClientSize().y, dlg.GetLayout().expandedHeight);
    wxWindow* ok = dlg.FindControl(IDOK);
    wxWindow* last = dlg.FindControl(IDC_DEF_USE_VSS);
    ASSERT_TRUE(ok && last);
    EXPECT_LE(ok->GetRect().GetBottom(), d->GetClientSize().y) << "the buttons stay in the window";
    // The rows scroll when the height given to them is less than the height they take up. With
    // rows from 300 to 560 and 200 shown, 200 < 260 and a pane is needed.
    const bool scrolls = dlg.GetLayout().advancedShown < dlg.GetLayout().advancedEnd - dlg.GetLayout().advancedTop;
    if (scrolls) {
      // The advanced rows scroll between the toggle and the buttons; the last one can be reached.
      auto* pane = dynamic_cast<wxScrolledWindow*>(last->GetParent());
      ASSERT_TRUE(pane) << "the advanced rows lie in a scrolled pane";
      EXPECT_LE(pane->GetRect().GetBottom(), ok->GetRect().GetTop());
      EXPECT_GE(pane->GetRect().GetTop(), dlg.FindControl(IDC_DEF_TOGGLE)->GetRect().GetBottom());
      // Its bar stands beside the rows from the start (the toolkit's overlay
      // bar takes no room and shows only under the pointer).
      EXPECT_LT(pane->GetClientSize().x, pane->GetSize().x) << "the scroll bar shows at once";
      // The row's rectangle is relative to its parent, the pane, so it can be compared with the
      // pane's client width directly.
      EXPECT_GE(pane->GetClientSize().x, last->GetRect().GetRight()) << "beside the rows, not over them";
      kvgui::TakeScreenshot("defaults-small-screen-top-" + Lang());
      // Scroll counts in scroll units while the virtual size is in pixels, so this asks for more
      // than there is. The toolkit stops at the end, which is the position wanted.
      pane->Scroll(0, pane->GetVirtualSize().y);
      kvgui::Pump(std::chrono::milliseconds(100));
      // Pane and row have different parents, so they are compared in screen coordinates, after the
      // scrolling has been handled.
      const wxRect shown = pane->GetScreenRect();
      EXPECT_TRUE(shown.Contains(last->GetScreenRect())) << "the last advanced row scrolls into view";
    } else {
      // If the rows fit, no pane stands between them and the dialog.
      EXPECT_EQ(last->GetParent(), d);
    }
    ExpectTidy(dlg, "expanded on the screen");
    kvgui::TakeScreenshot("defaults-small-screen-" + Lang());
    Click(dlg, IDCANCEL);
  });
}

TEST_P(BackupDialogsWindow, DefaultsCancelAfterAFailedOkLeavesTheOptions) {
  velm::MirrorOptions options;
  options.keepDays = 14;
  // The function edits this copy through a reference; the untouched value of 14 days is what a
  // cancelled dialog has to leave in it.
  velm::MirrorOptions edited = options;
  wxTimer t;
  // The call below blocks until its dialog closes, so the input comes from a timer that fires
  // while the dialog runs. The dialog object is out of reach here and is looked up among the
  // top-level windows.
  t.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    for (wxWindow* w : wxTopLevelWindows) {
      auto* d = dynamic_cast<wxDialog*>(w);
      if (!d || !d->IsShown()) continue;
      // 99 is a valid number of days and "12-30" is no valid time. OK therefore fails as a whole,
      // and the 99 must not get through to the caller.
      if (auto* e = dynamic_cast<wxTextCtrl*>(d->FindWindow(WxIdFromDesign(IDC_DEF_KEEP_DAYS)))) e->SetValue(L"99");
      if (auto* e = dynamic_cast<wxTextCtrl*>(d->FindWindow(WxIdFromDesign(IDC_DEF_DAILY)))) e->SetValue(L"12-30");
      wxCommandEvent ok(wxEVT_BUTTON, WxIdFromDesign(IDOK));
      d->GetEventHandler()->ProcessEvent(ok);
      // Gives the failed OK time to finish before Cancel is sent to the same dialog.
      kvgui::Pump(std::chrono::milliseconds(30));
      wxCommandEvent cancel(wxEVT_BUTTON, WxIdFromDesign(IDCANCEL));
      d->GetEventHandler()->ProcessEvent(cancel);
    }
  });
  // Fires once and has to be started before the blocking call, or nothing would close the dialog.
  t.StartOnce(200);
  EXPECT_FALSE(RunBackupDefaultsDialog(edited, &mainWnd));
  EXPECT_EQ(edited.keepDays, 14);
  // Exactly one message: OK complained about the time, and Cancel checked nothing.
  EXPECT_EQ(boxes.texts.size(), 1u);
}

// The parameter means English when true; the name generator makes the language readable in the
// test names.
INSTANTIATE_TEST_SUITE_P(Languages, BackupDialogsWindow, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("English") : std::string("German"); });

}  // namespace
