// Editing backups on the definitions page as a user does it: the editor's
// fields and the Active check box, the lock while a backup runs, saving and
// starting again; the default options under the rows that have no override
// of their own; the backups as text; and the excludes picked from the source.
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <thread>

#include "WorkflowFixture.h"
#include "engine/BackupJob.h"
#include "framework/model/ProjektDokument.h"
#include "framework/model/ProjektRoot.h"
#include "pages/BackupDefaultsDlg.h"
#include "pages/BackupExcludesDlg.h"
#include "pages/BackupTextDlg.h"
#include "pages/DefinitionLayout.h"
#include "pages/JobCardModel.h"
#include "platform/os/Encoding.h"

namespace kve2e {
namespace {

const std::string kBox = "Kelvaro";
// Twelve seconds at the low speed's 5 MiB/s.
constexpr std::size_t kFilmBytes = 60u << 20;

// The cells of a backup row as the probe joins them (column 0 holds only
// the check box).
std::vector<std::string> Cells(const ProbeItem& row) {
  std::vector<std::string> cells = SplitColumns(row.value);
  if (!cells.empty()) cells.erase(cells.begin());
  return cells;
}

// One row as name, source, target, mode, schedule, delete, warning and
// whether it is checked.
struct Row {
  std::vector<std::string> cells;
  bool checked = false;
  bool operator==(const Row&) const = default;
};

std::vector<Row> RowsOf(const ProbeDump& dump) {
  std::vector<Row> rows;
  if (const ProbeWindow* list = dump.Control(IDC_KV_DEF_LIST))
    for (const ProbeItem* r : dump.Items("row", list)) rows.push_back({Cells(*r), r->Has("checked")});
  return rows;
}

std::string Describe(const std::vector<Row>& rows) {
  std::ostringstream out;
  for (const Row& r : rows) {
    out << (r.checked ? "[x]" : "[ ]");
    for (const auto& c : r.cells) out << " | " << c;
    out << "\n";
  }
  return out.str();
}

std::string Narrow(const CString& s) { return kv::os::WideToBytes(s.GetStdString()); }

// The project as the file on the disk holds it.
struct SavedBackups {
  bool loaded = false;
  std::vector<velm::BackupJob> jobs;
  velm::MirrorOptions defaults;
};

SavedBackups ReadSaved(const std::string& path) {
  SavedBackups saved;
  CProjektDokument doc;
  saved.loaded = doc.OnOpenDocument(CString(kv::os::BytesToWide(path).c_str()));
  if (saved.loaded) {
    saved.jobs = doc.GetProjektRoot()->m_Backups;
    saved.defaults = doc.GetProjektRoot()->m_DefaultOptions;
  }
  return saved;
}

}  // namespace

class EditWorkflow : public WorkflowTest {
 protected:
  // The sample project, started; the definitions page shown.
  std::unique_ptr<ChildProcess> StartOnDefinitions(const std::vector<std::string>& args) {
    auto program = StartShown(args);
    GoToPage(1);
    WaitForProbe([](const ProbeDump& d) { return d.Control(IDC_KV_DEF_LIST) != nullptr; }, kHungWait,
                 "the backup list");
    return program;
  }

  ProbeDump WaitForRows(const std::function<bool(const std::vector<Row>&)>& pred, const std::string& what,
                        std::chrono::milliseconds timeout = kHungWait) {
    return WaitForProbe([&](const ProbeDump& d) { return pred(RowsOf(d)); }, timeout, what);
  }

  // A click on the check box at the start of the backup row with the index.
  using WorkflowTest::ClickRowCheckBox;
  void ClickRowCheckBox(const ProbeDump& dump, int nRow) {
    const ProbeWindow* list = dump.Control(IDC_KV_DEF_LIST);
    ASSERT_TRUE(list);
    const auto rows = dump.Items("row", list);
    ASSERT_LT(static_cast<std::size_t>(nRow), rows.size());
    WorkflowTest::ClickRowCheckBox(dump, *rows[static_cast<std::size_t>(nRow)]);
  }

