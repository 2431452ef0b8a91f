/*
 * Moves values, texts and object graphs between memory and a CFile through one byte buffer. The
 * stream operators turn each value into little-endian bytes, which go through WriteBytes when
 * storing and come back through FillBuffer or Read when loading. Objects pass through WriteObject
 * and ReadObject, which call Serialize and so recurse into nested objects. Both directions number
 * classes and objects in the order they are met, so a loader must make the same sequence of calls
 * as the storer or the back references point to the wrong slot. Close or Flush must run before the
 * file itself is used again, because the buffer runs ahead of it when loading and behind it when
 * storing.
 */
#include "platform/mfc/Archive.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "platform/mfc/Collections.h"
#include "platform/os/Cp1252.h"
#include "platform/os/Encoding.h"

namespace {

constexpr WORD kNullTag = 0;
// Equals the class bit plus 0x7FFF, which is why a short class tag may only carry indexes below
// 0x7FFF.
constexpr WORD kNewClassTag = 0xFFFF;
constexpr WORD kClassTag = 0x8000;
constexpr WORD kBigObjectTag = 0x7FFF;
constexpr DWORD kBigClassTag = 0x80000000u;
// Indexes beyond this cannot be told apart from the tag bits.
constexpr std::size_t kMaxMapCount = 0x3FFFFFFE;
// Keeps the buffer larger than the widest primitive (8 bytes), which FillBuffer needs to make a
// value contiguous.
constexpr std::size_t kMinBufferSize = 128;

}  // namespace

CObject* AfxReadObject(CArchive& ar, const CRuntimeClass* pClass) { return ar.ReadObject(pClass); }

// A buffer size of 0 or less selects 4096, and a small one is raised: 10 gives 128.
CArchive::CArchive(CFile* pFile, UINT nMode, int nBufSize, void* /*lpBuf*/) : m_pFile(pFile), m_nMode(nMode) {
  if (!pFile) AfxThrowArchiveException(CArchiveException::genericException);
  m_strFileName = pFile->GetFilePath();
  m_buf.resize(std::max<std::size_t>(kMinBufferSize, nBufSize > 0 ? static_cast<std::size_t>(nBufSize) : 4096));
  // Occupying slot 0 makes the first loaded class land on index 1, in step with m_nStoreCount,
  // which starts at 1.
  m_load.push_back(LoadSlot{});  // index 0: the null pointer
}

CArchive::~CArchive() {
  // Close and Abort both clear m_pFile, so an archive that was already ended has nothing left to
  // do.
  if (!m_pFile) return;
  if (m_nMode & bNoFlushOnDelete) {
    Abort();
    return;
  }
  // An exception that left a destructor would end the program. When Flush throws, Close has not
  // detached yet, so Abort does it here.
  try {
    Close();
  } catch (CException* e) {
    e->Delete();
    Abort();
  }
}

void CArchive::Fail(int cause) const { AfxThrowArchiveException(cause, m_strFileName); }

void CArchive::CheckFile() const {
  if (!m_pFile) Fail(CArchiveException::genericException);
}

void CArchive::CheckLoading() const {
  CheckFile();
  if (!IsLoading()) Fail(CArchiveException::writeOnly);
}

void CArchive::CheckStoring() const {
  CheckFile();
  if (!IsStoring()) Fail(CArchiveException::readOnly);
}

// nCount is the index about to be given out. Storing and loading use the same limit.
void CArchive::CheckMapCount(std::size_t nCount) const {
  if (nCount >= kMaxMapCount) Fail(CArchiveException::badIndex);
}

UINT CArchive::GetObjectSchema() {
  const UINT n = m_nObjectSchema;
  m_nObjectSchema = static_cast<UINT>(-1);
  return n;
}

// ---- buffer ---------------------------------------------------------------

