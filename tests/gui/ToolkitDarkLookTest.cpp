// GTK's own parts of the windows in the dark look: list headers, check-box
// indicators and the dialogs opened while it is on are dark with
// readable texts, and the light look brings the theme's light parts back.
// The look is switched the way the settings menu does it, while the pages
// and a dialog are open.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "GuiTestSupport.h"
#include "ProjectWindowFixture.h"
#include "ScreenProbe.h"
#include "app/OptionsDlg.h"
#include "app/Themes.h"
#include "framework/model/Ordner.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/HeaderLayout.h"
#include "framework/util/LangText.h"
#include "pages/BackupCompareDlg.h"
#include "pages/BackupExcludesDlg.h"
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

// The colour most pixels of a rectangle of the window's client area have.
COLORREF DominantColour(const wxImage& shot, wxWindow* w, const wxRect& client) {
  const wxRect r = kvgui::ScreenRectOf(shot, w, client);
  std::map<COLORREF, int> counts;
  for (int y = r.y; y < r.y + r.height; ++y)
    for (int x = r.x; x < r.x + r.width; ++x) ++counts[RGB(shot.GetRed(x, y), shot.GetGreen(x, y), shot.GetBlue(x, y))];
  COLORREF best = 0;
  int most = -1;
  for (const auto& [clr, n] : counts)
    if (n > most) {
      best = clr;
      most = n;
    }
  return best;
}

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

// The header of each page's list and the check box of the history page: dark in the dark look with readable texts, light again
// in the light look. The page is open while the look changes.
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
      // The box's indicator: its left end, as high as the box.
      const wxRect indicator(0, 0, page->GetSafeHwnd()->FromDIP(16), box ? box->GetClientSize().y : 0);
      for (const UINT look : {ID_KV_LOOK_CARBON, ID_KV_LOOK_LIGHT}) {
        const bool dark = look == ID_KV_LOOK_CARBON;
        SCOPED_TRACE(dark ? "dark" : "light");
        Look(look);
        EXPECT_EQ(IsToolkitDarkVariant(), dark ? TRUE : FALSE);
        const wxImage shot = kvgui::ShotImage(std::string("toolkitlook-") + c.name + "-" + Lang(english) +
                                              (dark ? "-dark" : "-light"));
        ASSERT_TRUE(shot.IsOk());
        const COLORREF headerBack = DominantColour(shot, header, headerRect);
        EXPECT_TRUE(dark ? IsDark(headerBack) : IsLight(headerBack)) << "list header " << Hex(headerBack);
        // The column titles stand out from the header.
        EXPECT_GT(kvgui::CountContrastingPixels(shot, header, headerRect, headerBack, 4.5), 60)
            << "list header text on " << Hex(headerBack);
        if (dark) {
          EXPECT_EQ(kvgui::CountDarkPixels(shot, header, headerRect, 12), 0) << "no black text on the dark header";
        }
        if (box) {
          const int area = indicator.width * indicator.height;
          if (dark) {
            EXPECT_LT(kvgui::CountLightPixels(shot, box, indicator, 180), area / 20) << "check box indicator";
            EXPECT_GT(kvgui::CountDarkPixels(shot, box, indicator, 80), area / 2) << "check box indicator";
          } else {
            EXPECT_GT(kvgui::CountLightPixels(shot, box, indicator, 200), area / 4) << "check box indicator";
          }
          const wxRect label(indicator.GetRight() + 1, 0, box->GetClientSize().x - indicator.width,
                             box->GetClientSize().y);
          EXPECT_GT(kvgui::CountContrastingPixels(
                        shot, box, label, GetPageColours(look, PageColourRole::Page).clrBackground, 4.5),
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
      auto* box = FirstChild<wxCheckBox>(d);
      ASSERT_NE(box, nullptr);
      const wxRect label(d->FromDIP(20), 0, box->GetClientSize().x - d->FromDIP(20), box->GetClientSize().y);
      EXPECT_GT(kvgui::CountContrastingPixels(shot, box, label, body, 4.5), 30) << "check box label on " << Hex(body);
      dlg.OnCancel();
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  }
  {
    CBackupExcludesDlg dlg(doc->GetProjektRoot()->m_Backups[0].pair.src + L"/", L"*.tmp", frame);
    Later(100, [&] {
      EXPECT_TRUE(kvgui::PumpUntil([&] { return dlg.IsScanDone(); }, milliseconds(10000)));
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
      EXPECT_TRUE(kvgui::PumpUntil([&] { return rows->GetItemCount() > 0; }, milliseconds(10000)));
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

}  // namespace
