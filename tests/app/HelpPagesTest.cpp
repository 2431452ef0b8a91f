// The help pages shipped with the program: every topic the program opens has
// its page in German and in English, both languages hold the same pages, the
// pages say their language, every link between them leads to a page, and
// every name the help quotes is a text the program has.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/MainFrame.h"
#include "app/ShellHelpers.h"
#include "framework/model/Ordner.h"
#include "framework/model/PageFolders.h"
#include "framework/ui/HeaderLayout.h"
#include "framework/util/ProgramFolders.h"
#include "pages/InfoView.h"
#include "pages/JobCardModel.h"
#include "pages/PagesTestSupport.h"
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

std::string Utf8(const CString& s) { return kv::os::WideToBytes(s.GetString()); }

void AppendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A C++ or resource string's text with its escapes resolved; line breaks and
// tabs become '\n', where a shown text ends (a menu item's key, a second line).
std::string Unescaped(const std::string& body) {
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\' || i + 1 == body.size()) {
      out += body[i];
      continue;
    }
    const char c = body[++i];
    if (c == 'u' && i + 4 < body.size()) {
      AppendUtf8(out, static_cast<unsigned>(std::stoul(body.substr(i + 1, 4), nullptr, 16)));
      i += 4;
    } else if (c == 'n' || c == 't' || c == 'r') {
      out += '\n';
    } else {
      out += c;
    }
  }
  return out;
}

std::string Trimmed(std::string s, const char* chars) {
  const std::size_t first = s.find_first_not_of(chars);
  if (first == std::string::npos) return std::string();
  return s.substr(first, s.find_last_not_of(chars) - first + 1);
}

// The pieces of a text as a window shows them: each line on its own, cut
// before a format field ("Mit Fehlern (%d)" shows as "Mit Fehlern (3)"), with
// "&&" shown as "&" and a mnemonic's "&" not shown; each piece also without
// a trailing colon or an opening bracket.
void AddShownPieces(const std::string& text, std::set<std::string>& out) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line, '\n');) {
    // A format field: '%' with its conversion or its width, or a '%' that
    // ends the literal where a macro (PRIu64) continues it; "25 %" stays.
    for (std::size_t at = line.find('%'); at != std::string::npos; at = line.find('%', at + 1)) {
      if (at + 1 == line.size() || std::strchr("dsuxlIcf0123456789.-*", line[at + 1])) {
        line.resize(at);
        break;
      }
    }
    std::string shown;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] != '&') {
        shown += line[i];
      } else if (i + 1 < line.size() && line[i + 1] == '&') {
        shown += '&';
        ++i;
      } else if (i + 1 == line.size() || line[i + 1] == ' ') {
        shown += '&';
      }
    }
    shown = Trimmed(shown, " ");
    if (shown.empty()) continue;
    out.insert(shown);
    out.insert(Trimmed(shown, " :(#"));
  }
}

// Every text of the program's code (its wide string literals, adjacent ones
// joined) and of its resources (dialogs, menus, string tables) in both
// languages.
std::set<std::string> ProgramTexts() {
  std::set<std::string> texts;
  const std::regex adjacent("\"\\s*L\"");
  const std::regex literal("L\"((?:[^\"\\\\]|\\\\.)*)\"");
  for (const char* dir : {"app", "engine", "framework", "pages"})
    for (const auto& e : fs::recursive_directory_iterator(fs::path(KV_SOURCE_DIR) / dir)) {
      if (!e.is_regular_file() || (e.path().extension() != ".cpp" && e.path().extension() != ".h")) continue;
      const std::string text = std::regex_replace(Read(e.path()), adjacent, "");
      for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it)
        AddShownPieces(Unescaped((*it)[1]), texts);
    }
  const std::regex quoted("\"((?:[^\"\\\\]|\\\\.)*)\"");
  for (const auto& e : fs::directory_iterator(fs::path(KV_SOURCE_DIR) / "resources")) {
    const std::string name = e.path().filename().string();
    if (e.path().extension() != ".txt") continue;
    std::istringstream lines(Read(e.path()));
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line[0] == '#') continue;
      if (name.rfind("strings.", 0) == 0) {
        if (const std::size_t tab = line.find('\t'); tab != std::string::npos)
          AddShownPieces(Unescaped(line.substr(tab + 1)), texts);
        continue;
      }
      for (std::sregex_iterator it(line.begin(), line.end(), quoted), end; it != end; ++it)
        AddShownPieces(Unescaped((*it)[1]), texts);
    }
  }
  return texts;
}

