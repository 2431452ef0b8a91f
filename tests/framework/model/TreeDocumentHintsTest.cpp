// The view-update hints the tree core sends for adding, deleting and
// changing entries, the modified flag and its observers, committing edits,
// the save question and the document's views.
#include <gtest/gtest.h>

#include <climits>

#include <memory>
#include <vector>

#include "FakeUi.h"
#include "support/TempDir.h"
#include "ModelCoreTestEntry.h"
#include "framework/model/Notifications.h"
#include "framework/model/TreeVisitors.h"
#include "resources/ActiveResourceModule.h"

using kvtest::RecordingView;

namespace {

// Checks what a tree document passes on when its entries, modified flag, running number or views
// change: hints to views, calls to observers, messages to the main window and questions to the
// user. HintsFixture attaches a recording view to a fresh document, and its tests compare the
// recorded codes, entries and senders. The view is declared after the document, so it is destroyed
// first and detaches itself from a document that still exists. The remaining tests build their own
// document and fakes, because they need no recording view or a different lifetime.
struct HintsFixture : ::testing::Test {
  CModelCoreTestDocument doc;
  RecordingView view;
  void SetUp() override { doc.AddView(&view); }
};

}  // namespace

TEST_F(HintsFixture, InsertWithHintSendsAddChildAndMarksModified) {
  CModelCoreTestEntry* root = doc.Root();
  CModelCoreTestEntry* a = root->AddChild(L"A");
  ASSERT_EQ(view.m_hints.size(), 1u);
  EXPECT_EQ(view.m_hints[0].code, kHintAddChild);
  EXPECT_EQ(view.m_hints[0].parent, root);
  EXPECT_EQ(view.m_hints[0].entry, a);
  EXPECT_EQ(view.m_hints[0].mode, 0);
  EXPECT_TRUE(doc.IsModified());
  // The entry is placed and attached before the views hear of it.
  EXPECT_EQ(a->GetParentEntry(), root);
  EXPECT_EQ(a->GetOwnerArray(), root->m_pChildren);
  EXPECT_EQ(a->GetDocument(), &doc);
}

TEST_F(HintsFixture, InsertWithoutHintIsSilentAndLeavesFlag) {
  // Passing FALSE suppresses both the hint and the modified mark. The other tests build their
  // trees this way, so that the view's list holds only what the tested step sends.
  doc.Root()->AddChild(L"A", FALSE);
  EXPECT_TRUE(view.m_hints.empty());
  EXPECT_FALSE(doc.IsModified());
}

TEST_F(HintsFixture, SendInsertHintForPastedSiblingMarksModified) {
  CModelCoreTestEntry* root = doc.Root();
  CModelCoreTestEntry* a = root->AddChild(L"A", FALSE);
  // Inserting after a sibling by hand, as pasting and duplicating do.
  auto* b = new CModelCoreTestEntry(L"B");
  // Parent, owner array and document are set by hand before the hint goes out, so a view that
  // follows them from the new entry finds them filled in.
  b->SetParentEntry(root);
  b->SetOwnerArray(root->m_pChildren);
  b->AttachToDocument(&doc);
  // Index 1 puts b directly behind a, which is at index 0.
  root->m_pChildren->InsertAt(1, b);
  SendInsertHint(b, root);
  ASSERT_EQ(view.m_hints.size(), 1u);
  EXPECT_EQ(view.m_hints[0].code, kHintAddChild);
  EXPECT_EQ(view.m_hints[0].entry, b);
  EXPECT_EQ(view.m_hints[0].parent, root);
  EXPECT_TRUE(doc.IsModified());
  EXPECT_NE(a, b);
}

TEST_F(HintsFixture, SendInsertHintWithoutDocumentSendsNothing) {
  CModelCoreTestEntry loose(L"lose");
  CModelCoreTestEntry child(L"Kind");
  child.SetParentEntry(&loose);
  // The child has a parent, but neither of them belongs to a document, so there is no list of
  // views to send to.
  SendInsertHint(&child, &loose);
  EXPECT_TRUE(view.m_hints.empty());
}

