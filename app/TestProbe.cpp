#include "app/TestProbe.h"

#include <wx/bookctrl.h>
#include <wx/checkbox.h>
#include <wx/checklst.h>
#include <wx/ctrlsub.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/spinctrl.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/treectrl.h>
#include <wx/window.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "app/MainFrame.h"
#include "app/ShellGlobals.h"
#include "app/TrayIcon.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/TestTargets.h"
#include "framework/ui/WxText.h"

namespace {

// Lists longer than this are cut: a test looks at what a user can scroll to
// in reasonable time, and the answer stays small.
constexpr int kMaxRows = 2000;
// The timer fires from the event loop, so an answer takes about this long at most when idle, and
// longer while the program is busy.
constexpr int kPollMs = 40;

// Working byte by byte is enough for UTF-8, since the bytes of a multi-byte character are all
// above 0x7F and match no case. The backslash is doubled so that a typed backslash followed by t
// differs from an escaped tab.
std::string Escaped(const wxString& text) {
  const wxScopedCharBuffer utf8 = text.utf8_str();
  std::string out;
  out.reserve(utf8.length());
  for (const char* p = utf8.data(); p && *p; ++p) {
    switch (*p) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += *p;
        break;
    }
  }
  return out;
}

std::string Escaped(const CString& text) { return Escaped(ToWx(text)); }

void PutRect(std::ostringstream& out, const wxRect& r) {
  out << '\t' << r.x << '\t' << r.y << '\t' << r.width << '\t' << r.height;
}

// Flags are words that each end in a comma, such as "selected,checked,", or an empty field. The
// rectangle is expected in screen coordinates; parts without a known place pass an empty one.
void PutItem(std::ostringstream& out, const char* kind, int index, const std::string& flags, const wxRect& screen,
             const wxString& text, const wxString& value) {
  out << "I\t" << kind << '\t' << index << '\t' << flags;
  PutRect(out, screen);
  out << '\t' << Escaped(text) << '\t' << Escaped(value) << '\n';
}

wxRect ToScreen(const wxWindow& w, const wxRect& client) {
  return wxRect(w.ClientToScreen(client.GetPosition()), client.GetSize());
}

void DescribeList(std::ostringstream& out, wxListCtrl& list) {
  if (!list.InReportView()) return;
  const int columns = list.GetColumnCount();
  for (int c = 0; c < columns; ++c) {
    wxListItem col;
    col.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_WIDTH);
    list.GetColumn(c, col);
    // A column reports just its width; the zero position is not a place on the screen.
    PutItem(out, "column", c, "", wxRect(0, 0, list.GetColumnWidth(c), 0), col.GetText(), wxString());
  }
  const int rows = std::min(list.GetItemCount(), kMaxRows);
  const wxRect client(wxPoint(0, 0), list.GetClientSize());
  for (int i = 0; i < rows; ++i) {
    wxString joined;
    for (int c = 0; c < columns; ++c) {
      if (c) joined += " | ";
      joined += list.GetItemText(i, c);
    }
    std::string flags;
    if (list.GetItemState(i, wxLIST_STATE_SELECTED) & wxLIST_STATE_SELECTED) flags += "selected,";
    if (list.HasCheckBoxes() && list.IsItemChecked(i)) flags += "checked,";
    wxRect r;
    // A row scrolled partly into sight counts as visible.
    if (list.GetItemRect(i, r) && client.Intersects(r)) flags += "visible,";
    // The text field holds the first column, the value field the whole row, as in "Name | Size |
    // Date".
    PutItem(out, "row", i, flags, ToScreen(list, r), list.GetItemText(i, 0), joined);
  }
}

