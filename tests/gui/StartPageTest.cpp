// The start page as the program shows it: inside the main frame with a real
// project document and the real engine on temporary folders. Two mirror
// backups from stopped to up to date, pause and resume, a run in progress,
// a tripped deletion guard, the empty state, and the looks in both languages.
#include <dlfcn.h>
#include <cstdlib>

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/dialog.h>
#include <wx/eventfilter.h>
#include <wx/timer.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/uiaction.h>

#include "StartPageFixture.h"
#include "engine/RunHistory.h"
#include "pages/DisplayFormat.h"
#include "pages/BackupWizardDlg.h"
#include "pages/DefinitionView.h"

namespace {

// Cancels the new-backup wizard whenever the definitions page opens it, and
// counts how often that was.
struct WizardCloser {
  WizardCloser() {
    timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
      for (wxWindow* w : wxTopLevelWindows) {
        auto* d = dynamic_cast<wxDialog*>(w);
        if (!d || !d->IsShown()) continue;
        if (auto* dlg = dynamic_cast<CBackupWizardDlg*>(CWnd::FromHandlePermanent(d))) {
          ++opened;
          dlg->OnCancel();
        }
      }
    });
    timer.Start(100);
  }
  wxTimer timer;
  int opened = 0;
};

using namespace kvstartpage;

TEST_F(StartPageWindow, TwoMirrorBackupsRunFromStoppedToUpToDate) {
  AddBackup("fotos", {{"a.jpg", "alpha"}, {"b.jpg", std::string(70000, 'b')}, {"sub/c.txt", "gamma"}});
  AddBackup("texte", {{"brief.txt", "Sehr geehrte"}, {"tief/er/d.txt", "delta"}});
  Open();
  CKvStartView* page = Page();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(FromWx(page->GetTitleControl()->GetLabelText()), CString(L"\u00DCbersicht & Start"));
  EXPECT_TRUE(page->IsPollTimerRunning());
  EXPECT_NE(Summary().Find(L"Automatische Sicherung: aus  |  Sicherungen: 2 (2 aktiv)"), -1) << Summary();
  EXPECT_EQ(Badges(), (std::vector<CString>{L"Gestoppt", L"Gestoppt"}));
  EXPECT_FALSE(page->GetButton(IDC_KV_PAUSE)->IsEnabled());
  EXPECT_FALSE(page->GetButton(IDC_KV_RUN_ALL)->IsEnabled());
  EXPECT_FALSE(page->GetButton(IDC_KV_SKIP_DELETIONS)->IsEnabled());
  EXPECT_EQ(Label(IDC_KV_PAUSE), CString(L"Pausieren"));
  EXPECT_NE(Hint().Find(L"Die automatische Sicherung ist aus"), -1) << Hint();

  Press(IDC_KV_AUTO_BACKUP);
  // The refresh at the end of the command already shows the running engine.
  EXPECT_EQ(velm::GetBackupService().GetState(), velm::EngineState::Running);
  EXPECT_EQ(Label(IDC_KV_AUTO_BACKUP), CString(L"Automatische Sicherung ausschalten"));
  EXPECT_TRUE(page->GetButton(IDC_KV_RUN_ALL)->IsEnabled());
  Press(IDC_KV_RUN_ALL);
  ASSERT_TRUE(kvgui::PumpUntil([&] {
    return Badges() == std::vector<CString>{L"Aktuell", L"Aktuell"};
  })) << Badges()[0]
      << " / " << Badges()[1];
  const std::vector<velm::PairStatus>& status = page->GetCards().GetStatus();
  ASSERT_EQ(status.size(), 2u);
  EXPECT_EQ(status[0].copied, 3);
  EXPECT_EQ(status[1].copied, 2);
  EXPECT_EQ(ReadTree(dir / "dst-fotos"), ReadTree(dir / "src-fotos"));
  EXPECT_EQ(ReadTree(dir / "dst-texte"), ReadTree(dir / "src-texte"));
  EXPECT_NE(Summary().Find(L"Kopiert: 5"), -1) << Summary();

  // The up-to-date cards carry the green accent bar.
  const wxImage image = CardsImage();
  ASSERT_TRUE(image.IsOk());
  for (int card = 0; card < 2; ++card) {
    const int top = card * (S(kCardHeight) + S(kCardGap));
    EXPECT_TRUE(HasColour(image, wxRect(S(1), top + S(20), S(4), S(40)), RGB(0x10, 0x7C, 0x10))) << card;
  }
}

TEST_F(StartPageWindow, PauseTurnsIntoResumeAndBack) {
  AddBackup("fotos", {{"a.jpg", "alpha"}});
  ASSERT_NO_FATAL_FAILURE(OpenWithEnginePaused());
  EXPECT_EQ(Label(IDC_KV_PAUSE), CString(L"Fortsetzen"));
  EXPECT_FALSE(Page()->GetButton(IDC_KV_RUN_ALL)->IsEnabled());
  EXPECT_NE(Summary().Find(L"Automatische Sicherung: pausiert"), -1) << Summary();
  EXPECT_NE(Hint().Find(L"pausiert"), -1) << Hint();
  Press(IDC_KV_PAUSE);
  EXPECT_EQ(velm::GetBackupService().GetState(), velm::EngineState::Running);
  EXPECT_EQ(Label(IDC_KV_PAUSE), CString(L"Pausieren"));
  Press(IDC_KV_AUTO_BACKUP);
  EXPECT_EQ(velm::GetBackupService().GetState(), velm::EngineState::Stopped);
  EXPECT_EQ(Label(IDC_KV_AUTO_BACKUP), CString(L"Automatische Sicherung einschalten"));
  EXPECT_FALSE(Page()->GetButton(IDC_KV_PAUSE)->IsEnabled());
}

TEST_F(StartPageWindow, EmptyStateInvitesAndItsButtonOpensTheDefinitions) {
  Open();
  CKvStartView* page = Page();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(Summary(), CString(L"Legen Sie mit \"+ Neue Sicherung\" Ihre erste Sicherung an."));
  EXPECT_EQ(Hint(), CString());
  EXPECT_FALSE(page->GetButton(IDC_KV_AUTO_BACKUP)->IsEnabled());
  EXPECT_TRUE(page->GetButton(IDC_KV_NEW_BACKUP)->IsEnabled());
  const wxImage image = CardsImage();
  const std::vector<CardHitRect>& hits = page->GetCards().GetHitRects();
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].action, CardActionConfigure);
  EXPECT_EQ(hits[0].job, -1);
  const CRect b = hits[0].rect;
  EXPECT_TRUE(HasColour(image, wxRect(b.left + S(4), b.top + S(4), S(6), S(6)), RGB(0x00, 0x5A, 0x9E)));
  EXPECT_EQ(GetEmptyStateTexts().title, CString(L"Noch keine Sicherung eingerichtet"));

  // A click on the button: the page goes only after the click's handler.
  g_nPendingDefinitionIndex = 5;
  g_bPendingDefinitionCreate = false;
  WizardCloser wizard;
  const CPoint c((b.left + b.right) / 2, (b.top + b.bottom) / 2);
  page->GetCards().OnLButtonDown(c);
  page->GetCards().OnLButtonUp(c);
  EXPECT_EQ(Form(), page) << "the page is still there right after its own click";
  EXPECT_EQ(g_nPendingDefinitionIndex, 5);
  ASSERT_TRUE(kvgui::PumpUntil([&] { return Page() == nullptr; }));
  EXPECT_EQ(CString(Form()->GetRuntimeClass()->m_lpszClassName), CString(L"CKvDefinitionView"));
  EXPECT_EQ(g_nPendingDefinitionIndex, -1);
  // The definitions page took the request to create a backup at its refresh
  // and opened the wizard.
  EXPECT_FALSE(g_bPendingDefinitionCreate);
  EXPECT_TRUE(kvgui::PumpUntil([&] { return wizard.opened == 1; }));
}

