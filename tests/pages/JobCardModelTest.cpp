/*
 * Checks how a backup job, the engine's status record and the newest history run become a card's
 * texts, colours and buttons, and how cards are then laid out, stacked, scrolled and hit-tested.
 * Many tests walk a table: a case edits a fresh PairStatus, Card or ComputeJobCard turns it into a
 * model, and the layout functions take that model further. Texts follow the LanguageScope in
 * force, so it must exist before a model is computed. The time comes in as kNow and text widths
 * from Measure7 or Measure1, so expected numbers depend on neither the clock nor the installed
 * fonts.
 */
#include "pages/JobCardModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cwchar>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "PagesTestSupport.h"
#include "engine/EngineTexts.h"
#include "engine/MirrorEngine.h"
#include "engine/RootIdentity.h"
#include "engine/RunLock.h"
#include "pages/DisplayFormat.h"

namespace {

using kvtest::LangPair;
using kvtest::LanguageName;
using kvtest::LanguageScope;
using velm::EngineState;
using velm::PairActivity;
using velm::PairStatus;

// The flag means German, as in LanguageScope and LangPair::In, so each table runs in German first
// and then in English.
constexpr bool kLanguages[] = {true, false};
constexpr std::int64_t kNow = 1'760'000'000'000;  // some afternoon in October 2025

// Mode, schedule and archive settings stay at their defaults here, so a card built from this job
// takes mode and schedule from the MirrorOptions passed along with it.
velm::BackupJob Job(const wchar_t* name = L"Documents", bool enabled = true) {
  velm::BackupJob job;
  job.name = name;
  job.pair.src = L"/home/anna/Documents";
  job.pair.dst = L"/media/usb/Documents";
  job.pair.enabled = enabled;
  return job;
}

// A null record stands for a backup the engine has not reported on. The argument order differs
// from ComputeJobCard, which takes the rate before the engine state. No history run is passed, so
// every fact about earlier runs comes from the record; tests that need a history call
// ComputeJobCard themselves.
JobCardModel Card(const velm::BackupJob& job, const PairStatus* s, EngineState engine, float rate = 0.0f,
                  std::int64_t now = kNow) {
  return ComputeJobCard(job, velm::MirrorOptions(), s, rate, engine, now);
}

// Turns a CString into a std::wstring, so that it compares by content with the wide literals of
// the tables and can use find, substr and rfind.
std::wstring Str(const CString& s) { return s.GetStdString(); }

// Every character 7 pixels wide, in every font.
int Measure7(const CString& s, CardFont) { return 7 * s.GetLength(); }
// Narrow enough that every line keeps one row.
int Measure1(const CString& s, CardFont) { return s.GetLength(); }

}  // namespace

// State, badge (first rule wins), accent and buttons of every kind of card.
TEST(JobCardModel, StateBadgeColoursAndButtons) {
  // The wanted look of one button. Only these four fields vary between cases; enabled and
  // clickable are checked to be true for the first two buttons of every case.
  struct ButtonWant {
    LangPair text;
    int action;
    bool primary;
    CardFont font;
  };
  // startNow and syncNow carry the same action and differ in their words alone. The cases below
  // expect "Start backup" when the engine is stopped or the backup is switched off, and "Sync now"
  // on the other cards that are neither queued nor running, even on one that has never run.
  const ButtonWant startNow{{L"Sicherung starten", L"Start backup"}, CardActionStart, true, CardFont::Bold};
  const ButtonWant syncNow{{L"Jetzt abgleichen", L"Sync now"}, CardActionStart, true, CardFont::Bold};
  const ButtonWant edit{{L"Sicherung bearbeiten", L"Edit backup"}, CardActionEdit, false, CardFont::Normal};
  // Pause and resume send one action, CardActionPause, so whoever handles it has to look at the
  // backup's state to know the direction.
  const ButtonWant pause{{L"Pausieren", L"Pause"}, CardActionPause, true, CardFont::Bold};
  const ButtonWant resume{{L"Fortsetzen", L"Resume"}, CardActionPause, true, CardFont::Bold};
  // Cancelling a run and leaving the queue also share one action. They differ in place as well:
  // cancel is the second button of a running card, unqueue the first button of a queued one.
  const ButtonWant cancel{{L"Sicherung abbrechen", L"Cancel backup"}, CardActionCancel, false, CardFont::Normal};
  const ButtonWant unqueue{
      {L"Aus Warteschlange entfernen", L"Remove from queue"}, CardActionCancel, false, CardFont::Normal};

  // One card situation with everything expected of it. State and badge are separate fields because
  // they are decided separately: a queued card can carry the badge of an error or of a power wait.
  struct Case {
    const char* name;
    EngineState engine;
    bool jobEnabled;
    // False passes a null record to Card; the PairStatus that set has prepared is then not used
    // for the model.
    bool hasStatus;
    // Applied to a default PairStatus, so a case names only the fields that matter to it and the
    // rest stay at their defaults.
    std::function<void(PairStatus&)> set;
    CardState state;
    LangPair badge;
    CardStatusColors colors;
    CardFill background;
    // Compared with buttons 0 and 1 of the model; the preview and confirm buttons have fixed texts
    // and are covered by the two flags below.
    ButtonWant a;
    ButtonWant x;
    bool previewOffered;
    bool confirmOffered;
  };
  const auto none = [](PairStatus&) {};
  // Neighbouring cases pin the order of the badge rules by setting several conditions at once. A
  // stopped engine or a switched-off backup comes before a pause, a pause before guard and
  // copying, the guard before an error wait, and an error wait before the errors of the last run.
  // Moving a rule in the model should make one of these combined cases fail.
  const Case cases[] = {
      {"never run, engine off",
       EngineState::Stopped,
       true,
       false,
       none,
       CardState::Idle,
       {L"Gestoppt", L"Stopped"},
       kCardGrey,
       kCardBackIdle,
       startNow,
       edit,
       true,
       false},
      {"never run, engine on",
       EngineState::Running,
       true,
       false,
       none,
       CardState::Idle,
       {L"Gestoppt", L"Stopped"},
       kCardGrey,
       kCardBackIdle,
       syncNow,
       edit,
       true,
       false},
      {"switched off, engine off",
       EngineState::Stopped,
       false,
       false,
       none,
       CardState::Idle,
       {L"Ausgeschaltet", L"Disabled"},
       kCardGrey,
       kCardBackIdle,
       startNow,
       edit,
       true,
       false},
      {"engine off hides a copying record",
       EngineState::Stopped,
       true,
       true,
       [](PairStatus& s) {
         // A stopped engine overrules what the record still says: without that rule this card
         // would read "Backing up..." and offer Pause for a run that the engine is not carrying
         // out.
         s.activity = PairActivity::Copying;
         s.queuePos = 1;
       },
       CardState::Idle,
       {L"Gestoppt", L"Stopped"},
       kCardGrey,
       kCardBackIdle,
       startNow,
       edit,
       true,
       false},
      {"disabled record while copying",
       EngineState::Running,
       false,
       true,
       [](PairStatus& s) {
         // Both the job's switch and the record's flag are off here, and they outrank copying and
         // pausing. The model's paused flag still follows the record, which the last check of the
         // loop below allows for.
         s.disabled = true;
         s.activity = PairActivity::Copying;
         s.paused = true;
       },
       CardState::Idle,
       {L"Ausgeschaltet", L"Disabled"},
       kCardGrey,
       kCardBackIdle,
       startNow,
       edit,
       true,
       false},
      {"idle and up to date",
       EngineState::Running,
       true,
       true,
       [](PairStatus& s) { s.synced = true; },
       CardState::Idle,
       {L"Aktuell", L"Up to date"},
       kCardGreen,
       kCardBackIdle,
       syncNow,
       edit,
       true,
       false},
      {"idle, not yet synced",
       EngineState::Running,
       true,
       true,
       none,
       CardState::Idle,
       {L"Bereit", L"Ready"},
       kCardBlue,
       kCardBackIdle,
       syncNow,
       edit,
       true,
       false},
      {"engine paused, idle backup",
       EngineState::Paused,
       true,
       true,
       [](PairStatus& s) { s.synced = true; },
       CardState::Idle,
       {L"Aktuell", L"Up to date"},
       kCardGreen,
       kCardBackIdle,
       syncNow,
       edit,
       true,
       false},
      {"queued second",
       EngineState::Running,
       true,
       true,
       [](PairStatus& s) {
         // Queue positions count from 1 and appear in the badge as they are; the default 0 means
         // not queued. An earlier successful sync does not bring back "Up to date" while the
         // backup waits its turn.
         s.queuePos = 2;
         s.synced = true;
       },
       CardState::Queued,
       {L"Warteschlange (#2)", L"Queued (#2)"},
       kCardBlue,
       kCardBackQueued,
       unqueue,
       edit,
       true,
       false},
      {"due, not yet queued",
       EngineState::Running,
       true,
       true,
       [](PairStatus& s) { s.pending = true; },
       CardState::Queued,
       {L"Wartet auf Start", L"Waiting"},
       kCardBlue,
       kCardBackQueued,
       unqueue,
       edit,
       true,
       false},
      {"scanning",
       EngineState::Running,
       true,
       true,
       [](PairStatus& s) { s.activity = PairActivity::Scanning; },
       CardState::Running,
       {L"Prüft...", L"Scanning..."},
       kCardBlue,
       kCardBackRunning,
       pause,
       cancel,
       false,
       false},
      {"waiting for another program's run of the backup",
       EngineState::Running,
       true,
       true,
       [](PairStatus& s) {
         // The activity stays Scanning while the backup waits for the lock, so the card keeps the
         // running background with Pause and Cancel. The flag replaces only the "Scanning..."
         // badge.
         s.activity = PairActivity::Scanning;
         s.waitingForLock = true;
       },
       CardState::Running,
       {L"Wartet auf ein anderes Kelvaro-Fenster", L"Waiting for another Kelvaro window"},
       kCardBlue,
       kCardBackRunning,
       pause,
       cancel,
       false,
       false},
      {"copying",
       EngineState::Running,
       true,
       true,
       [](PairStatus& s) {
         // The position is still set while the copy runs. Activity is looked at before the queue,
         // otherwise this card would show "Queued (#1)" and lose its Pause button.
         s.activity = PairActivity::Copying;
         s.queuePos = 1;
         s.synced = true;
       },
       CardState::Running,
       {L"Sichert...", L"Backing up..."},
       kCardGreen,
       kCardBackRunning,
       pause,
       cancel,
       false,
       false},
      {"paused backup counts as running",
       EngineState::Running,
       true,
       true,
       [](PairStatus& s) { s.paused = true; },
       CardState::Running,
       {L"Angehalten", L"Paused"},
       kCardOrange,
       kCardBackRunningPaused,
       resume,
       cancel,
       false,
       false},
      {"paused wins over guard and copying",
       EngineState::Running,
       true,
       true,
       [](PairStatus& s) {
         // The pause decides badge, background and buttons, but the held deletions can still be
         // confirmed: confirmOffered is true on a running card here, while the preview stays off.
         s.paused = true;
         s.guardTripped = true;
         s.guardCount = 7;
         s.activity = PairActivity::Copying;
       },
       CardState::Running,
       {L"Angehalten", L"Paused"},
       kCardOrange,
       kCardBackRunningPaused,
       resume,
       cancel,
       false,
       true},
      {"guard tripped",
       EngineState::Running,
       true,
       true,
       [](PairStatus& s) {
         // A tripped guard leaves the two main buttons as they are and adds the confirm button.
         // The badge carries the number of held deletions in place of "Up to date".
         s.guardTripped = true;
         s.guardCount = 1234;
         s.synced = true;
       },
       CardState::Idle,
       {L"Löschschutz (1234)", L"Delete guard (1234)"},
       kCardOrange,
       kCardBackIdle,
       syncNow,
       edit,
       true,
       true},
      {"guard count beyond 32 bits",
       EngineState::Running,
       true,
       true,
       [](PairStatus& s) {
         // The count needs 64 bits all the way into the text: cut to 32 bits, 5000000000 would
         // come out as 705032704.
         s.guardTripped = true;
         s.guardCount = 5'000'000'000ull;
       },
       CardState::Idle,
       {L"Löschschutz (5000000000)", L"Delete guard (5000000000)"},
       kCardOrange,
       kCardBackIdle,
       syncNow,
       edit,
       true,
       true},
      {"guard wins over an error wait",
       EngineState::Running,
       true,
       true,
       [](PairStatus& s) {
         // Without the guard, error 3 would give the red "Missing path" badge. The guard comes
         // first because its badge goes with a decision the user can take on this very card.
         s.guardTripped = true;
         s.guardCount = 3;
         s.activity = PairActivity::ErrorWait;
         s.errorCode = 3;
       },
       CardState::Idle,
       {L"Löschschutz (3)", L"Delete guard (3)"},
       kCardOrange,
       kCardBackIdle,
       syncNow,
       edit,
       true,
       true},
      {"guard tripped, engine off",
       EngineState::Stopped,
       true,
       true,
       [](PairStatus& s) {
         // With the engine off the badge gives up the guard's text for "Stopped", yet the confirm
         // button stays enabled, so the offer depends on the record and not on the badge.
         s.guardTripped = true;
         s.guardCount = 3;
       },
       CardState::Idle,
       {L"Gestoppt", L"Stopped"},
       kCardGrey,
       kCardBackIdle,
       startNow,
       edit,
       true,
       true},
      {"source missing",
       EngineState::Running,
       true,
       true,
       [](PairStatus& s) {
         // An error wait has two badges, chosen by the code: 2, 3 and 267 read "Missing path",
         // while 5, the busy error and the nested roots error read "Waiting after an error".
         s.activity = PairActivity::ErrorWait;
         s.errorCode = 3;
       },
       CardState::Idle,
       {L"Quelle/Ziel fehlt", L"Missing path"},
       kCardRed,
       kCardBackIdle,
       syncNow,
       edit,
       true,
       false},
      {"target unusable",
       EngineState::Running,
       true,
       true,
       [](PairStatus& s) {
         s.activity = PairActivity::ErrorWait;
         s.errorCode = 267;
       },
       CardState::Idle,
       {L"Quelle/Ziel fehlt", L"Missing path"},
       kCardRed,
       kCardBackIdle,
       syncNow,
       edit,
       true,
       false},
      {"root not found",
       EngineState::Running,
       true,
       true,
       [](PairStatus& s) {
         s.activity = PairActivity::ErrorWait;
         s.errorCode = 2;
       },
       CardState::Idle,
       {L"Quelle/Ziel fehlt", L"Missing path"},
       kCardRed,
       kCardBackIdle,
       syncNow,
       edit,
       true,
       false},
      {"access denied wait",
       EngineState::Running,
       true,
       true,
       [](PairStatus& s) {
         // Code 5 shows that the path badge is a list of chosen codes and not the general answer
         // to a failed start; colour and buttons stay the same.
         s.activity = PairActivity::ErrorWait;
         s.errorCode = 5;
       },
       CardState::Idle,
       {L"Wartet nach Fehler", L"Waiting after an error"},
       kCardRed,
       kCardBackIdle,
       syncNow,
       edit,
       true,
       false},
      {"busy in another process",
       EngineState::Running,
       true,
       true,
       [](PairStatus& s) {
         // The busy error gets the general badge here; the note of the card is where it is put
         // into words of its own, which JobCardModel.ItemAndNoteTexts checks.
         s.activity = PairActivity::ErrorWait;
         s.errorCode = velm::kRunBusyError;
       },
       CardState::Idle,
       {L"Wartet nach Fehler", L"Waiting after an error"},
       kCardRed,
       kCardBackIdle,
       syncNow,
       edit,
       true,
       false},
      {"error wait before the queue",
       EngineState::Running,
       true,
       true,
       [](PairStatus& s) {
         // State and badge part ways in this case: the queue position gives the card its queued
         // background and "Remove from queue", while the badge keeps naming the error rather than
         // "Queued (#1)".
         s.activity = PairActivity::ErrorWait;
         s.errorCode = 3;
         s.queuePos = 1;
       },
       CardState::Queued,
       {L"Quelle/Ziel fehlt", L"Missing path"},
       kCardRed,
       kCardBackQueued,
       unqueue,
       edit,
       true,
       false},
      {"waiting for mains power",
       EngineState::Running,
       true,
       true,
       [](PairStatus& s) {
         // As with the error wait, the reason for waiting replaces "Queued (#1)" in the badge, and
         // the queue position still makes the card a queued one.
         s.waitingForPower = true;
         s.queuePos = 1;
         s.synced = true;
       },
       CardState::Queued,
       {L"Wartet auf Stromnetz", L"Waiting for AC power"},
       kCardOrange,
       kCardBackQueued,
       unqueue,
       edit,
       true,
       false},
      {"engine paused while copying",
       EngineState::Paused,
       true,
       true,
       [](PairStatus& s) {
         // The record itself is not marked as paused. The engine's own pause is enough to make an
         // active backup look paused and to turn the first button into Resume; an idle backup
         // under a paused engine keeps its normal look, as an earlier case shows.
         s.activity = PairActivity::Copying;
         s.synced = true;
       },
       CardState::Running,
       {L"Angehalten", L"Paused"},
       kCardOrange,
       kCardBackRunningPaused,
       resume,
       cancel,
       false,
       false},
      {"last run with errors",
       EngineState::Running,
       true,
       true,
       [](PairStatus& s) {
         // The last sync may have worked as a whole and still have left files behind, so a failure
         // count of the last run takes the place of "Up to date".
         s.synced = true;
         s.lastRunEndMs = 5;
         s.lastRunFailed = 2;
       },
       CardState::Idle,
       {L"Mit Fehlern (2)", L"With errors (2)"},
       kCardOrange,
       kCardBackIdle,
       syncNow,
       edit,
       true,
       false},
      {"errors of the last run, queued again",
       EngineState::Running,
       true,
       true,
       [](PairStatus& s) {
         // Once the backup is queued again its place in the queue is the news, and the two errors
         // of the earlier run no longer show in the badge.
         s.queuePos = 1;
         s.lastRunEndMs = 5;
         s.lastRunFailed = 2;
       },
       CardState::Queued,
       {L"Warteschlange (#1)", L"Queued (#1)"},
       kCardBlue,
       kCardBackQueued,
       unqueue,
       edit,
       true,
       false},
      {"error wait keeps its text after errors",
       EngineState::Running,
       true,
       true,
       [](PairStatus& s) {
         // Both rules match: the wait in progress wins over the count of the finished run, which
         // would otherwise give "With errors (2)" in orange.
         s.activity = PairActivity::ErrorWait;
         s.errorCode = 5;
         s.lastRunEndMs = 5;
         s.lastRunFailed = 2;
       },
       CardState::Idle,
       {L"Wartet nach Fehler", L"Waiting after an error"},
       kCardRed,
       kCardBackIdle,
       syncNow,
       edit,
       true,
       false},
      {"nested roots are no missing path",
       EngineState::Running,
       true,
       true,
       [](PairStatus& s) {
         // Both folders may well exist when they are nested, so a badge that speaks of a missing
         // path would send the user looking for the wrong thing.
         s.activity = PairActivity::ErrorWait;
         s.errorCode = velm::kNestedRootsError;
       },
       CardState::Idle,
       {L"Wartet nach Fehler", L"Waiting after an error"},
       kCardRed,
       kCardBackIdle,
       syncNow,
       edit,
       true,
       false},
      {"last run cancelled",
       EngineState::Running,
       true,
       true,
       [](PairStatus& s) {
         // A cancelled run that also failed on one file reads "Cancelled" and not "With errors
         // (1)".
         s.lastRunEndMs = 5;
         s.lastRunCancelled = true;
         s.lastRunFailed = 1;
       },
       CardState::Idle,
       {L"Abgebrochen", L"Cancelled"},
       kCardOrange,
       kCardBackIdle,
       syncNow,
       edit,
       true,
       false},
      {"waiting for power, not queued",
       EngineState::Paused,
       true,
       true,
       [](PairStatus& s) { s.waitingForPower = true; },
       CardState::Idle,
       {L"Wartet auf Stromnetz", L"Waiting for AC power"},
       kCardOrange,
       kCardBackIdle,
       syncNow,
       edit,
       true,
       false},
  };
  for (bool german : kLanguages) {
    LanguageScope lang(german);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + LanguageName(german));
      // Created anew in each pass, because set changes single fields and leftovers of the case
      // before would alter the result.
      PairStatus s;
      c.set(s);
      const JobCardModel m = Card(Job(L"Docs", c.jobEnabled), c.hasStatus ? &s : nullptr, c.engine);
      EXPECT_EQ(m.state, c.state);
      EXPECT_EQ(Str(m.statusText), c.badge.In(german));
      EXPECT_EQ(m.colors, c.colors);
      EXPECT_EQ(m.background, c.background);
      // Points into the case, so the two buttons can be checked in one loop with the index given
      // in the failure message.
      const ButtonWant* want[2] = {&c.a, &c.x};
      for (int k = 0; k < 2; ++k) {
        const CardButton& b = m.buttons[k];
        EXPECT_EQ(Str(b.text), want[k]->text.In(german)) << "button " << k;
        EXPECT_EQ(b.action, want[k]->action) << "button " << k;
        EXPECT_EQ(b.primary, want[k]->primary) << "button " << k;
        EXPECT_EQ(b.font, want[k]->font) << "button " << k;
        EXPECT_TRUE(b.enabled && b.clickable) << "button " << k;
      }
      // The preview button keeps its text and action on every card and is never primary; when it
      // is not offered it is disabled and takes no clicks, but it stays in the model.
      const CardButton& p = m.buttons[kCardButtonP];
      EXPECT_EQ(Str(p.text), (LangPair{L"Vorschau anzeigen", L"Show preview"}.In(german)));
      EXPECT_EQ(p.action, CardActionPreview);
      EXPECT_FALSE(p.primary);
      EXPECT_EQ(p.enabled, c.previewOffered);
      EXPECT_EQ(p.clickable, c.previewOffered);
      // The confirm button turns primary together with being enabled, so it stands out just when
      // deletions are held.
      const CardButton& d = m.buttons[kCardButtonD];
      EXPECT_EQ(Str(d.text), (LangPair{L"Löschungen bestätigen", L"Confirm deletes"}.In(german)));
      EXPECT_EQ(d.action, CardActionConfirmDeletes);
      EXPECT_EQ(d.primary, c.confirmOffered);
      EXPECT_EQ(d.enabled, c.confirmOffered);
      EXPECT_EQ(d.clickable, c.confirmOffered);
      // The flag is true for a paused record even where the card does not look paused, as in the
      // disabled case, and also when only the engine is paused over an active backup, which the
      // background tells.
      EXPECT_EQ(m.paused, (c.hasStatus && s.paused) || c.background == kCardBackRunningPaused);
    }
  }
}

