// The tree entry base: place in the tree, documents and running numbers,
// cloning and comparison, child arrays in archives, tree control and the
// clipboard text.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FakeUi.h"
#include "ModelCoreTestEntry.h"
#include "support/TempDir.h"
#include "framework/model/DataNote.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/File.h"
#include "platform/mfc/MemFile.h"

namespace {

// Stores an object graph and reads it back with back references refused.
CObject* RoundTrip(const CObject* pObject, const CRuntimeClass* pClass) {
  // One memory file serves both directions. The storing archive is closed before the file is
  // rewound, because a CArchive buffers its output and the loading archive must find all the bytes
  // from position 0.
  CMemFile file;
  {
    CArchive ar(&file, CArchive::store);
    ar.WriteObject(pObject);
    ar.Close();
  }
  file.SeekToBegin();
  CArchive ar(&file, CArchive::load);
  // This has to be set before ReadObject, since the setting governs how the object tags of the
  // graph are read.
  ar.SetObjectReferencesAllowed(FALSE);
  CObject* pResult = ar.ReadObject(pClass);
  ar.Close();
  // Ownership passes to the caller; the tests put the result into a unique_ptr at once.
  return pResult;
}

}  // namespace

TEST(TreeEntryDocument, FindDocumentClimbsToTheFirstOwnDocument) {
  EXPECT_EQ(FindDocumentOfEntry(nullptr), nullptr);
  // No entry on the way up from the child has a document, so the climb ends at the top with null
  // instead of failing.
  CModelCoreTestEntry loose(L"lose");
  CModelCoreTestEntry* child = loose.AddChild(L"Kind", FALSE);
  EXPECT_EQ(FindDocumentOfEntry(child), nullptr);
  EXPECT_EQ(child->GetDocument(), nullptr);
  EXPECT_EQ(child->GetTopDocument(), nullptr);
  // Without a document the entry counts as being in a bulk change, and NotifyModified still
  // answers TRUE although there is no document to tell.
  EXPECT_TRUE(child->IsBulkChange());
  EXPECT_TRUE(child->NotifyModified());
  EXPECT_EQ(child->GetDataNote(), nullptr);  // numbers come from a document only

  CModelCoreTestDocument doc;
  // B lies two levels below the root, so the search has to pass through A before it ends at the
  // document.
  CModelCoreTestEntry* a = doc.Root()->AddChild(L"A", FALSE);
  CModelCoreTestEntry* b = a->AddChild(L"B", FALSE);
  EXPECT_EQ(FindDocumentOfEntry(b), &doc);
  EXPECT_EQ(b->GetTopDocument(), &doc);
}

TEST(TreeEntryDocument, InsertIntoNullArrayCreatesTheParentsArray) {
  CModelCoreTestDocument doc;
  CModelCoreTestEntry* root = doc.Root();
  ASSERT_EQ(root->m_pOther, nullptr);
  // The third argument sends the child to m_pOther instead of m_pChildren. That array is still
  // null here, so the insertion has to create it in the parent and not just in a local pointer.
  CModelCoreTestEntry* a = root->AddChild(L"A", FALSE, true);
  ASSERT_NE(root->m_pOther, nullptr);
  EXPECT_EQ(root->m_pOther->GetSize(), 1);
  // The child must point to the array the parent now holds, or later work through the owner array
  // would miss the parent's list.
  EXPECT_EQ(a->GetOwnerArray(), root->m_pOther);
}

