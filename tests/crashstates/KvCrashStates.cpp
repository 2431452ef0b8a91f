// Replays every state a power cut can leave during a backup run and judges
// each one. For each scenario the engine runs for real, in this process,
// while the recorder takes its calls; the states the calls allow under the
// crash model (CrashStates.cpp) are then written to disk one at a time, and
// judged:
//   (a) every file under its final name in a target holds its old or its new
//       content, whole;
//   (b) a file the run replaced or deleted, and kept (in _Versionen or as a
//       conflict copy), is still kept somewhere;
//   (c) the source of a one-way run is untouched;
//   (d) a new run from the state, with the state and history files as the
//       cut left them, ends without error, leaves no scratch file, and
//       leaves the target faithful to the source (a two-way pair: both sides
//       equal, and a further run changes nothing);
//   (e) two-way: no content either side held before the run, and that the
//       run keeps, is lost by the new run.
//
// Usage: kv_crash_states [--sample N] [--seed S] [--broken HOW] [--only NAME] [--verbose]
//   --sample N   judge a seeded sample of N states per scenario (default: all)
//   --broken HOW break the protocol in the replayed trace (no-flush-before-rename)
// The last line is "crash states: S scenarios, N states, V violations". The
// exit code is 0 when the run found what it should: no violation, or, with
// --broken, at least one.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crashstates/CrashStates.h"
#include "crashstates/Recorder.h"
#include "engine/Executor.h"
#include "engine/MirrorEngine.h"
#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"
#include "platform/os/ScratchNames.h"
#include "support/Unprivileged.h"

