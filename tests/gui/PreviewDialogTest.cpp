// The preview of changes as the start page opens it: a click on a card's
// "Show preview" inside the main frame with a real project and the real
// engine on temporary folders; the dialog's script runs from its own loop.
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <functional>
#include <string>
#include <vector>

#include "ListFitCheck.h"
#include "StartPageFixture.h"
#include "engine/RunHistory.h"
#include "framework/model/UiInterfaces.h"
#include "pages/BackupCompareDlg.h"
#include "platform/os/FaultInjection.h"

namespace {

using namespace kvstartpage;

// Looks through the top-level windows for a shown dialog whose permanent handle map entry is a
// CBackupCompareDlg. Hidden dialogs are passed over, so a null result means that no preview is on
// screen, and the callers use it both as a lookup and as the test that the dialog has closed.
CBackupCompareDlg* OpenPreview() {
  for (wxWindow* w : wxTopLevelWindows) {
    auto* d = dynamic_cast<wxDialog*>(w);
    if (!d || !d->IsShown()) continue;
    if (auto* dlg = dynamic_cast<CBackupCompareDlg*>(CWnd::FromHandlePermanent(d))) return dlg;
  }
  return nullptr;
}

// Scripts a modal dialog from the outside: Preview clicks the card, and a timer firing in the
// dialog's own loop runs the test's script. The message box service points at the member boxes, so
// TearDown takes it out again before the fixture is destroyed. It does so after the base's
// TearDown, so a box raised while the page closes still lands in boxes.
class PreviewWindow : public StartPageWindow {
 protected:
  void SetUp() override {
    StartPageWindow::SetUp();
    SetMessageBoxService(&boxes);
  }
  void TearDown() override {
    StartPageWindow::TearDown();
    SetMessageBoxService(nullptr);
  }

