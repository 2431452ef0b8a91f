// The five pages in the dark look, inside the main frame with a real
// project: the page's body is the dark background of the job cards, its
// title and labels are light enough to read on it, its fields and lists are
// raised dark surfaces, and choosing the light look again brings the white
// form back. The look is switched while a page is open, as the user does it
// from the header bar's settings menu. Screenshots of every page in both
// languages.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <functional>
#include <string>

#include "GuiTestSupport.h"
#include "ProjectWindowFixture.h"
#include "ScreenProbe.h"
#include "app/Themes.h"
#include "framework/model/Ordner.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/HeaderLayout.h"
#include "framework/util/LangText.h"
#include "pages/JobCardModel.h"
#include "pages/KvBaseView.h"
#include "pages/StartCardsWnd.h"
#include "pages/StartView.h"

namespace {

using std::chrono::milliseconds;

constexpr COLORREF kDarkPage = RGB(0x1E, 0x1E, 0x1E);
constexpr COLORREF kDarkSurface = RGB(0x2B, 0x2B, 0x2B);
constexpr COLORREF kWhite = RGB(0xFF, 0xFF, 0xFF);

struct PageCase {
  int kind;
  const char* name;
};
const PageCase kPages[] = {{1, "start"}, {2, "definitions"}, {3, "history"}, {4, "restore"}, {5, "info"}};

class PageDarkLook : public kvwindow::ProjectWindow {
 protected:
  PageDarkLook() : ProjectWindow("kv-darklook-") {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ProjectWindow::SetUp());
    AddBackup("Familienfotos", {{"a.txt", "a"}}).pair.run = velm::Schedule::Manual;
    AddBackup("Briefe", {{"b.txt", "b"}}).pair.run = velm::Schedule::Manual;
  }

  void Open() {
    ASSERT_NO_FATAL_FAILURE(OpenAtFirstPage());
    kvgui::Pump(milliseconds(200));
  }

  CKvBaseView* Page() const { return dynamic_cast<CKvBaseView*>(Form()); }

