#pragma once
// Client of the shadow-copy helper: reads files that other programs hold open
// through a separate helper program, reached over a local socket in the
// user's runtime folder. Either the helper's service listens on the fixed
// socket "KelvaroVssSvc", or the client starts a private helper once per
// process on a socket of its own.
//
// No helper ships with the program. Without one (no service socket and no
// helper program, or the helper cannot be started) the session records the
// failure and fails fast for later files, and reads report error 0, so that
// the caller keeps the error that made it ask (see VssSession::IsHelperUnavailable).
//
// Protocol (integers little-endian): every request is a 12-byte header,
// "KVVS", u16 type (VssRequest), u16 0, u32 payload length, then the payload.
// Paths travel as UTF-16LE without terminator.
//   1 PrepareVolume  volume root             -> u32 error
//   2 OpenFile       full path               -> u32 error, u64 id, u64 size, u64 FILETIME, u32 attributes
//   3 Read           u64 id, u32 max bytes   -> u32 error, u32 length, length bytes (0 = end of file)
//   4 CloseFile      u64 id                  -> u32 (not interpreted)
//   5 EndSession     -                       -> u32 (not interpreted)
// Helper command lines: "--start-service", "--stop-service", and
// "--pipe <socket path> --parent-pid <pid>" for a private helper.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/os/LocalSocket.h"

namespace velm {

struct RunControl;

enum class VssRequest : uint16_t {
  PrepareVolume = 1,
  OpenFile = 2,
  Read = 3,
  CloseFile = 4,
  EndSession = 5,
};

inline constexpr char kVssMagic[4] = {'K', 'V', 'V', 'S'};
inline constexpr size_t kVssHeaderSize = 12;
inline constexpr uint32_t kVssMaxChunk = 1048576;  // bytes asked for per Read, and the most accepted
inline constexpr wchar_t kVssServiceName[] = L"KelvaroVssSvc";
inline constexpr wchar_t kVssHelperName[] = L"KelvaroVssHelper";

// Receives the file's bytes chunk by chunk; false stops the transfer.
using VssSink = std::function<bool(const uint8_t* data, size_t length)>;

// One per run; used by one thread at a time. Not copyable or movable: it may
// point at the process-wide connection to the private helper.
class VssSession {
 public:
  VssSession() = default;
  ~VssSession();  // ends the session (End)
  VssSession(const VssSession&) = delete;
  VssSession& operator=(const VssSession&) = delete;

  // Reads the file at path (absolute) from a shadow copy into sink. True when
  // the whole file was delivered; size, lastWrite (FILETIME) and attributes
  // then hold the helper's values. False with error set otherwise: 50 when the
  // path cannot be mapped to a volume, the helper's or the connection's error,
  // 13 for a chunk above kVssMaxChunk, 1235 when the sink stopped, and 0 when
  // no helper is available.
  bool ReadLockedFile(const std::wstring& path, const VssSink& sink, uint64_t& size, uint64_t& lastWrite,
                      uint32_t& attributes, int32_t& error);

  // Sends EndSession when connected, closes a connection the session owns,
  // and returns to the unconnected state. A failed session stays failed.
  void End();

  // Finds or starts the helper and connects. A failure is remembered: every
  // later call of this session fails at once with the same error.
  bool Connect(int32_t& error);
  // Connects and asks the helper for a shadow copy of path's volume.
  bool PrepareVolume(const std::wstring& path, int32_t& error);

  bool IsConnected() const { return connected_; }
  bool OwnsPipe() const { return ownsPipe_; }
  bool HasFailed() const { return failed_; }
  int32_t Error() const { return error_; }
  // The connection failed because there is no helper to ask: neither the
  // service nor a helper program could be reached or started.
  bool IsHelperUnavailable() const { return failed_ && unavailable_; }

 private:
  void Fail(int32_t error, bool unavailable);
  // After a broken exchange the stream cannot be trusted to be in step:
  // close the connection so the next file starts on a fresh one.
  void Drop();

  kv::os::LocalSocket* pipe_ = nullptr;  // ownPipe_ or the shared private-helper connection
  bool ownsPipe_ = false;
  bool connected_ = false;
  bool failed_ = false;
  int32_t error_ = 0;
  bool unavailable_ = false;
  kv::os::LocalSocket ownPipe_;
};

// Copies source to target through the session's shadow copy: writes
// target + ".vss.tmp", gives it the reported modification time (and takes
// the write permission away for a read-only file), flushes it and renames it
// over target. Waits while control is paused; a cancel ends with 1235.
// bytesPerSecond 0 is unlimited. True when target was written. On failure no
// temporary file is left; error is 0 when there was no helper to ask, so the
// caller reports its own error.
bool VssCopyFile(VssSession& session, const std::wstring& source, const std::wstring& target, RunControl* control,
                 uint64_t bytesPerSecond, uint64_t& bytesWritten, int32_t& error);

// At program exit: ends the private helper's connection and waits for it,
// and stops the helper's service when this process used it.
void VssShutdown();

// ---- building blocks -------------------------------------------------------

bool VssWriteAll(kv::os::LocalSocket& pipe, const void* data, size_t length);
bool VssSendRequest(kv::os::LocalSocket& pipe, VssRequest type, const void* payload, uint32_t length);

// Makes sure the service is running when it can be: true (and the service
// counted as used) when its socket accepts a connection, or when the helper
// program, started once per process with "--start-service", ends with exit
// code 0 within 10 s.
bool EnsureVssService();

// Maps an absolute path to the form the helper opens (the containing folder
// with its symbolic links resolved, then the name) and the mount point that
// holds it. False for a relative path or one whose folder cannot be resolved.
bool VssMapPath(const std::wstring& path, std::wstring& mapped, std::wstring& volumeRoot);

// The helper program beside this program's executable; empty when the
// executable's path cannot be read.
std::wstring VssHelperPath();
// "/" for an absolute path, empty otherwise: the fallback volume root.
std::wstring DriveRootOf(const std::wstring& path);

// Socket paths in the user's runtime folder.
std::wstring VssServiceSocketPath();
std::wstring VssPrivateSocketPath(uint32_t processId, uint64_t tickCount);

}  // namespace velm
