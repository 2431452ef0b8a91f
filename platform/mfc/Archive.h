#pragma once
// The framework's archive: a buffered binary stream on a CFile in which
// values, texts and whole object graphs are stored and loaded. The byte
// layout is the framework's, so that files move between both worlds:
//
// - integers little-endian in their Windows sizes: BYTE/char/bool 1 byte,
//   WORD/short 2, int/LONG/DWORD/UINT 4, LONGLONG/ULONGLONG 8 (on Linux
//   `long` is LONGLONG and so 8 bytes); float and double as IEEE 754;
// - CString as Unicode text: 0xFF, the word 0xFFFE, then the length in UTF-16
//   units (below 0xFF one byte; else 0xFF and, below 0xFFFE, a word; else
//   also the word 0xFFFF and a DWORD; beyond that also 0xFFFFFFFF and a
//   ULONGLONG), then UTF-16LE without terminator. The 8-bit form (the same
//   length prefix without the marker) is read as code page 1252;
// - counts (WriteCount/ReadCount): a WORD below 0xFFFF, else 0xFFFF and a
//   DWORD below 0xFFFFFFFF, else also 0xFFFFFFFF and a ULONGLONG;
// - objects (WriteObject/ReadObject): a WORD tag. 0 is a null pointer.
//   0xFFFF introduces a class not seen before: its schema (WORD), name length
//   (WORD) and name, then the object's own data. 0x8000|i is a new object of
//   the class seen with index i, followed by its data. i alone (below 0x7FFF)
//   refers back to the object stored with index i. An index of 0x7FFF or more
//   is written as the tag 0x7FFF and a DWORD (with the top bit for a class).
//   Classes and objects share one index count that starts at 1.
//
// Loading never trusts the data: a length or count larger than what is left
// of the file fails with endOfFile before anything is allocated; a tag whose
// index refers to nothing read before, or to a class where an object belongs,
// fails with badIndex; an unknown class name or an object of a class other
// than the one asked for fails with badClass; a stored schema the class does
// not read fails with badSchema; objects nested deeper than
// kMaxObjectNesting, or more indexes than the format allows, fail with
// genericException / badIndex. When an object's Serialize fails, ReadObject
// deletes the object and forgets every object read since, so a failed load
// leaves no half-built object behind and no tag can refer to a deleted one.
//
// Writing into a loading archive throws readOnly, reading from a storing one
// writeOnly. Failures of the file pass as CFileException.
#include <cstddef>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/CString.h"
#include "platform/mfc/Exceptions.h"
#include "platform/mfc/File.h"
#include "platform/mfc/Object.h"

static_assert(sizeof(long) == 8, "the archive maps long to the 8-byte LONGLONG");

class CArchive {
 public:
  enum Mode : UINT { store = 0, load = 1, bNoFlushOnDelete = 2, bNoByteSwap = 4 };

  // Deepest nesting of objects inside objects that is stored or loaded.
  static constexpr int kMaxObjectNesting = 1000;

  // The archive takes the file's path as its file name. The buffer pointer
  // is accepted for compatibility; the archive keeps its own buffer.
  CArchive(CFile* pFile, UINT nMode, int nBufSize = 4096, void* lpBuf = nullptr);
  CArchive(const CArchive&) = delete;
  CArchive& operator=(const CArchive&) = delete;
  // Closes (storing: writes what is buffered) unless bNoFlushOnDelete was
  // given or the archive was closed already; errors are swallowed here.
  ~CArchive();

  BOOL IsLoading() const { return (m_nMode & load) != 0; }
  BOOL IsStoring() const { return (m_nMode & load) == 0; }
  BOOL IsByteSwapping() const { return FALSE; }
  BOOL IsBufferEmpty() const { return m_nCur >= m_nMax; }
  CFile* GetFile() const { return m_pFile; }

  // The schema of the object being loaded, once: the next call gives
  // (UINT)-1 until the next object starts.
  UINT GetObjectSchema();
  void SetObjectSchema(UINT nSchema) { m_nObjectSchema = nSchema; }

  // Raw bytes. Read returns fewer than nMax only at the end of the file.
  UINT Read(void* lpBuf, UINT nMax);
  void Write(const void* lpBuf, UINT nMax);

  // Storing: writes the buffer to the file. Loading: moves the file back to
  // the archive's logical position and empties the buffer.
  void Flush();
  // Flush, then detach from the file (the file stays open).
  void Close();
  // Detach without writing what is buffered; never throws.
  void Abort();

  void WriteCount(DWORD_PTR dwCount);
  // At most what is left of the file (every element takes a byte at least).
  DWORD_PTR ReadCount();

  void WriteObject(const CObject* pOb);
  // A new object, an object read before (a back reference), or null. With
  // pClassRefRequested the object must be of that class or derived from it.
  CObject* ReadObject(const CRuntimeClass* pClassRefRequested);
  void WriteClass(const CRuntimeClass* pClassRef);
  // Reads a class tag. When the tag is an object reference instead, it is
  // stored in *pObTag and null returned (without pObTag that is badIndex).
  CRuntimeClass* ReadClass(const CRuntimeClass* pClassRefRequested = nullptr, UINT* pSchema = nullptr,
                           DWORD* pObTag = nullptr);
  void SerializeClass(const CRuntimeClass* pClassRef);
  // Gives an object an index without storing it, so that later references
  // to it are written (or resolved) as back references.
  void MapObject(const CObject* pOb);

