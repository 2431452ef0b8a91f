#include "crashstates/CrashStates.h"

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <unordered_set>

namespace kvcs {

// The model of a crash (ext4, data=ordered, the default journalling mode;
// after Pillai et al., "All File Systems Are Not Created Equal", OSDI 2014,
// and Mohan et al., "Finding Crash-Consistency Bugs with Bounded
// Black-Box Crash Testing", OSDI 2018; the kernel's ext4 and jbd2
// documentation). It is weaker than ext4 where that was simpler to state, so
// a state the model allows may be one ext4 would not leave, never the reverse:
//
// - Every call up to the crash point completed in the program; nothing after
//   it happened.
// - The tree calls (create, mkdir, rename, unlink, rmdir, link, symlink,
//   changes of mode and times) are journalled and committed in order: the
//   device holds a prefix of them, of any length, but at least every one made
//   before a completed fsync or fdatasync of a folder, or a syncfs (each
//   commits the journal, and jbd2 commits transactions in order). A flush
//   of a file commits none of them here.
// - A file's data (writes, truncations, its size) is on the device as it
//   stood at the last completed fsync or fdatasync of that file, or syncfs.
//   What was written after it may be missing, each 4 KiB block on its own
//   (with the old bytes, or zeros where the file had none), and the size may
//   be the old or the new one: a new file renamed into place without a flush
//   may show up empty or holed. Delayed allocation is why data=ordered does
//   not order such data before the rename; auto_da_alloc is not relied on.
// - sync_file_range promises nothing: it flushes no metadata and no cache.
//
// A state is the crash point, the length of the journal's prefix and the
// chosen version of each file's unflushed blocks. Every crash point and
// every allowed prefix is taken; the choices of blocks are taken whole when
// they are few (perCut), else a seeded sample with the all-old and all-new
// extremes. States that come out the same are counted once.

namespace {

constexpr uint64_t kBlock = 4096;

struct DataChoice {
  std::string content;
  bool torn = false;
};

// The versions of one file's data that a cut may leave.
std::vector<DataChoice> DataChoices(const std::string& flushed, const std::string& now,
                                    const std::set<uint64_t>& blocks) {
  if (flushed == now) return {{now, false}};
  std::vector<DataChoice> out;
  const std::vector<uint64_t> list(blocks.begin(), blocks.end());
  const size_t nb = std::min<size_t>(list.size(), 6);  // 2^6 combinations at most; more blocks go together
  std::set<std::string> seen;
  for (size_t sizeChoice = 0; sizeChoice < 2; ++sizeChoice) {
    const size_t size = sizeChoice == 0 ? flushed.size() : now.size();
    for (uint64_t mask = 0; mask < (uint64_t{1} << nb); ++mask) {
      std::string c(size, '\0');
      for (size_t i = 0; i < size; ++i) {
        const uint64_t block = i / kBlock;
        auto pos = std::lower_bound(list.begin(), list.end(), block);
        bool takeNew = false;
        if (pos != list.end() && *pos == block) {
          size_t index = static_cast<size_t>(pos - list.begin());
          takeNew = (mask >> std::min(index, nb - 1)) & 1;
        }
        const std::string& from = takeNew ? now : flushed;
        c[i] = i < from.size() ? from[i] : '\0';
      }
      if (seen.insert(c).second) out.push_back({c, c != now && c != flushed});
    }
  }
  return out;
}

std::string Key(const Image& image) {
  std::string key;
  for (const auto& [rel, id] : image.names) {
    const Inode& n = image.inodes[static_cast<size_t>(id)];
    key += rel;
    key += '\0';
    key += n.type;
    key += std::to_string(n.mode) + ":" + std::to_string(n.mtime.tv_sec) + "." + std::to_string(n.mtime.tv_nsec) + ":" +
           std::to_string(n.data.size()) + ":" + std::to_string(std::hash<std::string>()(n.data)) + ":" +
           std::to_string(id) + '\n';
  }
  return key;
}

}  // namespace

CrashStates Generate(const Image& initial, const std::vector<Op>& ops, const GenerateOptions& options) {
  const size_t n = ops.size();
  std::vector<size_t> treeBefore(n + 1, 0), treeIndex;
  std::vector<size_t> forced(n + 1, 0);
  for (size_t i = 0; i < n; ++i) {
    treeBefore[i + 1] = treeBefore[i] + (IsTreeOp(ops[i].kind) ? 1 : 0);
    if (IsTreeOp(ops[i].kind)) treeIndex.push_back(i);
    forced[i + 1] = forced[i];
    const bool commits = ops[i].kind == Kind::Syncfs ||
                         ((ops[i].kind == Kind::Fsync || ops[i].kind == Kind::Fdatasync) && ops[i].onFolder);
    if (commits) forced[i + 1] = treeBefore[i];
  }
  // The highest inode id the trace creates.
  size_t inodeCount = initial.inodes.size();
  for (const Op& op : ops) {
    if (op.inode >= 0) inodeCount = std::max(inodeCount, static_cast<size_t>(op.inode) + 1);
  }

  std::mt19937_64 rng(options.seed);
  CrashStates out;
  std::unordered_set<std::string> seen;
  std::vector<CrashState> found;

  for (size_t p = 0; p <= n; ++p) {
    // Each file's data as last flushed and as last written before the cut,
    // and the blocks written since the flush.
    std::vector<std::string> flushed(inodeCount), now(inodeCount);
    std::vector<std::set<uint64_t>> blocks(inodeCount);
    std::vector<long> lastData(inodeCount, -1);
    for (size_t id = 0; id < initial.inodes.size(); ++id) flushed[id] = now[id] = initial.inodes[id].data;
    std::vector<struct timespec> dataTime(inodeCount);
    for (size_t i = 0; i < p; ++i) {
      const Op& op = ops[i];
      if (IsDataOp(op.kind)) {
        const auto id = static_cast<size_t>(op.inode);
        std::string& d = now[id];
        const uint64_t before = d.size();
        if (op.kind == Kind::Write) {
          if (d.size() < op.offset + op.data.size()) d.resize(op.offset + op.data.size(), '\0');
          d.replace(op.offset, op.data.size(), op.data);
          for (uint64_t b = op.offset / kBlock; b * kBlock < op.offset + op.data.size(); ++b) blocks[id].insert(b);
        } else {
          d.resize(op.offset, '\0');
          const uint64_t lo = std::min<uint64_t>(before, op.offset), hi = std::max<uint64_t>(before, op.offset);
          for (uint64_t b = lo / kBlock; b * kBlock < hi; ++b) blocks[id].insert(b);
        }
        lastData[id] = static_cast<long>(i);
        dataTime[id] = op.mtime;
      } else if (op.kind == Kind::Syncfs) {
        for (size_t id = 0; id < inodeCount; ++id) {
          flushed[id] = now[id];
          blocks[id].clear();
        }
      } else if ((op.kind == Kind::Fsync || op.kind == Kind::Fdatasync) && op.inode >= 0) {
        const auto id = static_cast<size_t>(op.inode);
        flushed[id] = now[id];
        blocks[id].clear();
      }
    }
    // The journal's prefixes, longer by one tree call each.
    Image journal = initial;
    journal.inodes.resize(inodeCount);
    std::vector<long> lastAttr(inodeCount, -1);
    auto commit = [&](size_t t) {
      const Op& op = ops[treeIndex[t]];
      Apply(journal, op);
      if (op.inode >= 0) lastAttr[static_cast<size_t>(op.inode)] = static_cast<long>(treeIndex[t]);
    };
    for (size_t t = 0; t < forced[p]; ++t) commit(t);
    for (size_t k = forced[p]; k <= treeBefore[p]; ++k) {
      if (k > forced[p]) commit(k - 1);
      Image image = journal;
      // The files this state names, with the versions of their data.
      std::set<int> reachable;
      for (const auto& [rel, id] : image.names) {
        if (image.inodes[static_cast<size_t>(id)].type == 'f') reachable.insert(id);
      }
      std::vector<int> ids;
      std::vector<std::vector<DataChoice>> choices;
      for (int id : reachable) {
        const auto u = static_cast<size_t>(id);
        Inode& node = image.inodes[u];
        if (lastData[u] > lastAttr[u]) node.mtime = dataTime[u];
        auto c = DataChoices(flushed[u], now[u], blocks[u]);
        if (c.size() == 1) {
          node.data = c[0].content;
        } else {
          ids.push_back(id);
          choices.push_back(std::move(c));
        }
      }
      // Every combination when they are few, else a sample with both extremes.
      double total = 1;
      for (const auto& c : choices) total *= static_cast<double>(c.size());
      std::vector<std::vector<size_t>> picks;
      if (total <= static_cast<double>(options.perCut)) {
        std::vector<size_t> pick(choices.size(), 0);
        for (;;) {
          picks.push_back(pick);
          size_t d = 0;
          while (d < pick.size() && ++pick[d] == choices[d].size()) pick[d++] = 0;
          if (d == pick.size()) break;
        }
      } else {
        picks.emplace_back(choices.size(), 0);
        std::vector<size_t> last;
        for (const auto& c : choices) last.push_back(c.size() - 1);
        picks.push_back(last);
        while (picks.size() < options.perCut) {
          std::vector<size_t> pick;
          for (const auto& c : choices) pick.push_back(std::uniform_int_distribution<size_t>(0, c.size() - 1)(rng));
          picks.push_back(pick);
        }
      }
      for (const auto& pick : picks) {
        CrashState s;
        s.point = p;
        s.treeKept = k;
        s.image = image;
        for (size_t j = 0; j < ids.size(); ++j) {
          const DataChoice& c = choices[j][pick[j]];
          const auto u = static_cast<size_t>(ids[j]);
          s.image.inodes[u].data = c.content;
          if (c.content != now[u]) {
            std::string name;
            for (const auto& [rel, id] : s.image.names) {
              if (id == ids[j]) name = rel;
            }
            s.torn += name + " (" + std::to_string(c.content.size()) + " bytes of " + std::to_string(now[u].size()) +
                      (c.torn ? ", blocks not written read as old bytes or zeros" : "") + "); ";
          }
        }
        if (seen.insert(Key(s.image)).second) found.push_back(std::move(s));
      }
    }
  }
  out.distinct = found.size();
  if (options.maxStates > 0 && found.size() > options.maxStates) {
    std::shuffle(found.begin(), found.end(), rng);
    found.resize(options.maxStates);
    std::sort(found.begin(), found.end(), [](const CrashState& a, const CrashState& b) {
      return a.point != b.point ? a.point < b.point : a.treeKept < b.treeKept;
    });
    out.sampled = true;
  }
  out.states = std::move(found);
  return out;
}

std::vector<Op> Break(const std::vector<Op>& ops, const std::string& how) {
  if (how.empty()) return ops;
  if (how != "no-flush-before-rename") throw std::runtime_error("unknown way to break the protocol: " + how);
  std::vector<Op> out;
  for (const Op& op : ops) {
    const bool dataFlush =
        op.kind == Kind::Syncfs || ((op.kind == Kind::Fsync || op.kind == Kind::Fdatasync) && !op.onFolder);
    if (!dataFlush) out.push_back(op);
  }
  return out;
}

std::string DescribeState(const CrashState& state, const std::vector<Op>& ops) {
  std::string s = "crash after call " + std::to_string(state.point) + " of " + std::to_string(ops.size());
  if (state.point > 0) s += " (" + Describe(ops[state.point - 1]) + ")";
  size_t tree = 0;
  const Op* lastKept = nullptr;
  const Op* firstLost = nullptr;
  for (size_t i = 0; i < state.point; ++i) {
    if (!IsTreeOp(ops[i].kind)) continue;
    if (tree < state.treeKept)
      lastKept = &ops[i];
    else if (!firstLost)
      firstLost = &ops[i];
    ++tree;
  }
  s += "; journal holds " + std::to_string(state.treeKept) + " of " + std::to_string(tree) + " tree calls";
  if (lastKept) s += ", last kept: " + Describe(*lastKept);
  if (firstLost) s += ", first lost: " + Describe(*firstLost);
  if (!state.torn.empty()) s += "; data not as last written: " + state.torn;
  return s;
}

}  // namespace kvcs
