// Backups that run: a manual run watched on its card, automatic backup that
// follows a changed file by itself, a run that keeps the old content in the
// versions folder and the restore of it, and the deletion guard confirmed in
// one run and skipped in another. Each backup is made through the wizard and
// the editor, the runs are started with the program's own buttons, and what
// the cards, the summary and the history say is compared with the files on
// the disk.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <thread>

#include "WorkflowFixture.h"
#include "pages/BackupWizardDlg.h"
#include "pages/DefinitionLayout.h"
#include "pages/HistoryView.h"
#include "pages/JobCardModel.h"
#include "pages/RestoreView.h"
#include "pages/StartView.h"

namespace kve2e {

namespace {

// The wizard's schedule list, in its order.
enum WizardSchedule { kContinuous = 0, kManual = 4 };

// The history list's columns.
enum HistoryColumn { kWhen = 0, kBackup, kMode, kScope, kResult, kCopied, kDeleted, kVersioned, kErrors };

std::vector<std::string> Split(const std::string& joined) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = joined.find(" | ", from);
    parts.push_back(joined.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return parts;
    from = at + 3;
  }
}

// A static's text as one line (the page wraps long lines at its width).
std::string OneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(gen() & 0xFF);
  return bytes;
}

// The files below the folder, those in the versions folder left out.
std::size_t CountFiles(const std::string& folder) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it.depth() == 0 && it->is_directory() && it->path().filename() == "_Versionen") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) ++n;
  }
  return n;
}

std::string ReadIfThere(const std::string& path) { return kvtest::Exists(path) ? kvtest::ReadBytes(path) : ""; }

// The versions folder's time-stamped folders.
std::vector<std::string> VersionFolders(const std::string& target) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(target + "/_Versionen", ec))
    if (e.is_directory()) names.push_back(e.path().filename().string());
  return names;
}

}  // namespace

class RunsWorkflow : public WorkflowTest {
 protected:
  // A backup named so from the source to the target through the wizard,
  // with the schedule chosen on its third step; waits for its row on the
  // definitions page.
  void CreateBackup(const ChildProcess& program, const std::string& name, const std::string& source,
                    const std::string& target, int schedule) {
    GoToPage(1);
    ClickControl(IDC_KV_DEF_NEW);
    TypeIntoControl(program, IDC_WIZ_NAME, name);
    TypeIntoControl(program, IDC_WIZ_SOURCE, source);
    ClickControl(IDC_WIZ_NEXT);
    TypeIntoControl(program, IDC_WIZ_TARGET, target);
    ClickControl(IDC_WIZ_NEXT);
    ChooseInControl(program, IDC_WIZ_SCHEDULE, schedule);
    ClickControl(IDC_WIZ_NEXT);
    WaitForProbe([](const ProbeDump& d) { return d.Control(IDC_WIZ_REVIEW) != nullptr; }, 5s, "the review step");
    ClickControl(IDC_WIZ_NEXT);
    WaitForProbe(
        [&](const ProbeDump& d) {
          if (d.Find([](const ProbeWindow& w) { return w.cls == "wxDialog"; })) return false;
          for (const ProbeItem* r : d.Items("row"))
            if (r->value.find(name + " | " + source + " | " + target) != std::string::npos) return true;
          return false;
        },
        10s, "the row of backup " + name);
  }

