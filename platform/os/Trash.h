#pragma once
// The user's trash in the freedesktop.org form, done here rather than by a
// library that takes a path: the entry is moved from its folder's
// descriptor, so a link swapped into the path after it was checked is never
// followed. An entry on the file system of $XDG_DATA_HOME goes to
// $XDG_DATA_HOME/Trash; one on another file system to that file system's
// $topdir/.Trash/$uid (when $topdir/.Trash is a sticky folder, not a link) or
// else $topdir/.Trash-$uid, each made when missing. Every entry gets its
// .trashinfo (Path percent-encoded, DeletionDate in local time) in info/.
#include <string>
#include <string_view>

namespace kv::os {

// Moves path (a file, a folder with its content, or a link itself, never
// what it points at) into the trash under its own name, or under the first
// free "name.2", "name.3", ... (shortened where the name and its
// ".trashinfo" would not fit), never replacing anything there. The
// .trashinfo is written first and removed again when the move fails.
// False with the thread's last error set: kErrNoTrash when the path's
// file system has no trash this user can use (a system folder's mount such
// as "/" or "/var", a pseudo file system, or a top folder where neither
// trash folder can be made or is the user's own) — the entry then stays
// where it is; 206 when the path is longer than PATH_MAX; 2 when the entry
// is missing, 3 when its folder is; kErrChangedDuringRun for a link met
// below a guarded root; kErrAlreadyExists when all of 10 000 names are
// taken; the matching code of the failed call otherwise.
// Consults the fault seam as a removal (FaultOp::Remove) before it looks
// at anything, and as a rename (FaultOp::Rename, the path and the place in
// the trash) right before the move.
bool MoveToTrash(const std::wstring& path);

// The freedesktop.org percent-encoding of a .trashinfo's Path: every byte
// but ASCII letters, digits, "-_.~" and "/" as %XX.
std::string TrashInfoEscape(std::string_view bytes);

}  // namespace kv::os
