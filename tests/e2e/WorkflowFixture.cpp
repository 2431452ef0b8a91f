/*
 * Drives the running program from outside for the workflow tests: a method reads the windows from
 * a probe, sends a click or keys, and in most cases waits until a later probe shows the effect.
 * The larger steps are built from smaller ones, so CreateBackup goes through the wizard methods to
 * ClickControl and TypeIntoControl, and these through ScrollIntoView. StartShown comes first in a
 * test, because it fills m_main, which the save methods need, and waits for the navigation column
 * that GoToPage clicks. A ProbeDump is a snapshot, and the windows and items found in it are
 * looked up again after each new probe. The free functions at the top prepare and compare file
 * contents and take texts apart.
 */
#include "WorkflowFixture.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <thread>

#include "pages/BackupWizardDlg.h"
#include "pages/DefinitionLayout.h"

namespace kve2e {

namespace fs = std::filesystem;

// The same length and seed give the same bytes on every run, since the generator's sequence is
// fixed by the C++ standard; a test can thus build the expected content a second time.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(gen() & 0xFF);
  return bytes;
}

std::string OneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

// Always returns at least one part: an empty text gives one empty part, and empty columns are
// kept, so "a |  | b" gives "a", "" and "b".
std::vector<std::string> SplitColumns(const std::string& joined) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = joined.find(" | ", from);
    parts.push_back(joined.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return parts;
    // Skips the three characters of the separator.
    from = at + 3;
  }
}

// A newline ends a line rather than starting another: "a\n\nb\n" gives "a", "" and "b", and an
// empty text gives no lines. A last line without a newline still counts.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1)
    lines.push_back(text.substr(begin, end - begin));
  if (begin < text.size()) lines.push_back(text.substr(begin));
  return lines;
}

// A missing file and an empty one both give "", so a caller that must tell them apart has to check
// for existence as well.
std::string ReadIfThere(const std::string& path) { return kvtest::Exists(path) ? kvtest::ReadBytes(path) : ""; }

// Maps each regular file's path relative to root to its content, so two trees can be compared with
// ==. Folders have no entry of their own, which leaves an empty folder unseen. A root that is
// missing or not a folder gives an empty map.
std::map<std::string, std::string> FilesUnder(const std::string& root, bool withVersions) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return files;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Depth 0 means directly under root: a folder of the same name further down is read like any
    // other.
    if (!withVersions && it.depth() == 0 && it->is_directory() && it->path().filename() == kVersionsFolder) {
      // Has to be called before the loop's increment, which would otherwise step into the folder.
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) files[fs::relative(it->path(), root).string()] = ReadIfThere(it->path().string());
  }
  return files;
}

// The names come out sorted, as the map keeps its keys in order.
std::vector<std::string> Names(const std::map<std::string, std::string>& files) {
  std::vector<std::string> names;
  for (const auto& [name, content] : files) names.push_back(name);
  return names;
}

// Files in the versions folder at the top of the folder are not counted.
std::size_t CountFiles(const std::string& folder) { return FilesUnder(folder, false).size(); }

