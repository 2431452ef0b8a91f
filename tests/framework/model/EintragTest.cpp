// Record entries: comparison, duplication, pasting, clipboard reading and
// their stored record.
#include <gtest/gtest.h>

#include <memory>

#include "ProjektTestSupport.h"
#include "framework/model/DataNote.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/MemFile.h"

using namespace kvtest;

namespace {

// COleDateTime counts in days, so a second is 1/86400 of a day. The cases below add multiples of
// it straight to m_dt.
constexpr double kSecond = 1.0 / 86400.0;

// Every test starts from one folder under the root with two entries, "Erster" at index 0 and
// "Letzter" at index 1. The positions the tests check follow from that order.
class EintragFixture : public ProjektFixture {
 protected:
  void SetUp() override {
    // The base SetUp has to run first, because Root(), m_doc and m_view are used right after it.
    ProjektFixture::SetUp();
    m_pFolder = AddFolder(Root(), L"Ordner");
    m_pFirst = AddEntry(m_pFolder, L"Erster", kStatusAktiv);
    m_pLast = AddEntry(m_pFolder, L"Letzter");
    // Building the tree may leave hints and a modified flag behind. Both are reset so that a test
    // sees just what its own action causes.
    m_view.m_hints.clear();
    m_doc->SetModifiedFlag(FALSE);
  }

