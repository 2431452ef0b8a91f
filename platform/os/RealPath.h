#pragma once
// The canonical form of a path as the file system sees it: symbolic links,
// "." and ".." resolved, and for a path that does not exist (yet) through its
// longest existing ancestor, so that two spellings of one folder, or a folder
// reached through a link, compare as one.
#include <cstdint>
#include <string>

namespace kv::os {

struct RealPathParts {
  // Canonical absolute path of the longest leading part of the path that
  // resolves; at least "/" for an absolute path. Empty only when nothing
  // resolves (an empty path, or a relative one whose current folder is gone).
  std::wstring existing;
  // The components after it, '/'-separated, without a leading or trailing
  // '/', with "." dropped and ".." applied lexically (as creating the missing
  // folders one by one would apply them). Empty when the whole path exists.
  std::wstring rest;
};

// Relative paths are taken relative to the current folder. Never fails; the
// parts describe as much of the path as resolves.
RealPathParts ResolveRealPath(const std::wstring& path);

// existing + "/" + rest, or existing alone when rest is empty.
std::wstring JoinRealPath(const RealPathParts& parts);

// Device and inode of what path names, following symbolic links. False (with
// the thread's last error set) when it cannot be examined.
bool GetFileIdentity(const std::wstring& path, uint64_t& device, uint64_t& inode);

}  // namespace kv::os
