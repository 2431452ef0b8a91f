#pragma once
// The project's default backup options, which every backup inherits unless
// it overrides a value. The dialog opens with the everyday options; "Show
// advanced options" adds the rest below and makes the window taller.
//
// OK stores only what the user changed: a field whose text is still the one
// the dialog showed keeps the exact value it had (a size of 1.5 MiB shown as
// "1" stays 1.5 MiB, a wait of 1500 ms shown as "1" stays 1500 ms). An
// invalid daily time shows a message and keeps the dialog open.
//
// The definitions page runs it through RunBackupDefaultsDialog:
//
//   velm::MirrorOptions options = root->m_defaults;
//   if (RunBackupDefaultsDialog(options, this))
//     ...root->m_defaults = options, mark the document modified, hand the defaults to the engine
#include <wx/gdicmn.h>

#include <cstdint>
#include <map>
#include <vector>

#include "engine/MirrorOptions.h"
#include "pages/BackupDialogCommon.h"

class wxButton;
class wxCheckBox;
class wxChoice;
class wxStaticText;
class wxTextCtrl;
class wxWindow;

// ------------------------------------------------------------------ values

// The dialog's controls as values: the selections of the five lists (-1: no
// selection), the nine check boxes and the texts of the fifteen fields.
struct CDefaultsFields {
  int mode = -1, conflict = -1, deleteMode = -1, run = -1, speed = -1;
  bool deleteExtra = false, notOnBattery = false, skipHidden = false, skipSystem = false, ignoreDstShift = false,
       verifyHash = false, compareHash = false, copyAcl = false, useVss = false;
  CString keepDays, keepCount, guardMaxFiles, guardPercent, intervalMin, dailyTime, excludes, includes, minSize,
      maxSize, olderThanDays, newerThanDays, retryCount, retryWait, timeTolerance;
};

// What the dialog shows for the options (sizes in whole MiB, the wait in
// whole seconds, the time as HH:MM, the patterns joined with quotes where
// needed).
CDefaultsFields LoadDefaultsFields(const velm::MirrorOptions& options);
// The options with the fields laid onto them: a list with a selection sets
// its value, a check box its flag; a text that differs from the one shown
// (shown) is read with the defaults and limits of each field, an unchanged
// one keeps the value. FALSE, with result untouched, when a changed daily
// time is not valid.
BOOL StoreDefaultsFields(const CDefaultsFields& fields, const CDefaultsFields& shown,
                         const velm::MirrorOptions& options, velm::MirrorOptions& result);

// ------------------------------------------------------------------ layout

inline constexpr UINT IDC_DEF_TOGGLE = 2999;
inline constexpr UINT IDC_DEF_FIRST = 2000;
inline constexpr UINT IDC_DEF_MODE = 2001;
inline constexpr UINT IDC_DEF_DELETE_EXTRA = 2002;
inline constexpr UINT IDC_DEF_DELETE_MODE = 2004;
inline constexpr UINT IDC_DEF_KEEP_DAYS = 2006;
inline constexpr UINT IDC_DEF_KEEP_COUNT = 2007;
inline constexpr UINT IDC_DEF_RUN = 2009;
inline constexpr UINT IDC_DEF_INTERVAL = 2011;
inline constexpr UINT IDC_DEF_DAILY = 2012;
inline constexpr UINT IDC_DEF_NOT_ON_BATTERY = 2013;
inline constexpr UINT IDC_DEF_SPEED = 2015;
inline constexpr UINT IDC_DEF_EXCLUDES = 2017;
inline constexpr UINT IDC_DEF_CONFLICT = 2019;
inline constexpr UINT IDC_DEF_GUARD_FILES = 2021;
inline constexpr UINT IDC_DEF_GUARD_PERCENT = 2022;
inline constexpr UINT IDC_DEF_INCLUDES = 2024;
inline constexpr UINT IDC_DEF_MIN_SIZE = 2026;
inline constexpr UINT IDC_DEF_MAX_SIZE = 2027;
inline constexpr UINT IDC_DEF_SKIP_HIDDEN = 2028;
inline constexpr UINT IDC_DEF_OLDER = 2030;
inline constexpr UINT IDC_DEF_NEWER = 2031;
inline constexpr UINT IDC_DEF_SKIP_SYSTEM = 2032;
inline constexpr UINT IDC_DEF_RETRIES = 2034;
inline constexpr UINT IDC_DEF_RETRY_WAIT = 2035;
inline constexpr UINT IDC_DEF_IGNORE_DST = 2036;
inline constexpr UINT IDC_DEF_TOLERANCE = 2038;
inline constexpr UINT IDC_DEF_VERIFY = 2039;
inline constexpr UINT IDC_DEF_COMPARE = 2040;
inline constexpr UINT IDC_DEF_COPY_ACL = 2041;
inline constexpr UINT IDC_DEF_USE_VSS = 2042;
inline constexpr UINT IDC_DEF_LAST = 2042;

