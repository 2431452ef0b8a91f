#pragma once
// Files and folders: stat, folder listing, whole-file reading, atomic
// replacement, folder creation, removal and renaming.
//
// Paths are wide text; they reach Linux through WideToBytes, so a name read
// from a listing opens the same file again even when it is not valid UTF-8.
// Every function returns false on failure and sets the thread's last error
// (GetLastError) to the mapped Win32 code. Symbolic links, FIFOs, sockets and
// device files are reparse points here: stat and listing never follow them.
// Every operation consults the fault-injection seam (FaultInjection.h).
#include <time.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::os {

// Win32 attribute bits, as the engine stores and compares them.
enum : uint32_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrDirectory = 0x10,
  kAttrNormal = 0x80,
  kAttrReparsePoint = 0x400,
};

struct FileInfo {
  bool exists = false;
  bool isDir = false;
  bool isReparse = false;    // symbolic link, FIFO, socket, character or block device
  uint64_t size = 0;         // bytes of a regular file; 0 for folders and reparse points
  uint64_t lastWrite = 0;    // modification time as FILETIME (100-ns ticks since 1601 UTC)
  uint32_t attributes = 0;   // Win32 bits (see Win32Attributes)
  uint32_t mode = 0;         // st_mode: type and permission bits
  uint64_t device = 0;       // st_dev
  uint64_t inode = 0;        // st_ino
  struct timespec mtime {};  // modification time with full nanoseconds
};

// The Win32 attributes of an entry: directory for folders, reparse point for
// the special kinds above, hidden for a name beginning with "." (other than
// "." and ".."), read-only when the owner may not write; normal when none of
// these holds. The system attribute has no Linux source and is never set.
uint32_t Win32Attributes(uint32_t mode, std::wstring_view name);

// One lstat of path (a final symbolic link is described, not followed).
// Missing: false with 2, or 3 when the containing folder is missing too.
bool GetFileInfo(const std::wstring& path, FileInfo& info);

struct FolderItem {
  std::wstring name;  // as stored on disk, decoded so that it round-trips
  FileInfo info;
};

enum class ListDetail {
  Full,      // every field, from one lstat per entry
  TypeOnly,  // name, exists, isDir, isReparse, attributes, mode (type bits only) and inode;
             // no stat unless the file system does not report entry types
};

// The entries of folder, without "." and "..", in the order the file system
// returns them. The folder itself is never followed when it is a symbolic
// link. On success items is replaced; on any failure, also one part-way
// through the folder, false is returned and items is left as it was, so that
// no caller mistakes a partial listing for a complete one. An entry that
// vanishes between reading its name and its stat is left out.
// Errors: 3 when the folder is missing, 267 when the path is not a folder.
bool ListFolder(const std::wstring& folder, std::vector<FolderItem>& items, ListDetail detail = ListDetail::Full);

// The entries of folder as ListFolder reads them (Full), each handed to visit
// with its name's bytes as stored on disk, valid only during the call; no
// name is decoded and nothing is kept. Before the entries of each read from
// the system, batch learns how many follow and the bytes of their names (an
// entry that vanishes before its stat is not handed on), so that the caller
// can make room for them at once. On a failure, also one part-way through,
// false is returned after some entries may have been handed on: the caller
// then drops what it was given.
using FolderBatch = std::function<void(size_t entries, size_t nameBytes)>;
using FolderVisitor = std::function<void(std::string_view name, const FileInfo& info)>;
bool VisitFolder(const std::wstring& folder, const FolderBatch& batch, const FolderVisitor& visit);

// Reads a whole regular file (a symbolic link to one is followed). Refuses
// files of sizeLimit bytes or more (223) and anything that is not a regular
// file (5, without opening FIFOs or devices). A file that shrinks while it is
// read fails with 38.
bool ReadWholeFile(const std::wstring& path, std::string& bytes, uint64_t sizeLimit = UINT64_MAX);

// Replaces path with bytes so that a reader sees either the old or the new
// content, also after a crash: writes path + ".tmp", flushes it to the
// device, renames it over path and flushes the folder. The new file gets the
// old file's permission bits; a new file gets newFileMode (less the umask).
// On failure the old file is untouched and the temporary file removed; a
// stale temporary file left by an interrupted write is replaced. Concurrent
// writers of the same path must serialise among themselves.
bool WriteFileAtomic(const std::wstring& path, std::string_view bytes, uint32_t newFileMode = 0644);

// As WriteFileAtomic, for a file only its owner may use: a new file gets
// 0600, an old one keeps its owner's rights and loses everybody else's.
bool WritePrivateFileAtomic(const std::wstring& path, std::string_view bytes);
// Takes the group's and others' rights from an open file of the user's own.
void KeepToOwner(int fd);

// Creates one folder; 183 when something exists at the path.
bool CreateFolder(const std::wstring& path, uint32_t mode = 0755);
// Creates path and every missing folder above it. True when path is a
// folder afterwards (also when it was one before; a symbolic link to a folder
// counts); 183 when a file is in the way.
bool CreateFolderTree(const std::wstring& path);
// As CreateFolderTree, for what only the user may read (state, history,
// settings, logs): the folders it creates are 0700; folders that exist from
// ownedFrom down to path (ownedFrom is path or a folder above it) and are
// the user's lose the group's and others' rights, none gains any. With an
// empty ownedFrom (a folder that is not the program's alone), existing
// folders are left as they are.
bool CreatePrivateFolderTree(const std::wstring& path, const std::wstring& ownedFrom = {});
// Removes a file, symbolic link or other non-folder entry.
bool RemoveFile(const std::wstring& path);
// Removes an empty folder; 145 when it is not empty.
bool RemoveFolder(const std::wstring& path);
// Renames from to to, replacing a file at to; 17 across file systems.
bool MoveReplace(const std::wstring& from, const std::wstring& to);
// Flushes a folder's entries to the device, so that a rename or a new name
// in it survives a power cut. A file system that cannot flush folders counts
// as flushed.
bool FlushFolder(const std::wstring& folder);
// True when fsync failed only because the file system does not flush (some
// FUSE and special ones).
bool FsyncUnsupported(int err);

}  // namespace kv::os
