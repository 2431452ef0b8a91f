// The project tree beside the form pane, on a real document: selecting an
// entry shows its form, typing writes back and retexts the item, a form
// that does not validate keeps the selection, removal shows the parent.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include "GuiTestSupport.h"
#include "TreeFormHost.h"
#include "framework/model/Eintrag.h"
#include "framework/model/Ordner.h"
#include "framework/model/ProjektRoot.h"
#include "framework/model/TreeDocument.h"
#include "framework/model/TreeHints.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/ProjectTree.h"
#include "framework/ui/SplitterWnd.h"
#include "framework/ui/TannfeldEvent.h"
#include "framework/ui/TreeFormView.h"
#include "framework/ui/UiGlobals.h"
#include "framework/ui/WxServices.h"
#include "framework/util/JobList.h"
#include "framework/util/UiThread.h"

namespace {

// Drives a project tree and its form pane through a small document of a root, a folder and two
// entries, all shown in the same one-field form. Text goes from the edit control through DDX into
// m_strLabel and from there into the model, and back the same way. Typing only posts a command, so
// its effect on model and tree shows once events have been pumped. The fixture sets up services,
// frame, document and view in that order and records the commands that reach the main window.
constexpr UINT kLabelId = 1001;

// A form with one text field bound to the entry's label; "bad" does not validate.
class CTestLabelForm : public CTreeFormView {
  DECLARE_DYNCREATE(CTestLabelForm)

 public:
  CTestLabelForm() : CTreeFormView(0) {}
  void OnInitialUpdate() override {
    m_pEdit = new wxTextCtrl(GetSafeHwnd(), WxIdFromDesign(kLabelId), wxEmptyString, wxPoint(10, 10), wxSize(200, -1));
    m_pEdit->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { PostDesignCommand(GetSafeHwnd(), WM_TANNFELD_MODIFIED); });
    // Comes after the edit is made, because DDX_Text looks the control up by kLabelId.
    UpdateFromEntry();
    ++s_nCreated;
  }
  // m_strLabel keeps its former text when the entry is null or of none of these three kinds.
  void LoadFields() override {
    if (auto* p = dynamic_cast<CEintrag*>(GetEntry()))
      m_strLabel = p->m_strBezeichnung;
    else if (auto* f = dynamic_cast<COrdner*>(GetEntry()))
      m_strLabel = f->m_strBezeichnung;
    else if (auto* r = dynamic_cast<CProjektRoot*>(GetEntry()))
      m_strLabel = r->m_strBezeichnung;
  }
  // Takes m_strLabel as it stands without reading the control, so an exchange in the saving
  // direction has to come first.
  void StoreFields() override {
    if (auto* p = dynamic_cast<CEintrag*>(GetEntry()))
      p->m_strBezeichnung = m_strLabel;
    else if (auto* f = dynamic_cast<COrdner*>(GetEntry()))
      f->m_strBezeichnung = m_strLabel;
    else if (auto* r = dynamic_cast<CProjektRoot*>(GetEntry()))
      r->m_strBezeichnung = m_strLabel;
  }
  // Loading comes before the exchange; the other way round the edit would show the label loaded
  // for the entry before.
  void UpdateFromEntry() override {
    LoadFields();
    ExchangeData(FALSE);
  }
  void ClearFields() override { m_strLabel.Empty(); }
  // Serves both directions, but the check applies only when saving. By then "bad" is already in
  // m_strLabel, so the model keeps its old text only if StoreFields is not called after the
  // failure.
  void DoDataExchange(CDataExchange* pDX) override {
    DDX_Text(pDX, kLabelId, m_strLabel);
    if (pDX->m_bSaveAndValidate && m_strLabel == L"bad") pDX->Fail();
  }
  // Not owned here: wxWidgets destroys the control with its parent window. Null until
  // OnInitialUpdate has run.
  wxTextCtrl* m_pEdit = nullptr;
  CString m_strLabel;
  static int s_nCreated;
};
IMPLEMENT_DYNCREATE(CTestLabelForm, CTreeFormView)
int CTestLabelForm::s_nCreated = 0;

// The returned text has to match the class name registered by IMPLEMENT_DYNCREATE, here and in the
// two structs below.
struct CTestRoot : CProjektRoot {
  CString GetFormViewClass() const override { return L"CTestLabelForm"; }
};
struct CTestFolder : COrdner {
  CString GetFormViewClass() const override { return L"CTestLabelForm"; }
};
struct CTestEntry : CEintrag {
  CString GetFormViewClass() const override { return L"CTestLabelForm"; }
};

