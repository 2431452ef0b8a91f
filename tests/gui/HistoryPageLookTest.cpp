// The history page's run list at the main window's default size: every
// heading and every cell a user reads the run by (time, mode, scope,
// result, counts, data, duration) are whole without sideways scrolling, in
// German and English, at 96 and 144 DPI. Only the free texts give way and
// end in an ellipsis, the backup's name first; the time, the counts, the
// data and the duration never do, however narrow the window.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/display.h>
#include <wx/listctrl.h>
#include <wx/settings.h>

#include <algorithm>
#include <string>

#include "GuiTestSupport.h"
#include "ProjectWindowFixture.h"
#include "ScreenProbe.h"
#include "app/MainFrame.h"
#include "engine/MirrorEngine.h"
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

// The window of the list's rows, beside the heading row.
wxWindow* RowsWindow(wxListCtrl* list) {
  for (wxWindow* child : list->GetChildren())
    if (child != HeadingRow(list) && child->IsShown()) return child;
  return nullptr;
}

// Drags the list's horizontal scroll bar to a position, as the user would.
void DragScrollThumb(wxListCtrl* list, int position) {
  for (const wxEventType type : {wxEVT_SCROLLWIN_THUMBTRACK, wxEVT_SCROLLWIN_THUMBRELEASE}) {
    wxScrollWinEvent event(type, position, wxHORIZONTAL);
    event.SetEventObject(list);
    list->GetEventHandler()->ProcessEvent(event);
  }
  kvgui::Pump(milliseconds(300));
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

// Every heading readable on one line or on two lines of a row tall enough
// for them, the cells of the columns given (the rest may end in an
// ellipsis) whole, and, unless the list may scroll, no sideways scrolling.
void ExpectFits(wxListCtrl* runs, const std::vector<int>& wholeColumns, const std::string& shot,
                bool mayScroll = false) {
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
  if (!mayScroll) {
    EXPECT_LE(total, runs->GetClientSize().x) << "the list scrolls sideways";
  }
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

const std::vector<int> kEveryColumn = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
// The time stamp, the counts, the data and the duration.
const std::vector<int> kNumberColumns = {0, 5, 6, 7, 8, 9, 10};

TEST_F(HistoryPageLook, TheRunListFitsTheDefaultWindowLook) {
  UsualHistory();
  CKvHistorieView* page = OpenHistory();
  ASSERT_NE(page, nullptr);
  const UINT dpi = kvgui::TestDpi();
  // The frame at its default size, kept inside the display's work area as the program keeps it.
  const int display = wxDisplay::GetFromWindow(frame);
  const wxRect work = wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
  EXPECT_EQ(frame->GetSize(), GetFrameSizes(dpi, work.GetSize()).initial);
  // The test's screen has room for it at either DPI.
  EXPECT_EQ(frame->GetSize(), wxSize(MulDiv(kFrameDefaultWidth, static_cast<int>(dpi), 96),
                                     MulDiv(kFrameDefaultHeight, static_cast<int>(dpi), 96)));
  wxListCtrl* runs = page->GetRunList();
  ASSERT_EQ(runs->GetColumnCount(), kHistoryColumnCount);
  wxWindow* headings = HeadingRow(runs);
  ASSERT_NE(headings, nullptr);
  const int oneLine = headings->GetSize().y;
  for (const bool english : {false, true}) {
    SCOPED_TRACE(english ? "English" : "German");
    SwitchLanguage(english);
    ASSERT_EQ(runs->GetItemCount(), 6);
    ASSERT_EQ(page->GetRows().size(), 6u);
    // Every cell whole, the result of the run with errors too.
    ExpectFits(runs, kEveryColumn, std::string("historylist-") + (english ? "en" : "de"));
  }
  // As wide as the screen every heading takes one line again.
  frame->SetSize(wxSize(wxGetDisplaySize().x, frame->GetSize().y));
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

// The longest texts: at the default size every heading and every cell is
// whole but the long backup name, a free text no window of a usual size
// holds. Made narrow, the window lets the free texts give way and the name
// first; the time, counts, data and duration stay whole, and the list
// scrolls sideways rather than cut one.
TEST_F(HistoryPageLook, LongRunsGiveWayInTheirFreeTextsLook) {
  LongHistory();
  CKvHistorieView* page = OpenHistory();
  ASSERT_NE(page, nullptr);
  wxListCtrl* runs = page->GetRunList();
  const wxString longName = "Familienfotos und Videos vom Urlaub in Italien";
  for (const bool english : {false, true}) {
    SCOPED_TRACE(english ? "English" : "German");
    SwitchLanguage(english);
    ASSERT_EQ(runs->GetItemCount(), 4);
    ExpectFits(runs, {0, 2, 3, 4, 5, 6, 7, 8, 9, 10}, std::string("historylist-long-") + (english ? "en" : "de"));
    // Of the names only the long one may end in an ellipsis.
    for (int row = 0; row < runs->GetItemCount(); ++row)
      if (runs->GetItemText(row, 1) != longName) {
        EXPECT_TRUE(Whole(runs, runs->GetItemText(row, 1), runs->GetColumnWidth(1))) << runs->GetItemText(row, 1);
      }
  }
  // The least size the frame takes.
  frame->SetSize(frame->GetMinSize());
  kvgui::Pump(milliseconds(300));
  ASSERT_LT(runs->GetClientSize().x, MulDiv(700, static_cast<int>(kvgui::TestDpi()), 96));
  for (const bool english : {false, true}) {
    SCOPED_TRACE(english ? "English" : "German");
    SwitchLanguage(english);
    // The row above the list is laid out again for the new texts: each button holds its text whole.
    for (UINT id : {IDC_KV_HISTORY_REFRESH, IDC_KV_HISTORY_EXPORT}) {
      wxButton* b = page->GetButton(id);
      ASSERT_NE(b, nullptr) << id;
      EXPECT_GE(b->GetSize().x, b->GetBestSize().x) << b->GetLabel();
    }
    ExpectFits(runs, kNumberColumns, std::string("historylist-long-narrow-") + (english ? "en" : "de"), true);
    // The name gave way first: it is cut, down to no less than its heading.
    EXPECT_FALSE(Whole(runs, runs->GetItemText(3, 1), runs->GetColumnWidth(1)));
    // What the list does not show it scrolls to.
    int total = 0;
    for (int c = 0; c < kHistoryColumnCount; ++c) total += runs->GetColumnWidth(c);
    wxWindow* rows = RowsWindow(runs);
    ASSERT_NE(rows, nullptr);
    // The free texts down to their headings still need more than the list's width.
    ASSERT_GT(total, rows->GetClientSize().x);
    EXPECT_GE(rows->GetVirtualSize().x, total) << "columns out of reach";
    DragScrollThumb(runs, runs->GetScrollRange(wxHORIZONTAL));
    EXPECT_GE(runs->CalcUnscrolledPosition(wxPoint(rows->GetClientSize().x, 0)).x, total)
        << "the last column's end out of reach";
    EXPECT_FALSE(
        kvgui::TakeScreenshot(std::string("historylist-long-narrow-scrolled-") + (english ? "en" : "de")).empty());
    DragScrollThumb(runs, 0);
  }
}

// A run that could not start is listed as failed with its reason, also
// with the filter on; its details give the reason. A run with more failed
// files than its line lists says how many more.
TEST_F(HistoryPageLook, AFailedStartAndManyErrorsLook) {
  AddBackup("Familienfotos", {});
  const int64_t t0 = 1765000000000;
  velm::RunRecord many;
  many.startMs = t0;
  many.endMs = t0 + 95000;
  many.fullScan = true;
  many.copied = 60;
  many.failed = 503;
  for (int k = 0; k < 10; ++k) many.errors.push_back({5, L"Urlaub/IMG_" + std::to_wstring(4100 + k) + L".jpg"});
  Record(0, many);
  velm::RunRecord failed;
  failed.startMs = failed.endMs = t0 + 3600000;
  failed.fullScan = true;
  failed.startFailed = true;
  failed.errors = {{velm::kNestedRootsError, L""}};
  Record(0, failed);
  CKvHistorieView* page = OpenHistory();
  ASSERT_NE(page, nullptr);
  page->SetErrorsOnly(true);
  wxListCtrl* runs = page->GetRunList();
  for (const bool english : {false, true}) {
    SCOPED_TRACE(english ? "English" : "German");
    SwitchLanguage(english);
    ASSERT_EQ(runs->GetItemCount(), 2);
    EXPECT_EQ(FromWx(runs->GetItemText(0, kHistoryResultColumn)),
              GetLangText(L"Fehlgeschlagen: Quelle und Ziel d\u00FCrfen nicht gleich sein oder ineinander liegen.",
                          L"Failed: Source and target must not be identical or nested."));
    page->SelectRow(0);
    kvgui::Pump(milliseconds(200));
    const CString details = FromWx(page->GetDetailsEdit()->GetValue());
    EXPECT_EQ(details.Find(GetLangText(L"Die Sicherung konnte nicht starten", L"The backup could not start")), 0)
        << details.GetStdString();
    // Only the failed start's reason may end in an ellipsis: the name, mode
    // and scope stay whole beside it.
    ExpectFits(runs, {0, 1, 2, 3, 5, 6, 7, 8, 9, 10}, std::string("history-failed-start-") + (english ? "en" : "de"));
    page->SelectRow(1);
    kvgui::Pump(milliseconds(200));
    EXPECT_NE(
        FromWx(page->GetDetailsEdit()->GetValue()).Find(GetLangText(L"\u2026 und 493 weitere", L"\u2026 and 493 more")),
        -1);
    kvgui::Pump(milliseconds(400));
    EXPECT_FALSE(kvgui::TakeScreenshot(std::string("history-many-errors-") + (english ? "en" : "de")).empty());
  }
}

}  // namespace

namespace {

// A run whose errors name a folder that could not be read and a file: the
// details read like the rest of the page and name the folder as a folder.
TEST_F(HistoryPageLook, TheDetailsNameAnUnreadableFolderAsAFolderLook) {
  AddBackup("Familienfotos", {});
  velm::RunRecord run;
  run.startMs = 1765000000000;
  run.endMs = run.startMs + 5000;
  run.copied = 4;
  run.failed = 2;
  run.errors = {{5, L"Urlaub/privat", true}, {32, L"Urlaub/liste.txt"}};
  Record(0, run);
  CKvHistorieView* page = OpenHistory();
  ASSERT_NE(page, nullptr);
  for (const UINT look : {static_cast<UINT>(ID_KV_LOOK_LIGHT), static_cast<UINT>(ID_KV_LOOK_CARBON)}) {
    ASSERT_TRUE(frame->OnDesignCommand(look));
    for (const bool english : {false, true}) {
      SwitchLanguage(english);
      ASSERT_EQ(page->GetRows().size(), 1u);
      const wxString details = page->GetDetailsEdit()->GetValue();
      const wxString folders =
          english ? "These folders could not be backed up:" : "Diese Ordner konnten nicht gesichert werden:";
      const wxString files =
          english ? "These files could not be backed up:" : "Diese Dateien konnten nicht gesichert werden:";
      EXPECT_NE(details.Find(folders), wxNOT_FOUND) << details;
      EXPECT_NE(details.Find("Urlaub/privat/"), wxNOT_FOUND) << details;
      EXPECT_LT(details.Find(files), details.Find(folders)) << "the file under the files' heading, before the folders";
      const wxImage shot = kvgui::ShotImage(std::string("history-details-folder-") + (english ? "en" : "de") +
                                            (look == ID_KV_LOOK_CARBON ? "-dark" : "-light"));
      // The text scrolls: its left margin is the field's own colour, no dark strip.
      wxTextCtrl* edit = page->GetDetailsEdit();
      const wxSize size = edit->GetClientSize();
      const int inset = edit->FromDIP(3);
      const wxRect strip(inset, size.y / 4, edit->FromDIP(3), size.y / 2);
      const COLORREF field = kvgui::DominantColour(shot, edit, wxRect(0, 0, size.x, size.y));
      const int total = strip.width * strip.height;
      EXPECT_GE(kvgui::CountNearColourPixels(shot, edit, strip, field), total * 9 / 10)
          << "the details' left margin is not the field's colour";
      // Scrolled to its end, the folder under its heading is in view.
      edit->ShowPosition(edit->GetLastPosition());
      kvgui::Pump(std::chrono::milliseconds(150));
      kvgui::ShotImage(std::string("history-details-folder-end-") + (english ? "en" : "de") +
                       (look == ID_KV_LOOK_CARBON ? "-dark" : "-light"));
    }
  }
  ASSERT_TRUE(frame->OnDesignCommand(ID_KV_LOOK_LIGHT));
}

}  // namespace
