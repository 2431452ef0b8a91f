/*
 * Holds the fixed table of navigation pages and answers lookups in it. A label is turned into a
 * kind by searching the table, and a kind into its view class name or description by direct
 * indexing; unknown input yields 0, null or an empty string.
 */
#include "framework/model/PageFolders.h"

#include "framework/util/LangText.h"

namespace {

// Rows must stay in ascending kind order without gaps, because GetPageKindInfo computes the index
// from the kind. A new page also needs kLastPageKind raised.
constexpr PageKindInfo kPages[] = {
    {1, L"\u00DCbersicht & Start", L"Start", "CKvStartView",
     L"Aktueller Status, Fortschritt und direkte Steuerung aller eingerichteten Sicherungen.",
     L"Live status, progress, and direct control of all configured backups."},
    {2, L"Sicherungen einrichten", L"Backup-Definition", "CKvDefinitionView",
     L"Quell- und Zielordner ausw\u00E4hlen, Zeitpl\u00E4ne festlegen und Sicherungen verwalten.",
     L"Select source and target folders, configure schedules, and manage backup jobs."},
    {3, L"Sicherungsverlauf", L"Historie", "CKvHistorieView",
     L"Protokoll aller durchgef\u00FChrten Sicherungen, Hinweise und eventueller Fehler.",
     L"Log of all completed backup runs, notes, and any errors."},
    {4, L"Daten wiederherstellen", L"Wiederherstellen", "CKvWiederherstellenView",
     L"Gesicherte Dateien und fr\u00FChere Versionen gezielt wiederherstellen.",
     L"Selectively restore backed-up files and earlier versions."},
    {5, L"Hilfe & Info", L"Info", "CKvInfoView",
     L"Kurzanleitung zu den Sicherungsarten sowie Informationen zu Kelvaro und dem Projekt.",
     L"Quick guide to backup modes and information about Kelvaro and the project."},
};

}  // namespace

const PageKindInfo* GetPageKindInfo(int nKind) {
  // The range test guards the index below: kind 3 reads row 2, while 0 or 6 gives null.
  if (nKind < kFirstPageKind || nKind > kLastPageKind) return nullptr;
  return &kPages[nKind - kFirstPageKind];
}

int FindPageKindByLabel(const CString& strLabel) {
  for (const PageKindInfo& page : kPages) {
    // Whole labels are compared: "historie" gives 3 through the short label, "Historie 2" gives 0.
    if (strLabel.CompareNoCase(page.pszTitle) == 0 || strLabel.CompareNoCase(page.pszShortLabel) == 0)
      return page.nKind;
  }
  return 0;
}

CString GetPageViewClassName(int nKind) {
  const PageKindInfo* pInfo = GetPageKindInfo(nKind);
  return pInfo ? CString(pInfo->pszViewClass) : CString();
}

CString GetPageKindDescription(int nKind) {
  const PageKindInfo* pInfo = GetPageKindInfo(nKind);
  return pInfo ? GetLangText(pInfo->pszGermanDescription, pInfo->pszEnglishDescription) : CString();
}
