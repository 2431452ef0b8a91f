#include "platform/mfc/Collections.h"

#include <utility>

#include "platform/mfc/Archive.h"

IMPLEMENT_SERIAL(CObArray, CObject, 0)
IMPLEMENT_DYNAMIC(CPtrArray, CObject)
IMPLEMENT_SERIAL(CDWordArray, CObject, 0)
IMPLEMENT_SERIAL(CWordArray, CObject, 0)
IMPLEMENT_SERIAL(CByteArray, CObject, 0)
IMPLEMENT_DYNAMIC(CUIntArray, CObject)

namespace {

template <class TYPE>
void SerializeNumbers(CArchive& ar, kv::mfc::ArrayCore<TYPE>& array) {
  if (ar.IsStoring()) {
    ar.WriteCount(static_cast<DWORD_PTR>(array.GetSize()));
    for (TYPE v : array) ar << v;
    return;
  }
  array.RemoveAll();
  const DWORD_PTR nCount = ar.ReadCount();
  ar.EnsureAvailable(static_cast<ULONGLONG>(nCount) * sizeof(TYPE));
  array.SetSize(static_cast<INT_PTR>(nCount));
  for (TYPE& v : array) ar >> v;
}

}  // namespace

void CObArray::Serialize(CArchive& ar) {
  CObject::Serialize(ar);
  if (ar.IsStoring()) {
    ar.WriteCount(static_cast<DWORD_PTR>(GetSize()));
    for (CObject* p : m_items) ar << p;
    return;
  }
  RemoveAll();
  const DWORD_PTR nCount = ar.ReadCount();
  // Every element takes at least its two-byte tag.
  ar.EnsureAvailable(static_cast<ULONGLONG>(nCount) * 2);
  const DWORD nMark = ar.GetLoadMark();
  try {
    for (DWORD_PTR i = 0; i < nCount; ++i) m_items.push_back(ar.ReadObject(nullptr));
  } catch (...) {
    const std::vector<CObject*> read(std::move(m_items));
    m_items.clear();
    ar.AbandonLoadedObjects(read.data(), read.size(), nMark);
    throw;
  }
}

void CDWordArray::Serialize(CArchive& ar) {
  CObject::Serialize(ar);
  SerializeNumbers(ar, *this);
}

void CWordArray::Serialize(CArchive& ar) {
  CObject::Serialize(ar);
  SerializeNumbers(ar, *this);
}

void CByteArray::Serialize(CArchive& ar) {
  CObject::Serialize(ar);
  SerializeNumbers(ar, *this);
}