void DescribeTreeItem(std::ostringstream& out, wxTreeCtrl& tree, const wxTreeItemId& item, int depth, int& count) {
  // The count is passed by reference through the recursion, so the limit holds for the whole tree
  // and not for each branch.
  if (!item.IsOk() || count >= kMaxRows) return;
  // A hidden root gets no record but its children are still visited, so the first level has depth
  // 1 with or without a visible root.
  if (item != tree.GetRootItem() || !tree.HasFlag(wxTR_HIDE_ROOT)) {
    std::string flags;
    if (tree.IsSelected(item)) flags += "selected,";
    if (tree.IsExpanded(item)) flags += "expanded,";
    // Trees with check boxes draw them as state images: 1 is checked.
    if (tree.GetStateImageList() && tree.GetItemState(item) == 1) flags += "checked,";
    wxRect r;
    // The rectangle is asked for only when the item is in sight. Otherwise it stays empty, and the
    // record shows zero size at the tree's own corner.
    if (tree.IsVisible(item) && tree.GetBoundingRect(item, r, true)) flags += "visible,";
    PutItem(out, "tree", depth, flags, ToScreen(tree, r), tree.GetItemText(item), wxString());
    ++count;
  }
  wxTreeItemIdValue cookie;
  // Children of collapsed items are listed too; the missing "visible," flag tells them apart.
  for (wxTreeItemId child = tree.GetFirstChild(item, cookie); child.IsOk(); child = tree.GetNextChild(item, cookie))
    DescribeTreeItem(out, tree, child, depth + 1, count);
}

wxString ValueOf(wxWindow& w) {
  if (auto* check = dynamic_cast<wxCheckBox*>(&w)) {
    // A three-state box gives "2" for undetermined, which GetValue alone could not express.
    if (check->Is3State() && check->Get3StateValue() == wxCHK_UNDETERMINED) return "2";
    return check->GetValue() ? "1" : "0";
  }
  if (auto* radio = dynamic_cast<wxRadioButton*>(&w)) return radio->GetValue() ? "1" : "0";
  if (auto* spin = dynamic_cast<wxSpinCtrl*>(&w)) return wxString::Format("%d", spin->GetValue());
  // The order of the casts decides for controls of two kinds: a wxComboBox is both a text entry
  // and an item container, and reports its typed text because the entry comes first.
  if (auto* entry = dynamic_cast<wxTextEntry*>(&w)) return entry->GetValue();
  if (auto* items = dynamic_cast<wxItemContainerImmutable*>(&w)) return items->GetStringSelection();
  if (auto* dialog = dynamic_cast<wxDialog*>(&w)) return dialog->IsModal() ? "modal" : "";
  return wxString();
}

void DescribeParts(std::ostringstream& out, wxWindow& w) {
  if (auto* list = dynamic_cast<wxListCtrl*>(&w)) DescribeList(out, *list);
  if (auto* tree = dynamic_cast<wxTreeCtrl*>(&w)) {
    int count = 0;
    DescribeTreeItem(out, *tree, tree->GetRootItem(), 0, count);
  }
  if (auto* items = dynamic_cast<wxItemContainerImmutable*>(&w)) {
    auto* checks = dynamic_cast<wxCheckListBox*>(&w);
    const int n = std::min(static_cast<int>(items->GetCount()), kMaxRows);
    for (int i = 0; i < n; ++i) {
      std::string flags;
      if (items->GetSelection() == i) flags += "selected,";
      if (checks && checks->IsChecked(static_cast<unsigned>(i))) flags += "checked,";
      PutItem(out, "choice", i, flags, wxRect(), items->GetString(static_cast<unsigned>(i)), wxString());
    }
  }
  if (auto* bar = dynamic_cast<wxStatusBar*>(&w)) {
    for (int i = 0; i < bar->GetFieldsCount(); ++i) {
      wxRect r;
      bar->GetFieldRect(i, r);
      PutItem(out, "field", i, "", ToScreen(*bar, r), bar->GetStatusText(i), wxString());
    }
  }
  if (auto* book = dynamic_cast<wxBookCtrlBase*>(&w)) {
    for (size_t i = 0; i < book->GetPageCount(); ++i)
      PutItem(out, "page", static_cast<int>(i), static_cast<int>(i) == book->GetSelection() ? "selected," : "",
              wxRect(), book->GetPageText(i), wxString());
  }
  // Windows that paint their own parts list them through this interface, in client coordinates,
  // which are turned into screen coordinates below.
  if (auto* targets = dynamic_cast<ITestTargets*>(&w)) {
    std::vector<TestTarget> parts;
    targets->DescribeTestTargets(parts);
    for (const TestTarget& t : parts) {
      const wxRect client(t.rect.left, t.rect.top, t.rect.Width(), t.rect.Height());
      // The pointer to the kind stays valid because the temporary strings live until the whole
      // call has ended.
      PutItem(out, ToWx(t.kind).utf8_str().data(), t.index, t.enabled ? "" : "disabled,", ToScreen(w, client),
              ToWx(t.text), ToWx(t.value));
    }
  }
}