// The navigation's labels in the active language, page 1 to 5.
std::vector<std::string> NavigationLabels() {
  std::vector<std::string> labels;
  for (int kind = kFirstPageKind; kind <= kLastPageKind; ++kind) {
    COrdner page;
    page.SetPageKind(kind);
    labels.push_back(Utf8(GetNavigationLabel(&page)));
  }
  return labels;
}

void AddMenuLabels(const CMenu& menu, std::set<std::string>& labels) {
  for (int i = 0; i < menu.GetMenuItemCount(); ++i) {
    if (menu.GetMenuItemID(i) == 0) continue;
    std::string text = Utf8(menu.GetMenuString(static_cast<UINT>(i), MF_BYPOSITION));
    text = text.substr(0, text.find('\t'));
    if (!text.empty()) labels.insert(text);
    if (const CMenu* sub = menu.GetSubMenu(i)) AddMenuLabels(*sub, labels);
  }
}

// What the main window shows by name: its pages, the header bar's buttons
// and the items of the header bar's menus.
std::set<std::string> ProgramLabels() {
  const std::vector<std::string> pages = NavigationLabels();
  std::set<std::string> labels(pages.begin(), pages.end());
  for (const HeaderItem& item : MakeHeaderItems()) {
    std::string text = Utf8(item.text);
    const std::string menuGlyph = " \u25BE";
    if (text.size() > menuGlyph.size() &&
        text.compare(text.size() - menuGlyph.size(), menuGlyph.size(), menuGlyph) == 0)
      text.resize(text.size() - menuGlyph.size());
    labels.insert(text);
  }
  AddMenuLabels(BuildHeaderSaveMenu(), labels);
  AddMenuLabels(BuildHeaderSettingsMenu(0), labels);
  AddMenuLabels(BuildHeaderHelpMenu(), labels);
  return labels;
}

std::string Unescape(std::string s) {
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"&amp;", "&"}, {"&quot;", "\""}}) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
      s.replace(at, from.size(), to);
  }
  return s;
}

std::vector<std::string> Matches(const std::string& text, const std::regex& re) {
  std::vector<std::string> out;
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) out.push_back(Unescape((*it)[1]));
  return out;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The info page's guide and the start page's empty card in the active language.
std::string GuideText() {
  const EmptyStateTexts empty = GetEmptyStateTexts();
  return Utf8(FormatInfoText(L"P", L"f", 0, 0, L"s") + L"\n" + empty.body);
}

}  // namespace

