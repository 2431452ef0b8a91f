#include "platform/os/Trash.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/os/Beneath.h"
#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"
#include "support/TempDir.h"

using namespace kv::os;
using kvtest::TempDir;

namespace {

// The trash is found through the home and data folders of the environment,
// so every test that reaches it runs in a child process that points both at
// its own temporary folder first; the user's own trash is never touched. The
// child's failures travel back on stderr. Its temporary folders live inside
// the scenario, so they are removed before the child ends.
void InChildProcess(const std::function<void()>& scenario) {
  EXPECT_EXIT(
      {
        ::testing::TestPartResultArray results;
        {
          ::testing::ScopedFakeTestPartResultReporter reporter(
              ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
          scenario();
        }
        int failed = 0;
        for (int i = 0; i < results.size(); ++i) {
          const ::testing::TestPartResult& r = results.GetTestPartResult(i);
          if (!r.failed()) continue;
          ++failed;
          std::fprintf(stderr, "%s:%d: %s\n", r.file_name() ? r.file_name() : "?", r.line_number(), r.message());
        }
        std::fflush(stderr);
        ::_exit(failed != 0 ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

void UseHome(const std::string& home, const std::string& dataHome) {
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
}

bool SameDevice(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

std::string Real(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The Path of a .trashinfo as a reader decodes it; "?" marks a byte that a
// reader would not take as it stands.
std::string DecodedPath(const std::string& info) {
  const size_t at = info.find("\nPath=");
  if (at == std::string::npos) return "?no Path";
  const size_t end = info.find('\n', at + 1);
  const std::string raw = info.substr(at + 6, end - at - 6);
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '%' && i + 2 < raw.size() && HexValue(raw[i + 1]) >= 0 && HexValue(raw[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(raw[i + 1]) * 16 + HexValue(raw[i + 2]));
      i += 2;
    } else if (c == '%' || static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E) {
      out += "?";
    } else {
      out += c;
    }
  }
  return out;
}

std::string RawPath(const std::string& info) {
  const size_t at = info.find("\nPath=");
  if (at == std::string::npos) return {};
  const size_t end = info.find('\n', at + 1);
  return info.substr(at + 6, end - at - 6);
}

// The DeletionDate as local seconds since the epoch; -1 when not in the form.
std::time_t DeletionDate(const std::string& info) {
  const size_t at = info.find("\nDeletionDate=");
  if (at == std::string::npos) return -1;
  struct tm t {};
  char tail = 0;
  if (std::sscanf(info.c_str() + at + 14, "%4d-%2d-%2dT%2d:%2d:%2d%c", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
                  &t.tm_min, &t.tm_sec, &tail) != 7 ||
      tail != '\n') {
    return -1;
  }
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

TEST(MoveToTrash, GoesIntoTheTrashOfTheDataHome) {
  InChildProcess([] {
    TempDir dir;
    kvtest::MakeDirs(dir.sub("home/.local/share"));
    UseHome(dir.sub("home"), dir.sub("home/.local/share"));
    kvtest::WriteBytes(dir.sub("doc.txt"), "document");
    kvtest::MakeDirs(dir.sub("folder/inner"));
    kvtest::WriteBytes(dir.sub("folder/inner/x"), "x");
    kvtest::WriteBytes(dir.sub("pointed.txt"), "pointed");
    ASSERT_EQ(::symlink(dir.sub("pointed.txt").c_str(), dir.sub("link").c_str()), 0);

    EXPECT_TRUE(MoveToTrash(dir.wsub(L"doc.txt")));
    EXPECT_TRUE(MoveToTrash(dir.wsub(L"folder")));
    EXPECT_TRUE(MoveToTrash(dir.wsub(L"link")));
    EXPECT_FALSE(kvtest::Exists(dir.sub("doc.txt")));
    EXPECT_FALSE(kvtest::Exists(dir.sub("folder")));
    EXPECT_FALSE(kvtest::Exists(dir.sub("link")));
    EXPECT_EQ(kvtest::ReadBytes(dir.sub("pointed.txt")), "pointed");  // the link went, not its target

    const std::string trash = dir.sub("home/.local/share/Trash");
    EXPECT_EQ(kvtest::ReadBytes(trash + "/files/doc.txt"), "document");
    EXPECT_EQ(kvtest::ReadBytes(trash + "/files/folder/inner/x"), "x");
    struct stat st;
    EXPECT_EQ(::lstat((trash + "/files/link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    std::string info = kvtest::ReadBytes(trash + "/info/doc.txt.trashinfo");
    EXPECT_NE(info.find("Path="), std::string::npos);
    EXPECT_NE(info.find("doc.txt"), std::string::npos);

    EXPECT_FALSE(MoveToTrash(dir.wsub(L"doc.txt")));
    EXPECT_EQ(GetLastError(), kErrFileNotFound);
  });
}

// A data home that does not exist yet gets its trash made, private to the
// user, and each .trashinfo says where the entry was, percent-encoded, and
// when it went, in local time.
TEST(MoveToTrash, TrashInfoRecordsTheOriginalPathAndTheTime) {
  InChildProcess([] {
    TempDir dir;
    UseHome(dir.sub("home"), dir.sub("home/data"));
    kvtest::MakeDirs(dir.sub("docs"));
    const struct {
      std::string name;
      std::string encoded;  // how the name ends the Path
    } cases[] = {
        {"plain-name_1.txt", "plain-name_1.txt"},
        {"a b%c\nd", "a%20b%25c%0Ad"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         "Gr%C3%BC%C3%9Fe"},
        {"bad\xFFutf8", "bad%FFutf8"},
        {"#?&=+:@;'", "%23%3F%26%3D%2B%3A%40%3B%27"},
    };
    for (const auto& c : cases) {
      const std::string path = dir.sub("docs/" + c.name);
      kvtest::WriteBytes(path, c.name);
      const std::time_t before = std::time(nullptr);
      ASSERT_TRUE(MoveToTrash(BytesToWide(path))) << c.encoded << " " << GetLastError();
      const std::time_t after = std::time(nullptr);
      const std::string trash = dir.sub("home/data/Trash");
      EXPECT_FALSE(kvtest::Exists(path));
      EXPECT_EQ(kvtest::ReadBytes(trash + "/files/" + c.name), c.name);
      const std::string info = kvtest::ReadBytes(trash + "/info/" + c.name + ".trashinfo");
      EXPECT_EQ(info.rfind("[Trash Info]\nPath=/", 0), 0u) << info;
      EXPECT_EQ(DecodedPath(info), Real(dir.sub("docs")) + "/" + c.name);
      const std::string raw = RawPath(info);
      EXPECT_TRUE(raw.ends_with("/" + c.encoded)) << raw;
      const std::time_t when = DeletionDate(info);
      EXPECT_GE(when, before - 1) << info;
      EXPECT_LE(when, after + 1) << info;
    }
    for (const char* folder : {"home/data", "home/data/Trash", "home/data/Trash/files", "home/data/Trash/info"}) {
      struct stat st;
      ASSERT_EQ(::stat(dir.sub(folder).c_str(), &st), 0) << folder;
      EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
    struct stat st;
    ASSERT_EQ(::stat(dir.sub("home/data/Trash/info/plain-name_1.txt.trashinfo").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  });
}

// Nothing in the trash is replaced: a name taken in files/ or in info/
// (also one of the two without the other) gives the next free one, and a
// name too long for its .trashinfo is cut to fit, the whole name kept in
// the Path.
TEST(MoveToTrash, TakenNamesGiveTheNextFreeOne) {
  InChildProcess([] {
    TempDir dir;
    UseHome(dir.sub("home"), dir.sub("home/data"));
    const std::string trash = dir.sub("home/data/Trash");
    kvtest::MakeDirs(trash + "/files");
    kvtest::MakeDirs(trash + "/info");
    kvtest::MakeDirs(dir.sub("src"));
    kvtest::WriteBytes(trash + "/files/orphan.txt", "orphan entry");
    kvtest::WriteBytes(trash + "/info/lonely.txt.trashinfo", "orphan info");

    for (const char* content : {"one", "two", "three"}) {
      kvtest::WriteBytes(dir.sub("src/same.txt"), content);
      ASSERT_TRUE(MoveToTrash(dir.wsub(L"src/same.txt"))) << GetLastError();
    }
    kvtest::WriteBytes(dir.sub("src/orphan.txt"), "new orphan");
    ASSERT_TRUE(MoveToTrash(dir.wsub(L"src/orphan.txt")));
    kvtest::WriteBytes(dir.sub("src/lonely.txt"), "new lonely");
    ASSERT_TRUE(MoveToTrash(dir.wsub(L"src/lonely.txt")));

    const struct {
      const char* name;
      const char* content;
    } expected[] = {
        {"same.txt", "one"},
        {"same.txt.2", "two"},
        {"same.txt.3", "three"},
        {"orphan.txt", "orphan entry"},
        {"orphan.txt.2", "new orphan"},
        {"lonely.txt.2", "new lonely"},
    };
    for (const auto& e : expected) EXPECT_EQ(kvtest::ReadBytes(trash + "/files/" + e.name), e.content) << e.name;
    EXPECT_EQ(kvtest::ReadBytes(trash + "/info/lonely.txt.trashinfo"), "orphan info");
    EXPECT_FALSE(kvtest::Exists(trash + "/files/lonely.txt"));
    EXPECT_FALSE(kvtest::Exists(trash + "/info/orphan.txt.trashinfo"));
    for (const char* name : {"same.txt.2", "same.txt.3", "orphan.txt.2", "lonely.txt.2"}) {
      const std::string info = kvtest::ReadBytes(trash + "/info/" + std::string(name) + ".trashinfo");
      const std::string original(name, std::string(name).find(".txt") + 4);
      EXPECT_EQ(DecodedPath(info), Real(dir.sub("src")) + "/" + original) << name;
    }

    // 255 bytes with a two-byte character just where the cut for the
    // ".trashinfo" falls: the cut goes before it, not through it.
    const std::string longName = std::string(244, 'n') + "\xC3\xA4" + std::string(9, 'x');
    ASSERT_EQ(longName.size(), 255u);
    for (int i = 0; i < 2; ++i) {
      kvtest::WriteBytes(dir.sub("src/" + longName), "long " + std::to_string(i));
      ASSERT_TRUE(MoveToTrash(BytesToWide(dir.sub("src/" + longName)))) << GetLastError();
    }
    std::vector<std::string> longOnes;
    for (const std::string& n : Names(trash + "/files")) {
      if (n.starts_with("nnnn")) longOnes.push_back(n);
    }
    ASSERT_EQ(longOnes, (std::vector<std::string>{std::string(243, 'n') + ".2", std::string(244, 'n')}));
    for (const std::string& n : longOnes) {
      const std::string info = kvtest::ReadBytes(trash + "/info/" + n + ".trashinfo");
      EXPECT_EQ(DecodedPath(info), Real(dir.sub("src")) + "/" + longName) << n;
    }
    EXPECT_EQ(kvtest::ReadBytes(trash + "/files/" + std::string(244, 'n')), "long 0");
    EXPECT_EQ(kvtest::ReadBytes(trash + "/files/" + std::string(243, 'n') + ".2"), "long 1");
  });
}

// A move that fails after its .trashinfo was written takes the .trashinfo
// back: the trash shows nothing that is not in it.
TEST(MoveToTrash, AFailedMoveLeavesNoTrashInfo) {
  InChildProcess([] {
    TempDir dir;
    UseHome(dir.sub("home"), dir.sub("home/data"));
    kvtest::WriteBytes(dir.sub("keep.txt"), "keep");
    FaultScope faults;
    const int id = ArmFault({FaultOp::Rename, kErrSharingViolation, 1, 1, L"", dir.wsub(L"keep.txt")});
    EXPECT_FALSE(MoveToTrash(dir.wsub(L"keep.txt")));
    EXPECT_EQ(GetLastError(), kErrSharingViolation);
    EXPECT_EQ(FaultsFired(id), 1u);
    EXPECT_EQ(kvtest::ReadBytes(dir.sub("keep.txt")), "keep");
    EXPECT_EQ(Names(dir.sub("home/data/Trash/info")), std::vector<std::string>{});
    EXPECT_EQ(Names(dir.sub("home/data/Trash/files")), std::vector<std::string>{});
  });
}

// Below a guarded root the entry is moved from the folder that was reached
// without following a link: a folder on the way swapped for a link to
// another place, after that and before the move, does not lead there. A
// link already in place when the path is resolved is refused.
TEST(MoveToTrash, ALinkSwappedIntoThePathIsNotFollowed) {
  for (const bool walk : {false, true}) {
    SCOPED_TRACE(walk ? "walk of openat" : "openat2");
    InChildProcess([walk] {
      ForceBeneathWalk(walk);
      TempDir dir;
      UseHome(dir.sub("home"), dir.sub("home/data"));
      kvtest::MakeDirs(dir.sub("root/sub"));
      kvtest::MakeDirs(dir.sub("outside"));
      kvtest::WriteBytes(dir.sub("root/sub/victim.txt"), "inside");
      kvtest::WriteBytes(dir.sub("outside/victim.txt"), "outside");
      const std::string trash = dir.sub("home/data/Trash");
      GuardedRoot guard(dir.wpath() + L"/root");

      // Swapped between the check and the move: the seam's last word before
      // the move is the moment.
      bool swapped = false;
      FaultScope faults;
      SetFaultObserver([&](FaultOp op, std::wstring_view, std::wstring_view, bool) {
        if (op != FaultOp::Rename || swapped) return;
        swapped = ::rename(dir.sub("root/sub").c_str(), dir.sub("root/sub.away").c_str()) == 0 &&
                  ::symlink(dir.sub("outside").c_str(), dir.sub("root/sub").c_str()) == 0;
      });
      EXPECT_TRUE(MoveToTrash(dir.wsub(L"root/sub/victim.txt"))) << GetLastError();
      SetFaultObserver(nullptr);
      EXPECT_TRUE(swapped);
      EXPECT_EQ(kvtest::ReadBytes(dir.sub("outside/victim.txt")), "outside");
      EXPECT_EQ(kvtest::ReadBytes(trash + "/files/victim.txt"), "inside");
      EXPECT_FALSE(kvtest::Exists(dir.sub("root/sub.away/victim.txt")));
      // The .trashinfo names the place that was checked.
      EXPECT_EQ(DecodedPath(kvtest::ReadBytes(trash + "/info/victim.txt.trashinfo")),
                Real(dir.path()) + "/root/sub/victim.txt");

      // The link now in place is met on resolving and refused.
      EXPECT_FALSE(MoveToTrash(dir.wsub(L"root/sub/victim.txt")));
      EXPECT_EQ(GetLastError(), kErrChangedDuringRun);
      EXPECT_EQ(kvtest::ReadBytes(dir.sub("outside/victim.txt")), "outside");
      EXPECT_EQ(Names(trash + "/files"), std::vector<std::string>{"victim.txt"});
      EXPECT_EQ(Names(trash + "/info"), std::vector<std::string>{"victim.txt.trashinfo"});
    });
  }
}

// Where the file system has no trash this user can use, the entry stays and
// the error says the drive has no trash.
TEST(MoveToTrash, NoTrashOnTheFileSystemSaysSo) {
  TempDir probe;
  // With the data home on another file system, the trash would be at the top
  // of the file's own mount, the system's root: none is made there. The
  // test runs only where its folder is on the root file system.
  if (!SameDevice(probe.path(), "/")) GTEST_SKIP() << "the temporary folder is not on the root file system";
  if (SameDevice("/proc", "/")) GTEST_SKIP() << "no /proc of its own";
  InChildProcess([] {
    TempDir dir;
    UseHome("/proc", "/proc/kelvaro-no-data");
    kvtest::WriteBytes(dir.sub("stays.txt"), "stays");
    const bool rootTrashBefore = kvtest::Exists("/.Trash-" + std::to_string(::getuid()));
    EXPECT_FALSE(MoveToTrash(dir.wsub(L"stays.txt")));
    EXPECT_EQ(GetLastError(), kErrNoTrash);
    EXPECT_EQ(kvtest::ReadBytes(dir.sub("stays.txt")), "stays");
    EXPECT_EQ(kvtest::Exists("/.Trash-" + std::to_string(::getuid())), rootTrashBefore);
  });
}

// A child in a mount namespace of its own can mount a tmpfs: the stand-in
// for a second drive. Needs root, as CI has.
bool CanMountADrive() {
  TempDir dir;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0) ::_exit(77);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
    ::_exit(::mount("kvtrash", dir.path().c_str(), "tmpfs", 0, "mode=0755") == 0 ? 0 : 77);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// MoveToTrash as the ordinary user 65534 in a child of its own (setpriv's
// drop of every id and group), so the caller keeps the rights to clean up.
// The error code, or 0 when it moved.
uint32_t TrashAsNobody(const std::string& path) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return UINT32_MAX;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    uint32_t code = UINT32_MAX - 1;
    if (::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
        ::setresuid(65534, 65534, 65534) == 0) {
      code = MoveToTrash(BytesToWide(path)) ? 0 : GetLastError();
    }
    ::_exit(::write(pipeFds[1], &code, sizeof code) == sizeof code ? 0 : 1);
  }
  ::close(pipeFds[1]);
  uint32_t code = UINT32_MAX;
  if (pid < 0 || ::read(pipeFds[0], &code, sizeof code) != sizeof code) code = UINT32_MAX;
  ::close(pipeFds[0]);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  return code;
}

// On another file system the entry goes to that drive's own trash at its
// top folder: an administrator's sticky .Trash with a folder per user, else
// .Trash-<uid>; never into one that is a link or another user's, and where
// none can be had, the entry stays and the drive is said to have none.
TEST(MoveToTrash, AnotherDriveUsesItsOwnTrash) {
  if (!CanMountADrive()) GTEST_SKIP() << "no mount namespace to mount a drive in (needs root)";
  enum class Top { Nothing, StickyTrash, OpenTrash, UserTrashIsLink, UserTrashOfAnother };
  const struct Case {
    const char* what;
    Top top;
    bool nobody;        // an ordinary user, the drive's top folder root's (0755)
    const char* trash;  // below the drive, with <uid>; null: no trash
  } cases[] = {
      {"nothing there yet", Top::Nothing, false, ".Trash-<uid>"},
      {"the administrator's sticky .Trash", Top::StickyTrash, false, ".Trash/<uid>"},
      {"a .Trash without the sticky bit", Top::OpenTrash, false, ".Trash-<uid>"},
      {".Trash-<uid> a link", Top::UserTrashIsLink, false, nullptr},
      {"an ordinary user, the top not theirs", Top::Nothing, true, nullptr},
      {"an ordinary user and the sticky .Trash", Top::StickyTrash, true, ".Trash/<uid>"},
      {"an ordinary user, .Trash-<uid> made by another", Top::UserTrashOfAnother, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InChildProcess([&c] {
      TempDir dir;
      kvtest::MakeDirs(dir.sub("drive"));
      kvtest::MakeDirs(dir.sub("elsewhere"));
      ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
      ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
      ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
      ASSERT_EQ(::mount("kvtrash", dir.sub("drive").c_str(), "tmpfs", 0, "mode=0755"), 0);
      struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
      } unmount{dir.sub("drive")};

      const std::string uid = std::to_string(c.nobody ? 65534 : ::getuid());
      const std::string drive = dir.sub("drive");
      kvtest::MakeDirs(drive + "/docs");
      kvtest::WriteBytes(drive + "/docs/report.txt", "report");
      if (c.nobody) {
        ASSERT_EQ(::chown((drive + "/docs").c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown((drive + "/docs/report.txt").c_str(), 65534, 65534), 0);
      }
      switch (c.top) {
        case Top::Nothing:
          break;
        case Top::StickyTrash:
        case Top::OpenTrash:
          kvtest::MakeDirs(drive + "/.Trash");
          ASSERT_EQ(::chmod((drive + "/.Trash").c_str(), c.top == Top::StickyTrash ? 01777 : 0777), 0);
          break;
        case Top::UserTrashIsLink:
          ASSERT_EQ(::symlink(dir.sub("elsewhere").c_str(), (drive + "/.Trash-" + uid).c_str()), 0);
          break;
        case Top::UserTrashOfAnother:
          kvtest::MakeDirs(drive + "/.Trash-" + uid);
          ASSERT_EQ(::chmod((drive + "/.Trash-" + uid).c_str(), 0777), 0);
          break;
      }
      // The data home on the system's disk: not this drive.
      UseHome(dir.sub("home"), dir.sub("home/data"));
      kvtest::MakeDirs(dir.sub("home"));
      if (c.nobody) {
        ASSERT_EQ(::chown(dir.sub("home").c_str(), 65534, 65534), 0);
      }
      const std::string path = drive + "/docs/report.txt";
      const uint32_t error = c.nobody ? TrashAsNobody(path) : (MoveToTrash(BytesToWide(path)) ? 0 : GetLastError());
      const bool moved = error == 0;
      if (!c.trash) {
        EXPECT_FALSE(moved);
        EXPECT_EQ(error, kErrNoTrash);
        EXPECT_EQ(kvtest::ReadBytes(drive + "/docs/report.txt"), "report");
        EXPECT_EQ(Names(dir.sub("elsewhere")), std::vector<std::string>{});
      } else {
        ASSERT_TRUE(moved) << error;
        std::string trash = drive + "/" + c.trash;
        trash.replace(trash.find("<uid>"), 5, uid);
        EXPECT_FALSE(kvtest::Exists(drive + "/docs/report.txt"));
        EXPECT_EQ(kvtest::ReadBytes(trash + "/files/report.txt"), "report");
        const std::string info = kvtest::ReadBytes(trash + "/info/report.txt.trashinfo");
        EXPECT_EQ(RawPath(info), "docs/report.txt");  // relative to the drive's top
        struct stat st;
        ASSERT_EQ(::stat(trash.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(st.st_uid, static_cast<uid_t>(std::stoul(uid)));
      }
      EXPECT_FALSE(kvtest::Exists(dir.sub("home/data/Trash")));
    });
  }
}

// These fail before any trash is looked for.
TEST(MoveToTrash, RefusesBeforeLookingForATrash) {
  TempDir dir;
  std::wstring tooLong = dir.wpath();
  while (WideToBytes(tooLong).size() < PATH_MAX) tooLong += L"/" + std::wstring(200, L'n');
  EXPECT_FALSE(MoveToTrash(tooLong));
  EXPECT_EQ(GetLastError(), kErrFilenameExcedRange);
  EXPECT_FALSE(MoveToTrash(L""));
  EXPECT_EQ(GetLastError(), kErrInvalidName);
  EXPECT_FALSE(MoveToTrash(dir.wsub(L"missing/file")));
  EXPECT_EQ(GetLastError(), kErrPathNotFound);

  kvtest::WriteBytes(dir.sub("f"), "f");
  FaultScope faults;
  ArmFault({FaultOp::Remove, kErrNotSupported, 1, 1, L"", dir.wsub(L"f")});
  EXPECT_FALSE(MoveToTrash(dir.wsub(L"f")));
  EXPECT_EQ(GetLastError(), kErrNotSupported);
  EXPECT_TRUE(kvtest::Exists(dir.sub("f")));
}

}  // namespace
