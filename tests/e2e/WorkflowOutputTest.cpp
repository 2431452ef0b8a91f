// What the program gives back to the user: the preview of changes with
// skipped rows, a password-protected ZIP backup, the exported history, the
// info page's summary of the project, and a backup that keeps running while
// the window waits in the tray.
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "WorkflowFixture.h"
#include "XSession.h"
#include "engine/MirrorOptions.h"
#include "engine/RunHistory.h"
#include "platform/os/Encoding.h"
#include "resources/ActiveResourceModule.h"
#include "pages/BackupCompareDlg.h"
#include "pages/DefinitionLayout.h"
#include "pages/HistoryView.h"
#include "pages/InfoView.h"
#include "pages/JobCardModel.h"

namespace kve2e {

namespace fs = std::filesystem;

class OutputWorkflow : public WorkflowTest {
 protected:
  // Clicks a list row with a key held ("ctrl", "shift").
  void ClickWith(const std::string& key, const ProbeItem& row) {
    EXPECT_EQ(RunTool({"xdotool", "mousemove", std::to_string(row.CenterX()), std::to_string(row.CenterY()), "keydown",
                       key, "click", "1", "keyup", key}),
              0);
  }

  // Starts the backup from its card and waits until the card tells that the
  // run is over and copied that many files.
  void RunFromCard(const std::string& card, int copied, std::chrono::milliseconds timeout = kHungWait) {
    ClickCardButton(card, CardActionStart);
    const std::string done = T("Aktuell", "Up to date");
    const std::string count = T("Kopiert: ", "Copied: ") + std::to_string(copied) + "  ";
    WaitForProbe(
        [&](const ProbeDump& d) {
          const ProbeItem* c = Card(d, card);
          return c && c->value == done && Contains(CardLine(d, card, "card-info"), count);
        },
        timeout, "the end of the run of \"" + card + "\" with " + count);
  }
};

// ---------------------------------------------------------------------------
// The preview: the planned copies are listed, two are skipped, the rest runs,
// and the new comparison lists only the two that were skipped.

class Preview : public OutputWorkflow {};

TEST_P(Preview, SkippedRowsStayAfterTheSelectionRan) {
  const std::string source = m_dir.sub("Bilder"), target = m_dir.sub("Sicherung");
  fs::create_directories(source);
  const std::vector<std::string> names = {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"};
  for (std::size_t i = 0; i < names.size(); ++i) kvtest::WriteBytes(source + "/" + names[i], std::string(100 + i, 'x'));
  auto program = StartShown();
  CreateBackup(*program, "Bilder", source, target);

  ClickControl(IDC_KV_DEF_PREVIEW);
  const std::string title = T("Vorschau der Änderungen", "Preview of changes");
  const std::string planned = T("Quelle -> Ziel", "Source -> Target");
  const std::string skip = T("Überspringen", "Skip");
  auto rowsOf = [](const ProbeDump& d) {
    const ProbeWindow* list = d.Control(IDC_PREVIEW_LIST);
    return list ? d.Items("row", list) : std::vector<const ProbeItem*>{};
  };
  auto rowNamed = [&](const ProbeDump& d, const std::string& name) -> const ProbeItem* {
    for (const ProbeItem* r : rowsOf(d))
      if (Contains(r->value, " | " + name + " | ")) return r;
    return nullptr;
  };
  auto compared = [&](const ProbeDump& d) {
    const ProbeWindow* run = d.Control(IDC_PREVIEW_RUN);
    const ProbeWindow* refresh = d.Control(IDC_PREVIEW_REFRESH);
    return d.TopLevel(title) && run && run->enabled && refresh && refresh->enabled;
  };
  ProbeDump dump = WaitForProbe([&](const ProbeDump& d) { return compared(d) && rowsOf(d).size() == names.size(); },
                                kHungWait, "the planned rows");
  for (const std::string& name : names) {
    const ProbeItem* row = rowNamed(dump, name);
    ASSERT_TRUE(row) << name << "\n" << dump.Texts();
    EXPECT_EQ(row->value, "Bilder | " + T("Neu", "New") + " | " + name + " | " + planned + " | " +
                              std::to_string(100 + (name[0] - 'a')) + " B");
  }
  const ProbeWindow* status = dump.Control(IDC_PREVIEW_STATUS);
  ASSERT_TRUE(status);
  EXPECT_TRUE(Contains(OneLine(status->label),
                       T("5 Abweichungen angezeigt. 5 Dateien werden kopiert, 0 aktualisiert, 0 gelöscht",
                         "5 differences shown. 5 files will be copied, 0 updated, 0 deleted")))
      << status->label;

  // b and d: selected together, skipped, and deselected again, so that
  // "Run selection" takes every shown row that is not skipped.
  Click(*rowNamed(dump, "b.txt"));
  ClickWith("ctrl", *rowNamed(dump, "d.txt"));
  WaitForProbe(
      [&](const ProbeDump& d) {
        const ProbeItem* b = rowNamed(d, "b.txt");
        const ProbeItem* dd = rowNamed(d, "d.txt");
        return b && dd && b->Has("selected") && dd->Has("selected");
      },
      kHungWait, "b and d selected");
  ClickControl(IDC_PREVIEW_SKIP);
  dump = WaitForProbe(
      [&](const ProbeDump& d) {
        const ProbeItem* b = rowNamed(d, "b.txt");
        const ProbeItem* dd = rowNamed(d, "d.txt");
        return b && dd && Contains(b->value, " | " + skip + " | ") && Contains(dd->value, " | " + skip + " | ");
      },
      kHungWait, "b and d skipped");
  for (const char* name : {"a.txt", "c.txt", "e.txt"})
    EXPECT_TRUE(Contains(rowNamed(dump, name)->value, " | " + planned + " | ")) << name;
  ClickWith("ctrl", *rowNamed(dump, "b.txt"));
  ClickWith("ctrl", *rowNamed(dump, "d.txt"));
  WaitForProbe(
      [&](const ProbeDump& d) {
        const auto rows = rowsOf(d);
        return !rows.empty() &&
               std::none_of(rows.begin(), rows.end(), [](const ProbeItem* r) { return r->Has("selected"); });
      },
      kHungWait, "no row selected");

  const std::size_t messages = Probe().messages.size();
  ClickControl(IDC_PREVIEW_RUN);
  AnswerYes(*program);
  dump = WaitForProbe(
      [&](const ProbeDump& d) {
        const ProbeWindow* s = d.Control(IDC_PREVIEW_STATUS);
        return compared(d) && s && Contains(OneLine(s->label), T("Fertig:", "Done:")) && rowsOf(d).size() == 2;
      },
      kHungWait, "the end of the execution and the new comparison");
  status = dump.Control(IDC_PREVIEW_STATUS);
  ASSERT_TRUE(status);
  EXPECT_TRUE(Contains(OneLine(status->label),
                       T("Fertig: 3 kopiert, 0 gelöscht, 0 Fehler.", "Done: 3 copied, 0 deleted, 0 failed.")))
      << status->label;
  EXPECT_TRUE(rowNamed(dump, "b.txt") && rowNamed(dump, "d.txt")) << dump.Texts();
  // The new comparison plans them anew.
  for (const ProbeItem* row : rowsOf(dump)) EXPECT_TRUE(Contains(row->value, " | " + planned + " | ")) << row->value;
  EXPECT_EQ(Names(FilesUnder(target)), (std::vector<std::string>{"a.txt", "c.txt", "e.txt"}));
  for (const char* name : {"a.txt", "c.txt", "e.txt"})
    EXPECT_EQ(kvtest::ReadBytes(target + "/" + std::string(name)), kvtest::ReadBytes(source + "/" + std::string(name)))
        << name;
  WorkflowScreenshot("06-preview");

  ClickControl(IDCANCEL);
  dump = WaitForProbe([&](const ProbeDump& d) { return !d.TopLevel(title); }, kHungWait, "the preview closed");
  EXPECT_EQ(dump.messages.size(), messages + 1) << "a message besides the question";
  Quit(*program);
}

KV_WORKFLOW_IN_BOTH_LANGUAGES(Preview);

// ---------------------------------------------------------------------------
// The info page sums up the project: how many backups, how many of them
// active, and that the project has no file until it is saved.

class InfoPage : public OutputWorkflow {};

TEST_P(InfoPage, CountsTheBackupsAndNamesTheFileOnceSaved) {
  const std::string one = m_dir.sub("Eins"), two = m_dir.sub("Zwei");
  fs::create_directories(one);
  fs::create_directories(two);
  auto program = StartShown();
  CreateBackup(*program, "Eins", one, m_dir.sub("Ziel-Eins"));
  CreateBackup(*program, "Zwei", two, m_dir.sub("Ziel-Zwei"));
  // The second one switched off by its check box in the list.
  ProbeDump dump = Probe();
  const ProbeItem* row = RowOf(dump, IDC_KV_DEF_LIST, "| Zwei | ");
  ASSERT_TRUE(row) << dump.Texts();
  ASSERT_TRUE(row->Has("checked")) << "a new backup is active";
  ClickRowCheckBox(dump, *row);
  WaitForProbe(
      [&](const ProbeDump& d) {
        const ProbeItem* r = RowOf(d, IDC_KV_DEF_LIST, "| Zwei | ");
        return r && !r->Has("checked");
      },
      kHungWait, "\"Zwei\" switched off");

  auto infoText = [&](const std::string& part) {
    return WaitForProbe(
        [&](const ProbeDump& d) {
          const ProbeWindow* info = d.Control(IDC_KV_INFO_TEXT);
          return info && Contains(info->value, part);
        },
        kHungWait, "\"" + part + "\" on the info page");
  };
  GoToPage(4);
  dump = infoText(T("Sicherungen: 2 (1 aktiv)", "Backups: 2 (1 active)"));
  const ProbeWindow* info = dump.Control(IDC_KV_INFO_TEXT);
  ASSERT_TRUE(info) << dump.Texts();
  EXPECT_TRUE(Contains(info->value, T("Datei: (noch nicht gespeichert)", "File: (not saved yet)"))) << info->value;
  const std::string stateFolder = std::string(std::getenv("XDG_STATE_HOME")) + "/Kelvaro/State";
  EXPECT_TRUE(Contains(info->value, T("Status- & Protokollordner: ", "State & log folder: ") + stateFolder))
      << info->value;
  WorkflowScreenshot("13-info-unsaved");

  const std::string project = m_dir.sub("Zwei Sicherungen.xkvlprj");
  SaveProjectAs(*program, project);
  // The page reads the project again when it is shown again.
  GoToPage(0);
  GoToPage(4);
  dump = infoText(T("Datei: ", "File: ") + project);
  info = dump.Control(IDC_KV_INFO_TEXT);
  ASSERT_TRUE(info);
  EXPECT_TRUE(Contains(info->value, T("Sicherungen: 2 (1 aktiv)", "Backups: 2 (1 active)"))) << info->value;
  EXPECT_FALSE(Contains(info->value, T("noch nicht gespeichert", "not saved yet"))) << info->value;
  // The file holds what the page counted.
  const std::string saved = kvtest::ReadBytes(project);
  EXPECT_TRUE(Contains(saved, "name=\"Eins\"") && Contains(saved, "name=\"Zwei\"")) << saved;
  EXPECT_TRUE(Contains(saved, "enabled=\"0\"")) << saved;
  WorkflowScreenshot("13-info");
  Quit(*program);
}

KV_WORKFLOW_IN_BOTH_LANGUAGES(InfoPage);

// ---------------------------------------------------------------------------
// A ZIP backup: the editor's archive switch, the archive's name through the
// save dialog, a password; the card names the kind, and unzip opens the
// archive with that password only.

class ZipBackup : public OutputWorkflow {};

TEST_P(ZipBackup, TheArchiveFromTheSaveDialogOpensWithItsPassword) {
  const std::string source = m_dir.sub("Projekte"), folder = m_dir.sub("Archive");
  fs::create_directories(source + "/bilder");
  fs::create_directories(folder);
  kvtest::WriteBytes(source + "/notiz.txt", "Einkaufsliste: Milch, Brot\n");
  kvtest::WriteBytes(source + "/bilder/foto.raw", RandomBytes(200000, 11));
  kvtest::WriteBytes(source + "/bilder/leer.txt", "");
  const std::string password = "geheim-42";
  auto program = StartShown();
  CreateBackup(*program, "Projekte", source, m_dir.sub("Ziel"));

  // The archive switch is among the advanced options.
  ShowAdvancedOptions();
  ClickControl(IDC_KV_DEF_ZIP);
  WaitForProbe(
      [](const ProbeDump& d) {
        const ProbeWindow* zip = d.Control(IDC_KV_DEF_ZIP);
        const ProbeWindow* pw = d.Control(IDC_KV_DEF_ZIP_PASSWORD);
        return zip && zip->value == "1" && pw && pw->enabled;
      },
      kHungWait, "the archive switch on");
  // A name without extension: the archive's is added.
  ClickControl(IDC_KV_DEF_PICK_TARGET);
  AnswerFileDialog(*program, T("ZIP-Archiv speichern unter", "Save ZIP archive as"), folder + "/Projekte");
  const std::string archive = folder + "/Projekte.zip";
  WaitForProbe(
      [&](const ProbeDump& d) {
        const ProbeWindow* target = d.Control(IDC_KV_DEF_TARGET);
        return target && target->value == archive;
      },
      kHungWait, "the archive as the target");
  TypeIntoControl(*program, IDC_KV_DEF_ZIP_PASSWORD, password);
  ProbeDump dump = WaitForProbe(
      [&](const ProbeDump& d) {
        return RowOf(d, IDC_KV_DEF_LIST,
                     "| Projekte | " + source + " | " + archive + " | " + T("ZIP (Passwort)", "ZIP (Pwd)") + " | ");
      },
      kHungWait, "the row of the ZIP backup");
  WorkflowScreenshot("11-zip-backup-editor");

  GoToPage(0);
  dump = WaitForProbe([&](const ProbeDump& d) { return Card(d, "Projekte") != nullptr; }, kHungWait, "the card");
  EXPECT_EQ(
      CardLine(dump, "Projekte", "card-info").rfind(T("ZIP-Archiv (Passwort)", "ZIP Archive (Password)") + "  ", 0), 0u)
      << dump.Texts();
  EXPECT_FALSE(kvtest::Exists(archive)) << "an archive before the run";
  RunFromCard("Projekte", 3);
  ASSERT_TRUE(kvtest::Exists(archive)) << FilesUnder(folder).size();
  EXPECT_EQ(Names(FilesUnder(folder)), std::vector<std::string>{"Projekte.zip"}) << "left-overs beside the archive";

  EXPECT_EQ(RunTool({"unzip", "-tqq", "-P", password, archive}), 0) << "the archive does not open with its password";
  EXPECT_NE(RunTool({"unzip", "-tqq", "-P", "falsch", archive}), 0) << "the archive opens without its password";
  const std::string unpacked = m_dir.sub("ausgepackt");
  ASSERT_EQ(RunTool({"unzip", "-qq", "-P", password, archive, "-d", unpacked}), 0);
  EXPECT_EQ(FilesUnder(unpacked), FilesUnder(source));
  WorkflowScreenshot("11-zip-backup");
  Quit(*program);
}

KV_WORKFLOW_IN_BOTH_LANGUAGES(ZipBackup);

// ---------------------------------------------------------------------------
// The history's export: two runs on the history page, exported through the
// save dialog; the file is the report of the history the engine keeps, and
// its run lines are the rows the page shows.

class HistoryExport : public OutputWorkflow {};

TEST_P(HistoryExport, TheExportedLogIsTheHistory) {
  const std::string source = m_dir.sub("Dokumente"), target = m_dir.sub("Sicherung");
  fs::create_directories(source);
  fs::create_directories(m_dir.sub("Berichte"));
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) kvtest::WriteBytes(source + "/" + name, name);
  auto program = StartShown();
  // Started by hand only: no run of its own comes between the two.
  CreateBackup(*program, "Dokumente", source, target, ManualSchedule());
  GoToPage(0);
  RunFromCard("Dokumente", 3);
  const std::string success = T("Erfolgreich", "Successful");
  auto runsShown = [&](std::size_t count) {
    return WaitForProbe(
        [&](const ProbeDump& d) {
          const ProbeWindow* list = d.Control(IDC_KV_HISTORY_RUNS);
          return list && d.Items("row", list).size() == count;
        },
        kHungWait, std::to_string(count) + " runs on the history page");
  };
  GoToPage(2);
  runsShown(1);
  kvtest::WriteBytes(source + "/b.txt", "b, neu");
  GoToPage(0);
  // The card counts the newest run's copy, not both runs'.
  RunFromCard("Dokumente", 1);

  GoToPage(2);
  ProbeDump dump = runsShown(2);
  const ProbeWindow* list = dump.Control(IDC_KV_HISTORY_RUNS);
  ASSERT_TRUE(list) << dump.Texts();
  const auto rows = dump.Items("row", list);
  ASSERT_EQ(rows.size(), 2u) << dump.Texts();
  // Newest first: the run that copied one file and kept its old content
  // among the versions, then the first one.
  EXPECT_TRUE(Contains(rows[0]->value, " | Dokumente | " + T("Spiegeln", "Mirror") + " | ")) << rows[0]->value;
  EXPECT_TRUE(Contains(rows[0]->value, " | " + success + " | 1 | 0 | 1 | 0 | ")) << rows[0]->value;
  EXPECT_TRUE(Contains(rows[1]->value, " | " + success + " | 3 | 0 | 0 | 0 | ")) << rows[1]->value;

  ClickControl(IDC_KV_HISTORY_EXPORT);
  // Without an extension the text file's is added.
  AnswerFileDialog(*program, T("Protokoll exportieren", "Export log"), m_dir.sub("Berichte/Verlauf"));
  const std::string exported = m_dir.sub("Berichte/Verlauf.txt");
  const std::string told = T("Protokoll wurde exportiert.", "Log exported.");
  dump =
      WaitForProbe([&](const ProbeDump& d) { return d.Item("field", told) != nullptr; }, kHungWait, "\"" + told + "\"");
  ASSERT_TRUE(kvtest::Exists(exported)) << "no file " << exported;
  const std::string report = kvtest::ReadBytes(exported);

  // The engine's history of the backup, read from its state folder, is what
  // the file reports, in the language of the run.
  velm::MirrorPair pair;
  pair.src = kv::os::BytesToWide(source);
  pair.dst = kv::os::BytesToWide(target);
  std::vector<velm::RunRecord> runs;
  ASSERT_TRUE(velm::LoadRunHistory(velm::GetDefaultStateFolder(), pair, runs));
  ASSERT_EQ(runs.size(), 2u);
  if (English()) {
    ASSERT_TRUE(ActivateResourceModuleFile(CString((std::string(KV_BINARY_DIR) + "/language/english.res"))));
  }
  const std::wstring expected = velm::FormatRunHistory({pair}, {runs}, false);
  SetActiveResourceModule(nullptr);
  EXPECT_EQ(report, kv::os::WideToBytes(expected));

  // Its run lines are the page's rows, in the page's order.
  const auto lines = Lines(report);
  ASSERT_GE(lines.size(), 3u) << report;
  EXPECT_EQ(lines[0], source + " => " + target + "\r");
  std::vector<std::string> runLines;
  for (const std::string& line : lines)
    if (line.rfind("  ", 0) == 0 && Contains(line, T(" kopiert, ", " copied, "))) runLines.push_back(line);
  ASSERT_EQ(runLines.size(), rows.size()) << report;
  EXPECT_TRUE(Contains(runLines[0], ": 1" + T(" kopiert, 0 gelöscht, ", " copied, 0 deleted, "))) << runLines[0];
  EXPECT_TRUE(Contains(runLines[1], ": 3" + T(" kopiert, 0 gelöscht, ", " copied, 0 deleted, "))) << runLines[1];
  WorkflowScreenshot("12-history-export");
  Quit(*program);
}

KV_WORKFLOW_IN_BOTH_LANGUAGES(HistoryExport);

// ---------------------------------------------------------------------------
// The tray: the window closed while a backup runs goes to the tray and the
// backup goes on; a click on the icon brings the window back; the tray
// menu's exit ends the program, which leaves no process and no half-written
// file behind.

class TrayRun : public OutputWorkflow {
 protected:
  // Closes the main window and waits for the tray icon.
  std::optional<XWindowInfo> CloseToTray(const ChildProcess& program) {
    EXPECT_TRUE(m_x.SendCloseRequest(m_main->id));
    std::optional<XWindowInfo> icon;
    EXPECT_TRUE(WaitUntil([&] { return !IsShown(m_main->id) && (icon = TrayIcon(program)); }, kHungWait))
        << "the window did not go to the tray";
    return icon;
  }