// After a restart or an edit the engine's record knows no run: the card's
// last sync, errors, cancel and conflicts come from the newest started run
// of the history until the engine has finished one at least as new.
TEST(JobCardModel, LastRunFromTheHistoryUntilTheEngineHasANewerOne) {
  // An hour and a minute before kNow: far enough apart that the two formatted times cannot be
  // taken for one another when the info line is searched.
  constexpr std::int64_t kEarlier = kNow - 3'600'000, kLater = kNow - 60'000;
  // One pairing of an engine record with a history run. A default record, as none leaves it, means
  // that the engine has finished no run yet.
  struct Case {
    const char* name;
    std::function<void(PairStatus&)> set;
    std::function<void(velm::RunRecord&)> history;  // null: none
    LangPair badge;
    // The end time whose formatted text must be found in the info line; 0 where the record gives
    // no last sync time.
    std::int64_t shownMs;
    LangPair note;
  };
  const auto none = [](PairStatus&) {};
  const LangPair noNote{L"", L""};
  const Case cases[] = {
      {"fine run in the history",
       none,
       [](velm::RunRecord& r) { r.endMs = kEarlier; },
       {L"Bereit", L"Ready"},
       kEarlier,
       noNote},
      {"history run with errors",
       none,
       [](velm::RunRecord& r) {
         // The badge takes the history's count although the engine's own record reports no
         // failure.
         r.endMs = kEarlier;
         r.failed = 503;
       },
       {L"Mit Fehlern (503)", L"With errors (503)"},
       kEarlier,
       noNote},
      {"history run aborted",
       none,
       [](velm::RunRecord& r) {
         // The history says aborted where the engine's record says cancelled; both lead to the
         // same "Cancelled" badge.
         r.endMs = kEarlier;
         r.aborted = true;
       },
       {L"Abgebrochen", L"Cancelled"},
       kEarlier,
       noNote},
      {"history run with conflicts",
       none,
       [](velm::RunRecord& r) {
         // Conflicts leave the badge alone and go to the note, since both versions were kept and
         // nothing failed.
         r.endMs = kEarlier;
         r.conflicts = 3;
       },
       {L"Bereit", L"Ready"},
       kEarlier,
       {L"3 Konflikte: beide Fassungen behalten", L"3 conflicts: both versions kept"}},
      {"the engine's newer run wins",
       [](PairStatus& s) {
         // lastRunEndMs is what competes with the history's end time, and lastEndMs is the time
         // the card prints. A record with a newer finished run needs both set.
         s.synced = true;
         s.lastEndMs = kLater;
         s.lastRunEndMs = kLater;
       },
       [](velm::RunRecord& r) {
         // These must vanish as a whole: taking the badge from the engine and the conflict note
         // from the older history line would mix two runs on one card.
         r.endMs = kEarlier;
         r.failed = 2;
         r.conflicts = 1;
       },
       {L"Aktuell", L"Up to date"},
       kLater,
       noNote},
      {"an older engine run does not hide a newer history line",
       [](PairStatus& s) {
         // The reverse order in time. The engine's synced flag belongs to the older run and must
         // not hide the four errors of the newer history line.
         s.synced = true;
         s.lastEndMs = kEarlier;
         s.lastRunEndMs = kEarlier;
       },
       [](velm::RunRecord& r) {
         r.endMs = kLater;
         r.failed = 4;
       },
       {L"Mit Fehlern (4)", L"With errors (4)"},
       kLater,
       noNote},
      {"engine's conflicts",
       [](PairStatus& s) {
         // Only lastRunEndMs is set and lastEndMs stays 0, which is why shownMs is 0 although a
         // run has ended.
         s.synced = true;
         s.lastRunEndMs = kLater;
         s.lastRunConflicts = 2;
       },
       nullptr,
       {L"Aktuell", L"Up to date"},
       0,
       {L"2 Konflikte: beide Fassungen behalten", L"2 conflicts: both versions kept"}},
  };
  for (bool german : kLanguages) {
    LanguageScope lang(german);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + LanguageName(german));
      PairStatus s;
      c.set(s);
      velm::RunRecord run;
      // Without a history function the run stays untouched, and the call below passes null instead
      // of an empty record.
      if (c.history) c.history(run);
      const JobCardModel m = ComputeJobCard(Job(), velm::MirrorOptions(), &s, 0.0f, EngineState::Running, kNow,
                                            c.history ? &run : nullptr);
      EXPECT_EQ(Str(m.statusText), c.badge.In(german));
      // Builds the expected time with the formatter the page code offers, so the check holds in
      // whatever time zone the test runs.
      EXPECT_NE(Str(m.infoLine).find(Str(FormatDateTime(c.shownMs))), std::wstring::npos) << Str(m.infoLine);
      EXPECT_EQ(Str(m.noteText), c.note.In(german));
    }
  }
  // The cards of a list take each backup's run; an all-zero record is none.
  std::vector<velm::RunRecord> newest(2);
  // Only the second entry is filled. The first one stays all zero, so its card has to read "Ready"
  // as if there were no history at all.
  newest[1].endMs = kEarlier;
  newest[1].failed = 1;
  LanguageScope english(false);
  // Jobs, status records and newest runs belong together by index. The empty list of rates is
  // allowed and shows no rate.
  const auto cards = ComputeJobCards({Job(L"A"), Job(L"B")}, velm::MirrorOptions(), {PairStatus{}, PairStatus{}}, {},
                                     EngineState::Running, kNow, newest);
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(Str(cards[0].statusText), L"Ready");
  EXPECT_EQ(Str(cards[1].statusText), L"With errors (1)");
}