namespace {

// The nearest window holding the window that scrolls its contents (a page).
const ProbeWindow* ScrollingHolder(const ProbeDump& dump, const ProbeWindow& w) {
  // The search starts at the parent, so a scrolled window passed in is not taken for its own
  // holder.
  for (const ProbeWindow* holder = dump.Parent(w); holder; holder = dump.Parent(*holder))
    if (holder->cls == "wxScrolledWindow") return holder;
  return nullptr;
}

// Compares addresses, not ids: holder and w must both come from this dump. A window does not hold
// itself.
bool Holds(const ProbeDump& dump, const ProbeWindow& holder, const ProbeWindow& w) {
  for (const ProbeWindow* p = dump.Parent(w); p; p = dump.Parent(*p))
    if (p == &holder) return true;
  return false;
}

// A place in the page's shown part where no control of it lies: the wheel
// there scrolls the page, where over a drop-down list it would change the
// list's entry and over a list scroll the list.
std::optional<std::pair<int, int>> FreePlace(const ProbeDump& dump, const ProbeWindow& page) {
  // The page itself may be cut off by the windows around it, so only the part on view is searched.
  const ProbeRect shown = dump.VisibleRect(page).Intersection(page.Rect());
  std::vector<ProbeRect> taken;
  for (const ProbeWindow& w : dump.windows)
    if (w.shown && Holds(dump, page, w)) taken.push_back(w.Rect());
  constexpr int kStep = 4;
  // The row offsets run 0, 0, 4, -4, 8, -8 and so on. With a shown height of 80, k ends at 19 and
  // the last rows lie 36 above and below the middle, so nearly the whole height is tried.
  for (int y = shown.y + shown.height / 2, k = 0; k < shown.height / kStep; ++k) {
    // From the middle outwards, up and down in turns.
    const int at = y + (k % 2 ? -1 : 1) * (k / 2) * kStep;
    for (int x = shown.x + kStep; x < shown.x + shown.width - kStep; x += kStep) {
      if (!shown.Contains(x, at)) continue;
      if (std::none_of(taken.begin(), taken.end(), [&](const ProbeRect& r) { return r.Contains(x, at); }))
        return std::make_pair(x, at);
    }
  }
  return std::nullopt;
}

// Decides when ScrollIntoView may stop. A control must lie wholly inside the visible rectangle
// unless it is higher than that: one of 300 in a rectangle of 200 can never fit, and asking for
// all of it would scroll without end.
bool ShownEnough(const ProbeDump& dump, const ProbeWindow& w) {
  const ProbeRect visible = dump.VisibleRect(w);
  if (visible.Holds(w.Rect())) return true;
  // A control higher than the page's shown part: its middle is enough.
  return w.height > visible.height && visible.Contains(w.CenterX(), w.CenterY());
}

struct timespec ModifiedAt(const std::string& path) {
  // The braces zero the structure, so a file that does not exist yet gets time 0. SaveProject
  // relies on this: the first write of a new file then counts as a change too.
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mtim;
}

}  // namespace

// The language has to be in the settings before a test body starts the program, hence its place in
// the constructor.
WorkflowTest::WorkflowTest() { SetSetting(L"COptions", L"Sprache", English() ? 1 : 0); }

// A variable that is unset, not a number, zero or negative gives 96.
unsigned WorkflowTest::Dpi() {
  // run-on-xvfb hands KV_TEST_DPI on to the program as KELVARO_DPI.
  const char* dpi = std::getenv("KELVARO_DPI");
  const int value = dpi ? std::atoi(dpi) : 0;
  return value > 0 ? static_cast<unsigned>(value) : 96u;
}

// The language and any resolution other than 96 go into the file name, so the runs do not
// overwrite one another: "01-first-backup" becomes "01-first-backup-de.png", or
// "01-first-backup-en-144dpi.png" in English at 144.
void WorkflowTest::WorkflowScreenshot(const std::string& name) {
  const std::string folder = (std::string(KV_BINARY_DIR) + "/screenshots/workflows");
  fs::create_directories(folder);
  std::this_thread::sleep_for(300ms);
  const std::string dpi = Dpi() == 96 ? "" : "-" + std::to_string(Dpi()) + "dpi";
  RunTool({"import", "-window", "root", folder + "/" + name + (English() ? "-en" : "-de") + dpi + ".png"});
}

// Sets m_main for the later key presses. The window can be on screen before its contents are, so
// the navigation entries are awaited as well.
std::unique_ptr<ChildProcess> WorkflowTest::StartShown(const std::vector<std::string>& args) {
  auto program = Start(args);
  m_main = WaitForShownMainWindow(*program);
  EXPECT_TRUE(m_main) << "no main window";
  WaitForProbe([](const ProbeDump& d) { return d.Item("nav") != nullptr; }, kHungWait, "the navigation column");
  return program;
}