  // Clicks "Show preview" on the card and runs script from the dialog's loop
  // once it is up; a script that leaves it open closes it.
  void Preview(int job, const std::function<void(CBackupCompareDlg&)>& script) {
    CKvStartCardsWnd& cards = Page()->GetCards();
    // The click point is worked out from the hit rectangles read right after this render, so it
    // belongs to the cards as just drawn. It is the middle of the button's rectangle.
    cards.RenderToBitmap();
    const CardHitRect* hit = nullptr;
    for (const CardHitRect& h : cards.GetHitRects())
      if (h.job == job && h.action == CardActionPreview) hit = &h;
    ASSERT_NE(hit, nullptr) << "no preview button on card " << job;
    const CPoint at((hit->rect.left + hit->rect.right) / 2, (hit->rect.top + hit->rect.bottom) / 2);
    bool ran = false;
    wxTimer t;
    t.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      // The timer is one-shot and ran keeps the script to a single run. It also tells the code
      // after the click whether the dialog's loop was ever reached.
      if (ran) return;
      ran = true;
      CBackupCompareDlg* dlg = OpenPreview();
      ASSERT_NE(dlg, nullptr);
      // An ASSERT that fails in the script returns from the script only. Control comes back here,
      // and the loop below still closes the dialog, so the click handler can return.
      script(*dlg);
      // Two rounds, because OnCancel on a busy dialog only asks its worker to stop and leaves the
      // window open. The first round then ends the work and the second closes the window. A script
      // that has closed the dialog itself skips the loop.
      for (int i = 0; i < 2 && OpenPreview(); ++i) {
        dlg->OnCancel();
        kvgui::PumpUntil([&] { return !dlg->IsBusy(); });
      }
    });
    // Armed before the click, since the click does not return until the modal dialog has closed.
    // Started afterwards, the timer would have no dialog to drive and nothing would end the modal
    // loop.
    t.StartOnce(200);
    cards.OnLButtonDown(at);
    cards.OnLButtonUp(at);
    // By now the dialog's loop is over. A click that opened no dialog returns at once, before the
    // 200 ms have passed, and leaves ran false.
    EXPECT_TRUE(ran) << "the click opened no dialog";
    EXPECT_EQ(OpenPreview(), nullptr);
  }

  // Handles the button's event synchronously, so the effects of the handler can be checked on the
  // next line. An event handed straight to the handler would reach a disabled button too, which is
  // why the enabled state is asserted first.
  static void Click(CBackupCompareDlg& dlg, UINT id) {
    auto* b = dynamic_cast<wxButton*>(dlg.FindControl(id));
    ASSERT_NE(b, nullptr) << id;
    ASSERT_TRUE(b->IsEnabled()) << id;
    wxCommandEvent e(wxEVT_BUTTON, b->GetId());
    e.SetEventObject(b);
    b->GetEventHandler()->ProcessEvent(e);
  }
  // Both conditions are needed: the worker must have ended and the dialog's timer must have
  // stopped. Gives false if that does not happen within PumpUntil's time, so the tests assert on
  // it before they read rows.
  static bool WaitIdle(CBackupCompareDlg& dlg) {
    return kvgui::PumpUntil([&] { return !dlg.IsBusy() && !dlg.IsTimerRunning(); });
  }
  // Takes the cell texts of the rows shown, top to bottom. A comparison with an expected vector
  // therefore checks the order and the number of rows as well as their texts.
  static std::vector<std::wstring> Column(CBackupCompareDlg& dlg, int column) {
    std::vector<std::wstring> out;
    for (std::size_t i = 0; i < dlg.GetShownRows().size(); ++i)
      out.push_back(dlg.GetCellText(static_cast<int>(i), column).GetString());
    return out;
  }
  // Clears every row first, because setting the state of one item leaves the others selected. An
  // empty vector thus means no selection, with which Run takes all the shown rows.
  static void Select(CBackupCompareDlg& dlg, const std::vector<long>& items) {
    wxListCtrl* list = dlg.GetList();
    for (long i = 0; i < list->GetItemCount(); ++i) list->SetItemState(i, 0, wxLIST_STATE_SELECTED);
    for (long i : items) list->SetItemState(i, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  }

  // The scenario's project: a deleting mirror of a, b, sub/c into a target
  // with an extra folder, and an archive backup of the same source.
  void MakeMirrorAndArchive() {
    AddBackup("spiegel", {{"a", "A"}, {"b", "BB"}, {"sub/c", "CCC"}});
    // The reference points into m_Backups, and the push_back at the end may move the elements.
    // Everything needed from mirror, such as the source path the archive shares, is read before
    // that.
    auto& mirror = doc->GetProjektRoot()->m_Backups[0];
    mirror.pair.deleteExtra = true;
    mirror.pair.run = velm::Schedule::Manual;
    WriteFile(dir / "dst-spiegel" / "extra" / "a.txt", "x");
    WriteFile(dir / "dst-spiegel" / "extra" / "sub" / "b.txt", "y");
    velm::BackupJob zip;
    zip.name = L"archiv";
    zip.pair.src = mirror.pair.src;
    zip.pair.dst = kv::os::BytesToWide((dir / "zip").string());
    zip.pair.archiveToZip = true;
    zip.pair.run = velm::Schedule::Manual;
    // An archive that already exists gives the later comparison of the zip folder something to
    // lose: a run that touched the archive backup would change or replace it.
    WriteFile(dir / "zip" / "archiv.zip", "PK old archive");
    doc->GetProjektRoot()->m_Backups.push_back(zip);
  }

  // Records the text and type of each box and replies with answer. Left as it is, the reply lets a
  // run go ahead; a test sets IDNO to refuse one.
  ScriptedBoxes boxes;
};

