// The history page's run list at the main window's default size: every
// heading and the cells a user reads the run by (time, result, counts) are
// whole without sideways scrolling, in German and English, at 96 and 144 DPI;
// only the backup's name, the one free text, gives way and ends in an
// ellipsis when the window is too narrow for it.
#include <gtest/gtest.h>
#include <wx/display.h>
#include <wx/listctrl.h>
#include <wx/settings.h>

#include <algorithm>
#include <string>

#include "GuiTestSupport.h"
#include "ProjectWindowFixture.h"
#include "engine/RunHistory.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/WxText.h"
#include "framework/util/LangText.h"
#include "pages/HistoryView.h"

namespace {

using std::chrono::milliseconds;

class HistoryPageLook : public kvwindow::ProjectWindow {
 protected:
  HistoryPageLook() : ProjectWindow("kv-histlook-") {}

  // A run written straight into the backup's history, as the engine writes it.
  void Record(int backup, const velm::RunRecord& run) {
    const velm::BackupJob& job = doc->GetProjektRoot()->m_Backups[static_cast<std::size_t>(backup)];
    ASSERT_TRUE(velm::AppendRunRecord(doc->GetProjektRoot()->m_DefaultOptions.stateFolder, job.pair, run));
  }

  // The runs a history mostly holds: changes of a few files, one with errors.
  void UsualHistory() {
    AddBackup("Familienfotos", {});
    AddBackup("Briefe", {});
    const int64_t t0 = 1765000000000;  // December 2025
    for (int i = 0; i < 6; ++i) {
      velm::RunRecord run;
      run.startMs = t0 + i * 3600000;
      run.endMs = run.startMs + 4200 + i * 9000;
      run.mode = i % 3;
      run.fullScan = i == 0;
      run.copied = 12 + 37 * i;
      run.deleted = i;
      run.versioned = 2 * i;
      run.failed = i == 4 ? 3 : 0;
      run.bytesCopied = 1300000ull * (i + 1) * (i + 1);
      Record(i % 2, run);
    }
  }

  // Runs with the longest texts of every column: each result, each mode
  // and scope, five-digit counts, hundreds of gigabytes and hours, a long name.
  void LongHistory() {
    AddBackup("Familienfotos und Videos vom Urlaub in Italien", {});
    AddBackup("Briefe", {});
    const int64_t t0 = 1765000000000;
    velm::RunRecord ok;
    ok.startMs = t0;
    ok.endMs = t0 + 3 * 3600000 + 25 * 60000 + 7000;
    ok.fullScan = true;
    ok.copied = 48213;
    ok.deleted = 10392;
    ok.versioned = 25017;
    ok.bytesCopied = 734ull * 1024 * 1024 * 1024;
    Record(0, ok);
    velm::RunRecord held = ok;
    held.startMs = t0 + 86400000;
    held.endMs = held.startMs + 65000;
    held.mode = 1;
    held.fullScan = false;
    held.guardTripped = true;
    held.heldDeletes = 12480;
    Record(0, held);
    velm::RunRecord failed = ok;
    failed.startMs = t0 + 2 * 86400000;
    failed.endMs = failed.startMs + 59 * 60000;
    failed.mode = 2;
    failed.failed = 1234;
    Record(1, failed);
    velm::RunRecord aborted = failed;
    aborted.startMs = t0 + 3 * 86400000;
    aborted.endMs = aborted.startMs + 800;
    aborted.aborted = true;
    Record(1, aborted);
  }

  CKvHistorieView* OpenHistory() {
    EXPECT_NO_FATAL_FAILURE(CreateMainFrame());
    ShowMainFrame();
    EXPECT_TRUE(kvgui::PumpUntil([&] { return dynamic_cast<CKvBaseView*>(Form()) != nullptr; }));
    auto* current = dynamic_cast<CKvBaseView*>(Form());
    if (!current) return nullptr;
    EXPECT_TRUE(current->ShowPageOfKind(3));
    EXPECT_TRUE(kvgui::PumpUntil([&] { return dynamic_cast<CKvHistorieView*>(Form()) != nullptr; }));
    kvgui::Pump(milliseconds(200));
    return dynamic_cast<CKvHistorieView*>(Form());
  }

  void SwitchLanguage(bool english) {
    ASSERT_TRUE(frame->OnDesignCommand(english ? ID_KV_LANGUAGE_ENGLISH : ID_KV_LANGUAGE_GERMAN));
    ASSERT_EQ(IsGermanUI() == FALSE, english);
    kvgui::Pump(milliseconds(300));
  }

