#pragma once
// What the document model needs of the user interface, without a toolkit:
// the tree control the entries insert themselves into, menus and command
// states, the clipboard and drag-and-drop data, message boxes, the main
// window, registered message and clipboard-format ids, and the form view an
// entry names. The user-interface layer implements the abstract classes
// with its toolkit and installs them with the Set...Service functions;
// tests install fakes. Every service is optional: without one, the model
// takes the safe default stated at each function and never blocks.
//
// Ownership: an installed service is not owned by the model; whoever
// installs it uninstalls it (Set...Service(nullptr)) before destroying it.
// All of this runs on the user-interface thread only, except the id
// registries, which any thread may use.
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/CString.h"
#include "platform/mfc/Object.h"

using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;

class CTreeDocument;

// ---------------------------------------------------------------------------
// Registered ids. Names map to ids from 0xC000 upwards in the order of first
// registration; one name always gives the same id within the process, and
// window messages and clipboard formats share one table, as designed.

UINT RegisterWindowMessageW(LPCWSTR lpszName);
UINT RegisterClipboardFormatW(LPCWSTR lpszName);
// The registered name of an id; empty for an id nobody registered
// (predefined clipboard formats included).
CString GetRegisteredName(UINT nID);

// Name of the command that a tree document posts to the main window when it
// reports a change.
inline constexpr const wchar_t* kTannfeldDocumentChanged = L"TANNFELDDOCUMENTCHANGED";

// ---------------------------------------------------------------------------
// Tree control. An item handle is opaque; its parameter is the entry it
// shows (LPARAM of a CTreeEntry*), 0 for a placeholder child.

struct KvTreeItem;
using HTREEITEM = KvTreeItem*;

#define TVI_ROOT (reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0x10000)))
#define TVI_FIRST (reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0x0FFFF)))
#define TVI_LAST (reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0x0FFFE)))
#define TVI_SORT (reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0x0FFFD)))

inline constexpr UINT TVIF_TEXT = 0x0001;
inline constexpr UINT TVIF_IMAGE = 0x0002;
inline constexpr UINT TVIF_PARAM = 0x0004;
inline constexpr UINT TVIF_STATE = 0x0008;
inline constexpr UINT TVIF_SELECTEDIMAGE = 0x0020;
inline constexpr UINT TVIF_CHILDREN = 0x0040;

inline constexpr UINT TVIS_SELECTED = 0x0002;
inline constexpr UINT TVIS_BOLD = 0x0010;
inline constexpr UINT TVIS_EXPANDED = 0x0020;

inline constexpr UINT TVE_COLLAPSE = 0x0001;
inline constexpr UINT TVE_EXPAND = 0x0002;
inline constexpr UINT TVE_TOGGLE = 0x0003;

inline constexpr UINT TVGN_ROOT = 0x0000;
inline constexpr UINT TVGN_NEXT = 0x0001;
inline constexpr UINT TVGN_PREVIOUS = 0x0002;
inline constexpr UINT TVGN_PARENT = 0x0003;
inline constexpr UINT TVGN_CHILD = 0x0004;
inline constexpr UINT TVGN_CARET = 0x0009;

class CTreeCtrl {
 public:
  virtual ~CTreeCtrl() = default;

  // Inserts an item under hParent (TVI_ROOT for the top level) after
  // hInsertAfter (an item or TVI_FIRST / TVI_LAST / TVI_SORT). Only the
  // fields named in nMask are taken. Null when it fails.
  virtual HTREEITEM InsertItem(UINT nMask, LPCTSTR lpszItem, int nImage, int nSelectedImage, UINT nState,
                               UINT nStateMask, LPARAM lParam, HTREEITEM hParent, HTREEITEM hInsertAfter) = 0;
  // Deletes the item and all its children.
  virtual BOOL DeleteItem(HTREEITEM hItem) = 0;
  virtual BOOL DeleteAllItems() = 0;
  // TVGN_ROOT, TVGN_NEXT, TVGN_PREVIOUS, TVGN_PARENT, TVGN_CHILD, TVGN_CARET; null when none.
  virtual HTREEITEM GetNextItem(HTREEITEM hItem, UINT nCode) const = 0;
  virtual DWORD_PTR GetItemData(HTREEITEM hItem) const = 0;
  virtual BOOL SetItemData(HTREEITEM hItem, DWORD_PTR dwData) = 0;
  virtual CString GetItemText(HTREEITEM hItem) const = 0;
  virtual BOOL SetItemText(HTREEITEM hItem, LPCTSTR lpszItem) = 0;
  virtual BOOL SetItemImage(HTREEITEM hItem, int nImage, int nSelectedImage) = 0;
  // TVE_EXPAND, TVE_COLLAPSE, TVE_TOGGLE.
  virtual BOOL Expand(HTREEITEM hItem, UINT nCode) = 0;
  virtual BOOL SelectItem(HTREEITEM hItem) = 0;
  virtual BOOL EnsureVisible(HTREEITEM hItem) = 0;

