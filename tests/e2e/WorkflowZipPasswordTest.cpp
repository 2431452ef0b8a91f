// A ZIP backup with a password, with the real program and no keyring on the
// desktop (the test's X session has no session bus): a password not saved
// keeps the backup encrypted across a restart, the card and the history say
// that it is missing and the run is refused until it is entered; ticking
// "Save password" asks before the password goes into the project file.
#include <filesystem>

#include "WorkflowFixture.h"
#include "XSession.h"
#include "pages/DefinitionLayout.h"
#include "pages/HistoryView.h"
#include "pages/JobCardModel.h"

namespace kve2e {

namespace fs = std::filesystem;

namespace {

class ZipPassword : public WorkflowTest {
 protected:
  std::string Missing() const {
    return T("ZIP-Passwort fehlt: bitte im Editor eingeben", "ZIP password missing: enter it in the editor");
  }

  // A ZIP backup "Vertraege" of a folder with one file, its password typed.
  void CreateZipBackup(const ChildProcess& program, const std::string& source, const std::string& target,
                       const std::string& password) {
    fs::create_directories(source);
    kvtest::WriteBytes(source + "/Kuendigung.txt", "vertraulich\n");
    CreateBackup(program, "Vertraege", source, target);
    ShowAdvancedOptions();
    ClickControl(IDC_KV_DEF_ZIP);
    WaitForProbe(
        [](const ProbeDump& d) {
          const ProbeWindow* pw = d.Control(IDC_KV_DEF_ZIP_PASSWORD);
          return pw && pw->enabled;
        },
        kHungWait, "the password field enabled");
    TypeIntoControl(program, IDC_KV_DEF_ZIP_PASSWORD, password);
    WaitForProbe([&](const ProbeDump& d) { return RowOf(d, IDC_KV_DEF_LIST, T("ZIP (Passwort)", "ZIP (Pwd)")); },
                 kHungWait, "the row of the ZIP backup");
  }

