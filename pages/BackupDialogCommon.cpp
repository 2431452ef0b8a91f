/*
 * Builds an in-memory dialog template, reads it back to create the window, and supplies the
 * controls, text parsing, tooltips and folder picker that the backup dialogs share. InitTemplate
 * has to fill the template before CreateDialogWindow decodes it; the Add functions then need the
 * finished window and return null without one. Values come back as control text, which the parsing
 * functions trim and turn into numbers or a time of day. A shared alive flag links the dialog
 * object to the window's event handlers, so that an event arriving after the object is gone does
 * nothing.
 */
#include "pages/BackupDialogCommon.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/display.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/textwrapper.h>
#include <wx/timer.h>
#include <wx/tooltip.h>
#include <wx/valtext.h>

#include <algorithm>
#include <climits>
#include <cwctype>
#include <limits>

#include "framework/ui/Choosers.h"
#include "framework/ui/WxServices.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/DialogBuilder.h"
#include "framework/ui/WxText.h"
#include "framework/util/LangText.h"
#include "resources/ResourceTemplates.h"

// ------------------------------------------------------------ the template

namespace {

// Byte position of the title: 18 bytes of style, extended style, item count, position and size,
// then one 16-bit zero each for menu and class.
constexpr std::size_t kTitleOffset = 22;

// Writes the low byte first whatever the machine's byte order. There is no bounds check, so the
// buffer must already reach at + 2 bytes; BuildDialogTemplate sizes it beforehand.
void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  Put16(b, at, static_cast<std::uint16_t>(v & 0xFFFF));
  Put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}
std::uint16_t Get16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Wide text (UTF-32 here) as UTF-16 units, as the template stores it.
std::vector<std::uint16_t> ToUtf16(const wchar_t* psz) {
  std::vector<std::uint16_t> out;
  for (const wchar_t* p = psz ? psz : L""; *p; ++p) {
    const auto c = static_cast<std::uint32_t>(*p);
    // Characters above U+FFFF need a surrogate pair. For U+1F600 the rest after subtracting
    // 0x10000 is 0xF600: its upper bits 0x3D give 0xD83D, its lower ten bits 0x200 give 0xDE00.
    if (c > 0xFFFF && c <= 0x10FFFF) {
      out.push_back(static_cast<std::uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<std::uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      // Values above 0xFFFF that get here lie beyond the Unicode range and become the replacement
      // character U+FFFD.
      out.push_back(static_cast<std::uint16_t>(c > 0xFFFF ? 0xFFFD : c));
    }
  }
  return out;
}

// Reads a zero-terminated UTF-16 text from at; npos when it runs off the end.
std::size_t ReadUtf16(const std::vector<std::uint8_t>& b, std::size_t at, std::wstring& out) {
  out.clear();
  // Both bytes of a unit must be inside the buffer, so an odd last byte counts as running off the
  // end.
  while (at + 1 < b.size()) {
    const std::uint16_t u = Get16(b, at);
    at += 2;
    // The returned position is the one behind the terminating zero, where the next field of the
    // template starts.
    if (u == 0) return at;
    // A high surrogate is joined with the unit after it only when that is a low one; otherwise it
    // is kept as a single character and the next unit is read on its own.
    if (u >= 0xD800 && u < 0xDC00 && at + 1 < b.size()) {
      const std::uint16_t lo = Get16(b, at);
      if (lo >= 0xDC00 && lo < 0xE000) {
        at += 2;
        out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00)));
        continue;
      }
    }
    out.push_back(static_cast<wchar_t>(u));
  }
  return std::wstring::npos;
}

}  // namespace