TEST(TreeEntryDocument, AttachingNumbersNotesInOrderAndRaisesToExistingOnes) {
  CModelCoreTestEntry tree(L"T");
  CModelCoreTestEntry* a = tree.AddChild(L"A", FALSE);
  CModelCoreTestEntry* b = a->AddChild(L"B", FALSE);
  CModelCoreTestEntry* c = tree.AddChild(L"C", FALSE);
  // C gets its number before there is any document, which stands for an entry that brings an
  // existing number along.
  auto* noted = new CDataNote;
  noted->SetNumber(40);
  c->SetDataNote(noted);

  CModelCoreTestDocument doc;  // root: 1
  // Numbers are given parent first, then depth first: T takes 2, A 3, B 4. C already has 40, keeps
  // it and lifts the document's counter to 40.
  tree.AttachToDocument(&doc);
  ASSERT_NE(tree.GetDataNote(), nullptr);
  EXPECT_EQ(tree.GetDataNote()->GetNumber(), 2);
  EXPECT_EQ(a->GetDataNote()->GetNumber(), 3);
  EXPECT_EQ(b->GetDataNote()->GetNumber(), 4);
  EXPECT_EQ(c->GetDataNote()->GetNumber(), 40);
  EXPECT_EQ(tree.GetDataNote()->GetObjectTyp(), CString(L"DataNote"));
  // The next new entry continues after the highest number seen, 40 + 1, and not after the last one
  // given out, 4. Otherwise numbers would in time collide with C's.
  CModelCoreTestEntry* d = doc.Root()->AddChild(L"D", FALSE);
  EXPECT_EQ(d->GetDataNote()->GetNumber(), 41);
  // Attaching again keeps the numbers.
  tree.AttachToDocument(&doc);
  EXPECT_EQ(a->GetDataNote()->GetNumber(), 3);
  // The second attach found a note at every entry and drew no new number, so the counter still
  // stands at D's 41.
  EXPECT_EQ(doc.GetRunningNumber(), 41);
  // The tree is declared before the document and therefore outlives it. Detaching clears the
  // pointer while the document still exists.
  tree.AttachToDocument(nullptr);
  EXPECT_EQ(tree.GetOwnDocument(), nullptr);
}

TEST(TreeEntryDocument, CopyConstructorCopiesFlagsButNotPlaceOrNumber) {
  CModelCoreTestDocument doc;
  CModelCoreTestEntry* a = doc.Root()->AddChild(L"A", FALSE);
  a->SetChanged(TRUE);
  a->MarkModified();
  // The two state flags travel with the copy. Note, parent, owner array and document belong to the
  // one entry that stands in the tree, so the copy starts without them; a copied note would give
  // two entries the same number.
  CModelCoreTestEntry copy(*a);
  EXPECT_TRUE(copy.IsChanged());
  EXPECT_TRUE(copy.IsModified());
  EXPECT_EQ(copy.GetDataNote(), nullptr);
  EXPECT_EQ(copy.GetParentEntry(), nullptr);
  EXPECT_EQ(copy.GetOwnerArray(), nullptr);
  EXPECT_EQ(copy.GetOwnDocument(), nullptr);
}

TEST(TreeEntryClone, CloneIsUnattachedChildlessAndCarriesTheChangedFlag) {
  CModelCoreTestDocument doc;
  CModelCoreTestEntry* a = doc.Root()->AddChild(L"A", FALSE);
  a->m_nValue = 7;
  // The original gets a child so that the null m_pChildren of the clone shows that children are
  // left out, not that there were none.
  a->AddChild(L"A1", FALSE);
  a->SetChanged(TRUE);
  // Clone returns a new object that the caller must delete.
  std::unique_ptr<CTreeEntry> clone(a->Clone());
  ASSERT_NE(clone, nullptr);
  // The cast gives null for a wrong runtime class, so this also checks that cloning through the
  // base keeps the derived class.
  auto* c = DYNAMIC_DOWNCAST(CModelCoreTestEntry, clone.get());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->m_strLabel, CString(L"A"));
  EXPECT_EQ(c->m_nValue, 7);
  EXPECT_EQ(c->m_pChildren, nullptr);
  EXPECT_EQ(c->GetParentEntry(), nullptr);
  EXPECT_EQ(c->GetOwnerArray(), nullptr);
  EXPECT_EQ(c->GetDocument(), nullptr);
  EXPECT_EQ(c->GetDataNote(), nullptr);
  EXPECT_TRUE(c->IsChanged());
}

TEST(TreeEntryCompare, IsEqualComparesStoredBytesChildrenIncluded) {
  CTreeEntry base1, base2;
  EXPECT_TRUE(base1.IsEqual(&base2));
  EXPECT_FALSE(base1.IsEqual(nullptr));

  // The helper fills an entry in place: A with one leaf in the child array, B in the other array.
  // The trees differ only where the caller chooses another leaf label.
  auto build = [](CModelCoreTestEntry& t, const wchar_t* leafLabel) {
    CModelCoreTestEntry* a = t.AddChild(L"A", FALSE);
    a->AddChild(leafLabel, FALSE);
    t.AddChild(L"B", FALSE, true);
  };
  CModelCoreTestEntry t1(L"T", 1), t2(L"T", 1), t3(L"T", 1);
  build(t1, L"Blatt");
  build(t2, L"Blatt");
  build(t3, L"Blatt!");
  EXPECT_TRUE(t1.IsEqual(&t2));
  EXPECT_FALSE(t1.IsEqual(&t3));  // differs two levels down
  // The children still match, so the entry's own value, 1 against 2, must be enough to make the
  // trees unequal.
  t2.m_nValue = 2;
  EXPECT_FALSE(t1.IsEqual(&t2));
  // A clone has no children, so it differs from a tree that has some.
  std::unique_ptr<CTreeEntry> clone(t1.Clone());
  EXPECT_FALSE(t1.IsEqual(clone.get()));
  // The counter-check with a childless entry: here nothing is lost in cloning, and the stored
  // bytes agree.
  CModelCoreTestEntry leaf(L"L", 3);
  std::unique_ptr<CTreeEntry> leafClone(leaf.Clone());
  EXPECT_TRUE(leaf.IsEqual(leafClone.get()));
}