TEST_F(HintsFixture, DeletingAFolderTellsTheViewsAboutEveryDescendantDeepestFirst) {
  CModelCoreTestEntry* root = doc.Root();
  CModelCoreTestEntry* folder = root->AddChild(L"Ordner", FALSE);
  CModelCoreTestEntry* sub = folder->AddChild(L"Unter", FALSE);
  CModelCoreTestEntry* leaf = sub->AddChild(L"Blatt", FALSE);
  CModelCoreTestEntry* other = folder->AddChild(L"Anderes", FALSE, true);
  CModelCoreTestEntry* sibling = root->AddChild(L"Nachbar", FALSE);

  std::vector<const CTreeEntry*> removedNotified;
  int owner = 0;
  RegisterEntryRemovedNotify([&](CTreeEntry* e, CObject*) { removedNotified.push_back(e); }, &owner);

  ASSERT_TRUE(CModelCoreTestEntry::RemoveAndDelete(folder));
  UnregisterEntryRemovedNotify(&owner);

  // Children come before their parent and siblings keep their array order: leaf, then sub, then
  // other, then folder. A view can thus drop each descendant's item while the parent's item still
  // exists.
  const std::vector<const CTreeEntry*> expectedOrder = {leaf, sub, other, folder};
  std::vector<const CTreeEntry*> deleted;
  for (const auto& h : view.m_hints) {
    ASSERT_EQ(h.code, kHintDelete);
    deleted.push_back(h.entry);
  }
  // The entries are gone by now; both comparisons use addresses only.
  EXPECT_EQ(deleted, expectedOrder);
  EXPECT_EQ(removedNotified, expectedOrder);
  EXPECT_TRUE(doc.IsModified());
  // Four delete hints went out, but the document's counter rose once for the whole folder.
  EXPECT_EQ(doc.m_nBeforeDelete, 1);
  ASSERT_EQ(root->m_pChildren->GetSize(), 1);
  // The neighbour moved from index 1 to index 0 when the folder left the array.
  EXPECT_EQ(root->m_pChildren->GetAt(0), sibling);
}

TEST_F(HintsFixture, DeletingALeafSendsOneDeleteHint) {
  CModelCoreTestEntry* a = doc.Root()->AddChild(L"A", FALSE);
  ASSERT_TRUE(CModelCoreTestEntry::RemoveAndDelete(a));
  ASSERT_EQ(view.m_hints.size(), 1u);
  EXPECT_EQ(view.m_hints[0].code, kHintDelete);
  EXPECT_EQ(view.m_hints[0].entry, a);
  EXPECT_EQ(doc.Root()->m_pChildren->GetSize(), 0);
}

TEST_F(HintsFixture, HintDeleteOfNullSendsNothing) {
  doc.HintDelete(nullptr);
  EXPECT_TRUE(view.m_hints.empty());
}

TEST_F(HintsFixture, BeforeRemoveSetsBulkFlagOnlyWhileClimbingAndRestoresIt) {
  CModelCoreTestEntry* a = doc.Root()->AddChild(L"A", FALSE);
  EXPECT_FALSE(doc.IsBulkChange());
  a->BeforeRemove();
  EXPECT_FALSE(doc.IsBulkChange());
  // During a bulk change the flag is left to whoever set it.
  doc.SetBulkChange(TRUE);
  // This time the flag is already on, so the call must not switch it off at its end; doing so
  // would end the caller's bulk change too early.
  a->BeforeRemove();
  EXPECT_TRUE(doc.IsBulkChange());
  doc.SetBulkChange(FALSE);
}

