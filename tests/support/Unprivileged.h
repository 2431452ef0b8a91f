#pragma once
// Permission checks that must hold for an ordinary user. Root passes every
// permission check, so when the tests run as root the check runs in a child
// process that has become an unprivileged user and owns the test's folder.
#include <functional>
#include <string>

namespace kvtest {

inline constexpr unsigned kUnprivilegedId = 54321;

// Runs check as an ordinary user: directly when the process is not root,
// else in a forked child with uid and gid kUnprivilegedId, after the folder
// (and everything in it) was handed to that user. The check returns an empty
// text when it holds, else what went wrong; a child that dies says so.
std::string RunUnprivileged(const std::string& ownedFolder, const std::function<std::string()>& check);

}  // namespace kvtest
