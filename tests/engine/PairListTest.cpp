/*
 * Checks how a list of folder pairs travels between text and MirrorPair values: lines are cleaned
 * and parsed, bad ones are reported by number, good ones are formatted back, and earlier per-pair
 * settings are carried onto freshly parsed pairs. The later tests cover the path work underneath,
 * which is expanding placeholders and labels and deciding whether two roots are nested. Nesting is
 * tried on plain text first, then on real temporary folders with symbolic links, and finally on
 * bind mounts made in forked children. The active resource module and the environment are shared
 * by the whole process, so the fixtures put them back after each test.
 */
#include "engine/PairList.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "engine/EngineTexts.h"
#include "engine/MirrorEngine.h"
#include "engine/PathResolve.h"
#include "resources/ActiveResourceModule.h"
#include "support/TempDir.h"

namespace {

using namespace velm;

// Sets the two sides and leaves the other fields at their defaults, so comparing a whole pair with
// the result also proves that no setting was carried over.
MirrorPair Folders(const std::wstring& src, const std::wstring& dst) {
  MirrorPair p;
  p.src = src;
  p.dst = dst;
  return p;
}

// With no active module the messages come out in German, which is the state each test here starts
// from. Resetting again in TearDown keeps a module installed by one test from changing the texts
// seen by the next.
class PairListTest : public ::testing::Test {
 protected:
  void SetUp() override { SetActiveResourceModule(nullptr); }
  void TearDown() override { SetActiveResourceModule(nullptr); }
  // Loading even a one-entry table and activating it switches the messages to English. The ASSERT
  // leaves only this helper when it fails, so the caller would go on with German texts and fail at
  // its next message comparison.
  static void UseEnglish() {
    auto module = std::make_shared<CResourceModule>();
    ASSERT_TRUE(module->LoadFromText("1\tx\n", L"test", nullptr));
    SetActiveResourceModule(module);
  }
};

TEST_F(PairListTest, ParsesSeparatorsAndDisabledLines) {
  struct Case {
    const wchar_t* line;
    const wchar_t* src;
    const wchar_t* dst;
    bool enabled;
  } cases[] = {
      {L"/data => /backup", L"/data", L"/backup", true},
      {L"/data|/backup", L"/data", L"/backup", true},
      {L"  #/data => /backup", L"/data", L"/backup", false},
      {L"\t# /data | /backup\r", L"/data", L"/backup", false},
      {L"/a|b => /c", L"/a|b", L"/c", true},          // "=>" wins over an earlier "|"
      {L"/a => /b => /c", L"/a", L"/b => /c", true},  // the first "=>" separates
      {L"/src#1 => /dst", L"/src#1", L"/dst", true},  // "#" only counts first
      {L"\"/my data\" => //mnt//backup/", L"/my data", L"/mnt/backup", true},
      {L"/Data => /data", L"/Data", L"/data", true},  // two folders: names compare exactly
      {L"/a\\ => /b\\", L"/a\\", L"/b\\", true},      // a backslash is part of a name
  };
  // Each case is a one-line text, so a return of 0 (no unusable line) must go with exactly one
  // pair, disabled lines included.
  for (const Case& c : cases) {
    std::vector<MirrorPair> pairs;
    ASSERT_EQ(ParsePairList(c.line, pairs), 0u) << c.line;
    ASSERT_EQ(pairs.size(), 1u) << c.line;
    EXPECT_EQ(pairs[0].src, c.src) << c.line;
    EXPECT_EQ(pairs[0].dst, c.dst) << c.line;
    EXPECT_EQ(pairs[0].enabled, c.enabled) << c.line;
    // A line has no place for a mode. The optional therefore has to stay empty, which is different
    // from holding a default mode.
    EXPECT_FALSE(pairs[0].mode.has_value());
  }
}

TEST_F(PairListTest, NamesTheFirstUnusableLineCountingBlankOnes) {
  struct Case {
    const wchar_t* text;
    uint32_t line;
    size_t pairsBefore;
  } cases[] = {
      {L"/a => /b\n\n/c /d", 3, 1},
      {L"/a => /b\r\n   \r\n\t\r\n# no separator here", 4, 1},
      {L"#", 1, 0},
      {L"  #  ", 1, 0},
      {L"=> /b", 1, 0},
      {L"/a =>", 1, 0},
      {L"/a => \"\"", 1, 0},
      {L"/data => /data/backup", 1, 0},
      {L"/data/backup => /data", 1, 0},
      {L"/data => /data/", 1, 0},
      {L"/data//x => /data/x/", 1, 0},
      {L"/ => /home", 1, 0},
      {L"/a => /b\n/x => /y\n/data => /data/sub/deeper", 3, 2},
      {L"rel => rel/sub", 1, 0},
  };
  for (const Case& c : cases) {
    // The vector starts with one default pair, so the cases that expect 0 pairs also prove that
    // the parser empties its output before filling it.
    std::vector<MirrorPair> pairs{MirrorPair{}};
    EXPECT_EQ(ParsePairList(c.text, pairs), c.line) << c.text;
    EXPECT_EQ(pairs.size(), c.pairsBefore) << c.text;
  }
  // An empty text is a valid list with no pairs, and it too has to clear what the vector held
  // before.
  std::vector<MirrorPair> pairs{MirrorPair{}};
  EXPECT_EQ(ParsePairList(L"", pairs), 0u);
  EXPECT_TRUE(pairs.empty());
  // "/database" merely begins with the letters of "/data" and is not inside it. The second line
  // shows that nesting is judged within one line: "/data" may be a source in one pair and the
  // target of another.
  EXPECT_EQ(ParsePairList(L"/data => /database\n/data2 => /data", pairs), 0u);
  EXPECT_EQ(pairs.size(), 2u);
}

TEST_F(PairListTest, FiftyBackupsAtMost) {
  std::wstring text;
  for (int i = 1; i <= 50; ++i) {
    text += L"/src" + std::to_wstring(i) + L" => /dst" + std::to_wstring(i) + L"\n";
    if (i % 10 == 0) text += L"\n";  // blank lines count for the number
  }
  std::vector<MirrorPair> pairs;
  ASSERT_EQ(ParsePairList(text, pairs), 0u);
  EXPECT_EQ(pairs.size(), 50u);
  // The pairs keep the order of the lines: index 49 is the fiftieth source, whatever blank lines
  // lie between.
  EXPECT_EQ(pairs[49].src, L"/src50");

  text += L"# /src51 => /dst51\n";  // line 56: 50 lines and 5 blank ones before it
  std::wstring message;
  EXPECT_EQ(ParsePairList(text, pairs, &message), 56u);
  // A disabled line counts towards the bound as well. The 50 pairs read before the refused line
  // stay in the output.
  EXPECT_EQ(pairs.size(), 50u);
  EXPECT_NE(message.find(L"56"), std::wstring::npos) << message;
}

TEST_F(PairListTest, ALargerBoundTakesMoreBackupsAndStillStops) {
  std::wstring text;
  for (int i = 1; i <= 120; ++i) text += L"/src" + std::to_wstring(i) + L" => /dst" + std::to_wstring(i) + L"\n";
  std::vector<MirrorPair> pairs;
  EXPECT_EQ(ParsePairList(text, pairs, nullptr, 200), 0u);
  EXPECT_EQ(pairs.size(), 120u);
  std::wstring message;
  EXPECT_EQ(ParsePairList(text, pairs, &message, 100), 101u);
  EXPECT_EQ(message, L"Zeile 101: Es sind höchstens 100 Sicherungen möglich.");
}

TEST_F(PairListTest, MessagesNameTheLineInTheUserLanguage) {
  std::vector<MirrorPair> pairs;
  std::wstring message;
  EXPECT_EQ(ParsePairList(L"/a => /b\n/c", pairs, &message), 2u);
  EXPECT_EQ(message, L"Zeile 2: Quelle und Ziel müssen durch \"=>\" oder \"|\" getrennt sein.");
  // The language is the one active when the parser is called, so switching between two calls
  // changes the next message without any other setup.
  UseEnglish();
  EXPECT_EQ(ParsePairList(L"/a => /a/b", pairs, &message), 1u);
  EXPECT_EQ(message, L"Line 1: source and target must not be identical or nested.");
  // Success has to clear the message, otherwise the text of the preceding failure would still be
  // there.
  EXPECT_EQ(ParsePairList(L"/a => /b", pairs, &message), 0u);
  EXPECT_TRUE(message.empty());
}

TEST_F(PairListTest, RefusesOverlongLinesAndNulCharacters) {
  UseEnglish();
  std::vector<MirrorPair> pairs;
  std::wstring message;
  // The prefix "/a => /" is 7 characters long, so filling up with the limit minus 7 gives a line
  // of exactly the limit, which is still accepted.
  const std::wstring atLimit = L"/a => /" + std::wstring(kMaxPairListLineLength - 7, L'b');
  ASSERT_EQ(atLimit.size(), kMaxPairListLineLength);
  EXPECT_EQ(ParsePairList(atLimit, pairs, &message), 0u) << message;
  EXPECT_EQ(ParsePairList(L"/x => /y\n" + atLimit + L"b", pairs, &message), 2u);
  EXPECT_EQ(message, L"Line 2 is longer than 32768 characters.");
  EXPECT_EQ(pairs.size(), 1u);
  // A path is handed to the system as a C string; a NUL would cut it short silently.
  const std::wstring withNul = std::wstring(L"/a") + L'\0' + L"x => /b";
  EXPECT_EQ(ParsePairList(withNul, pairs, &message), 1u);
  EXPECT_NE(message.find(L"Line 1"), std::wstring::npos);
}

// Labels, percent placeholders and relative paths are written as they stand and not resolved, so
// the list reads back as what was stored. Each line ends in "\r\n", a disabled pair gets a leading
// "# ", and an empty list gives an empty text.
TEST_F(PairListTest, FormatsAndParsesBack) {
  std::vector<MirrorPair> pairs(3);
  pairs[0].src = L"/home/me/Documents";
  pairs[0].dst = L"[Stick]/Backups";
  pairs[1].src = L"/srv/my data";
  pairs[1].dst = L"%HOME%/copy";
  pairs[1].enabled = false;
  pairs[2].src = L"/";
  pairs[2].dst = L"relative/target";
  const std::wstring text = FormatPairList(pairs);
  EXPECT_EQ(text,
            L"/home/me/Documents => [Stick]/Backups\r\n"
            L"# /srv/my data => %HOME%/copy\r\n"
            L"/ => relative/target\r\n");
  std::vector<MirrorPair> back;
  ASSERT_EQ(ParsePairList(text, back), 0u);
  EXPECT_EQ(back, pairs);
  EXPECT_EQ(FormatPairList({}), L"");
}

TEST_F(PairListTest, QuotesSidesThatWouldNotReadBackAsThemselves) {
  struct Case {
    const wchar_t* src;
    const wchar_t* dst;
    const wchar_t* line;
  } cases[] = {
      {L"/a", L"/a => /b> ", L"/a => \"/a => /b> \"\r\n"},  // "/b> /" lost its '/' and kept the blank
      {L" /lead", L"/trail\t", L"\" /lead\" => \"/trail\t\"\r\n"},
      {L"#hash", L"/x", L"\"#hash\" => /x\r\n"},    // would disable the line
      {L"/y", L"#fine", L"/y => #fine\r\n"},        // only a source can disable
      {L"\"/q\"", L"/z", L"\"\"/q\"\" => /z\r\n"},  // enclosing quotes are part of the name
  };
  // Both directions are checked: the exact text, and that parsing it restores an equal pair. For
  // the name "/q" with its own quotes the formatter adds a second pair around it, and the parser
  // takes off just the outer one.
  for (const Case& c : cases) {
    MirrorPair p;
    p.src = c.src;
    p.dst = c.dst;
    const std::wstring text = FormatPairList({p});
    EXPECT_EQ(text, c.line) << c.src;
    std::vector<MirrorPair> back;
    ASSERT_EQ(ParsePairList(text, back), 0u) << text;
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], p) << text;
  }
  // What the user typed, parsed, shown and parsed again, stays the same.
  std::vector<MirrorPair> first, again;
  // The first line splits at its first "=>", and its target ends in a blank once the closing
  // slashes are gone, so the formatter has to quote it. In the second line the quotes keep "#x"
  // from disabling the pair and preserve the blanks around "y".
  ASSERT_EQ(ParsePairList(L",/data/a =>/a => /a> //\n\"#x\" | \" y \"", first), 0u);
  ASSERT_EQ(ParsePairList(FormatPairList(first), again), 0u);
  EXPECT_EQ(again, first);
}