  // The history page's rows that name the text.
  std::string HistoryRowWith(const std::string& text) {
    GoToPage(2);
    std::string found;
    WaitForProbe(
        [&](const ProbeDump& d) {
          const ProbeWindow* list = d.Control(IDC_KV_HISTORY_RUNS);
          if (!list) return false;
          for (const ProbeItem& item : list->items)
            if (item.kind == "row" && Contains(item.value, text)) found = item.value;
          if (!found.empty()) return true;
          if (const ProbeWindow* refresh = d.Control(IDC_KV_HISTORY_REFRESH)) Click(*refresh);
          return false;
        },
        kHungWait, "a history row \"" + text + "\"");
    return found;
  }
};

TEST_P(ZipPassword, APasswordNotSavedKeepsTheBackupEncryptedAndRefusedUntilEntered) {
  const std::string source = m_dir.sub("Vertraege"), target = m_dir.sub("Archiv");
  const std::string project = m_dir.sub("Vertraege.xkvlprj");
  const std::string password = "geheim-42";
  {
    auto program = StartShown();
    CreateZipBackup(*program, source, target, password);
    SaveProjectAs(*program, project);
    Quit(*program);
  }
  const std::string saved = kvtest::ReadBytes(project);
  EXPECT_FALSE(Contains(saved, "geheim")) << saved;
  EXPECT_FALSE(Contains(saved, "v1:")) << saved;
  EXPECT_TRUE(Contains(saved, "zipEncrypt=\"1\"")) << saved;

  auto program = StartShown({project});
  GoToPage(0);
  ProbeDump dump = WaitForProbe(
      [&](const ProbeDump& d) {
        const ProbeItem* c = Card(d, "Vertraege");
        return c && c->value == Missing();
      },
      kHungWait, "the card saying the password is missing");
  EXPECT_EQ(CardLine(dump, "Vertraege", "card-info").rfind(T("ZIP-Archiv (Passwort)", "ZIP Archive (Password)"), 0), 0u)
      << dump.Texts();
  WorkflowScreenshot("zip-password-missing-card");

  // Started by hand, the run is refused and the history says why.
  ClickCardButton("Vertraege", CardActionStart);
  const std::string row = HistoryRowWith(Missing());
  EXPECT_TRUE(Contains(row, "Vertraege")) << row;
  EXPECT_FALSE(fs::exists(target)) << "a run without its password wrote something";

  // The editor asks for it and says what the encryption is.
  GoToPage(1);
  ShowAdvancedOptions();
  dump = WaitForProbe(
      [&](const ProbeDump& d) {
        const ProbeWindow* w = d.Control(IDC_KV_DEF_WARNING);
        return w && Contains(OneLine(w->label), Missing());
      },
      kHungWait, "the editor asking for the password");
  const std::string warning = OneLine(dump.Control(IDC_KV_DEF_WARNING)->label);
  for (const std::string& part :
       {T("herk\xC3\xB6mmliche ZIP-Verschl\xC3\xBCsselung", "traditional ZIP encryption"), std::string("unzip"),
        T("bekanntem Klartext", "known-plaintext"), T("Dateinamen", "file names")})
    EXPECT_TRUE(Contains(warning, part)) << warning;
  EXPECT_FALSE(Contains(warning, T("Konfiguration g\xC3\xBCltig", "Configuration valid"))) << warning;
  EXPECT_TRUE(RowOf(dump, IDC_KV_DEF_LIST, T("ZIP-Passwort fehlt", "ZIP password missing"))) << dump.Texts();
  ScrollIntoView(IDC_KV_DEF_WARNING);
  WorkflowScreenshot("zip-password-missing-editor");

  // Entered, the backup runs and the archive opens with that password only.
  TypeIntoControl(*program, IDC_KV_DEF_ZIP_PASSWORD, password);
  GoToPage(0);
  WaitForProbe(
      [&](const ProbeDump& d) {
        const ProbeItem* c = Card(d, "Vertraege");
        return c && c->value != Missing();
      },
      kHungWait, "the card no longer missing the password");
  ClickCardButton("Vertraege", CardActionStart);
  std::string archive;
  ASSERT_TRUE(WaitUntil(
      [&] {
        if (!fs::exists(target)) return false;
        for (const auto& e : fs::directory_iterator(target))
          if (e.path().extension() == ".zip") archive = e.path().string();
        return !archive.empty() && RunTool({"unzip", "-tqq", "-P", password, archive}) == 0;
      },
      kHungWait))
      << "no archive that opens with the password";
  EXPECT_NE(RunTool({"unzip", "-tqq", "-P", "falsch", archive}), 0) << "the archive opens without its password";
  Quit(*program);
}

TEST_P(ZipPassword, SavePasswordWithoutAKeyringAsksBeforeThePasswordGoesIntoTheFile) {
  const std::string project = m_dir.sub("Vertraege.xkvlprj");
  auto program = StartShown();
  CreateZipBackup(*program, m_dir.sub("Vertraege"), m_dir.sub("Archiv"), "geheim-42");
  auto saveBox = [](const ProbeDump& d) { return d.Control(IDC_KV_DEF_ZIP_SAVE_PASSWORD); };
  ScrollIntoView(IDC_KV_DEF_ZIP_SAVE_PASSWORD);

  // Declined: the box stays clear.
  ClickControl(IDC_KV_DEF_ZIP_SAVE_PASSWORD);
  auto question = WaitForDialog(*program, "Kelvaro");
  ASSERT_TRUE(question) << "no question before the password goes into the file";
  WorkflowScreenshot("zip-password-save-question");
  PressKeys(question->id, "alt+n");
  ASSERT_TRUE(WaitUntil([&] { return !IsShown(question->id); }, kHungWait));
  WaitForProbe(
      [&](const ProbeDump& d) {
        const ProbeWindow* box = saveBox(d);
        return box && box->value == "0";
      },
      kHungWait, "\"Save password\" left clear");
  SaveProjectAs(*program, project);
  EXPECT_FALSE(Contains(kvtest::ReadBytes(project), "v1:"));

  // Agreed: the box is ticked and the file holds the password's old form.
  ClickControl(IDC_KV_DEF_ZIP_SAVE_PASSWORD);
  AnswerYes(*program);
  WaitForProbe(
      [&](const ProbeDump& d) {
        const ProbeWindow* box = saveBox(d);
        return box && box->value == "1";
      },
      kHungWait, "\"Save password\" ticked");
  SaveProject(project);
  const std::string saved = kvtest::ReadBytes(project);
  EXPECT_TRUE(Contains(saved, "saveZipPassword=\"1\"")) << saved;
  EXPECT_TRUE(Contains(saved, "zipPassword=\"v1:")) << saved;
  EXPECT_FALSE(Contains(saved, "geheim")) << saved;
  Quit(*program);
}

}  // namespace

KV_WORKFLOW_IN_BOTH_LANGUAGES(ZipPassword);

}  // namespace kve2e
