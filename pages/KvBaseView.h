#pragma once
// The base of the program's five pages (start, definitions, history,
// restore, help and info). A page is the form of one top-level page folder:
// a title and a subtitle at the top, below them the page's own controls,
// which the page creates itself and places in the space left. The page never
// scrolls as a whole; a page that holds more than fits scrolls inside its own
// controls.
//
// Each page supplies CreateControls (once), Refresh (reload from the project
// and the engine) and Layout (place the controls below the header).
#include <wx/font.h>

#include "framework/ui/TreeFormView.h"
#include "platform/mfc/CString.h"

class COrdner;
class CProjektDokument;
class CProjektRoot;
class wxStaticText;

inline constexpr UINT IDD_KV_PAGE = 3010;
inline constexpr UINT IDC_KV_PAGE_TITLE = 7501;
inline constexpr UINT IDC_KV_PAGE_SUBTITLE = 7502;

// The title of a page by its folder's page kind in the active language; the
// folder's own label for kind 0 and any other value.
CString GetPageKindTitle(int nKind, const CString& strLabel);

// What the start page asks of the definitions page, which takes it at its
// next refresh and resets it: the backup to select (-1: none) and whether to
// start a new backup.
extern int g_nPendingDefinitionIndex;
extern bool g_bPendingDefinitionCreate;

class CKvBaseView : public CTreeFormView {
  DECLARE_DYNAMIC(CKvBaseView)

 public:
  CKvBaseView();
  ~CKvBaseView() override;

  void SetEntry(CTreeEntry* pEntry) override;
  CTreeEntry* GetTypedEntry() override;
  void UpdateFromEntry() override;
  void OnEntryChanged() override;
  void OnInitialUpdate() override;
  void OnUpdate(CView* pSender, LPARAM lHint, CObject* pHint) override;
  void OnSize(int cx, int cy) override;

  COrdner* GetFolder() const { return m_pFolder; }
  // The folder while the active project still holds it, else null.
  COrdner* GetLiveFolder() const;
  BOOL IsPageInitialized() const { return m_bInitialized; }
  // The project root the page folder belongs to (its parent), or null.
  CProjektRoot* GetProjectRoot() const;
  // The document of that root, or null.
  CProjektDokument* GetProjectDocument() const;
  wxStaticText* GetTitleControl() const { return m_pTitle; }
  wxStaticText* GetSubtitleControl() const { return m_pSubtitle; }

  // Shows the first top-level folder of that page kind through a mark hint
  // to all views of the document; FALSE when there is none.
  BOOL ShowPageOfKind(int nKind);

  // Places the header and the page for the current client size.
  void PlaceFromClient();

 protected:
  virtual void CreateControls() = 0;
  virtual void Refresh() = 0;
  // Places the page's controls between left and left + width, from top down
  // to the coordinate bottom (not a height).
  virtual void Layout(int left, int top, int width, int bottom) = 0;

  void CreateHeaderControls();
  // Places title and subtitle; the y where the content begins.
  int LayoutHeader(int left, int top, int width);
  // The page's DPI: the window's, 96 without one.
  UINT GetPageDpi() const;
  // Title and subtitle of the folder's page kind in the active language
  // (nothing without a folder); a text that did not change is not set again.
  void RefreshHeaderTexts();

 private:
  bool SetHeaderTexts(const CString& strTitle, const CString& strSubtitle);

  COrdner* m_pFolder = nullptr;
  BOOL m_bInitialized = FALSE;
  wxFont m_fontTitle;
  wxStaticText* m_pTitle = nullptr;
  wxStaticText* m_pSubtitle = nullptr;
};
