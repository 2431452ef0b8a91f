// Project files that no real project makes: too large, too many backups or
// elements, numbers out of range. Each is refused (or mended) with its
// reason, before it can take the machine's memory.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "ProjectFileTestData.h"

namespace kvtest {
namespace {

// The peak resident size of this process in KiB, from /proc/self/status.
long PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

struct ChildLoad {
  bool loaded = false;
  long growthKiB = -1;  // how far the peak resident size rose during the open
};

// Opens the file in a child process, so that the peak resident size belongs
// to that open alone.
ChildLoad OpenInChild(const std::wstring& path) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    long result[2] = {0, -1};
    const long before = PeakResidentKiB();
    {
      CProjektDokument doc;
      result[0] = doc.OnOpenDocument(path.c_str()) ? 1 : 0;
      result[1] = PeakResidentKiB() - before;
    }
    (void)!::write(fds[1], result, sizeof result);
    ::_exit(0);
  }
  ::close(fds[1]);
  long result[2] = {0, -1};
  const ssize_t n = ::read(fds[0], result, sizeof result);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(n, static_cast<ssize_t>(sizeof result));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return {result[0] == 1, result[1]};
}

class ProjectFileLimits : public ProjectFileTestBase {};

// A file over the limit is refused by its size: a sparse file of that size
// costs the test no disk, and the open no memory.
TEST_F(ProjectFileLimits, AFileOverTheLimitIsRefusedUnreadWithItsReason) {
  for (const wchar_t* name : {L"gross.xkvlprj", L"gross.kvlprj"}) {
    SCOPED_TRACE(kv::os::WideToBytes(name));
    const std::wstring path = m_dir.wsub(name);
    { std::ofstream(kv::os::WideToBytes(path)) << "<"; }
    ASSERT_EQ(::truncate(kv::os::WideToBytes(path).c_str(), static_cast<off_t>(kMaxProjectFileBytes + 1)), 0);
    m_box.m_shown.clear();
    CProjektDokument doc;
    EXPECT_FALSE(doc.OnOpenDocument(path.c_str()));
    ASSERT_EQ(m_box.m_shown.size(), 1u);
    EXPECT_EQ(m_box.m_shown[0].text, CString(path) +
                                         L": Die Datei ist gr\u00F6\u00DFer als 64 MB und wird nicht "
                                         L"ge\u00F6ffnet; so gro\u00DF ist keine Projektdatei.");
    const ChildLoad child = OpenInChild(path);
    EXPECT_FALSE(child.loaded);
    EXPECT_GE(child.growthKiB, 0);
    EXPECT_LT(child.growthKiB, 8 * 1024) << "the file was read";

    // At the limit the file is read, and fails as what it is.
    ASSERT_EQ(::truncate(kv::os::WideToBytes(path).c_str(), static_cast<off_t>(kMaxProjectFileBytes)), 0);
    m_box.m_shown.clear();
    EXPECT_FALSE(doc.OnOpenDocument(path.c_str()));
    ASSERT_FALSE(m_box.m_shown.empty());
    EXPECT_EQ(m_box.m_shown[0].text.Find(L"64 MB"), -1);
  }
}

// Files just within the limits, of the shapes that cost a parser most: one
// huge text holds a small multiple of the file's size; as many tiny
// elements as the XML form allows hold what that many entries need (some
// 700 bytes each), far from the gigabytes an unbounded count would take.
// The address sanitizer's allocator puts guard zones and bookkeeping
// around every allocation: what a load holds there is up to twice as much.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kAllocatorFactor = 2;
#else
constexpr long kAllocatorFactor = 1;
#endif