  static wxString Heading(wxListCtrl* list, int c) {
    wxListItem col;
    col.SetMask(wxLIST_MASK_TEXT);
    EXPECT_TRUE(list->GetColumn(c, col));
    return col.GetText();
  }
};

// The list's heading row, as the toolkit names it.
wxWindow* HeadingRow(wxListCtrl* list) {
  for (wxWindow* child : list->GetChildren())
    if (child->GetName() == "wxlistctrlcolumntitles") return child;
  return nullptr;
}

// Whether a cell's text is whole in a column of this width: the list keeps
// 8 pixels of a column free and the text needs its own width besides.
bool Whole(wxListCtrl* list, const wxString& text, int width) {
  return width > list->GetTextExtent(text).x + list->FromDIP(8);
}
// A heading line keeps 4 pixels (at 96 DPI) free on either side.
bool HeadingFits(wxListCtrl* list, const wxString& text, int width) {
  return width >= list->GetTextExtent(text).x + list->FromDIP(8);
}

// At the default size: no sideways scrolling, every heading readable on one
// line or on two lines of a row tall enough for them, and the cells of the
// columns given (the rest may end in an ellipsis) whole.
void ExpectFits(wxListCtrl* runs, const std::vector<int>& wholeColumns, const std::string& shot) {
  int total = 0;
  bool twoLines = false;
  for (int c = 0; c < kHistoryColumnCount; ++c) {
    const int width = runs->GetColumnWidth(c);
    total += width;
    wxListItem col;
    col.SetMask(wxLIST_MASK_TEXT);
    ASSERT_TRUE(runs->GetColumn(c, col));
    const wxString heading = col.GetText();
    if (!HeadingFits(runs, heading, width)) {
      const int blank = heading.Find(' ');
      ASSERT_NE(blank, wxNOT_FOUND) << "heading " << heading << " is cut";
      EXPECT_TRUE(HeadingFits(runs, heading.Left(static_cast<std::size_t>(blank)), width) &&
                  HeadingFits(runs, heading.Mid(static_cast<std::size_t>(blank) + 1), width))
          << "heading " << heading << " is cut on two lines";
      twoLines = true;
    }
  }
  EXPECT_LE(total, runs->GetClientSize().x) << "the list scrolls sideways";
  wxWindow* headings = HeadingRow(runs);
  ASSERT_NE(headings, nullptr);
  if (twoLines) {
    EXPECT_GE(headings->GetClientSize().y, 2 * headings->GetCharHeight() + runs->FromDIP(6))
        << "the heading row has no room for two lines";
  }
  for (int c : wholeColumns)
    for (int row = 0; row < runs->GetItemCount(); ++row)
      EXPECT_TRUE(Whole(runs, runs->GetItemText(row, c), runs->GetColumnWidth(c)))
          << "cell " << runs->GetItemText(row, c) << " of column " << c << " is cut";
  kvgui::Pump(milliseconds(600));
  EXPECT_FALSE(kvgui::TakeScreenshot(shot).empty());
}

TEST_F(HistoryPageLook, TheRunListFitsTheDefaultWindowLook) {
  UsualHistory();
  CKvHistorieView* page = OpenHistory();
  ASSERT_NE(page, nullptr);
  const UINT dpi = kvgui::TestDpi();
  // The frame at its default size, kept on the screen as the program keeps it.
  const wxSize screen = wxGetDisplaySize();
  EXPECT_EQ(frame->GetSize(), wxSize(std::min(MulDiv(1100, static_cast<int>(dpi), 96), screen.x),
                                     std::min(MulDiv(720, static_cast<int>(dpi), 96), screen.y)));
  wxListCtrl* runs = page->GetRunList();
  ASSERT_EQ(runs->GetColumnCount(), kHistoryColumnCount);
  wxWindow* headings = HeadingRow(runs);
  ASSERT_NE(headings, nullptr);
  const int oneLine = headings->GetSize().y;
  // A screen narrower than the default size keeps the window narrower (at
  // 144 DPI here), and there the result column may give way as well.
  const bool narrowed = frame->GetSize().x < MulDiv(1100, static_cast<int>(dpi), 96);
  for (const bool english : {false, true}) {
    SCOPED_TRACE(english ? "English" : "German");
    SwitchLanguage(english);
    ASSERT_EQ(runs->GetItemCount(), 6);
    // Time, counts, data and duration are whole, and the result of a run without errors.
    ExpectFits(runs, {0, 5, 6, 7, 8, 9, 10}, std::string("historylist-") + (english ? "en" : "de"));
    const std::vector<HistoryRow>& rows = page->GetRows();
    ASSERT_EQ(rows.size(), 6u);
    for (int row = 0; row < 6 && !narrowed; ++row)
      if (rows[static_cast<std::size_t>(row)].run.failed == 0) {
        EXPECT_TRUE(Whole(runs, runs->GetItemText(row, kHistoryResultColumn), runs->GetColumnWidth(kHistoryResultColumn)))
            << runs->GetItemText(row, kHistoryResultColumn);
      }
  }
  // As wide as the screen every heading takes one line again.
  frame->SetSize(wxSize(screen.x, frame->GetSize().y));
  kvgui::Pump(milliseconds(300));
  for (const bool english : {false, true}) {
    SCOPED_TRACE(english ? "English" : "German");
    SwitchLanguage(english);
    int total = 0;
    for (int c = 0; c < kHistoryColumnCount; ++c) total += runs->GetColumnWidth(c);
    EXPECT_LE(total, runs->GetClientSize().x);
    if (dpi == 96) {
      EXPECT_LE(headings->GetSize().y, oneLine + runs->FromDIP(2)) << "two lines where one fits";
    }
  }
}

// The longest texts: the headings, times and counts still fit; the free
// texts give way, and the list never scrolls sideways.
TEST_F(HistoryPageLook, LongRunsGiveWayInTheirFreeTextsLook) {
  LongHistory();
  CKvHistorieView* page = OpenHistory();
  ASSERT_NE(page, nullptr);
  wxListCtrl* runs = page->GetRunList();
  for (const bool english : {false, true}) {
    SCOPED_TRACE(english ? "English" : "German");
    SwitchLanguage(english);
    ASSERT_EQ(runs->GetItemCount(), 4);
    ExpectFits(runs, {0, 5, 6, 7, 8}, std::string("historylist-long-") + (english ? "en" : "de"));
    // The name gave way first: it is cut, down to no less than its heading.
    EXPECT_FALSE(Whole(runs, runs->GetItemText(3, 1), runs->GetColumnWidth(1)));
  }
}

}  // namespace
