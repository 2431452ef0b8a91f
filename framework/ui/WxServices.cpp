/*
 * Connects the program's service interfaces to the toolkit: clipboard, message boxes, the save
 * prompt, the main window and the message pump. InstallUiServices builds one set of services and
 * registers their addresses; UninstallUiServices withdraws them before it frees the set. Clipboard
 * data passes between the program's byte blocks and toolkit data objects, with the clipboard held
 * open only by a scoped lock. The set also carries a hook that shrinks file and folder choosers
 * that are too large for their screen.
 */
#include "framework/ui/WxServices.h"

#include <dlfcn.h>
#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/dirdlg.h>
#include <wx/display.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/toplevel.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include <algorithm>
#include <memory>

#include "framework/ui/Choosers.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/TestTargets.h"
#include "framework/ui/Wnd.h"
#include "framework/ui/WxText.h"
#include "framework/util/LangText.h"
#include "framework/util/MessagePump.h"
#include "platform/os/KnownFolders.h"

namespace {

constexpr UINT kFirstRegisteredId = 0xC000;

// The block ends with a zero byte, as CF_TEXT readers expect: "ä" becomes C3 A4 00.
std::vector<BYTE> Utf8Block(const wxString& text) {
  const wxScopedCharBuffer utf8 = text.utf8_str();
  std::vector<BYTE> block(utf8.data(), utf8.data() + utf8.length());
  block.push_back(0);
  return block;
}

// CF_TEXT is taken as UTF-8 up to the first zero byte or the end of the block, so a block without
// a terminator is not read past its end.
wxString TextOfBlock(UINT nFormat, const std::vector<BYTE>& block) {
  if (nFormat == CF_TEXT) {
    size_t n = 0;
    while (n < block.size() && block[n] != 0) ++n;
    return wxString::FromUTF8(reinterpret_cast<const char*>(block.data()), n);
  }
  return ToWx(Utf16BlockToText(block));
}

// The registered formats: names are handed out from 0xC000 upwards without gaps.
template <class Fn>
void ForEachRegisteredFormat(Fn fn) {
  for (UINT id = kFirstRegisteredId; id < 0x10000; ++id) {
    const CString name = GetRegisteredName(id);
    // Because the ids have no gaps, the first empty name ends the search; otherwise each call
    // would try all 16384 ids up to 0xFFFF.
    if (name.IsEmpty()) break;
    fn(id, name);
  }
}

// Holds the clipboard open for one scope and closes it on every way out, but only if this object
// opened it. Test it before using the clipboard.
class ClipboardLock {
 public:
  ClipboardLock() : m_bOpen(wxTheClipboard->Open()) {}
  ~ClipboardLock() {
    if (m_bOpen) wxTheClipboard->Close();
  }
  explicit operator bool() const { return m_bOpen; }

 private:
  bool m_bOpen;
};

}  // namespace

// --- Clipboard ----------------------------------------------------------------

BOOL CWxClipboardService::SetData(const CClipboardData& data) {
  auto composite = std::make_unique<wxDataObjectComposite>();
  bool bText = false;
  for (const auto& [nFormat, block] : data) {
    if (nFormat == CF_UNICODETEXT || nFormat == CF_TEXT) {
      // Both text formats end up in one text object, so whichever comes second in the map is
      // skipped.
      if (bText) continue;
      // The wide form wins when both are offered.
      auto it = data.find(CF_UNICODETEXT);
      const UINT nTextFormat = it != data.end() ? CF_UNICODETEXT : CF_TEXT;
      composite->Add(new wxTextDataObject(TextOfBlock(nTextFormat, data.at(nTextFormat))));
      bText = true;
      continue;
    }
    const CString name = GetRegisteredName(nFormat);
    if (name.IsEmpty()) continue;  // a predefined format this system has no counterpart for
    auto* custom = new wxCustomDataObject(wxDataFormat(ToWx(name)));
    // The custom object copies the bytes, and the composite owns the object once it is added.
    custom->SetData(block.size(), block.data());
    composite->Add(custom);
  }
  // Everything is converted before the clipboard is opened. If opening fails, the composite is
  // still ours and is freed on return; after release() the clipboard owns it.
  ClipboardLock lock;
  if (!lock) return FALSE;
  return wxTheClipboard->SetData(composite.release()) ? TRUE : FALSE;
}

