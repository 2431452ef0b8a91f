#include "platform/os/SettingsStore.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"
#include "support/TempDir.h"
#include "support/Unprivileged.h"

using namespace kv::os;

namespace kv::os {
void PrintTo(const SettingValue& v, std::ostream* os) {
  *os << "type " << static_cast<int>(v.type) << " text " << testing::PrintToString(v.text) << " number " << v.number
      << " bytes " << v.bytes.size();
}
}  // namespace kv::os

namespace {

struct StoreFixture : testing::Test {
  kvtest::TempDir dir;
  // One folder below the temporary one, so that the store creates it.
  std::string file = dir.sub("Kelvaro/registry.txt");
  std::wstring wfile = dir.wsub(L"Kelvaro/registry.txt");
  SettingsStore store{wfile};
};

SettingValue Get(const SettingsStore& s, std::wstring_view key, std::wstring_view name) {
  SettingValue v;
  EXPECT_TRUE(s.GetValue(key, name, v)) << "error " << GetLastError();
  return v;
}

uint32_t ErrorOfGet(const SettingsStore& s, std::wstring_view key, std::wstring_view name) {
  SettingValue v;
  SetLastError(0);
  return s.GetValue(key, name, v) ? 0 : GetLastError();
}

std::vector<uint8_t> AllBytes() {
  std::vector<uint8_t> all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<uint8_t>(b));
  return all;
}

}  // namespace

TEST_F(StoreFixture, EveryValueTypeRoundTripsThroughTheFile) {
  const std::vector<NamedSetting> values = {
      {L"Empty", SettingValue::String(L"")},
      {L"Plain", SettingValue::String(L"C:\\Daten\\Projekt")},
      {L"Quotes", SettingValue::String(L"say \"hi\" \\\" \\n \\u0041")},  // looks like escapes, is not
      {L"Breaks", SettingValue::String(L"line\nbreak\r\n\ttab")},
      {L"Controls", SettingValue::String(std::wstring(L"\x01\x1f\x7f", 3) + std::wstring(1, L'\0') + L"end")},
      {L"Umlauts", SettingValue::String(L"\u00c4rger \u00fcber \u00df \u20ac")},
      {L"Astral", SettingValue::String(L"\U0001F600")},
      {L"RawBytes", SettingValue::String(L"\xDC80\xDCFF")},  // undecodable file-name bytes
      {L"LoneHigh", SettingValue::String(std::wstring(1, static_cast<wchar_t>(0xD800)))},
      {L"BeyondUnicode", SettingValue::String(std::wstring(1, static_cast<wchar_t>(0x110000)))},
      {L"Path", SettingValue::ExpandString(L"%USERPROFILE%\\Dokumente")},
      {L"Zero", SettingValue::Dword(0)},
      {L"Max", SettingValue::Dword(0xFFFFFFFFu)},
      {L"NoBytes", SettingValue::Binary({})},
      {L"AllBytes", SettingValue::Binary(AllBytes())},
      {L"", SettingValue::String(L"default value")},
      {L"Name \"with\" \\ and \u00e4", SettingValue::Dword(7)},
  };
  ASSERT_TRUE(store.SetValues(L"Software\\Kelvaro\\Types", values));

  SettingsStore fresh(wfile);  // reads the file, nothing cached
  for (const auto& item : values) {
    EXPECT_EQ(Get(fresh, L"Software\\Kelvaro\\Types", item.name), item.value) << testing::PrintToString(item.name);
  }
  std::vector<NamedSetting> listed;
  ASSERT_TRUE(fresh.ListValues(L"Software\\Kelvaro\\Types", listed));
  EXPECT_EQ(listed.size(), values.size());

  // A string and an expandable string of the same text stay apart.
  ASSERT_TRUE(store.SetValue(L"T", L"a", SettingValue::String(L"%X%")));
  ASSERT_TRUE(store.SetValue(L"T", L"b", SettingValue::ExpandString(L"%X%")));
  EXPECT_EQ(Get(fresh, L"T", L"a").type, SettingType::String);
  EXPECT_EQ(Get(fresh, L"T", L"b").type, SettingType::ExpandString);
  // Changing the type replaces the value.
  ASSERT_TRUE(store.SetValue(L"T", L"a", SettingValue::Dword(3)));
  EXPECT_EQ(Get(fresh, L"T", L"a"), SettingValue::Dword(3));
}

