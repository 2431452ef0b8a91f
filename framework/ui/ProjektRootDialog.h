/*
 * Declares a form view on template 3001 whose overrides move text between a project root and the
 * controls, with three strings as the stage in between.
 */
#pragma once
// The form of the project root: name, author, description, and how many
// entries the project holds.
#include <atomic>

#include "framework/ui/LayoutFormView.h"

class CProjektRoot;

inline constexpr UINT IDD_PROJEKTROOT_FORM = 3001;

class CProjektRoot_Dialog : public CLayoutFormView {
  DECLARE_DYNCREATE(CProjektRoot_Dialog)

 public:
  CProjektRoot_Dialog() : CLayoutFormView(IDD_PROJEKTROOT_FORM) {}

  void SetEntry(CTreeEntry* pEntry) override;
  CTreeEntry* GetTypedEntry() override;
  void LoadFields() override;
  void StoreFields() override;
  void ClearFields() override;
  void EnableControls(BOOL bEnable) override;
  void UpdateFromEntry() override;
  void OnUpdateDocument() override;
  void DoDataExchange(CDataExchange* pDX) override;
  void OnInitialUpdate() override;

  CString m_strName;
  CString m_strAutor;
  CString m_strBeschreibung;

 protected:
  std::atomic<bool>& SizeGuard() override;

 private:
  // Null until SetEntry receives a CProjektRoot, and null again after an entry of another type;
  // this class never deletes it.
  CProjektRoot* m_pRoot = nullptr;
};
