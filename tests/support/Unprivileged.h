#pragma once
// Permission checks that must hold for an ordinary user. Root passes every
// permission check, so when the tests run as root the check runs in a child
// process that has become an unprivileged user and owns the test's folder.
#include <functional>
#include <string>
#include <vector>

namespace kvtest {

inline constexpr unsigned kUnprivilegedId = 54321;
// A second ordinary user, who owns nothing of the test's.
inline constexpr unsigned kOtherUserId = 54322;

// Runs check as an ordinary user: directly when the process is not root,
// else in a forked child with uid and gid kUnprivilegedId, after the folder
// (and everything in it) was handed to that user. The check returns an empty
// text when it holds, else what went wrong; a child that dies says so.
std::string RunUnprivileged(const std::string& ownedFolder, const std::function<std::string()>& check);

// The paths (files and folders) that the user kOtherUserId can read or list,
// one a line; empty when each was refused. Needs root to become that user;
// without it, a path counts as readable when its group or others have any
// right on it.
std::string ReadableByOtherUser(const std::vector<std::string>& paths);

}  // namespace kvtest