// Returns a pointer into buffer, so it is valid only until the buffer is changed or destroyed. A
// null title is stored as an empty one.
const std::uint8_t* BuildDialogTemplate(std::vector<std::uint8_t>& buffer, const wchar_t* pszTitle, std::uint16_t cx,
                                        std::uint16_t cy, std::uint32_t extraStyle) {
  const std::vector<std::uint16_t> title = ToUtf16(pszTitle);
  const std::size_t n = title.size();
  // The 58 bytes beyond the title and its zero are 22 for the header, 2 for the point size and 34
  // for the font face. The face with its terminator must therefore fit 17 UTF-16 units. Filling
  // with zeros also supplies the terminators and the fields that are not written.
  buffer.assign(2 * (n + 1) + 58, 0);
  Put32(buffer, 0, extraStyle | kDlgBaseStyle);
  // Extended style, item count, x, y, menu and class stay 0.
  Put16(buffer, 14, cx);
  Put16(buffer, 16, cy);
  std::size_t at = kTitleOffset;
  for (std::uint16_t u : title) {
    Put16(buffer, at, u);
    at += 2;
  }
  at += 2;  // the title's terminating zero
  Put16(buffer, at, kDlgTemplatePointSize);
  at += 2;
  for (std::uint16_t u : ToUtf16(kDlgTemplateFace)) {
    Put16(buffer, at, u);
    at += 2;
  }
  return buffer.data();
}

// Decodes the fields CreateDialogWindow needs. After FALSE, info may be partly filled, since the
// style and size are read before the texts are checked.
BOOL ReadDialogTemplate(const std::vector<std::uint8_t>& buffer, DialogTemplateInfo& info) {
  info = DialogTemplateInfo();
  // The shortest readable header ends with one title unit; this check also covers the fixed reads
  // at offsets 0 to 17 below.
  if (buffer.size() < kTitleOffset + 2) return FALSE;
  info.style = static_cast<std::uint32_t>(Get16(buffer, 0)) | (static_cast<std::uint32_t>(Get16(buffer, 2)) << 16);
  info.cx = Get16(buffer, 14);
  info.cy = Get16(buffer, 16);
  std::size_t at = ReadUtf16(buffer, kTitleOffset, info.title);
  // The title may end exactly at the buffer's end, so the two bytes of the point size are checked
  // before they are read.
  if (at == std::wstring::npos || at + 2 > buffer.size()) return FALSE;
  info.pointSize = Get16(buffer, at);
  at = ReadUtf16(buffer, at + 2, info.face);
  return at == std::wstring::npos ? FALSE : TRUE;
}

// ------------------------------------------------------- reading control texts

namespace {
// The C library's white space of the "C" locale, and the Unicode spaces a
// pasted text brings along (no-break space and the like).
bool IsWhite(wchar_t c) {
  if (std::iswspace(static_cast<wint_t>(c))) return true;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}
}  // namespace

// Trims from the end first; for a text of nothing but white space end reaches 0, the second loop
// does not run and the result is empty.
CString TrimEditText(const CString& text) {
  const std::wstring& s = text.GetStdString();
  std::size_t end = s.size();
  while (end > 0 && IsWhite(s[end - 1])) --end;
  std::size_t begin = 0;
  while (begin < end && IsWhite(s[begin])) ++begin;
  return CString(s.substr(begin, end - begin));
}

// Only an empty text yields nDefault. Text that does not start with a number gives 0, and whatever
// follows the digits is ignored: "12abc" gives 12, "-" gives 0.
int ParseEditInt(const CString& text, int nDefault) {
  const std::wstring s = TrimEditText(text).GetStdString();
  if (s.empty()) return nDefault;
  std::size_t i = 0;
  bool negative = false;
  if (s[i] == L'+' || s[i] == L'-') {
    negative = s[i] == L'-';
    ++i;
  }
  if (i >= s.size() || s[i] < L'0' || s[i] > L'9') return 0;
  long long v = 0;
  for (; i < s.size() && s[i] >= L'0' && s[i] <= L'9'; ++i) {
    v = v * 10 + (s[i] - L'0');
    // Capping at INT_MAX + 1 in each round keeps the long long from overflowing however many
    // digits follow, and still lets "-2147483648" come out exactly as INT_MIN. A positive value at
    // the cap is clamped to INT_MAX below.
    if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) v = -v;
  return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// Takes no sign and has no default: an empty text and "-5" both give 0. Too large a number gives
// the largest 64-bit value instead of wrapping round.
std::uint64_t ParseEditLong(const CString& text) {
  const std::wstring s = TrimEditText(text).GetStdString();
  std::uint64_t v = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t i = 0; i < s.size() && s[i] >= L'0' && s[i] <= L'9'; ++i) {
    const auto d = static_cast<std::uint64_t>(s[i] - L'0');
    // Tested before multiplying, because an unsigned overflow would go unnoticed. With v at
    // 1844674407370955161 a digit 5 still fits and gives exactly the maximum, while a digit 6
    // returns kMax.
    if (v > (kMax - d) / 10) return kMax;
    v = v * 10 + d;
  }
  return v;
}

