// Drag and drop in the project tree: a real mouse drag in the main window
// reorders the project's entries and Ctrl+S saves the new order; the drop
// rules (siblings of one kind, never onto the dragged entry or inside it,
// Ctrl copies, data from elsewhere is pasted), where a moved entry lands,
// and the scrolling near the edges.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/treectrl.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "GuiTestSupport.h"
#include "ProjectWindowFixture.h"
#include "TreeFormHost.h"
#include "app/MainFrame.h"
#include "app/Options.h"
#include "app/ShellGlobals.h"
#include "engine/BackupService.h"
#include "framework/model/AppTreeEntry.h"
#include "framework/model/Eintrag.h"
#include "framework/model/Ordner.h"
#include "framework/model/ProjektDokument.h"
#include "framework/model/ProjektRoot.h"
#include "framework/model/TreeDocument.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/HeaderLayout.h"
#include "framework/ui/ProjectTree.h"
#include "framework/ui/TreeFormView.h"
#include "framework/ui/WinApp.h"
#include "framework/ui/WxServices.h"
#include "framework/ui/WxText.h"
#include "framework/util/JobList.h"
#include "framework/util/UiThread.h"
#include "platform/os/Encoding.h"
#include "resources/ActiveResourceModule.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using kvgui::AddChild;

// The centre of an entry's item in the tree's client coordinates.
CPoint ItemPoint(CProjectTree* tree, CTreeEntry* entry, int dy = 0) {
  // Just the label's rectangle is measured, and x stays within 20 pixels of its left edge: a label
  // 100 wide gives r.x + 20, one 30 wide gives r.x + 15. An item under a collapsed parent has no
  // rectangle, so callers expand and scroll to the entry first. EXPECT is used because the ASSERT
  // macros need a void function.
  wxRect r;
  EXPECT_TRUE(tree->GetTreeCtrl()->GetBoundingRect(CWxTreeCtrl::ItemToWx(tree->FindItem(entry)), r, true));
  return CPoint(r.x + std::min(r.width / 2, 20), r.y + r.height / 2 + dy);
}

// Reads the order from the model, not from the tree control. A null array gives an empty list, and
// an element that is neither a CEintrag nor a COrdner is passed over, so the result can be shorter
// than the array.
std::vector<CString> Labels(CObArray* array) {
  std::vector<CString> out;
  for (INT_PTR i = 0; array && i < array->GetSize(); ++i)
    if (auto* p = dynamic_cast<CEintrag*>(array->GetAt(i)))
      out.push_back(p->m_strBezeichnung);
    else if (auto* f = dynamic_cast<COrdner*>(array->GetAt(i)))
      out.push_back(f->m_strBezeichnung);
  return out;
}

// The labels of an item's children as the tree shows them.
std::vector<CString> ItemLabels(CProjectTree* tree, CTreeEntry* parent) {
  // Walks the items of the control itself, so comparing the result with Labels() shows whether
  // tree and model still agree after a drop.
  std::vector<CString> out;
  wxTreeCtrl* t = tree->GetTreeCtrl();
  wxTreeItemIdValue cookie;
  const wxTreeItemId parentId = CWxTreeCtrl::ItemToWx(tree->FindItem(parent));
  for (wxTreeItemId id = t->GetFirstChild(parentId, cookie); id.IsOk(); id = t->GetNextChild(parentId, cookie)) {
    CString text = FromWx(t->GetItemText(id));
    // A marked item carries kMarkPrefix before its label. The cut is a fixed 3 characters, so it
    // has to change together with the prefix.
    if (text.Find(CProjectTree::kMarkPrefix) == 0) text = text.Mid(3);
    out.push_back(text);
  }
  return out;
}

// Builds an expected list of the same type that Labels() and ItemLabels() return, so that whole
// orders can be compared with ==.
std::vector<CString> V(std::initializer_list<const wchar_t*> l) {
  std::vector<CString> v;
  for (auto* s : l) v.emplace_back(s);
  return v;
}

// --- The real program's window ----------------------------------------------

