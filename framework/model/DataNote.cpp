#include "framework/model/DataNote.h"

#include "platform/mfc/Archive.h"
#include "platform/mfc/Exceptions.h"

IMPLEMENT_SERIAL(CDataNote, CObject, 1)

CDataNote::CDataNote() {
  // One reading of the clock, so that the four dates are equal.
  const COleDateTime now = COleDateTime::GetCurrentTime();
  m_dtErstelltAm = now;
  m_dtErstelltVon = now;
  m_dtGeaendertVon = now;
  m_dtLetzteAenderung = now;
}

void CDataNote::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar << static_cast<int>(m_nWriteVersion);
    ar << m_dtErstelltAm << m_dtErstelltVon << m_dtGeaendertVon;
    ar << m_nNumber;
    ar << m_dtLetzteAenderung << m_strObjectTyp << m_strSpeicherort << m_nStation;
    return;
  }
  int nVersion = 0;
  ar >> nVersion;
  // A value object refuses a newer record without a message of its own.
  if (nVersion > kClassVersion || nVersion < 1)
    AfxThrowArchiveException(CArchiveException::badSchema, ar.m_strFileName);
  ar >> m_dtErstelltAm >> m_dtErstelltVon >> m_dtGeaendertVon;
  ar >> m_nNumber;
  ar >> m_dtLetzteAenderung >> m_strObjectTyp >> m_strSpeicherort >> m_nStation;
  m_nClassVersion = kClassVersion;
  m_nWriteVersion = nVersion;
}

CString CDataNote::GetTypeName() { return CString(L"DataNote"); }