  // Shorthands over the operations above (an implementation that overrides
  // InsertItem brings them back with `using CTreeCtrl::InsertItem;`).
  HTREEITEM InsertItem(LPCTSTR lpszItem, HTREEITEM hParent = TVI_ROOT, HTREEITEM hInsertAfter = TVI_LAST);
  HTREEITEM GetRootItem() const { return GetNextItem(nullptr, TVGN_ROOT); }
  HTREEITEM GetChildItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_CHILD); }
  HTREEITEM GetNextSiblingItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_NEXT); }
  HTREEITEM GetPrevSiblingItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_PREVIOUS); }
  HTREEITEM GetParentItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_PARENT); }
  HTREEITEM GetSelectedItem() const { return GetNextItem(nullptr, TVGN_CARET); }
  BOOL ItemHasChildren(HTREEITEM hItem) const { return GetChildItem(hItem) != nullptr; }
};

// ---------------------------------------------------------------------------
// Menus: a plain description of items that the user-interface layer turns
// into a toolkit menu when it shows one. Positions count from 0.

inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_ENABLED = 0x0000;
inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_UNCHECKED = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;
inline constexpr UINT MF_CHECKED = 0x0008;
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_SEPARATOR = 0x0800;
inline constexpr UINT MF_BYPOSITION = 0x0400;
inline constexpr UINT kMenuItemNotFound = 0xFFFFFFFFu;

class CMenu {
 public:
  CMenu() = default;
  CMenu(const CMenu& other);
  CMenu& operator=(const CMenu& other);
  CMenu(CMenu&&) noexcept = default;
  CMenu& operator=(CMenu&&) noexcept = default;
  ~CMenu() = default;

  // An empty menu that exists (GetSafeHmenu gives non-null).
  BOOL CreateMenu();
  BOOL CreatePopupMenu() { return CreateMenu(); }
  // Empties the menu and makes it not exist. TRUE when it existed.
  BOOL DestroyMenu();
  // Replaces the contents by the menu resource nIDResource of the active
  // language, through the installed menu loader. FALSE (menu left destroyed)
  // when there is no loader or it has no such menu.
  BOOL LoadMenu(UINT nIDResource);
  // Non-null while the menu exists; an identity for the toolkit layer only.
  const void* GetSafeHmenu() const { return m_bExists ? this : nullptr; }

  // MF_STRING (with MF_GRAYED / MF_CHECKED) or MF_SEPARATOR. Creates the
  // menu when it does not exist yet.
  BOOL AppendMenu(UINT nFlags, UINT_PTR nIDNewItem = 0, LPCTSTR lpszNewItem = nullptr);
  // Appends a popup item and returns its (owned) submenu to fill.
  CMenu* AppendPopup(LPCTSTR lpszText);
  BOOL RemoveMenu(UINT nPosition, UINT nFlags);

  int GetMenuItemCount() const;  // -1 when the menu does not exist
  // The command id at a position; (UINT)-1 for a popup, 0 for a separator,
  // (UINT)-1 for a position outside the menu.
  UINT GetMenuItemID(int nPos) const;
  CMenu* GetSubMenu(int nPos) const;
  // By command (searching popups too) or by position; kMenuItemNotFound when absent.
  UINT GetMenuState(UINT nIDItem, UINT nFlags) const;
  CString GetMenuString(UINT nIDItem, UINT nFlags) const;
  // The previous MF_GRAYED|MF_DISABLED bits, or kMenuItemNotFound.
  UINT EnableMenuItem(UINT nIDEnableItem, UINT nEnable);
  // The previous MF_CHECKED bit, or kMenuItemNotFound.
  UINT CheckMenuItem(UINT nIDCheckItem, UINT nCheck);