class TreeDragInMainWindow : public kvwindow::MainWindowHost {
 protected:
  // The base class has to run first, since the document used below comes from it; if it fails, the
  // fixture stops here. The project is then filled and saved once, so that a test starts from an
  // unmodified document that already has a file.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MainWindowHost::SetUp());
    CProjektRoot* root = doc->GetProjektRoot();
    root->m_strBezeichnung = L"Reihenfolge";
    CObArray* entries = root->GetChildArray(L"Eintrag");
    ASSERT_NE(entries, nullptr);
    for (const wchar_t* name : {L"Eins", L"Zwei", L"Drei"}) {
      auto* e = new CEintrag;
      e->m_strBezeichnung = name;
      InsertChildEntry(e, entries, root, FALSE);
    }
    file = fs::path(dir.path()) / "reihenfolge.xkvlprj";
    ASSERT_TRUE(doc->OnSaveDocument(kv::os::BytesToWide(file.string()).c_str()));
    // The save command later in the test has to write to the same file that SavedXml() reads, so
    // the document is given that path here.
    doc->SetPathName(kv::os::BytesToWide(file.string()).c_str());
    // Cleared last, after the changes made above, so that IsModified() in a test reports what the
    // drag did.
    doc->SetModifiedFlag(FALSE);
  }
  void TearDown() override {
    // The drag loop is set on the class and not on one tree, so a replacement left in place would
    // carry over into the next test.
    CProjectTree::SetDragLoop(nullptr);
    MainWindowHost::TearDown();
  }
  void Open() {
    ASSERT_NO_FATAL_FAILURE(OpenAtFirstPage());
    // The tree column is hidden in the page layout; shown, it takes the mouse.
    frame->ApplyTreeWidth();
    kvgui::Pump(std::chrono::milliseconds(300));
  }
  CObArray* Entries() { return doc->GetProjektRoot()->GetChildArray(L"Eintrag"); }
  // The index means the current position. After a reorder Entry(0) is another object, which is why
  // the tests keep the pointers they took before the drag.
  CEintrag* Entry(int i) { return dynamic_cast<CEintrag*>(Entries()->GetAt(i)); }
  // Reads the file as raw bytes; a file that cannot be opened gives an empty string, which the
  // searches for the labels then report.
  std::string SavedXml() {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  kvtest::TempDir dir;
  fs::path file;
};