TEST_F(StartPageWindow, PressAndReleaseElsewhereRunsNothing) {
  AddBackup("fotos", {{"a.jpg", "alpha"}});
  Open();
  CKvStartCardsWnd& cards = Page()->GetCards();
  const std::vector<CardHitRect> hits = cards.GetHitRects();
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0].action, CardActionStart);
  const CRect r = hits[0].rect;
  // The primary button's fill in each look, read from the painted picture.
  const wxRect inside(r.left + S(6), r.top + S(3), S(4), S(3));
  auto fillIs = [&](COLORREF clr) { return HasColour(CardsImage(), inside, clr); };
  const COLORREF normal = RGB(0x00, 0x5A, 0x9E), hovered = RGB(0x00, 0x76, 0xD6), pressed = RGB(0x00, 0x52, 0x9B);
  EXPECT_TRUE(fillIs(normal));
  cards.OnMouseMove(CPoint(r.left + 2, r.top + 2));
  EXPECT_TRUE(fillIs(hovered));
  cards.OnLButtonDown(CPoint(r.left + 2, r.top + 2));
  EXPECT_TRUE(fillIs(pressed));
  cards.OnMouseMove(CPoint(r.right + S(50), r.bottom + S(50)));
  cards.OnLButtonUp(CPoint(r.right + S(50), r.bottom + S(50)));
  EXPECT_TRUE(fillIs(normal)) << "released elsewhere: drawn in its normal look again";
  kvgui::Pump(std::chrono::milliseconds(100));
  EXPECT_EQ(velm::GetBackupService().GetState(), velm::EngineState::Stopped);
  // A press and release between the buttons runs nothing either.
  const CPoint between(r.left + S(20), r.bottom + (hits[1].rect.top - r.bottom) / 2);
  ASSERT_EQ(cards.HitTest(between).action, CardActionNone);
  cards.OnLButtonDown(between);
  cards.OnLButtonUp(between);
  kvgui::Pump(std::chrono::milliseconds(100));
  EXPECT_EQ(velm::GetBackupService().GetState(), velm::EngineState::Stopped);
  // The same press released on the button starts the engine and the backup.
  cards.OnLButtonDown(CPoint(r.left + 2, r.top + 2));
  cards.OnLButtonUp(CPoint(r.left + 3, r.top + 3));
  EXPECT_EQ(velm::GetBackupService().GetState(), velm::EngineState::Running);
  ASSERT_TRUE(kvgui::PumpUntil([&] { return fs::exists(dir / "dst-fotos" / "a.jpg"); }));
}

TEST_F(StartPageWindow, TrippedGuardHoldsDeletesUntilSkipped) {
  AddGuardedBackup("alt");
  Open();
  Press(IDC_KV_AUTO_BACKUP);
  Press(IDC_KV_RUN_ALL);
  ASSERT_TRUE(kvgui::PumpUntil([&] { return Badges()[0] == CString(L"L\u00F6schschutz (20)"); })) << Badges()[0];
  EXPECT_TRUE(fs::exists(dir / "dst-alt" / "weg7.txt")) << "the held deletions are not carried out";
  EXPECT_TRUE(Page()->GetButton(IDC_KV_SKIP_DELETIONS)->IsEnabled());
  const JobCardModel card = Page()->GetCards().ComputeCards()[0];
  EXPECT_TRUE(card.buttons[kCardButtonD].enabled);
  EXPECT_EQ(card.colors, kCardOrange);
  Press(IDC_KV_SKIP_DELETIONS);
  EXPECT_FALSE(Page()->GetCards().GetStatus()[0].guardTripped);
  EXPECT_EQ(Badges()[0].Find(L"L\u00F6schschutz"), -1) << Badges()[0];
  EXPECT_FALSE(Page()->GetButton(IDC_KV_SKIP_DELETIONS)->IsEnabled());
  EXPECT_TRUE(fs::exists(dir / "dst-alt" / "weg7.txt"));
}

TEST_F(StartPageWindow, RunInProgressShowsBarAndElapsedTime) {
  AddBackup("gross", {{"film.bin", std::string(40u << 20, 'f')}});
  doc->GetProjektRoot()->m_Backups[0].pair.speed = velm::Speed::Low;  // 5 MiB/s: some seconds
  Open();
  ASSERT_NO_FATAL_FAILURE(RunAllUntil([](const std::vector<JobCardModel>& cards) {
    return cards[0].state == CardState::Running && cards[0].progress.text.Find(L"Laufzeit: ") == 0;
  }));
  const JobCardModel card = Page()->GetCards().ComputeCards()[0];
  EXPECT_EQ(card.buttons[kCardButtonA].text, CString(L"Pausieren"));
  EXPECT_FALSE(card.buttons[kCardButtonP].enabled) << "no preview while the backup runs";
  const wxImage image = CardsImage();
  // The bar's filled part or moving segment lies on its track.
  EXPECT_TRUE(HasColour(image, wxRect(S(18), S(94), S(200), S(6)), RGB(0x00, 0x5A, 0x9E)));
  EXPECT_TRUE(HasColour(image, wxRect(S(18), S(94), S(200), S(6)), RGB(0xDE, 0xE4, 0xEC)) ||
              card.progress.fraction >= 0.99);
  // Cancel through the card's own button.
  const std::vector<CardHitRect> hits = Page()->GetCards().GetHitRects();
  ASSERT_GE(hits.size(), 2u);
  EXPECT_EQ(hits[1].action, CardActionCancel);
  Page()->GetCards().RunAction(hits[1].job, hits[1].action);
  EXPECT_TRUE(kvgui::PumpUntil([&] { return Page()->GetCards().ComputeCards()[0].state != CardState::Running; }));
}

TEST_F(StartPageWindow, EmptyStateLook) {
  Open();
  for (const bool english : {false, true}) {
    SwitchLanguage(english);
    ASSERT_NE(Page(), nullptr);
    // The empty card names the state once; the summary says where to begin.
    EXPECT_EQ(Summary(), GetLangText(L"Legen Sie mit \"+ Neue Sicherung\" Ihre erste Sicherung an.",
                                     L"Create your first backup with \"+ New backup\"."));
    EXPECT_EQ(Label(IDC_KV_NEW_BACKUP), GetLangText(L"+ Neue Sicherung", L"+ New backup"));
    const std::string lang = english ? "en" : "de";
    ASSERT_NO_FATAL_FAILURE(ShotLightAndDark("startpage-empty-" + lang));
  }
}

TEST_F(StartPageWindow, CardsLook) {
  AddBackup("Familienfotos", {{"a.jpg", "alpha"}});
  AddGuardedBackup("Alte Briefe");
  AddBackup("Videos", {{"film.bin", std::string(60u << 20, 'f')}});
  doc->GetProjektRoot()->m_Backups[2].pair.speed = velm::Speed::Low;
  Open();
  for (const bool english : {false, true}) {
    SwitchLanguage(english);
    EXPECT_EQ(Badges(), (std::vector<CString>(3, GetLangText(L"Gestoppt", L"Stopped"))));
    EXPECT_EQ(Label(IDC_KV_RUN_ALL), GetLangText(L"Alle Sicherungen starten", L"Start all backups"));
    const std::string lang = english ? "en" : "de";
    ASSERT_NO_FATAL_FAILURE(ShotLightAndDark("startpage-idle-" + lang));
  }
  ASSERT_NO_FATAL_FAILURE(RunAllUntil([](const std::vector<JobCardModel>& cards) {
    return cards[1].statusText.Find(L"(20)") > 0 && cards[2].state == CardState::Running;
  }));
  for (const bool english : {true, false}) {
    SwitchLanguage(english);
    const std::string lang = english ? "en" : "de";
    ASSERT_NO_FATAL_FAILURE(ShotLightAndDark("startpage-running-" + lang));
  }
}

