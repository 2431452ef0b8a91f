// The guided tour beside a real main window (first run, keys, buttons, the
// single window) and the about box (version, link, home page), in German and
// English.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/dialog.h>
#include <wx/hyperlink.h>
#include <wx/generic/hyperlink.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "GuiTestSupport.h"
#include "ProjectWindowFixture.h"
#include "app/AboutDlg.h"
#include "app/GuidedTour.h"
#include "app/MainFrame.h"
#include "app/Options.h"
#include "app/ShellGlobals.h"
#include "app/ShellHelpers.h"
#include "app/Version.h"
#include "engine/BackupService.h"
#include "framework/model/ProjektDokument.h"
#include "framework/model/ProjektRoot.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/HeaderLayout.h"
#include "framework/ui/WinApp.h"
#include "framework/ui/WxServices.h"
#include "framework/ui/WxText.h"
#include "framework/util/JobList.h"
#include "framework/util/LangText.h"
#include "framework/util/ProgramFolders.h"
#include "framework/util/UiThread.h"
#include "resources/ActiveResourceModule.h"
#include "resources/ResourceIds.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Opens a real main window, brings up the guided tour or the about box by its menu command and
// checks pages, texts, layout and the link. The tour does not block: after the command the test
// drives it directly and finds it through CRundgang::GetInstance, which is null once the tour is
// closed. The about box holds its command until it is closed, so its checks are put on a timer
// beforehand and leave their results in the test's local variables. Message boxes and the opening
// of pages go to recorders, so that nothing waits for a user and the calls can be counted. A test
// that opens the window twice calls CloseFrame in between.
class ScriptedBoxes : public IMessageBoxService {
 public:
  // Answers OK at once and keeps only the text. A real box would start a modal loop of its own and
  // hold up the test.
  int MessageBox(const CString& strText, const CString&, UINT, UINT) override {
    texts.push_back(strText);
    return IDOK;
  }
  std::vector<CString> texts;
};

class TourAndAbout : public kvwindow::MainWindowHost {
 protected:
  void SetUp() override {
    // A fatal failure inside the base SetUp ends only that function. The macro passes it on, so
    // that the lines below do not use a document that was not made.
    ASSERT_NO_FATAL_FAILURE(MainWindowHost::SetUp());
    SetMessageBoxService(&boxes);
    doc->GetProjektRoot()->m_strBezeichnung = L"Rundgang";
  }
  void TearDown() override {
    // The flag is shared by the whole program; left on, it would let the tour open by itself in a
    // later test.
    CMainFrame::s_bGuidedTourAvailable = false;
    // The opener a test installs refers to that test's local list, which is already gone when
    // TearDown runs.
    SetDesktopOpener(nullptr);
    MainWindowHost::TearDown();
  }
  // Takes out the pointer to boxes, a member that goes away with the fixture.
  void ResetGlobals() override { SetMessageBoxService(nullptr); }

  void Open() { ASSERT_NO_FATAL_FAILURE(OpenAtFirstPage()); }
  void CloseFrame() {
    // With true the close cannot be refused. The pump then lets the window be deleted, and the
    // pointer is cleared because it leads nowhere after that.
    frame->Close(true);
    kvgui::Pump();
    frame = nullptr;
  }
  void English(bool english) {
    if (english)
      ASSERT_TRUE(ActivateResourceModuleFile(CString((std::string(KV_BINARY_DIR) + "/language/english.res").c_str())));
    else
      SetActiveResourceModule(nullptr);
    // Makes sure the switch took effect: for English, IsGermanUI gives FALSE, the comparison is
    // true and equals the argument.
    ASSERT_EQ(IsGermanUI() == FALSE, english);
  }