TEST_F(PairListTest, CleansPathText) {
  struct Case {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      {L"", L""},
      {L" \t\r ", L""},
      {L"  /data/  ", L"/data"},
      {L"/data///", L"/data"},
      {L"//data//sub", L"/data/sub"},
      {L"/", L"/"},
      {L"///", L"/"},
      {L"\"/my data/\"", L"/my data"},
      {L"\" /padded \"", L" /padded "},  // inside quotes nothing is trimmed
      {L"\"", L"\""},
      {L"\"\"", L""},
      {L"C:\\Data\\", L"C:\\Data\\"},  // backslashes are ordinary characters
  };
  // Outer blanks go first, then one enclosing pair of quotes, while slashes are still tidied
  // inside the quotes: "/my data/" in quotes becomes /my data. A single quote character encloses
  // nothing and stays, and a path of slashes alone shrinks to "/", not to an empty text.
  for (const Case& c : cases) EXPECT_EQ(CleanPathText(c.in), c.out) << c.in;
}

// The old pair has many settings filled in, so comparing whole pairs reveals one that is not
// carried over.
TEST_F(PairListTest, CarriesOverridesAndZipSettingsOfTheSameFolderPair) {
  MirrorPair old;
  old.src = L"/data";
  old.dst = L"/backup";
  old.enabled = false;
  old.deleteExtra = false;  // set to the default still counts as set
  old.deleteMode = DeleteMode::Versions;
  old.excludes = L"*.tmp";
  old.includes = L"";
  old.mode = SyncMode::TwoWay;
  old.conflict = ConflictRule::Both;
  old.run = Schedule::Daily;
  old.intervalMin = 15;
  old.dailyMinute = 600;
  old.speed = Speed::Low;
  old.archiveToZip = true;
  old.zipLevel = 9;
  old.zipPassword = L"secret";
  old.saveZipPassword = true;
  old.zipTimestamp = true;
  // This pair shares the source with the old one but has another target, and it comes first in the
  // list. If matching looked at the source alone, its mode would end up in the wrong pair.
  MirrorPair other;
  other.src = L"/data";
  other.dst = L"/other";
  other.mode = SyncMode::Update;
  MirrorPair duplicate = old;  // a later match does not count
  duplicate.mode = SyncMode::Mirror;

  std::vector<MirrorPair> parsed;
  ASSERT_EQ(ParsePairList(L"/data => /backup\n/Data => /backup\n/data/ => /other\n/new => /x", parsed), 0u);
  CarryPairOverrides(parsed, {other, old, duplicate});

  MirrorPair expected = old;
  // Whether a pair is enabled comes from the parsed line and not from the stored pair: the old
  // pair was disabled, its line has no "#", so the result is enabled with the old settings.
  expected.enabled = true;
  EXPECT_EQ(parsed[0], expected);
  EXPECT_EQ(parsed[1], Folders(L"/Data", L"/backup"));  // another folder on Linux
  EXPECT_EQ(parsed[2].mode, SyncMode::Update);          // cleaned text matches
  EXPECT_EQ(parsed[3], Folders(L"/new", L"/x"));

  // A stored pair with a trailing slash is not the cleaned line's pair.
  MirrorPair stored = Folders(L"/data/", L"/backup");
  stored.mode = SyncMode::TwoWay;
  std::vector<MirrorPair> again;
  ASSERT_EQ(ParsePairList(L"/data/ => /backup", again), 0u);
  CarryPairOverrides(again, {stored});
  EXPECT_FALSE(again[0].mode.has_value());
}