  // Chooses the entry of a drop-down list by its index as a user does with
  // the keyboard: a click opens the list, Home goes to its first entry, Down
  // to the wanted one and Return takes it; waits until the list shows it.
  void ChooseInControl(const ChildProcess& program, unsigned id, int index) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      ProbeDump dump = WaitForProbe(
          [id](const ProbeDump& d) {
            const ProbeWindow* w = d.Control(id);
            return w && w->enabled;
          },
          5s, "list " + std::to_string(id));
      const ProbeWindow* w = dump.Control(id);
      if (!w) return;
      int count = 0;
      for (const ProbeItem& item : w->items)
        if (item.kind == "choice") {
          ++count;
          if (item.index == index && item.Has("selected")) return;
        }
      ASSERT_LT(index, count) << "list " << id << " has " << count << " entries";
      dump = BringIntoView(id);
      w = dump.Control(id);
      if (!w) continue;
      Click(*w);
      std::optional<XWindowInfo> popup;
      WaitUntil(
          [&] {
            for (const auto& t : m_x.TopLevels())
              if (t.pid == program.Pid() && t.viewable && t.type == "COMBO") {
                popup = t;
                return true;
              }
            return false;
          },
          5s);
      if (!popup) continue;
      std::vector<std::string> keys = {"xdotool", "key", "--clearmodifiers", "Home"};
      for (int k = 0; k < index; ++k) keys.push_back("Down");
      keys.push_back("Return");
      EXPECT_EQ(RunTool(keys), 0);
      const auto taken = [&] {
        const ProbeDump now = Probe();
        if (const ProbeWindow* list = now.Control(id))
          for (const ProbeItem& item : list->items)
            if (item.kind == "choice" && item.index == index) return item.Has("selected");
        return false;
      };
      if (WaitUntil(taken, 3s, 100ms)) return;
    }
    ADD_FAILURE() << "list " << id << " did not take entry " << index;
  }

  // Makes the main window taller, as a user drags its border, until the
  // control lies inside it (the pages do not scroll, and at the first
  // start's size the definitions page's advanced groups run past the
  // window's bottom); the probe's answer with the control in view.
  ProbeDump BringIntoView(unsigned id) {
    ProbeDump dump = Probe();
    const ProbeWindow* w = dump.Control(id);
    if (!w || w->top < 0 || static_cast<std::size_t>(w->top) >= dump.windows.size() || !m_main) return dump;
    const ProbeWindow& frame = dump.windows[static_cast<std::size_t>(w->top)];
    // Room for the status bar below.
    if (w->y + w->height <= frame.y + frame.height - 30) return dump;
    const int height = std::min(1180, w->y + w->height - frame.y + 60);
    EXPECT_EQ(RunTool({"xdotool", "windowsize", std::to_string(m_main->id), std::to_string(frame.width),
                       std::to_string(height)}),
              0);
    return WaitForProbe(
        [&](const ProbeDump& d) {
          const ProbeWindow* now = d.Control(id);
          if (!now || now->top < 0 || static_cast<std::size_t>(now->top) >= d.windows.size()) return false;
          const ProbeWindow& f = d.windows[static_cast<std::size_t>(now->top)];
          return now->y + now->height <= f.y + f.height - 30;
        },
        5s, "control " + std::to_string(id) + " inside the window");
  }

  // Opens the folder in the folder picker (ctrl+L gives the location field)
  // and takes it: once the picker shows the folder, Return takes the folder
  // shown. The picker takes keys only once it has the focus, which can come
  // late on a loaded machine: the path is typed again while the picker is
  // still there.
  void ChooseFolderIn(const XWindowInfo& picker, const std::string& folder) {
    for (int attempt = 0; attempt < 3 && IsShown(picker.id); ++attempt) {
      // From the recently used files, which it shows first, to a folder.
      PressKeys(picker.id, "alt+Home");
      PressKeys(picker.id, "ctrl+l");
      PressKeys(picker.id, "ctrl+a");
      TypeText(picker.id, folder + "/");
      PressKeys(picker.id, "Return");
      if (WaitUntil([&] { return !IsShown(picker.id); }, 1500ms)) return;
      PressKeys(picker.id, "Return");
      if (WaitUntil([&] { return !IsShown(picker.id); }, 4s)) return;
    }
  }

  // The card of the backup and its buttons.
  static const ProbeItem* Card(const ProbeDump& d, const std::string& name) { return d.Item("card", name); }
  static const ProbeItem* CardLine(const ProbeDump& d, const char* kind, int job) {
    for (const ProbeItem* line : d.Items(kind))
      if (line->index == job) return line;
    return nullptr;
  }
  static const ProbeItem* CardButton(const ProbeDump& d, int job, int action) {
    for (const ProbeItem* b : d.Items("card-button"))
      if (b->index == job && b->value == std::to_string(action) && !b->Has("disabled")) return b;
    return nullptr;
  }

  // Waits for the card's button with the text and clicks it.
  void ClickCardButton(int job, int action, const std::string& text) {
    ProbeDump dump = WaitForProbe([&](const ProbeDump& d) { return CardButton(d, job, action) != nullptr; }, 5s,
                                  "the card's button \"" + text + "\"");
    const ProbeItem* button = CardButton(dump, job, action);
    ASSERT_TRUE(button) << dump.Texts();
    EXPECT_EQ(button->text, text);
    Click(*button);
  }

  // The card's badges from now until the predicate holds on the card, in
  // the order they were seen, each once.
  std::vector<std::string> WatchCard(const std::string& name,
                                     const std::function<bool(const ProbeDump&, const ProbeItem&)>& until,
                                     std::chrono::milliseconds timeout, const std::string& what) {
    std::vector<std::string> seen;
    WaitForProbe(
        [&](const ProbeDump& d) {
          const ProbeItem* card = Card(d, name);
          if (!card) return false;
          if (seen.empty() || seen.back() != card->value) seen.push_back(card->value);
          return until(d, *card);
        },
        timeout, what);
    return seen;
  }
  std::vector<std::string> WaitForBadge(const std::string& name, const std::string& badge,
                                        std::chrono::milliseconds timeout = 20s) {
    return WatchCard(
        name, [&](const ProbeDump&, const ProbeItem& card) { return card.value == badge; }, timeout,
        "badge \"" + badge + "\" on card " + name);
  }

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
            if (item.kind == "row") rows.push_back(Split(item.value));
          if (rows.size() >= atLeast) return true;
          // The page reads the files when it is shown and on Refresh.
          if (const ProbeWindow* refresh = d.Control(IDC_KV_HISTORY_REFRESH)) Click(*refresh);
          return false;
        },
        10s, std::to_string(atLeast) + " history rows");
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

  // Turns the delete mode or the speed of the selected backup in the
  // editor's advanced groups.
  void ChooseAdvanced(const ChildProcess& program, unsigned id, int index) {
    const ProbeDump dump = Probe();
    if (!dump.Control(id)) ClickControl(IDC_KV_DEF_TOGGLE_ADVANCED);
    ChooseInControl(program, id, index);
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

  CreateBackup(*program, "Fotos", source, target, kManual);
  // Low speed holds the copying at a few MiB a second, long enough for the
  // page's half-second poll to show it.
  ClickControl(IDC_KV_DEF_TOGGLE_ADVANCED);
  ChooseInControl(*program, IDC_KV_DEF_SPEED, 1);

  GoToPage(0);
  ProbeDump dump = WaitForProbe([](const ProbeDump& d) { return Card(d, "Fotos") != nullptr; }, 5s, "the card");
  EXPECT_EQ(Card(dump, "Fotos")->value, T("Gestoppt", "Stopped"));
  ClickCardButton(0, CardActionStart, T("Sicherung starten", "Start backup"));

  const std::string upToDate = T("Aktuell", "Up to date");
  // While it copies, the card tells how long it runs and which file it copies.
  std::string progress;
  const std::vector<std::string> seen = WatchCard(
      "Fotos",
      [&](const ProbeDump& d, const ProbeItem& card) {
        if (card.value == T("Sichert...", "Backing up...") && progress.empty())
          if (const ProbeItem* line = CardLine(d, "card-progress", 0)) progress = line->text;
        return card.value == upToDate;
      },
      30s, "the run to end");
  // Every badge seen belongs to the run, in the run's order; copying lasts
  // seconds and is always seen, a short scan may fall between two polls.
  const std::vector<std::string> order = {T("Gestoppt", "Stopped"), T("Warteschlange (#1)", "Queued (#1)"),
                                          T("Prüft...", "Scanning..."),
                                          T("Sichert...", "Backing up..."), upToDate};
  std::size_t next = 0;
  for (const std::string& badge : seen) {
    const auto at = std::find(order.begin() + static_cast<std::ptrdiff_t>(next), order.end(), badge);
    ASSERT_NE(at, order.end()) << "badge \"" << badge << "\" out of order; seen: " << testing::PrintToString(seen);
    next = static_cast<std::size_t>(at - order.begin());
  }
  EXPECT_NE(std::find(seen.begin(), seen.end(), T("Sichert...", "Backing up...")), seen.end())
      << testing::PrintToString(seen);
  EXPECT_EQ(progress.rfind(T("Laufzeit: ", "Elapsed: "), 0), 0u) << progress;
  EXPECT_NE(progress.find(T("Datei: ", "File: ") + "2026/urlaub.raw"), std::string::npos) << progress;

  // The files are in the target, byte for byte.
  EXPECT_EQ(kvtest::ReadBytes(target + "/2026/urlaub.raw"), big);
  EXPECT_EQ(kvtest::ReadBytes(target + "/2026/liste.txt"), "Strand\nBerge\n");
  EXPECT_EQ(kvtest::ReadBytes(target + "/index.txt"), "Fotos");
  EXPECT_EQ(CountFiles(target), 3u);

  dump = Probe();
  const ProbeItem* info = CardLine(dump, "card-info", 0);
  ASSERT_TRUE(info) << dump.Texts();
  EXPECT_NE(info->text.find(T("Kopiert: 3  ·  Gelöscht: 0  ·  Fehler: 0", "Copied: 3  ·  Deleted: 0  ·  Errors: 0")),
            std::string::npos)
      << info->text;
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

  program->Signal(SIGTERM);
  ExpectExit(*program, 0, 10s);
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
  CreateBackup(*program, "Projekte", source, target, kContinuous);

  GoToPage(0);
  ProbeDump dump = WaitForProbe([](const ProbeDump& d) { return Card(d, "Projekte") != nullptr; }, 5s, "the card");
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
  EXPECT_TRUE(WaitUntil([&] { return ReadIfThere(target + "/plan.txt") == "Entwurf 2 mit mehr Text"; }, 15s))
      << "the change was not backed up by itself";
  dump = WaitForProbe(
      [&](const ProbeDump& d) {
        const ProbeItem* info = CardLine(d, "card-info", 0);
        return info && info->text.find(T("Kopiert: 3", "Copied: 3")) != std::string::npos;
      },
      5s, "the card counting the second run's copy");

  // Paused, a change waits; resumed, it is backed up.
  ClickControl(IDC_KV_PAUSE);
  dump = WaitForProbe([&](const ProbeDump& d) { return LabelOf(d, IDC_KV_PAUSE) == T("Fortsetzen", "Resume"); }, 5s,
                      "the pause button reading resume");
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
  WaitForProbe([&](const ProbeDump& d) { return LabelOf(d, IDC_KV_PAUSE) == T("Pausieren", "Pause"); }, 5s,
               "the pause button reading pause");
  EXPECT_TRUE(WaitUntil(
      [&] { return ReadIfThere(target + "/plan.txt") == "Entwurf 3, in der Pause geschrieben"; }, 15s))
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
  program->Signal(SIGTERM);
  ExpectExit(*program, 0, 10s);
}