  // Loading: the bytes left in the buffer and the file.
  ULONGLONG GetBytesRemaining() const;
  // Loading: throws endOfFile unless nBytes are left.
  void EnsureAvailable(ULONGLONG nBytes) const;

  // Whether a back reference to an object may be read (default TRUE). An
  // owning object tree turns it off, so that one object can never end up
  // with two owners; a back reference then fails with badIndex.
  void SetObjectReferencesAllowed(BOOL bAllowed) { m_bAllowReferences = bAllowed; }
  BOOL AreObjectReferencesAllowed() const { return m_bAllowReferences; }

  // For collections whose load fails part-way: take the mark before reading
  // the elements; on failure hand the elements read so far to
  // AbandonLoadedObjects. It deletes each distinct one that this archive
  // created after the mark and whose every reference it handed out is among
  // them (so the collection is its only owner); one also referred to from
  // elsewhere is left to that owner. An array of objects (CObArray) that is
  // deleted so hands on its elements, which are decided the same way.
  // Afterwards no tag can refer to anything read since the mark.
  DWORD GetLoadMark() const { return static_cast<DWORD>(m_load.size()); }
  void AbandonLoadedObjects(CObject* const* ppObjects, std::size_t nCount, DWORD nMark);

  CArchive& operator<<(BYTE by);
  CArchive& operator<<(char ch);
  CArchive& operator<<(signed char ch);
  CArchive& operator<<(WORD w);
  CArchive& operator<<(short w);
  CArchive& operator<<(int i);
  CArchive& operator<<(unsigned int u);
  CArchive& operator<<(long l);
  CArchive& operator<<(unsigned long ul);
  CArchive& operator<<(long long ll);
  CArchive& operator<<(unsigned long long ull);
  CArchive& operator<<(bool b);
  CArchive& operator<<(float f);
  CArchive& operator<<(double d);
  CArchive& operator<<(const CString& str);
  CArchive& operator<<(const wchar_t* psz);
  CArchive& operator<<(const CObject* pOb);
  // wchar_t has no size of the stored format; other pointers would turn into bool.
  CArchive& operator<<(wchar_t) = delete;
  template <class T>
  requires(!std::is_same_v<std::remove_cv_t<T>, wchar_t> && !std::is_base_of_v<CObject, T>) CArchive& operator<<(T*) =
      delete;

  CArchive& operator>>(BYTE& by);
  CArchive& operator>>(char& ch);
  CArchive& operator>>(signed char& ch);
  CArchive& operator>>(WORD& w);
  CArchive& operator>>(short& w);
  CArchive& operator>>(int& i);
  CArchive& operator>>(unsigned int& u);
  CArchive& operator>>(long& l);
  CArchive& operator>>(unsigned long& ul);
  CArchive& operator>>(long long& ll);
  CArchive& operator>>(unsigned long long& ull);
  CArchive& operator>>(bool& b);  // any non-zero byte is true
  CArchive& operator>>(float& f);
  CArchive& operator>>(double& d);
  CArchive& operator>>(CString& str);
  CArchive& operator>>(CObject*& pOb);
  CArchive& operator>>(const CObject*& pOb);
  CArchive& operator>>(wchar_t&) = delete;

  // The name the archive reports in its exceptions; the file's path unless
  // changed. The document model names its in-memory clone archives ".".
  CString m_strFileName;

 private:
  struct LoadSlot {
    enum Kind : BYTE { Null, Class, Object, External, Dead } kind = Null;
    CRuntimeClass* pClass = nullptr;
    CObject* pObject = nullptr;
    UINT nSchema = 0;
    DWORD nUses = 0;
  };

  void CheckFile() const;
  void CheckLoading() const;
  void CheckStoring() const;
  void CheckMapCount(std::size_t nCount) const;
  [[noreturn]] void Fail(int cause) const;
  void FillBuffer(std::size_t nBytesNeeded);
  void ReadExact(void* p, std::size_t n);
  void WriteBytes(const void* p, std::size_t n);
  template <class U>
  void WriteLE(U v);
  template <class U>
  U ReadLE();
  ULONGLONG ReadStringLength(bool& bUnicode);
  void WriteStringLength(ULONGLONG nLength);
  void ForgetObjectsFrom(DWORD nIndex);

  CFile* m_pFile;
  UINT m_nMode;
  std::vector<BYTE> m_buf;
  std::size_t m_nCur = 0;  // loading: next unread byte; storing: bytes buffered
  std::size_t m_nMax = 0;  // loading: end of the buffered bytes
  UINT m_nObjectSchema = static_cast<UINT>(-1);
  int m_nDepth = 0;
  BOOL m_bAllowReferences = TRUE;

  // Storing: index of each class and object written. Loading: what each
  // index stands for (slot 0 is the null pointer), and the slot of each object.
  std::unordered_map<const CRuntimeClass*, DWORD> m_storeClasses;
  std::unordered_map<const CObject*, DWORD> m_storeObjects;
  DWORD m_nStoreCount = 1;
  std::vector<LoadSlot> m_load;
  std::unordered_map<const CObject*, DWORD> m_loadIndex;
};