// The help and the info page's guide name the pages, buttons and menus as
// the program shows them: the navigation's section lists the five pages in
// order, the header bar's section names its buttons and menus, every name in
// quotes is a text of the program (a button, a label, a choice, a message),
// and a name that differs from one only in case (a page that does not
// exist) is a fault.
TEST(HelpPages, HelpAndGuideNameThePagesAndMenusAsTheProgramShowsThem) {
  const std::regex bold("<b>([^<]*)</b>");
  const std::regex htmlQuote("(?:\u201E|\")(.+?)(?:\u201C|\")");
  const std::regex tag("<[^>]*>");
  const std::regex guideQuote("'([^']+)'|\"([^\"]+)\"");
  for (const bool german : {true, false}) {
    SCOPED_TRACE(german ? "de" : "en");
    kvtest::LanguageScope lang(german);
    const std::string dir = german ? "de" : "en";
    const std::vector<std::string> pages = NavigationLabels();
    const std::set<std::string> labels = ProgramLabels();
    std::set<std::string> texts = ProgramTexts();
    texts.insert(labels.begin(), labels.end());
    std::set<std::string> lowered;
    for (const std::string& l : labels) lowered.insert(Lower(l));

    const std::string window = Read(kHelp / dir / "oberflaeche.htm");
    // The sections up to the tour: the navigation, then the header bar.
    const std::size_t navigation = window.find("<h2>Navigation</h2>");
    ASSERT_NE(navigation, std::string::npos);
    const std::size_t header = window.find("<h2>", navigation + 1);
    const std::size_t tour = window.find("<h2>", header + 1);
    ASSERT_NE(tour, std::string::npos);
    EXPECT_EQ(Matches(window.substr(navigation, header - navigation), bold), pages);
    for (const std::string& name : Matches(window.substr(header, tour - header), bold))
      EXPECT_TRUE(labels.count(name)) << "the header bar's section names \"" << name << "\"";

    std::vector<std::pair<std::string, std::string>> named;  // (where, name)
    for (const std::string& page : PagesOf(dir)) {
      const std::string text = Read(kHelp / dir / page);
      const std::size_t body = text.find("<body>");
      ASSERT_NE(body, std::string::npos) << page;
      // The words the reader sees: the body without its tags.
      const std::string words = std::regex_replace(text.substr(body), tag, "");
      for (const std::string& name : Matches(words, htmlQuote)) {
        named.push_back({page, name});
        EXPECT_TRUE(texts.count(name)) << page << " names \"" << name << "\", which the program does not show";
      }
      for (const std::string& name : Matches(text, bold)) named.push_back({page, name});
    }
    const std::string guide = GuideText();
    for (std::sregex_iterator it(guide.begin(), guide.end(), guideQuote), end; it != end; ++it) {
      const std::string name = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
      named.push_back({"guide", name});
      EXPECT_TRUE(labels.count(name)) << "the guide names '" << name << "', which the program does not show";
    }
    for (const auto& [where, name] : named) {
      if (lowered.count(Lower(name))) {
        EXPECT_TRUE(labels.count(name)) << where << " spells \"" << name << "\"";
      }
    }
  }
}

// The guide's numbered lists count 1, 2, 3 ... in order: the headings at the
// line's start, and each run of indented steps.
TEST(HelpPages, GuideNumbersItsListsInOrder) {
  const std::regex heading("^(\\d+)\\. ");
  const std::regex step("^  (\\d+)\\. ");
  for (const bool german : {true, false}) {
    SCOPED_TRACE(german ? "de" : "en");
    kvtest::LanguageScope lang(german);
    std::istringstream lines(Utf8(FormatInfoText(L"P", L"f", 0, 0, L"s")));
    int headings = 0, steps = 0, numberedHeadings = 0;
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::smatch m;
      if (std::regex_search(line, m, heading)) {
        EXPECT_EQ(std::stoi(m[1]), ++headings) << line;
        ++numberedHeadings;
        steps = 0;
      } else if (std::regex_search(line, m, step)) {
        EXPECT_EQ(std::stoi(m[1]), ++steps) << line;
      } else if (!line.empty() && line[0] != ' ' && line.back() == ':' && headings > 0) {
        ADD_FAILURE() << "an unnumbered heading among numbered ones: " << line;
      } else if (line.empty() || line[0] != ' ') {
        steps = 0;
      }
    }
    EXPECT_GE(numberedHeadings, 4);
  }
}

TEST(HelpPages, EveryTopicOfTheProgramHasItsPageInBothLanguages) {
  const std::set<std::string> topics = TopicsInCode();
  for (const char* known :
       {"willkommen.htm", "projektbaum.htm", "oberflaeche.htm", "uebersicht.htm", "einrichten.htm", "verlauf.htm",
        "wiederherstellen.htm", "info.htm", "wiederherstellung.htm", "automatik.htm"})
    EXPECT_TRUE(topics.count(known)) << known << " is no longer named by the program";
  // The program as it runs from the build folder, where the help is copied.
  SetProgramDirectory(CString(KV_BINARY_DIR));
  for (const std::string& topic : topics) {
    for (const bool german : {true, false}) {
      const std::string lang = german ? "de" : "en";
      EXPECT_TRUE(fs::is_regular_file(kHelp / lang / topic)) << lang << "/" << topic;
      const std::string page =
          kv::os::WideToBytes(ResolveHelpPage(CString(), CString(topic), german ? TRUE : FALSE).GetString());
      EXPECT_TRUE(page.size() >= topic.size() + 3 &&
                  page.compare(page.size() - topic.size() - 3, std::string::npos, lang + "/" + topic) == 0)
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
