#pragma once
// The base of the program's five pages (start, definitions, history,
// restore, help and info). A page is the form of one top-level page folder:
// a title and a subtitle at the top, below them the page's own controls,
// which the page creates itself and places in the space left. A page
// scrolls inside its own controls; only a page whose layout reports a
// content bottom below the client area scrolls vertically as a whole, and
// it scrolls back to the top as soon as everything fits again.
//
// The page moves its controls itself when it scrolls (see CPageWindow in
// the source): GTK's own scrolling of a panel only shifts the recorded
// places of windowless controls (labels, buttons, group boxes), and those
// scrolled out of view and back were no longer drawn.
//
// Each page supplies CreateControls (once), Refresh (reload from the project
// and the engine) and Layout (place the controls below the header).
#include <wx/font.h>
#include <wx/gdicmn.h>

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
// The help page F1 opens on the page of that kind; the window's page for a
// folder that is none of the five.
CString GetPageHelpTopic(int nKind);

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

  // Places the header and the page for the current client size, at the
  // current scroll position; shows the vertical scroll bar only while the
  // page is higher than the client and scrolls back to the top when it fits.
  void PlaceFromClient();
  // How far the page is scrolled down, in pixels (0 at the top).
  int GetScrollY() const;
  // Whether the page shows its vertical scroll bar (it is higher than its client).
  bool IsScrollBarShown() const { return m_bScrollBarShown; }

  // Colours the page and its controls for the main frame's look (the light
  // one without a main frame) and repaints it. Windows that paint
  // themselves (the job cards) are left alone: they read the look when
  // they paint.
  void ApplyPageLook();
  // The look changed: every page that is open follows it.
  static void ApplyLookToOpenPages();

 protected:
  virtual void CreateControls() = 0;
  virtual void Refresh() = 0;
  // Places the page's controls between left and left + width, from top down
  // to the coordinate bottom (not a height).
  virtual void Layout(int left, int top, int width, int bottom) = 0;
  // The lowest y the last Layout placed a control at, in the coordinates
  // Layout was given; 0 for a page that always fits.
  virtual int GetContentBottom() const { return 0; }
  wxWindow* CreateViewWindow(wxWindow* pParent) override;

  void CreateHeaderControls();
  // Places title and subtitle; the y where the content begins.
  int LayoutHeader(int left, int top, int width);
  // The page's DPI: the window's, 96 without one.
  UINT GetPageDpi() const;
  // Title and subtitle of the folder's page kind in the active language
  // (nothing without a folder); a text that did not change is not set again.
  void RefreshHeaderTexts();
  // Refresh, and the page placed again when it changed the texts of its controls.
  void RefreshAndPlace();

 private:
  bool SetHeaderTexts(const CString& strTitle, const CString& strSubtitle);

  // Places header and page as if scrolled down by nScrollY.
  void PlaceAt(wxSize client, int nScrollY);

  COrdner* m_pFolder = nullptr;
  bool m_bRegistered = false;
  bool m_bPlacing = false;
  bool m_bScrollBarShown = false;
  BOOL m_bInitialized = FALSE;
  wxFont m_fontTitle;
  wxStaticText* m_pTitle = nullptr;
  wxStaticText* m_pSubtitle = nullptr;
};
