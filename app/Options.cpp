/*
 * Keeps the process-wide settings in one global object and moves them between memory, the profile
 * store and an archive. Construction fills in defaults, and LoadOptions then lays stored values
 * over them, using each field's present value as its fallback, so defaults must be set before
 * loading. Both ways of reading end in the same interval clamp. The proposed project folder
 * depends on the language, so a language change is followed by FollowLanguage, which changes only
 * the field in memory; SaveOptions has to run afterwards for it to last.
 */
#include "app/Options.h"

#include <filesystem>
#include <system_error>

#include "framework/ui/WinApp.h"
#include "framework/util/ProgramFolders.h"
#include "platform/mfc/Archive.h"

IMPLEMENT_SERIAL(COptions, CObject, 1)

COptions g_Options;

namespace {

// Written by Serialize itself as the first value, separately from the schema number given to
// IMPLEMENT_SERIAL.
constexpr int kArchiveVersion = 1;

// Loading and saving share these entry names. Changing one orphans the value users already have
// stored, and the field then silently keeps its default.
constexpr const wchar_t* kLayoutBeimBeendenSpeichern = L"Layout_beim_Beenden_speichern";
constexpr const wchar_t* kSprache = L"Sprache";
constexpr const wchar_t* kAutomatischesSpeichern = L"Automatisches_Speichern";
constexpr const wchar_t* kAutomatischSpeichernNachSekunden = L"AutomatischSpeichernNachSekunden";
constexpr const wchar_t* kUseVss = L"UseVss";
constexpr const wchar_t* kCloseToTray = L"CloseToTray";
constexpr const wchar_t* kAutoStart = L"AutoStart";
constexpr const wchar_t* kHilfedatei = L"Hilfedatei";
constexpr const wchar_t* kVerzeichnisProjekte = L"Verzeichnis_Projekte";
constexpr const wchar_t* kLibVerzeichnis = L"Lib_Verzeichnis";

// The current value doubles as the fallback for a missing entry. The cast turns a stored -1, read
// as 4294967295, back into -1, which the interval clamp can then recognise as too small.
int LoadInt(CWinApp* pApp, const wchar_t* pszEntry, int nCurrent) {
  return static_cast<int>(pApp->GetProfileInt(kOptionsSection, pszEntry, nCurrent));
}

}  // namespace

COptions::COptions() { SetDefaults(); }

void COptions::SetDefaults() {
  m_bLayoutBeimBeendenSpeichern = 1;
  m_nSprache = 0;
  m_bAutomatischesSpeichern = 0;
  m_nAutomatischSpeichernNachSekunden = kDefaultAutoSaveSeconds;
  m_bUseVss = 1;
  m_bCloseToTray = 1;
  m_bAutoStart = 0;
  m_strHilfedatei = L"Hilfe.chm";
  // Reads m_nSprache, so the language must be assigned first.
  m_strVerzeichnisProjekte = DefaultProjectFolder(m_nSprache);
  m_strLibVerzeichnis = GetProgramDirectory();
}

// Every language number other than 1 gets the German name. Without a documents folder the name is
// appended directly to the program directory, with no separator added here.
CString COptions::DefaultProjectFolder(int nLanguage) {
  const wchar_t* pszName = nLanguage == 1 ? L"Projects" : L"Projekt";
  const CDirectory documents;
  if (!documents.GetPath().IsEmpty()) return documents.GetPath() + L"/Kelvaro/" + pszName;
  return GetProgramDirectory() + pszName;
}

// Call it after m_nSprache holds the new language. Going from 0 to 1, a path ending in
// "/Kelvaro/Projekt" becomes "/Kelvaro/Projects"; a path that differs from the old default in any
// way is kept. No folder is created, moved or deleted.
BOOL COptions::FollowLanguage(int nOldLanguage) {
  if (nOldLanguage == m_nSprache || m_strVerzeichnisProjekte != DefaultProjectFolder(nOldLanguage)) return FALSE;
  // Only the folder the program chose follows, and only while nothing the
  // user saved lies in it: projects are never left behind in the old one.
  std::error_code ec;
  const std::filesystem::path old(m_strVerzeichnisProjekte.GetStdString());
  // A folder that does not exist counts as empty. If is_empty fails it returns false, so an
  // unreadable folder is treated as occupied and kept.
  if (std::filesystem::exists(old, ec) && !std::filesystem::is_empty(old, ec)) return FALSE;
  // Catches a failed exists, which also returns false and would otherwise look like a missing
  // folder.
  if (ec) return FALSE;
  m_strVerzeichnisProjekte = DefaultProjectFolder(m_nSprache);
  return TRUE;
}

