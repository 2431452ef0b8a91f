// The project files: a sample project in both forms (round trip, golden
// files, file modes), the version rules under NOUPDATE, and saving that keeps
// the old file when it fails.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ProjectFileTestData.h"
#include "platform/os/ErrorText.h"

namespace kvtest {
namespace {

class ProjectFileFixture : public ProjectFileTestBase {};

// ---------------------------------------------------------------------------
// Round trip and golden files

TEST_F(ProjectFileFixture, SampleProjectRoundTripsThroughBothForms) {
  for (const char* pszName : {"sample.kvlprj", "sample.xkvlprj"}) {
    SCOPED_TRACE(pszName);
    const CString path(m_dir.wsub(Wide(pszName)));
    ASSERT_TRUE(m_doc->OnSaveDocument(path));
    EXPECT_FALSE(m_doc->IsModified());

    CProjektDokument loaded;
    ASSERT_TRUE(loaded.OnOpenDocument(path));
    EXPECT_TRUE(m_box.m_shown.empty());
    ExpectSameProject(*m_doc->GetProjektRoot(), *loaded.GetProjektRoot());
    EXPECT_EQ(loaded.GetPathName(), path);
    EXPECT_FALSE(loaded.IsModified());
    // Every node of the loaded tree belongs to the document it was loaded into.
    ForEachDescendant(loaded.GetProjektRoot(), [&](CTreeEntry* p) {
      EXPECT_EQ(p->GetDocument(), &loaded);
      EXPECT_NE(p->GetDataNote(), nullptr);
    });
    // The page kinds come back from the labels, the ZIP password from its
    // scrambled form.
    EXPECT_EQ(loaded.GetProjektRoot()->m_Backups[1].pair.zipPassword, L"Geheim\u20AC1");
  }
}

TEST_F(ProjectFileFixture, SavedFilesMatchTheGoldenFiles) {
  struct Case {
    const char* file;
    const char* golden;
  } cases[] = {{"sample.kvlprj", "project-sample.kvlprj"}, {"sample.xkvlprj", "project-sample.xkvlprj"}};
  ASSERT_EQ(FormatShortDate(COleDateTime(2024, 5, 17, 0, 0, 0)), CString(L"17.05.2024"))
      << "the date locale was read before the test pinned it";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const CString path(m_dir.wsub(Wide(c.file)));
    ASSERT_TRUE(m_doc->OnSaveDocument(path));
    const std::string written = ReadBytes(m_dir.sub(c.file));
    if (std::getenv("KV_WRITE_GOLDEN")) WriteBytes(GoldenPath(c.golden), written);
    const std::string golden = ReadBytes(GoldenPath(c.golden));
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(written, golden);

    // The golden file itself loads to the sample project.
    auto pLoaded = LoadProjectDocumentFromBytes(
        CProjektDokument::IsXmlProjectPath(path) ? ProjectFileForm::Xml : ProjectFileForm::Binary, golden.data(),
        golden.size());
    ASSERT_NE(pLoaded, nullptr);
    ExpectSameProject(*m_doc->GetProjektRoot(), *pLoaded->GetProjektRoot());
  }
}

TEST_F(ProjectFileFixture, BinaryFileBeginsWithMagicVersionAndRootRecord) {
  const std::vector<BYTE> bytes = m_doc->StoreBinaryProjectBytes();
  // CString "KELVARO_DOC": Unicode marker, length 11, UTF-16LE.
  std::string expected("\xFF\xFE\xFF\x0B", 4);
  for (char ch : std::string("KELVARO_DOC")) expected += std::string{ch, '\0'};
  expected += std::string("\x01\x00\x00\x00", 4);          // document version 1
  expected += std::string("\xFF\xFF\x01\x00\x0C\x00", 6);  // new class, schema 1, name length 12
  expected += "CProjektRoot";
  expected += std::string("\x02\x00\x00\x00", 4);  // root record version 2
  ASSERT_GE(bytes.size(), expected.size());
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
}

TEST_F(ProjectFileFixture, XmlFileIsUtf8AndKeepsEveryCharacter) {
  CEintrag* pEntry = AddEntry(Root(), L"Zeichen");
  // Outside every code page at once: CJK, an emoji, Greek, a combining mark.
  pEntry->m_strNotiz = L"\u65E5\u672C\u8A9E \U0001F600 \u03A9 e\u0301 \u00E4\u20AC";
  pEntry->m_strKategorie = L"\u0141\u00F3d\u017A";
  const std::string text = m_doc->StoreXmlProjectText();
  ASSERT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KelvaroProject>\n", 0), 0u);
  // UTF-8 bytes of the characters themselves, no replacement characters.
  EXPECT_NE(text.find("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\x9F\x98\x80 \xCE\xA9"), std::string::npos);
  EXPECT_EQ(text.find('?', 40), std::string::npos);

  auto pLoaded = LoadProjectDocumentFromBytes(ProjectFileForm::Xml, text.data(), text.size());
  ASSERT_NE(pLoaded, nullptr);
  ExpectSameProject(*m_doc->GetProjektRoot(), *pLoaded->GetProjektRoot());
}

TEST_F(ProjectFileFixture, TabInANoteSurvivesBothForms) {
  CEintrag* pEntry = AddEntry(Root(), L"Tabelle");
  pEntry->m_strNotiz = L"\tSpalte\tWert\t";
  const std::vector<BYTE> bytes = m_doc->StoreBinaryProjectBytes();
  auto pBinary = LoadProjectDocumentFromBytes(ProjectFileForm::Binary, bytes.data(), bytes.size());
  ASSERT_NE(pBinary, nullptr);
  ExpectSameProject(*Root(), *pBinary->GetProjektRoot());
  const std::string text = m_doc->StoreXmlProjectText();
  auto pXml = LoadProjectDocumentFromBytes(ProjectFileForm::Xml, text.data(), text.size());
  ASSERT_NE(pXml, nullptr);
  ExpectSameProject(*Root(), *pXml->GetProjektRoot());
}

TEST_F(ProjectFileFixture, TimeOfDaySurvivesOnlyTheBinaryForm) {
  CEintrag* pEntry = AddEntry(Root(), L"Termin");
  pEntry->m_Datum = COleDateTime(2023, 11, 3, 14, 30, 15);
  const std::vector<BYTE> bytes = m_doc->StoreBinaryProjectBytes();
  const std::string text = m_doc->StoreXmlProjectText();
  auto pBinary = LoadProjectDocumentFromBytes(ProjectFileForm::Binary, bytes.data(), bytes.size());
  auto pXml = LoadProjectDocumentFromBytes(ProjectFileForm::Xml, text.data(), text.size());
  ASSERT_TRUE(pBinary && pXml);
  auto last = [](CProjektDokument& d) {
    CObArray* p = d.GetProjektRoot()->GetEntryArray();
    return static_cast<CEintrag*>(p->GetAt(p->GetSize() - 1));
  };
  EXPECT_EQ(last(*pBinary)->m_Datum, COleDateTime(2023, 11, 3, 14, 30, 15));
  EXPECT_EQ(last(*pXml)->m_Datum, COleDateTime(2023, 11, 3, 0, 0, 0));
}

// The same project saved on machines with US English and year-month-day
// dates opens here (German) with the same dates.
TEST_F(ProjectFileFixture, XmlDatesWrittenUnderAnotherLocaleKeepTheirDay) {
  const std::string golden = ReadBytes(GoldenPath("project-sample.xkvlprj"));
  const std::pair<const char*, const char*> forms[][3] = {
      {{"17.05.2024", "05/17/2024"}, {"31.12.2023", "12/31/2023"}, {"29.02.2000", "02/29/2000"}},
      {{"17.05.2024", "2024-05-17"}, {"31.12.2023", "2023-12-31"}, {"29.02.2000", "2000-02-29"}},
  };
  for (const auto& form : forms) {
    std::string text = golden;
    for (const auto& [german, other] : form) {
      const std::string from = std::string("Datum=\"") + german + "\"";
      for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
        text.replace(at, from.size(), std::string("Datum=\"") + other + "\"");
    }
    SCOPED_TRACE(form[0].second);
    ASSERT_EQ(text.find("Datum=\"17.05.2024\""), std::string::npos);
    auto pLoaded = LoadProjectDocumentFromBytes(ProjectFileForm::Xml, text.data(), text.size());
    ASSERT_NE(pLoaded, nullptr);
    ExpectSameProject(*Root(), *pLoaded->GetProjektRoot());
  }
}

TEST_F(ProjectFileFixture, LoadingKeepsTheRootObjectAndReplacesItsContents) {
  const std::vector<BYTE> bytes = m_doc->StoreBinaryProjectBytes();
  CProjektDokument other;
  CProjektRoot* pRoot = other.GetProjektRoot();
  pRoot->m_strBezeichnung = L"Alt";
  AddFolder(pRoot, L"Weg damit");
  ASSERT_TRUE(other.LoadBinaryProjectBytes(bytes.data(), bytes.size(), L"mem"));
  EXPECT_EQ(other.GetProjektRoot(), pRoot);
  ExpectSameProject(*m_doc->GetProjektRoot(), *pRoot);
}

TEST_F(ProjectFileFixture, ExtensionChoosesTheForm) {
  struct Case {
    const wchar_t* name;
    bool xml;
  } cases[] = {{L"a.xkvlprj", true},     {L"b.XKVLPRJ", true},      {L"c.XkVlPrJ", true}, {L"d.kvlprj", false},
               {L"e.kvlprj.bak", false}, {L"f.xkvlprj.bak", false}, {L"xkvlprj", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::wstring(c.name));
    const std::wstring path = m_dir.wsub(c.name);
    ASSERT_TRUE(m_doc->OnSaveDocument(path.c_str()));
    const std::string bytes = ReadBytes(kv::os::WideToBytes(path));
    EXPECT_EQ(bytes.rfind("<?xml", 0) == 0, c.xml);
    CProjektDokument loaded;
    ASSERT_TRUE(loaded.OnOpenDocument(path.c_str()));
    ExpectSameProject(*m_doc->GetProjektRoot(), *loaded.GetProjektRoot());
  }
}

TEST_F(ProjectFileFixture, XmlDocumentUsesXmlWhateverTheExtension) {
  CXMLProjektDokument doc;
  doc.GetProjektRoot()->m_strBezeichnung = L"Nur XML";
  const std::wstring path = m_dir.wsub(L"plain.kvlprj");
  ASSERT_TRUE(doc.OnSaveDocument(path.c_str()));
  EXPECT_EQ(ReadBytes(kv::os::WideToBytes(path)).rfind("<?xml", 0), 0u);
  CXMLProjektDokument loaded;
  ASSERT_TRUE(loaded.OnOpenDocument(path.c_str()));
  EXPECT_EQ(loaded.GetProjektRoot()->m_strBezeichnung, CString(L"Nur XML"));
}

// ---------------------------------------------------------------------------
// File modes

TEST_F(ProjectFileFixture, SavedZipPasswordMakesTheFileOwnerOnly) {
  const mode_t oldMask = ::umask(022);
  for (const char* pszName : {"secret.kvlprj", "secret.xkvlprj"}) {
    SCOPED_TRACE(pszName);
    const std::string file = m_dir.sub(pszName);
    // An existing, readable file is replaced by one only its owner reads.
    WriteBytes(file, "old");
    ::chmod(file.c_str(), 0644);
    ASSERT_TRUE(m_doc->OnSaveDocument(CString(kv::os::BytesToWide(file))));
    EXPECT_EQ(FileMode(file), 0600u);
  }
  // Without a saved password: a new file gets the usual mode, an existing
  // one keeps its own.
  m_doc->GetProjektRoot()->m_Backups[1].pair.saveZipPassword = false;
  for (const char* pszName : {"plain.kvlprj", "plain.xkvlprj"}) {
    SCOPED_TRACE(pszName);
    const std::string file = m_dir.sub(pszName);
    ASSERT_TRUE(m_doc->OnSaveDocument(CString(kv::os::BytesToWide(file))));
    EXPECT_EQ(FileMode(file), 0644u);
    ::chmod(file.c_str(), 0640);
    ASSERT_TRUE(m_doc->OnSaveDocument(CString(kv::os::BytesToWide(file))));
    EXPECT_EQ(FileMode(file), 0640u);
  }
  ::umask(oldMask);
}

TEST_F(ProjectFileFixture, PasswordFileThatCannotBeRestrictedIsNotWritten) {
  kv::os::FaultScope faults;
  const std::string file = m_dir.sub("secret.kvlprj");
  WriteBytes(file, "old content");
  kv::os::FaultRule rule;
  rule.op = kv::os::FaultOp::SetInfo;
  rule.code = 5;
  rule.pathContains = L"secret.kvlprj";
  kv::os::ArmFault(rule);
  EXPECT_FALSE(m_doc->OnSaveDocument(CString(kv::os::BytesToWide(file))));
  EXPECT_EQ(ReadBytes(file), "old content");
  EXPECT_EQ(FolderNames(m_dir.path()), std::vector<std::string>{"secret.kvlprj"});
}

// ---------------------------------------------------------------------------
// A failed save keeps the old file

TEST_F(ProjectFileFixture, FailedSaveKeepsTheOldFile) {
  struct Case {
    const char* name;
    kv::os::FaultOp op;
    uint32_t code;
  } cases[] = {{"write fails (disk full)", kv::os::FaultOp::Write, 112},
               {"flush fails", kv::os::FaultOp::Fsync, 5},
               {"rename fails", kv::os::FaultOp::Rename, 5},
               {"temporary file cannot be created", kv::os::FaultOp::Open, 5}};
  for (const char* pszFile : {"keep.kvlprj", "keep.xkvlprj"}) {
    const std::string file = m_dir.sub(pszFile);
    const CString path(kv::os::BytesToWide(file));
    const bool xml = CProjektDokument::IsXmlProjectPath(path) != FALSE;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(pszFile) + ": " + c.name);
      kv::os::FaultScope faults;
      WriteBytes(file, "the old project");
      m_doc->SetModifiedFlag(TRUE);
      m_box.m_shown.clear();
      kv::os::FaultRule rule;
      rule.op = c.op;
      rule.code = c.code;
      rule.pathContains = Wide(pszFile);
      const int id = kv::os::ArmFault(rule);
      EXPECT_FALSE(m_doc->OnSaveDocument(path));
      EXPECT_EQ(kv::os::FaultsFired(id), 1u);
      EXPECT_EQ(ReadBytes(file), "the old project");
      EXPECT_EQ(FolderNames(m_dir.path()), std::vector<std::string>{pszFile}) << "no temporary file is left";
      EXPECT_TRUE(m_doc->IsModified());
      // The binary form reports through the framework; the XML form only
      // returns FALSE.
      if (xml) {
        EXPECT_TRUE(m_box.m_shown.empty());
      } else {
        ASSERT_EQ(m_box.m_shown.size(), 1u);
        const CString& text = m_box.m_shown[0].text;
        EXPECT_EQ(text.Find(L"Die Datei konnte nicht gespeichert werden: "), 0);
        // The path once, then why.
        EXPECT_EQ(Occurrences(text, path), 1) << text;
        EXPECT_NE(text.Find(L"\n" + CString(kv::os::ErrorMessage(c.code, true))), -1) << text;
      }
    }
    ::unlink(file.c_str());
  }
}

