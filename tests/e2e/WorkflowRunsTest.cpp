// Backups that run: a manual run watched on its card, automatic backup that
// follows a changed file by itself, a run that keeps the old content in the
// versions folder and the restore of it, and the deletion guard confirmed in
// one run and skipped in another. Each backup is made through the wizard and
// the editor, the runs are started with the program's own buttons, and what
// the cards, the summary and the history say is compared with the files on
// the disk.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <signal.h>
#include <stdlib.h>

#include "WorkflowFixture.h"
#include "engine/MirrorOptions.h"
#include "engine/RunLock.h"
#include "pages/DefinitionLayout.h"
#include "pages/HistoryView.h"
#include "pages/JobCardModel.h"
#include "pages/RestoreView.h"
#include "support/CpuWait.h"
#include "pages/StartView.h"
#include "platform/os/Encoding.h"

namespace kve2e {

namespace {

// The history list's columns.
enum HistoryColumn { kWhen = 0, kBackup, kMode, kScope, kResult, kCopied, kDeleted, kVersioned, kErrors };

// The versions folder's time-stamped folders.
std::vector<std::string> VersionFolders(const std::string& target) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(target + "/" + kVersionsFolder, ec))
    if (e.is_directory()) names.push_back(e.path().filename().string());
  return names;
}

}  // namespace

class RunsWorkflow : public WorkflowTest {
 protected:
  // The history page's rows, newest first, each split into its columns.
  std::vector<std::vector<std::string>> HistoryRows(std::size_t atLeast) {
    GoToPage(2);
    std::vector<std::vector<std::string>> rows;
    WaitForProbe(
        [&](const ProbeDump& d) {
          rows.clear();
          const ProbeWindow* list = d.Control(IDC_KV_HISTORY_RUNS);
          if (!list) return false;
          for (const ProbeItem& item : list->items)
            if (item.kind == "row") rows.push_back(SplitColumns(item.value));
          if (rows.size() >= atLeast) return true;
          // The page reads the files when it is shown and on Refresh.
          if (const ProbeWindow* refresh = d.Control(IDC_KV_HISTORY_REFRESH)) Click(*refresh);
          return false;
        },
        kHungWait, std::to_string(atLeast) + " history rows");
    return rows;
  }

  // The summary and hint lines of the start page, as one line each.
  static std::string Summary(const ProbeDump& d) {
    const ProbeWindow* w = d.Control(IDC_KV_SUMMARY);
    return w ? OneLine(w->label) : std::string();
  }
  static std::string Hint(const ProbeDump& d) {
    const ProbeWindow* w = d.Control(IDC_KV_HINT);
    return w ? OneLine(w->label) : std::string();
  }
  static std::string LabelOf(const ProbeDump& d, unsigned id) {
    const ProbeWindow* w = d.Control(id);
    return w ? w->label : std::string();
  }
  static bool IsEnabled(const ProbeDump& d, unsigned id) {
    const ProbeWindow* w = d.Control(id);
    return w && w->enabled;
  }
};

// Workflow: a manual run from the card, watched from "Stopped" to "Up to
// date", with the counts on the card, in the summary and in the history.
class ManualRun : public RunsWorkflow {};