TEST_F(HintsFixture, HintsTravelToEveryViewButTheSender) {
  RecordingView second;
  doc.AddView(&second);
  CModelCoreTestEntry* a = doc.Root()->AddChild(L"A", FALSE);
  CTreeModify modify(a);
  // The first argument names the sender, which is skipped. It is also handed on with the hint, so
  // the second view can tell where the change came from.
  doc.UpdateAllViews(&view, kHintModify, &modify);
  EXPECT_TRUE(view.m_hints.empty());
  ASSERT_EQ(second.m_hints.size(), 1u);
  EXPECT_EQ(second.m_hints[0].code, kHintModify);
  EXPECT_EQ(second.m_hints[0].entry, a);
  EXPECT_EQ(second.m_hints[0].sender, &view);
}

TEST_F(HintsFixture, AViewRemovedWhileAHintTravelsIsNotCalled) {
  auto second = std::make_unique<RecordingView>();
  doc.AddView(second.get());
  // The first view closes the second when it sees the hint.
  view.m_onHint = [&](const RecordingView::Hint&) { second.reset(); };
  doc.UpdateAllViews(nullptr, kHintCommitForm);
  EXPECT_EQ(view.m_hints.size(), 1u);
  EXPECT_EQ(doc.GetViews().size(), 1u);
}

TEST(TreeDocumentViews, DestroyedDocumentDetachesViewsAndViewsDetachThemselves) {
  RecordingView view;
  {
    CModelCoreTestDocument doc;
    doc.AddView(&view);
    EXPECT_EQ(view.GetDocument(), &doc);
    {
      RecordingView shortLived;
      doc.AddView(&shortLived);
      EXPECT_EQ(doc.GetViews().size(), 2u);
    }
    // The inner view removed itself in its destructor, which takes the list from two views to one.
    EXPECT_EQ(doc.GetViews().size(), 1u);
  }
  // This view outlives its document, so the document has to clear the back pointer; otherwise the
  // view would try to detach from a destroyed object later.
  EXPECT_EQ(view.GetDocument(), nullptr);
}

TEST_F(HintsFixture, CommitEditsIsFalseWhenAViewRefusesToBeLeft) {
  EXPECT_TRUE(doc.CommitEdits());
  // The edits are stored by way of a hint to the views, and the result is TRUE only because this
  // view does not object to being left.
  ASSERT_EQ(view.Codes(), std::vector<LPARAM>{kHintStoreEdits});
  view.m_bRefuseToLeave = true;
  EXPECT_FALSE(doc.CommitEdits());
}

TEST_F(HintsFixture, CanCloseFrameSendsCommitHintAndRefusesNullFrame) {
  CFrameWnd frame;
  EXPECT_FALSE(doc.CanCloseFrame(nullptr));
  EXPECT_TRUE(doc.CanCloseFrame(&frame));  // not modified: nothing asked
  // There are two hints for two calls: the call with a null frame sends its hint as well, although
  // it returns FALSE.
  EXPECT_EQ(view.Codes(), (std::vector<LPARAM>{kHintCommitForm, kHintCommitForm}));
}

TEST(TreeDocumentFlag, ObserversRunOnEverySetAlsoWithoutChange) {
  CModelCoreTestDocument doc;
  std::vector<BOOL> seen;
  CDocumentNotify first([&](CTreeDocument* d) { seen.push_back(d->IsModified()); }, nullptr);
  int secondCalls = 0;
  CDocumentNotify second([&](CTreeDocument*) { ++secondCalls; }, nullptr);
  doc.AddNotify(&first);
  doc.AddNotify(&second);
  // The flag is already off here, and the observers must run all the same.
  doc.SetModifiedFlag(FALSE);
  doc.SetModifiedFlag(TRUE);
  // An observer reads the new value from the document, so the flag has to be stored before the
  // observers are called.
  EXPECT_EQ(seen, (std::vector<BOOL>{FALSE, TRUE}));
  EXPECT_EQ(secondCalls, 2);

  // FALSE leaves the object to the caller, which is needed because these observers live on the
  // stack. The second attempt returns FALSE since the observer is no longer in the list.
  EXPECT_TRUE(doc.RemoveNotify(&second, FALSE));
  EXPECT_FALSE(doc.RemoveNotify(&second, FALSE));
  doc.SetModifiedFlag(TRUE);
  EXPECT_EQ(secondCalls, 2);
  // The flag was already TRUE before this set, yet the remaining observer was called a third time.
  EXPECT_EQ(seen.size(), 3u);
  doc.RemoveNotify(&first, FALSE);
}

