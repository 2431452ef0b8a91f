#pragma once
// The about box: the program icon, the program's name with its version, a
// line on what it does and a link to the program's local home page (or, when
// that is missing, a box that points to the help).
#include "framework/ui/TDialogEx.h"

class wxGenericHyperlinkCtrl;
class wxStaticText;

// "Kelvaro <version of the build>".
CString GetAboutVersionText();

class CAboutbox : public CTDialogEx {
 public:
  explicit CAboutbox(CWnd* pParent = nullptr);

  BOOL OnInitDialog() override;
  // A click on the link, or Enter or Space while it has the focus: opens the
  // local home page, else says where the help is; the dialog stays open.
  void OnLinkClicked();

  wxStaticText* GetVersionText() const { return m_pVersion; }
  wxGenericHyperlinkCtrl* GetLink() const { return m_pLink; }

 private:
  wxStaticText* m_pVersion = nullptr;
  wxGenericHyperlinkCtrl* m_pLink = nullptr;
};
