// What the tray and the desktop notifications say of the backups: the worst
// state in the tooltip (singular and plural, both languages), the warning
// mark, the beginning of a backup's trouble and the words of its notification.
#include "app/BackupAlerts.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/EngineTexts.h"
#include "engine/RootIdentity.h"
#include "engine/RunLock.h"
#include "pages/PagesTestSupport.h"

namespace {

using velm::EngineState;
using velm::PairActivity;
using velm::PairStatus;

// The healthy base that the error and held states below build on. They therefore stay synced, and
// the trouble has to outweigh that.
PairStatus UpToDate() {
  PairStatus s;
  s.synced = true;
  return s;
}
PairStatus WithErrors(int failed) {
  PairStatus s = UpToDate();
  s.lastRunEndMs = 1000;
  s.lastRunFailed = failed;
  return s;
}
// The waiting state alone does not make a failure: the tooltip test uses the same activity with
// the busy code and expects no trouble. The error code decides.
PairStatus Failed() {
  PairStatus s;
  s.activity = PairActivity::ErrorWait;
  s.errorCode = velm::kSourceUnavailableError;
  return s;
}
// The count goes in twice, as the deletions held back and as the entries seen in the target, which
// is why the empty-source text can say "510 of 510".
PairStatus Held(std::uint64_t count) {
  PairStatus s = UpToDate();
  s.guardTripped = true;
  s.guardReason = velm::GuardReason::EmptySide;
  s.guardCount = count;
  s.guardSeen[1] = count;
  return s;
}

// The table fixes the ranking: errors and failures come first and are counted together, then held
// deletions, then how many are up to date. Lower ranks are not mentioned, so one failed, one with
// errors and one held gives "2 backups with errors". Errors and failures raise the warning mark;
// held deletions do not.
TEST(BackupAlerts, TheTooltipSaysTheWorstStateOfTheBackups) {
  // Its three errors would win the tooltip if the disabled flag did not take it out of the count.
  PairStatus disabledWithErrors = WithErrors(3);
  disabledWithErrors.disabled = true;
  PairStatus busy;  // another process runs it: no failure
  busy.activity = PairActivity::ErrorWait;
  busy.errorCode = velm::kRunBusyError;
  // It stays synced while the busy one is not, which fits the expected "1 of 2 up to date".
  PairStatus cancelled = WithErrors(2);
  cancelled.lastRunCancelled = true;
  struct Case {
    const char* what;
    std::vector<PairStatus> status;
    EngineState engine;
    const wchar_t* de;
    const wchar_t* en;
    bool warning;
  } cases[] = {
      {"no backups", {}, EngineState::Running, L"Kelvaro", L"Kelvaro", false},
      {"all up to date",
       {UpToDate(), UpToDate()},
       EngineState::Running,
       L"Kelvaro: alle aktuell",
       L"Kelvaro: all up to date",
       false},
      {"one with errors",
       {UpToDate(), WithErrors(1271)},
       EngineState::Running,
       L"Kelvaro: 1 Sicherung mit Fehlern",
       L"Kelvaro: 1 backup with errors",
       true},
      {"a failed one counts as with errors",
       {Failed(), WithErrors(1), Held(5)},
       EngineState::Running,
       L"Kelvaro: 2 Sicherungen mit Fehlern",
       L"Kelvaro: 2 backups with errors",
       true},
      {"held deletions after errors: the errors are the worse",
       {Held(5), WithErrors(1)},
       EngineState::Running,
       L"Kelvaro: 1 Sicherung mit Fehlern",
       L"Kelvaro: 1 backup with errors",
       true},
      {"held deletions",
       {Held(510), UpToDate()},
       EngineState::Running,
       L"Kelvaro: 1 Sicherung h\u00E4lt L\u00F6schungen an",
       L"Kelvaro: 1 backup holds deletions back",
       false},
      {"two hold",
       {Held(510), Held(3)},
       EngineState::Running,
       L"Kelvaro: 2 Sicherungen halten L\u00F6schungen an",
       L"Kelvaro: 2 backups hold deletions back",
       false},
      {"a disabled backup is left out",
       {UpToDate(), disabledWithErrors},
       EngineState::Running,
       L"Kelvaro: alle aktuell",
       L"Kelvaro: all up to date",
       false},
      {"a busy or cancelled one is no failure",
       {busy, cancelled},
       EngineState::Running,
       L"Kelvaro: 1 von 2 aktuell",
       L"Kelvaro: 1 of 2 up to date",
       false},
      {"not yet run",
       {UpToDate(), PairStatus{}},
       EngineState::Running,
       L"Kelvaro: 1 von 2 aktuell",
       L"Kelvaro: 1 of 2 up to date",
       false},
      {"automatic backup off",
       {PairStatus{}},
       EngineState::Stopped,
       L"Kelvaro: automatische Sicherung aus",
       L"Kelvaro: automatic backup off",
       false},
  };
  for (const bool german : {true, false}) {
    kvtest::LanguageScope lang(german);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (german ? ", German" : ", English"));
      // Without remembered troubles as a third argument, the summary rests on the given states
      // alone.
      const BackupsSummary sum = SummarizeBackups(c.status, c.engine);
      EXPECT_EQ(FormatTrayTooltip(sum).GetStdString(), german ? c.de : c.en);
      EXPECT_EQ(TrayShowsWarning(sum), c.warning);
    }
  }
}

