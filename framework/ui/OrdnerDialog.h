#pragma once
// The form of a folder: name, description and whether its children are
// sorted; the sort flag reaches the folder at the click.
#include <atomic>

#include "framework/ui/LayoutFormView.h"

class COrdner;
class wxCheckBox;

inline constexpr UINT IDD_ORDNER_FORM = 3002;

class COrdner_Dialog : public CLayoutFormView {
  DECLARE_DYNCREATE(COrdner_Dialog)

 public:
  COrdner_Dialog() : CLayoutFormView(IDD_ORDNER_FORM) {}

  void SetEntry(CTreeEntry* pEntry) override;
  CTreeEntry* GetTypedEntry() override;
  void LoadFields() override;
  void StoreFields() override;
  void ClearFields() override;
  void EnableControls(BOOL bEnable) override;
  void UpdateFromEntry() override;
  void DoDataExchange(CDataExchange* pDX) override;
  void OnInitialUpdate() override;
  void OnSortClicked();

  CString m_strName;
  CString m_strBeschreibung;
  BOOL m_bSortieren = 0;

 protected:
  std::atomic<bool>& SizeGuard() override;

 private:
  COrdner* m_pOrdner = nullptr;
  wxCheckBox* m_pSort = nullptr;
};
