// A project file that another program changed since the document read or
// wrote it: saving asks before it overwrites (No keeps the other program's
// file and the document's changes), autosave leaves such a file alone and
// says so in the status bar.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "ProjectFileTestData.h"

namespace kvtest {
namespace {

// Questions() compares whole texts with this one, so a box in another language or with another
// wording is not counted.
const CString kQuestion(L"Die Datei wurde von einem anderen Programm ge\u00E4ndert. Trotzdem speichern?");

// The tests queue button answers in m_box.m_answers and read back the boxes from m_box.m_shown and
// the status bar texts from m_main.m_statusTexts.
class ChangedOnDisk : public ProjectFileTestBase {
 protected:
  // The sample project written to the file and opened by a document of its own.
  std::unique_ptr<CProjektDokument> SavedAndOpened(const std::string& file) {
    const CString path(kv::os::BytesToWide(file));
    EXPECT_TRUE(m_doc->OnSaveDocument(path));
    auto pDoc = LoadProjectDocumentFromFile(path);
    // A failed load is recorded here but still returned as null, so callers assert the pointer
    // before they use it.
    EXPECT_NE(pDoc, nullptr);
    return pDoc;
  }
  static void Rename(CProjektDokument& doc, const wchar_t* pszName) {
    // The name is assigned straight to the field, so the modified flag has to be set by hand;
    // AutoSave answers NothingToSave without it.
    doc.GetProjektRoot()->m_strBezeichnung = pszName;
    doc.SetModifiedFlag(TRUE);
  }
  static CString NameInFile(const std::string& file) {
    // A fresh document reads the file, so the result shows what is on disk and not what a test's
    // document holds in memory.
    auto pDoc = LoadProjectDocumentFromFile(CString(kv::os::BytesToWide(file)));
    return pDoc ? pDoc->GetProjektRoot()->m_strBezeichnung : CString(L"<does not load>");
  }
  int Questions() const {
    int n = 0;
    for (const auto& shown : m_box.m_shown) n += shown.text == kQuestion ? 1 : 0;
    return n;
  }
};

TEST_F(ChangedOnDisk, SecondDocumentOnOneFileAsksAndNoKeepsTheFirstSave) {
  for (const char* pszName : {"shared.kvlprj", "shared.xkvlprj"}) {
    SCOPED_TRACE(pszName);
    const std::string file = m_dir.sub(pszName);
    auto pFirst = SavedAndOpened(file);
    // Both documents have read the same state of the file before either saves. The first one's
    // save below therefore makes what the second knows out of date.
    auto pSecond = LoadProjectDocumentFromFile(CString(kv::os::BytesToWide(file)));
    ASSERT_TRUE(pFirst && pSecond);
    m_box.m_shown.clear();

    Rename(*pFirst, L"Erster");
    ASSERT_TRUE(pFirst->DoFileSave());
    // The file now differs from the one that was opened, but through this document's own save.
    // Each save has to renew what the document remembers, or this one would ask.
    Rename(*pFirst, L"Erster, nochmals");
    ASSERT_TRUE(pFirst->DoFileSave()) << "its own file is no other program's";
    EXPECT_TRUE(m_box.m_shown.empty());
    const std::string firstSaved = ReadBytes(file);

    Rename(*pSecond, L"Zweiter");
    m_box.m_answers = {IDNO};
    EXPECT_FALSE(pSecond->DoFileSave());
    ASSERT_EQ(m_box.m_shown.size(), 1u);
    EXPECT_EQ(m_box.m_shown[0].text, kQuestion);
    EXPECT_EQ(m_box.m_shown[0].type & MB_TYPEMASK, MB_YESNO);
    EXPECT_EQ(ReadBytes(file), firstSaved) << "No overwrote the first document's save";
    EXPECT_TRUE(pSecond->IsModified());
    EXPECT_EQ(pSecond->GetPathName(), CString(kv::os::BytesToWide(file)));
    EXPECT_EQ(pSecond->GetProjektRoot()->m_strBezeichnung, CString(L"Zweiter"));
    // The folder can be compared with a single name because each pass deletes its file at the end.
    EXPECT_EQ(FolderNames(m_dir.path()), std::vector<std::string>{pszName}) << "a temporary file was left";

    // Closing asks to save; its save asks again, and No keeps the document open.
    m_box.m_shown.clear();
    // The first answer goes to the closing prompt, the second to the question about the changed
    // file. Two boxes appear, but Questions() counts one, as the closing prompt has another text.
    m_box.m_answers = {IDYES, IDNO};
    EXPECT_FALSE(pSecond->SaveModified());
    EXPECT_EQ(Questions(), 1);
    EXPECT_EQ(ReadBytes(file), firstSaved);

    // Yes overwrites; then the first document is the one that asks.
    m_box.m_shown.clear();
    m_box.m_answers = {IDYES};
    EXPECT_TRUE(pSecond->DoFileSave());
    EXPECT_EQ(Questions(), 1);
    EXPECT_FALSE(pSecond->IsModified());
    EXPECT_EQ(NameInFile(file), CString(L"Zweiter"));
    Rename(*pFirst, L"Erster, zum dritten");
    m_box.m_shown.clear();
    m_box.m_answers = {IDNO};
    EXPECT_FALSE(pFirst->DoFileSave());
    EXPECT_EQ(Questions(), 1);
    EXPECT_EQ(NameInFile(file), CString(L"Zweiter"));
    ::unlink(file.c_str());
  }
}

// How another program may have changed the file, and whether a save asks.
TEST_F(ChangedOnDisk, ChangeOfSizeTimeOrInodeAsksAndNothingElseDoes) {
  auto setTime = [](const std::string& path, const struct timespec& when) {
    const struct timespec times[2] = {when, when};
    // An ASSERT in a lambda leaves just that lambda, so the test goes on after a failure here.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  auto timeOf = [](const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mtim;
  };
  // Each change is applied to a file that was just saved and opened, so the cases do not build on
  // each other.
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
    bool asks;
  } cases[] = {
      {"untouched", [](const std::string&) {}, false},
      {"appended to", [](const std::string& f) { WriteBytes(f, ReadBytes(f) + "x"); }, true},
      {"rewritten in place, same size, another time",
       [&](const std::string& f) {
         // Read before the write, because writing sets a new modification time.
         const struct timespec before = timeOf(f);
         std::string bytes = ReadBytes(f);
         // Flipping one bit in the middle changes the content but keeps the length.
         bytes[bytes.size() / 2] ^= 1;
         // Opened without O_TRUNC and written in place, so the file keeps its inode and size, and
         // the time is left as the difference.
         const int fd = ::open(f.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
         ::close(fd);
         // Five seconds are added explicitly, since a quick rewrite could otherwise land on the
         // same timestamp.
         setTime(f, {before.tv_sec + 5, before.tv_nsec});
       },
       true},
      {"only its time changed",
       [&](const std::string& f) {
         // The time moves back by a minute, so a check that looked just for newer files would miss
         // this case.
         setTime(f, {timeOf(f).tv_sec - 60, 0});
       },
       true},
      {"replaced by a file of the same size and time",
       [&](const std::string& f) {
         const struct timespec before = timeOf(f);
         std::string bytes = ReadBytes(f);
         bytes[bytes.size() / 2] ^= 1;
         // The copy is made beside the old file while that still exists, so the two have different
         // inodes. After the rename, size and modification time match the old file and the inode
         // does not.
         WriteBytes(f + ".neu", bytes);
         setTime(f + ".neu", before);
         ASSERT_EQ(::rename((f + ".neu").c_str(), f.c_str()), 0);
       },
       true},
      {"deleted", [](const std::string& f) { ::unlink(f.c_str()); }, false},
  };
  for (const char* pszName : {"change.kvlprj", "change.xkvlprj"}) {
    const std::string file = m_dir.sub(pszName);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(pszName) + ": " + c.name);
      auto pDoc = SavedAndOpened(file);
      ASSERT_TRUE(pDoc);
      c.change(file);
      // The deleted case leaves nothing to read. It expects no question, and the save creates the
      // file again.
      const bool existed = Exists(file);
      const std::string changed = existed ? ReadBytes(file) : std::string();
      EXPECT_EQ(pDoc->IsFileChangedOnDisk(CString(kv::os::BytesToWide(file))) != FALSE, c.asks);
      Rename(*pDoc, L"Neu");
      m_box.m_shown.clear();
      // No is queued even where no question is expected: an unexpected question would then refuse
      // the save and fail the check on bSaved.
      m_box.m_answers = {IDNO};
      const BOOL bSaved = pDoc->DoFileSave();
      EXPECT_EQ(Questions(), c.asks ? 1 : 0);
      if (c.asks) {
        EXPECT_FALSE(bSaved);
        EXPECT_EQ(ReadBytes(file), changed);
      } else {
        EXPECT_TRUE(bSaved);
        EXPECT_EQ(NameInFile(file), CString(L"Neu"));
      }
      ::unlink(file.c_str());
    }
  }
}