// The program has to answer SIGTERM with an orderly exit, code 0, within the waiting time.
void WorkflowTest::Quit(ChildProcess& program) {
  program.Signal(SIGTERM);
  ExpectExit(program, 0, kHungWait);
}

// Pages count from 0 in the order of the navigation entries. The dump returned was taken after the
// entry became selected, whereas a bad number records a failure and returns the dump of the
// current page.
ProbeDump WorkflowTest::GoToPage(int nPage) {
  ProbeDump dump = Probe();
  const auto entries = dump.Items("nav");
  if (nPage < 0 || static_cast<std::size_t>(nPage) >= entries.size()) {
    ADD_FAILURE() << "no navigation entry " << nPage;
    return dump;
  }
  Click(*entries[static_cast<std::size_t>(nPage)]);
  return WaitForProbe(
      [nPage](const ProbeDump& d) {
        const auto now = d.Items("nav");
        return static_cast<std::size_t>(nPage) < now.size() &&
               now[static_cast<std::size_t>(nPage)]->value == "selected";
      },
      kHungWait, "page " + std::to_string(nPage));
}

ProbeDump WorkflowTest::ScrollIntoView(unsigned id, std::chrono::milliseconds timeout) {
  return ScrollIntoView([id](const ProbeDump& d) { return d.Control(id); }, "control " + std::to_string(id), timeout);
}

// Turns the mouse wheel over the page in rounds until the control found is shown enough, measuring
// after each round how far the page went. find is called anew on each dump, because a pointer from
// an older one no longer fits. The dump returned holds the positions after the scrolling, so a
// caller can click by it.
ProbeDump WorkflowTest::ScrollIntoView(const std::function<const ProbeWindow*(const ProbeDump&)>& find,
                                       const std::string& what, std::chrono::milliseconds timeout) {
  ProbeDump dump = WaitForProbe([&](const ProbeDump& d) { return find(d) != nullptr; }, timeout, what);
  // How far one notch of the wheel moved the page last time; one notch
  // first, to learn it.
  double perNotch = 0;
  // Ends after 40 rounds, or after three in a row without movement, as at the end of the page.
  for (int round = 0, stuck = 0; round < 40 && stuck < 3; ++round) {
    const ProbeWindow* w = find(dump);
    // The control can vanish while the page scrolls; callers therefore look it up again and check
    // for null.
    if (!w) return dump;
    if (ShownEnough(dump, *w)) return dump;
    const ProbeWindow* page = ScrollingHolder(dump, *w);
    if (!page) {
      ADD_FAILURE() << what << " lies outside what its window shows, and nothing holding it scrolls";
      return dump;
    }
    const auto place = FreePlace(dump, *page);
    if (!place) {
      ADD_FAILURE() << "no place on the page of " << what << " for the mouse wheel";
      return dump;
    }
    const ProbeRect visible = dump.VisibleRect(*w);
    // A control sticking out below is scrolled for first; otherwise the distance is measured at
    // the upper edge.
    const bool down = w->y + w->height > visible.y + visible.height;
    const int distance = down ? w->y + w->height - (visible.y + visible.height) : visible.y - w->y;
    // Example: the control ends at 730, the visible part at 600, and a notch moves 40. The
    // distance 130 / 40 gives 3, plus 1 makes 4 notches, enough to cover the remainder. The limit
    // of 60 holds when a very small last movement would ask for far more.
    const int notches = perNotch > 0 ? std::clamp(static_cast<int>(distance / perNotch) + 1, 1, 60) : 1;
    // X numbers the wheel as buttons: 4 turns it up, 5 down.
    EXPECT_EQ(RunTool({"xdotool", "mousemove", std::to_string(place->first), std::to_string(place->second), "click",
                       "--repeat", std::to_string(notches), "--delay", "15", down ? "5" : "4"}),
              0);
    // The page has moved once two answers of the probe agree on a new place.
    const int before = w->y;
    // The old place is kept as a number because the wait below replaces dump, and w must not be
    // used after that.
    int last = before;
    const bool moved = WaitUntil(
        [&] {
          dump = Probe();
          const ProbeWindow* now = find(dump);
          if (!now) return false;
          // With a start at 700 and answers of 680, 640 and 640, the third one settles it.
          // Comparing with before as well keeps two equal answers from before the page moves from
          // counting.
          const bool settled = now->y != before && now->y == last;
          last = now->y;
          return settled;
        },
        2s, 60ms);
    if (!moved) {
      ++stuck;
      // The next round sends the wheel again from the newest dump, with the step size learned
      // earlier.
      continue;
    }
    stuck = 0;
    // Four notches that moved the page by 160 give 40 for the next round.
    perNotch = std::abs(last - before) / static_cast<double>(notches);
  }
  // The last round may have brought the control into view just as the loop ended, so the place is
  // checked once more before a failure is recorded.
  const ProbeWindow* w = find(dump);
  if (w && !ShownEnough(dump, *w)) {
    const ProbeRect visible = dump.VisibleRect(*w);
    ADD_FAILURE() << "could not scroll " << what << " into view: it lies at " << w->y << ".." << w->y + w->height
                  << ", the page shows " << visible.y << ".." << visible.y + visible.height;
  }
  return dump;
}

