/*
 * Tests the program's self-test from two sides. Some tests start the built program with the switch
 * and judge its exit code and the report it leaves in the temporary folder; others call the check
 * functions in this process with a SelfTestReport and count its lines and failures. The fixture
 * makes folders of its own and puts them into the environment, which the started program inherits,
 * so folders and variables must be ready before RunProgram is called. ReportLines then turns the
 * report into lines for the helpers that search them.
 */
#include "app/SelfTest.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "framework/model/Eintrag.h"
#include "framework/model/Ordner.h"
#include "framework/model/ProjektDokument.h"
#include "framework/model/ProjektRoot.h"
#include "framework/util/ProgramFolders.h"
#include "platform/mfc/Collections.h"
#include "platform/os/Encoding.h"
#include "support/EnvGuard.h"
#include "support/TempDir.h"

// POSIX leaves this declaration to the program. RunProgram hands it to the child, which is how the
// guards' variables get there.
extern char** environ;

namespace {

// Both paths rest on macros that the build has to define as string literals.
const std::string kProgram = (std::string(KV_BINARY_DIR) + "/Kelvaro");
const std::string kShippedSample = (std::string(KV_SOURCE_DIR) + "/Projekt/Beispielprojekt.xkvlprj");

// The temporary, state and configuration folders of every test are its own,
// so that no run touches the user's files or another run's report.
struct SelfTestTest : testing::Test {
  kvtest::TempDir dir;
  std::string tmp = dir.sub("tmp");
  std::string report = tmp + "/Kelvaro_selftest.txt";
  // Pointers, because the guards can be set only once the folders exist. Declared after dir, they
  // are destroyed before it, so the variables stop naming the folders before dir goes.
  std::unique_ptr<kvtest::EnvGuard> tmpEnv, stateEnv, configEnv;

  SelfTestTest() {
    kvtest::MakeDirs(tmp);
    kvtest::MakeDirs(dir.sub("state"));
    kvtest::MakeDirs(dir.sub("config"));
    tmpEnv = std::make_unique<kvtest::EnvGuard>("TMPDIR", tmp);
    stateEnv = std::make_unique<kvtest::EnvGuard>("XDG_STATE_HOME", dir.sub("state"));
    configEnv = std::make_unique<kvtest::EnvGuard>("XDG_CONFIG_HOME", dir.sub("config"));
  }

  // The exit code stays -1 when the program could not be started or waited for; a program that
  // ended by itself gives 0 to 255.
  struct Run {
    int exitCode = -1;
    double seconds = 0;
  };
  // The program with the arguments, without a display; the exit code.
  static Run RunProgram(const std::string& program, const std::vector<std::string>& args) {
    // Both guards must be in place before the spawn, since the child gets the environment as it is
    // at that moment.
    kvtest::EnvGuard noDisplay("DISPLAY", std::nullopt);
    kvtest::EnvGuard noWayland("WAYLAND_DISPLAY", std::nullopt);
    // The array borrows the strings' memory, which program and args keep alive until the return.
    // posix_spawn wants non-const pointers but leaves the texts alone; the list must begin with
    // the program's name and end with a null pointer.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    Run run;
    // posix_spawn returns the error number itself, so anything but 0 means that no child exists to
    // wait for.
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return run;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A death by signal is reported the way shells do it: signal 11 gives 139, signal 6 gives 134,
    // which cannot be mistaken for the 0 or 1 of a finished self-test.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
  }

  // The report's lines; every line must end in CR LF.
  std::vector<std::string> ReportLines() const {
    // Walks the text from one CR LF to the next: "a\r\nb\r\n" finds ends at 1 and 4, moves begin
    // to 3 and then 6, and stops with two lines. EXPECT is used throughout because ASSERT cannot
    // leave a function that returns a value; the break does that job for an unfinished last line.
    const std::string text = kvtest::ReadBytes(report);
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
      const std::size_t end = text.find("\r\n", begin);
      EXPECT_NE(end, std::string::npos) << "the last line has no CR LF";
      if (end == std::string::npos) break;
      std::string line = text.substr(begin, end - begin);
      // A CR or LF inside a line is one that stood alone, without its partner.
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
      EXPECT_EQ(line.find('\r'), std::string::npos) << line;
      lines.push_back(std::move(line));
      begin = end + 2;
    }
    return lines;
  }
};

int CountPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  int n = 0;
  // rfind with position 0 tries the very start and nowhere else, so this is a "starts with" test.
  for (const auto& l : lines) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  for (const auto& l : lines)
    if (l == line) return true;
  return false;
}

bool HasLine(const SelfTestReport& report, const wchar_t* line) {
  for (const auto& l : report.GetLines())
    if (l == line) return true;
  return false;
}

// The names in a folder.
std::vector<std::string> Listing(const std::string& folder) {
  // The iterator leaves out "." and "..", and its order is unspecified; comparing the result
  // directly suits folders with at most one file.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  return names;
}

// The folder must exist and hold at least one entry, since nothing is checked for null on the way.
// The document keeps ownership of what is returned.
CEintrag* FirstEntry(CProjektDokument& doc, int folder = 0) {
  auto* pFolder = DYNAMIC_DOWNCAST(COrdner, doc.GetProjektRoot()->GetFolderArray()->GetAt(folder));
  return DYNAMIC_DOWNCAST(CEintrag, pFolder->GetEntryArray()->GetAt(0));
}

}  // namespace

TEST_F(SelfTestTest, TheProgramPassesWithoutADisplayAndReportsEveryCheck) {
  const Run run = RunProgram(kProgram, {"-SELFTEST"});
  // The time is printed and recorded for information; no limit is set on it.
  std::cout << "Kelvaro -SELFTEST took " << run.seconds << " s\n";
  RecordProperty("selftest_seconds", std::to_string(run.seconds));
  EXPECT_EQ(run.exitCode, 0);

  const auto lines = ReportLines();
  // Must stop the test if it fails: front() and back() are undefined on an empty vector. Three
  // lines are the least a run can have, namely title, one check and verdict.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "Kelvaro Selbsttest");
  EXPECT_EQ(lines.back(), "Selbsttest bestanden.");
  // Runs over the lines between the title and the verdict, so a failed check shows up with its own
  // text.
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].rfind("[OK] ", 0), 0u) << lines[i];
  // Save, load and the 24 comparisons of the test project in both forms.
  EXPECT_EQ(CountPrefix(lines, "[OK] .kvlprj: "), 26);
  EXPECT_EQ(CountPrefix(lines, "[OK] .xkvlprj: "), 26);
  // The counts above would not notice a reworded line, so some are compared in full, from the
  // different groups of checks.
  for (const char* line : {"[OK] Testprojekt: 6 Eintraege angelegt",
                           "[OK] .kvlprj: Speichern",
                           "[OK] .kvlprj: Laden",
                           "[OK] .kvlprj: Beschreibung (Zeilenumbruch/Anfuehrungszeichen)",
                           "[OK] .xkvlprj: Eintragsfelder",
                           "[OK] Beispielprojekt: XML laden",
                           "[OK] Beispielprojekt: 4 Eintraege",
                           "[OK] Beispielprojekt .xkvlprj -> .xkvlprj: Laden",
                           "[OK] Beispielprojekt -> .kvlprj: Eintragsfelder",
                           "[OK] Phase: leer -> Anlegen",
                           "[OK] Phase: alle abgeschlossen -> Auswerten",
                           "[OK] Phase: Projekt mit aktiven Eintraegen -> Durchfuehren",
                           "[OK] Phase: Ordner mit Entwuerfen -> Planen",
                           "[OK] Phase: Auswahl Eintrag nutzt Elternordner",
                           "[OK] Phase: Auswahl Wurzel nutzt Gesamtprojekt",
                           "[OK] Wurzel bleibt: Zeiger der Wurzel unveraendert",
                           "[OK] Wurzel bleibt: Dokumentzeiger gesetzt",
                           "[OK] Wurzel bleibt: Elternzeiger der Ordner zeigen auf die Wurzel",
                           "[OK] Englische Ressourcen: laden",
                           "[OK] Englische Ressourcen: englische Texte"}) {
    EXPECT_TRUE(Has(lines, line)) << line;
  }
  // The 24 are the lines CompareProjects adds for a whole test project; the five are this group's
  // own, such as the unchanged root pointer.
  EXPECT_EQ(CountPrefix(lines, "[OK] Wurzel bleibt: "), 5 + 24);
  // The round-trip files went with their private folder; only the report stays.
  EXPECT_EQ(Listing(tmp), std::vector<std::string>{"Kelvaro_selftest.txt"});
}

