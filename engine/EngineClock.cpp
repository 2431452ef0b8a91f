#include "engine/EngineClock.h"

#include "platform/os/Clock.h"

namespace velm {

std::uint64_t EngineClock::MonotonicNow() const {
  // 0 means "no time" in the engine's per-backup fields, so never hand it out.
  std::uint64_t now = monotonicMs ? monotonicMs() : kv::os::TickCountMs();
  return now == 0 ? 1 : now;
}

std::int64_t EngineClock::WallNow() const { return wallMs ? wallMs() : kv::os::NowUnixMs(); }

}  // namespace velm