BOOL CWxClipboardService::GetData(CClipboardData& data) {
  data.clear();
  ClipboardLock lock;
  if (!lock) return FALSE;
  if (wxTheClipboard->IsSupported(wxDF_UNICODETEXT) || wxTheClipboard->IsSupported(wxDF_TEXT)) {
    wxTextDataObject text;
    if (wxTheClipboard->GetData(text)) {
      // One text fills both entries, so a reader finds the wide and the narrow form whichever of
      // them was offered.
      data[CF_UNICODETEXT] = TextToUtf16Block(FromWx(text.GetText()));
      data[CF_TEXT] = Utf8Block(text.GetText());
    }
  }
  // Only formats whose names are registered in this process can be found, so a reader has to
  // register its format before calling GetData.
  ForEachRegisteredFormat([&](UINT id, const CString& name) {
    const wxDataFormat format(ToWx(name));
    if (!wxTheClipboard->IsSupported(format)) return;
    wxCustomDataObject custom(format);
    if (!wxTheClipboard->GetData(custom)) return;
    const auto* p = static_cast<const BYTE*>(custom.GetData());
    data[id] = std::vector<BYTE>(p, p + custom.GetSize());
  });
  // TRUE means that the clipboard could be opened; data may still be empty.
  return TRUE;
}

BOOL CWxClipboardService::IsFormatAvailable(UINT nFormat) {
  ClipboardLock lock;
  if (!lock) return FALSE;
  // Either text format answers for both, in line with GetData, which supplies both from one text.
  if (nFormat == CF_UNICODETEXT || nFormat == CF_TEXT)
    return (wxTheClipboard->IsSupported(wxDF_UNICODETEXT) || wxTheClipboard->IsSupported(wxDF_TEXT)) ? TRUE : FALSE;
  const CString name = GetRegisteredName(nFormat);
  if (name.IsEmpty()) return FALSE;
  return wxTheClipboard->IsSupported(wxDataFormat(ToWx(name))) ? TRUE : FALSE;
}

// --- Message boxes --------------------------------------------------------------

static wxWindow* MessageBoxParent() {
  // The window the user is answering in: the newest shown top level that
  // takes input (a dialog of our own base leaves the main window disabled
  // beneath it). A box owned by the main window instead hands the focus back
  // to the disabled main window when it closes, and without a window manager
  // the main window then covers the dialog.
  for (auto it = wxTopLevelWindows.rbegin(); it != wxTopLevelWindows.rend(); ++it) {
    auto* top = dynamic_cast<wxTopLevelWindow*>(*it);
    if (top && top->IsShown() && top->IsEnabled() && !top->IsBeingDeleted()) return top;
  }
  // When no window qualifies, the application's top window serves, or no parent at all before
  // there is an application.
  return wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
}

