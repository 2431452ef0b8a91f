/*
 * Drives ZipWriter through whole archives and judges the files by reading them back with Python's
 * zipfile, unzip and a walk over the local headers. Texts and noise come from seeded generators,
 * so a run can be repeated and the expected content is built in memory instead of being read from
 * fixtures. The usual path is SetBufferSize, Create or Attach, then OpenEntry, Write and
 * CloseEntry per entry, and Close, which has to succeed before a reader can open the file.
 * Refusals and output failures show as a false result, with the code taken from
 * kv::os::GetLastError right after the call. Tests that break the output also compare the
 * process's open descriptors before and after.
 */
#include "platform/zip/ZipWriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/os/Clock.h"
#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"
#include "platform/os/Files.h"
#include "support/TempDir.h"
#include "ZipPeers.h"

using kv::zip::ZipEntry;
using kv::zip::ZipWriter;
using kvtest::TempDir;
using zipt::PyInspect;
using zipt::Quote;
using zipt::Shell;

namespace {

// Text that deflate shrinks, with enough variety to produce several blocks.
std::string Text(size_t n, unsigned seed) {
  static const char* words[] = {"Sicherung ", "backup ", "Ordner ", "folder ", "Datei ", "file ", "\n", "0123 "};
  std::string s;
  unsigned x = seed;
  while (s.size() < n) {
    // A linear congruential step modulo 2^32. Its low bits repeat after short periods, so the word
    // is picked from bit 16 upwards.
    x = x * 1103515245u + 12345u;
    s += words[(x >> 16) % 8];
  }
  // The loop stops only after reaching or passing n, so the last word may be cut here to give
  // exactly n bytes.
  s.resize(n);
  return s;
}

// Bytes that deflate cannot shrink.
std::string Noise(size_t n, unsigned seed) {
  std::string s(n, '\0');
  // State of a xorshift generator, which can never leave zero. The + 1 makes seed 0 start from 1
  // instead.
  unsigned long long x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// The default time is fixed and even, so DOS time's 2-second steps lose nothing. The mode stays
// unset, which leaves the writer's default permissions to be checked.
ZipEntry Entry(const std::string& name, time_t sec = 1700000000, long nsec = 0) {
  ZipEntry e;
  e.name = name;
  e.mtime = timespec{sec, nsec};
  return e;
}

// Writes data in uneven chunks, so that chunk and buffer boundaries never line up.
bool WriteChunked(ZipWriter& w, const std::string& data) {
  // The sizes are used in turn and start over after the seventh; the last chunk is clipped to what
  // is left. 120000 bytes go out as 1, 7, 4096, 65535 and then 50361 instead of 300000. Empty data
  // makes no Write call at all and returns true, which folder entries rely on because the writer
  // refuses data for them.
  static const size_t steps[] = {1, 7, 4096, 65535, 300000, 13, 1 << 20};
  size_t at = 0, k = 0;
  while (at < data.size()) {
    size_t n = std::min(steps[k++ % 7], data.size() - at);
    if (!w.Write(data.data() + at, n)) return false;
    at += n;
  }
  return true;
}

// The count includes the "." and ".." entries and the descriptor opendir itself holds, so only the
// difference between two calls means anything.
int OpenFdCount() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (d && ::readdir(d)) ++n;
  if (d) ::closedir(d);
  return n;
}

// An empty password leaves out -P altogether. Exit code and message must both agree, so a damaged
// archive, a wrong password and a file that is no archive all give false.
bool UnzipTestOk(const std::string& zip, const std::string& password = {}) {
  std::string pw = password.empty() ? "" : "-P " + Quote(password) + " ";
  zipt::Run r = Shell("unzip -t " + pw + Quote(zip));
  return r.exitCode == 0 && r.out.find("No errors detected") != std::string::npos;
}

// level is handed to OpenEntry as it is: 0 stores, -1 asks for the default compression, 1 to 9
// deflate. folder only selects the attributes to expect; what makes the entry a folder is the
// slash at the end of its name.
struct Item {
  std::string name;
  std::string data;
  int level;
  bool folder;
};

}  // namespace

// Every kind of entry, read back by three independent readers; with the
// smallest output buffer and the default one, so that the buffering paths
// (direct writes, deflate output across buffer ends) are both exercised.
class ZipWriterKinds : public ::testing::TestWithParam<size_t> {};