// The history is ordered newest first, so the first entry without startFailed is the one wanted.
// The result points into the caller's vector: it is valid only while that vector lives and is not
// changed. When no run ever started, or the list is empty, the result is null.
TEST(JobCardModel, NewestStartedRunSkipsRunsThatCouldNotStart) {
  std::vector<velm::RunRecord> history(3);
  history[0].startFailed = true;
  history[1].startFailed = true;
  history[2].endMs = 7;
  // Compares addresses, not contents, which proves that the entry itself is returned and that the
  // two failed starts before it are passed over.
  EXPECT_EQ(NewestStartedRun(history), &history[2]);
  history[2].startFailed = true;
  EXPECT_EQ(NewestStartedRun(history), nullptr);
  EXPECT_EQ(NewestStartedRun({}), nullptr);
}

// Title, path line and info line: kind, schedule, last run, counters, note.
TEST(JobCardModel, TitlePathAndInfoLines) {
  // The info line prints local time, and the literals below are written in UTC. The scope lives
  // for the whole test, so both language passes format in the same zone.
  kvtest::ZoneScope utc("UTC");
  struct Case {
    const char* name;
    // setJob changes the backup's own settings and setDefaults the options shared by all backups;
    // a value set on the backup wins, and one left alone falls back to the shared one.
    std::function<void(velm::BackupJob&)> setJob;
    std::function<void(velm::MirrorOptions&)> setDefaults;
    bool hasStatus;
    LangPair title;
    LangPair path;
    LangPair info;
  };
  const auto keepJob = [](velm::BackupJob&) {};
  const auto keepDefaults = [](velm::MirrorOptions&) {};
  const Case cases[] = {
      {"never run mirror",
       keepJob,
       keepDefaults,
       false,
       {L"Documents", L"Documents"},
       {L"/home/anna/Documents  \u2192  /media/usb/Documents", L"/home/anna/Documents  \u2192  /media/usb/Documents"},
       {L"Spiegeln  ·  Laufend  ·  Letzter Abgleich: -  ·  Kopiert: 0  ·  Gelöscht: 0  ·  Fehler: 0",
        L"Mirror  ·  Continuous  ·  Last sync: -  ·  Copied: 0  ·  Deleted: 0  ·  Errors: 0"}},
      {"update every 30 min by its overrides",
       [](velm::BackupJob& j) {
         // All three values sit on the backup itself and the shared options stay untouched, so the
         // line can only come from the overrides.
         j.pair.mode = velm::SyncMode::Update;
         j.pair.run = velm::Schedule::Interval;
         j.pair.intervalMin = 30;
       },
       keepDefaults,
       true,
       {L"Documents", L"Documents"},
       {L"/home/anna/Documents  \u2192  /media/usb/Documents", L"/home/anna/Documents  \u2192  /media/usb/Documents"},
       {L"Aktualisieren  ·  Alle 30 Min.  ·  Letzter Abgleich: 05.03.2025 14:07:09  ·  Kopiert: 12  ·  Gelöscht: 3  ·  "
        L"Fehler: 1",
        L"Update  ·  Every 30 min  ·  Last sync: 05.03.2025 14:07:09  ·  Copied: 12  ·  Deleted: 3  ·  Errors: 1"}},
      {"two-way daily from the defaults",
       keepJob,
       [](velm::MirrorOptions& o) {
         // The daily time is kept in minutes after midnight: 125 = 2 * 60 + 5 gives 02:05, with
         // both parts padded to two digits.
         o.mode = velm::SyncMode::TwoWay;
         o.run = velm::Schedule::Daily;
         o.dailyMinute = 125;
       },
       false,
       {L"Documents", L"Documents"},
       {L"/home/anna/Documents  \u2192  /media/usb/Documents", L"/home/anna/Documents  \u2192  /media/usb/Documents"},
       {L"Zwei-Wege  ·  Täglich 02:05  ·  Letzter Abgleich: -  ·  Kopiert: 0  ·  Gelöscht: 0  ·  Fehler: 0",
        L"Two-way  ·  Daily 02:05  ·  Last sync: -  ·  Copied: 0  ·  Deleted: 0  ·  Errors: 0"}},
      {"override wins over the defaults",
       [](velm::BackupJob& j) { j.pair.mode = velm::SyncMode::Mirror; },
       [](velm::MirrorOptions& o) {
         // Mode and schedule fall back one by one: the backup overrides the mode, so "Mirror" wins
         // over the shared two-way mode, while its schedule is not set and "Manual" comes through.
         o.mode = velm::SyncMode::TwoWay;
         o.run = velm::Schedule::Manual;
       },
       false,
       {L"Documents", L"Documents"},
       {L"/home/anna/Documents  \u2192  /media/usb/Documents", L"/home/anna/Documents  \u2192  /media/usb/Documents"},
       {L"Spiegeln  ·  Manuell  ·  Letzter Abgleich: -  ·  Kopiert: 0  ·  Gelöscht: 0  ·  Fehler: 0",
        L"Mirror  ·  Manual  ·  Last sync: -  ·  Copied: 0  ·  Deleted: 0  ·  Errors: 0"}},
      {"ZIP archive whatever the mode",
       [](velm::BackupJob& j) {
         // An archive has no sync mode to speak of, so its kind replaces the mode's name even
         // though two-way is set. The schedule still shows.
         j.pair.archiveToZip = true;
         j.pair.mode = velm::SyncMode::TwoWay;
         j.pair.run = velm::Schedule::Start;
       },
       keepDefaults,
       false,
       {L"Documents", L"Documents"},
       {L"/home/anna/Documents  \u2192  /media/usb/Documents", L"/home/anna/Documents  \u2192  /media/usb/Documents"},
       {L"ZIP-Archiv  ·  Beim Start  ·  Letzter Abgleich: -  ·  Kopiert: 0  ·  Gelöscht: 0  ·  Fehler: 0",
        L"ZIP Archive  ·  At start  ·  Last sync: -  ·  Copied: 0  ·  Deleted: 0  ·  Errors: 0"}},
      {"ZIP archive with a password",
       [](velm::BackupJob& j) {
         // The password adds its mark to the archive's kind and never appears itself; a case
         // further down shows that without archiveToZip it changes nothing.
         j.pair.archiveToZip = true;
         j.pair.zipPassword = L"secret";
       },
       keepDefaults,
       false,
       {L"Documents", L"Documents"},
       {L"/home/anna/Documents  \u2192  /media/usb/Documents", L"/home/anna/Documents  \u2192  /media/usb/Documents"},
       {L"ZIP-Archiv (Passwort)  ·  Laufend  ·  Letzter Abgleich: -  ·  Kopiert: 0  ·  Gelöscht: 0  ·  Fehler: 0",
        L"ZIP Archive (Password)  ·  Continuous  ·  Last sync: -  ·  Copied: 0  ·  Deleted: 0  ·  Errors: 0"}},
      {"a password alone makes no archive",
       [](velm::BackupJob& j) { j.pair.zipPassword = L"secret"; },
       keepDefaults,
       false,
       {L"Documents", L"Documents"},
       {L"/home/anna/Documents  \u2192  /media/usb/Documents", L"/home/anna/Documents  \u2192  /media/usb/Documents"},
       {L"Spiegeln  ·  Laufend  ·  Letzter Abgleich: -  ·  Kopiert: 0  ·  Gelöscht: 0  ·  Fehler: 0",
        L"Mirror  ·  Continuous  ·  Last sync: -  ·  Copied: 0  ·  Deleted: 0  ·  Errors: 0"}},
      {"unnamed, no folders",
       [](velm::BackupJob& j) {
         // Each empty part has a placeholder of its own, so title and path line are never blank
         // and the arrow keeps text on both sides.
         j.name = L"";
         j.pair.src.clear();
         j.pair.dst.clear();
       },
       keepDefaults,
       false,
       {L"(Unbenannt)", L"(Unnamed)"},
       {L"(keine Quelle)  \u2192  (kein Ziel)", L"(no source)  \u2192  (no target)"},
       {L"Spiegeln  ·  Laufend  ·  Letzter Abgleich: -  ·  Kopiert: 0  ·  Gelöscht: 0  ·  Fehler: 0",
        L"Mirror  ·  Continuous  ·  Last sync: -  ·  Copied: 0  ·  Deleted: 0  ·  Errors: 0"}},
      {"no target only",
       [](velm::BackupJob& j) { j.pair.dst.clear(); },
       keepDefaults,
       false,
       {L"Documents", L"Documents"},
       {L"/home/anna/Documents  \u2192  (kein Ziel)", L"/home/anna/Documents  \u2192  (no target)"},
       {L"Spiegeln  ·  Laufend  ·  Letzter Abgleich: -  ·  Kopiert: 0  ·  Gelöscht: 0  ·  Fehler: 0",
        L"Mirror  ·  Continuous  ·  Last sync: -  ·  Copied: 0  ·  Deleted: 0  ·  Errors: 0"}},
  };
  for (bool german : kLanguages) {
    LanguageScope lang(german);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + LanguageName(german));
      // Job and defaults are built again for each pass, since the cases change them in place.
      velm::BackupJob job = Job();
      c.setJob(job);
      velm::MirrorOptions defaults;
      c.setDefaults(defaults);
      // An empty list leaves the job without a record; its card then shows "-" for the last sync
      // and zeros for the counters.
      std::vector<PairStatus> status;
      if (c.hasStatus) {
        PairStatus s;
        s.synced = true;
        s.lastEndMs = 1741183629123;  // 05.03.2025 14:07:09.123 UTC
        // The info line counts the newest run, not the totals.
        s.copied = 40;
        s.deleted = 30;
        s.failed = 20;
        // These run counters differ from the totals above in every field, so printing a total by
        // mistake cannot pass.
        s.runCopied = 12;
        s.runDeleted = 3;
        s.runFailed = 1;
        status.push_back(s);
      }
      const auto cards = ComputeJobCards({job}, defaults, status, {}, EngineState::Running, kNow);
      ASSERT_EQ(cards.size(), 1u);
      EXPECT_EQ(Str(cards[0].title), c.title.In(german));
      EXPECT_EQ(Str(cards[0].pathLine), c.path.In(german));
      EXPECT_EQ(Str(cards[0].infoLine), c.info.In(german));
      EXPECT_TRUE(cards[0].noteText.IsEmpty());
    }
  }
}

