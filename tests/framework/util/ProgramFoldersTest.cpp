#include "framework/util/ProgramFolders.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"
#include "support/TempDir.h"

namespace {

// Sets an environment variable for the life of the object.
class EnvVar {
 public:
  EnvVar(const char* name, const std::string& value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvVar() {
    if (m_old) {
      ::setenv(m_name, m_old->c_str(), 1);
    } else {
      ::unsetenv(m_name);
    }
  }

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

// Points the program folder somewhere else for the life of the object.
struct ProgramFolderAt {
  explicit ProgramFolderAt(const std::string& folder) { SetProgramDirectory(CString(folder)); }
  ~ProgramFolderAt() { SetProgramDirectory(CString()); }
};

struct Parts {
  std::wstring drive, dir, name, ext;
  bool operator==(const Parts&) const = default;
};

void PrintTo(const Parts& p, std::ostream* os) {
  *os << testing::PrintToString(std::vector<std::wstring>{p.drive, p.dir, p.name, p.ext});
}

Parts Split(const CString& path) {
  CString drive = L"x", dir = L"x", name = L"x", ext = L"x";
  SplitPath(path, drive, dir, name, ext);
  return {drive.GetStdString(), dir.GetStdString(), name.GetStdString(), ext.GetStdString()};
}

bool IsDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

TEST(ProgramFolders, CombinePathJoinsAndNormalises) {
  struct Case {
    const wchar_t* base;
    const wchar_t* rel;
    const wchar_t* want;
  } cases[] = {
      {L"/data", L"sub/file.txt", L"/data/sub/file.txt"},
      {L"/data/", L"sub", L"/data/sub"},
      {L"/data", L"../x", L"/x"},
      {L"/data/a/b", L"../../c/./d", L"/data/c/d"},
      {L"", L"a/./b", L"a/b"},
      {L"rel", L"x", L"rel/x"},
      {L"/data//a/", L"b//c/", L"/data/a/b/c/"},  // a trailing separator stays
      {L"/data", L"", L"/data/"},
      {L"/data", L"a\\b.txt", L"/data/a\\b.txt"},  // a backslash is part of the name
      {L"/data", L"/x", L"/x"},
      {L"/data", L"/x/../y//z", L"/x/../y//z"},  // absolute: unchanged, not normalised
      {L"/d\u00e4ta", L"\u00fcber", L"/d\u00e4ta/\u00fcber"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CombinePath(c.base, c.rel), c.want) << CString(c.base) << " + " << CString(c.rel);
  }
}

TEST(ProgramFolders, CreateFolderPathCreatesFoldersAndLeavesFileNames) {
  kvtest::TempDir dir;
  const std::string t = dir.path();
  EXPECT_FALSE(CreateFolderPath(L""));
  struct Case {
    std::string path;
    std::string mustExist;     // as a folder
    std::string mustNotExist;  // at all
  } cases[] = {
      {t + "/a/b/file.txt", t + "/a/b", t + "/a/b/file.txt"},
      {t + "/c/sub", t + "/c/sub", ""},
      {t + "/d/", t + "/d", ""},
      {t + "/e/name.d", t + "/e", t + "/e/name.d"},            // a dot in the last name: a file
      {t + "/.hidden/x.y/leaf", t + "/.hidden/x.y/leaf", ""},  // dots above the last name do not count
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(CreateFolderPath(CString(c.path))) << c.path;
    EXPECT_TRUE(IsDir(c.mustExist)) << c.path;
    if (!c.mustNotExist.empty()) {
      EXPECT_FALSE(kvtest::Exists(c.mustNotExist)) << c.path;
    }
  }
  kvtest::WriteBytes(t + "/blocker", "");
  EXPECT_TRUE(CreateFolderPath(CString(t + "/blocker/sub/")));  // failures are ignored
  EXPECT_FALSE(IsDir(t + "/blocker/sub"));
}

TEST(ProgramFolders, SplitPathTakesFolderNameAndExtension) {
  const std::wstring longName(256, L'n');
  struct Case {
    std::wstring path;
    Parts want;
  } cases[] = {
      {L"/dir/.profile", {L"", L"/dir/", L".profile", L""}},
      {L"/a/b.tar.gz", {L"", L"/a/", L"b.tar", L".gz"}},
      {L"file", {L"", L"", L"file", L""}},
      {L"/a.b/c", {L"", L"/a.b/", L"c", L""}},
      {L"dir/", {L"", L"dir/", L"", L""}},
      {L"/x/a\\b.txt", {L"", L"/x/", L"a\\b", L".txt"}},
      {L"name.", {L"", L"", L"name", L"."}},
      {L"", {L"", L"", L"", L""}},
      {L"/x/" + longName + L".txt", {L"", L"", L"", L""}},  // too long: all parts empty
      {L"/x/" + longName.substr(1) + L".txt", {L"", L"/x/", longName.substr(1), L".txt"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Split(CString(c.path)), c.want) << testing::PrintToString(c.path);
  EXPECT_EQ(GetFileNameWithExt(L"/home/u/Projekt.kvlprj"), L"Projekt.kvlprj");
  EXPECT_EQ(GetFileNameWithExt(L"/home/u/.config"), L".config");
  EXPECT_EQ(GetFileNameWithExt(L"/home/u/"), L"");
}

TEST(ProgramFolders, FileExistsOnlyForReadableRegularFiles) {
  kvtest::TempDir dir;
  kvtest::WriteBytes(dir.sub("file.txt"), "x");
  kvtest::MakeDirs(dir.sub("folder"));
  ASSERT_EQ(::mkfifo(dir.sub("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("file.txt", dir.sub("link").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", dir.sub("dangling").c_str()), 0);
  struct Case {
    std::string name;
    BOOL want;
  } cases[] = {
      {"file.txt", TRUE},  {"link", TRUE},     {"folder", FALSE},     {"fifo", FALSE},
      {"dangling", FALSE}, {"missing", FALSE}, {"file.txt/x", FALSE},
  };
  for (const auto& c : cases) EXPECT_EQ(FileExists(CString(dir.sub(c.name))), c.want) << c.name;
  EXPECT_FALSE(FileExists(L""));
}

TEST(ProgramFolders, ReadTextFileReadsTheWholeFileInItsEncoding) {
  kvtest::TempDir dir;
  struct Case {
    const char* what;
    std::string bytes;
    int codePage;
    const wchar_t* want;
  } cases[] = {
      {"UTF-16LE", std::string("\xFF\xFEh\0i\0\r\0\n\0\xE4\0", 12), 0, L"hi\r\n\u00e4"},
      {"UTF-16BE", std::string("\xFE\xFF\0h\0i", 6), 65001, L"hi"},
      {"three lines", "one\ntwo\r\nthree\n", 0, L"one\r\ntwo\r\nthree"},
      {"ANSI by default", "\xE4\x80", 0, L"\u00e4\u20ac"},
      {"UTF-8 with mark", "\xEF\xBB\xBF\xC3\xA4", 65001, L"\u00e4"},
      {"UTF-8 without mark", "abc\xC3\xA4", 65001, L"abc\u00e4"},
      {"empty", "", 0, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kvtest::WriteBytes(dir.sub("t.txt"), c.bytes);
    CString text = L"previous";
    EXPECT_TRUE(ReadTextFile(CString(dir.sub("t.txt")), text, c.codePage));
    EXPECT_EQ(text, c.want);
  }
}

TEST(ProgramFolders, ReadTextFileFailsWhenTheFileCannotBeRead) {
  kvtest::TempDir dir;
  kvtest::WriteBytes(dir.sub("t.txt"), "content");
  CString text = L"previous";
  EXPECT_FALSE(ReadTextFile(CString(dir.sub("missing.txt")), text));
  EXPECT_EQ(text, L"previous");
  EXPECT_FALSE(ReadTextFile(CString(dir.path()), text));
  EXPECT_EQ(text, L"previous");
  EXPECT_FALSE(ReadTextFile(CString(dir.sub("t.txt")), text, 437));  // a code page we do not have
  EXPECT_EQ(text, L"previous");
  {
    // The file exists, but opening it for reading fails (the existence test
    // opens it first, the reader second).
    kv::os::FaultScope faults;
    kv::os::FaultRule rule;
    rule.op = kv::os::FaultOp::Open;
    rule.atCall = 2;
    rule.pathExact = dir.wsub(L"t.txt");
    int id = kv::os::ArmFault(rule);
    EXPECT_FALSE(ReadTextFile(CString(dir.sub("t.txt")), text));
    EXPECT_EQ(kv::os::FaultsFired(id), 1u);
    EXPECT_EQ(text, L"previous");
  }
  CFilename name(CString(dir.sub("missing.txt")));
  EXPECT_FALSE(name.ReadText(text));
  EXPECT_TRUE(text.IsEmpty());
  name.SetPath(CString(dir.sub("t.txt")));
  EXPECT_TRUE(name.ReadText(text));
  EXPECT_EQ(text, L"content");
}

TEST(ProgramFolders, ProgramDirectoryIsTheExecutablesFolder) {
  char real[PATH_MAX];
  ASSERT_NE(::realpath((std::string(KV_BINARY_DIR) + "/tests").c_str(), real), nullptr);
  EXPECT_EQ(GetProgramDirectory(), CString(std::string(real) + "/"));
  EXPECT_EQ(GetApplicationName(), L"test_fw_util");
  {
    ProgramFolderAt other("/opt/kelvaro");
    EXPECT_EQ(GetProgramDirectory(), L"/opt/kelvaro/");
  }
  EXPECT_EQ(GetProgramDirectory(), CString(std::string(real) + "/"));
  SetApplicationName(L"Kelvaro");
  EXPECT_EQ(GetApplicationName(), L"Kelvaro");
  SetApplicationName(L"");
  EXPECT_EQ(GetApplicationName(), L"test_fw_util");
}

TEST(ProgramFolders, FindProgramFileLooksBesideAndUpToTwoFoldersAbove) {
  kvtest::TempDir dir;
  const std::string base = dir.sub("top/build/bin");
  kvtest::MakeDirs(base);
  kvtest::MakeDirs(dir.sub("top/build/language"));
  kvtest::WriteBytes(dir.sub("top/build/bin/both.txt"), "");
  kvtest::WriteBytes(dir.sub("top/build/both.txt"), "");
  kvtest::WriteBytes(dir.sub("top/build/one-up.txt"), "");
  kvtest::WriteBytes(dir.sub("top/two-up.txt"), "");
  kvtest::WriteBytes(dir.sub("three-up.txt"), "");
  ProgramFolderAt at(base);
  struct Case {
    const char* rel;
    std::string want;
  } cases[] = {
      {"both.txt", base + "/both.txt"},  // the program folder wins
      {"one-up.txt", dir.sub("top/build/one-up.txt")},
      {"two-up.txt", dir.sub("top/two-up.txt")},
      {"three-up.txt", base + "/three-up.txt"},     // not found: the path in the program folder
      {"language", dir.sub("top/build/language")},  // folders count
      {"nowhere/x.res", base + "/nowhere/x.res"},
  };
  for (const auto& c : cases) EXPECT_EQ(FindProgramFile(CString(c.rel)), CString(c.want)) << c.rel;
}

// Installed: the program in <prefix>/bin, its files in <prefix>/share/kelvaro.
// The share folder comes before the folders above bin/, where a file of the
// same name (/usr/help, /help) belongs to something else.
TEST(ProgramFolders, FindProgramFileFindsTheInstalledFilesUnderShareKelvaro) {
  kvtest::TempDir dir;
  const std::string bin = dir.sub("usr/bin");
  const std::string share = dir.sub("usr/share/kelvaro");
  kvtest::MakeDirs(bin);
  kvtest::MakeDirs(share + "/language");
  kvtest::MakeDirs(share + "/help/en");
  kvtest::MakeDirs(share + "/Projekt");
  kvtest::MakeDirs(dir.sub("usr/help"));
  kvtest::WriteBytes(share + "/language/english.res", "");
  kvtest::WriteBytes(share + "/Projekt/Beispielprojekt.xkvlprj", "");
  kvtest::WriteBytes(bin + "/beside.txt", "");
  kvtest::WriteBytes(share + "/beside.txt", "");
  kvtest::WriteBytes(dir.sub("usr/only-up.txt"), "");
  ProgramFolderAt at(bin);
  struct Case {
    const char* rel;
    std::string want;
  } cases[] = {
      {"language/english.res", share + "/language/english.res"},
      {"Projekt/Beispielprojekt.xkvlprj", share + "/Projekt/Beispielprojekt.xkvlprj"},
      {"help", share + "/help"},            // before usr/help
      {"beside.txt", bin + "/beside.txt"},  // the program folder still wins
      {"only-up.txt", dir.sub("usr/only-up.txt")},
      {"homepage/index.html", bin + "/homepage/index.html"},  // not found
  };
  for (const auto& c : cases) EXPECT_EQ(FindProgramFile(CString(c.rel)), CString(c.want)) << c.rel;
}

TEST(ProgramFolders, UserFoldersFollowTheXdgSettings) {
  EnvVar data("XDG_DATA_HOME", "/srv/u/data");
  EnvVar docs("XDG_DOCUMENTS_DIR", "/srv/u/Dokumente");
  EXPECT_EQ(GetAppDataFolder(), L"/srv/u/data");
  EXPECT_EQ(CDirectory().GetPath(), L"/srv/u/Dokumente");
  EXPECT_EQ(CDirectory(L"/x").GetPath(), L"/x");
}

TEST(ProgramFolders, FilenameExistsMatchesWildcardsInTheLastName) {
  kvtest::TempDir dir;
  kvtest::WriteBytes(dir.sub("a.txt"), "");
  kvtest::WriteBytes(dir.sub("Readme"), "");
  kvtest::MakeDirs(dir.sub("sub"));
  ASSERT_EQ(::symlink("nowhere", dir.sub("dangling").c_str()), 0);
  struct Case {
    const char* rel;
    BOOL want;
  } cases[] = {
      {"a.txt", TRUE}, {"sub", TRUE},    {"dangling", TRUE}, {"missing", FALSE}, {"A.TXT", FALSE},
      {"*.txt", TRUE}, {"?.txt", TRUE},  {"??.txt", FALSE},  {"*.doc", FALSE},   {"*.*", TRUE},
      {"Read*", TRUE}, {"read*", FALSE}, {"*e", TRUE},       {"s?b", TRUE},      {"nofolder/*", FALSE},
  };
  for (const auto& c : cases) EXPECT_EQ(CFilename(CString(dir.sub(c.rel))).Exists(), c.want) << c.rel;
  EXPECT_FALSE(CFilename().Exists());

  // "*.*" also matches names without a dot, as the file finder has it.
  kvtest::TempDir plain;
  kvtest::WriteBytes(plain.sub("Makefile"), "");
  EXPECT_TRUE(CFilename(CString(plain.sub("*.*"))).Exists());
  EXPECT_FALSE(CFilename(CString(plain.sub("*.x"))).Exists());
}
