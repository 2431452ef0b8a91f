// The data note: defaults, stored form, refusal of a newer record.
#include <gtest/gtest.h>

#include <memory>

#include "framework/model/DataNote.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/Exceptions.h"
#include "platform/mfc/MemFile.h"

TEST(DataNote, NewNoteHasEqualDatesEmptyTextsAndNumberZero) {
  // The two times enclose the construction, so the creation date can be checked without a fixed
  // clock.
  const COleDateTime before = COleDateTime::GetCurrentTime();
  CDataNote note;
  const COleDateTime after = COleDateTime::GetCurrentTime();
  EXPECT_EQ(note.GetNumber(), 0);
  EXPECT_TRUE(note.GetObjectTyp().IsEmpty());
  EXPECT_TRUE(note.GetSpeicherort().IsEmpty());
  EXPECT_EQ(note.GetStation(), 0);
  EXPECT_TRUE(note.GetErstelltAm() == note.GetErstelltVon());
  EXPECT_TRUE(note.GetErstelltAm() == note.GetGeaendertVon());
  EXPECT_TRUE(note.GetErstelltAm() == note.GetLetzteAenderung());
  // Put as "not earlier" and "not later" because the times may be equal within the clock's
  // resolution.
  EXPECT_FALSE(note.GetErstelltAm() < before);
  EXPECT_FALSE(after < note.GetErstelltAm());
  EXPECT_EQ(note.GetClassVersion(), 2);
  EXPECT_EQ(CDataNote::GetTypeName(), CString(L"DataNote"));
}

TEST(DataNote, StoredAndLoadedThroughAnArchive) {
  CDataNote note;
  note.SetNumber(17);
  note.SetObjectTyp(L"DataNote");
  note.SetSpeicherort(L"hier");
  note.SetStation(3);
  CMemFile file;
  {
    // The storing archive is closed before the rewind, so that its buffered bytes are in the file
    // when loading begins.
    CArchive ar(&file, CArchive::store);
    ar.WriteObject(&note);
    ar.Close();
  }
  file.SeekToBegin();
  CArchive ar(&file, CArchive::load);
  // The archive creates the object and the caller owns it, hence the unique_ptr.
  std::unique_ptr<CObject> loaded(ar.ReadObject(RUNTIME_CLASS(CDataNote)));
  auto* copy = DYNAMIC_DOWNCAST(CDataNote, loaded.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetNumber(), 17);
  EXPECT_EQ(copy->GetObjectTyp(), CString(L"DataNote"));
  EXPECT_EQ(copy->GetSpeicherort(), CString(L"hier"));
  EXPECT_EQ(copy->GetStation(), 3);
  EXPECT_TRUE(copy->GetErstelltAm() == note.GetErstelltAm());
}

TEST(DataNote, NewerRecordIsRefused) {
  CMemFile file;
  {
    CArchive ar(&file, CArchive::store);
    // One above the current version 2. Nothing follows it, so the note must refuse on the number
    // alone; reading further would hit the end of the file and give another cause.
    ar << 3;  // a version this program does not know
    ar.Close();
  }
  file.SeekToBegin();
  CArchive ar(&file, CArchive::load);
  CDataNote note;
  try {
    note.Serialize(ar);
    FAIL() << "a newer note was read";
  } catch (CArchiveException* e) {
    EXPECT_EQ(e->m_cause, CArchiveException::badSchema);
    // MFC exceptions are caught by pointer and freed through Delete.
    e->Delete();
  }
}