TEST_F(ProjectFileFixture, SavingIntoAMissingFolderFails) {
  const std::wstring missing = m_dir.wsub(L"fehlt/p.xkvlprj");
  EXPECT_FALSE(m_doc->OnSaveDocument(missing.c_str()));
  EXPECT_TRUE(m_box.m_shown.empty());
  EXPECT_TRUE(m_doc->IsModified());
  EXPECT_FALSE(Exists(m_dir.sub("fehlt")));
}

// ---------------------------------------------------------------------------
// NOUPDATE

class NoUpdateScope {
 public:
  NoUpdateScope() : m_old(NOUPDATE.load()) { NOUPDATE = TRUE; }
  ~NoUpdateScope() { NOUPDATE = m_old; }

 private:
  BOOL m_old;
};

int32_t RootRecordVersion(const std::vector<BYTE>& bytes) {
  const std::string s(bytes.begin(), bytes.end());
  const std::size_t at = s.find("CProjektRoot");
  if (at == std::string::npos || at + 16 > s.size()) return -1;
  int32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<BYTE>(s[at + 12 + static_cast<std::size_t>(i)]);
  return v;
}

TEST_F(ProjectFileFixture, NoUpdateKeepsAnOldVersionButNeverDropsTheBackups) {
  NoUpdateScope noUpdate;
  // A version-1 project (no backup configuration) as an older program wrote it.
  CProjektDokument old;
  old.GetProjektRoot()->m_strBezeichnung = L"Alt";
  AddFolder(old.GetProjektRoot(), L"Ordner");
  old.GetProjektRoot()->m_nReadVersion = 1;
  std::vector<BYTE> v1 = old.StoreBinaryProjectBytes();
  ASSERT_EQ(RootRecordVersion(v1), 1);

  CProjektDokument doc;
  ASSERT_TRUE(doc.LoadBinaryProjectBytes(v1.data(), v1.size(), L"old"));
  EXPECT_EQ(doc.GetProjektRoot()->m_nReadVersion, 1);
  EXPECT_TRUE(doc.GetProjektRoot()->m_Backups.empty());
  // Nothing to lose: the old version is written back.
  EXPECT_EQ(RootRecordVersion(doc.StoreBinaryProjectBytes()), 1);

  // A backup added: the file gets the version that holds it.
  doc.GetProjektRoot()->m_Backups = m_doc->GetProjektRoot()->m_Backups;
  const std::vector<BYTE> saved = doc.StoreBinaryProjectBytes();
  EXPECT_EQ(RootRecordVersion(saved), 2);
  CProjektDokument again;
  ASSERT_TRUE(again.LoadBinaryProjectBytes(saved.data(), saved.size(), L"saved"));
  EXPECT_TRUE(again.GetProjektRoot()->IsEqual(doc.GetProjektRoot()));
  ASSERT_EQ(again.GetProjektRoot()->m_Backups.size(), 2u);

  // Changed default options alone are kept the same way.
  CProjektDokument options;
  ASSERT_TRUE(options.LoadBinaryProjectBytes(v1.data(), v1.size(), L"old"));
  options.GetProjektRoot()->m_DefaultOptions.keepDays = 7;
  const std::vector<BYTE> withOptions = options.StoreBinaryProjectBytes();
  EXPECT_EQ(RootRecordVersion(withOptions), 2);
  CProjektDokument reread;
  ASSERT_TRUE(reread.LoadBinaryProjectBytes(withOptions.data(), withOptions.size(), L"opt"));
  EXPECT_EQ(reread.GetProjektRoot()->m_DefaultOptions.keepDays, 7);
}