// Waits until the control is enabled, as a click on a disabled one would have no effect. The dump
// returned dates from before the click, so a caller has to wait for the result itself.
ProbeDump WorkflowTest::ClickControl(unsigned id, std::chrono::milliseconds timeout) {
  WaitForProbe(
      [id](const ProbeDump& d) {
        const ProbeWindow* w = d.Control(id);
        return w && w->enabled;
      },
      timeout, "control " + std::to_string(id));
  ProbeDump dump = ScrollIntoView(id);
  if (const ProbeWindow* w = dump.Control(id)) Click(*w);
  return dump;
}

// Works like ClickControl for buttons known by their label, which depends on the language of the
// run.
ProbeDump WorkflowTest::ClickButton(const std::string& label, std::chrono::milliseconds timeout) {
  const auto find = [&](const ProbeDump& d) { return d.Labelled(label, "wxButton"); };
  WaitForProbe(
      [&](const ProbeDump& d) {
        const ProbeWindow* w = find(d);
        return w && w->enabled;
      },
      timeout, "button \"" + label + "\"");
  ProbeDump dump = ScrollIntoView(find, "button \"" + label + "\"");
  if (const ProbeWindow* w = find(dump)) Click(*w);
  return dump;
}

void WorkflowTest::TypeIntoControl(const ChildProcess& program, unsigned id, const std::string& text) {
  ProbeDump dump = ScrollIntoView(id);
  if (const ProbeWindow* w = dump.Control(id)) TypeInto(program, dump, *w, text);
}

// Opens the drop-down list and picks the entry by keys, then checks with a new probe that it is
// selected. An entry already selected is left alone, without a click.
void WorkflowTest::ChooseEntry(const ChildProcess& program, unsigned id, const std::string& text) {
  const std::string what = "\"" + text + "\" in the list " + std::to_string(id);
  // The entry's place in the list, and whether the list shows it.
  const auto entry = [&](const ProbeDump& d) -> std::pair<int, bool> {
    if (const ProbeWindow* w = d.Control(id))
      for (const ProbeItem* item : d.Items("choice", w))
        if (item->text == text) return {item->index, item->Has("selected")};
    // -1 stands for a missing list as well as a missing entry; the wait below goes on for both.
    return {-1, false};
  };
  // A lost click or key is tried again; the last try waits as long as a loaded machine needs.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const bool last = attempt == 2;
    ProbeDump dump = WaitForProbe(
        [&](const ProbeDump& d) {
          const ProbeWindow* w = d.Control(id);
          return w && w->enabled && entry(d).first >= 0;
        },
        kHungWait, what);
    const auto [index, chosen] = entry(dump);
    if (index < 0) return;
    if (chosen) return;
    dump = ScrollIntoView(id);
    const ProbeWindow* w = dump.Control(id);
    if (!w) continue;
    Click(*w);
    // The list opens as a window of its own; keys before it is there would
    // go to the page.
    const bool open = WaitUntil(
        [&] {
          for (const auto& t : m_x.TopLevels())
            if (t.pid == program.Pid() && t.viewable && t.type == "COMBO") return true;
          return false;
        },
        last ? kHungWait : 5s);
    if (!open) continue;
    // Home makes the first entry the starting point whatever was selected before, so the index
    // equals the number of Down keys: index 2 sends Home, Down, Down, Return.
    std::vector<std::string> keys = {"xdotool", "key", "--clearmodifiers", "Home"};
    for (int k = 0; k < index; ++k) keys.push_back("Down");
    keys.push_back("Return");
    EXPECT_EQ(RunTool(keys), 0);
    if (WaitUntil([&] { return entry(Probe()).second; }, last ? kHungWait : 3s, 100ms)) return;
  }
  ADD_FAILURE() << "the list " << id << " did not take \"" << text << "\"";
}