TEST(IsSameOrNestedTest, ComparesCleanedText) {
  struct Case {
    const wchar_t* outer;
    const wchar_t* inner;
    bool nested;
  } cases[] = {
      {L"/", L"/usr", true},
      {L"/usr", L"/usr", true},
      {L"/usr/", L"//usr", true},
      {L"/data", L"/data/sub", true},
      {L"/data//", L"/data/sub/", true},
      {L"/data", L"/database", false},
      {L"/Win", L"/Windows", false},
      {L"/data/sub", L"/data", false},  // not symmetric
      {L"/Data", L"/data/sub", false},
      {L"", L"/data", false},
      {L"/data", L"", false},
      {L"rel", L"rel/sub", true},
      {L"rel", L"/kvtest-nowhere/rel/sub", false},
      {L"[Stick]/a", L"[Stick]/a/b", true},
      {L"/kvtest-nowhere/a", L"/kvtest-nowhere/a/b/c", true},
      {L"/kvtest-nowhere/a", L"/kvtest-nowhere/b/../a/c", true},  // resolved as creating the folders would
  };
  // A match needs whole path components, so "/data" holds "/data/sub" but not "/database". An
  // empty side is not nested with anything, and a relative path is not matched against an absolute
  // one that merely ends alike.
  for (const Case& c : cases) EXPECT_EQ(IsSameOrNested(c.outer, c.inner), c.nested) << c.outer << L" / " << c.inner;
}

