/*
 * Builds a plain frame with the two bars in it and drives them with real pointer input, so a test
 * sees what a user would see and which commands come out. SetUp creates the bars and calls Place;
 * a test that resizes the frame or switches the language has to call Place again before it reads
 * rectangles or takes a shot. Commands land in two lists, one for design events and one for menu
 * events, which a test clears between steps.
 */
#pragma once
// A frame standing in for the main window, with the header bar across the
// top and the navigation column below it on the left, placed as the main
// window places them; the frame is the application's main window and
// records the commands that reach it. Screenshots and pixel probes in the
// windows' client coordinates.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/uiaction.h>

#include <memory>
#include <string>
#include <vector>

#include "GuiTestSupport.h"
#include "ScreenProbe.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/HeaderBar.h"
#include "framework/ui/NavigationColumn.h"
#include "framework/ui/NavigationLayout.h"
#include "framework/ui/TannfeldEvent.h"
#include "framework/ui/WxText.h"
#include "framework/util/LangText.h"

namespace kvgui {
inline const std::string kEnglishModule = std::string(KV_BINARY_DIR) + "/language/english.res";

// The texts are looked up on each call, so the labels follow the language active at that moment.
// Place waits for exactly five entries.
inline std::vector<CString> PageLabels() {
  return {GetLangText(L"Übersicht & Start", L"Overview & start"), GetLangText(L"Sicherungen", L"Backups"),
          GetLangText(L"Verlauf", L"History"), GetLangText(L"Wiederherstellen", L"Restore"),
          GetLangText(L"Hilfe & Info", L"Help & info")};
}

class ShellBars : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts without a language module, in case an earlier test left the English one active.
    SetActiveResourceModule(nullptr);
    // Sizes are given for 96 dpi and scaled: at 144 dpi the frame of 1000 by 640 becomes 1500 by
    // 960.
    const int dpi = static_cast<int>(kvgui::TestDpi());
    m_frame =
        new wxFrame(nullptr, wxID_ANY, "Kelvaro", wxPoint(0, 0), wxSize(MulDiv(1000, dpi, 96), MulDiv(640, dpi, 96)));
    m_main = std::make_unique<CWnd>(m_frame);
    AfxSetMainWnd(m_main.get());
    m_frame->Bind(KV_EVT_TANNFELD, [this](wxCommandEvent& ev) {
      m_designCommands.emplace_back(GetDesignCommand(ev), GetDesignParam(ev));
    });
    // The toolkit's id is turned back into the design's number, so tests can compare with values
    // such as 32802.
    m_frame->Bind(wxEVT_MENU, [this](wxCommandEvent& ev) { m_menuCommands.push_back(DesignIdFromWx(ev.GetId())); });
    ASSERT_TRUE(m_header.Create(m_frame, 58112));
    ASSERT_TRUE(m_nav.Create(m_frame, 58113));
    // A second Create on a column that already has its window must be refused.
    EXPECT_FALSE(m_nav.Create(m_frame, 58113));
    m_header.RebuildItems();
    m_frame->Show();
    Place();
  }
  void TearDown() override {
    AfxSetMainWnd(nullptr);
    // The toolkit deletes a top-level window later, from its event loop, so the pump gives it the
    // chance before the next test.
    m_frame->Destroy();
    kvgui::Pump();
    SetActiveResourceModule(nullptr);
  }
  UINT Dpi() const { return GetWindowDpi(&m_nav); }
  int S(int n) const { return ScaleForDpi(n, Dpi()); }

  void Place() {
    const wxSize client = m_frame->GetClientSize();
    const int headerHeight = ScaleForDpi(kHeaderHeight, GetWindowDpi(&m_header));
    m_header.RebuildItems();  // in the active language, as after a language switch
    m_header.MoveWindow(CRect(0, 0, client.x, headerHeight));
    m_nav.MoveWindow(CRect(0, headerHeight, S(kNavColumnWidth), client.y));
    m_header.ShowWindow(TRUE);
    m_nav.ShowWindow(TRUE);
    m_nav.m_labels = PageLabels();
    m_nav.RecalcItemRects();
    m_nav.Invalidate(FALSE);
    // The rectangles are filled in by the bars' layout; waiting for them keeps tests from clicking
    // on empty ones.
    kvgui::PumpUntil([&] { return m_nav.GetItemRects().size() == 5 && !m_header.GetItems()[0].rect.IsRectNull(); });
    kvgui::Pump(std::chrono::milliseconds(200));
  }

  wxPoint ScreenPoint(CWnd& wnd, const CPoint& client) const {
    return wnd.GetSafeHwnd()->ClientToScreen(wxPoint(client.x, client.y));
  }
  CPoint Centre(const CRect& r) const { return CPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2); }

  void MoveMouse(CWnd& wnd, const CPoint& client) {
    wxUIActionSimulator sim;
    sim.MouseMove(ScreenPoint(wnd, client));
    kvgui::Pump(std::chrono::milliseconds(150));
  }
  void Click(CWnd& wnd, const CPoint& client) {
    // MouseClick presses wherever the pointer is, so it has to be moved there first.
    MoveMouse(wnd, client);
    wxUIActionSimulator sim;
    sim.MouseClick();
    kvgui::Pump(std::chrono::milliseconds(150));
  }

  wxImage Shot(const std::string& name) { return kvgui::ShotImage(name); }
  void ExpectColour(const wxImage& shot, CWnd& wnd, const CPoint& client, COLORREF clr, const char* what) {
    kvgui::ExpectScreenColour(shot, wnd, client, clr, what);
  }

  // Owned by the toolkit and released through Destroy, not by a smart pointer.
  wxFrame* m_frame = nullptr;
  std::unique_ptr<CWnd> m_main;
  CTopdownHeader m_header;
  CTopdownNav m_nav;
  std::vector<std::pair<UINT, LONG_PTR>> m_designCommands;
  std::vector<UINT> m_menuCommands;
};
}  // namespace kvgui
