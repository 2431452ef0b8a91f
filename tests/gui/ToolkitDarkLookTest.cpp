// GTK's own parts of the windows in the dark look: list headers, check-box
// indicators and the dialogs opened while it is on are dark with
// readable texts, and the light look brings the theme's light parts back.
// The look is switched the way the settings menu does it, while the pages
// and a dialog are open.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/hyperlink.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/listctrl.h>
#include <wx/scrolwin.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>
#include <string>

#include "GuiTestSupport.h"
#include "ProjectWindowFixture.h"
#include "ScreenProbe.h"
#include "ThreeLooks.h"
#include "app/OptionsDlg.h"
#include "app/Themes.h"
#include "framework/model/Ordner.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/HeaderLayout.h"
#include "framework/util/LangText.h"
#include "app/AboutDlg.h"
#include "framework/ui/MessageWindow.h"
#include "framework/ui/TransparentStatic.h"
#include "pages/BackupCompareDlg.h"
#include "pages/BackupDefaultsDlg.h"
#include "pages/BackupExcludesDlg.h"
#include "pages/BackupTextDlg.h"
#include "pages/BackupWizardDlg.h"
#include "pages/DefinitionLayout.h"
#include "pages/KvBaseView.h"

namespace {

using std::chrono::milliseconds;

class ToolkitDarkLook : public kvwindow::ProjectWindow {
 protected:
  ToolkitDarkLook() : ProjectWindow("kv-toolkitdark-") {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ProjectWindow::SetUp());
    AddBackup("Familienfotos", {{"a.txt", "a"}, {"build/b.obj", "b"}}).pair.run = velm::Schedule::Manual;
  }

  void TearDown() override {
    // The next test in this process starts with the theme's light variant.
    ApplyToolkitLook(ID_KV_LOOK_LIGHT);
    ProjectWindow::TearDown();
  }

  CKvBaseView* Page() const { return dynamic_cast<CKvBaseView*>(Form()); }

  CKvBaseView* ShowKind(int kind) {
    CKvBaseView* current = Page();
    if (!current) return nullptr;
    const auto shown = [&] {
      CKvBaseView* p = Page();
      return p && p->IsPageInitialized() && p->GetFolder() && p->GetFolder()->GetPageKind() == kind;
    };
    if (!shown()) {
      EXPECT_TRUE(current->ShowPageOfKind(kind));
      EXPECT_TRUE(kvgui::PumpUntil(shown));
    }
    kvgui::Pump(milliseconds(200));
    return shown() ? Page() : nullptr;
  }

  void Look(UINT id) {
    ASSERT_TRUE(frame->OnDesignCommand(id));
    kvgui::Pump(milliseconds(200));
  }

  // Runs fn from the toolkit's loop while a dialog's DoModal waits.
  static void Later(int ms, std::function<void()> fn) {
    auto* t = new wxTimer;
    t->Bind(wxEVT_TIMER, [t, fn](wxTimerEvent&) {
      fn();
      t->Stop();
      wxTheApp->CallAfter([t] { delete t; });
    });
    t->StartOnce(ms);
  }
};

template <class T>
T* FirstChild(wxWindow* parent, std::function<bool(T*)> also = nullptr) {
  for (wxWindow* w : parent->GetChildren()) {
    auto* t = dynamic_cast<T*>(w);
    if (t && t->IsShownOnScreen() && (!also || also(t))) return t;
  }
  return nullptr;
}

// The list's header: its child above the rows.
wxWindow* ListHeader(wxListCtrl* list) {
  wxWindow* rows = nullptr;
  for (wxWindow* w : list->GetChildren())
    if (!rows || w->GetSize().y > rows->GetSize().y) rows = w;
  for (wxWindow* w : list->GetChildren())
    if (w != rows) return w;
  return nullptr;
}

std::string Lang(bool english) { return english ? "en" : "de"; }

using kvgui::DominantColour;

bool IsDark(COLORREF c) { return GetRValue(c) <= 80 && GetGValue(c) <= 80 && GetBValue(c) <= 80; }
bool IsLight(COLORREF c) { return GetRValue(c) >= 180 && GetGValue(c) >= 180 && GetBValue(c) >= 180; }
std::string Hex(COLORREF c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", GetRValue(c), GetGValue(c), GetBValue(c));
  return buf;
}

struct ListPage {
  int kind;
  const char* name;
};
const ListPage kListPages[] = {{2, "definitions"}, {3, "history"}, {4, "restore"}};