  // The X focus follows the pointer without a window manager: the pointer
  // goes into the tour's text, a click there gives the tour the keys.
  void PointAtTour(CRundgang* tour) {
    const wxRect r = tour->GetBodyText()->GetScreenRect();
    sim.MouseMove(r.GetLeft() + r.GetWidth() / 2, r.GetTop() + r.GetHeight() / 2);
    kvgui::Pump(std::chrono::milliseconds(50));
    sim.MouseClick();
    kvgui::Pump(std::chrono::milliseconds(150));
  }
  // Sends a simulated key through the X server to whichever window has the focus, so PointAtTour
  // has to come first.
  void Key(int code) {
    sim.Char(code);
    kvgui::Pump(std::chrono::milliseconds(100));
  }
  // What the text's lines need in its font.
  static wxSize TextSize(wxStaticText* text) {
    // Measured in the control's own font and from the label without its mnemonic marks, so that an
    // ampersand for a shortcut adds no width.
    wxClientDC dc(text);
    dc.SetFont(text->GetFont());
    return dc.GetMultiLineTextExtent(text->GetLabelText());
  }
  static CString Counter(CRundgang* tour) { return FromWx(tour->GetCounterText()->GetLabelText()); }

  // Runs fn from the toolkit's loop while a modal loop waits.
  static void Later(int ms, std::function<void()> fn) { kvgui::RunLater(ms, std::move(fn)); }

  ScriptedBoxes boxes;
  wxUIActionSimulator sim;
};

}  // namespace

TEST_F(TourAndAbout, FirstRunOpensTheTourWhichTheRightKeyWalksToItsEndAndNeverAgain) {
  // Has to be set before the window opens. The other tests leave it off, so there the tour comes
  // only by command.
  CMainFrame::s_bGuidedTourAvailable = true;
  ASSERT_EQ(app->GetProfileInt(L"Settings", L"Rundgang", 0), 0u) << "not a fresh home";
  Open();
  ASSERT_TRUE(kvgui::PumpUntil([] { return CRundgang::GetInstance() != nullptr; })) << "no tour on the first run";
  CRundgang* tour = CRundgang::GetInstance();
  EXPECT_EQ(Counter(tour), CString(L"1 / 5"));
  EXPECT_EQ(FromWx(tour->GetTitle()), CString(L"Rundgang durch Kelvaro"));
  EXPECT_EQ(FromWx(tour->GetTitleText()->GetLabelText()), CString(L"1. \u00DCbersicht & Start"));
  // The mark is already there while page 1 is showing: a tour broken off early counts as seen too.
  EXPECT_EQ(app->GetProfileInt(L"Settings", L"Rundgang", 0), 1u);
  EXPECT_TRUE(tour->IsShown());

  // The weak reference turns null when the window is destroyed, so the test can ask whether the
  // tour still exists without reading through a stale pointer.
  wxWeakRef<wxWindow> alive(tour);
  PointAtTour(tour);
  // Four presses lead from page 1 to pages 2, 3, 4 and 5. The check of alive comes before Counter,
  // which reads the tour's window.
  for (int page = 2; page <= 5; ++page) {
    Key(WXK_RIGHT);
    ASSERT_TRUE(alive) << "closed before page " << page;
    CString want;
    want.Format(L"%d / 5", page);
    ASSERT_TRUE(kvgui::PumpUntil([&] { return Counter(tour) == want; })) << "page " << page << ": " << Counter(tour);
  }
  Key(WXK_RIGHT);
  EXPECT_TRUE(kvgui::PumpUntil([&] { return !alive; })) << "the fifth Right did not close the tour";
  EXPECT_EQ(CRundgang::GetInstance(), nullptr);

  // The next start finds "Rundgang" set and opens nothing.
  CloseFrame();
  Open();
  // That something does not appear cannot be waited for as a state, so the test gives the tour a
  // fixed time in which it could have opened.
  kvgui::Pump(std::chrono::milliseconds(600));
  EXPECT_EQ(CRundgang::GetInstance(), nullptr) << "the tour opened a second time";
  EXPECT_EQ(app->GetProfileInt(L"Settings", L"Rundgang", 0), 1u);
}