TEST_F(TreeDragInMainWindow, MouseDragOfTheFirstEntryBelowTheSecondIsSavedByCtrlS) {
  Open();
  CProjectTree* tree = frame->GetTreeView();
  ASSERT_NE(tree, nullptr);
  CEintrag* eins = Entry(0);
  CEintrag* zwei = Entry(1);
  tree->ExpandToEntry(eins);
  // Both ends of the drag must be on screen: ItemPoint() needs their rectangles, and the real
  // pointer has to reach them.
  tree->GetTree()->EnsureVisible(tree->FindItem(zwei));
  kvgui::Pump(std::chrono::milliseconds(200));
  ASSERT_TRUE(tree->GetTreeCtrl()->IsShownOnScreen()) << "the tree column is not shown";

  // The mouse as a user moves it, from a process of its own: the toolkit's
  // drag runs a loop of its own until the button is released.
  const wxPoint from = tree->GetTreeCtrl()->ClientToScreen(wxPoint(ItemPoint(tree, eins).x, ItemPoint(tree, eins).y));
  const wxPoint to = tree->GetTreeCtrl()->ClientToScreen(wxPoint(ItemPoint(tree, zwei).x, ItemPoint(tree, zwei).y));
  std::ostringstream cmd;
  cmd << "xdotool mousemove " << from.x << ' ' << from.y << " sleep 0.2 mousedown 1 sleep 0.2";
  // Eight small steps instead of one jump, so that the control sees a movement with the button
  // held. x grows by one pixel a step and y by an eighth of the way, multiplied before dividing:
  // for 20 pixels the offsets are 2, 5, 7, 10, 12, 15, 17 and 20.
  for (int k = 1; k <= 8; ++k)
    cmd << " mousemove " << from.x + k << ' ' << from.y + (to.y - from.y) * k / 8 << " sleep 0.1";
  cmd << " mousemove " << to.x << ' ' << to.y << " sleep 0.4 mouseup 1";
  int rc = -1;
  // std::system() blocks until xdotool has ended, while this thread must go on handling events for
  // the drag to proceed. The lambda writes rc by reference, so rc may be read only after the join.
  std::thread mouse([&] { rc = std::system(cmd.str().c_str()); });
  const bool moved = kvgui::PumpUntil([&] { return Labels(Entries()) == V({L"Zwei", L"Eins", L"Drei"}); });
  // Joined before the first ASSERT that follows: a failing ASSERT returns from the test, and
  // destroying a thread that is still joinable ends the whole program.
  mouse.join();
  ASSERT_EQ(rc, 0) << cmd.str();
  std::string order;
  for (const CString& l : Labels(Entries())) order += kv::os::WideToBytes(l.GetString()) + " ";
  ASSERT_TRUE(moved) << "order after the drag: " << order;
  kvgui::Pump(std::chrono::milliseconds(200));
  // The root shows its page folders first, then its entries.
  const auto items = ItemLabels(tree, doc->GetProjektRoot());
  // Guards the end() - 3 below, which would be out of range with fewer items.
  ASSERT_GE(items.size(), 3u);
  EXPECT_EQ(std::vector<CString>(items.end() - 3, items.end()), V({L"Zwei", L"Eins", L"Drei"}))
      << "the tree shows another order";
  // Compares the pointer taken before the drag, so the entry itself must have moved; a copy with
  // the same label would fail here.
  EXPECT_EQ(tree->GetSelectedEntry(), eins) << "the moved entry is selected";
  EXPECT_TRUE(doc->IsModified());

  // Ctrl+S as the accelerator table sends it.
  wxCommandEvent save(wxEVT_MENU, WxIdFromDesign(ID_KV_SAVE_PROJECT));
  frame->GetEventHandler()->ProcessEvent(save);
  EXPECT_FALSE(doc->IsModified());
  const std::string xml = SavedXml();
  const auto p1 = xml.find("Zwei"), p2 = xml.find("Eins"), p3 = xml.find("Drei");
  // The positions are checked for npos first, because npos is the largest value: a missing "Drei"
  // would otherwise pass as standing after "Eins".
  ASSERT_NE(p1, std::string::npos);
  ASSERT_NE(p2, std::string::npos);
  ASSERT_NE(p3, std::string::npos);
  EXPECT_LT(p1, p2);
  EXPECT_LT(p2, p3);
  // Loading the file into a second document shows that the order survives reading as well,
  // independent of the document still open in the window.
  CProjektDokument back;
  ASSERT_TRUE(back.OnOpenDocument(kv::os::BytesToWide(file.string()).c_str()));
  EXPECT_EQ(Labels(back.GetProjektRoot()->GetChildArray(L"Eintrag")), V({L"Zwei", L"Eins", L"Drei"}));
}