// A null control reads as empty text, so GetEditInt returns its default for it and GetEditLong
// returns 0. A list without a selection reads as empty too.
CString GetControlText(const wxWindow* pCtrl) {
  if (!pCtrl) return CString();
  if (const auto* pEntry = dynamic_cast<const wxTextEntryBase*>(pCtrl)) return FromWx(pEntry->GetValue());
  if (const auto* pChoice = dynamic_cast<const wxChoice*>(pCtrl)) return FromWx(pChoice->GetStringSelection());
  return FromWx(pCtrl->GetLabel());
}

int GetEditInt(const wxWindow* pCtrl, int nDefault) { return ParseEditInt(GetControlText(pCtrl), nDefault); }
std::uint64_t GetEditLong(const wxWindow* pCtrl) { return ParseEditLong(GetControlText(pCtrl)); }
CString GetEditText(const wxWindow* pCtrl) { return TrimEditText(GetControlText(pCtrl)); }

// Accepts a colon or a dot with no space around it: "07:30" gives 450 and "7.5" gives 425, that is
// 07:05. "24:00" is refused. nMinuteOfDay is written only on success.
BOOL ParseTimeOfDay(const CString& text, int& nMinuteOfDay) {
  const std::wstring s = TrimEditText(text).GetStdString();
  std::size_t i = 0;
  // Reads one to four digits from i onwards and fails if another digit follows, so a long run of
  // digits is refused before the int could overflow.
  auto number = [&](int& v) {
    const std::size_t start = i;
    v = 0;
    while (i < s.size() && s[i] >= L'0' && s[i] <= L'9' && i - start < 4) v = v * 10 + (s[i++] - L'0');
    return i > start && (i >= s.size() || s[i] < L'0' || s[i] > L'9');
  };
  int hour = 0, minute = 0;
  if (!number(hour) || i >= s.size() || (s[i] != L':' && s[i] != L'.')) return FALSE;
  ++i;
  if (!number(minute) || i != s.size()) return FALSE;
  if (hour > 23 || minute > 59) return FALSE;
  nMinuteOfDay = hour * 60 + minute;
  return TRUE;
}

// The hour wraps at 24: 450 gives "07:30" and 1440 gives "00:00".
CString FormatTimeOfDay(int nMinuteOfDay) {
  CString s;
  s.Format(L"%02d:%02d", (nMinuteOfDay / 60) % 24, nMinuteOfDay % 60);
  return s;
}

// Quotes within a pattern are dropped, so the only ones in the result are those added around
// patterns holding white space or a semicolon. The patterns *.tmp, My Files\* and a;b become:
// *.tmp; "My Files\*"; "a;b". Patterns left empty are skipped without a separator.
CString JoinPatterns(const std::vector<std::wstring>& patterns) {
  std::wstring out;
  for (const std::wstring& raw : patterns) {
    std::wstring p;
    p.reserve(raw.size());
    for (wchar_t c : raw)
      if (c != L'"') p.push_back(c);
    if (p.empty()) continue;
    if (!out.empty()) out += L"; ";
    if (p.find_first_of(L" \t\r\n;") != std::wstring::npos)
      out += L'"' + p + L'"';
    else
      out += p;
  }
  return CString(out);
}

// ------------------------------------------------------------------ tooltips