TEST(IsSameOrNestedTest, SymbolicLinksCannotHideNesting) {
  kvtest::TempDir tmp;
  kvtest::MakeDirs(tmp.sub("data/sub"));
  kvtest::MakeDirs(tmp.sub("other"));
  // A relative link target is read from the folder that holds the link, so "data" leads to the
  // sibling folder. The link below it uses an absolute path, so both forms are covered.
  ASSERT_EQ(::symlink("data", tmp.sub("link").c_str()), 0);
  ASSERT_EQ(::symlink(tmp.sub("other").c_str(), tmp.sub("data/away").c_str()), 0);
  const std::wstring data = tmp.wsub(L"data");
  const std::wstring link = tmp.wsub(L"link");
  struct Case {
    std::wstring outer;
    std::wstring inner;
    bool nested;
  } cases[] = {
      {data, tmp.wsub(L"link/backup"), true},  // target not there yet
      {data, link, true},
      {link, tmp.wsub(L"data/sub"), true},
      {tmp.wsub(L"link/new"), tmp.wsub(L"data/new/deeper"), true},
      {tmp.wsub(L"data/sub"), tmp.wsub(L"other/missing/../../data/sub/x"), true},
      {tmp.wsub(L"other"), tmp.wsub(L"data/away/x"), true},  // a link inside the source leading out
      {data, tmp.wsub(L"other"), false},
      {data, tmp.wsub(L"database"), false},
      {tmp.wsub(L"link/new"), tmp.wsub(L"data/newer"), false},
  };
  // Parts that do not exist yet are kept behind the resolved part: "link/new" becomes data/new,
  // which holds data/new/deeper but not data/newer. In "other/missing/../../data/sub/x" the first
  // ".." undoes "missing" and the second leaves "other", which leads to data/sub/x.
  for (const Case& c : cases) EXPECT_EQ(IsSameOrNested(c.outer, c.inner), c.nested) << c.outer << L" / " << c.inner;

  std::vector<MirrorPair> pairs;
  // The parser has to judge nesting by the same resolved folders, in both directions. In the last
  // call the source contains a link leading to the target, which does not make the target nested
  // in it.
  EXPECT_EQ(ParsePairList(L"/x => /y\n" + data + L" => " + tmp.wsub(L"link/backup"), pairs), 2u);
  EXPECT_EQ(ParsePairList(tmp.wsub(L"link/sub/") + L" | " + data, pairs), 1u);
  EXPECT_EQ(ParsePairList(data + L" => " + tmp.wsub(L"other"), pairs), 0u);
}