// One beginning per trouble: the same or another trouble goes on without a
// new one; well again, the next trouble is a new beginning.
TEST(BackupAlerts, ATroubleIsToldWhenItBeginsOnly) {
  // One object has to see all updates in turn, because each result depends on what it remembers
  // from the one before. An update returns the positions of the backups whose trouble has just
  // begun.
  CTroubleEpisodes episodes;
  using V = std::vector<std::size_t>;
  EXPECT_EQ(episodes.Update({UpToDate(), UpToDate()}), V{});
  // V{0} is a list with one element, position 0, and not an empty list.
  EXPECT_EQ(episodes.Update({WithErrors(3), UpToDate()}), V{0});
  EXPECT_EQ(episodes.Update({WithErrors(4), UpToDate()}), V{}) << "the next run with errors is the same trouble";
  EXPECT_EQ(episodes.Update({Failed(), Held(5)}), (V{1})) << "from errors to a failure: no new beginning";
  // Backup 0 is well again, which ends its episode. The next line can therefore report it anew,
  // while backup 1 stays silent as its hold goes on.
  EXPECT_EQ(episodes.Update({UpToDate(), Held(5)}), V{});
  EXPECT_EQ(episodes.Update({WithErrors(1), UpToDate()}), V{0});
  // A backup added at the end starts well; one that starts in trouble is told.
  EXPECT_EQ(episodes.Update({WithErrors(1), UpToDate(), Held(2)}), V{2});
  // The engine's retry after a failure runs without an error on show: the
  // trouble goes on until the retry ends, for the tooltip too.
  EXPECT_EQ(episodes.Update({Failed(), UpToDate(), UpToDate()}), V{});
  PairStatus retry;
  // Neither synced nor carrying an error code, this state shows no trouble by itself. What the
  // episodes remember has to fill the gap.
  retry.activity = PairActivity::Scanning;
  EXPECT_EQ(episodes.Update({retry, UpToDate(), UpToDate()}), V{});
  EXPECT_EQ(episodes.Troubles()[0], BackupTrouble::Failed);
  // The remembered troubles go in as the third argument, so the tooltip still counts the retrying
  // backup as one with errors instead of switching back and forth with each retry.
  EXPECT_EQ(SummarizeBackups({retry, UpToDate(), UpToDate()}, EngineState::Running, episodes.Troubles()).withErrors, 1);
  EXPECT_EQ(episodes.Update({Failed(), UpToDate(), UpToDate()}), V{}) << "the retry failed again: the same trouble";
  EXPECT_EQ(episodes.Update({retry, UpToDate(), UpToDate()}), V{});
  // Up to date is what ends the trouble here; the scanning state in the line before did not.
  EXPECT_EQ(episodes.Update({UpToDate(), UpToDate(), UpToDate()}), V{});
  EXPECT_EQ(episodes.Troubles()[0], BackupTrouble::None);
  // This function judges one state without any memory, unlike the episodes above.
  EXPECT_EQ(GetBackupTrouble(Failed()), BackupTrouble::Failed);
  EXPECT_EQ(GetBackupTrouble(Held(1)), BackupTrouble::Held);
  EXPECT_EQ(GetBackupTrouble(WithErrors(1)), BackupTrouble::WithErrors);
  EXPECT_EQ(GetBackupTrouble(UpToDate()), BackupTrouble::None);
}

