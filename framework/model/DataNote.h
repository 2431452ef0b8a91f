#pragma once
// The bookkeeping record an entry owns: chiefly the entry's running number,
// which the tree document hands out and the XML project file keeps as the
// entry's "iID". Neither project file stores the note itself.
#include "platform/mfc/CString.h"
#include "platform/mfc/DateTime.h"
#include "platform/mfc/Object.h"

class CDataNote : public CObject {
  DECLARE_SERIAL(CDataNote)

 public:
  // All four dates the moment of construction, texts empty, number 0.
  CDataNote();

  // Version first (a newer one fails with badSchema), then the fields.
  void Serialize(CArchive& ar) override;

  int GetNumber() const { return m_nNumber; }
  void SetNumber(int nNumber) { m_nNumber = nNumber; }
  const CString& GetObjectTyp() const { return m_strObjectTyp; }
  void SetObjectTyp(const CString& strTyp) { m_strObjectTyp = strTyp; }
  const CString& GetSpeicherort() const { return m_strSpeicherort; }
  void SetSpeicherort(const CString& strOrt) { m_strSpeicherort = strOrt; }
  int GetStation() const { return m_nStation; }
  void SetStation(int nStation) { m_nStation = nStation; }
  const COleDateTime& GetErstelltAm() const { return m_dtErstelltAm; }
  const COleDateTime& GetErstelltVon() const { return m_dtErstelltVon; }
  const COleDateTime& GetGeaendertVon() const { return m_dtGeaendertVon; }
  const COleDateTime& GetLetzteAenderung() const { return m_dtLetzteAenderung; }
  void SetLetzteAenderung(const COleDateTime& dt) { m_dtLetzteAenderung = dt; }
  int GetClassVersion() const { return m_nClassVersion; }
  int GetWriteVersion() const { return m_nWriteVersion; }

  // "DataNote": the element name of the class.
  static CString GetTypeName();

  static constexpr int kClassVersion = 2;

 private:
  COleDateTime m_dtErstelltAm;
  COleDateTime m_dtErstelltVon;
  COleDateTime m_dtGeaendertVon;
  int m_nNumber = 0;
  COleDateTime m_dtLetzteAenderung;
  CString m_strObjectTyp;
  CString m_strSpeicherort;
  int m_nStation = 0;
  int m_nClassVersion = kClassVersion;
  int m_nWriteVersion = kClassVersion;
};
