#pragma once
// Support for the tests of the project root, folders and entries: a tree
// document that owns a project root, the context menus 3101 to 3103 as the
// German resources define them, an English-resources scope, and a fixture
// that installs the fakes and keeps the default state folder inside a
// temporary folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "FakeUi.h"
#include "framework/model/Eintrag.h"
#include "framework/model/Ordner.h"
#include "framework/model/ProjektRoot.h"
#include "framework/model/TreeDocument.h"
#include "resources/ActiveResourceModule.h"
#include "support/EnvGuard.h"
#include "support/TempDir.h"

namespace kvtest {

class CProjektTestDocument : public CTreeDocument {
 public:
  CProjektTestDocument() : m_pRoot(new CProjektRoot) { m_pRoot->AttachToDocument(this); }
  ~CProjektTestDocument() override { delete m_pRoot; }
  CTreeEntry* GetRootEntry() override { return m_pRoot; }
  CProjektRoot* Root() const { return m_pRoot; }

  int m_nBeforeDelete = 0;
  void OnBeforeDeleteEntry(CTreeEntry* pEntry) override {
    ++m_nBeforeDelete;
    CTreeDocument::OnBeforeDeleteEntry(pEntry);
  }

 private:
  CProjektRoot* m_pRoot;
};

// The context menus of the three node kinds, as the German resources hold them.
inline BOOL LoadProjectMenu(UINT nID, CMenu& menu) {
  menu.CreateMenu();
  if (nID == IDR_MENU_PROJEKTROOT) {
    CMenu* p = menu.AppendPopup(L"ProjektRoot");
    p->AppendMenu(MF_STRING, ID_PROJEKTROOT_NEUER_ORDNER, L"Neuer &Ordner");
    p->AppendMenu(MF_STRING, ID_PROJEKTROOT_NEUER_EINTRAG, L"Neuer &Eintrag");
    p->AppendMenu(MF_SEPARATOR);
    p->AppendMenu(MF_STRING, ID_PROJEKTROOT_KOPIEREN, L"&Kopieren");
    p->AppendMenu(MF_STRING, ID_PROJEKTROOT_EINFUEGEN, L"&Einf\u00FCgen");
    return TRUE;
  }
  if (nID == IDR_MENU_ORDNER) {
    CMenu* p = menu.AppendPopup(L"Ordner");
    p->AppendMenu(MF_STRING, ID_ORDNER_NEUER_UNTERORDNER, L"Neuer &Unterordner");
    p->AppendMenu(MF_STRING, ID_ORDNER_NEUER_EINTRAG, L"Neuer &Eintrag");
    p->AppendMenu(MF_SEPARATOR);
    p->AppendMenu(MF_STRING, ID_ORDNER_KOPIEREN, L"&Kopieren");
    p->AppendMenu(MF_STRING, ID_ORDNER_EINFUEGEN, L"&Einf\u00FCgen");
    p->AppendMenu(MF_STRING, ID_ORDNER_LOESCHEN, L"&L\u00F6schen");
    return TRUE;
  }
  if (nID == IDR_MENU_EINTRAG) {
    CMenu* p = menu.AppendPopup(L"Eintrag");
    p->AppendMenu(MF_STRING, ID_EINTRAG_KOPIEREN, L"&Kopieren");
    p->AppendMenu(MF_STRING, ID_EINTRAG_DUPLIZIEREN, L"&Duplizieren");
    p->AppendMenu(MF_SEPARATOR);
    p->AppendMenu(MF_STRING, ID_EINTRAG_LOESCHEN, L"&L\u00F6schen");
    return TRUE;
  }
  menu.DestroyMenu();
  return FALSE;
}

inline bool IsMenuItemEnabled(const CMenu* pMenu, UINT nID) {
  const UINT state = pMenu->GetMenuState(nID, MF_BYCOMMAND);
  return state != kMenuItemNotFound && (state & (MF_GRAYED | MF_DISABLED)) == 0;
}

// The English resources for the scope's lifetime.
class EnglishResources {
 public:
  EnglishResources() {
    CString error;
    const CString path(std::string(KV_BINARY_DIR) + "/language/english.res");
    EXPECT_TRUE(ActivateResourceModuleFile(path, &error)) << error;
  }
  ~EnglishResources() { SetActiveResourceModule(nullptr); }
};

// Points XDG_STATE_HOME into a temporary folder, so that the default options
// of new projects create their state folder there.
class StateHomeScope {
 public:
  const TempDir& Dir() const { return m_tmp; }

 private:
  TempDir m_tmp;
  EnvGuard m_env{"XDG_STATE_HOME", m_tmp.path()};
};

// A folder or entry appended to the parent's array without hints (the
// array exists once GetChildArray was asked for it).
inline COrdner* AppendFolder(CTreeEntry* pParent, const CString& strLabel) {
  auto* p = new COrdner;
  p->m_strBezeichnung = strLabel;
  CObArray* pArray = pParent->GetChildArray(L"Ordner");
  InsertChildEntry(p, pArray, pParent, FALSE);
  return p;
}
inline CEintrag* AppendEntry(CTreeEntry* pParent, const CString& strLabel, int nStatus, const COleDateTime& date) {
  auto* p = new CEintrag;
  p->m_strBezeichnung = strLabel;
  p->m_nStatus = nStatus;
  p->m_Datum = date;
  CObArray* pArray = pParent->GetChildArray(L"Eintrag");
  InsertChildEntry(p, pArray, pParent, FALSE);
  return p;
}

// German resources, fakes installed, a recording view on a fresh document.
class ProjektFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    SetActiveResourceModule(nullptr);
    m_doc = std::make_unique<CProjektTestDocument>();
    m_doc->AddView(&m_view);
  }
  void TearDown() override {
    m_doc->RemoveView(&m_view);
    m_doc.reset();
    g_bNavigationLayout = FALSE;
    SetActiveResourceModule(nullptr);
  }

  CProjektRoot* Root() { return m_doc->Root(); }

  // A folder or entry appended to the parent's array without hints (the
  // array exists once GetChildArray was asked for it).
  static COrdner* AddFolder(CTreeEntry* pParent, const CString& strLabel) { return AppendFolder(pParent, strLabel); }
  static CEintrag* AddEntry(CTreeEntry* pParent, const CString& strLabel, int nStatus = 0) {
    return AppendEntry(pParent, strLabel, nStatus, COleDateTime(2024, 5, 17, 14, 30, 0));
  }
  static CString LabelAt(CObArray* pArray, INT_PTR i) {
    if (auto* f = DYNAMIC_DOWNCAST(COrdner, pArray->GetAt(i))) return f->m_strBezeichnung;
    if (auto* e = DYNAMIC_DOWNCAST(CEintrag, pArray->GetAt(i))) return e->m_strBezeichnung;
    return L"?";
  }

  StateHomeScope m_stateHome;
  FakeClipboard m_clipboard;
  FakeMessageBox m_box{IDNO};
  FakeMainWindow m_main;
  ScopedMenuLoader m_menus{&LoadProjectMenu};
  RecordingView m_view;
  std::unique_ptr<CProjektTestDocument> m_doc;
};

}  // namespace kvtest
