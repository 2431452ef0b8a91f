#pragma once
// The framework's growable arrays: of object pointers (CObArray), untyped
// pointers (CPtrArray) and numbers (CDWordArray, CUIntArray, CWordArray,
// CByteArray), and the typed views over the pointer arrays (CTypedPtrArray).
// Indexes are INT_PTR; an index outside the array throws std::out_of_range,
// a negative size std::invalid_argument. The pointer arrays do not own their
// elements: whoever fills them deletes what they hold.
//
// Stored forms (Serialize): CObArray is the element count (WriteCount) and
// each element as an object (WriteObject, so null elements and references
// are kept); the number arrays are the count and each number little-endian.
// Loading replaces the contents; a count larger than the rest of the file
// can hold fails with endOfFile before anything is allocated. When a
// CObArray fails part-way, the elements it had created are deleted again
// and it is left empty (see CArchive::AbandonLoadedObjects).
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/Object.h"

namespace kv::mfc {

// The array operations shared by every array class.
template <class TYPE>
class ArrayCore {
 public:
  INT_PTR GetSize() const { return static_cast<INT_PTR>(m_items.size()); }
  INT_PTR GetCount() const { return GetSize(); }
  INT_PTR GetUpperBound() const { return GetSize() - 1; }
  bool IsEmpty() const { return m_items.empty(); }
  // New elements are zero (null). The growth step is accepted and ignored.
  void SetSize(INT_PTR nNewSize, INT_PTR /*nGrowBy*/ = -1) {
    if (nNewSize < 0) throw std::invalid_argument("array: negative size");
    m_items.resize(static_cast<std::size_t>(nNewSize), TYPE());
  }
  void RemoveAll() { m_items.clear(); }
  void FreeExtra() { m_items.shrink_to_fit(); }

  TYPE GetAt(INT_PTR nIndex) const { return m_items[Check(nIndex)]; }
  void SetAt(INT_PTR nIndex, TYPE newElement) { m_items[Check(nIndex)] = newElement; }
  TYPE& ElementAt(INT_PTR nIndex) { return m_items[Check(nIndex)]; }
  TYPE operator[](INT_PTR nIndex) const { return GetAt(nIndex); }
  TYPE& operator[](INT_PTR nIndex) { return ElementAt(nIndex); }
  const TYPE* GetData() const { return m_items.data(); }
  TYPE* GetData() { return m_items.data(); }

  // Grows the array when the index lies past its end.
  void SetAtGrow(INT_PTR nIndex, TYPE newElement) {
    if (nIndex < 0) throw std::out_of_range("array: negative index");
    if (nIndex >= GetSize()) m_items.resize(static_cast<std::size_t>(nIndex) + 1, TYPE());
    m_items[static_cast<std::size_t>(nIndex)] = newElement;
  }
  INT_PTR Add(TYPE newElement) {
    m_items.push_back(newElement);
    return GetSize() - 1;
  }
  // Index of the first appended element.
  INT_PTR Append(const ArrayCore& src) {
    const INT_PTR first = GetSize();
    const std::vector<TYPE> copy(src.m_items);  // src may be this array
    m_items.insert(m_items.end(), copy.begin(), copy.end());
    return first;
  }
  void Copy(const ArrayCore& src) {
    if (&src != this) m_items = src.m_items;
  }
  // Past the end: the array grows to the index first.
  void InsertAt(INT_PTR nIndex, TYPE newElement, INT_PTR nCount = 1) {
    if (nIndex < 0 || nCount < 0) throw std::out_of_range("array: negative index or count");
    if (nIndex > GetSize()) m_items.resize(static_cast<std::size_t>(nIndex), TYPE());
    m_items.insert(m_items.begin() + nIndex, static_cast<std::size_t>(nCount), newElement);
  }
  // A template so that an array argument is never taken for an element.
  template <class ARRAY>
  requires std::is_base_of_v<ArrayCore, ARRAY>
  void InsertAt(INT_PTR nStartIndex, const ARRAY* pNewArray) {
    if (!pNewArray) return;
    if (nStartIndex < 0) throw std::out_of_range("array: negative index");
    const std::vector<TYPE> copy(pNewArray->m_items);
    if (nStartIndex > GetSize()) m_items.resize(static_cast<std::size_t>(nStartIndex), TYPE());
    m_items.insert(m_items.begin() + nStartIndex, copy.begin(), copy.end());
  }
  void RemoveAt(INT_PTR nIndex, INT_PTR nCount = 1) {
    if (nIndex < 0 || nCount < 0 || nIndex > GetSize() - nCount)
      throw std::out_of_range("array: range outside the array");
    m_items.erase(m_items.begin() + nIndex, m_items.begin() + nIndex + nCount);
  }

