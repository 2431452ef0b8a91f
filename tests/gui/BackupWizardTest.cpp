// The new-backup wizard as a real window on real temporary folders: the four
// steps in German and English, the checks that keep the user on a step, the
// folder picker, and the dialog base it is built on.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <filesystem>
#include <functional>

#include "DialogHostFixture.h"
#include "GuiTestSupport.h"
#include "ScreenProbe.h"
#include "engine/PairValidation.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/DialogBuilder.h"
#include "framework/ui/WxText.h"
#include "pages/BackupWizardDlg.h"
#include "resources/ActiveResourceModule.h"
#include "support/TempDir.h"

namespace {

using kvdialog::MinHeight;

// Fixture with a temporary folder of its own for each test. The source "Dokumente" and the target
// "Backup" exist but hold no files, so a test that needs files in the target has to write them
// itself.
class WizardWindow : public kvdialog::DialogHostWindow {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(DialogHostWindow::SetUp());
    kvgui::Pump();
    // The subfolder makes the source exist too, and gives a place inside it for the test of a
    // nested target.
    kvtest::MakeDirs(dir.sub("Dokumente/Steuer"));
    kvtest::MakeDirs(dir.sub("Backup"));
    src = CString(dir.wsub(L"Dokumente"));
    dst = CString(dir.wsub(L"Backup"));
  }
  void TearDown() override {
    // The hooks set by the tests refer to their locals and to this fixture, so the hook is emptied
    // before both are gone.
    SetFolderPickerHook({});
    DialogHostWindow::TearDown();
  }

  static void Type(CBackupWizardDlg& dlg, UINT id, const CString& text) {
    auto* e = dlg.Ctrl<wxTextCtrl>(id);
    // The failure ends only this helper; the calling test goes on with the field unchanged.
    ASSERT_NE(e, nullptr) << id;
    e->SetValue(ToWx(text));  // sends the change events a user's typing sends
  }
  static void Choose(CBackupWizardDlg& dlg, int index) {
    auto* c = dlg.Ctrl<wxChoice>(IDC_WIZ_SCHEDULE);
    ASSERT_NE(c, nullptr);
    // SetSelection alone sends no event, so the dialog would not learn of the new schedule and
    // would leave the interval and time fields as they were. The event a user's choice sends is
    // therefore built and sent by hand.
    c->SetSelection(index);
    wxCommandEvent e(wxEVT_CHOICE, c->GetId());
    e.SetEventObject(c);
    e.SetInt(index);
    c->GetEventHandler()->ProcessEvent(e);
  }
  static CString Label(CBackupWizardDlg& dlg, UINT id) { return GetControlText(dlg.FindControl(id)); }

  // The shown controls of the dialog lie inside its client area and do not
  // overlap one another, and no text is cut at its bottom.
  static void ExpectTidy(CBackupWizardDlg& dlg, const std::string& what) {
    // The first callback picks out static texts without a label, such as the message line while
    // there is nothing to say. They have no text that could be cut or covered.
    ExpectControlsTidy(
        dlg, what, [](wxWindow* w) { return dynamic_cast<wxStaticText*>(w) && w->GetLabel().empty(); },
        [](wxWindow* w, const std::string& what) {
          // The cast comes first because the multiline bit has this meaning for text controls
          // only. A multiline field may have any height, as it can scroll.
          if (!dynamic_cast<wxTextCtrl*>(w) || !(w->GetWindowStyle() & wxTE_MULTILINE)) {
            EXPECT_GE(w->GetRect().height, MinHeight(w)) << what << ": " << DesignIdFromWx(w->GetId()) << " is cut";
          }
        });
  }

  // A folder field and its button: one row, their middles level.
  static void ExpectLevel(CBackupWizardDlg& dlg, UINT field, UINT button, const std::string& what) {
    // Halves matter for odd heights: a field at 10 with height 25 has its middle at 22.5, a button
    // at 11 with height 24 at 23. The difference of 0.5 is within the one pixel allowed.
    const wxRect f = dlg.FindControl(field)->GetRect(), b = dlg.FindControl(button)->GetRect();
    EXPECT_NEAR(f.y + f.height / 2.0, b.y + b.height / 2.0, 1.0) << what << ": the folder field beside its button";
  }

  kvtest::TempDir dir;
  CString src, dst;
};