// For example, 5 becomes 300, 10 stays, and 100000 becomes 86400.
void COptions::ClampAutoSaveInterval() {
  if (m_nAutomatischSpeichernNachSekunden < kMinAutoSaveSeconds)
    m_nAutomatischSpeichernNachSekunden = kDefaultAutoSaveSeconds;
  else if (m_nAutomatischSpeichernNachSekunden > kMaxAutoSaveSeconds)
    m_nAutomatischSpeichernNachSekunden = kMaxAutoSaveSeconds;
}

void COptions::LoadOptions() {
  CWinApp* pApp = AfxGetApp();
  if (!pApp) return;
  m_bLayoutBeimBeendenSpeichern = LoadInt(pApp, kLayoutBeimBeendenSpeichern, m_bLayoutBeimBeendenSpeichern);
  m_nSprache = LoadInt(pApp, kSprache, m_nSprache);
  m_bAutomatischesSpeichern = LoadInt(pApp, kAutomatischesSpeichern, m_bAutomatischesSpeichern);
  m_nAutomatischSpeichernNachSekunden =
      LoadInt(pApp, kAutomatischSpeichernNachSekunden, m_nAutomatischSpeichernNachSekunden);
  m_bUseVss = LoadInt(pApp, kUseVss, m_bUseVss);
  m_bCloseToTray = LoadInt(pApp, kCloseToTray, m_bCloseToTray);
  m_bAutoStart = LoadInt(pApp, kAutoStart, m_bAutoStart);
  m_strHilfedatei = pApp->GetProfileString(kOptionsSection, kHilfedatei, m_strHilfedatei);
  m_strVerzeichnisProjekte = pApp->GetProfileString(kOptionsSection, kVerzeichnisProjekte, m_strVerzeichnisProjekte);
  m_strLibVerzeichnis = pApp->GetProfileString(kOptionsSection, kLibVerzeichnis, m_strLibVerzeichnis);
  // A stored interval of a few seconds would save without pause, and one of
  // years (or a negative number read as unsigned) would never save.
  ClampAutoSaveInterval();
}

// The interval is written as it stands; the bounds are applied when it is next loaded.
void COptions::SaveOptions() {
  CWinApp* pApp = AfxGetApp();
  if (!pApp) return;
  pApp->WriteProfileInt(kOptionsSection, kLayoutBeimBeendenSpeichern, m_bLayoutBeimBeendenSpeichern);
  pApp->WriteProfileInt(kOptionsSection, kSprache, m_nSprache);
  pApp->WriteProfileInt(kOptionsSection, kAutomatischesSpeichern, m_bAutomatischesSpeichern);
  pApp->WriteProfileInt(kOptionsSection, kAutomatischSpeichernNachSekunden, m_nAutomatischSpeichernNachSekunden);
  pApp->WriteProfileInt(kOptionsSection, kUseVss, m_bUseVss);
  pApp->WriteProfileInt(kOptionsSection, kCloseToTray, m_bCloseToTray);
  pApp->WriteProfileInt(kOptionsSection, kAutoStart, m_bAutoStart);
  pApp->WriteProfileString(kOptionsSection, kHilfedatei, m_strHilfedatei);
  pApp->WriteProfileString(kOptionsSection, kVerzeichnisProjekte, m_strVerzeichnisProjekte);
  pApp->WriteProfileString(kOptionsSection, kLibVerzeichnis, m_strLibVerzeichnis);
}

// Values carry no names in the archive, so both branches must keep the same order and types. The
// shadow-copy, tray and auto-start fields are not part of it and keep their present values on
// loading.
void COptions::Serialize(CArchive& ar) {
  CObject::Serialize(ar);
  if (ar.IsStoring()) {
    ar << kArchiveVersion;
    ar << m_bLayoutBeimBeendenSpeichern << m_nSprache << m_bAutomatischesSpeichern
       << m_nAutomatischSpeichernNachSekunden;
    ar << m_strHilfedatei << m_strVerzeichnisProjekte << m_strLibVerzeichnis;
  } else {
    int nVersion = 0;
    ar >> nVersion;
    ar >> m_bLayoutBeimBeendenSpeichern >> m_nSprache >> m_bAutomatischesSpeichern >>
        m_nAutomatischSpeichernNachSekunden;
    ar >> m_strHilfedatei >> m_strVerzeichnisProjekte >> m_strLibVerzeichnis;
    ClampAutoSaveInterval();
  }
}
