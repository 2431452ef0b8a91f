#pragma once
// Records the calls that change files and folders below one root folder,
// made by this process while a recording runs: every create, write (with its
// data), truncation, rename, removal, new folder, link, change of mode or
// times, and every flush (fsync, fdatasync, syncfs, sync_file_range). The
// calls are taken at the C library (Interpose.c), so that the record holds
// what the engine asked of the kernel, whichever of its layers asked.
//
// The recorder keeps an image of the root's tree, taken when the recording
// starts and changed by each recorded call, which names the file each call
// works on (a descriptor's file keeps its identity through renames). At the
// end the image is compared with the disk: a call the recorder missed shows
// as a difference.
#include <time.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kvcs {

struct Inode {
  char type = 'f';   // f: regular file, d: folder, l: symbolic link
  std::string data;  // content of a file, target of a link
  uint32_t mode = 0644;
  struct timespec mtime {};
};

// A tree below the root: relative path -> inode id; the root itself is not named.
struct Image {
  std::map<std::string, int> names;
  std::vector<Inode> inodes;
};

enum class Kind : uint8_t {
  Create,
  Mkdir,
  Symlink,
  Rename,
  Exchange,
  Unlink,
  Rmdir,
  Link,
  SetAttr,  // the tree and inodes: journalled
  Write,
  Truncate,  // file data
  Fsync,
  Fdatasync,
  Syncfs,
  SyncRange,  // flushes
};

struct Op {
  Kind kind = Kind::Create;
  int inode = -1;            // the file the call works on (new id for Create, Mkdir, Symlink)
  std::string path;          // relative to the root
  std::string path2;         // the new name of Rename, Exchange and Link
  uint64_t offset = 0;       // Write: where; Truncate: the new size
  std::string data;          // Write: the bytes; Symlink: the target
  uint32_t mode = 0;         // SetAttr, Create, Mkdir
  struct timespec mtime {};  // the inode's time after the call
  bool onFolder = false;     // Fsync of a folder
  std::string call;          // the C library's call, for reports
};

inline bool IsTreeOp(Kind k) { return k <= Kind::SetAttr; }
inline bool IsDataOp(Kind k) { return k == Kind::Write || k == Kind::Truncate; }
inline bool IsFlush(Kind k) { return k >= Kind::Fsync; }

// Applies one call to an image (the inode ids of new files come with the call).
void Apply(Image& image, const Op& op);

// The tree below root as it is on disk (regular files, folders, links).
Image Scan(const std::string& root);
// Replaces everything below root with image.
void Materialize(const Image& image, const std::string& root);
// The differences of two trees (names, kinds, contents, modes), empty when equal.
std::string CompareImages(const Image& got, const Image& want, bool withTimes);

// Starts recording the calls below root (an absolute path without symbolic
// links), with the tree as it stands now.
void StartRecording(const std::string& root);
// Ends the recording: the calls in the order they completed, and the image they lead to.
std::vector<Op> StopRecording(Image& initial, Image& final);

std::string Describe(const Op& op);

}  // namespace kvcs