// The file or folder line and the note: error text and transfer rate.
TEST(JobCardModel, ItemAndNoteTexts) {
  // One set of record fields and a rate, with the item line and the note they should give.
  struct Case {
    const char* name;
    bool hasStatus;
    std::function<void(PairStatus&)> set;
    float rate;
    LangPair item;
    // A function and not a fixed pair, because the system's error text has to be asked for inside
    // the language loop, while that pass's LanguageScope is active.
    std::function<std::wstring(bool)> note;
  };
  const auto noNote = [](bool) { return std::wstring(); };
  const auto error5 = [](bool german) { return std::wstring(german ? L"Fehler: " : L"Error: ") + velm::ErrorText(5); };
  const Case cases[] = {
      {"file wins over folder and error",
       true,
       [](PairStatus& s) {
         // The file is the most exact thing to show, so it hides the folder. The error code stays
         // out of the note as long as the backup is copying.
         s.activity = PairActivity::Copying;
         s.currentItem = L"a/b.txt";
         s.currentFolder = L"a";
         s.errorCode = 5;
       },
       0.0f,
       {L"Datei: a/b.txt", L"File: a/b.txt"},
       noNote},
      {"folder while running",
       true,
       [](PairStatus& s) {
         // With no current file the folder takes the item line; the leftover error is kept back
         // here too, since the card is running.
         s.activity = PairActivity::Scanning;
         s.currentFolder = L"photos/2024";
         s.errorCode = 5;
       },
       0.0f,
       {L"Ordner: photos/2024", L"Folder: photos/2024"},
       noNote},
      {"folder of a card that does not run",
       true,
       [](PairStatus& s) {
         // The folder is that of a run no longer under way, so an idle card leaves the item line
         // empty and shows the error in its note instead.
         s.currentFolder = L"photos";
         s.errorCode = 5;
       },
       0.0f,
       {L"", L""},
       error5},
      {"error of an idle card", true, [](PairStatus& s) { s.errorCode = 5; }, 0.0f, {L"", L""}, error5},
      {"rate of exactly 100 B/s is not shown", true, [](PairStatus&) {}, 100.0f, {L"", L""}, noNote},
      {"rate of 101 B/s", true, [](PairStatus&) {}, 101.0f, {L"", L""}, [](bool) { return std::wstring(L"101 B/s"); }},
      {"rate of a running card",
       true,
       [](PairStatus& s) { s.activity = PairActivity::Copying; },
       2097152.0f,
       {L"", L""},
       [](bool german) { return std::wstring(german ? L"2,0 MB/s" : L"2.0 MB/s"); }},
      {"rate truncated to whole bytes",
       true,
       [](PairStatus&) {},
       1023.9f,
       {L"", L""},
       [](bool) { return std::wstring(L"1023 B/s"); }},
      {"error and rate",
       true,
       [](PairStatus& s) { s.errorCode = 5; },
       2097152.0f,
       {L"", L""},
       [&](bool german) { return error5(german) + (german ? L"  ·  2,0 MB/s" : L"  ·  2.0 MB/s"); }},
      {"busy elsewhere",
       true,
       [](PairStatus& s) { s.errorCode = velm::kRunBusyError; },
       0.0f,
       {L"", L""},
       [](bool german) {
         // The busy error has its own sentence on the card, which names the other window as the
         // cause, in place of the text ErrorText gives for system codes.
         return std::wstring(german ? L"Fehler: läuft bereits in einem anderen Kelvaro-Fenster"
                                    : L"Error: already running in another Kelvaro window");
       }},
      {"no record: no note, no rate", false, [](PairStatus&) {}, 5000.0f, {L"", L""}, noNote},
      {"an infinite rate is no rate",
       true,
       [](PairStatus&) {},
       std::numeric_limits<float>::infinity(),
       {L"", L""},
       noNote},
      {"not a number is no rate", true, [](PairStatus&) {}, std::nanf(""), {L"", L""}, noNote},
  };
  for (bool german : kLanguages) {
    LanguageScope lang(german);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + LanguageName(german));
      PairStatus s;
      c.set(s);
      // The table also covers the edges of the rate. It must be above 100 B/s to show; 1023.9 is
      // cut to 1023 B/s, not rounded up to a kilobyte; 2097152 is 2 * 1024 * 1024 and so 2.0 MB/s.
      // Infinity and NaN have to be sorted out before the conversion to whole bytes, which C++
      // leaves undefined for them.
      const JobCardModel m = Card(Job(), c.hasStatus ? &s : nullptr, EngineState::Running, c.rate);
      EXPECT_EQ(Str(m.itemText), c.item.In(german));
      const std::wstring note = c.note(german);
      EXPECT_EQ(Str(m.noteText), note);
      // The note is said once: a running card, whose lower line is the
      // progress, closes its info line with it; any other card has the note
      // line and an info line that ends with the errors counted.
      const std::wstring info = Str(m.infoLine);
      // No case here counts a failure, so an info line without an appended note ends in the 0 of
      // its error counter. With an empty note the search is for "B/s" instead, as an empty string
      // would be found in any line.
      if (note.empty() || m.state != CardState::Running) {
        EXPECT_EQ(info.substr(info.size() - 1), L"0");
        EXPECT_EQ(info.find(note.empty() ? L"B/s" : note), std::wstring::npos);
      } else {
        // The 5 is the length of the separator, two blanks, a dot and two blanks. The check must
        // stop the test when it fails: sizes are unsigned, and the subtraction below would
        // otherwise wrap to a huge position.
        ASSERT_GE(info.size(), note.size() + 5);
        EXPECT_EQ(info.substr(info.size() - note.size() - 5), L"  ·  " + note);
      }
    }
  }
}

// With the engine off a card still shows the last error, in its own note
// line (the info line does not repeat it).
// A card shows its newest run: the counts of the run under way or of the
// last that ended (the engine's or the history's, whichever is newer), a
// badge of what the backup does now, and held deletions with their cause.
TEST(JobCardModel, CountsBadgeAndNoteOfTheNewestRun) {
  // The two end times decide which run is the newer one, the engine's or the history's.
  constexpr std::int64_t kEarlier = kNow - 3'600'000, kLater = kNow - 60'000;
  // An earlier run with many errors, used wherever a newer run has to push it off the card
  // completely: badge, counters and note.
  const auto earlierErrors = [](velm::RunRecord& r) {
    r.endMs = kEarlier;
    r.copied = 40;
    r.failed = 1271;
  };
  struct Case {
    const char* name;
    std::function<void(PairStatus&)> set;
    std::function<void(velm::RunRecord&)> history;
    LangPair badge;
    // Checked in the English pass only; the badge and the note are compared in both languages.
    const wchar_t* counts;  // the info line's end, in English
    LangPair note;
  };
  const LangPair noNote{L"", L""};
  const Case cases[] = {
      {"a clean run after one with errors",
       [](PairStatus& s) {
         // Both end times are later than the history's, so the run counters count. The card has to
         // show 0 errors although the engine's totals still say 1271.
         s.synced = true;
         s.lastEndMs = s.lastRunEndMs = kLater;
         s.failed = 1271;  // the totals still hold the earlier run's
         s.runCopied = 5;
       },
       earlierErrors,
       {L"Aktuell", L"Up to date"},
       L"Copied: 5  ·  Deleted: 0  ·  Errors: 0",
       noNote},
      {"the history's run is the newer",
       [](PairStatus& s) {
         // A large number that must not show up: once the history's run is the newer, its 7 copied
         // files replace the engine's 99.
         s.synced = true;
         s.lastEndMs = s.lastRunEndMs = kEarlier;
         s.runCopied = 99;
       },
       [](velm::RunRecord& r) {
         // All counters and the badge come from this record, although the engine's own record is
         // marked as synced.
         r.endMs = kLater;
         r.copied = 7;
         r.deleted = 2;
         r.failed = 3;
       },
       {L"Mit Fehlern (3)", L"With errors (3)"},
       L"Copied: 7  ·  Deleted: 2  ·  Errors: 3",
       noNote},
      {"a new run after held deletions",
       [](PairStatus& s) {
         // The guard fields are left from the run before. The copying activity has to win over
         // them, and the counters are those of the run under way, not of the history's finished
         // run.
         s.guardTripped = true;
         s.guardReason = velm::GuardReason::EmptySide;
         s.guardCount = 510;
         s.guardSeen[1] = 510;
         s.activity = PairActivity::Copying;
         s.runStartMs = kNow - 1000;
         s.runCopied = 2;
       },
       earlierErrors,
       {L"Sichert...", L"Backing up..."},
       L"Copied: 2  ·  Deleted: 0  ·  Errors: 0",
       noNote},
      {"held because the source looks empty",
       [](PairStatus& s) {
         // guardSeen holds the entries found in source and target, in that order. Index 0 stays 0,
         // which is the empty source; index 1 gives the 510 in the text. guardCount is the number
         // of deletions held.
         s.synced = true;
         s.guardTripped = true;
         s.guardReason = velm::GuardReason::EmptySide;
         s.guardCount = 510;
         s.guardSeen[1] = 510;
       },
       nullptr,
       {L"Löschschutz (510)", L"Delete guard (510)"},
       L"Copied: 0  ·  Deleted: 0  ·  Errors: 0",
       {L"Löschschutz: Der Quellordner ist leer, das Ziel enthält aber 510 Einträge. Ist das Laufwerk der Quelle "
        L"angeschlossen? Gelöscht würden 510 von 510 Einträgen im Ziel.",
        L"Delete guard: the source folder is empty, but the target holds 510 entries. Is the source drive "
        L"connected? 510 of the target's 510 entries would be deleted."}},
      {"held by the count, with an error wait's note after it",
       [](PairStatus& s) {
         // 600 of 610 entries would break the percentage limit as well, so the wording follows the
         // stored reason and does not work it out again from the numbers.
         s.guardTripped = true;
         s.guardReason = velm::GuardReason::Count;
         s.guardCount = 600;
         s.guardSeen[0] = 10;
         s.guardSeen[1] = 610;
         s.errorCode = 5;
       },
       nullptr,
       {L"Löschschutz (600)", L"Delete guard (600)"},
       L"Copied: 0  ·  Deleted: 0  ·  Errors: 0",
       {L"Löschschutz: 600 Einträge würden gelöscht, mehr als die 500, die er auf einmal zulässt.",
        L"Delete guard: 600 entries would be deleted, more than the 500 it allows at once."}},
  };
  // The limits named in the guard's note come from these options: the 500 in "more than the 500 it
  // allows at once" is guardMaxFiles.
  velm::MirrorOptions options;
  options.guardMaxFiles = 500;
  options.guardPercent = 50;
  for (bool german : kLanguages) {
    LanguageScope lang(german);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + LanguageName(german));
      PairStatus s;
      c.set(s);
      velm::RunRecord run;
      if (c.history) c.history(run);
      const JobCardModel m =
          ComputeJobCard(Job(), options, &s, 0.0f, EngineState::Running, kNow, c.history ? &run : nullptr);
      EXPECT_EQ(Str(m.statusText), c.badge.In(german));
      const std::wstring note = Str(m.noteText);
      // Compares the beginning only, because further text such as an error may follow the guard's
      // cause. An expected empty note would match anything here, so the next check asks for a
      // really empty one, except on a running card, whose note may hold other things.
      EXPECT_EQ(note.substr(0, std::wcslen(c.note.In(german))), c.note.In(german)) << note;
      if (std::wcslen(c.note.In(german)) == 0 && m.state != CardState::Running) {
        EXPECT_EQ(note, L"");
      }
      if (!german) {
        const std::wstring info = Str(m.infoLine);
        EXPECT_NE(info.find(c.counts), std::wstring::npos) << info;
      }
    }
  }
}

// Stopping the engine turns the badge grey and changes the first button, but the error stays
// readable in the note. The info line takes the 4 files of the last run and not the total of 9,
// and does not carry the error text itself.
TEST(JobCardModel, EngineOffKeepsTheLastError) {
  LanguageScope english(false);
  PairStatus s;
  s.errorCode = 5;
  s.copied = 9;
  s.runCopied = 4;
  const JobCardModel m = Card(Job(), &s, EngineState::Stopped);
  EXPECT_EQ(Str(m.statusText), L"Stopped");
  EXPECT_EQ(m.colors, kCardGrey);
  EXPECT_EQ(Str(m.buttons[kCardButtonA].text), L"Start backup");
  const std::wstring note = L"Error: " + velm::ErrorText(5);
  EXPECT_EQ(Str(m.noteText), note);
  EXPECT_EQ(Str(m.infoLine), L"Mirror  ·  Continuous  ·  Last sync: -  ·  Copied: 4  ·  Deleted: 0  ·  Errors: 0");
  // At 1100 px the text column ends at 1100 - 396 = 704, which leaves 686 px. The info line's 81
  // characters need 567 px and stay in one row, so the note line keeps its usual place at 87.
  const JobCardLayout l = LayoutJobCard(m, CRect(0, 0, 1100, 124), 96, Measure7, 0);
  EXPECT_EQ(l.noteLine, CRect(18, 87, 704, 107));
  EXPECT_EQ(l.noteRows, std::vector<CString>{m.noteText});
  EXPECT_TRUE(l.progressTrack.IsRectNull());
}

