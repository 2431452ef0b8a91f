/*
 * Checks that what is remembered about a folder pair survives naming, saving, loading and merging
 * without losing or inventing an entry. PairKey turns the two folders into a key, StateFilePath
 * turns the key into a file name, and SaveSyncState and LoadSyncState carry a SyncState through
 * that file. MergeSyncState then applies the records of a run, while SyncStateMatches foretells
 * whether that would change anything. File tests work on literal bytes in a fresh TempDir, so the
 * format is fixed independently of the writer. The index tests compare SyncState with a std::map
 * that uses the same UTF-16 order.
 */
#include "engine/SyncState.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/Encoding.h"
#include "platform/os/TextOrder.h"
#include "support/TempDir.h"

using namespace velm;
using kvtest::TempDir;

namespace {

// Read in place from the source tree. Saves go to a TempDir and are compared with it, so running
// the tests leaves it unchanged.
const std::string kGoldenSync = std::string(KV_SOURCE_DIR) + "/tests/engine/golden/state.sync";

MirrorPair Pair(std::wstring src, std::wstring dst) {
  MirrorPair p;
  p.src = std::move(src);
  p.dst = std::move(dst);
  return p;
}

// The state that the golden file describes: names with every escaped
// character, case twins, non-ASCII text, a character outside the BMP (which
// sorts before U+FF21 by UTF-16 code units) and an undecodable byte.
SyncState GoldenState() {
  SyncState s;
  s[L"A.txt"] = {false, 1, 133500000000000000ULL};
  s[L"a.txt"] = {false, 2, 133500000000000001ULL};
  s[L"docs"] = {true, 0, 133400000000000000ULL};
  // This name holds a backslash followed by the letter t, not a TAB. In the file its backslash has
  // to be doubled, or it would read back as a TAB like the one in the "docs/tab" entry below. The
  // size is the largest a uint64_t can hold.
  s[L"docs/back\\tslash"] = {false, UINT64_MAX, 0};
  s[L"docs/cr\rname"] = {false, 3, 5};
  s[L"docs/line\nbreak"] = {false, 4, 6};
  s[L"docs/tab\there.txt"] = {false, 5, 7};
  s[L"gr\u00fc\u00dfe.txt"] = {false, 6, 8};
  s[L"\U0001F600.txt"] = {false, 7, 9};
  // A byte 0xE9 followed by "-" is not valid UTF-8, so the name is built by the same byte
  // conversion the other tests use for file names instead of being spelled as a wide literal.
  s[kv::os::BytesToWide("\xE9-latin1.txt")] = {false, 8, 10};
  s[L"\uFF21.txt"] = {false, 9, 11};
  return s;
}

// Sets an environment variable for the lifetime of the object.
class EnvOverride {
 public:
  // Keeps the name pointer without copying it, so the name has to outlive the object; a string
  // literal does.
  EnvOverride(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv runs, because the pointer from getenv may no longer be
    // valid after the variable is changed.
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~EnvOverride() {
    // A variable that was unset is removed again instead of being set to an empty string, since
    // programs can tell the two apart.
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace

TEST(SyncStatePairKey, KnownValuesAndDistinctPairs) {
  struct Case {
    std::wstring src, dst, key;
  };
  // Expected values computed independently from the UTF-16LE bytes of
  // src + "|" + dst.
  const std::vector<Case> cases = {
      {L"/data/A", L"/backup", L"15cf56fa57d11a1b"},
      {L"/data/a", L"/backup", L"c33c7227e520593b"},           // case counts on Linux
      {L"/backup", L"/data/A", L"3b5714264b487573"},           // swapped
      {L"/data/\U0001F600", L"/backup", L"23eea2e495160b9f"},  // a surrogate pair, two units
      {L"", L"", L"44bda7d473cdca4d"},
  };
  // The cases differ in case, in the order of the folders and in a character outside the BMP, so a
  // key that folded case or ignored the order would fail here. With both folders empty the input
  // is just the separator, which still gives a full 16-digit key.
  for (const Case& c : cases) {
    EXPECT_EQ(PairKey(Pair(c.src, c.dst)), c.key) << kv::os::WideToBytes(c.src);
  }
}

TEST(SyncStatePairKey, IgnoresEverythingButTheFolders) {
  MirrorPair a = Pair(L"/data/A", L"/backup");
  MirrorPair b = a;
  // The key names the state file, so if any of these settings took part in it, changing one would
  // send the pair to a different file and leave its remembered state behind.
  b.enabled = false;
  b.mode = SyncMode::TwoWay;
  b.zipPassword = L"x";
  EXPECT_EQ(PairKey(a), PairKey(b));
}

TEST(SyncStateFilePath, ConfiguredFolderAndTemporaryFallback) {
  TempDir tmp;
  const MirrorPair pair = Pair(L"/data/A", L"/backup");
  const std::wstring key = PairKey(pair);

  // The path is folder, "/", key and suffix joined as text. That is why a folder that already ends
  // in a slash gives two in the next check.
  EXPECT_EQ(StateFilePath(L"/var/state", pair, L".sync"), L"/var/state/" + key + L".sync");
  // A configured folder is taken as it is.
  EXPECT_EQ(StateFilePath(L"/var/state/", pair, L".log"), L"/var/state//" + key + L".log");

  {
    // Both trailing slashes of the variable have to go: the expected path has a single one before
    // VelmaranthMirror. The inner scope puts the old TMPDIR back before the temporary folder is
    // removed.
    EnvOverride env("TMPDIR", tmp.path() + "//");
    const std::wstring path = StateFilePath(L"", pair, L".sync");
    EXPECT_EQ(path, tmp.wpath() + L"/VelmaranthMirror/" + key + L".sync");
    // Asking for the path creates nothing; the folder appears with the first save. This check has
    // to come before SaveSyncState, which makes the missing folder.
    EXPECT_FALSE(kvtest::Exists(tmp.sub("VelmaranthMirror")));
    ASSERT_TRUE(SaveSyncState(path, SyncState{}));
    EXPECT_EQ(kvtest::ReadBytes(tmp.sub("VelmaranthMirror/" + kv::os::WideToBytes(key) + ".sync")), "VELMSYNC1\n");
  }
}

TEST(SyncStateFile, SaveMatchesGoldenFile) {
  TempDir tmp;
  // The folder "state" does not exist yet, so the save has to create it as well.
  const std::wstring path = tmp.wsub(L"state/x.sync");
  ASSERT_TRUE(SaveSyncState(path, GoldenState()));
  EXPECT_EQ(kvtest::ReadBytes(tmp.sub("state/x.sync")), kvtest::ReadBytes(kGoldenSync));
  EXPECT_FALSE(kvtest::Exists(tmp.sub("state/x.sync.tmp")));
}

TEST(SyncStateFile, GoldenFileLoadsAndRoundTrips) {
  SyncState loaded;
  // The golden file is compared with entries written out by hand, not with output of
  // SaveSyncState, so a mistake shared by the writer and the reader cannot cancel itself out. The
  // second half then checks that the two agree with each other.
  ASSERT_TRUE(LoadSyncState(kv::os::BytesToWide(kGoldenSync), loaded));
  EXPECT_EQ(loaded, GoldenState());

  TempDir tmp;
  ASSERT_TRUE(SaveSyncState(tmp.wsub(L"again.sync"), loaded));
  SyncState again;
  ASSERT_TRUE(LoadSyncState(tmp.wsub(L"again.sync"), again));
  EXPECT_EQ(again, loaded);
}

TEST(SyncStateFile, EmptyStateWritesHeaderOnly) {
  TempDir tmp;
  ASSERT_TRUE(SaveSyncState(tmp.wsub(L"e.sync"), SyncState{}));
  EXPECT_EQ(kvtest::ReadBytes(tmp.sub("e.sync")), "VELMSYNC1\n");
  // An entry put in beforehand shows that loading replaces the contents and does not add to them.
  // A file with just the header is a valid empty state and gives true, unlike the unusable files
  // in the next test.
  SyncState s{{L"stale", {}}};
  EXPECT_TRUE(LoadSyncState(tmp.wsub(L"e.sync"), s));
  EXPECT_TRUE(s.empty());
}

TEST(SyncStateFile, UnusableFilesLoadEmptyAndFalse) {
  struct Case {
    const char* what;
    std::optional<std::string> content;  // nullopt: no file
  };
  // The header has to be the first line and match exactly: a blank line before it, a space after
  // it, other case or another version number each make the whole file unusable, although every one
  // of those files also holds a well-formed entry line.
  const std::vector<Case> cases = {
      {"missing", std::nullopt},
      {"empty", ""},
      {"bom only", "\xEF\xBB\xBF"},
      {"other version", "VELMSYNC2\nf\t1\t2\ta\n"},
      {"leading blank line", "\nVELMSYNC1\nf\t1\t2\ta\n"},
      {"header with extra text", "VELMSYNC1 \nf\t1\t2\ta\n"},
      {"lower-case header", "velmsync1\nf\t1\t2\ta\n"},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    // An empty string still counts as content here, so the "empty" case writes a file of zero
    // bytes while "missing" writes none.
    if (c.content) kvtest::WriteBytes(tmp.sub("s.sync"), *c.content);
    SyncState s{{L"left over", {true, 0, 0}}};
    // The result and the contents are checked separately: a caller that ignores the false must
    // still find an empty state and not the entry it held before.
    EXPECT_FALSE(LoadSyncState(tmp.wsub(L"s.sync"), s)) << c.what;
    EXPECT_TRUE(s.empty()) << c.what;
  }
}

// The roots a state was made on go with it through the file, copies and a
// full merge; a file of the earlier format, without them, loads as before
// and says nothing of its roots, as does a root line that does not fit.
TEST(SyncStateFile, RootsTravelWithTheStateAndOldFilesLoadWithout) {
  TempDir tmp;
  SyncState s{{L"a.txt", {false, 1, 2}}};
  SyncStateRoots roots;
  // The first number is written as 16 hexadecimal digits padded with zeros, so 0x1 becomes
  // 0000000000000001 in the expected text; the other two are decimal. The last field may be empty,
  // but the TAB before it stays.
  roots.src = {0x8a2dc9f0d5118736ULL, 66306, 2, "3f1c-77ab"};
  roots.dst = {0x1ULL, 41, 1, ""};
  s.SetRoots(roots);
  ASSERT_TRUE(SaveSyncState(tmp.wsub(L"r.sync"), s));
  EXPECT_EQ(kvtest::ReadBytes(tmp.sub("r.sync")),
            "VELMSYNC1\n@src\t8a2dc9f0d5118736\t66306\t2\t3f1c-77ab\n@dst\t0000000000000001\t41\t1\t\n"
            "f\t1\t2\ta.txt\n");
  SyncState loaded;
  ASSERT_TRUE(LoadSyncState(tmp.wsub(L"r.sync"), loaded));
  EXPECT_EQ(loaded, s);
  EXPECT_EQ(loaded.Roots(), roots);
  EXPECT_EQ(SyncState(loaded).Roots(), roots);

  // With fullScan set, the single record replaces all entries: a.txt goes, b.txt comes and the
  // size stays 1. The roots belong to the state and not to its entries, so they must outlast this.
  MergeSyncState(loaded, {SyncStateChange{L"b.txt", false, false, 3, 4}}, true);
  EXPECT_EQ(loaded.Roots(), roots) << "a full merge forgot the roots";
  EXPECT_EQ(loaded.size(), 1u);

  // After the first case, each text spoils one thing in a root line: too few hexadecimal digits, a
  // letter where a number belongs, a missing last TAB, a slash in the last field, or a longer tag.
  // Such a line is dropped whole, without harm to the entry that follows it.
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"earlier format", "VELMSYNC1\nf\t1\t2\ta.txt\n"},
      {"short fsid", "VELMSYNC1\n@src\t8a2d\t1\t2\t\nf\t1\t2\ta.txt\n"},
      {"letters for numbers", "VELMSYNC1\n@dst\t0000000000000001\tx\t1\t\nf\t1\t2\ta.txt\n"},
      {"missing field", "VELMSYNC1\n@src\t0000000000000001\t1\t2\nf\t1\t2\ta.txt\n"},
      {"odd uuid", "VELMSYNC1\n@src\t0000000000000001\t1\t2\tab/cd\nf\t1\t2\ta.txt\n"},
      {"another tag", "VELMSYNC1\n@srcx\t0000000000000001\t1\t2\t\nf\t1\t2\ta.txt\n"},
  };
  for (const Case& c : cases) {
    kvtest::WriteBytes(tmp.sub("o.sync"), c.text);
    SyncState old;
    // Setting roots first proves that loading resets them; otherwise roots from an earlier load
    // could be taken for those of this file.
    old.SetRoots(roots);
    ASSERT_TRUE(LoadSyncState(tmp.wsub(L"o.sync"), old)) << c.what;
    EXPECT_EQ(old.Roots(), SyncStateRoots{}) << c.what;
    EXPECT_EQ(old, (SyncState{{L"a.txt", {false, 1, 2}}})) << c.what;
  }
  // Unlike a full merge, clear() forgets the roots together with the entries.
  loaded.clear();
  EXPECT_EQ(loaded.Roots(), SyncStateRoots{});
}

TEST(SyncStateFile, CrLfAndByteOrderMarkLoadLikePlainForm) {
  TempDir tmp;
  kvtest::WriteBytes(tmp.sub("plain.sync"), "VELMSYNC1\nd\t0\t7\tdocs\nf\t12\t99\tdocs/a b.txt\n");
  // The "docs" line ends in two CRs before the LF, and both are dropped. This costs no data,
  // because a CR that belongs to a name is written as a backslash and "r" and so never stands bare
  // at the end of a saved line.
  kvtest::WriteBytes(tmp.sub("crlf.sync"), "\xEF\xBB\xBFVELMSYNC1\r\nd\t0\t7\tdocs\r\r\nf\t12\t99\tdocs/a b.txt\r\n");
  SyncState plain, crlf;
  ASSERT_TRUE(LoadSyncState(tmp.wsub(L"plain.sync"), plain));
  ASSERT_TRUE(LoadSyncState(tmp.wsub(L"crlf.sync"), crlf));
  EXPECT_EQ(crlf, plain);
  EXPECT_EQ(plain, (SyncState{{L"docs", {true, 0, 7}}, {L"docs/a b.txt", {false, 12, 99}}}));
}

TEST(SyncStateFile, MalformedLinesAreSkippedTheRestLoads) {
  TempDir tmp;
  // The name alone has the maximum length, so with the six characters of "f\t1\t2\t" before it the
  // line is six over the bound.
  const std::string longName(kMaxSyncStateLineLength, 'x');
  kvtest::WriteBytes(tmp.sub("s.sync"),
                     "VELMSYNC1\n"
                     "f\t1\t2\tgood1\n"
                     "ff\t1\t2\ttwo-char type\n"
                     "f\t1\ttwo tabs only\n"
                     "f\t1\t2\t\n"              // empty path
                     "f\t1\t2\tbad\\qescape\n"  // unknown escape
                     "f\t1\t2\tlone\\\n"        // backslash at the end
                     "f\t1\t2\t" +
                         longName +
                         "\n"  // too long
                         "\n"
                         "x\tabc\t12z\tnot numbers\n"  // numbers read as C does, other types are files
                         "f\t5\t6\tdup\n"
                         "d\t0\t9\tdup\n"          // the later line wins
                         "f\t3\t4\twith\ttab\n");  // unescaped TAB after the third one belongs to the path
  SyncState s;
  ASSERT_TRUE(LoadSyncState(tmp.wsub(L"s.sync"), s));
  // Of all the lines after the header four paths remain. In "x\tabc\t12z" the text without digits
  // reads as 0 and "12z" as 12. The two "dup" lines leave one entry, a folder with time 9, so the
  // later line replaces the type as well as the numbers.
  EXPECT_EQ(s, (SyncState{{L"good1", {false, 1, 2}},
                          {L"not numbers", {false, 0, 12}},
                          {L"dup", {true, 0, 9}},
                          {L"with\ttab", {false, 3, 4}}}));
}

// Each field is read the same whatever the line holds besides: plain lines
// of digits and ASCII paths, and the forms the C library reads its own way.
TEST(SyncStateFile, FieldsReadAlikeInEveryForm) {
  struct Case {
    const char* line;
    const wchar_t* path;
    SyncStateEntry entry;
  } cases[] = {
      {"f\t1234567890123456789\t5\tnineteen digits", L"nineteen digits", {false, 1234567890123456789ULL, 5}},
      {"f\t18446744073709551615\t1\ttwenty digits", L"twenty digits", {false, UINT64_MAX, 1}},
      {"f\t99999999999999999999\t1\ttoo large", L"too large", {false, UINT64_MAX, 1}},
      {"f\t 7\t+8\tblank and sign", L"blank and sign", {false, 7, 8}},
      {"d\t\t\tno digits", L"no digits", {true, 0, 0}},
      {"d\t3x\t4\tdigits then text", L"digits then text", {true, 3, 4}},
      {"\xC3\xA4\t1\t2\tone character of two bytes", L"one character of two bytes", {false, 1, 2}},
      {"f\t1\t2\tback\\\\slash", L"back\\slash", {false, 1, 2}},
      {"f\t1\t2\tgr\xC3\xBC\xC3\x9F", L"gr\u00fc\u00df", {false, 1, 2}},
      {"d\t0\t9\ta\tb", L"a\tb", {true, 0, 9}},
  };
  // A number too large for 64 bits stops at UINT64_MAX, as strtoull does, so twenty nines give the
  // same size as 18446744073709551615. The type must be one character after decoding: the two-byte
  // "ä" passes and counts as a file, while "ff" was rejected in the test above.
  for (const Case& c : cases) {
    TempDir tmp;
    kvtest::WriteBytes(tmp.sub("s.sync"), std::string("VELMSYNC1\n") + c.line + "\n");
    SyncState s;
    ASSERT_TRUE(LoadSyncState(tmp.wsub(L"s.sync"), s)) << c.line;
    EXPECT_EQ(s, (SyncState{{c.path, c.entry}})) << c.line;
  }
}

// The line bound counts characters, not the bytes they take in the file.
TEST(SyncStateFile, LineBoundCountsCharacters) {
  TempDir tmp;
  const std::string prefix = "f\t1\t2\t";
  auto umlauts = [](std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "\xC3\xBC";  // two bytes each
    return out;
  };
  // The prefix has six characters, so this line has exactly kMaxSyncStateLineLength of them and
  // the next one has one more. The bound is therefore inclusive. Counted in bytes, each umlaut
  // would weigh two and the fitting line would be rejected too.
  const std::string fits = umlauts(kMaxSyncStateLineLength - prefix.size());
  const std::string over = umlauts(kMaxSyncStateLineLength - prefix.size() + 1);
  kvtest::WriteBytes(tmp.sub("s.sync"), "VELMSYNC1\n" + prefix + fits + "\n" + prefix + over + "\n");
  SyncState s;
  ASSERT_TRUE(LoadSyncState(tmp.wsub(L"s.sync"), s));
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s.begin()->first, std::wstring(kMaxSyncStateLineLength - prefix.size(), L'\u00fc'));
}

TEST(SyncStateFile, TooManyEntriesFailWithNothingLoaded) {
  TempDir tmp;
  kvtest::WriteBytes(tmp.sub("s.sync"), "VELMSYNC1\nf\t1\t1\ta\nf\t2\t2\tb\nf\t3\t3\tc\n");
  SyncState s;
  // The last argument is the highest number of entries accepted: three entries pass with 3 and
  // fail with 2. The second call starts with the three entries of the first still in s, so the
  // empty result shows that a failed load clears them.
  EXPECT_TRUE(LoadSyncState(tmp.wsub(L"s.sync"), s, 3));
  EXPECT_EQ(s.size(), 3u);
  EXPECT_FALSE(LoadSyncState(tmp.wsub(L"s.sync"), s, 2));
  EXPECT_TRUE(s.empty());
}

TEST(SyncStateFile, FailedSaveKeepsThePreviousFile) {
  TempDir tmp;
  const std::wstring path = tmp.wsub(L"s.sync");
  // The new content goes to the path with ".tmp" added before it takes the place of the old file,
  // so a write that fails leaves the previous state whole.
  ASSERT_TRUE(SaveSyncState(path, SyncState{{L"old", {false, 1, 1}}}));
  const std::string before = kvtest::ReadBytes(tmp.sub("s.sync"));
  // A folder where the temporary file has to go makes the write fail.
  kvtest::MakeDirs(tmp.sub("s.sync.tmp"));
  EXPECT_FALSE(SaveSyncState(path, SyncState{{L"new", {false, 2, 2}}}));
  EXPECT_EQ(kvtest::ReadBytes(tmp.sub("s.sync")), before);
}

TEST(SyncStateEscape, RoundTripAndRejects) {
  const std::vector<std::pair<std::wstring, std::wstring>> pairs = {
      {L"plain name.txt", L"plain name.txt"},
      {L"a\tb\nc\rd\\e", L"a\\tb\\nc\\rd\\\\e"},
      {L"\\t", L"\\\\t"},
      {L"", L""},
  };
  // The second pair holds all four escaped characters. The third is a real backslash and "t",
  // which becomes two backslashes and "t" and so stays distinct from an escaped TAB.
  for (const auto& [raw, escaped] : pairs) {
    EXPECT_EQ(EscapeFileField(raw), escaped);
    std::wstring back;
    EXPECT_TRUE(UnescapeFileField(escaped, back));
    EXPECT_EQ(back, raw);
  }
  std::wstring out;
  // A backslash must be followed by t, n, r or another backslash, in lower case. The last string
  // ends in three: the first two form one escaped backslash and the third is left with nothing to
  // escape.
  for (const wchar_t* bad : {L"\\", L"x\\", L"\\a", L"\\0", L"\\T", L"ok\\\\\\"}) {
    EXPECT_FALSE(UnescapeFileField(bad, out)) << kv::os::WideToBytes(bad);
  }
}

TEST(SyncStateMerge, RecordsApplyInOrder) {
  struct Case {
    const char* what;
    SyncState before;
    std::vector<SyncStateChange> changes;
    // When true, the records describe the whole tree and entries without a record are dropped.
    // When false, entries without a record stay, unless a removed record covers them.
    bool fullScan;
    SyncState after;
  };
  const SyncStateEntry dir{true, 0, 1};
  // Records with size 10 and time 20 therefore repeat this entry unchanged, and those with other
  // numbers change it.
  const SyncStateEntry file{false, 10, 20};
  // In sort order a folder's subtree need not follow the folder directly: "-" and "." come before
  // "/", so "docs-x" and "docs.txt" lie between "docs" and "docs/a", and "docs2" comes after the
  // subtree. Removing "docs" has to take the exact name and whatever begins with "docs/", without
  // touching those neighbours.
  const std::vector<Case> cases = {
      {"insert and overwrite",
       {{L"a", file}},
       {{L"a", false, false, 11, 21}, {L"b", false, true, 0, 5}},
       false,
       {{L"a", {false, 11, 21}}, {L"b", {true, 0, 5}}}},
      {"removed folder takes its subtree, not its namesakes",
       {{L"docs", dir},
        {L"docs/a", file},
        {L"docs/sub", dir},
        {L"docs/sub/b", file},
        {L"docs2", dir},
        {L"docs2/c", file},
        {L"docs.txt", file},
        {L"docs-x", file},
        {L"Docs", dir},
        {L"Docs/d", file}},
       {{L"docs", true, false, 0, 0}},
       false,
       {{L"docs2", dir},
        {L"docs2/c", file},
        {L"docs.txt", file},
        {L"docs-x", file},
        {L"Docs", dir},
        {L"Docs/d", file}}},
      {"removed file leaves the rest",
       {{L"a", file}, {L"a b", file}},
       {{L"a", true, false, 0, 0}, {L"missing", true, false, 0, 0}},
       false,
       {{L"a b", file}}},
      {"full scan keeps exactly what was recorded",
       {{L"old", file}, {L"keep", file}},
       {{L"keep", false, false, 10, 20}, {L"new", false, false, 1, 2}},
       true,
       {{L"keep", file}, {L"new", {false, 1, 2}}}},
      {"removed then recorded again",
       {{L"d", dir}, {L"d/x", file}},
       {{L"d", true, false, 0, 0}, {L"d", false, true, 0, 3}},
       false,
       {{L"d", {true, 0, 3}}}},
      // What a run that found nothing changed records.
      {"full scan recording everything as it was",
       {{L"d", dir}, {L"d/x", file}, {L"y", file}},
       {{L"d", false, true, 0, 1}, {L"d/x", false, false, 10, 20}, {L"y", false, false, 10, 20}},
       true,
       {{L"d", dir}, {L"d/x", file}, {L"y", file}}},
      {"full scan recording one entry twice and missing another",
       {{L"x", file}, {L"y", file}},
       {{L"x", false, false, 10, 20}, {L"x", false, false, 10, 20}},
       true,
       {{L"x", file}}},
      {"full scan of nothing", {}, {}, true, {}},
      {"incremental records as they were, removed records of absent entries",
       {{L"docs2", dir}, {L"a", file}},
       {{L"a", false, false, 10, 20}, {L"docs", true, false, 0, 0}, {L"gone", true, false, 0, 0}},
       false,
       {{L"docs2", dir}, {L"a", file}}},
      {"only the time differs", {{L"a", file}}, {{L"a", false, false, 10, 21}}, true, {{L"a", {false, 10, 21}}}},
      {"a file recorded as a folder", {{L"a", file}}, {{L"a", false, true, 10, 20}}, false, {{L"a", {true, 10, 20}}}},
      {"a removed record takes an entry below it",
       {{L"d", dir}, {L"d/x", file}},
       {{L"d", false, true, 0, 1},
        {L"d/x", false, false, 10, 20},
        {L"d", true, false, 0, 0},
        {L"d", false, true, 0, 1}},
       true,
       {{L"d", dir}}},
  };
  for (const Case& c : cases) {
    // A run whose records would leave the state as it is need not save it.
    EXPECT_EQ(SyncStateMatches(c.before, c.changes, c.fullScan), c.before == c.after) << c.what;
    SyncState s = c.before;
    MergeSyncState(s, c.changes, c.fullScan);
    EXPECT_EQ(s, c.after) << c.what;
    // Moving the records in gives the same state and uses the list up.
    SyncState moved = c.before;
    std::vector<SyncStateChange> records = c.changes;
    // The overload that takes the list by rvalue must also leave it empty, which the moved-from
    // state of a vector would not by itself promise to a caller that reuses it.
    MergeSyncState(moved, std::move(records), c.fullScan);
    EXPECT_EQ(moved, c.after) << c.what << " (moved)";
    EXPECT_TRUE(records.empty()) << c.what;
  }
}

// The state against an ordered map of the same paths, through every kind of
// change: lookups by exact path (case twins, names that are the beginning of
// others, characters on both sides of the surrogates), the order, prefix
// searches, copies, and merges whose removed records come before and after
// the records they cover. The map applies the records one by one, as the
// merge's description says.
TEST(SyncStateIndex, AgreesWithAnOrderedMapThroughChanges) {
  using Model = std::map<std::wstring, SyncStateEntry, kv::os::Utf16Less>;
  const std::vector<std::wstring> names = {
      L"a",          L"A",      L"a/b",      L"a/B",    L"a.b",    L"a b",    L"a/b/c",
      L"a/b.c",      L"a//b",   L"docs",     L"docs2",  L"docs/x", L"Docs/y", L"docs/x/y/z",
      L"\U0001F600", L"\uE000", L"\uFFFD/x", L"\u00fc", L"\u00dc", L"ab",     L"long/path/of/several/folders/file.txt"};
  auto modelMerge = [](Model& m, const std::vector<SyncStateChange>& changes, bool fullScan) {
    if (fullScan) m.clear();
    for (const SyncStateChange& c : changes) {
      if (!c.removed) {
        m.insert_or_assign(c.path, SyncStateEntry{c.isDir, c.size, c.lastWrite});
        continue;
      }
      m.erase(c.path);
      const std::wstring prefix = c.path + L'/';
      // The search starts at the name with "/" added, not at the name itself, since "a b" and
      // "a.b" sort between "a" and "a/b". From there the paths with this prefix stand together, so
      // the loop can stop at the first one without it.
      for (auto it = m.lower_bound(prefix); it != m.end() && it->first.starts_with(prefix);) it = m.erase(it);
    }
  };
  auto expectSame = [&](const SyncState& s, const Model& m, int step) {
    // The sizes have to agree before the two iterators run side by side, or the one over the map
    // could pass its end. A failed ASSERT leaves just this lambda, so the step loop goes on and
    // later steps may fail as a consequence.
    ASSERT_EQ(s.size(), m.size()) << step;
    auto mi = m.begin();
    for (auto si = s.begin(); si != s.end(); ++si, ++mi) {
      ASSERT_EQ(si->first, mi->first) << step;
      ASSERT_EQ(si->second, mi->second) << step;
    }
    for (const std::wstring& name : names) {
      const auto found = s.find(name);
      if (m.count(name)) {
        ASSERT_NE(found, s.end()) << step << " " << kv::os::WideToBytes(name);
        EXPECT_EQ(found->first, name) << step;
        EXPECT_EQ(found->second, m.at(name)) << step;
      } else {
        EXPECT_EQ(found, s.end()) << step << " " << kv::os::WideToBytes(name);
      }
      EXPECT_EQ(s.count(name), m.count(name)) << step;
      const auto lb = s.lower_bound(name);
      const auto mlb = m.lower_bound(name);
      // Both searches have to agree on whether they reached the end before either result is
      // dereferenced below.
      ASSERT_EQ(lb == s.end(), mlb == m.end()) << step;
      if (lb != s.end()) {
        EXPECT_EQ(lb->first, mlb->first) << step;
      }
    }
  };

  // The fixed seed makes the sequence of changes repeatable, so the step number in a failure
  // message is enough to find the change that caused it.
  std::mt19937 rng(12345);
  auto pick = [&]() -> const std::wstring& { return names[rng() % names.size()]; };
  // Values from 0 to 4 are drawn on purpose from a small range: entries often repeat what the
  // state already holds, which lets SyncStateMatches meet merges that change nothing as well as
  // those that do.
  auto entry = [&]() { return SyncStateEntry{rng() % 2 == 0, rng() % 5, rng() % 5}; };
  SyncState s;
  Model m;
  for (int step = 0; step < 3000; ++step) {
    switch (rng() % 6) {
      case 0: {
        const SyncStateEntry e = entry();
        const std::wstring& name = pick();
        s[name] = e;
        m[name] = e;
        break;
      }
      case 1: {
        const SyncStateEntry e = entry();
        const std::wstring& name = pick();
        // The result is true when the path is new, so the map is asked before it gets the same
        // entry on the next line.
        EXPECT_EQ(s.insert_or_assign(name, e), !m.count(name)) << step;
        m.insert_or_assign(name, e);
        break;
      }
      case 2: {
        const SyncStateEntry e = entry();
        const std::wstring& name = pick();
        // Unlike insert_or_assign, emplace keeps an entry that is already there, and both
        // containers must report the same.
        EXPECT_EQ(s.emplace(name, e), m.emplace(name, e).second) << step;
        break;
      }
      case 3: {
        const std::wstring& name = pick();
        EXPECT_EQ(s.erase(name), m.erase(name)) << step;
        break;
      }
      case 4: {
        // The views point into names, which lives through the whole test. The list can be empty or
        // name a path twice; going by the map, the first value counts and paths already present
        // keep theirs.
        std::vector<std::pair<std::wstring_view, SyncStateEntry>> items;
        for (unsigned n = rng() % 6; n > 0; --n) items.emplace_back(pick(), entry());
        s.EmplaceAll(items);
        for (const auto& [name, e] : items) m.emplace(std::wstring(name), e);
        break;
      }
      default: {
        std::vector<SyncStateChange> changes;
        for (unsigned n = rng() % 12; n > 0; --n) {
          const bool removed = rng() % 4 == 0;
          const SyncStateEntry e = entry();
          // A removed record carries false and zeros, the same form that the merge table uses.
          changes.push_back(SyncStateChange{pick(), removed, removed ? false : e.isDir, removed ? 0 : e.size,
                                            removed ? 0 : e.lastWrite});
        }
        const bool fullScan = rng() % 5 == 0;
        // The expected result is built on a copy, because SyncStateMatches has to be judged
        // against the state as it was. It must also run before the merge, which changes s and may
        // empty the list of records.
        Model after = m;
        modelMerge(after, changes, fullScan);
        const bool same = after == m;
        EXPECT_EQ(SyncStateMatches(s, changes, fullScan), same) << step;
        if (rng() % 2 == 0) {
          MergeSyncState(s, changes, fullScan);
        } else {
          MergeSyncState(s, std::move(changes), fullScan);
          EXPECT_TRUE(changes.empty());
        }
        m = std::move(after);
        break;
      }
    }
    expectSame(s, m, step);
    if (step % 100 == 0) {
      // A copy and a moved state look up alike; the original stays usable.
      SyncState copy = s;
      expectSame(copy, m, step);
      SyncState moved = std::move(copy);
      expectSame(moved, m, step);
      SyncState assigned;
      assigned = moved;
      expectSame(assigned, m, step);
    }
  }
}

// A file written out of order by hand loads in key order, its later line for
// a path counting, and every path is found by its exact spelling only.
TEST(SyncStateIndex, UnorderedFileLoadsInKeyOrderAndFindsExactPaths) {
  TempDir tmp;
  kvtest::WriteBytes(tmp.sub("s.sync"),
                     "VELMSYNC1\n"
                     "f\t1\t1\tz\n"
                     "f\t2\t2\tA.txt\n"
                     "d\t0\t3\ta\n"
                     "f\t4\t4\ta.txt\n"
                     "f\t5\t5\ta/x\n"
                     "f\t6\t6\tz\n"
                     "f\t7\t7\t\xF0\x9F\x98\x80\n"
                     "f\t8\t8\t\xEF\xBC\xA1\n");
  SyncState s;
  ASSERT_TRUE(LoadSyncState(tmp.wsub(L"s.sync"), s));
  std::vector<std::wstring> order;
  for (const auto& [path, e] : s) order.emplace_back(path);
  // "." sorts before "/", so the file a.txt stands between the folder "a" and its content "a/x".
  // The path "z", first in the file, moves behind them, and the surrogate pair comes before
  // U+FF21.
  EXPECT_EQ(order, (std::vector<std::wstring>{L"A.txt", L"a", L"a.txt", L"a/x", L"z", L"\U0001F600", L"\uFF21"}));
  EXPECT_EQ(s.at(L"z"), (SyncStateEntry{false, 6, 6}));
  EXPECT_EQ(s.at(L"A.txt"), (SyncStateEntry{false, 2, 2}));
  EXPECT_EQ(s.at(L"a.txt"), (SyncStateEntry{false, 4, 4}));
  EXPECT_EQ(s.at(L"\U0001F600"), (SyncStateEntry{false, 7, 7}));
  // Near misses of paths that exist: other case, the beginning of a longer path, a trailing slash,
  // the empty string and the lower-case partner of U+FF21. None may be found.
  for (const wchar_t* absent : {L"Z", L"A", L"a.TXT", L"a/", L"a/x/", L"", L"\uFF41"})
    EXPECT_EQ(s.find(absent), s.end()) << kv::os::WideToBytes(absent);
  // A missing path makes at() throw, as with std::map, while find() gives end().
  EXPECT_THROW(s.at(L"A"), std::out_of_range);

  // Written back, the file is in key order with one line per path.
  ASSERT_TRUE(SaveSyncState(tmp.wsub(L"again.sync"), s));
  EXPECT_EQ(kvtest::ReadBytes(tmp.sub("again.sync")),
            "VELMSYNC1\n"
            "f\t2\t2\tA.txt\n"
            "d\t0\t3\ta\n"
            "f\t4\t4\ta.txt\n"
            "f\t5\t5\ta/x\n"
            "f\t6\t6\tz\n"
            "f\t7\t7\t\xF0\x9F\x98\x80\n"
            "f\t8\t8\t\xEF\xBC\xA1\n");
}

// An empty state finds nothing and a state kept in memory across many
// incremental merges that add and remove paths stays what the records say.
TEST(SyncStateIndex, EmptyStateAndLongRunsOfIncrementalMerges) {
  const SyncState empty;
  EXPECT_EQ(empty.find(L"a"), empty.end());
  EXPECT_EQ(empty.find(L""), empty.end());
  EXPECT_EQ(empty.lower_bound(L"a"), empty.end());
  // A full scan without records leaves an empty state empty, so it matches; a single record would
  // add an entry, so the next check does not.
  EXPECT_TRUE(SyncStateMatches(empty, {}, true));
  EXPECT_FALSE(SyncStateMatches(empty, {{L"a", false, false, 1, 1}}, true));

  SyncState s{{L"keep", {false, 1, 1}}};
  for (int run = 0; run < 2000; ++run) {
    const std::wstring name = L"folder/temporary file of run " + std::to_wstring(run) + L".tmp";
    MergeSyncState(s, {{name, false, false, 10, static_cast<uint64_t>(run)}}, false);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s.at(name).lastWrite, static_cast<uint64_t>(run));
    // The state has no entry for "folder" itself, just for the file below it, and the removed
    // record must take that file all the same. The size goes from 1 to 2 and back in every run, so
    // a path left over from an earlier run would show at once.
    MergeSyncState(s, {{L"folder", true, false, 0, 0}}, false);
    ASSERT_EQ(s.size(), 1u);
  }
  EXPECT_EQ(s, (SyncState{{L"keep", {false, 1, 1}}}));
}