// Runs in a child with its own mount namespace, so the bind mount is gone
// when the child ends. Exit codes: 0 nested, 1 not nested, 77 no namespace.
int BindMountChild(const std::string& from, const std::string& to, const std::wstring& outer,
                   const std::wstring& inner) {
  if (::unshare(CLONE_NEWNS) != 0) {
    // The ids must be read before entering the user namespace. Until a mapping is written there,
    // getuid and getgid report the overflow id instead of the real one.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    // Making a mount namespace alone takes a privilege that an ordinary user lacks. A new user
    // namespace made in the same call grants it inside that namespace.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return 77;
    // The kernel accepts a gid_map from an unprivileged process only after setgroups is denied, so
    // this write has to precede that one. Each temporary stream is flushed and closed at the end
    // of its statement.
    std::ofstream("/proc/self/setgroups") << "deny";
    // The three fields are inside id, outside id and count: for a user id of 1000 the line is "0
    // 1000 1", which makes this user root within the namespace.
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  }
  // Private propagation has to be set before the bind mount, otherwise a shared parent mount could
  // pass the new mount on to the namespace the test runs in.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
  if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) return 77;
  return IsSameOrNested(outer, inner) ? 0 : 1;
}

int RunInChild(const std::string& from, const std::string& to, const std::wstring& outer, const std::wstring& inner) {
  const pid_t pid = ::fork();
  // _exit ends the child without running exit handlers or the destructors of objects copied from
  // the parent, such as the temporary folder, which the parent still uses.
  if (pid == 0) ::_exit(BindMountChild(from, to, outer, inner));
  int status = 0;
  // A failed fork or wait, or a child ended by a signal, gives -1. That matches none of the
  // child's own codes, so the expectation in the caller fails instead of passing by chance.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(IsSameOrNestedTest, BindMountCannotHideNesting) {
  kvtest::TempDir tmp;
  kvtest::MakeDirs(tmp.sub("data/sub"));
  kvtest::MakeDirs(tmp.sub("view"));
  kvtest::MakeDirs(tmp.sub("other"));
  // This first run also finds out whether a bind mount is possible here at all. "view/backup" does
  // not exist, so the nesting can be seen only from "view" being the same folder as "data".
  const int probe = RunInChild(tmp.sub("data"), tmp.sub("view"), tmp.wsub(L"data"), tmp.wsub(L"view/backup"));
  if (probe == 77) GTEST_SKIP() << "no mount namespace for a bind mount";
  EXPECT_EQ(probe, 0);
  EXPECT_EQ(RunInChild(tmp.sub("data"), tmp.sub("view"), tmp.wsub(L"data/sub"), tmp.wsub(L"view/sub/x")), 0);
  // "new" exists on neither side, so the missing tail has to be compared after the existing parts
  // are found to be the same folder.
  EXPECT_EQ(RunInChild(tmp.sub("data"), tmp.sub("view"), tmp.wsub(L"data/new"), tmp.wsub(L"view/new/x")), 0);
  EXPECT_EQ(RunInChild(tmp.sub("data"), tmp.sub("view"), tmp.wsub(L"data/sub"), tmp.wsub(L"view/other")), 1);
  EXPECT_EQ(RunInChild(tmp.sub("data"), tmp.sub("view"), tmp.wsub(L"other"), tmp.wsub(L"view/sub")), 1);
  // Without the mount the two folders are unrelated.
  EXPECT_FALSE(IsSameOrNested(tmp.wsub(L"data"), tmp.wsub(L"view/backup")));
}

