#pragma once
// ZIP output of a backup: instead of mirroring, a run packs the filtered
// content of the source folder into one archive in the target. The archive
// is written under the name archive + ".tmp" and moved over the previous
// archive only when it is complete, so a cancelled or failed run leaves the
// previous archive as it was and no temporary file behind.
//
// Entries are named by their path relative to the source ('/' between
// folders) in UTF-8, carry the source's modification time and permission
// bits, and are encrypted with the traditional PKWARE scheme when the pair
// has a password. Files whose extension says they are compressed already are
// stored. Folders produce no entries. Symbolic links, FIFOs, sockets and
// devices are never packed or followed. Files that other programs hold open
// are read from a shadow copy when the backup asks for it.
//
// Runs on the engine's scheduler thread (under RunGate()); the progress
// function is called on that thread.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/Executor.h"
#include "engine/MirrorEngine.h"
#include "engine/MirrorOptions.h"
#include "engine/RunControl.h"

namespace kv::os {
struct LocalTime;
}

namespace velm {

// Code of a file whose entry or data the archive writer refused.
inline constexpr std::int32_t kZipEntryRefusedError = 29;  // ERROR_WRITE_FAULT
// Size of the one read buffer of a run.
inline constexpr std::size_t kZipReadBufferSize = 1048576;
// Size of the archive writer's output buffer.
inline constexpr std::size_t kZipWriteBufferSize = 1048576;
// Least time between two progress reports that are not forced.
inline constexpr std::uint64_t kZipProgressIntervalMs = 60;
// Retry waiting that one ZIP run may spend on files that cannot be opened.
inline constexpr std::uint64_t kZipRetryBudgetMs = 60000;

// The archive's full path. A target ending in ".zip" (any case) names the
// archive itself; otherwise the target is a folder and the archive is named
// after the source folder's last component ("Backup" for the root) plus
// ".zip". With timestamp, "_YYYY-MM-DD_HHMMSS" of the local time goes before
// the extension.
std::wstring ZipArchivePath(const std::wstring& source, const std::wstring& target, bool timestamp);
// The same with the time stamp taken from the given local time.
std::wstring ZipArchivePath(const std::wstring& source, const std::wstring& target, bool timestamp,
                            const kv::os::LocalTime& time);

// True when the text from the last '.' of relPath is one of the extensions
// of already-compressed formats (compared without regard to case); such
// files are stored, not deflated.
bool IsCompressedExtension(std::wstring_view relPath);

// Writes one ZIP backup of resolved.src into the archive that
// ZipArchivePath(resolved.src, resolved.dst, resolved.zipTimestamp) names,
// with the effective options' filters, retries, shadow-copy fallback and rate
// limit, zipLevel (-1 zlib's default, 0 store) and zipPassword. control,
// progress and stats may be null (stats: then counted internally only);
// failedSide is set to "src" (source missing or not a folder) or "dst" (the
// archive could not be written or moved into place). True when the archive
// was completed and moved into place; files that failed are counted in
// stats (failed, first error, errors) and do not make the result false.
// Cancelled: false with failedSide untouched and nothing changed.
// Matches ArchiveRunnerFn, so it can be installed with SetArchiveRunner.
bool RunZipBackup(const MirrorPair& resolved, const MirrorOptions& options, RunControl* control,
                  const ProgressFn* progress, RunStats* stats, std::wstring* failedSide);

}  // namespace velm