  // A click in the middle of a row's name.
  void SelectRow(int nRow) {
    const ProbeDump dump = Probe();
    const ProbeWindow* list = dump.Control(IDC_KV_DEF_LIST);
    ASSERT_TRUE(list);
    const auto rows = dump.Items("row", list);
    const auto columns = dump.Items("column", list);
    ASSERT_LT(static_cast<std::size_t>(nRow), rows.size());
    ASSERT_GE(columns.size(), 2u);
    const ProbeItem& row = *rows[static_cast<std::size_t>(nRow)];
    ClickAt(row.x + columns[0]->width + columns[1]->width / 2, row.CenterY());
    WaitForProbe(
        [nRow](const ProbeDump& d) {
          const ProbeWindow* l = d.Control(IDC_KV_DEF_LIST);
          const auto r = l ? d.Items("row", l) : std::vector<const ProbeItem*>{};
          return static_cast<std::size_t>(nRow) < r.size() && r[static_cast<std::size_t>(nRow)]->Has("selected");
        },
        kHungWait, "row " + std::to_string(nRow) + " selected");
  }

  // Opens "Edit as text...", puts the text in place of what it shows and
  // applies it; the dialog's text as it was opened.
  std::string OpenTextDialog() {
    ClickControl(IDC_KV_DEF_EDIT_TEXT);
    const ProbeDump dump = WaitForProbe(
        [&](const ProbeDump& d) {
          return d.TopLevel(T("Sicherungen als Text bearbeiten", "Edit backups as text")) && d.Control(IDC_TEXT_EDIT);
        },
        kHungWait, "the text dialog");
    const ProbeWindow* edit = dump.Control(IDC_TEXT_EDIT);
    return edit ? edit->value : std::string();
  }

  // Types the text in place of the text field's one; each line break is the
  // Return key.
  void TypeLines(const ChildProcess& program, const std::string& text) {
    const ProbeDump dump = WaitForProbe([](const ProbeDump& d) { return d.Control(IDC_TEXT_EDIT) != nullptr; },
                                        kHungWait, "the text field");
    const ProbeWindow* edit = dump.Control(IDC_TEXT_EDIT);
    ASSERT_TRUE(edit);
    TypeInto(program, dump, *edit, "");
    std::size_t begin = 0;
    while (begin < text.size()) {
      const std::size_t end = std::min(text.find('\n', begin), text.size());
      if (end > begin) {
        EXPECT_EQ(RunTool({"xdotool", "type", "--delay", "10", text.substr(begin, end - begin)}), 0);
      }
      if (end < text.size()) {
        EXPECT_EQ(RunTool({"xdotool", "key", "--clearmodifiers", "Return"}), 0);
      }
      begin = end + 1;
    }
  }

  void ApplyText(const ChildProcess& program, const std::string& text) {
    TypeLines(program, text);
    WaitForProbe(
        [&](const ProbeDump& d) {
          const ProbeWindow* w = d.Control(IDC_TEXT_EDIT);
          return w && w->value == text;
        },
        kHungWait, "the typed text");
    ClickButton(T("Sicherungen übernehmen", "Apply backups"));
  }

