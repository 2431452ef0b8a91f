// The page folders name their views by class name. A page whose own view is
// not part of the program yet shows the page base alone, with the page's
// title and description, so that the navigation leads somewhere visible
// instead of to a blank pane.
#include "pages/KvBaseView.h"

class CKvPendingPage : public CKvBaseView {
  DECLARE_DYNAMIC(CKvPendingPage)

 protected:
  void CreateControls() override {}
  void Refresh() override {}
  void Layout(int /*left*/, int /*top*/, int /*width*/, int /*bottom*/) override {}
};
IMPLEMENT_DYNAMIC(CKvPendingPage, CKvBaseView)

#define KV_PENDING_PAGE(name)    \
  class name : public CKvPendingPage { \
    DECLARE_DYNCREATE(name)      \
  };                             \
  IMPLEMENT_DYNCREATE(name, CKvPendingPage)

KV_PENDING_PAGE(CKvDefinitionView)