TEST_F(ChangedOnDisk, FileSavedUnderANewNameIsWatchedUnderThatName) {
  const std::string first = m_dir.sub("erst.kvlprj");
  const std::string renamed = m_dir.sub("neu.xkvlprj");
  auto pDoc = SavedAndOpened(first);
  ASSERT_TRUE(pDoc);
  ASSERT_TRUE(pDoc->DoSave(CString(kv::os::BytesToWide(renamed))));
  // One added byte changes the size. The question below shows that DoSave moved both the path and
  // the remembered file state to the new name.
  WriteBytes(renamed, ReadBytes(renamed) + "\n");
  Rename(*pDoc, L"Neu");
  m_box.m_shown.clear();
  m_box.m_answers = {IDNO};
  EXPECT_FALSE(pDoc->DoFileSave());
  EXPECT_EQ(Questions(), 1);
}

TEST_F(ChangedOnDisk, AutoSaveLeavesAChangedFileAndSaysSoInTheStatusBar) {
  for (const char* pszName : {"auto.kvlprj", "auto.xkvlprj"}) {
    SCOPED_TRACE(pszName);
    const std::string file = m_dir.sub(pszName);
    auto pFirst = SavedAndOpened(file);
    auto pSecond = LoadProjectDocumentFromFile(CString(kv::os::BytesToWide(file)));
    ASSERT_TRUE(pFirst && pSecond);
    EXPECT_EQ(pFirst->AutoSave(), CProjektDokument::AutoSaveResult::NothingToSave) << "not modified";

    Rename(*pFirst, L"Erster");
    m_main.m_statusTexts.clear();
    EXPECT_EQ(pFirst->AutoSave(), CProjektDokument::AutoSaveResult::Saved);
    EXPECT_FALSE(pFirst->IsModified());
    EXPECT_TRUE(m_main.m_statusTexts.empty());
    const std::string firstSaved = ReadBytes(file);

    Rename(*pSecond, L"Zweiter");
    m_box.m_shown.clear();
    // No answer is queued, because autosave must decide without the user: it reports FileChanged,
    // writes nothing and leaves the document modified.
    EXPECT_EQ(pSecond->AutoSave(), CProjektDokument::AutoSaveResult::FileChanged);
    EXPECT_TRUE(m_box.m_shown.empty()) << "autosave asked";
    EXPECT_EQ(ReadBytes(file), firstSaved);
    EXPECT_TRUE(pSecond->IsModified());
    ASSERT_EQ(m_main.m_statusTexts.size(), 1u);
    EXPECT_EQ(m_main.m_statusTexts[0],
              CString(L"Nicht automatisch gespeichert: Die Datei wurde von einem anderen Programm ge\u00E4ndert."));
    {
      EnglishResources english;
      // A refused autosave does not accept the changed file as known, so the next attempt refuses
      // again and repeats its message, now in English.
      EXPECT_EQ(pSecond->AutoSave(), CProjektDokument::AutoSaveResult::FileChanged);
      EXPECT_EQ(m_main.m_statusTexts.back(),
                CString(L"Not saved automatically: the file was changed by another program."));
      m_box.m_answers = {IDNO};
      EXPECT_FALSE(pSecond->DoFileSave());
      ASSERT_FALSE(m_box.m_shown.empty());
      EXPECT_EQ(m_box.m_shown.back().text, CString(L"The file was changed by another program. Save anyway?"));
    }
    EXPECT_EQ(ReadBytes(file), firstSaved);

    // The first document still knows the file as it wrote it.
    Rename(*pFirst, L"Erster, automatisch");
    EXPECT_EQ(pFirst->AutoSave(), CProjektDokument::AutoSaveResult::Saved);
    EXPECT_EQ(NameInFile(file), CString(L"Erster, automatisch"));
    ::unlink(file.c_str());
  }
}