KV_WORKFLOW_IN_BOTH_LANGUAGES(AutomaticBackup);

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
  CreateBackup(*program, "Berichte", source, target, kManual);
  ChooseAdvanced(*program, IDC_KV_DEF_DELETE_MODE, 3);
  ProbeDump dump = WaitForProbe(
      [&](const ProbeDump& d) {
        return LabelOf(d, IDC_KV_DEF_SUMMARY).find(T("Löschen: Versionen", "Delete: Versions")) != std::string::npos;
      },
      5s, "the summary naming the versions");

  GoToPage(0);
  ClickCardButton(0, CardActionStart, T("Sicherung starten", "Start backup"));
  WaitForBadge("Berichte", T("Aktuell", "Up to date"));
  ASSERT_EQ(ReadIfThere(target + "/2026/bericht.txt"), "Stand vom Montag");
  EXPECT_TRUE(VersionFolders(target).empty());

  // Modified and run again: the old content moves to the versions folder.
  kvtest::WriteBytes(source + "/2026/bericht.txt", "Stand vom Dienstag, erweitert");
  ClickCardButton(0, CardActionStart, T("Jetzt abgleichen", "Sync now"));
  const std::string tuesday = "Stand vom Dienstag, erweitert";
  WaitForProbe([&](const ProbeDump&) { return ReadIfThere(target + "/2026/bericht.txt") == tuesday; }, 15s,
               "the modified file in the target");
  WaitForBadge("Berichte", T("Aktuell", "Up to date"));
  const std::vector<std::string> versions = VersionFolders(target);
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(ReadIfThere(target + "/_Versionen/" + versions[0] + "/2026/bericht.txt"), "Stand vom Montag");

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
      10s, "the version's file");
  const ProbeWindow* list = dump.Control(IDC_KV_RESTORE_VERSIONS);
  ASSERT_TRUE(list);
  const auto versionRows = dump.Items("row", list);
  ASSERT_EQ(versionRows.size(), 1u) << dump.Texts();
  const auto columns = Split(versionRows[0]->value);
  ASSERT_GE(columns.size(), 2u);
  EXPECT_EQ(columns[0], versions[0]);
  EXPECT_EQ(columns[1], "1");

  // Restored with none selected: all files of the version, into the chosen folder.
  ClickControl(IDC_KV_RESTORE_TO_FOLDER);
  const auto picker = WaitForDialog(
      *program, T("Zielordner für die Wiederherstellung wählen", "Choose the folder to restore into"), 10s);
  ASSERT_TRUE(picker) << "no folder picker";
  ChooseFolderIn(*picker, restored);
  const auto box = WaitForDialog(*program, "Kelvaro", 10s);
  ASSERT_TRUE(box) << "no question before the restore";
  dump = Probe();
  EXPECT_TRUE(dump.ShowedMessage(T("1 Datei(en) nach \"" + restored + "\" wiederherstellen?",
                                   "Restore 1 file(s) to \"" + restored + "\"?")))
      << dump.Texts();
  PressKeys(box->id, T("alt+j", "alt+y"));
  const std::string done = T("Wiederherstellung abgeschlossen: 1 Dateien wiederhergestellt, 0 konnten nicht kopiert "
                             "werden.",
                             "Restore complete: 1 files restored, 0 could not be copied.");
  dump = WaitForProbe([&](const ProbeDump& d) { return d.Item("field", done) != nullptr; }, 10s,
                      "the status bar telling the restore");
  EXPECT_EQ(ReadIfThere(restored + "/2026/bericht.txt"), "Stand vom Montag");
  EXPECT_EQ(CountFiles(restored), 1u);
  // The backup itself is left as it was.
  EXPECT_EQ(ReadIfThere(source + "/2026/bericht.txt"), "Stand vom Dienstag, erweitert");
  WorkflowScreenshot("04-versions-restore");
  program->Signal(SIGTERM);
  ExpectExit(*program, 0, 10s);
}