TEST_P(ManualRun, TheCardGoesFromStoppedThroughTheRunToUpToDate) {
  const std::string source = m_dir.sub("Fotos"), target = m_dir.sub("Fotos-Sicherung");
  kvtest::MakeDirs(source + "/2026");
  const std::string big = RandomBytes(12 * 1024 * 1024, 7);
  kvtest::WriteBytes(source + "/2026/urlaub.raw", big);
  kvtest::WriteBytes(source + "/2026/liste.txt", "Strand\nBerge\n");
  kvtest::WriteBytes(source + "/index.txt", "Fotos");
  auto program = StartShown();

  CreateBackup(*program, "Fotos", source, target, ManualSchedule());
  // Low speed holds the copying at a few MiB a second, long enough for the
  // page's half-second poll to show it.
  ShowAdvancedOptions();
  ChooseEntry(*program, IDC_KV_DEF_SPEED, T("Niedrig", "Low"));

  GoToPage(0);
  ProbeDump dump = WaitForProbe([](const ProbeDump& d) { return Card(d, "Fotos") != nullptr; }, kHungWait, "the card");
  EXPECT_EQ(Card(dump, "Fotos")->value, T("Gestoppt", "Stopped"));
  ClickCardButton("Fotos", CardActionStart, T("Sicherung starten", "Start backup"));

  const std::string upToDate = T("Aktuell", "Up to date");
  // While it copies, the card tells how long it runs and which file it copies.
  // The small files before the big one may be what a poll shows first; the
  // big one is copied for seconds.
  std::vector<std::string> progress;
  const std::vector<std::string> seen = WatchCard(
      "Fotos",
      [&](const ProbeDump& d, const ProbeItem& card) {
        if (card.value == T("Sichert...", "Backing up...")) {
          const std::string line = CardLine(d, "Fotos", "card-progress");
          if (progress.empty() || progress.back() != line) progress.push_back(line);
        }
        return card.value == upToDate;
      },
      kHungWait, "the run to end");
  // Every badge seen belongs to the run, in the run's order; copying lasts
  // seconds and is always seen, a short scan may fall between two polls.
  const std::vector<std::string> order = {T("Gestoppt", "Stopped"), T("Warteschlange (#1)", "Queued (#1)"),
                                          T("Prüft...", "Scanning..."), T("Sichert...", "Backing up..."), upToDate};
  std::size_t next = 0;
  for (const std::string& badge : seen) {
    const auto at = std::find(order.begin() + static_cast<std::ptrdiff_t>(next), order.end(), badge);
    ASSERT_NE(at, order.end()) << "badge \"" << badge << "\" out of order; seen: " << testing::PrintToString(seen);
    next = static_cast<std::size_t>(at - order.begin());
  }
  EXPECT_NE(std::find(seen.begin(), seen.end(), T("Sichert...", "Backing up...")), seen.end())
      << testing::PrintToString(seen);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front().rfind(T("Laufzeit: ", "Elapsed: "), 0), 0u) << progress.front();
  EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [&](const std::string& line) {
    return line.find(T("Datei: ", "File: ") + "2026/urlaub.raw") != std::string::npos;
  })) << testing::PrintToString(progress);

  // The files are in the target, byte for byte.
  EXPECT_EQ(kvtest::ReadBytes(target + "/2026/urlaub.raw"), big);
  EXPECT_EQ(kvtest::ReadBytes(target + "/2026/liste.txt"), "Strand\nBerge\n");
  EXPECT_EQ(kvtest::ReadBytes(target + "/index.txt"), "Fotos");
  EXPECT_EQ(CountFiles(target), 3u);

  dump = Probe();
  const std::string info = CardLine(dump, "Fotos", "card-info");
  ASSERT_FALSE(info.empty()) << dump.Texts();
  EXPECT_NE(info.find(T("Kopiert: 3  ·  Gelöscht: 0  ·  Fehler: 0", "Copied: 3  ·  Deleted: 0  ·  Errors: 0")),
            std::string::npos)
      << info;
  EXPECT_EQ(Summary(dump),
            T("Automatische Sicherung: an  |  Sicherungen: 1 (1 aktiv)  |  Kopiert: 3  |  Gelöscht: 0  |  Fehler: 0",
              "Automatic backup: on  |  Backups: 1 (1 active)  |  Copied: 3  |  Deleted: 0  |  Errors: 0"));
  WorkflowScreenshot("02-manual-run");

  const auto rows = HistoryRows(1);
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_GT(rows[0].size(), static_cast<std::size_t>(kErrors));
  EXPECT_EQ(rows[0][kBackup], "Fotos");
  EXPECT_EQ(rows[0][kScope], T("Alle Dateien", "All files"));
  EXPECT_EQ(rows[0][kResult], T("Erfolgreich", "Successful"));
  EXPECT_EQ(rows[0][kCopied], "3");
  EXPECT_EQ(rows[0][kDeleted], "0");
  EXPECT_EQ(rows[0][kErrors], "0");
  WorkflowScreenshot("02-manual-run-history");

  Quit(*program);
}

KV_WORKFLOW_IN_BOTH_LANGUAGES(ManualRun);

// Workflow: automatic backup turned on follows a changed file by itself,
// holds it back while paused and runs it on resume, and stops when turned
// off.
class AutomaticBackup : public RunsWorkflow {
 protected:
  // A change a run would have picked up after the engine's quiet time of
  // 1.5 s and copied at once: long enough to know that none came.
  static constexpr auto kNoRunWithin = 3500ms;
};