// The same folder under two paths is told apart from nesting, so that the
// refusal can say what the paths alone do not show. The child reports the
// relation as 10 + its value.
TEST(IsSameOrNestedTest, ABindMountOfTheSourceIsTheSameFolder) {
  kvtest::TempDir tmp;
  kvtest::MakeDirs(tmp.sub("data/sub"));
  kvtest::MakeDirs(tmp.sub("view"));
  kvtest::MakeDirs(tmp.sub("other"));
  struct Case {
    std::wstring src, dst;
    RootsRelation relation;
  };
  // RelateRoots reports nesting in either direction: "data" with "view/sub" and "view/sub" with
  // "data" both give Nested, whereas IsSameOrNested tells outer from inner.
  const Case cases[] = {
      {tmp.wsub(L"data"), tmp.wsub(L"view"), RootsRelation::SameFolder},
      {tmp.wsub(L"view/"), tmp.wsub(L"data"), RootsRelation::SameFolder},
      {tmp.wsub(L"data/sub"), tmp.wsub(L"view/sub"), RootsRelation::SameFolder},
      {tmp.wsub(L"data"), tmp.wsub(L"view/sub"), RootsRelation::Nested},
      {tmp.wsub(L"view/sub"), tmp.wsub(L"data"), RootsRelation::Nested},
      {tmp.wsub(L"data"), tmp.wsub(L"data/"), RootsRelation::Nested},  // one path: no second way to it
      {tmp.wsub(L"view/sub"), tmp.wsub(L"other"), RootsRelation::Apart},
  };
  for (const Case& c : cases) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The helper is called here just to set up the mount. Its answer for two empty paths is
      // ignored, and only 77 matters; the mount stays in place for the RelateRoots call that
      // follows in the same child.
      if (BindMountChild(tmp.sub("data"), tmp.sub("view"), L"", L"") == 77) ::_exit(77);
      ::_exit(10 + static_cast<int>(RelateRoots(c.src, c.dst)));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace for a bind mount";
    EXPECT_EQ(WEXITSTATUS(status), 10 + static_cast<int>(c.relation)) << c.src << L" / " << c.dst;
  }
  // Without the mount the folders are apart, and a link is a second path too.
  EXPECT_EQ(RelateRoots(tmp.wsub(L"data"), tmp.wsub(L"view")), RootsRelation::Apart);
  ASSERT_EQ(::symlink(tmp.sub("data").c_str(), tmp.sub("link").c_str()), 0);
  EXPECT_EQ(RelateRoots(tmp.wsub(L"link"), tmp.wsub(L"data")), RootsRelation::SameFolder);
  // No fixture sets the resource module for this test, so the German text depends on the other
  // tests having reset it.
  EXPECT_EQ(velm::ErrorText(static_cast<uint32_t>(velm::kSameFolderRootsError)),
            L"Quelle und Ziel sind derselbe Ordner, nur \u00FCber zwei Pfade erreicht (zum Beispiel durch eine "
            L"Bind-Einh\u00E4ngung oder einen Link). W\u00E4hlen Sie ein anderes Ziel.");
}