void CArchive::FillBuffer(std::size_t nBytesNeeded) {
  // Makes nBytesNeeded bytes contiguous at m_nCur. With 3 unread bytes in a 4096-byte buffer and 8
  // needed, the 3 move to the front and the file is asked for up to 4093 more. The need must not
  // exceed the buffer size, or the loop could never meet it.
  const std::size_t left = m_nMax - m_nCur;
  if (left >= nBytesNeeded) return;
  if (m_nCur > 0) {
    std::memmove(m_buf.data(), m_buf.data() + m_nCur, left);
    m_nCur = 0;
    m_nMax = left;
  }
  // A read may deliver less than was asked for, so only a result of 0 counts as the end of the
  // file.
  while (m_nMax < nBytesNeeded) {
    const UINT n = m_pFile->Read(m_buf.data() + m_nMax, static_cast<UINT>(m_buf.size() - m_nMax));
    if (n == 0) Fail(CArchiveException::endOfFile);
    m_nMax += n;
  }
}

void CArchive::ReadExact(void* p, std::size_t n) {
  if (Read(p, static_cast<UINT>(n)) != n) Fail(CArchiveException::endOfFile);
}

// Drains the buffer first, then chooses by what is still wanted. With a 4096-byte buffer holding
// 100 bytes, a request for 10000 copies 100 and reads the other 9900 directly; a request for 500
// copies 100, refills the buffer and copies 400.
UINT CArchive::Read(void* lpBuf, UINT nMax) {
  CheckLoading();
  auto* out = static_cast<BYTE*>(lpBuf);
  std::size_t done = 0;
  while (done < nMax) {
    if (m_nCur < m_nMax) {
      const std::size_t n = std::min<std::size_t>(nMax - done, m_nMax - m_nCur);
      std::memcpy(out + done, m_buf.data() + m_nCur, n);
      m_nCur += n;
      done += n;
      continue;
    }
    const std::size_t want = nMax - done;
    // Reached only with an empty buffer, so the direct read continues exactly where the buffered
    // bytes ended.
    if (want >= m_buf.size()) {
      // Large reads go straight to the caller's memory.
      const UINT n = m_pFile->Read(out + done, static_cast<UINT>(want));
      if (n == 0) break;
      done += n;
      continue;
    }
    m_nCur = m_nMax = 0;
    const UINT n = m_pFile->Read(m_buf.data(), static_cast<UINT>(m_buf.size()));
    // The end of the file is no error here: the short count tells the caller, and ReadExact turns
    // it into endOfFile.
    if (n == 0) break;
    m_nMax = n;
  }
  return static_cast<UINT>(done);
}

// With a 4096-byte buffer holding 100 bytes, writing 10000 copies 3996 to fill it, flushes, and
// passes the remaining 6004 straight to the file.
void CArchive::WriteBytes(const void* p, std::size_t n) {
  const auto* in = static_cast<const BYTE*>(p);
  while (n > 0) {
    if (m_nCur == m_buf.size()) Flush();
    // The direct write requires an empty buffer; otherwise these bytes would reach the file ahead
    // of older ones.
    if (m_nCur == 0 && n >= m_buf.size()) {
      // CFile::Write takes a UINT, so a larger block goes out in pieces of at most UINT_MAX.
      m_pFile->Write(in, static_cast<UINT>(std::min<std::size_t>(n, UINT_MAX)));
      const std::size_t w = std::min<std::size_t>(n, UINT_MAX);
      in += w;
      n -= w;
      continue;
    }
    const std::size_t k = std::min(n, m_buf.size() - m_nCur);
    std::memcpy(m_buf.data() + m_nCur, in, k);
    m_nCur += k;
    in += k;
    n -= k;
  }
}

void CArchive::Write(const void* lpBuf, UINT nMax) {
  CheckStoring();
  WriteBytes(lpBuf, nMax);
}

void CArchive::Flush() {
  CheckFile();
  if (IsStoring()) {
    if (m_nCur > 0) {
      const std::size_t n = m_nCur;
      m_nCur = 0;  // a failed write is not repeated by a later flush
      m_pFile->Write(m_buf.data(), static_cast<UINT>(n));
    }
  } else {
    // The file already stands at the end of the buffered bytes. After loading 4096 and consuming
    // 100, it has to go back by 3996.
    const std::size_t unread = m_nMax - m_nCur;
    m_nCur = m_nMax = 0;
    if (unread > 0) m_pFile->Seek(-static_cast<LONGLONG>(unread), CFile::current);
  }
}

