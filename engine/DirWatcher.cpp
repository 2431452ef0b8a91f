#include "engine/DirWatcher.h"

#include <sched.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/Inotify.h"
#include "platform/os/ProcessPriority.h"

namespace velm {

namespace {

// Records are read in one 64 KiB buffer per watcher; up to some thousand
// records per read. Lost records are the kernel's queue overflow, which a
// larger buffer would not prevent.
constexpr size_t kBufferSize = 65536;

// A rename inside the tree queues its two records back to back, but a read
// can fall between them; this long the watcher waits for the second before it
// takes the first for a move out of the tree.
constexpr int kMoveFollowUpMs = 20;

// Up to this many watches the instance is closed on the watcher thread.
constexpr size_t kCloseInlineWatches = 2000;

// IN_CLOSE_WRITE also catches files written through a memory map, which send
// no IN_MODIFY. A modification time set on its own (touch -m) comes as
// IN_MODIFY, but one set together with the access time (utimensat of a path,
// as cp -p, rsync -t and restores do, with no write before) comes only as
// IN_ATTRIB, which the planner must see. IN_ATTRIB also comes for mode, owner
// and extended-attribute changes; they cost the consumer one look at the path
// and nothing more. Unlinked files that are still open send nothing more.
constexpr uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                 IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// Only the root needs to learn of its own deletion or move; a subfolder's
// leaving is seen in its parent. Subfolders add to the mask, so a bind mount
// that shows the root again inside the tree cannot clear the root's bits.
constexpr uint32_t kRootMask = kFolderMask | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t kSubfolderMask = kFolderMask | IN_MASK_ADD;

constexpr int32_t kErrPathNotFound = static_cast<int32_t>(kv::os::kErrPathNotFound);  // root deleted or moved
constexpr int32_t kErrNotReady = static_cast<int32_t>(kv::os::kErrNotReady);          // root unmounted
constexpr int32_t kErrNotEnoughMemory = static_cast<int32_t>(kv::os::kErrNotEnoughMemory);

// The code for a root that cannot be opened as a folder, as the engine's
// listings report it.
int32_t RootOpenError(int err, const std::string& bytes) {
  if (err == ENOENT) return kErrPathNotFound;
  if (err == ENOTDIR || err == ELOOP) {
    struct stat st;
    return ::lstat(bytes.c_str(), &st) == 0 ? static_cast<int32_t>(kv::os::kErrDirectory) : kErrPathNotFound;
  }
  return static_cast<int32_t>(kv::os::Win32FromErrno(err));
}

struct ArmResult {
  int32_t error = 0;  // non-zero: watching has to end with this code
  FsWatchCause cause = FsWatchCause::None;
};

// One watched folder. Paths are not stored: a folder is its name under its
// parent's watch, so renaming a folder with a large subtree inside the root
// changes one record, and a watch costs some tens of bytes.
struct Node {
  int parent = -1;
  int firstChild = -1;
  int prev = -1;
  int next = -1;
  std::string name;  // bytes as Linux stores them
};

}  // namespace

struct DirWatcher::State {
  // The notification handle, the stop signal, the thread, the root, the
  // callback and the subtree flag; the rest is the thread's own bookkeeping.
  kv::os::Inotify inotify;
  kv::os::WakeSignal stop;
  std::thread thread;
  std::wstring root;
  FsEventCallback callback;
  bool subtree = false;

  std::atomic<bool> stopRequested{false};
  std::string rootBytes;
  std::string prefixBytes;  // rootBytes and one '/'
  std::wstring prefix;      // root and one '/'
  int rootWd = -1;
  std::unordered_map<int, Node> nodes;
  // The last event handed out in the current buffer was Modified for this
  // name in this folder: a file written and closed, or given a new time,
  // sends several records in a row that say nothing more (see HandleBuffer).
  int lastModifiedWd = -1;
  std::string lastModifiedName;
  ArmResult startFailure;  // reported by the thread as its only event
  bool resync = false;
  kv::os::FolderReader reader;

  // A move out of a folder whose partner record has not been read yet.
  struct PendingMove {
    bool active = false;
    uint32_t cookie = 0;
    int parent = -1;
    bool isDir = false;
    std::string name;
    std::wstring path;
  } pending;