void WorkflowTest::ShowAdvancedOptions() {
  // Clicking only while the group mode control is absent lets a test call this repeatedly without
  // switching the options off again.
  if (Probe().Control(IDC_KV_DEF_GROUP_MODE)) return;
  ClickControl(IDC_KV_DEF_TOGGLE_ADVANCED);
  WaitForProbe([](const ProbeDump& d) { return d.Control(IDC_KV_DEF_GROUP_MODE) != nullptr; }, kHungWait,
               "the advanced options");
}

// Stops at the review step without finishing, so that a test can read the summary first;
// FinishWizard does the rest. An empty schedule leaves the wizard's own choice in place.
ProbeDump WorkflowTest::FillWizard(const ChildProcess& program, const std::string& name, const std::string& source,
                                   const std::string& target, const std::string& schedule) {
  TypeIntoControl(program, IDC_WIZ_NAME, name);
  TypeIntoControl(program, IDC_WIZ_SOURCE, source);
  ClickControl(IDC_WIZ_NEXT);
  TypeIntoControl(program, IDC_WIZ_TARGET, target);
  ClickControl(IDC_WIZ_NEXT);
  if (!schedule.empty()) ChooseEntry(program, IDC_WIZ_SCHEDULE, schedule);
  ClickControl(IDC_WIZ_NEXT);
  return WaitForProbe([](const ProbeDump& d) { return d.Control(IDC_WIZ_REVIEW) != nullptr; }, kHungWait,
                      "the review step");
}

ProbeDump WorkflowTest::FinishWizard(const std::string& name, const std::string& source, const std::string& target) {
  // The review step is confirmed with the same button that led through the earlier steps.
  ClickControl(IDC_WIZ_NEXT);
  return WaitForProbe(
      [&](const ProbeDump& d) {
        // The row alone is not enough: while a dialog is still open, the next click could be lost
        // on the page behind it.
        return BackupRow(d, name, source, target) && !d.Find([](const ProbeWindow& w) { return w.cls == "wxDialog"; });
      },
      kHungWait, "the row of backup \"" + name + "\"");
}

ProbeDump WorkflowTest::CreateBackup(const ChildProcess& program, const std::string& name, const std::string& source,
                                     const std::string& target, const std::string& schedule) {
  GoToPage(1);
  ClickControl(IDC_KV_DEF_NEW);
  FillWizard(program, name, source, target, schedule);
  return FinishWizard(name, source, target);
}

// Gives the first row whose text contains part, so part must be specific enough to fit one row.
// The pointer belongs to dump and must not outlive it.
const ProbeItem* WorkflowTest::RowOf(const ProbeDump& dump, unsigned listId, const std::string& part) {
  const ProbeWindow* list = dump.Control(listId);
  if (!list) return nullptr;
  for (const ProbeItem* row : dump.Items("row", list))
    if (Contains(row->value, part)) return row;
  return nullptr;
}

