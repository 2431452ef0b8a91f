/*
 * Connects the document model to whatever user interface is installed and supplies the parts that
 * need none. Calls for the clipboard, message boxes and the active document go through an
 * installed service pointer and fall back to a fixed result while it is null. Clipboard text
 * becomes byte blocks on the way out and is decoded from a private snapshot on the way in.
 * Separately, a locked table gives window messages and clipboard formats their ids.
 */
#include "framework/model/UiInterfaces.h"

#include <mutex>
#include <string>
#include <unordered_map>

#include "framework/util/ProgramFolders.h"
#include "framework/util/ProgramLog.h"
#include "platform/os/Encoding.h"
#include "resources/ActiveResourceModule.h"

BOOL g_bNavigationLayout = 0;

namespace {

// Window messages and clipboard formats share one table, as on the system
// the program was designed for, so no id ever means two names.
struct NameTable {
  // Guards both maps and the counter; the maps must stay exact inverses of each other, so they are
  // changed under one lock.
  std::mutex lock;
  std::unordered_map<std::wstring, UINT> ids;
  std::unordered_map<UINT, std::wstring> names;
  // The first name registered gets 0xC000, the second 0xC001; up to 0xFFFF there is room for 16384
  // names.
  UINT next = 0xC000;
};

// Never destroyed, so that objects of static lifetime may still ask for ids
// while the program exits.
NameTable& GetNameTable() {
  static NameTable* table = new NameTable;
  return *table;
}

// Returns 0, which is never a valid id here, for a null or empty name. Names are compared exactly,
// so two spellings that differ in case get two ids.
UINT RegisterName(LPCWSTR lpszName) {
  if (!lpszName || !*lpszName) return 0;
  NameTable& table = GetNameTable();
  std::lock_guard<std::mutex> guard(table.lock);
  const std::wstring name(lpszName);
  auto it = table.ids.find(name);
  if (it != table.ids.end()) return it->second;
  // Tested after the lookup, so names registered earlier keep their ids even when new ones are
  // refused.
  if (table.next > 0xFFFF) return 0;  // the id range is used up
  const UINT id = table.next++;
  table.ids.emplace(name, id);
  table.names.emplace(id, name);
  return id;
}

// Plain pointers without a lock, which is why they belong to the user-interface thread. The
// functions below test them for null before calling through them.
IClipboardService* g_pClipboard = nullptr;
IMessageBoxService* g_pMessageBox = nullptr;
IFileNamePrompt* g_pFileNamePrompt = nullptr;
IMainWindowService* g_pMainWindow = nullptr;

}  // namespace

UINT RegisterWindowMessageW(LPCWSTR lpszName) { return RegisterName(lpszName); }
UINT RegisterClipboardFormatW(LPCWSTR lpszName) { return RegisterName(lpszName); }

CString GetRegisteredName(UINT nID) {
  NameTable& table = GetNameTable();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.names.find(nID);
  return it == table.names.end() ? CString() : CString(it->second);
}

// The mask names the text alone, so the zeros for images, state and parameter are placeholders
// that the control must not take.
HTREEITEM CTreeCtrl::InsertItem(LPCTSTR lpszItem, HTREEITEM hParent, HTREEITEM hInsertAfter) {
  return InsertItem(TVIF_TEXT, lpszItem, 0, 0, 0, 0, 0, hParent, hInsertAfter);
}

// --- Clipboard --------------------------------------------------------------

std::vector<BYTE> TextToUtf16Block(const CString& strText) {
  // Converted first because wchar_t may be wider than 16 bits; a character beyond 0xFFFF then
  // becomes two units.
  const std::u16string units = kv::os::WideToUtf16(strText.GetStdString());
  std::vector<BYTE> block;
  block.reserve((units.size() + 1) * 2);
  for (char16_t u : units) {
    // Low byte first, whatever the machine's own byte order: "Ab" gives 41 00 62 00 and then the
    // two zero bytes.
    block.push_back(static_cast<BYTE>(u & 0xFF));
    block.push_back(static_cast<BYTE>(u >> 8));
  }
  block.push_back(0);
  block.push_back(0);
  return block;
}

CString Utf16BlockToText(const std::vector<BYTE>& block) {
  std::u16string units;
  // Needs a whole pair of bytes, so a block of 5 bytes yields at most 2 units and an empty block
  // an empty text.
  for (std::size_t i = 0; i + 1 < block.size(); i += 2) {
    const char16_t u = static_cast<char16_t>(block[i] | (block[i + 1] << 8));
    if (u == 0) break;
    units.push_back(u);
  }
  return CString(kv::os::Utf16ToWide(units));
}

namespace {

CString Utf8BlockToText(const std::vector<BYTE>& block) {
  // Stops at the end of the block as well as at a zero, because a block from elsewhere may lack
  // the terminator.
  std::size_t n = 0;
  while (n < block.size() && block[n] != 0) ++n;
  return CString(kv::os::FromUtf8(std::string_view(reinterpret_cast<const char*>(block.data()), n)));
}

std::vector<BYTE> TextToUtf8Block(const CString& strText) {
  const std::string bytes = kv::os::ToUtf8(strText.GetStdString());
  std::vector<BYTE> block(bytes.begin(), bytes.end());
  block.push_back(0);
  return block;
}

}  // namespace