 private:
  struct Item {
    UINT nFlags = 0;
    UINT nID = 0;
    CString strText;
    std::unique_ptr<CMenu> pPopup;
  };
  Item* FindItem(UINT nIDItem, UINT nFlags);
  const Item* FindItem(UINT nIDItem, UINT nFlags) const;

  BOOL m_bExists = FALSE;
  std::vector<Item> m_items;
};

// Fills a menu with the resource nIDResource in the active language (the
// menu arrives destroyed); FALSE when it has no such menu.
using MenuResourceLoader = std::function<BOOL(UINT nIDResource, CMenu& menu)>;
// An empty function removes the loader.
void SetMenuResourceLoader(MenuResourceLoader loader);
// A loader that reads the menu from the active resource module (German built
// in, or the English module); the program installs it at start.
BOOL LoadMenuFromResources(UINT nIDResource, CMenu& menu);

// The state of one command, asked before a menu or tool item is shown.
// This base records what it is told, so the model's update handlers can be
// tested; the user-interface layer derives to forward to its item.
class CCmdUI {
 public:
  explicit CCmdUI(UINT nID = 0) : m_nID(nID) {}
  virtual ~CCmdUI() = default;

  virtual void Enable(BOOL bOn = TRUE);
  virtual void SetCheck(int nCheck = 1);
  virtual void SetText(LPCTSTR lpszText);

  UINT m_nID;
  // What the handler set; -1 / empty while untouched.
  int m_nEnabled = -1;
  int m_nChecked = -1;
  CString m_strText;
};

// ---------------------------------------------------------------------------
// Clipboard and drag-and-drop data: blocks of bytes under format ids.
// Private formats come from RegisterClipboardFormatW; their blocks hold the
// text as UTF-16LE with a terminating zero. CF_UNICODETEXT is UTF-16LE with
// a zero, CF_TEXT is the 8-bit text (UTF-8 on this system) with a zero.

inline constexpr UINT CF_TEXT = 1;
inline constexpr UINT CF_UNICODETEXT = 13;

using CClipboardData = std::map<UINT, std::vector<BYTE>>;

// UTF-16LE bytes of the text with a terminating zero, and back (stopping at
// the first zero; an odd trailing byte is ignored).
std::vector<BYTE> TextToUtf16Block(const CString& strText);
CString Utf16BlockToText(const std::vector<BYTE>& block);

class IClipboardService {
 public:
  virtual ~IClipboardService() = default;
  // Replaces the clipboard's contents by these formats. FALSE when the
  // clipboard refuses (the old contents then stay).
  virtual BOOL SetData(const CClipboardData& data) = 0;
  // Every format the clipboard offers, with its data. FALSE when the
  // clipboard cannot be opened.
  virtual BOOL GetData(CClipboardData& data) = 0;
  virtual BOOL IsFormatAvailable(UINT nFormat) = 0;
};
void SetClipboardService(IClipboardService* pService);
IClipboardService* GetClipboardService();
// FALSE without a clipboard service.
BOOL IsClipboardFormatAvailable(UINT nFormat);
// Plain text through CF_UNICODETEXT (with CF_TEXT offered too); FALSE
// without a service or when the clipboard refuses.
BOOL SetClipboardText(const CString& strText);
// CF_UNICODETEXT, else CF_TEXT; FALSE when neither is there.
BOOL GetClipboardText(CString& strText);

// The data an entry offers for copying and dragging.
class COleDataSource {
 public:
  COleDataSource() = default;
  virtual ~COleDataSource() = default;

  // The source keeps the block under the format (replacing an earlier one).
  void CacheGlobalData(UINT nFormat, std::vector<BYTE> block);
  const CClipboardData& GetData() const { return m_data; }
  BOOL IsEmpty() const { return m_data.empty() ? TRUE : FALSE; }
  // Hands a copy of the data to the clipboard. Unlike the design's
  // self-owning source, the caller keeps the object. FALSE without a
  // clipboard service or when the clipboard refuses.
  BOOL SetClipboard();

 private:
  CClipboardData m_data;
};

// Data offered by the clipboard or a drop, for pasting.
class COleDataObject {
 public:
  COleDataObject() = default;
  virtual ~COleDataObject() = default;