// A second Close throws genericException from CheckFile. If Flush throws, the archive stays
// attached to the file.
void CArchive::Close() {
  CheckFile();
  Flush();
  m_pFile = nullptr;
}

void CArchive::Abort() {
  m_pFile = nullptr;
  m_nCur = m_nMax = 0;
}

// The file position lies behind the buffered bytes, so the unread ones are added. For a file of
// 10000 at position 4096 with 96 bytes consumed, that is 4000 + 5904 = 9904. A position past the
// end counts as 0 instead of wrapping around.
ULONGLONG CArchive::GetBytesRemaining() const {
  CheckLoading();
  const ULONGLONG length = m_pFile->GetLength();
  const ULONGLONG position = m_pFile->GetPosition();
  return (m_nMax - m_nCur) + (length > position ? length - position : 0);
}

void CArchive::EnsureAvailable(ULONGLONG nBytes) const {
  if (nBytes > GetBytesRemaining()) Fail(CArchiveException::endOfFile);
}

// ---- primitives -----------------------------------------------------------

template <class U>
void CArchive::WriteLE(U v) {
  static_assert(std::is_unsigned_v<U>);
  CheckStoring();
  BYTE bytes[sizeof(U)];
  // Shifting gives the same order on every host: 0x12345678 becomes 78 56 34 12.
  for (std::size_t i = 0; i < sizeof(U); ++i) bytes[i] = static_cast<BYTE>(v >> (8 * i));
  // Fast path for a value that fits whole; WriteBytes splits one that crosses the buffer's end.
  if (m_nCur + sizeof(U) <= m_buf.size()) {
    std::memcpy(m_buf.data() + m_nCur, bytes, sizeof(U));
    m_nCur += sizeof(U);
  } else {
    WriteBytes(bytes, sizeof(U));
  }
}

template <class U>
U CArchive::ReadLE() {
  static_assert(std::is_unsigned_v<U>);
  CheckLoading();
  // Throws before m_nCur moves, so a value that is cut off is not partly consumed.
  FillBuffer(sizeof(U));
  U v = 0;
  // The inner cast widens the byte before the shift; as an int it could not be shifted by up to 56
  // bits for a 64-bit value.
  for (std::size_t i = 0; i < sizeof(U); ++i) v |= static_cast<U>(static_cast<U>(m_buf[m_nCur + i]) << (8 * i));
  m_nCur += sizeof(U);
  return v;
}

CArchive& CArchive::operator<<(BYTE by) {
  WriteLE<uint8_t>(by);
  return *this;
}
CArchive& CArchive::operator<<(char ch) {
  WriteLE<uint8_t>(static_cast<uint8_t>(ch));
  return *this;
}
CArchive& CArchive::operator<<(signed char ch) {
  WriteLE<uint8_t>(static_cast<uint8_t>(ch));
  return *this;
}
CArchive& CArchive::operator<<(WORD w) {
  WriteLE<uint16_t>(w);
  return *this;
}
// Signed values are stored as their two's complement pattern: -2 is written as 0xFFFE, and the
// cast in the matching operator>> restores it.
CArchive& CArchive::operator<<(short w) {
  WriteLE<uint16_t>(static_cast<uint16_t>(w));
  return *this;
}
CArchive& CArchive::operator<<(int i) {
  WriteLE<uint32_t>(static_cast<uint32_t>(i));
  return *this;
}
CArchive& CArchive::operator<<(unsigned int u) {
  WriteLE<uint32_t>(u);
  return *this;
}
CArchive& CArchive::operator<<(long l) {
  WriteLE<uint64_t>(static_cast<uint64_t>(l));
  return *this;
}
CArchive& CArchive::operator<<(unsigned long ul) {
  WriteLE<uint64_t>(ul);
  return *this;
}
CArchive& CArchive::operator<<(long long ll) {
  WriteLE<uint64_t>(static_cast<uint64_t>(ll));
  return *this;
}
CArchive& CArchive::operator<<(unsigned long long ull) {
  WriteLE<uint64_t>(ull);
  return *this;
}
CArchive& CArchive::operator<<(bool b) {
  WriteLE<uint8_t>(b ? 1 : 0);
  return *this;
}

