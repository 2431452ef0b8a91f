// Matching keeps a prepared form of the lists it has seen; a list that
// changes, or several lists in turn, must always be matched as they are now.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/Patterns.h"

namespace {

using List = std::vector<std::wstring>;

// Checks that velm::MatchPatternList answers from a list's present contents and not from what an
// earlier call saw. One vector is edited in place, grown and cleared between calls, four fixed
// lists are matched in rotation, and two threads match different lists at the same time.
// Recognising a list by its address or its size alone would not pass.
TEST(PatternListReuse, ChangedListIsMatchedInItsNewForm) {
  List list = {L"*.tmp"};
  EXPECT_TRUE(velm::MatchPatternList(list, L"a/b.TMP"));
  EXPECT_FALSE(velm::MatchPatternList(list, L"a/b.bak"));
  list[0] = L"*.BAK";  // same vector, same size, new text
  EXPECT_FALSE(velm::MatchPatternList(list, L"a/b.TMP"));
  EXPECT_TRUE(velm::MatchPatternList(list, L"a/b.bak"));
  list.push_back(L"/Build/Out");
  EXPECT_TRUE(velm::MatchPatternList(list, L"build/out/x.o"));
  EXPECT_FALSE(velm::MatchPatternList(list, L"src/build/out/x.o"));  // anchored
  list.clear();
  EXPECT_FALSE(velm::MatchPatternList(list, L"a/b.bak"));
}

TEST(PatternListReuse, ListsUsedInTurnKeepTheirOwnMeaning) {
  // The last list holds one empty pattern, which matches no path, so its row below is false
  // throughout.
  const List lists[] = {{L"*.a"}, {L"*.b"}, {L"docs/*.c"}, {L""}};
  const wchar_t* paths[] = {L"x/y.a", L"x/y.b", L"x/docs/y.c", L"y.c"};
  const bool expected[4][4] = {
      {true, false, false, false},
      {false, true, false, false},
      {false, false, true, false},
      {false, false, false, false},
  };
  // From the second round on, each list returns after the other three were matched.
  for (int round = 0; round < 3; ++round) {
    for (int l = 0; l < 4; ++l) {
      for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(velm::MatchPatternList(lists[l], paths[p]), expected[l][p]) << "list " << l << " path " << p;
      }
    }
  }
}

TEST(PatternListReuse, ThreadsMatchIndependently) {
  // Each flag is written by one thread and read after both joins, so a plain bool is enough.
  bool first = false;
  bool second = false;
  std::thread a([&] {
    for (int i = 0; i < 200; ++i)
      first = velm::MatchPatternList({L"*.one"}, L"f.one") && !velm::MatchPatternList({L"*.one"}, L"f.two");
  });
  std::thread b([&] {
    for (int i = 0; i < 200; ++i)
      second = velm::MatchPatternList({L"*.two"}, L"f.two") && !velm::MatchPatternList({L"*.two"}, L"f.one");
  });
  a.join();
  b.join();
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
}

}  // namespace