TEST_F(TourAndAbout, TourPagesFollowKeysAndButtonsAndOneWindowIsShown) {
  Open();
  ASSERT_TRUE(frame->OnDesignCommand(ID_KV_GUIDED_TOUR));
  CRundgang* tour = CRundgang::GetInstance();
  ASSERT_NE(tour, nullptr);
  // Keys through the window's own key hook, buttons through their clicks.
  struct Step {
    const char* what;
    std::function<void()> act;
    // Pages count from 0 here, while the step names and the counter count from 1: page 4 is shown
    // as 5 / 5.
    int page;  // -1: the tour is closed
  };
  // Makes a step that sends the key straight to the tour's handler, without needing the focus. The
  // code is copied because the parameter ends with this call; tour is held by reference, so a step
  // made or run later uses the window the variable points to by then.
  auto key = [&](int code) {
    return [&, code] {
      wxKeyEvent e(wxEVT_CHAR_HOOK);
      e.m_keyCode = code;
      e.SetEventObject(tour);
      tour->GetEventHandler()->ProcessEvent(e);
    };
  };
  auto click = [&](UINT id) {
    return [&, id] {
      wxCommandEvent e(wxEVT_BUTTON, tour->GetButton(id)->GetId());
      e.SetEventObject(tour->GetButton(id));
      tour->GetButton(id)->GetEventHandler()->ProcessEvent(e);
    };
  };
  // The pages run 0, 1, 2, 1, 2, 1, 2, 3, 4 and then closed. Left on the first page stays there,
  // and Enter moves on like Right until it closes the tour on the last page.
  const Step steps[] = {
      {"Left on page 1", key(WXK_LEFT), 0},     {"Right", key(WXK_RIGHT), 1},      {"Enter", key(WXK_RETURN), 2},
      {"Back", click(IDC_TOUR_BACK), 1},        {"Next", click(IDC_TOUR_NEXT), 2}, {"Left", key(WXK_LEFT), 1},
      {"Next", click(IDC_TOUR_NEXT), 2},        {"Next", click(IDC_TOUR_NEXT), 3}, {"Next", click(IDC_TOUR_NEXT), 4},
      {"Enter on page 5", key(WXK_RETURN), -1},
  };
  for (const Step& s : steps) {
    s.act();
    kvgui::Pump(std::chrono::milliseconds(30));
    // Leaves the loop before the checks below, which would read the closed window.
    if (s.page < 0) {
      EXPECT_EQ(CRundgang::GetInstance(), nullptr) << s.what;
      break;
    }
    ASSERT_EQ(tour->GetPage(), s.page) << s.what;
    EXPECT_EQ(Counter(tour), FormatTourCounter(s.page)) << s.what;
    wxString body = tour->GetBodyText()->GetLabelText();
    // The label may hold line breaks put in to fit the box; as spaces they match the running text
    // of the page.
    body.Replace("\n", " ");
    EXPECT_EQ(FromWx(body), GetTourPageText(s.page)) << s.what;
    // Page 0 has Back off and Next on, page 4 has Back on and Next off. Enter still works on page
    // 4, where it closes the tour.
    EXPECT_EQ(tour->GetButton(IDC_TOUR_BACK)->IsEnabled(), s.page > 0) << s.what;
    EXPECT_EQ(tour->GetButton(IDC_TOUR_NEXT)->IsEnabled(), s.page < 4) << s.what;
  }
  kvgui::Pump();

  // A second command while the tour is open keeps the one window and its page.
  ASSERT_TRUE(frame->OnDesignCommand(ID_KV_GUIDED_TOUR));
  tour = CRundgang::GetInstance();
  ASSERT_NE(tour, nullptr);
  // Moves away from the first page, so that a tour started afresh by the second command would show
  // up as page 0.
  tour->ShowTourPage(3);
  ASSERT_TRUE(frame->OnDesignCommand(ID_KV_GUIDED_TOUR));
  EXPECT_EQ(CRundgang::GetInstance(), tour);
  EXPECT_EQ(tour->GetPage(), 3);
  int tours = 0;
  // The toolkit's list can still hold windows that are closed and waiting for deletion; those are
  // not counted.
  for (wxWindow* w : wxTopLevelWindows)
    if (dynamic_cast<CRundgang*>(w) && !w->IsBeingDeleted()) ++tours;
  EXPECT_EQ(tours, 1);

  // Escape closes; the command then opens a new tour on page 1.
  key(WXK_ESCAPE)();
  EXPECT_EQ(CRundgang::GetInstance(), nullptr);
  ASSERT_TRUE(frame->OnDesignCommand(ID_KV_GUIDED_TOUR));
  ASSERT_NE(CRundgang::GetInstance(), nullptr);
  // Compares addresses only; the old window is not read after Escape.
  EXPECT_NE(CRundgang::GetInstance(), tour);
  EXPECT_EQ(CRundgang::GetInstance()->GetPage(), 0);
  // The close box closes too.
  CRundgang::GetInstance()->Close();
  // No events are run between Close and this check, so the instance has to be given up during the
  // close itself, not at a later deletion.
  EXPECT_EQ(CRundgang::GetInstance(), nullptr);
}