  void Reset() {
    inotify.Close();
    stop.Close();
    nodes.clear();
    rootWd = -1;
    pending = PendingMove{};
    lastModifiedWd = -1;
    lastModifiedName.clear();
    resync = false;
    startFailure = ArmResult{};
    stopRequested.store(false);
  }

  // The path below the root of name in folder wd.
  std::string RelPath(int wd, std::string_view name) const {
    std::vector<const std::string*> parts;
    size_t guard = nodes.size() + 1;
    for (int w = wd; w != rootWd && guard-- > 0;) {
      auto it = nodes.find(w);
      if (it == nodes.end()) break;
      parts.push_back(&it->second.name);
      w = it->second.parent;
    }
    std::string out;
    for (auto p = parts.rbegin(); p != parts.rend(); ++p) {
      out += **p;
      out += '/';
    }
    out += name;
    return out;
  }

  std::wstring EventPath(int wd, std::string_view name) const {
    return prefix + kv::os::BytesToWide(RelPath(wd, name));
  }

  void Link(int wd, int parent, std::string name) {
    Node& n = nodes[wd];
    n.parent = parent;
    n.name = std::move(name);
    n.prev = -1;
    n.next = -1;
    if (parent < 0) return;
    auto p = nodes.find(parent);
    if (p == nodes.end()) return;
    n.next = p->second.firstChild;
    if (n.next >= 0) nodes.find(n.next)->second.prev = wd;
    p->second.firstChild = wd;
  }

  void Unlink(int wd) {
    auto it = nodes.find(wd);
    if (it == nodes.end()) return;
    Node& n = it->second;
    if (n.prev >= 0) {
      nodes.find(n.prev)->second.next = n.next;
    } else if (n.parent >= 0) {
      auto p = nodes.find(n.parent);
      if (p != nodes.end() && p->second.firstChild == wd) p->second.firstChild = n.next;
    }
    if (n.next >= 0) nodes.find(n.next)->second.prev = n.prev;
    n.parent = n.prev = n.next = -1;
  }

  int FindChild(int parent, std::string_view name) const {
    auto p = nodes.find(parent);
    if (p == nodes.end()) return -1;
    for (int c = p->second.firstChild; c >= 0;) {
      const Node& n = nodes.find(c)->second;
      if (n.name == name) return c;
      c = n.next;
    }
    return -1;
  }

  // Forgets a folder and everything below it and removes their watches
  // (a watch the kernel has dropped already is ignored).
  void DropSubtree(int wd) {
    if (nodes.find(wd) == nodes.end()) return;
    Unlink(wd);
    std::vector<int> todo{wd};
    while (!todo.empty()) {
      int w = todo.back();
      todo.pop_back();
      auto it = nodes.find(w);
      if (it == nodes.end()) continue;
      for (int c = it->second.firstChild; c >= 0; c = nodes.find(c)->second.next) todo.push_back(c);
      inotify.RemoveWatch(w);
      nodes.erase(it);
    }
  }