TEST(TreeDocumentFlag, ObserverRemovedByAnEarlierOneIsNotCalled) {
  CModelCoreTestDocument doc;
  auto* second = new CDocumentNotify([](CTreeDocument*) { ADD_FAILURE() << "removed observer called"; }, nullptr);
  // TRUE also deletes the heap object, and this happens while SetModifiedFlag is working through
  // the observers. The loop must not go on to the removed one.
  CDocumentNotify first([&](CTreeDocument* d) { d->RemoveNotify(second, TRUE); }, nullptr);
  doc.AddNotify(&first);
  doc.AddNotify(second);
  doc.SetModifiedFlag(TRUE);
  EXPECT_EQ(doc.GetNotifyArray().GetSize(), 1);
  doc.RemoveNotify(&first, FALSE);
}

TEST(TreeDocumentNumbers, NextAndRaise) {
  CModelCoreTestDocument doc;  // its root took number 1
  EXPECT_EQ(doc.NextRunningNumber(), 2);
  // Raising sets the last number used, so the next one handed out is 41 and not 40.
  doc.RaiseRunningNumber(40);
  EXPECT_EQ(doc.NextRunningNumber(), 41);
  // A value below the counter is ignored. Lowering it to 10 would hand out numbers again that are
  // already taken.
  doc.RaiseRunningNumber(10);
  EXPECT_EQ(doc.GetRunningNumber(), 41);
  // A file that carries the largest number: the counter stops there.
  doc.RaiseRunningNumber(INT_MAX);
  // Adding one to INT_MAX would be signed overflow, so the counter stays put and the same number
  // is returned repeatedly.
  EXPECT_EQ(doc.NextRunningNumber(), INT_MAX);
  EXPECT_EQ(doc.NextRunningNumber(), INT_MAX);
}

TEST(TreeDocumentChanged, PostsTheRegisteredCommandToTheMainWindow) {
  CModelCoreTestDocument doc;
  doc.OnDocumentChanged();  // no main window: nothing happens
  kvtest::FakeMainWindow main;
  doc.OnDocumentChanged();
  ASSERT_EQ(main.m_posted.size(), 1u);
  EXPECT_EQ(main.m_posted[0].first, RegisterWindowMessageW(L"TANNFELDDOCUMENTCHANGED"));
  // RegisterWindowMessage returns values from 0xC000 to 0xFFFF on success, so a result of 0 from a
  // failed registration would be caught here.
  EXPECT_GE(main.m_posted[0].first, 0xC000u);
}

TEST(TreeDocumentSave, QuestionNamesTheDocumentAndFollowsTheAnswer) {
  // The expected texts below are German, so the test selects that module instead of relying on the
  // one active before.
  SetActiveResourceModule(GetGermanResourceModule());
  CModelCoreTestDocument doc;
  kvtest::FakeMessageBox box;
  EXPECT_TRUE(doc.SaveModified());  // not modified: nothing asked
  EXPECT_TRUE(box.m_shown.empty());

  doc.SetModifiedFlag(TRUE);
  // The answers are used up in order, one per question: cancel makes SaveModified return FALSE,
  // and no lets the caller go on without saving.
  box.m_answers = {IDCANCEL, IDNO};
  EXPECT_FALSE(doc.SaveModified());
  EXPECT_TRUE(doc.SaveModified());
  ASSERT_EQ(box.m_shown.size(), 2u);
  EXPECT_EQ(box.m_shown[0].text, CString(L"Änderungen in unbenannt speichern?"));
  EXPECT_EQ(box.m_shown[0].type & MB_TYPEMASK, MB_YESNOCANCEL);
  EXPECT_EQ(box.m_shown[0].help, AFX_IDP_ASK_TO_SAVE);

  doc.SetTitle(L"Projekt");
  box.m_answers = {IDNO};
  // Answering no left the document modified, so the question comes up again without setting the
  // flag anew.
  doc.SaveModified();
  EXPECT_EQ(box.m_shown.back().text, CString(L"Änderungen in Projekt speichern?"));
  // A title that still carries the marker of unsaved changes is asked about
  // without it.
  doc.SetTitle(L"Projekt**");
  box.m_answers = {IDNO};
  doc.SaveModified();
  EXPECT_EQ(box.m_shown.back().text, CString(L"Änderungen in Projekt speichern?"));
}

