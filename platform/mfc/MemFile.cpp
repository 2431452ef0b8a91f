#include "platform/mfc/MemFile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

IMPLEMENT_DYNAMIC(CMemFile, CFile)

CMemFile::CMemFile(UINT nGrowBytes) : m_nGrowBytes(nGrowBytes ? nGrowBytes : 1024) {}

CMemFile::CMemFile(const void* pData, std::size_t nSize, UINT nGrowBytes) : CMemFile(nGrowBytes) {
  if (pData && nSize) {
    const auto* p = static_cast<const BYTE*>(pData);
    m_data.assign(p, p + nSize);
  }
}

BOOL CMemFile::Open(LPCTSTR /*lpszFileName*/, UINT /*nOpenFlags*/, CFileException* pError) {
  // A memory file has no name to open.
  if (pError) {
    pError->m_cause = CFileException::genericException;
    pError->m_lOsError = -1;
    pError->m_strFileName.Empty();
  }
  return FALSE;
}

void CMemFile::Reserve(std::size_t nSize) {
  if (nSize <= m_data.capacity()) return;
  // Grow in steps of at least the growth hint, at least doubling, so that
  // many small writes stay linear.
  std::size_t want = m_data.capacity() + m_nGrowBytes;
  if (want < m_data.capacity() * 2) want = m_data.capacity() * 2;
  if (want < nSize) want = nSize;
  try {
    m_data.reserve(want);
  } catch (const std::bad_alloc&) {
    AfxThrowMemoryException();
  } catch (const std::length_error&) {
    AfxThrowMemoryException();
  }
}

UINT CMemFile::Read(void* lpBuf, UINT nCount) {
  if (m_nPosition >= m_data.size() || nCount == 0) return 0;
  const std::size_t n = std::min<std::size_t>(nCount, m_data.size() - m_nPosition);
  std::memcpy(lpBuf, m_data.data() + m_nPosition, n);
  m_nPosition += n;
  return static_cast<UINT>(n);
}

void CMemFile::Write(const void* lpBuf, UINT nCount) {
  if (nCount == 0) return;
  if (m_nPosition > std::numeric_limits<std::size_t>::max() - nCount) AfxThrowMemoryException();
  const std::size_t endPos = m_nPosition + nCount;
  if (endPos > m_data.size()) {
    Reserve(endPos);
    m_data.resize(endPos);  // a gap left by seeking past the end reads as zeros
  }
  std::memcpy(m_data.data() + m_nPosition, lpBuf, nCount);
  m_nPosition = endPos;
}

ULONGLONG CMemFile::Seek(LONGLONG lOff, UINT nFrom) {
  LONGLONG base = 0;
  switch (nFrom) {
    case begin:
      base = 0;
      break;
    case current:
      base = static_cast<LONGLONG>(m_nPosition);
      break;
    case end:
      base = static_cast<LONGLONG>(m_data.size());
      break;
    default:
      AfxThrowFileException(CFileException::badSeek, 87);
  }
  if ((lOff < 0 && base + lOff < 0) || (lOff > 0 && base > std::numeric_limits<LONGLONG>::max() - lOff))
    AfxThrowFileException(CFileException::badSeek, 131);
  m_nPosition = static_cast<std::size_t>(base + lOff);
  return m_nPosition;
}

void CMemFile::SetLength(ULONGLONG dwNewLen) {
  if (dwNewLen > std::numeric_limits<std::size_t>::max()) AfxThrowMemoryException();
  Reserve(static_cast<std::size_t>(dwNewLen));
  m_data.resize(static_cast<std::size_t>(dwNewLen));
  if (m_nPosition > m_data.size()) m_nPosition = m_data.size();
}

void CMemFile::Close() {
  std::vector<BYTE>().swap(m_data);
  m_nPosition = 0;
}