TEST_F(TourAndAbout, TourLookFirstPageInBothLanguages) {
  for (const bool english : {false, true}) {
    English(english);
    Open();
    ASSERT_TRUE(frame->OnDesignCommand(ID_KV_GUIDED_TOUR));
    CRundgang* tour = CRundgang::GetInstance();
    ASSERT_NE(tour, nullptr);
    const UINT dpi = GetWindowDpi(frame);
    const wxSize client = tour->GetClientSize();
    // The sizes go through ScaleForDpi, so the check holds at whatever DPI the test program runs.
    EXPECT_EQ(client, wxSize(ScaleForDpi(420, dpi), ScaleForDpi(210, dpi)));
    // Centred on the main window, 120 px below its top.
    const wxRect owner = frame->GetScreenRect(), rect = tour->GetScreenRect();
    // Halving whole pixels rounds down, so two centres that belong together can differ by one: a
    // width of 801 gives 400, not 400.5.
    EXPECT_NEAR(rect.x + rect.width / 2, owner.x + owner.width / 2, 1);
    EXPECT_EQ(rect.y, owner.y + ScaleForDpi(120, dpi));
    EXPECT_EQ(FromWx(tour->GetTitle()), GetLangText(L"Rundgang durch Kelvaro", L"Kelvaro Tour"));
    EXPECT_EQ(FromWx(tour->GetButton(IDC_TOUR_BACK)->GetLabel()), GetLangText(L"Zur\u00FCck", L"Back"));
    EXPECT_EQ(FromWx(tour->GetButton(IDC_TOUR_CLOSE)->GetLabel()), GetLangText(L"Schlie\u00DFen", L"Close"));
    kvgui::Pump(std::chrono::milliseconds(300));

    // Every page's text fits its box, the title and the counter theirs, and
    // the buttons lie inside the window side by side.
    const wxRect clientRect(wxPoint(0, 0), client);
    for (int page = 0; page < kTourPageCount; ++page) {
      tour->ShowTourPage(page);
      for (wxStaticText* text : {tour->GetBodyText(), tour->GetTitleText()}) {
        // The label already has its line breaks, so the height needed covers the lines as they are
        // shown, not one long line.
        const wxSize need = TextSize(text);
        EXPECT_LE(need.x, text->GetSize().x) << "page " << page + 1 << ": " << text->GetLabel();
        EXPECT_LE(need.y, text->GetSize().y) << "page " << page + 1 << ": " << text->GetLabel();
        EXPECT_GT(need.y, 0);
      }
    }
    EXPECT_LE(TextSize(tour->GetCounterText()).x, tour->GetCounterText()->GetSize().x);
    EXPECT_LT(tour->GetCounterText()->GetRect().GetRight(), tour->GetButton(IDC_TOUR_BACK)->GetRect().x);
    wxRect last;
    for (UINT id : {IDC_TOUR_BACK, IDC_TOUR_NEXT, IDC_TOUR_CLOSE}) {
      wxButton* b = tour->GetButton(id);
      const wxRect r = b->GetRect();
      EXPECT_TRUE(clientRect.Contains(r)) << id;
      EXPECT_LE(b->GetBestSize().x, r.width) << "label of " << id << " cut off";
      // For the first button last is still empty, and there is no left neighbour to compare with.
      // From then on each button has to start after the last pixel of the one before it.
      if (!last.IsEmpty()) {
        EXPECT_GT(r.x, last.GetRight()) << id;
      }
      EXPECT_GT(r.y, tour->GetBodyText()->GetRect().GetBottom()) << id;
      last = r;
    }
    // The loop ended on the last page; the screenshot is meant to show the first.
    tour->ShowTourPage(0);
    kvgui::Pump(std::chrono::milliseconds(300));
    EXPECT_FALSE(kvgui::TakeScreenshot(std::string("tour-first-page-") + (english ? "en" : "de")).empty());
    tour->CloseTour();
    // The window goes as well, so the next round builds it anew in the other language.
    CloseFrame();
  }
}