TEST_P(AutomaticBackup, AChangedFileIsBackedUpByItselfExceptWhilePausedOrOff) {
  const std::string source = m_dir.sub("Projekte"), target = m_dir.sub("Projekte-Sicherung");
  kvtest::MakeDirs(source);
  kvtest::WriteBytes(source + "/plan.txt", "Entwurf 1");
  kvtest::WriteBytes(source + "/notizen.txt", "Ideen");
  auto program = StartShown();
  CreateBackup(*program, "Projekte", source, target,
               T("Laufend (sobald sich Dateien ändern)", "Continuously (as soon as files change)"));

  GoToPage(0);
  ProbeDump dump =
      WaitForProbe([](const ProbeDump& d) { return Card(d, "Projekte") != nullptr; }, kHungWait, "the card");
  EXPECT_EQ(Card(dump, "Projekte")->value, T("Gestoppt", "Stopped"));
  EXPECT_EQ(LabelOf(dump, IDC_KV_AUTO_BACKUP), T("Automatische Sicherung einschalten", "Turn on automatic backup"));
  EXPECT_FALSE(IsEnabled(dump, IDC_KV_PAUSE));
  ClickControl(IDC_KV_AUTO_BACKUP);

  // Turned on, the backup runs once over everything.
  WaitForBadge("Projekte", T("Aktuell", "Up to date"));
  dump = Probe();
  EXPECT_EQ(LabelOf(dump, IDC_KV_AUTO_BACKUP), T("Automatische Sicherung ausschalten", "Turn off automatic backup"));
  EXPECT_EQ(Hint(dump), T("Die automatische Sicherung ist an: Ihre Sicherungen laufen nach dem eingestellten Zeitplan.",
                          "Automatic backup is on: your backups run on their configured schedule."));
  EXPECT_EQ(ReadIfThere(target + "/plan.txt"), "Entwurf 1");
  EXPECT_EQ(ReadIfThere(target + "/notizen.txt"), "Ideen");

  // A changed file is backed up without a click.
  kvtest::WriteBytes(source + "/plan.txt", "Entwurf 2 mit mehr Text");
  EXPECT_TRUE(WaitUntil([&] { return ReadIfThere(target + "/plan.txt") == "Entwurf 2 mit mehr Text"; }, kHungWait))
      << "the change was not backed up by itself";
  dump = WaitForProbe(
      [&](const ProbeDump& d) {
        return Contains(CardLine(d, "Projekte", "card-info"),
                        T("Kopiert: 1  ·  Gelöscht: 0  ·  Fehler: 0", "Copied: 1  ·  Deleted: 0  ·  Errors: 0"));
      },
      kHungWait, "the card counting the second run's copy alone");

  // Paused, a change waits; resumed, it is backed up.
  ClickControl(IDC_KV_PAUSE);
  dump = WaitForProbe([&](const ProbeDump& d) { return LabelOf(d, IDC_KV_PAUSE) == T("Fortsetzen", "Resume"); },
                      kHungWait, "the pause button reading resume");
  EXPECT_EQ(Hint(dump), T("Die automatische Sicherung ist pausiert. Mit 'Fortsetzen' laufen die Sicherungen wieder "
                          "nach Zeitplan.",
                          "Automatic backup is paused. Use 'Resume' to run backups on schedule again."));
  EXPECT_NE(Summary(dump).find(T("Automatische Sicherung: pausiert", "Automatic backup: paused")), std::string::npos)
      << Summary(dump);
  EXPECT_FALSE(IsEnabled(dump, IDC_KV_RUN_ALL));
  kvtest::WriteBytes(source + "/plan.txt", "Entwurf 3, in der Pause geschrieben");
  std::this_thread::sleep_for(kNoRunWithin);
  EXPECT_EQ(ReadIfThere(target + "/plan.txt"), "Entwurf 2 mit mehr Text") << "a run while paused";
  ClickControl(IDC_KV_PAUSE);
  WaitForProbe([&](const ProbeDump& d) { return LabelOf(d, IDC_KV_PAUSE) == T("Pausieren", "Pause"); }, kHungWait,
               "the pause button reading pause");
  EXPECT_TRUE(
      WaitUntil([&] { return ReadIfThere(target + "/plan.txt") == "Entwurf 3, in der Pause geschrieben"; }, kHungWait))
      << "the change made while paused was not backed up after resume";

  // Turned off, the card reads stopped and a change stays in the source.
  WaitForBadge("Projekte", T("Aktuell", "Up to date"));
  ClickControl(IDC_KV_AUTO_BACKUP);
  WaitForBadge("Projekte", T("Gestoppt", "Stopped"));
  dump = Probe();
  EXPECT_EQ(LabelOf(dump, IDC_KV_AUTO_BACKUP), T("Automatische Sicherung einschalten", "Turn on automatic backup"));
  EXPECT_NE(Summary(dump).find(T("Automatische Sicherung: aus", "Automatic backup: off")), std::string::npos)
      << Summary(dump);
  kvtest::WriteBytes(source + "/notizen.txt", "Ideen, nach dem Ausschalten");
  std::this_thread::sleep_for(kNoRunWithin);
  EXPECT_EQ(ReadIfThere(target + "/notizen.txt"), "Ideen") << "a run while automatic backup was off";

  // Three runs in the history: everything, then each change by itself.
  const auto rows = HistoryRows(3);
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) {
    ASSERT_GT(row.size(), static_cast<std::size_t>(kErrors));
    EXPECT_EQ(row[kResult], T("Erfolgreich", "Successful"));
  }
  EXPECT_EQ(rows[2][kScope], T("Alle Dateien", "All files"));
  EXPECT_EQ(rows[2][kCopied], "2");
  EXPECT_EQ(rows[1][kCopied], "1");
  EXPECT_EQ(rows[0][kCopied], "1");
  GoToPage(0);
  WorkflowScreenshot("03-automatic-backup");
  Quit(*program);
}

KV_WORKFLOW_IN_BOTH_LANGUAGES(AutomaticBackup);

// Workflow: the start page's pause holds the backup that is running; its
// card then reads paused, its clock stands still and its button reads
// "Resume", which ends the pause.
class PauseOfARunningBackup : public RunsWorkflow {
 protected:
  // The elapsed time of the card's progress line ("Elapsed: 2.5 s").
  static std::string Elapsed(const ProbeDump& d) {
    const std::string line = CardLine(d, "Filme", "card-progress");
    return line.substr(0, line.find("  \u00B7  "));
  }
  std::string ResumeText() const { return T("Fortsetzen", "Resume"); }
};

TEST_P(PauseOfARunningBackup, ThePagesPauseShowsOnTheCardAndItsResumeEndsIt) {
  const std::string source = m_dir.sub("Filme"), target = m_dir.sub("Filme-Sicherung");
  kvtest::MakeDirs(source);
  kvtest::WriteBytes(source + "/film.raw", RandomBytes(30 * 1024 * 1024, 3));
  auto program = StartShown();
  CreateBackup(*program, "Filme", source, target, ManualSchedule());
  ShowAdvancedOptions();
  ChooseEntry(*program, IDC_KV_DEF_SPEED, T("Niedrig", "Low"));
  GoToPage(0);
  WaitForProbe([](const ProbeDump& d) { return Card(d, "Filme") != nullptr; }, kHungWait, "the card");
  ClickCardButton("Filme", CardActionStart);
  WaitForBadge("Filme", T("Sichert...", "Backing up..."));

  ClickControl(IDC_KV_PAUSE);
  ProbeDump dump = WaitForProbe(
      [&](const ProbeDump& d) {
        const ProbeItem* card = Card(d, "Filme");
        const ProbeItem* button = CardButton(d, "Filme", CardActionPause);
        return card && card->value == T("Angehalten", "Paused") && button && button->text == ResumeText();
      },
      kHungWait, "the running card paused by the page's pause");
  EXPECT_EQ(LabelOf(dump, IDC_KV_PAUSE), ResumeText());
  // The clock stands still while paused.
  std::this_thread::sleep_for(700ms);
  const std::string held = Elapsed(Probe());
  ASSERT_EQ(held.rfind(T("Laufzeit: ", "Elapsed: "), 0), 0u) << held;
  std::this_thread::sleep_for(1500ms);
  dump = Probe();
  EXPECT_EQ(Elapsed(dump), held) << "the clock went on while paused";
  EXPECT_EQ(Card(dump, "Filme")->value, T("Angehalten", "Paused"));
  WorkflowScreenshot("03-paused-run");

  // The card's "Resume" ends the page's pause: the run goes on to its end.
  ClickCardButton("Filme", CardActionPause, ResumeText());
  WaitForProbe([&](const ProbeDump& d) { return LabelOf(d, IDC_KV_PAUSE) == T("Pausieren", "Pause"); }, kHungWait,
               "the page's pause button reading pause");
  WaitForBadge("Filme", T("Aktuell", "Up to date"), kHungWait);
  EXPECT_EQ(CountFiles(target), 1u);
  Quit(*program);
}