// The bit pattern is copied, not the value converted: 1.0f is 0x3F800000 and is stored as 00 00 80
// 3F.
CArchive& CArchive::operator<<(float f) {
  uint32_t bits = 0;
  std::memcpy(&bits, &f, sizeof bits);
  WriteLE(bits);
  return *this;
}

CArchive& CArchive::operator<<(double d) {
  uint64_t bits = 0;
  std::memcpy(&bits, &d, sizeof bits);
  WriteLE(bits);
  return *this;
}

CArchive& CArchive::operator>>(BYTE& by) {
  by = ReadLE<uint8_t>();
  return *this;
}
CArchive& CArchive::operator>>(char& ch) {
  ch = static_cast<char>(ReadLE<uint8_t>());
  return *this;
}
CArchive& CArchive::operator>>(signed char& ch) {
  ch = static_cast<signed char>(ReadLE<uint8_t>());
  return *this;
}
CArchive& CArchive::operator>>(WORD& w) {
  w = ReadLE<uint16_t>();
  return *this;
}
CArchive& CArchive::operator>>(short& w) {
  w = static_cast<short>(ReadLE<uint16_t>());
  return *this;
}
CArchive& CArchive::operator>>(int& i) {
  i = static_cast<int>(ReadLE<uint32_t>());
  return *this;
}
CArchive& CArchive::operator>>(unsigned int& u) {
  u = ReadLE<uint32_t>();
  return *this;
}
CArchive& CArchive::operator>>(long& l) {
  l = static_cast<long>(ReadLE<uint64_t>());
  return *this;
}
CArchive& CArchive::operator>>(unsigned long& ul) {
  ul = ReadLE<uint64_t>();
  return *this;
}
CArchive& CArchive::operator>>(long long& ll) {
  ll = static_cast<long long>(ReadLE<uint64_t>());
  return *this;
}
CArchive& CArchive::operator>>(unsigned long long& ull) {
  ull = ReadLE<uint64_t>();
  return *this;
}
CArchive& CArchive::operator>>(bool& b) {
  b = ReadLE<uint8_t>() != 0;
  return *this;
}

CArchive& CArchive::operator>>(float& f) {
  const uint32_t bits = ReadLE<uint32_t>();
  std::memcpy(&f, &bits, sizeof f);
  return *this;
}

CArchive& CArchive::operator>>(double& d) {
  const uint64_t bits = ReadLE<uint64_t>();
  std::memcpy(&d, &bits, sizeof d);
  return *this;
}

// ---- counts and texts -----------------------------------------------------

void CArchive::WriteCount(DWORD_PTR dwCount) {
  // A count equal to an escape value must take the next wider form: 65534 fits the word, while
  // 65535 is written as 0xFFFF followed by the DWORD 0x0000FFFF.
  if (dwCount < 0xFFFF) {
    *this << static_cast<WORD>(dwCount);
    return;
  }
  *this << static_cast<WORD>(0xFFFF);
  if (dwCount < 0xFFFFFFFFu) {
    *this << static_cast<DWORD>(dwCount);
    return;
  }
  *this << static_cast<DWORD>(0xFFFFFFFFu) << static_cast<ULONGLONG>(dwCount);
}

DWORD_PTR CArchive::ReadCount() {
  ULONGLONG count = ReadLE<uint16_t>();
  if (count == 0xFFFF) {
    count = ReadLE<uint32_t>();
    if (count == 0xFFFFFFFFu) count = ReadLE<uint64_t>();
  }
  // Runs before the caller sees the count, so a collection can size itself by it without first
  // checking it against the file.
  EnsureAvailable(count);
  return static_cast<DWORD_PTR>(count);
}

