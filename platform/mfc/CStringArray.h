#pragma once
// The framework's growable array of texts. Indexes are INT_PTR as in the
// framework; an index outside the array throws std::out_of_range.
#include <vector>

#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/CString.h"

class CStringArray {
 public:
  CStringArray() = default;

  INT_PTR GetSize() const { return static_cast<INT_PTR>(m_items.size()); }
  INT_PTR GetCount() const { return GetSize(); }
  INT_PTR GetUpperBound() const { return GetSize() - 1; }
  bool IsEmpty() const { return m_items.empty(); }
  // New elements are empty texts. The growth step is accepted and ignored.
  void SetSize(INT_PTR nNewSize, INT_PTR nGrowBy = -1);
  void RemoveAll() { m_items.clear(); }
  void FreeExtra() { m_items.shrink_to_fit(); }

  const CString& GetAt(INT_PTR nIndex) const;
  void SetAt(INT_PTR nIndex, const CString& newElement);
  CString& ElementAt(INT_PTR nIndex);
  const CString& operator[](INT_PTR nIndex) const { return GetAt(nIndex); }
  CString& operator[](INT_PTR nIndex) { return ElementAt(nIndex); }
  const CString* GetData() const { return m_items.data(); }
  CString* GetData() { return m_items.data(); }

  // Grows the array when the index lies past its end.
  void SetAtGrow(INT_PTR nIndex, const CString& newElement);
  INT_PTR Add(const CString& newElement);   // index of the new element
  INT_PTR Append(const CStringArray& src);  // index of the first appended element
  void Copy(const CStringArray& src);
  void InsertAt(INT_PTR nIndex, const CString& newElement, INT_PTR nCount = 1);  // past the end: grows
  void RemoveAt(INT_PTR nIndex, INT_PTR nCount = 1);

  // Iteration for range-for loops.
  auto begin() { return m_items.begin(); }
  auto end() { return m_items.end(); }
  auto begin() const { return m_items.begin(); }
  auto end() const { return m_items.end(); }

 private:
  void Check(INT_PTR nIndex) const;

  std::vector<CString> m_items;
};