KV_WORKFLOW_IN_BOTH_LANGUAGES(VersionsAndRestore);

// Workflow: a mass delete in the source trips the deletion guard; the held
// deletions are confirmed once and skipped once.
class DeletionGuard : public RunsWorkflow {};

TEST_P(DeletionGuard, HeldDeletionsAreConfirmedInOneRunAndSkippedInAnother) {
  const std::string source = m_dir.sub("Archiv"), target = m_dir.sub("Archiv-Sicherung");
  kvtest::MakeDirs(source);
  auto name = [](int i) { return std::string("beleg-") + (i < 10 ? "0" : "") + std::to_string(i) + ".txt"; };
  for (int i = 0; i < 40; ++i) kvtest::WriteBytes(source + "/" + name(i), "Beleg " + std::to_string(i));
  auto program = StartShown();
  CreateBackup(*program, "Archiv", source, target, kManual);
  GoToPage(0);
  ClickCardButton(0, CardActionStart, T("Sicherung starten", "Start backup"));
  WaitForBadge("Archiv", T("Aktuell", "Up to date"));
  ASSERT_EQ(CountFiles(target), 40u);

  // 12 of 40 deleted: more than the guard's quarter.
  for (int i = 0; i < 12; ++i) std::filesystem::remove(source + "/" + name(i));
  ClickCardButton(0, CardActionStart, T("Jetzt abgleichen", "Sync now"));
  WaitForBadge("Archiv", T("Löschschutz (12)", "Delete guard (12)"));
  EXPECT_EQ(CountFiles(target), 40u) << "deletions ran past the guard";
  ProbeDump dump = Probe();
  EXPECT_TRUE(IsEnabled(dump, IDC_KV_SKIP_DELETIONS));
  ClickCardButton(0, CardActionConfirmDeletes, T("Löschungen bestätigen", "Confirm deletes"));
  WaitForBadge("Archiv", T("Aktuell", "Up to date"));
  EXPECT_TRUE(WaitUntil([&] { return CountFiles(target) == 28u; }, 10s)) << CountFiles(target);
  EXPECT_FALSE(kvtest::Exists(target + "/" + name(0)));
  EXPECT_TRUE(kvtest::Exists(target + "/" + name(12)));

  // 10 of the 28 left: held again, and this time skipped.
  for (int i = 12; i < 22; ++i) std::filesystem::remove(source + "/" + name(i));
  ClickCardButton(0, CardActionStart, T("Jetzt abgleichen", "Sync now"));
  WaitForBadge("Archiv", T("Löschschutz (10)", "Delete guard (10)"));
  ClickControl(IDC_KV_SKIP_DELETIONS);
  dump = WaitForProbe(
      [&](const ProbeDump& d) {
        const ProbeItem* card = Card(d, "Archiv");
        return card && card->value.find(T("Löschschutz", "Delete guard")) == std::string::npos &&
               !IsEnabled(d, IDC_KV_SKIP_DELETIONS);
      },
      5s, "the guard cleared");
  EXPECT_EQ(CardButton(dump, 0, CardActionConfirmDeletes), nullptr) << "confirm still offered";
  EXPECT_EQ(CountFiles(target), 28u) << "skipped deletions were carried out";
  EXPECT_TRUE(kvtest::Exists(target + "/" + name(12)));

  // The history: the first run, the held run, the confirmed run, the held run.
  const auto rows = HistoryRows(4);
  ASSERT_EQ(rows.size(), 4u);
  for (const auto& row : rows) ASSERT_GT(row.size(), static_cast<std::size_t>(kErrors));
  EXPECT_EQ(rows[0][kResult], T("Löschungen angehalten (10 Dateien)", "Deletions held back (10 files)"));
  EXPECT_EQ(rows[0][kDeleted], "0");
  EXPECT_EQ(rows[1][kResult], T("Erfolgreich", "Successful"));
  EXPECT_EQ(rows[1][kDeleted], "12");
  EXPECT_EQ(rows[2][kResult], T("Löschungen angehalten (12 Dateien)", "Deletions held back (12 files)"));
  EXPECT_EQ(rows[2][kDeleted], "0");
  EXPECT_EQ(rows[3][kCopied], "40");
  // The filter for failed runs keeps the held ones.
  ClickControl(IDC_KV_HISTORY_ERRORS_ONLY);
  dump = WaitForProbe(
      [](const ProbeDump& d) {
        const ProbeWindow* list = d.Control(IDC_KV_HISTORY_RUNS);
        return list && d.Items("row", list).size() == 2u;
      },
      5s, "the two held runs alone");
  WorkflowScreenshot("05-deletion-guard");
  program->Signal(SIGTERM);
  ExpectExit(*program, 0, 10s);
}

KV_WORKFLOW_IN_BOTH_LANGUAGES(DeletionGuard);

}  // namespace kve2e
