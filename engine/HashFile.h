#pragma once
// SHA-256 of a file's content, for comparing files whose size and time match
// and for verifying copies.
#include <cstddef>
#include <string>

namespace velm {

struct RunControl;

// Size of the read buffer each hashing thread keeps for its lifetime.
inline constexpr std::size_t kHashBufferSize = 1048576;

// Streams the regular file at path through SHA-256 and stores the digest in
// out as 64 lower-case hexadecimal digits. out is emptied first and stays
// empty on failure. Never follows a symbolic link and never opens anything
// but a regular file (a FIFO or device is refused without blocking; last
// error 5). Waits on control before every read; a cancel fails the hash with
// 1223. Other failures leave the mapped error as the thread's last error.
// Reads at most the size the file had when it was opened, so that a file
// that keeps growing is hashed as far as that.
bool HashFile(const std::wstring& path, std::wstring& out, RunControl* control);

}  // namespace velm