// The header of each page's list and the check box of the history page: dark in the dark look with readable texts,
// light again in the light look. The page is open while the look changes.
TEST_F(ToolkitDarkLook, ListHeadersAndCheckBoxesFollowTheLook) {
  ASSERT_NO_FATAL_FAILURE(OpenAtFirstPage());
  for (const bool english : {false, true}) {
    ASSERT_TRUE(frame->OnDesignCommand(english ? ID_KV_LANGUAGE_ENGLISH : ID_KV_LANGUAGE_GERMAN));
    for (const ListPage& c : kListPages) {
      SCOPED_TRACE(std::string(c.name) + " " + Lang(english));
      CKvBaseView* page = ShowKind(c.kind);
      ASSERT_NE(page, nullptr);
      wxListCtrl* list = FirstChild<wxListCtrl>(page->GetSafeHwnd());
      ASSERT_NE(list, nullptr);
      wxWindow* header = ListHeader(list);
      ASSERT_NE(header, nullptr);
      const wxRect headerRect(wxPoint(0, 0), header->GetClientSize());
      wxCheckBox* box = FirstChild<wxCheckBox>(page->GetSafeHwnd());
      ASSERT_TRUE(c.kind != 3 || box) << "the history page's filter box";
      // The box's indicator: its left end, as high as the box; it grows with the text.
      const wxRect indicator(0, 0, static_cast<int>(16 * kvgui::TestDpi() / 96), box ? box->GetClientSize().y : 0);
      for (const UINT look : {ID_KV_LOOK_CARBON, ID_KV_LOOK_LIGHT}) {
        const bool dark = look == ID_KV_LOOK_CARBON;
        SCOPED_TRACE(dark ? "dark" : "light");
        Look(look);
        EXPECT_EQ(IsToolkitDarkVariant(), dark ? TRUE : FALSE);
        const wxImage shot =
            kvgui::ShotImage(std::string("toolkitlook-") + c.name + "-" + Lang(english) + (dark ? "-dark" : "-light"));
        ASSERT_TRUE(shot.IsOk());
        const COLORREF headerBack = DominantColour(shot, header, headerRect);
        EXPECT_TRUE(dark ? IsDark(headerBack) : IsLight(headerBack)) << "list header " << Hex(headerBack);
        // The column titles stand out from the header.
        EXPECT_GT(kvgui::CountContrastingPixels(shot, header, headerRect, headerBack, 4.5), 60)
            << "list header text on " << Hex(headerBack);
        if (dark) {
          EXPECT_EQ(kvgui::CountDarkPixels(shot, header, headerRect, 12), 0) << "no black text on the dark header";
          if (list->HasFlag(wxBORDER_SIMPLE)) {
            // The list's one-pixel frame, its left edge beside the rows: a grey line on the page, not a white one.
            const wxRect r = list->GetRect();
            const COLORREF frameLine =
                DominantColour(shot, list->GetParent(), wxRect(r.x, r.y + r.height / 2 - 20, 1, 40));
            const COLORREF page = GetPageColours(look, PageColourRole::Page).clrBackground;
            EXPECT_FALSE(IsLight(frameLine)) << "list frame " << Hex(frameLine);
            EXPECT_GE(kvgui::ContrastRatio(
                          kvgui::RelativeLuminance(GetRValue(frameLine), GetGValue(frameLine), GetBValue(frameLine)),
                          kvgui::RelativeLuminance(GetRValue(page), GetGValue(page), GetBValue(page))),
                      1.4)
                << "the list frame " << Hex(frameLine) << " shows on the page " << Hex(page);
          }
        }
        if (box) {
          const int area = indicator.width * indicator.height;
          if (dark) {
            // Only a checked box's tick is light, a light theme's box is a quarter light and more.
            EXPECT_LT(kvgui::CountLightPixels(shot, box, indicator, 180), area / 10) << "check box indicator";
            EXPECT_GT(kvgui::CountDarkPixels(shot, box, indicator, 80), area / 2) << "check box indicator";
          } else {
            EXPECT_GT(kvgui::CountLightPixels(shot, box, indicator, 200), area / 4) << "check box indicator";
          }
          const wxRect label(indicator.GetRight() + 1, 0, box->GetClientSize().x - indicator.width,
                             box->GetClientSize().y);
          EXPECT_GT(kvgui::CountContrastingPixels(shot, box, label,
                                                  GetPageColours(look, PageColourRole::Page).clrBackground, 4.5),
                    30)
              << "check box label";
        }
      }
    }
  }
}

