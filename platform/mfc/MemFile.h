#pragma once
// A file in memory: the in-memory archives of the document model (clones,
// comparisons) and tests run on it. It grows as it is written; reading past
// its end reads nothing. Close releases the contents, as the framework's
// memory file does; read them first with GetBytes.
#include <cstddef>
#include <vector>

#include "platform/mfc/File.h"

class CMemFile : public CFile {
  DECLARE_DYNAMIC(CMemFile)

 public:
  // The growth step is a hint for reserving room.
  explicit CMemFile(UINT nGrowBytes = 1024);
  // A file that starts with a copy of these bytes, positioned at the start.
  CMemFile(const void* pData, std::size_t nSize, UINT nGrowBytes = 1024);
  ~CMemFile() override = default;

  BOOL Open(LPCTSTR lpszFileName, UINT nOpenFlags, CFileException* pError = nullptr) override;
  UINT Read(void* lpBuf, UINT nCount) override;
  void Write(const void* lpBuf, UINT nCount) override;
  ULONGLONG Seek(LONGLONG lOff, UINT nFrom) override;
  ULONGLONG GetPosition() const override { return m_nPosition; }
  ULONGLONG GetLength() const override { return m_data.size(); }
  void SetLength(ULONGLONG dwNewLen) override;
  void Flush() override {}
  void Close() override;
  void Abort() override { Close(); }

  // The contents.
  const std::vector<BYTE>& GetBytes() const { return m_data; }

 private:
  void Reserve(std::size_t nSize);

  std::vector<BYTE> m_data;
  std::size_t m_nPosition = 0;
  UINT m_nGrowBytes;
};
