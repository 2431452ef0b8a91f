// Archives beyond the classic format's limits: more than 65,535 entries and
// entries and offsets beyond 4 GiB, which need the ZIP64 records.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "ZipPeers.h"
#include "platform/zip/ZipWriter.h"
#include "support/TempDir.h"

using kv::zip::ZipEntry;
using kv::zip::ZipWriter;
using kvtest::TempDir;
using zipt::PyInspect;
using zipt::Quote;
using zipt::Shell;

namespace {

std::string EntryName(size_t i) { return "d" + std::to_string(i / 1000) + "/f" + std::to_string(i) + ".txt"; }
std::string EntryData(size_t i) { return "entry " + std::to_string(i * 7919); }

// The entry count zipinfo reports ("70000 files, ...").
long ZipinfoFileCount(const std::string& zip) {
  zipt::Run r = Shell("unzip -Zt " + Quote(zip));
  if (r.exitCode != 0 || r.out.find(" files,") == std::string::npos) return -1;
  return std::atol(r.out.c_str());
}

}  // namespace

struct CountCase {
  size_t entries;
  bool zip64;
  bool readAll;  // also compare every entry's data (the boundary cases check the records only)
};

class ZipWriterManyEntries : public ::testing::TestWithParam<CountCase> {};

// The classic end record counts up to 65,534 entries; from 65,535 on the
// ZIP64 end record holds the count. Stored and deflated entries alternate,
// some of unknown size (so with and without a ZIP64 field in the local header).
TEST_P(ZipWriterManyEntries, EveryEntryListedAndReadable) {
  const CountCase c = GetParam();
  TempDir dir;
  const std::string zip = dir.sub("many.zip");
  {
    ZipWriter w;
    ASSERT_TRUE(w.Create(dir.wsub(L"many.zip")));
    for (size_t i = 0; i < c.entries; ++i) {
      ZipEntry e;
      e.name = EntryName(i);
      e.mtime = timespec{1700000000, 0};
      std::string data = EntryData(i);
      if (i % 3 == 0) e.sizeHint = kv::zip::kZipSizeUnknown;
      ASSERT_TRUE(w.OpenEntry(e, i % 2 ? 6 : 0));
      ASSERT_TRUE(w.Write(data.data(), data.size()));
      ASSERT_TRUE(w.CloseEntry());
    }
    ASSERT_TRUE(w.Close());
  }

  zipt::EndRecord end = zipt::ReadEndRecord(zip);
  ASSERT_TRUE(end.found);
  EXPECT_EQ(end.zip64Locator, c.zip64);
  EXPECT_EQ(end.count, c.zip64 ? 0xFFFFu : c.entries);

  if (!c.readAll) {
    EXPECT_EQ(zipt::PyCount(zip), static_cast<long>(c.entries));
  } else {
    // Python lists every entry with its name, method and size.
    std::string expect;
    for (size_t i = 0; i < c.entries; ++i) {
      expect += EntryName(i) + " " + (i % 2 ? "8 " : "0 ") + std::to_string(EntryData(i).size()) + "\n";
    }
    zipt::Run list = Shell(zipt::Python() +
                           " -c 'import sys, zipfile; sys.stdout.write(\"\".join(\"%s %d %d\\n\" % (i.filename, "
                           "i.compress_type, i.file_size) for i in zipfile.ZipFile(sys.argv[1]).infolist()))' " +
                           Quote(zip));
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_TRUE(list.out == expect) << list.out.substr(0, 500);
    // unzip -p gives every entry's data in archive order.
    std::string all;
    for (size_t i = 0; i < c.entries; ++i) all += EntryData(i);
    zipt::Run p = Shell("unzip -p " + Quote(zip));
    EXPECT_EQ(p.exitCode, 0);
    EXPECT_TRUE(p.out == all) << "unzip -p gave " << p.out.size() << " bytes, expected " << all.size();
  }
  EXPECT_EQ(ZipinfoFileCount(zip), static_cast<long>(c.entries));
  if (c.readAll) {
    EXPECT_EQ(zipt::PyWalk(dir, zip), "WALKED " + std::to_string(c.entries));
  }
  zipt::Run t = Shell("unzip -tq " + Quote(zip));
  EXPECT_EQ(t.exitCode, 0) << t.out.substr(0, 2000);
  EXPECT_NE(t.out.find("No errors detected"), std::string::npos) << t.out.substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(Counts, ZipWriterManyEntries,
                         ::testing::Values(CountCase{65534, false, false}, CountCase{65535, true, false},
                                           CountCase{70000, true, true}),
                         [](const auto& info) { return std::to_string(info.param.entries); });

// 4.1 GiB of zeros as one entry, and a small entry after it.
struct BigCase {
  const char* label;
  int level;
  uint64_t sizeHint;  // kZipSizeUnknown, or a wrong small one so that the ZIP64 sizes only appear as it grows
  bool slow;          // writes 4.4 GB to disk: only with KV_SLOW_TESTS set
};

class ZipWriterBeyond4GiB : public ::testing::TestWithParam<BigCase> {};

TEST_P(ZipWriterBeyond4GiB, SizesAndOffsetsReadBack) {
  const BigCase c = GetParam();
  if (c.slow && !std::getenv("KV_SLOW_TESTS")) GTEST_SKIP() << "writes 4.4 GB; set KV_SLOW_TESTS=1 to run";
  TempDir dir;
  const uint64_t big = (4ull << 30) + (100ull << 20);
  struct statvfs vfs;
  ASSERT_EQ(::statvfs(dir.path().c_str(), &vfs), 0);
  const uint64_t need = c.level == 0 ? big + (1ull << 30) : (1ull << 30);
  if (static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize < need) GTEST_SKIP() << "not enough space";

  const auto t0 = std::chrono::steady_clock::now();
  const std::string zip = dir.sub("big.zip");
  const std::vector<char> zeros(1 << 20, 0);
  {
    ZipWriter w;
    ASSERT_TRUE(w.Create(dir.wsub(L"big.zip")));
    ZipEntry e;
    e.name = "zeros.bin";
    e.sizeHint = c.sizeHint;
    ASSERT_TRUE(w.OpenEntry(e, c.level));
    for (uint64_t done = 0; done < big; done += zeros.size()) ASSERT_TRUE(w.Write(zeros.data(), zeros.size()));
    ASSERT_TRUE(w.CloseEntry());
    ZipEntry after;
    after.name = "after.txt";
    ASSERT_TRUE(w.OpenEntry(after, 6));
    ASSERT_TRUE(w.Write("behind the big one", 18));
    ASSERT_TRUE(w.Close());
  }
  const auto t1 = std::chrono::steady_clock::now();

  zipt::PyReport rep = PyInspect(dir, zip, "meta");
  ASSERT_EQ(rep.entries.size(), 2u) << rep.raw;
  EXPECT_EQ(rep.entries[0].fileSize, big);
  if (c.level == 0) {
    EXPECT_EQ(rep.entries[0].compressSize, big);
    EXPECT_GT(rep.entries[1].headerOffset, 0xFFFFFFFFull);
    EXPECT_TRUE(zipt::ReadEndRecord(zip).zip64Locator);  // the central directory starts beyond 4 GiB
  } else {
    EXPECT_LT(rep.entries[0].compressSize, big / 100);
  }
  // The CRC-32 of that many zeros, and Python reading the entry to its end,
  // which checks the data against CRC and size.
  uLong zeroCrc = crc32_z(0, reinterpret_cast<const Bytef*>(zeros.data()), zeros.size());
  uLong crc = 0;
  for (uint64_t done = 0; done < big; done += zeros.size()) crc = crc32_combine(crc, zeroCrc, zeros.size());
  EXPECT_EQ(rep.entries[0].crc, crc);
  zipt::Run py = Shell(zipt::Python() +
                       " -c 'import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1]).open(\"zeros.bin\") as f:\n"
                       "  n = 0\n  while True:\n    b = f.read(1 << 24)\n    if not b: break\n    n += len(b)\n"
                       "print(n)' " +
                       Quote(zip));
  EXPECT_EQ(py.exitCode, 0) << py.out;
  EXPECT_EQ(py.out, std::to_string(big) + "\n");
  zipt::Run p = Shell("unzip -p " + Quote(zip) + " after.txt");
  EXPECT_EQ(p.out, "behind the big one");
  EXPECT_EQ(zipt::PyWalk(dir, zip), "WALKED 2");
  if (c.slow) {
    zipt::Run t = Shell("unzip -t " + Quote(zip));
    EXPECT_EQ(t.exitCode, 0) << t.out;
    EXPECT_NE(t.out.find("No errors detected"), std::string::npos) << t.out;
  }
  const auto t2 = std::chrono::steady_clock::now();
  using ms = std::chrono::milliseconds;
  std::printf("%s: writing %lld ms, checking %lld ms\n", c.label,
              static_cast<long long>(std::chrono::duration_cast<ms>(t1 - t0).count()),
              static_cast<long long>(std::chrono::duration_cast<ms>(t2 - t1).count()));
}

INSTANTIATE_TEST_SUITE_P(Entries, ZipWriterBeyond4GiB,
                         ::testing::Values(BigCase{"deflated", 1, kv::zip::kZipSizeUnknown, false},
                                           BigCase{"stored", 0, 1000, true}),
                         [](const auto& info) { return std::string(info.param.label); });

// Offsets beyond 4 GiB without writing 4 GiB: the archive starts after a
// hole of 4.1 GiB in a sparse file, so every local header, the central
// directory and the end records lie beyond the 32-bit range.
TEST(ZipWriterLarge, OffsetsBeyond4GiBAfterSparseHole) {
  TempDir dir;
  const std::string zip = dir.sub("sparse.zip");
  const off_t hole = (4ll << 30) + (100ll << 20);
  int fd = ::open(zip.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, hole, SEEK_SET), hole);
  const std::string text(100000, 'a');
  const std::string secret = "behind a hole, encrypted";
  {
    ZipWriter w;
    ASSERT_TRUE(w.Attach(fd));
    ZipEntry e;
    e.name = "stored.txt";
    e.sizeHint = text.size();
    ASSERT_TRUE(w.OpenEntry(e, 0));
    ASSERT_TRUE(w.Write(text.data(), text.size()));
    ASSERT_TRUE(w.CloseEntry());
    e.name = "deflated.txt";
    ASSERT_TRUE(w.OpenEntry(e, 6));
    ASSERT_TRUE(w.Write(text.data(), text.size()));
    ASSERT_TRUE(w.CloseEntry());
    e.name = "secret.txt";
    e.sizeHint = kv::zip::kZipSizeUnknown;
    ASSERT_TRUE(w.OpenEntry(e, 6, "pw"));
    ASSERT_TRUE(w.Write(secret.data(), secret.size()));
    ASSERT_TRUE(w.CloseEntry());
    ASSERT_TRUE(w.Close());
  }
  struct stat st;
  ASSERT_EQ(::stat(zip.c_str(), &st), 0);
  ASSERT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 64ull << 20) << "file system without sparse files";

  EXPECT_TRUE(zipt::ReadEndRecord(zip).zip64Locator);
  zipt::PyReport rep = PyInspect(dir, zip, "inline", "pw");
  ASSERT_EQ(rep.entries.size(), 3u) << rep.raw;
  EXPECT_EQ(rep.entries[0].headerOffset, static_cast<uint64_t>(hole));
  for (const auto& e : rep.entries) EXPECT_GT(e.headerOffset, 0xFFFFFFFFull) << e.name;
  EXPECT_EQ(rep.entries[0].content, text);
  EXPECT_EQ(rep.entries[1].content, text);
  EXPECT_EQ(rep.entries[2].content, secret);
  EXPECT_EQ(zipt::PyWalk(dir, zip), "WALKED 3");
  zipt::Run t = Shell("unzip -t -P pw " + Quote(zip));
  EXPECT_EQ(t.exitCode, 0) << t.out;
  EXPECT_NE(t.out.find("No errors detected"), std::string::npos) << t.out;
}