TEST_P(WizardWindow, LookTheFourStepsAndTheBackupTheyBuild) {
  velm::MirrorOptions defaults;
  // Only these three defaults are set. They decide the wording of the review, but must not be
  // copied into the job itself.
  defaults.deleteExtra = true;
  defaults.deleteMode = velm::DeleteMode::Versions;
  defaults.keepDays = 30;
  CBackupWizardDlg dlg(defaults, 3, &mainWnd);
  const INT_PTR result = Run(dlg, [&] {
    EXPECT_EQ(dlg.GetStep(), 0);
    EXPECT_EQ(Label(dlg, IDC_WIZ_TITLE), CString(Text(L"Step 1 of 4: What do you want to back up?",
                                                      L"Schritt 1 von 4: Was möchten Sie sichern?")));
    EXPECT_EQ(Label(dlg, IDC_WIZ_NEXT), CString(Text(L"Next", L"Weiter")));
    EXPECT_FALSE(dlg.FindControl(IDC_WIZ_BACK)->IsEnabled());
    Type(dlg, IDC_WIZ_NAME, Text(L"Tax papers", L"Steuerunterlagen"));
    // The hook stands in for the system's folder window, which a test could not operate. It fills
    // in the path and returns TRUE, as if the user had confirmed.
    SetFolderPickerHook([&](CString& path) {
      path = src;
      return TRUE;
    });
    Click(dlg, IDC_WIZ_PICK_SOURCE);
    EXPECT_EQ(GetEditText(dlg.FindControl(IDC_WIZ_SOURCE)), src) << "the picked folder fills the source";
    ExpectTidy(dlg, "step 1");
    ExpectLevel(dlg, IDC_WIZ_SOURCE, IDC_WIZ_PICK_SOURCE, "step 1");
    kvgui::TakeScreenshot("wizard-step1-" + Lang());
    Click(dlg, IDC_WIZ_NEXT);

    // GetStep counts from 0, so 1 is the step titled "2 of 4". The check is fatal because the
    // following input is meant for this step's controls.
    ASSERT_EQ(dlg.GetStep(), 1);
    EXPECT_TRUE(dlg.FindControl(IDC_WIZ_BACK)->IsEnabled());
    EXPECT_FALSE(dlg.FindControl(IDC_WIZ_NAME)->IsShown());
    // Replaces the first hook, so that the target button does not pick the source folder again.
    SetFolderPickerHook([&](CString& path) {
      path = dst;
      return TRUE;
    });
    Click(dlg, IDC_WIZ_PICK_TARGET);
    ExpectTidy(dlg, "step 2");
    ExpectLevel(dlg, IDC_WIZ_TARGET, IDC_WIZ_PICK_TARGET, "step 2");
    kvgui::TakeScreenshot("wizard-step2-" + Lang());
    Click(dlg, IDC_WIZ_NEXT);

    ASSERT_EQ(dlg.GetStep(), 2);
    EXPECT_EQ(dlg.Ctrl<wxChoice>(IDC_WIZ_SCHEDULE)->GetSelection(), 0) << "the default schedule";
    EXPECT_EQ(GetEditText(dlg.FindControl(IDC_WIZ_INTERVAL)), CString(L"60"));
    EXPECT_EQ(GetEditText(dlg.FindControl(IDC_WIZ_TIME)), CString(L"02:00"));
    // Schedule 0 needs neither a time nor an interval, so both fields are disabled. Entry 1
    // enables the interval and entry 2 the time.
    EXPECT_FALSE(dlg.FindControl(IDC_WIZ_INTERVAL)->IsEnabled());
    EXPECT_FALSE(dlg.FindControl(IDC_WIZ_TIME)->IsEnabled());
    Choose(dlg, 2);
    EXPECT_FALSE(dlg.FindControl(IDC_WIZ_INTERVAL)->IsEnabled());
    EXPECT_TRUE(dlg.FindControl(IDC_WIZ_TIME)->IsEnabled());
    // One digit for the hour and a full stop are accepted; the review below shows the normal form
    // 07:30.
    Type(dlg, IDC_WIZ_TIME, L"7.30");
    ExpectTidy(dlg, "step 3");
    kvgui::TakeScreenshot("wizard-step3-" + Lang());
    Click(dlg, IDC_WIZ_NEXT);

    ASSERT_EQ(dlg.GetStep(), 3);
    EXPECT_EQ(Label(dlg, IDC_WIZ_NEXT), CString(Text(L"Create backup", L"Sicherung erstellen")));
    EXPECT_FALSE(dlg.FindControl(IDC_WIZ_ERROR)->IsShown());
    const CString review = GetControlText(dlg.FindControl(IDC_WIZ_REVIEW));
    // Find gives -1 when the text is missing, so 0 or more means it is somewhere in the review.
    EXPECT_GE(review.Find(Text(L"Daily 07:30", L"Täglich 07:30")), 0) << review;
    // The 30 days come from the defaults, as the wizard has no field for them: the review shows
    // what will apply, not just what was entered.
    EXPECT_GE(review.Find(Text(L"for 30 days", L"30 Tage")), 0) << review;
    EXPECT_GE(review.Find(dst.GetString()), 0) << review;
    ExpectTidy(dlg, "step 4");
    kvgui::TakeScreenshot("wizard-step4-" + Lang());
    // On the last step Next creates the backup and ends the dialog with IDOK.
    Click(dlg, IDC_WIZ_NEXT);
  });
  ASSERT_EQ(result, IDOK);
  const velm::BackupJob& job = dlg.GetJob();
  EXPECT_EQ(job.name, CString(Text(L"Tax papers", L"Steuerunterlagen")));
  EXPECT_EQ(CString(job.pair.src), src);
  EXPECT_EQ(CString(job.pair.dst), dst);
  EXPECT_TRUE(job.pair.enabled);
  EXPECT_EQ(job.pair.run, velm::Schedule::Daily);
  EXPECT_EQ(job.pair.dailyMinute, 450) << "7.30 is 450 minutes after midnight";
  // The interval field held 60 all the time, but it was disabled under the daily schedule and must
  // not end up in the job.
  EXPECT_FALSE(job.pair.intervalMin.has_value());
  EXPECT_FALSE(job.pair.deleteMode.has_value()) << "everything else comes from the defaults";
}

