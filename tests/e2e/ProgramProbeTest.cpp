// The probe's answer as the tests read it: which window holds which, and
// what of a control a page that scrolls shows.
#include <gtest/gtest.h>

#include "ProgramProbe.h"

namespace kve2e {
namespace {

std::string WindowLine(int depth, const std::string& cls, unsigned id, int x, int y, int w, int h) {
  return "W\t" + std::to_string(depth) + "\t" + cls + "\t" + std::to_string(id) + "\tname\t1\t1\t" + std::to_string(x) +
         "\t" + std::to_string(y) + "\t" + std::to_string(w) + "\t" + std::to_string(h) + "\tlabel\t\n";
}

// A frame with a page that shows y 100..500 of the screen; the page holds
// controls in view, partly and wholly below its bottom, above its top, and
// a group whose list runs out of the group; a dialog after the frame.
const std::string kDump =
    WindowLine(0, "wxFrame", 1, 0, 0, 800, 600) + WindowLine(1, "wxScrolledWindow", 2, 0, 100, 800, 400) +
    WindowLine(2, "wxButton", 10, 20, 120, 100, 30) + WindowLine(2, "wxChoice", 11, 20, 480, 100, 40) +
    WindowLine(2, "wxCheckBox", 12, 20, 700, 100, 30) + WindowLine(2, "wxTextCtrl", 13, 20, 40, 100, 30) +
    WindowLine(2, "wxPanel", 14, 300, 150, 200, 100) + WindowLine(3, "wxListCtrl", 15, 310, 160, 180, 200) +
    WindowLine(1, "wxStatusBar", 16, 0, 560, 800, 40) + WindowLine(0, "wxDialog", 3, 100, 100, 300, 200) +
    WindowLine(1, "wxButton", 20, 120, 250, 80, 30);

TEST(ProgramProbe, EachWindowKnowsItsHolderAndWhatItsHoldersShowOfIt) {
  const ProbeDump dump = ParseProbeDump(kDump);
  ASSERT_EQ(dump.windows.size(), 11u);
  struct Case {
    unsigned id, holder;
    ProbeRect visible;
    bool inView;
  } const cases[] = {
      {10, 2, {0, 100, 800, 400}, true},      // wholly inside the page
      {11, 2, {0, 100, 800, 400}, false},     // its lower part below the page's bottom
      {12, 2, {0, 100, 800, 400}, false},     // wholly below
      {13, 2, {0, 100, 800, 400}, false},     // scrolled up out of the page
      {15, 14, {300, 150, 200, 100}, false},  // inside the page, but past its group's bottom
      {16, 1, {0, 0, 800, 600}, true},        // back at the frame after a deeper level
      {20, 3, {100, 100, 300, 200}, true},    // in the dialog, not in the frame
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const ProbeWindow* w = nullptr;
    for (const ProbeWindow& candidate : dump.windows)
      if (candidate.id == c.id) w = &candidate;
    ASSERT_TRUE(w);
    const ProbeWindow* holder = dump.Parent(*w);
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->id, c.holder);
    const ProbeRect visible = dump.VisibleRect(*w);
    EXPECT_EQ(visible.x, c.visible.x);
    EXPECT_EQ(visible.y, c.visible.y);
    EXPECT_EQ(visible.width, c.visible.width);
    EXPECT_EQ(visible.height, c.visible.height);
    EXPECT_EQ(dump.InView(*w), c.inView);
  }
  EXPECT_EQ(dump.Parent(dump.windows[0]), nullptr);
  EXPECT_EQ(dump.Parent(dump.windows[9]), nullptr);
}

TEST(ProgramProbe, RectanglesThatDoNotMeetShareNothing) {
  const ProbeRect a{0, 0, 100, 100};
  struct Case {
    ProbeRect b, shared;
  } const cases[] = {
      {{50, 50, 100, 100}, {50, 50, 50, 50}},
      {{10, 20, 30, 40}, {10, 20, 30, 40}},
      {{100, 0, 50, 50}, {100, 0, 0, 50}},  // side by side
      {{200, 200, 10, 10}, {200, 200, 0, 0}},
  };
  for (const Case& c : cases) {
    const ProbeRect shared = a.Intersection(c.b);
    EXPECT_EQ(shared.x, c.shared.x);
    EXPECT_EQ(shared.y, c.shared.y);
    EXPECT_EQ(shared.width, c.shared.width);
    EXPECT_EQ(shared.height, c.shared.height);
    EXPECT_EQ(shared.Empty(), c.shared.width == 0 || c.shared.height == 0);
  }
}

}  // namespace
}  // namespace kve2e