  auto begin() { return m_items.begin(); }
  auto end() { return m_items.end(); }
  auto begin() const { return m_items.begin(); }
  auto end() const { return m_items.end(); }

 protected:
  std::size_t Check(INT_PTR nIndex) const {
    if (nIndex < 0 || nIndex >= GetSize()) throw std::out_of_range("array: index out of range");
    return static_cast<std::size_t>(nIndex);
  }

  std::vector<TYPE> m_items;
};

}  // namespace kv::mfc

class CObArray : public CObject, public kv::mfc::ArrayCore<CObject*> {
  DECLARE_SERIAL(CObArray)

 public:
  CObArray() = default;
  void Serialize(CArchive& ar) override;
};

class CPtrArray : public CObject, public kv::mfc::ArrayCore<void*> {
  DECLARE_DYNAMIC(CPtrArray)

 public:
  CPtrArray() = default;
};

class CDWordArray : public CObject, public kv::mfc::ArrayCore<DWORD> {
  DECLARE_SERIAL(CDWordArray)

 public:
  CDWordArray() = default;
  void Serialize(CArchive& ar) override;
};

class CWordArray : public CObject, public kv::mfc::ArrayCore<WORD> {
  DECLARE_SERIAL(CWordArray)

 public:
  CWordArray() = default;
  void Serialize(CArchive& ar) override;
};

class CByteArray : public CObject, public kv::mfc::ArrayCore<BYTE> {
  DECLARE_SERIAL(CByteArray)

 public:
  CByteArray() = default;
  void Serialize(CArchive& ar) override;
};

// UINT has no fixed stored size in the framework, so this array is not stored.
class CUIntArray : public CObject, public kv::mfc::ArrayCore<UINT> {
  DECLARE_DYNAMIC(CUIntArray)

 public:
  CUIntArray() = default;
};

// A typed view over CObArray or CPtrArray: elements go in and come out as
// TYPE (a pointer type). Element references are not handed out, so the
// untyped storage is never written through a typed lvalue.
template <class BASE_CLASS, class TYPE>
class CTypedPtrArray : public BASE_CLASS {
 public:
  TYPE GetAt(INT_PTR nIndex) const { return static_cast<TYPE>(BASE_CLASS::GetAt(nIndex)); }
  void SetAt(INT_PTR nIndex, TYPE ptr) { BASE_CLASS::SetAt(nIndex, ptr); }
  TYPE operator[](INT_PTR nIndex) const { return GetAt(nIndex); }
  void SetAtGrow(INT_PTR nIndex, TYPE newElement) { BASE_CLASS::SetAtGrow(nIndex, newElement); }
  INT_PTR Add(TYPE newElement) { return BASE_CLASS::Add(newElement); }
  INT_PTR Append(const CTypedPtrArray& src) { return BASE_CLASS::Append(src); }
  void Copy(const CTypedPtrArray& src) { BASE_CLASS::Copy(src); }
  void InsertAt(INT_PTR nIndex, TYPE newElement, INT_PTR nCount = 1) {
    BASE_CLASS::InsertAt(nIndex, newElement, nCount);
  }
  void InsertAt(INT_PTR nStartIndex, CTypedPtrArray* pNewArray) { BASE_CLASS::InsertAt(nStartIndex, pNewArray); }
};
