#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "ArchiveTestSupport.h"
#include "support/TempDir.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/File.h"
#include "platform/mfc/MemFile.h"
#include "platform/mfc/MirrorFile.h"
#include "platform/os/FaultInjection.h"
#include "platform/os/Files.h"

namespace {

// The CFileException that fn throws, as (cause, code); (-1, -1) when none.
std::pair<int, LONG> FileError(const std::function<void()>& fn) {
  try {
    fn();
  } catch (CFileException* e) {
    const std::pair<int, LONG> r(e->m_cause, e->m_lOsError);
    e->Delete();
    return r;
  }
  return {-1, -1};
}

std::string ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "missing";
  return std::to_string(st.st_mode & 0777);
}

}  // namespace

TEST(File, WritesReadsSeeksAndTruncates) {
  kvtest::TempDir dir;
  const std::wstring path = dir.wsub(L"daten \u00E4.bin");
  {
    CFile f(path.c_str(), CFile::modeCreate | CFile::modeWrite | CFile::shareDenyWrite | CFile::typeBinary);
    EXPECT_TRUE(f.IsOpen());
    f.Write("hello world", 11);
    EXPECT_EQ(f.GetPosition(), 11u);
    EXPECT_EQ(f.GetLength(), 11u);
    EXPECT_EQ(f.Seek(-5, CFile::end), 6u);
    f.Write("WORLD", 5);
    f.Flush();
    f.Close();
    EXPECT_FALSE(f.IsOpen());
    f.Close();  // closing twice does nothing
  }
  EXPECT_EQ(kvtest::ReadBytes(dir.sub("daten \xC3\xA4.bin")), "hello WORLD");

  CFile f;
  ASSERT_TRUE(f.Open(path.c_str(), CFile::modeReadWrite));
  char buf[32] = {};
  EXPECT_EQ(f.Read(buf, 5), 5u);
  EXPECT_EQ(std::string(buf, 5), "hello");
  EXPECT_EQ(f.Read(buf, 32), 6u) << "fewer bytes only at the end";
  EXPECT_EQ(f.Read(buf, 32), 0u);
  f.SeekToBegin();
  EXPECT_EQ(f.Seek(3, CFile::current), 3u);
  EXPECT_EQ(f.SeekToEnd(), 11u);
  f.SetLength(4);
  EXPECT_EQ(f.GetLength(), 4u);
  EXPECT_EQ(FileError([&] { f.Seek(-1, CFile::begin); }).first, CFileException::badSeek);
  EXPECT_EQ(f.GetFilePath().GetStdString(), path);
  EXPECT_EQ(f.GetFileName().GetStdString(), L"daten \u00E4.bin");
  EXPECT_EQ(f.GetFileTitle().GetStdString(), L"daten \u00E4");
  f.Close();

  // modeCreate truncates, unless modeNoTruncate is given.
  {
    CFile keep(path.c_str(), CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite);
    EXPECT_EQ(keep.GetLength(), 4u);
  }
  {
    CFile trunc(path.c_str(), CFile::modeCreate | CFile::modeWrite);
    EXPECT_EQ(trunc.GetLength(), 0u);
  }
}

TEST(File, OpenFailuresReportTheCodeAndCause) {
  kvtest::TempDir dir;
  kvtest::MakeDirs(dir.sub("folder"));
  struct Case {
    std::string path;
    UINT flags;
    int cause;
    LONG code;
  } cases[] = {
      {dir.sub("missing.kvlprj"), CFile::modeRead, CFileException::fileNotFound, 2},
      {dir.sub("no/such/folder/x"), CFile::modeCreate | CFile::modeWrite, CFileException::badPath, 3},
      {dir.sub("folder"), CFile::modeRead, CFileException::accessDenied, 5},
      {dir.sub("folder"), CFile::modeReadWrite, CFileException::accessDenied, 5},
  };
  for (const Case& c : cases) {
    const std::wstring wide(c.path.begin(), c.path.end());
    CFile f;
    CFileException error;
    EXPECT_FALSE(f.Open(wide.c_str(), c.flags, &error)) << c.path;
    EXPECT_EQ(error.m_cause, c.cause) << c.path;
    EXPECT_EQ(error.m_lOsError, c.code) << c.path;
    EXPECT_EQ(error.m_strFileName.GetStdString(), wide);
    EXPECT_FALSE(f.IsOpen());
    // The constructor throws the same.
    EXPECT_EQ(FileError([&] { CFile g(wide.c_str(), c.flags); }), std::make_pair(c.cause, c.code)) << c.path;
  }
  // Operations on a file that is not open.
  CFile closed;
  char b = 0;
  EXPECT_EQ(FileError([&] { closed.Read(&b, 1); }).first, CFileException::invalidFile);
  EXPECT_EQ(FileError([&] { closed.Write(&b, 1); }).first, CFileException::invalidFile);
}