  // Watches the folder name in parent (the root for parent -1) and every
  // folder below it: one watch, one open and one pass over the entries per
  // folder, with entry types from the listing instead of a stat per entry.
  // The watch comes before the listing, so an entry made in between is in
  // the listing or in a record. A folder is reported as Added only once
  // everything below it that is not reported itself is watched, so a
  // consumer that examines a reported folder misses nothing: with
  // reportContent every entry is reported (it may predate the watches), each
  // folder after its own watch; otherwise only the top, after the whole walk.
  ArmResult ArmTree(int parent, const std::string& name, bool reportSelf, bool reportContent) {
    struct Todo {
      int parent;
      std::string name;
      std::string rel;
      bool report;
    };
    std::vector<Todo> todo;
    const std::string top = parent < 0 ? std::string() : RelPath(parent, name);
    todo.push_back({parent, name, top, reportSelf && reportContent});
    while (!todo.empty()) {
      if (stopRequested.load(std::memory_order_relaxed)) return {};
      Todo t = std::move(todo.back());
      todo.pop_back();
      const bool isRoot = t.parent < 0;
      std::string full = isRoot ? rootBytes : prefixBytes + t.rel;
      int err = 0;
      int wd = inotify.AddWatch(full, isRoot ? kRootMask : kSubfolderMask, err);
      if (wd < 0) {
        if (err == ENOSPC) return {kWatchUnsupported, FsWatchCause::WatchLimit};
        if (err == ENOMEM) return {kErrNotEnoughMemory, FsWatchCause::None};
        if (isRoot) return {RootOpenError(err, full), FsWatchCause::None};
      }
      if (t.report) Emit(*this, FsEventKind::Added, prefix + kv::os::BytesToWide(t.rel), 0);
      // Gone again, replaced by a file or a link, or unreadable: nothing to
      // watch there; the planner reports what it cannot read. The same
      // folder seen again (a bind mount inside the tree, or armed by an
      // earlier record) is never entered twice.
      if (wd < 0 || nodes.find(wd) != nodes.end()) continue;
      Link(wd, t.parent, std::move(t.name));
      if (isRoot) rootWd = wd;
      if (reader.Open(full) != 0) continue;
      uint64_t magic = 0;
      if (reader.FileSystemMagic(magic) == 0 && kv::os::IsUnwatchableFileSystem(magic)) {
        reader.Close();
        return {kWatchUnsupported, FsWatchCause::RemoteFileSystem};
      }
      std::string_view entry;
      kv::os::EntryType type;
      while (reader.Next(entry, type, err)) {
        std::string rel = t.rel.empty() ? std::string(entry) : t.rel + '/' + std::string(entry);
        if (type == kv::os::EntryType::Folder) {
          todo.push_back({wd, std::string(entry), std::move(rel), reportContent});
        } else if (reportContent) {
          Emit(*this, FsEventKind::Added, prefix + kv::os::BytesToWide(rel), 0);
        }
      }
      reader.Close();
    }
    if (reportSelf && !reportContent && !stopRequested.load(std::memory_order_relaxed))
      Emit(*this, FsEventKind::Added, prefix + kv::os::BytesToWide(top), 0);
    return {};
  }

  // Arms a folder that appeared during watching; false when watching ends.
  bool ArmNew(int parent, std::string_view name, bool reportSelf, bool reportContent) {
    ArmResult r = ArmTree(parent, std::string(name), reportSelf, reportContent);
    if (r.error != 0) {
      Emit(*this, FsEventKind::Error, root, r.error, r.cause);
      return false;
    }
    return !stopRequested.load(std::memory_order_relaxed);
  }

  // The partner of a pending move out did not come: the entry left the tree.
  bool FlushPending() {
    if (!pending.active) return true;
    pending.active = false;
    Emit(*this, FsEventKind::Removed, pending.path, 0);
    if (pending.isDir) {
      int child = FindChild(pending.parent, pending.name);
      if (child >= 0) DropSubtree(child);
    }
    return !stopRequested.load(std::memory_order_relaxed);
  }

  // Records were lost, or a file system below the root went away: the watch
  // table may be wrong anywhere, so it is built again on a new instance
  // before the loss is reported. False when watching ends.
  bool Resync() {
    resync = false;
    if (!FlushPending()) return false;
    inotify.CloseInBackground();
    nodes.clear();
    rootWd = -1;
    int err = inotify.Open();
    if (err != 0) {
      bool limit = err == EMFILE || err == ENFILE;
      Emit(*this, FsEventKind::Error, root,
           limit ? kWatchUnsupported : static_cast<int32_t>(kv::os::Win32FromErrno(err)),
           limit ? FsWatchCause::InstanceLimit : FsWatchCause::None);
      return false;
    }
    ArmResult r = ArmTree(-1, std::string(), false, false);
    if (stopRequested.load(std::memory_order_relaxed)) return false;
    if (r.error != 0) {
      Emit(*this, FsEventKind::Error, root, r.error, r.cause);
      return false;
    }
    Emit(*this, FsEventKind::Overflow, root, 0);
    return !stopRequested.load(std::memory_order_relaxed);
  }