  // The page of that kind, shown the way the pages send the user on.
  CKvBaseView* ShowKind(int kind) {
    CKvBaseView* current = Page();
    EXPECT_NE(current, nullptr);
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

  void SwitchLanguage(bool english) {
    ASSERT_TRUE(frame->OnDesignCommand(english ? ID_KV_LANGUAGE_ENGLISH : ID_KV_LANGUAGE_GERMAN));
    kvgui::Pump(milliseconds(200));
  }

  // The first shown child of the page of type T that is at least as large
  // as asked, or null.
  template <class T>
  T* FirstShown(CKvBaseView* page, wxSize min = wxSize(1, 1), std::function<bool(T*)> also = nullptr) {
    for (wxWindow* w : page->GetSafeHwnd()->GetChildren()) {
      auto* t = dynamic_cast<T*>(w);
      const wxRect r = w->GetRect();
      if (t && (!also || also(t)) && w->IsShownOnScreen() && r.width >= min.x && r.height >= min.y && r.y >= 0 &&
          r.GetBottom() < page->GetSafeHwnd()->GetClientSize().y)
        return t;
    }
    return nullptr;
  }

  // A point of the page's body that no control covers: inside the left
  // margin, halfway down.
  CPoint BodyPoint(CKvBaseView* page) const {
    return CPoint(page->GetSafeHwnd()->FromDIP(10), page->GetSafeHwnd()->GetClientSize().y / 2);
  }
};

// The part of a list control that shows the rows (below the header): its
// highest child window.
wxWindow* ListBody(wxListCtrl* list) {
  wxWindow* body = list;
  for (wxWindow* w : list->GetChildren())
    if (body == list || w->GetSize().y > body->GetSize().y) body = w;
  return body;
}

// The pixels of a control's client rectangle that stand out from a
// background by at least the contrast ratio readable text needs.
int ReadablePixels(const wxImage& shot, wxWindow* w, COLORREF back) {
  return kvgui::CountContrastingPixels(shot, w, wxRect(wxPoint(0, 0), w->GetClientSize()), back, 4.5);
}

TEST_F(PageDarkLook, EveryPageFollowsTheDarkLookAndBackToLightLook) {
  Open();
  for (const bool english : {false, true}) {
    SwitchLanguage(english);
    const std::string lang = english ? "en" : "de";
    for (const PageCase& c : kPages) {
      SCOPED_TRACE(std::string(c.name) + " " + lang);
      CKvBaseView* page = ShowKind(c.kind);
      ASSERT_NE(page, nullptr);
      ASSERT_TRUE(frame->OnDesignCommand(ID_KV_LOOK_CARBON));
      const wxImage dark = kvgui::ShotImage("darklook-" + std::string(c.name) + "-" + lang);
      ASSERT_TRUE(dark.IsOk());
      kvgui::ExpectScreenColour(dark, *page, BodyPoint(page), kDarkPage, "page body");
      // The header bar above every page is dark too, its buttons light on it.
      CTopdownHeader& header = frame->GetHeader();
      const CRect box = header.GetTitleBox();
      kvgui::ExpectScreenColour(dark, header, CPoint(box.right + 20, 4), kDarkHeaderBackground, "header");
      const CRect first = header.GetItems().front().rect;
      EXPECT_GT(kvgui::CountContrastingPixels(dark, header.GetSafeHwnd(),
                                              wxRect(first.left, first.top, first.Width(), first.Height()),
                                              kDarkHeaderBackground, 4.5),
                20)
          << "header button text";
      if (auto* start = dynamic_cast<CKvStartView*>(page)) {
        // Every job card is a dark surface with light text on the dark page.
        CKvStartCardsWnd& cards = start->GetCards();
        const wxSize client = cards.GetSafeHwnd()->GetClientSize();
        const std::vector<CardPlacement> placed =
            PlaceJobCards(CSize(client.x, client.y), GetWindowDpi(&cards), cards.GetCardHeights(), 0);
        ASSERT_FALSE(placed.empty());
        const CardFill idle = GetCardFillInLook(kCardBackIdle, ID_KV_LOOK_CARBON);
        for (const CardPlacement& p : placed) {
          const wxRect r(p.rect.left, p.rect.top, p.rect.Width(), p.rect.Height());
          EXPECT_GT(kvgui::CountNearColourPixels(dark, cards.GetSafeHwnd(), r, idle.fill), r.width * r.height / 2)
              << "card surface";
        }
        int texts = 0;
        for (const CKvStartCardsWnd::PaintedText& t : cards.GetPaintedTexts()) {
          if (t.kind != L"info") continue;
          ++texts;
          EXPECT_GT(kvgui::CountContrastingPixels(dark, cards.GetSafeHwnd(),
                                                  wxRect(t.rect.left, t.rect.top, t.rect.Width(), t.rect.Height()),
                                                  idle.fill, 4.5),
                    20)
              << "card text: " << t.text.GetStdString();
        }
        EXPECT_GT(texts, 0);
      }
      // The title and the subtitle are light on the dark body.
      wxStaticText* title = page->GetTitleControl();
      wxStaticText* subtitle = page->GetSubtitleControl();
      EXPECT_GT(ReadablePixels(dark, title, kDarkPage), 100) << "title";
      EXPECT_GT(ReadablePixels(dark, subtitle, kDarkPage), 100) << "subtitle";
      // Between the title's letters the body shows through.
      EXPECT_GT(kvgui::CountNearColourPixels(dark, title, wxRect(wxPoint(0, 0), title->GetClientSize()), kDarkPage),
                title->GetClientSize().GetWidth() * title->GetClientSize().GetHeight() / 2)
          << "title background";
      // A text field and a list are raised dark surfaces with light text.
      if (auto* field = FirstShown<wxTextCtrl>(page, page->GetSafeHwnd()->FromDIP(wxSize(60, 20)))) {
        const wxRect inner(
            wxPoint(field->GetClientSize().x - page->GetSafeHwnd()->FromDIP(12), field->GetClientSize().y / 2),
            wxSize(1, 1));
        EXPECT_EQ(kvgui::CountNearColourPixels(dark, field, inner, kDarkSurface), 1) << "text field";
        if (field->IsMultiLine() && !field->IsEmpty()) {
          // The text written in the light look is light now, on the field's
          // own background: its first line is mostly that background.
          const wxRect firstLine(wxPoint(page->GetSafeHwnd()->FromDIP(4), page->GetSafeHwnd()->FromDIP(4)),
                                 wxSize(field->GetClientSize().x / 3, field->GetCharHeight() - 2));
          EXPECT_GT(kvgui::CountNearColourPixels(dark, field, firstLine, kDarkSurface, 12),
                    firstLine.width * firstLine.height / 2)
              << "multi-line text background";
          EXPECT_GT(kvgui::CountLightPixels(dark, field, firstLine), 20) << "multi-line text";
        }
      }
      if (auto* list = FirstShown<wxListCtrl>(page, page->GetSafeHwnd()->FromDIP(wxSize(60, 60)))) {
        wxWindow* body = ListBody(list);
        const wxSize size = body->GetClientSize();
        // Below the last row, right of the last column's text.
        const wxRect lastRows(
            wxPoint(size.x - page->GetSafeHwnd()->FromDIP(30), size.y - page->GetSafeHwnd()->FromDIP(8)),
            wxSize(page->GetSafeHwnd()->FromDIP(20), page->GetSafeHwnd()->FromDIP(4)));
        EXPECT_EQ(kvgui::CountNearColourPixels(dark, body, lastRows, kDarkSurface), lastRows.width * lastRows.height)
            << "list body";
        if (list->GetItemCount() > 0) {
          wxRect row;
          ASSERT_TRUE(list->GetItemRect(list->GetItemCount() - 1, row));
          if (list->GetItemState(list->GetItemCount() - 1, wxLIST_STATE_SELECTED) == 0) {
            EXPECT_GT(kvgui::CountContrastingPixels(dark, list, row, kDarkSurface, 4.5), 20) << "list row text";
          }
        }
      }
      const auto isEnabled = [](wxButton* b) { return b->IsEnabled(); };
      const auto isDisabled = [](wxButton* b) { return !b->IsEnabled(); };
      if (auto* button = FirstShown<wxButton>(page, page->GetSafeHwnd()->FromDIP(wxSize(60, 20)), isEnabled)) {
        const wxRect r(wxPoint(0, 0), button->GetClientSize());
        // A dark button with light text: most of it is dark, its label readable.
        EXPECT_GT(kvgui::CountDarkPixels(dark, button, r, 80), r.width * r.height / 2) << "button";
        EXPECT_GT(
            ReadablePixels(dark, button, GetPageColours(ID_KV_LOOK_CARBON, PageColourRole::Control).clrBackground), 30)
            << "button label";
        EXPECT_GT(kvgui::CountLightPixels(dark, button, r), 30) << "button label";
      }
      if (auto* button = FirstShown<wxButton>(page, page->GetSafeHwnd()->FromDIP(wxSize(60, 20)), isDisabled)) {
        // A disabled button is told from an enabled one: its label is grey,
        // still readable on the page.
        const wxRect r(wxPoint(0, 0), button->GetClientSize());
        EXPECT_EQ(kvgui::CountLightPixels(dark, button, r), 0) << "disabled button";
        EXPECT_GT(kvgui::CountContrastingPixels(dark, button, r, kDarkPage, 3.0), 30) << "disabled button label";
      }
      if (auto* choice = FirstShown<wxChoice>(page, page->GetSafeHwnd()->FromDIP(wxSize(60, 20)))) {
        // The whole choice, the theme's button around its text included, is
        // dark: its right end, where the arrow is, and its text readable.
        const wxRect r(wxPoint(0, 0), choice->GetClientSize());
        const int inset = page->GetSafeHwnd()->FromDIP(4);
        const wxRect arrowEnd(r.width * 4 / 5, inset, r.width / 5 - inset, r.height - 2 * inset);
        EXPECT_GT(kvgui::CountDarkPixels(dark, choice, arrowEnd, 80), arrowEnd.width * arrowEnd.height * 3 / 4)
            << "choice button";
        EXPECT_GT(
            ReadablePixels(dark, choice, GetPageColours(ID_KV_LOOK_CARBON, PageColourRole::Control).clrBackground), 30)
            << "choice text";
      }

      ASSERT_TRUE(frame->OnDesignCommand(ID_KV_LOOK_LIGHT));
      const wxImage light = kvgui::ShotImage("darklook-back-to-light-" + std::string(c.name) + "-" + lang);
      kvgui::ExpectScreenColour(light, *page, BodyPoint(page), kWhite, "page body in the light look");
      kvgui::ExpectScreenColour(light, frame->GetHeader(), CPoint(frame->GetHeader().GetTitleBox().right + 20, 4),
                                kHeaderBackground, "header in the light look");
      EXPECT_GT(kvgui::CountDarkPixels(light, title, wxRect(wxPoint(0, 0), title->GetClientSize())), 100)
          << "title in the light look";
      if (auto* list = FirstShown<wxListCtrl>(page, page->GetSafeHwnd()->FromDIP(wxSize(60, 60)))) {
        wxWindow* body = ListBody(list);
        const wxSize size = body->GetClientSize();
        const wxRect lastRows(
            wxPoint(size.x - page->GetSafeHwnd()->FromDIP(30), size.y - page->GetSafeHwnd()->FromDIP(8)),
            wxSize(page->GetSafeHwnd()->FromDIP(20), page->GetSafeHwnd()->FromDIP(4)));
        EXPECT_EQ(kvgui::CountNearColourPixels(light, body, lastRows, kWhite), lastRows.width * lastRows.height)
            << "list body in the light look";
      }
      if (auto* choice = FirstShown<wxChoice>(page, page->GetSafeHwnd()->FromDIP(wxSize(60, 20)))) {
        // The theme's light button is back.
        const wxRect r(wxPoint(0, 0), choice->GetClientSize());
        EXPECT_LT(kvgui::CountDarkPixels(light, choice, r, 80), r.width * r.height / 4) << "choice in the light look";
      }
    }
  }
}

// A page opened while the dark look is on is dark from its first paint,
// and so is the page the user goes on to.
TEST_F(PageDarkLook, APageOpenedInTheDarkLookIsDark) {
  Open();
  ASSERT_TRUE(frame->OnDesignCommand(ID_KV_LOOK_CARBON));
  for (const int kind : {3, 2}) {
    CKvBaseView* page = ShowKind(kind);
    ASSERT_NE(page, nullptr);
    const wxImage shot = kvgui::ShotImage("darklook-opened-" + std::to_string(kind));
    kvgui::ExpectScreenColour(shot, *page, BodyPoint(page), kDarkPage, "page body");
    EXPECT_GT(ReadablePixels(shot, page->GetTitleControl(), kDarkPage), 100) << kind;
  }
}

}  // namespace