// The environment belongs to the whole process, so the variables are set before each test and
// removed after it. KVTEST_UNSET is removed explicitly in case the caller's environment defines
// it.
class ResolvePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("KVTEST_DIR", "/home/kv", 1);
    ::setenv("KVTEST_LONG", std::string(3000, 'x').c_str(), 1);
    ::unsetenv("KVTEST_UNSET");
  }
  void TearDown() override {
    ::unsetenv("KVTEST_DIR");
    ::unsetenv("KVTEST_LONG");
  }
  // Stands in for the system's label lookup, so no drive has to be mounted. An empty result means
  // the label is unknown, and "Root" returns "/" to check that joining does not double the slash.
  static std::wstring Labels(std::wstring_view label) {
    if (label == L"Stick") return L"/media/kv/STICK";
    if (label == L"Root") return L"/";
    return {};
  }
};

TEST_F(ResolvePathTest, ExpandsEnvironmentPlaceholders) {
  struct Case {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      {L"%KVTEST_DIR%/Documents", L"/home/kv/Documents"},
      {L"/x/%KVTEST_DIR%%KVTEST_DIR%", L"/x//home/kv/home/kv"},
      {L"%KVTEST_UNSET%/a", L"%KVTEST_UNSET%/a"},
      {L"%kvtest_dir%", L"%kvtest_dir%"},        // names are exact
      {L"/50%/%KVTEST_DIR%", L"/50%//home/kv"},  // a lone "%" opens no name it cannot close
      {L"%KVTEST_UNSET%KVTEST_DIR%", L"%KVTEST_UNSET/home/kv"},
      {L"%%", L"%%"},
      {L"%A=B%", L"%A=B%"},
      {L"[]%KVTEST_DIR%", L"[]/home/kv"},  // "[]" is no label
      {L"[Stick", L"[Stick"},
      {L"/plain", L"/plain"},
  };
  // In "%KVTEST_UNSET%KVTEST_DIR%" the first name has no value, so its opening "%" stays as text
  // and the second "%" may open KVTEST_DIR, giving "%KVTEST_UNSET/home/kv". Expansion does not
  // tidy slashes, hence "/x//home/kv".
  for (const Case& c : cases) EXPECT_EQ(ResolvePath(c.in, Labels), c.out) << c.in;
  // An expansion longer than a path can be is not used.
  const std::wstring tooLong = L"/%KVTEST_LONG%/%KVTEST_LONG%";
  // Two expansions would give 1 + 3000 + 1 + 3000 = 6002 characters, so the whole input is
  // returned untouched, not half expanded. A single one gives 3001 and is used.
  EXPECT_EQ(ResolvePath(tooLong, Labels), tooLong);
  EXPECT_EQ(ResolvePath(L"/%KVTEST_LONG%", Labels).size(), 3001u);
}