TEST(TreeDocumentSave, YesWithoutAPathAndNoPromptDoesNotClose) {
  CModelCoreTestDocument doc;
  kvtest::FakeMessageBox box(IDYES);
  doc.SetModifiedFlag(TRUE);
  // Without a path the yes cannot be carried out. FALSE keeps the document open, and the flag
  // stays set so that the unsaved changes are not forgotten.
  EXPECT_FALSE(doc.SaveModified());
  EXPECT_TRUE(doc.IsModified());
}

TEST_F(HintsFixture, ChangesReachTheDocumentWithoutViewHints) {
  kvtest::FakeMainWindow main;
  const UINT changed = RegisterWindowMessageW(L"TANNFELDDOCUMENTCHANGED");
  CModelCoreTestEntry* a = doc.Root()->AddChild(L"A", FALSE);
  // The clone keeps the state before the edit, which IsEqual and ReportChange compare with or
  // receive as the old version.
  std::unique_ptr<CTreeEntry> before(a->Clone());
  a->m_strLabel = L"A2";
  EXPECT_FALSE(a->IsEqual(before.get()));
  a->ReportChange(before.get());
  EXPECT_TRUE(a->NotifyModified());
  // Removing announces a change too.
  a->BeforeRemove();
  // The three calls above post two messages in all, and none of them reaches the view as a hint.
  ASSERT_EQ(main.m_posted.size(), 2u);
  EXPECT_EQ(main.m_posted[0].first, changed);
  EXPECT_EQ(main.m_posted[1].first, changed);
  EXPECT_TRUE(view.m_hints.empty());

  // An entry that is not in a document reports nowhere.
  CModelCoreTestEntry loose(L"lose");
  loose.ReportChange(nullptr);
  EXPECT_EQ(main.m_posted.size(), 2u);
}

TEST(TreeDocumentSave, YesSavesUnderThePathAndAFailedSaveKeepsTheOldFileAndTheFlag) {
  kvtest::TempDir dir;
  const std::wstring path = dir.wsub(L"p.bin");
  // The known old content makes a successful save visible, since the bytes must differ afterwards.
  kvtest::WriteBytes(dir.sub("p.bin"), "alt");
  CModelCoreTestDocument doc;
  doc.SetPathName(path.c_str());
  doc.SetModifiedFlag(TRUE);
  kvtest::FakeMessageBox box(IDYES);
  EXPECT_TRUE(doc.SaveModified());
  EXPECT_FALSE(doc.IsModified());
  EXPECT_NE(kvtest::ReadBytes(dir.sub("p.bin")), "alt");

  // A folder that does not exist: the save fails, is reported, nothing changes.
  const std::wstring missing = dir.wsub(L"fehlt/p.bin");
  doc.SetModifiedFlag(TRUE);
  EXPECT_FALSE(doc.DoSave(missing.c_str()));
  EXPECT_TRUE(doc.IsModified());
  // The failed target does not replace the document's path, so a later save still goes to the
  // earlier file.
  EXPECT_EQ(doc.GetPathName(), CString(path));
  // One box is the save question from the first part; the other reports the failure and names the
  // path that could not be written.
  ASSERT_EQ(box.m_shown.size(), 2u);
  EXPECT_NE(box.m_shown[1].text.Find(L"fehlt/p.bin"), -1);
  // The save does not create the missing folder on its way to failing.
  EXPECT_FALSE(kvtest::Exists(dir.sub("fehlt")));
}
