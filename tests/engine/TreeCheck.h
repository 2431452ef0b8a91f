#pragma once
// Whole-tree checks for the fault and crash tests: snapshots of every file's
// content, readable differences, and the engine's scratch files.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/os/Encoding.h"
#include "platform/os/ScratchNames.h"
#include "support/TempDir.h"

namespace kvtest {

namespace fs = std::filesystem;

// Relative path -> content of every regular file below root, skipping the
// versions folder.
using Tree = std::map<std::string, std::string>;

// The engine's own scratch files: partial copies and case probes. A faulted
// run may leave them; the next run must remove them.
inline bool IsScratch(const std::string& name) { return kv::os::IsScratchName(kv::os::BytesToWide(name)); }

inline Tree Snapshot(const std::string& root, bool withVersions = false) {
  Tree t;
  if (!fs::exists(root)) return t;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (!withVersions && rel.rfind("_Versionen", 0) == 0) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && !IsScratch(it->path().filename().string())) t[rel] = ReadBytes(it->path().string());
  }
  return t;
}

// The paths where two trees differ, with sizes, short enough to read.
inline std::string DiffTrees(const Tree& got, const Tree& want) {
  std::string out;
  for (const auto& [rel, content] : want) {
    auto it = got.find(rel);
    if (it == got.end())
      out += "missing " + rel + "; ";
    else if (it->second != content)
      out +=
          "differs " + rel + " (" + std::to_string(it->second.size()) + " vs " + std::to_string(content.size()) + "); ";
  }
  for (const auto& [rel, content] : got)
    if (!want.count(rel)) out += "extra " + rel + "; ";
  return out;
}

inline std::vector<std::string> TempLeftovers(const std::string& root) {
  std::vector<std::string> found;
  if (!fs::exists(root)) return found;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    if (IsScratch(name)) found.push_back(e.path().string());
  }
  return found;
}

}  // namespace kvtest