TEST_F(TourAndAbout, AboutLookShowsTheVersionAndTheLinkOpensTheHomePage) {
  std::vector<CString> opened;
  // Notes the path and reports success, so no browser starts during the test.
  SetDesktopOpener([&](const CString& path) {
    opened.push_back(path);
    return TRUE;
  });
  for (const bool english : {false, true}) {
    English(english);
    Open();
    CString version, caption;
    // These start as false, so if the timer's function does not get as far as setting them, the
    // checks after the command fail.
    bool iconShown = false, linkFits = false, ok = false;
    wxSize linkSize;
    opened.clear();
    // Set up before the command, because OnDesignCommand returns only when the box is closed. The
    // function runs inside the box's own loop, so the locals it refers to are still alive.
    Later(400, [&] {
      wxDialog* dlg = nullptr;
      for (wxWindow* w : wxTopLevelWindows)
        if (auto* d = dynamic_cast<wxDialog*>(w); d && d->IsShown()) dlg = d;
      ASSERT_NE(dlg, nullptr) << "no about box";
      caption = FromWx(dlg->GetTitle());
      auto* text = dynamic_cast<wxStaticText*>(dlg->FindWindow(WxIdFromDesign(IDC_ABOUT_VERSION)));
      if (text) version = FromWx(text->GetLabel());
      for (wxWindow* c : dlg->GetChildren())
        if (auto* icon = dynamic_cast<wxStaticBitmap*>(c)) iconShown = icon->GetBitmap().IsOk();
      auto* link = dynamic_cast<wxGenericHyperlinkCtrl*>(dlg->FindWindow(WxIdFromDesign(IDC_ABOUT_HOMEPAGE_LINK)));
      ASSERT_NE(link, nullptr) << "no link";
      // The label needs no more width than the control has, and the control ends inside the
      // dialog.
      linkFits = link->GetBestSize().x <= link->GetSize().x && link->GetRect().GetRight() < dlg->GetClientSize().x;
      EXPECT_FALSE(kvgui::TakeScreenshot(std::string("about-") + (english ? "en" : "de")).empty());
      // A click on the link's text opens the page.
      const wxRect r = link->GetScreenRect();
      // Ten pixels in from the left edge, not the middle: the control can be wider than its text,
      // and only the text reacts to a click.
      sim.MouseMove(r.GetLeft() + 10, r.GetTop() + r.GetHeight() / 2);
      kvgui::Pump(std::chrono::milliseconds(50));
      sim.MouseClick();
      kvgui::Pump(std::chrono::milliseconds(200));
      // Enter with the focus on the link opens it too, and does not press OK.
      link->SetFocus();
      kvgui::Pump(std::chrono::milliseconds(50));
      // A key hook event climbs from the link to the dialog, where Enter would normally press the
      // default button. Sending it from the link tests that the link takes it first.
      wxKeyEvent enter(wxEVT_CHAR_HOOK);
      enter.m_keyCode = WXK_RETURN;
      enter.SetEventObject(link);
      link->GetEventHandler()->ProcessEvent(enter);
      // Read before OK is pressed below: if Enter had closed the box, it would no longer be shown.
      ok = dlg->IsShown();
      // Ends the box's modal loop, so that OnDesignCommand returns and the test goes on.
      wxCommandEvent press(wxEVT_BUTTON, WxIdFromDesign(IDOK));
      dlg->FindWindow(WxIdFromDesign(IDOK))->GetEventHandler()->ProcessEvent(press);
    });
    ASSERT_TRUE(frame->OnDesignCommand(ID_KV_ABOUT));
    // The build's one version (the project's, which the package carries too)
    // is the release the box names.
    EXPECT_EQ(version, CString(L"Kelvaro ") + kKelvaroVersion);
    // Compared with a literal as well as with the constant, so raising the version means changing
    // this line too.
    EXPECT_EQ(version, L"Kelvaro 1.0.0");
    EXPECT_EQ(caption, GetLangText(L"\u00DCber Kelvaro", L"About Kelvaro"));
    EXPECT_TRUE(iconShown) << "no program icon";
    EXPECT_TRUE(linkFits) << "the link's text is cut off";
    EXPECT_TRUE(ok) << "Enter on the link closed the box";
    // One entry from the click and one from Enter; the list is cleared for each language. A key
    // handled twice would give three.
    ASSERT_EQ(opened.size(), 2u) << "click and Enter on the link";
    for (const CString& path : opened) {
      // The compared ending has 19 characters: 8 for homepage, 1 for the slash and 10 for
      // index.html.
      EXPECT_EQ(path.Right(19), CString(L"homepage/index.html"));
      EXPECT_EQ(path, FindLocalHomepage()) << "the about box and the header's home page differ";
    }
    EXPECT_TRUE(boxes.texts.empty());
    CloseFrame();
  }
}