TEST_F(ProjectFileLimits, LoadingHoldsASmallMultipleOfTheFileSize) {
  const std::string head = "<?xml version=\"1.0\"?><KelvaroProject><ProjektRoot Bezeichnung=\"gross\">";
  const std::string tail = "</ProjektRoot></KelvaroProject>";
  struct Case {
    const char* what;
    std::string body;
    bool loads;
    long limitKiB;
  };
  std::string manyEntries;
  for (std::size_t i = 0; i + 10 < kMaxXmlProjectElements; ++i) manyEntries += "<Eintrag Bezeichnung=\"e\"/>";
  std::string tooMany;
  for (std::size_t i = 0; i <= kMaxXmlProjectElements; ++i) tooMany += "<Ordner/>";
  const Case cases[] = {
      {"one note of 40 MB", "<Eintrag Bezeichnung=\"e\" Notiz=\"" + std::string(40u << 20, 'x') + "\"/>", true,
       4 * 40 * 1024},
      {"elements up to the limit", manyEntries, true, static_cast<long>(kMaxXmlProjectElements)},
      {"one element too many", tooMany, false, 16 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = head + c.body + tail;
    ASSERT_LE(text.size(), kMaxProjectFileBytes);
    const std::wstring path = m_dir.wsub(L"gross.xkvlprj");
    WriteBytes(kv::os::WideToBytes(path), text);
    const ChildLoad child = OpenInChild(path);
    EXPECT_EQ(child.loaded, c.loads);
    EXPECT_GE(child.growthKiB, 0);
    EXPECT_LT(child.growthKiB, kAllocatorFactor * c.limitKiB) << "file of " << text.size() / 1024 << " KiB";
  }
}

// The XML form holds no more backups than the binary one can.
TEST_F(ProjectFileLimits, AnXmlFileWithMoreBackupsThanAProjectHoldsIsRefused) {
  for (const int count : {9999, 10000}) {
    SCOPED_TRACE(count);
    std::string text = "<?xml version=\"1.0\"?><KelvaroProject><ProjektRoot><KelvaroMirror><Pairs>";
    for (int i = 0; i < count; ++i) text += "<Pair name=\"n\" src=\"/a\" dst=\"/b\"/>";
    text += "</Pairs></KelvaroMirror></ProjektRoot></KelvaroProject>";
    const std::wstring path = m_dir.wsub(L"viele.xkvlprj");
    WriteBytes(kv::os::WideToBytes(path), text);
    m_box.m_shown.clear();
    CProjektDokument doc;
    const bool loaded = doc.OnOpenDocument(path.c_str()) != FALSE;
    EXPECT_EQ(loaded, count <= 9999);
    if (loaded) {
      EXPECT_EQ(doc.GetProjektRoot()->m_Backups.size(), 9999u);
      EXPECT_TRUE(m_box.m_shown.empty());
    } else {
      ASSERT_EQ(m_box.m_shown.size(), 1u);
      EXPECT_EQ(m_box.m_shown[0].text,
                CString(path) + L": Die Datei enth\u00E4lt mehr als 9999 Sicherungen und wird nicht ge\u00F6ffnet.");
      EXPECT_TRUE(doc.GetPathName().IsEmpty());
    }
  }
}

// The binary form says so too, in the same words, as soon as it has read
// the count: a count over the limit with nothing after it gives the same
// message, not one of a file that ends early.
TEST_F(ProjectFileLimits, ABinaryFileWithMoreBackupsThanAProjectHoldsIsRefused) {
  const velm::BackupJob plain = Root()->m_Backups[0];
  ASSERT_FALSE(plain.pair.archiveToZip);
  Root()->m_Backups.assign(9999, plain);
  const std::wstring path = m_dir.wsub(L"viele.kvlprj");
  ASSERT_TRUE(m_doc->OnSaveDocument(path.c_str()));
  const std::string good = ReadBytes(kv::os::WideToBytes(path));
  const std::string count9999("\x0F\x27\x00\x00", 4);
  const std::size_t at = good.find(count9999);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(good.find(count9999, at + 1), std::string::npos) << "the count is not the only such bytes";
  const struct {
    const char* what;
    std::int32_t count;
    bool cutAfterCount;
  } cases[] = {
      {"as many as a project holds", 9999, false},
      {"one more", 10000, false},
      {"one more, nothing after the count", 10000, true},
      {"two thousand million, nothing after the count", 0x7FFFFFFF, true},
  };
  for (const bool english : {false, true}) {
    std::unique_ptr<EnglishResources> resources;
    if (english) resources = std::make_unique<EnglishResources>();
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (english ? " (English)" : " (German)"));
      std::string bytes = good;
      for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((c.count >> (8 * i)) & 0xFF);
      if (c.cutAfterCount) bytes.resize(at + 4);
      WriteBytes(kv::os::WideToBytes(path), bytes);
      m_box.m_shown.clear();
      CProjektDokument doc;
      const bool loaded = doc.OnOpenDocument(path.c_str()) != FALSE;
      EXPECT_EQ(loaded, c.count <= 9999);
      if (loaded) {
        EXPECT_EQ(doc.GetProjektRoot()->m_Backups.size(), 9999u);
        EXPECT_TRUE(m_box.m_shown.empty());
        continue;
      }
      ASSERT_EQ(m_box.m_shown.size(), 1u);
      EXPECT_EQ(m_box.m_shown[0].text,
                CString(path) + (english ? L": The file holds more than 9999 backups and is not opened."
                                         : L": Die Datei enth\u00E4lt mehr als 9999 Sicherungen und wird nicht "
                                           L"ge\u00F6ffnet."));
      EXPECT_EQ(m_box.m_shown[0].type & 0xF0, MB_ICONSTOP);
      EXPECT_TRUE(doc.GetPathName().IsEmpty());
      EXPECT_TRUE(doc.GetProjektRoot()->m_Backups.empty());
    }
  }
}