// While a run is on, in both languages and at the test's dpi: the page's
// buttons are as wide as their texts need (also after a language switch
// changed them), and every text of the cards that is meant to fit whole
// does: the info and note lines break into rows that fit and together say
// the whole line, the badges and the buttons hold their texts. A rate is
// shown once per card.
TEST_F(StartPageWindow, CardTextsAndPageButtonsFitLook) {
  AddGuardedBackup("Alte Briefe");
  // Many files: the rate counts the bytes of the files done.
  std::map<std::string, std::string> clips;
  for (int i = 0; i < 40; ++i) clips["clip" + std::to_string(i) + ".bin"] = std::string(3u << 19, 'f');
  AddBackup("Videos", clips);
  doc->GetProjektRoot()->m_Backups[1].pair.speed = velm::Speed::Low;
  AddBackup("Verschollen", {{"x.txt", "x"}});
  fs::remove_all(dir / "src-Verschollen");
  Open();
  Press(IDC_KV_AUTO_BACKUP);
  Press(IDC_KV_RUN_ALL);
  ASSERT_TRUE(kvgui::PumpUntil([&] {
    const auto cards = Page()->GetCards().ComputeCards();
    return cards[0].statusText.Find(L"(20)") > 0 && cards[1].state == CardState::Running &&
           cards[1].infoLine.Find(L"/s") > 0 && !cards[2].noteText.IsEmpty();
  })) <<
      [&] {
        std::wstring all;
        for (const JobCardModel& c : Page()->GetCards().ComputeCards())
          all += c.statusText.GetStdString() + L" | " + c.infoLine.GetStdString() + L" | " + c.noteText.GetStdString() +
                 L"\n";
        return all;
      }();
  wxBitmap scratch(1, 1, 24);
  wxMemoryDC dc(scratch);
  const auto spaced = [](CString text) {
    text.Replace(L"  \u00B7  ", L" ");
    return text;
  };
  // English first: the switch to German then lengthens every button's text.
  for (const bool english : {true, false}) {
    SwitchLanguage(english);
    const std::string lang = english ? "en" : "de";
    SCOPED_TRACE(lang);
    CKvStartView* page = Page();
    ASSERT_NE(page, nullptr);
    wxRect previous;
    for (UINT id : {IDC_KV_AUTO_BACKUP, IDC_KV_PAUSE, IDC_KV_RUN_ALL, IDC_KV_SKIP_DELETIONS, IDC_KV_NEW_BACKUP}) {
      wxButton* b = page->GetButton(id);
      b->InvalidateBestSize();
      const wxRect r = b->GetRect();
      EXPECT_GE(r.width, b->GetBestSize().x) << FromWx(b->GetLabel());
      EXPECT_GT(r.width, b->GetTextExtent(b->GetLabel()).x + S(8)) << FromWx(b->GetLabel());
      EXPECT_LE(r.GetRight(), page->GetSafeHwnd()->GetClientSize().x) << FromWx(b->GetLabel());
      EXPECT_FALSE(r.Intersects(previous)) << FromWx(b->GetLabel());
      previous = r;
    }
    EXPECT_TRUE(page->GetButton(IDC_KV_SKIP_DELETIONS)->IsEnabled());

    CKvStartCardsWnd& cardsWnd = page->GetCards();
    cardsWnd.RenderToBitmap();
    const std::vector<JobCardModel> cards = cardsWnd.ComputeCards();
    const wxSize client = cardsWnd.GetSafeHwnd()->GetClientSize();
    const std::vector<CardPlacement> placed =
        PlaceJobCards(CSize(client.x, client.y), GetWindowDpi(&cardsWnd), cardsWnd.GetCardHeights(), 0);
    ASSERT_EQ(placed.size(), cards.size()) << "the three cards are in view";
    std::vector<CString> info(cards.size()), note(cards.size());
    std::vector<int> rates(cards.size());
    for (const CKvStartCardsWnd::PaintedText& t : cardsWnd.GetPaintedTexts()) {
      SCOPED_TRACE((t.kind + L": " + t.text).GetStdString());
      ASSERT_GE(t.job, 0);
      ASSERT_LT(static_cast<std::size_t>(t.job), cards.size());
      dc.SetFont(cardsWnd.GetCardFont(t.font));
      const wxSize extent = dc.GetTextExtent(ToWx(t.text));
      const int padding = t.kind == L"button" ? 2 * S(4) : 0;
      EXPECT_LE(extent.x + padding, t.rect.Width());
      EXPECT_LE(extent.y, t.rect.Height());
      // Inside its card, clear of the card's edge.
      CRect inner = placed[static_cast<std::size_t>(t.job)].rect;
      inner.DeflateRect(S(4), S(4));
      EXPECT_TRUE(inner.PtInRect(t.rect.TopLeft()) && t.rect.bottom <= inner.bottom && t.rect.right <= inner.right);
      CString& joined =
          t.kind == L"info" ? info[static_cast<std::size_t>(t.job)] : note[static_cast<std::size_t>(t.job)];
      if (t.kind == L"info" || t.kind == L"note") joined += (joined.IsEmpty() ? L"" : L" ") + spaced(t.text);
      if (t.kind != L"button" && t.text.Find(L"/s") >= 0) ++rates[static_cast<std::size_t>(t.job)];
    }
    for (std::size_t i = 0; i < cards.size(); ++i) {
      SCOPED_TRACE(cards[i].title.GetStdString());
      EXPECT_EQ(info[i], spaced(cards[i].infoLine));
      EXPECT_EQ(note[i], cards[i].state == CardState::Running ? CString() : spaced(cards[i].noteText));
      EXPECT_LE(rates[i], 1);
    }
    EXPECT_EQ(rates[1], 1) << "the running card shows its rate";
    EXPECT_EQ(cards[2].noteText.Find(GetLangText(L"Fehler: ", L"Error: ")), 0) << cards[2].noteText;
    Shot("startpage-fit-" + lang);
  }
}

TEST_F(StartPageWindow, CardsScrollByWheelNotchAndClampToTheContent) {
  for (int i = 0; i < 10; ++i) AddBackup("b" + std::to_string(i), {{"f.txt", "x"}});
  Open();
  CKvStartCardsWnd& cards = Page()->GetCards();
  const int h = cards.GetSafeHwnd()->GetClientSize().y;
  const int maxPos = S(8) + 10 * S(kCardHeight) + 9 * S(kCardGap) - h;
  ASSERT_GT(maxPos, S(48));
  EXPECT_EQ(cards.GetContentHeight(), maxPos + h);
  EXPECT_TRUE(cards.OnMouseWheel(60));
  EXPECT_EQ(cards.GetScrollPos(), 0) << "part of a notch does not scroll";
  EXPECT_TRUE(cards.OnMouseWheel(-120));
  EXPECT_EQ(cards.GetScrollPos(), S(48));
  EXPECT_TRUE(cards.OnMouseWheel(-240));
  EXPECT_EQ(cards.GetScrollPos(), S(48) * 3);
  cards.OnVScroll(5, maxPos + 500);  // thumb track beyond the content
  EXPECT_EQ(cards.GetScrollPos(), maxPos);
  cards.OnVScroll(0, 0);  // a line up
  EXPECT_EQ(cards.GetScrollPos(), maxPos - S(36));
  cards.OnVScroll(6, 0);
  EXPECT_EQ(cards.GetScrollPos(), 0);
  cards.OnVScroll(7, 0);
  EXPECT_EQ(cards.GetScrollPos(), maxPos);
  // The hit rectangles follow the scrolled cards: the first visible button
  // belongs to a later card.
  cards.RenderToBitmap();
  ASSERT_FALSE(cards.GetHitRects().empty());
  EXPECT_GT(cards.GetHitRects().front().job, 0);
  EXPECT_EQ(cards.GetHitRects().back().job, 9);

  // Fewer backups than fit: the position goes back to 0 at the next poll and
  // the wheel is not taken.
  doc->GetProjektRoot()->m_Backups.resize(1);
  Page()->UpdateStatus();
  EXPECT_EQ(cards.GetScrollPos(), 0);
  EXPECT_FALSE(cards.OnMouseWheel(-120));
}

