/*
 * Covers the helpers that tie tree items to model entries and those that form a document's
 * displayed title. In the tree tests each real item carries the address of its entry as item data,
 * and the search finds an item by that address. In the title tests the star for the modified state
 * belongs to the displayed text, while an observer keeps it out of the stored title. The title
 * tests set the process-wide resource module, and the observer test also sets the UI thread id.
 */
#include "framework/ui/TreeItems.h"

#include <gtest/gtest.h>

#include <memory>

#include "../model/FakeUi.h"
#include "framework/model/Eintrag.h"
#include "framework/model/ProjektDokument.h"
#include "framework/model/Notifications.h"
#include "framework/util/UiThread.h"
#include "resources/ActiveResourceModule.h"

using kvtest::FakeTreeCtrl;

namespace {

// root
//   a        (entry A)
//     a1     (entry A1)
//   b        (entry B)
//     dummy
struct TreeFixture : ::testing::Test {
  void SetUp() override {
    root = tree.InsertItem(L"root");
    // Only the address is stored. The entries are fixture members, so they stay valid for the
    // whole test.
    tree.SetItemData(root, reinterpret_cast<DWORD_PTR>(&eRoot));
    a = tree.InsertItem(L"a", root);
    tree.SetItemData(a, reinterpret_cast<DWORD_PTR>(&eA));
    a1 = tree.InsertItem(L"a1", a);
    tree.SetItemData(a1, reinterpret_cast<DWORD_PTR>(&eA1));
    b = tree.InsertItem(L"b", root);
    tree.SetItemData(b, reinterpret_cast<DWORD_PTR>(&eB));
    // Gives b a child without an entry, so a search that passes b also has to step over a
    // placeholder.
    InsertDummyChild(tree, b);
  }
  FakeTreeCtrl tree;
  // eNone is attached to no item, so looking for it must fail.
  CEintrag eRoot, eA, eA1, eB, eNone;
  HTREEITEM root{}, a{}, a1{}, b{};
};

}  // namespace

TEST_F(TreeFixture, FindWalksDepthFirstFromTheStartToTheEndOfTheTree) {
  EXPECT_EQ(FindItemOfEntry(tree, &eA1), a1);
  EXPECT_EQ(FindItemOfEntry(tree, &eB), b);
  // From a1 (not an ancestor of b) the walk goes on past a's subtree.
  EXPECT_EQ(FindItemOfEntry(tree, &eB, a1), b);
  // What lies before the start is not found.
  EXPECT_EQ(FindItemOfEntry(tree, &eA, a1), nullptr);
  EXPECT_EQ(FindItemOfEntry(tree, &eNone), nullptr);
  FakeTreeCtrl empty;
  // A tree without a root gives null, the same answer as an entry that is not found.
  EXPECT_EQ(FindItemOfEntry(empty, &eA), nullptr);
}

TEST_F(TreeFixture, PlaceholderChildrenComeOnlyIntoEmptyItemsAndGoAgain) {
  EXPECT_TRUE(HasDummyChild(tree, b));
  // a does have a child, but a1 is a real one, so the test is for the placeholder and not for
  // children in general.
  EXPECT_FALSE(HasDummyChild(tree, a));
  InsertDummyChild(tree, a);  // has a child already
  EXPECT_FALSE(HasDummyChild(tree, a));
  // A null item has to be tolerated; the check is simply that the call returns.
  InsertDummyChild(tree, nullptr);
  DeleteDummyChildren(tree, b);
  EXPECT_FALSE(HasDummyChild(tree, b));
  EXPECT_EQ(tree.GetChildItem(b), nullptr);
  DeleteChildItems(tree, root);
  EXPECT_EQ(tree.GetChildItem(root), nullptr);
  EXPECT_EQ(FindItemOfEntry(tree, &eA1), nullptr) << "subtrees go with their items";
}

TEST(DocumentTitle, FileNameOrTitleWithOneStarForTheModifiedState) {
  SetActiveResourceModule(nullptr);
  CProjektDokument doc;
  doc.SetPathName(L"/home/u/Projekte/Sicherung.kvlprj", FALSE);
  doc.SetModifiedFlag(TRUE);
  // The title comes from the last part of the path, extension included.
  EXPECT_EQ(GetDocumentTitle(doc), CString(L"Sicherung.kvlprj*"));
  doc.SetModifiedFlag(FALSE);
  EXPECT_EQ(GetDocumentTitle(doc), CString(L"Sicherung.kvlprj"));

  CProjektDokument unnamed;
  // Stars at the end are stripped before one is added, while the star inside the name stays:
  // "Mein*Projekt**" becomes "Mein*Projekt" and then "Mein*Projekt*".
  unnamed.SetTitle(L"Mein*Projekt**");
  unnamed.SetModifiedFlag(TRUE);
  EXPECT_EQ(GetDocumentTitle(unnamed), CString(L"Mein*Projekt*"));
  unnamed.SetModifiedFlag(FALSE);
  EXPECT_EQ(GetDocumentTitle(unnamed), CString(L"Mein*Projekt"));
  // Stripping leaves nothing here, so the name falls back to that of the document type.
  unnamed.SetTitle(L"**");
  EXPECT_EQ(GetDocumentTitleBase(unnamed), CString(L"Projekt")) << "the document type's name";
}

TEST(DocumentTitle, ObserverKeepsTheMarkerOutOfTheDocumentsTitle) {
  SetActiveResourceModule(nullptr);
  // On the user-interface thread the retitling happens at once.
  SetUiThreadId(std::this_thread::get_id());
  CProjektDokument doc;
  doc.SetPathName(L"/p/a.xkvlprj", FALSE);
  // The returned pointer is needed later to take the observer off again while the document still
  // exists.
  CDocumentNotify* pNotify = InstallTitleObserver(&doc);
  ASSERT_NE(pNotify, nullptr);
  doc.SetModifiedFlag(TRUE);
  EXPECT_EQ(doc.GetTitle(), CString(L"a.xkvlprj"));
  EXPECT_EQ(GetDocumentTitle(doc), CString(L"a.xkvlprj*")) << "the window still shows the marker";
  doc.SetModifiedFlag(FALSE);
  EXPECT_EQ(doc.GetTitle(), CString(L"a.xkvlprj"));
  EXPECT_TRUE(doc.RemoveNotify(pNotify, TRUE));

  // A new project is named by the document type, in the active language,
  // however often its changes come and go: the name it is saved and asked
  // about under.
  for (const bool english : {false, true}) {
    if (english) {
      auto module = std::make_shared<CResourceModule>();
      // The doubled backslashes reach the loader as a backslash and an n inside the string; only
      // the final one is a real line end. The second part, "Project", is the name expected below.
      ASSERT_TRUE(module->LoadFromText("129\tKelvaro\\nProject\\nKelvaro\n", L"english", nullptr));
      SetActiveResourceModule(module);
    }
    CProjektDokument fresh;
    fresh.SetTitle(L"");
    CDocumentNotify* pFresh = InstallTitleObserver(&fresh);
    for (int i = 0; i < 3; ++i) {
      fresh.SetModifiedFlag(TRUE);
      // Setting the flag again while it is already set must not add anything to the title either.
      fresh.SetModifiedFlag(TRUE);
    }
    EXPECT_EQ(fresh.GetTitle(), CString(english ? L"Project" : L"Projekt"));
    EXPECT_TRUE(fresh.RemoveNotify(pFresh, TRUE));
  }
  // Both settings outlive the test, so they are reset for whatever runs next in the process; a
  // default thread id stands for no thread.
  SetActiveResourceModule(nullptr);
  SetUiThreadId(std::thread::id());
}