TEST_F(StoreFixture, TheFileIsPlainTextOwnedByTheUser) {
  ASSERT_TRUE(store.SetValue(L"Software\\Kelvaro\\Settings", L"Name", SettingValue::String(L"a \"b\"\n")));
  ASSERT_TRUE(store.SetValue(L"Software\\Kelvaro\\Settings", L"Count", SettingValue::Dword(42)));
  ASSERT_TRUE(store.SetValue(L"Software\\Kelvaro\\Settings", L"Blob", SettingValue::Binary({0x00, 0xFF, 0x10})));
  ASSERT_TRUE(store.SetValue(L"Software\\Kelvaro", L"Path", SettingValue::ExpandString(L"x")));
  EXPECT_EQ(kvtest::ReadBytes(file),
            "KelvaroSettings 1\n"
            "key \"Software\"\n"
            "key \"Software\" \"Kelvaro\"\n"
            "expand \"Path\" \"x\"\n"
            "key \"Software\" \"Kelvaro\" \"Settings\"\n"
            "binary \"Blob\" 00ff10\n"
            "dword \"Count\" 42\n"
            "sz \"Name\" \"a \\\"b\\\"\\n\"\n");
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}

}  // namespace

// The settings name the user's projects and folders. Written by an ordinary
// user, in a fresh folder and in one an older version left open to all, the
// folder is 0700, the file and its lock 0600, and another user is refused.
TEST(SettingsStorePrivacy, AnotherUserCannotReadTheSettings) {
  for (const bool leftOpen : {false, true}) {
    SCOPED_TRACE(leftOpen ? "left open" : "fresh");
    kvtest::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string folder = dir.sub("config/Kelvaro");
    const std::string file = folder + "/registry.txt";
    if (leftOpen) {
      kvtest::MakeDirs(folder);
      ASSERT_EQ(::chmod(dir.sub("config").c_str(), 0755), 0);
      ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
      for (const std::string& f : {file, file + ".lock"}) {
        kvtest::WriteBytes(f, "");
        ASSERT_EQ(::chmod(f.c_str(), 0644), 0);
      }
    }
    ASSERT_EQ(kvtest::RunUnprivileged(dir.path(),
                                      [&]() -> std::string {
                                        SettingsStore store(dir.wsub(L"config/Kelvaro/registry.txt"));
                                        if (!store.SetValue(L"Software\\Kelvaro\\Recent", L"File1",
                                                            SettingValue::String(L"/home/a/Bewerbung.xkvlprj")))
                                          return "not saved: " + std::to_string(GetLastError());
                                        return {};
                                      }),
              "");
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf(file), 0600u);
    EXPECT_EQ(ModeOf(file + ".lock"), 0600u);
    EXPECT_EQ(kvtest::ReadableByOtherUser({folder, file}), "");
  }
}

TEST_F(StoreFixture, AHandEditedFileWithCommentsAndCrLfReads) {
  kvtest::MakeDirs(dir.sub("Kelvaro"));
  kvtest::WriteBytes(file,
                     "KelvaroSettings 1\r\n"
                     "# written by hand\r\n"
                     "\r\n"
                     "key   \"A\"\t\"B\"\r\n"
                     "  sz \"x\" \"y\"\r\n"
                     "key \"a\" \"b\"\r\n"
                     "dword \"n\" 5\r\n");
  EXPECT_EQ(Get(store, L"A\\B", L"x"), SettingValue::String(L"y"));
  EXPECT_EQ(Get(store, L"a\\b", L"n"), SettingValue::Dword(5));  // the second key line is the same key
}

TEST_F(StoreFixture, NamesCompareWithoutCaseAndKeepTheirFirstSpelling) {
  ASSERT_TRUE(store.SetValue(L"Software\\Kelvaro", L"Width", SettingValue::Dword(1)));
  EXPECT_EQ(Get(store, L"SOFTWARE\\kelvaro", L"WIDTH"), SettingValue::Dword(1));
  ASSERT_TRUE(store.SetValue(L"software\\KELVARO", L"wIdTh", SettingValue::Dword(2)));
  ASSERT_TRUE(store.SetValue(L"\u00c4nderung", L"\u00dcber", SettingValue::Dword(3)));
  EXPECT_EQ(Get(store, L"\u00e4NDERUNG", L"\u00fcBER"), SettingValue::Dword(3));

  std::vector<NamedSetting> values;
  ASSERT_TRUE(store.ListValues(L"Software\\Kelvaro", values));
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].name, L"Width");
  EXPECT_EQ(values[0].value, SettingValue::Dword(2));
  std::vector<std::wstring> keys;
  ASSERT_TRUE(store.ListSubkeys(L"", keys));
  EXPECT_EQ(keys, (std::vector<std::wstring>{L"Software", L"\u00c4nderung"}));
}