int CWxMessageBoxService::MessageBox(const CString& strText, const CString& strCaption, UINT nType, UINT /*nIDHelp*/) {
  long style = wxCENTRE;
  // The type packs the button set into the low four bits and the icon into the next four: MB_YESNO
  // | MB_ICONQUESTION is 0x24, which splits into 0x04 and 0x20.
  const UINT kind = nType & MB_TYPEMASK;
  switch (kind) {
    case MB_YESNO:
      style |= wxYES_NO | wxNO_DEFAULT;
      break;
    // The save question: Yes (save) is the default, as the toolkit's own
    // save questions have it, so that Enter keeps the work; Escape and the
    // close box give Cancel. A plain yes/no confirms a deletion or a run:
    // No stays its default.
    case MB_YESNOCANCEL:
      style |= wxYES_NO | wxCANCEL | wxYES_DEFAULT;
      break;
    case MB_OKCANCEL:
      style |= wxOK | wxCANCEL;
      break;
    // MB_OK and any set not listed above show a single OK button and are answered with IDOK below.
    default:
      style |= wxOK;
      break;
  }
  switch (nType & 0x00F0) {
    case MB_ICONSTOP:
      style |= wxICON_ERROR;
      break;
    case MB_ICONQUESTION:
      style |= wxICON_QUESTION;
      break;
    case MB_ICONEXCLAMATION:
      style |= wxICON_WARNING;
      break;
    case MB_ICONINFORMATION:
      style |= wxICON_INFORMATION;
      break;
    default:
      break;
  }
  wxWindow* pParent = MessageBoxParent();
  // ShowModal blocks until the user answers, so a notice sent after it would come only when the
  // box has closed.
  NotifyMessageShown(strText, strCaption);
  wxMessageDialog dlg(pParent, ToWx(strText), ToWx(strCaption), style);
  // The labels are set by hand so that the buttons follow the program's language rather than the
  // desktop's. Each setter has to match the button set chosen above.
  const wxString yes = ToWx(GetLangText(L"&Ja", L"&Yes"));
  const wxString no = ToWx(GetLangText(L"&Nein", L"&No"));
  const wxString ok = ToWx(GetLangText(L"OK", L"OK"));
  const wxString cancel = ToWx(GetLangText(L"Abbrechen", L"Cancel"));
  if (kind == MB_YESNO)
    dlg.SetYesNoLabels(yes, no);
  else if (kind == MB_YESNOCANCEL)
    dlg.SetYesNoCancelLabels(yes, no, cancel);
  else if (kind == MB_OKCANCEL)
    dlg.SetOKCancelLabels(ok, cancel);
  else
    dlg.SetOKLabel(ok);
  const int r = dlg.ShowModal();
  switch (kind) {
    case MB_YESNO:
      // Whatever is not a clear Yes counts as No, and in the two cases below whatever is not
      // recognised counts as Cancel, so closing a box never confirms anything.
      return r == wxID_YES ? IDYES : IDNO;
    case MB_YESNOCANCEL:
      return r == wxID_YES ? IDYES : r == wxID_NO ? IDNO : IDCANCEL;
    case MB_OKCANCEL:
      return r == wxID_OK ? IDOK : IDCANCEL;
    default:
      return IDOK;
  }
}

// --- File names -------------------------------------------------------------------

wxString GetFolderChooserStart(const CString& strField) {
  wxString field = ToWx(strField);
  // Trims the right end, then the left, in place: "  /data/plans " becomes "/data/plans".
  field.Trim(true).Trim(false);
  if (!field.empty() && wxFileName::DirExists(field)) {
    wxFileName dir = wxFileName::DirName(field);
    // A relative folder is resolved against the current directory, so the chooser gets a full
    // path.
    dir.MakeAbsolute();
    return dir.GetPath();
  }
  return wxGetHomeDir();
}

wxString GetFileChooserStart() {
  // The documents folder may be unknown or not exist; the home folder then takes its place.
  const wxString documents = ToWx(CString(kv::os::DocumentsFolder()));
  if (!documents.empty() && wxFileName::DirExists(documents)) return documents;
  return wxGetHomeDir();
}

// The order of the pairs fixes the filter index: 0 for .kvlprj and 1 for .xkvlprj.
// AppendProjectExtension and PromptSaveFileName rely on it, so both languages must keep the same
// order.
CString GetProjectFileWildcard() {
  return GetLangText(L"Projektdateien (*.kvlprj)|*.kvlprj|XML-Projektdateien (*.xkvlprj)|*.xkvlprj",
                     L"Project files (*.kvlprj)|*.kvlprj|XML project files (*.xkvlprj)|*.xkvlprj");
}

// An extension of either project type is kept, in any case of letters, even against the chosen
// filter; otherwise the filter decides. "Haus" with filter 1 becomes "Haus.xkvlprj", and
// "Haus.txt" with filter 0 becomes "Haus.txt.kvlprj".
CString AppendProjectExtension(const CString& strPath, int nFilterIndex) {
  if (strPath.IsEmpty()) return strPath;
  const wxString path = ToWx(strPath);
  const wxString lower = path.Lower();
  if (lower.EndsWith(".kvlprj") || lower.EndsWith(".xkvlprj")) return strPath;
  return FromWx(path + (nFilterIndex == 1 ? wxString(".xkvlprj") : wxString(".kvlprj")));
}