TEST_F(TreeDragInMainWindow, EscapeDuringAMouseDragChangesNothing) {
  Open();
  CProjectTree* tree = frame->GetTreeView();
  ASSERT_NE(tree, nullptr);
  CEintrag* eins = Entry(0);
  CEintrag* drei = Entry(2);
  tree->ExpandToEntry(eins);
  tree->GetTree()->EnsureVisible(tree->FindItem(drei));
  kvgui::Pump(std::chrono::milliseconds(200));
  // The whole project text is kept, so that a change other than the order of the entries would be
  // noticed too.
  const std::string before = doc->StoreXmlProjectText();
  const wxPoint from = tree->GetTreeCtrl()->ClientToScreen(wxPoint(ItemPoint(tree, eins).x, ItemPoint(tree, eins).y));
  const wxPoint to = tree->GetTreeCtrl()->ClientToScreen(wxPoint(ItemPoint(tree, drei).x, ItemPoint(tree, drei).y));
  // The press first, then the moves once the window has taken it: the press
  // selects the entry and shows its form, which on a loaded machine can keep
  // the window busy while the moves queue up, and the toolkit merges queued
  // moves into one, too few to start a drag.
  std::ostringstream press, cmd;
  press << "xdotool mousemove " << from.x << ' ' << from.y << " sleep 0.2 mousedown 1";
  cmd << "xdotool sleep 0.2";
  for (int k = 1; k <= 8; ++k)
    cmd << " mousemove " << from.x + k << ' ' << from.y + (to.y - from.y) * k / 8 << " sleep 0.1";
  cmd << " sleep 0.3 key Escape sleep 0.3 mouseup 1";
  int pressRc = -1, rc = -1;
  // The handshake between the two threads: pressed says the button is down, taken that the window
  // has dealt with the press, done that the second script has ended. The two result codes are
  // plain ints and are read after the join.
  std::atomic<bool> pressed{false}, taken{false}, done{false};
  std::thread mouse([&] {
    pressRc = std::system(press.str().c_str());
    pressed = true;
    // The wait has a limit, so that the script still runs and releases the button if the main
    // thread never sets taken; the join would otherwise hang.
    const auto hung = std::chrono::steady_clock::now() + kvgui::kHungWait;
    while (!taken && std::chrono::steady_clock::now() < hung)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    rc = std::system(cmd.str().c_str());
    done = true;
  });
  kvgui::PumpUntil([&] { return pressed && tree->GetSelectedEntry() == eins && tree->IsSelectionSettled(); });
  kvgui::Pump(std::chrono::milliseconds(200));
  taken = true;
  // Events are pumped until the script is over. Going straight to the join would leave the window
  // handling no input during the moves and the Escape key.
  kvgui::PumpUntil([&] { return done.load(); });
  mouse.join();
  // On a loaded machine the window can still be working through the queued
  // input when xdotool is done: wait for the drag to have started and ended.
  kvgui::PumpUntil([&] { return CProjectTree::GetDraggedEntry() == eins && !tree->IsDragTimerRunning(); });
  kvgui::Pump(std::chrono::milliseconds(300));
  ASSERT_EQ(pressRc, 0) << press.str();
  ASSERT_EQ(rc, 0) << cmd.str();
  EXPECT_EQ(CProjectTree::GetDraggedEntry(), eins) << "no drag started";
  EXPECT_EQ(Labels(Entries()), V({L"Eins", L"Zwei", L"Drei"}));
  EXPECT_EQ(doc->StoreXmlProjectText(), before);
  EXPECT_FALSE(doc->IsModified());
  EXPECT_FALSE(tree->IsDragTimerRunning());
  EXPECT_EQ(tree->GetDropHighlight(), nullptr);
}

// --- The drop rules on a tree beside a form ---------------------------------

class CDragTestDocument : public CTreeDocument {
 public:
  // The document owns its root: it is created and attached here and deleted in the destructor, so
  // entries below it must not be used once the document is gone.
  CDragTestDocument() : m_pRoot(new CProjektRoot) { m_pRoot->AttachToDocument(this); }
  ~CDragTestDocument() override { delete m_pRoot; }
  CTreeEntry* GetRootEntry() override { return m_pRoot; }
  CProjektRoot* Root() const { return m_pRoot; }
  void FillTreeCtrl(CTreeCtrl* pTree) override {
    // Emptied first, so that filling the tree again does not show the entries twice.
    pTree->DeleteAllItems();
    m_pRoot->InsertIntoTree(pTree, TVI_ROOT, 0);
  }

 private:
  CProjektRoot* m_pRoot;
};