TEST_F(StoreFixture, SubkeysAreCreatedListedAndDeletedWithEverythingBelow) {
  ASSERT_TRUE(store.CreateKey(L"Root\\Empty"));
  ASSERT_TRUE(store.SetValue(L"Root\\Full\\Deep", L"v", SettingValue::Dword(1)));
  ASSERT_TRUE(store.SetValue(L"\\Root\\beta\\", L"v", SettingValue::Dword(2)));  // outer backslashes ignored

  SettingsStore fresh(wfile);
  EXPECT_TRUE(fresh.KeyExists(L"Root\\Empty"));  // an empty key survives the file
  std::vector<std::wstring> keys;
  ASSERT_TRUE(fresh.ListSubkeys(L"Root", keys));
  EXPECT_EQ(keys, (std::vector<std::wstring>{L"beta", L"Empty", L"Full"}));

  ASSERT_TRUE(store.DeleteKey(L"root\\FULL"));
  EXPECT_EQ(ErrorOfGet(fresh, L"Root\\Full\\Deep", L"v"), kErrFileNotFound);
  EXPECT_FALSE(fresh.KeyExists(L"Root\\Full"));
  EXPECT_EQ(Get(fresh, L"Root\\beta", L"v"), SettingValue::Dword(2));

  ASSERT_TRUE(store.DeleteValue(L"Root\\beta", L"V"));
  EXPECT_EQ(ErrorOfGet(fresh, L"Root\\beta", L"v"), kErrFileNotFound);
  EXPECT_TRUE(fresh.KeyExists(L"Root\\beta"));
}

TEST_F(StoreFixture, MissingAndInvalidNamesFailWithTheirCodes) {
  ASSERT_TRUE(store.SetValue(L"K", L"v", SettingValue::Dword(1)));
  EXPECT_EQ(ErrorOfGet(store, L"Nope", L"v"), kErrFileNotFound);
  EXPECT_EQ(ErrorOfGet(store, L"K", L"nope"), kErrFileNotFound);

  struct Case {
    const char* what;
    bool ok;
    uint32_t code;
  };
  const std::wstring longName(kMaxKeyNameLength + 1, L'x');
  // Braced lists run left to right, so each code is read right after its call.
  const Case cases[] = {
      {"delete missing value", store.DeleteValue(L"K", L"nope"), GetLastError()},
      {"delete missing key", store.DeleteKey(L"K\\Nope"), GetLastError()},
      {"delete the root", store.DeleteKey(L"\\"), GetLastError()},
      {"empty name inside a path", store.CreateKey(L"a\\\\b"), GetLastError()},
      {"key name too long", store.CreateKey(longName), GetLastError()},
      {"value name too long", store.SetValue(L"K", std::wstring(kMaxValueNameLength + 1, L'n'), SettingValue::Dword(1)),
       GetLastError()},
      {"text too long", store.SetValue(L"K", L"t", SettingValue::String(std::wstring(kMaxSettingTextLength + 1, L't'))),
       GetLastError()},
      {"binary too long",
       store.SetValue(L"K", L"b", SettingValue::Binary(std::vector<uint8_t>(kMaxSettingBinaryBytes + 1))),
       GetLastError()},
  };
  const uint32_t want[] = {kErrFileNotFound,     kErrFileNotFound,     kErrInvalidParameter, kErrInvalidParameter,
                           kErrInvalidParameter, kErrInvalidParameter, kErrInvalidParameter, kErrInvalidParameter};
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_FALSE(cases[i].ok) << cases[i].what;
    EXPECT_EQ(cases[i].code, want[i]) << cases[i].what;
  }
  EXPECT_TRUE(store.CreateKey(std::wstring(kMaxKeyNameLength, L'x')));
  EXPECT_EQ(Get(store, L"K", L"v"), SettingValue::Dword(1));  // nothing of the failures reached the file
}