TEST_P(ZipWriterKinds, EntriesReadBackByPeers) {
  TempDir dir;
  // Later checks use positions in this list: item 1 must be text that shrinks to under a third,
  // and item 7 is the name with umlauts that unzip is asked for. New items belong at the end.
  const std::vector<Item> items = {
      {"stored.txt", Text(200000, 1), 0, false},
      {"default.txt", Text(250000, 2), -1, false},
      {"fast-noise.bin", Noise(300000, 3), 1, false},
      {"best.txt", Text(120000, 4), 9, false},
      {"sub/", "", 0, true},
      {"sub/empty-deflated", "", 6, false},
      {"sub/empty-stored", "", 0, false},
      {"Größe/Übersicht äöü ß.txt", "Umlaute: äöüÄÖÜß €", 6, false},
      {"sub/deeper/mixed chunks.dat", Text(1500000, 5) + Noise(1500000, 6), 5, false},
      {"stored-noise.bin", Noise(2500000, 7), 0, false},
  };
  const std::string zip = dir.sub("out.zip");
  {
    ZipWriter w;
    // The size has to be set before Create, since an open writer refuses to change it.
    ASSERT_TRUE(w.SetBufferSize(GetParam()));
    ASSERT_TRUE(w.Create(dir.wsub(L"out.zip")));
    for (const Item& it : items) {
      ASSERT_TRUE(w.OpenEntry(Entry(it.name), it.level)) << it.name;
      ASSERT_TRUE(WriteChunked(w, it.data)) << it.name;
      ASSERT_TRUE(w.CloseEntry()) << it.name;
    }
    EXPECT_EQ(w.EntryCount(), items.size());
    ASSERT_TRUE(w.Close());
    EXPECT_FALSE(w.IsOpen());
  }

  // Contents go through files named by entry index, because several of them are megabytes long and
  // would double in size as hex on the output.
  zipt::PyReport rep = PyInspect(dir, zip, "extract");
  ASSERT_TRUE(rep.opened) << rep.raw;
  ASSERT_EQ(rep.entries.size(), items.size()) << rep.raw;
  // Ten entries and a few megabytes fit the classic format, so no ZIP64 records may appear.
  EXPECT_FALSE(zipt::ReadEndRecord(zip).zip64Locator);
  for (size_t i = 0; i < items.size(); ++i) {
    const Item& it = items[i];
    const zipt::PyEntry& e = rep.entries[i];
    SCOPED_TRACE(it.name);
    EXPECT_EQ(e.name, it.name);
    EXPECT_EQ(e.result, "ok");
    EXPECT_EQ(e.content, it.data);
    EXPECT_EQ(e.fileSize, it.data.size());
    // Flag 0x800 declares the name as UTF-8. It is expected only where a byte has its top bit set,
    // so plain ASCII names stay unmarked.
    bool nonAscii = std::any_of(it.name.begin(), it.name.end(), [](char c) { return (c & 0x80) != 0; });
    EXPECT_EQ((e.flags & 0x800) != 0, nonAscii);
    // Entries without data are complete in their local header; others carry a descriptor.
    EXPECT_EQ((e.flags & 0x8) != 0, !it.data.empty());
    // Without data the method is stored whatever the level: sub/empty-deflated asks for 6 and
    // still gets 0, as even an empty deflate stream would take bytes.
    EXPECT_EQ(e.method, it.data.empty() || it.level == 0 ? 0u : 8u);
    EXPECT_EQ(e.flags & 1, 0u);
    // Host system 3 is Unix. It tells readers that the upper 16 bits of the external attributes
    // hold a Unix mode, which the checks below take apart.
    EXPECT_EQ(e.createSystem, 3);
    if (it.folder) {
      // Folders are marked twice, by the DOS directory bit for readers that know only that and by
      // the directory type in the Unix mode.
      EXPECT_EQ(e.externalAttr & 0x10, 0x10u);
      EXPECT_EQ(e.externalAttr >> 16, 040755u);
    } else {
      EXPECT_EQ(e.externalAttr >> 16, 0100644u);
    }
  }
  // Deflate really compressed the text.
  EXPECT_LT(rep.entries[1].compressSize, items[1].data.size() / 3);

  EXPECT_EQ(zipt::PyWalk(dir, zip), "WALKED " + std::to_string(items.size()));
  EXPECT_TRUE(UnzipTestOk(zip));
  zipt::Run py = Shell(zipt::Python() + " -m zipfile -t " + Quote(zip));
  EXPECT_EQ(py.exitCode, 0) << py.out;
  EXPECT_NE(py.out.find("Done testing"), std::string::npos) << py.out;

  // unzip extracts the tree with the UTF-8 names as they were given.
  const std::string out = dir.sub("x");
  zipt::Run x = Shell("unzip -q " + Quote(zip) + " -d " + Quote(out));
  ASSERT_EQ(x.exitCode, 0) << x.out;
  for (const Item& it : items) {
    struct stat st;
    ASSERT_EQ(::lstat((out + "/" + it.name).c_str(), &st), 0) << it.name;
    if (it.folder) {
      EXPECT_TRUE(S_ISDIR(st.st_mode));
    } else {
      EXPECT_EQ(kvtest::ReadBytes(out + "/" + it.name), it.data) << it.name;
    }
  }
  zipt::Run p = Shell("unzip -p " + Quote(zip) + " " + Quote("Größe/Übersicht äöü ß.txt"));
  EXPECT_EQ(p.exitCode, 0);
  EXPECT_EQ(p.out, items[7].data);
}

// The size becomes part of the test name, for example Buffer4096. The two values must differ,
// since gtest does not accept duplicate names.
INSTANTIATE_TEST_SUITE_P(Buffers, ZipWriterKinds, ::testing::Values(size_t{4096}, ZipWriter::kDefaultBufferSize),
                         [](const auto& info) { return "Buffer" + std::to_string(info.param); });