BOOL CWxFileNamePrompt::PromptSaveFileName(const CString& strProposedName, CString& strPath) {
  const wxFileName proposed(ToWx(strProposedName));
  wxWindow* pParent = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
  CFileChooserDialog dlg(pParent, ToWx(GetLangText(L"Speichern unter", L"Save As")), proposed.GetPath(),
                         proposed.GetFullName(), ToWx(GetProjectFileWildcard()), wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  // Preselects the filter of the proposed name, so saving an XML project again offers XML first.
  dlg.SetFilterIndex(proposed.GetExt().Lower() == "xkvlprj" ? 1 : 0);
  // Cancelling leaves strPath as the caller passed it.
  if (dlg.ShowModal() != wxID_OK) return FALSE;
  strPath = AppendProjectExtension(FromWx(dlg.GetPath()), dlg.GetFilterIndex());
  return strPath.IsEmpty() ? FALSE : TRUE;
}

// --- Main window ----------------------------------------------------------------------

BOOL CWxMainWindowService::PostCommand(UINT nID, LPARAM lParam) {
  if (!m_pFrame) return FALSE;
  auto* event = new wxCommandEvent(wxEVT_MENU, WxIdFromDesign(nID));
  event->SetExtraLong(static_cast<long>(lParam));
  event->SetEventObject(m_pFrame);
  // The event is queued, not handled here: the call returns before the command runs, so lParam
  // must still be valid later. The queue takes ownership of the event.
  wxQueueEvent(m_pFrame->GetEventHandler(), event);
  return TRUE;
}

void CWxMainWindowService::SetStatusText(const CString& strText) {
  if (m_pFrame && m_pFrame->GetStatusBar()) m_pFrame->SetStatusText(ToWx(strText), 0);
}

// The indicator is the second field, so on a status bar with a single field the text is dropped.
void CWxMainWindowService::SetStatusIndicatorText(const CString& strText) {
  if (m_pFrame && m_pFrame->GetStatusBar() && m_pFrame->GetStatusBar()->GetFieldsCount() > 1)
    m_pFrame->SetStatusText(ToWx(strText), 1);
}

CTreeDocument* CWxMainWindowService::GetActiveTreeDocument() { return m_getDocument ? m_getDocument() : nullptr; }

// --- Pump and installation ---------------------------------------------------------

int PumpToolkitMessages() {
  if (!wxTheApp) return 0;
  // Queued events come first, then whatever the active loop has pending, then one round of idle
  // work. Handlers run inside this call, so the caller's state may have changed when it returns.
  wxTheApp->ProcessPendingEvents();
  if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) {
    while (loop->Pending()) loop->Dispatch();
  }
  wxTheApp->ProcessIdle();
  return 0;
}

namespace {
// The toolkit's file and folder choosers open at a size of their own, at
// 96 DPI 1096 x 822 px: taller than a 1366 x 768 screen. Each opens no
// larger than the work area of its screen with room for a title bar, as the
// program's own dialogs do; where it fits it keeps its size.
class CChooserFit : public wxModalDialogHook {
 public:
  CChooserFit() { Register(); }
  ~CChooserFit() override { Unregister(); }