TEST(File, NeverOpensAFifoOrBlocksOnIt) {
  kvtest::TempDir dir;
  const std::string fifo = dir.sub("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::wstring wide(fifo.begin(), fifo.end());
  const auto start = std::chrono::steady_clock::now();
  CFile f;
  CFileException error;
  EXPECT_FALSE(f.Open(wide.c_str(), CFile::modeRead, &error));
  EXPECT_EQ(error.m_lOsError, 5);
  // An open that blocked on the FIFO would not return at all (no writer comes).
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST(File, InjectedFaultsSurfaceAsFileExceptions) {
  kvtest::TempDir dir;
  const std::wstring path = dir.wsub(L"full.bin");
  kv::os::FaultScope scope;
  {
    CFile f(path.c_str(), CFile::modeCreate | CFile::modeWrite);
    kv::os::FaultRule rule;
    rule.op = kv::os::FaultOp::Write;
    rule.code = 112;
    rule.pathContains = L"full.bin";
    kv::os::ArmFault(rule);
    EXPECT_EQ(FileError([&] { f.Write("x", 1); }),
              std::make_pair(static_cast<int>(CFileException::diskFull), static_cast<LONG>(112)));

    // Through an archive: the flush on close reports it.
    kv::os::ArmFault(rule);
    CArchive ar(&f, CArchive::store);
    ar << 1;
    EXPECT_EQ(FileError([&] { ar.Close(); }).first, CFileException::diskFull);
  }
  kv::os::FaultRule open;
  open.op = kv::os::FaultOp::Open;
  open.code = 32;
  open.pathContains = L"full.bin";
  kv::os::ArmFault(open);
  CFileException error;
  CFile f;
  EXPECT_FALSE(f.Open(path.c_str(), CFile::modeRead, &error));
  EXPECT_EQ(error.m_cause, CFileException::sharingViolation);
}

TEST(File, ArchiveOnARealFileRoundTripsAndDetectsTruncation) {
  kvtest::TempDir dir;
  const std::wstring path = dir.wsub(L"p.kvlprj");
  {
    CFile f(path.c_str(), CFile::modeCreate | CFile::modeWrite);
    CArchive ar(&f, CArchive::store);
    ar << CString(L"KELVARO_DOC") << 1 << CString(std::wstring(3000, L'x'));
    ar.Close();
    f.Close();
  }
  {
    CFile f(path.c_str(), CFile::modeRead);
    CArchive ar(&f, CArchive::load);
    CString magic, big;
    int version = 0;
    ar >> magic >> version >> big;
    EXPECT_EQ(magic, L"KELVARO_DOC");
    EXPECT_EQ(version, 1);
    EXPECT_EQ(big.GetLength(), 3000);
    EXPECT_EQ(ar.GetBytesRemaining(), 0u);
  }
  // Cut the file inside the long text: the length is checked against the file.
  ASSERT_EQ(::truncate(dir.sub("p.kvlprj").c_str(), 100), 0);
  CFile f(path.c_str(), CFile::modeRead);
  CArchive ar(&f, CArchive::load);
  CString magic, big;
  int version = 0;
  ar >> magic >> version;
  EXPECT_EQ(ArchiveCause([&] { ar >> big; }), CArchiveException::endOfFile);
}

TEST(MemFile, GrowsReadsAndSeeksLikeAFile) {
  CMemFile f(16);
  EXPECT_EQ(f.GetLength(), 0u);
  f.Write("abcdef", 6);
  EXPECT_EQ(f.GetLength(), 6u);
  f.Seek(10, CFile::begin);  // past the end: the gap reads as zeros once written
  f.Write("Z", 1);
  EXPECT_EQ(f.GetLength(), 11u);
  EXPECT_EQ(f.GetBytes()[8], 0);
  f.SeekToBegin();
  char buf[20] = {};
  EXPECT_EQ(f.Read(buf, 20), 11u);
  EXPECT_EQ(std::string(buf, 3), "abc");
  EXPECT_EQ(f.Read(buf, 1), 0u);
  EXPECT_EQ(FileError([&] { f.Seek(-12, CFile::end); }).first, CFileException::badSeek);
  f.SetLength(2);
  EXPECT_EQ(f.GetPosition(), 2u);
  EXPECT_EQ(f.Seek(0, CFile::end), 2u);
  EXPECT_TRUE(f.GetFilePath().IsEmpty());
  CFileException error;
  EXPECT_FALSE(f.Open(L"/tmp/x", CFile::modeRead, &error));
  f.Close();
  EXPECT_EQ(f.GetLength(), 0u) << "closing releases the contents";

  const Bytes data = {1, 2, 3};
  CMemFile copy(data.data(), data.size());
  EXPECT_EQ(copy.GetBytes(), data);
  EXPECT_EQ(copy.GetPosition(), 0u);
}

TEST(MirrorFile, ReplacesTheTargetOnlyWhenClosed) {
  kvtest::TempDir dir;
  const std::string target = dir.sub("p.kvlprj");
  const std::wstring wtarget(target.begin(), target.end());
  kvtest::WriteBytes(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);

  {
    CMirrorFile f;
    ASSERT_TRUE(f.Open(wtarget.c_str(), CFile::modeCreate | CFile::modeWrite));
    EXPECT_FALSE(f.GetMirrorPath().IsEmpty());
    f.Write("new content", 11);
    EXPECT_EQ(kvtest::ReadBytes(target), "old") << "not yet";
    f.Close();
  }
  EXPECT_EQ(kvtest::ReadBytes(target), "new content");
  EXPECT_EQ(ModeOf(target), std::to_string(0640)) << "the old file's permissions stay";

  {
    CMirrorFile f;
    ASSERT_TRUE(f.Open(wtarget.c_str(), CFile::modeCreate | CFile::modeWrite));
    f.Write("unfinished", 10);
    // Neither Abort nor a destructor without Close replaces the target.
  }
  EXPECT_EQ(kvtest::ReadBytes(target), "new content");
  {
    CMirrorFile f;
    ASSERT_TRUE(f.Open(wtarget.c_str(), CFile::modeCreate | CFile::modeWrite));
    f.Write("aborted", 7);
    f.Abort();
  }
  EXPECT_EQ(kvtest::ReadBytes(target), "new content");

  // A failing rename leaves the old file and no temporary file behind.
  {
    kv::os::FaultScope scope;
    kv::os::FaultRule rule;
    rule.op = kv::os::FaultOp::Rename;
    rule.code = 5;
    kv::os::ArmFault(rule);
    CMirrorFile f;
    ASSERT_TRUE(f.Open(wtarget.c_str(), CFile::modeCreate | CFile::modeWrite));
    f.Write("lost", 4);
    EXPECT_EQ(FileError([&] { f.Close(); }).first, CFileException::accessDenied);
  }
  EXPECT_EQ(kvtest::ReadBytes(target), "new content");
  std::vector<kv::os::FolderItem> items;
  ASSERT_TRUE(kv::os::ListFolder(dir.wpath(), items));
  EXPECT_EQ(items.size(), 1u) << "temporary files were left behind";
}

// A save killed midway leaves its temporary file; the next save of the same
// file removes it, but no file of a process that still runs, of another
// target, or of another name.
TEST(MirrorFile, OpeningRemovesTemporaryFilesOfKilledSaves) {
  kvtest::TempDir dir;
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  const std::string d = std::to_string(dead);
  const std::string self = std::to_string(::getpid());
  const std::vector<std::string> stale = {"p.kvlprj.kvtmp" + d + ".0", "p.kvlprj.kvtmp" + d + ".17"};
  const std::vector<std::string> kept = {
      "p.kvlprj.kvtmp1.0",             // pid 1 runs
      "p.kvlprj.kvtmp" + self + ".9",  // this process may be saving now
      "q.kvlprj.kvtmp" + d + ".0",     // another target
      "p.kvlprj.kvtmp" + d,            // not the form of a temporary name
      "p.kvlprj.kvtmp" + d + ".x",
      "p.kvlprj.kvtmpx" + d + ".0",
  };
  for (const auto& name : stale) kvtest::WriteBytes(dir.sub(name), "half");
  for (const auto& name : kept) kvtest::WriteBytes(dir.sub(name), "keep");
  ASSERT_EQ(::mkdir(dir.sub("p.kvlprj.kvtmp" + d + ".5").c_str(), 0755), 0);  // a folder stays too

  const std::string target = dir.sub("p.kvlprj");
  const std::wstring wtarget(target.begin(), target.end());
  CMirrorFile f;
  ASSERT_TRUE(f.Open(wtarget.c_str(), CFile::modeCreate | CFile::modeWrite));
  f.Write("new", 3);
  f.Close();
  EXPECT_EQ(kvtest::ReadBytes(target), "new");
  for (const auto& name : stale) EXPECT_EQ(::access(dir.sub(name).c_str(), F_OK), -1) << name;
  for (const auto& name : kept) EXPECT_EQ(kvtest::ReadBytes(dir.sub(name)), "keep") << name;
  struct stat st {};
  EXPECT_EQ(::stat(dir.sub("p.kvlprj.kvtmp" + d + ".5").c_str(), &st), 0);
}

TEST(MirrorFile, WritesThroughASymbolicLinkAndKeepsIt) {
  kvtest::TempDir dir;
  kvtest::WriteBytes(dir.sub("real.kvlprj"), "old");
  ASSERT_EQ(::symlink("real.kvlprj", dir.sub("link.kvlprj").c_str()), 0);
  const std::string link = dir.sub("link.kvlprj");
  const std::wstring wlink(link.begin(), link.end());
  CMirrorFile f;
  ASSERT_TRUE(f.Open(wlink.c_str(), CFile::modeCreate | CFile::modeWrite));
  f.Write("via link", 8);
  f.Close();
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(kvtest::ReadBytes(dir.sub("real.kvlprj")), "via link");

  // Opened for reading it is a plain file.
  CMirrorFile r;
  ASSERT_TRUE(r.Open(wlink.c_str(), CFile::modeRead));
  EXPECT_TRUE(r.GetMirrorPath().IsEmpty());
  char buf[8];
  EXPECT_EQ(r.Read(buf, 8), 8u);
}

TEST(MirrorFile, CommittedIdentityIsTheFileNowInPlace) {
  kvtest::TempDir dir;
  kvtest::WriteBytes(dir.sub("real.kvlprj"), "old");
  ASSERT_EQ(::symlink("real.kvlprj", dir.sub("link.kvlprj").c_str()), 0);
  const std::wstring real = dir.wsub(L"real.kvlprj");
  const std::wstring link = dir.wsub(L"link.kvlprj");
  const CFileIdentity before = CFileIdentity::OfPath(real.c_str());
  ASSERT_TRUE(before.bKnown);
  EXPECT_EQ(CFileIdentity::OfPath(link.c_str()), before) << "a link is followed";

  CMirrorFile f;
  ASSERT_TRUE(f.Open(link.c_str(), CFile::modeCreate | CFile::modeWrite));
  f.Write("new content", 11);
  EXPECT_FALSE(f.GetCommittedIdentity().bKnown) << "nothing is in place before Close";
  f.Close();
  const CFileIdentity after = CFileIdentity::OfPath(real.c_str());
  EXPECT_EQ(f.GetCommittedIdentity(), after);
  EXPECT_EQ(after.nSize, 11u);
  EXPECT_NE(after.nInode, before.nInode);

  // An aborted write puts nothing in place and leaves the old file as it was.
  CMirrorFile g;
  ASSERT_TRUE(g.Open(real.c_str(), CFile::modeCreate | CFile::modeWrite));
  g.Write("dropped", 7);
  g.Abort();
  EXPECT_FALSE(g.GetCommittedIdentity().bKnown);
  EXPECT_EQ(CFileIdentity::OfPath(real.c_str()), after);

  BOOL bMissing = FALSE;
  EXPECT_FALSE(CFileIdentity::OfPath(dir.wsub(L"none.kvlprj").c_str(), &bMissing).bKnown);
  EXPECT_TRUE(bMissing);
}