TEST_F(TourAndAbout, AboutWithoutHomePageSaysWhereTheHelpIsAndStaysOpen) {
  kvtest::TempDir dir;
  // Three levels deep, so a search that climbs from c through b and a meets only folders made for
  // this test at first.
  fs::create_directories(dir.sub("a/b/c"));
  SetProgramDirectory(CString(dir.sub("a/b/c").c_str()));  // no homepage/ beside it or above
  std::vector<CString> opened;
  SetDesktopOpener([&](const CString& path) {
    opened.push_back(path);
    return TRUE;
  });
  Open();
  bool stillOpen = false;
  Later(300, [&] {
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* d = dynamic_cast<wxDialog*>(w); d && d->IsShown()) {
        auto* link = dynamic_cast<wxGenericHyperlinkCtrl*>(d->FindWindow(WxIdFromDesign(IDC_ABOUT_HOMEPAGE_LINK)));
        ASSERT_NE(link, nullptr);
        // Sends the link's own event directly, without pointer or focus; it passes from the link
        // up to the dialog as a click's would.
        wxHyperlinkEvent click(link, link->GetId(), wxEmptyString);
        link->GetEventHandler()->ProcessEvent(click);
        // The message box has been answered by ScriptedBoxes by now, so this tells whether the
        // about box outlived it.
        stillOpen = d->IsShown();
        wxCommandEvent press(wxEVT_BUTTON, WxIdFromDesign(IDOK));
        d->FindWindow(WxIdFromDesign(IDOK))->GetEventHandler()->ProcessEvent(press);
      }
  });
  frame->OnDesignCommand(ID_KV_ABOUT);
  // Put back only after the command has returned, because the home page is looked up while the box
  // is open.
  SetProgramDirectory(CString());
  EXPECT_TRUE(opened.empty());
  // Exactly one message for one click. The text is the German one, since this test does not switch
  // the language.
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0], CString(L"Die lokale Webseite wurde nicht gefunden. Sie k\u00F6nnen das Handbuch jederzeit "
                                    L"\u00FCber F1 \u00F6ffnen."));
  EXPECT_TRUE(stillOpen);
}