  // One record; false when watching ends (or a stop was asked for).
  bool Handle(const struct inotify_event& ev, std::string_view name) {
    const uint32_t m = ev.mask;
    if (m & IN_Q_OVERFLOW) {
      resync = true;
      return true;
    }
    if (ev.wd == rootWd && (m & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED))) {
      if (!FlushPending()) return false;
      Emit(*this, FsEventKind::Error, root, (m & IN_UNMOUNT) ? kErrNotReady : kErrPathNotFound);
      return false;
    }
    if (m & IN_UNMOUNT) {
      // A file system mounted below the root went away; the folder it was
      // mounted on shows other content now.
      resync = true;
      return true;
    }
    if (m & IN_IGNORED) {
      DropSubtree(ev.wd);
      return true;
    }
    if (name.empty() || nodes.find(ev.wd) == nodes.end()) return true;
    const bool isDir = (m & IN_ISDIR) != 0;
    const bool repeatModified = lastModifiedWd == ev.wd && lastModifiedName == name;
    lastModifiedWd = -1;
    if (pending.active) {
      if ((m & IN_MOVED_TO) && ev.cookie == pending.cookie) {
        pending.active = false;
        Emit(*this, FsEventKind::RenamedOld, pending.path, 0);
        Emit(*this, FsEventKind::RenamedNew, EventPath(ev.wd, name), 0);
        if (isDir) {
          int child = FindChild(pending.parent, pending.name);
          if (child < 0) return ArmNew(ev.wd, name, false, false);
          Unlink(child);
          Link(child, ev.wd, std::string(name));
        }
        return !stopRequested.load(std::memory_order_relaxed);
      }
      if (!FlushPending()) return false;
    }
    if (m & IN_MOVED_FROM) {
      pending.active = true;
      pending.cookie = ev.cookie;
      pending.parent = ev.wd;
      pending.isDir = isDir;
      pending.name = std::string(name);
      pending.path = EventPath(ev.wd, name);
      return true;
    }
    if (m & (IN_MOVED_TO | IN_CREATE)) {
      // A folder is reported once it is watched. One moved in is reported
      // alone, as a rename into the tree is: the planner examines a reported
      // folder with everything below it. A created folder also reports what
      // it holds, since those entries may predate its watch.
      if (isDir) return ArmNew(ev.wd, name, true, (m & IN_CREATE) != 0);
      Emit(*this, FsEventKind::Added, EventPath(ev.wd, name), 0);
    } else if (m & IN_DELETE) {
      Emit(*this, FsEventKind::Removed, EventPath(ev.wd, name), 0);
    } else if (isDir) {
      // A folder's own mode and times are not backed up. A change of them
      // matters only when it makes a folder readable that could not be
      // watched before (inotify needs read permission).
      if (m & IN_ATTRIB) return ArmIfNewlyWatchable(ev.wd, name);
    } else if (m & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) {
      if (!repeatModified) Emit(*this, FsEventKind::Modified, EventPath(ev.wd, name), 0);
      lastModifiedWd = ev.wd;
      lastModifiedName.assign(name);
    }
    return !stopRequested.load(std::memory_order_relaxed);
  }

  // A folder in parent whose attributes changed. When it is not watched yet
  // (it was unreadable, and its content therefore unknown to the watcher),
  // it is armed now and reported as Added, so that the consumer examines it
  // whole. A folder already watched, or still not watchable, gives nothing.
  bool ArmIfNewlyWatchable(int parent, std::string_view name) {
    int err = 0;
    // Adding a watch the instance holds already returns its descriptor, and
    // with IN_MASK_ADD leaves it as it was.
    int wd = inotify.AddWatch(prefixBytes + RelPath(parent, name), kSubfolderMask, err);
    if (wd >= 0 ? nodes.find(wd) != nodes.end() : (err != ENOSPC && err != ENOMEM)) return true;
    // A full watch table ends watching as it does for any other new folder.
    return ArmNew(parent, name, true, false);
  }