// Progress of running cards: fill, elapsed time, estimated rest, current file.
TEST(JobCardModel, ProgressValuesAndText) {
  // One running record with the bar and times expected; elapsed and rest are in milliseconds, and
  // -1 means not known and not shown.
  struct Case {
    const char* name;
    std::function<void(PairStatus&)> set;
    bool determinate;
    double fraction;
    std::int64_t elapsed;
    std::int64_t rest;
    LangPair text;
  };
  const Case cases[] = {
      {"bytes counted",
       [](PairStatus& s) {
         // Bytes come before files: 250 of 1000 gives 0.25, although 9 of 10 files are done. The
         // rest follows from the same ratio: 10 s for 250 bytes makes 30 s for the other 750.
         s.runStartMs = kNow - 10000;
         s.bytesTotal = 1000;
         s.bytesDone = 250;
         s.filesTotal = 10;
         s.filesDone = 9;
       },
       true,
       0.25,
       10000,
       30000,
       {L"Laufzeit: 10,0 s  ·  Rest: ~30,0 s", L"Elapsed: 10.0 s  ·  ETA: ~30.0 s"}},
      {"files counted only",
       [](PairStatus& s) {
         // Without a byte total the files drive both values: 5 of 10 done in 4 s leaves another 4
         // s.
         s.runStartMs = kNow - 4000;
         s.filesTotal = 10;
         s.filesDone = 5;
       },
       true,
       0.5,
       4000,
       4000,
       {L"Laufzeit: 4,0 s  ·  Rest: ~4,0 s", L"Elapsed: 4.0 s  ·  ETA: ~4.0 s"}},
      {"bytes counted, none done yet: rest by files",
       [](PairStatus& s) {
         // Bar and rest use different sources here. The bar stays at 0 of 1000 bytes, but a rest
         // cannot be worked out from 0 bytes done, so the files step in: 3 s for one file makes 9
         // s for the other three.
         s.runStartMs = kNow - 3000;
         s.bytesTotal = 1000;
         s.filesTotal = 4;
         s.filesDone = 1;
       },
       true,
       0.0,
       3000,
       9000,
       {L"Laufzeit: 3,0 s  ·  Rest: ~9,0 s", L"Elapsed: 3.0 s  ·  ETA: ~9.0 s"}},
      {"no totals: moving segment",
       [](PairStatus& s) {
         // A scan has no totals yet, so there is no fraction and no rest; the elapsed time alone
         // is shown and the bar uses its moving segment.
         s.runStartMs = kNow - 2000;
         s.activity = PairActivity::Scanning;
       },
       false,
       0.0,
       2000,
       -1,
       {L"Laufzeit: 2,0 s", L"Elapsed: 2.0 s"}},
      {"too early for a rest",
       [](PairStatus& s) {
         // After half a second an estimate would jump about, so none is given although 10 of 1000
         // bytes are done. The case with huge totals gets its rest at 1000 ms.
         s.runStartMs = kNow - 500;
         s.bytesTotal = 1000;
         s.bytesDone = 10;
       },
       true,
       0.01,
       500,
       -1,
       {L"Laufzeit: 500 ms", L"Elapsed: 500 ms"}},
      {"more done than counted",
       [](PairStatus& s) {
         // Files can grow after they were counted. The fraction stops at 1 and the rest at 0; a
         // plain unsigned 1000 - 1200 would wrap to an enormous number.
         s.runStartMs = kNow - 60000;
         s.bytesTotal = 1000;
         s.bytesDone = 1200;
       },
       true,
       1.0,
       60000,
       0,
       {L"Laufzeit: 1:00 min  ·  Rest: ~0 ms", L"Elapsed: 1:00 min  ·  ETA: ~0 ms"}},
      {"huge totals",
       [](PairStatus& s) {
         // The estimate, about 2^64 times 1000 ms, does not fit into 64 bits and has to stop at
         // the largest int64 value. That is 9223372036854775807 ms, which prints as
         // 153722867280912:55 min. The fraction is so small that it passes as 0 within the
         // tolerance.
         s.runStartMs = kNow - 1000;
         s.bytesTotal = std::numeric_limits<std::uint64_t>::max();
         s.bytesDone = 1;
       },
       true,
       0.0,
       1000,
       std::numeric_limits<std::int64_t>::max(),
       {L"Laufzeit: 1,0 s  ·  Rest: ~153722867280912:55 min", L"Elapsed: 1.0 s  ·  ETA: ~153722867280912:55 min"}},
      {"start in the future",
       [](PairStatus& s) {
         // A clock set back during the run can put the start after now. The elapsed time then
         // stays at 0 instead of going negative, and no rest is estimated although half of the
         // bytes are done.
         s.runStartMs = kNow + 5000;
         s.bytesTotal = 10;
         s.bytesDone = 5;
       },
       true,
       0.5,
       0,
       -1,
       {L"Laufzeit: 0 ms", L"Elapsed: 0 ms"}},
      {"current file appended",
       [](PairStatus& s) {
         s.runStartMs = kNow - 1000;
         s.currentItem = L"x/y.doc";
       },
       false,
       0.0,
       1000,
       -1,
       {L"Laufzeit: 1,0 s  ·  Datei: x/y.doc", L"Elapsed: 1.0 s  ·  File: x/y.doc"}},
      {"no start time: the file alone",
       [](PairStatus& s) {
         // Without a start time both times are -1 and drop out of the text together with their
         // separators, while the bar still shows 2 of 8 bytes.
         s.currentItem = L"y.doc";
         s.bytesTotal = 8;
         s.bytesDone = 2;
       },
       true,
       0.25,
       -1,
       -1,
       {L"Datei: y.doc", L"File: y.doc"}},
      {"no start time, no file", [](PairStatus&) {}, false, 0.0, -1, -1, {L"", L""}},
      {"paused: the clock stands where the pause began",
       [](PairStatus& s) {
         // From the start to the beginning of the pause are 6000 ms, less the 1000 ms of earlier
         // pauses: 5000. How far now has moved on since then makes no difference.
         s.runStartMs = kNow - 10000;
         s.pausedAtMs = kNow - 4000;
         s.runPausedMs = 1000;
       },
       false,
       0.0,
       5000,
       -1,
       {L"Laufzeit: 5,0 s", L"Elapsed: 5.0 s"}},
      {"going on after pauses: their time left out",
       [](PairStatus& s) {
         // No pause is under way, so the clock runs to now and only the 3000 ms of finished pauses
         // are taken off: 10000 - 3000 = 7000.
         s.runStartMs = kNow - 10000;
         s.runPausedMs = 3000;
       },
       false,
       0.0,
       7000,
       -1,
       {L"Laufzeit: 7,0 s", L"Elapsed: 7.0 s"}},
  };
  for (bool german : kLanguages) {
    LanguageScope lang(german);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + LanguageName(german));
      PairStatus s;
      // Set before the case's own changes, so that a case may replace it, as the one with the scan
      // does; either activity makes the card a running one.
      s.activity = PairActivity::Copying;
      c.set(s);
      const JobCardModel m = Card(Job(), &s, EngineState::Running);
      ASSERT_EQ(m.state, CardState::Running);
      EXPECT_EQ(m.progress.determinate, c.determinate);
      // Exact equality would fail for the huge totals, where the fraction is tiny but not 0.
      EXPECT_NEAR(m.progress.fraction, c.fraction, 1e-12);
      EXPECT_EQ(m.progress.elapsedMs, c.elapsed);
      EXPECT_EQ(m.progress.restMs, c.rest);
      EXPECT_EQ(Str(m.progress.text), c.text.In(german));
      // Holds for the case with pausedAtMs too: the frozen clock follows that field, while the
      // fill colour follows the paused flag, which no case of the table sets.
      EXPECT_EQ(m.progress.fill, kCardProgressFill);
    }
  }
  // No activity is set: the paused flag alone makes the card a running one and gives it a progress
  // bar in the paused colour.
  PairStatus paused;
  paused.paused = true;
  EXPECT_EQ(Card(Job(), &paused, EngineState::Running).progress.fill, kCardProgressFillPaused);
  // The engine's pause holds the running backup as its own does.
  PairStatus copying;
  copying.activity = PairActivity::Copying;
  EXPECT_EQ(Card(Job(), &copying, EngineState::Paused).progress.fill, kCardProgressFillPaused);
}

// A snapshot shorter than the backup list: the rest are idle without a record.
TEST(JobCardModel, ShortSnapshotAndRates) {
  LanguageScope english(false);
  // Three jobs against one record and one rate. The second job is switched off, so the test also
  // shows that the job's own setting counts when there is no record.
  std::vector<velm::BackupJob> jobs = {Job(L"A"), Job(L"B", false), Job(L"C")};
  jobs[2].pair.mode = velm::SyncMode::Update;
  PairStatus first;
  first.activity = PairActivity::Copying;
  first.copied = 9;
  first.lastEndMs = kNow;
  const auto cards = ComputeJobCards(jobs, velm::MirrorOptions(), {first}, {5000.0f}, EngineState::Running, kNow);
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(Str(cards[0].statusText), L"Backing up...");
  // 5000 / 1024 is 4.88, shown as 4.9 KB/s; the single rate belongs to the first card only.
  EXPECT_EQ(Str(cards[0].noteText), L"4.9 KB/s");
  const std::wstring zero = L"Last sync: -  ·  Copied: 0  ·  Deleted: 0  ·  Errors: 0";
  EXPECT_EQ(cards[1].state, CardState::Idle);
  EXPECT_EQ(Str(cards[1].statusText), L"Disabled");
  EXPECT_EQ(Str(cards[1].buttons[kCardButtonA].text), L"Start backup");
  EXPECT_EQ(Str(cards[1].infoLine), L"Mirror  ·  Continuous  ·  " + zero);
  EXPECT_EQ(cards[2].state, CardState::Idle);
  // With the engine running, a job without a record still reads "Stopped", but its button says
  // "Sync now", because the button follows the engine and the job's switch.
  EXPECT_EQ(Str(cards[2].statusText), L"Stopped");
  EXPECT_EQ(Str(cards[2].buttons[kCardButtonA].text), L"Sync now");
  EXPECT_EQ(Str(cards[2].infoLine), L"Update  ·  Continuous  ·  " + zero);
  // The list of jobs decides how many cards there are; a surplus record makes none.
  EXPECT_TRUE(ComputeJobCards({}, velm::MirrorOptions(), {first}, {}, EngineState::Running, kNow).empty());
}

// Parts of a card at 96 and 144 DPI; every character is 7 px wide. At 96 DPI
// the info line (81 characters, 567 px) breaks before "Errors" into a second
// row, which still fits the card's 124 px.
TEST(JobCardLayout, PartsAt96And144Dpi) {
  // The widths depend on the length of the texts, so the language has to be fixed before the model
  // is built.
  LanguageScope english(false);
  PairStatus s;
  s.synced = true;
  const JobCardModel m = Card(Job(L"Docs"), &s, EngineState::Running);  // badge "Up to date": 70 px
  // The expected places hang together. At 96 DPI "Docs" is 28 px wide and ends at 46; the badge
  // starts 10 px later and is 70 + 16 = 86 px wide. The text column ends 396 px before the card's
  // right edge, at 504, and leaves 14 px up to the first button column.
  struct Case {
    UINT dpi;
    CRect card;
    CRect accent;
    CRect buttons[4];
    int textLeft, textRight;
    CRect title, badge, path, info;
  } cases[] = {
      {96,
       CRect(0, 0, 900, 124),
       CRect(1, 10, 5, 114),
       {CRect(518, 16, 718, 46), CRect(518, 54, 718, 84), CRect(726, 16, 886, 46), CRect(726, 54, 886, 84)},
       18,
       504,
       CRect(18, 12, 46, 36),
       CRect(56, 14, 142, 34),
       CRect(18, 42, 504, 62),
       CRect(18, 66, 504, 102)},
      // A card lower down: everything moves with its top.
      {96,
       CRect(0, 268, 900, 392),
       CRect(1, 278, 5, 382),
       {CRect(518, 284, 718, 314), CRect(518, 322, 718, 352), CRect(726, 284, 886, 314), CRect(726, 322, 886, 352)},
       18,
       504,
       CRect(18, 280, 46, 304),
       CRect(56, 282, 142, 302),
       CRect(18, 310, 504, 330),
       CRect(18, 334, 504, 370)},
      // 1 px scales to 2 (rounded half away from zero), 124 px to 186.
      {144,
       CRect(0, 0, 1350, 186),
       CRect(2, 15, 8, 171),
       {CRect(777, 24, 1077, 69), CRect(777, 81, 1077, 126), CRect(1089, 24, 1329, 69), CRect(1089, 81, 1329, 126)},
       27,
       756,
       CRect(27, 18, 55, 54),
       CRect(70, 21, 164, 51),
       CRect(27, 63, 756, 93),
       CRect(27, 99, 756, 126)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dpi << " dpi, top " << c.card.top);
    // Measure7 gives the same widths at either DPI, so at 144 the title is still 28 px wide while
    // gaps and paddings grow by half.
    const JobCardLayout l = LayoutJobCard(m, c.card, c.dpi, Measure7, 0);
    EXPECT_EQ(l.card, c.card);
    EXPECT_EQ(l.accent, c.accent);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(l.buttons[k], c.buttons[k]) << "button " << k;
    EXPECT_EQ(l.textLeft, c.textLeft);
    EXPECT_EQ(l.textRight, c.textRight);
    EXPECT_EQ(l.title, c.title);
    EXPECT_TRUE(l.badgeShown);
    EXPECT_EQ(l.badge, c.badge);
    EXPECT_EQ(l.pathLine, c.path);
    EXPECT_EQ(l.infoLine, c.info);
    // The 567 px line meets a column of 486 px at 96 DPI and of 729 px at 144, hence two rows and
    // one.
    EXPECT_EQ(static_cast<int>(l.infoRows.size()), c.dpi == 96 ? 2 : 1);
    EXPECT_TRUE(l.noteLine.IsRectNull());  // no note
    EXPECT_TRUE(l.progressTrack.IsRectNull() && l.progressFill.IsRectNull() && l.progressText.IsRectNull());
    CRect rects[4];
    // The button places can also be had without a model or a measure. Both ways must agree, or a
    // click would land beside the button that was painted.
    GetCardButtonRects(c.card, c.dpi, rects);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(rects[k], c.buttons[k]) << "button " << k;
  }
}

