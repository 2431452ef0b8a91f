// ctest-label: threaded
#include "engine/DirWatcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/Inotify.h"
#include "platform/os/ProcessPriority.h"
#include "support/FatMount.h"
#include "support/TempDir.h"

using kvtest::Exists;
using kvtest::TempDir;
using kvtest::WriteBytes;
using velm::DirWatcher;
using velm::FsEvent;
using velm::FsEventKind;
using velm::FsWatchCause;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Upper bound for a wait that should succeed. A passing test returns as soon as its condition
// holds, so the ten seconds are spent only when an expected event never comes.
constexpr auto kWait = std::chrono::seconds(10);

// The switch has no default, so a compiler that checks enum switches can point out a new kind that
// is not handled here. The "?" after it answers for a value outside the enumeration.
const char* KindName(FsEventKind k) {
  switch (k) {
    case FsEventKind::Added:
      return "Added";
    case FsEventKind::Removed:
      return "Removed";
    case FsEventKind::Modified:
      return "Modified";
    case FsEventKind::RenamedOld:
      return "RenamedOld";
    case FsEventKind::RenamedNew:
      return "RenamedNew";
    case FsEventKind::Overflow:
      return "Overflow";
    case FsEventKind::Error:
      return "Error";
  }
  return "?";
}

// One line per event for failure messages, such as "Added /tmp/x/root/f.txt". Paths go back to
// their raw bytes, and the error code is appended only when it is not zero.
std::string Describe(const std::vector<FsEvent>& events) {
  std::string out;
  for (const auto& e : events) {
    out += KindName(e.kind);
    out += ' ';
    out += kv::os::WideToBytes(e.path);
    if (e.error) out += " error " + std::to_string(e.error);
    out += '\n';
  }
  return out;
}

// Collects the events of a watcher; the callback runs on the watcher thread.
class Recorder {
 public:
  // The returned function keeps a pointer to this recorder, so the recorder must outlive the
  // watcher that calls it. The tests declare the Recorder before the DirWatcher, which destroys
  // the watcher first.
  velm::FsEventCallback Callback() {
    return [this](const FsEvent& e) {
      std::lock_guard lock(mutex_);
      events_.push_back(e);
      cv_.notify_all();
    };
  }

  // Waits until pred holds for the events so far and returns its last answer, false after the
  // timeout. The predicate runs with mutex_ held: it must look only at the vector it is given,
  // because a call to Events or Clear from inside it would lock the same mutex twice.
  bool WaitFor(const std::function<bool(const std::vector<FsEvent>&)>& pred, Clock::duration timeout = kWait) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return pred(events_); });
  }
  bool WaitForEvent(FsEventKind kind, const std::wstring& path, Clock::duration timeout = kWait) {
    return WaitFor([&](const auto& ev) { return Find(ev, kind, path) >= 0; }, timeout);
  }
  // Returns a copy taken under the lock, so a test can index and iterate while the watcher thread
  // goes on appending. Two calls may see different lengths; code that combines an index with the
  // list should use one copy for both.
  std::vector<FsEvent> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  // Index of the first event at or after from with exactly this kind and path, or -1. It is static
  // and takes no lock, which is what lets predicates inside WaitFor use it.
  static int Find(const std::vector<FsEvent>& ev, FsEventKind kind, const std::wstring& path, size_t from = 0) {
    for (size_t i = from; i < ev.size(); ++i)
      if (ev[i].kind == kind && ev[i].path == path) return static_cast<int>(i);
    return -1;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<FsEvent> events_;
};

// True if text occurs anywhere in the path of an event. Paths are absolute and include the
// temporary folder's own name, so the text searched for has to be distinctive enough not to turn
// up there.
bool Mentions(const std::vector<FsEvent>& events, const std::wstring& text) {
  return std::any_of(events.begin(), events.end(),
                     [&](const FsEvent& e) { return e.path.find(text) != std::wstring::npos; });
}

// A marker file proves that everything the watcher was going to report
// before it has been reported: records arrive in order.
void WriteMarker(Recorder& rec, const TempDir& dir, const std::string& rel) {
  WriteBytes(dir.sub(rel), "m");
  ASSERT_TRUE(rec.WaitForEvent(FsEventKind::Added, dir.wsub(kv::os::BytesToWide(rel)))) << Describe(rec.Events());
}

void Mkdir(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }
void Rename(const std::string& from, const std::string& to) {
  ASSERT_EQ(::rename(from.c_str(), to.c_str()), 0) << from << " -> " << to;
}

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// The path the tests hand to Start, without a trailing slash. Events about the watch itself,
// Overflow and Error, carry exactly this path, so it is also what the tests look them up by.
std::wstring Root(const TempDir& dir) { return dir.wsub(L"root"); }

// A watcher on <tmp>/root whose callback stops at its first event until
// Release, so that what a test does meanwhile piles up in the kernel's queue.
// Start writes root/first.txt and returns once the callback holds its event.
class HeldWatcher {
 public:
  // The watcher thread may still be waiting for m_gate when a test leaves early on a failed
  // assertion. This body runs before the members are destroyed, so the gate is open by the time
  // m_watcher stops and waits for its callback.
  ~HeldWatcher() { Release(); }  // before the watcher stops, or it waits forever

  ::testing::AssertionResult Start(const TempDir& dir, velm::FsEventCallback record) {
    // The callback keeps its own copy of record but uses this object's gate and flag, so the
    // object must stay where it is while the watcher runs.
    if (!m_watcher.Start(Root(dir), [this, record](const FsEvent& e) {
          // The first event sets the flag and then blocks on the gate, which m_hold has locked
          // since construction. Later events find the flag set and skip the gate. The lock is
          // dropped again at once, as it serves only to wait. The flag is set before the wait, so
          // Start can see that the thread is about to be held.
          if (!m_blocked.exchange(true)) std::lock_guard wait(m_gate);
          record(e);
        }))
      return ::testing::AssertionFailure() << "the watcher did not start";
    WriteBytes(dir.sub("root/first.txt"), "x");
    const auto start = Clock::now();
    while (!m_blocked && MsSince(start) < 5000) std::this_thread::sleep_for(milliseconds(1));
    if (!m_blocked) return ::testing::AssertionFailure() << "no first event within 5 s";
    return ::testing::AssertionSuccess();
  }
  // Lets the held callback go on; a second call does nothing, so the destructor may follow an
  // explicit Release. It must run on the thread that created the object, because a mutex has to be
  // unlocked by the thread that locked it.
  void Release() {
    if (m_hold.owns_lock()) m_hold.unlock();
  }

 private:
  std::mutex m_gate;
  // Locks the gate during construction, before any watcher can run. It is declared after m_gate
  // because members are initialised in order of declaration and this one needs a finished mutex.
  std::unique_lock<std::mutex> m_hold{m_gate};
  std::atomic<bool> m_blocked{false};
  DirWatcher m_watcher;  // last: stops first
};

}  // namespace

