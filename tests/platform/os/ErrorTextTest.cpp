#include "platform/os/ErrorText.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>

#include "platform/os/Error.h"
#include "support/TempDir.h"

using namespace kv::os;

TEST(ErrorText, EveryCodeOfTheVocabularyHasBothTexts) {
  const uint32_t codes[] = {
      kErrSuccess,
      kErrInvalidFunction,
      kErrFileNotFound,
      kErrPathNotFound,
      kErrTooManyOpenFiles,
      kErrAccessDenied,
      kErrInvalidHandle,
      kErrNotEnoughMemory,
      kErrWriteProtect,
      kErrNotReady,
      kErrCrc,
      kErrWriteFault,
      kErrInternalError,
      kErrSharingViolation,
      kErrLockViolation,
      kErrHandleEof,
      kErrNotSupported,
      kErrBadNetPath,
      kErrNetNameDeleted,
      kErrNotSameDevice,
      kErrFileExists,
      kErrInvalidParameter,
      kErrBrokenPipe,
      kErrDiskFull,
      kErrSemTimeout,
      kErrInvalidName,
      kErrDirNotEmpty,
      kErrBadPathname,
      kErrAlreadyExists,
      kErrFilenameExcedRange,
      kErrFileTooLarge,
      kErrPipeBusy,
      kErrNoData,
      kErrPipeNotConnected,
      kErrMoreData,
      kErrDirectory,
      kErrOperationAborted,
      kErrIoDevice,
      kErrTooManyLinks,
      kErrServiceNotActive,
      kErrCancelled,
      kErrDiskQuotaExceeded,
      kErrTimeout,
      kErrCantResolveFilename,
  };
  std::set<std::wstring> german, english;
  for (uint32_t code : codes) {
    EXPECT_TRUE(HasErrorMessage(code)) << code;
    std::wstring de = ErrorMessage(code, true);
    std::wstring en = ErrorMessage(code, false);
    EXPECT_NE(de, en) << code;
    EXPECT_EQ(de.find(L"Unbekannt"), std::wstring::npos) << code;
    EXPECT_TRUE(german.insert(de).second) << "German text repeated for " << code;
    EXPECT_TRUE(english.insert(en).second) << "English text repeated for " << code;
  }
}

TEST(ErrorText, KnownTexts) {
  EXPECT_EQ(ErrorMessage(2, true), L"Die Datei wurde nicht gefunden.");
  EXPECT_EQ(ErrorMessage(2, false), L"The system cannot find the file specified.");
  EXPECT_EQ(ErrorMessage(5, true), L"Zugriff verweigert.");
  EXPECT_EQ(ErrorMessage(5, false), L"Access is denied.");
  EXPECT_EQ(ErrorMessage(112, false), L"There is not enough space on the disk.");
}

TEST(ErrorText, UnknownCodeNamesTheNumber) {
  EXPECT_FALSE(HasErrorMessage(4711));
  EXPECT_EQ(ErrorMessage(4711, true), L"Unbekannter Fehler (Code 4711).");
  EXPECT_EQ(ErrorMessage(4711, false), L"Unknown error (code 4711).");
  EXPECT_NE(ErrorMessage(4294967295u, false).find(L"4294967295"), std::wstring::npos);
}

TEST(ErrorMapping, ErrnoToVocabulary) {
  const std::pair<int, uint32_t> cases[] = {
      {0, kErrSuccess},
      {ENOENT, kErrFileNotFound},
      {ENOTDIR, kErrPathNotFound},
      {EACCES, kErrAccessDenied},
      {EPERM, kErrAccessDenied},
      {EBUSY, kErrSharingViolation},
      {ETXTBSY, kErrSharingViolation},
      {ENOSPC, kErrDiskFull},
      {EDQUOT, kErrDiskQuotaExceeded},
      {EXDEV, kErrNotSameDevice},
      {EFBIG, kErrFileTooLarge},
      {ENAMETOOLONG, kErrFilenameExcedRange},
      {ECONNRESET, kErrBrokenPipe},
      {EROFS, kErrWriteProtect},
      {ENOLINK, kErrInvalidFunction},
  };
  for (auto [err, code] : cases) EXPECT_EQ(Win32FromErrno(err), code) << err;
}

TEST(ErrorMapping, MissingParentIsPathNotFound) {
  kvtest::TempDir dir;
  EXPECT_EQ(Win32FromErrnoForPath(ENOENT, dir.sub("missing")), kErrFileNotFound);
  EXPECT_EQ(Win32FromErrnoForPath(ENOENT, dir.sub("nofolder/missing")), kErrPathNotFound);
  EXPECT_EQ(Win32FromErrnoForPath(EACCES, dir.sub("nofolder/missing")), kErrAccessDenied);
  EXPECT_EQ(SetLastErrorFromErrno(ENOSPC), kErrDiskFull);
  EXPECT_EQ(GetLastError(), kErrDiskFull);
}