TEST_F(PreviewWindow, CardPreviewListsTheMirrorSkipsARowRunsTheRestAndComparesAgain) {
  MakeMirrorAndArchive();
  Open();
  const auto zipBefore = ReadTree(dir / "zip");
  Preview(0, [&](CBackupCompareDlg& dlg) {
    ASSERT_TRUE(WaitIdle(dlg));
    auto* combo = dynamic_cast<wxChoice*>(dlg.FindControl(IDC_PREVIEW_BACKUP));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->GetSelection(), 1) << "the card's backup is preselected";
    // The order matters for the run. A new folder comes before what goes into it, sub before
    // sub/c, while deletions go from the inside out, with extra/sub/b.txt before extra/sub and
    // extra last, so that each folder is empty when its turn comes.
    EXPECT_EQ(Column(dlg, PreviewColPath), (std::vector<std::wstring>{L"a", L"b", L"sub", L"sub/c", L"extra/a.txt",
                                                                      L"extra/sub/b.txt", L"extra/sub", L"extra"}));
    EXPECT_EQ(Column(dlg, PreviewColType),
              (std::vector<std::wstring>{L"Neu", L"Neu", L"Neu", L"Neu", L"Extra", L"Extra", L"Extra", L"Extra"}));
    EXPECT_EQ(Column(dlg, PreviewColAction)[7], L"Im Ziel l\u00F6schen");
    EXPECT_EQ(Column(dlg, PreviewColSize)[2], L"<Ordner>");
    // The archive is not planned, and its note is not the mirror's to show.
    for (const PreviewRow& r : dlg.GetRows()) EXPECT_EQ(r.job, 0);
    // Find gives -1 when the text is absent and otherwise its position. The checks here use -1 for
    // presence or absence; where a text must open the line, the result is compared with 0.
    EXPECT_EQ(dlg.GetStatusText().Find(L"\"archiv\" schreibt ein ZIP-Archiv"), -1) << dlg.GetStatusText();
    EXPECT_NE(dlg.GetStatusText().Find(L"8 Abweichungen angezeigt."), -1) << dlg.GetStatusText();

    Select(dlg, {1});
    Click(dlg, IDC_PREVIEW_SKIP);
    EXPECT_EQ(Column(dlg, PreviewColAction)[1], L"\u00DCberspringen");
    Select(dlg, {});
    Click(dlg, IDC_PREVIEW_RUN);
    ASSERT_EQ(boxes.texts.size(), 1u);
    // Four rows were to be copied; without the skipped b three are left, the folder sub among
    // them. The result after the run says 2, for the files a and sub/c. The four deletions are the
    // two files and two folders of extra.
    EXPECT_NE(boxes.texts[0].Find(L"\"spiegel\": 3 Dateien werden kopiert, 0 aktualisiert, 4 gel\u00F6scht"), -1)
        << boxes.texts[0];
    ASSERT_TRUE(WaitIdle(dlg));
    EXPECT_STREQ(dlg.GetResultText().GetString(), L"Fertig: 2 kopiert, 4 gel\u00F6scht, 0 Fehler.");
    // The run is followed by a new comparison that writes the status line again. The result has to
    // stand at its start, or the user would see only the new counts.
    EXPECT_EQ(dlg.GetStatusText().Find(L"Fertig: 2 kopiert, 4 gel\u00F6scht, 0 Fehler."), 0) << dlg.GetStatusText();
    EXPECT_EQ(boxes.texts.size(), 1u) << "no message box without failures";
    // What is left: the skipped row.
    EXPECT_EQ(Column(dlg, PreviewColPath), std::vector<std::wstring>{L"b"});
  });
  auto want = ReadTree(dir / "src-spiegel");
  want.erase("b");
  // The project's delete mode keeps the deleted files in the versions folder.
  int kept = 0;
  EXPECT_EQ(WithoutVersions(ReadTree(dir / "dst-spiegel"), &kept), want);
  // Four entries were deleted but two were kept: the files extra/a.txt and extra/sub/b.txt. The
  // folders do not count.
  EXPECT_EQ(kept, 2);
  EXPECT_FALSE(fs::exists(dir / "dst-spiegel" / "extra"));
  EXPECT_EQ(ReadTree(dir / "zip"), zipBefore) << "the archive stays as it was";
  std::vector<velm::RunRecord> history;
  ASSERT_TRUE(velm::LoadRunHistory(doc->GetProjektRoot()->m_DefaultOptions.stateFolder,
                                   doc->GetProjektRoot()->m_Backups[0].pair, history));
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].copied, 2);
  EXPECT_EQ(history[0].deleted, 4);
}