// Each case prepares the tree, starts the watcher on <tmp>/root, acts, and
// expects these events in this order (other events may come in between).
TEST(DirWatcherEvents, FileChangesReportedWithFullPaths) {
  struct Expect {
    FsEventKind kind;
    const wchar_t* rel;  // below <tmp>; L"root/..." for paths in the tree
  };
  // One change to the tree and the events it must produce. prepare runs before the watcher starts,
  // so its own changes are not reported; it is empty where the bare root is enough.
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> prepare;
    std::function<void(const TempDir&)> act;
    std::vector<Expect> expect;
  } cases[] = {
      {"create",
       nullptr,
       [](const TempDir& d) { WriteBytes(d.sub("root/new.txt"), "x"); },
       {{FsEventKind::Added, L"root/new.txt"}, {FsEventKind::Modified, L"root/new.txt"}}},
      {"modify",
       [](const TempDir& d) { WriteBytes(d.sub("root/f.txt"), "1"); },
       [](const TempDir& d) {
         // Opened without O_CREAT or O_TRUNC, so the one appended byte is the only change and the
         // case does not depend on how WriteBytes opens its file.
         int fd = ::open(d.sub("root/f.txt").c_str(), O_WRONLY | O_APPEND);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::write(fd, "2", 1), 1);
         ::close(fd);
       },
       {{FsEventKind::Modified, L"root/f.txt"}}},
      {"delete",
       [](const TempDir& d) { WriteBytes(d.sub("root/f.txt"), "1"); },
       [](const TempDir& d) { ASSERT_EQ(::unlink(d.sub("root/f.txt").c_str()), 0); },
       {{FsEventKind::Removed, L"root/f.txt"}}},
      {"rename",
       [](const TempDir& d) { WriteBytes(d.sub("root/old.txt"), "1"); },
       [](const TempDir& d) { Rename(d.sub("root/old.txt"), d.sub("root/new.txt")); },
       {{FsEventKind::RenamedOld, L"root/old.txt"}, {FsEventKind::RenamedNew, L"root/new.txt"}}},
      {"rename into a subfolder",
       [](const TempDir& d) {
         // The target folder exists before the start, so it is watched by the time of the rename.
         // That way both halves of the move happen in watched folders and can be reported as a
         // rename rather than a removal and an addition.
         WriteBytes(d.sub("root/f.txt"), "1");
         kvtest::MakeDirs(d.sub("root/a/b"));
       },
       [](const TempDir& d) { Rename(d.sub("root/f.txt"), d.sub("root/a/b/g.txt")); },
       {{FsEventKind::RenamedOld, L"root/f.txt"}, {FsEventKind::RenamedNew, L"root/a/b/g.txt"}}},
      {"change in a subfolder",
       [](const TempDir& d) { kvtest::MakeDirs(d.sub("root/sub/deeper")); },
       [](const TempDir& d) { WriteBytes(d.sub("root/sub/deeper/file.txt"), "x"); },
       {{FsEventKind::Added, L"root/sub/deeper/file.txt"}}},
      {"file moved out of the tree is removed",
       [](const TempDir& d) { WriteBytes(d.sub("root/f.txt"), "1"); },
       [](const TempDir& d) { Rename(d.sub("root/f.txt"), d.sub("outside.txt")); },
       {{FsEventKind::Removed, L"root/f.txt"}}},
      {"file moved into the tree is added",
       [](const TempDir& d) { WriteBytes(d.sub("outside.txt"), "1"); },
       [](const TempDir& d) { Rename(d.sub("outside.txt"), d.sub("root/in.txt")); },
       {{FsEventKind::Added, L"root/in.txt"}}},
      {"backslash is part of a name",
       nullptr,
       [](const TempDir& d) { WriteBytes(d.sub("root/a\\b.txt"), "x"); },
       {{FsEventKind::Added, L"root/a\\b.txt"}}},
      {"folder removed",
       [](const TempDir& d) { kvtest::MakeDirs(d.sub("root/gone/inner")); },
       [](const TempDir& d) {
         // rmdir takes only empty folders, so the inner one goes first, and the expected events
         // follow the same order.
         ASSERT_EQ(::rmdir(d.sub("root/gone/inner").c_str()), 0);
         ASSERT_EQ(::rmdir(d.sub("root/gone").c_str()), 0);
       },
       {{FsEventKind::Removed, L"root/gone/inner"}, {FsEventKind::Removed, L"root/gone"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    kvtest::MakeDirs(dir.sub("root"));
    if (c.prepare) c.prepare(dir);
    Recorder rec;
    DirWatcher w;
    ASSERT_TRUE(w.Start(Root(dir), rec.Callback()));
    c.act(dir);
    // Looks for the expected events as a subsequence of those received. Each search starts one
    // past the previous hit: in the create case, Added found at index 0 makes the search for
    // Modified start at 1. A missing event leaves the predicate false, and it is tried again from
    // the beginning when more arrive.
    ASSERT_TRUE(rec.WaitFor([&](const auto& ev) {
      size_t from = 0;
      for (const auto& e : c.expect) {
        int at = Recorder::Find(ev, e.kind, dir.wsub(e.rel), from);
        if (at < 0) return false;
        from = static_cast<size_t>(at) + 1;
      }
      return true;
    })) << Describe(rec.Events());
    if (std::string(c.name) == "rename") {
      // The two halves of a rename come as a pair, nothing in between.
      auto ev = rec.Events();
      // The wait above has already found this event, so old is not negative. The assertion after
      // it makes sure that old + 1 is a valid index before it is used.
      int old = Recorder::Find(ev, FsEventKind::RenamedOld, dir.wsub(L"root/old.txt"));
      ASSERT_LT(static_cast<size_t>(old) + 1, ev.size());
      EXPECT_EQ(ev[old + 1].kind, FsEventKind::RenamedNew);
    }
    // Ordinary changes must carry no error code, including the extra events that the expected list
    // does not mention.
    for (const auto& e : rec.Events()) EXPECT_EQ(e.error, 0) << Describe(rec.Events());
    w.Stop();
  }
}

TEST(DirWatcherEvents, TrailingSlashesOfTheRootAreDropped) {
  TempDir dir;
  kvtest::MakeDirs(dir.sub("root"));
  Recorder rec;
  DirWatcher w;
  // Slashes kept from the root would show up in the reported paths, as in root//f.txt. The exact
  // path in the wait and the search for a double slash below both rule that out.
  ASSERT_TRUE(w.Start(Root(dir) + L"//", rec.Callback()));
  WriteBytes(dir.sub("root/f.txt"), "x");
  ASSERT_TRUE(rec.WaitForEvent(FsEventKind::Added, dir.wsub(L"root/f.txt"))) << Describe(rec.Events());
  EXPECT_FALSE(Mentions(rec.Events(), L"//"));
}

TEST(DirWatcherEvents, UndecodableNameRoundTrips) {
  TempDir dir;
  kvtest::MakeDirs(dir.sub("root"));
  Recorder rec;
  DirWatcher w;
  ASSERT_TRUE(w.Start(Root(dir), rec.Callback()));
  // The bytes 0xff and 0xfe cannot occur in valid UTF-8, so a strict decoder would reject or
  // replace them. The dot also ends the second escape in the literal; a hex digit in its place
  // would be read as part of it.
  const std::string raw = dir.sub("root/bad\xff\xfe.bin");
  WriteBytes(raw, "x");
  ASSERT_TRUE(rec.WaitForEvent(FsEventKind::Added, kv::os::BytesToWide(raw))) << Describe(rec.Events());
  auto ev = rec.Events();
  int at = Recorder::Find(ev, FsEventKind::Added, kv::os::BytesToWide(raw));
  // The wait compared wide strings only. This checks the way back: the path in the event must
  // yield the very bytes of the name on disk, or a consumer could not open the file.
  EXPECT_EQ(kv::os::WideToBytes(ev[at].path), raw);
}

// Every way of giving a file a new modification time is a change the planner
// has to see: set alone (touch -m) the kernel sends IN_MODIFY, set with the
// access time (cp -p, rsync -t, touch -d, a restore) only IN_ATTRIB. Mode
// changes arrive the same way and cost one look.
TEST(DirWatcherEvents, TimeAndModeChangesAreModifications) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> act;
  } cases[] = {
      {"modification time alone, as touch -m",
       [](const std::string& f) {
         // The first entry is the access time and the second the modification time. UTIME_OMIT
         // leaves the access time alone, so only the modification time changes, here to 2000
         // seconds after the epoch.
         struct timespec times[2] = {{0, UTIME_OMIT}, {2000, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
       }},
      {"both times by path, as cp -p and rsync -t",
       [](const std::string& f) {
         struct timespec times[2] = {{1000, 0}, {2000, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
       }},
      {"both times to now", [](const std::string& f) { ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), nullptr, 0), 0); }},
      {"both times on a file opened for reading",
       [](const std::string& f) {
         // Setting explicit times needs ownership of the file, not a descriptor open for writing,
         // so this succeeds without any write to the content. The result is checked with EXPECT so
         // that the descriptor is closed even on failure.
         int fd = ::open(f.c_str(), O_RDONLY);
         ASSERT_GE(fd, 0);
         struct timespec times[2] = {{1000, 0}, {3000, 0}};
         EXPECT_EQ(::futimens(fd, times), 0);
         ::close(fd);
       }},
      {"chmod", [](const std::string& f) { ASSERT_EQ(::chmod(f.c_str(), 0400), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The file lies one level below the root, so the change has to come through the watch of a
    // subfolder and not through that of the root itself.
    kvtest::MakeDirs(dir.sub("root/sub"));
    WriteBytes(dir.sub("root/sub/f.txt"), "1");
    Recorder rec;
    DirWatcher w;
    ASSERT_TRUE(w.Start(Root(dir), rec.Callback()));
    c.act(dir.sub("root/sub/f.txt"));
    ASSERT_TRUE(rec.WaitForEvent(FsEventKind::Modified, dir.wsub(L"root/sub/f.txt"))) << Describe(rec.Events());
    w.Stop();
  }
}

TEST(DirWatcherEvents, ReadingAndFolderAttributesAreSilent) {
  TempDir dir;
  kvtest::MakeDirs(dir.sub("root/sub"));
  WriteBytes(dir.sub("root/f.txt"), "1");
  Recorder rec;
  DirWatcher w;
  ASSERT_TRUE(w.Start(Root(dir), rec.Callback()));
  kvtest::ReadBytes(dir.sub("root/f.txt"));
  // A watched folder's own mode and times are not backed up.
  ASSERT_EQ(::chmod(dir.sub("root/sub").c_str(), 0700), 0);
  struct timespec times[2] = {{1000, 0}, {2000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.sub("root/sub").c_str(), times, 0), 0);
  // Silence cannot be waited for, but records arrive in order: once the marker is reported,
  // anything sent for the read or the folder changes would have been reported before it.
  WriteMarker(rec, dir, "root/marker");
  // These searches go by substring, so the marker's name must not contain f.txt, and the write to
  // root/sub has to come after them.
  EXPECT_FALSE(Mentions(rec.Events(), L"f.txt")) << Describe(rec.Events());
  EXPECT_FALSE(Mentions(rec.Events(), L"root/sub")) << Describe(rec.Events());
  // The folder is still watched as before.
  WriteBytes(dir.sub("root/sub/in.txt"), "x");
  EXPECT_TRUE(rec.WaitForEvent(FsEventKind::Added, dir.wsub(L"root/sub/in.txt"))) << Describe(rec.Events());
}

// Writes and time changes in turn are records the kernel does not merge; the
// watcher hands them out once per read, not once per record.
TEST(DirWatcherEvents, BurstOfChangesToOneFileIsOneModification) {
  TempDir dir;
  kvtest::MakeDirs(dir.sub("root"));
  // Created before the start, so that opening it later for writing adds nothing to the directory
  // and the burst consists of changes to an existing file.
  WriteBytes(dir.sub("root/f.txt"), "");
  Recorder rec;
  HeldWatcher held;
  ASSERT_TRUE(held.Start(dir, rec.Callback()));
  // 2000 records of 32 bytes: they fit one read of the watcher's buffer.
  constexpr int kRounds = 1000;
  int fd = ::open(dir.sub("root/f.txt").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // The kernel drops a record only if it equals the last one queued, so a write and a time change
  // in turn keep both. Each record is a 16-byte header plus the name f.txt padded to 16 bytes, so
  // 1000 rounds make 2 * 1000 * 32 = 64000 bytes.
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_EQ(::write(fd, "x", 1), 1);
    struct timespec times[2] = {{1000 + i, 0}, {1000 + i, 0}};
    ASSERT_EQ(::futimens(fd, times), 0);
  }
  ::close(fd);
  held.Release();
  // The marker is queued behind the burst, so once it has been reported the whole burst has been
  // handed out and the count below is final.
  WriteMarker(rec, dir, "root/marker");
  auto ev = rec.Events();
  int modified = 0;
  for (const auto& e : ev)
    if (e.kind == FsEventKind::Modified && e.path == dir.wsub(L"root/f.txt")) ++modified;
  EXPECT_GE(modified, 1) << Describe(ev);
  // One per read; a read may have split the records once.
  EXPECT_LE(modified, 3) << Describe(ev);
  // A queue that overflowed would have lost records, and a low count of modifications would then
  // say nothing about merging.
  EXPECT_LT(Recorder::Find(ev, FsEventKind::Overflow, Root(dir)), 0);
}

namespace {

// Runs body as an unprivileged user (nobody) in a child process when the
// tests run as root, who may watch any folder; else directly. The body's
// result, 0 for success; 77 when privileges cannot be dropped.
int AsUnprivileged(const TempDir& dir, const std::function<int()>& body) {
  if (::geteuid() != 0) return body();
  constexpr uid_t kNobody = 65534;
  // The temporary folder belongs to root at this point. Without the change of owner the child
  // could not create anything below it.
  if (::chown(dir.path().c_str(), kNobody, kNobody) != 0) return 77;
  // Empties the stdio buffers before the fork. Otherwise the child would inherit a copy of the
  // pending output and could write it a second time.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return 77;
  if (pid == 0) {
    // The group goes first: once the user is no longer root, the process has no right to change
    // its group. _exit leaves the child without running the exit handlers and static destructors
    // it shares with the test program.
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(77);
    // Stays 10 if the body throws, since the exception is swallowed. The body used below returns 0
    // to 9, so the value cannot be taken for one of its steps.
    int rc = 10;
    try {
      rc = body();
    } catch (...) {
    }
    ::_exit(rc);
  }
  int status = 0;
  auto start = Clock::now();
  // Polls instead of blocking, so that a child that hangs cannot stall the whole test run. After
  // 30 seconds it is killed and then reaped, so no zombie is left behind.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (MsSince(start) > 30000) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return 124;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  // A child ended by SIGSEGV, signal 11, gives 139, which stays apart from the step numbers and
  // from 77 and 124.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

// inotify needs read permission on a folder: one that was unreadable when the
// watches were armed is armed as soon as it is made readable.
TEST(DirWatcherFolders, FolderMadeReadableIsWatched) {
  TempDir dir;
  // Each step returns its own number on failure, because this may run in a child process where
  // only the exit code gets back to the test.
  int result = AsUnprivileged(dir, [&]() -> int {
    if (::mkdir(dir.sub("root").c_str(), 0755) != 0 || ::mkdir(dir.sub("root/locked").c_str(), 0755) != 0) return 1;
    WriteBytes(dir.sub("root/locked/old.txt"), "x");
    if (::chmod(dir.sub("root/locked").c_str(), 0) != 0) return 2;
    Recorder rec;
    DirWatcher w;
    if (!w.Start(Root(dir), rec.Callback())) return 3;
    // The marker shows that a folder that cannot be read does not keep the rest of the tree from
    // being watched.
    WriteBytes(dir.sub("root/marker"), "m");
    if (!rec.WaitForEvent(FsEventKind::Added, dir.wsub(L"root/marker"))) return 4;
    // Still unreadable: a mode change that leaves it so is no news.
    if (::chmod(dir.sub("root/locked").c_str(), 0200) != 0) return 5;
    if (::chmod(dir.sub("root/locked").c_str(), 0755) != 0) return 6;
    if (!rec.WaitForEvent(FsEventKind::Added, dir.wsub(L"root/locked"))) return 7;
    // The first report of the folder must also be the last event so far. With Added and Modified
    // for the marker before it, the index is 2 and the size 3. A report for the mode change to
    // 0200 would come too early and be followed by the real one, and listing old.txt after the
    // folder would also break the equation.
    if (Recorder::Find(rec.Events(), FsEventKind::Added, dir.wsub(L"root/locked")) !=
        static_cast<int>(rec.Events().size()) - 1)
      return 8;  // reported once, after it is watched
    // Written only after the folder was reported, so this checks that the watch is in place by the
    // time the report goes out.
    WriteBytes(dir.sub("root/locked/new.txt"), "x");
    if (!rec.WaitForEvent(FsEventKind::Added, dir.wsub(L"root/locked/new.txt"))) return 9;
    w.Stop();
    return 0;
  });
  if (result == 77) GTEST_SKIP() << "cannot run as an unprivileged user here";
  EXPECT_EQ(result, 0) << "failed at step " << result;
}

TEST(DirWatcherFolders, NewFolderAndWhatIsMadeInItAtOnceAreSeen) {
  TempDir dir;
  kvtest::MakeDirs(dir.sub("root"));
  Recorder rec;
  DirWatcher w;
  ASSERT_TRUE(w.Start(Root(dir), rec.Callback()));
  // Folders and files made as fast as possible, before the watcher can have
  // armed the new folders: what predates a watch comes from its listing.
  constexpr int kFolders = 40;
  for (int i = 0; i < kFolders; ++i) {
    std::string d = dir.sub("root/d" + std::to_string(i));
    Mkdir(d);
    Mkdir(d + "/e");
    WriteBytes(d + "/e/f.txt", "x");
  }
  // Three events are needed per folder, 120 in all. Only their presence is checked: a file may be
  // known from the listing or from a record, depending on who was faster, so the order is left
  // open.
  ASSERT_TRUE(rec.WaitFor([&](const auto& ev) {
    for (int i = 0; i < kFolders; ++i) {
      std::wstring d = dir.wsub(L"root/d" + std::to_wstring(i));
      if (Recorder::Find(ev, FsEventKind::Added, d) < 0 || Recorder::Find(ev, FsEventKind::Added, d + L"/e") < 0 ||
          Recorder::Find(ev, FsEventKind::Added, d + L"/e/f.txt") < 0)
        return false;
    }
    return true;
  })) << Describe(rec.Events());
  // The new folders are watched: a later change deep inside is reported.
  WriteBytes(dir.sub("root/d7/e/later.txt"), "x");
  EXPECT_TRUE(rec.WaitForEvent(FsEventKind::Added, dir.wsub(L"root/d7/e/later.txt"))) << Describe(rec.Events());
}

TEST(DirWatcherFolders, ExistingTreeIsWatchedEverywhere) {
  TempDir dir;
  std::vector<std::string> leaves;
  for (int a = 0; a < 5; ++a)
    for (int b = 0; b < 5; ++b) {
      // Five times five branches, each ending in a folder c. The files are written only into these
      // 25 deepest folders, so a level that was skipped while arming shows up as a missing event.
      std::string leaf = "root/a" + std::to_string(a) + "/b" + std::to_string(b) + "/c";
      kvtest::MakeDirs(dir.sub(leaf));
      leaves.push_back(leaf);
    }
  // A link to a folder is not entered, and a file is not a folder.
  ASSERT_EQ(::symlink(dir.sub("root/a0").c_str(), dir.sub("root/link").c_str()), 0);
  WriteBytes(dir.sub("root/plain.txt"), "x");
  Recorder rec;
  DirWatcher w;
  ASSERT_TRUE(w.Start(Root(dir), rec.Callback()));
  for (const auto& leaf : leaves) WriteBytes(dir.sub(leaf + "/x.txt"), "x");
  ASSERT_TRUE(rec.WaitFor([&](const auto& ev) {
    for (const auto& leaf : leaves)
      if (Recorder::Find(ev, FsEventKind::Added, dir.wsub(kv::os::BytesToWide(leaf + "/x.txt"))) < 0) return false;
    return true;
  })) << Describe(rec.Events());
  // The trailing slash limits the search to paths below the link. A watcher that followed it could
  // report changes in a0 as root/link/b0/c/x.txt.
  EXPECT_FALSE(Mentions(rec.Events(), L"root/link/")) << Describe(rec.Events());
}

TEST(DirWatcherFolders, FolderMovedInIsWatched) {
  TempDir dir;
  kvtest::MakeDirs(dir.sub("root"));
  kvtest::MakeDirs(dir.sub("outside/deep"));
  WriteBytes(dir.sub("outside/deep/old.txt"), "x");
  Recorder rec;
  DirWatcher w;
  ASSERT_TRUE(w.Start(Root(dir), rec.Callback()));
  // A rename within one file system brings in the whole subtree with a single record for its top
  // folder. The kernel sends nothing for deep, so the watcher has to find and arm it by itself.
  Rename(dir.sub("outside"), dir.sub("root/in"));
  ASSERT_TRUE(rec.WaitForEvent(FsEventKind::Added, dir.wsub(L"root/in"))) << Describe(rec.Events());
  WriteBytes(dir.sub("root/in/new.txt"), "x");
  // The writes wait for the report of root/in, so the test relies on the subfolders being armed
  // before the moved folder is reported.
  WriteBytes(dir.sub("root/in/deep/new.txt"), "x");
  EXPECT_TRUE(rec.WaitForEvent(FsEventKind::Added, dir.wsub(L"root/in/new.txt"))) << Describe(rec.Events());
  EXPECT_TRUE(rec.WaitForEvent(FsEventKind::Added, dir.wsub(L"root/in/deep/new.txt"))) << Describe(rec.Events());
  // A moved-in folder is reported as one entry: its content was not made
  // just now, and the folder's report covers it.
  EXPECT_LT(Recorder::Find(rec.Events(), FsEventKind::Added, dir.wsub(L"root/in/deep/old.txt")), 0);
}

TEST(DirWatcherFolders, FolderMovedOutStopsReporting) {
  TempDir dir;
  kvtest::MakeDirs(dir.sub("root/sub/deep"));
  Recorder rec;
  DirWatcher w;
  ASSERT_TRUE(w.Start(Root(dir), rec.Callback()));
  Rename(dir.sub("root/sub"), dir.sub("away"));
  ASSERT_TRUE(rec.WaitForEvent(FsEventKind::Removed, dir.wsub(L"root/sub"))) << Describe(rec.Events());
  // An inotify watch is tied to the folder itself, not to its path, and survives a move. Unless
  // the watches of sub and deep are given up, these writes would be reported under paths that no
  // longer exist.
  WriteBytes(dir.sub("away/after.txt"), "x");
  WriteBytes(dir.sub("away/deep/after.txt"), "x");
  WriteMarker(rec, dir, "root/marker");
  EXPECT_FALSE(Mentions(rec.Events(), L"after.txt")) << Describe(rec.Events());
  // Moving it back in makes it watched again.
  Rename(dir.sub("away"), dir.sub("root/back"));
  ASSERT_TRUE(rec.WaitForEvent(FsEventKind::Added, dir.wsub(L"root/back"))) << Describe(rec.Events());
  // Uses the deeper folder because its watch was given up with its parent's and has to be set up
  // again along with it.
  WriteBytes(dir.sub("root/back/deep/again.txt"), "x");
  EXPECT_TRUE(rec.WaitForEvent(FsEventKind::Added, dir.wsub(L"root/back/deep/again.txt"))) << Describe(rec.Events());
}

TEST(DirWatcherFolders, FolderRenamedInsideReportsUnderItsNewName) {
  TempDir dir;
  kvtest::MakeDirs(dir.sub("root/a/deep"));
  kvtest::MakeDirs(dir.sub("root/other"));
  Recorder rec;
  DirWatcher w;
  ASSERT_TRUE(w.Start(Root(dir), rec.Callback()));
  // The folder moves to a different parent, so the two halves of the rename come from two watches,
  // those of root and root/other, and must still be paired.
  Rename(dir.sub("root/a"), dir.sub("root/other/b"));
  ASSERT_TRUE(rec.WaitForEvent(FsEventKind::RenamedNew, dir.wsub(L"root/other/b"))) << Describe(rec.Events());
  EXPECT_GE(Recorder::Find(rec.Events(), FsEventKind::RenamedOld, dir.wsub(L"root/a")), 0);
  // Nothing happened to deep itself, so it got no record of its own. A path remembered for it from
  // the start would still say root/a/deep; the event shows that it was updated with its parent's.
  WriteBytes(dir.sub("root/other/b/deep/f.txt"), "x");
  ASSERT_TRUE(rec.WaitForEvent(FsEventKind::Added, dir.wsub(L"root/other/b/deep/f.txt"))) << Describe(rec.Events());
  // The slash matters: the RenamedOld event rightly names root/a itself, and only paths below the
  // old name are wrong.
  EXPECT_FALSE(Mentions(rec.Events(), L"root/a/")) << Describe(rec.Events());
}

TEST(DirWatcherRoot, RootGoneIsReportedOnceAsError) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> act;
  } cases[] = {
      {"deleted",
       [](const TempDir& d) {
         ASSERT_EQ(::unlink(d.sub("root/f.txt").c_str()), 0);
         ASSERT_EQ(::rmdir(d.sub("root/sub").c_str()), 0);
         ASSERT_EQ(::rmdir(d.sub("root").c_str()), 0);
       }},
      {"moved away", [](const TempDir& d) { Rename(d.sub("root"), d.sub("elsewhere")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    kvtest::MakeDirs(dir.sub("root/sub"));
    WriteBytes(dir.sub("root/f.txt"), "1");
    Recorder rec;
    DirWatcher w;
    ASSERT_TRUE(w.Start(Root(dir), rec.Callback()));
    c.act(dir);
    ASSERT_TRUE(rec.WaitForEvent(FsEventKind::Error, Root(dir))) << Describe(rec.Events());
    auto ev = rec.Events();
    int at = Recorder::Find(ev, FsEventKind::Error, Root(dir));
    // The same code that Start sets for a root that does not exist, see
    // FailuresReturnFalseWithTheCode. Both ways of losing the root must give it.
    EXPECT_EQ(ev[at].error, 3);
    // Watching has ended: a folder that takes the root's place is not watched.
    kvtest::MakeDirs(dir.sub("root"));
    WriteBytes(dir.sub("root/late.txt"), "x");
    if (Exists(dir.sub("elsewhere"))) WriteBytes(dir.sub("elsewhere/late2.txt"), "x");
    // No marker can help here, since watching has ended and a marker would not be reported either.
    // A fixed pause gives an unwanted event time to arrive.
    std::this_thread::sleep_for(milliseconds(200));
    // The error must be the last event: with the error at index 4 the list has exactly 5 entries.
    // This also catches a second report of the same loss.
    EXPECT_EQ(rec.Events().size(), static_cast<size_t>(at) + 1) << Describe(rec.Events());
    w.Stop();
  }
}

TEST(DirWatcherRoot, UnmountedRootIsReportedAsNotReady) {
  TempDir dir;
  kvtest::MakeDirs(dir.sub("root"));
  if (::mount("kvtest", dir.sub("root").c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "mounting a tmpfs needs privileges this run does not have";
  Recorder rec;
  DirWatcher w;
  // Kept in a variable and asserted only after the unmount. An assertion here would return with
  // the tmpfs still mounted inside the temporary folder.
  bool started = w.Start(Root(dir), rec.Callback());
  // A plain unmount fails while something keeps the file system busy, so rc == 0 below also shows
  // that the running watcher does not block it. The lazy unmount after a failure is there only to
  // clean up.
  int rc = ::umount2(dir.sub("root").c_str(), 0);
  if (rc != 0) ::umount2(dir.sub("root").c_str(), MNT_DETACH);
  ASSERT_TRUE(started);
  ASSERT_EQ(rc, 0);
  ASSERT_TRUE(rec.WaitForEvent(FsEventKind::Error, Root(dir))) << Describe(rec.Events());
  // Differs from the 3 for a deleted or moved root, so a consumer can tell the two apart. Taking
  // the last event also checks that nothing follows the error.
  EXPECT_EQ(rec.Events().back().error, 21);
}

// A file system mounted below the root goes away: the folder shows the
// content under the mount point again, which no record describes.
TEST(DirWatcherRoot, UnmountBelowTheRootIsAnOverflow) {
  TempDir dir;
  kvtest::MakeDirs(dir.sub("root/m"));
  // Written before the mount, which then hides it. It comes into view again after the unmount
  // without any record of its own.
  WriteBytes(dir.sub("root/m/under.txt"), "x");
  if (::mount("kvtest", dir.sub("root/m").c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "mounting a tmpfs needs privileges this run does not have";
  kvtest::MakeDirs(dir.sub("root/m/inside"));
  Recorder rec;
  DirWatcher w;
  bool started = w.Start(Root(dir), rec.Callback());
  int rc = ::umount2(dir.sub("root/m").c_str(), 0);
  if (rc != 0) ::umount2(dir.sub("root/m").c_str(), MNT_DETACH);
  ASSERT_TRUE(started);
  ASSERT_EQ(rc, 0);
  // Only part of the tree was replaced, so the watcher reports that its knowledge is stale and
  // goes on. With the root itself unmounted, as in the test before, it ends with an error.
  ASSERT_TRUE(rec.WaitForEvent(FsEventKind::Overflow, Root(dir))) << Describe(rec.Events());
  // The folder is watched again as it is now.
  WriteBytes(dir.sub("root/m/under.txt"), "changed");
  EXPECT_TRUE(rec.WaitForEvent(FsEventKind::Modified, dir.wsub(L"root/m/under.txt"))) << Describe(rec.Events());
  EXPECT_LT(Recorder::Find(rec.Events(), FsEventKind::Error, Root(dir)), 0) << Describe(rec.Events());
}

TEST(DirWatcherStart, FailuresReturnFalseWithTheCode) {
  TempDir dir;
  kvtest::MakeDirs(dir.sub("folder"));
  WriteBytes(dir.sub("file.txt"), "x");
  ASSERT_EQ(::symlink(dir.sub("folder").c_str(), dir.sub("link").c_str()), 0);
  // A path that exists but is not a real folder, be it a file or a link to a folder, gives 267. A
  // missing path, a path that leads through a file, and an empty one give 3.
  struct Case {
    std::wstring path;
    uint32_t code;
  } cases[] = {
      {dir.wsub(L"missing"), 3},        {dir.wsub(L"missing/deeper"), 3}, {dir.wsub(L"file.txt"), 267},
      {dir.wsub(L"file.txt/below"), 3}, {dir.wsub(L"link"), 267},         {L"", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(kv::os::WideToBytes(c.path));
    Recorder rec;
    DirWatcher w;
    // Clears the code left by the case before, so that a Start that fails without setting one
    // cannot pass by accident.
    kv::os::SetLastError(0);
    EXPECT_FALSE(w.Start(c.path, rec.Callback()));
    EXPECT_EQ(kv::os::GetLastError(), c.code);
    // Stopping after a failed Start has to be harmless, and such a Start must not have called the
    // callback.
    w.Stop();
    EXPECT_TRUE(rec.Events().empty());
  }
}

TEST(DirWatcherStart, RestartMovesToTheNewRoot) {
  TempDir dir;
  kvtest::MakeDirs(dir.sub("one"));
  kvtest::MakeDirs(dir.sub("two"));
  Recorder first, second;
  DirWatcher w;
  ASSERT_TRUE(w.Start(dir.wsub(L"one"), first.Callback()));
  // Start on a running watcher ends the old watch first; the callback given before gets nothing
  // from then on.
  ASSERT_TRUE(w.Start(dir.wsub(L"two"), second.Callback()));
  WriteBytes(dir.sub("one/a.txt"), "x");
  WriteBytes(dir.sub("two/b.txt"), "x");
  ASSERT_TRUE(second.WaitForEvent(FsEventKind::Added, dir.wsub(L"two/b.txt"))) << Describe(second.Events());
  // Seeing b.txt proves only that the new watch works. The pause gives a leftover thread on the
  // old root time to report a.txt, were there one.
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_TRUE(first.Events().empty()) << Describe(first.Events());
  EXPECT_FALSE(Mentions(second.Events(), L"a.txt"));
  // A failed Start leaves the watcher stopped: nothing more arrives.
  EXPECT_FALSE(w.Start(dir.wsub(L"missing"), second.Callback()));
  // The failed Start has already stopped the watcher, so no late event can slip in between this
  // call and the check.
  second.Clear();
  WriteBytes(dir.sub("two/c.txt"), "x");
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_TRUE(second.Events().empty()) << Describe(second.Events());
}

TEST(DirWatcherStop, ReturnsWithin100Milliseconds) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> before;  // runs just before Stop
  } cases[] = {
      {"idle", [](const TempDir&) {}},
      {"folder just moved out (waiting for a partner record)",
       [](const TempDir& d) {
         // A folder moved out may be the first half of a rename inside the tree, so the watcher
         // holds the record back for a moment in case the second half follows. The 5 ms let it get
         // into that wait, which Stop must cut short and not sit out.
         Rename(d.sub("root/sub"), d.sub("away"));
         std::this_thread::sleep_for(milliseconds(5));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    kvtest::MakeDirs(dir.sub("root/sub"));
    Recorder rec;
    DirWatcher w;
    ASSERT_TRUE(w.Start(Root(dir), rec.Callback()));
    std::this_thread::sleep_for(milliseconds(50));
    c.before(dir);
    auto start = Clock::now();
    w.Stop();
    EXPECT_LT(MsSince(start), 100);
  }

  // While changes stream in.
  TempDir dir;
  kvtest::MakeDirs(dir.sub("root"));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; !done; ++i) {
      // Fifty folder names are used in turn and mkdir simply fails for those that exist, while the
      // file names never repeat. New folders and new files keep the watcher busy with both arming
      // and reporting.
      std::string d = dir.sub("root/d" + std::to_string(i % 50));
      ::mkdir(d.c_str(), 0755);
      WriteBytes(d + "/f" + std::to_string(i), "x");
    }
  });
  Recorder rec;
  DirWatcher w;
  ASSERT_TRUE(w.Start(Root(dir), rec.Callback()));
  // Makes sure that events are really flowing, so Stop is not timed on a watcher that is still
  // starting up.
  ASSERT_TRUE(rec.WaitFor([](const auto& ev) { return ev.size() > 500; }));
  auto start = Clock::now();
  w.Stop();
  long long took = MsSince(start);
  // Set only after the time was taken: the writer has to keep making changes for the whole of
  // Stop, or the case would be no harder than the idle one.
  done = true;
  writer.join();
  EXPECT_LT(took, 100);
  // No callback after Stop returned.
  size_t count = rec.Events().size();
  WriteBytes(dir.sub("root/after.txt"), "x");
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(rec.Events().size(), count);
}

TEST(DirWatcherStop, WaitsForTheCallbackInProgressAndIsIdempotent) {
  TempDir dir;
  kvtest::MakeDirs(dir.sub("root"));
  std::atomic<bool> inCallback{false}, callbackDone{false};
  DirWatcher never;
  never.Stop();  // never started: nothing happens
  DirWatcher w;
  ASSERT_TRUE(w.Start(Root(dir), [&](const FsEvent&) {
    // The write below may cause more than one event. Only the first has to be slow; the others
    // return at once so that they do not stretch the test.
    if (callbackDone) return;
    inCallback = true;
    std::this_thread::sleep_for(milliseconds(200));
    callbackDone = true;
  }));
  WriteBytes(dir.sub("root/f.txt"), "x");
  auto start = Clock::now();
  while (!inCallback && MsSince(start) < 5000) std::this_thread::sleep_for(milliseconds(1));
  ASSERT_TRUE(inCallback);
  // Called while the callback sleeps. If Stop returned before the callback finished, callbackDone
  // would still be false, and in real use the callback could touch objects its owner has already
  // destroyed.
  w.Stop();
  EXPECT_TRUE(callbackDone);
  // Now there is no thread left to wait for, and the call must return without doing anything.
  w.Stop();
}

TEST(DirWatcherCallback, ThrowingCallbackDoesNotEndWatching) {
  TempDir dir;
  kvtest::MakeDirs(dir.sub("root"));
  Recorder rec;
  auto record = rec.Callback();
  DirWatcher w;
  ASSERT_TRUE(w.Start(Root(dir), [&](const FsEvent& e) {
    // Recorded before the throw, so the test can see that the event was delivered.
    record(e);
    throw std::runtime_error("consumer failed");
  }));
  WriteBytes(dir.sub("root/one.txt"), "x");
  ASSERT_TRUE(rec.WaitForEvent(FsEventKind::Added, dir.wsub(L"root/one.txt")));
  // An exception that leaves a thread's function ends the whole program, so this event shows that
  // the watcher catches it and carries on with the next record.
  WriteBytes(dir.sub("root/two.txt"), "x");
  EXPECT_TRUE(rec.WaitForEvent(FsEventKind::Added, dir.wsub(L"root/two.txt"))) << Describe(rec.Events());
}

TEST(DirWatcherCallback, RunningWatcherCanBeMoved) {
  TempDir dir;
  kvtest::MakeDirs(dir.sub("root"));
  Recorder rec;
  std::vector<DirWatcher> table;
  table.emplace_back();
  ASSERT_TRUE(table[0].Start(Root(dir), rec.Callback()));
  // The vector outgrows its storage several times and moves its elements to new memory. The
  // watcher's thread must not depend on the address of the DirWatcher object it was started from.
  for (int i = 0; i < 20; ++i) table.emplace_back();  // reallocation moves the running one
  DirWatcher moved = std::move(table[0]);
  // Destroys the object that was moved from along with the rest. That must not stop the watch,
  // which now belongs to moved.
  table.clear();
  WriteBytes(dir.sub("root/f.txt"), "x");
  EXPECT_TRUE(rec.WaitForEvent(FsEventKind::Added, dir.wsub(L"root/f.txt"))) << Describe(rec.Events());
  moved.Stop();
}

// The watcher's thread reads the queue at the ordinary priority even when
// the thread that starts it works in background mode (the engine's scheduler
// starts watchers again after an error wait); a priority that only looks
// like part of it, given to the whole program by its user, is inherited.
TEST(DirWatcherThread, LeavesTheBackgroundModeOfItsStarterOnly) {
  struct Case {
    const char* name;
    std::function<void()> starterMode;
    // -1 means that the class is not fixed but must equal the starter's, which depends on how the
    // tests themselves were started.
    int ioClass;  // of the thread that hands out the events
    int policy;
  } cases[] = {
      {"background mode", [] { kv::os::EnterBackgroundMode(); }, 2, SCHED_OTHER},
      {"idle disk class alone (ionice -c3)",
       [] { ASSERT_EQ(::syscall(SYS_ioprio_set, 1 /* IOPRIO_WHO_PROCESS */, 0, 3 << 13), 0); }, 3, SCHED_OTHER},
      {"batch policy alone (chrt -b)",
       [] {
         // The batch policy accepts only the static priority 0, which the empty braces give. The 0
         // in the call below stands for the calling thread.
         sched_param param{};
         ASSERT_EQ(::sched_setscheduler(0, SCHED_BATCH, &param), 0);
       },
       -1, SCHED_BATCH},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    kvtest::MakeDirs(dir.sub("root"));
    Recorder rec;
    auto record = rec.Callback();
    // -2 is neither an expected value nor the -1 of the table, so a value that was never filled in
    // cannot pass the comparison.
    std::atomic<int> ioClass{-2}, policy{-2}, starterClass{-2};
    DirWatcher w;
    std::thread starter([&] {
      c.starterMode();
      starterClass = kv::os::CurrentIoPriorityClass();
      ASSERT_TRUE(w.Start(Root(dir), [&](const FsEvent& e) {
        // Read inside the callback because these are properties of the calling thread, here the
        // watcher's. They are stored before record, so they are complete once the recorder has the
        // event.
        ioClass = kv::os::CurrentIoPriorityClass();
        policy = kv::os::CurrentSchedulingPolicy();
        record(e);
      }));
    });
    // The starter is gone before the first change is made, so the watcher also has to outlive the
    // thread that started it.
    starter.join();
    WriteBytes(dir.sub("root/f.txt"), "x");
    ASSERT_TRUE(rec.WaitForEvent(FsEventKind::Added, dir.wsub(L"root/f.txt"))) << Describe(rec.Events());
    w.Stop();
    // A thread that set no disk class has the one of its starter.
    EXPECT_EQ(ioClass.load(), c.ioClass >= 0 ? c.ioClass : starterClass.load());
    EXPECT_EQ(policy.load(), c.policy);
  }
}

// A real queue overflow: the callback holds the thread while more records
// are queued than the kernel keeps (fs.inotify.max_queued_events).
TEST(DirWatcherOverflow, LostRecordsAreReportedAndWatchingGoesOn) {
  uint64_t limit = 0;
  if (!kv::os::ReadInotifySetting("max_queued_events", limit)) GTEST_SKIP() << "inotify queue limit unreadable";
  // The loop below writes more records than the limit allows, one system call each. With a very
  // large limit that would take too long for a unit test.
  if (limit > 1000000) GTEST_SKIP() << "inotify queue limit " << limit << " too large to overflow quickly";
  TempDir dir;
  kvtest::MakeDirs(dir.sub("root"));
  Recorder rec;
  HeldWatcher held;
  ASSERT_TRUE(held.Start(dir, rec.Callback()));
  // Two files written in turn, so that no record merges with the one before.
  int a = ::open(dir.sub("root/a").c_str(), O_WRONLY | O_CREAT, 0644);
  int b = ::open(dir.sub("root/b").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // Each round queues two records, which makes the limit plus 2000 in total. With a limit of 16384
  // that is 8192 + 1000 = 9192 rounds and 18384 records, so the queue overflows even if the
  // watcher had taken some out before it was held.
  for (uint64_t i = 0; i < limit / 2 + 1000; ++i) {
    ASSERT_EQ(::write(a, "x", 1), 1);
    ASSERT_EQ(::write(b, "y", 1), 1);
  }
  ::close(a);
  ::close(b);
  // A folder whose record is lost is watched after the watch table is rebuilt.
  Mkdir(dir.sub("root/lost"));
  held.Release();
  // Prints only the number of events on failure, since the list can hold many thousands.
  ASSERT_TRUE(rec.WaitForEvent(FsEventKind::Overflow, Root(dir))) << "events: " << rec.Events().size();
  auto ev = rec.Events();
  EXPECT_EQ(ev[Recorder::Find(ev, FsEventKind::Overflow, Root(dir))].error, 0);
  // The record for the folder lost fell into the overflow, so the watcher can know the folder only
  // from reading the tree again. The write waits for the Overflow event, by which time that must
  // have happened.
  WriteBytes(dir.sub("root/lost/after.txt"), "x");
  EXPECT_TRUE(rec.WaitForEvent(FsEventKind::Added, dir.wsub(L"root/lost/after.txt")));
  EXPECT_LT(Recorder::Find(rec.Events(), FsEventKind::Error, Root(dir)), 0);
}

TEST(DirWatcherPolling, UnwatchableFoldersAskForPolling) {
  // A reason why the kernel cannot watch the tree, brought about either before the start or while
  // watching, and the cause that has to be reported for it.
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> arm;  // before Start
    std::function<void(const TempDir&)> act;  // after Start
    FsWatchCause cause;
  } cases[] = {
      {"watch table full at start", [](const TempDir&) { kv::os::SetWatchLimitForTesting(3); }, nullptr,
       FsWatchCause::WatchLimit},
      {"watch table full for a new folder", nullptr,
       [](const TempDir& d) {
         // Set only after Start, so the folders that are already there have their watches and only
         // the new one is refused. In the case above, a limit of 3 is too low from the start for
         // the six folders of the tree.
         kv::os::SetWatchLimitForTesting(0);
         Mkdir(d.sub("root/new"));
       },
       FsWatchCause::WatchLimit},
      {"no inotify instance", [](const TempDir&) { kv::os::SetInotifyOpenFailureForTesting(EMFILE); }, nullptr,
       FsWatchCause::InstanceLimit},
      {"root on NFS", [](const TempDir& d) { kv::os::SetFileSystemMagicForTesting(d.sub("root"), 0x6969); }, nullptr,
       FsWatchCause::RemoteFileSystem},
      {"CIFS share mounted below the root",
       [](const TempDir& d) { kv::os::SetFileSystemMagicForTesting(d.sub("root/a/b"), 0xFF534D42); }, nullptr,
       FsWatchCause::RemoteFileSystem},
      {"FUSE folder moved in",
       [](const TempDir& d) {
         kvtest::MakeDirs(d.sub("outside"));
         // Set for the path the folder will have after the move, which does not exist yet. The
         // folder moved in then counts as remote as soon as it is looked at under its new name.
         kv::os::SetFileSystemMagicForTesting(d.sub("root/in"), 0x65735546);
       },
       [](const TempDir& d) { Rename(d.sub("outside"), d.sub("root/in")); }, FsWatchCause::RemoteFileSystem},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared first in the loop body, so it is destroyed last, after the watcher that runs under
    // these settings has stopped.
    kv::os::InotifySeamScope seams;
    TempDir dir;
    kvtest::MakeDirs(dir.sub("root/a/b/c"));
    kvtest::MakeDirs(dir.sub("root/x/y"));
    if (c.arm) c.arm(dir);
    Recorder rec;
    DirWatcher w;
    // Start succeeds even where the tree cannot be watched at all. The refusal comes as an Error
    // event, so a consumer handles it in one place, whether it arises at the start or later.
    ASSERT_TRUE(w.Start(Root(dir), rec.Callback()));
    if (c.act) c.act(dir);
    ASSERT_TRUE(rec.WaitForEvent(FsEventKind::Error, Root(dir))) << Describe(rec.Events());
    auto ev = rec.Events();
    // Refers into ev, the local copy, so it stays valid while the recorder's own list may change.
    const FsEvent& e = ev[Recorder::Find(ev, FsEventKind::Error, Root(dir))];
    EXPECT_EQ(e.error, velm::kWatchUnsupported);
    EXPECT_EQ(e.cause, c.cause);
    // Watching has ended.
    kv::os::ClearInotifyTestSeams();
    size_t count = ev.size();
    // The simulated limits are cleared by now, so if nothing is reported, that is because the
    // watcher has ended and not because it is still being refused.
    WriteBytes(dir.sub("root/late.txt"), "x");
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(rec.Events().size(), count) << Describe(rec.Events());
    w.Stop();
  }
}

TEST(DirWatcherPolling, FuseMountAsksForPolling) {
  TempDir dir;
  kvtest::FatMount fat(dir);
  KV_MOUNT_FAT_OR_SKIP(fat);
  Recorder rec;
  DirWatcher w;
  // Checks on a real mount what the cases above simulate: Start returns true, and the request for
  // polling follows as an event.
  ASSERT_TRUE(w.Start(kv::os::BytesToWide(fat.path()), rec.Callback()));
  ASSERT_TRUE(rec.WaitForEvent(FsEventKind::Error, kv::os::BytesToWide(fat.path()))) << Describe(rec.Events());
  EXPECT_EQ(rec.Events().back().error, velm::kWatchUnsupported);
  EXPECT_EQ(rec.Events().back().cause, FsWatchCause::RemoteFileSystem);
  w.Stop();
}

TEST(DirWatcherPolling, CauseTextsNameTheSetting) {
  struct Case {
    FsWatchCause cause;
    const wchar_t* mustContain;
  } cases[] = {
      {FsWatchCause::WatchLimit, L"fs.inotify.max_user_watches"},
      {FsWatchCause::InstanceLimit, L"fs.inotify.max_user_instances"},
      {FsWatchCause::RemoteFileSystem, L"FUSE"},
  };
  for (const auto& c : cases) {
    // The setting's name is what a user has to look up or change, so it must appear untranslated
    // in both languages.
    for (bool german : {true, false}) {
      std::wstring text = velm::WatchCauseText(c.cause, german);
      EXPECT_NE(text.find(c.mustContain), std::wstring::npos) << kv::os::WideToBytes(text);
    }
    // Guards against one language falling back to the other's text, which the search above would
    // not notice.
    EXPECT_NE(velm::WatchCauseText(c.cause, true), velm::WatchCauseText(c.cause, false));
  }
  uint64_t current = 0;
  if (kv::os::ReadInotifySetting("max_user_watches", current)) {
    std::wstring text = velm::WatchCauseText(FsWatchCause::WatchLimit, false);
    // The text has to give the value in force: with a limit of 65536 it contains "= 65536". Where
    // the setting cannot be read there is nothing to compare, and this check is left out.
    EXPECT_NE(text.find(L"= " + std::to_wstring(current)), std::wstring::npos) << kv::os::WideToBytes(text);
  }
  // Without a cause there is nothing to explain, so the text is empty and not a generic message.
  EXPECT_TRUE(velm::WatchCauseText(FsWatchCause::None, false).empty());
}