TEST(BackupAlerts, TheNotificationNamesTheBackupAndTheCause) {
  // The text for a hold by count quotes the limit of 500 from these options, so they have to reach
  // the formatter along with the state.
  velm::MirrorOptions options;
  options.guardMaxFiles = 500;
  options.guardPercent = 50;
  PairStatus failed = Failed();
  failed.errorPath = L"/media/usb/Fotos";
  // 600 lies above the limit of 500, as a hold by count needs.
  PairStatus count = Held(600);
  count.guardReason = velm::GuardReason::Count;
  // The guard has tripped but gives no reason. The notification must still appear, with a general
  // sentence and without the count of 7.
  PairStatus unknown = Held(7);
  unknown.guardReason = velm::GuardReason::None;
  struct Case {
    const char* what;
    PairStatus status;
    const wchar_t* summaryDe;
    const wchar_t* summaryEn;
    // The body is a function because one case asks the engine for its error text, which depends on
    // the active language. It has to be called inside the language scope; a string built with the
    // table would be fixed in whatever language was active then.
    std::function<std::wstring(bool)> body;
  } cases[] = {
      {"ended with errors", WithErrors(1271), L"Kelvaro: Sicherung mit Fehlern", L"Kelvaro: backup with errors",
       [](bool de) { return de ? L"\"Fotos\" endete mit 1271 Fehlern." : L"\"Fotos\" ended with 1271 errors."; }},
      {"one error", WithErrors(1), L"Kelvaro: Sicherung mit Fehlern", L"Kelvaro: backup with errors",
       [](bool de) { return de ? L"\"Fotos\" endete mit 1 Fehler." : L"\"Fotos\" ended with 1 error."; }},
      {"could not run", failed, L"Kelvaro: Sicherung fehlgeschlagen", L"Kelvaro: backup failed",
       [](bool de) {
         // The cause comes from the engine's own text, so the test fixes the lead-in and the path
         // handed over, and rewording the engine's message does not break it.
         return (de ? L"\"Fotos\" konnte nicht laufen: " : L"\"Fotos\" could not run: ") +
                velm::ErrorText(velm::kSourceUnavailableError, L"/media/usb/Fotos", std::wstring());
       }},
      {"held: the source looks empty", Held(510), L"Kelvaro: L\u00F6schungen angehalten",
       L"Kelvaro: deletions held back",
       [](bool de) {
         // All three numbers stem from Held(510): the entries in the target, those to be deleted,
         // and the total they are compared with.
         return de ? L"\"Fotos\": L\u00F6schschutz: Der Quellordner ist leer, das Ziel enth\u00E4lt aber 510 "
                     L"Eintr\u00E4ge. Ist das Laufwerk der Quelle angeschlossen? Gel\u00F6scht w\u00FCrden 510 von 510 "
                     L"Eintr\u00E4gen im Ziel."
                   : L"\"Fotos\": Delete guard: the source folder is empty, but the target holds 510 entries. Is the "
                     L"source drive connected? 510 of the target's 510 entries would be deleted.";
       }},
      {"held by the count", count, L"Kelvaro: L\u00F6schungen angehalten", L"Kelvaro: deletions held back",
       [](bool de) {
         return de ? L"\"Fotos\": L\u00F6schschutz: 600 Eintr\u00E4ge w\u00FCrden gel\u00F6scht, mehr als die 500, die "
                     L"er auf einmal zul\u00E4sst."
                   : L"\"Fotos\": Delete guard: 600 entries would be deleted, more than the 500 it allows at once.";
       }},
      {"held without a known cause", unknown, L"Kelvaro: L\u00F6schungen angehalten", L"Kelvaro: deletions held back",
       [](bool de) {
         return de ? L"\"Fotos\": L\u00F6schschutz: Die L\u00F6schungen wurden angehalten."
                   : L"\"Fotos\": Delete guard: the deletions were held back.";
       }},
  };
  for (const bool german : {true, false}) {
    kvtest::LanguageScope lang(german);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (german ? ", German" : ", English"));
      // The kind of trouble is derived from the same state that supplies the details, so summary
      // and body speak of the same cause.
      const TroubleNote note = FormatTroubleNote(GetBackupTrouble(c.status), L"Fotos", c.status, options);
      EXPECT_EQ(note.summary.GetStdString(), german ? c.summaryDe : c.summaryEn);
      EXPECT_EQ(note.body.GetStdString(), c.body(german));
    }
  }
}

}  // namespace
