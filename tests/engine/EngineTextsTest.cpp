#include "engine/EngineTexts.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/os/ErrorText.h"
#include "resources/ActiveResourceModule.h"

namespace {

using namespace velm;

class EngineTextsTest : public ::testing::Test {
 protected:
  void SetUp() override { SetActiveResourceModule(nullptr); }
  void TearDown() override { SetActiveResourceModule(nullptr); }
  static void UseEnglish() {
    auto module = std::make_shared<CResourceModule>();
    ASSERT_TRUE(module->LoadFromText("1\tx\n", L"test", nullptr));
    SetActiveResourceModule(module);
  }
  static MirrorOptions Run(Schedule run, int interval = 60, int daily = 120) {
    MirrorOptions o;
    o.run = run;
    o.intervalMin = interval;
    o.dailyMinute = daily;
    return o;
  }
};

TEST_F(EngineTextsTest, ScheduleTexts) {
  struct Case {
    MirrorOptions options;
    const wchar_t* english;
    const wchar_t* german;
  } cases[] = {
      {Run(Schedule::Interval, 0), L"Every 1 min", L"Alle 1 Min."},
      {Run(Schedule::Interval, -3), L"Every 1 min", L"Alle 1 Min."},
      {Run(Schedule::Interval, 45), L"Every 45 min", L"Alle 45 Min."},
      {Run(Schedule::Daily, 60, 1260), L"Daily 21:00", L"Täglich 21:00"},
      {Run(Schedule::Daily, 60, 5000), L"Daily 23:59", L"Täglich 23:59"},
      {Run(Schedule::Daily, 60, -10), L"Daily 00:00", L"Täglich 00:00"},
      {Run(Schedule::Daily, 60, 65), L"Daily 01:05", L"Täglich 01:05"},
      {Run(Schedule::Start), L"At start", L"Beim Start"},
      {Run(Schedule::Manual), L"Manual", L"Manuell"},
      {Run(Schedule::Continuous), L"Continuous", L"Laufend"},
      {Run(static_cast<Schedule>(9)), L"Continuous", L"Laufend"},
  };
  for (const Case& c : cases) EXPECT_EQ(ScheduleText(c.options), c.german);
  UseEnglish();
  for (const Case& c : cases) EXPECT_EQ(ScheduleText(c.options), c.english);
}

TEST_F(EngineTextsTest, ErrorTextsDropTheFullStopAndAddAdvice) {
  UseEnglish();
  struct Case {
    uint32_t code;
    std::wstring text;
  } cases[] = {
      {5, L"Access is denied. Access denied. Check the permissions and the owner of the file or folder."},
      {2, L"The system cannot find the file specified. The file or folder was not found. It may have been moved or "
          L"deleted meanwhile."},
      {32, L"The process cannot access the file because it is being used by another process. Another program holds "
           L"the file open or locked. Close that program and start the backup again."},
      {112, L"There is not enough space on the disk. The target drive is full. Free up space or choose another "
            L"target."},
      {206, L"The filename or extension is too long. The path is too long. Shorten folder names or choose a shorter "
            L"target folder."},
      {1117, L"The request could not be performed because of an I/O device error. The drive or network share is not "
             L"reachable. Check that it is connected and mounted, and start the backup again."},
      {0, L"The operation completed successfully"},
      {183, L"Cannot create a file when that file already exists"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorText(c.code), c.text) << c.code;
}

TEST_F(EngineTextsTest, CodesWithoutMessageReadErrorAndNumber) {
  UseEnglish();
  for (uint32_t code : {59u, 67u, 1231u, 39u}) {
    ASSERT_FALSE(kv::os::HasErrorMessage(code)) << code;
    const std::wstring text = ErrorText(code);
    EXPECT_EQ(text.rfind(L"Error " + std::to_wstring(code) + L". ", 0), 0u) << text;
  }
  EXPECT_EQ(ErrorText(59), L"Error 59. The drive or network share is not reachable. Check that it is connected and "
                           L"mounted, and start the backup again.");
  EXPECT_EQ(ErrorText(4711), L"Error 4711");
  EXPECT_EQ(ErrorText(4294967295u), L"Error 4294967295");
}

TEST_F(EngineTextsTest, GermanErrorTexts) {
  EXPECT_EQ(ErrorText(33), L"Der Prozess kann nicht auf die Datei zugreifen, da ein anderer Prozess einen Teil der "
                           L"Datei gesperrt hat. Ein anderes Programm hält die Datei geöffnet oder gesperrt. "
                           L"Schließen Sie das Programm und starten Sie die Sicherung erneut.");
  EXPECT_EQ(ErrorText(3), L"Der Pfad wurde nicht gefunden. Die Datei oder der Ordner wurde nicht gefunden. Wurde sie "
                          L"zwischenzeitlich verschoben oder gelöscht?");
  EXPECT_EQ(ErrorText(4711), L"Error 4711");
}

}  // namespace