TEST_F(PreviewWindow, ExecutionWaitsForTheEnginesRunAndCloseDuringTheWaitEndsIt) {
  // Some seconds at the low speed; the test holds the run besides.
  AddBackup("gross", {{"film.bin", std::string(48u << 20, 'f')}});
  // The file is 48 << 20 bytes, that is 50,331,648, so at low speed the run is still going when
  // the test comes to pause it.
  doc->GetProjektRoot()->m_Backups[0].pair.speed = velm::Speed::Low;
  AddBackup("klein", {{"k.txt", "k"}});
  doc->GetProjektRoot()->m_Backups[1].pair.run = velm::Schedule::Manual;
  Open();
  // The engine runs the big backup while the preview of the other executes.
  Press(IDC_KV_AUTO_BACKUP);
  velm::GetBackupService().Engine().RunNow(0);
  // The pause has to catch a run in progress, so the test waits until card 0 shows one before
  // holding it.
  ASSERT_TRUE(kvgui::PumpUntil([&] { return Page()->GetCards().ComputeCards()[0].state == CardState::Running; }));
  // Held, the engine's run goes on until the test lets it, however slowly a
  // loaded machine runs the preview meanwhile.
  velm::MirrorEngine& engine = velm::GetBackupService().Engine();
  engine.SetPaused(0, true);
  // No preview of the backup that runs.
  Page()->GetCards().RunAction(0, CardActionPreview);
  EXPECT_EQ(OpenPreview(), nullptr);
  Preview(1, [&](CBackupCompareDlg& dlg) {
    ASSERT_TRUE(WaitIdle(dlg));
    ASSERT_EQ(Column(dlg, PreviewColPath), std::vector<std::wstring>{L"k.txt"});
    Click(dlg, IDC_PREVIEW_RUN);
    ASSERT_TRUE(kvgui::PumpUntil(
        [&] { return dlg.GetStatusText() == CString(L"Wartet auf das Ende der laufenden Sicherung..."); }));
    // Gives a worker that wrongly did not wait the time to copy k.txt. Without this pause the
    // check that the file is missing could pass merely because it came too early.
    kvgui::Pump(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(dir / "dst-klein" / "k.txt")) << "nothing runs beside the engine's run";
    EXPECT_TRUE(dlg.IsBusy());
    // Close asks the waiting worker to stop; it ends at once with nothing
    // done: the engine's run is still held, so it can end only by not
    // waiting for that run.
    dlg.OnCancel();
    ASSERT_TRUE(OpenPreview()) << "the dialog stays until the worker has ended";
    const bool ended = kvgui::PumpUntil([&] { return !dlg.IsTimerRunning() || !dlg.IsBusy(); });
    // Checked before the hold is lifted: only while the engine's run is still going does the
    // worker's end prove that the cancel, and not the end of that run, stopped it.
    EXPECT_NE(engine.GetStatus()[0].activity, velm::PairActivity::Idle) << "the engine's run is still held";
    // Released before ended is asserted, so a failure there does not leave the engine's run paused
    // while the test is torn down.
    engine.SetPaused(0, false);
    ASSERT_TRUE(ended) << "the worker waited for the engine's run";
    EXPECT_STREQ(dlg.GetResultText().GetString(), L"Fertig: 0 kopiert, 0 gel\u00F6scht, 0 Fehler.");
    ASSERT_TRUE(WaitIdle(dlg));
    // Once the engine's run is over the execution goes through.
    ASSERT_TRUE(kvgui::PumpUntil([&] {
      // The file alone is not enough, since it can be there before the engine has finished its
      // run. Only with the pair idle as well does the next execution have nothing to wait for.
      return fs::exists(dir / "dst-gross" / "film.bin") &&
             velm::GetBackupService().Engine().GetStatus()[0].activity == velm::PairActivity::Idle;
    }));
    Click(dlg, IDC_PREVIEW_RUN);
    ASSERT_TRUE(WaitIdle(dlg));
    EXPECT_TRUE(fs::exists(dir / "dst-klein" / "k.txt"));
    EXPECT_TRUE(dlg.GetShownRows().empty());
  });
}

TEST_F(PreviewWindow, NoPreviewWithoutBackups) {
  Open();
  // With no backups, index 0 names no card. The call must return without a dialog; no timer is
  // armed here that could close one.
  Page()->GetCards().RunAction(0, CardActionPreview);
  EXPECT_EQ(OpenPreview(), nullptr);
}

// The dialog opened directly over copies of the backups, its script run from
// its own loop.
INT_PTR RunDialog(CBackupCompareDlg& dlg, const std::function<void()>& script) {
  // The timer and ran live on this stack frame and the callback refers to them, which holds
  // because DoModal returns only after the dialog has closed. As in Preview, the timer must be
  // started before the modal loop.
  wxTimer t;
  bool ran = false;
  t.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (ran) return;
    ran = true;
    script();
    for (int i = 0; i < 2 && dlg.GetDialog() && dlg.GetDialog()->IsShown(); ++i) {
      dlg.OnCancel();
      kvgui::PumpUntil([&] { return !dlg.IsBusy(); });
    }
  });
  t.StartOnce(200);
  const INT_PTR result = dlg.DoModal();
  EXPECT_TRUE(ran);
  return result;
}

