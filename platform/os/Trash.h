#pragma once
// The user's trash: the freedesktop.org trash, reached through GIO. A file
// on the home file system goes to $XDG_DATA_HOME/Trash; one on another file
// system to that file system's own trash folder, when GIO finds or can
// create one.
#include <string>

namespace kv::os {

// Moves path (a file, a folder with its content, or a link itself, never
// what it points at) into the trash. False with the thread's last error set:
// 50 when the path's file system has no trash this user can use (GIO's "not
// supported", as for system-internal mounts or a mount without a trash
// folder, or GIO itself missing) — the entry then stays where it is; 206 when the path is longer
// than PATH_MAX; 2 or 3 when it is missing; 5 when access is denied or GIO
// gives no more specific reason; the matching code for GIO's other errors.
// Consults the fault seam as a removal (FaultOp::Remove).
bool MoveToTrash(const std::wstring& path);

}  // namespace kv::os