  static std::uintmax_t BytesUnder(const std::string& root) {
    std::uintmax_t sum = 0;
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return 0;
    for (const auto& entry : fs::recursive_directory_iterator(root, ec))
      if (entry.is_regular_file(ec)) sum += entry.file_size(ec);
    return sum;
  }
};

TEST_P(TrayRun, TheBackupGoesOnBehindTheTrayAndTheTraysExitLeavesTheTargetWhole) {
  StartTrayHost();
  const std::string source = m_dir.sub("Filme"), target = m_dir.sub("Sicherung");
  fs::create_directories(source);
  // Forty files of 3 MiB at the low speed's 5 MiB/s: a run of 24 seconds,
  // which the exit from the tray ends after a few of them even on a loaded
  // machine (the test does not wait for the run's end). Ten files, a run
  // of six seconds, ended before the exit once when CI ran twelve window
  // tests at a time on 8 cores.
  for (unsigned k = 0; k < 40; ++k)
    kvtest::WriteBytes(source + "/teil-" + std::to_string(k) + ".bin", RandomBytes(3u << 20, k));
  auto program = StartShown();
  CreateBackup(*program, "Filme", source, target, ManualSchedule());
  // The speed is among the advanced options.
  ShowAdvancedOptions();
  ChooseEntry(*program, IDC_KV_DEF_SPEED, T("Niedrig", "Low"));
  // Saved, so that the exit has nothing to ask.
  SaveProjectAs(*program, m_dir.sub("Filme.xkvlprj"));

  GoToPage(0);
  ClickCardButton("Filme", CardActionStart);
  const std::string running = T("Sichert...", "Backing up...");
  WaitForProbe(
      [&](const ProbeDump& d) {
        const ProbeItem* c = Card(d, "Filme");
        return c && c->value == running;
      },
      kHungWait, "the run");
  auto icon = CloseToTray(*program);
  ASSERT_TRUE(icon);
  ASSERT_TRUE(program->Running()) << "the close box ended the program";
  // The run goes on while the window is hidden.
  const std::uintmax_t before = BytesUnder(target);
  EXPECT_TRUE(WaitUntil([&] { return BytesUnder(target) > before; }, kHungWait)) << "the run stopped behind the tray";
  WorkflowScreenshot("14-tray-hidden");

  // The icon brings the window back, with the run still on its card.
  ClickAt(icon->x + icon->width / 2, icon->y + icon->height / 2);
  EXPECT_TRUE(WaitUntil([&] { return IsShown(m_main->id) && !TrayIcon(*program); }, kHungWait))
      << "no window from the icon";
  ProbeDump dump = WaitForProbe([&](const ProbeDump& d) { return Card(d, "Filme") != nullptr; }, kHungWait, "the card");
  EXPECT_EQ(Card(dump, "Filme")->value, running) << dump.Texts();
  WorkflowScreenshot("14-tray-reopened");

  // Exit from the tray menu while the run still goes on.
  icon = CloseToTray(*program);
  ASSERT_TRUE(icon);
  EXPECT_LT(BytesUnder(target), BytesUnder(source)) << "the run ended before the exit";
  ClickAt(icon->x + icon->width / 2, icon->y + icon->height / 2, 3);
  const auto menu = WaitForTrayMenu(*program);
  ASSERT_TRUE(menu) << "no tray menu";
  // "Beenden" / "Exit" is the lower of the two items.
  ClickAt(menu->x + menu->width / 2, menu->y + menu->height * 3 / 4);
  ExpectExit(*program, 0, kHungWait);
  auto children = LiveChildrenOf(::getpid());
  children.erase(std::remove(children.begin(), children.end(), m_trayHost->Pid()), children.end());
  EXPECT_TRUE(children.empty()) << "the program left a process behind";

  // What reached the target is whole: every file there is its source's
  // copy, nothing half-written lies beside them.
  const auto sources = FilesUnder(source);
  const auto copies = FilesUnder(target);
  EXPECT_LT(copies.size(), sources.size()) << "the exit came after the run";
  EXPECT_FALSE(copies.empty()) << "nothing was backed up";
  for (const auto& [name, content] : copies) {
    const auto it = sources.find(name);
    ASSERT_NE(it, sources.end()) << "a file that is no copy: " << name;
    EXPECT_TRUE(it->second == content) << "a copy that is not whole: " << name;
  }
}

KV_WORKFLOW_IN_BOTH_LANGUAGES(TrayRun);

}  // namespace kve2e
