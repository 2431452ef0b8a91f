#pragma once
// The states a power cut can leave on the device, from a recorded run
// (Recorder.h), under the model of ext4 in its default mode stated in
// CrashStates.cpp.
#include <cstdint>
#include <string>
#include <vector>

#include "crashstates/Recorder.h"

namespace kvcs {

struct CrashState {
  size_t point = 0;     // the crash came after this many calls had completed
  size_t treeKept = 0;  // of the tree calls made by then, the journal holds the first treeKept
  std::string torn;     // the files whose data the cut left other than it was last written
  Image image;
};

struct CrashStates {
  std::vector<CrashState> states;  // distinct states, in the order found (or a seeded sample of them)
  size_t distinct = 0;             // distinct states found, before any sampling
  bool sampled = false;
};

struct GenerateOptions {
  size_t perCut = 16;    // data choices taken per crash point and journal length; more are sampled
  size_t maxStates = 0;  // 0: every distinct state; else a seeded sample of this many
  uint64_t seed = 1;
};

CrashStates Generate(const Image& initial, const std::vector<Op>& ops, const GenerateOptions& options);

// The trace with its protocol broken on purpose: "no-flush-before-rename"
// drops every flush of a file's data (fsync and fdatasync of files, syncfs),
// so renames and the journal's order are all that is left. Empty: unchanged.
std::vector<Op> Break(const std::vector<Op>& ops, const std::string& how);

// The crash point and journal length in words, for reports.
std::string DescribeState(const CrashState& state, const std::vector<Op>& ops);

}  // namespace kvcs