// Runs the drop rules without a mouse: the tree stands in a plain frame, and a scripted loop calls
// its drop target methods directly. Folder A holds A1 to A4 and folder B holds B1, enough for
// siblings, foreign entries and parents.
class TreeDragRules : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUiThreadId(std::this_thread::get_id());
    InitImageListAndMenus();
    // The getter reads doc at the time of the call, so it can be installed before the document is
    // created below.
    InstallUiServices().SetDocumentGetter([this] { return doc.get(); });
    frame = new wxFrame(nullptr, wxID_ANY, "Kelvaro", wxPoint(0, 0), wxSize(700, 420));
    mainWnd.Attach(frame);
    AfxSetMainWnd(&mainWnd);
    doc = std::make_unique<CDragTestDocument>();
    doc->Root()->m_strBezeichnung = L"Projekt";
    folderA = AddChild<COrdner>(doc->Root(), L"Ordner A", L"Ordner");
    folderB = AddChild<COrdner>(doc->Root(), L"Ordner B", L"Ordner");
    for (const wchar_t* name : {L"A1", L"A2", L"A3", L"A4"}) AddChild<CEintrag>(folderA, name, L"Eintrag");
    AddChild<CEintrag>(folderB, L"B1", L"Eintrag");
    host.Build(frame, doc.get(), 300, std::make_unique<CTreeFormView>(0));
    tree = host.tree;
    tree->ExpandToEntry(A(0));
    tree->ExpandToEntry(B(0));
    kvgui::Pump();
    // Sets the state by hand that the test with the real mouse has to wait for after its press.
    tree->SetSelectionSettled(TRUE);
  }
  void TearDown() override {
    CProjectTree::SetDragLoop(nullptr);
    // The order matters: the view goes before the frame that holds it, and mainWnd lets go of the
    // frame before it is destroyed. Destroy() on a frame is carried out later by the event loop,
    // hence the pump, and the document is released only after that.
    host.Teardown();
    AfxSetMainWnd(nullptr);
    mainWnd.Detach();
    frame->Destroy();
    kvgui::Pump();
    doc.reset();
    UninstallUiServices();
    GetJobList().RunAllJobs();
    SetUiThreadId(std::thread::id());
  }
  CObArray* ArrayA() { return folderA->GetChildArray(L"Eintrag"); }
  // Folder A's entries back in the order A1 .. A4, shown so.
  void ResetA() {
    // The pointers are copied out because RemoveAll() empties the array; the entries themselves
    // live on and are added again. Sorting by label is enough, as A1 to A4 differ in one digit.
    // The tree is then built anew, since the array was changed behind its back.
    std::vector<CObject*> entries(ArrayA()->begin(), ArrayA()->end());
    std::sort(entries.begin(), entries.end(), [](CObject* x, CObject* y) {
      return dynamic_cast<CEintrag*>(x)->m_strBezeichnung < dynamic_cast<CEintrag*>(y)->m_strBezeichnung;
    });
    ArrayA()->RemoveAll();
    for (CObject* e : entries) ArrayA()->Add(e);
    tree->OnInitialUpdate();
    tree->ExpandToEntry(A(0));
    kvgui::Pump();
    tree->SetSelectionSettled(TRUE);
  }
  CEintrag* A(int i) { return dynamic_cast<CEintrag*>(ArrayA()->GetAt(i)); }
  CEintrag* B(int i) { return dynamic_cast<CEintrag*>(folderB->GetChildArray(L"Eintrag")->GetAt(i)); }

  // Drags the entry with a scripted drag in place of the toolkit's: over the
  // target (or a point), with or without Ctrl, then dropped. The effect the
  // tree showed over the target, and the drop's result.
  struct Drag {
    // 99 is no effect that a test expects, so a drag whose loop never ran fails the comparison
    // instead of passing as DROPEFFECT_NONE.
    DROPEFFECT over = 99;
    BOOL dropped = FALSE;
  };
  // OnBeginDrag() calls the scripted loop before it returns, so d is filled by then. The loop
  // refers to local variables and is therefore taken out again before this method ends.
  Drag DragTo(CTreeEntry* dragged, std::function<CPoint()> target, DWORD keys = 0, bool drop = true) {
    Drag d;
    CProjectTree::SetDragLoop([&](CProjectTree& t, const COleDataSource& source) {
      COleDataObject data;
      data.Attach(source.GetData());
      // The point is worked out inside the loop and not before it, so it fits the items as they
      // lie once the drag has begun.
      const CPoint p = target();
      d.over = t.OnDragOver(&data, keys, p);
      // A refused target ends in OnDragLeave() without a drop, and dropped stays FALSE.
      if (!drop || d.over == DROPEFFECT_NONE) {
        t.OnDragLeave();
        return DROPEFFECT_NONE;
      }
      d.dropped = t.OnDrop(&data, d.over, p);
      return d.over;
    });
    tree->OnBeginDrag(tree->FindItem(dragged));
    CProjectTree::SetDragLoop(nullptr);
    kvgui::Pump(std::chrono::milliseconds(30));
    return d;
  }
  std::function<CPoint()> At(CTreeEntry* e) {
    return [this, e] { return ItemPoint(tree, e); };
  }

  std::unique_ptr<CDragTestDocument> doc;
  wxFrame* frame = nullptr;
  CWnd mainWnd;
  kvgui::TreeFormHost host;
  CProjectTree* tree = nullptr;
  COrdner* folderA = nullptr;
  COrdner* folderB = nullptr;
};