// Numbers out of range are brought into it on opening, in both forms; the
// project is then modified, and one message names where values changed.
TEST_F(ProjectFileLimits, ValuesOutOfRangeAreLimitedOnOpeningAndSaidOnce) {
  Root()->m_DefaultOptions.guardPercent = -300;
  Root()->m_Backups[0].pair.dailyMinute = 99999;
  Root()->m_Backups[1].pair.zipLevel = 99;
  for (const wchar_t* name : {L"werte.xkvlprj", L"werte.kvlprj"}) {
    SCOPED_TRACE(kv::os::WideToBytes(name));
    const std::wstring path = m_dir.wsub(name);
    ASSERT_TRUE(m_doc->OnSaveDocument(path.c_str()));
    m_box.m_shown.clear();
    CProjektDokument doc;
    ASSERT_TRUE(doc.OnOpenDocument(path.c_str()));
    const CProjektRoot* pRoot = doc.GetProjektRoot();
    EXPECT_EQ(pRoot->m_DefaultOptions.guardPercent, 0);
    EXPECT_EQ(pRoot->m_Backups[0].pair.dailyMinute, std::optional<std::int32_t>(1439));
    EXPECT_EQ(pRoot->m_Backups[1].pair.zipLevel, -1);
    EXPECT_TRUE(doc.IsModified());
    EXPECT_TRUE(doc.AdjustedOnLoad());
    ASSERT_EQ(m_box.m_shown.size(), 1u);
    EXPECT_EQ(m_box.m_shown[0].text,
              CString(L"Werte au\u00DFerhalb des g\u00FCltigen Bereichs wurden angepasst: Standardeinstellungen, "
                      L"\u201EDokumente sichern\u201C, \u201EFotos \u2192 ZIP\u201C. Bitte pr\u00FCfen und "
                      L"speichern."));

    // Saved so, the file holds values in range: the next open says nothing.
    ASSERT_TRUE(doc.OnSaveDocument(path.c_str()));
    m_box.m_shown.clear();
    CProjektDokument again;
    ASSERT_TRUE(again.OnOpenDocument(path.c_str()));
    EXPECT_FALSE(again.IsModified());
    EXPECT_FALSE(again.AdjustedOnLoad());
    EXPECT_TRUE(m_box.m_shown.empty());

    // A loaded project taken over keeps that it differs from its file.
    CProjektDokument loaded;
    const std::wstring other = m_dir.wsub(std::wstring(L"andere-") + name);
    ASSERT_TRUE(m_doc->OnSaveDocument(other.c_str()));
    ASSERT_TRUE(loaded.OnOpenDocument(other.c_str()));
    CProjektDokument open;
    ASSERT_TRUE(open.OnNewDocument());
    open.TakeOverProject(loaded);
    EXPECT_TRUE(open.AdjustedOnLoad());
    EXPECT_TRUE(open.IsModified());
  }
}

}  // namespace
}  // namespace kvtest
