#include "ArchiveTestSupport.h"

#include <cstring>

IMPLEMENT_SERIAL(CTestNode, CObject, 1)
IMPLEMENT_SERIAL(CTestVersioned, CObject, VERSIONABLE_SCHEMA | 2)
IMPLEMENT_SERIAL(CTestDerivedNode, CTestNode, 1)
IMPLEMENT_SERIAL(CTestOther, CObject, 1)
IMPLEMENT_DYNCREATE(CTestDynOnly, CObject)
IMPLEMENT_DYNAMIC(CTestAbstractish, CObject)

int CTestNode::s_nLive = 0;

CTestNode::CTestNode() { ++s_nLive; }

CTestNode::CTestNode(int nValue, CObject* pChild) : m_nValue(nValue), m_pChild(pChild) { ++s_nLive; }

CTestNode::~CTestNode() {
  --s_nLive;
  if (m_bOwnsChild) delete m_pChild;
}

void CTestNode::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar << m_nValue << m_pChild;
  } else {
    ar >> m_nValue >> m_pChild;
    if (m_nValue == -1) AfxThrowArchiveException(CArchiveException::badSchema, ar.m_strFileName);
  }
}

void CTestVersioned::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar << m_nValue << m_strText;
    return;
  }
  m_nSchemaSeen = ar.GetObjectSchema();
  ar >> m_nValue;
  if (m_nSchemaSeen >= 2) ar >> m_strText;
}

void CTestOther::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar << m_nValue;
  } else {
    ar >> m_nValue;
  }
}

Bytes Stored(const std::function<void(CArchive&)>& write) {
  CMemFile file;
  {
    CArchive ar(&file, CArchive::store);
    write(ar);
    ar.Close();
  }
  return file.GetBytes();
}

int ArchiveCause(const std::function<void()>& fn) {
  try {
    fn();
  } catch (CArchiveException* e) {
    const int cause = e->m_cause;
    e->Delete();
    return cause;
  } catch (CException* e) {
    e->Delete();
    return -2;
  }
  return -1;
}

Bytes Ascii(const char* text) { return Bytes(text, text + std::strlen(text)); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes NewClass(const char* name, WORD schema) {
  const auto n = static_cast<WORD>(std::strlen(name));
  return Cat({{0xFF, 0xFF, static_cast<BYTE>(schema), static_cast<BYTE>(schema >> 8), static_cast<BYTE>(n),
               static_cast<BYTE>(n >> 8)},
              Ascii(name)});
}

Bytes Le32(DWORD v) {
  return {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 24)};
}
