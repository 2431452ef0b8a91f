/*
 * Fills the about box once the base class has set it up: the version line gets its text, the
 * static pictures get the program's icon, and the template's link text gives way to a hyperlink
 * control. A click and the Enter key both end in OnLinkClicked, which opens the local home page or
 * shows a message instead. A control that isn't found is passed over, so the box still opens with
 * less in it.
 */
#include "app/AboutDlg.h"

#include <algorithm>

#include <wx/dialog.h>
#include <wx/hyperlink.h>
#include <wx/generic/hyperlink.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "app/ShellHelpers.h"
#include "app/Version.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/WxText.h"
#include "framework/util/LangText.h"
#include "framework/util/ProgramFolders.h"
#include "resources/ResourceIds.h"
#include "resources/ResourceImages.h"

namespace {

wxBitmap LoadIcon(int nSize) {
  // wxImage takes ownership of the handler; the check keeps later calls from adding it again.
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  const CString path = FindProgramFile(GetImageFileName(IDR_MAINFRAME, nSize));
  wxImage image;
  {
    wxLogNull quiet;  // without the picture the box shows no icon
    if (path.IsEmpty() || !image.LoadFile(ToWx(path), wxBITMAP_TYPE_PNG)) return wxBitmap();
  }
  // Both sides are forced to nSize, so a picture that isn't square loses its proportions.
  if (image.GetWidth() != nSize || image.GetHeight() != nSize) image.Rescale(nSize, nSize, wxIMAGE_QUALITY_HIGH);
  return wxBitmap(image);
}

}  // namespace

CString GetAboutVersionText() { return CString(L"Kelvaro ") + kKelvaroVersion; }

CAboutbox::CAboutbox(CWnd* pParent) : CTDialogEx(IDD_ABOUTBOX, pParent) {}

BOOL CAboutbox::OnInitDialog() {
  CTDialogEx::OnInitDialog();
  wxDialog* pDlg = GetDialog();
  if (!pDlg) return TRUE;
  m_pVersion = dynamic_cast<wxStaticText*>(pDlg->FindWindow(WxIdFromDesign(IDC_ABOUT_VERSION)));
  if (m_pVersion) m_pVersion->SetLabel(ToWx(GetAboutVersionText()));

  for (wxWindow* pChild : pDlg->GetChildren())
    if (auto* pIcon = dynamic_cast<wxStaticBitmap*>(pChild)) {
      const wxSize size = pIcon->GetSize();
      // The shorter side decides: a 48 by 32 control gets a 32 pixel icon.
      const wxBitmap icon = LoadIcon(std::min(size.x, size.y));
      if (icon.IsOk()) pIcon->SetBitmap(icon);
    }

  // The template's link is text only; a real link takes the focus and the
  // mouse, in the same place and with the same text.
  if (wxWindow* pText = pDlg->FindWindow(WxIdFromDesign(IDC_ABOUT_HOMEPAGE_LINK))) {
    const wxString label = pText->GetLabel();
    const wxPoint pos = pText->GetPosition();
    const wxSize size = pText->GetSize();
    wxWindow* pBefore = pText;
    m_pLink = new wxGenericHyperlinkCtrl(pDlg, WxIdFromDesign(IDC_ABOUT_HOMEPAGE_LINK), label, wxEmptyString, pos,
                                         wxDefaultSize, wxHL_ALIGN_LEFT | wxBORDER_NONE);
    // No wider than the text needs and no lower than the template's line: 200 by 8 in the template
    // and a best size of 120 by 17 give 120 by 17.
    m_pLink->SetSize(wxSize(std::min(size.x, m_pLink->GetBestSize().x), std::max(size.y, m_pLink->GetBestSize().y)));
    // Tab order as the template has it.
    m_pLink->MoveAfterInTabOrder(pBefore);
    // Only now, because the move above needs the old control as its anchor.
    pText->Destroy();
    // The handler doesn't skip the event, which keeps wxWidgets from launching a browser itself.
    m_pLink->Bind(wxEVT_HYPERLINK, [this](wxHyperlinkEvent&) { OnLinkClicked(); });
    // Enter would press the default button; on the link it opens the page.
    pDlg->Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
      // The key event names the window with the focus.
      if (m_pLink && (e.GetEventObject() == m_pLink || wxWindow::FindFocus() == m_pLink) &&
          (e.GetKeyCode() == WXK_RETURN || e.GetKeyCode() == WXK_NUMPAD_ENTER)) {
        OnLinkClicked();
        return;
      }
      // Other keys, and Enter elsewhere, go on to the dialog's usual handling.
      e.Skip();
    });
  }
  return TRUE;
}

void CAboutbox::OnLinkClicked() {
  const CString page = FindLocalHomepage();
  if (!page.IsEmpty()) {
    OpenWithDesktop(page);
    return;
  }
  AfxMessageBox(
      GetLangText(L"Die lokale Webseite wurde nicht gefunden. Sie k\u00F6nnen das Handbuch jederzeit \u00FCber "
                  L"F1 \u00F6ffnen.",
                  L"The local homepage was not found. You can open the manual anytime with F1."),
      MB_OK | MB_ICONINFORMATION);
}