// Searches for text such as "| Dokumente | /a | /b | ". The separators on both sides make whole
// columns match, so "Dok" does not find "Dokumente". An empty target leaves that column out, and a
// row with any target fits.
const ProbeItem* WorkflowTest::BackupRow(const ProbeDump& dump, const std::string& name, const std::string& source,
                                         const std::string& target) {
  // Column 0 holds only the check box.
  return RowOf(dump, IDC_KV_DEF_LIST, "| " + name + " | " + source + " | " + (target.empty() ? "" : target + " | "));
}

void WorkflowTest::ClickRowCheckBox(const ProbeDump& dump, const ProbeItem& row) {
  const ProbeWindow* list = dump.Control(IDC_KV_DEF_LIST);
  ASSERT_TRUE(list);
  const auto columns = dump.Items("column", list);
  ASSERT_FALSE(columns.empty());
  // Two clicks at one place within the toolkit's double-click time are a
  // double click, which does not toggle the box.
  std::this_thread::sleep_for(500ms);
  // A quarter of the first column's width from the row's left edge: with the row at 10 and a
  // column of 40, the click goes to 20.
  ClickAt(row.x + columns[0]->width / 4, row.CenterY());
}

const ProbeItem* WorkflowTest::Card(const ProbeDump& dump, const std::string& name) { return dump.Item("card", name); }

// A card and its lines share one index, which is what ties them together in the dump. An empty
// result means that the card or the line of this kind is missing, or that the line is empty.
std::string WorkflowTest::CardLine(const ProbeDump& dump, const std::string& name, const std::string& kind) {
  const ProbeItem* card = Card(dump, name);
  if (!card) return {};
  for (const ProbeItem* line : dump.Items(kind))
    if (line->index == card->index) return line->text;
  return {};
}

// The action number stands as text in the button's value. Disabled buttons are passed over, so
// waiting for a result here also waits until the button can be used.
const ProbeItem* WorkflowTest::CardButton(const ProbeDump& dump, const std::string& name, int action) {
  const ProbeItem* card = Card(dump, name);
  if (!card) return nullptr;
  for (const ProbeItem* b : dump.Items("card-button"))
    if (b->index == card->index && b->value == std::to_string(action) && !b->Has("disabled")) return b;
  return nullptr;
}

void WorkflowTest::ClickCardButton(const std::string& name, int action, const std::string& text,
                                   std::chrono::milliseconds timeout) {
  const std::string what = "the button " + std::to_string(action) + (text.empty() ? "" : " \"" + text + "\"") +
                           " of the card \"" + name + "\"";
  const ProbeDump dump =
      WaitForProbe([&](const ProbeDump& d) { return CardButton(d, name, action) != nullptr; }, timeout, what);
  const ProbeItem* button = CardButton(dump, name, action);
  ASSERT_TRUE(button) << dump.Texts();
  if (!text.empty()) {
    // A wrong label is recorded as a failure, but the click still follows and the test goes on.
    EXPECT_EQ(button->text, text);
  }
  Click(*button);
}

// Collects the states a card passes through until the condition holds. Repeats in a row are
// dropped: Stopped, Stopped, Running, Stopped gives three entries. A state that comes and goes
// between two probes is not seen, so a test should not depend on very short ones.
std::vector<std::string> WorkflowTest::WatchCard(const std::string& name,
                                                 const std::function<bool(const ProbeDump&, const ProbeItem&)>& until,
                                                 std::chrono::milliseconds timeout, const std::string& what) {
  std::vector<std::string> seen;
  WaitForProbe(
      [&](const ProbeDump& d) {
        const ProbeItem* card = Card(d, name);
        if (!card) return false;
        // Recorded before the condition is asked, so the state that ends the wait is the last
        // entry.
        if (seen.empty() || seen.back() != card->value) seen.push_back(card->value);
        return until(d, *card);
      },
      timeout, what);
  return seen;
}

