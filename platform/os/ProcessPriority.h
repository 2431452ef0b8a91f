#pragma once
// Background processing mode of the calling thread: idle I/O class and the
// batch scheduling policy, both of which the thread can undo without
// privileges. Failures are ignored; the mode is a courtesy to the desktop.
namespace kv::os {

// Idle I/O class (ioprio_set) and SCHED_BATCH for the calling thread.
void EnterBackgroundMode();
// Best-effort I/O class at its default level and SCHED_OTHER for the calling thread.
void LeaveBackgroundMode();

// For checks: the calling thread's I/O class (1 real-time, 2 best-effort,
// 3 idle; 0 when none was set or it cannot be read) and its scheduling
// policy (sched_getscheduler; -1 on failure).
int CurrentIoPriorityClass();
int CurrentSchedulingPolicy();

}  // namespace kv::os
