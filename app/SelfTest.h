#pragma once
// The program's self-test (switch SELFTEST): it exercises the project
// document model without any window. A test project is built in memory,
// saved in both file forms, loaded back and compared field by field; the
// shipped sample project is loaded and put through both forms as well; the
// rule that gives a project's work phase, and the rule that opening a file
// keeps the document's root object, are checked. Every check is one line of
// a plain-text report with CR LF line ends,
// $TMPDIR (else /tmp) + "/Kelvaro_selftest.txt"; the number of failed
// checks is the program's exit code.
//
// The report replaces whatever is at its name (a file, a link someone left
// there) instead of writing through it: it is written under a fresh name in
// the same folder and renamed over the old one when complete. The project
// files of the round trips live in a private folder of their own, removed
// at the end of the run.
#include <string>
#include <vector>

#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/CString.h"

class CProjektDokument;
struct EntryStatistics;

// The report's file name in the temporary folder.
inline constexpr const wchar_t* kSelfTestReportName = L"Kelvaro_selftest.txt";
// The sample project, looked up beside the program (FindProgramFile).
inline constexpr const wchar_t* kSampleProjectPath = L"Projekt/Beispielprojekt.xkvlprj";

class SelfTestReport {
 public:
  // The report in the temporary folder.
  SelfTestReport();
  // The report at this path (tests).
  explicit SelfTestReport(const CString& strPath);
  // Closes the report.
  ~SelfTestReport();
  SelfTestReport(const SelfTestReport&) = delete;
  SelfTestReport& operator=(const SelfTestReport&) = delete;

  // The text and a line end, when the file is open.
  void WriteLine(const CString& strText);
  // "[OK] " or "[FEHLER] " and the text; a false condition counts as a
  // failure also when the file could not be opened.
  void Check(bool bCondition, const CString& strText);
  // Puts the complete report in place of the old one; later lines are lost.
  // FALSE when the report could not be written.
  BOOL Close();

  BOOL IsOpen() const { return m_nFile >= 0; }
  int GetFailures() const { return m_nFailures; }
  // Every line written so far, without line ends.
  const std::vector<CString>& GetLines() const { return m_lines; }
  const CString& GetPath() const { return m_strPath; }

 private:
  void Open();

  CString m_strPath;
  std::string m_strScratchPath;  // where the report is written until it is complete
  int m_nFile = -1;
  BOOL m_bWriteFailed = FALSE;
  int m_nFailures = 0;
  std::vector<CString> m_lines;
};

// The private folder of the round-trip files for the scope's lifetime: made
// in the temporary folder, readable by the user only, and removed with what
// it holds at the end. While one exists, GetSelfTestTempPath names files in
// it.
class SelfTestScratchFolder {
 public:
  SelfTestScratchFolder();
  ~SelfTestScratchFolder();
  SelfTestScratchFolder(const SelfTestScratchFolder&) = delete;
  SelfTestScratchFolder& operator=(const SelfTestScratchFolder&) = delete;

  // Empty when the folder could not be made.
  const CString& GetPath() const { return m_strPath; }

 private:
  CString m_strPath;
  SelfTestScratchFolder* m_pPrevious = nullptr;
};

// The temporary folder ($TMPDIR, else /tmp), without a trailing '/'.
CString GetSelfTestTempFolder();
// The path of a round-trip file: the current scratch folder followed by the
// name; empty without a scratch folder, so that nothing is written to a
// shared folder under a name others can guess.
CString GetSelfTestTempPath(const CString& strFileName);

// Work phases of a project.
inline constexpr int kPhaseAnlegen = 0;
inline constexpr int kPhasePlanen = 1;
inline constexpr int kPhaseDurchfuehren = 2;
inline constexpr int kPhaseAuswerten = 3;
// No entries: Anlegen; an active one: Durchfuehren; else a draft: Planen;
// else Auswerten.
int ProjectPhaseFromStatistics(const EntryStatistics& stats);

// Fills the document's root with the test project: texts with umlauts,
// markup characters, a line break and quotes; two folders of three entries.
void BuildTestProject(CProjektDokument* pDocument);
// The comparisons of two projects (24 lines for the test project); every
// text is the label followed by its suffix.
void CompareProjects(SelfTestReport& report, CProjektDokument* pA, CProjektDokument* pB, const CString& strLabel);
// Save to GetSelfTestTempPath(file name), load into a new document of the
// form's class, compare, remove the file.
void BinaryRoundTrip(SelfTestReport& report, CProjektDokument* pDocument, const CString& strFileName,
                     const CString& strLabel);
void XmlRoundTrip(SelfTestReport& report, CProjektDokument* pDocument, const CString& strFileName,
                  const CString& strLabel);
void CheckProjectPhases(SelfTestReport& report);
void CheckRootStaysOnOpen(SelfTestReport& report);
// The English resource module that the program finds (FindProgramFile) loads
// and holds English texts; the language in use is left alone.
void CheckEnglishResources(SelfTestReport& report);

// The whole self-test; the number of failed checks.
int RunSelfTest();