TEST(TreeEntryArchive, LoadedChildArrayDropsNonEntriesAndAdoptsTheRest) {
  CModelCoreTestEntry source(L"Q");
  source.AddChild(L"A", FALSE);
  // The note is added to the array directly, past AddChild, so the stored array holds A, note, B.
  source.m_pChildren->Add(new CDataNote);  // not a tree entry
  source.AddChild(L"B", FALSE);
  std::unique_ptr<CObject> loaded(RoundTrip(&source, RUNTIME_CLASS(CModelCoreTestEntry)));
  auto* q = DYNAMIC_DOWNCAST(CModelCoreTestEntry, loaded.get());
  ASSERT_NE(q, nullptr);
  ASSERT_NE(q->m_pChildren, nullptr);
  ASSERT_EQ(q->m_pChildren->GetSize(), 2);
  // Parent and owner array must be the newly loaded objects. They are set while the child array is
  // taken over, for each child that stays.
  for (INT_PTR i = 0; i < 2; ++i) {
    auto* child = DYNAMIC_DOWNCAST(CModelCoreTestEntry, q->m_pChildren->GetAt(i));
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->GetParentEntry(), q);
    EXPECT_EQ(child->GetOwnerArray(), q->m_pChildren);
  }
  // B was stored at index 2 and moves up to 1 when the note is dropped, so no gap or null remains.
  EXPECT_EQ(static_cast<CModelCoreTestEntry*>(q->m_pChildren->GetAt(1))->m_strLabel, CString(L"B"));
  // StoreChildArray wrote an empty array for the missing one.
  ASSERT_NE(q->m_pOther, nullptr);
  EXPECT_EQ(q->m_pOther->GetSize(), 0);
}

// An array inside a child array is no tree entry: it is dropped with all it
// holds, nested arrays and entries included.
TEST(TreeEntryArchive, DroppedNestedArrayTakesWhatItHoldsWithIt) {
  CModelCoreTestEntry source(L"Q");
  source.AddChild(L"A", FALSE);
  // The stored child array becomes A, outer, where outer holds an entry and inner, and inner holds
  // an entry and a note. Dropping outer must therefore work through two levels.
  auto* pOuter = new CObArray;
  auto* pInner = new CObArray;
  pOuter->Add(new CModelCoreTestEntry(L"in outer"));
  pOuter->Add(pInner);
  pInner->Add(new CModelCoreTestEntry(L"in inner"));
  pInner->Add(new CDataNote);
  source.m_pChildren->Add(pOuter);
  // The count is taken after the source is built, so its four entries are part of the baseline and
  // only loaded ones show up as a difference. Loading creates four more, of which two must go
  // again.
  const int nBefore = CModelCoreTestEntry::s_nLive;
  {
    std::unique_ptr<CObject> loaded(RoundTrip(&source, RUNTIME_CLASS(CModelCoreTestEntry)));
    auto* q = DYNAMIC_DOWNCAST(CModelCoreTestEntry, loaded.get());
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(q->m_pChildren->GetSize(), 1);
    // Q and A were loaded; the two entries in the dropped arrays are gone.
    EXPECT_EQ(CModelCoreTestEntry::s_nLive, nBefore + 2);
  }
  // Deleting the loaded root also deletes its child A, which brings the count back to the
  // baseline.
  EXPECT_EQ(CModelCoreTestEntry::s_nLive, nBefore);
  // The source's own arrays do not own their elements either.
  source.m_pChildren->RemoveAt(1);
  // Outer has been taken out of the source first, so the source no longer reaches it. The elements
  // are deleted before the arrays, because the arrays are still needed to get at them; the inner
  // array itself is deleted by its own pointer.
  delete static_cast<CObject*>(pInner->GetAt(0));
  delete static_cast<CObject*>(pInner->GetAt(1));
  delete static_cast<CObject*>(pOuter->GetAt(0));
  delete pInner;
  delete pOuter;
}