// A mirror onto a folder that holds files the source lacks: the target step
// says how many go and where before the backup exists, once; Next again goes
// on, and the review repeats it.
TEST_P(WizardWindow, LookTheTargetStepSaysWhatAMirrorWouldRemove) {
  // One of the three files lies in a subfolder, so the count of 3 in the notice is reached only if
  // the target is searched with its subfolders. The parent folder is made before each file is
  // written.
  for (const char* f : {"Backup/alt1.txt", "Backup/alt2.txt", "Backup/alt/3.txt"}) {
    kvtest::MakeDirs(std::filesystem::path(dir.sub(f)).parent_path().string());
    kvtest::WriteBytes(dir.sub(f), "x");
  }
  velm::MirrorOptions defaults;
  // Without this flag a mirror removes nothing and there would be nothing to announce. The
  // Versions mode adds the part about the _Versionen folder.
  defaults.deleteExtra = true;
  defaults.deleteMode = velm::DeleteMode::Versions;
  const CString notice(
      Text(L"The target folder holds 3 files that are not in the source. Mirroring removes them "
           L"(into the _Versionen folder).",
           L"Der Zielordner enthält 3 Dateien, die nicht in der Quelle sind. Beim Spiegeln werden "
           L"sie entfernt (in den Ordner _Versionen)."));
  CBackupWizardDlg dlg(defaults, 1, &mainWnd);
  const INT_PTR result = Run(dlg, [&] {
    Type(dlg, IDC_WIZ_SOURCE, src);
    Click(dlg, IDC_WIZ_NEXT);
    ASSERT_EQ(dlg.GetStep(), 1);
    Type(dlg, IDC_WIZ_TARGET, dst);
    Click(dlg, IDC_WIZ_NEXT);
    EXPECT_EQ(dlg.GetStep(), 1) << "the notice is shown on the target step";
    CString shown = Label(dlg, IDC_WIZ_ERROR);
    // The line breaks depend on font and width, so they are turned back into blanks before the
    // comparison.
    shown.Replace(L"\n", L" ");  // wrapped to the line's width
    EXPECT_EQ(shown, notice);
    ExpectTidy(dlg, "step 2 with the notice");
    {
      wxWindow* line = dlg.FindControl(IDC_WIZ_ERROR);
      // Two line breaks mean three lines, so the control must be at least three character heights
      // high.
      const int lines = static_cast<int>(line->GetLabel().Freq(L'\n')) + 1;
      EXPECT_GE(line->GetSize().y, lines * line->GetCharHeight()) << "a wrapped line is cut: " << line->GetLabel();
    }
    kvgui::TakeScreenshot("wizard-target-only-" + Lang());
    // The target has not changed since the notice was shown, so this second Next counts as consent
    // and leaves the step.
    Click(dlg, IDC_WIZ_NEXT);
    ASSERT_EQ(dlg.GetStep(), 2) << "the user can go on";
    Click(dlg, IDC_WIZ_NEXT);
    ASSERT_EQ(dlg.GetStep(), 3);
    const CString review = GetControlText(dlg.FindControl(IDC_WIZ_REVIEW));
    EXPECT_GE(review.Find(notice.GetString()), 0) << review;
    kvgui::TakeScreenshot("wizard-target-only-review-" + Lang());
    // Another target is looked at afresh: an empty one says nothing.
    Click(dlg, IDC_WIZ_BACK);
    Click(dlg, IDC_WIZ_BACK);
    // This folder is not created anywhere in the test. A target that does not exist yet holds no
    // extra files, and one Next is enough.
    Type(dlg, IDC_WIZ_TARGET, CString(dir.wsub(L"Leer")));
    Click(dlg, IDC_WIZ_NEXT);
    EXPECT_EQ(dlg.GetStep(), 2);
    Click(dlg, IDC_WIZ_NEXT);
    EXPECT_EQ(GetControlText(dlg.FindControl(IDC_WIZ_REVIEW)).Find(notice.GetString()), -1);
    Click(dlg, IDC_WIZ_NEXT);
  });
  EXPECT_EQ(result, IDOK);
}