TEST_F(PreviewWindow, PreselectionPicksTheBackupOrAllBackups) {
  for (const char* n : {"eins", "zwei", "drei"}) AddBackup(n, {{"f.txt", "x"}});
  Open();
  // Entry 0 of the choice stands for all backups, so backup n is entry n + 1: 2 gives 3 and 0
  // gives 1. Both -1 and 3, one past the last of the three backups, fall back to entry 0.
  const struct { int preselect, item; } cases[] = {{2, 3}, {0, 1}, {-1, 0}, {3, 0}};
  for (const auto& c : cases) {
    CBackupCompareDlg dlg(doc->GetProjektRoot()->m_Backups, doc->GetProjektRoot()->m_DefaultOptions, c.preselect);
    RunDialog(dlg, [&] {
      auto* combo = dynamic_cast<wxChoice*>(dlg.FindControl(IDC_PREVIEW_BACKUP));
      ASSERT_NE(combo, nullptr);
      EXPECT_EQ(combo->GetSelection(), c.item) << c.preselect;
      EXPECT_EQ(combo->GetCount(), 4u);
      ASSERT_TRUE(WaitIdle(dlg));
      // Each backup has one new file, so all backups together show three rows and a single one
      // shows one.
      EXPECT_EQ(dlg.GetShownRows().size(), c.item == 0 ? 3u : 1u) << c.preselect;
    });
  }
}

TEST_F(PreviewWindow, NothingToDoEndsAtOnceAndEverySkippedRowRunsNothing) {
  AddBackup("aus", {{"f.txt", "x"}});
  doc->GetProjektRoot()->m_Backups[0].pair.enabled = false;
  Open();
  {
    CBackupCompareDlg dlg(doc->GetProjektRoot()->m_Backups, doc->GetProjektRoot()->m_DefaultOptions, 0);
    RunDialog(dlg, [&] {
      ASSERT_TRUE(WaitIdle(dlg));
      EXPECT_STREQ(dlg.GetStatusText().GetString(),
                   L"0 Abweichungen angezeigt. 0 Dateien werden kopiert, 0 aktualisiert, 0 gel\u00F6scht (0 B).");
      EXPECT_FALSE(dlg.FindControl(IDC_PREVIEW_RUN)->IsEnabled());
    });
  }
  // Set before the second dialog is built, because a dialog works on the copies it takes at
  // construction and would not see a later change.
  doc->GetProjektRoot()->m_Backups[0].pair.enabled = true;
  CBackupCompareDlg dlg(doc->GetProjektRoot()->m_Backups, doc->GetProjektRoot()->m_DefaultOptions, 0);
  RunDialog(dlg, [&] {
    ASSERT_TRUE(WaitIdle(dlg));
    Select(dlg, {0});
    Click(dlg, IDC_PREVIEW_SKIP);
    Click(dlg, IDC_PREVIEW_RUN);
    // No question to run, but never silence.
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_STREQ(boxes.texts[0].GetString(),
                 L"Nichts auszuf\u00FChren: die ausgew\u00E4hlten Zeilen werden \u00FCbersprungen.");
    EXPECT_FALSE(dlg.IsBusy());
    // Emptied so that the count of 1 further down stands for the new question alone. Row 0 stays
    // selected through all these clicks.
    boxes.texts.clear();
    // "Use planned action" brings the row back.
    Click(dlg, IDC_PREVIEW_PLANNED);
    EXPECT_EQ(Column(dlg, PreviewColAction)[0], L"Quelle -> Ziel");
    boxes.answer = IDNO;
    Click(dlg, IDC_PREVIEW_RUN);
    EXPECT_EQ(boxes.texts.size(), 1u);
    EXPECT_FALSE(dlg.IsBusy()) << "No runs nothing";
  });
  EXPECT_FALSE(fs::exists(dir / "dst-aus" / "f.txt"));
}