TEST(TreeEntryArchive, ProjectFileWithASharedEntryIsRefusedAndNothingStaysLoaded) {
  kvtest::TempDir dir;
  const std::wstring path = dir.wsub(L"geteilt.bin");
  {
    CModelCoreTestEntry root(L"R");
    CModelCoreTestEntry* a = root.AddChild(L"A", FALSE);
    root.m_pChildren->Add(a);  // the same entry twice: a back reference
    CFile file(path.c_str(), CFile::modeCreate | CFile::modeWrite);
    CArchive ar(&file, CArchive::store);
    ar.WriteObject(&root);
    // The archive is closed before the file, so that its buffered rest can still be written.
    ar.Close();
    file.Close();
    // The second pointer to A is removed before the root goes out of scope; otherwise its
    // destructor would meet the same child twice.
    root.m_pChildren->RemoveAt(1);
  }
  // The fake has to stand before the document is opened, so that the refusal's one message is
  // recorded.
  kvtest::FakeMessageBox box;
  CModelCoreTestDocument doc;
  EXPECT_FALSE(doc.OnOpenDocument(path.c_str()));
  EXPECT_EQ(box.m_shown.size(), 1u);
  // After the refusal the document still has a usable root, with none of the entries that were
  // read before the back reference.
  EXPECT_FALSE(doc.Root()->HasChildren(FALSE));
}

TEST(TreeEntryArchive, SavedDocumentOpensWithTheWholeTreeAttached) {
  kvtest::TempDir dir;
  const std::wstring path = dir.wsub(L"projekt.bin");
  {
    // The saving document lives in its own scope, so what the second one shows can come only from
    // the file.
    CModelCoreTestDocument doc;
    CModelCoreTestEntry* a = doc.Root()->AddChild(L"A", FALSE);
    // A1 goes into the other array, so that storing, loading and attaching are checked for both
    // arrays.
    a->AddChild(L"A1", FALSE, true);
    doc.Root()->AddChild(L"B", FALSE);
    doc.SetModifiedFlag(TRUE);
    // A successful save clears the modified flag and takes the title from the file name without
    // its folder.
    ASSERT_TRUE(doc.DoSave(path.c_str()));
    EXPECT_FALSE(doc.IsModified());
    EXPECT_EQ(doc.GetTitle(), CString(L"projekt.bin"));
  }
  CModelCoreTestDocument doc;
  ASSERT_TRUE(doc.OnOpenDocument(path.c_str()));
  CModelCoreTestEntry* root = doc.Root();
  ASSERT_NE(root->m_pChildren, nullptr);
  ASSERT_EQ(root->m_pChildren->GetSize(), 2);
  auto* a = static_cast<CModelCoreTestEntry*>(root->m_pChildren->GetAt(0));
  ASSERT_NE(a->m_pOther, nullptr);
  auto* a1 = static_cast<CModelCoreTestEntry*>(a->m_pOther->GetAt(0));
  EXPECT_EQ(a1->m_strLabel, CString(L"A1"));
  EXPECT_EQ(a1->GetParentEntry(), a);
  // The document is found from two levels below the root, which needs both the parent links and
  // the root's own document pointer to be restored.
  EXPECT_EQ(a1->GetDocument(), &doc);
  EXPECT_EQ(root->GetOwnDocument(), &doc);
  ASSERT_NE(a1->GetDataNote(), nullptr);  // numbered when attached
}

TEST(TreeEntryTree, ExpandInTreeRebuildsOnlyATopLevelItem) {
  kvtest::FakeTreeCtrl tree;
  CModelCoreTestEntry top(L"Oben");
  CModelCoreTestEntry* child = top.AddChild(L"Kind", FALSE);
  child->AddChild(L"Enkel", FALSE);
  top.InsertIntoTree(&tree, TVI_ROOT, 0);
  HTREEITEM hTop = tree.FindItem(&top);
  ASSERT_NE(hTop, nullptr);
  // With the placeholder the item would have two children after expanding. The single child below
  // shows that old items are removed before the real ones are inserted.
  tree.InsertItem(L"alt", hTop);  // a stale placeholder
  top.ExpandInTree(&tree);
  EXPECT_EQ(tree.ChildCount(hTop), 1);
  HTREEITEM hChild = tree.GetChildItem(hTop);
  // Each tree item carries its entry's address as item data, which is the way back from the item
  // to the entry.
  EXPECT_EQ(tree.GetItemData(hChild), reinterpret_cast<DWORD_PTR>(child));
  EXPECT_TRUE(tree.IsExpanded(hTop));

  // The child's item is not at the top level: nothing changes.
  const int inserts = tree.InsertCount();
  child->ExpandInTree(&tree);
  EXPECT_EQ(tree.InsertCount(), inserts);
  EXPECT_FALSE(tree.IsExpanded(hChild));
}

