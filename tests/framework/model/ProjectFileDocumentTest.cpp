// The project document around its files: a new project, the root entry it
// owns, the hints it sends, closing, and the entry points for tools.
#include <gtest/gtest.h>

#include <vector>

#include "ProjectFileTestData.h"
#include "framework/util/JobList.h"

namespace kvtest {
namespace {

class ProjectDocument : public ProjectFileTestBase {
 protected:
  void SetUp() override {
    ProjectFileTestBase::SetUp();
    m_doc->AddView(&m_view);
  }
  void TearDown() override {
    m_doc->RemoveView(&m_view);
    ProjectFileTestBase::TearDown();
  }
  RecordingView m_view;
};

TEST_F(ProjectDocument, NewDocumentIsAFreshProjectWithItsPages) {
  m_doc->SetPathName(m_dir.wsub(L"alt.kvlprj").c_str());
  CProjektRoot* pRoot = Root();
  ASSERT_TRUE(m_doc->OnNewDocument());
  EXPECT_EQ(Root(), pRoot);
  EXPECT_EQ(Root()->m_strBezeichnung, CString(L"Kelvaro"));
  EXPECT_TRUE(Root()->m_strAutor.IsEmpty());
  EXPECT_TRUE(Root()->m_Backups.empty());
  ASSERT_NE(Root()->GetFolderArray(), nullptr);
  ASSERT_EQ(Root()->GetFolderArray()->GetSize(), 5);
  for (INT_PTR i = 0; i < 5; ++i)
    EXPECT_EQ(static_cast<COrdner*>(Root()->GetFolderArray()->GetAt(i))->GetPageKind(), static_cast<int>(i) + 1);
  EXPECT_EQ(ProjectTreeDepth(Root()), 1);
  EXPECT_TRUE(m_doc->GetPathName().IsEmpty());
  EXPECT_FALSE(m_doc->IsModified());
}

// A project loaded into a document of its own is taken over whole by the
// open one, whose root object stays (views point at it); every entry then
// belongs to the open document, which also knows the file it came from.
TEST_F(ProjectDocument, TakeOverProjectMovesALoadedProjectIntoTheSameRoot) {
  for (const wchar_t* name : {L"p.xkvlprj", L"p.kvlprj"}) {
    SCOPED_TRACE(kv::os::WideToBytes(name));
    const std::wstring path = m_dir.wsub(name);
    ASSERT_TRUE(m_doc->OnSaveDocument(path.c_str()));
    CProjektDokument loaded;
    ASSERT_TRUE(loaded.OnOpenDocument(path.c_str()));
    CProjektDokument open;
    ASSERT_TRUE(open.OnNewDocument());
    CProjektRoot* pRoot = open.GetProjektRoot();
    open.TakeOverProject(loaded);
    EXPECT_EQ(open.GetProjektRoot(), pRoot);
    EXPECT_EQ(pRoot->m_strBezeichnung, Root()->m_strBezeichnung);
    EXPECT_EQ(pRoot->m_Backups.size(), 2u);
    EXPECT_EQ(pRoot->CountEntries(), Root()->CountEntries());
    EXPECT_EQ(open.GetPathName(), CString(path.c_str()));
    EXPECT_FALSE(open.IsModified());
    int nOthers = 0;
    ForEachDescendant(pRoot, [&](CTreeEntry* pEntry) {
      if (pEntry->GetDocument() != &open) ++nOthers;
    });
    EXPECT_EQ(nOthers, 0);
    EXPECT_EQ(loaded.GetProjektRoot()->CountEntries(), 0u);
    EXPECT_TRUE(loaded.GetProjektRoot()->m_Backups.empty());
    EXPECT_FALSE(open.IsFileChangedOnDisk(path.c_str()));
    // The open document knows the file it took over: a change by another
    // program is seen (a file never read would count as unchanged).
    WriteBytes(kv::os::WideToBytes(path), "changed by another program");
    EXPECT_TRUE(open.IsFileChangedOnDisk(path.c_str()));
  }
}

TEST_F(ProjectDocument, DocumentChangeMarksModifiedAndShowsTheCaptionWithoutPosting) {
  m_doc->SetModifiedFlag(FALSE);
  m_doc->OnDocumentChanged();
  EXPECT_TRUE(m_doc->IsModified());
  ASSERT_FALSE(m_main.m_indicatorTexts.empty());
  EXPECT_EQ(m_main.m_indicatorTexts.back(), CString(L"Haushalt & B\u00FCro (2 Sicherungen)"));
  EXPECT_TRUE(m_main.m_posted.empty());
}

TEST_F(ProjectDocument, SetRootEntryReplacesAndMarksTheRoot) {
  auto* pNew = new CProjektRoot;
  pNew->m_strBezeichnung = L"Neu";
  m_doc->SetRootEntry(pNew);
  EXPECT_EQ(m_doc->GetRootEntry(), pNew);
  EXPECT_EQ(pNew->GetDocument(), m_doc.get());
  ASSERT_EQ(m_view.m_hints.size(), 1u);
  EXPECT_EQ(m_view.m_hints[0].code, kHintMark);
  EXPECT_EQ(m_view.m_hints[0].entry, pNew);
  EXPECT_EQ(m_view.m_hints[0].mode, 0);

  auto* pOther = new CProjektRoot;
  m_view.m_hints.clear();
  m_doc->ReplaceRootEntry(pOther);
  EXPECT_EQ(m_doc->GetRootEntry(), pOther);
  EXPECT_TRUE(m_view.m_hints.empty());

  // No project root: the document has none, and its XML holds an empty top element.
  COrdner folder;
  m_doc->SetRootEntry(&folder);
  EXPECT_EQ(m_doc->GetRootEntry(), nullptr);
  EXPECT_EQ(m_doc->StoreXmlProjectText(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KelvaroProject/>\n");
}

TEST_F(ProjectDocument, FillTreeCtrlShowsTheRootWithItsFirstLevel) {
  FakeTreeCtrl tree;
  tree.InsertItem(L"alt", TVI_ROOT, TVI_LAST);
  m_doc->FillTreeCtrl(&tree);
  HTREEITEM hRoot = tree.GetNextItem(nullptr, TVGN_ROOT);
  ASSERT_NE(hRoot, nullptr);
  EXPECT_EQ(tree.GetItemText(hRoot), CString(L"Haushalt & B\u00FCro"));
  EXPECT_EQ(tree.GetNextItem(hRoot, TVGN_NEXT), nullptr);
  EXPECT_EQ(tree.ChildCount(hRoot), 3);  // two folders and one entry
}

TEST_F(ProjectDocument, ClosingEmptiesTheJobQueueWithoutRunningIt) {
  bool bRan = false;
  GetJobList().AddJob(new COJob([&] { bRan = true; }));
  ASSERT_GT(GetJobList().GetSize(), 0);
  m_doc->OnCloseDocument();
  EXPECT_EQ(GetJobList().GetSize(), 0);
  EXPECT_FALSE(bRan);
  EXPECT_TRUE(m_doc->GetViews().empty());
  EXPECT_EQ(ProjectTreeDepth(Root()), 0);
  m_doc->AddView(&m_view);
}

TEST_F(ProjectDocument, ToolEntryPointsLoadIntoFreshDocuments) {
  const std::vector<BYTE> bytes = m_doc->StoreBinaryProjectBytes();
  const std::string text = m_doc->StoreXmlProjectText();
  auto pBinary = LoadProjectDocumentFromBytes(ProjectFileForm::Binary, bytes.data(), bytes.size());
  auto pXml = LoadProjectDocumentFromBytes(ProjectFileForm::Xml, text.data(), text.size());
  ASSERT_TRUE(pBinary && pXml);
  EXPECT_EQ(pBinary->GetProjektRoot()->m_Backups.size(), 2u);
  EXPECT_EQ(ProjectTreeDepth(pXml->GetProjektRoot()), 3);
  EXPECT_FALSE(pBinary->IsModified());
  // Bytes of one form are no file of the other.
  EXPECT_FALSE(LoadProjectDocumentFromBytes(ProjectFileForm::Xml, bytes.data(), bytes.size()));
  EXPECT_FALSE(LoadProjectDocumentFromBytes(ProjectFileForm::Binary, text.data(), text.size()));

  const std::wstring path = m_dir.wsub(L"werkzeug.xkvlprj");
  ASSERT_TRUE(m_doc->OnSaveDocument(path.c_str()));
  auto pFile = LoadProjectDocumentFromFile(path.c_str());
  ASSERT_NE(pFile, nullptr);
  EXPECT_EQ(pFile->GetPathName(), CString(path.c_str()));
  EXPECT_FALSE(LoadProjectDocumentFromFile(m_dir.wsub(L"fehlt.kvlprj").c_str()));
}

}  // namespace
}  // namespace kvtest