TEST_F(StoreFixture, ADamagedFileFailsClearlyAndIsKeptAsideBeforeStartingAnew) {
  struct Case {
    const char* content;
    const wchar_t* where;  // in the English problem text
  } cases[] = {
      {"garbage\n", L"line 1: not a settings file"},
      {"KelvaroSettings 1\nsz \"a\" \"b\"\n", L"line 2: value outside a key"},
      {"KelvaroSettings 1\nkey \"a\"\ndword \"x\" 4294967296\n", L"line 3: invalid number"},
      {"KelvaroSettings 1\nkey \"a\"\ndword \"x\" -1\n", L"line 3: invalid number"},
      {"KelvaroSettings 1\nkey \"a\"\nbinary \"x\" 0g\n", L"line 3: invalid binary data"},
      {"KelvaroSettings 1\nkey \"a\"\nbinary \"x\" 012\n", L"line 3: invalid binary data"},
      {"KelvaroSettings 1\nkey \"a\"\nsz \"x\" \"open\n", L"line 3: malformed quoted text"},
      {"KelvaroSettings 1\nkey \"a\"\nsz \"x\" \"\\q\"\n", L"line 3: malformed quoted text"},
      {"KelvaroSettings 1\nkey \"a\"\nsz \"x\" \"1\"\nsz \"X\" \"2\"\n", L"line 4: value appears twice"},
      {"KelvaroSettings 1\nkey \"a\\\\b\"\n", L"line 2: invalid or too long name"},
      {"KelvaroSettings 1\nkey \"a\"\nqword \"x\" 1\n", L"line 3: unknown line"},
      {"KelvaroSettings 1\nkey \"a\"\nsz \"x\" \"1\" extra\n", L"line 3: unknown line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    kvtest::MakeDirs(dir.sub("Kelvaro"));
    kvtest::WriteBytes(file, c.content);
    ::unlink((file + ".bad").c_str());
    SettingsStore s(wfile);

    EXPECT_EQ(ErrorOfGet(s, L"a", L"x"), kErrBadDb);
    EXPECT_NE(s.Problem(false).find(c.where), std::wstring::npos) << s.Problem(false);
    EXPECT_NE(s.Problem(true).find(L"beschädigt"), std::wstring::npos);
    EXPECT_EQ(kvtest::ReadBytes(file), c.content);  // reading changes nothing

    ASSERT_TRUE(s.SetValue(L"New", L"v", SettingValue::Dword(9)));
    EXPECT_EQ(kvtest::ReadBytes(file + ".bad"), c.content);
    EXPECT_NE(s.Problem(false).find(L"It was kept as " + wfile + L".bad"), std::wstring::npos) << s.Problem(false);
    EXPECT_EQ(Get(s, L"New", L"v"), SettingValue::Dword(9));
    EXPECT_FALSE(s.KeyExists(L"a"));
  }
}

TEST_F(StoreFixture, AFileOfANewerVersionIsNeitherReadNorChanged) {
  const std::string newer = "KelvaroSettings 2\nsomething we do not know\n";
  kvtest::MakeDirs(dir.sub("Kelvaro"));
  kvtest::WriteBytes(file, newer);
  EXPECT_EQ(ErrorOfGet(store, L"a", L"x"), kErrBadDb);
  EXPECT_FALSE(store.SetValue(L"a", L"x", SettingValue::Dword(1)));
  EXPECT_EQ(GetLastError(), kErrBadDb);
  EXPECT_NE(store.Problem(false).find(L"newer version"), std::wstring::npos);
  EXPECT_EQ(kvtest::ReadBytes(file), newer);
  EXPECT_FALSE(kvtest::Exists(file + ".bad"));
}

TEST_F(StoreFixture, AFileTooLargeToReadIsTreatedAsDamaged) {
  kvtest::MakeDirs(dir.sub("Kelvaro"));
  ASSERT_EQ(::truncate(file.c_str(), 0), -1);  // not there yet
  kvtest::WriteBytes(file, "KelvaroSettings 1\n");
  ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(kMaxSettingsFileBytes)), 0);  // sparse
  EXPECT_EQ(ErrorOfGet(store, L"a", L"x"), kErrBadDb);
  EXPECT_NE(store.Problem(false).find(L"too large"), std::wstring::npos);
  ASSERT_TRUE(store.SetValue(L"a", L"x", SettingValue::Dword(1)));
  EXPECT_TRUE(kvtest::Exists(file + ".bad"));
  EXPECT_EQ(Get(store, L"a", L"x"), SettingValue::Dword(1));
}