TEST_F(StartPageWindow, StartOnADisabledBackupEnablesItAndStartsTheEngine) {
  AddBackup("aus", {{"a.txt", "alpha"}});
  doc->GetProjektRoot()->m_Backups[0].pair.enabled = false;
  Open();
  doc->SetModifiedFlag(FALSE);
  EXPECT_EQ(Badges(), (std::vector<CString>{L"Ausgeschaltet"}));
  Page()->GetCards().RunAction(0, CardActionStart);
  EXPECT_TRUE(doc->GetProjektRoot()->m_Backups[0].pair.enabled);
  EXPECT_TRUE(doc->IsModified());
  EXPECT_EQ(velm::GetBackupService().GetState(), velm::EngineState::Running);
  ASSERT_EQ(velm::GetBackupService().GetJobs().size(), 1u);
  EXPECT_TRUE(velm::GetBackupService().GetJobs()[0].pair.enabled);
  EXPECT_TRUE(kvgui::PumpUntil([&] { return fs::exists(dir / "dst-aus" / "a.txt"); }));
}

// The card's start while the engine is off, on a backup whose run cannot
// start: the engine's start and the request the card makes are one attempt,
// one "could not start" line in the history, not one for each.
TEST_F(StartPageWindow, AStartOfABackupThatCannotStartWritesOneHistoryLine) {
  const struct {
    const char* what;
    velm::Schedule run;
    bool targetInSource;  // else the source is missing
  } cases[] = {
      {"continuous, target inside the source", velm::Schedule::Continuous, true},
      {"continuous, source missing", velm::Schedule::Continuous, false},
      {"at start, source missing", velm::Schedule::Start, false},
      {"manual, source missing", velm::Schedule::Manual, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    velm::BackupJob& job = AddBackup("b" + std::to_string(i), {{"a.txt", "alpha"}});
    job.pair.run = cases[i].run;
    if (cases[i].targetInSource)
      job.pair.dst = job.pair.src + L"/backup";
    else
      fs::remove_all(kv::os::WideToBytes(job.pair.src));
  }
  Open();
  const std::wstring stateFolder = velm::GetBackupService().GetDefaults().stateFolder;
  auto history = [&](std::size_t i) {
    std::vector<velm::RunRecord> runs;
    velm::LoadRunHistory(stateFolder, doc->GetProjektRoot()->m_Backups[i].pair, runs);
    return runs;
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    velm::GetBackupService().Engine().Stop();
    // Earlier starts of the engine were episodes of their own for the
    // backups that run at every start.
    const std::size_t before = history(i).size();
    Page()->GetCards().RunAction(static_cast<int>(i), CardActionStart);
    ASSERT_EQ(velm::GetBackupService().GetState(), velm::EngineState::Running);
    ASSERT_TRUE(kvgui::PumpUntil([&] { return history(i).size() > before; }));
    kvgui::Pump(std::chrono::milliseconds(800));
    const auto runs = history(i);
    ASSERT_EQ(runs.size(), before + 1);
    EXPECT_TRUE(runs.back().startFailed);
  }
  EXPECT_FALSE(fs::exists(dir / "src-b0" / "backup")) << "nothing is written into the source";
}

TEST_F(StartPageWindow, StartWhilePausedResumesTheEngine) {
  AddBackup("fotos", {{"a.jpg", "alpha"}});
  ASSERT_NO_FATAL_FAILURE(OpenWithEnginePaused());
  Page()->GetCards().RunAction(0, CardActionStart);
  EXPECT_EQ(velm::GetBackupService().GetState(), velm::EngineState::Running);
  EXPECT_EQ(Label(IDC_KV_PAUSE), CString(L"Pausieren")) << "the page was refreshed after the action";
  EXPECT_TRUE(kvgui::PumpUntil([&] { return fs::exists(dir / "dst-fotos" / "a.jpg"); }));
}

TEST_F(StartPageWindow, EditAndNewBackupSwitchToTheDefinitionsAfterTheirHandler) {
  AddBackup("fotos", {{"a.jpg", "alpha"}});
  AddBackup("texte", {{"b.txt", "beta"}});
  struct Case {
    const char* what;
    std::function<void(CKvStartView*)> click;
    int wantIndex;
    bool wantCreate;
  } cases[] = {
      {"edit backup 2", [](CKvStartView* p) { p->GetCards().RunAction(1, CardActionEdit); }, 1, false},
      {"+ New backup",
       [](CKvStartView* p) {
         wxButton* b = p->GetButton(IDC_KV_NEW_BACKUP);
         wxCommandEvent e(wxEVT_BUTTON, b->GetId());
         e.SetEventObject(b);
         b->GetEventHandler()->ProcessEvent(e);
       },
       -1, true},
  };
  Open();
  for (const Case& c : cases) {
    frame->SelectNavigationPage(0);
    ASSERT_TRUE(kvgui::PumpUntil([&] { return Page() != nullptr; })) << c.what;
    g_nPendingDefinitionIndex = 7;
    g_bPendingDefinitionCreate = false;
    WizardCloser wizard;
    CKvStartView* page = Page();
    c.click(page);
    EXPECT_EQ(Form(), page) << c.what << ": still shown right after the click";
    EXPECT_EQ(g_nPendingDefinitionIndex, 7) << c.what;
    ASSERT_TRUE(kvgui::PumpUntil([&] { return Page() == nullptr && Form() != nullptr; })) << c.what;
    EXPECT_EQ(CString(Form()->GetRuntimeClass()->m_lpszClassName), CString(L"CKvDefinitionView")) << c.what;
    // The definitions page took both requests at its refresh: the backup to
    // select, or none and a new backup.
    auto* definitions = dynamic_cast<CKvDefinitionView*>(Form());
    ASSERT_NE(definitions, nullptr) << c.what;
    EXPECT_EQ(definitions->GetSelected(), c.wantIndex < 0 ? 0 : c.wantIndex) << c.what;
    EXPECT_EQ(g_nPendingDefinitionIndex, -1) << c.what;
    EXPECT_FALSE(g_bPendingDefinitionCreate) << c.what;
    kvgui::Pump(std::chrono::milliseconds(300));
    EXPECT_EQ(wizard.opened, c.wantCreate ? 1 : 0) << c.what;
  }
  g_nPendingDefinitionIndex = -1;
  g_bPendingDefinitionCreate = false;
}

}  // namespace