TEST_F(PreviewWindow, AFailedCopyIsToldWithItsCauseAndTheDialogComparesAgain) {
  AddBackup("fehler", {{"gut.txt", "g"}, {"kaputt.txt", "k"}});
  Open();
  // Declared before the dialog and so destroyed after it: the fault stays armed for the dialog's
  // whole life. It matches on the path, so gut.txt is copied while every attempt at kaputt.txt
  // fails.
  kv::os::FaultScope faults;
  kv::os::FaultRule rule;
  rule.op = kv::os::FaultOp::Copy;
  rule.code = 5;
  rule.times = kv::os::kFaultAlways;
  rule.pathContains = L"kaputt.txt";
  kv::os::ArmFault(rule);
  CBackupCompareDlg dlg(doc->GetProjektRoot()->m_Backups, doc->GetProjektRoot()->m_DefaultOptions, 0);
  RunDialog(dlg, [&] {
    ASSERT_TRUE(WaitIdle(dlg));
    Click(dlg, IDC_PREVIEW_RUN);
    ASSERT_TRUE(WaitIdle(dlg));
    ASSERT_EQ(boxes.texts.size(), 2u) << "the question, then the result";
    EXPECT_EQ(boxes.texts[1].Find(L"Fertig: 1 kopiert, 0 gel\u00F6scht, 1 Fehler.\n\nM\u00F6gliche Ursache:"), 0)
        << boxes.texts[1];
    // gut.txt is now the same on both sides and drops out of the new comparison; the file that
    // failed is still a difference.
    EXPECT_EQ(Column(dlg, PreviewColPath), std::vector<std::wstring>{L"kaputt.txt"}) << "compared again";
  });
  EXPECT_TRUE(fs::exists(dir / "dst-fehler" / "gut.txt"));
}

TEST_F(PreviewWindow, TheWindowKeepsItsMinimumSizeAndTheListGrowsWithIt) {
  AddBackup("klein", {{"f.txt", "x"}});
  Open();
  // One file to copy: the status line counts it in the singular.
  for (const bool english : {true, false}) {
    SwitchLanguage(english);
    CBackupCompareDlg one(doc->GetProjektRoot()->m_Backups, doc->GetProjektRoot()->m_DefaultOptions, 0);
    RunDialog(one, [&] {
      ASSERT_TRUE(WaitIdle(one));
      EXPECT_EQ(one.GetStatusText().Find(GetLangText(L"1 Abweichung angezeigt. 1 Datei wird kopiert, 0 aktualisiert",
                                                     L"1 difference shown. 1 file will be copied, 0 updated")),
                0)
          << one.GetStatusText();
      kvgui::Pump(std::chrono::milliseconds(300));
      EXPECT_FALSE(kvgui::TakeScreenshot(english ? "preview-one-file-en" : "preview-one-file-de").empty());
    });
  }
  CBackupCompareDlg dlg(doc->GetProjektRoot()->m_Backups, doc->GetProjektRoot()->m_DefaultOptions, 0);
  RunDialog(dlg, [&] {
    ASSERT_TRUE(WaitIdle(dlg));
    wxDialog* d = dlg.GetDialog();
    // Asks for far less than the minimum of 680 by 420 at 96 dpi. The minimum grows with the dpi:
    // at 144 it is 1020 by 630.
    d->SetClientSize(200, 100);
    kvgui::Pump(std::chrono::milliseconds(100));
    const int dpi = static_cast<int>(kvgui::TestDpi());
    EXPECT_GE(d->GetClientSize().x, MulDiv(680, dpi, 96));
    EXPECT_GE(d->GetClientSize().y, MulDiv(420, dpi, 96));
    EXPECT_GE(dlg.GetList()->GetSize().y, MulDiv(100, dpi, 96));
    const int before = dlg.GetList()->GetSize().y;
    d->SetClientSize(d->GetClientSize().x + 100, d->GetClientSize().y + 200);
    kvgui::Pump(std::chrono::milliseconds(100));
    // The height added goes to the list in full; the rows of controls above and below it keep
    // theirs.
    EXPECT_EQ(dlg.GetList()->GetSize().y, before + 200);
    // GetRight is the last pixel inside the rectangle, hence the extra 1. At 96 dpi and a client
    // width of 780 the list ends at pixel 767, which leaves a margin of 12.
    EXPECT_EQ(dlg.GetList()->GetRect().GetRight(), d->GetClientSize().x - MulDiv(12, dpi, 96) - 1);
  });
}

class PreviewLook : public PreviewWindow, public ::testing::WithParamInterface<bool> {};