// In the four cases the moved entry ends at the index the target had: A1 dropped on A4 goes from 0
// to 3, A4 dropped on A1 from 3 to 0. Landing after a lower target and before a higher one is what
// makes both ends of the list reachable.
TEST_F(TreeDragRules, AMoveLandsAfterATargetBelowAndBeforeATargetAbove) {
  struct Case {
    int dragged, target;
    std::vector<CString> want;
  } cases[] = {
      {0, 1, V({L"A2", L"A1", L"A3", L"A4"})},  // onto the next sibling: after it
      {0, 3, V({L"A2", L"A3", L"A4", L"A1"})},  // to the end
      {3, 2, V({L"A1", L"A2", L"A4", L"A3"})},  // onto the previous sibling: before it
      {3, 0, V({L"A4", L"A1", L"A2", L"A3"})},  // to the front
  };
  for (const Case& c : cases) {
    // Starts each case from A1 to A4, as the previous one left another order; the modified flag is
    // cleared afterwards so that it reflects this drag.
    ResetA();
    doc->SetModifiedFlag(FALSE);
    CEintrag* moved = A(c.dragged);
    const Drag d = DragTo(moved, At(A(c.target)));
    EXPECT_EQ(d.over, DROPEFFECT_MOVE) << c.dragged << " -> " << c.target;
    EXPECT_TRUE(d.dropped);
    EXPECT_EQ(Labels(ArrayA()), c.want) << c.dragged << " -> " << c.target;
    EXPECT_EQ(ItemLabels(tree, folderA), c.want) << "tree items, " << c.dragged << " -> " << c.target;
    // A move inside the folder must leave the entry's links to its parent and its array intact,
    // besides its position.
    EXPECT_EQ(moved->GetParentEntry(), folderA);
    EXPECT_EQ(moved->GetOwnerArray(), ArrayA());
    EXPECT_EQ(tree->GetSelectedEntry(), moved);
    EXPECT_TRUE(doc->IsModified());
    EXPECT_EQ(tree->GetDropHighlight(), nullptr);
    EXPECT_FALSE(tree->IsDragTimerRunning());
  }
}

// Tests each pair twice: first as a normal drag, which must be refused while hovering, then with a
// drop forced in spite of that. OnDrop() therefore has to check the rules itself and cannot rely
// on OnDragOver().
TEST_F(TreeDragRules, DropsOutsideTheSiblingListOrOntoItselfOrItsChildrenAreRefused) {
  const auto before = Labels(ArrayA());
  const struct Case {
    const char* what;
    std::function<CTreeEntry*()> dragged;
    std::function<CTreeEntry*()> target;
    DWORD keys;
    BOOL dropResult;  // a move onto itself is done by doing nothing
  } cases[] = {
      {"an entry onto itself", [&] { return A(1); }, [&] { return A(1); }, 0, TRUE},
      {"an entry onto one of another folder", [&] { return A(1); }, [&] { return B(0); }, 0, FALSE},
      {"an entry onto another folder", [&] { return A(1); }, [&] { return folderB; }, 0, FALSE},
      {"an entry onto its own folder", [&] { return A(1); }, [&] { return folderA; }, 0, FALSE},
      {"a folder onto its own child", [&] { return folderA; }, [&] { return A(0); }, 0, FALSE},
      {"a folder onto its own child, Ctrl held", [&] { return folderA; }, [&] { return A(2); }, MK_CONTROL, FALSE},
      {"a folder onto itself", [&] { return folderA; }, [&] { return folderA; }, 0, TRUE},
      {"a folder onto an entry of another folder", [&] { return folderA; }, [&] { return B(0); }, 0, FALSE},
  };
  for (const Case& c : cases) {
    CTreeEntry* target = c.target();
    const Drag d = DragTo(c.dragged(), At(target), c.keys);
    EXPECT_EQ(d.over, DROPEFFECT_NONE) << c.what;
    EXPECT_EQ(tree->GetDropHighlight(), nullptr) << c.what;
    // Dropped anyway (a toolkit that drops on a refused target): no change.
    COleDataSource source;
    ASSERT_TRUE(c.dragged()->PutOnClipboardData(&source));
    COleDataObject data;
    data.Attach(source.GetData());
    CProjectTree::SetDragLoop([&](CProjectTree& t, const COleDataSource&) {
      EXPECT_EQ(t.OnDrop(&data, c.keys ? DROPEFFECT_COPY : DROPEFFECT_MOVE, ItemPoint(tree, target)), c.dropResult)
          << c.what;
      return DROPEFFECT_NONE;
    });
    // The forced drop runs inside a drag begun by the tree, so the tree knows which entry is being
    // dragged. Outside such a drag the same data would count as coming from elsewhere and follow
    // the paste rules.
    tree->OnBeginDrag(tree->FindItem(c.dragged()));
    CProjectTree::SetDragLoop(nullptr);
    EXPECT_EQ(Labels(ArrayA()), before) << c.what;
    EXPECT_EQ(Labels(folderB->GetChildArray(L"Eintrag")), V({L"B1"})) << c.what;
    EXPECT_EQ(Labels(doc->Root()->GetChildArray(L"Ordner")), V({L"Ordner A", L"Ordner B"})) << c.what;
  }
  // Holds for the drops that returned TRUE as well: putting an entry onto itself is no change to
  // save.
  EXPECT_FALSE(doc->IsModified());

  // Below the last item there is nothing to drop on.
  const Drag d = DragTo(A(0), [&] { return CPoint(40, tree->GetTreeCtrl()->GetClientSize().y - 20); });
  EXPECT_EQ(d.over, DROPEFFECT_NONE);
  EXPECT_EQ(Labels(ArrayA()), before);
}