TEST(TreeEntryClipboard, XmlTextHasDeclarationRootAndIndentedSubtree) {
  CModelCoreTestDocument doc;
  // The root holds number 1, so this entry gets iID 2 and its child 3 in the expected text. The
  // childless B closes its own tag, and each level is indented by four blanks.
  CModelCoreTestEntry* a = doc.Root()->AddChild(L"Äpfel", FALSE);
  a->AddChild(L"B", FALSE);
  const CString text = EntryToXmlText(a);
  const std::wstring expected =
      L"<?xml version=\"1.0\"?>\n"
      L"<Root>\n"
      L"    <TestEintrag Bezeichnung=\"Äpfel\" iID=\"2\">\n"
      L"        <TestEintrag Bezeichnung=\"B\" iID=\"3\"/>\n"
      L"    </TestEintrag>\n"
      L"</Root>\n";
  EXPECT_EQ(text.GetStdString(), expected);
}

TEST(TreeEntryClipboard, PutOnClipboardDataOffersTheTextUnderTheOwnFormatOnly) {
  CModelCoreTestEntry a(L"A");
  COleDataSource source;
  ASSERT_TRUE(a.PutOnClipboardData(&source));
  ASSERT_EQ(source.GetData().size(), 1u);
  // Registering the same name again gives the same id, so the test can find the format without
  // asking the entry for it.
  const UINT format = RegisterClipboardFormatW(L"Kelvaro_ModelCoreTest");
  ASSERT_EQ(source.GetData().count(format), 1u);
  const std::vector<BYTE>& block = source.GetData().at(format);
  // The size is asserted first because the next lines index the last two bytes. Together these
  // form the UTF-16 zero that ends the text.
  ASSERT_GE(block.size(), 2u);
  EXPECT_EQ(block[block.size() - 1], 0);
  EXPECT_EQ(block[block.size() - 2], 0);
  EXPECT_EQ(Utf16BlockToText(block), EntryToXmlText(&a));

  // A node kind without a format offers nothing.
  CTreeEntry base;
  COleDataSource none;
  EXPECT_FALSE(base.PutOnClipboardData(&none));
  EXPECT_TRUE(none.IsEmpty());
  // A missing data source gives FALSE even for an entry that has a format.
  EXPECT_FALSE(a.PutOnClipboardData(nullptr));
}

TEST(TreeEntryBase, DefaultsOfTheBase) {
  CTreeEntry e;
  EXPECT_EQ(e.GetDisplayText(), CString(L"***"));
  EXPECT_TRUE(e.GetTypeName().IsEmpty());
  EXPECT_TRUE(e.GetFormViewClass().IsEmpty());
  EXPECT_TRUE(e.AreNotificationsEnabled());
  EXPECT_FALSE(e.IsModified());
  e.MarkModified();
  EXPECT_TRUE(e.IsModified());
  EXPECT_TRUE(e.IsEditAllowed());
  // The base handles no command and leaves the command state alone, so m_nEnabled keeps its
  // starting value -1, meaning that no handler has decided.
  EXPECT_FALSE(e.OnCommand(1, 0, nullptr));
  CCmdUI cmd(1);
  EXPECT_FALSE(e.OnUpdateCommand(1, &cmd));
  EXPECT_EQ(cmd.m_nEnabled, -1);
  EXPECT_FALSE(IsValidEntryPointer(nullptr));
  // An address with all bits set is refused by its value, as null is; reading through it would
  // crash.
  EXPECT_FALSE(IsValidEntryPointer(reinterpret_cast<void*>(~std::uintptr_t{0})));
  EXPECT_TRUE(IsValidEntryPointer(&e));
  std::unique_ptr<CTreeEntry> clone(e.Clone());
  // Cloning goes by the runtime class, so a plain base entry gives a plain base entry.
  EXPECT_EQ(clone->GetRuntimeClass(), RUNTIME_CLASS(CTreeEntry));
}