TEST_P(PreviewLook, RowsInBothLanguages) {
  const bool english = GetParam();
  MakeMirrorAndArchive();
  WriteFile(dir / "src-spiegel" / "Bilder" / "Urlaub 2025" / "Strand mit einem sehr langen Namen.jpg",
            std::string(150000, 'j'));
  // Gives a a counterpart in the target with other content and size, so row 0 turns from new to
  // changed.
  WriteFile(dir / "dst-spiegel" / "a", "old");
  Open();
  if (english) SwitchLanguage(true);
  Preview(0, [&](CBackupCompareDlg& dlg) {
    ASSERT_TRUE(WaitIdle(dlg));
    Select(dlg, {2});
    Click(dlg, IDC_PREVIEW_SKIP);
    Select(dlg, {1});
    wxDialog* d = dlg.GetDialog();
    // Nothing of the window lies outside it, and the buttons keep their text whole.
    for (UINT id : {IDC_PREVIEW_REFRESH, IDC_PREVIEW_SKIP, IDC_PREVIEW_PLANNED, IDC_PREVIEW_RUN, UINT(IDCANCEL)}) {
      wxWindow* b = dlg.FindControl(id);
      ASSERT_NE(b, nullptr);
      EXPECT_LE(b->GetRect().GetRight(), d->GetClientSize().x) << id;
      EXPECT_GE(b->GetSize().x, b->GetBestSize().x) << id << " " << b->GetLabel();
      EXPECT_GE(b->GetSize().y, b->GetBestSize().y) << id;
      const wxRect list = dlg.GetList()->GetRect();
      // Run and Close stand below the list, the other buttons above it. The strict comparisons
      // leave no overlap with the list.
      if (id == IDC_PREVIEW_RUN || id == IDCANCEL)
        EXPECT_LT(list.GetBottom(), b->GetRect().GetTop()) << id;
      else
        EXPECT_GT(list.GetTop(), b->GetRect().GetBottom()) << id;
    }
    EXPECT_STREQ(dlg.GetCellText(0, PreviewColType).GetString(), english ? L"Changed" : L"Ge\u00E4ndert");
    kvgui::Pump(std::chrono::milliseconds(400));
    const std::string shot = kvgui::TakeScreenshot(english ? "preview-rows-en" : "preview-rows-de");
    EXPECT_FALSE(shot.empty());

    // The columns fill the list, and at the window's own size even the long
    // path is whole; wider, the path column takes all the new room.
    const std::string lang = english ? "en" : "de";
    wxListCtrl* list = dlg.GetList();
    // The second argument names the column whose text may be cut; -1 allows none.
    kvgui::ExpectListFillsItsWidth(list, -1, lang);
    const int dpi = static_cast<int>(kvgui::TestDpi());
    std::vector<int> widths;
    for (int c = 0; c < PreviewColumnCount; ++c) widths.push_back(list->GetColumnWidth(c));
    d->SetClientSize(d->GetClientSize().x + MulDiv(200, dpi, 96), d->GetClientSize().y);
    kvgui::Pump(std::chrono::milliseconds(200));
    for (int c = 0; c < PreviewColumnCount; ++c) {
      // The path column must take the whole added width and the others none. At 144 dpi the window
      // grows by 300 pixels, and so must that column, to the pixel.
      const int grown = c == PreviewColPath ? MulDiv(200, dpi, 96) : 0;
      EXPECT_EQ(list->GetColumnWidth(c), widths[static_cast<std::size_t>(c)] + grown) << lang << " column " << c;
    }
    kvgui::ExpectListFillsItsWidth(list, -1, lang + " wider");
    // At the smallest size only the path may be cut; with more rows than the
    // list shows, the columns leave room for the vertical scroll bar.
    d->SetClientSize(100, 100);
    kvgui::Pump(std::chrono::milliseconds(200));
    kvgui::ExpectListFillsItsWidth(list, PreviewColPath, lang + " smallest");
    for (int i = 0; i < 60; ++i)
      WriteFile(dir / "src-spiegel" / "viele" / ("datei-" + std::to_string(i) + ".txt"), "v");
    // Compares again to bring in the 60 new files. Together with the rows from before, the list
    // must hold more than 60.
    Click(dlg, IDC_PREVIEW_REFRESH);
    ASSERT_TRUE(WaitIdle(dlg));
    ASSERT_GT(list->GetItemCount(), 60);
    kvgui::Pump(std::chrono::milliseconds(200));
    // A range larger than the thumb means that rows lie outside the visible part, so the width
    // check that follows runs with a vertical scroll bar in play.
    EXPECT_GT(list->GetScrollRange(wxVERTICAL), list->GetScrollThumb(wxVERTICAL)) << lang << " rows to scroll";
    kvgui::ExpectListFillsItsWidth(list, PreviewColPath, lang + " smallest, scrolling");
  });
}