TEST(ZipWriter, EntryFromFileKeepsModeTimeAndAttributes) {
  TempDir dir;
  kvtest::MakeDirs(dir.sub("src/folder"));
  kvtest::WriteBytes(dir.sub("src/run.sh"), "#!/bin/sh\necho hi\n");
  ASSERT_EQ(::chmod(dir.sub("src/run.sh").c_str(), 0750), 0);
  kvtest::WriteBytes(dir.sub("src/ro.txt"), "read only");
  ASSERT_EQ(::chmod(dir.sub("src/ro.txt").c_str(), 0444), 0);
  // The file stays empty because a file with mode 0 could not be read back by an ordinary user;
  // the loop below skips reading when the size is 0.
  kvtest::WriteBytes(dir.sub("src/noperm"), "");
  ASSERT_EQ(::chmod(dir.sub("src/noperm").c_str(), 0), 0);
  ASSERT_EQ(::symlink("run.sh", dir.sub("src/link").c_str()), 0);
  // The first value is the access time, the second the modification time, which is the one
  // checked. Its odd second matters: DOS time alone would bring back 1600000122. It is set after
  // the content is written, as writing would move it to the present.
  struct timespec times[2] = {{1600000000, 0}, {1600000123, 456789000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.sub("src/run.sh").c_str(), times, 0), 0);

  const std::string zip = dir.sub("a.zip");
  {
    ZipWriter w;
    ASSERT_TRUE(w.Create(dir.wsub(L"a.zip")));
    // The order fixes the indexes used below: 0 run.sh, 1 ro.txt, 2 folder, 3 noperm, 4 link.
    for (const char* name : {"run.sh", "ro.txt", "folder", "noperm", "link"}) {
      kv::os::FileInfo info;
      ASSERT_TRUE(kv::os::GetFileInfo(dir.wsub(L"src/") + kv::os::BytesToWide(name), info));
      ASSERT_TRUE(w.OpenEntry(ZipEntry::FromFileInfo(name, info), 6));
      // Only regular files with content are written. A folder takes no data, and reading the link
      // would fetch the content of run.sh, so the link becomes an empty entry.
      if (info.size != 0 && !info.isDir && !info.isReparse) {
        std::string data = kvtest::ReadBytes(dir.sub(std::string("src/") + name));
        ASSERT_TRUE(w.Write(data.data(), data.size()));
      }
      ASSERT_TRUE(w.CloseEntry());
    }
    ASSERT_TRUE(w.Close());
  }
  zipt::PyReport rep = PyInspect(dir, zip, "meta");
  ASSERT_EQ(rep.entries.size(), 5u) << rep.raw;
  // The name was passed as "folder"; the trailing slash that marks a folder in a ZIP is added on
  // the way into the archive.
  EXPECT_EQ(rep.entries[2].name, "folder/");
  EXPECT_EQ(rep.entries[3].externalAttr >> 16, 0100000u);  // no permission is a permission too
  // A link's type never reaches the archive: unzip would restore a link.
  EXPECT_EQ(rep.entries[4].externalAttr >> 16, 0100777u);
  // The low byte carries DOS attributes: 0x20 archive, 0x01 read-only, here from mode 0444 having
  // no write bit, and 0x10 directory.
  EXPECT_EQ(rep.entries[0].externalAttr & 0xFF, 0x20u);
  EXPECT_EQ(rep.entries[1].externalAttr & 0xFF, 0x21u);  // archive + read-only
  EXPECT_EQ(rep.entries[2].externalAttr & 0xFF, 0x10u);

  const std::string out = dir.sub("x");
  zipt::Run x = Shell("unzip -q " + Quote(zip) + " -d " + Quote(out));
  ASSERT_EQ(x.exitCode, 0) << x.out;
  struct stat st;
  ASSERT_EQ(::stat((out + "/run.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000123);  // exact to the second through the extended timestamp
  ASSERT_EQ(::stat((out + "/ro.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  ASSERT_EQ(::stat((out + "/folder").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // lstat is needed here: stat would follow a restored link to run.sh and report a regular file
  // either way.
  ASSERT_EQ(::lstat((out + "/link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

// DOS time is local time in 2-second steps within 1980..2107; the extended
// timestamp holds the UTC second when it fits its signed 32 bits.
TEST(ZipWriter, TimesAsDosTimeAndExtendedTimestamp) {
  // clampLow expects the DOS time to be held at its floor, 1980-01-01 00:00:00. hasExt expects the
  // extended timestamp, which also covers times before 1970 as negative seconds.
  struct Case {
    const char* label;
    time_t sec;
    long nsec;
    bool clampLow;
    bool hasExt;
  };
  // The first case is 13:45:37 UTC with a fraction just short of a second: the DOS seconds must be
  // 36, and the timestamp must keep 37 without rounding up to 38. The 2040 case exceeds
  // 2147483647, so it has DOS time only.
  const Case cases[] = {
      {"odd second with fraction", 1623764737, 999999999, false, true},
      {"even second", 1623764738, 0, false, true},
      {"before 1980", 157766400 /* 1975 */, 0, true, true},
      {"before 1970", -300000000, 0, true, true},
      {"after 2038", 2208988800 /* 2040 */, 0, false, false},
  };
  TempDir dir;
  const std::string zip = dir.sub("t.zip");
  {
    ZipWriter w;
    ASSERT_TRUE(w.Create(dir.wsub(L"t.zip")));
    for (const Case& c : cases) {
      ASSERT_TRUE(w.OpenEntry(Entry(c.label, c.sec, c.nsec), 6));
      ASSERT_TRUE(w.Write("x", 1));
      ASSERT_TRUE(w.CloseEntry());
    }
    // The wide overload with a FILETIME, and an entry without a time (now).
    uint64_t ft = kv::os::FileTimeFromTimespec(timespec{1623764737, 500000000});
    // This entry lands at index 5 and names the same second as the first case, so the loop below
    // can check it with the same expectations.
    ASSERT_TRUE(w.OpenEntry(std::wstring(L"Ärger/wide.txt"), ft, 0));
    ASSERT_TRUE(w.CloseEntry());
    ZipEntry now;
    now.name = "now.txt";
    ASSERT_TRUE(w.OpenEntry(now, 0));
    ASSERT_TRUE(w.CloseEntry());
    ASSERT_TRUE(w.Close());
  }
  zipt::PyReport rep = PyInspect(dir, zip, "meta");
  ASSERT_EQ(rep.entries.size(), std::size(cases) + 2) << rep.raw;
  EXPECT_EQ(zipt::PyWalk(dir, zip), "WALKED " + std::to_string(std::size(cases) + 2));
  // The bound takes in the wide-name entry behind the cases. The entry without a time is checked
  // separately, because its second is not known beforehand.
  for (size_t i = 0; i < std::size(cases) + 1; ++i) {
    const time_t sec = i < std::size(cases) ? cases[i].sec : 1623764737;
    const bool clampLow = i < std::size(cases) && cases[i].clampLow;
    const bool hasExt = i >= std::size(cases) || cases[i].hasExt;
    const zipt::PyEntry& e = rep.entries[i];
    SCOPED_TRACE(e.name);
    struct tm lt;
    ASSERT_TRUE(::localtime_r(&sec, &lt));
    // Built with localtime_r in this process's time zone, so the test holds in any zone. Halving
    // and doubling drops the odd second, 37 to 36.
    int expect[6] = {lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec / 2 * 2};
    if (clampLow) {
      int low[6] = {1980, 1, 1, 0, 0, 0};
      std::copy(low, low + 6, expect);
    }
    for (int k = 0; k < 6; ++k) EXPECT_EQ(e.dt[k], expect[k]) << "field " << k;
    auto blocks = zipt::ExtraBlocks(e.extra);
    // Tag 0x5455 is the extended timestamp. A missing block must be missing entirely, not present
    // with a cut-off value.
    ASSERT_EQ(blocks.count(0x5455), hasExt ? 1u : 0u);
    if (hasExt) {
      // One flag byte and one 4-byte time. Flag 1 means that only the modification time follows,
      // read from offset 1 with its sign, so -300000000 comes back negative.
      ASSERT_EQ(blocks[0x5455].size(), 5u);
      EXPECT_EQ(blocks[0x5455][0], 1);
      EXPECT_EQ(zipt::LeSigned32(blocks[0x5455], 1), static_cast<long long>(sec));
    }
  }
  EXPECT_EQ(rep.entries[5].name, "Ärger/wide.txt");
  EXPECT_NE(rep.entries[5].flags & 0x800, 0u);
  auto nowExt = zipt::ExtraBlocks(rep.entries[6].extra)[0x5455];
  ASSERT_EQ(nowExt.size(), 5u);
  // The minute of tolerance covers the time spent on the readers between writing the entry and
  // this check.
  EXPECT_LE(std::llabs(zipt::LeSigned32(nowExt, 1) - static_cast<long long>(::time(nullptr))), 60);
}

TEST(ZipWriter, PasswordProtectedEntries) {
  TempDir dir;
  const std::string password = "Geheim-äöü-42";
  const std::string marker = "KV-PLAIN-TEXT-MARKER ";
  std::string secretText;
  for (int i = 0; i < 5000; ++i) secretText += marker;
  // Stored data would show the marker verbatim if encryption were skipped. Having it at both ends
  // covers the first and the last bytes of the stream; in secret.txt compression alone could hide
  // it.
  const std::string secretStored = marker + Noise(400000, 9) + marker;
  const std::string publicText = "nothing to hide";
  const std::string zip = dir.sub("p.zip");
  {
    ZipWriter w;
    // At 8192 bytes the 400042-byte stored entry is far larger than the buffer, so encryption has
    // to carry its state across buffer ends.
    ASSERT_TRUE(w.SetBufferSize(8192));
    ASSERT_TRUE(w.Create(dir.wsub(L"p.zip"), 0600));
    ASSERT_TRUE(w.OpenEntry(Entry("secret.txt"), 9, password));
    ASSERT_TRUE(WriteChunked(w, secretText));
    ASSERT_TRUE(w.CloseEntry());
    ASSERT_TRUE(w.OpenEntry(Entry("secret-stored.bin", 1700000001), 0, password));
    ASSERT_TRUE(WriteChunked(w, secretStored));
    ASSERT_TRUE(w.CloseEntry());
    ASSERT_TRUE(w.OpenEntry(Entry("empty-secret"), 6, password));
    ASSERT_TRUE(w.CloseEntry());
    ASSERT_TRUE(w.OpenEntry(Entry("public.txt"), 6));
    ASSERT_TRUE(w.Write(publicText.data(), publicText.size()));
    ASSERT_TRUE(w.CloseEntry());
    ASSERT_TRUE(w.Close());
  }
  struct stat st;
  ASSERT_EQ(::stat(zip.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);

  // Neither the data nor the password appear in the file.
  const std::string raw = kvtest::ReadBytes(zip);
  EXPECT_EQ(raw.find(marker), std::string::npos);
  EXPECT_EQ(raw.find(password), std::string::npos);

  zipt::PyReport good = PyInspect(dir, zip, "extract", password);
  ASSERT_EQ(good.entries.size(), 4u) << good.raw;
  EXPECT_EQ(good.entries[0].result, "ok");
  EXPECT_EQ(good.entries[0].content, secretText);
  EXPECT_EQ(good.entries[1].result, "ok");
  EXPECT_EQ(good.entries[1].content, secretStored);
  EXPECT_EQ(good.entries[2].content, "");
  EXPECT_EQ(good.entries[3].content, publicText);
  EXPECT_NE(good.entries[0].flags & 1, 0u);
  EXPECT_NE(good.entries[1].flags & 1, 0u);
  EXPECT_EQ(good.entries[2].flags & 1, 0u);  // nothing to hide in an empty entry
  EXPECT_EQ(good.entries[3].flags & 1, 0u);
  // The 12-byte encryption header is part of the compressed size.
  EXPECT_EQ(good.entries[1].compressSize, secretStored.size() + 12);

  // The first password differs from the right one only in the case of one letter, and the empty
  // one reaches Python as no password at all. The password check in the ZIP header is short and a
  // wrong one can pass it by chance; the data then fails later, so the test asks only for a result
  // other than "ok".
  for (const std::string& wrong : {std::string("geheim-äöü-42"), std::string("x"), std::string()}) {
    zipt::PyReport bad = PyInspect(dir, zip, "extract", wrong);
    ASSERT_EQ(bad.entries.size(), 4u) << bad.raw;
    EXPECT_NE(bad.entries[0].result, "ok") << wrong;
    EXPECT_NE(bad.entries[1].result, "ok") << wrong;
    EXPECT_EQ(bad.entries[3].result, "ok");
    EXPECT_EQ(bad.entries[3].content, publicText);
  }

  EXPECT_EQ(zipt::PyWalk(dir, zip), "WALKED 4");
  EXPECT_TRUE(UnzipTestOk(zip, password));
  EXPECT_FALSE(UnzipTestOk(zip, "wrong password"));
  zipt::Run p = Shell("unzip -p -P " + Quote(password) + " " + Quote(zip) + " secret-stored.bin");
  EXPECT_EQ(p.exitCode, 0);
  EXPECT_TRUE(p.out == secretStored) << "unzip -p gave " << p.out.size() << " bytes";
}

// A name that is not UTF-8 (a Linux name with a Latin-1 byte) is written as
// it is, without claiming UTF-8; unzip gives the same bytes back.
TEST(ZipWriter, NonUtf8NameKeepsItsBytes) {
  TempDir dir;
  // Byte 0xE9 would begin a three-byte UTF-8 sequence, but the dot after it cannot continue one,
  // so the name is not valid UTF-8.
  const std::string name = "caf\xe9.txt";
  const std::string zip = dir.sub("n.zip");
  {
    ZipWriter w;
    ASSERT_TRUE(w.Create(dir.wsub(L"n.zip")));
    ASSERT_TRUE(w.OpenEntry(Entry(name), 6));
    ASSERT_TRUE(w.Write("latin", 5));
    ASSERT_TRUE(w.CloseEntry());
    ASSERT_TRUE(w.Close());
  }
  zipt::PyReport rep = PyInspect(dir, zip, "inline");
  ASSERT_EQ(rep.entries.size(), 1u) << rep.raw;
  // With the UTF-8 flag clear Python decodes the name as code page 437, and the checker script
  // encodes it the same way, which restores the stored byte.
  EXPECT_EQ(rep.entries[0].name, name);
  EXPECT_EQ(rep.entries[0].flags & 0x800, 0u);
  EXPECT_EQ(rep.entries[0].content, "latin");
  zipt::Run x = Shell("unzip -q " + Quote(zip) + " -d " + Quote(dir.sub("x")));
  EXPECT_EQ(x.exitCode, 0) << x.out;
  EXPECT_EQ(kvtest::ReadBytes(dir.sub("x/" + name)), "latin");
}

// Written through a caller's descriptor after bytes that are not part of the
// archive: offsets are file offsets, and readers find every entry.
TEST(ZipWriter, AttachAfterPrefix) {
  TempDir dir;
  const std::string zip = dir.sub("s.zip");
  const std::string prefix(12345, 'P');
  int fd = ::open(zip.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, prefix.data(), prefix.size()), static_cast<ssize_t>(prefix.size()));
  const std::string data = Text(50000, 11);
  {
    ZipWriter w;
    // The writer takes over the descriptor at its current position, 12345, and owns it from here
    // on; the test must not close it itself.
    ASSERT_TRUE(w.Attach(fd, dir.wsub(L"s.zip")));
    ASSERT_TRUE(w.OpenEntry(Entry("a.txt"), 6));
    ASSERT_TRUE(w.Write(data.data(), data.size()));
    ASSERT_TRUE(w.CloseEntry());
    EXPECT_GT(w.BytesWritten(), 0u);
    ASSERT_TRUE(w.Close());
  }
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // the writer closed it
  zipt::PyReport rep = PyInspect(dir, zip, "inline");
  ASSERT_EQ(rep.entries.size(), 1u) << rep.raw;
  EXPECT_EQ(rep.entries[0].headerOffset, prefix.size());
  EXPECT_EQ(rep.entries[0].content, data);
  EXPECT_EQ(zipt::PyWalk(dir, zip), "WALKED 1");
  EXPECT_TRUE(UnzipTestOk(zip));
}

// Abandoning (also by destroying an open writer) leaves a file that no
// reader takes for a complete archive; the writer can start a new one.
TEST(ZipWriter, AbandonLeavesAnIncompleteFile) {
  TempDir dir;
  const std::string data = Noise(3 << 20, 12);
  // The first round calls Abandon, the second lets the destructor do the work at the end of the
  // block.
  for (int viaDestructor = 0; viaDestructor < 2; ++viaDestructor) {
    const std::string name = viaDestructor ? "d.zip" : "a.zip";
    const std::string zip = dir.sub(name);
    const int fdsBefore = OpenFdCount();
    {
      ZipWriter w;
      ASSERT_TRUE(w.Create(kv::os::BytesToWide(zip)));
      ASSERT_TRUE(w.OpenEntry(Entry("done.bin"), 0));
      ASSERT_TRUE(w.Write(data.data(), data.size()));
      ASSERT_TRUE(w.CloseEntry());
      ASSERT_TRUE(w.OpenEntry(Entry("half.bin"), 6));
      ASSERT_TRUE(w.Write(data.data(), data.size() / 2));
      if (!viaDestructor) {
        w.Abandon();
        EXPECT_FALSE(w.IsOpen());
        // Reusable afterwards.
        ASSERT_TRUE(w.Create(dir.wsub(L"again.zip")));
        ASSERT_TRUE(w.OpenEntry(Entry("x"), 6));
        ASSERT_TRUE(w.Write("y", 1));
        ASSERT_TRUE(w.Close());  // closes the open entry too
      }
    }
    EXPECT_EQ(OpenFdCount(), fdsBefore);
    ASSERT_TRUE(kvtest::Exists(zip));
    // done.bin is stored, so its 3 MiB alone reach this bound even if nothing of half.bin arrived.
    EXPECT_GE(kvtest::ReadBytes(zip).size(), data.size());  // what was written so far is on disk
    // There is no central directory or end record yet, so Python cannot open the file and opened
    // stays false.
    zipt::PyReport rep = PyInspect(dir, zip, "meta");
    EXPECT_FALSE(rep.opened) << rep.raw;
    EXPECT_FALSE(UnzipTestOk(zip));
  }
  zipt::PyReport again = PyInspect(dir, dir.sub("again.zip"), "inline");
  ASSERT_EQ(again.entries.size(), 1u) << again.raw;
  EXPECT_EQ(again.entries[0].content, "y");
}

// Output failures through the OS layer's fault seam: the failing call and
// every later one report the code, Close fails too and releases the file.
TEST(ZipWriter, OutputFailuresReportTheirCode) {
  struct Case {
    const char* label;
    kv::os::FaultOp op;
    uint32_t code;
    uint32_t atCall;
  };
  // The codes are Windows error numbers: 112 disk full, 1117 device I/O error, 5 access denied.
  // atCall 4 lets some writes succeed first, so the failure meets an archive already under way.
  const Case cases[] = {
      {"first write, disk full", kv::os::FaultOp::Write, 112, 1},
      {"later write, I/O error", kv::os::FaultOp::Write, 1117, 4},
      {"flush to device", kv::os::FaultOp::Fsync, 112, 1},
      {"close", kv::os::FaultOp::Close, 5, 1},
  };
  const std::string data = Noise(200000, 13);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::wstring path = dir.wsub(L"f.zip");
    const int fdsBefore = OpenFdCount();
    kv::os::FaultScope scope;
    kv::os::FaultRule rule;
    rule.op = c.op;
    rule.code = c.code;
    rule.atCall = c.atCall;
    // Limits the fault to the archive, so other files written meanwhile do not count towards
    // atCall.
    rule.pathExact = path;
    const int id = kv::os::ArmFault(rule);

    ZipWriter w;
    // The small buffer makes the noise reach the file while entries are written, so write faults
    // strike inside the loop and not first in Close.
    ASSERT_TRUE(w.SetBufferSize(4096));
    ASSERT_TRUE(w.Create(path));
    bool ok = true;
    for (int i = 0; i < 3 && ok; ++i) {
      // The middle entry is stored and the others are deflated. The chain and the loop stop at the
      // first failure, so no later call can replace the error code before it is checked.
      ok = w.OpenEntry(Entry("e" + std::to_string(i)), i == 1 ? 0 : 6) && w.Write(data.data(), data.size()) &&
           w.CloseEntry();
    }
    // Sync and close faults can only appear in Close; until then every entry must be accepted.
    if (c.op == kv::os::FaultOp::Write) {
      ASSERT_FALSE(ok);
      EXPECT_EQ(kv::os::GetLastError(), c.code);
      // Final: nothing more is accepted, and each refusal names the cause.
      EXPECT_FALSE(w.Write("z", 1));
      EXPECT_EQ(kv::os::GetLastError(), c.code);
      EXPECT_FALSE(w.OpenEntry(Entry("late"), 6));
      EXPECT_EQ(kv::os::GetLastError(), c.code);
    } else {
      ASSERT_TRUE(ok);
    }
    EXPECT_FALSE(w.Close());
    EXPECT_EQ(kv::os::GetLastError(), c.code);
    // The fault struck once, so the later refusals repeat an error the writer kept and not a new
    // failure of the file.
    EXPECT_EQ(kv::os::FaultsFired(id), 1u);
    EXPECT_FALSE(w.IsOpen());
    EXPECT_EQ(OpenFdCount(), fdsBefore);
  }
}

TEST(ZipWriter, CreateRefusesExistingFilesAndFailedOpens) {
  TempDir dir;
  kvtest::WriteBytes(dir.sub("old.zip"), "previous");
  // The link points to a file that does not exist. Following it would create the target, which is
  // checked below.
  ASSERT_EQ(::symlink(dir.sub("target").c_str(), dir.sub("link.zip").c_str()), 0);
  ZipWriter w;
  EXPECT_FALSE(w.Create(dir.wsub(L"old.zip")));
  // 80 is "file exists"; further down, 3 is "path not found", for a folder that is missing.
  EXPECT_EQ(kv::os::GetLastError(), 80u);
  EXPECT_EQ(kvtest::ReadBytes(dir.sub("old.zip")), "previous");
  EXPECT_FALSE(w.Create(dir.wsub(L"link.zip")));
  EXPECT_FALSE(kvtest::Exists(dir.sub("target")));
  EXPECT_FALSE(w.Create(dir.wsub(L"missing/x.zip")));
  EXPECT_EQ(kv::os::GetLastError(), 3u);
  {
    kv::os::FaultScope scope;
    kv::os::FaultRule rule;
    rule.op = kv::os::FaultOp::Open;
    rule.code = 5;
    rule.pathContains = L"new.zip";
    kv::os::ArmFault(rule);
    EXPECT_FALSE(w.Create(dir.wsub(L"new.zip")));
    EXPECT_EQ(kv::os::GetLastError(), 5u);
    EXPECT_FALSE(kvtest::Exists(dir.sub("new.zip")));
  }
  EXPECT_FALSE(w.IsOpen());
  // The same writer and the same name work once the fault's scope has ended, so four failed
  // Creates left nothing behind in either.
  EXPECT_TRUE(w.Create(dir.wsub(L"new.zip")));
  EXPECT_TRUE(w.Close());
}

// Calls the writer refuses, with the code each gives; none of them spoils
// the archive, which is complete and valid at the end.
TEST(ZipWriter, RefusedCallsLeaveTheArchiveValid) {
  TempDir dir;
  ZipWriter w;
  EXPECT_FALSE(w.OpenEntry(Entry("a"), 6));
  // 6 is "invalid handle", given while no archive is open. With an archive open, a call that does
  // not fit the state gives 1, "invalid function".
  EXPECT_EQ(kv::os::GetLastError(), 6u);
  EXPECT_FALSE(w.Close());
  EXPECT_EQ(kv::os::GetLastError(), 6u);
  ASSERT_TRUE(w.Create(dir.wsub(L"r.zip")));
  EXPECT_FALSE(w.SetBufferSize(8192));
  EXPECT_FALSE(w.Write("x", 1));
  EXPECT_EQ(kv::os::GetLastError(), 1u);
  EXPECT_FALSE(w.CloseEntry());
  EXPECT_EQ(kv::os::GetLastError(), 1u);

  // The values just outside the accepted range of -1 to 9, and one far outside.
  for (int level : {-2, 10, 100}) {
    EXPECT_FALSE(w.OpenEntry(Entry("lvl"), level)) << level;
    EXPECT_EQ(kv::os::GetLastError(), 87u);
  }
  // Empty and absolute names, "." and ".." components, empty components and an embedded NUL. The
  // last needs its explicit length, or the string would end at "a", a valid name. Two dots inside
  // a component are fine, as folder/ok..name.txt shows below.
  const std::string badNames[] = {"", "/etc/passwd", "a/../../b", "..", "./a", "a//b", "/", std::string("a\0b", 3)};
  for (const std::string& n : badNames) {
    EXPECT_FALSE(w.OpenEntry(Entry(n), 6)) << zipt::Hex(n);
    EXPECT_EQ(kv::os::GetLastError(), 123u);
  }
  EXPECT_FALSE(w.InEntry());

  ASSERT_TRUE(w.OpenEntry(Entry("folder/"), 6));
  // The folder entry is still open. Neither this refusal nor the refused data, code 87 for an
  // invalid parameter, ends it, so CloseEntry must still succeed.
  EXPECT_FALSE(w.OpenEntry(Entry("second"), 6));
  EXPECT_EQ(kv::os::GetLastError(), 1u);
  EXPECT_FALSE(w.Write("x", 1));
  EXPECT_EQ(kv::os::GetLastError(), 87u);
  ASSERT_TRUE(w.CloseEntry());
  ASSERT_TRUE(w.OpenEntry(Entry("folder/ok..name.txt"), 6));
  ASSERT_TRUE(w.Write("fine", 4));
  ASSERT_TRUE(w.CloseEntry());
  ASSERT_TRUE(w.Close());

  zipt::PyReport rep = PyInspect(dir, dir.sub("r.zip"), "inline");
  ASSERT_EQ(rep.entries.size(), 2u) << rep.raw;
  EXPECT_EQ(rep.entries[0].name, "folder/");
  EXPECT_EQ(rep.entries[1].content, "fine");
  EXPECT_TRUE(UnzipTestOk(dir.sub("r.zip")));
}

TEST(ZipWriter, EmptyArchive) {
  TempDir dir;
  ZipWriter w;
  ASSERT_TRUE(w.Create(dir.wsub(L"e.zip")));
  ASSERT_TRUE(w.Close());
  EXPECT_EQ(kvtest::ReadBytes(dir.sub("e.zip")).size(), 22u);  // the end record alone
  zipt::PyReport rep = PyInspect(dir, dir.sub("e.zip"), "meta");
  // opened separates an archive without entries from one that could not be read, as both leave the
  // list empty.
  EXPECT_TRUE(rep.opened) << rep.raw;
  EXPECT_TRUE(rep.entries.empty());
  // unzip treats an empty archive as worth a warning, so its message is checked and not its exit
  // code.
  zipt::Run r = Shell("unzip -l " + Quote(dir.sub("e.zip")));
  EXPECT_NE(r.out.find("empty"), std::string::npos) << r.out;
}

namespace {

// A discarded entry is left out of the central directory: readers list the
// others, and read them intact, as if it were not there.
TEST(ZipWriter, DiscardedEntryIsNotListed) {
  // An empty password means no encryption, so the loop covers plain and encrypted entries.
  for (const char* password : {"", "pw"}) {
    SCOPED_TRACE(password);
    TempDir dir;
    const std::string zip = dir.sub("d.zip");
    const std::string a = Text(50000, 1), b = Noise(300000, 2), c = Text(1000, 3);
    ZipWriter w;
    ASSERT_TRUE(w.Create(dir.wsub(L"d.zip")));
    ASSERT_TRUE(w.OpenEntry(Entry("a.txt"), 6, password) && w.Write(a.data(), a.size()) && w.CloseEntry());
    ASSERT_TRUE(w.OpenEntry(Entry("b.bin"), 6, password) && w.Write(b.data(), b.size()));
    ASSERT_TRUE(w.DiscardEntry());
    EXPECT_FALSE(w.InEntry());
    // A refused call is not an output failure: OutputError below is still 0 and the archive can go
    // on.
    EXPECT_FALSE(w.DiscardEntry());  // no entry open
    ASSERT_TRUE(w.OpenEntry(Entry("c.txt"), 0, password) && w.Write(c.data(), c.size()) && w.CloseEntry());
    EXPECT_EQ(w.EntryCount(), 2u);
    EXPECT_EQ(w.OutputError(), 0u);
    ASSERT_TRUE(w.Close());

    zipt::PyReport rep = PyInspect(dir, zip, "inline", password);
    ASSERT_EQ(rep.entries.size(), 2u) << rep.raw;
    EXPECT_EQ(rep.entries[0].name, "a.txt");
    EXPECT_EQ(rep.entries[0].content, a);
    EXPECT_EQ(rep.entries[1].name, "c.txt");
    EXPECT_EQ(rep.entries[1].content, c);
    zipt::Run t = Shell("unzip -tq " + std::string(*password ? "-P pw " : "") + Quote(zip));
    EXPECT_EQ(t.exitCode, 0) << t.out;
  }
}

TEST(ZipWriter, OutputErrorTellsAFinalFailure) {
  TempDir dir;
  const std::wstring path = dir.wsub(L"f.zip");
  kv::os::FaultScope scope;
  kv::os::FaultRule rule;
  rule.op = kv::os::FaultOp::Write;
  rule.code = 112;
  rule.pathExact = path;
  kv::os::ArmFault(rule);
  ZipWriter w;
  ASSERT_TRUE(w.SetBufferSize(4096));
  ASSERT_TRUE(w.Create(path));
  const std::string data = Noise(100000, 5);
  ASSERT_TRUE(w.OpenEntry(Entry("e"), 6));
  // 100000 bytes of noise cannot fit in the 4096-byte buffer, so the fault already shows in this
  // call.
  EXPECT_FALSE(w.Write(data.data(), data.size()));
  EXPECT_EQ(w.OutputError(), 112u);
  // Discarding cannot repair a failed output, and the refusal leaves the first code in place. Only
  // Abandon clears it.
  EXPECT_FALSE(w.DiscardEntry());
  EXPECT_EQ(w.OutputError(), 112u);
  w.Abandon();
  EXPECT_EQ(w.OutputError(), 0u);  // a fresh start
}

}  // namespace
