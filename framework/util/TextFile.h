#pragma once
// Text files in UTF-16, UTF-8 or the ANSI code page, read and written line by
// line as the program's wide text. The file is kept in binary mode; line
// splitting, byte-order marks and code-page conversion happen here.
//
// Code pages: -1 and 0 mean the ANSI code page, for which code page 1252
// stands in; 1252 and 65001 (UTF-8) are the ones supported. UTF-16 is chosen
// by the open flag modeWriteUnicode, or found by its byte-order mark when a
// file is opened for reading: FF FE is UTF-16LE, FE FF is UTF-16BE (read only).
#include <cstdio>
#include <string>

#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/CString.h"

// A buffer pointer that deletes its buffer only when it owns it: conversions
// point it at an object's own buffer for short lines and at an allocated one
// for long lines.
template <class T>
class CTemplateSmartPtrArray {
 public:
  CTemplateSmartPtrArray() = default;
  CTemplateSmartPtrArray(T* p, bool bOwner) : m_p(p), m_bOwner(bOwner) {}
  ~CTemplateSmartPtrArray() { Reset(); }
  CTemplateSmartPtrArray(const CTemplateSmartPtrArray&) = delete;
  CTemplateSmartPtrArray& operator=(const CTemplateSmartPtrArray&) = delete;

  void Assign(T* p, bool bOwner) {
    Reset();
    m_p = p;
    m_bOwner = bOwner;
  }
  T* Get() const { return m_p; }
  operator T*() const { return m_p; }  // NOLINT: used as the buffer itself

 private:
  void Reset() {
    if (m_bOwner) delete[] m_p;
    m_p = nullptr;
    m_bOwner = false;
  }

  T* m_p = nullptr;
  bool m_bOwner = false;
};

class CStdioFileEx {
 public:
  // Open flags, with the framework's values. Sharing flags are accepted and
  // have no effect (Linux has no mandatory sharing modes).
  static constexpr UINT modeRead = 0x0000;
  static constexpr UINT modeWrite = 0x0001;
  static constexpr UINT modeReadWrite = 0x0002;
  static constexpr UINT shareCompat = 0x0000;
  static constexpr UINT shareExclusive = 0x0010;
  static constexpr UINT shareDenyWrite = 0x0020;
  static constexpr UINT shareDenyRead = 0x0030;
  static constexpr UINT shareDenyNone = 0x0040;
  static constexpr UINT modeNoInherit = 0x0080;
  static constexpr UINT modeCreate = 0x1000;
  static constexpr UINT modeNoTruncate = 0x2000;
  static constexpr UINT typeText = 0x4000;
  static constexpr UINT typeBinary = 0x8000;
  // The file holds UTF-16LE text.
  static constexpr UINT modeWriteUnicode = 0x200000;

  enum SeekPosition { begin = 0, current = 1, end = 2 };

  static constexpr int kBufferSize = 4096;
  static constexpr int kUtf8CodePage = 65001;
  static constexpr int kAnsiCodePage = 1252;

  CStdioFileEx();
  virtual ~CStdioFileEx();
  CStdioFileEx(const CStdioFileEx&) = delete;
  CStdioFileEx& operator=(const CStdioFileEx&) = delete;

  // Opens in binary mode (typeText is replaced by typeBinary). Without
  // modeCreate the file must exist; only regular files open (a folder, FIFO
  // or device gives 5). An unsupported code page gives 87 unless the file is
  // written as UTF-16. On failure *pError (when given) holds the error code.
  virtual BOOL Open(const CString& strFileName, UINT nOpenFlags, DWORD* pError = nullptr);
  virtual void Close();
  BOOL IsOpen() const { return m_pStream != nullptr; }

  // Sets the check-position flag, so that a read at the start skips the
  // byte-order mark again. Returns the new position, or -1 on failure.
  virtual LONGLONG Seek(LONGLONG lOff, UINT nFrom);
  ULONGLONG GetPosition() const;

  // The next line without its line feed (and without a carriage return
  // before it). FALSE at the end of the file with the text emptied, and on a
  // read error (then GetError() is not 0).
  virtual BOOL ReadString(CString& rString);
  // Writes the text in the file's encoding, with the byte-order mark first
  // when at the start of the file. No line end is added. FALSE when the file
  // is not open or the write failed (GetError() tells why).
  virtual BOOL WriteString(const CString& str);
  // Flushes buffered writes; FALSE on failure.
  BOOL Flush();

  // The error code of the last failed operation, 0 when none failed.
  DWORD GetError() const { return m_dwError; }

  void SetCodePage(int nCodePage) { m_nCodePage = nCodePage; }
  int GetCodePage() const { return m_nCodePage; }
  void SetDefaultChar(char ch) { m_chDefault = ch; }
  void SetWriteBOM(BOOL bWrite) { m_bWriteBOM = bWrite ? 1 : 0; }
  BOOL IsFileUnicodeText() const { return m_bIsUnicodeText ? TRUE : FALSE; }
  BOOL IsFileBigEndian() const { return m_bBigEndian ? TRUE : FALSE; }
  UINT GetOpenFlags() const { return m_nFlags; }
  const CString& GetFilePath() const { return m_strFileName; }

  // 1252 for -1 and 0, else the code page itself.
  static int ResolveCodePage(int nCodePage);
  static BOOL IsSupportedCodePage(int nCodePage);

  // Conversions for a code page. The measuring forms return the length needed
  // including a terminator (0 for an unsupported code page); the converting
  // forms clear the target first and return the length without terminator,
  // 0 on failure, for a missing buffer or one that is too small.
  // Towards the narrow side, characters the code page lacks become chDefault
  // (UTF-8 has none such).
  static int GetRequiredNarrowLength(const wchar_t* pWide, int nWideLength, int nCodePage);
  static int WideToNarrow(const wchar_t* pWide, int nWideLength, char* pNarrow, int nNarrowSize, int nCodePage,
                          char chDefault = '#');
  static int GetRequiredWideLength(const char* pNarrow, int nNarrowLength, int nCodePage);
  static int NarrowToWide(const char* pNarrow, int nNarrowLength, wchar_t* pWide, int nWideSize, int nCodePage);

 private:
  BOOL Fail(DWORD dwError);
  BOOL SkipMark();
  BOOL ReadUnicodeLine(CString& rString, bool& bGotAny);
  BOOL ReadNarrowLine(CString& rString, bool& bGotAny);
  void SwitchTo(int nOp);

  std::FILE* m_pStream = nullptr;
  CString m_strFileName;
  int m_nLastOp = 0;  // 1 read, 2 write: the stream needs a seek between the two
  BYTE m_bIsUnicodeText = 0;
  BYTE m_bBigEndian = 0;
  UINT m_nFlags = 0;
  int m_nCodePage = -1;
  char m_chDefault = '#';
  BYTE m_bWriteBOM = 1;
  BYTE m_bCheckFilePos = 1;
  DWORD m_dwError = 0;
  wchar_t m_wideBuffer[kBufferSize];
  char m_narrowBuffer[kBufferSize];
};
