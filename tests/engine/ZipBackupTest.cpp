// ZIP backups of generated trees, judged by independent readers (Info-ZIP
// unzip and Python's zipfile): names, methods, encryption, filters, the
// archive's own files inside the source, failures, cancellation, ZIP64, and
// one run through the engine with the runner installed.
#include "engine/ZipBackup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ExecutorTestSupport.h"
#include "MirrorEngineTestSupport.h"
#include "engine/Patterns.h"
#include "engine/RunControl.h"
#include "engine/VssSession.h"
#include "platform/os/Clock.h"
#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"
#include "platform/zip/ZipPeers.h"
#include "support/TempDir.h"

using exectest::Pattern;
using exectest::W;
using kvtest::Exists;
using kvtest::MakeDirs;
using kvtest::ReadBytes;
using kvtest::TempDir;
using kvtest::WriteBytes;
using velm::MirrorOptions;
using velm::MirrorPair;
using velm::RunControl;
using velm::RunStats;
using velm::RunZipBackup;
using zipt::Quote;
using zipt::Shell;

namespace {

// Tests every entry (testzip), then reads each one and compares it with the
// file of that name below the source root.
const char* kPyCompare = R"PY(
import sys, zipfile, binascii, os
path, root = sys.argv[1], os.fsencode(sys.argv[2])
pwd = binascii.unhexlify(sys.argv[3]) if len(sys.argv) > 3 and sys.argv[3] else None
zf = zipfile.ZipFile(path)
if pwd: zf.setpassword(pwd)
bad = zf.testzip()
print('TESTZIP', 'ok' if bad is None else 'bad')
for zi in zf.infolist():
    raw = zi.orig_filename.encode('utf-8' if zi.flag_bits & 0x800 else 'cp437')
    try:
        data = zf.read(zi)
        with open(os.path.join(root, raw), 'rb') as f: same = f.read() == data
        res = 'same' if same else 'differs'
    except Exception as e:
        res = type(e).__name__
    print('E', raw.hex(), zi.compress_type, zi.flag_bits, '-'.join(map(str, zi.date_time)), res, sep='\t')
)PY";

// One archive member as the Python script prints it. The method is the ZIP code: 0 for stored, 8
// for deflated. In the flags, bit 0x1 marks encrypted data and 0x800 a UTF-8 name.
struct Entry {
  unsigned method = 0;
  unsigned flags = 0;
  std::string time;    // year-month-day-hour-minute-second
  std::string result;  // "same" when it matches the source file
};

// If the script dies early, testzipOk stays false and entries stays empty. A loop over the entries
// then passes without checking anything, so tests also check testzipOk or the set of names.
struct Report {
  bool testzipOk = false;
  // A name that occurs twice in the archive appears here once, with the later entry's values.
  std::map<std::string, Entry> entries;  // by raw name
  // The script's whole output, kept so that a failing check can print it.
  std::string raw;
};

// The script file is written beside the source folder, not into it, so it can never end up in an
// archive that a later run makes. The password travels as hex, so spaces and punctuation reach
// Python unchanged; an empty one becomes an empty argument, which the script takes as no password.
Report PyCompare(const TempDir& dir, const std::string& zip, const std::string& root,
                 const std::string& password = {}) {
  const std::string script = dir.sub("compare.py");
  WriteBytes(script, kPyCompare);
  zipt::Run r = Shell(zipt::Python() + " " + Quote(script) + " " + Quote(zip) + " " + Quote(root) + " " +
                      Quote(zipt::Hex(password)));
  Report rep;
  rep.raw = r.out;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    if (line == "TESTZIP ok") rep.testzipOk = true;
    // Lines without the "E" and tab prefix, such as the TESTZIP line or a Python traceback, carry
    // no entry.
    if (line.rfind("E\t", 0) != 0) continue;
    // Past the prefix come five cells: name in hex, method, flags, time, result. For a.txt the
    // line could read "612e747874", "8", "0", "2024-5-1-8-30-0", "same", with tabs between them.
    // The numbers are decimal, so the UTF-8 flag alone prints as 2048.
    std::vector<std::string> f;
    std::istringstream ls(line.substr(2));
    std::string cell;
    while (std::getline(ls, cell, '\t')) f.push_back(cell);
    if (f.size() != 5) continue;
    Entry e;
    e.method = std::stoul(f[1]);
    e.flags = std::stoul(f[2]);
    e.time = f[3];
    e.result = f[4];
    // Hex in the output means that a tab or newline inside a file name cannot split a line or a
    // cell; here the raw bytes come back as the key.
    rep.entries[zipt::Unhex(f[0])] = e;
  }
  return rep;
}

// Reduces a report to its names, so that one comparison with the expected set catches missing
// files as well as files that should not have been packed.
std::set<std::string> Names(const Report& rep) {
  std::set<std::string> names;
  for (const auto& [name, e] : rep.entries) names.insert(name);
  return names;
}

// Names Python lists in the archive; {"<unreadable>"} when it cannot open it.
std::set<std::string> ArchiveNames(const std::string& zip) {
  // Reads just the archive's directory, so it needs no password even when the contents are
  // encrypted. Names come back one per line, so it suits test trees whose names hold no newline.
  zipt::Run r = Shell(zipt::Python() +
                      " -c 'import sys, zipfile; sys.stdout.buffer.write(b\"\".join(i.orig_filename.encode() + "
                      "b\"\\n\" for i in zipfile.ZipFile(sys.argv[1]).infolist()))' " +
                      Quote(zip));
  // This marker keeps a broken archive from passing for an empty one: an empty set would mean that
  // the archive opened and held nothing.
  if (r.exitCode != 0) return {"<unreadable>"};
  std::set<std::string> names;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) names.insert(line);
  return names;
}

// Has unzip decompress each entry and check its CRC without writing files. An exit code of 0 means
// it found nothing to complain about. The -P option is left out for an empty password.
zipt::Run UnzipTest(const std::string& zip, const std::string& password = {}) {
  return Shell("unzip -tq " + (password.empty() ? std::string() : "-P " + Quote(password) + " ") + Quote(zip));
}

