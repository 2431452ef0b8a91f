/*
 * Keeps the run-time class registry, a singly linked list headed by g_pFirstClass, and answers
 * questions about classes. AFX_CLASSINIT objects push their records onto the list during start-up;
 * FromName searches it, and creation by name and Load build on that search. Kinship tests follow
 * the base links instead and never touch the registry. CObject asks through the virtual
 * GetRuntimeClass, so the answer concerns the object's actual class.
 */
#include "platform/mfc/Object.h"

#include <cstring>
#include <string>

#include "platform/mfc/Archive.h"

namespace {

// Zero-initialised before any start-up code, so classes may register in any order.
constinit CRuntimeClass* g_pFirstClass = nullptr;

}  // namespace

CRuntimeClass CObject::classCObject = {
    "CObject", static_cast<int>(sizeof(CObject)), kNotSerializableSchema, nullptr, nullptr, nullptr};
static const AFX_CLASSINIT kvClassInit_CObject(RUNTIME_CLASS(CObject));

AFX_CLASSINIT::AFX_CLASSINIT(CRuntimeClass* pNewClass) {
  // Registering a record twice must change nothing: linking the head record again would point its
  // m_pNextClass at itself, and a search that misses would never end.
  for (CRuntimeClass* p = g_pFirstClass; p; p = p->m_pNextClass) {
    if (p == pNewClass) return;
  }
  pNewClass->m_pNextClass = g_pFirstClass;
  g_pFirstClass = pNewClass;
}

CObject* CRuntimeClass::CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }

BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* pBaseClass) const {
  if (!pBaseClass) return FALSE;
  // The walk starts at this class, so a class counts as derived from itself. Record addresses are
  // compared, not names.
  for (const CRuntimeClass* p = this; p; p = p->m_pBaseClass) {
    if (p == pBaseClass) return TRUE;
  }
  return FALSE;
}

BOOL CRuntimeClass::IsSerializable() const {
  // The flag is masked off first, so 0x80000003 is judged as schema 3 and a flagged 0xFFFF still
  // counts as not serialisable.
  return m_pfnCreateObject != nullptr && (m_wSchema & ~VERSIONABLE_SCHEMA) != kNotSerializableSchema;
}

CRuntimeClass* CRuntimeClass::FromName(LPCSTR lpszClassName) {
  if (!lpszClassName) return nullptr;
  for (CRuntimeClass* p = g_pFirstClass; p; p = p->m_pNextClass) {
    if (std::strcmp(p->m_lpszClassName, lpszClassName) == 0) return p;
  }
  return nullptr;
}

CRuntimeClass* CRuntimeClass::FromName(LPCWSTR lpszClassName) {
  if (!lpszClassName) return nullptr;
  // Class names are ASCII; a name with any other character matches none.
  std::string narrow;
  for (const wchar_t* p = lpszClassName; *p; ++p) {
    // Tested before the cast, which could otherwise turn a wide character into an unrelated ASCII
    // one. The lower bound matters where wchar_t is signed.
    if (*p <= 0 || *p > 0x7F) return nullptr;
    narrow.push_back(static_cast<char>(*p));
  }
  return FromName(narrow.c_str());
}

CObject* CRuntimeClass::CreateObject(LPCSTR lpszClassName) {
  const CRuntimeClass* p = FromName(lpszClassName);
  return p ? p->CreateObject() : nullptr;
}

CObject* CRuntimeClass::CreateObject(LPCWSTR lpszClassName) {
  const CRuntimeClass* p = FromName(lpszClassName);
  return p ? p->CreateObject() : nullptr;
}

void CRuntimeClass::Store(CArchive& ar) const {
  const std::size_t nLen = std::strlen(m_lpszClassName);
  // A name the reader would refuse is not written either.
  if (nLen == 0 || nLen > static_cast<std::size_t>(kMaxArchivedClassName))
    AfxThrowArchiveException(CArchiveException::badClass, ar.m_strFileName);
  // Only the low 16 bits are stored: 0x80000003 is written as 3, without the VERSIONABLE_SCHEMA
  // flag.
  ar << static_cast<WORD>(m_wSchema & 0xFFFF);
  ar << static_cast<WORD>(nLen);
  ar.Write(m_lpszClassName, static_cast<UINT>(nLen));
}

CRuntimeClass* CRuntimeClass::Load(CArchive& ar, UINT* pwSchemaNum) {
  WORD wSchema = 0;
  WORD nLen = 0;
  ar >> wSchema >> nLen;
  if (pwSchemaNum) *pwSchemaNum = wSchema;
  // Checked before the read so that the length fits szClassName, whose extra zero byte ends even a
  // 63-character name. The name's bytes stay unread on this path.
  if (nLen == 0 || nLen > kMaxArchivedClassName) return nullptr;
  char szClassName[kMaxArchivedClassName + 1] = {};
  if (ar.Read(szClassName, nLen) != nLen) AfxThrowArchiveException(CArchiveException::endOfFile, ar.m_strFileName);
  // A name with a NUL inside is not a class name.
  if (std::strlen(szClassName) != nLen) return nullptr;
  return FromName(szClassName);
}

CRuntimeClass* CObject::GetRuntimeClass() const { return RUNTIME_CLASS(CObject); }

void CObject::Serialize(CArchive& /*ar*/) {}

BOOL CObject::IsKindOf(const CRuntimeClass* pClass) const { return GetRuntimeClass()->IsDerivedFrom(pClass); }

BOOL CObject::IsSerializable() const { return GetRuntimeClass()->IsSerializable(); }

CObject* AfxDynamicDownCast(const CRuntimeClass* pClass, CObject* pObject) {
  return pObject && pObject->IsKindOf(pClass) ? pObject : nullptr;
}

const CObject* AfxDynamicDownCast(const CRuntimeClass* pClass, const CObject* pObject) {
  return pObject && pObject->IsKindOf(pClass) ? pObject : nullptr;
}
