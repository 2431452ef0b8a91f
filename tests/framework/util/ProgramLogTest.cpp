#include "framework/util/ProgramLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/util/CommandLine.h"
#include "framework/util/ProgramFolders.h"
#include "platform/os/Clock.h"
#include "support/TempDir.h"
#include "support/Unprivileged.h"

namespace {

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

int64_t LocalMs(int year, int month, int day, int hour, int minute, int second) {
  kv::os::LocalTime t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  int64_t ms = 0;
  EXPECT_TRUE(kv::os::UnixMsFromLocalTime(t, ms));
  return ms;
}

std::vector<std::string> LinesOf(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(kvtest::ReadBytes(path));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Logging on, the data folder in a temporary folder, the clock at a chosen
// time, the plain C locale (so the full date is the ISO form).
struct ProgramLogTest : testing::Test {
  kvtest::TempDir dir;
  EnvVar data{"XDG_DATA_HOME", dir.sub("data")};
  EnvVar locale{"LC_ALL", "C"};
  int64_t now = LocalMs(2026, 3, 7, 14, 5, 9);

  ProgramLogTest() {
    LOG = TRUE;
    SetApplicationName(L"Kelvaro");
    SetProgramLogClock([this] { return now; });
  }
  ~ProgramLogTest() override {
    LOG = FALSE;
    SetApplicationName(CString());
    SetProgramLogClock(nullptr);
    SetProgramDirectory(CString());
  }
  std::string LogFile(const char* name) const { return dir.sub(std::string("data/Kelvaro/") + name); }
};

}  // namespace

TEST_F(ProgramLogTest, WithoutTheSwitchNothingIsCreated) {
  LOG = FALSE;
  WriteLog(L"Start Kelvaro");
  EXPECT_FALSE(kvtest::Exists(dir.sub("data")));
}

TEST_F(ProgramLogTest, TheDaysFirstLineHasTheFullDateLaterLinesTheTime) {
  WriteLog(L"Start Kelvaro");
  now += 61 * 1000;
  WriteLog(L"Zweite Zeile \u00e4");
  EXPECT_EQ(GetLogFilePath(2026, 3, 7), CString(LogFile("log2026_03_07.txt")));
  EXPECT_EQ(LinesOf(LogFile("log2026_03_07.txt")),
            (std::vector<std::string>{"2026-03-07 14:05:09 Start Kelvaro", "14:06:10 Zweite Zeile \xC3\xA4"}));
}

TEST_F(ProgramLogTest, AfterMidnightANewFileStartsWithTheFullDate) {
  now = LocalMs(2026, 12, 31, 23, 59, 59);
  WriteLog(L"late");
  now = LocalMs(2027, 1, 1, 0, 0, 1);
  WriteLog(L"early");
  WriteLog(L"again");
  EXPECT_EQ(LinesOf(LogFile("log2026_12_31.txt")), (std::vector<std::string>{"2026-12-31 23:59:59 late"}));
  EXPECT_EQ(LinesOf(LogFile("log2027_01_01.txt")),
            (std::vector<std::string>{"2027-01-01 00:00:01 early", "00:00:01 again"}));
}

TEST_F(ProgramLogTest, ControlCharactersAreEscapedSoEachCallIsOneLine) {
  struct Case {
    const wchar_t* text;
    const char* written;
  } cases[] = {
      {L"a\nb\tc", "a\\nb\\tc"},
      {L"crlf\r\nend", "crlf\\r\\nend"},
      {L"already \\n escaped", "already \\n escaped"},  // reads the same as an escaped line feed
      {L"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeLogText(c.text), CString(c.written));
    WriteLog(c.text);
  }
  std::vector<std::string> lines = LinesOf(LogFile("log2026_03_07.txt"));
  ASSERT_EQ(lines.size(), std::size(cases));
  EXPECT_EQ(lines[0], std::string("2026-03-07 14:05:09 ") + cases[0].written);
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i], std::string("14:05:09 ") + cases[i].written);
}

TEST_F(ProgramLogTest, LinesOfConcurrentThreadsNeverMix) {
  constexpr int kThreads = 4, kLines = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        WriteLog(CString(L"thread ") + CString(std::to_wstring(t)) + L" line " + CString(std::to_wstring(i)) + L" " +
                 CString(L'x', 200));
    });
  }
  for (auto& th : threads) th.join();
  std::vector<std::string> lines = LinesOf(LogFile("log2026_03_07.txt"));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  const std::regex first(R"(2026-03-07 14:05:09 thread \d line \d+ x{200})");
  const std::regex later(R"(14:05:09 thread \d line \d+ x{200})");
  EXPECT_TRUE(std::regex_match(lines[0], first)) << lines[0];
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_TRUE(std::regex_match(lines[i], later)) << lines[i];
}

TEST_F(ProgramLogTest, AnUnwritableLogFolderDoesNotStopTheProgram) {
  kvtest::MakeDirs(dir.sub("data"));
  kvtest::WriteBytes(dir.sub("data/Kelvaro"), "a file in the way");
  WriteLog(L"lost");
  EXPECT_EQ(kvtest::ReadBytes(dir.sub("data/Kelvaro")), "a file in the way");
}

TEST_F(ProgramLogTest, TheOldLogFileInTheProgramFolderIsDeleted) {
  kvtest::MakeDirs(dir.sub("prog"));
  kvtest::WriteBytes(dir.sub("prog/log.txt"), "old");
  kvtest::WriteBytes(dir.sub("prog/log2026_03_07.txt"), "keep");
  SetProgramDirectory(CString(dir.sub("prog")));
  DeleteOldLogFile();
  EXPECT_FALSE(kvtest::Exists(dir.sub("prog/log.txt")));
  EXPECT_TRUE(kvtest::Exists(dir.sub("prog/log2026_03_07.txt")));
  DeleteOldLogFile();  // its absence is no error
  kvtest::MakeDirs(dir.sub("prog/log.txt"));
  DeleteOldLogFile();  // nor is a folder of that name, which stays
  EXPECT_TRUE(kvtest::Exists(dir.sub("prog/log.txt")));
}

// The log names the user's files. Written by an ordinary user, in a fresh
// folder and in one an older version left open to all, its folder is 0700,
// its files 0600, and another user is refused.
TEST_F(ProgramLogTest, AnotherUserCannotReadTheLog) {
  for (const bool leftOpen : {false, true}) {
    SCOPED_TRACE(leftOpen ? "left open" : "fresh");
    kvtest::TempDir home;
    ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
    EnvVar data{"XDG_DATA_HOME", home.sub("data")};
    const std::string folder = home.sub("data/Kelvaro");
    const std::string file = folder + "/log2026_03_07.txt";
    if (leftOpen) {
      kvtest::MakeDirs(folder);
      ASSERT_EQ(::chmod(home.sub("data").c_str(), 0755), 0);
      ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
      kvtest::WriteBytes(file, "2026-03-07 14:00:00 Start Kelvaro\n");
      ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    }
    ASSERT_EQ(kvtest::RunUnprivileged(home.path(),
                                      [&] {
                                        WriteLog(L"Fehler: /home/a/Kuendigung_Arbeitgeber_2027.pdf");
                                        return std::string();
                                      }),
              "");
    EXPECT_NE(kvtest::ReadBytes(file).find("Kuendigung"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(kvtest::ReadableByOtherUser({folder, file}), "");
  }
}
