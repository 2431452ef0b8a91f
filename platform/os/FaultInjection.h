#pragma once
// Test seam of the operating-system layer: makes a chosen operation fail with
// a chosen error code, so that retries, fallbacks and clean-up paths run for
// real. Every file, folder and socket operation of the layer consults it
// before it acts; with no rule armed the check is one relaxed atomic load.
//
// A rule matches a call when the operation is the same and the path filter
// (if any) accepts the call's path. Matching calls are counted per rule from
// the moment it is armed; the rule fires from the `atCall`-th matching call on,
// `times` times in all. A firing call fails as the real one would: it sets the
// thread's last error to the rule's code and reports failure.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kv::os {

enum class FaultOp : uint8_t {
  Open,     // opening a file (for reading, or creating the temporary file of an atomic write)
  Read,     // one read call
  Write,    // one write call
  Fsync,    // flushing a file to the device
  Close,    // closing a written file (where close reports delayed write errors)
  Rename,   // moving with replace; both the old and the new path are offered to the filter
  Stat,     // one stat of a path
  List,     // opening a folder for listing
  ReadDir,  // reading the next entry of an open folder (a listing failing part-way)
  Mkdir,    // creating one folder
  Remove,   // removing a file or an empty folder
  Copy,     // copying a file's content (used by the copy engine)
  Socket,   // connecting, sending or receiving on a local socket
  SetInfo,  // setting times, mode or ownership
  SyncFs,   // flushing a whole file system at once; the path is a file on it
};

inline constexpr uint32_t kFaultAlways = UINT32_MAX;

struct FaultRule {
  FaultOp op = FaultOp::Open;
  uint32_t code = 5;          // the error code the operation fails with
  uint32_t atCall = 1;        // start firing at this matching call (1 = the first)
  uint32_t times = 1;         // how often the rule fires; kFaultAlways: every call from atCall on
  std::wstring pathContains;  // when not empty: only paths containing this text match
  std::wstring pathExact;     // when not empty: only exactly this path matches
};

// Arms a rule and returns its id (ids are unique for the process lifetime).
int ArmFault(const FaultRule& rule);
// How often the rule with this id has fired (0 for an unknown id).
uint32_t FaultsFired(int id);
// Disarms every rule and removes the observer.
void ClearFaults();

// Told of every consulted operation, after the rules had their say (fired:
// the call fails), so that a test can check the order of the layer's calls.
// Called outside the seam's lock, from whichever thread made the call; it
// must not call into the layer itself. An empty one removes it.
using FaultObserver = std::function<void(FaultOp op, std::wstring_view path, std::wstring_view otherPath, bool fired)>;
void SetFaultObserver(FaultObserver observer);

// Consulted by the layer's operations. True when a rule fires for this call:
// the thread's last error is then set and the caller must fail. otherPath is
// the second path of two-path operations (rename); a path filter accepts the
// call when either path matches.
bool InjectedFault(FaultOp op, std::wstring_view path, std::wstring_view otherPath = {});

// Clears all rules (and the observer) when it goes out of scope, so a failing test leaves no rule
// armed for the next one.
class FaultScope {
 public:
  FaultScope() = default;
  ~FaultScope() { ClearFaults(); }
  FaultScope(const FaultScope&) = delete;
  FaultScope& operator=(const FaultScope&) = delete;
};

}  // namespace kv::os
