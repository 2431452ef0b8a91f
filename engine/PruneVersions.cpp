#include "engine/PruneVersions.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/Executor.h"
#include "engine/FsHelpers.h"
#include "engine/MirrorPlanner.h"
#include "engine/RunControl.h"
#include "platform/os/Clock.h"
#include "platform/os/Files.h"

namespace velm {

namespace {

constexpr int64_t kMsPerDay = 86400000;

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

int Digits(std::wstring_view s, size_t pos, size_t n) {
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) v = v * 10 + (s[i] - L'0');
  return v;
}

struct Candidate {
  int64_t time;  // ms since 1970 of the stamp's local time
  std::wstring name;
};

}  // namespace

bool ParseVersionStamp(std::wstring_view name, kv::os::LocalTime& out) {
  if (name.size() != 17) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    wchar_t c = name[i];
    if (i == 4 || i == 7) {
      if (c != L'-') return false;
    } else if (i == 10) {
      if (c != L'_') return false;
    } else if (c < L'0' || c > L'9') {
      return false;
    }
  }
  kv::os::LocalTime t;
  t.year = Digits(name, 0, 4);
  t.month = Digits(name, 5, 2);
  t.day = Digits(name, 8, 2);
  t.hour = Digits(name, 11, 2);
  t.minute = Digits(name, 13, 2);
  t.second = Digits(name, 15, 2);
  t.millisecond = 0;
  // The range of a Windows system time, and only dates that exist: the
  // conversion below would otherwise roll 31 April over into May.
  if (t.year < 1601 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > DaysInMonth(t.year, t.month) ||
      t.hour > 23 || t.minute > 59 || t.second > 59) {
    return false;
  }
  out = t;
  return true;
}

int PruneVersions(const std::wstring& root, const MirrorOptions& options, RunControl* control) {
  if (options.keepDays < 1 && options.keepCount < 1) return 0;
  const std::wstring folder = JoinPath(root, kVersionsFolderName);
  DirListing listing;
  if (!ListDirectory(folder, listing)) return 0;

  std::vector<Candidate> candidates;
  for (const auto& [key, entry] : listing) {
    if (!entry.stat.isDir || entry.stat.isReparse) continue;
    kv::os::LocalTime t;
    int64_t ms;
    if (!ParseVersionStamp(entry.name, t) || !kv::os::UnixMsFromLocalTime(t, ms)) continue;
    candidates.push_back(Candidate{ms, std::wstring(entry.name)});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.time > b.time; });

  const int64_t now = kv::os::NowUnixMs();
  const int64_t ageLimit = static_cast<int64_t>(std::max(options.keepDays, 0)) * kMsPerDay;
  int removed = 0;
  for (size_t i = 0; i < candidates.size(); ++i) {
    bool tooMany = options.keepCount >= 1 && i >= static_cast<size_t>(options.keepCount);
    bool tooOld = options.keepDays > 0 && candidates[i].time < now - ageLimit;
    if (!tooMany && !tooOld) continue;
    if (!WaitWhilePaused(control)) break;
    uint32_t error = 0;
    if (DeleteTree(JoinPath(folder, candidates[i].name), control, error)) ++removed;
    if (IsCancelled(control)) break;
  }
  if (removed > 0) (void)kv::os::RemoveFolder(folder);  // goes only when nothing is left in it
  return removed;
}

}  // namespace velm
