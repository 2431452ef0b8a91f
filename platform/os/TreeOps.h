#pragma once
// Operations on whole entries and trees: moving without ever replacing
// what is at the destination, deleting a tree without following a link out
// of it, and the permission tweaks that deleting and copying need.
//
// Like the rest of the layer, every function returns false on failure with
// the thread's last error (GetLastError) set to the mapped Win32 code, and
// consults the fault-injection seam: Stat, List and ReadDir while a tree is
// examined, Remove before each removal, Rename before a move, Mkdir when a
// move across file systems creates a folder, SetInfo before permissions are
// changed.
#include <cstdint>
#include <functional>
#include <string>

namespace kv::os {

// Renames from to to when nothing is at to: 183 when something is there
// (also a dangling link), 17 when the two lie on different file systems.
// Uses renameat2 with RENAME_NOREPLACE; where the file system lacks it, a
// file is linked under the new name and unlinked under the old one, and a
// folder (or a file on a file system without hard links) is renamed after a
// check that the name is free.
bool RenameNoReplace(const std::wstring& from, const std::wstring& to);

// Gives the file at from a second name, to, when nothing is at to (183 when
// something is). 50 when the file system has no hard links (FAT, exFAT),
// 17 across file systems; the caller then moves instead.
bool LinkNoReplace(const std::wstring& from, const std::wstring& to);

// RenameNoReplace, and across file systems a copy of the entry (a folder
// with everything below it; files keep time and mode, links are recreated,
// not followed) that never replaces anything, followed by the deletion of
// the original. A copy that fails part-way is removed again and the original
// stays. When only the deletion of the original fails, the copy stays (the
// original may already be partly gone) and the deletion's error is reported.
bool MoveNoReplace(const std::wstring& from, const std::wstring& to);

// Asked before each entry of a tree; false stops the walk.
using TreeContinueFn = std::function<bool()>;

// Removes path and, for a folder, everything below it. An absent path is
// success. Nothing is followed: a symbolic link (to a folder or anything
// else), a FIFO, socket or device file is unlinked, never entered or opened,
// and a folder that holds a mount point (another file system) is not entered
// either, so a deletion never leaves the tree. A folder's entries are removed
// in the order of their lower-cased names; the owner gets read, write and
// search permission on each folder whose entries are to be removed. A failed
// entry does not stop the walk, but the folders above it stay and the call
// fails with the first error. When keepGoing answers false, the call stops
// at once and fails with 1235; *stopped (when given) is then set.
bool DeleteTree(const std::wstring& path, const TreeContinueFn& keepGoing = {}, bool* stopped = nullptr);

// Gives the owner write permission on a file or folder that lacks it; links
// and other special entries are left alone. True when nothing was to do.
bool ClearReadOnly(const std::wstring& path);

// Sets the permission bits (07777) of a file or folder; a symbolic link is
// refused with 50 instead of being followed.
bool SetPermissions(const std::wstring& path, uint32_t mode);

// Gives the folder target the permission bits (07777) and the access and
// modification times (nanoseconds) of the folder source. Neither may be a
// symbolic link (50). Each step is tried even when the other fails; false
// with the first error.
bool CopyFolderTimeAndMode(const std::wstring& source, const std::wstring& target);

// True when path is a folder or a symbolic link to one.
bool IsFolderOrLinkToFolder(const std::wstring& path);

}  // namespace kv::os