// One language: the texts are the model's, tested in both.
INSTANTIATE_TEST_SUITE_P(Languages, PauseOfARunningBackup, testing::Values(kve2e::Language::English),
                         kve2e::LanguageName);

// Workflow: another Kelvaro runs the same backup (here: holds its run
// lock); the card says the run waits for that window, and the run follows
// once the other lets go.
class WaitForAnotherProgram : public RunsWorkflow {};

TEST_P(WaitForAnotherProgram, TheCardSaysItWaitsForTheOtherWindow) {
  const std::string source = m_dir.sub("Berichte"), target = m_dir.sub("Berichte-Sicherung");
  kvtest::MakeDirs(source);
  kvtest::WriteBytes(source + "/bericht.txt", "Stand vom Montag");
  auto program = StartShown();
  CreateBackup(*program, "Berichte", source, target, ManualSchedule());

  velm::MirrorPair pair;
  pair.src = kv::os::BytesToWide(source);
  pair.dst = kv::os::BytesToWide(target);
  velm::BackupRunLock other;
  ASSERT_EQ(other.Acquire(velm::GetDefaultStateFolder(), pair, 0, nullptr), velm::RunLockResult::Locked);

  GoToPage(0);
  ClickCardButton("Berichte", CardActionStart, T("Sicherung starten", "Start backup"));
  WaitForBadge("Berichte", T("Wartet auf ein anderes Kelvaro-Fenster", "Waiting for another Kelvaro window"));
  EXPECT_FALSE(kvtest::Exists(target + "/bericht.txt")) << "the run did not wait for the other";
  WorkflowScreenshot("card-waiting-for-another-window");

  other.Release();
  WaitForBadge("Berichte", T("Aktuell", "Up to date"));
  EXPECT_EQ(ReadIfThere(target + "/bericht.txt"), "Stand vom Montag");
  Quit(*program);
}

KV_WORKFLOW_IN_BOTH_LANGUAGES(WaitForAnotherProgram);

// Workflow: a backup that keeps replaced files as versions; the newest
// version is restored to a folder of the user's choice.
class VersionsAndRestore : public RunsWorkflow {};