void CArchive::WriteStringLength(ULONGLONG nLength) {
  // The Unicode marker first: 0xFF and the word 0xFFFE.
  *this << static_cast<BYTE>(0xFF) << static_cast<WORD>(0xFFFE);
  // The word form stops below 0xFFFE, not 0xFFFF, because ReadStringLength takes 0xFFFE in that
  // place for the marker. A length of 300 gives FF FE FF FF 2C 01, the first three bytes being the
  // marker.
  if (nLength < 0xFF) {
    *this << static_cast<BYTE>(nLength);
  } else if (nLength < 0xFFFE) {
    *this << static_cast<BYTE>(0xFF) << static_cast<WORD>(nLength);
  } else if (nLength < 0xFFFFFFFFu) {
    *this << static_cast<BYTE>(0xFF) << static_cast<WORD>(0xFFFF) << static_cast<DWORD>(nLength);
  } else {
    *this << static_cast<BYTE>(0xFF) << static_cast<WORD>(0xFFFF) << static_cast<DWORD>(0xFFFFFFFFu)
          << static_cast<ULONGLONG>(nLength);
  }
}

ULONGLONG CArchive::ReadStringLength(bool& bUnicode) {
  bUnicode = false;
  BYTE bLen = ReadLE<uint8_t>();
  if (bLen < 0xFF) return bLen;
  WORD wLen = ReadLE<uint16_t>();
  // After the marker the length prefix starts afresh with a single byte. Without it, the word just
  // read already belongs to the length of an 8-bit text.
  if (wLen == 0xFFFE) {
    bUnicode = true;
    bLen = ReadLE<uint8_t>();
    if (bLen < 0xFF) return bLen;
    wLen = ReadLE<uint16_t>();
  }
  if (wLen < 0xFFFF) return wLen;
  const DWORD dwLen = ReadLE<uint32_t>();
  if (dwLen < 0xFFFFFFFFu) return dwLen;
  return ReadLE<uint64_t>();
}

