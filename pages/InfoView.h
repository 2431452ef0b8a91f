#pragma once
// The help-and-info page ("Help & Info"): a read-only text that sums up the
// open project (name, file, backups and active backups, the engine's state
// and log folder) and explains in a few lines how the program is used, with
// buttons that open the state folder in the desktop's file manager, the help,
// and the about box. It changes nothing in the project.
#include "pages/KvBaseView.h"
#include "platform/mfc/Geometry.h"

class wxButton;
class wxCommandEvent;
class wxTextCtrl;

inline constexpr UINT IDC_KV_INFO_LOG_FOLDER = 7961;
inline constexpr UINT IDC_KV_INFO_HELP = 7962;
inline constexpr UINT IDC_KV_INFO_ABOUT = 7963;
inline constexpr UINT IDC_KV_INFO_TEXT = 7964;
// The main window's command that opens the about box.
inline constexpr UINT kInfoAboutCommand = 32942;

struct InfoPageMetrics {
  int rowMinHeight = 0;
  int minWidth[3] = {};  // log folder, help, about
};
struct InfoPageLayout {
  CRect logFolder, help, about;
  CRect text;
};
InfoPageLayout LayoutInfoPage(int left, int top, int width, int bottom, UINT nDpi, const InfoPageMetrics& metrics = {});

// The info text: lines joined with CR LF, the last one ended too.
CString FormatInfoText(const CString& strProject, const CString& strFile, int nBackups, int nActive,
                       const CString& strStateFolder);

class CKvInfoView : public CKvBaseView {
  DECLARE_DYNCREATE(CKvInfoView)

 public:
  CKvInfoView();
  ~CKvInfoView() override;

  void OnOpenLogFolder();
  void OnOpenHelp();
  void OnAbout();

  // The state folder: the project's when set, else the engine's default.
  CString GetStateFolder() const;
  wxTextCtrl* GetInfoEdit() const { return m_pInfo; }
  wxButton* GetButton(UINT nID) const;

 protected:
  void CreateControls() override;
  void Refresh() override;
  void Layout(int left, int top, int width, int bottom) override;

 private:
  void OnCommand(wxCommandEvent& event);
  void ApplyTexts();

  wxButton* m_pLogFolder = nullptr;
  wxButton* m_pHelp = nullptr;
  wxButton* m_pAbout = nullptr;
  wxTextCtrl* m_pInfo = nullptr;
};