  COrdner* m_pFolder = nullptr;
  CEintrag* m_pFirst = nullptr;
  CEintrag* m_pLast = nullptr;
};

// Each case changes one thing in a copy of the same entry, so a failure points to the field named
// in its text. The date cases lie on both sides of the half-second limit: 0.4 s is still equal, 1
// s is not.
TEST_F(EintragFixture, IsEqualComparesFieldsAndDatesWithinHalfASecond) {
  CEintrag a;
  a.m_strBezeichnung = L"X";
  a.m_Datum = COleDateTime(2024, 1, 2, 3, 4, 5);
  struct Case {
    const char* what;
    void (*change)(CEintrag&);
    bool equal;
  };
  const Case cases[] = {
      {"same", [](CEintrag&) {}, true},
      {"0.4 s later", [](CEintrag& e) { e.m_Datum.m_dt += 0.4 * kSecond; }, true},
      {"0.4 s earlier", [](CEintrag& e) { e.m_Datum.m_dt -= 0.4 * kSecond; }, true},
      {"one second later", [](CEintrag& e) { e.m_Datum.m_dt += kSecond; }, false},
      {"label case", [](CEintrag& e) { e.m_strBezeichnung = L"x"; }, false},
      {"category", [](CEintrag& e) { e.m_strKategorie = L"K"; }, false},
      {"status", [](CEintrag& e) { e.m_nStatus = 2; }, false},
      {"active", [](CEintrag& e) { e.m_bAktiv = FALSE; }, false},
      {"note", [](CEintrag& e) { e.m_strNotiz = L"n"; }, false},
      {"date null", [](CEintrag& e) { e.m_Datum.SetStatus(COleDateTime::null); }, false},
  };
  for (const auto& c : cases) {
    // A fresh copy per case keeps the changes from adding up.
    CEintrag b(a);
    c.change(b);
    EXPECT_EQ(a.IsEqual(&b) != FALSE, c.equal) << c.what;
  }
  CEintrag n1, n2;
  n1.m_Datum.SetStatus(COleDateTime::null);
  n2.m_Datum.SetStatus(COleDateTime::null);
  // The day values now differ (n2 carries 5), yet two null dates must count as equal, so the value
  // behind a null status may not be compared.
  n2.m_Datum.m_dt = 5;
  EXPECT_TRUE(n1.IsEqual(&n2));
  // The same two values with the invalid status must compare unequal: unlike null, invalid does
  // not even match itself.
  n1.m_Datum.SetStatus(COleDateTime::invalid);
  n2.m_Datum.SetStatus(COleDateTime::invalid);
  EXPECT_FALSE(n1.IsEqual(&n2));
  EXPECT_FALSE(a.IsEqual(nullptr));
  // An object of another class has to give FALSE, just like a null pointer.
  COrdner folder;
  EXPECT_FALSE(a.IsEqual(&folder));
}

TEST_F(EintragFixture, CloneCopiesTheFieldsButNotThePlace) {
  m_pFirst->m_strNotiz = L"Zeile\r\nzwei";
  // The clone sits in no array, so the test owns it and must free it.
  std::unique_ptr<CTreeEntry> clone(m_pFirst->Clone());
  ASSERT_TRUE(clone->IsKindOf(RUNTIME_CLASS(CEintrag)));
  EXPECT_TRUE(clone->IsEqual(m_pFirst));
  EXPECT_EQ(clone->GetParentEntry(), nullptr);
  EXPECT_EQ(clone->GetOwnerArray(), nullptr);
  EXPECT_EQ(clone->GetDocument(), nullptr);
  // The data note belongs to an entry's place in a document, not to its contents. The source keeps
  // its note while the clone starts without one.
  EXPECT_EQ(clone->GetDataNote(), nullptr);
  EXPECT_NE(m_pFirst->GetDataNote(), nullptr);
}

TEST_F(EintragFixture, DuplicateInsertsRightAfterSelectsAndMarksModified) {
  m_pFirst->m_Datum = COleDateTime(2020, 2, 29, 8, 0, 0);
  m_pFirst->Duplicate();
  CObArray* pArray = m_pFolder->GetEntryArray();
  ASSERT_EQ(pArray->GetSize(), 3);
  // "Erster" is at index 0, so its copy must be at 1, which moves "Letzter" to 2.
  auto* pCopy = static_cast<CEintrag*>(pArray->GetAt(1));
  EXPECT_EQ(pCopy->m_strBezeichnung, CString(L"Erster (Kopie)"));
  EXPECT_EQ(pCopy->m_Datum, COleDateTime(2020, 2, 29, 8, 0, 0));
  EXPECT_EQ(pCopy->m_nStatus, kStatusAktiv);
  EXPECT_EQ(pCopy->GetParentEntry(), m_pFolder);
  EXPECT_EQ(pCopy->GetOwnerArray(), pArray);
  EXPECT_EQ(pCopy->GetDocument(), m_doc.get());
  ASSERT_NE(pCopy->GetDataNote(), nullptr);
  // The copy gets a number of its own on insertion. Sharing the source's number would make the two
  // notes indistinguishable.
  EXPECT_NE(pCopy->GetDataNote()->GetNumber(), m_pFirst->GetDataNote()->GetNumber());
  // The order counts: the view has to learn of the new child before it is told to mark it.
  ASSERT_EQ(m_view.Codes(), (std::vector<LPARAM>{kHintAddChild, kHintMark}));
  EXPECT_EQ(m_view.m_hints[0].parent, m_pFolder);
  EXPECT_EQ(m_view.m_hints[1].entry, pCopy);
  // Duplicating marks with mode 1, while pasting in the next test marks with mode 0.
  EXPECT_EQ(m_view.m_hints[1].mode, 1);
  EXPECT_TRUE(m_doc->IsModified());

  // The last entry's copy goes to the end; English suffix under English resources.
  {
    // The block limits the English texts to this one command.
    EnglishResources english;
    EXPECT_TRUE(m_pLast->OnCommand(ID_EINTRAG_DUPLIZIEREN, 0, m_doc.get()));
  }
  ASSERT_EQ(pArray->GetSize(), 4);
  EXPECT_EQ(LabelAt(pArray, 3), CString(L"Letzter (Copy)"));

  // An entry in no array is not duplicated.
  CEintrag loose;
  // Without an owner array there is no position to insert behind, so the call has to return
  // without touching the folder.
  loose.Duplicate();
  EXPECT_EQ(pArray->GetSize(), 4);
}

TEST_F(EintragFixture, PasteAsSiblingInsertsAfterTheEntryAndOnlyTakesEntryData) {
  m_pLast->m_strKategorie = L"Kat";
  // Copying goes through the fake clipboard and pasting reads from the data object attached to it,
  // so this covers the way out to text and back.
  m_pLast->CopyToClipboard();
  COleDataObject data;
  ASSERT_TRUE(data.AttachClipboard());
  ASSERT_TRUE(m_pFirst->PasteAsSibling(&data));
  CObArray* pArray = m_pFolder->GetEntryArray();
  ASSERT_EQ(pArray->GetSize(), 3);
  // The paste goes behind m_pFirst at index 0, not to the end where the copied entry itself
  // stands.
  auto* pNew = static_cast<CEintrag*>(pArray->GetAt(1));
  EXPECT_EQ(pNew->m_strBezeichnung, CString(L"Letzter"));
  EXPECT_EQ(pNew->m_strKategorie, CString(L"Kat"));
  EXPECT_EQ(pNew->GetParentEntry(), m_pFolder);
  EXPECT_EQ(m_view.Codes(), (std::vector<LPARAM>{kHintAddChild, kHintMark}));
  EXPECT_EQ(m_view.m_hints[1].mode, 0);
  EXPECT_TRUE(m_doc->IsModified());

  // Folder data is not taken by an entry.
  m_pFolder->CopyToClipboard();
  COleDataObject folderData;
  ASSERT_TRUE(folderData.AttachClipboard());
  EXPECT_FALSE(m_pFirst->CanPaste(&folderData));
  EXPECT_FALSE(m_pFirst->PasteAsSibling(&folderData));
  // An entry in no array takes nothing, and builds nothing.
  CEintrag loose;
  // This data was accepted above, so the refusal can come from nothing but the missing array.
  EXPECT_FALSE(loose.PasteAsSibling(&data));
  EXPECT_EQ(pArray->GetSize(), 3);
}

TEST_F(EintragFixture, EntryTextWithoutAnEintragElementBuildsNothing) {
  struct Case {
    const wchar_t* text;
    bool builds;
  };
  // The root element must be Root, with Eintrag directly below it. A declaration or comment in
  // front does no harm, but an Eintrag inside an Ordner, one without a Root, a tag left open and
  // an empty text all yield null.
  const Case cases[] = {
      {L"<?xml version=\"1.0\"?>\n<Root>\n    <Eintrag TypeOf=\"Eintrag\" Status=\"2\"/>\n</Root>\n", true},
      {L"<!-- vorher --><Root><Eintrag/></Root>", true},
      {L"<Root><Ordner><Eintrag/></Ordner></Root>", false},
      {L"<Eintrag/>", false},
      {L"<Root><Eintrag></Root>", false},
      {L"", false},
  };
  for (const auto& c : cases) {
    CClipboardData d;
    d[GetEintragClipboardFormat()] = TextToUtf16Block(c.text);
    COleDataObject data;
    data.Attach(d);
    // The second argument becomes the parent, but the entry is not put into an array yet. Until
    // somebody inserts it, the caller owns it.
    std::unique_ptr<CEintrag> p(CreateEintragFromDataObject(&data, m_pFolder));
    EXPECT_EQ(p != nullptr, c.builds) << CString(c.text);
    if (p) {
      EXPECT_EQ(p->GetParentEntry(), m_pFolder);
      EXPECT_EQ(p->GetOwnerArray(), nullptr);
    }
  }
  // Plain text serves only when the private format is offered but unreadable;
  // without the private format nothing is pasted.
  CClipboardData plain;
  // This text would build an entry under the private format. Here it is offered as plain text
  // alone, so CanPaste already says no.
  plain[CF_UNICODETEXT] = TextToUtf16Block(L"<Root><Eintrag/></Root>");
  COleDataObject plainData;
  plainData.Attach(plain);
  EXPECT_FALSE(m_pFirst->CanPaste(&plainData));
  EXPECT_FALSE(m_pFirst->PasteAsSibling(&plainData));
}

TEST_F(EintragFixture, InitNewAndTextsFollowTheLanguage) {
  CEintrag e;
  e.InitNew();
  EXPECT_EQ(e.m_strBezeichnung, CString(L"Neuer Eintrag"));
  EXPECT_EQ(e.m_nStatus, 0);
  EXPECT_EQ(e.m_bAktiv, TRUE);
  EXPECT_EQ(e.m_Datum.GetStatus(), COleDateTime::valid);
  EXPECT_EQ(CEintrag::GetStatusText(1), CString(L"Aktiv"));
  // A status outside the known values falls back to the text of status 0, so 7 reads as a draft.
  EXPECT_EQ(CEintrag::GetStatusText(7), CString(L"Entwurf"));
  EnglishResources english;
  // InitNew stored the German label in the entry, and a stored label does not change with the
  // language. Emptying it makes GetDisplayText use the default text, which does.
  e.m_strBezeichnung.Empty();
  EXPECT_EQ(e.GetDisplayText(), CString(L"New entry"));
  EXPECT_EQ(CEintrag::GetStatusText(0), CString(L"Draft"));
  EXPECT_EQ(CEintrag::GetStatusText(1), CString(L"Active"));
  EXPECT_EQ(CEintrag::GetStatusText(2), CString(L"Completed"));
  // The type and view class names are identifiers, so they stay the same under English resources.
  EXPECT_EQ(e.GetTypeName(), CString(L"Eintrag"));
  EXPECT_EQ(e.GetFormViewClass(), CString(L"CEintrag_Dialog"));
  EXPECT_EQ(e.GetImageIndex(), 2);
}

TEST_F(EintragFixture, RecordRoundTripsAndANewerVersionIsRefused) {
  m_pFirst->m_strKategorie = L"K\u00E4t";
  m_pFirst->m_strNotiz = L"a\r\nb";
  m_pFirst->m_Datum = COleDateTime(2024, 5, 17, 14, 30, 1);
  CMemFile file;
  {
    CArchive ar(&file, CArchive::store);
    ar.WriteObject(m_pFirst);
    // Closing flushes what the archive still buffers. The file must be complete before it is
    // rewound and read.
    ar.Close();
  }
  file.Seek(0, CFile::begin);
  {
    CArchive ar(&file, CArchive::load);
    // ReadObject creates the entry from the class stored with it and leaves the new object to the
    // caller.
    std::unique_ptr<CObject> p(ar.ReadObject(RUNTIME_CLASS(CEintrag)));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(static_cast<CEintrag*>(p.get())->IsEqual(m_pFirst));
    // The time of day survives the binary form.
    EXPECT_EQ(static_cast<CEintrag*>(p.get())->m_Datum, COleDateTime(2024, 5, 17, 14, 30, 1));
  }

  // A record of version 2 is refused with the message.
  CMemFile newer;
  {
    CArchive ar(&newer, CArchive::store);
    // The version is the first value of a record. This number alone is enough, because the refusal
    // must come before any field is read.
    ar << 2;
    ar.Close();
  }
  newer.Seek(0, CFile::begin);
  CArchive ar(&newer, CArchive::load);
  CEintrag e;
  bool refused = false;
  try {
    e.Serialize(ar);
  } catch (CArchiveException* ex) {
    // MFC exceptions are thrown by pointer and freed with Delete, so the cause has to be read
    // before that.
    refused = ex->m_cause == CArchiveException::badSchema;
    ex->Delete();
  }
  EXPECT_TRUE(refused);
  ASSERT_EQ(m_box.m_shown.size(), 1u);
  EXPECT_EQ(m_box.m_shown[0].text, CString(L"Die Datei wurde mit einer neueren Programmversion erstellt."));
  EXPECT_EQ(m_box.m_shown[0].type & MB_ICONSTOP, MB_ICONSTOP);
}

TEST_F(EintragFixture, MenuAndCommandStates) {
  CMenu* pMenu = m_pFirst->GetContextMenu();
  ASSERT_NE(pMenu, nullptr);
  EXPECT_TRUE(IsMenuItemEnabled(pMenu, ID_EINTRAG_LOESCHEN));
  EXPECT_TRUE(IsMenuItemEnabled(pMenu, ID_EINTRAG_DUPLIZIEREN));
  CCmdUI del(ID_EINTRAG_LOESCHEN);
  EXPECT_TRUE(m_pFirst->OnUpdateCommand(ID_EINTRAG_LOESCHEN, &del));
  EXPECT_EQ(del.m_nEnabled, 1);
  CCmdUI copy(ID_EINTRAG_KOPIEREN);
  // FALSE means that the entry leaves the state of this command alone, though OnCommand does carry
  // it out.
  EXPECT_FALSE(m_pFirst->OnUpdateCommand(ID_EINTRAG_KOPIEREN, &copy));
  EXPECT_TRUE(m_pFirst->OnCommand(ID_EINTRAG_KOPIEREN, 0, m_doc.get()));
  EXPECT_EQ(m_clipboard.m_data.count(GetEintragClipboardFormat()), 1u);
  // An unknown command is passed back with FALSE so that somebody else can handle it.
  EXPECT_FALSE(m_pFirst->OnCommand(32001, 0, m_doc.get()));

  // A refusing clipboard keeps what it had.
  m_clipboard.m_bRefuse = true;
  // The fake raises m_nSets only when it takes data, so an unchanged count shows that the refused
  // copy left the earlier contents in place.
  const int sets = m_clipboard.m_nSets;
  m_pLast->CopyToClipboard();
  EXPECT_EQ(m_clipboard.m_nSets, sets);
}

}  // namespace