// Walks through the refusals in step order. Each has to leave the step number alone and put the
// focus into the field at fault, and the corrected value must then let the user pass.
TEST_P(WizardWindow, EachStepKeepsTheUserThereWithTheMessageAndTheFocus) {
  CBackupWizardDlg dlg(velm::MirrorOptions(), 1, &mainWnd);
  const INT_PTR result = Run(dlg, [&] {
    Click(dlg, IDC_WIZ_NEXT);
    EXPECT_EQ(dlg.GetStep(), 0);
    EXPECT_EQ(Label(dlg, IDC_WIZ_ERROR), CString(Text(L"Please choose the folder to back up.",
                                                      L"Bitte wählen Sie den Ordner aus, der gesichert werden soll.")));
    EXPECT_EQ(wxWindow::FindFocus(), dlg.FindControl(IDC_WIZ_SOURCE));
    Type(dlg, IDC_WIZ_SOURCE, src);
    Click(dlg, IDC_WIZ_NEXT);
    ASSERT_EQ(dlg.GetStep(), 1);
    EXPECT_TRUE(Label(dlg, IDC_WIZ_ERROR).IsEmpty()) << "a new step starts without a message";

    // A target inside the source.
    Type(dlg, IDC_WIZ_TARGET, CString(dir.wsub(L"Dokumente/Steuer/Kopie")));
    Click(dlg, IDC_WIZ_NEXT);
    EXPECT_EQ(dlg.GetStep(), 1);
    // The expected text is taken from the engine's own function, so the wizard has to show the
    // engine's wording for a nested pair.
    EXPECT_EQ(Label(dlg, IDC_WIZ_ERROR), CString(velm::PairIssueText(velm::PairIssue::Nested)));
    ExpectTidy(dlg, "step 2 with its message");
    kvgui::TakeScreenshot("wizard-nested-" + Lang());
    EXPECT_EQ(wxWindow::FindFocus(), dlg.FindControl(IDC_WIZ_TARGET));
    Type(dlg, IDC_WIZ_TARGET, dst);
    Click(dlg, IDC_WIZ_NEXT);
    ASSERT_EQ(dlg.GetStep(), 2);

    Choose(dlg, 2);
    // The hour ends at 23, so 24:00 is just past the last valid time.
    Type(dlg, IDC_WIZ_TIME, L"24:00");
    Click(dlg, IDC_WIZ_NEXT);
    EXPECT_EQ(dlg.GetStep(), 2);
    EXPECT_EQ(Label(dlg, IDC_WIZ_ERROR),
              CString(Text(L"Please enter a valid time as HH:MM, for example 22:30.",
                           L"Bitte geben Sie eine gültige Uhrzeit im Format HH:MM ein, zum Beispiel 22:30.")));
    EXPECT_EQ(wxWindow::FindFocus(), dlg.FindControl(IDC_WIZ_TIME));
    ExpectTidy(dlg, "step 3 with its message");
    // The wrong time stays in its field from here on. It no longer holds the user up, because
    // under the interval schedule only the interval is checked.
    Choose(dlg, 1);
    Type(dlg, IDC_WIZ_INTERVAL, L"0");
    Click(dlg, IDC_WIZ_NEXT);
    EXPECT_EQ(dlg.GetStep(), 2);
    EXPECT_EQ(wxWindow::FindFocus(), dlg.FindControl(IDC_WIZ_INTERVAL));
    Type(dlg, IDC_WIZ_INTERVAL, L"15");

    // Back and Next keep what was entered: a step's controls are only hidden.
    Click(dlg, IDC_WIZ_BACK);
    Click(dlg, IDC_WIZ_BACK);
    EXPECT_EQ(dlg.GetStep(), 0);
    EXPECT_EQ(GetEditText(dlg.FindControl(IDC_WIZ_SOURCE)), src);
    // Going forward again passes the checks of both steps a second time with the values kept.
    Click(dlg, IDC_WIZ_NEXT);
    Click(dlg, IDC_WIZ_NEXT);
    ASSERT_EQ(dlg.GetStep(), 2);
    EXPECT_EQ(GetEditText(dlg.FindControl(IDC_WIZ_INTERVAL)), CString(L"15"));

    // An OK command from elsewhere (Enter in a field goes to Next) does nothing.
    wxCommandEvent ok(wxEVT_BUTTON, WxIdFromDesign(IDOK));
    // The command goes straight to the dialog's handler, past the buttons. A default handler would
    // close the dialog here without the last step's checks.
    dlg.GetSafeHwnd()->GetEventHandler()->ProcessEvent(ok);
    kvgui::Pump(std::chrono::milliseconds(50));
    EXPECT_TRUE(dlg.GetDialog()->IsShown());
    EXPECT_EQ(dlg.GetStep(), 2);
    Click(dlg, IDC_WIZ_NEXT);
    Click(dlg, IDC_WIZ_NEXT);
  });
  ASSERT_EQ(result, IDOK);
  EXPECT_EQ(dlg.GetJob().name, CString(Text(L"Backup 1", L"Sicherung 1"))) << "an empty name";
  EXPECT_EQ(dlg.GetJob().pair.run, velm::Schedule::Interval);
  // The comparison with an optional is true only if it holds a value, so this also proves that the
  // interval was set.
  EXPECT_EQ(dlg.GetJob().pair.intervalMin, 15);
}

