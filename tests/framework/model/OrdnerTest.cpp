// Folders: page kinds, sorting, the clipboard text of a folder, pasting,
// deleting with confirmation and the hints that go with it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "ProjektTestSupport.h"
#include "framework/model/Notifications.h"
#include "framework/model/PageFolders.h"
#include "framework/util/DateText.h"
#include "platform/os/Encoding.h"

using namespace kvtest;

namespace {

// Binary mode keeps the line ends as they are in the file. A missing file gives an empty string,
// which the caller has to check for.
std::string ReadGolden(const std::string& name) {
  std::ifstream in(std::string(KV_SOURCE_DIR) + "/tests/framework/model/golden/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

CString ClipboardText(const FakeClipboard& clipboard, UINT nFormat) {
  auto it = clipboard.m_data.find(nFormat);
  return it == clipboard.m_data.end() ? CString() : Utf16BlockToText(it->second);
}

// BuildTree is not part of SetUp, because several tests need an empty root or a tree of their own.
class OrdnerFixture : public ProjektFixture {
 protected:
  // Root > "Projekte & Pläne" (sorted, two-line description)
  //          > "Unterordner" > "Rechnung" (completed, not active)
  //          > "Angebot" (active), "Angebot (Kopie)"
  void BuildTree() {
    m_pFolder = AddFolder(Root(), L"Projekte & Pl\u00E4ne");
    m_pFolder->m_strBeschreibung = L"Zeile 1\r\nZeile 2";
    m_pFolder->m_bAlphabetischSortieren = 1;
    m_pSub = AddFolder(m_pFolder, L"Unterordner");
    m_pAngebot = AddEntry(m_pFolder, L"Angebot", kStatusAktiv);
    // The tilde, the leading blanks, the line break in the description and the ampersand in the
    // label are there because they must survive the way through XML unchanged.
    m_pAngebot->m_strKategorie = L"Kunde ~ A";
    m_pAngebot->m_strNotiz = L"  zwei Blanks";
    m_pRechnung = AddEntry(m_pSub, L"Rechnung", kStatusAbgeschlossen);
    m_pRechnung->m_bAktiv = FALSE;
    // Adds "Angebot (Kopie)" as a third entry, right behind "Angebot". It sends hints and sets the
    // modified flag, so both are reset afterwards.
    m_pAngebot->Duplicate();
    m_view.m_hints.clear();
    m_doc->SetModifiedFlag(FALSE);
  }

  COrdner* m_pFolder = nullptr;
  COrdner* m_pSub = nullptr;
  CEintrag* m_pAngebot = nullptr;
  CEintrag* m_pRechnung = nullptr;
};

TEST_F(OrdnerFixture, CopiedFolderIsTheGoldenClipboardText) {
  BuildTree();
  m_pFolder->CopyToClipboard();

  // Only the private format is offered.
  ASSERT_EQ(m_clipboard.m_data.size(), 1u);
  const CString text = ClipboardText(m_clipboard, GetOrdnerClipboardFormat());
  std::string golden = ReadGolden("OrdnerClipboard.xml");
  ASSERT_FALSE(golden.empty());
  // The short date depends on the format settings, so the stored text holds a placeholder that is
  // filled with the date as it is formatted here.
  const std::string date = kv::os::ToUtf8(FormatShortDate(COleDateTime(2024, 5, 17, 0, 0, 0)).GetStdString());
  // Replaces all occurrences; 6 is the length of "@DATE@". The loop ends because the inserted date
  // does not contain the placeholder.
  for (std::size_t pos; (pos = golden.find("@DATE@")) != std::string::npos;) golden.replace(pos, 6, date);
  EXPECT_EQ(kv::os::ToUtf8(text.GetStdString()), golden);
}

TEST_F(OrdnerFixture, PastedFolderCarriesTheWholeSubtreeAndIsSelected) {
  BuildTree();
  COrdner* pArchiv = AddFolder(Root(), L"Archiv");
  m_pFolder->CopyToClipboard();
  // Leaves only the hints of the paste itself.
  m_view.m_hints.clear();

  ASSERT_TRUE(pArchiv->PasteInto());

  ASSERT_EQ(pArchiv->GetFolderArray()->GetSize(), 1);
  // The cast gives null for another class, so the following check also proves the kind of the
  // pasted object.
  auto* pPasted = DYNAMIC_DOWNCAST(COrdner, pArchiv->GetFolderArray()->GetAt(0));
  ASSERT_NE(pPasted, nullptr);
  // The folder's own fields are compared here; the parent, array and document links and the
  // contents are checked one by one below.
  EXPECT_TRUE(pPasted->IsEqual(m_pFolder));
  EXPECT_EQ(pPasted->GetParentEntry(), pArchiv);
  EXPECT_EQ(pPasted->GetOwnerArray(), pArchiv->GetFolderArray());
  EXPECT_EQ(pPasted->GetDocument(), m_doc.get());
  // The subtree arrives with its texts (escaped and unescaped on the way).
  ASSERT_EQ(pPasted->GetFolderArray()->GetSize(), 1);
  auto* pSub = DYNAMIC_DOWNCAST(COrdner, pPasted->GetFolderArray()->GetAt(0));
  ASSERT_NE(pSub, nullptr);
  EXPECT_TRUE(pSub->IsEqual(m_pSub));
  EXPECT_EQ(pSub->GetParentEntry(), pPasted);
  ASSERT_EQ(pSub->GetEntryArray()->GetSize(), 1);
  auto* pRechnung = DYNAMIC_DOWNCAST(CEintrag, pSub->GetEntryArray()->GetAt(0));
  ASSERT_NE(pRechnung, nullptr);
  EXPECT_EQ(pRechnung->m_bAktiv, FALSE);
  // Both values were set in BuildTree, so they must have come through the text and not from the
  // defaults of a new entry.
  EXPECT_EQ(pRechnung->m_nStatus, kStatusAbgeschlossen);
  ASSERT_EQ(pPasted->GetEntryArray()->GetSize(), 2);
  auto* pAngebot = DYNAMIC_DOWNCAST(CEintrag, pPasted->GetEntryArray()->GetAt(0));
  ASSERT_NE(pAngebot, nullptr);
  EXPECT_EQ(pAngebot->m_strKategorie, CString(L"Kunde ~ A"));
  EXPECT_EQ(pAngebot->m_strNotiz, CString(L"  zwei Blanks"));
  EXPECT_EQ(pPasted->m_strBeschreibung, CString(L"Zeile 1\r\nZeile 2"));
  // The XML keeps the date alone.
  EXPECT_EQ(pAngebot->m_Datum, COleDateTime(2024, 5, 17, 0, 0, 0));
  EXPECT_EQ(LabelAt(pPasted->GetEntryArray(), 1), CString(L"Angebot (Kopie)"));

  // One add-child hint for the folder, then the mark; the paste is a change.
  ASSERT_EQ(m_view.Codes(), (std::vector<LPARAM>{kHintAddChild, kHintMark}));
  EXPECT_EQ(m_view.m_hints[0].parent, pArchiv);
  EXPECT_EQ(m_view.m_hints[0].entry, pPasted);
  EXPECT_EQ(m_view.m_hints[1].entry, pPasted);
  EXPECT_EQ(m_view.m_hints[1].mode, 0);
  EXPECT_TRUE(m_doc->IsModified());
  // The original is untouched.
  EXPECT_EQ(m_pFolder->GetEntryArray()->GetSize(), 2);
  // Only entries count, not folders: three in the original and three in the copy make 6.
  EXPECT_EQ(Root()->CountEntries(), 6u);
}

TEST_F(OrdnerFixture, PasteAsSiblingPutsFoldersBehindAndEntriesFirstInside) {
  BuildTree();
  COrdner* pLast = AddFolder(Root(), L"Letzter");
  m_pSub->CopyToClipboard();
  COleDataObject folderData;
  ASSERT_TRUE(folderData.AttachClipboard());
  m_pAngebot->CopyToClipboard();
  // The clipboard now holds the entry, but folderData is still expected to deliver the folder.
  // Each data object keeps what it was attached to.
  COleDataObject entryData;
  ASSERT_TRUE(entryData.AttachClipboard());

  // Folder data dropped on the first top-level folder lands right behind it.
  ASSERT_TRUE(m_pFolder->PasteAsSibling(&folderData));
  CObArray* pTop = Root()->GetFolderArray();
  // The top level was the first folder and "Letzter"; the pasted folder goes between them.
  ASSERT_EQ(pTop->GetSize(), 3);
  EXPECT_EQ(pTop->GetAt(0), m_pFolder);
  EXPECT_EQ(LabelAt(pTop, 1), CString(L"Unterordner"));
  EXPECT_EQ(pTop->GetAt(2), pLast);

  // Entry data dropped on a folder becomes its first entry.
  ASSERT_TRUE(pLast->PasteAsSibling(&entryData));
  ASSERT_EQ(pLast->GetEntryArray()->GetSize(), 1);
  ASSERT_TRUE(m_pFolder->PasteAsSibling(&entryData));
  EXPECT_EQ(LabelAt(m_pFolder->GetEntryArray(), 0), CString(L"Angebot"));
  EXPECT_EQ(m_pFolder->GetEntryArray()->GetSize(), 3);
  EXPECT_TRUE(m_doc->IsModified());
}

TEST_F(OrdnerFixture, PasteIntoAnInvalidTargetLeavesTheTreeUnchanged) {
  BuildTree();
  m_pFolder->CopyToClipboard();
  COleDataObject folderData;
  ASSERT_TRUE(folderData.AttachClipboard());
  // The whole tree as text and the running number are compared again at the end. An entry that was
  // built, numbered and thrown away would still show in the number.
  const CString before = EntryToXmlText(Root());
  const int notesBefore = m_doc->GetRunningNumber();

  // A folder that is in no array has no place for a sibling.
  COrdner loose;
  // The data is good; only the missing owner array can make this fail.
  EXPECT_FALSE(loose.PasteAsSibling(&folderData));
  // Data that names no folder, or does not parse, builds nothing.
  CClipboardData bad;
  // The text parses but has no Ordner below Root, so there is no folder to build.
  bad[GetOrdnerClipboardFormat()] = TextToUtf16Block(L"<?xml version=\"1.0\"?>\n<Root><Eintrag/></Root>\n");
  COleDataObject noFolder;
  noFolder.Attach(bad);
  EXPECT_FALSE(m_pFolder->PasteAsSibling(&noFolder));
  EXPECT_FALSE(Root()->PasteAsSibling(&noFolder));
  // The Ordner tag is left open, so the text does not parse at all.
  bad[GetOrdnerClipboardFormat()] = TextToUtf16Block(L"<Root><Ordner></Root>");
  COleDataObject broken;
  broken.Attach(bad);
  EXPECT_FALSE(m_pFolder->PasteAsSibling(&broken));
  EXPECT_FALSE(m_pSub->PasteAsSibling(nullptr));
  // The root's own format is accepted by nothing.
  Root()->CopyToClipboard();
  ASSERT_EQ(m_clipboard.m_data.count(GetProjektRootClipboardFormat()), 1u);
  COleDataObject rootData;
  ASSERT_TRUE(rootData.AttachClipboard());
  EXPECT_FALSE(Root()->CanPaste(&rootData));
  EXPECT_FALSE(m_pFolder->CanPaste(&rootData));
  EXPECT_FALSE(m_pAngebot->CanPaste(&rootData));
  EXPECT_FALSE(m_pFolder->PasteInto());
  EXPECT_FALSE(Root()->PasteInto());
  // Without a clipboard at all.
  m_clipboard.m_bRefuse = true;
  EXPECT_FALSE(m_pFolder->PasteInto());

  EXPECT_EQ(EntryToXmlText(Root()), before);
  EXPECT_EQ(m_doc->GetRunningNumber(), notesBefore);
  // Neither copying nor a refused paste may reach the views.
  EXPECT_TRUE(m_view.m_hints.empty());
  EXPECT_FALSE(m_doc->IsModified());
}

TEST_F(OrdnerFixture, DeleteAsksAndOnYesTellsTheViewsAboutEveryRemovedEntry) {
  BuildTree();
  std::vector<const CTreeEntry*> removed;
  int owner = 0;
  // The address of owner is the key for unregistering. The callback refers to the local vector, so
  // it has to be removed before the test ends.
  RegisterEntryRemovedNotify([&](CTreeEntry* p, CObject*) { removed.push_back(p); }, &owner);

  // One scripted answer for one question; No has to leave the tree, the views and the modified
  // flag alone.
  m_box.m_answers = {IDNO};
  EXPECT_FALSE(m_pFolder->AskAndDelete());
  ASSERT_EQ(m_box.m_shown.size(), 1u);
  EXPECT_EQ(m_box.m_shown[0].text, CString(L"Eintrag wirklich l\u00F6schen?"));
  // The mask strips icon and other bits, so only the kind of buttons is compared.
  EXPECT_EQ(m_box.m_shown[0].type & MB_TYPEMASK, MB_YESNO);
  EXPECT_EQ(Root()->GetFolderArray()->GetSize(), 1);
  EXPECT_TRUE(m_view.m_hints.empty());
  EXPECT_FALSE(m_doc->IsModified());

  // Fetched before the deletion, because its array is gone afterwards. From then on the pointers
  // serve for comparison only and must not be followed.
  const CTreeEntry* pKopie = static_cast<CTreeEntry*>(m_pFolder->GetEntryArray()->GetAt(1));
  m_box.m_answers = {IDYES};
  EXPECT_TRUE(m_pFolder->OnCommand(ID_ORDNER_LOESCHEN, 0, m_doc.get()));
  UnregisterEntryRemovedNotify(&owner);

  EXPECT_EQ(Root()->GetFolderArray()->GetSize(), 0);
  // The hook runs once, for the folder that was told to go, although five entries are removed.
  EXPECT_EQ(m_doc->m_nBeforeDelete, 1);
  EXPECT_TRUE(m_doc->IsModified());
  // Deepest first, the folder itself last.
  const std::vector<const CTreeEntry*> order{m_pRechnung, m_pSub, m_pAngebot, pKopie, m_pFolder};
  std::vector<const CTreeEntry*> deleted;
  for (const auto& h : m_view.m_hints) {
    EXPECT_EQ(h.code, kHintDelete);
    deleted.push_back(h.entry);
  }
  EXPECT_EQ(deleted, order);
  // The registered callback must see the same entries in the same order as the views.
  EXPECT_EQ(removed, order);

  // With the last folder gone, the pages come back.
  Root()->EnsureDefaultPages();
  // The default pages are created only when the root has no folder, which is the case again now.
  EXPECT_EQ(Root()->GetFolderArray()->GetSize(), 5);
}

TEST_F(OrdnerFixture, AnEntryThatCannotBeDeletedGetsTheMessageInstead) {
  // CanDelete is the only difference from a normal entry, so the refusal can come from nothing
  // else.
  class CFixed : public CEintrag {
   public:
    BOOL CanDelete() const override { return FALSE; }
  };
  auto* p = new CFixed;
  CObArray* pArray = Root()->GetChildArray(L"Eintrag");
  // The entry now belongs to the root's array, so the test does not free it. FALSE keeps the
  // insertion from sending a hint.
  InsertChildEntry(p, pArray, Root(), FALSE);
  EXPECT_FALSE(p->AskAndDelete());
  ASSERT_EQ(m_box.m_shown.size(), 1u);
  EXPECT_EQ(m_box.m_shown[0].text, CString(L"Eintrag kann nicht gel\u00F6scht werden"));
  EXPECT_EQ(m_box.m_shown[0].type & MB_TYPEMASK, MB_OK);
  // Delete checks CanDelete itself, so calling it without the question does not get round the
  // refusal.
  EXPECT_FALSE(p->Delete());
  EXPECT_EQ(pArray->GetSize(), 1);

  // An entry in no array is not deleted and nobody is asked.
  CEintrag loose;
  EXPECT_FALSE(loose.AskAndDelete());
  EXPECT_FALSE(loose.Delete());
  // Still the one box from above: an entry in no array is turned down before anyone is asked.
  EXPECT_EQ(m_box.m_shown.size(), 1u);
}

TEST_F(OrdnerFixture, NewFolderAndEntryAreAddedSelectedAndMarkTheDocument) {
  BuildTree();
  ASSERT_TRUE(m_pFolder->OnCommand(ID_ORDNER_NEUER_UNTERORDNER, 0, m_doc.get()));
  CObArray* pFolders = m_pFolder->GetFolderArray();
  ASSERT_EQ(pFolders->GetSize(), 2);
  // The new folder is appended at index 1 behind "Unterordner", although this folder is sorted and
  // N comes before U. Adding alone does not sort the array.
  auto* pNew = DYNAMIC_DOWNCAST(COrdner, pFolders->GetAt(1));
  ASSERT_NE(pNew, nullptr);
  EXPECT_EQ(pNew->m_strBezeichnung, CString(L"Neuer Ordner"));
  ASSERT_EQ(m_view.Codes(), (std::vector<LPARAM>{kHintAddChild, kHintMark}));
  EXPECT_EQ(m_view.m_hints[0].parent, m_pFolder);
  EXPECT_EQ(m_view.m_hints[1].entry, pNew);
  // A new folder is marked with mode 1, a pasted one with mode 0.
  EXPECT_EQ(m_view.m_hints[1].mode, 1);
  EXPECT_TRUE(m_doc->IsModified());

  // Cleared so that the codes checked below belong to the new entry alone.
  m_view.m_hints.clear();
  ASSERT_TRUE(Root()->OnCommand(ID_PROJEKTROOT_NEUER_EINTRAG, 0, m_doc.get()));
  auto* pEntry = DYNAMIC_DOWNCAST(CEintrag, Root()->GetEntryArray()->GetAt(0));
  ASSERT_NE(pEntry, nullptr);
  EXPECT_EQ(pEntry->GetDisplayText(), CString(L"Neuer Eintrag"));
  EXPECT_EQ(m_view.Codes(), (std::vector<LPARAM>{kHintAddChild, kHintMark}));

  // Without a document nothing happens.
  COrdner loose;
  loose.AddNewFolder();
  loose.AddNewEntry();
  EXPECT_FALSE(loose.HasChildren(FALSE));
}

TEST_F(OrdnerFixture, SortedFolderInsertsChildrenByUpperCasedLabelAndKeepsThatOrder) {
  COrdner* pFolder = AddFolder(Root(), L"Sortiert");
  pFolder->m_bAlphabetischSortieren = 1;
  AddEntry(pFolder, L"b");
  AddEntry(pFolder, L"A");
  AddEntry(pFolder, L"");
  AddEntry(pFolder, L"\u00E4rger");
  AddEntry(pFolder, L"a");
  AddFolder(pFolder, L"zwei");
  AddFolder(pFolder, L"Eins");

  FakeTreeCtrl tree;
  // The flag 1 asks for the children as well; with 0 there would be one placeholder instead.
  pFolder->InsertIntoTree(&tree, TVI_ROOT, 1);
  HTREEITEM hFolder = tree.FindItem(pFolder);
  ASSERT_NE(hFolder, nullptr);
  std::vector<CString> shown;
  for (HTREEITEM h = tree.GetChildItem(hFolder); h; h = tree.GetNextSiblingItem(h))
    shown.push_back(tree.GetItemText(h));
  // Folders first; the empty label sorts first and shows the default text;
  // "A" and "a" share a key and keep the order the exchange gives them.
  const std::vector<CString> expected{L"Eins", L"zwei", L"Neuer Eintrag", L"A", L"a", L"b", L"\u00E4rger"};
  EXPECT_EQ(shown, expected);
  std::vector<CString> stored;
  for (INT_PTR i = 0; i < pFolder->GetEntryArray()->GetSize(); ++i)
    stored.push_back(LabelAt(pFolder->GetEntryArray(), i));
  EXPECT_EQ(stored, (std::vector<CString>{L"", L"A", L"a", L"b", L"\u00E4rger"}));

  // Without the flag the order is the array's.
  COrdner* pPlain = AddFolder(Root(), L"Unsortiert");
  AddEntry(pPlain, L"b");
  AddEntry(pPlain, L"A");
  FakeTreeCtrl tree2;
  // The children go straight to the top level of this tree, so its first root item is the first
  // child. It is "b", the one added first.
  pPlain->InsertChildrenIntoTree(&tree2, TVI_ROOT, 0);
  EXPECT_EQ(tree2.GetItemText(tree2.GetRootItem()), CString(L"b"));
}

TEST_F(OrdnerFixture, CollapsedFolderGetsOnePlaceholderChild) {
  COrdner* pFolder = AddFolder(Root(), L"Mit Kind");
  AddEntry(pFolder, L"x");
  COrdner* pEmpty = AddFolder(Root(), L"Leer");
  FakeTreeCtrl tree;
  // With the flag 0 the folder stays closed. One child without an entry shows that it can be
  // opened, and the empty folder gets none.
  pFolder->InsertIntoTree(&tree, TVI_ROOT, 0);
  pEmpty->InsertIntoTree(&tree, TVI_ROOT, 0);
  HTREEITEM h = tree.FindItem(pFolder);
  ASSERT_EQ(tree.ChildCount(h), 1);
  // Item data of 0 tells the placeholder from a real child, whose data is its entry pointer.
  EXPECT_EQ(tree.GetItemData(tree.GetChildItem(h)), 0u);
  EXPECT_FALSE(tree.IsExpanded(h));
  EXPECT_EQ(tree.ChildCount(tree.FindItem(pEmpty)), 0);
  EXPECT_EQ(FakeTreeCtrl::ToNode(h)->image, 1);

  // The root shows its first level expanded.
  FakeTreeCtrl rootTree;
  // Even with the flag 0 the root inserts its two folders and opens itself, unlike an ordinary
  // folder.
  Root()->InsertIntoTree(&rootTree, TVI_ROOT, 0);
  HTREEITEM hRoot = rootTree.GetRootItem();
  EXPECT_TRUE(rootTree.IsExpanded(hRoot));
  EXPECT_EQ(rootTree.ChildCount(hRoot), 2);
}

struct PageKindCase {
  const wchar_t* label;
  int kind;
};

// Each page has more than one label, matched without regard to case but as a whole. A trailing
// blank or "Infos" instead of "info" gives 0, which means no page.
TEST_F(OrdnerFixture, PageKindComesFromThePresetOrTheLabel) {
  const PageKindCase cases[] = {
      {L"\u00DCbersicht & Start", 1},
      {L"start", 1},
      {L"SICHERUNGEN EINRICHTEN", 2},
      {L"Backup-Definition", 2},
      {L"Sicherungsverlauf", 3},
      {L"historie", 3},
      {L"Daten wiederherstellen", 4},
      {L"Wiederherstellen", 4},
      {L"Hilfe & Info", 5},
      {L"info", 5},
      {L"\u00DCbersicht & Start ", 0},
      {L"Infos", 0},
      {L"", 0},
  };
  for (const auto& c : cases) {
    // A new folder per case, so no page kind carries over from the one before.
    COrdner folder;
    folder.m_strBezeichnung = c.label;
    EXPECT_EQ(folder.GetPageKind(), c.kind) << CString(c.label);
  }
  COrdner preset;
  // This label matches no page, so the 3 below can come only from SetPageKind.
  preset.m_strBezeichnung = L"Eigener Name";
  preset.SetPageKind(3);
  EXPECT_EQ(preset.GetPageKind(), 3);
  // The description follows the page kind even though m_strBeschreibung is empty, and it changes
  // with the language.
  EXPECT_EQ(preset.GetPageDescription(),
            CString(L"Protokoll aller durchgef\u00FChrten Sicherungen, Hinweise und eventueller Fehler."));
  {
    EnglishResources english;
    EXPECT_EQ(preset.GetPageDescription(), CString(L"Log of all completed backup runs, notes, and any errors."));
  }
  COrdner user;
  // A folder that is no page returns its own description, which is empty until it is set.
  user.m_strBezeichnung = L"Mein Ordner";
  EXPECT_EQ(user.GetPageDescription(), CString());
  user.m_strBeschreibung = L"Eigene";
  EXPECT_EQ(user.GetPageDescription(), CString(L"Eigene"));

  // A page kind ignores IsEqual; the clone keeps it.
  COrdner copy(preset);
  // The two now differ in nothing but the page kind.
  copy.SetPageKind(0);
  EXPECT_TRUE(copy.IsEqual(&preset));
  std::unique_ptr<CTreeEntry> clone(preset.Clone());
  EXPECT_EQ(static_cast<COrdner*>(clone.get())->GetPageKind(), 3);
}

TEST_F(OrdnerFixture, TopLevelPageFoldersNameTheirPageViewInTheNavigationLayout) {
  COrdner* pInfo = AddFolder(Root(), L"info");
  COrdner* pUser = AddFolder(Root(), L"Mein Ordner");
  COrdner* pSubInfo = AddFolder(pInfo, L"Info");
  EXPECT_EQ(pInfo->GetFormViewClass(), CString(L"COrdner_Dialog"));
  // The page view is named only if three things hold: this switch is on, the label belongs to a
  // page and the folder is at the top level. The user folder fails the second and the nested
  // "Info" the third.
  g_bNavigationLayout = TRUE;
  EXPECT_EQ(pInfo->GetFormViewClass(), CString(L"CKvInfoView"));
  EXPECT_EQ(pUser->GetFormViewClass(), CString(L"COrdner_Dialog"));
  EXPECT_EQ(pSubInfo->GetFormViewClass(), CString(L"COrdner_Dialog"));
  Root()->EnsureDefaultPages();  // a folder exists: no pages
  EXPECT_EQ(Root()->GetFolderArray()->GetSize(), 2);
}

TEST_F(OrdnerFixture, ContextMenuAndCommandStatesFollowDocumentClipboardAndDeletability) {
  BuildTree();
  CMenu* pMenu = m_pFolder->GetContextMenu();
  ASSERT_NE(pMenu, nullptr);
  EXPECT_TRUE(IsMenuItemEnabled(pMenu, ID_ORDNER_NEUER_UNTERORDNER));
  EXPECT_TRUE(IsMenuItemEnabled(pMenu, ID_ORDNER_LOESCHEN));
  // Nothing has been copied yet, so there is nothing to paste.
  EXPECT_FALSE(IsMenuItemEnabled(pMenu, ID_ORDNER_EINFUEGEN));
  CCmdUI paste(ID_ORDNER_EINFUEGEN);
  // TRUE says that the folder handles this command; whether it is enabled is in m_nEnabled, here
  // 0.
  EXPECT_TRUE(m_pFolder->OnUpdateCommand(ID_ORDNER_EINFUEGEN, &paste));
  EXPECT_EQ(paste.m_nEnabled, 0);

  m_pAngebot->CopyToClipboard();
  // The states are set when the menu is fetched, so it has to be fetched again after the clipboard
  // changes.
  pMenu = m_pFolder->GetContextMenu();
  EXPECT_TRUE(IsMenuItemEnabled(pMenu, ID_ORDNER_EINFUEGEN));
  EXPECT_TRUE(m_pFolder->OnUpdateCommand(ID_ORDNER_EINFUEGEN, &paste));
  EXPECT_EQ(paste.m_nEnabled, 1);
  CCmdUI copy(ID_ORDNER_KOPIEREN);
  EXPECT_FALSE(m_pFolder->OnUpdateCommand(ID_ORDNER_KOPIEREN, &copy));
  // The folder does not set a state for copying, so the initial -1 remains.
  EXPECT_EQ(copy.m_nEnabled, -1);
  EXPECT_FALSE(m_pFolder->OnCommand(4711, 0, m_doc.get()));

  // A folder without a document cannot add children.
  COrdner loose;
  // The clipboard still holds an entry that was accepted above, so here paste is disabled because
  // there is no document.
  pMenu = loose.GetContextMenu();
  ASSERT_NE(pMenu, nullptr);
  EXPECT_FALSE(IsMenuItemEnabled(pMenu, ID_ORDNER_NEUER_EINTRAG));
  EXPECT_FALSE(IsMenuItemEnabled(pMenu, ID_ORDNER_EINFUEGEN));
  CCmdUI add(ID_ORDNER_NEUER_EINTRAG);
  EXPECT_TRUE(loose.OnUpdateCommand(ID_ORDNER_NEUER_EINTRAG, &add));
  EXPECT_EQ(add.m_nEnabled, 0);

  // Without a menu loader there is no menu.
  SetMenuResourceLoader(nullptr);
  EXPECT_EQ(m_pFolder->GetContextMenu(), nullptr);
}

TEST_F(OrdnerFixture, CountEntriesCoversTheSubtree) {
  BuildTree();
  // "Angebot", its copy and "Rechnung" make 3; the folder and its subfolder are not counted. The
  // entry added at the root below brings the total to 4.
  EXPECT_EQ(m_pFolder->CountEntries(), 3u);
  EXPECT_EQ(m_pSub->CountEntries(), 1u);
  AddEntry(Root(), L"oben");
  EXPECT_EQ(Root()->CountEntries(), 4u);
}

}  // namespace