TEST_F(ProjectFileFixture, NoUpdateWritesTheVersionsReadAndStaysReadable) {
  NoUpdateScope noUpdate;
  // A record read with version 0 holds no fields; written back with its
  // fields it must say a version that has them.
  CObArray* pEntries = Root()->GetEntryArray();
  static_cast<CEintrag*>(pEntries->GetAt(0))->m_nReadVersion = 0;
  static_cast<COrdner*>(Root()->GetFolderArray()->GetAt(0))->m_nReadVersion = 0;
  std::vector<BYTE> bytes = m_doc->StoreBinaryProjectBytes();
  // A document version 0 (right behind the 26 bytes of the magic) is read
  // and written back as it was.
  ASSERT_EQ(bytes[26], 1);
  bytes[26] = 0;
  CProjektDokument loaded;
  ASSERT_TRUE(loaded.LoadBinaryProjectBytes(bytes.data(), bytes.size(), L"v0"));
  ExpectSameProject(*Root(), *loaded.GetProjektRoot());
  EXPECT_EQ(loaded.GetReadVersion(), 0);
  EXPECT_EQ(loaded.StoreBinaryProjectBytes(), bytes);
}

TEST_F(ProjectFileFixture, NewDocumentIsWrittenInTheCurrentLayoutUnderNoUpdate) {
  NoUpdateScope noUpdate;
  m_doc->GetProjektRoot()->m_nReadVersion = 1;
  ASSERT_TRUE(m_doc->OnNewDocument());
  EXPECT_EQ(m_doc->GetProjektRoot()->GetFolderArray()->GetSize(), 5);
  EXPECT_EQ(RootRecordVersion(m_doc->StoreBinaryProjectBytes()), 2);
}