  bool TextDialogShown(const ProbeDump& d) const {
    return d.TopLevel(T("Sicherungen als Text bearbeiten", "Edit backups as text")) != nullptr;
  }
};

// Workflow 7: the editor's fields and the Active check box write into the
// list, a running backup locks the editor and keeps its check box, and what
// was saved comes back after the program starts again.
class EditAndPersist : public EditWorkflow {};

TEST_P(EditAndPersist, TheEditorWritesTheListARunLocksItAndTheSavedListComesBack) {
  const std::string source = m_dir.sub("Fotos"), target = m_dir.sub("Ziel");
  kvtest::MakeDirs(source + "/2026");
  // Big enough that a run at the low speed lasts a few seconds.
  kvtest::WriteBytes(source + "/2026/film.bin", std::string(kFilmBytes, 'k'));
  kvtest::WriteBytes(source + "/liste.txt", "Urlaub");
  const std::string project = CopySampleProject("bearbeiten.xkvlprj");
  auto program = StartOnDefinitions({project});
  WaitForRows([](const std::vector<Row>& r) { return r.size() == 1 && !r[0].checked; }, "the sample's backup, off");

  TypeIntoControl(*program, IDC_KV_DEF_NAME, "Fotos");
  TypeIntoControl(*program, IDC_KV_DEF_SOURCE, source);
  TypeIntoControl(*program, IDC_KV_DEF_TARGET, target);
  ChooseEntry(*program, IDC_KV_DEF_SCHEDULE, T("Nur manuell", "Manual only"));
  ShowAdvancedOptions();
  ChooseEntry(*program, IDC_KV_DEF_SPEED, T("Niedrig", "Low"));
  const std::vector<std::string> cells{
      "Fotos", source, target, T("Spiegeln", "Mirror"), T("Manuell", "Manual"), T("Versionen", "Versions"), "OK"};
  ProbeDump dump =
      WaitForRows([&](const std::vector<Row>& r) { return r.size() == 1 && r[0].cells == cells; }, "the edited row");

  // The editor's Active box checks the row, the row's box clears the editor's.
  ClickControl(IDC_KV_DEF_ENABLED);
  dump = WaitForRows([](const std::vector<Row>& r) { return r.size() == 1 && r[0].checked; }, "the row checked");
  EXPECT_EQ(dump.Control(IDC_KV_DEF_ENABLED)->value, "1");
  ClickRowCheckBox(dump, 0);
  dump = WaitForProbe(
      [](const ProbeDump& d) {
        const auto rows = RowsOf(d);
        return rows.size() == 1 && !rows[0].checked && d.Control(IDC_KV_DEF_ENABLED)->value == "0";
      },
      kHungWait, "the row and the editor's box cleared");
  ClickRowCheckBox(dump, 0);
  WaitForProbe(
      [](const ProbeDump& d) {
        const auto rows = RowsOf(d);
        return rows.size() == 1 && rows[0].checked && d.Control(IDC_KV_DEF_ENABLED)->value == "1";
      },
      kHungWait, "the row and the editor's box checked again");
  // The target is not there before the first run, which makes it.
  EXPECT_EQ(Probe().Control(IDC_KV_DEF_WARNING)->label,
            T("\u2713 Konfiguration g\u00FCltig und einsatzbereit. Der Zielordner wird beim ersten Lauf angelegt.",
              "\u2713 Configuration valid and ready. The target folder will be created on the first run."));

  // A run, held by Pause: the editor is locked and the row keeps its box.
  GoToPage(0);
  ClickCardButton("Fotos", CardActionStart);
  WaitForBadge("Fotos", T("Sichert...", "Backing up..."), kHungWait);
  // A click while the card changes its buttons can miss; the user clicks
  // again while it still reads running.
  const std::string paused = T("Angehalten", "Paused"), running = T("Sichert...", "Backing up...");
  for (int attempt = 0; attempt < 3; ++attempt) {
    const ProbeDump now = Probe();
    const ProbeItem* card = now.Item("card");
    if (!card || card->value != running) break;
    ClickCardButton("Fotos", CardActionPause);
    if (WaitUntil(
            [&] {
              const ProbeDump later = Probe();
              const ProbeItem* c = later.Item("card");
              return c && c->value == paused;
            },
            3s, 200ms))
      break;
  }
  WaitForBadge("Fotos", paused, kHungWait);
  GoToPage(1);
  const std::string locked =
      T("Sicherung l\u00E4uft f\u00FCr dieses Paar \u2013 Bearbeitung ist w\u00E4hrenddessen gesperrt.",
        "Backup running for this pair \u2013 editing is locked while in progress.");
  dump = WaitForProbe(
      [&](const ProbeDump& d) {
        const ProbeWindow* warning = d.Control(IDC_KV_DEF_WARNING);
        return warning && warning->label == locked;
      },
      kHungWait, "the lock");
  for (unsigned id : {IDC_KV_DEF_NAME, IDC_KV_DEF_SOURCE, IDC_KV_DEF_TARGET, IDC_KV_DEF_ENABLED, IDC_KV_DEF_SCHEDULE,
                      IDC_KV_DEF_DELETE, IDC_KV_DEF_PREVIEW}) {
    ASSERT_TRUE(dump.Control(id)) << id;
    EXPECT_FALSE(dump.Control(id)->enabled) << id << " is editable while the backup runs";
  }
  EXPECT_TRUE(dump.Control(IDC_KV_DEF_DUPLICATE)->enabled);
  ClickRowCheckBox(dump, 0);
  std::this_thread::sleep_for(600ms);
  dump = Probe();
  ASSERT_EQ(RowsOf(dump).size(), 1u);
  EXPECT_TRUE(RowsOf(dump)[0].checked) << "the running backup's box was cleared";
  EXPECT_EQ(dump.Control(IDC_KV_DEF_NAME)->value, "Fotos");
  WorkflowScreenshot("07-edit-locked");

  // Resumed, the run ends and the editor opens again by itself.
  GoToPage(0);
  ClickCardButton("Fotos", CardActionPause);
  GoToPage(1);
  dump = WaitForProbe(
      [](const ProbeDump& d) {
        const ProbeWindow* name = d.Control(IDC_KV_DEF_NAME);
        return name && name->enabled;
      },
      kHungWait, "the editor unlocked after the run");
  EXPECT_EQ(dump.Control(IDC_KV_DEF_WARNING)->label,
            T("\u2713 Konfiguration g\u00FCltig und einsatzbereit.", "\u2713 Configuration valid and ready."));
  EXPECT_EQ(kvtest::ReadBytes(target + "/2026/film.bin").size(), kFilmBytes);
  EXPECT_EQ(kvtest::ReadBytes(target + "/liste.txt"), "Urlaub");
  const std::vector<Row> before = RowsOf(dump);
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].cells, cells);
  EXPECT_TRUE(before[0].checked);

  SaveProject(project);
  Quit(*program);
  const SavedBackups saved = ReadSaved(project);
  ASSERT_TRUE(saved.loaded);
  ASSERT_EQ(saved.jobs.size(), 1u);
  const velm::BackupJob& job = saved.jobs[0];
  EXPECT_EQ(Narrow(job.name), "Fotos");
  EXPECT_EQ(kv::os::WideToBytes(job.pair.src), source);
  EXPECT_EQ(kv::os::WideToBytes(job.pair.dst), target);
  EXPECT_TRUE(job.pair.enabled);
  EXPECT_TRUE(job.pair.run.has_value() && *job.pair.run == velm::Schedule::Manual);
  EXPECT_TRUE(job.pair.speed.has_value() && *job.pair.speed == velm::Speed::Low);

  // Started again without a file named, the program opens the last project.
  program = StartOnDefinitions({});
  dump = WaitForRows([&](const std::vector<Row>& r) { return r == before; }, "the saved list after the start");
  EXPECT_EQ(dump.Control(IDC_KV_DEF_NAME)->value, "Fotos");
  EXPECT_EQ(dump.Control(IDC_KV_DEF_SCHEDULE)->value, T("Nur manuell", "Manual only"));
  EXPECT_EQ(dump.Control(IDC_KV_DEF_ENABLED)->value, "1");
  WorkflowScreenshot("07-edit-and-persist");
  Quit(*program);
}