 protected:
  int Enter(wxDialog* pDialog) override {
    // The hook is told of every modal dialog, so other kinds are passed over. wxID_NONE lets the
    // dialog open normally; any other value would become its result without it being shown.
    if (!dynamic_cast<wxFileDialog*>(pDialog) && !dynamic_cast<wxDirDialog*>(pDialog)) return wxID_NONE;
    // The chooser takes its size when it shows: it is fitted right after.
    wxWeakRef<wxDialog> dialog(pDialog);
    // The call runs later from the event loop, when the dialog may already be gone; the weak
    // reference is null in that case.
    wxTheApp->CallAfter([dialog] {
      if (dialog && dialog->IsShown()) Fit(dialog.get());
    });
    return wxID_NONE;
  }
  static void Fit(wxDialog* pDialog) {
    using SizeFn = void (*)(void*, int*, int*);
    using ResizeFn = void (*)(void*, int, int);
    // The GTK functions are looked up once, among the libraries already loaded. If one is missing
    // the chooser simply keeps its size.
    static const auto getSize = reinterpret_cast<SizeFn>(::dlsym(RTLD_DEFAULT, "gtk_window_get_size"));
    static const auto resize = reinterpret_cast<ResizeFn>(::dlsym(RTLD_DEFAULT, "gtk_window_resize"));
    static const auto move = reinterpret_cast<ResizeFn>(::dlsym(RTLD_DEFAULT, "gtk_window_move"));
    if (!getSize || !resize || !move || !pDialog->GetHandle()) return;
    wxWindow* pParent = pDialog->GetParent();
    // The owner decides which screen counts; when no display is found for it, the first one is
    // used.
    const int index = wxDisplay::GetFromWindow(pParent ? pParent : pDialog);
    const wxRect area = wxDisplay(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index)).GetClientArea();
    const UINT dpi = GetWindowDpi(AfxGetMainWnd());
    // A title bar and a little air, as for the program's own dialogs.
    const int air = ScaleForDpi(16, dpi), titleBar = ScaleForDpi(32, dpi);
    // At 96 DPI the air is 16 and the title bar 32, so a work area of 1366 x 768 allows 1350 x
    // 720. A chooser of 1096 x 822 then becomes 1096 x 720.
    const wxSize limit(area.width - air, area.height - titleBar - air);
    int width = 0, height = 0;
    getSize(pDialog->GetHandle(), &width, &height);
    if (width <= limit.x && height <= limit.y) return;
    width = std::min(width, limit.x);
    height = std::min(height, limit.y);
    resize(pDialog->GetHandle(), width, height);
    // Centred on its owner as before, inside the work area below the title bar.
    const wxRect owner = pParent ? pParent->GetScreenRect() : area;
    // GetRight and GetBottom name the last pixel inside, hence the + 1. The limit above leaves
    // room for air and title bar, so each lower bound stays below its upper bound, as std::clamp
    // requires. For an owner filling a 1366 x 768 area at 0,0 the 1096 x 720 chooser goes to x
    // 135, and y is raised from 24 to 32.
    const int x = std::clamp(owner.x + (owner.width - width) / 2, area.x, area.GetRight() + 1 - width);
    const int y = std::clamp(owner.y + (owner.height - height) / 2, area.y + titleBar, area.GetBottom() + 1 - height);
    move(pDialog->GetHandle(), x, y);
  }
  void Exit(wxDialog*) override {}
};

// One object holds all services, so they appear and vanish together. Constructing it already
// registers the chooser hook, and destroying it removes the hook.
struct InstalledServices {
  CChooserFit chooserFit;
  CWxClipboardService clipboard;
  CWxMessageBoxService messageBox;
  CWxFileNamePrompt fileNamePrompt;
  CWxMainWindowService mainWindow;
};
std::unique_ptr<InstalledServices> g_pServices;
}  // namespace

CWxMainWindowService& InstallUiServices() {
  // A second call changes nothing and returns the same main window service. The reference stays
  // valid until UninstallUiServices.
  if (!g_pServices) {
    g_pServices = std::make_unique<InstalledServices>();
    SetClipboardService(&g_pServices->clipboard);
    SetMessageBoxService(&g_pServices->messageBox);
    SetFileNamePrompt(&g_pServices->fileNamePrompt);
    SetMainWindowService(&g_pServices->mainWindow);
    SetPumpMessagesHook(&PumpToolkitMessages);
  }
  return g_pServices->mainWindow;
}

void UninstallUiServices() {
  if (!g_pServices) return;
  // The hook and the registered pointers are withdrawn first, in reverse order of installation,
  // because they point into the set that the last line frees.
  SetPumpMessagesHook(PumpMessagesHook());
  SetMainWindowService(nullptr);
  SetFileNamePrompt(nullptr);
  SetMessageBoxService(nullptr);
  SetClipboardService(nullptr);
  g_pServices.reset();
}