TEST_F(TreeDragRules, CtrlPastesACopyAfterTheTargetAndTheDraggedEntryStays) {
  CEintrag* a2 = A(1);
  // A second field besides the label, to show that the copy takes over more than its name.
  a2->m_strKategorie = L"Kategorie";
  // Onto itself with Ctrl: a copy right after it.
  Drag d = DragTo(a2, At(a2), MK_CONTROL);
  EXPECT_EQ(d.over, DROPEFFECT_COPY);
  EXPECT_TRUE(d.dropped);
  // An ASSERT, because the lines below use A(2) as the copy. The original must keep index 1, and
  // the new object stands behind it.
  ASSERT_EQ(Labels(ArrayA()), V({L"A1", L"A2", L"A2", L"A3", L"A4"}));
  EXPECT_EQ(A(1), a2);
  EXPECT_NE(A(2), a2);
  EXPECT_EQ(A(2)->m_strKategorie, CString(L"Kategorie"));
  EXPECT_EQ(A(2)->GetParentEntry(), folderA);
  // Onto a sibling further down.
  d = DragTo(A(0), At(A(4)), MK_CONTROL);
  EXPECT_EQ(d.over, DROPEFFECT_COPY);
  EXPECT_EQ(Labels(ArrayA()), V({L"A1", L"A2", L"A2", L"A3", L"A4", L"A1"}));
  EXPECT_TRUE(doc->IsModified());
}

TEST_F(TreeDragRules, DataFromElsewhereIsPastedAfterATargetThatTakesIt) {
  // An entry as another program's drag brings it: its XML under the format.
  CEintrag outside;
  outside.m_strBezeichnung = L"Von draussen";
  COleDataSource source;
  ASSERT_TRUE(outside.PutOnClipboardData(&source));
  COleDataObject data;
  data.Attach(source.GetData());
  // No drag of this tree runs.
  tree->OnDragLeave();
  EXPECT_EQ(tree->OnDragOver(&data, 0, ItemPoint(tree, A(1))), DROPEFFECT_MOVE);
  EXPECT_EQ(tree->GetDropHighlight(), tree->FindItem(A(1)));
  EXPECT_EQ(tree->OnDragOver(&data, MK_CONTROL, ItemPoint(tree, B(0))), DROPEFFECT_COPY);
  EXPECT_EQ(tree->OnDragOver(&data, 0, ItemPoint(tree, folderB)), DROPEFFECT_MOVE) << "a folder takes an entry";
  EXPECT_EQ(tree->GetDropHighlight(), tree->FindItem(folderB));
  // The pointer last hovered over folder B, yet the drop names A2's point: the entry must land
  // behind A2, so the drop point decides and not the last highlight.
  ASSERT_TRUE(tree->OnDrop(&data, DROPEFFECT_MOVE, ItemPoint(tree, A(1))));
  EXPECT_EQ(Labels(ArrayA()), V({L"A1", L"A2", L"Von draussen", L"A3", L"A4"}));
  EXPECT_EQ(outside.m_strBezeichnung, CString(L"Von draussen")) << "the source keeps its entry";

  // Text that is no entry is taken by nothing.
  COleDataObject text;
  // The text looks like XML with an Eintrag element, but it is offered as CF_UNICODETEXT alone,
  // and that must not be enough for a paste.
  text.Attach({{CF_UNICODETEXT, TextToUtf16Block(L"<Root><Eintrag/></Root>")}});
  EXPECT_EQ(tree->OnDragOver(&text, 0, ItemPoint(tree, A(1))), DROPEFFECT_NONE);
  EXPECT_FALSE(tree->OnDrop(&text, DROPEFFECT_MOVE, ItemPoint(tree, A(1))));
  EXPECT_EQ(ArrayA()->GetSize(), 5);
}