namespace {

// GTK's font is wider than the design's: at a narrow window the long lines
// wrap and show every word, and the cards start below them.
TEST_F(StartPageWindow, LongLinesWrapInsteadOfLosingTheirEnd) {
  AddBackup("fotos", {{"a.jpg", "alpha"}});
  Open();
  const struct { int width; } cases[] = {{1100}, {900}};
  for (const auto& c : cases) {
    frame->SetSize(wxSize(ScaleForDpi(c.width, kvgui::TestDpi()), frame->GetSize().y));
    kvgui::Pump(std::chrono::milliseconds(300));
    CKvStartView* page = Page();
    ASSERT_NE(page, nullptr);
    for (wxStaticText* line : {page->GetSummaryControl(), page->GetHintControl()}) {
      const CString shown = FromWx(line->GetLabelText());
      CString joined = shown;
      // The hint wraps at blanks; the summary only between its parts, so
      // that no count is parted from its name.
      joined.Replace(L"\n", line == page->GetHintControl() ? L" " : L"  |  ");
      EXPECT_EQ(joined, line == page->GetHintControl() ? page->GetHintText() : page->GetSummaryText()) << c.width;
      for (const wxString& row : wxSplit(line->GetLabelText(), '\n', '\0'))
        EXPECT_LE(line->GetTextExtent(row).x, line->GetSize().x) << row << " at " << c.width;
      // As tall as its lines, and wholly inside the page.
      const std::wstring text(shown.GetString());
      const int lines = 1 + static_cast<int>(std::count(text.begin(), text.end(), L'\n'));
      EXPECT_GE(line->GetSize().y, lines * line->GetCharHeight()) << c.width;
      EXPECT_LE(line->GetRect().GetRight(), page->GetSafeHwnd()->GetClientSize().x) << c.width;
    }
    const wxRect hint = page->GetHintControl()->GetRect();
    EXPECT_GE(page->GetCards().GetSafeHwnd()->GetRect().GetTop(), hint.GetBottom()) << c.width;
    if (c.width == 900) {
      EXPECT_NE(FromWx(page->GetHintControl()->GetLabelText()).Find(L"\n"), -1);
      EXPECT_NE(FromWx(page->GetSummaryControl()->GetLabelText()).Find(L"\n"), -1);
    }
  }
  Shot("startpage-narrow-de");
}

// The summary and hint lines change with the engine's state and the queue;
// the cards below them keep their place, so that a click aimed at a card's
// button right after a change still lands on it.
TEST_F(StartPageWindow, TheCardsKeepTheirPlaceWhileTheEngineChangesState) {
  AddBackup("gross", {{"film.bin", std::string(8u << 20, 'f')}});
  AddBackup("klein", {{"a.txt", "a"}});
  for (auto& job : doc->GetProjektRoot()->m_Backups) {
    job.pair.speed = velm::Speed::Low;
    job.pair.run = velm::Schedule::Manual;
  }
  Open();
  for (int width : {1100, 900, 760}) {
    frame->SetSize(wxSize(ScaleForDpi(width, kvgui::TestDpi()), frame->GetSize().y));
    kvgui::Pump(std::chrono::milliseconds(300));
    CKvStartView* page = Page();
    ASSERT_NE(page, nullptr);
    const wxRect place = page->GetCards().GetSafeHwnd()->GetRect();
    const struct {
      UINT button;
      const char* what;
    } steps[] = {{IDC_KV_AUTO_BACKUP, "turned on"},
                 {IDC_KV_RUN_ALL, "one running, one queued"},
                 {IDC_KV_PAUSE, "paused"},
                 {IDC_KV_PAUSE, "resumed"},
                 {IDC_KV_AUTO_BACKUP, "turned off"}};
    for (const auto& step : steps) {
      Press(step.button);
      kvgui::Pump(std::chrono::milliseconds(50));
      EXPECT_EQ(page->GetCards().GetSafeHwnd()->GetRect(), place)
          << step.what << " at " << width << ": " << page->GetSummaryText().GetString() << " / "
          << page->GetHintText().GetString();
      // The queue's count stays with its name: the summary breaks between its parts only.
      CString rows = FromWx(page->GetSummaryControl()->GetLabelText());
      rows.Replace(L"\n", L"  |  ");
      EXPECT_EQ(rows, page->GetSummaryText()) << step.what << " at " << width;
    }
  }
}

}  // namespace