TEST_P(WizardWindow, ThePairChecksOnDiskRunOncePerStepChangeNotWhileTyping) {
  CBackupWizardDlg dlg(velm::MirrorOptions(), 1, &mainWnd);
  Run(dlg, [&] {
    Type(dlg, IDC_WIZ_SOURCE, src);
    Click(dlg, IDC_WIZ_NEXT);
    ASSERT_EQ(dlg.GetStep(), 1);
    // Taken after the first step has been left, so that any checks made there do not count.
    const int before = dlg.GetDiskCheckCount();
    // Each call sends a change event, as single keystrokes would. The paths on the way are
    // unfinished, and looking them up on disk for each key could make typing slow.
    for (const wchar_t* t : {L"/", L"/t", L"/tm", L"/tmp/x"}) Type(dlg, IDC_WIZ_TARGET, t);
    Type(dlg, IDC_WIZ_TARGET, dst);
    kvgui::Pump(std::chrono::milliseconds(50));
    EXPECT_EQ(dlg.GetDiskCheckCount(), before) << "typing checks nothing";
    Click(dlg, IDC_WIZ_NEXT);
    EXPECT_EQ(dlg.GetDiskCheckCount(), before + 1) << "leaving the step checks once";
    Click(dlg, IDC_WIZ_NEXT);
    ASSERT_EQ(dlg.GetStep(), 3);
    // One for leaving the target step and one for building the review; leaving the schedule step
    // adds none, as it does not touch the folders.
    EXPECT_EQ(dlg.GetDiskCheckCount(), before + 2) << "the review checks once";
    // Waits to see that no delayed check follows once the review is shown.
    kvgui::Pump(std::chrono::milliseconds(100));
    EXPECT_EQ(dlg.GetDiskCheckCount(), before + 2);
  });
}