void SetClipboardService(IClipboardService* pService) { g_pClipboard = pService; }
IClipboardService* GetClipboardService() { return g_pClipboard; }

BOOL IsClipboardFormatAvailable(UINT nFormat) {
  return g_pClipboard ? g_pClipboard->IsFormatAvailable(nFormat) : FALSE;
}

BOOL SetClipboardText(const CString& strText) {
  if (!g_pClipboard) return FALSE;
  // Both formats go in one SetData call, since a second call would replace what the first had set.
  CClipboardData data;
  data[CF_UNICODETEXT] = TextToUtf16Block(strText);
  data[CF_TEXT] = TextToUtf8Block(strText);
  return g_pClipboard->SetData(data);
}

BOOL GetClipboardText(CString& strText) {
  COleDataObject data;
  if (!data.AttachClipboard()) return FALSE;
  return data.GetText(CF_UNICODETEXT, strText) || data.GetText(CF_TEXT, strText);
}

void COleDataSource::CacheGlobalData(UINT nFormat, std::vector<BYTE> block) { m_data[nFormat] = std::move(block); }

BOOL COleDataSource::SetClipboard() { return g_pClipboard ? g_pClipboard->SetData(m_data) : FALSE; }

BOOL COleDataObject::AttachClipboard() {
  // Dropping the old data first means that a failed attach leaves the object empty and detached,
  // not showing an earlier snapshot.
  Release();
  if (!g_pClipboard) return FALSE;
  CClipboardData data;
  if (!g_pClipboard->GetData(data)) return FALSE;
  Attach(std::move(data));
  return TRUE;
}

void COleDataObject::Attach(CClipboardData data) {
  m_data = std::move(data);
  m_bAttached = TRUE;
}

void COleDataObject::Release() {
  m_data.clear();
  m_bAttached = FALSE;
}

BOOL COleDataObject::IsDataAvailable(UINT nFormat) const { return m_data.count(nFormat) ? TRUE : FALSE; }

BOOL COleDataObject::GetGlobalData(UINT nFormat, std::vector<BYTE>& block) const {
  auto it = m_data.find(nFormat);
  if (it == m_data.end()) return FALSE;
  block = it->second;
  return TRUE;
}

BOOL COleDataObject::GetText(UINT nFormat, CString& strText) const {
  auto it = m_data.find(nFormat);
  if (it == m_data.end()) return FALSE;
  // CF_TEXT is the single 8-bit case; any other id, private formats included, is decoded as
  // UTF-16LE.
  strText = nFormat == CF_TEXT ? Utf8BlockToText(it->second) : Utf16BlockToText(it->second);
  return TRUE;
}

// Presence decides, not content: a private block that holds an empty text ends the search with
// that empty text.
BOOL COleDataObject::GetTextWithFallback(UINT nPrivateFormat, CString& strText) const {
  return GetText(nPrivateFormat, strText) || GetText(CF_UNICODETEXT, strText) || GetText(CF_TEXT, strText);
}

// --- Message boxes, file names, main window -----------------------------------

void SetMessageBoxService(IMessageBoxService* pService) { g_pMessageBox = pService; }
IMessageBoxService* GetMessageBoxService() { return g_pMessageBox; }

int AfxMessageBox(LPCTSTR lpszText, UINT nType, UINT nIDHelp) {
  const CString strText(lpszText);
  if (g_pMessageBox) return g_pMessageBox->MessageBox(strText, GetApplicationName(), nType, nIDHelp);
  // Nobody can answer: log the question and take the answer that changes nothing.
  WriteLog(CString(L"Message box without a user interface: ") + strText);
  // The mask strips the icon bits: MB_YESNO | MB_ICONQUESTION is 0x24, which leaves 4 and so IDNO.
  // AskYesNo therefore gives FALSE without a service.
  switch (nType & MB_TYPEMASK) {
    case MB_OK:
      return IDOK;
    case MB_YESNO:
      return IDNO;
    default:
      return IDCANCEL;
  }
}

int AfxMessageBox(UINT nIDPrompt, UINT nType, UINT nIDHelp) {
  // A help id of -1 means none was given; the prompt's own resource id then serves as the help id.
  return AfxMessageBox(LoadResString(nIDPrompt), nType, nIDHelp == static_cast<UINT>(-1) ? nIDPrompt : nIDHelp);
}

BOOL AskYesNo(const CString& strQuestion) {
  return AfxMessageBox(strQuestion, MB_YESNO | MB_ICONQUESTION) == IDYES ? TRUE : FALSE;
}

void SetFileNamePrompt(IFileNamePrompt* pPrompt) { g_pFileNamePrompt = pPrompt; }
IFileNamePrompt* GetFileNamePrompt() { return g_pFileNamePrompt; }

void SetMainWindowService(IMainWindowService* pService) { g_pMainWindow = pService; }
IMainWindowService* GetMainWindowService() { return g_pMainWindow; }

CTreeDocument* GetActiveTreeDocument() { return g_pMainWindow ? g_pMainWindow->GetActiveTreeDocument() : nullptr; }