TEST_F(SelfTestTest, ABrokenOrWrongSampleProjectFailsTheRun) {
  // The program is copied into a folder of its own, where it finds the
  // sample project (and its English resources) beside itself.
  const std::string program = dir.sub("prog/Kelvaro");
  kvtest::MakeDirs(dir.sub("prog/Projekt"));
  kvtest::MakeDirs(dir.sub("prog/language"));
  std::filesystem::copy_file(kProgram, program);
  std::filesystem::copy_file((std::string(KV_BINARY_DIR) + "/language/english.res"),
                             dir.sub("prog/language/english.res"));
  const std::string sample = dir.sub("prog/Projekt/Beispielprojekt.xkvlprj");

  // Declared outside the block because the table below keeps a pointer into its text.
  std::string threeEntries;
  {
    CXMLProjektDokument doc;
    ASSERT_TRUE(doc.OnOpenDocument(CString(kShippedSample)));
    auto* pFolder = DYNAMIC_DOWNCAST(COrdner, doc.GetProjektRoot()->GetFolderArray()->GetAt(0));
    ASSERT_TRUE(pFolder && pFolder->GetEntryArray() && pFolder->GetEntryArray()->GetSize() > 0);
    // The array holds plain pointers: delete frees the entry but leaves its slot, so RemoveAt has
    // to follow before CountEntries and the writer walk the array.
    delete pFolder->GetEntryArray()->GetAt(0);
    pFolder->GetEntryArray()->RemoveAt(0);
    ASSERT_EQ(doc.GetProjektRoot()->CountEntries(), 3u);
    threeEntries = doc.StoreXmlProjectText();
  }
  const struct {
    const char* what;
    const char* content;  // null: no sample at all
    const char* failed;
  } cases[] = {
      {"cut off", "<?xml version=\"1.0\"?>\n<KelvaroProject><ProjektRoot TypeOf=\"ProjektRoot\"",
       "[FEHLER] Beispielprojekt: XML laden"},
      {"empty", "", "[FEHLER] Beispielprojekt: XML laden"},
      {"missing", nullptr, "[FEHLER] Beispielprojekt: XML laden"},
      {"three entries", threeEntries.c_str(), "[FEHLER] Beispielprojekt: 4 Eintraege"},
  };
  for (const auto& c : cases) {
    // Clears the file of the case before, which is what makes the "missing" case true. In the
    // first round there is none yet, and remove just returns false.
    std::filesystem::remove(sample);
    if (c.content) kvtest::WriteBytes(sample, c.content);
    // Also shows that the switch is taken with a slash and in small letters.
    const Run run = RunProgram(program, {"/selftest"});
    EXPECT_EQ(run.exitCode, 1) << c.what;
    const auto lines = ReportLines();
    // Exactly one failure: a sample that cannot be loaded must not drag further failed lines
    // behind it.
    EXPECT_EQ(CountPrefix(lines, "[FEHLER] "), 1) << c.what;
    EXPECT_TRUE(Has(lines, c.failed)) << c.what;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Selbsttest FEHLGESCHLAGEN.") << c.what;
    // The rest of the run went on.
    EXPECT_TRUE(Has(lines, "[OK] Wurzel bleibt: .kvlprj laden")) << c.what;
  }
}