TEST_P(WizardWindow, CancelAndACancelledPickerAddNothing) {
  CBackupWizardDlg dlg(velm::MirrorOptions(), 1, &mainWnd);
  const INT_PTR result = Run(dlg, [&] {
    Type(dlg, IDC_WIZ_SOURCE, src);
    // The hook changes the path and still returns FALSE. The dialog must go by the return value,
    // so the path may not reach the field.
    SetFolderPickerHook([](CString& path) {
      path = L"/should/not/appear";
      return FALSE;
    });
    Click(dlg, IDC_WIZ_PICK_SOURCE);
    EXPECT_EQ(GetEditText(dlg.FindControl(IDC_WIZ_SOURCE)), src);
    Click(dlg, IDCANCEL);
  });
  EXPECT_EQ(result, IDCANCEL);
  velm::BackupJob job;
  job.name = L"unchanged";
  // The page's call: Escape ends the wizard, the job stays as it was.
  wxTimer t;
  // RunBackupWizard blocks until its dialog closes, so the key has to come from a timer that fires
  // while the dialog runs.
  t.Bind(wxEVT_TIMER, [](wxTimerEvent&) {
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* d = dynamic_cast<wxDialog*>(w); d && d->IsShown()) {
        // wxWidgets offers a key to the dialog as this event first, and that is where Escape is
        // turned into Cancel. Sending it directly does not depend on which control has the focus.
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.m_keyCode = WXK_ESCAPE;
        d->GetEventHandler()->ProcessEvent(key);
      }
  });
  t.StartOnce(200);
  EXPECT_FALSE(RunBackupWizard(velm::MirrorOptions(), 2, &mainWnd, job));
  EXPECT_EQ(job.name, CString(L"unchanged"));
}

TEST_P(WizardWindow, TheBaseSizesTheDialogFromItsTemplateAndPaintsItsBackground) {
  CBackupWizardDlg dlg(velm::MirrorOptions(), 1, &mainWnd);
  DialogTemplateInfo info;
  // The template is read without a window, so its size is still in dialog units: 330 x 255. The
  // checks below compare the real window with it.
  ASSERT_TRUE(ReadDialogTemplate(dlg.GetTemplateBuffer(), info));
  EXPECT_EQ(info.title, std::wstring(Text(L"Create new backup", L"Neue Sicherung erstellen")));
  EXPECT_EQ(info.cx, 330);
  EXPECT_EQ(info.cy, 255);
  Run(dlg, [&] {
    wxDialog* d = dlg.GetDialog();
    EXPECT_EQ(d->GetTitle(), ToWx(CString(info.title)));
    // Dialog units depend on the dialog's font, so the expected pixels are worked out from the
    // open window and not written down as fixed numbers.
    const CRect du = DialogUnitsToPixels(d, CRect(0, 0, 330, 255));
    EXPECT_EQ(d->GetClientSize(), wxSize(du.Width(), du.Height()));
    EXPECT_GT(du.Width(), 330) << "dialog units are larger than pixels";
    EXPECT_FALSE(d->HasFlag(wxRESIZE_BORDER));
    EXPECT_EQ(d->GetBackgroundColour(), wxColour(0xF5, 0xF6, 0xF8));
    // Px scales from 96 DPI and cuts off fractions: 20 stays 20 at 96 DPI and becomes 30 at 144.
    EXPECT_EQ(dlg.Px(20), static_cast<int>(20 * kvgui::TestDpi() / 96));
    // A pixel between the hint and the first label, as painted.
    d->Raise();
    // The colour is read from a picture of the screen, so the dialog is raised first; a window in
    // front of it would be measured instead.
    const wxImage shot = kvgui::ShotImage("wizard-background-" + Lang());
    kvgui::ExpectScreenColour(shot, dlg, CPoint(dlg.Px(6), dlg.Px(88)), RGB(0xF5, 0xF6, 0xF8), "background");
  });
}

// Both languages run through all the tests above, since longer texts in one of them can break a
// layout that fits in the other.
INSTANTIATE_TEST_SUITE_P(Languages, WizardWindow, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("English") : std::string("German"); });

}  // namespace