// Sets access and modification time alike, on a link itself rather than its target. A failed
// ASSERT here leaves this helper but not the calling test, which goes on with the failure
// recorded.
void SetMtime(const std::string& path, time_t sec) {
  struct timespec times[2] = {{sec, 0}, {sec, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Everything a run reports through its progress function.
struct ProgressLog {
  struct Call {
    std::wstring item;
    int32_t copied, failed;
    uint64_t bytesDone, filesTotal, filesDone, bytesTotal;
  };
  // Filled in call order and not guarded by a lock, so the tests read it after the run has
  // returned.
  std::vector<Call> calls;
  // Optional hook that runs after the call was recorded. The cancellation test uses it to stop a
  // run at a chosen point.
  std::function<void(const Call&)> onCall;
  // The returned function holds a pointer to this log, so the log must stay in place until the run
  // using it has ended.
  velm::ProgressFn Fn() {
    return [this](const std::wstring& item, int32_t copied, int32_t failed, uint64_t bytesDone, uint64_t filesTotal,
                  uint64_t filesDone, uint64_t bytesTotal) {
      calls.push_back({item, copied, failed, bytesDone, filesTotal, filesDone, bytesTotal});
      if (onCall) onCall(calls.back());
    };
  }
};

// Gives each test its own temporary folder with an empty "src" and a pair that packs it into
// "dst". The target folder is deliberately absent, so a plain first run also has to create it.
class ZipBackup : public ::testing::Test {
 protected:
  ZipBackup() {
    MakeDirs(dir_.sub("src"));
    pair_.src = dir_.wsub(L"src");
    pair_.dst = dir_.wsub(L"dst");
    pair_.archiveToZip = true;
    pair_.zipLevel = 6;
    // No retries by default: a file that fails once is counted as failed at once, which keeps the
    // failure tests quick and their counts exact. Tests about retrying set their own values.
    options_.retryCount = 0;
    options_.retryWaitMs = 0;
  }

  std::string S(const std::string& rel) const { return dir_.sub("src/" + rel); }
  // Where the archive lands while the pair's target is the "dst" folder and no timestamp is asked
  // for: the source folder's name plus ".zip".
  std::string Zip() const { return dir_.sub("dst/src.zip"); }

  // Clears the counters and the side first, so the checks after a run see that run alone, even
  // when a test runs several times. A test that needs counters filled beforehand has to call
  // RunZipBackup itself.
  bool Run(RunControl* control = nullptr, const velm::ProgressFn* progress = nullptr) {
    stats_ = RunStats();
    side_.clear();
    return RunZipBackup(pair_, options_, control, progress, &stats_, &side_);
  }

  TempDir dir_;
  MirrorPair pair_;
  MirrorOptions options_;
  RunStats stats_;
  std::wstring side_;
};

// ---- the generated tree --------------------------------------------------

struct TreeCase {
  const char* label;
  std::string password;
};

// Runs the same tree once for each TreeCase, so the plain and the encrypted archive are held to
// identical expectations.
class ZipBackupTree : public ZipBackup, public ::testing::WithParamInterface<TreeCase> {};

// A few thousand files with German names, compressed and compressible
// content, empty files, hidden files; plus what must not be packed: links,
// a FIFO, empty folders.
TEST_P(ZipBackupTree, EveryFilePassesBothReaders) {
  const TreeCase c = GetParam();
  pair_.zipPassword = W(c.password);
  const char* stems[] = {"Übersicht", "größe", "Ärger", "café", "plain", "Maße"};
  std::set<std::string> expected;
  uint64_t bytes = 0;
  // 40 folders of 75 files make 3000 files; the four added by hand below bring the total to 3004.
  // Folder 0 becomes "Büro 0/Tiefe", folder 1 "dir1" and folder 5 "dir5/Tiefe", so umlauts, spaces
  // and nesting are mixed.
  for (int d = 0; d < 40; ++d) {
    const std::string folder = (d % 3 == 0 ? "Büro " : "dir") + std::to_string(d) + (d % 5 == 0 ? "/Tiefe" : "");
    MakeDirs(S(folder));
    for (int f = 0; f < 75; ++f) {
      // The file number is part of the name, so the six stems can repeat without a clash: f = 4 in
      // folder 1 gives "dir1/plain4.txt".
      const std::string rel = folder + "/" + stems[f % 6] + std::to_string(f) + (f % 4 == 0 ? ".txt" : ".dat");
      std::string content;
      // Files 9, 19 and so on up to 69 stay empty, seven in each folder.
      if (f % 10 != 9) {
        // Sizes spread over 0 to 8999 bytes. For d = 1 and f = 10 the sum is 9770 + 131 = 9901,
        // which leaves 901 bytes, and as f is even they are all the letter 'k'. The seed d * 100 +
        // f differs for each odd file because f stays below 100.
        const size_t size = static_cast<size_t>((f * 977 + d * 131) % 9000);
        content = f % 2 ? Pattern(size, static_cast<unsigned>(d * 100 + f))
                        : std::string(size, static_cast<char>('a' + f % 26));
      }
      WriteBytes(S(rel), content);
      expected.insert(rel);
      bytes += content.size();
    }
  }
  MakeDirs(S("Fotos"));
  MakeDirs(S(".hidden"));
  WriteBytes(S("Fotos/photo.JPG"), Pattern(300000, 7));
  WriteBytes(S("Fotos/archive.tar.gz"), Pattern(20000, 8));
  MakeDirs(S("release1.2"));
  // The dot here belongs to the folder, not to the file. Taking "2/README" for an extension would
  // be wrong, and the method check further down expects this file to be deflated.
  WriteBytes(S("release1.2/README"), std::string(50000, 'r'));
  WriteBytes(S(".hidden/.profile"), "hidden but packed");
  for (const char* rel : {"Fotos/photo.JPG", "Fotos/archive.tar.gz", "release1.2/README", ".hidden/.profile"}) {
    expected.insert(rel);
    bytes += ReadBytes(S(rel)).size();
  }
  SetMtime(S("release1.2/README"), 1700000000);
  MakeDirs(S("empty/also empty"));
  // Both links point at things that exist, so a walk that followed them would add names that are
  // not in the expected set and fail the comparison.
  ASSERT_EQ(::symlink("Fotos", S("link-to-folder").c_str()), 0);
  ASSERT_EQ(::symlink("Fotos/photo.JPG", S("link-to-file.jpg").c_str()), 0);
  ASSERT_EQ(::mkfifo(S("fifo").c_str(), 0600), 0);

  ProgressLog log;
  const velm::ProgressFn progress = log.Fn();
  // Measured around the run because the limit on progress reports below depends on how long it
  // took.
  const auto t0 = kv::os::TickCountMs();
  ASSERT_TRUE(Run(nullptr, &progress));
  const auto elapsed = kv::os::TickCountMs() - t0;
  EXPECT_TRUE(side_.empty());
  EXPECT_EQ(stats_.copied, static_cast<int32_t>(expected.size()));
  EXPECT_EQ(stats_.failed, 0) << stats_.firstErrorCode << " " << kv::os::WideToBytes(stats_.firstErrorPath);
  // Counts the bytes of the source files, not the size they take in the archive.
  EXPECT_EQ(stats_.bytesCopied, bytes);
  // The archive is built under this temporary name, which must be gone once the run has succeeded.
  EXPECT_FALSE(Exists(Zip() + ".tmp"));

  zipt::Run t = UnzipTest(Zip(), c.password);
  EXPECT_EQ(t.exitCode, 0) << t.out.substr(0, 2000);
  EXPECT_NE(t.out.find("No errors detected"), std::string::npos) << t.out.substr(0, 2000);

  Report rep = PyCompare(dir_, Zip(), dir_.sub("src"), c.password);
  EXPECT_TRUE(rep.testzipOk) << rep.raw.substr(0, 2000);
  EXPECT_EQ(Names(rep), expected);
  for (const auto& [name, e] : rep.entries) {
    SCOPED_TRACE(name);
    EXPECT_EQ(e.result, "same");
    const bool nonAscii = std::any_of(name.begin(), name.end(), [](char ch) { return ch & 0x80; });
    EXPECT_EQ((e.flags & 0x800) != 0, nonAscii);  // UTF-8 names say so
    // An empty file has nothing to encrypt, so its flag is expected to be clear even with a
    // password. Checking the result first makes sure that a source file of this name exists before
    // it is read.
    const bool hasData = e.result == "same" && !ReadBytes(S(name)).empty();
    EXPECT_EQ((e.flags & 0x1) != 0, hasData && !c.password.empty());
  }
  // This has to stop the test if the entry is absent: the lookups below use [], which would create
  // an entry with method 0, just the value expected of a stored file.
  ASSERT_EQ(rep.entries.count("Fotos/photo.JPG"), 1u);
  EXPECT_EQ(rep.entries["Fotos/photo.JPG"].method, 0u);
  EXPECT_EQ(rep.entries["Fotos/archive.tar.gz"].method, 0u);
  EXPECT_EQ(rep.entries["release1.2/README"].method, 8u);
  // The entry carries the source's time (local, in 2-second steps).
  kv::os::LocalTime lt;
  // 1700000000 falls on second 20 of its minute, an even number, so the archive's two-second steps
  // lose nothing here.
  ASSERT_TRUE(kv::os::LocalTimeFromUnixMs(1700000000000LL, lt));
  // Numbers are joined without leading zeros, as the script prints them. Dividing by two and
  // multiplying again rounds down to an even second: 21 would become 20.
  EXPECT_EQ(rep.entries["release1.2/README"].time,
            std::to_string(lt.year) + "-" + std::to_string(lt.month) + "-" + std::to_string(lt.day) + "-" +
                std::to_string(lt.hour) + "-" + std::to_string(lt.minute) + "-" + std::to_string(lt.second / 2 * 2));

  // Progress: the first and the last report are forced, the rest throttled.
  ASSERT_GE(log.calls.size(), 2u);
  const auto& last = log.calls.back();
  // The last report must show the finished state, with done equal to total for files and bytes, or
  // a progress bar would stop short of the end.
  EXPECT_EQ(last.filesTotal, expected.size());
  EXPECT_EQ(last.filesDone, expected.size());
  EXPECT_EQ(last.bytesTotal, bytes);
  EXPECT_EQ(last.bytesDone, bytes);
  EXPECT_EQ(last.copied, static_cast<int32_t>(expected.size()));
  EXPECT_EQ(log.calls.front().filesDone, 0u);
  // Throttling allows one report per interval, plus a fixed allowance of 3. A run lasting ten
  // intervals may thus report 13 times at most, however many thousand files it packs.
  EXPECT_LE(log.calls.size(), 3 + elapsed / velm::kZipProgressIntervalMs);
}

// The label becomes the end of the test's name, where googletest accepts letters, digits and
// underscores. The password itself, with its space and exclamation mark, could not serve there.
INSTANTIATE_TEST_SUITE_P(Passwords, ZipBackupTree,
                         ::testing::Values(TreeCase{"plain", ""}, TreeCase{"encrypted", "Geheimnis 42!"}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- levels and names ----------------------------------------------------

TEST(ZipBackupNames, CompressedExtensions) {
  // True means the file is stored without deflating. What counts is the part after the last dot of
  // the last path component, in any case: "archive.tar.gz" goes by "gz", "photo.jpg.txt" by "txt",
  // and the "zip" in "dir.zip/inner.txt" is ignored. A bare "jpg" has no extension, while ".zip"
  // has one.
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"photo.JPG", true},
      {L"a/b/film.mkv", true},
      {L"archive.tar.gz", true},
      {L"x.NuPkg", true},
      {L"release1.2/README", false},
      {L"README", false},
      {L"notes.txt", false},
      {L"photo.jpg.txt", false},
      {L"jpg", false},
      {L"dir.zip/inner.txt", false},
      {L".zip", true},
  };
  for (const auto& [path, stored] : cases) {
    SCOPED_TRACE(kv::os::WideToBytes(path));
    EXPECT_EQ(velm::IsCompressedExtension(path), stored);
  }
}

TEST(ZipBackupNames, ArchivePath) {
  // A fixed time, so the stamped names can be spelled out. The single-digit month, day and hour
  // show the padding to two digits.
  kv::os::LocalTime t;
  t.year = 2024;
  t.month = 5;
  t.day = 1;
  t.hour = 8;
  t.minute = 30;
  t.second = 0;
  // A target ending in ".zip", in any case, is the archive itself, and the stamp goes before that
  // ending without changing its spelling. Any other target, or one with a slash at its end, is a
  // folder, and the archive is named after the source's last component. The root has no such
  // component and becomes "Backup".
  struct Case {
    const wchar_t* src;
    const wchar_t* dst;
    bool stamp;
    const wchar_t* expected;
  } cases[] = {
      {L"/data/Projects", L"/backup", false, L"/backup/Projects.zip"},
      {L"/data/Projects", L"/backup", true, L"/backup/Projects_2024-05-01_083000.zip"},
      {L"/data/Projects//", L"/backup//", false, L"/backup/Projects.zip"},
      {L"/", L"/backup", false, L"/backup/Backup.zip"},
      {L"/data/x", L"/", false, L"/x.zip"},
      {L"/data/x", L"/b/Weekly.Zip", true, L"/b/Weekly_2024-05-01_083000.Zip"},
      {L"/data/x", L"/b/Weekly.Zip", false, L"/b/Weekly.Zip"},
      {L"/data/x", L"/b/a.zip/", false, L"/b/a.zip/x.zip"},
      {L"/data/a\\b", L"/t", false, L"/t/a\\b.zip"},  // a backslash is part of the name
      {L"/data/Büro", L"/t", true, L"/t/Büro_2024-05-01_083000.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kv::os::WideToBytes(c.dst));
    EXPECT_EQ(velm::ZipArchivePath(c.src, c.dst, c.stamp, t), c.expected);
  }
  // Now: the local time of the call.
  EXPECT_EQ(velm::ZipArchivePath(L"/d/P", L"/b", false), L"/b/P.zip");
  const std::string now = kv::os::WideToBytes(velm::ZipArchivePath(L"/d/P", L"/b", true));
  std::smatch m;
  ASSERT_TRUE(std::regex_match(now, m, std::regex(R"(/b/P_(\d{4})-\d\d-\d\d_\d{6}\.zip)"))) << now;
  kv::os::LocalTime today;
  ASSERT_TRUE(kv::os::LocalTimeFromUnixMs(kv::os::NowUnixMs(), today));
  // The two clock readings may lie on either side of New Year, hence the tolerance of one year.
  EXPECT_NEAR(std::stoi(m[1]), today.year, 1);
}

TEST_F(ZipBackup, LevelDecidesTheMethod) {
  WriteBytes(S("photo.jpg"), std::string(10000, 'p'));
  WriteBytes(S("text.txt"), std::string(10000, 't'));
  WriteBytes(S("empty.txt"), "");
  // Level 0 stores everything; -1, 1 and 9 deflate the text file. The JPEG holds 10,000 equal
  // letters and would shrink well, yet is stored at each level, which shows that the extension
  // decides and not the content. The empty file is stored as well.
  struct Case {
    int level;
    unsigned jpg, txt;
  } cases[] = {{0, 0, 0}, {9, 0, 8}, {-1, 0, 8}, {1, 0, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    pair_.zipLevel = c.level;
    ASSERT_TRUE(Run());
    Report rep = PyCompare(dir_, Zip(), dir_.sub("src"));
    EXPECT_TRUE(rep.testzipOk) << rep.raw;
    EXPECT_EQ(rep.entries["photo.jpg"].method, c.jpg);
    EXPECT_EQ(rep.entries["text.txt"].method, c.txt);
    EXPECT_EQ(rep.entries["empty.txt"].method, 0u);
    // This also catches a file missing from the archive: the [] lookups above would have created
    // it with an empty result, which is not "same".
    for (const auto& [name, e] : rep.entries) EXPECT_EQ(e.result, "same") << name;
  }
}

// ---- filters -------------------------------------------------------------

TEST_F(ZipBackup, FiltersOfTheBackupApply) {
  for (const char* d : {"cache", "deep/cache", ".dot"}) MakeDirs(S(d));
  WriteBytes(S("keep.txt"), "k");
  WriteBytes(S("big.bin"), std::string(5000, 'b'));
  WriteBytes(S("small.bin"), "s");
  WriteBytes(S("old.txt"), "old");
  // 40 days lies clearly beyond the 30-day limit used below, so the few moments between this line
  // and the run cannot tip the result.
  SetMtime(S("old.txt"), ::time(nullptr) - 40 * 86400);
  WriteBytes(S("debug.log"), "log");
  WriteBytes(S("cache/inside.txt"), "c");
  WriteBytes(S("deep/cache/too.txt"), "c");
  WriteBytes(S("deep/keep.txt"), "k");
  WriteBytes(S(".dot/inside.txt"), "h");
  WriteBytes(S(".hidden.txt"), "h");
  const std::set<std::string> all = {"keep.txt",        "big.bin",          "small.bin",          "old.txt",
                                     "debug.log",       "cache/inside.txt", "deep/cache/too.txt", "deep/keep.txt",
                                     ".dot/inside.txt", ".hidden.txt"};
  // Each expectation is written as what its filter removes. The list is copied on every call, so
  // the cases do not affect each other.
  auto without = [&](std::initializer_list<const char*> gone) {
    std::set<std::string> s = all;
    for (const char* g : gone) s.erase(g);
    return s;
  };
  // A pattern without a slash matches at any depth, so "cache" removes both folders with their
  // contents; "/cache" is tied to the source root and leaves deep/cache alone. The size limits are
  // in bytes: of the ten files, old.txt and debug.log with 3 bytes fall between 2 and 1000, while
  // the others have 1 or 5000.
  struct Case {
    const char* name;
    std::function<void(MirrorOptions&)> set;
    std::set<std::string> expected;
  } cases[] = {
      {"no filter", [](MirrorOptions&) {}, all},
      {"name and folder excludes", [](MirrorOptions& o) { o.excludes = velm::ParsePatternList(L"*.log cache"); },
       without({"debug.log", "cache/inside.txt", "deep/cache/too.txt"})},
      {"anchored folder exclude", [](MirrorOptions& o) { o.excludes = velm::ParsePatternList(L"/cache"); },
       without({"cache/inside.txt"})},
      {"includes", [](MirrorOptions& o) { o.includes = velm::ParsePatternList(L"*.txt"); },
       without({"big.bin", "small.bin", "debug.log"})},
      {"size limits",
       [](MirrorOptions& o) {
         o.minSize = 2;
         o.maxSize = 1000;
       },
       {"old.txt", "debug.log"}},
      {"older than 30 days", [](MirrorOptions& o) { o.olderThanDays = 30; }, {"old.txt"}},
      {"newer than 30 days", [](MirrorOptions& o) { o.newerThanDays = 30; }, without({"old.txt"})},
      {"hidden skipped", [](MirrorOptions& o) { o.skipHidden = true; }, without({".dot/inside.txt", ".hidden.txt"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting again from fresh options keeps the previous case's filter out of this one. That
    // also undoes the fixture's settings, so retries have to be switched off again.
    options_ = MirrorOptions();
    options_.retryCount = 0;
    c.set(options_);
    ASSERT_TRUE(Run());
    EXPECT_EQ(ArchiveNames(Zip()), c.expected);
    // Filtered files are left out of the count, too, rather than counted as copied or failed.
    EXPECT_EQ(stats_.copied, static_cast<int32_t>(c.expected.size()));
  }
}

// Folders alone produce no entries. The run still succeeds and leaves an archive that opens,
// instead of treating the empty source as an error.
TEST_F(ZipBackup, EmptySourceGivesAnEmptyArchive) {
  MakeDirs(S("only/folders"));
  ASSERT_TRUE(Run());
  EXPECT_EQ(zipt::PyCount(Zip()), 0);
  EXPECT_EQ(stats_.copied, 0);
}

// ---- roots ---------------------------------------------------------------

TEST_F(ZipBackup, RootProblemsNameTheirSide) {
  WriteBytes(dir_.sub("file"), "x");
  ASSERT_EQ(::symlink(S("").c_str(), dir_.sub("link").c_str()), 0);
  // The side tells the caller which of the two paths to blame. A link is refused as a source even
  // though it leads to a valid folder. One missing target level is created, as other tests show,
  // but with two missing the run fails.
  struct Case {
    const char* name;
    std::wstring src, dst;
    const wchar_t* side;
  } cases[] = {
      {"missing source", dir_.wsub(L"nothing"), dir_.wsub(L"dst"), L"src"},
      {"source is a file", dir_.wsub(L"file"), dir_.wsub(L"dst"), L"src"},
      {"source is a link", dir_.wsub(L"link"), dir_.wsub(L"dst"), L"src"},
      {"empty target", dir_.wsub(L"src"), L"", L"dst"},
      {"target folder two levels missing", dir_.wsub(L"src"), dir_.wsub(L"no/such"), L"dst"},
      {"target's folder is a file", dir_.wsub(L"src"), dir_.wsub(L"file/x.zip"), L"dst"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pair_.src = c.src;
    pair_.dst = c.dst;
    EXPECT_FALSE(Run());
    EXPECT_EQ(side_, c.side);
  }
  // Neither the first missing level nor a "dst" folder for the faulty sources may be left behind:
  // a run that fails on its roots creates nothing.
  EXPECT_FALSE(Exists(dir_.sub("no")));
  EXPECT_EQ(exectest::Names(dir_.path()), (std::vector<std::string>{"file", "link", "src"}));
}

TEST_F(ZipBackup, RepeatedRunReplacesThePreviousArchiveOrAddsStampedOnes) {
  WriteBytes(S("a.txt"), "first");
  ASSERT_TRUE(Run());  // creates the missing target folder
  WriteBytes(S("a.txt"), "second");
  ASSERT_TRUE(Run());
  zipt::Run p = Shell("unzip -p " + Quote(Zip()) + " a.txt");
  EXPECT_EQ(p.out, "second");
  // The second run replaced the file in place: one archive, and no temporary file beside it.
  EXPECT_EQ(exectest::Names(dir_.sub("dst")), (std::vector<std::string>{"src.zip"}));

  pair_.zipTimestamp = true;
  ASSERT_TRUE(Run());
  // The stamp in the name has a resolution of one second. Without a wait of more than that, both
  // runs could choose the same name and the count below would be 2 instead of 3.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_TRUE(Run());
  auto names = exectest::Names(dir_.sub("dst"));
  ASSERT_EQ(names.size(), 3u);
  // The unstamped archive from before is kept. It comes first in byte order, since '.' sorts
  // before '_'.
  EXPECT_EQ(names[0], "src.zip");
  for (size_t i = 1; i < 3; ++i)
    EXPECT_TRUE(std::regex_match(names[i], std::regex(R"(src_\d{4}-\d\d-\d\d_\d{6}\.zip)"))) << names[i];
}

// The archive kept inside the source (also reached through a link, which the
// names alone do not reveal) is never packed into the next one: neither the
// previous archive, nor its temporary file, nor stamped ones.
TEST_F(ZipBackup, ArchiveInsideTheSourceIsNotPackedIntoItself) {
  WriteBytes(S("data.txt"), "payload");
  MakeDirs(S("out"));
  // The link lies outside the source but leads into it, so comparing the two paths as text would
  // find no overlap.
  ASSERT_EQ(::symlink(S("out").c_str(), dir_.sub("via-link").c_str()), 0);
  struct Case {
    const char* name;
    std::wstring dst;
    bool stamp;
  } cases[] = {
      {"folder inside", dir_.wsub(L"src/out"), false},
      {"named archive inside", dir_.wsub(L"src/out/src.zip"), false},
      {"stamped archives inside", dir_.wsub(L"src/out"), true},
      {"through a link", dir_.wsub(L"via-link"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the archives of the previous case, so the count below refers to this case alone.
    for (const std::string& n : exectest::Names(S("out"))) ::unlink(S("out/" + n).c_str());
    // A temporary file left by an interrupted run under the same name.
    if (!c.stamp) WriteBytes(S("out/src.zip.tmp"), "stale temporary file");
    pair_.dst = c.dst;
    pair_.zipTimestamp = c.stamp;
    // The first run puts an archive into the source; the second is the one that could pack it by
    // mistake.
    for (int run = 0; run < 2; ++run) {
      ASSERT_TRUE(Run());
      EXPECT_EQ(stats_.failed, 0);
      if (c.stamp && run == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
    const auto names = exectest::Names(S("out"));
    // Without stamps one file remains, so the stale temporary file must have disappeared as well;
    // with stamps there is one archive per run.
    ASSERT_EQ(names.size(), c.stamp ? 2u : 1u);
    for (const std::string& n : names) {
      EXPECT_EQ(ArchiveNames(S("out/" + n)), (std::set<std::string>{"data.txt"})) << n;
      EXPECT_EQ(UnzipTest(S("out/" + n)).exitCode, 0);
    }
  }
}

// ---- failures ------------------------------------------------------------

TEST_F(ZipBackup, FileThatFailsIsCountedAndRecorded) {
  WriteBytes(S("a.txt"), "a");
  WriteBytes(S("locked.txt"), "l");
  WriteBytes(S("z.txt"), "z");
  kv::os::FaultScope faults;
  // Opening this one file fails with code 5 from the first attempt on, however often it is tried.
  kv::os::ArmFault({kv::os::FaultOp::Open, 5, 1, kv::os::kFaultAlways, L"", W(S("locked.txt"))});
  // One bad file does not fail the run: it returns true, names no side and packs the rest. The
  // failure shows up in the counters and in the error list, with its path relative to the source.
  ASSERT_TRUE(Run());
  EXPECT_TRUE(side_.empty());
  EXPECT_EQ(stats_.copied, 2);
  EXPECT_EQ(stats_.failed, 1);
  EXPECT_EQ(stats_.firstErrorPath, L"locked.txt");
  EXPECT_EQ(stats_.firstErrorCode, 5);
  ASSERT_EQ(stats_.errors.size(), 1u);
  EXPECT_EQ(stats_.errors[0].code, 5);
  EXPECT_EQ(stats_.errors[0].path, L"locked.txt");
  EXPECT_EQ(ArchiveNames(Zip()), (std::set<std::string>{"a.txt", "z.txt"}));
}

// A read that fails part-way leaves no entry that would pass for the whole
// file; the archive stays readable.
TEST_F(ZipBackup, ReadFailingPartWayLeavesNoTruncatedEntry) {
  // 3 MiB, so that the file takes more than one read and the fault on the second read strikes
  // after some data has already been packed.
  const std::string big = Pattern(3 << 20, 5);
  WriteBytes(S("a.txt"), "a");
  WriteBytes(S("big.bin"), big);
  WriteBytes(S("z.txt"), "z");
  for (std::string password : {"", "pw"}) {
    SCOPED_TRACE(password);
    pair_.zipPassword = W(password);
    // The scope is created anew for each password, so the one-time fault is armed afresh for both
    // passes.
    kv::os::FaultScope faults;
    kv::os::ArmFault({kv::os::FaultOp::Read, 1117, 2, 1, L"", W(S("big.bin"))});
    ASSERT_TRUE(Run());
    EXPECT_EQ(stats_.failed, 1);
    EXPECT_EQ(stats_.firstErrorPath, L"big.bin");
    EXPECT_EQ(stats_.firstErrorCode, 1117);
    Report rep = PyCompare(dir_, Zip(), dir_.sub("src"), password);
    EXPECT_TRUE(rep.testzipOk) << rep.raw;
    EXPECT_EQ(Names(rep), (std::set<std::string>{"a.txt", "z.txt"}));
    for (const auto& [name, e] : rep.entries) EXPECT_EQ(e.result, "same") << name;
    zipt::Run t = UnzipTest(Zip(), password);
    EXPECT_EQ(t.exitCode, 0) << t.out;
  }
}

// A file that changes while it is read into the archive: its entry is
// discarded and the file tried again within the run's retries; one that
// keeps changing, or grows faster than it is read, is the file's error
// "changed while it was being copied", reading stops at the size it had
// when opened, and the previous archive stays as it was.
TEST_F(ZipBackup, AFileThatChangesWhileItIsReadIsNeverPackedTorn) {
  enum class Change { Rewrite, Grow };
  // With two retries allowed, a file gets three attempts. Rewritten once, it spoils the first and
  // is packed by the second, which makes one retry; changed at every read, it spoils all three and
  // is counted as failed after two retries.
  struct Case {
    const char* name;
    Change change;
    int changedReads;  // how many reads the file changes before; -1: every one
    bool packed;
    int32_t retries;
  } cases[] = {
      {"rewritten once", Change::Rewrite, 1, true, 1},
      {"rewritten at every read", Change::Rewrite, -1, false, 2},
      {"growing faster than it is read", Change::Grow, -1, false, 2},
  };
  options_.retryCount = 2;
  options_.retryWaitMs = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(S("a.txt"), "a");
    WriteBytes(S("log.bin"), Pattern(3 << 20, 1));
    WriteBytes(S("z.txt"), "z");
    // An undisturbed run first, to have a good archive whose bytes can be compared after the
    // disturbed one.
    ASSERT_TRUE(Run());
    ASSERT_EQ(stats_.failed, 0);
    const std::string previous = ReadBytes(Zip());

    // New content before the second run, so that an archive made from it would differ from the
    // previous one and a replacement could not go unnoticed.
    WriteBytes(S("log.bin"), Pattern(3 << 20, 2));
    int changes = 0;
    int version = 3;
    kv::os::FaultScope faults;
    const std::wstring log = W(S("log.bin"));
    // Called by the engine's file operations, it changes the file just when a read of log.bin
    // happens. That makes the race between writer and reader repeatable instead of a matter of
    // timing.
    kv::os::SetFaultObserver([&](kv::os::FaultOp op, std::wstring_view path, std::wstring_view, bool) {
      if (op != kv::os::FaultOp::Read || path != log) return;
      if (c.changedReads >= 0 && changes >= c.changedReads) return;
      if (changes >= 200) return;  // ends a hung test: the file must not be read without end
      // Growing appends 1 MiB per read. Rewriting overwrites the first 4096 bytes in place, so the
      // size stays at 3 MiB and cannot give the change away. The rising version number makes each
      // write different from the one before.
      const int fd = ::open(S("log.bin").c_str(), O_WRONLY | (c.change == Change::Grow ? O_APPEND : 0));
      ASSERT_GE(fd, 0);
      const std::string more = c.change == Change::Grow ? Pattern(1 << 20, version++) : Pattern(4096, version++);
      ASSERT_EQ(::write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
      ::close(fd);
      ++changes;
    });
    // Returns true in all three cases: a file that will not settle is that file's error, not a
    // failure of source or target.
    ASSERT_TRUE(Run());
    // The observer refers to variables of this loop pass, so it must be removed before they go out
    // of scope.
    kv::os::SetFaultObserver(nullptr);
    EXPECT_TRUE(side_.empty());
    EXPECT_EQ(stats_.retries, c.retries);
    if (c.packed) {
      EXPECT_EQ(stats_.failed, 0);
      // The file has settled by now, so "same" means that the entry holds the rewritten content as
      // a whole.
      Report rep = PyCompare(dir_, Zip(), dir_.sub("src"), "");
      EXPECT_EQ(Names(rep), (std::set<std::string>{"a.txt", "log.bin", "z.txt"}));
      for (const auto& [name, e] : rep.entries) EXPECT_EQ(e.result, "same") << name;
    } else {
      EXPECT_EQ(stats_.failed, 1);
      ASSERT_EQ(stats_.errors.size(), 1u);
      EXPECT_EQ(stats_.errors[0].path, L"log.bin");
      EXPECT_EQ(stats_.errors[0].code, static_cast<int32_t>(kv::os::kErrFileChanged));
      EXPECT_TRUE(ReadBytes(Zip()) == previous) << "the previous archive was replaced";
      EXPECT_FALSE(Exists(Zip() + ".tmp"));
    }
    ::unlink(Zip().c_str());
  }
}

TEST_F(ZipBackup, OpenRetriesWithinTheRunsBudget) {
  WriteBytes(S("busy.txt"), "busy");
  // Two failures are overcome by the third attempt, hence two retries; nine outlast the four
  // attempts that a retry count of 3 allows. In the third case 10 ms of the budget are left, less
  // than one wait of 20 ms, so no retry is made. Code 2, file not found, is given up at once.
  struct Case {
    const char* name;
    uint32_t code;
    uint32_t failures;
    int retryCount;
    uint64_t usedBefore;
    int32_t retries;
    bool packed;
  } cases[] = {
      {"sharing violation passes", 32, 2, 3, 0, 2, true},
      {"retries run out", 32, 9, 3, 0, 3, false},
      {"budget spent", 32, 9, 3, velm::kZipRetryBudgetMs - 10, 0, false},
      {"file gone is not retried", 2, 9, 3, 0, 0, false},
  };
  options_.retryWaitMs = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    options_.retryCount = c.retryCount;
    kv::os::FaultScope faults;
    kv::os::ArmFault({kv::os::FaultOp::Open, c.code, 1, c.failures, L"", W(S("busy.txt"))});
    // Calls the function directly, since Run() would reset the waiting time entered here as
    // already used.
    stats_ = RunStats();
    stats_.retryWaitUsedMs = c.usedBefore;
    side_.clear();
    ASSERT_TRUE(RunZipBackup(pair_, options_, nullptr, nullptr, &stats_, &side_));
    EXPECT_EQ(stats_.retries, c.retries);
    EXPECT_EQ(stats_.copied, c.packed ? 1 : 0);
    EXPECT_EQ(stats_.failed, c.packed ? 0 : 1);
    if (!c.packed) {
      EXPECT_EQ(stats_.firstErrorCode, static_cast<int32_t>(c.code));
    }
  }
}

// The output failing (disk full) ends the run as a failure of the target:
// no temporary file, the previous archive kept, the code recorded.
TEST_F(ZipBackup, ArchiveThatCannotBeWrittenFailsTheTarget) {
  // Two files of 3 MiB make the output large enough for a second write, which is where the fault
  // sets in.
  WriteBytes(S("a.bin"), Pattern(3 << 20, 1));
  WriteBytes(S("b.bin"), Pattern(3 << 20, 2));
  MakeDirs(dir_.sub("dst"));
  // Not a real archive, but enough to tell whether the file was replaced.
  WriteBytes(Zip(), "previous");
  kv::os::FaultScope faults;
  // The fault goes by the temporary file's ending, because the data is written there and not to
  // the final name.
  kv::os::ArmFault({kv::os::FaultOp::Write, 112, 2, kv::os::kFaultAlways, L".tmp", L""});
  // Unlike a source file that fails, an archive that cannot be written fails the run and names the
  // target's side.
  EXPECT_FALSE(Run());
  EXPECT_EQ(side_, L"dst");
  ASSERT_FALSE(stats_.errors.empty());
  EXPECT_EQ(stats_.errors.back().code, 112);
  EXPECT_EQ(ReadBytes(Zip()), "previous");
  EXPECT_EQ(exectest::Names(dir_.sub("dst")), (std::vector<std::string>{"src.zip"}));
}

// ---- cancel and pause ----------------------------------------------------

TEST_F(ZipBackup, CancelLeavesThePreviousArchiveAndNoTemporaryFile) {
  for (int i = 0; i < 30; ++i) WriteBytes(S("f" + std::to_string(i) + ".txt"), std::string(1000, 'x'));
  // What the small files hold together: 30 times 1000 bytes. Once the total passes this while
  // m-big.bin is the current item, part of the big file has been read, so the cancel below strikes
  // in the middle of it.
  const uint64_t small = 30 * 1000;
  WriteBytes(S("m-big.bin"), Pattern(8 << 20, 3));
  MakeDirs(dir_.sub("dst"));
  struct Case {
    const char* name;
    std::function<void(RunControl&, const ProgressLog::Call&)> onCall;
    bool cancelFirst;
  } cases[] = {
      {"before the walk", nullptr, true},
      {"at the first file", [](RunControl& rc, const ProgressLog::Call&) { rc.cancel = true; }, false},
      {"inside a big file",
       [small](RunControl& rc, const ProgressLog::Call& c) {
         if (c.item == L"m-big.bin" && c.bytesDone > small) rc.cancel = true;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Put back for each case, so that each one starts with an archive to preserve.
    WriteBytes(Zip(), "previous");
    RunControl control;
    control.cancel = c.cancelFirst;
    ProgressLog log;
    log.onCall = [&](const ProgressLog::Call& call) {
      if (c.onCall) c.onCall(control, call);
    };
    const velm::ProgressFn progress = log.Fn();
    EXPECT_FALSE(Run(&control, &progress));
    // A cancelled run returns false like a failed one, but names no side. That lets a caller tell
    // the two apart.
    EXPECT_TRUE(side_.empty());
    EXPECT_EQ(ReadBytes(Zip()), "previous");
    EXPECT_EQ(exectest::Names(dir_.sub("dst")), (std::vector<std::string>{"src.zip"}));
  }
}

TEST_F(ZipBackup, PausedRunWaitsAndCanBeCancelled) {
  WriteBytes(S("a.txt"), "a");
  RunControl control;
  control.pause = true;
  // Atomic because this thread reads it while the runner may be writing it. The plain result is
  // read after join(), so it needs no such protection.
  std::atomic<bool> done{false};
  bool result = true;
  std::thread runner([&] {
    result = Run(&control);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done);
  EXPECT_FALSE(Exists(Zip()));
  // Pause is still set here: cancelling must also end the waiting, or the join below would never
  // return.
  control.cancel = true;
  runner.join();
  EXPECT_FALSE(result);
  // The paused run had not touched the target yet, not even to create its folder.
  EXPECT_FALSE(Exists(dir_.sub("dst")));

  // Resumed, the run completes.
  control.cancel = false;
  std::thread resumer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    control.pause = false;
  });
  EXPECT_TRUE(Run(&control));
  resumer.join();
  EXPECT_EQ(ArchiveNames(Zip()), (std::set<std::string>{"a.txt"}));
}

// ---- shadow copy ---------------------------------------------------------

TEST_F(ZipBackup, LockedFileIsReadFromTheShadowCopy) {
  if (!Exists(kv::os::WideToBytes(velm::VssHelperPath()))) GTEST_SKIP() << "no stand-in helper";
  // The environment variables set below belong to the child process and do not carry over to the
  // tests that follow.
  exectest::InChildProcess([this] {
    TempDir runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    ::setenv("KVTEST_VSS_STANDIN", "", 1);
    options_.useVss = true;
    // Retries are generous here, up to 15 s of waiting for one file, while the check below expects
    // none to be used: with a shadow copy, a locked file is read from it straight away.
    options_.retryCount = 3;
    options_.retryWaitMs = 5000;
    const std::string content = Pattern(2500000, 4);
    WriteBytes(S("locked.bin"), content);
    WriteBytes(S("empty-locked.txt"), "");
    WriteBytes(S("free.txt"), "free");
    kv::os::FaultScope faults;
    // Code 32 is a sharing violation. The text "locked" occurs in locked.bin and empty-locked.txt
    // but not in free.txt, so a large, an empty and an ordinary file are covered in one run.
    kv::os::ArmFault({kv::os::FaultOp::Open, 32, 1, kv::os::kFaultAlways, L"locked", L""});
    pair_.zipPassword = L"pw";
    ASSERT_TRUE(Run());
    EXPECT_EQ(stats_.copied, 3);
    EXPECT_EQ(stats_.failed, 0);
    EXPECT_EQ(stats_.retries, 0);
    Report rep = PyCompare(dir_, Zip(), dir_.sub("src"), "pw");
    EXPECT_TRUE(rep.testzipOk) << rep.raw;
    EXPECT_EQ(Names(rep), (std::set<std::string>{"empty-locked.txt", "free.txt", "locked.bin"}));
    for (const auto& [name, e] : rep.entries) EXPECT_EQ(e.result, "same") << name;
    velm::VssShutdown();
  });
}

// ---- beyond the classic limits -------------------------------------------

// A sparse file of 4.1 GiB (mostly a hole, read as zeros), deflated at level
// 1, and a file behind it: sizes and offsets need ZIP64. About 15 s.
TEST_F(ZipBackup, FileBeyond4GiB) {
  // 4,294,967,296 + 104,857,600 = 4,399,824,896 bytes, above the 4,294,967,295 that a 32-bit size
  // field can hold. The ll suffix matters, as 4 << 30 would overflow an int.
  const off_t size = (4ll << 30) + (100ll << 20);
  const std::string tail = "the end of a big file";
  {
    const int fd = ::open(S("big.img").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Writing the last 21 bytes alone sets the file's length; on a file system with sparse files,
    // the hole before them takes up almost no disk space.
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), size - static_cast<off_t>(tail.size())),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);
  }
  WriteBytes(S("small.txt"), "after the big one");
  pair_.zipLevel = 1;
  const auto t0 = kv::os::TickCountMs();
  ASSERT_TRUE(Run());
  const auto t1 = kv::os::TickCountMs();
  EXPECT_EQ(stats_.copied, 2);
  // 17 is the length of the text in small.txt.
  EXPECT_EQ(stats_.bytesCopied, static_cast<uint64_t>(size) + 17);
  ::unlink(S("big.img").c_str());

  zipt::PyReport meta = zipt::PyInspect(dir_, Zip(), "meta");
  ASSERT_EQ(meta.entries.size(), 2u) << meta.raw;
  EXPECT_EQ(meta.entries[0].name, "big.img");
  EXPECT_EQ(meta.entries[0].fileSize, static_cast<uint64_t>(size));
  // Reading to the end checks CRC and size; the tail must be there.
  zipt::Run py = Shell(zipt::Python() +
                       " -c 'import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1]).open(\"big.img\") as f:\n"
                       "  n = 0; last = b\"\"\n  while True:\n    b = f.read(1 << 24)\n    if not b: break\n"
                       "    n += len(b); last = (last + b)[-64:]\nprint(n, last.strip(b\"\\0\").decode())' " +
                       Quote(Zip()));
  // The script adds up the bytes read and keeps the last 64, of which the 43 leading zeros are
  // stripped. The expected output is "4399824896 the end of a big file".
  EXPECT_EQ(py.exitCode, 0) << py.out;
  EXPECT_EQ(py.out, std::to_string(size) + " " + tail + "\n");
  zipt::Run p = Shell("unzip -p " + Quote(Zip()) + " small.txt");
  EXPECT_EQ(p.out, "after the big one");
  std::printf("packing %llu ms, checking %llu ms\n", static_cast<unsigned long long>(t1 - t0),
              static_cast<unsigned long long>(kv::os::TickCountMs() - t1));
}

// More than 65,535 entries: the count lives in the ZIP64 end record.
TEST_F(ZipBackup, MoreThan65535Files) {
  // 66 folders of 1000 files each, just above the 65,535 that the 16-bit count of the classic end
  // record can express. One file in seven holds a byte, the others are empty.
  const int files = 66000;
  for (int d = 0; d < 66; ++d) {
    MakeDirs(S("d" + std::to_string(d)));
    for (int f = 0; f < files / 66; ++f)
      WriteBytes(S("d" + std::to_string(d) + "/" + std::to_string(f)), f % 7 ? "" : "x");
  }
  pair_.zipLevel = 1;
  ASSERT_TRUE(Run());
  EXPECT_EQ(stats_.copied, files);
  EXPECT_EQ(zipt::PyCount(Zip()), files);
  // An archive with a truncated count might still open in a lenient reader, so the presence of the
  // ZIP64 locator is checked directly.
  EXPECT_TRUE(zipt::ReadEndRecord(Zip()).zip64Locator);
  zipt::Run t = UnzipTest(Zip());
  EXPECT_EQ(t.exitCode, 0) << t.out.substr(0, 1000);
}

// ---- through the engine --------------------------------------------------

TEST(ZipBackupEngine, ZipPairRunsThroughTheInstalledRunner) {
  // Makes the ZIP runner available to the engine for the length of this test; it is declared first
  // and thus destroyed last, after the engine.
  kvtest::ZipRunnerScope zipRunner;

  TempDir dir;
  MakeDirs(dir.sub("src/sub"));
  WriteBytes(dir.sub("src/sub/Größe.txt"), "umlaut");
  WriteBytes(dir.sub("src/a.txt"), std::string(20000, 'a'));
  WriteBytes(dir.sub("src/skip.log"), "log");
  auto defaults = kvtest::TestDefaults(dir);
  defaults.excludes = velm::ParsePatternList(L"*.log");
  // With this schedule the run begins when the engine starts, so nothing below has to trigger it.
  auto pair = kvtest::MakePair(dir, velm::Schedule::Start);
  pair.archiveToZip = true;
  pair.zipPassword = L"pw";
  velm::MirrorEngine engine(kvtest::FastClock());
  engine.SetPairs({pair}, defaults);
  ASSERT_TRUE(engine.Start());
  // The run happens in the background. The test waits for its history record first and then for
  // the idle status, so the counters read afterwards are final.
  ASSERT_TRUE(kvtest::WaitUntil([&] { return kvtest::History(defaults, pair).size() == 1; }));
  ASSERT_TRUE(kvtest::WaitForStatus(engine, 0, kvtest::IdleSynced));
  auto st = engine.GetStatus()[0];
  // Two of the three files: the exclude pattern comes from the defaults, not from the pair, and
  // still has to reach the ZIP runner.
  EXPECT_EQ(st.copied, 2);
  EXPECT_EQ(st.failed, 0);
  EXPECT_EQ(st.errorCode, 0);
  auto runs = kvtest::History(defaults, pair);
  EXPECT_FALSE(runs[0].aborted);
  EXPECT_EQ(runs[0].copied, 2);
  engine.Stop();

  const std::string zip = dir.sub("dst/src.zip");
  zipt::Run t = UnzipTest(zip, "pw");
  EXPECT_EQ(t.exitCode, 0) << t.out;
  Report rep = PyCompare(dir, zip, dir.sub("src"), "pw");
  EXPECT_EQ(Names(rep), (std::set<std::string>{"a.txt", "sub/Größe.txt"}));
  for (const auto& [name, e] : rep.entries) EXPECT_EQ(e.result, "same") << name;
}

}  // namespace