KV_WORKFLOW_IN_BOTH_LANGUAGES(EditAndPersist);

// Workflow 8: new default options change the rows that have no override of
// their own; an unusable daily time is refused with a message and the
// dialog stays open.
class DefaultOptions : public EditWorkflow {};

TEST_P(DefaultOptions, RowsWithoutOverridesFollowAndAnUnusableTimeIsRefused) {
  const std::string project = CopySampleProject("standard.xkvlprj");
  auto program = StartOnDefinitions({project});
  const std::string a = m_dir.sub("a"), b = m_dir.sub("b"), c = m_dir.sub("c");
  OpenTextDialog();
  ApplyText(*program, a + " => " + a + "-ziel\n" + b + " => " + b + "-ziel\n" + c + " => " + c + "-ziel\n");
  WaitForRows([](const std::vector<Row>& r) { return r.size() == 3; }, "three backups");
  // The second backup keeps its own mode, the third its own schedule.
  SelectRow(1);
  ShowAdvancedOptions();
  ChooseEntry(*program, IDC_KV_DEF_MODE, T("Aktualisieren", "Update"));
  SelectRow(2);
  ChooseEntry(*program, IDC_KV_DEF_SCHEDULE, T("Nur manuell", "Manual only"));
  const std::string mirror = T("Spiegeln", "Mirror"), update = T("Aktualisieren", "Update"),
                    continuous = T("Laufend", "Continuous"), manual = T("Manuell", "Manual");
  WaitForRows(
      [&](const std::vector<Row>& r) {
        return r.size() == 3 && r[0].cells[3] == mirror && r[0].cells[4] == continuous && r[1].cells[3] == update &&
               r[1].cells[4] == continuous && r[2].cells[3] == mirror && r[2].cells[4] == manual;
      },
      "the overrides in the rows");

  ClickControl(IDC_KV_DEF_DEFAULTS);
  WaitForProbe([](const ProbeDump& d) { return d.Control(IDC_DEF_MODE) != nullptr; }, kHungWait, "the default options");
  ChooseEntry(*program, IDC_DEF_MODE, T("Zwei-Wege (beide Richtungen)", "Two-way (both directions)"));
  ChooseEntry(*program, IDC_DEF_RUN, T("Täglich zu einer Uhrzeit", "Daily"));
  TypeIntoControl(*program, IDC_DEF_DAILY, "25:00");
  ClickButton(T("Einstellungen speichern", "Save settings"));
  const auto box = WaitForDialog(*program, kBox);
  ASSERT_TRUE(box) << "no message about the time";
  const std::string refused =
      T("Bitte eine g\u00FCltige Uhrzeit im Format HH:MM eingeben.", "Please enter a valid time in HH:MM format.");
  ProbeDump dump = Probe();
  EXPECT_TRUE(dump.ShowedMessage(refused)) << dump.Texts();
  PressKeys(box->id, "Return");
  dump = WaitForProbe(
      [](const ProbeDump& d) {
        const ProbeWindow* daily = d.Control(IDC_DEF_DAILY);
        return daily && daily->value == "25:00";
      },
      kHungWait, "the dialog still open with the time as typed");
  // Nothing was taken: the rows are as they were.
  std::vector<Row> rows = RowsOf(dump);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].cells[3], mirror);
  EXPECT_EQ(rows[0].cells[4], continuous);

  TypeIntoControl(*program, IDC_DEF_DAILY, "7.30");
  ClickButton(T("Einstellungen speichern", "Save settings"));
  const std::string twoWay = T("Zwei-Wege", "Two-way"), daily = T("T\u00E4glich 07:30", "Daily 07:30");
  dump = WaitForRows(
      [&](const std::vector<Row>& r) {
        return r.size() == 3 && r[0].cells[3] == twoWay && r[0].cells[4] == daily && r[1].cells[3] == update &&
               r[1].cells[4] == daily && r[2].cells[3] == twoWay && r[2].cells[4] == manual;
      },
      "the rows under the new defaults");
  EXPECT_FALSE(dump.Control(IDC_DEF_MODE)) << "the dialog is still open";
  WorkflowScreenshot("08-defaults");

  SaveProject(project);
  Quit(*program);
  const SavedBackups saved = ReadSaved(project);
  ASSERT_TRUE(saved.loaded);
  EXPECT_EQ(saved.defaults.mode, velm::SyncMode::TwoWay);
  EXPECT_EQ(saved.defaults.run, velm::Schedule::Daily);
  EXPECT_EQ(saved.defaults.dailyMinute, 7 * 60 + 30);
  ASSERT_EQ(saved.jobs.size(), 3u);
  EXPECT_FALSE(saved.jobs[0].pair.mode.has_value());
  EXPECT_FALSE(saved.jobs[0].pair.run.has_value());
  EXPECT_TRUE(saved.jobs[1].pair.mode.has_value() && *saved.jobs[1].pair.mode == velm::SyncMode::Update);
  EXPECT_TRUE(saved.jobs[2].pair.run.has_value() && *saved.jobs[2].pair.run == velm::Schedule::Manual);
}

