#pragma once
// The sample project of the project-file tests (3 folders, 5 entries, 2
// backups), a deep comparison of two projects, and the fixture that installs
// the fakes, a temporary folder and the German resources.
//
// The XML form writes dates in the user's short date form; the tests pin the
// date locale to German before anything reads it, so that the golden file is
// the same on every machine.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FakeUi.h"
#include "support/EnvGuard.h"
#include "ProjektTestSupport.h"
#include "engine/MirrorConfig.h"
#include "framework/model/Eintrag.h"
#include "framework/model/Ordner.h"
#include "framework/model/ProjectFile.h"
#include "framework/model/ProjektDokument.h"
#include "framework/model/ProjektRoot.h"
#include "framework/model/XmlValues.h"
#include "framework/util/CommandLine.h"
#include "framework/util/DateText.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/MemFile.h"
#include "platform/os/Encoding.h"
#include "platform/os/FaultInjection.h"
#include "support/TempDir.h"

namespace kvtest {

// Before main: the date locale is read once per process.
inline const bool kProjectFileLocalePinned = [] {
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  return true;
}();

inline std::wstring Wide(const char* psz) { return kv::os::BytesToWide(psz); }

inline std::string GoldenPath(const char* pszName) {
  return std::string(KV_SOURCE_DIR) + "/tests/framework/model/golden/" + pszName;
}

inline unsigned FileMode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<unsigned>(st.st_mode & 07777);
}

// The names in a folder, sorted, without "." and "..".
inline std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline std::vector<BYTE> ConfigBytes(const CProjektRoot& root) {
  velm::MirrorOptions options = root.m_DefaultOptions;
  std::vector<velm::BackupJob> jobs = root.m_Backups;
  CMemFile file;
  CArchive ar(&file, CArchive::store);
  velm::SerializeMirrorConfig(ar, options, jobs);
  ar.Close();
  return file.GetBytes();
}

// Node by node: the same classes and fields in the same order.
inline void ExpectSameSubtree(CTreeEntry* pA, CTreeEntry* pB, const std::string& where) {
  ASSERT_TRUE(pA && pB) << where;
  EXPECT_EQ(pA->GetRuntimeClass(), pB->GetRuntimeClass()) << where;
  EXPECT_TRUE(pA->IsEqual(pB)) << where;
  for (int i = 0; i < 2; ++i) {
    CObArray* pArrayA = pA->GetChildArrayAt(i);
    CObArray* pArrayB = pB->GetChildArrayAt(i);
    const INT_PTR nA = pArrayA ? pArrayA->GetSize() : 0;
    const INT_PTR nB = pArrayB ? pArrayB->GetSize() : 0;
    ASSERT_EQ(nA, nB) << where << " array " << i;
    for (INT_PTR j = 0; j < nA; ++j) {
      ExpectSameSubtree(DYNAMIC_DOWNCAST(CTreeEntry, pArrayA->GetAt(j)),
                        DYNAMIC_DOWNCAST(CTreeEntry, pArrayB->GetAt(j)),
                        where + "/" + std::to_string(i) + "." + std::to_string(j));
    }
  }
}

// The tree, the texts and backups (IsEqual), and the default options as stored.
inline void ExpectSameProject(CProjektRoot& a, CProjektRoot& b) {
  ExpectSameSubtree(&a, &b, "root");
  EXPECT_EQ(ConfigBytes(a), ConfigBytes(b));
}

// How often part stands in text: a message that names a file names it once.
inline int Occurrences(const CString& text, const CString& part) {
  int n = 0;
  for (int at = text.Find(part); at >= 0 && !part.IsEmpty(); at = text.Find(part, at + part.GetLength())) ++n;
  return n;
}

class ProjectFileTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    SetActiveResourceModule(nullptr);
    m_doc = std::make_unique<CProjektDokument>();
    BuildSample(*m_doc);
  }
  void TearDown() override {
    m_doc.reset();
    SetActiveResourceModule(nullptr);
  }

  CProjektRoot* Root() { return m_doc->GetProjektRoot(); }

  static COrdner* AddFolder(CTreeEntry* pParent, const CString& strLabel) { return AppendFolder(pParent, strLabel); }
  static CEintrag* AddEntry(CTreeEntry* pParent, const CString& strLabel, int nStatus = kStatusEntwurf) {
    return AppendEntry(pParent, strLabel, nStatus, COleDateTime(2024, 5, 17, 0, 0, 0));
  }

  // 3 folders (one nested, one sorted), 5 entries (every status, one
  // inactive; notes with CR LF, a tab, umlauts and a typed backslash-n) and 2
  // backups (overrides; ZIP with a saved password). Dates at midnight: the
  // XML form keeps the date alone.
  static void BuildSample(CProjektDokument& doc) {
    CProjektRoot* pRoot = doc.GetProjektRoot();
    pRoot->m_strBezeichnung = L"Haushalt & B\u00FCro";
    pRoot->m_strAutor = L"J\u00FCrgen Wei\u00DF";
    pRoot->m_strBeschreibung = L"Sicherungen\r\nf\u00FCr 2024";

    COrdner* pDokumente = AddFolder(pRoot, L"Dokumente");
    pDokumente->m_strBeschreibung = L"Vertr\u00E4ge und Rechnungen";
    pDokumente->m_bAlphabetischSortieren = 1;
    COrdner* pRechnungen = AddFolder(pDokumente, L"Rechnungen 2024");
    COrdner* pFotos = AddFolder(pRoot, L"Fotos");

    CEintrag* pSteuer = AddEntry(pRoot, L"Steuererkl\u00E4rung", kStatusEntwurf);
    pSteuer->m_strKategorie = L"Finanzamt";
    pSteuer->m_strNotiz = L"Zeile 1\r\nZeile 2\r\n";
    CEintrag* pVertrag = AddEntry(pDokumente, L"Mietvertrag", kStatusAktiv);
    pVertrag->m_strNotiz = L"Miete:\t850 \u20AC/Monat";
    pVertrag->m_Datum = COleDateTime(2023, 12, 31, 0, 0, 0);
    CEintrag* pStrom = AddEntry(pRechnungen, L"Stromrechnung", kStatusAbgeschlossen);
    pStrom->m_strNotiz = L"Gr\u00F6\u00DFe \u00C4\u00D6\u00DC \u00E4\u00F6\u00FC \u00DF \u20AC 5 \u00B0C";
    CEintrag* pWasser = AddEntry(pRechnungen, L"Wasser", kStatusAktiv);
    pWasser->m_bAktiv = FALSE;
    pWasser->m_strNotiz = L"Pfad C:\\neu \\n bleibt so";
    CEintrag* pUrlaub = AddEntry(pFotos, L"Urlaub", kStatusEntwurf);
    pUrlaub->m_strKategorie = L"Reise";
    pUrlaub->m_strNotiz = L"~ #20; &amp; <b> \"zitiert\"  zwei Blanks ";
    pUrlaub->m_Datum = COleDateTime(2000, 2, 29, 0, 0, 0);

    velm::MirrorOptions& defaults = pRoot->m_DefaultOptions;
    defaults.deleteMode = velm::DeleteMode::Recycle;
    defaults.keepDays = 14;
    defaults.excludes = {L"*.bak", L"Thumbs.db"};
    defaults.run = velm::Schedule::Interval;
    defaults.intervalMin = 45;

    velm::BackupJob docs;
    docs.name = L"Dokumente sichern";
    docs.pair.src = L"/home/anna/Dokumente";
    docs.pair.dst = L"/media/usb/Sicherung";
    docs.pair.deleteExtra = true;
    docs.pair.deleteMode = velm::DeleteMode::Versions;
    docs.pair.excludes = L"*.tmp;~*";
    docs.pair.mode = velm::SyncMode::Update;
    docs.pair.run = velm::Schedule::Daily;
    docs.pair.dailyMinute = 90;
    docs.pair.speed = velm::Speed::Low;
    velm::BackupJob photos;
    photos.name = L"Fotos \u2192 ZIP";
    photos.pair.src = L"/home/anna/Bilder";
    photos.pair.dst = L"/media/usb/Archiv";
    photos.pair.enabled = false;
    photos.pair.archiveToZip = true;
    photos.pair.zipLevel = 9;
    photos.pair.zipPassword = L"Geheim\u20AC1";
    photos.pair.zipEncrypt = true;
    photos.pair.saveZipPassword = true;
    // No secret store answers here (m_noBus): the user agreed to the file.
    photos.pair.zipPasswordInFile = true;
    photos.pair.zipTimestamp = true;
    photos.pair.conflict = velm::ConflictRule::Both;
    pRoot->m_Backups = {docs, photos};
    doc.SetModifiedFlag(TRUE);
  }

  StateHomeScope m_stateHome;
  // The file forms are tested without a desktop's secret store, also on a
  // machine that has one.
  EnvGuard m_noBus{"DBUS_SESSION_BUS_ADDRESS", std::string("unix:path=/nonexistent/kelvaro-test-bus")};
  TempDir m_dir;
  FakeMessageBox m_box{IDOK};
  FakeMainWindow m_main;
  std::unique_ptr<CProjektDokument> m_doc;
};

}  // namespace kvtest