// What the start tells: nothing for a good or missing file; a damaged one
// is set aside at once and the text says where it is now; a newer one stays
// as it is and says so.
TEST_F(StoreFixture, TheStartCheckSetsADamagedFileAsideAndSaysWhere) {
  struct Case {
    const char* label;
    const char* content;  // null: no file
    bool problem;
    bool setAside;
    const wchar_t* english;
    const wchar_t* german;
  } cases[] = {
      {"missing", nullptr, false, false, L"", L""},
      {"good", "KelvaroSettings 1\nkey \"a\"\ndword \"x\" 1\n", false, false, L"", L""},
      {"damaged", "garbage\n", true, true, L"It was kept as ", L"Sie wurde als "},
      {"newer", "KelvaroSettings 2\n", true, false, L"newer version", L"neueren Programmversion"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ::unlink(file.c_str());
    ::unlink((file + ".bad").c_str());
    kvtest::MakeDirs(dir.sub("Kelvaro"));
    if (c.content) kvtest::WriteBytes(file, c.content);
    SettingsStore s(wfile);
    EXPECT_EQ(s.CheckAtStart(), c.problem);
    EXPECT_EQ(kvtest::Exists(file + ".bad"), c.setAside);
    if (c.setAside) {
      EXPECT_EQ(kvtest::ReadBytes(file + ".bad"), c.content);
      EXPECT_FALSE(kvtest::Exists(file));
      EXPECT_NE(s.Problem(false).find(L"It was kept as " + wfile + L".bad"), std::wstring::npos) << s.Problem(false);
    }
    if (c.problem) {
      EXPECT_NE(s.Problem(false).find(c.english), std::wstring::npos) << s.Problem(false);
      EXPECT_NE(s.Problem(true).find(c.german), std::wstring::npos);
    } else {
      EXPECT_TRUE(s.Problem(false).empty());
    }
  }
}

// A file the user cannot read stays as it is; the text says that changes
// cannot be saved until its rights are mended (and they are not: a save
// fails rather than replacing the file).
TEST(SettingsStoreStart, AnUnreadableFileIsReportedAndKept) {
  kvtest::TempDir dir;
  const std::string file = dir.sub("Kelvaro/registry.txt");
  kvtest::MakeDirs(dir.sub("Kelvaro"));
  kvtest::WriteBytes(file, "KelvaroSettings 1\nkey \"Recent\"\n");
  EXPECT_EQ(kvtest::RunUnprivileged(dir.path(),
                                    [&]() -> std::string {
                                      if (::chmod(file.c_str(), 0200) != 0) return "chmod failed";
                                      SettingsStore s(dir.wsub(L"Kelvaro/registry.txt"));
                                      if (!s.CheckAtStart()) return "no problem reported";
                                      const std::wstring en = s.Problem(false), de = s.Problem(true);
                                      if (en.find(L"cannot be read (Access is denied)") == std::wstring::npos ||
                                          en.find(L"cannot be saved until the file's permissions are mended") ==
                                              std::wstring::npos)
                                        return "English: " + kv::os::WideToBytes(en);
                                      if (de.find(L"Zugriffsrechte der Datei berichtigt") == std::wstring::npos)
                                        return "German: " + kv::os::WideToBytes(de);
                                      if (s.SetValue(L"Recent", L"File1", SettingValue::String(L"x")))
                                        return "a save replaced the unreadable file";
                                      return {};
                                    }),
            "");
  EXPECT_FALSE(kvtest::Exists(file + ".bad"));
  EXPECT_EQ(kvtest::ReadBytes(file), "KelvaroSettings 1\nkey \"Recent\"\n");
}

TEST_F(StoreFixture, AFailedSaveLeavesTheOldFileAndNoTemporaryFile) {
  ASSERT_TRUE(store.SetValue(L"K", L"old", SettingValue::String(L"kept")));
  const std::string before = kvtest::ReadBytes(file);
  struct Case {
    FaultOp op;
    const wchar_t* where;
  } cases[] = {
      {FaultOp::Open, L".lock"}, {FaultOp::Open, L".tmp"},  {FaultOp::Write, L".tmp"},
      {FaultOp::Fsync, L".tmp"}, {FaultOp::Close, L".tmp"}, {FaultOp::Rename, L".tmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    FaultScope faults;
    FaultRule rule;
    rule.op = c.op;
    rule.code = kErrDiskFull;
    rule.pathContains = c.where;
    int id = ArmFault(rule);
    EXPECT_FALSE(store.SetValue(L"K", L"new", SettingValue::Binary(AllBytes())));
    EXPECT_EQ(GetLastError(), kErrDiskFull);
    EXPECT_EQ(FaultsFired(id), 1u);
    ClearFaults();
    EXPECT_EQ(kvtest::ReadBytes(file), before);
    EXPECT_FALSE(kvtest::Exists(file + ".tmp"));
    EXPECT_EQ(ErrorOfGet(store, L"K", L"new"), kErrFileNotFound);
    EXPECT_EQ(Get(store, L"K", L"old"), SettingValue::String(L"kept"));
  }
}

TEST_F(StoreFixture, ACrashDuringASaveLeavesTheOldFile) {
  ASSERT_TRUE(store.SetValue(L"K", L"old", SettingValue::String(L"kept")));
  const std::string before = kvtest::ReadBytes(file);

  // The child dies for real in the middle of writing the new file: writing
  // past its file-size limit kills it with SIGXFSZ.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_DFL);
    struct rlimit core {
      0, 0
    };
    ::setrlimit(RLIMIT_CORE, &core);
    struct rlimit size {
      4096, 4096
    };
    ::setrlimit(RLIMIT_FSIZE, &size);
    SettingsStore child(wfile);
    child.SetValue(L"K", L"big", SettingValue::Binary(std::vector<uint8_t>(256 * 1024, 0xAB)));
    ::_exit(3);  // not reached when the crash happened
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);

  EXPECT_TRUE(kvtest::Exists(file + ".tmp"));  // the half-written new file
  EXPECT_EQ(kvtest::ReadBytes(file), before);
  EXPECT_EQ(Get(store, L"K", L"old"), SettingValue::String(L"kept"));
  EXPECT_EQ(ErrorOfGet(store, L"K", L"big"), kErrFileNotFound);

  // The next save replaces the leftover.
  ASSERT_TRUE(store.SetValue(L"K", L"after", SettingValue::Dword(1)));
  EXPECT_FALSE(kvtest::Exists(file + ".tmp"));
  EXPECT_EQ(Get(store, L"K", L"old"), SettingValue::String(L"kept"));
  EXPECT_EQ(Get(store, L"K", L"after"), SettingValue::Dword(1));
}

TEST_F(StoreFixture, TwoProcessesWritingAtOnceKeepEachOthersValues) {
  ASSERT_TRUE(store.SetValue(L"Shared", L"before", SettingValue::Dword(1)));
  constexpr int kWriters = 3;
  constexpr int kValuesEach = 15;
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(go[1]);
      char c;
      (void)::read(go[0], &c, 1);  // all start together, when the parent closes the pipe
      SettingsStore mine(wfile);
      for (int i = 0; i < kValuesEach; ++i) {
        std::wstring name = L"w" + std::to_wstring(w) + L"_" + std::to_wstring(i);
        if (!mine.SetValue(L"Shared", name, SettingValue::Dword(static_cast<uint32_t>(w * 1000 + i)))) ::_exit(1);
        // Keys of one writer beside those of the others, created and deleted.
        if (!mine.CreateKey(L"Shared\\Sub" + std::to_wstring(w))) ::_exit(2);
      }
      if (!mine.DeleteKey(L"Shared\\Sub" + std::to_wstring(w))) ::_exit(3);
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  std::vector<NamedSetting> values;
  ASSERT_TRUE(store.ListValues(L"Shared", values));
  EXPECT_EQ(values.size(), static_cast<size_t>(kWriters * kValuesEach + 1));
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kValuesEach; ++i) {
      std::wstring name = L"w" + std::to_wstring(w) + L"_" + std::to_wstring(i);
      EXPECT_EQ(Get(store, L"Shared", name), SettingValue::Dword(static_cast<uint32_t>(w * 1000 + i))) << w << " " << i;
    }
  }
  std::vector<std::wstring> keys;
  ASSERT_TRUE(store.ListSubkeys(L"Shared", keys));
  EXPECT_TRUE(keys.empty());
}

TEST(SettingsStore, DefaultPathLiesInTheConfigurationFolder) {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  std::string saved = old ? old : "";
  ::setenv("XDG_CONFIG_HOME", "/tmp/kv-config-test", 1);
  EXPECT_EQ(SettingsStore::DefaultPath(), L"/tmp/kv-config-test/Kelvaro/registry.txt");
  if (old) {
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}