// ---------------------------------------------------------------------------
// Nesting bound on saving

TEST_F(ProjectFileFixture, TreeTooDeepToReadBackIsNotSaved) {
  CTreeEntry* pParent = m_doc->GetProjektRoot();
  for (int i = 0; i < kMaxProjectNesting + 1; ++i) pParent = AddFolder(pParent, L"tief");
  for (const char* pszName : {"deep.kvlprj", "deep.xkvlprj"}) {
    SCOPED_TRACE(pszName);
    const std::string file = m_dir.sub(pszName);
    WriteBytes(file, "old");
    EXPECT_FALSE(m_doc->OnSaveDocument(CString(kv::os::BytesToWide(file))));
    EXPECT_EQ(ReadBytes(file), "old");
  }
  // One level less is saved and read back in both forms.
  auto* pDeepest = static_cast<COrdner*>(pParent);
  pDeepest->GetParentEntry()->GetChildArray(L"Ordner")->RemoveAll();
  delete pDeepest;
  EXPECT_EQ(ProjectTreeDepth(m_doc->GetProjektRoot()), kMaxProjectNesting);
  for (const char* pszName : {"deep.kvlprj", "deep.xkvlprj"}) {
    SCOPED_TRACE(pszName);
    const CString path(kv::os::BytesToWide(m_dir.sub(pszName)));
    ASSERT_TRUE(m_doc->OnSaveDocument(path));
    CProjektDokument loaded;
    ASSERT_TRUE(loaded.OnOpenDocument(path));
    EXPECT_EQ(ProjectTreeDepth(loaded.GetProjektRoot()), kMaxProjectNesting);
  }
}