namespace {

namespace fs = std::filesystem;
using namespace kvcs;

// ---- the trees -------------------------------------------------------------

using Files = std::map<std::string, std::string>;  // relative path -> content

bool IsScratch(const std::string& rel) {
  const auto slash = rel.find_last_of('/');
  const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
  return kv::os::IsScratchName(kv::os::BytesToWide(name)) || name.rfind(".KvCaseProbe-", 0) == 0;
}

bool InVersions(const std::string& rel) { return rel.rfind("_Versionen/", 0) == 0 || rel == "_Versionen"; }

// The regular files below side ("src" or "dst") without scratch files and
// without the versions folder.
Files FilesOf(const Image& image, const std::string& side) {
  Files out;
  const std::string prefix = side + "/";
  for (const auto& [rel, id] : image.names) {
    if (rel.rfind(prefix, 0) != 0) continue;
    const std::string r = rel.substr(prefix.size());
    const Inode& n = image.inodes[static_cast<size_t>(id)];
    if (n.type != 'f' || IsScratch(r) || InVersions(r)) continue;
    out[r] = n.data;
  }
  return out;
}

// Every content kept below side: under any name, in the versions folder too.
std::multiset<std::string> KeptOn(const Image& image, const std::string& side) {
  std::multiset<std::string> out;
  const std::string prefix = side + "/";
  for (const auto& [rel, id] : image.names) {
    if (rel.rfind(prefix, 0) != 0 || IsScratch(rel.substr(prefix.size()))) continue;
    const Inode& n = image.inodes[static_cast<size_t>(id)];
    if (n.type == 'f') out.insert(n.data);
  }
  return out;
}

std::vector<std::string> ScratchOf(const Image& image) {
  std::vector<std::string> out;
  for (const auto& [rel, id] : image.names) {
    if ((rel.rfind("src/", 0) == 0 || rel.rfind("dst/", 0) == 0) && IsScratch(rel)) out.push_back(rel);
  }
  return out;
}

std::string DiffFiles(const Files& got, const Files& want) {
  std::string out;
  for (const auto& [rel, c] : want) {
    auto it = got.find(rel);
    if (it == got.end())
      out += "missing " + rel + "; ";
    else if (it->second != c)
      out += "differs " + rel + "; ";
  }
  for (const auto& [rel, c] : got) {
    if (!want.count(rel)) out += "extra " + rel + "; ";
  }
  return out;
}

void Put(const std::string& path, const std::string& content, int secondsAgo, mode_t mode = 0644) {
  fs::create_directories(fs::path(path).parent_path());
  ::chmod(path.c_str(), 0644);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
  const auto when = std::chrono::system_clock::now() - std::chrono::seconds(secondsAgo);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  struct timespec t[2];
  t[0].tv_sec = t[1].tv_sec = ns / 1000000000;
  t[0].tv_nsec = t[1].tv_nsec = 0;
  ::utimensat(AT_FDCWD, path.c_str(), t, 0);
  ::chmod(path.c_str(), mode);
}

// Distinct content of a given size, so that every version of every file can
// be told from every other by its bytes.
std::string Text(const std::string& tag, size_t size = 0) {
  std::string s = tag + "\n";
  while (s.size() < size) s += tag + " " + std::to_string(s.size()) + "\n";
  return s;
}

// ---- the engine --------------------------------------------------------------

struct Scenario {
  std::string name;
  velm::SyncMode mode = velm::SyncMode::Mirror;
  velm::ConflictRule conflict = velm::ConflictRule::Newer;
  // Builds the trees before the recorded run (may run the engine).
  std::function<void(const std::string& root)> prepare;
  // The recorded run is cancelled when its copy of a file whose path holds
  // this is about to begin (empty: it runs to its end).
  std::wstring cancelAt;
  // The recorded run is told that its target cannot be flushed as a whole,
  // as FUSE and network file systems are: each copy is flushed on its own.
  bool flushFileByFile = false;
  velm::DeleteMode deleteMode = velm::DeleteMode::Versions;
  // The most copies a group of the run holds (0: as many as a run takes).
  size_t groupFiles = 0;
};

// Holds the engine's thread at the chosen copy until the run has been
// cancelled from outside, as a user's cancel would come.
struct CancelPoint {
  std::mutex mutex;
  std::condition_variable cv;
  bool reached = false;
  bool cancelled = false;
};

int RunEngine(const Scenario& sc, const std::string& root, bool recorded = false) {
  velm::MirrorOptions defaults;
  defaults.stateFolder = kv::os::BytesToWide(root + "/state");
  defaults.retryCount = 0;
  defaults.retryWaitMs = 0;
  defaults.guardMaxFiles = 0;
  defaults.guardPercent = 0;
  velm::MirrorPair pair;
  pair.src = kv::os::BytesToWide(root + "/src");
  pair.dst = kv::os::BytesToWide(root + "/dst");
  pair.run = velm::Schedule::Manual;
  pair.mode = sc.mode;
  pair.conflict = sc.conflict;
  pair.deleteMode = sc.deleteMode;
  if (sc.mode == velm::SyncMode::Mirror) pair.deleteExtra = true;
  velm::OverrideCopyBatchFiles(sc.groupFiles);
  struct GroupScope {
    ~GroupScope() { velm::OverrideCopyBatchFiles(0); }
  } groupScope;
  velm::EngineClock clock;
  clock.quietMs = 20;
  clock.timerLookMs = 20;
  velm::MirrorEngine engine(clock);
  engine.SetPairs({pair}, defaults);
  CancelPoint cancel;
  struct ObserverScope {
    ~ObserverScope() { kv::os::SetFaultObserver({}); }
  } observerScope;
  if (recorded && !sc.cancelAt.empty()) {
    kv::os::SetFaultObserver([&cancel, &sc](kv::os::FaultOp op, std::wstring_view path, std::wstring_view, bool) {
      if (op != kv::os::FaultOp::Open || path.find(sc.cancelAt) == std::wstring_view::npos) return;
      std::unique_lock lock(cancel.mutex);
      if (cancel.reached) return;
      cancel.reached = true;
      cancel.cv.notify_all();
      cancel.cv.wait_for(lock, std::chrono::seconds(10), [&cancel] { return cancel.cancelled; });
    });
  }
  if (recorded && sc.flushFileByFile) {
    kv::os::ArmFault({kv::os::FaultOp::SyncFs, kv::os::kErrNotSupported, 1, kv::os::kFaultAlways, L"", L""});
  }
  if (!engine.Start() || !engine.RunNow(0)) return -1;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    {
      std::unique_lock lock(cancel.mutex);
      if (cancel.reached && !cancel.cancelled) {
        lock.unlock();
        engine.Cancel(0);
        lock.lock();
        cancel.cancelled = true;
        cancel.cv.notify_all();
      }
    }
    const velm::PairStatus s = engine.GetStatus()[0];
    const bool idle = s.activity == velm::PairActivity::Idle || s.activity == velm::PairActivity::ErrorWait;
    // A cancelled run ends without a run's end of its own.
    if (idle && ((s.lastEndMs > 0 && !s.pending && s.queuePos == 0) || cancel.cancelled)) {
      engine.Stop();
      return s.errorCode;
    }
    if (std::chrono::steady_clock::now() > limit) {
      engine.Stop();
      return -2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// ---- the scenarios -----------------------------------------------------------

std::vector<Scenario> Scenarios() {
  std::vector<Scenario> list;

  Scenario mirror;
  mirror.name = "mirror-versions";
  mirror.prepare = [sc = mirror](const std::string& root) {
    Put(root + "/src/a.txt", Text("a old"), 7200);
    Put(root + "/src/b.txt", Text("b same"), 7200);
    Put(root + "/src/sub/c.txt", Text("c old"), 7200);
    Put(root + "/src/sub/d.bin", Text("d old", 10000), 7200);
    Put(root + "/src/e.txt", Text("e to be deleted"), 7200);
    if (RunEngine(sc, root) != 0) throw std::runtime_error("the first mirror run failed");
    Put(root + "/src/a.txt", Text("a new, longer than the old one"), 60);
    Put(root + "/src/sub/d.bin", Text("d new", 9000), 60);
    Put(root + "/src/sub/c.txt", Text("c new"), 60);
    fs::remove(root + "/src/e.txt");
    Put(root + "/src/f.txt", Text("f created"), 60);
    Put(root + "/src/sub2/g.txt", Text("g created in a new folder"), 60);
  };
  list.push_back(mirror);

  Scenario update;
  update.name = "update-read-only";
  update.mode = velm::SyncMode::Update;
  update.prepare = [](const std::string& root) {
    Put(root + "/src/a.txt", Text("a new"), 60);
    Put(root + "/src/b.txt", Text("b same"), 7200);
    Put(root + "/src/c.txt", Text("c created"), 60);
    Put(root + "/src/sub/d.txt", Text("d new", 5000), 60);
    Put(root + "/dst/a.txt", Text("a old, read-only"), 7200, 0444);
    Put(root + "/dst/b.txt", Text("b same"), 7200, 0444);
    Put(root + "/dst/x.txt", Text("x only in the target, read-only"), 7200, 0444);
    Put(root + "/dst/sub/d.txt", Text("d old, read-only"), 7200, 0444);
  };
  list.push_back(update);

  Scenario twoWay;
  twoWay.name = "two-way-both";
  twoWay.mode = velm::SyncMode::TwoWay;
  twoWay.conflict = velm::ConflictRule::Both;
  twoWay.prepare = [sc = twoWay](const std::string& root) {
    Put(root + "/src/a.txt", Text("a base"), 7200);
    Put(root + "/src/b.txt", Text("b base"), 7200);
    Put(root + "/src/c.txt", Text("c base"), 7200);
    Put(root + "/src/d.txt", Text("d base"), 7200);
    if (RunEngine(sc, root) != 0) throw std::runtime_error("the first two-way run failed");
    Put(root + "/src/a.txt", Text("a edited in the source"), 120);
    Put(root + "/dst/a.txt", Text("a edited in the target"), 60);
    Put(root + "/src/b.txt", Text("b edited in the source"), 60);
    Put(root + "/dst/c.txt", Text("c edited in the target"), 60);
    Put(root + "/dst/e.txt", Text("e created in the target"), 60);
    fs::remove(root + "/src/d.txt");
  };
  list.push_back(twoWay);

  Scenario group;
  group.name = "group-interrupted";
  group.prepare = [](const std::string& root) {
    for (int i = 1; i <= 10; ++i) {
      const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
      Put(root + "/src/g" + n + ".txt", Text("g" + n + " new"), 60);
      if (i % 2 == 0) Put(root + "/dst/g" + n + ".txt", Text("g" + n + " old"), 7200);
    }
  };
  // Cancelled as the seventh copy of the group begins.
  group.cancelAt = L"g07.txt";
  list.push_back(group);

  // The group's files wait for their flush closed and are opened again to
  // be flushed one by one; a read-only one too.
  Scenario byFile;
  byFile.name = "group-file-by-file";
  byFile.flushFileByFile = true;
  byFile.prepare = [](const std::string& root) {
    for (int i = 1; i <= 8; ++i) {
      const std::string n = "h0" + std::to_string(i);
      Put(root + "/src/" + n + ".txt", Text(n + " new", i == 3 ? 6000 : 0), 60, i == 5 ? 0444 : 0644);
      if (i % 2 == 0) Put(root + "/dst/" + n + ".txt", Text(n + " old"), 7200);
    }
  };
  list.push_back(byFile);

  // Groups of three: each flushed group is renamed into place while the
  // next is written and the one after it flushed; new files and replaced
  // ones, their old versions not kept, in three folders.
  Scenario groups;
  groups.name = "groups-in-turn";
  groups.deleteMode = velm::DeleteMode::Permanent;
  groups.groupFiles = 3;
  groups.prepare = [](const std::string& root) {
    for (int i = 1; i <= 10; ++i) {
      const std::string n = "k" + std::string(i < 10 ? "0" : "") + std::to_string(i);
      const std::string folder = i <= 4 ? "" : i <= 7 ? "/p" : "/q";
      Put(root + "/src" + folder + "/" + n + ".txt", Text(n + " new", i == 6 ? 7000 : 0), 60);
      if (i % 3 == 0) Put(root + "/dst" + folder + "/" + n + ".txt", Text(n + " old"), 7200);
    }
  };
  list.push_back(groups);
  return list;
}

// ---- the judges --------------------------------------------------------------

struct Verdicts {
  size_t states = 0;
  size_t violations = 0;
  std::map<std::string, size_t> byJudge;
  std::vector<std::string> examples;
};

void Violation(Verdicts& v, const std::string& judge, const std::string& what, const std::string& state) {
  ++v.violations;
  ++v.byJudge[judge];
  if (v.byJudge[judge] <= 2) v.examples.push_back("judge (" + judge + "): " + what + "\n      in " + state);
}

void JudgeState(const Scenario& sc, const std::string& root, const Image& before, const Image& after,
                const CrashState& st, const std::vector<Op>& ops, Verdicts& v) {
  const std::string where = DescribeState(st, ops);
  const Image& s = st.image;
  const bool twoWay = sc.mode == velm::SyncMode::TwoWay;
  std::vector<std::string> sides = {"dst"};
  if (twoWay) sides.push_back("src");
  size_t found = 0;
  auto violation = [&](const std::string& judge, const std::string& what) {
    ++found;
    Violation(v, judge, what, where);
  };

  for (const auto& side : sides) {
    const Files old = FilesOf(before, side), neu = FilesOf(after, side), now = FilesOf(s, side);
    // (a) old or new, whole.
    for (const auto& [rel, c] : now) {
      auto o = old.find(rel);
      auto n = neu.find(rel);
      if (o == old.end() && n == neu.end()) {
        violation(
            "a", side + "/" + rel + " is a name the run never meant to leave (" + std::to_string(c.size()) + " bytes)");
      } else if (!((o != old.end() && o->second == c) || (n != neu.end() && n->second == c))) {
        violation("a", side + "/" + rel + " holds " + std::to_string(c.size()) + " bytes, neither its old (" +
                           (o == old.end() ? std::string("none") : std::to_string(o->second.size())) +
                           ") nor its new (" +
                           (n == neu.end() ? std::string("none") : std::to_string(n->second.size())) + ") content");
      }
    }
    // (b) what the run keeps stays kept.
    const auto keptAfter = KeptOn(after, side), keptNow = KeptOn(s, side);
    for (const auto& [rel, c] : old) {
      if (!keptAfter.count(c)) continue;
      if (!keptNow.count(c)) violation("b", side + "/" + rel + ": its old content is neither under its name nor kept");
    }
  }
  // (c) the source of a one-way run.
  if (!twoWay) {
    const std::string d = DiffFiles(FilesOf(s, "src"), FilesOf(before, "src"));
    if (!d.empty()) violation("c", "the source differs: " + d);
  }
  // (d) and (e): a new run from the state.
  Materialize(s, root);
  const int rc = RunEngine(sc, root);
  const Image next = Scan(root);
  if (rc != 0) violation("d", "the next run ended with error " + std::to_string(rc));
  const auto scratch = ScratchOf(next);
  if (!scratch.empty()) violation("d", "the next run left the scratch file " + scratch.front());
  const Files src = FilesOf(next, "src"), dst = FilesOf(next, "dst");
  if (sc.mode == velm::SyncMode::Mirror) {
    const std::string d = DiffFiles(dst, src);
    if (!d.empty()) violation("d", "the target is not the source's mirror: " + d);
  } else if (sc.mode == velm::SyncMode::Update) {
    for (const auto& [rel, c] : src) {
      auto it = dst.find(rel);
      if (it == dst.end() || it->second != c) violation("d", "dst/" + rel + " is not the source's");
    }
    for (const auto& [rel, c] : FilesOf(before, "dst")) {
      if (!src.count(rel) && !dst.count(rel)) violation("d", "dst/" + rel + " (only in the target) was removed");
    }
  } else {
    const std::string d = DiffFiles(dst, src);
    if (!d.empty()) violation("d", "the two sides differ: " + d);
    if (rc == 0 && d.empty()) {
      const int again = RunEngine(sc, root);
      Image third = Scan(root);
      std::string changed = DiffFiles(FilesOf(third, "src"), src) + DiffFiles(FilesOf(third, "dst"), dst);
      if (again != 0 || !changed.empty()) {
        violation("d", "a further run " + (again != 0 ? "failed" : "changed " + changed));
      }
    }
    // (e) no edit lost.
    std::multiset<std::string> keptAfter = KeptOn(after, "src"), keptNext = KeptOn(next, "src");
    for (const auto& c : KeptOn(after, "dst")) keptAfter.insert(c);
    for (const auto& c : KeptOn(next, "dst")) keptNext.insert(c);
    for (const auto& side : {"src", "dst"}) {
      for (const auto& [rel, c] : FilesOf(before, side)) {
        if (keptAfter.count(c) && !keptNext.count(c)) {
          violation("e", std::string(side) + "/" + rel + ": the edit made before the run is lost");
        }
      }
    }
  }
  ++v.states;
  (void)found;
}

// ---- the driver --------------------------------------------------------------

struct Args {
  size_t sample = 0;
  uint64_t seed = 20261217;
  std::string broken;
  std::string only;
  bool verbose = false;
};

// In memory where it can be: the states are written and read thousands of
// times, and their flushes cost nothing there.
std::string MakeRoot() {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = "/tmp";
  if (tmp && *tmp && ::access(tmp, W_OK) == 0)
    folder = tmp;
  else if (::access("/dev/shm", W_OK) == 0)
    folder = "/dev/shm";
  std::string base = folder + "/kv-crash-states-XXXXXX";
  if (!::mkdtemp(base.data())) throw std::runtime_error("no temporary folder");
  return fs::canonical(base).string();
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
      return argv[++i];
    };
    if (a == "--sample")
      args.sample = std::stoul(next());
    else if (a == "--seed")
      args.seed = std::stoull(next());
    else if (a == "--broken")
      args.broken = next();
    else if (a == "--only")
      args.only = next();
    else if (a == "--verbose")
      args.verbose = true;
    else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  // Root passes every permission check, and read-only files would be no
  // obstacle to it: the runs are an ordinary user's.
  if (::geteuid() == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kvtest::kUnprivilegedId) != 0 ||
        ::setuid(kvtest::kUnprivilegedId) != 0) {
      std::fprintf(stderr, "crash states: cannot become an ordinary user\n");
      return 3;
    }
  }
  const std::string top = MakeRoot();
  // The program's own folders (trash, settings, state home) stay inside.
  ::setenv("HOME", (top + "/home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (top + "/home/data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (top + "/home/config").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (top + "/home/state").c_str(), 1);
  size_t scenarios = 0, states = 0, violations = 0;
  int status = 0;
  try {
    for (const Scenario& sc : Scenarios()) {
      if (!args.only.empty() && sc.name != args.only) continue;
      const auto t0 = std::chrono::steady_clock::now();
      const std::string root = top + "/" + sc.name;
      fs::create_directories(root + "/src");
      fs::create_directories(root + "/dst");
      fs::create_directories(root + "/state");
      sc.prepare(root);
      ::sync();

      StartRecording(root);
      const int rc = RunEngine(sc, root, true);
      Image before, after;
      std::vector<Op> ops = StopRecording(before, after);
      kv::os::ClearFaults();
      if (sc.cancelAt.empty() && rc != 0)
        throw std::runtime_error(sc.name + ": the recorded run failed with " + std::to_string(rc));
      // The recorder must have seen every change the run made.
      const std::string missed = CompareImages(after, Scan(root), true);
      if (!missed.empty()) throw std::runtime_error(sc.name + ": the record does not lead to the disk: " + missed);

      std::map<std::string, size_t> calls;
      for (const Op& op : ops) ++calls[op.call];
      const std::vector<Op> replayed = Break(ops, args.broken);
      GenerateOptions g;
      g.maxStates = args.sample;
      g.seed = args.seed;
      const CrashStates cs = Generate(before, replayed, g);

      Verdicts v;
      for (const CrashState& st : cs.states) JudgeState(sc, root, before, after, st, replayed, v);
      const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      std::printf(
          "scenario %s: %zu calls recorded (run ended with %d), %zu distinct states, %zu judged%s, %zu violations "
          "(%.1f s)\n",
          sc.name.c_str(), ops.size(), rc, cs.distinct, cs.states.size(), cs.sampled ? " (seeded sample)" : "",
          v.violations, secs);
      if (args.verbose) {
        std::string line;
        for (const auto& [call, count] : calls) line += " " + call + " " + std::to_string(count) + ";";
        std::printf("  calls:%s\n", line.c_str());
        for (size_t i = 0; i < replayed.size(); ++i) std::printf("  %3zu %s\n", i + 1, Describe(replayed[i]).c_str());
      }
      for (const auto& [judge, count] : v.byJudge) std::printf("  judge (%s): %zu violations\n", judge.c_str(), count);
      for (const auto& e : v.examples) std::printf("  %s\n", e.c_str());
      std::fflush(stdout);
      ++scenarios;
      states += v.states;
      violations += v.violations;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "crash states: %s\n", e.what());
    status = 3;
  }
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(top, ec); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory(ec)) ::chmod(it->path().c_str(), 0700);
  }
  fs::remove_all(top, ec);
  std::printf("crash states: %zu scenarios, %zu states, %zu violations\n", scenarios, states, violations);
  if (status != 0) return status;
  const bool expected = args.broken.empty() ? violations == 0 : violations > 0;
  return expected ? 0 : 1;
}
