#include <gtest/gtest.h>

#include <cwchar>

#include "platform/mfc/Exceptions.h"
#include "platform/os/Error.h"

namespace {

BOOL English() { return FALSE; }

struct EnglishTexts {
  EnglishTexts() { AfxSetLanguageProbe(&English); }
  ~EnglishTexts() { AfxSetLanguageProbe(nullptr); }
};

// Counts destructions, to see whether Delete frees the object.
struct CountedException : CUserException {
  explicit CountedException(BOOL bAutoDelete, int& destroyed) : CUserException(bAutoDelete), m_destroyed(destroyed) {}
  ~CountedException() override { ++m_destroyed; }
  int& m_destroyed;
};

}  // namespace

TEST(Exceptions, AreThrownAsPointersAndDeletedByTheCatcher) {
  struct Case {
    void (*thrower)();
    const CRuntimeClass* cls;
  } cases[] = {
      {[] { AfxThrowMemoryException(); }, RUNTIME_CLASS(CMemoryException)},
      {[] { AfxThrowNotSupportedException(); }, RUNTIME_CLASS(CNotSupportedException)},
      {[] { AfxThrowUserException(); }, RUNTIME_CLASS(CUserException)},
      {[] { AfxThrowArchiveException(CArchiveException::badClass, L"/p/x.kvlprj"); }, RUNTIME_CLASS(CArchiveException)},
      {[] { AfxThrowFileException(CFileException::diskFull, 112, L"/p/x"); }, RUNTIME_CLASS(CFileException)},
  };
  for (const Case& c : cases) {
    try {
      c.thrower();
      ADD_FAILURE() << "nothing thrown";
    } catch (CException* e) {
      EXPECT_EQ(e->GetRuntimeClass(), c.cls);
      e->Delete();
    }
  }
  try {
    AfxThrowArchiveException(CArchiveException::badSchema, L"a.kvlprj");
  } catch (CArchiveException* e) {
    EXPECT_EQ(e->m_cause, CArchiveException::badSchema);
    EXPECT_EQ(e->m_strFileName, L"a.kvlprj");
    e->Delete();
  }

  int destroyed = 0;
  CountedException* heap = new CountedException(TRUE, destroyed);
  heap->Delete();
  EXPECT_EQ(destroyed, 1);
  {
    CountedException onStack(FALSE, destroyed);
    onStack.Delete();  // not made with new: left alone
    EXPECT_EQ(destroyed, 1);
  }
  EXPECT_EQ(destroyed, 2);
}

TEST(Exceptions, OsErrorCodesMapToCauses) {
  struct Case {
    LONG code;
    int cause;
  } cases[] = {
      {0, CFileException::none},
      {2, CFileException::fileNotFound},
      {3, CFileException::badPath},
      {123, CFileException::badPath},
      {4, CFileException::tooManyOpenFiles},
      {5, CFileException::accessDenied},
      {19, CFileException::accessDenied},
      {6, CFileException::invalidFile},
      {32, CFileException::sharingViolation},
      {33, CFileException::lockViolation},
      {112, CFileException::diskFull},
      {38, CFileException::endOfFile},
      {1117, CFileException::hardIO},
      {131, CFileException::badSeek},
      {87, CFileException::genericException},
      {-1, CFileException::genericException},
  };
  for (const Case& c : cases) EXPECT_EQ(CFileException::OsErrorToException(c.code), c.cause) << c.code;
  try {
    CFileException::ThrowOsError(2, L"/gone");
  } catch (CFileException* e) {
    EXPECT_EQ(e->m_cause, CFileException::fileNotFound);
    EXPECT_EQ(e->m_lOsError, 2);
    EXPECT_EQ(e->m_strFileName, L"/gone");
    e->Delete();
  }
}

TEST(Exceptions, MessagesAreBilingualAndNameTheFile) {
  CArchiveException eof(CArchiveException::endOfFile, L"/home/u/p.kvlprj");
  const CString german = eof.GetErrorMessage();
  EXPECT_NE(german.Find(L"/home/u/p.kvlprj"), -1);
  EXPECT_NE(german.Find(L"unerwartet"), -1) << german;
  {
    EnglishTexts english;
    const CString text = eof.GetErrorMessage();
    EXPECT_NE(text.Find(L"ends unexpectedly"), -1) << text;
    EXPECT_NE(text.Find(L"/home/u/p.kvlprj"), -1);
    // Every cause has its own text; none has none.
    for (int cause = CArchiveException::genericException; cause <= CArchiveException::badSchema; ++cause) {
      const CString t = CArchiveException(cause).GetErrorMessage();
      EXPECT_FALSE(t.IsEmpty()) << cause;
      for (int other = cause + 1; other <= CArchiveException::badSchema; ++other)
        EXPECT_NE(t, CArchiveException(other).GetErrorMessage()) << cause << " " << other;
    }
    EXPECT_TRUE(CArchiveException(CArchiveException::none).GetErrorMessage().IsEmpty());

    // File errors use the vocabulary's text for their code.
    const CString disk = CFileException(CFileException::diskFull, 112, L"/media/usb/p").GetErrorMessage();
    EXPECT_NE(disk.Find(L"/media/usb/p"), -1) << disk;
    EXPECT_GT(disk.GetLength(), CString(L"/media/usb/p").GetLength() + 10) << disk;
    EXPECT_FALSE(CFileException(CFileException::badSeek).GetErrorMessage().IsEmpty());
    EXPECT_FALSE(CMemoryException().GetErrorMessage().IsEmpty());
  }
  EXPECT_TRUE(CUserException().GetErrorMessage().IsEmpty());
}

TEST(Exceptions, MessageBufferIsCutAndTerminated) {
  EnglishTexts english;
  CArchiveException e(CArchiveException::badClass, L"file.kvlprj");
  const CString full = e.GetErrorMessage();
  wchar_t big[512];
  std::wmemset(big, L'#', 512);
  UINT help = 99;
  EXPECT_TRUE(e.GetErrorMessage(big, 512, &help));
  EXPECT_EQ(help, 0u);
  EXPECT_EQ(CString(big), full);

  wchar_t small[8];
  std::wmemset(small, L'#', 8);
  EXPECT_TRUE(e.GetErrorMessage(small, 8));
  EXPECT_EQ(small[7], L'\0');
  EXPECT_EQ(CString(small), full.Left(7));

  wchar_t none[4] = {L'x', L'x', L'x', L'x'};
  EXPECT_FALSE(CUserException().GetErrorMessage(none, 4));
  EXPECT_EQ(none[0], L'\0');
}