TEST_P(VersionsAndRestore, TheReplacedContentIsKeptAndRestoredToAChosenFolder) {
  const std::string source = m_dir.sub("Berichte"), target = m_dir.sub("Berichte-Sicherung");
  const std::string restored = m_dir.sub("Wiederhergestellt");
  kvtest::MakeDirs(source + "/2026");
  kvtest::MakeDirs(restored);
  kvtest::WriteBytes(source + "/2026/bericht.txt", "Stand vom Montag");
  kvtest::WriteBytes(source + "/anhang.txt", "Anlage");
  auto program = StartShown();
  CreateBackup(*program, "Berichte", source, target, ManualSchedule());
  ShowAdvancedOptions();
  ChooseEntry(*program, IDC_KV_DEF_DELETE_MODE, T("Versionen", "Versions"));
  ProbeDump dump = WaitForProbe(
      [&](const ProbeDump& d) {
        return LabelOf(d, IDC_KV_DEF_SUMMARY).find(T("Löschen: Versionen", "Delete: Versions")) != std::string::npos;
      },
      kHungWait, "the summary naming the versions");

  GoToPage(0);
  ClickCardButton("Berichte", CardActionStart, T("Sicherung starten", "Start backup"));
  WaitForBadge("Berichte", T("Aktuell", "Up to date"));
  ASSERT_EQ(ReadIfThere(target + "/2026/bericht.txt"), "Stand vom Montag");
  EXPECT_TRUE(VersionFolders(target).empty());

  // Modified and run again: the old content moves to the versions folder.
  kvtest::WriteBytes(source + "/2026/bericht.txt", "Stand vom Dienstag, erweitert");
  ClickCardButton("Berichte", CardActionStart, T("Jetzt abgleichen", "Sync now"));
  const std::string tuesday = "Stand vom Dienstag, erweitert";
  WaitForProbe([&](const ProbeDump&) { return ReadIfThere(target + "/2026/bericht.txt") == tuesday; }, kHungWait,
               "the modified file in the target");
  WaitForBadge("Berichte", T("Aktuell", "Up to date"));
  const std::vector<std::string> versions = VersionFolders(target);
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(ReadIfThere(target + "/" + kVersionsFolder + "/" + versions[0] + "/2026/bericht.txt"), "Stand vom Montag");

  auto rows = HistoryRows(2);
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_GT(rows[0].size(), static_cast<std::size_t>(kErrors));
  EXPECT_EQ(rows[0][kResult], T("Erfolgreich", "Successful"));
  EXPECT_EQ(rows[0][kCopied], "1");
  EXPECT_EQ(rows[0][kVersioned], "1");
  EXPECT_EQ(rows[1][kVersioned], "0");

  // The restore page lists the version with its one file.
  GoToPage(3);
  dump = WaitForProbe(
      [&](const ProbeDump& d) {
        const ProbeWindow* list = d.Control(IDC_KV_RESTORE_FILES);
        return list && d.Item("row", "2026/bericht.txt", list) != nullptr;
      },
      kHungWait, "the version's file");
  const ProbeWindow* list = dump.Control(IDC_KV_RESTORE_VERSIONS);
  ASSERT_TRUE(list);
  const auto versionRows = dump.Items("row", list);
  ASSERT_EQ(versionRows.size(), 1u) << dump.Texts();
  const auto columns = SplitColumns(versionRows[0]->value);
  ASSERT_GE(columns.size(), 2u);
  // The version's time as the pages show times, and the backup whose run made it.
  EXPECT_EQ(columns[0], kv::os::WideToBytes(FormatVersionTime(kv::os::BytesToWide(versions[0])).GetStdString()) +
                            " \u00B7 Berichte");
  EXPECT_EQ(columns[1], "1");

  // Restored with none selected: all files of the version, into the chosen folder.
  ClickControl(IDC_KV_RESTORE_TO_FOLDER);
  const auto picker = WaitForDialog(
      *program, T("Zielordner für die Wiederherstellung wählen", "Choose the folder to restore into"), kHungWait);
  ASSERT_TRUE(picker) << "no folder picker";
  ChooseFolderIn(*picker, restored);
  const auto box = WaitForDialog(*program, "Kelvaro", kHungWait);
  ASSERT_TRUE(box) << "no question before the restore";
  dump = Probe();
  EXPECT_TRUE(dump.ShowedMessage(
      T("1 Datei nach \"" + restored + "\" wiederherstellen?", "Restore 1 file to \"" + restored + "\"?")))
      << dump.Texts();
  AnswerYes(*program);
  const std::string done =
      T("Wiederherstellung abgeschlossen: 1 Datei wiederhergestellt, 0 konnten nicht kopiert "
        "werden.",
        "Restore complete: 1 file restored, 0 could not be copied.");
  dump = WaitForProbe([&](const ProbeDump& d) { return d.Item("field", done) != nullptr; }, kHungWait,
                      "the status bar telling the restore");
  EXPECT_EQ(ReadIfThere(restored + "/2026/bericht.txt"), "Stand vom Montag");
  EXPECT_EQ(CountFiles(restored), 1u);
  // The backup itself is left as it was.
  EXPECT_EQ(ReadIfThere(source + "/2026/bericht.txt"), "Stand vom Dienstag, erweitert");
  WorkflowScreenshot("04-versions-restore");
  Quit(*program);
}

KV_WORKFLOW_IN_BOTH_LANGUAGES(VersionsAndRestore);

// Workflow: a large version restored while the user goes on using the
// window: the restore shows its progress window, and a click on another
// page is answered at once (the user-interface thread's own time, less
// what it waited for a processor on a busy machine), the restore running
// on meanwhile; every file arrives.
class LargeRestore : public RunsWorkflow {};