INSTANTIATE_TEST_SUITE_P(Languages, PreviewLook, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "English" : "German"; });

// The source drive unplugged: its mount point is an empty folder, and every
// backed-up file reads as one to delete. The preview says so before anything
// runs, its question names the cause with No as the answer that changes
// nothing, and only a Yes deletes.
class PreviewGuardLook : public PreviewWindow, public ::testing::WithParamInterface<bool> {};

TEST_P(PreviewGuardLook, AnEmptySourceIsNamedAndItsDeletionsRunOnlyWhenConfirmed) {
  const bool english = GetParam();
  AddBackup("laufwerk", {});
  auto& job = doc->GetProjektRoot()->m_Backups[0];
  job.pair.deleteExtra = true;
  // Deleted files are not kept in a versions folder, so the target must be completely empty after
  // the confirmed run and can be compared without filtering.
  job.pair.deleteMode = velm::DeleteMode::Permanent;
  job.pair.run = velm::Schedule::Manual;
  // The number 15 comes back in both languages' guard texts, in the row count and in the recorded
  // deletions; change them together.
  for (int i = 0; i < 15; ++i) WriteFile(dir / "dst-laufwerk" / ("foto-" + std::to_string(i) + ".jpg"), "j");
  Open();
  if (english) SwitchLanguage(true);
  // Taken before the dialog opens, to prove later that answering No left the target as it was.
  const auto before = ReadTree(dir / "dst-laufwerk");
  const std::wstring cause = english
                                 ? L"\"laufwerk\": Delete guard: the source folder is empty, but the target holds "
                                   L"15 entries. Is the source drive connected? 15 of the target's 15 entries "
                                   L"would be deleted."
                                 : L"\"laufwerk\": L\u00F6schschutz: Der Quellordner ist leer, das Ziel enth\u00E4lt "
                                   L"aber 15 Eintr\u00E4ge. Ist das Laufwerk der Quelle angeschlossen? Gel\u00F6scht "
                                   L"w\u00FCrden 15 von 15 Eintr\u00E4gen im Ziel.";
  Preview(0, [&](CBackupCompareDlg& dlg) {
    ASSERT_TRUE(WaitIdle(dlg));
    ASSERT_EQ(dlg.GetShownRows().size(), 15u);
    EXPECT_EQ(dlg.GetStatusText().Find(cause.c_str()), 0) << "the guard comes first: " << dlg.GetStatusText();
    kvgui::Pump(std::chrono::milliseconds(400));
    EXPECT_FALSE(kvgui::TakeScreenshot(english ? "preview-guard-en" : "preview-guard-de").empty());

    boxes.answer = IDNO;
    Click(dlg, IDC_PREVIEW_RUN);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].Find(cause.c_str()), -1) << boxes.texts[0];
    // The mask keeps only the bits for the set of buttons, so icon and default-button flags do not
    // disturb the comparison.
    EXPECT_EQ(boxes.types[0] & MB_TYPEMASK, MB_YESNO) << "a yes/no question, No its default";
    EXPECT_FALSE(dlg.IsBusy()) << "No runs nothing";
    EXPECT_EQ(ReadTree(dir / "dst-laufwerk"), before);

    boxes.answer = IDYES;
    // The same click as before, now answered Yes. The wait covers the deletions and the comparison
    // after them, which finds two empty folders and shows no rows.
    Click(dlg, IDC_PREVIEW_RUN);
    ASSERT_TRUE(WaitIdle(dlg));
    EXPECT_TRUE(ReadTree(dir / "dst-laufwerk").empty());
    EXPECT_TRUE(dlg.GetShownRows().empty());
  });
  std::vector<velm::RunRecord> history;
  ASSERT_TRUE(velm::LoadRunHistory(doc->GetProjektRoot()->m_DefaultOptions.stateFolder, job.pair, history));
  ASSERT_EQ(history.size(), 1u) << "the question answered No ran nothing";
  EXPECT_EQ(history[0].deleted, 15);
  EXPECT_FALSE(history[0].guardTripped) << "confirmed";
}

INSTANTIATE_TEST_SUITE_P(Languages, PreviewGuardLook, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "English" : "German"; });

}  // namespace