// Returns the badges seen on the way, with the awaited one last when it was reached.
std::vector<std::string> WorkflowTest::WaitForBadge(const std::string& name, const std::string& badge,
                                                    std::chrono::milliseconds timeout) {
  return WatchCard(
      name, [&](const ProbeDump&, const ProbeItem& card) { return card.value == badge; }, timeout,
      "badge \"" + badge + "\" on card " + name);
}

// The shortcut follows the language of the buttons, J in German and Y in English. Waiting for the
// box to go keeps later input from reaching it.
void WorkflowTest::AnswerYes(const ChildProcess& program) {
  const auto box = WaitForDialog(program, "Kelvaro");
  ASSERT_TRUE(box) << "no question";
  PressKeys(box->id, T("alt+j", "alt+y"));
  EXPECT_TRUE(WaitUntil([&] { return !IsShown(box->id); }, kHungWait)) << "the question stayed open";
}

void WorkflowTest::AnswerFileDialog(const ChildProcess& program, const std::string& title, const std::string& path) {
  const auto dialog = WaitForDialog(program, title);
  ASSERT_TRUE(dialog) << "no dialog \"" << title << "\"";
  // The chooser takes keys only once it has mapped its name field.
  for (int attempt = 0; attempt < 5 && IsShown(dialog->id); ++attempt) {
    // Selecting everything first makes the path replace whatever the field holds, including what
    // an earlier attempt left there.
    PressKeys(dialog->id, "ctrl+a");
    TypeText(dialog->id, path);
    PressKeys(dialog->id, "Return");
    if (WaitUntil([&] { return !IsShown(dialog->id); }, attempt < 4 ? 3s : kHungWait)) return;
  }
  ADD_FAILURE() << "the dialog \"" << title << "\" did not take " << path;
}

void WorkflowTest::ChooseFolderIn(const XWindowInfo& picker, const std::string& folder) {
  // Ctrl+L gives the location field; once the picker shows the folder,
  // Return takes the folder shown. The picker takes keys only once it has
  // the focus, which can come late on a loaded machine: the path is typed
  // again while the picker is still there.
  for (int attempt = 0; attempt < 3 && IsShown(picker.id); ++attempt) {
    // From the recently used files, which it shows first, to a folder.
    PressKeys(picker.id, "alt+Home");
    PressKeys(picker.id, "ctrl+l");
    PressKeys(picker.id, "ctrl+a");
    TypeText(picker.id, folder + "/");
    PressKeys(picker.id, "Return");
    // The first Return may already have closed the picker, in which case no second one is sent.
    if (WaitUntil([&] { return !IsShown(picker.id); }, 1500ms)) return;
    PressKeys(picker.id, "Return");
    if (WaitUntil([&] { return !IsShown(picker.id); }, attempt < 2 ? 4s : kHungWait)) return;
  }
}

void WorkflowTest::SaveProject(const std::string& path) {
  // Has to be read before the keys are sent, or a quick save would already be in it and the wait
  // would see no change.
  const auto before = ModifiedAt(path);
  ASSERT_TRUE(m_main);
  PressKeys(m_main->id, "ctrl+s");
  EXPECT_TRUE(WaitUntil(
      [&] {
        const auto now = ModifiedAt(path);
        // The nanoseconds count too, so a save within the same second as the last one is noticed.
        return now.tv_sec != before.tv_sec || now.tv_nsec != before.tv_nsec;
      },
      kHungWait))
      << "Ctrl+S did not write " << path;
}

// Meant for a project for which Ctrl+S brings up the file dialog. The path should not exist
// beforehand, since the wait at the end only looks for the file's existence.
void WorkflowTest::SaveProjectAs(const ChildProcess& program, const std::string& path) {
  ASSERT_TRUE(m_main);
  PressKeys(m_main->id, "ctrl+s");
  AnswerFileDialog(program, T("Speichern unter", "Save As"), path);
  EXPECT_TRUE(WaitUntil([&] { return kvtest::Exists(path); }, kHungWait)) << path;
}

}  // namespace kve2e