namespace {
// Collects the lines that wxTextWrapper breaks a text into, as one string with line feeds between
// them.
class CTipWrapper : public wxTextWrapper {
 public:
  wxString WrapText(wxWindow* pWin, const wxString& text, int width) {
    m_out.clear();
    Wrap(pWin, text, width);
    return m_out;
  }

 protected:
  void OnOutputLine(const wxString& line) override { m_out += line; }
  void OnNewLine() override { m_out += '\n'; }

 private:
  wxString m_out;
};
}  // namespace

// Without a control to measure with, or with a width of 0 or less, the text stays unwrapped.
CString CToolTipCtrl::WrapTip(wxWindow* pCtrl, const CString& strText) const {
  if (!pCtrl || m_nMaxWidth <= 0) return strText;
  CTipWrapper wrapper;
  return FromWx(wrapper.WrapText(pCtrl, ToWx(strText), m_nMaxWidth));
}

// Needs SetupToolTips first: without a parent it returns FALSE, and the width set there is applied
// now, so a later change does not rewrap tips already added. A missing control counts as success,
// so callers need not check for one.
BOOL CToolTipCtrl::AddTool(wxWindow* pCtrl, const CString& strText) {
  if (!m_pParent) return FALSE;
  if (!pCtrl) return TRUE;
  pCtrl->SetToolTip(ToWx(WrapTip(pCtrl, strText)));
  return TRUE;
}

void SetupToolTips(CToolTipCtrl& tips, wxWindow* pParent, int nMaxWidth) {
  tips.m_pParent = pParent;
  tips.m_nMaxWidth = nMaxWidth;
  // The toolkit's tips are process-wide and show for inactive windows too.
  wxToolTip::SetDelay(kToolTipInitialMs);
  wxToolTip::SetAutoPop(kToolTipAutoPopMs);
  wxToolTip::Enable(true);
}

// -------------------------------------------------------------- folder picker

namespace {
// The static inside the function is created on first use, so setting a hook does not depend on the
// order in which other statics are initialised.
std::function<BOOL(CString&)>& FolderPickerHook() {
  static std::function<BOOL(CString&)> hook;
  return hook;
}
}  // namespace

void SetFolderPickerHook(std::function<BOOL(CString& strPath)> hook) { FolderPickerHook() = std::move(hook); }