  // Repeated Modified records of one name are handed out once per buffer:
  // every record of a buffer was queued before the buffer was read, so a
  // consumer that acts on the first one already sees what the others report.
  bool HandleBuffer(const char* buffer, size_t size) {
    lastModifiedWd = -1;
    size_t off = 0;
    while (off + sizeof(struct inotify_event) <= size) {
      struct inotify_event ev;
      std::memcpy(&ev, buffer + off, sizeof ev);
      const char* nameStart = buffer + off + sizeof ev;
      off += sizeof ev + ev.len;
      if (off > size) break;
      // The name is padded with NULs to its record length.
      std::string_view name(nameStart, ev.len > 0 ? ::strnlen(nameStart, ev.len) : 0);
      if (!Handle(ev, name)) return false;
    }
    if (resync) return Resync();
    return true;
  }
};

std::wstring WatchCauseText(FsWatchCause cause, bool german) {
  auto limitText = [german](const char* setting, const wchar_t* whatDe, const wchar_t* whatEn, const wchar_t* example) {
    std::wstring name = kv::os::BytesToWide(setting);
    uint64_t value = 0;
    std::wstring current;
    if (kv::os::ReadInotifySetting(std::string_view(setting).substr(std::strlen("fs.inotify.")), value))
      current = L" = " + std::to_wstring(value);
    if (german)
      return std::wstring(L"Der Ordner kann nicht überwacht werden: ") + whatDe + L" (" + name + current +
             L"). Er wird stattdessen regelmäßig durchsucht. Die Grenze lässt sich erhöhen, zum Beispiel mit "
             L"\"sysctl " +
             name + L"=" + example + L"\".";
    return std::wstring(L"The folder cannot be watched: ") + whatEn + L" (" + name + current +
           L"). It is scanned periodically instead. The limit can be raised, for example with \"sysctl " + name + L"=" +
           example + L"\".";
  };
  switch (cause) {
    case FsWatchCause::None:
      return {};
    case FsWatchCause::WatchLimit:
      return limitText("fs.inotify.max_user_watches", L"Die Höchstzahl der inotify-Überwachungen ist erreicht",
                       L"the limit of inotify watches is reached", L"524288");
    case FsWatchCause::InstanceLimit:
      return limitText("fs.inotify.max_user_instances", L"Die Höchstzahl der inotify-Instanzen ist erreicht",
                       L"the limit of inotify instances is reached", L"1024");
    case FsWatchCause::RemoteFileSystem:
      return german ? L"Der Ordner liegt auf einem Netzwerk- oder FUSE-Dateisystem, das Änderungen nicht zuverlässig "
                      L"meldet. Er wird stattdessen regelmäßig durchsucht."
                    : L"The folder is on a network or FUSE file system that does not report changes reliably. It is "
                      L"scanned periodically instead.";
  }
  return {};
}

DirWatcher::DirWatcher() : state_(std::make_unique<State>()) {}

DirWatcher::~DirWatcher() { Stop(); }

DirWatcher::DirWatcher(DirWatcher&& other) noexcept = default;

DirWatcher& DirWatcher::operator=(DirWatcher&& other) noexcept {
  if (this != &other) {
    Stop();
    state_ = std::move(other.state_);
  }
  return *this;
}