TEST_P(LargeRestore, TheWindowAnswersAPageClickWhileTwentyThousandFilesAreRestored) {
  const std::string source = m_dir.sub("Archiv"), target = m_dir.sub("Archiv-Sicherung");
  const std::string restored = m_dir.sub("Zurueck");
  kvtest::MakeDirs(source);
  kvtest::MakeDirs(restored);
  kvtest::WriteBytes(source + "/liesmich.txt", "Archiv");
  auto program = StartShown();
  CreateBackup(*program, "Archiv", source, target, ManualSchedule());
  ShowAdvancedOptions();
  ChooseEntry(*program, IDC_KV_DEF_DELETE_MODE, T("Versionen", "Versions"));
  WaitForProbe(
      [&](const ProbeDump& d) {
        return LabelOf(d, IDC_KV_DEF_SUMMARY).find(T("Löschen: Versionen", "Delete: Versions")) != std::string::npos;
      },
      kHungWait, "the summary naming the versions");
  // A version as an earlier run leaves it: 20,000 files in 200 folders.
  constexpr int kFiles = 20000;
  const std::string version = target + "/" + kVersionsFolder + "/2026-12-01_120000";
  for (int d = 0; d < 200; ++d) kvtest::MakeDirs(version + "/Ordner " + std::to_string(d));
  const std::string block = RandomBytes(1024, 7);
  for (int i = 0; i < kFiles; ++i)
    kvtest::WriteBytes(version + "/Ordner " + std::to_string(i % 200) + "/Datei " + std::to_string(i) + ".bin",
                       std::to_string(i) + block);

  GoToPage(3);
  const std::string count = T("20.000 Dateien", "20,000 files");
  WaitForProbe([&](const ProbeDump& d) { return LabelOf(d, IDC_KV_RESTORE_FILES_LABEL).find(count) == 0; }, kHungWait,
               "the version's files listed");
  ClickControl(IDC_KV_RESTORE_TO_FOLDER);
  const auto picker = WaitForDialog(
      *program, T("Zielordner für die Wiederherstellung wählen", "Choose the folder to restore into"), kHungWait);
  ASSERT_TRUE(picker) << "no folder picker";
  ChooseFolderIn(*picker, restored);
  ASSERT_TRUE(WaitForDialog(*program, "Kelvaro", kHungWait)) << "no question before the restore";
  AnswerYes(*program);
  const std::string title = T("Dateien werden wiederhergestellt", "Restoring files");
  ProbeDump dump = WaitForProbe([&](const ProbeDump& d) { return d.TopLevel(title) != nullptr; }, kHungWait,
                                "the restore's progress window");
  const ProbeWindow* toSource = dump.Control(IDC_KV_RESTORE_TO_SOURCE);
  ASSERT_TRUE(toSource);
  EXPECT_FALSE(toSource->enabled) << "the restore's own buttons wait while it runs";

  // A click on another page, answered while the restore runs: measured on
  // the program's user-interface thread (its main thread), from the click
  // until the probe, which that thread answers, shows the page.
  const auto nav = dump.Items("nav");
  ASSERT_GT(nav.size(), 4u);
  const kvtest::ReactionClock reaction(program->Pid());
  Click(*nav[4]);
  long long answeredMs = -1;
  const auto end = std::chrono::steady_clock::now() + kHungWait;
  while (std::chrono::steady_clock::now() < end) {
    dump = Probe();
    const auto now = dump.Items("nav");
    if (now.size() > 4 && now[4]->value == "selected") {
      answeredMs = reaction.ElapsedMs();
      break;
    }
  }
  ASSERT_GE(answeredMs, 0) << "the page did not change";
  std::printf("page click answered after %lld ms of the user-interface thread's time\n", answeredMs);
  ASSERT_TRUE(dump.TopLevel(title)) << "the restore ended before the click was answered: nothing was measured";
  EXPECT_LT(answeredMs, 500) << "the window took " << answeredMs << " ms to show the page it was asked for";

  // Back on the restore page while it runs: its buttons still wait; the end
  // is told in the status bar and every file is there.
  GoToPage(3);
  const std::string done =
      T("Wiederherstellung abgeschlossen: 20000 Dateien wiederhergestellt, 0 konnten nicht "
        "kopiert werden.",
        "Restore complete: 20000 files restored, 0 could not be copied.");
  dump = WaitForProbe([&](const ProbeDump& d) { return d.Item("field", done) != nullptr; }, kHungWait,
                      "the status bar telling the restore");
  EXPECT_FALSE(dump.TopLevel(title));
  const ProbeWindow* again = dump.Control(IDC_KV_RESTORE_TO_SOURCE);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->enabled);
  EXPECT_EQ(CountFiles(restored), static_cast<std::size_t>(kFiles));
  EXPECT_EQ(ReadIfThere(restored + "/Ordner 7/Datei 19607.bin"), "19607" + block);
  WorkflowScreenshot("05-large-restore");
  Quit(*program);
}

KV_WORKFLOW_IN_BOTH_LANGUAGES(LargeRestore);

// Workflow: a mass delete in the source trips the deletion guard; the held
// deletions are confirmed once and skipped once.
class DeletionGuard : public RunsWorkflow {};