TEST_F(ResolvePathTest, ReplacesALeadingLabelByItsMountPoint) {
  struct Case {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      {L"[Stick]/Backups", L"/media/kv/STICK/Backups"},
      {L"[Stick]", L"/media/kv/STICK"},
      {L"[Stick]/", L"/media/kv/STICK"},
      {L"[Stick]Backups", L"/media/kv/STICK/Backups"},
      {L"[Stick]/%KVTEST_DIR%", L"/media/kv/STICK/%KVTEST_DIR%"},
      {L"[Root]/srv", L"/srv"},
      {L"[Root]", L"/"},
      {L"[Nope]/%KVTEST_DIR%", L"[Nope]/%KVTEST_DIR%"},  // unknown label: unchanged, not expanded
      {L"/x/[Stick]", L"/x/[Stick]"},
  };
  // A path that starts with a label gets no percent expansion, whether the label is known or not.
  // A missing slash after the label is added, and a label further inside the path is ordinary
  // text.
  for (const Case& c : cases) EXPECT_EQ(ResolvePath(c.in, Labels), c.out) << c.in;
}

TEST_F(ResolvePathTest, SystemLookupKeepsAnUnknownLabelAndResolvesPairs) {
  EXPECT_EQ(ResolvePath(L"[kvtest-no-such-label-7f3a9c]/%KVTEST_DIR%"), L"[kvtest-no-such-label-7f3a9c]/%KVTEST_DIR%");
  MirrorPair pair;
  pair.src = L"%KVTEST_DIR%/src";
  pair.dst = L"[kvtest-no-such-label-7f3a9c]/dst";
  pair.enabled = false;
  pair.mode = SyncMode::TwoWay;
  pair.zipPassword = L"pw";
  MirrorPair expected = pair;
  expected.src = L"/home/kv/src";
  // Only the two sides may change. Comparing the whole pair shows that the disabled state, the
  // mode and the password come through, and that an unknown label leaves its side as it was.
  EXPECT_EQ(ResolvePair(pair), expected);
}

// This works on the text alone: "." components and letter case stay, unlike in the nesting check,
// which resolves "..".
TEST(NormalizeForCompareTest, CollapsesAndTrimsSlashesOnly) {
  EXPECT_EQ(NormalizeForCompare(L"//a///b//"), L"/a/b");
  EXPECT_EQ(NormalizeForCompare(L"///"), L"/");
  EXPECT_EQ(NormalizeForCompare(L"/A/./b"), L"/A/./b");
  EXPECT_EQ(NormalizeForCompare(L""), L"");
}

}  // namespace