namespace {

// Clicks a card's button as the mouse does: press and release inside its
// hit rectangle of the last paint.
void ClickCardButton(CKvStartCardsWnd& cards, int job, int action) {
  cards.RenderToBitmap();
  for (const CardHitRect& h : cards.GetHitRects()) {
    if (h.job != job || h.action != action) continue;
    const CPoint c((h.rect.left + h.rect.right) / 2, (h.rect.top + h.rect.bottom) / 2);
    cards.OnLButtonDown(c);
    cards.OnLButtonUp(c);
    return;
  }
  ADD_FAILURE() << "no button " << action << " on card " << job;
}

const velm::PairStatus& EngineStatus(std::size_t job) {
  static std::vector<velm::PairStatus> now;
  now = velm::GetBackupService().Engine().GetStatus();
  EXPECT_LT(job, now.size());
  static const velm::PairStatus none;
  return job < now.size() ? now[job] : none;
}

TEST_F(StartPageWindow, CardButtonsPauseResumeAndCancelOneBackupOnTheEngine) {
  AddBackup("gross", {{"film.bin", std::string(30u << 20, 'f')}});
  AddBackup("wartet", {{"klein.txt", "x"}});
  for (auto& job : doc->GetProjektRoot()->m_Backups) job.pair.speed = velm::Speed::Low;
  Open();
  ASSERT_NO_FATAL_FAILURE(RunAllUntil([](const std::vector<JobCardModel>& c) {
    return c[0].state == CardState::Running && c[1].state == CardState::Queued;
  }));
  CKvStartCardsWnd& cards = Page()->GetCards();

  // Pause pauses this backup only; the engine keeps running.
  ClickCardButton(cards, 0, CardActionPause);
  EXPECT_TRUE(EngineStatus(0).paused);
  EXPECT_EQ(velm::GetBackupService().GetState(), velm::EngineState::Running);
  EXPECT_EQ(cards.ComputeCards()[0].buttons[kCardButtonA].text, CString(L"Fortsetzen")) << "refreshed at once";
  ClickCardButton(cards, 0, CardActionPause);
  EXPECT_FALSE(EngineStatus(0).paused);
  EXPECT_EQ(cards.ComputeCards()[0].buttons[kCardButtonA].text, CString(L"Pausieren"));

  // "Remove from queue" takes the waiting backup out; "Cancel backup" ends the running one.
  ASSERT_GT(EngineStatus(1).queuePos, 0u);
  ClickCardButton(cards, 1, CardActionCancel);
  EXPECT_EQ(EngineStatus(1).queuePos, 0u);
  ClickCardButton(cards, 0, CardActionCancel);
  ASSERT_TRUE(kvgui::PumpUntil([&] { return cards.ComputeCards()[0].state == CardState::Idle; }));
  EXPECT_FALSE(fs::exists(dir / "dst-wartet" / "klein.txt")) << "the removed backup did not run";
  EXPECT_EQ(velm::GetBackupService().GetState(), velm::EngineState::Running);
  // The card says the run was cancelled, not "Ready".
  EXPECT_EQ(cards.ComputeCards()[0].statusText, CString(L"Abgebrochen"));
}

// The page's pause holds the running backup: its card reads paused, and its
// "Resume" ends that pause as well as its own.
TEST_F(StartPageWindow, TheEnginesPauseShowsOnTheRunningCardAndItsResumeEndsIt) {
  AddBackup("gross", {{"film.bin", std::string(30u << 20, 'f')}});
  doc->GetProjektRoot()->m_Backups[0].pair.speed = velm::Speed::Low;
  Open();
  ASSERT_NO_FATAL_FAILURE(
      RunAllUntil([](const std::vector<JobCardModel>& c) { return c[0].state == CardState::Running; }));
  CKvStartCardsWnd& cards = Page()->GetCards();
  ASSERT_NO_FATAL_FAILURE(Press(IDC_KV_PAUSE));
  ASSERT_EQ(velm::GetBackupService().GetState(), velm::EngineState::Paused);
  JobCardModel card = cards.ComputeCards()[0];
  EXPECT_EQ(card.state, CardState::Running);
  EXPECT_TRUE(card.paused);
  EXPECT_EQ(card.statusText, CString(L"Angehalten"));
  EXPECT_EQ(card.buttons[kCardButtonA].text, CString(L"Fortsetzen"));
  ClickCardButton(cards, 0, CardActionPause);
  EXPECT_EQ(velm::GetBackupService().GetState(), velm::EngineState::Running);
  EXPECT_FALSE(EngineStatus(0).paused) << "the resume did not pause the backup instead";
  card = cards.ComputeCards()[0];
  EXPECT_FALSE(card.paused);
  EXPECT_EQ(card.buttons[kCardButtonA].text, CString(L"Pausieren"));
  EXPECT_EQ(Label(IDC_KV_PAUSE), CString(L"Pausieren"));
}

// A backup whose last run had failed files: an orange badge "With errors"
// (from its history after a restart) instead of a green "Up to date".
TEST_F(StartPageWindow, ACardWithErrorsLook) {
  velm::BackupJob& job = AddBackup("Familienfotos", {{"a.jpg", "alpha"}});
  job.pair.run = velm::Schedule::Manual;
  velm::RunRecord run;
  run.startMs = 1765000000000;
  run.endMs = run.startMs + 65000;
  run.fullScan = true;
  run.copied = 60;
  run.failed = 503;
  ASSERT_TRUE(velm::AppendRunRecord(doc->GetProjektRoot()->m_DefaultOptions.stateFolder, job.pair, run));
  AddBackup("Briefe", {{"b.txt", "beta"}}).pair.run = velm::Schedule::Manual;
  Open();
  ASSERT_NO_FATAL_FAILURE(Press(IDC_KV_AUTO_BACKUP));
  for (const bool english : {false, true}) {
    SwitchLanguage(english);
    ASSERT_TRUE(kvgui::PumpUntil([&] { return !Badges().empty(); }));
    const std::vector<JobCardModel> now = Page()->GetCards().ComputeCards();
    EXPECT_EQ(now[0].statusText, GetLangText(L"Mit Fehlern (503)", L"With errors (503)"));
    EXPECT_EQ(now[0].colors, kCardOrange);
    EXPECT_NE(now[0].infoLine.Find(FormatDateTime(run.endMs)), -1) << now[0].infoLine.GetStdString();
    EXPECT_EQ(now[1].statusText, GetLangText(L"Bereit", L"Ready"));
    const wxImage image = CardsImage();
    EXPECT_TRUE(HasColour(image, wxRect(0, 0, S(40), image.GetHeight() / 2), kCardOrange.accent)) << "no orange accent";
    ASSERT_NO_FATAL_FAILURE(ShotLightAndDark(std::string("startpage-card-errors-") + (english ? "en" : "de")));
  }
}

// A card whose deletions are held says why on its own line, painted whole
// beside the badge, in the light and the dark look and both languages.
TEST_F(StartPageWindow, AHeldCardSaysWhyLook) {
  AddGuardedBackup("alt");
  Open();
  Press(IDC_KV_AUTO_BACKUP);
  Press(IDC_KV_RUN_ALL);
  ASSERT_TRUE(kvgui::PumpUntil([&] { return EngineStatus(0).guardTripped; }));
  for (const bool english : {false, true}) {
    SwitchLanguage(english);
    Page()->UpdateStatus();
    // 20 of the target's 20 entries, or 21 once the watcher's run had copied
    // the source's file.
    const CString reason = GetLangText(L"L\u00F6schschutz: 20 von 2", L"Delete guard: 20 of 2");
    const CString end = GetLangText(L" Eintr\u00E4gen w\u00FCrden gel\u00F6scht, mehr als 25 %.",
                                    L" entries would be deleted, more than 25 %.");
    ASSERT_TRUE(kvgui::PumpUntil([&] {
      const std::vector<JobCardModel> now = Page()->GetCards().ComputeCards();
      return !now.empty() && now[0].noteText.Find(reason) == 0 && now[0].noteText.Find(end) > 0;
    }));
    for (const UINT look : {ID_KV_LOOK_LIGHT, ID_KV_LOOK_CARBON}) {
      ASSERT_TRUE(frame->OnDesignCommand(look));
      CKvStartCardsWnd& cards = Page()->GetCards();
      cards.RenderToBitmap();
      bool painted = false;
      for (const auto& t : cards.GetPaintedTexts())
        if (t.kind == L"note" && t.text.Left(20) == reason.Left(20)) {
          painted = true;
          EXPECT_LE(t.rect.right, cards.GetSafeHwnd()->GetClientSize().x);
        }
      EXPECT_TRUE(painted) << "the cause is not painted";
    }
    ASSERT_TRUE(frame->OnDesignCommand(ID_KV_LOOK_LIGHT));
    ASSERT_NO_FATAL_FAILURE(ShotLightAndDark(std::string("startpage-card-held-") + (english ? "en" : "de")));
  }
  velm::GetBackupService().Engine().Stop();
}

// The mouse through the X server, as a user clicks: two quick clicks on the
// same place make the toolkit report the second press as a double click,
// which the cards must take as a press like any other.
TEST_F(StartPageWindow, AQuickSecondClickOnACardButtonIsAClickToo) {
  AddBackup("gross", {{"film.bin", std::string(30u << 20, 'f')}});
  for (auto& job : doc->GetProjektRoot()->m_Backups) job.pair.speed = velm::Speed::Low;
  Open();
  Press(IDC_KV_AUTO_BACKUP);
  CKvStartCardsWnd& cards = Page()->GetCards();
  ASSERT_TRUE(kvgui::PumpUntil([&] { return cards.ComputeCards()[0].state == CardState::Running; }));
  cards.RenderToBitmap();
  wxPoint pause;
  bool found = false;
  for (const CardHitRect& h : cards.GetHitRects())
    if (h.job == 0 && h.action == CardActionPause) {
      const wxPoint centre((h.rect.left + h.rect.right) / 2, (h.rect.top + h.rect.bottom) / 2);
      pause = cards.GetSafeHwnd()->ClientToScreen(centre);
      found = true;
    }
  ASSERT_TRUE(found) << "no pause button on the running card";
  wxUIActionSimulator sim;
  sim.MouseMove(pause);
  kvgui::Pump(std::chrono::milliseconds(150));
  // Pause, then at once resume: the button keeps its place and its action.
  sim.MouseClick();
  ASSERT_TRUE(kvgui::PumpUntil([] { return EngineStatus(0).paused; })) << "the first click did not pause";
  sim.MouseClick();
  EXPECT_TRUE(kvgui::PumpUntil([] { return !EngineStatus(0).paused; })) << "the quick second click was lost";
  EXPECT_EQ(cards.ComputeCards()[0].buttons[kCardButtonA].text, CString(L"Pausieren"));
  velm::GetBackupService().Engine().Stop();
}

// Where a card's button lies on the screen, as the cards paint now.
bool ButtonOnScreen(CKvStartCardsWnd& cards, int job, int action, wxPoint& at) {
  cards.RenderToBitmap();
  for (const CardHitRect& h : cards.GetHitRects())
    if (h.job == job && h.action == action) {
      at = cards.GetSafeHwnd()->ClientToScreen(
          wxPoint((h.rect.left + h.rect.right) / 2, (h.rect.top + h.rect.bottom) / 2));
      return true;
    }
  return false;
}

// Sets the toolkit's double-click time for the life of the object: a test
// that needs two presses to count as a double click must not depend on how
// fast a loaded machine runs what comes between them.
class DoubleClickTime {
 public:
  explicit DoubleClickTime(int ms) {
    using SettingsFn = void* (*)();
    using GetFn = void (*)(void*, const char*, ...);
    using SetFn = void (*)(void*, const char*, ...);
    auto settings = reinterpret_cast<SettingsFn>(::dlsym(RTLD_DEFAULT, "gtk_settings_get_default"));
    get_ = reinterpret_cast<GetFn>(::dlsym(RTLD_DEFAULT, "g_object_get"));
    set_ = reinterpret_cast<SetFn>(::dlsym(RTLD_DEFAULT, "g_object_set"));
    object_ = settings && get_ && set_ ? settings() : nullptr;
    if (!object_) return;
    get_(object_, kName, &old_, nullptr);
    set_(object_, kName, ms, nullptr);
  }
  ~DoubleClickTime() {
    if (object_) set_(object_, kName, old_, nullptr);
  }
  bool Set() const { return object_ != nullptr; }
  DoubleClickTime(const DoubleClickTime&) = delete;
  DoubleClickTime& operator=(const DoubleClickTime&) = delete;

