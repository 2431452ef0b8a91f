#pragma once
// The guided tour: a small tool window beside the main window that walks a
// new user through the program's five pages in five short text pages, with
// Back, Next and Close and the keys Enter, Right, Left and Escape. At most
// one tour window exists at a time; the main frame opens it from the help
// menu and once by itself on the first run.
#include <wx/frame.h>

#include "framework/ui/Wnd.h"
#include "platform/mfc/CString.h"

class wxButton;
class wxKeyEvent;
class wxStaticText;

inline constexpr int kTourPageCount = 5;
// Button ids inside the tour window.
inline constexpr UINT IDC_TOUR_BACK = 101;
inline constexpr UINT IDC_TOUR_NEXT = 102;
inline constexpr UINT IDC_TOUR_CLOSE = 103;

// Title and text of a tour page (0 to 4) in the language in use.
CString GetTourPageTitle(int nPage);
CString GetTourPageText(int nPage);
// "1 / 5" for page 0.
CString FormatTourCounter(int nPage);

class CRundgang : public wxFrame, public CWnd {
 public:
  // The tour of pOwner (the main frame): activates the open tour window, or
  // opens a new one on page 1. The window, or null when it could not be made.
  static CRundgang* Open(CWnd* pOwner);
  // The open tour window, or null.
  static CRundgang* GetInstance();

  explicit CRundgang(CWnd* pOwner);
  ~CRundgang() override;

  // Creates the window and its controls and shows page 1; FALSE when the
  // window could not be created.
  BOOL CreateTour();
  // Shows the page (clamped to 0 ... 4).
  void ShowTourPage(int nPage);
  int GetPage() const { return m_nPage; }
  // The key as a tour key: TRUE when the tour took it.
  BOOL HandleKey(int nKeyCode);
  // Goes away (later, through the toolkit's delayed deletion).
  void CloseTour();

  wxStaticText* GetTitleText() const { return m_pTitle; }
  wxStaticText* GetBodyText() const { return m_pBody; }
  wxStaticText* GetCounterText() const { return m_pCounter; }
  wxButton* GetButton(UINT nID) const;

 private:
  void OnCharHook(wxKeyEvent& event);

  CWnd* m_pOwner;
  int m_nPage = 0;
  wxStaticText* m_pTitle = nullptr;
  wxStaticText* m_pBody = nullptr;
  wxStaticText* m_pCounter = nullptr;
  wxButton* m_pBack = nullptr;
  wxButton* m_pNext = nullptr;
  wxButton* m_pClose = nullptr;
  BOOL m_bClosing = FALSE;
};
