// The page folders name their views by class name. A page whose own view is
// not part of the program yet shows this empty page with the page's title, so
// that the navigation leads somewhere visible instead of to a blank pane.
#include <wx/font.h>
#include <wx/stattext.h>

#include "app/MainFrame.h"
#include "framework/model/TreeHints.h"
#include "framework/ui/TreeFormView.h"
#include "framework/ui/WxText.h"

class CKvPendingPage : public CTreeFormView {
  DECLARE_DYNAMIC(CKvPendingPage)

 public:
  CKvPendingPage() : CTreeFormView(0) {}

  void OnInitialUpdate() override {
    wxWindow* pWindow = GetSafeHwnd();
    if (!pWindow) return;
    if (!m_pTitle) {
      m_pTitle = new wxStaticText(pWindow, wxID_ANY, wxString());
      wxFont font = m_pTitle->GetFont();
      font.SetPointSize(16);
      font.SetWeight(wxFONTWEIGHT_BOLD);
      m_pTitle->SetFont(font);
      m_pTitle->SetForegroundColour(pWindow->GetForegroundColour());
    }
    UpdateTitle();
  }
  void OnUpdate(CView* pSender, LPARAM lHint, CObject* pHint) override {
    CTreeFormView::OnUpdate(pSender, lHint, pHint);
    if (lHint == kHintCommitForm) UpdateTitle();
  }
  void OnSize(int /*cx*/, int /*cy*/) override { UpdateTitle(); }

 private:
  void UpdateTitle() {
    if (!m_pTitle) return;
    m_pTitle->SetLabelText(ToWx(GetNavigationLabel(GetEntry())));
    const int margin = ScaleForDpi(24, GetWindowDpi(this));
    m_pTitle->SetPosition(wxPoint(margin, margin));
    m_pTitle->SetSize(m_pTitle->GetBestSize());
  }
  wxStaticText* m_pTitle = nullptr;
};
IMPLEMENT_DYNAMIC(CKvPendingPage, CTreeFormView)

#define KV_PENDING_PAGE(name)    \
  class name : public CKvPendingPage { \
    DECLARE_DYNCREATE(name)      \
  };                             \
  IMPLEMENT_DYNCREATE(name, CKvPendingPage)

KV_PENDING_PAGE(CKvStartView)
KV_PENDING_PAGE(CKvDefinitionView)
KV_PENDING_PAGE(CKvHistorieView)
KV_PENDING_PAGE(CKvWiederherstellenView)
KV_PENDING_PAGE(CKvInfoView)