// ---------------------------------------------------------------------------
// Saving killed at random moments

// Names of the temporary files of saves in a folder.
std::vector<std::string> ScratchNames(const std::string& folder) {
  std::vector<std::string> names = FolderNames(folder);
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::string& n) { return n.find(".kvtmp") == std::string::npos; }),
              names.end());
  return names;
}

// A process that saves a larger project over the sample again and again is
// killed: once while its temporary file exists, then at random moments. The
// file is always the old or the new project, whole, and the next save
// removes what the killed saves left behind.
TEST_F(ProjectFileFixture, SaveKilledAtRandomMomentsLeavesTheOldOrTheNewFile) {
  auto pBigger = std::make_unique<CProjektDokument>();
  BuildSample(*pBigger);
  // Long notes, so that much of a save is writing the file.
  for (int i = 0; i < 60; ++i) {
    CEintrag* p = AddEntry(pBigger->GetProjektRoot(), CString(L"Eintrag ") + std::to_wstring(i).c_str());
    p->m_strNotiz = CString(std::wstring(10000, static_cast<wchar_t>(L'a' + i % 26)).c_str());
  }
  std::mt19937 random(20261215);
  for (const char* pszName : {"kill.kvlprj", "kill.xkvlprj"}) {
    SCOPED_TRACE(pszName);
    const std::string file = m_dir.sub(pszName);
    const CString path(kv::os::BytesToWide(file));
    const std::string expected = m_dir.sub(std::string("expected-") + pszName);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(pBigger->OnSaveDocument(CString(kv::os::BytesToWide(expected))));
    const long saveMicros = static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count());
    const std::string newBytes = ReadBytes(expected);
    ASSERT_TRUE(m_doc->OnSaveDocument(path));
    const std::string oldBytes = ReadBytes(file);
    ASSERT_NE(oldBytes, newBytes);

    std::uniform_int_distribution<long> delay(0, 2 * saveMicros + 1000);
    // A save may end between seeing its temporary file and the kill; the
    // first kill is tried again until it lands while one is written.
    int catchTries = 0;
    for (int kill = 0; kill < 12; ++kill) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        for (;;) pBigger->OnSaveDocument(path);
      }
      std::string when;
      if (kill == 0) {
        // The first kill lands while a temporary file is being written.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (ScratchNames(m_dir.path()).empty() && std::chrono::steady_clock::now() < limit) ::usleep(50);
        when = "while writing";
      } else {
        const long micros = delay(random);
        ::usleep(static_cast<useconds_t>(micros));
        when = "after " + std::to_string(micros) + " us";
      }
      ASSERT_EQ(::kill(child, SIGKILL), 0);
      ASSERT_EQ(::waitpid(child, nullptr, 0), child);
      const bool caughtWriting = !ScratchNames(m_dir.path()).empty();
      const std::string now = ReadBytes(file);
      ASSERT_TRUE(now == oldBytes || now == newBytes) << "killed " << when << ": " << now.size() << " bytes";
      ASSERT_NE(LoadProjectDocumentFromFile(path), nullptr) << "killed " << when;
      if (now != oldBytes) WriteBytes(file, oldBytes);  // back to the old file for the next kill
      if (kill == 0 && !caughtWriting) {
        ASSERT_LT(++catchTries, 50) << "the save was never caught writing";
        kill = -1;
      }
    }

    // The killed saves were another program's: overwriting their file is confirmed.
    m_box.m_answers = {IDYES};
    ASSERT_TRUE(m_doc->OnSaveDocument(path));
    EXPECT_EQ(ReadBytes(file), oldBytes);
    const std::vector<std::string> left = ScratchNames(m_dir.path());
    EXPECT_TRUE(left.empty()) << left.size() << " temporary files left, first " << (left.empty() ? "" : left[0]);
  }
}

}  // namespace
}  // namespace kvtest