class CTestDocument : public CTreeDocument {
 public:
  CTestDocument() : m_pRoot(new CTestRoot) { m_pRoot->AttachToDocument(this); }
  ~CTestDocument() override { delete m_pRoot; }
  CTreeEntry* GetRootEntry() override { return m_pRoot; }
  CProjektRoot* Root() const { return m_pRoot; }
  void FillTreeCtrl(CTreeCtrl* pTree) override {
    // Emptied first, so that filling again does not leave the items in twice.
    pTree->DeleteAllItems();
    m_pRoot->InsertIntoTree(pTree, TVI_ROOT, 0);
  }

 private:
  CProjektRoot* m_pRoot;
};

using kvgui::AddChild;

class ProjectTreeWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUiThreadId(std::this_thread::get_id());
    // The getter reads doc at the time of the call, so it can be installed before the document
    // exists and gives null until then.
    InstallUiServices().SetDocumentGetter([this] { return doc.get(); });
    frame = new wxFrame(nullptr, wxID_ANY, "Kelvaro", wxPoint(0, 0), wxSize(700, 420));
    mainWnd.Attach(frame);
    AfxSetMainWnd(&mainWnd);
    frame->Bind(KV_EVT_TANNFELD, [this](wxCommandEvent& e) { toMain.push_back(GetDesignCommand(e)); });
    doc = std::make_unique<CTestDocument>();
    doc->Root()->m_strBezeichnung = L"Projekt";
    folder = AddChild<CTestFolder>(doc->Root(), L"Ordner", L"Ordner");
    first = AddChild<CTestEntry>(folder, L"Erster", L"Eintrag");
    second = AddChild<CTestEntry>(folder, L"Zweiter", L"Eintrag");
    host.Build(frame, doc.get(), 250, std::make_unique<CTestLabelForm>());
    tree = host.tree;
  }
  void TearDown() override {
    host.Teardown();
    AfxSetMainWnd(nullptr);
    // Detached before the frame goes, so that mainWnd does not keep a destroyed window.
    mainWnd.Detach();
    frame->Destroy();
    // Destroy only schedules a top-level window for deletion; pumping lets that happen while the
    // document still exists.
    kvgui::Pump();
    doc.reset();
    UninstallUiServices();
    GetJobList().RunAllJobs();
    SetUiThreadId(std::thread::id());
  }
  // Looked up afresh on each call, since a selection may replace the form; null if the current
  // form is of another class.
  CTestLabelForm* Form() { return dynamic_cast<CTestLabelForm*>(tree->GetFormView()); }
  void Select(CTreeEntry* p) { host.Select(p); }
  void ExpandAll() {
    tree->ExpandToEntry(first);
    kvgui::Pump();
  }

  std::unique_ptr<CTestDocument> doc;
  wxFrame* frame = nullptr;
  CWnd mainWnd;
  kvgui::TreeFormHost host;
  CProjectTree* tree = nullptr;
  COrdner* folder = nullptr;
  CEintrag* first = nullptr;
  CEintrag* second = nullptr;
  std::vector<UINT> toMain;
};

}  // namespace

TEST_F(ProjectTreeWindow, LookSelectingAnEntryShowsItsFormAndTypingRetextsTheItem) {
  ASSERT_NE(Form(), nullptr);
  EXPECT_EQ(Form()->GetEntry(), doc->Root()) << "the root is selected and shown first";
  ExpandAll();
  Select(first);
  ASSERT_NE(Form(), nullptr);
  EXPECT_EQ(Form()->GetEntry(), first);
  EXPECT_EQ(Form()->m_pEdit->GetValue(), "Erster");
  EXPECT_NE(std::find(toMain.begin(), toMain.end(), WM_TANNFELD_MARKEDTREEENTRYCHANGED), toMain.end());
  // Marked with the prefix.
  EXPECT_EQ(tree->GetTree()->GetItemText(tree->FindItem(first)), CString(L"-> Erster"));

  // SetValue sends wxEVT_TEXT, unlike ChangeValue, and the handler posts the modified command. The
  // model therefore changes only while events are pumped.
  Form()->m_pEdit->SetValue("Erster Eintrag");
  ASSERT_TRUE(kvgui::PumpUntil([&] { return first->m_strBezeichnung == L"Erster Eintrag"; }));
  EXPECT_EQ(tree->GetTree()->GetItemText(tree->FindItem(first)), CString(L"Erster Eintrag"));
  kvgui::TakeScreenshot("project-tree-with-form");

  // The old form is written back before the next one is shown.
  Form()->m_pEdit->ChangeValue("Umbenannt");
  // ChangeValue above sent no event, so "Umbenannt" can reach the model only through the
  // write-back on leaving the form.
  Select(second);
  EXPECT_EQ(first->m_strBezeichnung, CString(L"Umbenannt"));
  EXPECT_EQ(Form()->GetEntry(), second);
}