// A page made in the dark look takes the light look's header text, and a
// dialog opened in the dark look shows GTK's dark parts: its fields, buttons
// and list header dark with light text, its labels readable on its body.
TEST_F(ToolkitDarkLook, APageMadeInTheDarkLookAndDialogsOpenedInIt) {
  ASSERT_NO_FATAL_FAILURE(OpenAtFirstPage());
  Look(ID_KV_LOOK_CARBON);
  CKvBaseView* page = ShowKind(3);
  ASSERT_NE(page, nullptr);
  wxListCtrl* list = FirstChild<wxListCtrl>(page->GetSafeHwnd());
  ASSERT_NE(list, nullptr);
  Look(ID_KV_LOOK_LIGHT);
  {
    wxWindow* header = ListHeader(list);
    const wxRect r(wxPoint(0, 0), header->GetClientSize());
    const wxImage shot = kvgui::ShotImage("toolkitlook-made-dark-then-light");
    const COLORREF back = DominantColour(shot, header, r);
    EXPECT_TRUE(IsLight(back)) << Hex(back);
    EXPECT_GT(kvgui::CountDarkPixels(shot, header, r, 100), 60) << "dark column titles on the light header";
  }
  Look(ID_KV_LOOK_CARBON);
  g_Options.m_bAutomatischesSpeichern = 0;
  for (const bool english : {false, true}) {
    ASSERT_TRUE(frame->OnDesignCommand(english ? ID_KV_LANGUAGE_ENGLISH : ID_KV_LANGUAGE_GERMAN));
    SCOPED_TRACE(Lang(english));
    COptions_Dialog dlg(frame);
    dlg.CopyFromOptions(g_Options);
    Later(300, [&] {
      wxWindow* d = dlg.GetDialog();
      const wxImage shot = kvgui::ShotImage("toolkitlook-options-dark-" + Lang(english));
      const COLORREF body = DominantColour(shot, d, wxRect(wxPoint(0, 0), d->GetClientSize()));
      auto* field = FirstChild<wxTextCtrl>(d, [](wxTextCtrl* t) { return t->IsEnabled(); });
      ASSERT_NE(field, nullptr);
      const wxRect inner(wxPoint(0, 0), field->GetClientSize());
      const COLORREF fieldBack = DominantColour(shot, field, inner);
      EXPECT_TRUE(IsDark(fieldBack)) << "text field " << Hex(fieldBack);
      EXPECT_GT(kvgui::CountContrastingPixels(shot, field, inner, fieldBack, 4.5), 30) << "field text";
      // A disabled field is told from an enabled one: no light text in it.
      auto* interval = dynamic_cast<wxTextCtrl*>(d->FindWindow(WxIdFromDesign(IDC_OPT_INTERVAL)));
      ASSERT_NE(interval, nullptr);
      ASSERT_FALSE(interval->IsEnabled()) << "automatic saving is off";
      EXPECT_FALSE(interval->IsEmpty());
      const wxRect intervalInner(wxPoint(0, 0), interval->GetClientSize());
      EXPECT_GT(kvgui::CountLightPixels(shot, field, inner, 200), 20) << "enabled field text";
      EXPECT_EQ(kvgui::CountLightPixels(shot, interval, intervalInner, 200), 0) << "disabled field text";
      EXPECT_GT(kvgui::CountContrastingPixels(shot, interval, intervalInner,
                                              DominantColour(shot, interval, intervalInner), 2.0),
                10)
          << "the disabled field's text can still be read";
      auto* box = FirstChild<wxCheckBox>(d);
      ASSERT_NE(box, nullptr);
      const wxRect label(d->FromDIP(20), 0, box->GetClientSize().x - d->FromDIP(20), box->GetClientSize().y);
      EXPECT_GT(kvgui::CountContrastingPixels(shot, box, label, body, 4.5), 30) << "check box label on " << Hex(body);
      // Behind the dialog the history page is disabled: its details text
      // (written before the look changed) is dimmed like the field, with no
      // band of the enabled field's colour behind it.
      auto* details = FirstChild<wxTextCtrl>(page->GetSafeHwnd(), [](wxTextCtrl* t) { return t->IsMultiLine(); });
      ASSERT_NE(details, nullptr);
      ASSERT_FALSE(details->IsEnabled());
      const wxString first = details->GetLineText(0);
      ASSERT_FALSE(first.empty());
      const wxSize client = details->GetClientSize();
      const int lineHeight = details->GetCharHeight();
      ASSERT_GT(client.y, 4 * lineHeight) << "the field has empty lines below the text";
      const int pad = details->FromDIP(12);
      const wxRect textLine(pad, details->FromDIP(6),
                            std::min(details->GetTextExtent(first).x, client.x - 2 * pad) - pad,
                            lineHeight - details->FromDIP(4));
      const wxRect emptyLines(pad, 3 * lineHeight, client.x - 2 * pad, client.y - 3 * lineHeight - details->FromDIP(4));
      const COLORREF behindText = DominantColour(shot, details, textLine);
      const COLORREF detailsBack = DominantColour(shot, details, emptyLines);
      EXPECT_EQ(Hex(behindText), Hex(detailsBack)) << "the details text's background";
      EXPECT_EQ(kvgui::CountLightPixels(shot, details, textLine, 200), 0) << "the disabled details text is dimmed";
      EXPECT_GT(kvgui::CountContrastingPixels(shot, details, textLine, detailsBack, 2.0), 10) << "and still readable";
      dlg.OnCancel();
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  }
  {
    CBackupExcludesDlg dlg(doc->GetProjektRoot()->m_Backups[0].pair.src + L"/", L"*.tmp", frame);
    Later(100, [&] {
      EXPECT_TRUE(kvgui::PumpUntil([&] { return dlg.IsScanDone(); }));
      const wxImage shot = kvgui::ShotImage("toolkitlook-excludes-dark");
      auto* extensions = dynamic_cast<wxListCtrl*>(dlg.Item(IDC_EXCL_EXTENSIONS));
      ASSERT_NE(extensions, nullptr);
      wxWindow* header = ListHeader(extensions);
      const wxRect r(wxPoint(0, 0), header->GetClientSize());
      const COLORREF back = DominantColour(shot, header, r);
      EXPECT_TRUE(IsDark(back)) << Hex(back);
      EXPECT_GT(kvgui::CountContrastingPixels(shot, header, r, back, 4.5), 60) << "list header text";
      dlg.OnCancel();
    });
    dlg.DoModal();
  }
  {
    CBackupCompareDlg dlg(doc->GetProjektRoot()->m_Backups, doc->GetProjektRoot()->m_DefaultOptions, 0, frame);
    Later(100, [&] {
      auto* rows = dynamic_cast<wxListCtrl*>(FirstChild<CPreviewListCtrl>(dlg.GetDialog()));
      ASSERT_NE(rows, nullptr);
      EXPECT_TRUE(kvgui::PumpUntil([&] { return rows->GetItemCount() > 0; }));
      const wxImage shot = kvgui::ShotImage("toolkitlook-preview-dark");
      wxWindow* header = ListHeader(rows);
      const wxRect r(wxPoint(0, 0), header->GetClientSize());
      const COLORREF back = DominantColour(shot, header, r);
      EXPECT_TRUE(IsDark(back)) << Hex(back);
      EXPECT_GT(kvgui::CountContrastingPixels(shot, header, r, back, 4.5), 60) << "list header text";
      dlg.OnCancel();
    });
    dlg.DoModal();
  }
  Look(ID_KV_LOOK_LIGHT);
  EXPECT_FALSE(IsToolkitDarkVariant());
}

// Every dialog opened in the dark look is dark around GTK's dark controls,
// and each of its labels, links, check-box and radio-button texts and
// group-box captions stands out from what lies behind it, in both
// languages; a dialog opened in the light look again is white.
class ToolkitDarkLookDialogs : public ToolkitDarkLook {
 public:
  CMainFrame* Frame() const { return frame; }
  CProjektRoot* Root() const { return doc->GetProjektRoot(); }
  CFehlerFenster record;
};

struct DialogCase {
  const char* name;
  std::function<std::unique_ptr<CTDialogEx>(ToolkitDarkLookDialogs&)> make;
};

const DialogCase kDialogs[] = {
    {"options",
     [](ToolkitDarkLookDialogs& t) {
       auto dlg = std::make_unique<COptions_Dialog>(t.Frame());
       dlg->CopyFromOptions(g_Options);
       return dlg;
     }},
    {"about", [](ToolkitDarkLookDialogs& t) { return std::make_unique<CAboutbox>(t.Frame()); }},
    {"message",
     [](ToolkitDarkLookDialogs& t) {
       t.record.SetMessageText(L"Eingabe mit maximal 5 Zeichen");
       t.record.SetTimeStamp(L"15.12.2026 18:30:00");
       return std::make_unique<CFehlerFenster_Dialog>(&t.record);
     }},
    {"defaults",
     [](ToolkitDarkLookDialogs& t) {
       return std::make_unique<CBackupDefaultsDlg>(t.Root()->m_DefaultOptions, t.Frame());
     }},
    {"text",
     [](ToolkitDarkLookDialogs& t) { return std::make_unique<CBackupTextDlg>(t.Root()->m_Backups, t.Frame()); }},
    {"wizard",
     [](ToolkitDarkLookDialogs& t) {
       return std::make_unique<CBackupWizardDlg>(t.Root()->m_DefaultOptions, 2, t.Frame());
     }},
    {"excludes",
     [](ToolkitDarkLookDialogs& t) {
       return std::make_unique<CBackupExcludesDlg>(t.Root()->m_Backups[0].pair.src + L"/", L"*.tmp", t.Frame());
     }},
    {"preview",
     [](ToolkitDarkLookDialogs& t) {
       return std::make_unique<CBackupCompareDlg>(t.Root()->m_Backups, t.Root()->m_DefaultOptions, 0, t.Frame());
     }},
};

// The label-like children of a window and of its group boxes.
void CollectLabels(wxWindow* parent, std::vector<wxWindow*>& out) {
  for (wxWindow* w : parent->GetChildren()) {
    if (!w->IsShownOnScreen() || w->IsTopLevel()) continue;
    const bool label = dynamic_cast<wxStaticText*>(w) || dynamic_cast<wxHyperlinkCtrlBase*>(w) ||
                       dynamic_cast<CTransparentStatic*>(w) || dynamic_cast<wxCheckBox*>(w) ||
                       dynamic_cast<wxRadioButton*>(w) || dynamic_cast<wxStaticBox*>(w);
    if (label && !w->GetLabel().empty()) out.push_back(w);
    // The default options' advanced rows lie in a pane that scrolls on a small screen.
    if (dynamic_cast<wxStaticBox*>(w) || dynamic_cast<wxScrolledWindow*>(w)) CollectLabels(w, out);
  }
}

TEST_F(ToolkitDarkLookDialogs, EveryDialogsTextsAreReadableInTheDarkLook) {
  ASSERT_NO_FATAL_FAILURE(OpenAtFirstPage());
  Look(ID_KV_LOOK_CARBON);
  for (const bool english : {false, true}) {
    ASSERT_TRUE(frame->OnDesignCommand(english ? ID_KV_LANGUAGE_ENGLISH : ID_KV_LANGUAGE_GERMAN));
    for (const DialogCase& c : kDialogs) {
      SCOPED_TRACE(std::string(c.name) + " " + Lang(english));
      std::unique_ptr<CTDialogEx> dlg = c.make(*this);
      bool ran = false;
      Later(400, [&] {
        ran = true;
        kvgui::Pump(milliseconds(300));
        wxWindow* d = dlg->GetDialog();
        if (!d) {
          ADD_FAILURE() << "no dialog window";
          return;
        }
        const wxImage shot = kvgui::ShotImage("toolkitlook-dialog-" + std::string(c.name) + "-" + Lang(english));
        // The dialog takes the page's dark background around GTK's dark controls.
        // Its corner, inside the margin no control takes.
        const wxRect corner(0, 0, d->FromDIP(4), d->FromDIP(4));
        const COLORREF dark = GetPageColours(ID_KV_LOOK_CARBON, PageColourRole::Page).clrBackground;
        EXPECT_EQ(kvgui::CountNearColourPixels(shot, d, corner, dark), corner.width * corner.height)
            << "dialog body " << Hex(DominantColour(shot, d, corner));
        const auto expectReadable = [&](const wxImage& image) {
          std::vector<wxWindow*> labels;
          CollectLabels(d, labels);
          EXPECT_FALSE(labels.empty());
          for (wxWindow* w : labels) {
            // Only what shows: a row scrolled out of its pane is not drawn.
            const wxRect onScreen = w->GetScreenRect().Intersect(d->GetScreenRect());
            if (auto* pane = dynamic_cast<wxScrolledWindow*>(w->GetParent());
                pane && !pane->GetScreenRect().Contains(w->GetScreenRect()))
              continue;
            if (onScreen.IsEmpty()) continue;
            // A group box's caption is its top line; any other label is all text.
            wxRect r(wxPoint(0, 0), w->GetClientSize());
            if (dynamic_cast<wxStaticBox*>(w)) r.height = std::min(r.height, w->GetCharHeight() + 2);
            // What lies behind the text: the colour most of its rectangle has.
            const COLORREF back = DominantColour(image, w, r);
            EXPECT_GT(kvgui::CountContrastingPixels(image, w, r, back, 4.5), 12)
                << "\"" << w->GetLabel().ToStdString() << "\" on " << Hex(back);
          }
        };
        expectReadable(shot);
        if (auto* defaults = dynamic_cast<CBackupDefaultsDlg*>(dlg.get())) {
          // Its advanced rows shown, and scrolled to their end where the
          // screen is too small for them: dark and readable too.
          wxWindow* toggle = defaults->FindControl(IDC_DEF_TOGGLE);
          ASSERT_NE(toggle, nullptr);
          wxCommandEvent click(wxEVT_BUTTON, toggle->GetId());
          click.SetEventObject(toggle);
          toggle->GetEventHandler()->ProcessEvent(click);
          kvgui::Pump(milliseconds(200));
          wxWindow* last = defaults->FindControl(IDC_DEF_USE_VSS);
          ASSERT_NE(last, nullptr);
          if (auto* pane = dynamic_cast<wxScrolledWindow*>(last->GetParent())) {
            pane->Scroll(0, pane->GetVirtualSize().y);
            kvgui::Pump(milliseconds(200));
          }
          const wxImage scrolled = kvgui::ShotImage("toolkitlook-dialog-defaults-scrolled-" + Lang(english));
          const COLORREF body = DominantColour(scrolled, d, corner);
          EXPECT_EQ(body, dark) << "dialog body " << Hex(body);
          expectReadable(scrolled);
        }
        dlg->OnCancel();
      });
      dlg->DoModal();
      EXPECT_TRUE(ran);
    }
  }
  // Back in the light look a dialog is white again, its texts dark.
  Look(ID_KV_LOOK_LIGHT);
  COptions_Dialog dlg(frame);
  dlg.CopyFromOptions(g_Options);
  Later(400, [&] {
    wxWindow* d = dlg.GetDialog();
    const wxImage shot = kvgui::ShotImage("toolkitlook-dialog-options-light");
    const wxRect corner(0, 0, d->FromDIP(4), d->FromDIP(4));
    EXPECT_EQ(kvgui::CountNearColourPixels(shot, d, corner, RGB(0xFF, 0xFF, 0xFF)), corner.width * corner.height);
    auto* box = FirstChild<wxCheckBox>(d);
    ASSERT_NE(box, nullptr);
    EXPECT_GT(kvgui::CountDarkPixels(shot, box, wxRect(wxPoint(0, 0), box->GetClientSize())), 30) << "dark label";
    dlg.OnCancel();
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

// Also run on a 1366 x 768 screen at 96 DPI and a 1920 x 1080 one at 144
// DPI: the default options' advanced rows, in the pane that scrolls there,
// are dark and readable scrolled to their end as well.
TEST_F(ToolkitDarkLookDialogs, TheDefaultOptionsScrolledPartIsDarkOnTheSmallScreen) {
  ASSERT_NO_FATAL_FAILURE(OpenAtFirstPage());
  Look(ID_KV_LOOK_CARBON);
  const COLORREF dark = GetPageColours(ID_KV_LOOK_CARBON, PageColourRole::Page).clrBackground;
  for (const bool english : {false, true}) {
    ASSERT_TRUE(frame->OnDesignCommand(english ? ID_KV_LANGUAGE_ENGLISH : ID_KV_LANGUAGE_GERMAN));
    SCOPED_TRACE(Lang(english));
    CBackupDefaultsDlg dlg(Root()->m_DefaultOptions, frame);
    bool ran = false;
    Later(400, [&] {
      ran = true;
      wxWindow* toggle = dlg.FindControl(IDC_DEF_TOGGLE);
      ASSERT_NE(toggle, nullptr);
      wxCommandEvent click(wxEVT_BUTTON, toggle->GetId());
      click.SetEventObject(toggle);
      toggle->GetEventHandler()->ProcessEvent(click);
      kvgui::Pump(milliseconds(300));
      wxWindow* last = dlg.FindControl(IDC_DEF_USE_VSS);
      ASSERT_NE(last, nullptr);
      auto* pane = dynamic_cast<wxScrolledWindow*>(last->GetParent());
      // Only a screen too short for them makes the rows scroll (1366 x 768 does).
      kvgui::ShotImage("toolkitlook-defaults-small-screen-top-" + Lang(english));
      if (pane) {
        pane->Scroll(0, pane->GetVirtualSize().y);
        kvgui::Pump(milliseconds(200));
        EXPECT_TRUE(pane->GetScreenRect().Contains(last->GetScreenRect())) << "the last row scrolled into view";
      }
      const wxImage shot = kvgui::ShotImage("toolkitlook-defaults-small-screen-scrolled-" + Lang(english));
      wxWindow* body = pane ? static_cast<wxWindow*>(pane) : dlg.GetDialog();
      const wxRect r(wxPoint(0, 0), body->GetClientSize());
      EXPECT_EQ(Hex(DominantColour(shot, body, r)), Hex(dark)) << "the advanced rows' background";
      // Each label the pane shows now stands out from what lies behind it.
      std::vector<wxWindow*> labels;
      CollectLabels(body, labels);
      int shown = 0;
      for (wxWindow* w : labels) {
        if (!body->GetScreenRect().Contains(w->GetScreenRect())) continue;
        ++shown;
        const wxRect lr(wxPoint(0, 0), w->GetClientSize());
        const COLORREF back = DominantColour(shot, w, lr);
        EXPECT_GT(kvgui::CountContrastingPixels(shot, w, lr, back, 4.5), 12)
            << "\"" << w->GetLabel().ToStdString() << "\" on " << Hex(back);
      }
      EXPECT_GT(shown, 3);
      dlg.OnCancel();
    });
    dlg.DoModal();
    EXPECT_TRUE(ran);
  }
  Look(ID_KV_LOOK_LIGHT);
}

// The first shown window of a kind below a window, at any depth, or null.
template <class T>
T* FirstBelow(wxWindow* parent, std::function<bool(T*)> also = nullptr) {
  for (wxWindow* w : parent->GetChildren()) {
    if (w->IsTopLevel() || !w->IsShownOnScreen()) continue;
    if (auto* t = dynamic_cast<T*>(w); t && (!also || also(t))) return t;
    if (T* inner = FirstBelow<T>(w, also)) return inner;
  }
  return nullptr;
}

// A multi-line field's text keeps a margin inside its frame, as an entry's
// does, in every look and growing with the text: the "Edit as text"
// dialog's field, whose first line starts at its top left.
TEST_F(ToolkitDarkLookDialogs, MultiLineFieldsKeepAMarginInEveryLook) {
  ASSERT_NO_FATAL_FAILURE(OpenAtFirstPage());
  const double scale = kvgui::TestDpi() / 96.0;
  for (const auto& l : kvgui::kThreeLooks) {
    Look(l.look);
    for (const bool english : {false, true}) {
      ASSERT_TRUE(frame->OnDesignCommand(english ? ID_KV_LANGUAGE_ENGLISH : ID_KV_LANGUAGE_GERMAN));
      SCOPED_TRACE(std::string(l.name) + " " + Lang(english));
      CBackupTextDlg dlg(Root()->m_Backups, frame);
      bool ran = false;
      Later(400, [&] {
        ran = true;
        kvgui::Pump(milliseconds(300));
        wxTextCtrl* field = FirstBelow<wxTextCtrl>(dlg.GetDialog(), [](wxTextCtrl* t) { return t->IsMultiLine(); });
        ASSERT_NE(field, nullptr);
        ASSERT_FALSE(field->IsEmpty());
        // No caret in the shot: it stands above the first glyph.
        wxButton* button = FirstBelow<wxButton>(dlg.GetDialog());
        ASSERT_NE(button, nullptr);
        button->SetFocus();
        kvgui::Pump(milliseconds(100));
        const wxImage shot = kvgui::ShotImage("multiline-text-" + std::string(l.name) + "-" + Lang(english));
        const wxRect all(wxPoint(0, 0), field->GetSize());
        const COLORREF fill = DominantColour(shot, field, all);
        const double fillLum = kvgui::RelativeLuminance(GetRValue(fill), GetGValue(fill), GetBValue(fill));
        const wxRect text = kvgui::PixelBounds(shot, field, all, [&](int r, int g, int b) {
          return kvgui::ContrastRatio(kvgui::RelativeLuminance(r, g, b), fillLum) >= 3.0;
        });
        ASSERT_FALSE(text.IsEmpty()) << "the field's text on " << Hex(fill);
        // An entry's text starts 9 px in (its border and 8 px); without a margin the first glyph touches the
        // frame (1 px in) and the first line's tallest glyphs nearly do (3 px down, 5 at 144 DPI).
        EXPECT_GE(text.x, 6 * scale) << "the text's left margin";
        EXPECT_GE(text.y, 5 * scale) << "the text's top margin";
        dlg.OnCancel();
      });
      dlg.DoModal();
      EXPECT_TRUE(ran);
    }
  }
  Look(ID_KV_LOOK_LIGHT);
}

// The message window's description is two lines high: a text that takes
// both scrolls the view at once. Its side margin stays painted in every
// look, no black strip down the field's left edge.
TEST_F(ToolkitDarkLookDialogs, TheMessageWindowsDescriptionKeepsItsMarginPaintedInEveryLook) {
  ASSERT_NO_FATAL_FAILURE(OpenAtFirstPage());
  const double scale = kvgui::TestDpi() / 96.0;
  for (const auto& l : kvgui::kThreeLooks) {
    Look(l.look);
    SCOPED_TRACE(l.name);
    record.SetMessageText(L"Die Eingabe ist zu lang: h\u00F6chstens 5 Zeichen sind erlaubt, hier sind es 12.");
    record.SetTimeStamp(L"15.12.2026 18:30:00");
    CFehlerFenster_Dialog dlg(&record);
    bool ran = false;
    Later(400, [&] {
      ran = true;
      kvgui::Pump(milliseconds(300));
      constexpr UINT kDescription = 1002;  // the window's description field
      auto* field = dynamic_cast<wxTextCtrl*>(dlg.GetDialog()->FindWindow(WxIdFromDesign(kDescription)));
      ASSERT_NE(field, nullptr);
      ASSERT_GT(field->GetTextExtent(field->GetValue()).x, field->GetClientSize().x) << "the text takes both lines";
      const wxImage shot = kvgui::ShotImage("message-window-margin-" + std::string(l.name));
      // Inside the frame, left of the text: the margin's strip.
      const wxRect strip(static_cast<int>(2 * scale), static_cast<int>(2 * scale), static_cast<int>(4 * scale),
                         field->GetSize().y - static_cast<int>(4 * scale));
      const int black = kvgui::CountPixels(shot, field, strip, [](int r, int g, int b) {
        return std::max({r, g, b}) <= 12;
      });
      EXPECT_EQ(black, 0) << "black pixels in the description's left margin, of " << strip.width * strip.height;
      dlg.OnCancel();
    });
    dlg.DoModal();
    EXPECT_TRUE(ran);
  }
  Look(ID_KV_LOOK_LIGHT);
}

// A single-line field's text starts as far in as a multi-line one's at
// every text size: 9 px at 96 DPI, 13 at 144 (the theme's 8 px margin stays
// 8 px when only the text grows).
TEST_F(ToolkitDarkLookDialogs, EntriesKeepTheirMarginAsTheTextGrows) {
  ASSERT_NO_FATAL_FAILURE(OpenAtFirstPage());
  const double scale = kvgui::TestDpi() / 96.0;
  CKvBaseView* page = ShowKind(2);
  ASSERT_NE(page, nullptr);
  auto* name = dynamic_cast<wxTextCtrl*>(page->GetSafeHwnd()->FindWindow(WxIdFromDesign(IDC_KV_DEF_NAME)));
  ASSERT_NE(name, nullptr);
  ASSERT_FALSE(name->IsEmpty());
  // No caret in the shot: it stands before the first glyph.
  wxWindow* list = page->GetSafeHwnd()->FindWindow(WxIdFromDesign(IDC_KV_DEF_LIST));
  ASSERT_NE(list, nullptr);
  list->SetFocus();
  kvgui::Pump(milliseconds(200));
  const wxImage shot = kvgui::ShotImage("entry-margin");
  const wxRect all(wxPoint(0, 0), name->GetSize());
  const COLORREF fill = DominantColour(shot, name, all);
  const double fillLum = kvgui::RelativeLuminance(GetRValue(fill), GetGValue(fill), GetBValue(fill));
  const wxRect text = kvgui::PixelBounds(shot, name, wxRect(0, 0, all.width / 2, all.height), [&](int r, int g, int b) {
    return kvgui::ContrastRatio(kvgui::RelativeLuminance(r, g, b), fillLum) >= 3.0;
  });
  ASSERT_FALSE(text.IsEmpty()) << "the name on " << Hex(fill);
  EXPECT_GE(text.x, 8 * scale) << "the text's left margin";
  EXPECT_LE(text.x, 12 * scale) << "and no more than a text view's";
}

}  // namespace