TEST_F(ChangedOnDisk, AutoSaveThatFailsTellsTheStatusBarAndShowsNoBox) {
  for (const char* pszName : {"fail.kvlprj", "fail.xkvlprj"}) {
    SCOPED_TRACE(pszName);
    const std::string file = m_dir.sub(pszName);
    auto pDoc = SavedAndOpened(file);
    ASSERT_TRUE(pDoc);
    const std::string before = ReadBytes(file);
    Rename(*pDoc, L"Neu");
    // Declared inside the loop, so the fault ends with each pass. It is armed after
    // SavedAndOpened, whose own write has to succeed.
    kv::os::FaultScope faults;
    kv::os::FaultRule rule;
    rule.op = kv::os::FaultOp::Write;
    rule.code = 112;
    // Limits the fault to paths that contain this file name.
    rule.pathContains = Wide(pszName);
    kv::os::ArmFault(rule);
    m_box.m_shown.clear();
    m_main.m_statusTexts.clear();
    EXPECT_EQ(pDoc->AutoSave(), CProjektDokument::AutoSaveResult::Failed);
    EXPECT_TRUE(m_box.m_shown.empty());
    ASSERT_EQ(m_main.m_statusTexts.size(), 1u);
    // Find returning 0 means the text starts with this message and the full path; whatever follows
    // is left open.
    EXPECT_EQ(
        m_main.m_statusTexts[0].Find(CString(L"Automatisches Speichern fehlgeschlagen: ") + Wide(file.c_str()).c_str()),
        0)
        << kv::os::ToUtf8(m_main.m_statusTexts[0].GetStdString());
    // The failed write must leave the previous file byte for byte, and the document stays modified
    // so that its change can still be saved.
    EXPECT_EQ(ReadBytes(file), before);
    EXPECT_TRUE(pDoc->IsModified());
    ::unlink(file.c_str());
  }
  // Without a path only the user can name the file.
  m_doc->SetModifiedFlag(TRUE);
  // m_doc wrote both files above through OnSaveDocument, which does not give the document a path
  // name.
  ASSERT_TRUE(m_doc->GetPathName().IsEmpty());
  // The result is the same as for an unmodified document, but here the modified flag stays set.
  EXPECT_EQ(m_doc->AutoSave(), CProjektDokument::AutoSaveResult::NothingToSave);
  EXPECT_TRUE(m_doc->IsModified());
}

}  // namespace
}  // namespace kvtest