TEST_F(ProjectTreeWindow, FormThatDoesNotValidateKeepsTheSelectionAndItsEntry) {
  ExpandAll();
  Select(first);
  // Set without an event, so the text is first validated when the next selection tries to leave
  // the form.
  Form()->m_pEdit->ChangeValue("bad");
  Select(second);
  EXPECT_EQ(tree->GetSelectedEntry(), first);
  ASSERT_NE(Form(), nullptr);
  EXPECT_EQ(Form()->GetEntry(), first);
  EXPECT_EQ(first->m_strBezeichnung, CString(L"Erster")) << "the failing field is not stored";
}

TEST_F(ProjectTreeWindow, KeysOfTheTreeGoToTheMainWindow) {
  struct Case {
    int key;
    wchar_t ch;
    UINT want;
  } cases[] = {{WXK_RETURN, 0, WM_TANNFELD_RETURNPRESSED},
               {WXK_SPACE, L' ', WM_TANNFELD_SPACEPRESSED},
               {'.', L'.', WM_TANNFELD_DELETEPRESSED}};
  for (const auto& c : cases) {
    // Cleared for each key, so that back() cannot be a command left from set-up or the previous
    // case.
    toMain.clear();
    // The full stop is sent as a translated character, return and space as key presses.
    wxKeyEvent key(c.key == '.' ? wxEVT_CHAR : wxEVT_KEY_DOWN);
    key.m_keyCode = c.key;
    key.m_uniChar = c.ch;
    key.SetEventObject(tree->GetTreeCtrl());
    tree->GetTreeCtrl()->GetEventHandler()->ProcessEvent(key);
    ASSERT_TRUE(kvgui::PumpUntil([&] { return !toMain.empty(); })) << c.key;
    EXPECT_EQ(toMain.back(), c.want) << c.key;
  }
}

TEST_F(ProjectTreeWindow, RemovingTheShownEntryShowsItsParent) {
  ExpandAll();
  Select(second);
  // Through the model's own deletion, which tells the removal registry first.
  second->BeforeRemove();
  CObArray* pArray = second->GetOwnerArray();
  for (INT_PTR i = 0; i < pArray->GetSize(); ++i)
    if (pArray->GetAt(i) == second) pArray->RemoveAt(i);
  // RemoveAt only drops the pointer, so the entry is deleted separately, and after it has left the
  // array, which would otherwise hold a dangling pointer.
  delete second;
  second = nullptr;
  kvgui::Pump();
  EXPECT_EQ(tree->GetSelectedEntry(), folder);
  ASSERT_NE(Form(), nullptr);
  EXPECT_EQ(Form()->GetEntry(), folder);
  // The sibling keeps its item: only the removed entry left the tree.
  EXPECT_EQ(tree->FindItem(first) != nullptr, true);
}

TEST_F(ProjectTreeWindow, MarkHintSelectsAnEntryDeepInAnUnexpandedBranch) {
  // ExpandAll is not called here, so the hint itself has to reach an entry below a collapsed
  // folder.
  CTreeMark mark(0, first);
  doc->UpdateAllViews(nullptr, kHintMark, &mark);
  kvgui::Pump();
  EXPECT_EQ(tree->GetSelectedEntry(), first);
  EXPECT_EQ(Form()->GetEntry(), first);
  // A hint meant for another view only ends the rebuilding state.
  struct Other : CView {
    void OnUpdate(CView*, LPARAM, CObject*) override {}
  } other;
  // Set by hand, so that finding it off afterwards shows the hint was handled although it names
  // another view and the selection stays on first.
  tree->SetRebuilding(TRUE);
  CTreeMark elsewhere(0, second, 0, &other);
  doc->UpdateAllViews(nullptr, kHintMark, &elsewhere);
  EXPECT_EQ(tree->GetSelectedEntry(), first);
  EXPECT_FALSE(tree->IsRebuilding());
}