TEST_F(TreeDragRules, NearTheTopOrBottomEdgeTheDragScrollsALineEveryTick) {
  // Adds B2 to B41 to B1, more rows than the window can show, so that there is something to
  // scroll.
  for (int i = 0; i < 40; ++i) {
    CString name;
    name.Format(L"B%d", i + 2);
    AddChild<CEintrag>(folderB, name, L"Eintrag");
  }
  tree->OnInitialUpdate();
  tree->ExpandToEntry(B(0));
  kvgui::Pump();
  tree->SetSelectionSettled(TRUE);
  wxTreeCtrl* t = tree->GetTreeCtrl();
  // B(20) is B21, the middle of the 41 entries, which leaves room to scroll both ways.
  t->EnsureVisible(CWxTreeCtrl::ItemToWx(tree->FindItem(B(20))));
  kvgui::Pump();
  const int height = t->GetClientSize().y;
  auto firstVisible = [&] { return tree->GetItemEntry(CWxTreeCtrl::ItemFromWx(t->GetFirstVisibleItem())); };

  struct Case {
    // Direction +1 means towards the start of the list and -1 towards its end, as the checks at
    // the end of the loop read it. The view is not reset between the cases; each compares just its
    // own before and after.
    int y;
    int direction;
  } cases[] = {{5, +1}, {height - 5, -1}, {height / 2, 0}};
  for (const Case& c : cases) {
    CTreeEntry* before = nullptr;
    CTreeEntry* after = nullptr;
    bool timer = false;
    int direction = 99;
    CProjectTree::SetDragLoop([&](CProjectTree& tr, const COleDataSource& source) {
      COleDataObject data;
      data.Attach(source.GetData());
      tr.OnDragOver(&data, 0, CPoint(40, c.y));
      direction = tr.GetDragScrollDirection();
      // The timer is expected to run in the middle of the window too, where the direction is 0 and
      // a tick moves nothing.
      timer = tr.IsDragTimerRunning();
      before = firstVisible();
      // Two ticks of the timer while the pointer rests there.
      kvgui::Pump(std::chrono::milliseconds(2 * kDragScrollTimerMs + 100));
      after = firstVisible();
      tr.OnDragLeave();
      return DROPEFFECT_NONE;
    });
    tree->OnBeginDrag(tree->FindItem(B(20)));
    CProjectTree::SetDragLoop(nullptr);
    EXPECT_EQ(direction, c.direction) << c.y;
    EXPECT_TRUE(timer);
    EXPECT_FALSE(tree->IsDragTimerRunning()) << "the timer runs on after the drag";
    ASSERT_NE(before, nullptr);
    ASSERT_NE(after, nullptr);
    CObArray* all = folderB->GetChildArray(L"Eintrag");
    // The top rows are compared by their index in folder B: going from 12 to 10, for example, is a
    // scroll up.
    const INT_PTR b = FindEntryIndex(all, before), a = FindEntryIndex(all, after);
    if (c.direction > 0) {
      EXPECT_LT(a, b) << "no scrolling up";
    } else if (c.direction < 0) {
      EXPECT_GT(a, b) << "no scrolling down";
    } else {
      EXPECT_EQ(a, b) << "scrolled in the middle";
    }
  }
}

}  // namespace
