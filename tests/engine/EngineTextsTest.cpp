/*
 * Checks the wording that ScheduleText and ErrorText produce in German and in English. The
 * language hangs on the active resource module, which the tests share as global state: with none
 * set the texts are German, and once UseEnglish has set one they are English. Tests that cover
 * both therefore check German first, then switch once and check again. Most compare against tables
 * of expected texts; the last one splits each text into sentences and compares their words, so it
 * needs no table.
 */
#include "engine/EngineTexts.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <memory>
#include <set>
#include <vector>

#include "engine/MirrorEngine.h"
#include "engine/PairValidation.h"
#include "engine/RootIdentity.h"
#include "engine/RunLock.h"
#include "engine/ZipBackup.h"
#include "platform/os/Error.h"
#include "platform/os/ErrorText.h"
#include "resources/ActiveResourceModule.h"

namespace {

using namespace velm;

// Clears the active module before and after each test, so every test starts in German and an
// English module can't leak into whatever runs next in the same process.
class EngineTextsTest : public ::testing::Test {
 protected:
  void SetUp() override { SetActiveResourceModule(nullptr); }
  void TearDown() override { SetActiveResourceModule(nullptr); }
  // The ASSERT needs a void function and on failure leaves only this helper, not the calling test.
  // The test would then run on without the switch, and its English expectations would fail as
  // well.
  static void UseEnglish() {
    auto module = std::make_shared<CResourceModule>();
    ASSERT_TRUE(module->LoadFromText("1\tx\n", L"test", nullptr));
    SetActiveResourceModule(module);
  }
  // The defaults let a case state only the value its schedule uses. Start, Manual and Continuous
  // cases pass neither number, and their expected texts show none.
  static MirrorOptions Run(Schedule run, int interval = 60, int daily = 120) {
    MirrorOptions o;
    o.run = run;
    o.intervalMin = interval;
    o.dailyMinute = daily;
    return o;
  }
};

TEST_F(EngineTextsTest, ScheduleTexts) {
  // Out-of-range numbers are expected to be clamped, not wrapped. Intervals of 0 and -3 read as 1
  // minute. The daily value counts minutes from midnight: 1260 is 21 * 60, so 21:00, and 65 is
  // 01:05. 5000 stops at the last minute of the day, 23:59, where wrapping at 1440 would give
  // 11:20, and -10 stops at 00:00. The number 9 cast to Schedule must read like Continuous.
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

// The system's sentence names the fault, so only the hint's advice follows it.
TEST_F(EngineTextsTest, ErrorTextsDropTheFullStopAndAddAdvice) {
  // Where advice follows, a full stop parts it from the system's sentence. Codes 0 and 183 have no
  // advice, so their texts end without a stop. The comparison covers the whole text, so a changed
  // word in either half fails here.
  struct Case {
    uint32_t code;
    std::wstring english;
    std::wstring german;
  } cases[] = {
      {5, L"Access is denied. Check the permissions and the owner of the file or folder.",
       L"Zugriff verweigert. Prüfen Sie die Zugriffsrechte und den Eigentümer der Datei oder des Ordners."},
      {2, L"The system cannot find the file specified. It may have been moved or deleted meanwhile.",
       L"Die Datei wurde nicht gefunden. Wurde die Datei oder der Ordner zwischenzeitlich verschoben oder gelöscht?"},
      {3, L"The system cannot find the path specified. It may have been moved or deleted meanwhile.",
       L"Der Pfad wurde nicht gefunden. Wurde die Datei oder der Ordner zwischenzeitlich verschoben oder gelöscht?"},
      {32,
       L"The process cannot access the file because it is being used by another process. Close the other "
       L"program and start the backup again.",
       L"Der Prozess kann nicht auf die Datei zugreifen, da sie von einem anderen Prozess verwendet wird. Schließen "
       L"Sie das andere Programm und starten Sie die Sicherung erneut."},
      {33,
       L"The process cannot access the file because another process has locked a portion of the file. Close the "
       L"other program and start the backup again.",
       L"Der Prozess kann nicht auf die Datei zugreifen, da ein anderer Prozess einen Teil der Datei gesperrt hat. "
       L"Schließen Sie das andere Programm und starten Sie die Sicherung erneut."},
      {112, L"There is not enough space on the disk. Free up space or choose another target.",
       L"Auf dem Datenträger ist nicht genügend Speicherplatz vorhanden. Schaffen Sie Platz oder wählen Sie ein "
       L"anderes Ziel."},
      {206, L"The filename or extension is too long. Shorten folder names or choose a shorter target folder.",
       L"Der Dateiname oder die Erweiterung ist zu lang. Kürzen Sie Ordnernamen oder wählen Sie einen kürzeren "
       L"Zielordner."},
      {1117,
       L"The request could not be performed because of an I/O device error. Check that the drive or network "
       L"share is connected and mounted, and start the backup again.",
       L"Die Anforderung konnte wegen eines E/A-Gerätefehlers nicht ausgeführt werden. Prüfen Sie, ob der "
       L"Datenträger oder die Netzwerkfreigabe angeschlossen und eingehängt ist, und starten Sie die Sicherung "
       L"erneut."},
      {1006, L"The file changed while it was being copied. It is copied again at the next run.",
       L"Datei wurde während des Kopierens geändert. Sie wird beim nächsten Lauf erneut kopiert."},
      {0, L"The operation completed successfully", L"Der Vorgang wurde erfolgreich beendet"},
      {183, L"Cannot create a file when that file already exists",
       L"Eine Datei kann nicht erstellt werden, wenn sie bereits vorhanden ist"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorText(c.code), c.german) << c.code;
  UseEnglish();
  for (const Case& c : cases) EXPECT_EQ(ErrorText(c.code), c.english) << c.code;
}

// Without a system sentence the whole hint says what went wrong and what to do.
TEST_F(EngineTextsTest, CodesWithoutMessageReadErrorAndNumber) {
  // 59 and 39 have a hint, which follows the number after a full stop; 4711 has none and stays a
  // bare number without a stop. 4294967295 is the largest 32-bit value and must be printed
  // unsigned, not as -1.
  struct Case {
    uint32_t code;
    std::wstring english;
    std::wstring german;
  } cases[] = {
      {59,
       L"Error 59. The drive or network share is not reachable. Check that it is connected and mounted, and "
       L"start the backup again.",
       L"Fehler 59. Der Datenträger oder die Netzwerkfreigabe ist nicht erreichbar. Prüfen Sie, ob er angeschlossen "
       L"und eingehängt ist, und starten Sie die Sicherung erneut."},
      {39, L"Error 39. The target drive is full. Free up space or choose another target.",
       L"Fehler 39. Der Zieldatenträger ist voll. Schaffen Sie Platz oder wählen Sie ein anderes Ziel."},
      {4711, L"Error 4711", L"Fehler 4711"},
      {4294967295u, L"Error 4294967295", L"Fehler 4294967295"},
  };
  for (uint32_t code : {59u, 67u, 1231u, 39u}) {
    // The expected number prefix holds only for codes without a system sentence, so the test stops
    // here if one of them turns out to have one.
    ASSERT_FALSE(kv::os::HasErrorMessage(code)) << code;
    // rfind with position 0 can match only at the very start, which makes it a "starts with"
    // check. The closing ". " in the prefix also demands that a hint follows the number.
    EXPECT_EQ(ErrorText(code).rfind(L"Fehler " + std::to_wstring(code) + L". ", 0), 0u) << code;
  }
  for (const Case& c : cases) EXPECT_EQ(ErrorText(c.code), c.german) << c.code;
  UseEnglish();
  for (uint32_t code : {59u, 67u, 1231u, 39u})
    EXPECT_EQ(ErrorText(code).rfind(L"Error " + std::to_wstring(code) + L". ", 0), 0u) << code;
  for (const Case& c : cases) EXPECT_EQ(ErrorText(c.code), c.english) << c.code;
}

// The codes the engine records of its own accord say what went wrong, in
// words: a card reads "Fehler: <text>", and "Fehler: Fehler 1359" says nothing.
TEST_F(EngineTextsTest, TheEnginesOwnCodesHaveTextsOfTheirOwn) {
  // These constants are signed while ErrorText takes an unsigned code, hence the casts at each
  // call.
  const std::int32_t codes[] = {
      kArchiveUnavailableError, kSourceRootError,       kTargetRootError, kNestedRootsError,
      kRunExceptionError,       kOutOfMemoryError,      kRunBusyError,    kZipEntryRefusedError,
      kSourceUnavailableError,  kTargetUnavailableError};
  for (const bool german : {true, false}) {
    if (!german) UseEnglish();
    for (std::int32_t code : codes) {
      const std::wstring text = ErrorText(static_cast<uint32_t>(code));
      // Searches the whole text, not just its start, so the bare number form is refused wherever
      // it appears.
      EXPECT_EQ(text.find(german ? L"Fehler " + std::to_wstring(code) : L"Error " + std::to_wstring(code)),
                std::wstring::npos)
          << code << ": " << text;
    }
  }
  // English is still active here, left on by the second pass of the loop.
  EXPECT_EQ(ErrorText(static_cast<uint32_t>(kRunExceptionError)), L"An internal error occurred");
  EXPECT_EQ(ErrorText(static_cast<uint32_t>(kZipEntryRefusedError)),
            L"The system cannot write to the specified device");
}

// A name the target refuses and two names that fall on one are said as
// such, with the names, and never as a refusal of access.
TEST_F(EngineTextsTest, NameErrorsSayWhatTheTargetRefusedAndNameTheEntries) {
  // The german and english fields hold only the beginning of the expected text. With empty names,
  // the colon and the quotation marks must go too, so the sentence closes right after "erlaubt" or
  // "this name".
  const struct {
    uint32_t code;
    const wchar_t* path;
    const wchar_t* other;
    const wchar_t* german;
    const wchar_t* english;
  } cases[] = {
      {kv::os::kErrNameNotAllowed, L"d/a:b.txt", L"",
       L"Der Name ist auf dem Ziel nicht erlaubt: \u201Ed/a:b.txt\u201C. Benennen Sie",
       L"The target's file system does not allow this name: \"d/a:b.txt\". Rename"},
      {kv::os::kErrNameTakenInOtherCase, L"d/case.txt", L"d/Case.txt",
       L"Zwei Namen aus der Quelle ergeben auf dem Ziel denselben Namen: \u201Ed/case.txt\u201C und "
       L"\u201Ed/Case.txt\u201C. Das Ziel unterscheidet Gro\u00DF- und Kleinschreibung nicht",
       L"Two source names fall on one target name: \"d/case.txt\" and \"d/Case.txt\". The target does not tell "
       L"upper and lower case apart"},
      {kv::os::kErrNameNotAllowed, L"", L"", L"Der Name ist auf dem Ziel nicht erlaubt. Benennen Sie",
       L"The target's file system does not allow this name. Rename"},
      // Other codes name nothing.
      {kv::os::kErrAccessDenied, L"d/a.txt", L"d/b.txt", L"Zugriff verweigert. Pr\u00FCfen Sie",
       L"Access is denied. Check"},
  };
  for (const bool german : {true, false}) {
    if (!german) UseEnglish();
    for (const auto& c : cases) {
      const std::wstring text = ErrorText(c.code, c.path, c.other);
      EXPECT_EQ(text.rfind(german ? c.german : c.english, 0), 0u) << text.size() << " " << c.code;
      // The access wording must open the text for kErrAccessDenied and be absent for the other
      // codes. find returns 0 in the first case and npos in the second, so one comparison covers
      // both.
      EXPECT_EQ(text.find(german ? L"Zugriff verweigert" : L"Access"),
                c.code == kv::os::kErrAccessDenied ? 0u : std::wstring::npos);
    }
    // Leaving the names out must give the same text as passing empty ones.
    EXPECT_EQ(ErrorText(kv::os::kErrNameTakenInOtherCase), ErrorText(kv::os::kErrNameTakenInOtherCase, L"", L""));
  }
}

// The words of a sentence of at least four letters, lower case: "Access is
// denied" and "Access denied" say the same.
std::set<std::wstring> LongWords(const std::wstring& sentence) {
  // As a set it ignores word order and repeats, so two sentences built from the same long words
  // compare equal.
  std::set<std::wstring> words;
  std::wstring word;
  // Clears the word even when it is too short to keep; otherwise "is" would run into the word
  // after it.
  auto flush = [&] {
    if (word.size() >= 4) words.insert(word);
    word.clear();
  };
  for (wchar_t ch : sentence) {
    // What iswalnum says about non-ASCII letters depends on the C locale. Taking everything above
    // 0x7F as part of a word keeps "Prüfen" whole; split at the ü it would leave "pr" and "fen",
    // both too short to count.
    if (std::iswalnum(static_cast<wint_t>(ch)) || ch > 0x7F)
      word += static_cast<wchar_t>(std::towlower(static_cast<wint_t>(ch)));
    else
      flush();
  }
  // The last word may have no separator after it.
  flush();
  return words;
}

// A mark ends a sentence only before a space or at the end of the text, so the dot in "a.txt"
// splits nothing. "Error 59. The drive is full" gives "Error 59." and "The drive is full".
std::vector<std::wstring> Sentences(const std::wstring& text) {
  std::vector<std::wstring> out;
  std::wstring current;
  for (size_t i = 0; i < text.size(); ++i) {
    current += text[i];
    const bool end = text[i] == L'.' || text[i] == L'?' || text[i] == L'!';
    if (end && (i + 1 == text.size() || text[i + 1] == L' ')) {
      out.push_back(current);
      current.clear();
      // Skips the space after the mark, so the next sentence begins with its first letter.
      if (i + 1 < text.size()) ++i;
    }
  }
  // Keeps a last sentence that has no closing mark, as in texts without advice.
  if (!current.empty()) out.push_back(current);
  return out;
}

// Roots the engine refuses as nested are named on the card and in the
// history as the editor names them, not by the system's "invalid path".
TEST_F(EngineTextsTest, NestedRootsReadAsTheEditorSaysIt) {
  const std::wstring german = ErrorText(static_cast<uint32_t>(kNestedRootsError));
  EXPECT_EQ(german, PairIssueText(PairIssue::Nested));
  // Equality alone would also hold if both functions returned the same wrong text, so one telling
  // word is checked as well.
  EXPECT_NE(german.find(L"ineinander"), std::wstring::npos) << german;
  UseEnglish();
  EXPECT_EQ(ErrorText(static_cast<uint32_t>(kNestedRootsError)), L"Source and target must not be identical or nested.");
}

TEST_F(EngineTextsTest, NoErrorTextSaysASentenceTwice) {
  // Sweeps 0 to 2000 plus two codes added by hand, so a new hint in that range is covered without
  // a table entry.
  std::vector<uint32_t> codes;
  for (uint32_t code = 0; code <= 2000; ++code) codes.push_back(code);
  codes.push_back(static_cast<uint32_t>(kRunBusyError));
  codes.push_back(4294967295u);
  for (const bool german : {true, false}) {
    if (!german) UseEnglish();
    for (uint32_t code : codes) {
      const std::wstring text = ErrorText(code);
      const std::vector<std::wstring> sentences = Sentences(text);
      for (size_t a = 0; a < sentences.size(); ++a) {
        // Starting at a + 1 compares each pair once and never a sentence with itself; three
        // sentences make three comparisons.
        for (size_t b = a + 1; b < sentences.size(); ++b) {
          // Two sentences without a word of four letters would both give an empty set and count as
          // a repeat. "Error 59." still yields "error", so it differs from the hint after it.
          EXPECT_NE(LongWords(sentences[a]), LongWords(sentences[b]))
              << (german ? "German" : "English") << " text of " << code << " repeats itself: " << text;
        }
      }
      // A double stop would show that the system's sentence kept its own stop when the advice was
      // joined on.
      EXPECT_EQ(text.find(L".."), std::wstring::npos) << code << ": " << text;
      EXPECT_NE(text.back(), L' ') << code;
    }
  }
}

}  // namespace