// What the user reads: a control's label without its mnemonic marks.
wxString LabelOf(wxWindow& w) {
  if (auto* control = dynamic_cast<wxControl*>(&w)) return control->GetLabelText();
  return w.GetLabel();
}

void DescribeWindow(std::ostringstream& out, wxWindow& w, int depth) {
  const wxPoint at = w.GetScreenPosition();
  const wxSize size = w.GetSize();
  out << "W\t" << depth << '\t'
      << Escaped(w.GetClassInfo() ? wxString(w.GetClassInfo()->GetClassName()) : wxString("?")) << '\t'
      << DesignIdFromWx(w.GetId()) << '\t' << Escaped(w.GetName()) << '\t' << (w.IsShownOnScreen() ? 1 : 0) << '\t'
      << (w.IsEnabled() ? 1 : 0);
  PutRect(out, wxRect(at, size));
  out << '\t' << Escaped(LabelOf(w)) << '\t' << Escaped(ValueOf(w)) << '\n';
  DescribeParts(out, w);
  // Dialogs owned by this window are skipped here: Describe finds them among the top-level
  // windows, and they would otherwise appear twice.
  for (wxWindow* child : w.GetChildren())
    if (child && !child->IsTopLevel()) DescribeWindow(out, *child, depth + 1);
}

}  // namespace

struct CTestProbe::Impl : public wxTimer {
  std::filesystem::path folder;
  std::vector<std::pair<CString, CString>> messages;

  void Notify() override {
    const std::filesystem::path request = folder / "request";
    std::ifstream in(request);
    if (!in) return;
    long number = -1;
    in >> number;
    in.close();
    std::error_code ec;
    // Removed before the answer is built, so that one request gets one answer. An empty file
    // leaves the number at -1 and is dropped, so a request has to appear with its number already
    // in it.
    std::filesystem::remove(request, ec);
    if (number < 0) return;
    // The inner block closes the stream before the rename, so a reader that waits for the final
    // name finds the complete text. For request 7 that name is "dump-7".
    const std::filesystem::path scratch = folder / "dump.tmp";
    {
      std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
      out << Describe();
    }
    std::filesystem::rename(scratch, folder / ("dump-" + std::to_string(number)), ec);
  }

  std::string Describe() const {
    std::ostringstream out;
    for (wxWindow* top : wxTopLevelWindows)
      if (top) DescribeWindow(out, *top, 0);
    // The messages are never cleared, so each answer repeats all those shown since the probe
    // started.
    for (const auto& [caption, text] : messages) out << "M\t" << Escaped(caption) << '\t' << Escaped(text) << '\n';
    if (const CTrayIcon* tray = g_pMainFrame ? g_pMainFrame->GetTrayIcon() : nullptr)
      out << "T\t" << (tray->IsShown() ? 1 : 0) << '\t' << Escaped(tray->GetTooltip()) << '\t'
          << (tray->HasWarning() ? 1 : 0) << '\n';
    return out.str();
  }
};

CTestProbe::CTestProbe(std::string folder) : m_pImpl(std::make_unique<Impl>()) {
  m_pImpl->folder = std::move(folder);
  Impl* pImpl = m_pImpl.get();
  // The observer holds a plain pointer to the Impl, which keeps its address for the life of the
  // probe. It delivers the text first, while the pair stores the caption first, as the M record
  // prints it.
  SetShownMessageObserver([pImpl](const CString& strText, const CString& strCaption) {
    pImpl->messages.emplace_back(strCaption, strText);
  });
  m_pImpl->Start(kPollMs);
}

CTestProbe::~CTestProbe() {
  // The observer goes first, since its pointer would dangle once the Impl is freed.
  SetShownMessageObserver(nullptr);
  m_pImpl->Stop();
}

std::string CTestProbe::Describe() const { return m_pImpl->Describe(); }

std::unique_ptr<CTestProbe> StartTestProbeFromEnvironment() {
  const char* folder = std::getenv("KELVARO_TEST_PROBE");
  if (!folder || !*folder) return nullptr;
  std::error_code ec;
  // The error code overload makes an unreadable path count as no folder instead of throwing.
  if (!std::filesystem::is_directory(folder, ec)) return nullptr;
  return std::make_unique<CTestProbe>(folder);
}