KV_WORKFLOW_IN_BOTH_LANGUAGES(DefaultOptions);

// Workflow 9: the backups as text. The text as shown comes back with the
// same names, "#" turns a backup off, a new line gets a numbered name, and
// an unusable line is named with its number while nothing changes.
class EditAsText : public EditWorkflow {};

TEST_P(EditAsText, ARoundTripKeepsNamesAHashDisablesAndABadLineIsNamed) {
  const std::string project = CopySampleProject("text.xkvlprj");
  auto program = StartOnDefinitions({project});
  const std::string a = m_dir.sub("Fotos"), b = m_dir.sub("Musik"), c = m_dir.sub("Briefe");
  OpenTextDialog();
  ApplyText(*program, a + " => " + a + "-ziel\n" + b + " => " + b + "-ziel\n");
  WaitForRows([](const std::vector<Row>& r) { return r.size() == 2; }, "two backups");
  SelectRow(0);
  TypeIntoControl(*program, IDC_KV_DEF_NAME, "Fotos");
  SelectRow(1);
  TypeIntoControl(*program, IDC_KV_DEF_NAME, "Musik");
  ChooseEntry(*program, IDC_KV_DEF_SCHEDULE, T("Nur manuell", "Manual only"));
  WaitForRows(
      [](const std::vector<Row>& r) { return r.size() == 2 && r[0].cells[0] == "Fotos" && r[1].cells[0] == "Musik"; },
      "the names");

  // The text as the program writes it, changed by the user.
  std::string shown = OpenTextDialog();
  shown.erase(std::remove(shown.begin(), shown.end(), '\r'), shown.end());
  EXPECT_EQ(shown, a + " => " + a + "-ziel\n" + b + " => " + b + "-ziel\n");
  ApplyText(*program, "# " + shown + c + " => " + c + "-ziel\n");
  const std::string manual = T("Manuell", "Manual"), continuous = T("Laufend", "Continuous");
  ProbeDump dump = WaitForRows([&](const std::vector<Row>& r) { return r.size() == 3 && !TextDialogShown(Probe()); },
                               "three backups");
  std::vector<Row> rows = RowsOf(dump);
  ASSERT_EQ(rows.size(), 3u) << Describe(rows);
  EXPECT_EQ(rows[0].cells[0], "Fotos");
  EXPECT_EQ(rows[0].cells[1], a);
  EXPECT_FALSE(rows[0].checked) << "the line with # is on";
  EXPECT_EQ(rows[1].cells[0], "Musik");
  EXPECT_EQ(rows[1].cells[4], manual) << "the schedule of its own was lost";
  EXPECT_TRUE(rows[1].checked);
  EXPECT_EQ(rows[2].cells[0], T("Sicherung 3", "Backup 3"));
  EXPECT_EQ(rows[2].cells[1], c);
  EXPECT_EQ(rows[2].cells[4], continuous);
  EXPECT_TRUE(rows[2].checked);

  // A line without a target is named by its number; the text stays.
  OpenTextDialog();
  const std::string bad = a + " => " + a + "-ziel\n" + b + "\n";
  TypeLines(*program, bad);
  WaitForProbe(
      [&](const ProbeDump& d) {
        const ProbeWindow* w = d.Control(IDC_TEXT_EDIT);
        return w && w->value == bad;
      },
      kHungWait, "the typed text");
  ClickButton(T("Sicherungen übernehmen", "Apply backups"));
  const auto box = WaitForDialog(*program, kBox);
  ASSERT_TRUE(box) << "no message about the line";
  dump = Probe();
  EXPECT_TRUE(dump.ShowedMessage(T("Zeile 2 kann nicht verwendet werden", "Line 2 cannot be used"))) << dump.Texts();
  PressKeys(box->id, "Return");
  dump = WaitForProbe(
      [&](const ProbeDump& d) {
        const ProbeWindow* w = d.Control(IDC_TEXT_EDIT);
        return w && w->value == bad && !IsShown(box->id);
      },
      kHungWait, "the text dialog open with the text as typed");
  WorkflowScreenshot("09-edit-as-text-refused");
  ClickButton(T("Abbrechen", "Cancel"));
  dump = WaitForProbe([&](const ProbeDump& d) { return !TextDialogShown(d); }, kHungWait, "the text dialog closed");
  EXPECT_EQ(RowsOf(dump), rows) << "a refused text changed the list";
  WorkflowScreenshot("09-edit-as-text");

  SaveProject(project);
  Quit(*program);
  const SavedBackups saved = ReadSaved(project);
  ASSERT_TRUE(saved.loaded);
  ASSERT_EQ(saved.jobs.size(), 3u);
  EXPECT_EQ(Narrow(saved.jobs[0].name), "Fotos");
  EXPECT_FALSE(saved.jobs[0].pair.enabled);
  EXPECT_EQ(Narrow(saved.jobs[1].name), "Musik");
  EXPECT_TRUE(saved.jobs[1].pair.enabled);
  EXPECT_TRUE(saved.jobs[1].pair.run.has_value() && *saved.jobs[1].pair.run == velm::Schedule::Manual);
  EXPECT_EQ(Narrow(saved.jobs[2].name), T("Sicherung 3", "Backup 3"));
  EXPECT_EQ(kv::os::WideToBytes(saved.jobs[2].pair.dst), c + "-ziel");
}