 private:
  static constexpr const char* kName = "gtk-double-click-time";
  void (*get_)(void*, const char*, ...) = nullptr;
  void (*set_)(void*, const char*, ...) = nullptr;
  void* object_ = nullptr;
  int old_ = 0;
};

// Counts the double clicks the toolkit reports on one window.
class DoubleClicksOn : public wxEventFilter {
 public:
  explicit DoubleClicksOn(wxWindow* window) : window_(window) { wxEvtHandler::AddFilter(this); }
  ~DoubleClicksOn() override { wxEvtHandler::RemoveFilter(this); }
  int FilterEvent(wxEvent& e) override {
    if (e.GetEventType() == wxEVT_LEFT_DCLICK && e.GetEventObject() == window_) ++count;
    return Event_Skip;
  }
  int count = 0;

 private:
  wxWindow* window_;
};

// A small backup's run ends within the toolkit's double-click time of the
// click that started it. "Sync now", clicked as soon as the card reads up to
// date, is then a second press at the same place, which the toolkit reports
// as a double click; it must run the backup again. The double-click time is
// made longer than any wait here, so that however slowly a loaded machine
// runs the first backup, the second press still is a double click.
TEST_F(StartPageWindow, ASyncNowClickAsSoonAsTheRunEndedRunsTheBackupAgain) {
  AddBackup("klein", {{"a.txt", "a"}}).pair.run = velm::Schedule::Manual;
  const DoubleClickTime doubleClick(10 * 60 * 1000);
  ASSERT_TRUE(doubleClick.Set()) << "the toolkit's settings were not found";
  Open();
  CKvStartCardsWnd& cards = Page()->GetCards();
  wxPoint start;
  ASSERT_TRUE(ButtonOnScreen(cards, 0, CardActionStart, start)) << "no start button";
  const DoubleClicksOn doubleClicks(cards.GetSafeHwnd());
  wxUIActionSimulator sim;
  sim.MouseMove(start);
  kvgui::Pump(std::chrono::milliseconds(150));
  sim.MouseClick();
  // The page polls at each step here instead of every 500 ms.
  ASSERT_TRUE(kvgui::PumpUntil([&] {
    Page()->UpdateStatus();
    return Badges()[0] == CString(L"Aktuell");
  })) << "the first click did not run the backup";
  EXPECT_TRUE(fs::exists(dir / "dst-klein" / "a.txt"));
  EXPECT_EQ(doubleClicks.count, 0);
  wxPoint syncNow;
  ASSERT_TRUE(ButtonOnScreen(cards, 0, CardActionStart, syncNow)) << "no start button after the run";
  ASSERT_EQ(syncNow, start) << "the button moved under the pointer";
  EXPECT_EQ(cards.ComputeCards()[0].buttons[kCardButtonA].text, CString(L"Jetzt abgleichen"));

  WriteFile(dir / "src-klein" / "b.txt", "b");
  sim.MouseClick();
  // What this test is about: the second press came as a double click.
  ASSERT_TRUE(kvgui::PumpUntil([&] { return doubleClicks.count > 0; }))
      << "the toolkit did not report the second press as a double click";
  EXPECT_TRUE(kvgui::PumpUntil([&] { return fs::exists(dir / "dst-klein" / "b.txt"); }))
      << "the click right at the run's end was lost";
  EXPECT_TRUE(kvgui::PumpUntil([&] {
    Page()->UpdateStatus();
    return Badges()[0] == CString(L"Aktuell");
  }));
  EXPECT_EQ(doubleClicks.count, 1);
  velm::GetBackupService().Engine().Stop();
}

TEST_F(StartPageWindow, ConfirmDeletesOnTheCardCarriesOutTheHeldDeletions) {
  AddGuardedBackup("alt");
  Open();
  Press(IDC_KV_AUTO_BACKUP);
  Press(IDC_KV_RUN_ALL);
  CKvStartCardsWnd& cards = Page()->GetCards();
  ASSERT_TRUE(kvgui::PumpUntil([&] { return EngineStatus(0).guardTripped; }));
  Page()->UpdateStatus();
  ScriptedBoxes boxes;
  struct Scripted {
    IMessageBoxService* before = GetMessageBoxService();
    explicit Scripted(IMessageBoxService* p) { SetMessageBoxService(p); }
    ~Scripted() { SetMessageBoxService(before); }
  } scripted(&boxes);
  // One question, why they were held, whose files go and where to, No as
  // its default: No keeps them held.
  boxes.answer = IDNO;
  ClickCardButton(cards, 0, CardActionConfirmDeletes);
  ASSERT_EQ(boxes.texts.size(), 1u);
  // The target held the 20 files, and the source's one once a second run
  // (the watcher's) had copied it before the guard held.
  const std::wstring question = boxes.texts[0].GetStdString();
  const std::wstring rest =
      L" Eintr\u00E4gen w\u00FCrden gel\u00F6scht, mehr als 25 %.\n\n20 Dateien und Ordner des Ziels werden in "
      L"_Versionen verschoben.\n\nL\u00F6schungen jetzt ausf\u00FChren?";
  EXPECT_TRUE(question == L"L\u00F6schschutz: 20 von 20" + rest || question == L"L\u00F6schschutz: 20 von 21" + rest)
      << boxes.texts[0].GetString();
  EXPECT_EQ(boxes.types[0] & MB_TYPEMASK, MB_YESNO);
  kvgui::Pump();
  EXPECT_TRUE(EngineStatus(0).guardTripped);
  EXPECT_TRUE(fs::exists(dir / "dst-alt" / "weg7.txt"));
  boxes.answer = IDYES;
  ClickCardButton(cards, 0, CardActionConfirmDeletes);
  EXPECT_EQ(boxes.texts.size(), 2u);
  ASSERT_TRUE(kvgui::PumpUntil([&] { return !fs::exists(dir / "dst-alt" / "weg7.txt"); }));
  // The project's delete mode keeps what was deleted in the versions folder.
  int kept = 0;
  EXPECT_EQ(WithoutVersions(ReadTree(dir / "dst-alt"), &kept), ReadTree(dir / "src-alt"));
  EXPECT_EQ(kept, 20);
  ASSERT_TRUE(kvgui::PumpUntil([&] { return Badges()[0] == CString(L"Aktuell"); })) << Badges()[0];
  // Without a tripped guard the button is no hit rectangle.
  cards.RenderToBitmap();
  for (const CardHitRect& h : cards.GetHitRects()) EXPECT_NE(h.action, CardActionConfirmDeletes);
}

// The question before held-back deletions run, as the toolkit shows it, in
// both languages; Escape answers No and keeps them held.
TEST_F(StartPageWindow, ConfirmDeletesQuestionLook) {
  AddGuardedBackup("alt");
  Open();
  Press(IDC_KV_AUTO_BACKUP);
  Press(IDC_KV_RUN_ALL);
  CKvStartCardsWnd& cards = Page()->GetCards();
  ASSERT_TRUE(kvgui::PumpUntil([&] { return EngineStatus(0).guardTripped; }));
  for (const bool english : {false, true}) {
    SwitchLanguage(english);
    Page()->UpdateStatus();
    // The box waits in its own loop; a timer there takes the shot and
    // presses Escape once the box is up and has the focus.
    struct BoxSpy : wxModalDialogHook {
      BoxSpy() { Register(); }
      ~BoxSpy() override { Unregister(); }
      int Enter(wxDialog* dlg) override {
        if (wxDynamicCast(dlg, wxMessageDialog)) up = true;
        return wxID_NONE;
      }
      void Exit(wxDialog*) override { up = false; }
      bool up = false;
    } spy;
    bool shot = false;
    int ticks = 0;
    wxTimer t;
    t.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      if (shot || !spy.up || ++ticks < 3) return;
      shot = true;
      Shot(std::string("confirm-deletes-question-") + (english ? "en" : "de"));
      std::system("xdotool key Escape");
    });
    t.Start(200);
    ClickCardButton(cards, 0, CardActionConfirmDeletes);
    t.Stop();
    EXPECT_TRUE(shot) << "no question came up";
    kvgui::Pump();
    EXPECT_TRUE(EngineStatus(0).guardTripped);
    EXPECT_TRUE(fs::exists(dir / "dst-alt" / "weg7.txt"));
  }
  velm::GetBackupService().Engine().Stop();
}