TEST_F(SelfTestTest, TheReportReplacesWhatWasLeftAtItsNameWithoutWritingThroughIt) {
  const std::string victim = dir.sub("victim.txt");
  kvtest::WriteBytes(victim, "keep me");
  // The link stands where the report will go. A program that simply opened that name for writing
  // would overwrite the victim.
  ASSERT_EQ(::symlink(victim.c_str(), report.c_str()), 0);

  EXPECT_EQ(RunProgram(kProgram, {"-SELFTEST"}).exitCode, 0);
  EXPECT_EQ(kvtest::ReadBytes(victim), "keep me");
  // lstat looks at the name itself; stat would follow a link and report a regular file either way.
  struct stat st {};
  ASSERT_EQ(::lstat(report.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  const auto first = ReportLines();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.back(), "Selbsttest bestanden.");

  // A second run leaves exactly one report, the new one.
  kvtest::WriteBytes(report, std::string("old report\r\n"));
  EXPECT_EQ(RunProgram(kProgram, {"-SELFTEST"}).exitCode, 0);
  // The same lines again, so the report may not hold anything that changes from run to run, such
  // as a time.
  EXPECT_EQ(ReportLines(), first);
  EXPECT_EQ(Listing(tmp), std::vector<std::string>{"Kelvaro_selftest.txt"});
}

TEST_F(SelfTestTest, OnlyTheWholeSwitchStartsTheSelfTest) {
  // Near misses: a longer word, no leading sign, and one dash too many.
  for (const char* arg : {"-SELFTESTS", "SELFTEST", "--SELFTEST"}) {
    // A self-test started by mistake would pass with 0 and leave a report; both signs must be
    // absent.
    EXPECT_NE(RunProgram(kProgram, {arg}).exitCode, 0) << arg;
    EXPECT_FALSE(kvtest::Exists(report)) << arg;
  }
}

// The English module as the program finds it; missing, or the German texts
// under its name, each fail the self-test.
TEST_F(SelfTestTest, TheEnglishResourcesMustBeFoundAndEnglish) {
  // The last two cases differ only in the text under number 19077, so the verdict turns on that
  // text. A file with this one line is enough to pass.
  const struct {
    const char* content;  // null: no file
    int failures;
    const wchar_t* failed;
  } cases[] = {
      {nullptr, 1, L"[FEHLER] Englische Ressourcen: laden"},
      {"19077\tDatumsformat\n", 1, L"[FEHLER] Englische Ressourcen: englische Texte"},
      {"19077\tDate format\n", 0, nullptr},
  };
  for (const auto& c : cases) {
    // A new folder each round, so that no english.res is left from the case before.
    kvtest::TempDir prog;
    if (c.content) {
      kvtest::MakeDirs(prog.sub("language"));
      kvtest::WriteBytes(prog.sub("language/english.res"), c.content);
    }
    SetProgramDirectory(CString(prog.path()));
    SelfTestReport report(CString(dir.sub("english.txt")));
    CheckEnglishResources(report);
    // Set back before the expectations, so the program directory does not keep pointing at a
    // folder that goes at the end of the round.
    SetProgramDirectory(CString());
    const char* label = c.content ? c.content : "no file";
    EXPECT_EQ(report.GetFailures(), c.failures) << label;
    if (c.failed) {
      EXPECT_TRUE(HasLine(report, c.failed)) << label;
    }
  }
}

// Shifts one date of an otherwise equal project by a fraction of a second to either side of the
// half-second limit.
TEST_F(SelfTestTest, DatesWithinHalfASecondCompareEqual) {
  const struct {
    double seconds;
    bool equal;
  } cases[] = {{0.4, true}, {-0.4, true}, {0.6, false}, {-0.6, false}, {0, true}};
  for (const auto& c : cases) {
    CProjektDokument a, b;
    BuildTestProject(&a);
    BuildTestProject(&b);
    CEintrag* pEntry = FirstEntry(b, 1);
    // m_dt counts in days, so seconds are divided by the 86400 of a day; 0.4 s is about 0.0000046.
    pEntry->m_Datum.m_dt += c.seconds / 86400.0;
    SelfTestReport report(CString(dir.sub("dates.txt")));
    CompareProjects(report, &a, &b, L"Datum");
    // A comparison adds its line whether it passes or fails, so the count is 24 in each case.
    EXPECT_EQ(report.GetLines().size(), 24u) << c.seconds;
    EXPECT_EQ(report.GetFailures(), c.equal ? 0 : 1) << c.seconds;
    EXPECT_EQ(HasLine(report, L"[FEHLER] Datum: Eintragsfelder"), !c.equal) << c.seconds;
  }
}

TEST_F(SelfTestTest, EachDifferenceFailsItsOwnComparison) {
  const struct {
    const char* what;
    // The lambdas capture nothing, which is what lets them convert to this plain function pointer.
    void (*change)(CProjektDokument&);
    const wchar_t* failed;
  } cases[] = {
      {"name", [](CProjektDokument& d) { d.GetProjektRoot()->m_strBezeichnung = L"Roundtrip AOU"; },
       L"[FEHLER] L: Projektname (Umlaute/Sonderzeichen)"},
      {"description", [](CProjektDokument& d) { d.GetProjektRoot()->m_strBeschreibung = L"Zeile 1\nZeile 2"; },
       L"[FEHLER] L: Beschreibung (Zeilenumbruch/Anfuehrungszeichen)"},
      {"sort flag",
       [](CProjektDokument& d) {
         DYNAMIC_DOWNCAST(COrdner, d.GetProjektRoot()->GetFolderArray()->GetAt(1))->m_bAlphabetischSortieren = 1;
       },
       L"[FEHLER] L: Ordnerfelder"},
      {"note", [](CProjektDokument& d) { FirstEntry(d)->m_strNotiz = L"Notiz"; }, L"[FEHLER] L: Eintragsfelder"},
      {"null date", [](CProjektDokument& d) { FirstEntry(d)->m_Datum.SetStatus(COleDateTime::null); },
       L"[FEHLER] L: Eintragsfelder"},
      {"active", [](CProjektDokument& d) { FirstEntry(d)->m_bAktiv = FALSE; }, L"[FEHLER] L: Eintragsfelder"},
  };
  for (const auto& c : cases) {
    // Two new projects per case, so that the changes do not add up and the count below can be
    // exactly one.
    CProjektDokument a, b;
    BuildTestProject(&a);
    BuildTestProject(&b);
    c.change(b);
    SelfTestReport report(CString(dir.sub("diff.txt")));
    CompareProjects(report, &a, &b, L"L");
    EXPECT_EQ(report.GetFailures(), 1) << c.what;
    EXPECT_TRUE(HasLine(report, c.failed)) << c.what;
  }

  // A project with a folder fewer compares the folders both have.
  CProjektDokument a, b;
  BuildTestProject(&a);
  // b is otherwise left as a new document. Giving it the same name keeps the name comparison out
  // of the failures counted below.
  b.GetProjektRoot()->m_strBezeichnung = a.GetProjektRoot()->m_strBezeichnung;
  SelfTestReport report(CString(dir.sub("empty.txt")));
  CompareProjects(report, &a, &b, L"L");
  // Six lines instead of 24: the comparisons made per folder and per entry fall away.
  EXPECT_EQ(report.GetLines().size(), 6u);
  EXPECT_EQ(report.GetFailures(), 4);  // author, description, entry and folder counts
}

TEST_F(SelfTestTest, RoundTripFilesLiveOnlyInAPrivateFolderThatGoes) {
  // Without a SelfTestScratchFolder alive there is no place for such files, and the path comes
  // back empty.
  EXPECT_EQ(GetSelfTestTempPath(L"x.kvlprj"), L"");
  {
    // Without a private folder nothing is saved into the shared one.
    CProjektDokument doc;
    BuildTestProject(&doc);
    SelfTestReport report(CString(dir.sub("r.txt")));
    BinaryRoundTrip(report, &doc, L"Kelvaro_selftest.kvlprj", L".kvlprj");
    EXPECT_EQ(report.GetFailures(), 1);
    // The failed save is the sole line: the round trip ends there and neither loads nor compares.
    EXPECT_EQ(report.GetLines(), std::vector<CString>{L"[FEHLER] .kvlprj: Speichern"});
  }
  std::string folder;
  {
    // This object's lifetime is the folder's: while it exists GetSelfTestTempPath answers with
    // paths inside it, and its destructor removes the folder.
    SelfTestScratchFolder scratch;
    // Kept outside the block, since the name is needed after scratch is gone.
    folder = kv::os::WideToBytes(scratch.GetPath().GetStdString());
    ASSERT_EQ(folder.rfind(tmp + "/Kelvaro_selftest.", 0), 0u) << folder;
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask leaves the permission bits: all rights for the owner and none for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(GetSelfTestTempPath(L"a.kvlprj"), CString(kv::os::BytesToWide(folder)) + L"/a.kvlprj");

    CXMLProjektDokument doc;
    BuildTestProject(&doc);
    SelfTestReport report(CString(dir.sub("r.txt")));
    XmlRoundTrip(report, &doc, L"Kelvaro_selftest.xkvlprj", L".xkvlprj");
    EXPECT_EQ(report.GetFailures(), 0);
    EXPECT_EQ(report.GetLines().size(), 26u);
    EXPECT_TRUE(Listing(folder).empty());  // the round trip removes its file
    // Left on purpose, to show that the folder goes even when it is not empty.
    kvtest::WriteBytes(folder + "/left.kvlprj", "x");
  }
  EXPECT_FALSE(kvtest::Exists(folder));
  EXPECT_EQ(GetSelfTestTempPath(L"x.kvlprj"), L"");
}

TEST_F(SelfTestTest, ThePhaseFollowsTheEntriesStates) {
  // No entries, or a negative total, means Anlegen. One active entry decides for Durchfuehren even
  // beside a draft (3 with 1/1/1). With none active, a draft decides for Planen even beside a
  // completed one (2 with 1/0/1). Auswerten is left for the case where all are completed.
  const struct {
    int total, drafts, active, completed, phase;
  } cases[] = {
      {0, 0, 0, 0, kPhaseAnlegen},      {-1, 0, 0, 0, kPhaseAnlegen},     {2, 2, 0, 0, kPhasePlanen},
      {3, 1, 1, 1, kPhaseDurchfuehren}, {1, 0, 1, 0, kPhaseDurchfuehren}, {2, 1, 0, 1, kPhasePlanen},
      {2, 0, 0, 2, kPhaseAuswerten},
  };
  for (const auto& c : cases) {
    EntryStatistics s;
    s.nTotal = c.total;
    s.nDrafts = c.drafts;
    s.nActive = c.active;
    s.nCompleted = c.completed;
    EXPECT_EQ(ProjectPhaseFromStatistics(s), c.phase) << c.total << c.drafts << c.active << c.completed;
  }
}

TEST_F(SelfTestTest, TheShippedSampleIsAnXmlProjectOfFourEntriesAsTheProgramWritesIt) {
  CXMLProjektDokument doc;
  ASSERT_TRUE(doc.OnOpenDocument(CString(kShippedSample)));
  EXPECT_EQ(doc.GetProjektRoot()->CountEntries(), 4u);
  // Loading and storing must give the same bytes, so a change to the XML writer's format also
  // calls for a new sample file.
  EXPECT_EQ(doc.StoreXmlProjectText(), kvtest::ReadBytes(kShippedSample));
  // The build puts it beside the program.
  EXPECT_EQ(kvtest::ReadBytes((std::string(KV_BINARY_DIR) + "/Projekt/Beispielprojekt.xkvlprj")),
            kvtest::ReadBytes(kShippedSample));
}