// A long name is cut to leave 130 px for the badge; a badge that still does
// not fit before textRight is left out.
TEST(JobCardLayout, TitleCutAndBadgeLeftOut) {
  // The last column says whether the badge fits. In the narrow card the title's room would be 198
  // - 18 - 130 = 50 px and is raised to 80, so it ends at 98. A 70 px badge then ends at 98 + 10 +
  // 70 + 16 = 194 and fits; one of 75 px ends at 199, a pixel too far.
  struct Case {
    int cardWidth;
    int titleWidth;
    int badgeWidth;
    int titleRight;
    bool badgeShown;
  } cases[] = {
      {900, 100, 70, 118, true},                                 // room 356: the name keeps its width
      {900, 356, 70, 374, true},    {900, 1000, 70, 374, true},  // cut to 486 - 130
      {900, 1000, 104, 374, true},                               // badge right 384 + 104 + 16 = 504 = textRight
      {900, 1000, 105, 374, false}, {594, 200, 70, 98, true},    // textRight 198: the room is at least 80 px
      {594, 200, 75, 98, false},
  };
  const JobCardModel m = Card(Job(), nullptr, EngineState::Stopped);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cardWidth << "/" << c.titleWidth << "/" << c.badgeWidth);
    // Hands out scripted widths by font in place of measuring. It returns a value, so only EXPECT
    // checks can be used inside: the ASSERT ones need a function that returns nothing.
    const auto measure = [&](const CString& text, CardFont font) {
      if (font == CardFont::Title) {
        EXPECT_EQ(text, m.title);
        return c.titleWidth;
      }
      EXPECT_EQ(font, CardFont::Small);
      // The info line is measured in the small font as well. Width 0 keeps it in one row, so that
      // only title and badge decide the result.
      if (text != m.statusText) return 0;  // the info line: one row
      return c.badgeWidth;
    };
    const JobCardLayout l = LayoutJobCard(m, CRect(0, 0, c.cardWidth, 124), 96, measure, 0);
    EXPECT_EQ(l.title, CRect(18, 12, c.titleRight, 36));
    // The badge's rectangle is filled in even when it does not fit, so a caller has to look at
    // badgeShown and cannot go by an empty rectangle.
    EXPECT_EQ(l.badge, CRect(c.titleRight + 10, 14, c.titleRight + 10 + c.badgeWidth + 16, 34));
    EXPECT_EQ(l.badgeShown, c.badgeShown);
  }
}