// Twelve cards do not fit: the toolkit's wheel and scroll-bar events move
// them, the bar follows, and a click on a scrolled card reaches that card.
TEST_F(StartPageWindow, TwelveCardsScrollByWheelAndScrollBarEvents) {
  for (int i = 0; i < 12; ++i) AddBackup("b" + std::to_string(i), {{"f.txt", "x"}});
  Open();
  CKvStartCardsWnd& cards = Page()->GetCards();
  wxWindow* w = cards.GetSafeHwnd();
  const int h = w->GetClientSize().y;
  const int maxPos = cards.GetContentHeight() - h;
  ASSERT_GT(maxPos, S(134) * 2);
  EXPECT_EQ(w->GetScrollRange(wxVERTICAL), cards.GetContentHeight());
  EXPECT_EQ(w->GetScrollThumb(wxVERTICAL), h);

  auto wheel = [&](int rotation) {
    wxMouseEvent e(wxEVT_MOUSEWHEEL);
    e.SetEventObject(w);
    e.m_wheelRotation = rotation;
    e.m_wheelDelta = 120;
    e.m_wheelAxis = wxMOUSE_WHEEL_VERTICAL;
    w->GetEventHandler()->ProcessEvent(e);
  };
  auto scroll = [&](wxEventType type, int pos = 0) {
    wxScrollWinEvent e(type, pos, wxVERTICAL);
    e.SetEventObject(w);
    w->GetEventHandler()->ProcessEvent(e);
  };
  struct Step {
    const char* what;
    std::function<void()> act;
    int want;
  };
  const Step steps[] = {
      {"wheel one notch down", [&] { wheel(-120); }, S(48)},
      {"line down", [&] { scroll(wxEVT_SCROLLWIN_LINEDOWN); }, S(48) + S(36)},
      {"page down", [&] { scroll(wxEVT_SCROLLWIN_PAGEDOWN); }, S(48) + S(36) + (h - S(36))},
      {"wheel two notches up", [&] { wheel(240); }, S(36) + (h - S(36)) - S(48)},
      {"thumb dragged beyond the end", [&] { scroll(wxEVT_SCROLLWIN_THUMBTRACK, maxPos + 400); }, maxPos},
      {"top", [&] { scroll(wxEVT_SCROLLWIN_TOP); }, 0},
      {"line up at the top", [&] { scroll(wxEVT_SCROLLWIN_LINEUP); }, 0},
      {"bottom", [&] { scroll(wxEVT_SCROLLWIN_BOTTOM); }, maxPos},
  };
  for (const Step& s : steps) {
    s.act();
    EXPECT_EQ(cards.GetScrollPos(), std::clamp(s.want, 0, maxPos)) << s.what;
    EXPECT_EQ(w->GetScrollPos(wxVERTICAL), cards.GetScrollPos()) << s.what << ": the bar follows";
  }
  // At the bottom the last card is whole in view, and its button is its own.
  cards.RenderToBitmap();
  ASSERT_FALSE(cards.GetHitRects().empty());
  EXPECT_EQ(cards.GetHitRects().back().job, 11);
  g_nPendingDefinitionIndex = -1;
  ClickCardButton(cards, 11, CardActionEdit);
  ASSERT_TRUE(kvgui::PumpUntil([&] { return Page() == nullptr && Form() != nullptr; }));
  // The definitions page shows the twelfth backup.
  auto* definitions = dynamic_cast<CKvDefinitionView*>(Form());
  ASSERT_NE(definitions, nullptr);
  EXPECT_EQ(definitions->GetSelected(), 11);
  g_nPendingDefinitionIndex = -1;
  g_bPendingDefinitionCreate = false;
}

}  // namespace

namespace {

using namespace kvstartpage;

// The cards' heights are measured once and kept while a card shows the same;
// after every change of a card's texts or of the window's width they are
// what a fresh measuring of every card gives, and so are the content's
// height and the scroll bar.
TEST_F(StartPageWindow, CardHeightsFollowEveryChangeOfTheirTextsAndOfTheWidth) {
  AddBackup("fotos", {{"a.jpg", "alpha"}});
  velm::BackupJob& lost = AddBackup("verloren", {{"b.txt", "x"}});
  // A source that is not there, with a name long enough that the error line
  // that names it breaks in a narrow window.
  lost.pair.src = kv::os::BytesToWide((dir / ("nicht-da-" + std::string(60, 'q')) / std::string(60, 'r')).string());
  ASSERT_NO_FATAL_FAILURE(Open());
  CKvStartCardsWnd& cards = Page()->GetCards();
  const UINT dpi = GetWindowDpi(&cards);
  const auto fresh = [&] {
    wxBitmap scratch(1, 1, 24);
    wxMemoryDC dc(scratch);
    const CardTextMeasure measure = [&](const CString& text, CardFont font) {
      dc.SetFont(cards.GetCardFont(font));
      return dc.GetTextExtent(ToWx(text)).x;
    };
    return ComputeJobCardHeights(cards.ComputeCards(), GetJobCardWidth(cards.GetSafeHwnd()->GetClientSize().x, dpi),
                                 dpi, measure);
  };
  const auto check = [&](const char* what) {
    const std::vector<int> want = fresh();
    EXPECT_EQ(cards.GetCardHeights(), want) << what;
    EXPECT_EQ(cards.GetContentHeight(), GetCardsContentHeight(want, dpi)) << what;
    wxWindow* w = cards.GetSafeHwnd();
    if (GetCardsContentHeight(want, dpi) > w->GetClientSize().y) {
      EXPECT_EQ(w->GetScrollRange(wxVERTICAL), GetCardsContentHeight(want, dpi)) << what;
    }
    return want;
  };
  const std::vector<int> opened = check("opened");
  ASSERT_NO_FATAL_FAILURE(
      RunAllUntil([](const std::vector<JobCardModel>& c) { return c.size() == 2 && !c[1].noteText.IsEmpty(); }));
  kvgui::Pump(std::chrono::milliseconds(600));
  check("after the runs");
  frame->SetSize(wxSize(ScaleForDpi(900, kvgui::TestDpi()), frame->GetSize().y));
  kvgui::Pump(std::chrono::milliseconds(600));
  const std::vector<int> narrow = check("narrow");
  // The fixture shows a change: the error line breaks, its card grows.
  ASSERT_EQ(narrow.size(), 2u);
  EXPECT_GT(narrow[1], opened[1]);
  frame->SetSize(wxSize(ScaleForDpi(1440, kvgui::TestDpi()), frame->GetSize().y));
  kvgui::Pump(std::chrono::milliseconds(600));
  check("wide again");
}

}  // namespace