TEST_P(DeletionGuard, HeldDeletionsAreConfirmedInOneRunAndSkippedInAnother) {
  const std::string source = m_dir.sub("Archiv"), target = m_dir.sub("Archiv-Sicherung");
  kvtest::MakeDirs(source);
  auto name = [](int i) { return std::string("beleg-") + (i < 10 ? "0" : "") + std::to_string(i) + ".txt"; };
  for (int i = 0; i < 40; ++i) kvtest::WriteBytes(source + "/" + name(i), "Beleg " + std::to_string(i));
  auto program = StartShown();
  CreateBackup(*program, "Archiv", source, target, ManualSchedule());
  GoToPage(0);
  ClickCardButton("Archiv", CardActionStart, T("Sicherung starten", "Start backup"));
  WaitForBadge("Archiv", T("Aktuell", "Up to date"));
  ASSERT_EQ(CountFiles(target), 40u);

  // 12 of 40 deleted: more than the guard's quarter.
  for (int i = 0; i < 12; ++i) std::filesystem::remove(source + "/" + name(i));
  ClickCardButton("Archiv", CardActionStart, T("Jetzt abgleichen", "Sync now"));
  WaitForBadge("Archiv", T("Löschschutz (12)", "Delete guard (12)"));
  EXPECT_EQ(CountFiles(target), 40u) << "deletions ran past the guard";
  ProbeDump dump = Probe();
  EXPECT_TRUE(IsEnabled(dump, IDC_KV_SKIP_DELETIONS));
  // The card says why, and counts the held run: it copied and deleted nothing.
  const std::string reason = T("Löschschutz: 12 von 40 Einträgen würden gelöscht, mehr als 25 %.",
                               "Delete guard: 12 of 40 entries would be deleted, more than 25 %.");
  EXPECT_EQ(CardLine(dump, "Archiv", "card-note").rfind(reason, 0), 0u) << CardLine(dump, "Archiv", "card-note");
  EXPECT_TRUE(Contains(CardLine(dump, "Archiv", "card-info"),
                       T("Kopiert: 0  ·  Gelöscht: 0  ·  Fehler: 0", "Copied: 0  ·  Deleted: 0  ·  Errors: 0")))
      << CardLine(dump, "Archiv", "card-info");
  WorkflowScreenshot("05-held-card");
  ClickCardButton("Archiv", CardActionConfirmDeletes, T("Löschungen bestätigen", "Confirm deletes"));
  // One question with the cause, whose files go and where; nothing goes
  // before Yes.
  EXPECT_EQ(CountFiles(target), 40u);
  ASSERT_TRUE(WaitForDialog(*program, "Kelvaro"));
  WorkflowScreenshot("05-held-question");
  dump = WaitForProbe([](const ProbeDump& d) { return !d.messages.empty(); }, kHungWait, "the question's text");
  EXPECT_EQ(dump.messages.back().text,
            reason + T("\n\n12 Dateien und Ordner des Ziels werden in _Versionen verschoben.\n\nLöschungen jetzt "
                       "ausführen?",
                       "\n\n12 files and folders of the target will be moved to _Versionen.\n\nCarry out the "
                       "deletions now?"));
  AnswerYes(*program);
  WaitForBadge("Archiv", T("Aktuell", "Up to date"));
  EXPECT_TRUE(WaitUntil([&] { return CountFiles(target) == 28u; }, kHungWait)) << CountFiles(target);
  EXPECT_FALSE(kvtest::Exists(target + "/" + name(0)));
  EXPECT_TRUE(kvtest::Exists(target + "/" + name(12)));

  // 10 of the 28 left: held again, and this time skipped.
  for (int i = 12; i < 22; ++i) std::filesystem::remove(source + "/" + name(i));
  ClickCardButton("Archiv", CardActionStart, T("Jetzt abgleichen", "Sync now"));
  WaitForBadge("Archiv", T("Löschschutz (10)", "Delete guard (10)"));
  ClickControl(IDC_KV_SKIP_DELETIONS);
  dump = WaitForProbe(
      [&](const ProbeDump& d) {
        const ProbeItem* card = Card(d, "Archiv");
        return card && card->value.find(T("Löschschutz", "Delete guard")) == std::string::npos &&
               !IsEnabled(d, IDC_KV_SKIP_DELETIONS);
      },
      kHungWait, "the guard cleared");
  EXPECT_EQ(CardButton(dump, "Archiv", CardActionConfirmDeletes), nullptr) << "confirm still offered";
  EXPECT_EQ(CountFiles(target), 28u) << "skipped deletions were carried out";
  EXPECT_TRUE(kvtest::Exists(target + "/" + name(12)));

  // The history: the first run, the held run, the confirmed run, the held run.
  const auto rows = HistoryRows(4);
  ASSERT_EQ(rows.size(), 4u);
  for (const auto& row : rows) ASSERT_GT(row.size(), static_cast<std::size_t>(kErrors));
  EXPECT_EQ(rows[0][kResult], T("Löschungen angehalten (10 Einträge)", "Deletions held back (10 entries)"));
  EXPECT_EQ(rows[0][kDeleted], "0");
  EXPECT_EQ(rows[1][kResult], T("Erfolgreich", "Successful"));
  EXPECT_EQ(rows[1][kDeleted], "12");
  EXPECT_EQ(rows[2][kResult], T("Löschungen angehalten (12 Einträge)", "Deletions held back (12 entries)"));
  EXPECT_EQ(rows[2][kDeleted], "0");
  EXPECT_EQ(rows[3][kCopied], "40");
  // A held run's details say why it held, never that all went well.
  dump = Probe();
  const ProbeWindow* list = dump.Control(IDC_KV_HISTORY_RUNS);
  ASSERT_TRUE(list);
  std::vector<const ProbeItem*> shownRows;
  for (const ProbeItem& item : list->items)
    if (item.kind == "row") shownRows.push_back(&item);
  ASSERT_GE(shownRows.size(), 3u);
  Click(*shownRows[2]);
  dump = WaitForProbe(
      [&](const ProbeDump& d) {
        const ProbeWindow* details = d.Control(IDC_KV_HISTORY_DETAILS);
        return details && Contains(details->value, "12 ");
      },
      kHungWait, "the held run's details");
  EXPECT_EQ(dump.Control(IDC_KV_HISTORY_DETAILS)->value, reason);
  // The filter for failed runs keeps the held ones.
  ClickControl(IDC_KV_HISTORY_ERRORS_ONLY);
  dump = WaitForProbe(
      [](const ProbeDump& d) {
        const ProbeWindow* list = d.Control(IDC_KV_HISTORY_RUNS);
        return list && d.Items("row", list).size() == 2u;
      },
      kHungWait, "the two held runs alone");
  WorkflowScreenshot("05-deletion-guard");
  Quit(*program);
}

KV_WORKFLOW_IN_BOTH_LANGUAGES(DeletionGuard);

// Workflow: a backup fails while the program lives in the tray. The tray's
// tooltip and mark say so, one notification reaches the desktop's
// notification service (a stand-in on a session bus of the test's own),
// and its click brings the window back on the backup's card.
class TrayWatch : public RunsWorkflow {
 protected:
  // The notifications with a warning the service received (the tray's
  // balloon that the program goes on in the background is none of them).
  std::vector<std::string> Notes() const {
    std::vector<std::string> notes;
    for (const std::string& line : Lines(ReadIfThere(m_notes)))
      if (line.rfind("NOTIFY\t", 0) == 0 && Contains(line, "\tdialog-warning\t")) notes.push_back(line);
    return notes;
  }
  static std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t pos = 0;
    for (;;) {
      const std::size_t tab = line.find('\t', pos);
      fields.push_back(line.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
      if (tab == std::string::npos) return fields;
      pos = tab + 1;
    }
  }
  std::string m_notes;
};