  // Takes a snapshot of the clipboard; FALSE without a clipboard service or
  // when it cannot be read.
  BOOL AttachClipboard();
  // Drop data (or any other source) handed over by the user-interface layer.
  void Attach(CClipboardData data);
  void Release();
  BOOL IsAttached() const { return m_bAttached; }

  BOOL IsDataAvailable(UINT nFormat) const;
  BOOL GetGlobalData(UINT nFormat, std::vector<BYTE>& block) const;
  // The block of a format as text: UTF-16 for CF_UNICODETEXT and private
  // formats, UTF-8 for CF_TEXT. FALSE when the format is not offered.
  BOOL GetText(UINT nFormat, CString& strText) const;
  // The text under the private format; when that is missing, CF_UNICODETEXT,
  // then CF_TEXT. FALSE when none gives text.
  BOOL GetTextWithFallback(UINT nPrivateFormat, CString& strText) const;

 private:
  BOOL m_bAttached = FALSE;
  CClipboardData m_data;
};

// ---------------------------------------------------------------------------
// Message boxes.

inline constexpr UINT MB_OK = 0x0000;
inline constexpr UINT MB_OKCANCEL = 0x0001;
inline constexpr UINT MB_YESNOCANCEL = 0x0003;
inline constexpr UINT MB_YESNO = 0x0004;
inline constexpr UINT MB_ICONSTOP = 0x0010;
inline constexpr UINT MB_ICONQUESTION = 0x0020;
inline constexpr UINT MB_ICONEXCLAMATION = 0x0030;
inline constexpr UINT MB_ICONINFORMATION = 0x0040;
inline constexpr UINT MB_TYPEMASK = 0x000F;
inline constexpr UINT AFX_IDP_ASK_TO_SAVE = 0xF002;

class IMessageBoxService {
 public:
  virtual ~IMessageBoxService() = default;
  // Shows the box modally; the button pressed (IDOK, IDCANCEL, IDYES, IDNO).
  virtual int MessageBox(const CString& strText, const CString& strCaption, UINT nType, UINT nIDHelp) = 0;
};
void SetMessageBoxService(IMessageBoxService* pService);
IMessageBoxService* GetMessageBoxService();

// The application's message box (caption: the application name). Without a
// service the text goes to the program log and the cautious answer comes
// back: IDOK for MB_OK, IDNO for MB_YESNO, IDCANCEL otherwise.
int AfxMessageBox(LPCTSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);
// The same with a string resource of the active language.
int AfxMessageBox(UINT nIDPrompt, UINT nType = MB_OK, UINT nIDHelp = static_cast<UINT>(-1));
// The yes/no question with the application title; TRUE on Yes.
BOOL AskYesNo(const CString& strQuestion);

// Asks for the name of a file to save a document under.
class IFileNamePrompt {
 public:
  virtual ~IFileNamePrompt() = default;
  // FALSE when the user cancels.
  virtual BOOL PromptSaveFileName(const CString& strProposedName, CString& strPath) = 0;
};
void SetFileNamePrompt(IFileNamePrompt* pPrompt);
IFileNamePrompt* GetFileNamePrompt();

// ---------------------------------------------------------------------------
// The main window, as far as the model reaches it.

class IMainWindowService {
 public:
  virtual ~IMainWindowService() = default;
  // Posts a command (a design id) to the main window; it runs later on the
  // user-interface thread. FALSE when there is no main window.
  virtual BOOL PostCommand(UINT nID, LPARAM lParam) = 0;
  // The text in the status bar's first pane (messages).
  virtual void SetStatusText(const CString& strText) = 0;
  // The text in the status bar's indicator pane (the second one, which
  // shows the project's caption); nothing in the base.
  virtual void SetStatusIndicatorText(const CString& /*strText*/) {}
  // The document of the active frame; null when none is open.
  virtual CTreeDocument* GetActiveTreeDocument() = 0;
};
void SetMainWindowService(IMainWindowService* pService);
IMainWindowService* GetMainWindowService();
// Null without a main window.
CTreeDocument* GetActiveTreeDocument();

// Set when the main frame creates its window (the navigation layout is
// always on then); 0 before.
extern BOOL g_bNavigationLayout;

// A frame window that a document may be asked to close; the user-interface
// layer's frames derive from it.
class CFrameWnd {
 public:
  virtual ~CFrameWnd() = default;
};

// A form view that shows one entry; the entries' hooks receive it.
class IFormView {
 public:
  virtual ~IFormView() = default;
};