CArchive& CArchive::operator<<(const CString& str) {
  CheckStoring();
  // The length counts UTF-16 units, not wchar_t: a character above U+FFFF is one wchar_t on Linux
  // but two units, so four bytes in the file.
  const std::u16string units = kv::os::WideToUtf16(str.GetStdString());
  WriteStringLength(units.size());
  std::vector<BYTE> bytes(units.size() * 2);
  for (std::size_t i = 0; i < units.size(); ++i) {
    bytes[2 * i] = static_cast<BYTE>(units[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<BYTE>(units[i] >> 8);
  }
  WriteBytes(bytes.data(), bytes.size());
  return *this;
}

CArchive& CArchive::operator<<(const wchar_t* psz) { return *this << CString(psz); }

CArchive& CArchive::operator>>(CString& str) {
  CheckLoading();
  bool bUnicode = false;
  const ULONGLONG nLength = ReadStringLength(bUnicode);
  // Checked before anything is allocated: a length that the rest of the
  // file cannot hold is a truncated or forged file.
  const ULONGLONG nBytes = bUnicode ? (nLength > ULLONG_MAX / 2 ? ULLONG_MAX : nLength * 2) : nLength;
  // A length that would overflow when doubled was set to ULLONG_MAX above, so it fails here
  // instead of wrapping to a small size.
  EnsureAvailable(nBytes);
  // Also keeps the byte count within the UINT that ReadExact passes on: 2 * 2147483647 =
  // 4294967294.
  if (nLength > static_cast<ULONGLONG>(INT_MAX)) Fail(CArchiveException::genericException);
  std::vector<BYTE> bytes(static_cast<std::size_t>(nBytes));
  // str is assigned only after all bytes have arrived, so a failed read leaves it unchanged.
  ReadExact(bytes.data(), bytes.size());
  if (bUnicode) {
    std::u16string units(static_cast<std::size_t>(nLength), u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
      units[i] = static_cast<char16_t>(bytes[2 * i] | (static_cast<char16_t>(bytes[2 * i + 1]) << 8));
    str = CString(kv::os::Utf16ToWide(units));
  } else {
    str = CString(kv::os::Cp1252ToWide(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  }
  return *this;
}

// ---- classes and objects --------------------------------------------------

void CArchive::WriteClass(const CRuntimeClass* pClassRef) {
  CheckStoring();
  if (!pClassRef || !pClassRef->IsSerializable()) AfxThrowNotSupportedException();
  const auto it = m_storeClasses.find(pClassRef);
  if (it != m_storeClasses.end()) {
    const DWORD index = it->second;
    // The index 0x7FFE still gives the tag 0xFFFE; 0x7FFF would give 0xFFFF, the tag of a new
    // class.
    if (index < kBigObjectTag) {
      *this << static_cast<WORD>(kClassTag | index);
    } else {
      *this << kBigObjectTag << static_cast<DWORD>(kBigClassTag | index);
    }
    return;
  }
  *this << kNewClassTag;
  pClassRef->Store(*this);
  CheckMapCount(m_nStoreCount);
  // The class takes its index before the object that introduced it. In a fresh archive the first
  // object has class 1 and index 2; a second object of that class gets the tag 0x8001 and index 3.
  m_storeClasses.emplace(pClassRef, m_nStoreCount++);
}

void CArchive::WriteObject(const CObject* pOb) {
  CheckStoring();
  if (!pOb) {
    *this << kNullTag;
    return;
  }
  // Identity is the address. An object must therefore stay alive until storing ends, or a new one
  // at the same address would be written as a reference to it.
  const auto it = m_storeObjects.find(pOb);
  if (it != m_storeObjects.end()) {
    const DWORD index = it->second;
    // 0x7FFF itself announces the long form, so it cannot serve as a short index.
    if (index < kBigObjectTag) {
      *this << static_cast<WORD>(index);
    } else {
      *this << kBigObjectTag << index;
    }
    return;
  }
  // What the reader refuses is not written either: a tree too deep to load
  // would otherwise be saved and then lost.
  if (m_nDepth >= kMaxObjectNesting) Fail(CArchiveException::genericException);
  WriteClass(pOb->GetRuntimeClass());
  CheckMapCount(m_nStoreCount);
  // Registered before Serialize, so that a child pointing back to its parent writes a reference
  // instead of recursing forever. ReadObject fills its slot at the same point, which keeps the
  // indexes equal.
  m_storeObjects.emplace(pOb, m_nStoreCount++);
  ++m_nDepth;
  try {
    const_cast<CObject*>(pOb)->Serialize(*this);
  } catch (...) {
    --m_nDepth;
    throw;
  }
  --m_nDepth;
}

// Storer and loader must map the same objects at the same place in the stream, because each
// mapping uses up an index. Null uses none in either direction.
void CArchive::MapObject(const CObject* pOb) {
  CheckFile();
  if (!pOb) return;
  if (IsStoring()) {
    if (m_storeObjects.count(pOb)) return;
    CheckMapCount(m_nStoreCount);
    m_storeObjects.emplace(pOb, m_nStoreCount++);
  } else {
    CheckMapCount(m_load.size());
    LoadSlot slot;
    // External marks an object the archive did not create; AbandonLoadedObjects does not delete
    // such objects.
    slot.kind = LoadSlot::External;
    slot.pClass = pOb->GetRuntimeClass();
    slot.pObject = const_cast<CObject*>(pOb);
    m_loadIndex[pOb] = static_cast<DWORD>(m_load.size());
    m_load.push_back(slot);
  }
}

CRuntimeClass* CArchive::ReadClass(const CRuntimeClass* pClassRefRequested, UINT* pSchema, DWORD* pObTag) {
  CheckLoading();
  const WORD wTag = ReadLE<uint16_t>();
  DWORD obTag = 0;
  if (wTag == kBigObjectTag) {
    obTag = ReadLE<uint32_t>();
  } else {
    // Brings a short tag into the long layout by moving the class bit to the top: 0x8005 becomes
    // 0x80000005 and 0x0005 stays 5. The new-class tag 0xFFFF becomes 0x80007FFF, which also
    // carries the class bit and so passes the object test below.
    obTag = (static_cast<DWORD>(wTag & kClassTag) << 16) | (wTag & ~kClassTag & 0xFFFF);
  }
  if (!(obTag & kBigClassTag)) {
    if (!pObTag) Fail(CArchiveException::badIndex);
    *pObTag = obTag;
    return nullptr;
  }

  CRuntimeClass* pClassRef = nullptr;
  UINT nSchema = 0;
  if (wTag == kNewClassTag) {
    pClassRef = CRuntimeClass::Load(*this, &nSchema);
    if (!pClassRef || !pClassRef->IsSerializable()) Fail(CArchiveException::badClass);
    // The versionable flag shares the word with the schema number and is masked off for the
    // comparison. A class with schema 3 reads data of schema 2 only if it carries the flag; its
    // Serialize can then ask GetObjectSchema which one it got.
    const UINT own = pClassRef->m_wSchema & ~VERSIONABLE_SCHEMA;
    if (own != nSchema && !(pClassRef->m_wSchema & VERSIONABLE_SCHEMA)) Fail(CArchiveException::badSchema);
    CheckMapCount(m_load.size());
    LoadSlot slot;
    slot.kind = LoadSlot::Class;
    slot.pClass = pClassRef;
    slot.nSchema = nSchema;
    m_load.push_back(slot);
  } else {
    const DWORD index = obTag & ~kBigClassTag;
    // Index 0 is the null slot, and an index may also name an object; neither can supply a class.
    if (index == 0 || index >= m_load.size() || m_load[index].kind != LoadSlot::Class)
      Fail(CArchiveException::badIndex);
    pClassRef = m_load[index].pClass;
    nSchema = m_load[index].nSchema;
  }
  if (pClassRefRequested && !pClassRef->IsDerivedFrom(pClassRefRequested)) Fail(CArchiveException::badClass);
  // ReadObject takes the schema through pSchema and sets the member itself just before Serialize;
  // other callers find it through GetObjectSchema.
  if (pSchema) {
    *pSchema = nSchema;
  } else {
    m_nObjectSchema = nSchema;
  }
  return pClassRef;
}

void CArchive::SerializeClass(const CRuntimeClass* pClassRef) {
  if (IsStoring()) {
    WriteClass(pClassRef);
  } else {
    ReadClass(pClassRef);
  }
}

// Slots are marked dead, not removed, since a slot's position is its index and later tags still
// count on it. Class slots stay valid.
void CArchive::ForgetObjectsFrom(DWORD nIndex) {
  for (std::size_t i = nIndex; i < m_load.size(); ++i) {
    LoadSlot& slot = m_load[i];
    if (slot.kind == LoadSlot::Object || slot.kind == LoadSlot::External) {
      // Without this, a new object at the same address could be mistaken for the forgotten one.
      m_loadIndex.erase(slot.pObject);
      slot.kind = LoadSlot::Dead;
      slot.pObject = nullptr;
    }
  }
}

CObject* CArchive::ReadObject(const CRuntimeClass* pClassRefRequested) {
  CheckLoading();
  UINT nSchema = 0;
  DWORD obTag = 0;
  CRuntimeClass* pClassRef = ReadClass(pClassRefRequested, &nSchema, &obTag);

  if (!pClassRef) {
    // A back reference (or the null tag).
    if (obTag >= m_load.size()) Fail(CArchiveException::badIndex);
    LoadSlot& slot = m_load[obTag];
    if (slot.kind == LoadSlot::Null) return nullptr;
    // Refuses a tag that names a class or an object already given up.
    if (slot.kind != LoadSlot::Object && slot.kind != LoadSlot::External) Fail(CArchiveException::badIndex);
    if (!m_bAllowReferences) Fail(CArchiveException::badIndex);
    // ReadClass returned before its own class check, so the type of a back reference is tested on
    // the object itself.
    if (pClassRefRequested && !slot.pObject->IsKindOf(pClassRefRequested)) Fail(CArchiveException::badClass);
    // Counts every pointer handed out; AbandonLoadedObjects compares it with the references it
    // finds.
    ++slot.nUses;
    return slot.pObject;
  }

  // Tested before the object exists, so there is nothing to clean up.
  if (m_nDepth >= kMaxObjectNesting) Fail(CArchiveException::genericException);
  CheckMapCount(m_load.size());
  CObject* pOb = nullptr;
  try {
    pOb = pClassRef->CreateObject();
  } catch (const std::bad_alloc&) {
    pOb = nullptr;
  }
  if (!pOb) AfxThrowMemoryException();

  // Taken after ReadClass, which may just have used a slot for a new class.
  const auto index = static_cast<DWORD>(m_load.size());
  try {
    LoadSlot slot;
    slot.kind = LoadSlot::Object;
    slot.pClass = pClassRef;
    slot.pObject = pOb;
    slot.nUses = 1;
    // The slot must exist before Serialize runs, so that nested objects can refer back to this one
    // and get the indexes after it.
    m_load.push_back(slot);
    m_loadIndex[pOb] = index;
  } catch (const std::bad_alloc&) {
    delete pOb;
    AfxThrowMemoryException();
  }

  // Nested objects overwrite the schema, so the outer object's value is put back afterwards, even
  // if its Serialize has not asked for it yet.
  const UINT nSchemaSave = m_nObjectSchema;
  m_nObjectSchema = nSchema;
  ++m_nDepth;
  try {
    pOb->Serialize(*this);
  } catch (...) {
    --m_nDepth;
    m_nObjectSchema = nSchemaSave;
    // Nothing read from here on may be referred to again: it is being deleted.
    ForgetObjectsFrom(index);
    delete pOb;
    throw;
  }
  --m_nDepth;
  m_nObjectSchema = nSchemaSave;
  return pOb;
}

void CArchive::AbandonLoadedObjects(CObject* const* ppObjects, std::size_t nCount, DWORD nMark) {
  // An array of objects does not delete what it holds: when one is given up,
  // its elements join the candidates, or a nested array would leave them
  // behind. A candidate is looked at again whenever another of its
  // references turns up, so the work stays linear in the references.
  std::unordered_map<CObject*, DWORD> held;
  std::vector<CObject*> queue;
  // Counts one reference found and queues the object for a look, also when it was queued before.
  auto add = [&](CObject* p) {
    if (!p) return;
    ++held[p];
    queue.push_back(p);
  };
  for (std::size_t i = 0; i < nCount; ++i) add(ppObjects[i]);
  std::vector<CObject*> owned;
  while (!queue.empty()) {
    CObject* p = queue.back();
    queue.pop_back();
    const auto it = m_loadIndex.find(p);
    // Skips objects from before the mark, objects the archive does not know, and those already
    // taken.
    if (it == m_loadIndex.end() || it->second < nMark) continue;
    LoadSlot& slot = m_load[it->second];
    // Equal counts mean that every reference handed out has been found. An object read twice but
    // listed once has 2 against 1 and is passed over; if a nested array given up later holds it
    // too, add raises the count to 2 and it is taken then.
    if (slot.kind != LoadSlot::Object || slot.nUses != held[p]) continue;
    slot.kind = LoadSlot::Dead;  // also keeps a duplicate in the list from being taken twice
    slot.pObject = nullptr;
    m_loadIndex.erase(it);
    owned.push_back(p);
    if (const auto* array = DYNAMIC_DOWNCAST(CObArray, p)) {
      for (CObject* e : *array) add(e);
    }
  }
  // Everything read since the mark belongs to what is being given up.
  ForgetObjectsFrom(nMark);
  // Deletion waits until the queue is empty, because the loop above still reads the elements of
  // the arrays collected here.
  for (CObject* p : owned) delete p;
}

CArchive& CArchive::operator<<(const CObject* pOb) {
  WriteObject(pOb);
  return *this;
}

// Accepts an object of any serializable class; a caller that needs a certain type passes it to
// ReadObject instead.
CArchive& CArchive::operator>>(CObject*& pOb) {
  pOb = ReadObject(nullptr);
  return *this;
}

CArchive& CArchive::operator>>(const CObject*& pOb) {
  pOb = ReadObject(nullptr);
  return *this;
}
