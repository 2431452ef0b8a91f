#pragma once
// The program's error vocabulary: Windows error numbers, which are stored in
// history files and shown to users. Linux calls report errno; the layer maps
// it to these numbers and keeps the last one per thread, as callers of the
// layer expect ("the code of the last failed call").
#include <cstdint>
#include <string>

namespace kv::os {

enum : uint32_t {
  kErrSuccess = 0,
  kErrInvalidFunction = 1,
  kErrFileNotFound = 2,
  kErrPathNotFound = 3,
  kErrTooManyOpenFiles = 4,
  kErrAccessDenied = 5,
  kErrInvalidHandle = 6,
  kErrNotEnoughMemory = 8,
  kErrInvalidData = 13,
  kErrWriteProtect = 19,
  kErrNotReady = 21,
  kErrCrc = 23,
  kErrWriteFault = 29,
  kErrSharingViolation = 32,
  kErrLockViolation = 33,
  kErrHandleEof = 38,
  kErrNotSupported = 50,
  kErrBadNetPath = 53,
  kErrNetNameDeleted = 64,
  kErrNotSameDevice = 17,
  kErrFileExists = 80,
  kErrInvalidParameter = 87,
  kErrBrokenPipe = 109,
  kErrDiskFull = 112,
  kErrSemTimeout = 121,
  kErrInvalidName = 123,
  kErrDirNotEmpty = 145,
  kErrBadPathname = 161,
  kErrAlreadyExists = 183,
  kErrFilenameExcedRange = 206,
  kErrFileTooLarge = 223,
  kErrPipeBusy = 231,
  kErrNoData = 232,
  kErrPipeNotConnected = 233,
  kErrMoreData = 234,
  kErrDirectory = 267,
  kErrOperationAborted = 995,
  // Windows: the opened file was altered from outside and is no longer
  // valid. Here: the source changed (size, time or change time) while it
  // was being copied, so the copy may mix two versions and is not used.
  kErrFileChanged = 1006,
  kErrIoDevice = 1117,
  kErrTooManyLinks = 1142,
  kErrServiceNotActive = 1062,
  kErrProcessAborted = 1067,
  kErrCancelled = 1223,
  kErrRequestAborted = 1235,
  kErrInternalError = 1359,
  kErrDiskQuotaExceeded = 1295,
  kErrTimeout = 1460,
  kErrCantResolveFilename = 1921,
  // The program's own codes (bit 29, which Windows leaves to applications):
  // the target's file system refuses a name that the source holds, and a
  // name that the target already holds in another spelling (a file system
  // that does not tell case apart).
  kErrNameNotAllowed = 0x20000001,
  kErrNameTakenInOtherCase = 0x20000002,
  // An entry is a file on the sending side and a folder on the receiving
  // side, or the other way round, and the folder or file in the way was not
  // moved aside: the run says which is which.
  kErrFileWhereFolderIs = 0x20000003,  // a file in the source, a folder (or link) in the target
  kErrFolderWhereFileIs = 0x20000004,  // a folder in the source, a file (or link) in the target
  // The trash was asked for on a drive that has none this user can use
  // (platform/os/Trash.h); the entry stays where it is.
  kErrNoTrash = 0x20000005,
  // Below a backup's root a symbolic link stands where the run found a
  // folder or a file: it is not followed (platform/os/Beneath.h).
  kErrChangedDuringRun = 0x20000010,
};

uint32_t GetLastError();
void SetLastError(uint32_t code);

// errno to the vocabulary. ENOENT gives 2; callers that know a parent
// component is missing use 3 (see Win32FromErrnoForPath).
uint32_t Win32FromErrno(int err);
// Like Win32FromErrno, but ENOENT becomes 3 when the folder that should hold
// the path does not exist, as Windows distinguishes the two, and a link met
// below a guarded root (ELOOP) is kErrChangedDuringRun.
uint32_t Win32FromErrnoForPath(int err, const std::string& bytePath);
// Records errno (mapped) as the thread's last error and returns the code.
uint32_t SetLastErrorFromErrno(int err);
uint32_t SetLastErrorFromErrno(int err, const std::string& bytePath);

// The code for a call that was to bring a new entry into being under
// bytePath (a create, mkdir, rename or link onto it) and failed with err.
// A refusal (EPERM, EACCES, EINVAL, EILSEQ) of a name that does not exist in
// a folder where another, harmless name can be created is the file system
// refusing this name: kErrNameNotAllowed. An entry of the other kind in the
// way (EISDIR, ENOTDIR, ENOTEMPTY) that the folder holds only in another
// spelling is kErrNameTakenInOtherCase. Anything else as
// Win32FromErrnoForPath; EEXIST stays kErrAlreadyExists, which callers test
// for (AlreadyExistsCode tells the user's case apart).
uint32_t Win32FromErrnoForNewName(int err, const std::string& bytePath);
// For a report to the user of kErrAlreadyExists on creating bytePath:
// kErrNameTakenInOtherCase when its folder holds the name only in another
// spelling (a target that does not tell case apart), else kErrAlreadyExists.
uint32_t AlreadyExistsCode(const std::string& bytePath);
// The name of the entry beside path that equals path's last component but
// for case ("Case.txt" for ".../case.txt"); empty when there is none.
std::wstring OtherSpelling(const std::wstring& path);

}  // namespace kv::os