bool DirWatcher::Start(const std::wstring& root, FsEventCallback callback) {
  Stop();
  if (!state_) state_ = std::make_unique<State>();
  State& s = *state_;
  s.Reset();

  std::wstring trimmed = root;
  while (trimmed.size() > 1 && trimmed.back() == L'/') trimmed.pop_back();
  std::string bytes = kv::os::WideToBytes(trimmed);

  // The root is opened to check it and to learn its file system, and closed
  // again: an open descriptor would keep a watched removable drive from
  // being unmounted, while watches do not.
  int err = s.reader.Open(bytes);
  if (err != 0) {
    kv::os::SetLastError(static_cast<uint32_t>(RootOpenError(err, bytes)));
    return false;
  }
  uint64_t magic = 0;
  bool remote = s.reader.FileSystemMagic(magic) == 0 && kv::os::IsUnwatchableFileSystem(magic);
  s.reader.Close();
  if ((err = s.stop.Open()) != 0) {
    kv::os::SetLastErrorFromErrno(err);
    return false;
  }

  s.root = trimmed;
  s.rootBytes = bytes;
  s.prefix = trimmed == L"/" ? trimmed : trimmed + L'/';
  s.prefixBytes = bytes == "/" ? bytes : bytes + '/';
  s.callback = std::move(callback);
  s.subtree = true;

  // Arming happens here rather than on the thread, so that every change
  // after Start returned is seen; what cannot be watched is reported by the
  // thread as its first and only event, as a failing first request would be.
  if (remote) {
    s.startFailure = {kWatchUnsupported, FsWatchCause::RemoteFileSystem};
  } else if ((err = s.inotify.Open()) != 0) {
    bool limit = err == EMFILE || err == ENFILE;
    s.startFailure = {limit ? kWatchUnsupported : static_cast<int32_t>(kv::os::Win32FromErrno(err)),
                      limit ? FsWatchCause::InstanceLimit : FsWatchCause::None};
  } else {
    s.startFailure = s.ArmTree(-1, std::string(), false, false);
  }
  if (s.startFailure.error != 0) {
    s.inotify.Close();
    s.nodes.clear();
  }

  try {
    State* block = &s;
    s.thread = std::thread([block] { DirWatcher::Run(*block); });
  } catch (...) {
    s.Reset();
    s.callback = nullptr;
    s.subtree = false;
    throw;
  }
  return true;
}

void DirWatcher::Stop() {
  if (!state_ || !state_->thread.joinable()) return;
  State& s = *state_;
  s.stopRequested.store(true);
  s.stop.Set();
  s.thread.join();
  s.Reset();
  s.callback = nullptr;
  s.subtree = false;
}

void DirWatcher::Emit(State& s, FsEventKind kind, const std::wstring& path, int32_t error, FsWatchCause cause) {
  if (!s.callback) return;
  FsEvent ev;
  ev.kind = kind;
  ev.path = path;
  ev.error = error;
  ev.cause = cause;
  try {
    s.callback(ev);
  } catch (...) {
    // A failing consumer must not end the watching.
  }
}

void DirWatcher::Run(State& s) {
  // A thread inherits the scheduling of the thread that made it, and the
  // engine's scheduler thread, which starts watchers again after an error
  // wait or a new configuration, works in background mode. A watcher that
  // reads the kernel's queue at batch priority falls behind a burst while
  // the machine is busy (the records are lost, the quiet period starts
  // late), and walks the tree again after a loss at the idle disk class,
  // which a busy disk serves last. A priority the user gave the program
  // stays as it is.
  if (kv::os::CurrentSchedulingPolicy() == SCHED_BATCH && kv::os::CurrentIoPriorityClass() == 3)
    kv::os::LeaveBackgroundMode();
  if (s.startFailure.error != 0) {
    Emit(s, FsEventKind::Error, s.root, s.startFailure.error, s.startFailure.cause);
    return;
  }
  auto buffer = std::make_unique<char[]>(kBufferSize);
  for (;;) {
    int err = 0;
    int ready = kv::os::WaitReadable(s.inotify.Fd(), s.stop.Fd(), s.pending.active ? kMoveFollowUpMs : -1, err);
    if (ready < 0) {
      Emit(s, FsEventKind::Error, s.root, static_cast<int32_t>(kv::os::Win32FromErrno(err)));
      break;
    }
    if ((ready & kv::os::kReadableB) || s.stopRequested.load()) break;
    if (ready == 0) {
      if (!s.FlushPending()) break;
      continue;
    }
    ssize_t n = s.inotify.Read(buffer.get(), kBufferSize, err);
    if (n < 0) {
      Emit(s, FsEventKind::Error, s.root, static_cast<int32_t>(kv::os::Win32FromErrno(err)));
      break;
    }
    if (n > 0 && !s.HandleBuffer(buffer.get(), static_cast<size_t>(n))) break;
  }
  // The kernel's watches go with the instance as soon as watching ends; a
  // large table is dropped off the thread, so that Stop stays quick.
  if (s.nodes.size() > kCloseInlineWatches)
    s.inotify.CloseInBackground();
  else
    s.inotify.Close();
  s.nodes.clear();
}

}  // namespace velm
