// The project root: a new project, its page folders, comparison and cloning,
// taking over a loaded root, statistics and the status caption, the stored
// forms with the backup configuration, and the root's menu and drops.
#include <gtest/gtest.h>

#include <memory>

#include <tinyxml2.h>

#include "ProjektTestSupport.h"
#include "framework/model/PageFolders.h"
#include "platform/mfc/Archive.h"
#include "framework/util/CommandLine.h"
#include "platform/mfc/MemFile.h"

using namespace kvtest;

namespace {

// Both parts that the tests vary are parameters. Every job gets the same target, so two jobs with
// equal name and source differ in nothing that is set here.
velm::BackupJob MakeJob(const wchar_t* name, const wchar_t* src) {
  velm::BackupJob job;
  job.name = name;
  job.pair.src = src;
  job.pair.dst = L"/ziel";
  return job;
}

// Adds nothing of its own. It gives these tests their own suite name, while Root(), m_doc and the
// recording fakes m_view, m_main, m_box and m_clipboard come from the base.
class ProjektRootFixture : public ProjektFixture {};

TEST_F(ProjektRootFixture, NewProjectIsKelvaroWithTheFivePageFolders) {
  // The leftover job proves that Reset discards old backups; on a list that was already empty the
  // check below would prove nothing.
  Root()->m_Backups.push_back(MakeJob(L"alt", L"/a"));
  Root()->Reset();
  EXPECT_EQ(Root()->m_strBezeichnung, CString(L"Kelvaro"));
  EXPECT_TRUE(Root()->m_strAutor.IsEmpty());
  EXPECT_TRUE(Root()->m_Backups.empty());
  EXPECT_EQ(Root()->m_DefaultOptions.stateFolder, velm::MakeDefaultMirrorOptions().stateFolder);
  CObArray* pFolders = Root()->GetFolderArray();
  ASSERT_NE(pFolders, nullptr);
  // ASSERT rather than EXPECT, because the loop below reads indexes 0 to 4 without a further
  // check.
  ASSERT_EQ(pFolders->GetSize(), 5);
  const wchar_t* titles[] = {L"\u00DCbersicht & Start", L"Sicherungen einrichten", L"Sicherungsverlauf",
                             L"Daten wiederherstellen", L"Hilfe & Info"};
  for (int i = 0; i < 5; ++i) {
    auto* pFolder = DYNAMIC_DOWNCAST(COrdner, pFolders->GetAt(i));
    ASSERT_NE(pFolder, nullptr);
    // Page kinds count from 1 and array positions from 0: the first folder has kind 1, the last,
    // at index 4, kind 5. The order of titles[] therefore fixes the kind numbers too.
    EXPECT_EQ(pFolder->GetPageKind(), i + 1);
    EXPECT_EQ(pFolder->m_strBezeichnung, CString(titles[i]));
    EXPECT_EQ(pFolder->m_strBeschreibung, CString(GetPageKindInfo(i + 1)->pszGermanDescription));
    EXPECT_EQ(pFolder->m_bAlphabetischSortieren, 0);
    EXPECT_EQ(pFolder->GetParentEntry(), Root());
    EXPECT_EQ(pFolder->GetOwnerArray(), pFolders);
    EXPECT_EQ(pFolder->GetDocument(), m_doc.get());
    EXPECT_FALSE(pFolder->HasChildren(FALSE));
  }
  // The pages are folders and CountEntries counts entries alone, so a fresh project with five
  // pages still reports 0.
  EXPECT_EQ(Root()->CountEntries(), 0u);
  // Made quietly: no hint, not modified.
  EXPECT_TRUE(m_view.m_hints.empty());
  EXPECT_FALSE(m_doc->IsModified());
  // A second call adds nothing.
  Root()->EnsureDefaultPages();
  EXPECT_EQ(pFolders->GetSize(), 5);
}

// Changes one thing at a time on a clone and mostly undoes it before the next step, so that each
// failed comparison has exactly one cause.
TEST_F(ProjektRootFixture, IsEqualComparesTextsAndBackupsOnly) {
  Root()->InitNew();
  Root()->m_Backups.push_back(MakeJob(L"Fotos", L"/home/fotos"));
  // Clone hands over a new object that the caller must delete. The cast is valid because the clone
  // has the class of its source.
  std::unique_ptr<CProjektRoot> other(static_cast<CProjektRoot*>(Root()->Clone()));
  EXPECT_TRUE(Root()->IsEqual(other.get()));
  // Default options and child folders now differ, yet the roots must still be equal. Whoever needs
  // those compared has to check them separately, as the round-trip tests below do.
  other->m_DefaultOptions.keepDays = 99;
  AddFolder(other.get(), L"nur dort");
  EXPECT_TRUE(Root()->IsEqual(other.get()));
  // Only the case of one letter differs. Paths, and names further down, are compared
  // case-sensitively.
  other->m_Backups[0].pair.src = L"/home/Fotos";
  EXPECT_FALSE(Root()->IsEqual(other.get()));
  other->m_Backups[0].pair.src = L"/home/fotos";
  other->m_Backups[0].name = L"fotos";
  EXPECT_FALSE(Root()->IsEqual(other.get()));
  other->m_Backups[0].name = L"Fotos";
  // Here the first jobs match again and only the number of jobs differs, 1 against 2.
  other->m_Backups.push_back(MakeJob(L"Zwei", L"/b"));
  EXPECT_FALSE(Root()->IsEqual(other.get()));
  other->m_Backups.pop_back();
  other->m_strAutor = L"Jemand";
  EXPECT_FALSE(Root()->IsEqual(other.get()));
  // An entry of another class is unequal, and comparing with one must not fail.
  COrdner folder;
  EXPECT_FALSE(Root()->IsEqual(&folder));
}

TEST_F(ProjektRootFixture, CloneHasNoChildrenButTheConfiguration) {
  Root()->Reset();
  AddEntry(Root(), L"oben");
  Root()->m_Backups.push_back(MakeJob(L"Fotos", L"/f"));
  Root()->m_DefaultOptions.guardPercent = 7;
  std::unique_ptr<CTreeEntry> clone(Root()->Clone());
  auto* p = static_cast<CProjektRoot*>(clone.get());
  // The arrays are null in a clone, not merely empty, so code that walks a cloned root has to
  // check the pointer first.
  EXPECT_EQ(p->GetFolderArray(), nullptr);
  EXPECT_EQ(p->GetEntryArray(), nullptr);
  EXPECT_FALSE(p->HasChildren(FALSE));
  ASSERT_EQ(p->m_Backups.size(), 1u);
  EXPECT_EQ(p->m_DefaultOptions.guardPercent, 7);
  EXPECT_EQ(p->GetDocument(), nullptr);
  // Holds although the source has five pages and an entry, because IsEqual leaves children out.
  EXPECT_TRUE(p->IsEqual(Root()));
}

TEST_F(ProjektRootFixture, TakeOverContentsMovesEverythingAndReparents) {
  Root()->Reset();
  // Held by a plain pointer, since TakeOverContents empties the loaded root but does not delete
  // it; the test does that itself further down.
  auto* pLoaded = new CProjektRoot;
  pLoaded->m_strBezeichnung = L"Geladen";
  pLoaded->m_Backups.push_back(MakeJob(L"A", L"/a"));
  COrdner* pFolder = AddFolder(pLoaded, L"Ordner");
  CEintrag* pEntry = AddEntry(pLoaded, L"Eintrag");
  CProjektRoot* pBefore = Root();

  Root()->TakeOverContents(pLoaded);
  // The document keeps its root object and only the contents change, so pointers to the root stay
  // valid across a load.
  EXPECT_EQ(Root(), pBefore);
  EXPECT_EQ(Root()->m_strBezeichnung, CString(L"Geladen"));
  ASSERT_EQ(Root()->m_Backups.size(), 1u);
  ASSERT_EQ(Root()->GetFolderArray()->GetSize(), 1);
  // The same folder object, moved and not copied. Pointers into the loaded tree stay good, but
  // parents must be set anew.
  EXPECT_EQ(Root()->GetFolderArray()->GetAt(0), pFolder);
  EXPECT_EQ(pFolder->GetParentEntry(), Root());
  EXPECT_EQ(pEntry->GetParentEntry(), Root());
  // The loaded root must let go of its arrays. If it still held them, deleting it below could take
  // the moved children along.
  EXPECT_EQ(pLoaded->GetFolderArray(), nullptr);
  EXPECT_EQ(pLoaded->GetEntryArray(), nullptr);
  EXPECT_TRUE(pLoaded->m_Backups.empty());
  // The document's root keeps a note (the loaded one had none, so its own
  // former one went to the loaded root).
  EXPECT_EQ(Root()->GetDataNote(), nullptr);
  EXPECT_NE(pLoaded->GetDataNote(), nullptr);
  delete pLoaded;
  // The loaded tree was built without a document. Attaching the root passes the document down to
  // the moved children, which the next line checks on the folder.
  Root()->AttachToDocument(m_doc.get());
  EXPECT_EQ(pFolder->GetDocument(), m_doc.get());
  // Taking over from itself or from null must change nothing. Moving from itself without a check
  // could empty the project; the one folder has to remain.
  Root()->TakeOverContents(Root());
  Root()->TakeOverContents(nullptr);
  EXPECT_EQ(Root()->GetFolderArray()->GetSize(), 1);
}

TEST_F(ProjektRootFixture, StatisticsCountTheFolderSubtreeOrTheWholeProject) {
  COrdner* pA = AddFolder(Root(), L"A");
  COrdner* pSub = AddFolder(pA, L"Sub");
  COrdner* pB = AddFolder(Root(), L"B");
  AddEntry(Root(), L"r", kStatusAktiv);
  AddEntry(pA, L"a1", kStatusEntwurf);
  AddEntry(pSub, L"s1", kStatusAbgeschlossen);
  // The raw status 7 is counted as a draft: with s1 completed, the sub-folder expects 2 entries, 1
  // draft and 1 completed.
  CEintrag* pS2 = AddEntry(pSub, L"s2", 7);
  AddEntry(pB, L"b1", kStatusAktiv);

  // The entry and doc fields are the arguments of GetEntryStatistics, the four numbers its
  // expected result.
  struct Case {
    const char* what;
    CTreeEntry* entry;
    CTreeDocument* doc;
    int total, drafts, active, completed;
  };
  // An entry is measured by the folder that holds it, a folder by its whole subtree: A gives a1,
  // s1 and s2, so 3 with 2 drafts. The root or a null entry stands for the whole document, 5 in
  // all. Without a document those two give zeros, while a folder needs none.
  const Case cases[] = {
      {"entry in sub-folder", pS2, m_doc.get(), 2, 1, 0, 1},
      {"sub-folder itself", pSub, nullptr, 2, 1, 0, 1},
      {"top folder", pA, nullptr, 3, 2, 0, 1},
      {"root", Root(), m_doc.get(), 5, 2, 2, 1},
      {"no entry", nullptr, m_doc.get(), 5, 2, 2, 1},
      {"nothing", nullptr, nullptr, 0, 0, 0, 0},
      {"root without document", Root(), nullptr, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const EntryStatistics s = GetEntryStatistics(c.entry, c.doc);
    EXPECT_EQ(s.nTotal, c.total) << c.what;
    EXPECT_EQ(s.nDrafts, c.drafts) << c.what;
    EXPECT_EQ(s.nActive, c.active) << c.what;
    EXPECT_EQ(s.nCompleted, c.completed) << c.what;
  }
  EXPECT_EQ(Root()->CountEntries(), 5u);
}

// The caption names the project by its file and counts its backups (the
// tree's entries are not shown anywhere, so counting them read "0 entries"
// beside five backups).
TEST_F(ProjektRootFixture, StatusCaptionNamesTheFileAndCountsTheBackups) {
  // The order of the cases matters. The loop sets a path only when one is given and never clears
  // it, so the two cases without a path must come first. They show the fallbacks: the project's
  // own name when there is no title, then the title without its trailing star. A count of 1 takes
  // the singular.
  struct Case {
    const wchar_t* path;
    const wchar_t* title;
    int backups;
    const wchar_t* german;
    const wchar_t* english;
  } cases[] = {
      {L"", L"", 0, L"Fotos (0 Sicherungen)", L"Fotos (0 backups)"},
      {L"", L"Projekt*", 1, L"Projekt (1 Sicherung)", L"Projekt (1 backup)"},
      {L"/home/u/Projekte/Project.kvlprj", L"Project.kvlprj", 2, L"Project.kvlprj (2 Sicherungen)",
       L"Project.kvlprj (2 backups)"},
      {L"/home/u/Projekte/alt.xkvlprj", L"", 5, L"alt.xkvlprj (5 Sicherungen)", L"alt.xkvlprj (5 backups)"},
  };
  Root()->m_strBezeichnung = L"Fotos";
  // One entry in the tree beside 0, 2 or 5 backups shows that the number in the caption does not
  // come from the entries.
  AddEntry(AddFolder(Root(), L"F"), L"1");
  for (const Case& c : cases) {
    m_doc->SetTitle(c.title);
    if (*c.path) m_doc->SetPathName(c.path, FALSE);
    Root()->m_Backups.assign(static_cast<size_t>(c.backups), MakeJob(L"b", L"/a"));
    EXPECT_EQ(Root()->GetStatusCaption(), CString(c.german)) << c.german;
    // Switches the texts to English until the end of this pass; the next pass expects German
    // again.
    EnglishResources english;
    EXPECT_EQ(Root()->GetStatusCaption(), CString(c.english)) << c.english;
  }
}

TEST_F(ProjektRootFixture, ActivatingAnEntryWritesItsProjectsCaption) {
  Root()->m_strBezeichnung = L"Fotos";
  Root()->m_Backups.push_back(MakeJob(L"b", L"/a"));
  COrdner* pFolder = AddFolder(Root(), L"F");
  CEintrag* p3 = AddEntry(Root(), L"3");
  // Activating an entry sends the caption to the main window, where the fake records each text in
  // order.
  p3->Activate();
  ASSERT_EQ(m_main.m_indicatorTexts.size(), 1u);
  EXPECT_EQ(m_main.m_indicatorTexts[0], Root()->GetStatusCaption());
  EXPECT_NE(m_main.m_indicatorTexts[0].Find(L"(1 Sicherung)"), -1) << m_main.m_indicatorTexts[0].GetString();
  {
    EnglishResources english;
    pFolder->Activate();
  }
  ASSERT_EQ(m_main.m_indicatorTexts.size(), 2u);
  EXPECT_NE(m_main.m_indicatorTexts[1].Find(L"(1 backup)"), -1) << m_main.m_indicatorTexts[1].GetString();
  // Not in a project document: nothing.
  CEintrag loose;
  // An entry outside a project has no caption to show, so the number of recorded texts stays at 2.
  loose.Activate();
  EXPECT_EQ(m_main.m_indicatorTexts.size(), 2u);
}

// Writes the root as an object, reads it back into a new one and checks separately what IsEqual
// leaves out: default options, children and parent links.
TEST_F(ProjektRootFixture, BinaryRecordRoundTripsWithTheBackupConfiguration) {
  Root()->m_strBezeichnung = L"Projekt X";
  Root()->m_strBeschreibung = L"Zeile 1\r\nZeile 2";
  Root()->m_Backups.push_back(MakeJob(L"Fotos", L"/home/fotos"));
  Root()->m_DefaultOptions.keepDays = 12;
  COrdner* pFolder = AddFolder(Root(), L"Ordner");
  AddEntry(pFolder, L"innen");
  AddEntry(Root(), L"oben");

  CMemFile file;
  {
    CArchive ar(&file, CArchive::store);
    ar.WriteObject(Root());
    // Closing flushes the archive's buffer into the file; before that the record may be
    // incomplete.
    ar.Close();
  }
  // Writing left the position at the end, so loading has to start from the beginning again.
  file.Seek(0, CFile::begin);
  CArchive ar(&file, CArchive::load);
  // ReadObject creates the root from the class stored in the file and checks it against the one
  // given. The new object belongs to the caller.
  std::unique_ptr<CObject> p(ar.ReadObject(RUNTIME_CLASS(CProjektRoot)));
  auto* pRead = static_cast<CProjektRoot*>(p.get());
  ASSERT_NE(pRead, nullptr);
  EXPECT_TRUE(pRead->IsEqual(Root()));
  EXPECT_EQ(pRead->m_DefaultOptions.keepDays, 12);
  ASSERT_EQ(pRead->GetFolderArray()->GetSize(), 1);
  auto* pReadFolder = static_cast<COrdner*>(pRead->GetFolderArray()->GetAt(0));
  EXPECT_EQ(pReadFolder->GetParentEntry(), pRead);
  // The folder counts its own entry, 1, and the root counts the whole tree, 2.
  EXPECT_EQ(pReadFolder->CountEntries(), 1u);
  EXPECT_EQ(pRead->CountEntries(), 2u);
}

TEST_F(ProjektRootFixture, XmlElementRoundTripsWithTheMirrorConfiguration) {
  Root()->Reset();
  Root()->m_strAutor = L"Anna M\u00FCller";
  Root()->m_Backups.push_back(MakeJob(L"Fotos", L"/home/fotos"));
  AddEntry(static_cast<COrdner*>(Root()->GetFolderArray()->GetAt(1)), L"innen");

  tinyxml2::XMLDocument doc;
  // The XML document owns its elements, so nothing here is deleted by hand.
  tinyxml2::XMLElement* pTop = doc.NewElement("KelvaroProject");
  doc.InsertEndChild(pTop);
  ASSERT_TRUE(Root()->WriteXml(pTop, L"ProjektRoot"));
  const tinyxml2::XMLElement* pElement = pTop->FirstChildElement("ProjektRoot");
  ASSERT_NE(pElement, nullptr);
  EXPECT_STREQ(pElement->Attribute("TypeOf"), "ProjektRoot");
  EXPECT_NE(pElement->FirstChildElement("KelvaroMirror"), nullptr);
  // The first KelvaroMirror element is also the last child of all, so there is exactly one and it
  // follows everything else.
  EXPECT_EQ(pElement->LastChildElement(), pElement->FirstChildElement("KelvaroMirror"));

  CProjektTestDocument other;
  // Reads into a second document, so that nothing can match merely because it is shared with the
  // source.
  ASSERT_TRUE(other.Root()->ReadXml(pElement, nullptr));
  other.Root()->AttachToDocument(&other);
  EXPECT_TRUE(other.Root()->IsEqual(Root()));
  ASSERT_EQ(other.Root()->GetFolderArray()->GetSize(), 5);
  EXPECT_EQ(other.Root()->CountEntries(), 1u);
  // Page kinds come back from the labels.
  EXPECT_EQ(static_cast<COrdner*>(other.Root()->GetFolderArray()->GetAt(4))->GetPageKind(), 5);
  // Running numbers come back, and the document's counter follows them.
  EXPECT_GE(other.GetRunningNumber(), m_doc->GetRunningNumber());
}

TEST_F(ProjektRootFixture, OlderRecordsGetDefaultsNewerAreRefusedNoUpdateKeepsTheVersion) {
  // A version-1 record: texts and children, no backup configuration.
  CMemFile v1;
  {
    CArchive ar(&v1, CArchive::store);
    // Written by hand in the order that Serialize reads: version, name, author, description, then
    // the folder array and the entry array. This order must stay readable for as long as version 1
    // is supported.
    ar << 1 << CString(L"Alt") << CString(L"Autor") << CString(L"");
    CObArray folders;
    COrdner folder;
    folder.m_strBezeichnung = L"F";
    // The array holds a bare pointer and does not delete its elements, so a folder on the stack is
    // fine here.
    folders.Add(&folder);
    ar.WriteObject(&folders);
    CObArray entries;
    ar.WriteObject(&entries);
    ar.Close();
  }
  // Kept as a copy because both passes load the same bytes and the second also compares its output
  // with them.
  const std::vector<BYTE> v1Bytes = v1.GetBytes();

  // Resets the global flag in its destructor, so an ASSERT that leaves the test early cannot carry
  // NOUPDATE into other tests.
  struct NoUpdate {
    explicit NoUpdate(BOOL b) { NOUPDATE = b; }
    ~NoUpdate() { NOUPDATE = FALSE; }
  };
  for (const BOOL bNoUpdate : {FALSE, TRUE}) {
    NoUpdate guard(bNoUpdate);
    CProjektRoot root;
    // Old values are set on purpose: loading a version-1 record has to replace them with an empty
    // list and the defaults, not leave them standing.
    root.m_Backups.push_back(MakeJob(L"weg", L"/w"));
    root.m_DefaultOptions.keepDays = 1;
    CMemFile in(v1Bytes.data(), v1Bytes.size());
    {
      CArchive ar(&in, CArchive::load);
      // Called directly instead of through ReadObject, because the record starts with the version
      // number and has no class header.
      root.Serialize(ar);
    }
    EXPECT_EQ(root.m_strBezeichnung, CString(L"Alt"));
    EXPECT_EQ(root.m_strAutor, CString(L"Autor"));
    ASSERT_EQ(root.GetFolderArray()->GetSize(), 1);
    EXPECT_EQ(static_cast<CTreeEntry*>(root.GetFolderArray()->GetAt(0))->GetParentEntry(), &root);
    EXPECT_TRUE(root.m_Backups.empty());
    EXPECT_EQ(root.m_DefaultOptions.keepDays, velm::MakeDefaultMirrorOptions().keepDays);

    CMemFile out;
    {
      CArchive ar(&out, CArchive::store);
      root.Serialize(ar);
      ar.Close();
    }
    if (bNoUpdate) {
      // Written back as read: version 1, no configuration, the same bytes.
      EXPECT_EQ(out.GetBytes(), v1Bytes);
    } else {
      ASSERT_GT(out.GetBytes().size(), v1Bytes.size());
      // The version is written first, low byte first, so the first byte of the new record is 2.
      EXPECT_EQ(out.GetBytes()[0], 2);
    }
  }

  CMemFile v3;
  {
    CArchive ar(&v3, CArchive::store);
    // A version above 2 must be refused before anything else is read; the file holds nothing more.
    ar << 3;
    ar.Close();
  }
  v3.Seek(0, CFile::begin);
  CArchive ar(&v3, CArchive::load);
  CProjektRoot root;
  bool refused = false;
  try {
    root.Serialize(ar);
  } catch (CArchiveException* e) {
    refused = e->m_cause == CArchiveException::badSchema;
    // Archive exceptions are thrown as pointers, and whoever catches one has to release it with
    // Delete.
    e->Delete();
  }
  EXPECT_TRUE(refused);
  // Counts the messages of the whole test, so it also shows that the two version-1 loads above
  // reported nothing.
  ASSERT_EQ(m_box.m_shown.size(), 1u);
  EXPECT_EQ(m_box.m_shown[0].text, CString(L"Die Datei wurde mit einer neueren Programmversion erstellt."));
}

TEST_F(ProjektRootFixture, DroppedDataBecomesTheRootsLastChild) {
  Root()->Reset();
  COrdner* pFolder = static_cast<COrdner*>(Root()->GetFolderArray()->GetAt(0));
  CEintrag* pEntry = AddEntry(pFolder, L"E");
  // Drops the hints from building the tree, so that only those of the paste are compared below.
  m_view.m_hints.clear();
  pEntry->CopyToClipboard();
  COleDataObject entryData;
  ASSERT_TRUE(entryData.AttachClipboard());
  // The root has no siblings, so data dropped on it becomes its child instead.
  ASSERT_TRUE(Root()->PasteAsSibling(&entryData));
  ASSERT_EQ(Root()->GetEntryArray()->GetSize(), 1);
  EXPECT_EQ(LabelAt(Root()->GetEntryArray(), 0), CString(L"E"));
  // No mark hint for a drop on the root.
  EXPECT_EQ(m_view.Codes(), (std::vector<LPARAM>{kHintAddChild}));
  EXPECT_TRUE(m_doc->IsModified());

  pFolder->CopyToClipboard();
  // The command takes its data from the clipboard, which now holds the first page folder: 5 pages
  // and 1 copy make 6, with the copy at index 5.
  ASSERT_TRUE(Root()->OnCommand(ID_PROJEKTROOT_EINFUEGEN, 0, m_doc.get()));
  ASSERT_EQ(Root()->GetFolderArray()->GetSize(), 6);
  EXPECT_EQ(LabelAt(Root()->GetFolderArray(), 5), CString(L"\u00DCbersicht & Start"));
  EXPECT_FALSE(Root()->PasteAsSibling(nullptr));
}

TEST_F(ProjektRootFixture, MenuEnablesPasteOnlyForFolderOrEntryData) {
  CMenu* pMenu = Root()->GetContextMenu();
  ASSERT_NE(pMenu, nullptr);
  EXPECT_TRUE(IsMenuItemEnabled(pMenu, ID_PROJEKTROOT_NEUER_ORDNER));
  EXPECT_FALSE(IsMenuItemEnabled(pMenu, ID_PROJEKTROOT_EINFUEGEN));
  // Copying the root puts only the root's own format on the clipboard, and that cannot be pasted
  // into a root. Having some data there is not enough to enable the command.
  Root()->OnCommand(ID_PROJEKTROOT_KOPIEREN, 0, m_doc.get());
  ASSERT_EQ(m_clipboard.m_data.size(), 1u);
  ASSERT_EQ(m_clipboard.m_data.count(GetProjektRootClipboardFormat()), 1u);
  // Fetched again because the item states are set when the menu is requested, from what the
  // clipboard holds then.
  pMenu = Root()->GetContextMenu();
  EXPECT_FALSE(IsMenuItemEnabled(pMenu, ID_PROJEKTROOT_EINFUEGEN));
  CCmdUI paste(ID_PROJEKTROOT_EINFUEGEN);
  // The return value says that the root handles this command; whether it is enabled stands in
  // m_nEnabled. For copying, below, it returns FALSE and leaves the state alone.
  EXPECT_TRUE(Root()->OnUpdateCommand(ID_PROJEKTROOT_EINFUEGEN, &paste));
  EXPECT_EQ(paste.m_nEnabled, 0);
  CCmdUI copy(ID_PROJEKTROOT_KOPIEREN);
  EXPECT_FALSE(Root()->OnUpdateCommand(ID_PROJEKTROOT_KOPIEREN, &copy));

  CEintrag* pEntry = AddEntry(Root(), L"E");
  pEntry->CopyToClipboard();
  // The same object goes from 0 to 1, so the update must set the state in both directions.
  EXPECT_TRUE(Root()->OnUpdateCommand(ID_PROJEKTROOT_EINFUEGEN, &paste));
  EXPECT_EQ(paste.m_nEnabled, 1);

  // A root without a document offers nothing to add.
  CProjektRoot loose;
  CCmdUI add(ID_PROJEKTROOT_NEUER_ORDNER);
  EXPECT_TRUE(loose.OnUpdateCommand(ID_PROJEKTROOT_NEUER_ORDNER, &add));
  EXPECT_EQ(add.m_nEnabled, 0);
  // Without a document the command must do nothing, not even create an empty folder array.
  loose.OnCommand(ID_PROJEKTROOT_NEUER_ORDNER, 0, nullptr);
  EXPECT_EQ(loose.GetFolderArray(), nullptr);
  EXPECT_EQ(loose.GetDisplayText(), CString(L"Projekt"));
  EXPECT_EQ(loose.GetFormViewClass(), CString(L"CProjektRoot_Dialog"));
}

}  // namespace