KV_WORKFLOW_IN_BOTH_LANGUAGES(EditAsText);

// Workflow 10: a folder unchecked in the excludes picker is left out of the
// next run.
class Excludes : public EditWorkflow {};

TEST_P(Excludes, AnUncheckedFolderIsSkippedByTheNextRun) {
  const std::string source = m_dir.sub("Projekt"), target = m_dir.sub("Projekt-Sicherung");
  kvtest::MakeDirs(source + "/build");
  kvtest::MakeDirs(source + "/src");
  kvtest::WriteBytes(source + "/build/main.o", "objekt");
  kvtest::WriteBytes(source + "/build/app.o", "objekt");
  kvtest::WriteBytes(source + "/src/main.cpp", "int main() {}");
  kvtest::WriteBytes(source + "/LIESMICH.txt", "Hallo");
  const std::string project = CopySampleProject("ausnahmen.xkvlprj");
  auto program = StartOnDefinitions({project});
  TypeIntoControl(*program, IDC_KV_DEF_SOURCE, source);
  TypeIntoControl(*program, IDC_KV_DEF_TARGET, target);
  ChooseEntry(*program, IDC_KV_DEF_SCHEDULE, T("Nur manuell", "Manual only"));
  ShowAdvancedOptions();

  ClickControl(IDC_KV_DEF_PICK_EXCLUDES);
  ProbeDump dump = WaitForProbe(
      [](const ProbeDump& d) {
        const ProbeWindow* tree = d.Control(IDC_EXCL_FOLDERS);
        return tree && d.Item("tree", "build (2)", tree) && d.Item("tree", "src (1)", tree);
      },
      kHungWait, "the source's folders");
  const ProbeWindow* extensions = dump.Control(IDC_EXCL_EXTENSIONS);
  ASSERT_TRUE(extensions);
  std::vector<std::string> listed;
  for (const ProbeItem* r : dump.Items("row", extensions)) listed.push_back(r->text);
  EXPECT_EQ(listed, (std::vector<std::string>{".cpp", ".o", ".txt"}));
  const ProbeItem* build = dump.Item("tree", "build (2)", dump.Control(IDC_EXCL_FOLDERS));
  ASSERT_TRUE(build->Has("checked")) << "a folder starts excluded";
  // The check box stands left of the folder's name.
  ClickAt(build->x - 12, build->CenterY());
  dump = WaitForProbe(
      [](const ProbeDump& d) {
        const ProbeWindow* tree = d.Control(IDC_EXCL_FOLDERS);
        const ProbeItem* item = tree ? d.Item("tree", "build (2)", tree) : nullptr;
        const ProbeWindow* ext = d.Control(IDC_EXCL_EXTENSIONS);
        return item && !item->Has("checked") && ext && d.Items("row", ext).size() == 2;
      },
      kHungWait, "build unchecked and its .o files no longer counted");
  WorkflowScreenshot("10-excludes-picker");
  ClickButton(T("Ausnahmen übernehmen", "Apply excludes"));
  dump = WaitForProbe(
      [](const ProbeDump& d) {
        const ProbeWindow* excludes = d.Control(IDC_KV_DEF_EXCLUDES);
        return excludes && excludes->value == "/build" && !d.Control(IDC_EXCL_FOLDERS);
      },
      kHungWait, "the excludes field");

  GoToPage(0);
  ClickCardButton("Dokumente", CardActionStart);
  WaitForBadge("Dokumente", T("Aktuell", "Up to date"), kHungWait);
  EXPECT_EQ(kvtest::ReadBytes(target + "/src/main.cpp"), "int main() {}");
  EXPECT_EQ(kvtest::ReadBytes(target + "/LIESMICH.txt"), "Hallo");
  EXPECT_FALSE(kvtest::Exists(target + "/build")) << "the excluded folder was copied";
  WorkflowScreenshot("10-excludes");

  SaveProject(project);
  Quit(*program);
  const SavedBackups saved = ReadSaved(project);
  ASSERT_TRUE(saved.loaded);
  ASSERT_EQ(saved.jobs.size(), 1u);
  EXPECT_TRUE(saved.jobs[0].pair.excludes.has_value() && *saved.jobs[0].pair.excludes == L"/build");
}

KV_WORKFLOW_IN_BOTH_LANGUAGES(Excludes);

}  // namespace kve2e
