// The help pages shipped with the program: every topic the program opens has
// its page in German and in English, both languages hold the same pages, the
// pages say their language, and every link between them leads to a page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/ShellHelpers.h"
#include "framework/util/ProgramFolders.h"
#include "platform/os/Encoding.h"

namespace {

namespace fs = std::filesystem;

const fs::path kHelp = fs::path(KV_SOURCE_DIR) / "help";

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::set<std::string> PagesOf(const std::string& lang) {
  std::set<std::string> pages;
  for (const auto& e : fs::directory_iterator(kHelp / lang))
    if (e.is_regular_file()) pages.insert(e.path().filename().string());
  return pages;
}

// Every help topic the program's code names ("name.htm" literals).
std::set<std::string> TopicsInCode() {
  std::set<std::string> topics;
  const std::regex literal("\"([a-z0-9_]+\\.htm)\"");
  for (const char* dir : {"app", "framework", "pages"})
    for (const auto& e : fs::recursive_directory_iterator(fs::path(KV_SOURCE_DIR) / dir)) {
      if (!e.is_regular_file() || (e.path().extension() != ".cpp" && e.path().extension() != ".h")) continue;
      const std::string text = Read(e.path());
      for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it) topics.insert((*it)[1]);
    }
  return topics;
}

}  // namespace

TEST(HelpPages, EveryTopicOfTheProgramHasItsPageInBothLanguages) {
  const std::set<std::string> topics = TopicsInCode();
  for (const char* known : {"willkommen.htm", "projektbaum.htm", "oberflaeche.htm"})
    EXPECT_TRUE(topics.count(known)) << known << " is no longer named by the program";
  // The program as it runs from the build folder, where the help is copied.
  SetProgramDirectory(CString(KV_BINARY_DIR));
  for (const std::string& topic : topics) {
    for (const bool german : {true, false}) {
      const std::string lang = german ? "de" : "en";
      EXPECT_TRUE(fs::is_regular_file(kHelp / lang / topic)) << lang << "/" << topic;
      const std::string page =
          kv::os::WideToBytes(ResolveHelpPage(CString(), CString(topic), german ? TRUE : FALSE).GetString());
      EXPECT_TRUE(page.size() >= topic.size() + 3 && page.compare(page.size() - topic.size() - 3, std::string::npos,
                                                                    lang + "/" + topic) == 0)
          << "the help call opens " << page << " for " << lang << "/" << topic;
    }
  }
  SetProgramDirectory(CString());
}

TEST(HelpPages, BothLanguagesHoldTheSamePagesWhoseLinksLeadToPages) {
  const auto de = PagesOf("de"), en = PagesOf("en");
  EXPECT_EQ(de, en);
  EXPECT_TRUE(de.count("index.html"));
  const std::regex href("href=\"([^\"]*)\"");
  for (const std::string lang : {"de", "en"}) {
    for (const std::string& page : PagesOf(lang)) {
      const std::string text = Read(kHelp / lang / page);
      EXPECT_NE(text.find("<html lang=\"" + lang + "\">"), std::string::npos) << lang << "/" << page;
      EXPECT_NE(text.find("<meta charset=\"utf-8\">"), std::string::npos) << lang << "/" << page;
      EXPECT_NE(text.find("</html>"), std::string::npos) << lang << "/" << page << " is cut off";
      for (std::sregex_iterator it(text.begin(), text.end(), href), end; it != end; ++it) {
        const std::string target = (*it)[1];
        if (target.find("://") != std::string::npos) continue;
        EXPECT_TRUE(fs::is_regular_file(kHelp / lang / target)) << lang << "/" << page << " links to " << target;
      }
    }
  }
}
