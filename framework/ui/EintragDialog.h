#pragma once
// The form of an entry of the project tree: label, category, status, active
// flag, date and note. Status and active flag reach the entry the moment they
// change; the other fields when the tree commits the form.
#include <atomic>

#include "framework/ui/LayoutFormView.h"
#include "platform/mfc/DateTime.h"

class CEintrag;
class CNotifyChangeEdit;
class CDateEdit;
class CMemoEdit;
class wxCheckBox;
class wxChoice;

inline constexpr UINT IDD_EINTRAG_FORM = 3003;

class CEintrag_Dialog : public CLayoutFormView {
  DECLARE_DYNCREATE(CEintrag_Dialog)

 public:
  CEintrag_Dialog();

  void SetEntry(CTreeEntry* pEntry) override;
  CTreeEntry* GetTypedEntry() override;
  void LoadFields() override;
  void StoreFields() override;
  void ClearFields() override;
  void EnableControls(BOOL bEnable) override;
  void UpdateFromEntry() override;
  void DoDataExchange(CDataExchange* pDX) override;
  void OnInitialUpdate() override;
  int GetExtraScrollLength() const override { return 32; }

  // The status combo box and the active check box write through at once.
  void OnStatusChanged();
  void OnActiveClicked();

  CString m_strBezeichnung;
  CString m_strKategorie;
  int m_nStatus = 0;
  BOOL m_bAktiv = 1;
  COleDateTime m_Datum;
  CString m_strNotiz;

 protected:
  std::atomic<bool>& SizeGuard() override;

 private:
  CEintrag* m_pEintrag = nullptr;
  wxChoice* m_pStatus = nullptr;
  wxCheckBox* m_pActive = nullptr;
};