// The bar of a running card: proportional fill (at least 6 px) or a segment
// that goes back and forth; its width follows the text column within 90 to
// 200 px.
TEST(JobCardLayout, ProgressBar) {
  // The track is a third of the text column: 486 / 3 = 162 px on a 900 px card, from 18 to 180. On
  // the wide card the third would be 528 and is held at 200; on the narrow one it would be 60 and
  // is raised to 90.
  struct Case {
    const char* name;
    int cardWidth;
    std::function<void(PairStatus&)> set;
    // Milliseconds that drive the moving segment. The position is the tick / 25, folded over a way
    // of 108 px there and back: tick 1274 gives 50 and so a left edge of 68, step 150 is on its
    // way back at 216 - 150 = 66 and gives 84, and whole rounds of 216 steps end at the start
    // again.
    std::uint64_t tick;
    CRect track;
    CRect fill;
    CRect text;
  } cases[] = {
      {"a quarter", 900,
       [](PairStatus& s) {
         // 162 * 0.25 is 40.5 and is cut to 40 px, so the fill ends at 58. The start time, 1 ms
         // ago, is there to produce an elapsed text, without which there would be no text box.
         s.bytesTotal = 1000;
         s.bytesDone = 250;
         s.runStartMs = kNow - 1;
       },
       0, CRect(18, 93, 180, 101), CRect(18, 93, 58, 101), CRect(190, 87, 504, 107)},
      {"at least 6 px", 900,
       [](PairStatus& s) {
         // One file of 1000 would be a fill of 0.16 px, which nobody could see; the minimum makes
         // it 6 px.
         s.filesTotal = 1000;
         s.filesDone = 1;
         s.runStartMs = kNow - 1;
       },
       0, CRect(18, 93, 180, 101), CRect(18, 93, 24, 101), CRect(190, 87, 504, 107)},
      {"full", 900,
       [](PairStatus& s) {
         // More files done than counted fills the track to its end and not beyond it.
         s.filesTotal = 3;
         s.filesDone = 5;
         s.runStartMs = kNow - 1;
       },
       0, CRect(18, 93, 180, 101), CRect(18, 93, 180, 101), CRect(190, 87, 504, 107)},
      {"no text: no text box", 900,
       [](PairStatus& s) {
         // Neither a start time nor a file is known, so the text is empty and its rectangle stays
         // null, while the bar is drawn as usual.
         s.bytesTotal = 2;
         s.bytesDone = 1;
       },
       0, CRect(18, 93, 180, 101), CRect(18, 93, 99, 101), CRect()},
      {"wide card: at most 200 px", 2000,
       [](PairStatus& s) {
         // The file name is there only to give the bar a text. Its box starts 10 px after the
         // track, at 228, and takes the rest of the column up to 1604.
         s.bytesTotal = 2;
         s.bytesDone = 1;
         s.currentItem = L"f";
       },
       0, CRect(18, 93, 218, 101), CRect(18, 93, 118, 101), CRect(228, 87, 1604, 107)},
      {"narrow card: at least 90 px", 594,
       [](PairStatus& s) {
         s.bytesTotal = 2;
         s.bytesDone = 1;
         s.currentItem = L"f";
       },
       0, CRect(18, 93, 108, 101), CRect(18, 93, 63, 101), CRect(118, 87, 198, 107)},
      // bw 162: segment 54, travel 108, one pixel every 25 ms.
      {"segment at the start", 900, [](PairStatus&) {}, 0, CRect(18, 93, 180, 101), CRect(18, 93, 72, 101), CRect()},
      {"segment going right", 900, [](PairStatus&) {}, 50 * 25 + 24, CRect(18, 93, 180, 101), CRect(68, 93, 122, 101),
       CRect()},
      {"segment at the end", 900, [](PairStatus&) {}, 108 * 25, CRect(18, 93, 180, 101), CRect(126, 93, 180, 101),
       CRect()},
      {"segment coming back", 900, [](PairStatus&) {}, 150 * 25, CRect(18, 93, 180, 101), CRect(84, 93, 138, 101),
       CRect()},
      {"segment round again", 900, [](PairStatus&) {}, 216 * 25 * 1000, CRect(18, 93, 180, 101), CRect(18, 93, 72, 101),
       CRect()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PairStatus s;
    s.activity = PairActivity::Copying;
    c.set(s);
    const JobCardModel m = Card(Job(), &s, EngineState::Running);
    ASSERT_EQ(m.state, CardState::Running);
    // Measure1 keeps the info line in one row on every card width, so the bar stays at 93 to 101
    // and only its horizontal places differ.
    const JobCardLayout l = LayoutJobCard(m, CRect(0, 0, c.cardWidth, 124), 96, Measure1, c.tick);
    EXPECT_EQ(l.progressTrack, c.track);
    EXPECT_EQ(l.progressFill, c.fill);
    EXPECT_EQ(l.progressText, c.text);
    EXPECT_TRUE(l.noteLine.IsRectNull());
  }
  // At 144 DPI: track 27..270 (243 px), minimum fill 9 px.
  PairStatus s;
  // At this scale the text column is 756 - 27 = 729 px, a third of it 243. One byte of 1000 would
  // fill less than a pixel, so the scaled minimum decides.
  s.activity = PairActivity::Copying;
  s.bytesTotal = 1000;
  s.bytesDone = 1;
  const JobCardLayout l =
      LayoutJobCard(Card(Job(), &s, EngineState::Running), CRect(0, 0, 1350, 186), 144, Measure1, 0);
  EXPECT_EQ(l.progressTrack, CRect(27, 140, 270, 152));
  EXPECT_EQ(l.progressFill, CRect(27, 140, 36, 152));
}

// Which cards are painted, and where.
TEST(JobCardLayout, PlacementOfCards) {
  // A card is 6 px narrower than the client area and follows the one before at 124 + 10 = 134 px;
  // the scroll offset is taken off its top. At offset 200, card 0 ends at -76 and is left out,
  // card 1 starts at -66, and card 4 would start at 336, below the 300 px client. At 144 DPI the
  // step is 201 px.
  struct Case {
    const char* name;
    CSize client;
    UINT dpi;
    int count;
    int scroll;
    std::vector<CardPlacement> placed;
  } cases[] = {
      {"first three of five",
       CSize(906, 300),
       96,
       5,
       0,
       {{0, CRect(0, 0, 900, 124)}, {1, CRect(0, 134, 900, 258)}, {2, CRect(0, 268, 900, 392)}}},
      {"scrolled",
       CSize(906, 300),
       96,
       5,
       200,
       {{1, CRect(0, -66, 900, 58)}, {2, CRect(0, 68, 900, 192)}, {3, CRect(0, 202, 900, 326)}}},
      {"bottom edge at 0 and top edge at the client height still count",
       CSize(906, 412),
       96,
       6,
       124,
       {{0, CRect(0, -124, 900, 0)},
        {1, CRect(0, 10, 900, 134)},
        {2, CRect(0, 144, 900, 268)},
        {3, CRect(0, 278, 900, 402)},
        {4, CRect(0, 412, 900, 536)}}},
      {"at least 260 px wide", CSize(100, 130), 96, 2, 0, {{0, CRect(0, 0, 260, 124)}}},
      {"144 dpi", CSize(1359, 400), 144, 3, 0, {{0, CRect(0, 0, 1350, 186)}, {1, CRect(0, 201, 1350, 387)}}},
      {"no cards", CSize(906, 300), 96, 0, 0, {}},
      {"empty client", CSize(0, 0), 96, 3, 0, {}},
      {"scrolled past the end", CSize(906, 300), 96, 2, 1000, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares index and rectangle of each placement, and also that nothing is returned for no
    // cards, an empty client area or an offset past the last card.
    EXPECT_EQ(PlaceJobCards(c.client, c.dpi, c.count, c.scroll), c.placed);
  }
}

// The hit rectangles a paint records and the hit test over them.
TEST(JobCardLayout, HitRectanglesAndHitTest) {
  // The states differ in the buttons they record: an idle card three, a running one two, a guarded
  // one all four and a queued one three, which makes the twelve entries below.
  PairStatus running;
  running.activity = PairActivity::Copying;
  PairStatus guard;
  guard.guardTripped = true;
  guard.guardCount = 2;
  PairStatus queued;
  queued.queuePos = 1;
  const std::vector<JobCardModel> cards = {
      Card(Job(), nullptr, EngineState::Running), Card(Job(), &running, EngineState::Running),
      Card(Job(), &guard, EngineState::Running), Card(Job(), &queued, EngineState::Running)};
  const CRect A(518, 16, 718, 46), X(518, 54, 718, 84), P(726, 16, 886, 46), D(726, 54, 886, 84);
  // Takes the rectangle by value, so the four templates of the topmost card stay unchanged while
  // copies are moved down.
  const auto at = [](CRect r, int top) {
    r.OffsetRect(0, top);
    return r;
  };
  // Called without a measure, so every card counts as 124 px high and the tops are 0, 134, 268 and
  // 402.
  const std::vector<CardHitRect> all = ComputeCardsHitRects(cards, CSize(906, 600), 96, 0);
  const std::vector<CardHitRect> want = {
      {A, CardActionStart, 0},
      {X, CardActionEdit, 0},
      {P, CardActionPreview, 0},
      {at(A, 134), CardActionPause, 1},
      {at(X, 134), CardActionCancel, 1},
      {at(A, 268), CardActionStart, 2},
      {at(X, 268), CardActionEdit, 2},
      {at(P, 268), CardActionPreview, 2},
      {at(D, 268), CardActionConfirmDeletes, 2},
      {at(A, 402), CardActionCancel, 3},
      {at(X, 402), CardActionEdit, 3},
      {at(P, 402), CardActionPreview, 3},
  };
  EXPECT_EQ(all, want);

  // The same rectangles through the card's own layout.
  std::vector<CardHitRect> one;
  // Appends to the given vector and does not clear it; the index 2 is passed in because a layout
  // does not know which job it belongs to. The result must equal entries 5 to 8 of the whole list.
  AppendCardHitRects(cards[2], LayoutJobCard(cards[2], CRect(0, 268, 900, 392), 96, Measure7, 0), 2, one);
  EXPECT_EQ(one, std::vector<CardHitRect>(want.begin() + 5, want.begin() + 9));

  // Scrolled so that only the last two cards show.
  const auto scrolled = ComputeCardsHitRects(cards, CSize(906, 300), 96, 300);
  // Card 1 ends at 258 - 300 = -42 and is out of sight. Card 2 at -32 brings four rectangles and
  // card 3 at 102 brings three.
  ASSERT_EQ(scrolled.size(), 7u);
  EXPECT_EQ(scrolled.front(), (CardHitRect{at(A, -32), CardActionStart, 2}));
  EXPECT_EQ(scrolled.back(), (CardHitRect{at(P, 102), CardActionPreview, 3}));

  // Without cards: the empty state's button, job -1.
  EXPECT_EQ(ComputeCardsHitRects({}, CSize(906, 600), 96, 0),
            (std::vector<CardHitRect>{{CRect(147, 144, 332, 178), CardActionConfigure, -1}}));
  // A client area without width records nothing, so no click can reach a card that is not painted.
  EXPECT_TRUE(ComputeCardsHitRects(cards, CSize(0, 600), 96, 0).empty());

  // A point with the job and action it should hit; a miss gives job -1 and CardActionNone. As
  // usual for a CRect, left and top edges belong to the rectangle, right and bottom do not: x 717
  // hits and 718 misses.
  struct Probe {
    CPoint pt;
    int job;
    int action;
  } probes[] = {
      {CPoint(518, 16), 0, CardActionStart},
      {CPoint(717, 45), 0, CardActionStart},
      {CPoint(718, 20), -1, CardActionNone},  // right edge is outside
      {CPoint(600, 50), -1, CardActionNone},  // between the rows
      {CPoint(800, 60), -1, CardActionNone},  // D of an idle card records nothing
      {CPoint(800, 60 + 268), 2, CardActionConfirmDeletes},
      {CPoint(800, 20 + 134), -1, CardActionNone},  // no preview while running
      {CPoint(600, 20 + 134), 1, CardActionPause},
      {CPoint(600, 60 + 402), 3, CardActionEdit},
      {CPoint(10, 10), -1, CardActionNone},
  };
  for (const Probe& p : probes) {
    // Searches the list recorded above, so a disabled button cannot be hit: it has no entry there.
    const CardHitRect h = CardHitTest(all, p.pt);
    EXPECT_EQ(h.job, p.job) << p.pt.x << "," << p.pt.y;
    EXPECT_EQ(h.action, p.action) << p.pt.x << "," << p.pt.y;
  }
  // Overlapping rectangles: the first recorded wins.
  const std::vector<CardHitRect> overlap = {{CRect(0, 0, 10, 10), CardActionEdit, 4},
                                            {CRect(0, 0, 20, 20), CardActionStart, 5}};
  // The point (5, 5) lies in both rectangles and (15, 15) in the larger one only, so the order of
  // the list decides the first answer and not the second.
  EXPECT_EQ(CardHitTest(overlap, CPoint(5, 5)).job, 4);
  EXPECT_EQ(CardHitTest(overlap, CPoint(15, 15)).job, 5);
}

// Cards and the gaps between them plus 8 px: three cards give 8 + 3 * 124 + 2 * 10 = 400. Without
// cards the height is that of the empty state, 220 px. A DPI of 0 counts as 96, so two cards give
// 266 and not 0.
TEST(JobCardLayout, ContentHeight) {
  struct Case {
    int count;
    UINT dpi;
    int height;
  } cases[] = {{0, 96, 220}, {1, 96, 132}, {3, 96, 400}, {0, 144, 330}, {3, 144, 600}, {2, 0, 266}};
  for (const Case& c : cases) EXPECT_EQ(GetCardsContentHeight(c.count, c.dpi), c.height) << c.count << "@" << c.dpi;
}

// A line of card text broken to a width: at its separators first, a part
// still too wide at its blanks; a word wider than the width stays whole.
TEST(JobCardLayout, TextBreaksAtSeparatorsThenBlanks) {
  // At 7 px a character the first text needs exactly 17 * 7 = 119 px, so a row may fill the width
  // to the last pixel. A separator at a break is dropped, but inside a row it stays. In the long
  // case "Last sync: 16.12.2026" takes 147 of 175 px; the time moves on to the next row, where
  // "Copied: 1" still fits after it at 154 px.
  struct Case {
    const char* name;
    const wchar_t* text;
    int width;  // 7 px a character
    std::vector<const wchar_t*> rows;
  } cases[] = {
      {"fits", L"Mirror  ·  Manual", 119, {L"Mirror  ·  Manual"}},
      {"one pixel short", L"Mirror  ·  Manual", 118, {L"Mirror", L"Manual"}},
      {"as many parts as fit in a row", L"aa  ·  bb  ·  cc  ·  dd", 91, {L"aa  ·  bb", L"cc  ·  dd"}},
      {"a row per part", L"aaaa  ·  bbbb  ·  cccc", 56, {L"aaaa", L"bbbb", L"cccc"}},
      {"a long part at its blanks, the rest after it",
       L"Mirror  ·  Last sync: 16.12.2026 05:20:53  ·  Copied: 1",
       175,
       {L"Mirror", L"Last sync: 16.12.2026", L"05:20:53  ·  Copied: 1"}},
      {"a word too wide stays whole",
       L"a  ·  /a/very/long/folder/name  ·  b",
       70,
       {L"a", L"/a/very/long/folder/name", L"b"}},
      {"no width: one row", L"aa  ·  bb", 0, {L"aa  ·  bb"}},
      {"no text: no row", L"", 100, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CString> want(c.rows.begin(), c.rows.end());
    EXPECT_EQ(WrapCardText(c.text, c.width, CardFont::Small, Measure7), want);
  }
  // An empty measure function must not be called: the text then comes back as a single row
  // whatever the width.
  EXPECT_EQ(WrapCardText(L"aa  ·  bb", 10, CardFont::Small, CardTextMeasure()), std::vector<CString>{L"aa  ·  bb"});
  // The font asked for is the one given.
  std::vector<CardFont> asked;
  WrapCardText(L"aa  ·  bb", 10, CardFont::Small, [&](const CString& t, CardFont f) {
    asked.push_back(f);
    return 7 * t.GetLength();
  });
  // Builds a list of the same length with the small font in every place, so each single call is
  // checked. An empty list would pass this unnoticed, which is why the next line is needed.
  EXPECT_EQ(asked, std::vector<CardFont>(asked.size(), CardFont::Small));
  EXPECT_FALSE(asked.empty());
}

// Broken lines: what lies below moves down, and the card grows by what its
// rows need beyond 124 px; at 144 DPI every length is 1.5 times as long.
TEST(JobCardLayout, BrokenLinesGrowTheCard) {
  // German texts are the longer ones here, and the row counts and heights below hold for their
  // lengths.
  LanguageScope german(true);
  PairStatus idle;
  idle.errorCode = 5;  // the note: "Fehler: ..."
  idle.runCopied = 12;
  idle.lastEndMs = kNow;
  // Copies the record after its common fields are set. Clearing the error leaves the rate as the
  // only note, which a running card puts at the end of its info line.
  PairStatus running = idle;
  running.activity = PairActivity::Copying;
  running.errorCode = 0;
  running.runStartMs = kNow - 1000;
  PairStatus plain;  // no note
  const float rate = 2097152.0f;
  // The heights follow from the rows: each further row adds 18 px, the note starts 3 px below the
  // info line, and 17 px stay free beneath the last line. Two rows of each end at 143, so the card
  // is 160 px high. Two info rows without a note end at 102 and would need 119, so the minimum of
  // 124 holds.
  struct Case {
    const char* name;
    const PairStatus* s;
    float rate;
    int cardWidth;
    UINT dpi;
    int infoRows;
    int noteRows;
    int height;
    CRect info, note, track, progress;
  } cases[] = {
      // textRight = width - 396 px; the info line of these cards has 90 and
      // more characters.
      {"wide: one row each", &idle, rate, 2000, 96, 1, 1, 124, CRect(18, 66, 1604, 84), CRect(18, 87, 1604, 107),
       CRect(), CRect()},
      {"info and note in two rows each", &idle, rate, 1100, 96, 2, 2, 160, CRect(18, 66, 704, 102),
       CRect(18, 105, 704, 143), CRect(), CRect()},
      {"narrow: four rows of info, three of the note", &idle, rate, 700, 96, 4, 3, 214, CRect(18, 66, 304, 138),
       CRect(18, 141, 304, 197), CRect(), CRect()},
      {"two rows without a note keep 124 px", &plain, 0.0f, 1000, 96, 2, 0, 124, CRect(18, 66, 604, 102), CRect(),
       CRect(), CRect()},
      {"running: the bar moves below the rows", &running, rate, 1100, 96, 2, 0, 142, CRect(18, 66, 704, 102), CRect(),
       CRect(18, 111, 218, 119), CRect(228, 105, 704, 125)},
      {"144 dpi: one row of info fits 186 px", &idle, rate, 1650, 144, 1, 1, 186, CRect(27, 99, 1056, 126),
       CRect(27, 131, 1056, 161), CRect(), CRect()},
      {"144 dpi: the note in two rows", &idle, rate, 1400, 144, 1, 2, 213, CRect(27, 99, 806, 126),
       CRect(27, 131, 806, 188), CRect(), CRect()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JobCardModel m = Card(Job(), c.s, EngineState::Running, c.rate);
    // The rectangle passed in is 1 px high on purpose of the test: left, top and right are taken
    // from it, while the bottom comes out of the rows.
    const JobCardLayout l = LayoutJobCard(m, CRect(0, 40, c.cardWidth, 41), c.dpi, Measure7, 0);
    EXPECT_EQ(static_cast<int>(l.infoRows.size()), c.infoRows);
    EXPECT_EQ(static_cast<int>(l.noteRows.size()), c.noteRows);
    EXPECT_EQ(l.card, CRect(0, 40, c.cardWidth, 40 + c.height));
    // The accent strip has to grow with the card and keeps its scaled 10 px distance from the new
    // bottom edge.
    EXPECT_EQ(l.accent.bottom, l.card.bottom - MulDiv(10, static_cast<int>(c.dpi), 96));
    // The table is written for a card at top 0. A null rectangle must not be moved: shifted by 40
    // it would no longer be null and could not match a part that is missing.
    const auto down = [](CRect r) {
      if (!r.IsRectNull()) r.OffsetRect(0, 40);
      return r;
    };
    EXPECT_EQ(l.infoLine, down(c.info));
    EXPECT_EQ(l.noteLine, down(c.note));
    EXPECT_EQ(l.progressTrack, down(c.track));
    EXPECT_EQ(l.progressText, down(c.progress));
    // Nothing is lost: the rows together are the line, and each fits.
    const auto joined = [](const std::vector<CString>& rows) {
      CString all;
      for (const CString& r : rows) all += (all.IsEmpty() ? L"" : L" ") + r;
      return all;
    };
    // A break swallows either a separator or a blank. Joining rows with one blank and turning the
    // separators into one blank as well makes both sides comparable, wherever the breaks fell.
    const auto spaced = [](CString text) {
      text.Replace(L"  ·  ", L" ");
      return text;
    };
    EXPECT_EQ(spaced(joined(l.infoRows)), spaced(m.infoLine));
    // A running card has no note rows, since its note is already part of the info line and its
    // lower line belongs to the progress.
    EXPECT_EQ(spaced(joined(l.noteRows)), m.state == CardState::Running ? CString() : spaced(m.noteText));
    // None of these texts holds a word wider than the column, so each row has to fit; a longer
    // word would be allowed to stick out.
    for (const auto* rows : {&l.infoRows, &l.noteRows})
      for (const CString& r : *rows) EXPECT_LE(Measure7(r, CardFont::Small), l.textRight - l.textLeft) << Str(r);
    // The height worked out for the list must be the one the layout ends up with. If they
    // differed, cards would overlap or leave gaps.
    EXPECT_EQ(ComputeJobCardHeights({m, m}, c.cardWidth, c.dpi, Measure7), (std::vector<int>{c.height, c.height}));
  }
}

// Cards of different heights follow one another 10 px apart; the content
// height and the hit rectangles go with them.
TEST(JobCardLayout, CardsOfTheirOwnHeights) {
  // The taller middle card shifts only what follows it: tops 0, 134 and 134 + 160 + 10 = 304.
  const std::vector<int> heights = {124, 160, 124};
  EXPECT_EQ(PlaceJobCards(CSize(906, 600), 96, heights, 0),
            (std::vector<CardPlacement>{
                {0, CRect(0, 0, 900, 124)}, {1, CRect(0, 134, 900, 294)}, {2, CRect(0, 304, 900, 428)}}));
  // Scrolled by 250, the first card ends at -126 and is left out; the taller second card still
  // reaches 44 px into view.
  EXPECT_EQ(PlaceJobCards(CSize(906, 100), 96, heights, 250),
            (std::vector<CardPlacement>{{1, CRect(0, -116, 900, 44)}, {2, CRect(0, 54, 900, 178)}}));
  EXPECT_EQ(GetCardsContentHeight(heights, 96), 8 + 124 + 160 + 124 + 20);
  // Both overloads must give the same result for cards of the standard height, because callers
  // without a measure use the count alone.
  EXPECT_EQ(GetCardsContentHeight(std::vector<int>(3, 124), 96), GetCardsContentHeight(3, 96));
  EXPECT_EQ(GetCardsContentHeight(std::vector<int>(), 144), 330);
  EXPECT_EQ(GetJobCardWidth(906, 96), 900);
  // 100 px is below the minimum width of 260 px, which at 144 DPI becomes 390.
  EXPECT_EQ(GetJobCardWidth(100, 144), 390);

  // A card whose note breaks into rows pushes the next card's buttons down.
  LanguageScope english(false);
  // Error text and rate together make a note that is too long for the 286 px text column of a 700
  // px card.
  PairStatus error;
  error.errorCode = 5;
  const std::vector<JobCardModel> cards = {Card(Job(), &error, EngineState::Running, 2097152.0f),
                                           Card(Job(), nullptr, EngineState::Running)};
  const int first = ComputeJobCardHeights(cards, 700, 96, Measure7)[0];
  // Stops the test if nothing broke, since the checks below would then say nothing about taller
  // cards.
  ASSERT_GT(first, 124);
  const std::vector<CardHitRect> hits = ComputeCardsHitRects(cards, CSize(706, 800), 96, 0, Measure7);
  ASSERT_EQ(hits.size(), 6u);
  // Two idle cards record three rectangles each, so entry 3 is the first button of the second
  // card. It lies 16 px below that card's top, which is the first card's height plus the 10 px
  // gap.
  EXPECT_EQ(hits[3], (CardHitRect{CRect(318, first + 10 + 16, 518, first + 10 + 46), CardActionStart, 1}));
  // Without a measure every card is 124 px high.
  EXPECT_EQ(ComputeCardsHitRects(cards, CSize(706, 800), 96, 0)[3].rect.top, 134 + 16);
}

TEST(JobCardLayout, EmptyStateInBothLanguagesAndSizes) {
  // The card is at most 660 px wide and centred: (906 - 660) / 2 = 123. In the 300 px client it
  // shrinks to 296, and title and body shrink with it, but the button keeps its 185 px. At 144 DPI
  // the odd remainder, 184.5, is cut to 184.
  struct Case {
    CSize client;
    UINT dpi;
    EmptyStateLayout want;
  } cases[] = {
      {CSize(906, 400),
       96,
       {CRect(123, 12, 783, 196), CRect(124, 24, 128, 184), CRect(147, 34, 759, 60), CRect(147, 66, 759, 120),
        CRect(147, 144, 332, 178)}},
      // Narrower than 664 px: 4 px less than the client, centred.
      {CSize(300, 400),
       96,
       {CRect(2, 12, 298, 196), CRect(3, 24, 7, 184), CRect(26, 34, 274, 60), CRect(26, 66, 274, 120),
        CRect(26, 144, 211, 178)}},
      {CSize(1359, 600),
       144,
       {CRect(184, 18, 1174, 294), CRect(186, 36, 192, 276), CRect(220, 51, 1138, 90), CRect(220, 99, 1138, 180),
        CRect(220, 216, 498, 267)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.client.cx << "@" << c.dpi);
    const EmptyStateLayout e = LayoutEmptyState(c.client, c.dpi);
    EXPECT_EQ(e.card, c.want.card);
    EXPECT_EQ(e.accent, c.want.accent);
    EXPECT_EQ(e.title, c.want.title);
    EXPECT_EQ(e.body, c.want.body);
    EXPECT_EQ(e.button, c.want.button);
  }
  // The quotation marks in the body name a command of the program, so they are part of the text
  // compared.
  const struct {
    bool german;
    const wchar_t* title;
    const wchar_t* body;
    const wchar_t* button;
  } texts[] = {
      {true, L"Noch keine Sicherung eingerichtet",
       L"Legen Sie unter \"Sicherungen einrichten\" einen Quell- und Zielordner fest, um Ihre erste Sicherung zu "
       L"starten.",
       L"Sicherung einrichten..."},
      {false, L"No backup configured yet",
       L"Choose source and target folders under \"Configure Backups\" to start your first backup.",
       L"Configure backup..."},
  };
  for (const auto& t : texts) {
    LanguageScope lang(t.german);
    const EmptyStateTexts e = GetEmptyStateTexts();
    EXPECT_EQ(Str(e.title), t.title);
    EXPECT_EQ(Str(e.body), t.body);
    // Compares the whole text, so any change of wording has to be made here and in the page's
    // texts together.
    EXPECT_EQ(Str(e.button), t.button);
    // The title names the state; the body only says what to do.
    EXPECT_EQ(Str(e.body).find(Str(e.title)), std::wstring::npos);
  }
}

// Disabled comes first and ignores every other flag; then pressed wins over hovered, even when the
// pointer is not reported as over the button. A secondary button picks fill and border separately:
// pressed and hovered at once gives the pressed fill with the hover border.
TEST(JobCardColours, ButtonsEmptyStateButtonAndBackground) {
  const COLORREF blue = RGB(0x00, 0x5A, 0x9E), hoverBlue = RGB(0x00, 0x76, 0xD6), pressedBlue = RGB(0x00, 0x52, 0x9B);
  const COLORREF white = RGB(0xFF, 0xFF, 0xFF), dark = RGB(0x20, 0x24, 0x2A);
  const COLORREF border = RGB(0xC4, 0xCA, 0xD2), hoverBorder = RGB(0x96, 0xA0, 0xAC);
  // One set of colours for all disabled buttons, so a primary one loses its blue as soon as it
  // cannot be used.
  const CardButtonColors disabled{RGB(0xF4, 0xF6, 0xF8), RGB(0xDA, 0xDE, 0xE4), RGB(0x9A, 0xA0, 0xA8)};
  struct Case {
    bool primary, hovered, pressed, enabled;
    CardButtonColors want;
  } cases[] = {
      {true, false, false, true, {blue, blue, white}},
      {true, true, false, true, {hoverBlue, hoverBlue, white}},
      {true, true, true, true, {pressedBlue, pressedBlue, white}},
      {true, false, true, true, {pressedBlue, pressedBlue, white}},
      {false, false, false, true, {white, border, dark}},
      {false, true, false, true, {RGB(0xF2, 0xF5, 0xF9), hoverBorder, dark}},
      {false, false, true, true, {RGB(0xE5, 0xEA, 0xF0), border, dark}},
      {false, true, true, true, {RGB(0xE5, 0xEA, 0xF0), hoverBorder, dark}},
      {true, true, true, false, disabled},
      {false, true, false, false, disabled},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetCardButtonColors(c.primary, c.hovered, c.pressed, c.enabled), c.want)
        << c.primary << c.hovered << c.pressed << c.enabled;
  }
  // Here hover and pressed are action numbers, not flags. Only CardActionConfigure changes the
  // colour: with CardActionStart in both fields the button stays in its plain blue.
  struct Fill {
    int hover, pressed;
    COLORREF want;
  } fills[] = {{0, 0, blue},
               {CardActionConfigure, 0, hoverBlue},
               {CardActionConfigure, CardActionConfigure, pressedBlue},
               {0, CardActionConfigure, pressedBlue},
               {CardActionStart, CardActionStart, blue}};
  for (const Fill& f : fills) EXPECT_EQ(GetEmptyStateButtonFill(f.hover, f.pressed), f.want) << f.hover << f.pressed;
  EXPECT_EQ(GetCardsWindowBackground(32906), RGB(0x1E, 0x1E, 0x1E));
  // Of the five values tried, 32906 alone gives the dark background; the others, 0 included, share
  // the light one.
  for (UINT look : {32901u, 32902u, 32905u, 0u}) EXPECT_EQ(GetCardsWindowBackground(look), RGB(0xF5, 0xF6, 0xF8));
}

// A drive unplugged from its mount point: the card says that the path is
// missing, and its note names the empty folder and asks for the drive.
TEST(JobCardModel, UnpluggedDriveNamesTheFolderOnTheCard) {
  // Two codes that differ only in the side they name. Both lead to the "Missing path" badge, so
  // the note has to tell them apart.
  struct Case {
    std::int32_t code;
    LangPair note;
  } cases[] = {
      {velm::kTargetUnavailableError,
       {L"Fehler: Ziel nicht verf\u00FCgbar: /media/usb/Documents ist leer und liegt nicht mehr auf dem Laufwerk des "
        L"letzten Laufs. Ist das Laufwerk angeschlossen?",
        L"Error: Target not available: /media/usb/Documents is empty and no longer on the drive of the last run. Is "
        L"the drive connected?"}},
      {velm::kSourceUnavailableError,
       {L"Fehler: Quelle nicht verf\u00FCgbar: /media/usb/Documents ist leer und liegt nicht mehr auf dem Laufwerk "
        L"des letzten Laufs. Ist das Laufwerk angeschlossen?",
        L"Error: Source not available: /media/usb/Documents is empty and no longer on the drive of the last run. Is "
        L"the drive connected?"}},
  };
  for (bool german : kLanguages) {
    LanguageScope lang(german);
    for (const Case& c : cases) {
      PairStatus s;
      s.activity = PairActivity::ErrorWait;
      s.errorCode = c.code;
      // The path in the note comes from this field and not from the job: the source case names it
      // too, although the job's own source is /home/anna/Documents.
      s.errorPath = L"/media/usb/Documents";
      const JobCardModel m = Card(Job(), &s, EngineState::Running);
      EXPECT_EQ(Str(m.statusText), german ? L"Quelle/Ziel fehlt" : L"Missing path") << c.code;
      EXPECT_EQ(m.colors, kCardRed);
      EXPECT_EQ(Str(m.noteText), c.note.In(german));
    }
  }
}

// A ZIP backup whose password is not known says so on its card, whatever the
// engine does, and still reads as an encrypted archive; the engine's refusal
// is not said a second time in the note.
TEST(JobCardModel, MissingZipPasswordIsTheCardsStatus) {
  for (const bool german : kLanguages) {
    LanguageScope language(german);
    velm::BackupJob job = Job();
    job.pair.archiveToZip = true;
    // Encryption is asked for, but no password is set on the job. This pair of settings is what
    // the card reports, before any run has been tried.
    job.pair.zipEncrypt = true;
    PairStatus refused;
    // The record the engine leaves after it refused the run. The loop uses it next to a null
    // record, as both have to give the same card.
    refused.errorCode = velm::kZipPasswordMissingError;
    refused.activity = PairActivity::ErrorWait;
    const std::wstring missing =
        german ? L"ZIP-Passwort fehlt: bitte im Editor eingeben" : L"ZIP password missing: enter it in the editor";
    // The missing password outranks even "Stopped", unlike the error waits of the first table,
    // because no engine state would let this backup run as it is.
    for (const EngineState engine : {EngineState::Running, EngineState::Stopped, EngineState::Paused}) {
      for (const PairStatus* s : std::initializer_list<const PairStatus*>{nullptr, &refused}) {
        const JobCardModel m = Card(job, s, engine);
        EXPECT_EQ(Str(m.statusText), missing);
        EXPECT_EQ(m.colors, kCardRed);
        // The badge already says what is wrong, so the refusal is left out of the note, where an
        // error code would otherwise show up.
        EXPECT_EQ(Str(m.noteText), L"");
        // rfind with position 0 tests whether the line starts with the text. The two blanks at the
        // end belong to the separator and make sure that the kind ends there.
        EXPECT_EQ(Str(m.infoLine).rfind(german ? L"ZIP-Archiv (Passwort)  " : L"ZIP Archive (Password)  ", 0), 0u)
            << Str(m.infoLine);
      }
    }
    // Entered: the card is an ordinary one again.
    job.pair.zipPassword = L"geheim";
    EXPECT_EQ(Str(Card(job, nullptr, EngineState::Running).statusText), german ? L"Gestoppt" : L"Stopped");
    // Turned off, the backup says that rather than what it lacks.
    job.pair.zipPassword.clear();
    // The password is missing again at this point, so the check shows that a switched-off backup
    // comes before the missing password.
    job.pair.enabled = false;
    EXPECT_EQ(Str(Card(job, nullptr, EngineState::Running).statusText), german ? L"Ausgeschaltet" : L"Disabled");
  }
}