// An installed hook replaces the chooser entirely, result included; setting an empty function
// brings the chooser back. When the user cancels, strPath keeps its value.
BOOL PickFolder(wxWindow* pParent, CString& strPath) {
  if (FolderPickerHook()) return FolderPickerHook()(strPath);
  CFolderChooserDialog dlg(pParent, ToWx(GetLangText(L"Ordner auswählen", L"Choose folder")),
                           GetFolderChooserStart(strPath), wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
  if (dlg.ShowModal() != wxID_OK) return FALSE;
  strPath = FromWx(dlg.GetPath());
  return TRUE;
}

// --------------------------------------------------------------- dialog base

IMPLEMENT_DYNAMIC(CBackupDialogBase, CTDialogEx)

CBackupDialogBase::CBackupDialogBase(CWnd* pParent) : CTDialogEx(0, pParent) {
  // The wizard, the preview, the defaults, the excludes and the text of the
  // backups are explained with the page they belong to, wherever they open.
  SetHelpTopic(L"einrichten.htm");
}

// The window's handlers hold their own reference to the alive flag and may outlast this object.
// Clearing it first turns them into no-ops; the timer exists only if the window was created.
CBackupDialogBase::~CBackupDialogBase() {
  *m_pAlive = false;
  if (m_pFitTimer) m_pFitTimer->Stop();
}

void CBackupDialogBase::InitTemplate(const CString& strTitle, std::uint16_t cx, std::uint16_t cy,
                                     std::uint32_t extraStyle) {
  BuildDialogTemplate(m_template, strTitle.GetString(), cx, cy, extraStyle);
}

int CBackupDialogBase::Px(int nLength) const { return ScaleForDpi(nLength, GetWindowDpi(this)); }

// The search goes down through nested windows, so a control moved into a pane of the dialog is
// still found. The id is mapped as in the Add functions, and before the window exists the result
// is null.
wxWindow* CBackupDialogBase::FindControl(UINT nID) const {
  wxWindow* pDlg = GetSafeHwnd();
  return pDlg ? pDlg->FindWindow(WxIdFromDesign(nID)) : nullptr;
}

// Returns null when the template cannot be read, for instance when the buffer is still empty.
wxDialog* CBackupDialogBase::CreateDialogWindow() {
  DialogTemplateInfo info;
  if (!ReadDialogTemplate(m_template, info)) return nullptr;
  long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX;
  if (info.style & kDlgStyleThickFrame) style |= wxRESIZE_BORDER;
  if (info.style & kDlgStyleMaximizeBox) style |= wxMAXIMIZE_BOX;
  // Owned by the main window, as the other dialogs are.
  CWnd* pOwner = AfxGetMainWnd();
  auto* pDlg = new wxDialog(pOwner ? pOwner->GetSafeHwnd() : nullptr, wxID_ANY, wxString(info.title.c_str()),
                            wxDefaultPosition, wxDefaultSize, style);
  DialogTemplate font;
  font.nStyle = ResStyle::DS_SETFONT;
  font.strFontName = CString(info.face);
  font.nFontPointSize = info.pointSize;
  // The font has to be set before the size is converted, since dialog units are measured by the
  // dialog's font.
  pDlg->SetFont(GetTemplateFont(font, pDlg));
  const CRect rc = DialogUnitsToPixels(pDlg, CRect(0, 0, info.cx, info.cy));
  // The template's size is that of the client area; the frame and title bar come on top of it.
  pDlg->SetClientSize(rc.Width(), rc.Height());
  pDlg->CentreOnParent();
  // Captured by value in the handlers below, so the flag itself stays alive as long as any of them
  // does, even after this object is destroyed.
  std::shared_ptr<bool> alive = m_pAlive;
  // Command events travel up from the control to the dialog, so one binding here serves every
  // list, and the one below every check box.
  pDlg->Bind(wxEVT_CHOICE, [this, alive](wxCommandEvent& e) {
    if (*alive) OnSelChange(DesignIdFromWx(e.GetId()));
  });
  pDlg->Bind(wxEVT_CHECKBOX, [this, alive](wxCommandEvent& e) {
    if (*alive) OnCheckClicked(DesignIdFromWx(e.GetId()));
  });
  // A drop-down list learns its full height in the screen's font scaling
  // only once it is on the screen: then it grows to it, downwards. The
  // toolkit settles within the first moments after the window shows (up
  // to 3 s on a busy machine).
  m_pFitTimer = std::make_unique<wxTimer>();
  // Shared by the timer, which counts it up, and the show handler, which resets it, so each
  // showing gets the full settling time.
  auto ticks = std::make_shared<int>(0);
  m_pFitTimer->Bind(wxEVT_TIMER, [this, pDlg, alive, ticks](wxTimerEvent&) {
    if (!*alive) return;
    // Looks at direct children only; a list inside a nested pane is not resized here.
    for (wxWindow* w : pDlg->GetChildren()) {
      if (!dynamic_cast<wxChoice*>(w)) continue;
      // The toolkit caches the best size, so without this the old height would be returned again.
      // Lists only grow, and one that is already high enough is left alone.
      w->InvalidateBestSize();
      const int best = w->GetBestSize().y;
      if (w->GetSize().y < best) w->SetSize(w->GetSize().x, best);
    }
    // 60 ticks of 50 ms make the 3 seconds.
    if (++*ticks >= 60) m_pFitTimer->Stop();
  });
  pDlg->Bind(wxEVT_SHOW, [this, alive, ticks](wxShowEvent& e) {
    // Lets the toolkit's own handling of the event go on as well.
    e.Skip();
    if (!*alive || !e.IsShown()) return;
    *ticks = 0;
    m_pFitTimer->Start(50);
  });
  return pDlg;
}

void CBackupDialogBase::OnCreated() {
  wxDialog* pDlg = GetDialog();
  if (!pDlg) return;
  // A dialog that set a least size above its template's would be grown by
  // the toolkit only as it shows, to the right and downwards from where it
  // was centred; it takes that size now, so that it is centred as it shows.
  const wxSize size = pDlg->GetSize();
  const wxSize least = pDlg->GetMinSize();
  // A least size that was not set is -1 in that direction and so loses against the real size.
  const wxSize grown(std::max(size.x, least.x), std::max(size.y, least.y));
  if (grown != size) pDlg->SetSize(grown);
  pDlg->CentreOnParent();
}

BOOL CBackupDialogBase::OnInitDialog() {
  if (wxWindow* pDlg = GetSafeHwnd()) {
    pDlg->SetBackgroundColour(
        wxColour(kBackupDialogBackground[0], kBackupDialogBackground[1], kBackupDialogBackground[2]));
    pDlg->Refresh();
  }
  return TRUE;
}

namespace {
// Text controls never lower than the toolkit shows them whole; the rest of
// the rectangle stays as given.
void KeepReadableHeight(wxWindow* w, const CRect& rc) {
  // Left, top and width stay, so extra height goes downwards; the row below must leave room for
  // it.
  const int best = w->GetBestSize().y;
  if (rc.Height() < best) w->SetSize(rc.left, rc.top, rc.Width(), best);
}
}  // namespace

// The label belongs to the dialog window, which deletes it with its other children, as it does for
// all controls made here; callers must not delete the returned pointer.
wxStaticText* CBackupDialogBase::AddLabel(UINT nID, const CString& strText, const CRect& rc, std::uint32_t nStyle) {
  wxWindow* pDlg = GetSafeHwnd();
  if (!pDlg) return nullptr;
  auto* w = new wxStaticText(pDlg, WxIdFromDesign(nID), ToWx(strText), wxPoint(rc.left, rc.top),
                             wxSize(rc.Width(), rc.Height()), wxST_NO_AUTORESIZE);
  w->SetFont(pDlg->GetFont());
  if (nStyle & ResStyle::SS_CENTERIMAGE) {
    // One line centred in the row; never lower than the line itself.
    const int line =
        std::max(w->GetTextExtent(ToWx(strText.IsEmpty() ? CString(L"Ag") : strText)).y, w->GetCharHeight());
    // In a row 24 high a line of 16 starts 4 below the top. A line as high as the row or higher
    // starts at the top, so it cannot move up into the row above.
    const int top = line >= rc.Height() ? rc.top : rc.top + (rc.Height() - line) / 2;
    w->SetSize(rc.left, top, rc.Width(), line);
  } else {
    w->Wrap(rc.Width());
    // The size is set again after wrapping, so the label fills the given rectangle whatever the
    // wrapping did.
    w->SetSize(rc.left, rc.top, rc.Width(), rc.Height());
  }
  return w;
}

wxTextCtrl* CBackupDialogBase::AddEdit(UINT nID, const CRect& rc, std::uint32_t nStyle) {
  wxWindow* pDlg = GetSafeHwnd();
  if (!pDlg) return nullptr;
  long style = 0;
  if (nStyle & ResStyle::ES_MULTILINE) style |= wxTE_MULTILINE;
  if (nStyle & ResStyle::ES_READONLY) style |= wxTE_READONLY;
  if (nStyle & ResStyle::WS_VSCROLL) style |= wxVSCROLL;
  // Scrolling sideways only makes sense with unwrapped lines, so the two styles go together.
  if (nStyle & ResStyle::WS_HSCROLL) style |= wxHSCROLL | wxTE_DONTWRAP;
  // A multi-line edit of the toolkit takes Enter as a line break by itself
  // (ES_WANTRETURN); a single-line one passes it to the default button.
  auto* w = new wxTextCtrl(pDlg, WxIdFromDesign(nID), wxEmptyString, wxPoint(rc.left, rc.top),
                           wxSize(rc.Width(), rc.Height()), style);
  w->SetFont(pDlg->GetFont());
  // The control keeps its own copy of the validator, so a temporary is enough. It filters typed
  // characters; the parsing functions still cope with other text that reaches the field.
  if (nStyle & ResStyle::ES_NUMBER) w->SetValidator(wxTextValidator(wxFILTER_DIGITS));
  // A multi-line field scrolls or wraps within its rectangle and keeps the height it was given.
  if (!(nStyle & ResStyle::ES_MULTILINE)) KeepReadableHeight(w, rc);
  return w;
}

wxButton* CBackupDialogBase::AddButton(UINT nID, const CString& strText, const CRect& rc, bool bDefault) {
  wxWindow* pDlg = GetSafeHwnd();
  if (!pDlg) return nullptr;
  auto* w =
      new wxButton(pDlg, WxIdFromDesign(nID), ToWx(strText), wxPoint(rc.left, rc.top), wxSize(rc.Width(), rc.Height()));
  w->SetFont(pDlg->GetFont());
  if (bDefault) w->SetDefault();
  KeepReadableHeight(w, rc);
  return w;
}

wxCheckBox* CBackupDialogBase::AddCheckBox(UINT nID, const CString& strText, const CRect& rc) {
  wxWindow* pDlg = GetSafeHwnd();
  if (!pDlg) return nullptr;
  auto* w = new wxCheckBox(pDlg, WxIdFromDesign(nID), ToWx(strText), wxPoint(rc.left, rc.top),
                           wxSize(rc.Width(), rc.Height()));
  w->SetFont(pDlg->GetFont());
  KeepReadableHeight(w, rc);
  return w;
}

// The height of rc is not used. The list is returned empty, and the timer from CreateDialogWindow
// may still make it higher once the window shows.
wxChoice* CBackupDialogBase::AddDropList(UINT nID, const CRect& rc) {
  wxWindow* pDlg = GetSafeHwnd();
  if (!pDlg) return nullptr;
  auto* w = new wxChoice(pDlg, WxIdFromDesign(nID), wxPoint(rc.left, rc.top), wxSize(rc.Width(), -1));
  w->SetFont(pDlg->GetFont());
  // As high as the toolkit draws a list with a line of text in it.
  w->Append(L"Ag");
  // Measured with the sample entry in place, before Clear removes it; the invalidation keeps a
  // cached size from before the entry out of the result.
  w->InvalidateBestSize();
  const int h = w->GetBestSize().y;
  w->Clear();
  w->SetSize(rc.left, rc.top, rc.Width(), h);
  return w;
}

// The largest client height that fits the usable area of the window's display, or of the first
// display if the window is on none. Without a window there is no limit. With an area of 1040, a
// frame not yet known and unscaled lengths, it is 1040 - 32 - 16 = 992.
int GetDialogClientHeightLimit(wxWindow* pDlg, UINT dpi) {
  if (!pDlg) return INT_MAX;
  const int index = wxDisplay::GetFromWindow(pDlg);
  const wxRect area = wxDisplay(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index)).GetClientArea();
  // The title bar, which the toolkit may not know of before the window
  // manager framed the window, and a little air.
  const int frame = std::max(pDlg->GetSize().y - pDlg->GetClientSize().y, ScaleForDpi(32, dpi));
  return area.height - frame - ScaleForDpi(16, dpi);
}

// Changes the height and keeps the width. The position is looked at afterwards, because the
// overlap depends on the new size.
void SetDialogClientHeight(wxWindow* pDlg, int nHeight) {
  if (!pDlg) return;
  pDlg->SetClientSize(pDlg->GetClientSize().x, nHeight);
  // A window that grew below the screen's edge moves up, as far as its top allows.
  const int index = wxDisplay::GetFromWindow(pDlg);
  const wxRect area = wxDisplay(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index)).GetClientArea();
  const wxRect rc = pDlg->GetScreenRect();
  // GetBottom is the last row inside a rectangle, hence the + 1. In an area from 0 to 1039 a
  // window 700 high at 400 ends at 1099 and moves to 340; one 1100 high would land at -60 and is
  // held at 0, so its title bar stays reachable.
  if (rc.GetBottom() > area.GetBottom()) pDlg->Move(rc.x, std::max(area.y, area.GetBottom() + 1 - rc.height));
}
