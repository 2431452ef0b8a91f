/*
 * Runs the program's self-test: it builds projects in memory, saves them, loads them into fresh
 * documents and compares both trees field by field. RunSelfTest drives it all and passes one
 * SelfTestReport through the checks, which counts failures and collects the lines. Project files
 * go into a private scratch folder found through g_pScratch, so a SelfTestScratchFolder must be
 * alive before a check asks for a path. The report itself is written under a temporary name and
 * gets its real name only in Close.
 */
#include "app/SelfTest.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <memory>
#include <system_error>

#include "framework/model/Eintrag.h"
#include "framework/model/Ordner.h"
#include "framework/model/ProjektDokument.h"
#include "framework/model/ProjektRoot.h"
#include "framework/model/TreeEntry.h"
#include "framework/util/ProgramFolders.h"
#include "platform/mfc/Collections.h"
#include "platform/mfc/DateTime.h"
#include "platform/mfc/Exceptions.h"
#include "platform/os/Encoding.h"
#include "platform/os/KnownFolders.h"
#include "resources/ActiveResourceModule.h"
#include "resources/ResourceModule.h"

namespace {

// Half a second, in days.
constexpr double kDateTolerance = 5.787037037037037e-6;

// The scratch folder in use, null when there is none. Each object remembers its predecessor and
// puts it back, so nested ones must be destroyed in reverse order of their making.
SelfTestScratchFolder* g_pScratch = nullptr;

std::string Bytes(const CString& s) { return kv::os::WideToBytes(s.GetStdString()); }

// A missing file is no error here, and unlink takes away a link itself, not the file it points to.
void RemoveFileIfAny(const CString& strPath) {
  if (!strPath.IsEmpty()) ::unlink(Bytes(strPath).c_str());
}

// write may take fewer bytes than asked, so the loop goes on from the count done so far. An
// interrupted call is repeated; a return of 0 for remaining data counts as failure, since
// repeating it might never end.
bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

INT_PTR SizeOf(const CObArray* pArray) { return pArray ? pArray->GetSize() : 0; }

// Gives null for a null array, an index past the end or an object of another class, so callers
// need just one test. The index must not be negative.
COrdner* FolderAt(const CObArray* pArray, INT_PTR i) {
  return pArray && i < pArray->GetSize() ? DYNAMIC_DOWNCAST(COrdner, pArray->GetAt(i)) : nullptr;
}
CEintrag* EntryAt(const CObArray* pArray, INT_PTR i) {
  return pArray && i < pArray->GetSize() ? DYNAMIC_DOWNCAST(CEintrag, pArray->GetAt(i)) : nullptr;
}

// Two valid dates match when less than half a second apart, so a rounding difference in the stored
// double does not fail a round trip. Two null dates match; invalid dates match nothing, not even
// each other.
bool SameDate(const COleDateTime& a, const COleDateTime& b) {
  if (a.GetStatus() != b.GetStatus()) return false;
  if (a.GetStatus() == COleDateTime::valid) return std::fabs(a.m_dt - b.m_dt) < kDateTolerance;
  return a.GetStatus() == COleDateTime::null && b.GetStatus() == COleDateTime::null;
}

// The active flag is compared as a truth value, so 1 and another nonzero number count as equal.
bool SameEntry(const CEintrag& a, const CEintrag& b) {
  return a.m_strBezeichnung == b.m_strBezeichnung && a.m_strKategorie == b.m_strKategorie &&
         a.m_nStatus == b.m_nStatus && (a.m_bAktiv != 0) == (b.m_bAktiv != 0) && SameDate(a.m_Datum, b.m_Datum) &&
         a.m_strNotiz == b.m_strNotiz;
}

// The template argument chooses only the class that reads the file; pDocument does the writing. A
// failed save or load is recorded and ends the trip there, because a comparison would then add
// misleading failures.
template <class Document>
void RoundTrip(SelfTestReport& report, CProjektDokument* pDocument, const CString& strFileName,
               const CString& strLabel) {
  // The path is empty when there is no usable scratch folder. That is recorded as a failed save,
  // and nothing is written elsewhere.
  const CString strPath = GetSelfTestTempPath(strFileName);
  RemoveFileIfAny(strPath);
  const bool bSaved = !strPath.IsEmpty() && pDocument->OnSaveDocument(strPath);
  report.Check(bSaved, strLabel + L": Speichern");
  if (!bSaved) return;
  {
    auto pLoaded = std::make_unique<Document>();
    const bool bLoaded = pLoaded->OnOpenDocument(strPath) != FALSE;
    report.Check(bLoaded, strLabel + L": Laden");
    if (bLoaded) CompareProjects(report, pDocument, pLoaded.get(), strLabel);
  }
  RemoveFileIfAny(strPath);
}

// The entry stands for the selection in the tree; the checks expect null to mean the whole
// project.
int PhaseOf(CTreeEntry* pEntry, CProjektDokument* pDocument) {
  return ProjectPhaseFromStatistics(GetEntryStatistics(pEntry, pDocument));
}

EntryStatistics Stats(int nTotal, int nDrafts, int nActive, int nCompleted) {
  EntryStatistics s;
  s.nTotal = nTotal;
  s.nDrafts = nDrafts;
  s.nActive = nActive;
  s.nCompleted = nCompleted;
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------

SelfTestReport::SelfTestReport() : m_strPath(GetSelfTestTempFolder() + L"/" + kSelfTestReportName) { Open(); }

SelfTestReport::SelfTestReport(const CString& strPath) : m_strPath(strPath) { Open(); }

SelfTestReport::~SelfTestReport() { Close(); }

void SelfTestReport::Open() {
  // A fresh file beside the report, never one that is there already: the
  // temporary folder is shared, and whatever another user left at the
  // report's name must neither be written through nor read.
  const int slash = m_strPath.ReverseFind(L'/');
  // Without a slash there is no folder to put the scratch file in. The report then works in memory
  // only: lines and failures are still collected, and Close returns FALSE.
  if (slash < 0) return;
  // For "/tmp/a.txt" the pattern is "/tmp/.a.txt.kvtmp-XXXXXX". Staying in the report's own folder
  // keeps both names on one file system, which rename needs.
  std::string scratch = Bytes(m_strPath.Left(slash + 1)) + "." + Bytes(m_strPath.Mid(slash + 1)) + ".kvtmp-XXXXXX";
  // mkostemp writes the chosen letters over the six X's in place, so the string names the real
  // file only after this call.
  const int fd = ::mkostemp(scratch.data(), O_CLOEXEC);
  if (fd < 0) return;
  m_nFile = fd;
  m_strScratchPath = std::move(scratch);
}

void SelfTestReport::WriteLine(const CString& strText) {
  m_lines.push_back(strText);
  if (m_nFile < 0) return;
  // A failed write is remembered rather than reported at once; Close then discards the file, so an
  // incomplete report never takes the final name.
  if (!WriteAll(m_nFile, Bytes(strText) + "\r\n")) m_bWriteFailed = TRUE;
}

// Checks are counted here and nowhere else; a failed one does not stop the run, so callers must
// return by themselves when later steps depend on it.
void SelfTestReport::Check(bool bCondition, const CString& strText) {
  if (!bCondition) ++m_nFailures;
  WriteLine(CString(bCondition ? L"[OK] " : L"[FEHLER] ") + strText);
}

BOOL SelfTestReport::Close() {
  if (m_nFile < 0) return FALSE;
  const int fd = m_nFile;
  // Cleared before anything can fail, so a second call, such as the destructor's after an explicit
  // Close, returns FALSE and touches no descriptor that has since been reused.
  m_nFile = -1;
  bool ok = !m_bWriteFailed;
  // On Linux the descriptor is released even when close is interrupted, so EINTR is not a failure
  // and the call must not be repeated.
  if (::close(fd) != 0 && errno != EINTR) ok = false;
  // The rename replaces a file or a link at the name; it never follows one.
  if (ok && ::rename(m_strScratchPath.c_str(), Bytes(m_strPath).c_str()) != 0) ok = false;
  // After any failure the scratch file goes and a report already at the final name stays as it
  // was.
  if (!ok) ::unlink(m_strScratchPath.c_str());
  return ok ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------

SelfTestScratchFolder::SelfTestScratchFolder() : m_pPrevious(g_pScratch) {
  std::string folder = Bytes(GetSelfTestTempFolder()) + "/Kelvaro_selftest.XXXXXX";
  // If mkdtemp fails the path stays empty, yet the object still becomes the current one.
  // GetSelfTestTempPath then returns an empty text instead of falling back to an outer folder.
  if (::mkdtemp(folder.data())) m_strPath = CString(kv::os::BytesToWide(folder));
  g_pScratch = this;
}

SelfTestScratchFolder::~SelfTestScratchFolder() {
  g_pScratch = m_pPrevious;
  if (m_strPath.IsEmpty()) return;
  std::error_code ec;
  // The overload with an error code reports a failed removal there instead of throwing
  // filesystem_error out of the destructor.
  std::filesystem::remove_all(std::filesystem::path(Bytes(m_strPath)), ec);
}

CString GetSelfTestTempFolder() { return CString(kv::os::TempFolder()); }

CString GetSelfTestTempPath(const CString& strFileName) {
  // Callers must test for the empty result before saving.
  if (!g_pScratch || g_pScratch->GetPath().IsEmpty()) return CString();
  return g_pScratch->GetPath() + L"/" + strFileName;
}

// The order of the tests is the rule: one active entry outweighs any drafts, and one draft
// outweighs completed entries. Counts of 3 in total with 1 draft, 1 active and 1 completed give
// kPhaseDurchfuehren; 2 in total, both completed, give kPhaseAuswerten. nCompleted is not read, so
// a total without active entries or drafts counts as finished.
int ProjectPhaseFromStatistics(const EntryStatistics& stats) {
  if (stats.nTotal <= 0) return kPhaseAnlegen;
  if (stats.nActive > 0) return kPhaseDurchfuehren;
  if (stats.nDrafts > 0) return kPhasePlanen;
  return kPhaseAuswerten;
}

// ---------------------------------------------------------------------------

void BuildTestProject(CProjektDokument* pDocument) {
  // Two folders with three entries each make the 6 entries that RunSelfTest expects; a change to
  // either loop must change that number too.
  CProjektRoot* pRoot = pDocument ? pDocument->GetProjektRoot() : nullptr;
  if (!pRoot) return;
  // The texts mix umlauts, the euro sign, quotes, a line break and markup characters, so a wrong
  // encoding or missing escaping shows up as a difference after loading.
  pRoot->m_strBezeichnung = L"Roundtrip \u00C4\u00D6\u00DC\u00E4\u00F6\u00FC\u00DF \u20AC & <Test>";
  pRoot->m_strAutor = L"Test Autor";
  pRoot->m_strBeschreibung = L"Zeile 1\r\nZeile 2 \"zitiert\"";
  for (int n = 1; n <= 2; ++n) {
    auto* pFolder = new COrdner;
    pFolder->InitNew();
    pFolder->m_strBezeichnung.Format(L"Ordner %d \u00E4", n);
    pFolder->m_strBeschreibung = L"Beschreibung";
    // Only the first folder has the flag set, so a reader that gives both folders the same value
    // is noticed.
    pFolder->m_bAlphabetischSortieren = n == 1 ? 1 : 0;
    CObArray* pFolders = pRoot->GetChildArray(L"Ordner");
    InsertChildEntry(pFolder, pFolders, pRoot, FALSE);
    for (int m = 1; m <= 3; ++m) {
      auto* pEntry = new CEintrag;
      pEntry->InitNew();
      pEntry->m_strBezeichnung.Format(L"Eintrag %d.%d \u00F6", n, m);
      pEntry->m_strKategorie = L"Kategorie \u00DF";
      // The statuses run 0, 1, 2 within each folder. The active flag is off just for the middle
      // entry, so it does not simply follow the status.
      pEntry->m_nStatus = m - 1;
      pEntry->m_bAktiv = m != 2 ? TRUE : FALSE;
      // Gives 30, 29 and 28 November, all valid in a month of 30 days; a fourth entry would get
      // the 27th.
      pEntry->m_Datum = COleDateTime(2026, 11, 31 - m, 0, 0, 0);
      // The text holds a literal "&amp;": written without escaping, it would come back from XML as
      // a bare "&".
      pEntry->m_strNotiz = L"Notiz \u20AC <b>&amp;</b>";
      CObArray* pEntries = pFolder->GetChildArray(L"Eintrag");
      InsertChildEntry(pEntry, pEntries, pFolder, FALSE);
    }
  }
}

void CompareProjects(SelfTestReport& report, CProjektDokument* pA, CProjektDokument* pB, const CString& strLabel) {
  CProjektRoot* pRootA = pA ? pA->GetProjektRoot() : nullptr;
  CProjektRoot* pRootB = pB ? pB->GetProjektRoot() : nullptr;
  // Two missing roots fail as well: there must be something to compare.
  report.Check(pRootA && pRootB, strLabel + L": Wurzel vorhanden");
  if (!pRootA || !pRootB) return;
  report.Check(pRootA->m_strBezeichnung == pRootB->m_strBezeichnung,
               strLabel + L": Projektname (Umlaute/Sonderzeichen)");
  report.Check(pRootA->m_strAutor == pRootB->m_strAutor, strLabel + L": Autor");
  report.Check(pRootA->m_strBeschreibung == pRootB->m_strBeschreibung,
               strLabel + L": Beschreibung (Zeilenumbruch/Anfuehrungszeichen)");
  report.Check(pRootA->CountEntries() == pRootB->CountEntries(), strLabel + L": Anzahl Eintraege");
  const CObArray* pFoldersA = pRootA->GetFolderArray();
  const CObArray* pFoldersB = pRootB->GetFolderArray();
  report.Check(SizeOf(pFoldersA) == SizeOf(pFoldersB), strLabel + L": Anzahl Ordner");
  // A difference in size is already recorded above. Walking only the shared length keeps the
  // indexes valid and still compares what both sides have: with 2 and 3 folders, the first 2.
  const INT_PTR nFolders = std::min(SizeOf(pFoldersA), SizeOf(pFoldersB));
  for (INT_PTR i = 0; i < nFolders; ++i) {
    const COrdner* pFolderA = FolderAt(pFoldersA, i);
    const COrdner* pFolderB = FolderAt(pFoldersB, i);
    report.Check(pFolderA && pFolderB, strLabel + L": Ordner ist COrdner");
    // Only this pair is given up; the folders after it are still compared.
    if (!pFolderA || !pFolderB) continue;
    report.Check(pFolderA->m_strBezeichnung == pFolderB->m_strBezeichnung &&
                     pFolderA->m_strBeschreibung == pFolderB->m_strBeschreibung &&
                     pFolderA->m_bAlphabetischSortieren == pFolderB->m_bAlphabetischSortieren,
                 strLabel + L": Ordnerfelder");
    const CObArray* pEntriesA = pFolderA->GetEntryArray();
    const CObArray* pEntriesB = pFolderB->GetEntryArray();
    report.Check(SizeOf(pEntriesA) == SizeOf(pEntriesB), strLabel + L": Anzahl Eintraege je Ordner");
    const INT_PTR nEntries = std::min(SizeOf(pEntriesA), SizeOf(pEntriesB));
    for (INT_PTR j = 0; j < nEntries; ++j) {
      const CEintrag* pEntryA = EntryAt(pEntriesA, j);
      const CEintrag* pEntryB = EntryAt(pEntriesB, j);
      report.Check(pEntryA && pEntryB, strLabel + L": Eintrag ist CEintrag");
      if (pEntryA && pEntryB) report.Check(SameEntry(*pEntryA, *pEntryB), strLabel + L": Eintragsfelder");
    }
  }
}

void BinaryRoundTrip(SelfTestReport& report, CProjektDokument* pDocument, const CString& strFileName,
                     const CString& strLabel) {
  // Reads back with the binary document class, so pDocument has to write that format.
  RoundTrip<CProjektDokument>(report, pDocument, strFileName, strLabel);
}

void XmlRoundTrip(SelfTestReport& report, CProjektDokument* pDocument, const CString& strFileName,
                  const CString& strLabel) {
  // Reads back with the XML document class; otherwise the steps are those of the binary trip.
  RoundTrip<CXMLProjektDokument>(report, pDocument, strFileName, strLabel);
}

void CheckProjectPhases(SelfTestReport& report) {
  // The rule itself, on counts made up for each case.
  report.Check(ProjectPhaseFromStatistics(Stats(0, 0, 0, 0)) == kPhaseAnlegen, L"Phase: leer -> Anlegen");
  report.Check(ProjectPhaseFromStatistics(Stats(3, 3, 0, 0)) == kPhasePlanen, L"Phase: nur Entwuerfe -> Planen");
  report.Check(ProjectPhaseFromStatistics(Stats(3, 1, 1, 1)) == kPhaseDurchfuehren,
               L"Phase: Aktiv vorhanden -> Durchfuehren");
  report.Check(ProjectPhaseFromStatistics(Stats(2, 0, 0, 2)) == kPhaseAuswerten,
               L"Phase: alle abgeschlossen -> Auswerten");

  auto pDocument = std::make_unique<CProjektDokument>();
  // A newly made document has no entries, and nTotal 0 decides before the other counts are looked
  // at.
  report.Check(PhaseOf(nullptr, pDocument.get()) == kPhaseAnlegen, L"Phase: leeres Projekt -> Anlegen");
  BuildTestProject(pDocument.get());
  report.Check(PhaseOf(nullptr, pDocument.get()) == kPhaseDurchfuehren,
               L"Phase: Projekt mit aktiven Eintraegen -> Durchfuehren");
  CProjektRoot* pRoot = pDocument->GetProjektRoot();
  COrdner* pFolder = pRoot ? FolderAt(pRoot->GetFolderArray(), 0) : nullptr;
  CEintrag* pEntry = pFolder ? EntryAt(pFolder->GetEntryArray(), 0) : nullptr;
  report.Check(pFolder && pEntry, L"Phase: Testdaten vorhanden");
  if (!pFolder || !pEntry) return;
  const CObArray* pEntries = pFolder->GetEntryArray();
  // Only the first folder is turned into drafts. The second keeps its status 1 entry, so the
  // folder and the whole project now give different phases and the checks below can tell which one
  // was counted.
  for (INT_PTR i = 0; i < SizeOf(pEntries); ++i)
    if (CEintrag* p = EntryAt(pEntries, i)) p->m_nStatus = kStatusEntwurf;
  report.Check(PhaseOf(pFolder, pDocument.get()) == kPhasePlanen, L"Phase: Ordner mit Entwuerfen -> Planen");
  report.Check(PhaseOf(pEntry, pDocument.get()) == kPhasePlanen, L"Phase: Auswahl Eintrag nutzt Elternordner");
  report.Check(PhaseOf(pRoot, pDocument.get()) == kPhaseDurchfuehren, L"Phase: Auswahl Wurzel nutzt Gesamtprojekt");
}

void CheckRootStaysOnOpen(SelfTestReport& report) {
  auto pSaved = std::make_unique<CProjektDokument>();
  BuildTestProject(pSaved.get());
  const CString strPath = GetSelfTestTempPath(L"Kelvaro_selftest_open.kvlprj");
  RemoveFileIfAny(strPath);
  const bool bSaved = !strPath.IsEmpty() && pSaved->OnSaveDocument(strPath);
  report.Check(bSaved, L"Wurzel bleibt: .kvlprj speichern");

  auto pOpened = std::make_unique<CProjektDokument>();
  // Taken before the load and later only compared, never dereferenced, so the check stays valid
  // even if the load had replaced the root.
  CProjektRoot* pRootBefore = pOpened->GetProjektRoot();
  // After a failed save nothing is opened, and the load is recorded as failed too.
  const bool bLoaded = bSaved && pOpened->OnOpenDocument(strPath);
  report.Check(bLoaded, L"Wurzel bleibt: .kvlprj laden");
  if (!bLoaded) return;
  CProjektRoot* pRoot = pOpened->GetProjektRoot();
  report.Check(pRoot == pRootBefore, L"Wurzel bleibt: Zeiger der Wurzel unveraendert");
  report.Check(pRoot && FindDocumentOfEntry(pRoot) == pOpened.get(), L"Wurzel bleibt: Dokumentzeiger gesetzt");
  // Starts false for a missing root or an empty folder list; otherwise the loop would run zero
  // times and the check would pass without having seen a parent pointer.
  bool bParents = pRoot && SizeOf(pRoot->GetFolderArray()) > 0;
  for (INT_PTR i = 0; bParents && i < SizeOf(pRoot->GetFolderArray()); ++i) {
    auto* pEntry = DYNAMIC_DOWNCAST(CTreeEntry, pRoot->GetFolderArray()->GetAt(i));
    bParents = pEntry && pEntry->GetParentEntry() == pRoot;
  }
  report.Check(bParents, L"Wurzel bleibt: Elternzeiger der Ordner zeigen auf die Wurzel");
  CompareProjects(report, pSaved.get(), pOpened.get(), L"Wurzel bleibt");
}

void CheckEnglishResources(SelfTestReport& report) {
  // Loaded on its own, so that the language in use stays as it is.
  CResourceModule english;
  const bool bLoaded = english.LoadFromFile(FindProgramFile(kEnglishResourceFile), nullptr) != FALSE;
  report.Check(bLoaded, L"Englische Ressourcen: laden");
  if (!bLoaded) return;
  const CString* pMarker = english.FindString(kLanguageMarkerStringId);
  // A missing or empty marker fails, and so does the German text, which would mean that the file
  // loaded holds the wrong language.
  report.Check(pMarker && !pMarker->IsEmpty() && *pMarker != L"Datumsformat", L"Englische Ressourcen: englische Texte");
}

int RunSelfTest() {
  // The report is made before the scratch folder and so outlives it.
  SelfTestReport report;
  SelfTestScratchFolder scratch;
  report.WriteLine(L"Kelvaro Selbsttest");
  try {
    {
      auto pDocument = std::make_unique<CProjektDokument>();
      BuildTestProject(pDocument.get());
      report.Check(pDocument->GetProjektRoot()->CountEntries() == 6, L"Testprojekt: 6 Eintraege angelegt");
      BinaryRoundTrip(report, pDocument.get(), L"Kelvaro_selftest.kvlprj", L".kvlprj");
    }
    {
      auto pDocument = std::make_unique<CXMLProjektDokument>();
      BuildTestProject(pDocument.get());
      XmlRoundTrip(report, pDocument.get(), L"Kelvaro_selftest.xkvlprj", L".xkvlprj");
    }
    auto pSample = std::make_unique<CXMLProjektDokument>();
    const bool bSample = pSample->OnOpenDocument(FindProgramFile(kSampleProjectPath)) != FALSE;
    report.Check(bSample, L"Beispielprojekt: XML laden");
    if (bSample) {
      // The number belongs to the sample file: adding or removing an entry there means changing it
      // here.
      report.Check(pSample->GetProjektRoot()->CountEntries() == 4, L"Beispielprojekt: 4 Eintraege");
      XmlRoundTrip(report, pSample.get(), L"Kelvaro_selftest_sample.xkvlprj", L"Beispielprojekt .xkvlprj -> .xkvlprj");
      // The XML document gives its tree up to a binary one.
      auto pBinary = std::make_unique<CProjektDokument>();
      // This has to come after the sample's XML trip, which still needs the tree in pSample; from
      // here on pSample is not used for comparing.
      auto* pMoved = new CProjektRoot;
      pMoved->TakeOverContents(pSample->GetProjektRoot());
      pBinary->SetRootEntry(pMoved);
      BinaryRoundTrip(report, pBinary.get(), L"Kelvaro_selftest_sample.kvlprj", L"Beispielprojekt -> .kvlprj");
    }
  } catch (CException* e) {
    // MFC exceptions are thrown as pointers and must be released by Delete. The rest of the try
    // block is skipped, one failure is recorded, and the checks below still run.
    e->Delete();
    report.Check(false, L"Unerwartete MFC-Ausnahme");
  }
  CheckProjectPhases(report);
  CheckRootStaysOnOpen(report);
  CheckEnglishResources(report);
  report.WriteLine(report.GetFailures() == 0 ? L"Selbsttest bestanden." : L"Selbsttest FEHLGESCHLAGEN.");
  report.Close();
  // 0 means that every check passed. The outcome of Close does not enter into the count.
  return report.GetFailures();
}