TEST_P(TrayWatch, AFailureInTheTrayIsToldOnceAndItsNotificationOpensTheCard) {
  const std::string socket = m_dir.sub("bus");
  ChildProcess bus("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket});
  ASSERT_TRUE(bus.Started());
  ASSERT_TRUE(WaitUntil([&] { return kvtest::Exists(socket); }, kHungWait));
  const std::string address = "unix:path=" + socket;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  struct Unset {
    ~Unset() { ::unsetenv("DBUS_SESSION_BUS_ADDRESS"); }
  } unset;
  m_notes = m_dir.sub("notifications.txt");
  ChildProcess service(std::string(KV_BINARY_DIR) + "/tests/kv_notify_standin", {}, m_notes);
  ASSERT_TRUE(service.Started());
  ASSERT_TRUE(WaitUntil([&] { return Contains(ReadIfThere(m_notes), "READY"); }, kHungWait));
  StartTrayHost();

  const std::string source = m_dir.sub("Fotos"), target = m_dir.sub("Fotos-Sicherung");
  kvtest::MakeDirs(source);
  kvtest::WriteBytes(source + "/urlaub.jpg", "Strand");
  auto program = StartShown();
  CreateBackup(*program, "Fotos", source, target, ManualSchedule());
  GoToPage(0);
  ClickCardButton("Fotos", CardActionStart, T("Sicherung starten", "Start backup"));
  WaitForBadge("Fotos", T("Aktuell", "Up to date"));
  EXPECT_TRUE(Notes().empty()) << "a notification for a run that went well";

  // The source's drive goes: the next run cannot run.
  std::filesystem::rename(source, m_dir.sub("Fotos-weg"));
  ClickCardButton("Fotos", CardActionStart, T("Jetzt abgleichen", "Sync now"));
  WaitForBadge("Fotos", T("Quelle/Ziel fehlt", "Missing path"));
  ASSERT_TRUE(WaitUntil([&] { return !Notes().empty(); }, kHungWait)) << "no notification";
  const std::vector<std::string> f = Fields(Notes()[0]);
  ASSERT_EQ(f.size(), 6u) << Notes()[0];
  EXPECT_EQ(f[0], "NOTIFY");
  EXPECT_EQ(f[1], "Kelvaro");
  EXPECT_EQ(f[2], "dialog-warning");
  EXPECT_EQ(f[3], T("Kelvaro: Sicherung fehlgeschlagen", "Kelvaro: backup failed"));
  EXPECT_EQ(f[4].rfind(T("\"Fotos\" konnte nicht laufen: ", "\"Fotos\" could not run: "), 0), 0u) << f[4];
  // What the notification carried, drawn for a person to look at (the
  // test's display has no notification popups).
  const std::string shot = std::string(KV_BINARY_DIR) + "/screenshots/workflows/07-notification-" +
                           (English() ? "en" : "de") + (Dpi() != 96 ? "-" + std::to_string(Dpi()) + "dpi" : "") +
                           ".png";
  EXPECT_EQ(RunTool({"convert", "-background", "#F5F6F8", "-fill", "#202428", "-font", "DejaVu-Sans", "-size",
                     std::to_string(Dpi() * 5) + "x", "-pointsize", "11", "-density", std::to_string(Dpi()),
                     "caption:" + f[3] + "\n\n" + f[4], "-bordercolor", "#C4CAD2", "-border", "1", shot}),
            0);

  // Into the tray: the icon says the worst state and wears the mark.
  ASSERT_TRUE(m_main);
  ASSERT_TRUE(m_x.SendCloseRequest(m_main->id));
  std::optional<XWindowInfo> icon;
  ASSERT_TRUE(WaitUntil([&] { return !IsShown(m_main->id) && (icon = TrayIcon(*program)); }, kHungWait));
  ProbeDump dump = WaitForProbe([](const ProbeDump& d) { return d.tray && d.tray->shown; }, kHungWait, "the tray");
  EXPECT_EQ(dump.tray->tooltip, T("Kelvaro: 1 Sicherung mit Fehlern", "Kelvaro: 1 backup with errors"));
  EXPECT_TRUE(dump.tray->warning);
  // The tooltip as the desktop shows it when the pointer rests on the icon.
  EXPECT_EQ(RunTool({"xdotool", "mousemove", std::to_string(icon->x + icon->width + 40), std::to_string(icon->y)}), 0);
  EXPECT_EQ(RunTool({"xdotool", "mousemove", std::to_string(icon->x + icon->width / 2),
                     std::to_string(icon->y + icon->height / 2)}),
            0);
  std::this_thread::sleep_for(2s);
  WorkflowScreenshot("07-tray-tooltip");
  EXPECT_EQ(Notes().size(), 1u) << "the same failure was told again: " << ReadIfThere(m_notes);

  // The notification's click: the window comes back on the overview with
  // the backup's card.
  service.Signal(SIGUSR1);
  ASSERT_TRUE(WaitUntil([&] { return IsShown(m_main->id); }, kHungWait))
      << "the window did not come back: " << ReadIfThere(m_notes);
  dump = WaitForProbe([](const ProbeDump& d) { return Card(d, "Fotos") != nullptr; }, kHungWait, "the card");
  EXPECT_EQ(Card(dump, "Fotos")->value, T("Quelle/Ziel fehlt", "Missing path"));
  EXPECT_TRUE(Contains(ReadIfThere(m_notes), "INVOKED"));

  // Well again: the trouble ends, and the tooltip says so.
  std::filesystem::rename(m_dir.sub("Fotos-weg"), source);
  ClickCardButton("Fotos", CardActionStart);
  WaitForBadge("Fotos", T("Aktuell", "Up to date"));
  dump = WaitForProbe(
      [&](const ProbeDump& d) {
        return d.tray && d.tray->tooltip == T("Kelvaro: alle aktuell", "Kelvaro: all up to date") && !d.tray->warning;
      },
      kHungWait, "the tray well again");
  Quit(*program);
}

KV_WORKFLOW_IN_BOTH_LANGUAGES(TrayWatch);

}  // namespace kve2e
