#include "platform/mfc/CStringArray.h"

#include <stdexcept>

void CStringArray::Check(INT_PTR nIndex) const {
  if (nIndex < 0 || nIndex >= GetSize()) throw std::out_of_range("CStringArray: index out of range");
}

void CStringArray::SetSize(INT_PTR nNewSize, INT_PTR /*nGrowBy*/) {
  if (nNewSize < 0) throw std::invalid_argument("CStringArray::SetSize: negative size");
  m_items.resize(static_cast<std::size_t>(nNewSize));
}

const CString& CStringArray::GetAt(INT_PTR nIndex) const {
  Check(nIndex);
  return m_items[static_cast<std::size_t>(nIndex)];
}

void CStringArray::SetAt(INT_PTR nIndex, const CString& newElement) {
  Check(nIndex);
  m_items[static_cast<std::size_t>(nIndex)] = newElement;
}

CString& CStringArray::ElementAt(INT_PTR nIndex) {
  Check(nIndex);
  return m_items[static_cast<std::size_t>(nIndex)];
}

void CStringArray::SetAtGrow(INT_PTR nIndex, const CString& newElement) {
  if (nIndex < 0) throw std::out_of_range("CStringArray::SetAtGrow: negative index");
  if (nIndex >= GetSize()) m_items.resize(static_cast<std::size_t>(nIndex) + 1);
  m_items[static_cast<std::size_t>(nIndex)] = newElement;
}

INT_PTR CStringArray::Add(const CString& newElement) {
  m_items.push_back(newElement);
  return GetSize() - 1;
}

INT_PTR CStringArray::Append(const CStringArray& src) {
  const INT_PTR first = GetSize();
  if (&src == this) {
    const std::vector<CString> copy(src.m_items);
    m_items.insert(m_items.end(), copy.begin(), copy.end());
  } else {
    m_items.insert(m_items.end(), src.m_items.begin(), src.m_items.end());
  }
  return first;
}

void CStringArray::Copy(const CStringArray& src) {
  if (&src != this) m_items = src.m_items;
}

void CStringArray::InsertAt(INT_PTR nIndex, const CString& newElement, INT_PTR nCount) {
  if (nIndex < 0 || nCount < 0) throw std::out_of_range("CStringArray::InsertAt: negative index or count");
  const CString value(newElement);  // may be an element of this array
  if (nIndex >= GetSize()) m_items.resize(static_cast<std::size_t>(nIndex));
  m_items.insert(m_items.begin() + nIndex, static_cast<std::size_t>(nCount), value);
}

void CStringArray::RemoveAt(INT_PTR nIndex, INT_PTR nCount) {
  if (nIndex < 0 || nCount < 0 || nIndex + nCount > GetSize())
    throw std::out_of_range("CStringArray::RemoveAt: range outside the array");
  m_items.erase(m_items.begin() + nIndex, m_items.begin() + nIndex + nCount);
}