// Where every control of the dialog goes, for a client width and DPI. Rows
// are 24 px high (or as high as the toolkit's controls need) 4 px apart.
struct CDefaultsLayout {
  std::map<UINT, wxRect> rects;  // by control id (labels, fields, toggle, IDOK, IDCANCEL)
  int advancedTop = 0;           // the first advanced row
  int advancedEnd = 0;           // below the last advanced row
  int collapsedButtons = 0;      // the buttons' top without the advanced rows
  int expandedButtons = 0;       // the buttons' top with them
  int collapsedHeight = 0;       // client heights
  int expandedHeight = 0;
  int advancedShown = 0;  // the height the advanced rows get; below
                          // advancedEnd - advancedTop they scroll
};
// nMinRowHeight: the height the toolkit needs for a row's tallest control;
// nLabelWidth: the width of the longest label (the column is never narrower
// than the design's 229 px).
CDefaultsLayout ComputeDefaultsLayout(int nClientWidth, UINT nDpi, int nMinRowHeight = 0, int nLabelWidth = 0);
// Fits the expanded dialog into nMaxClientHeight: when the advanced rows do
// not fit, they get what is left (never below 3 rows) and scroll; the
// buttons and the expanded height follow.
void FitDefaultsLayout(CDefaultsLayout& layout, int nMaxClientHeight, UINT nDpi);
// The ids that belong to the advanced rows.
bool IsAdvancedDefaultsControl(UINT nID);

// Runs the dialog; TRUE and the edited options after "Save settings".
BOOL RunBackupDefaultsDialog(velm::MirrorOptions& options, CWnd* pParent);

// ------------------------------------------------------------------ dialog

#include <wx/scrolwin.h>

class CBackupDefaultsDlg : public CBackupDialogBase {
  DECLARE_DYNAMIC(CBackupDefaultsDlg)

 public:
  CBackupDefaultsDlg(velm::MirrorOptions options, CWnd* pParent = nullptr);
  ~CBackupDefaultsDlg() override;

  BOOL OnInitDialog() override;
  void OnOK() override;
  BOOL OnCommand(UINT nID, LPARAM lParam) override;

  void CreateControls();
  void LoadValues();
  BOOL StoreValues();
  void ApplyAdvancedState();
  void ToggleAdvanced();

  const velm::MirrorOptions& GetResult() const { return m_result; }
  bool IsAdvancedShown() const { return m_bAdvanced; }
  const CDefaultsLayout& GetLayout() const { return m_layout; }
  const CToolTipCtrl& GetToolTips() const { return m_tips; }
  CDefaultsFields ReadFields() const;

 private:
  void WriteFields(const CDefaultsFields& f);

  velm::MirrorOptions m_result;
  velm::MirrorOptions m_working;
  CDefaultsFields m_shown;  // what LoadValues put into the controls
  CDefaultsLayout m_layout;
  CToolTipCtrl m_tips;
  std::vector<wxWindow*> m_advanced;
  bool m_bAdvanced = false;
  // Holds the advanced rows once they have to scroll (a short screen).
  wxScrolledWindow* m_pAdvancedPane = nullptr;
};
