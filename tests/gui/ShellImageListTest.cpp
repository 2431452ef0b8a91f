// The shell's image list in the project tree and the entries' context menus
// from the resources, in German and, after a switch, in English.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/timer.h>
#include <wx/treectrl.h>
#include <wx/uiaction.h>

#include "GuiTestSupport.h"
#include "TreeFormHost.h"
#include "app/ShellGlobals.h"
#include "framework/model/Eintrag.h"
#include "framework/model/Ordner.h"
#include "framework/model/ProjektDokument.h"
#include "framework/model/ProjektRoot.h"
#include "framework/ui/ProjectTree.h"
#include "framework/ui/ProjektRootDialog.h"
#include "framework/ui/SplitterWnd.h"
#include "framework/ui/WxServices.h"
#include "framework/util/JobList.h"
#include "framework/util/UiThread.h"
#include "resources/ActiveResourceModule.h"

// The second call must leave the list as it was: three pictures, with the root, folder and entry
// indexes still 0, 1 and 2.
TEST(ShellImageList, SecondCallAddsNoPictures) {
  InitImageListAndMenus();
  InitImageListAndMenus();
  ASSERT_NE(g_pApplicationImageList, nullptr);
  EXPECT_EQ(g_pApplicationImageList->GetImageCount(), 3);
  EXPECT_EQ(g_nRootImage, 0);
  EXPECT_EQ(g_nFolderImage, 1);
  EXPECT_EQ(g_nEntryImage, 2);
  int w = 0, h = 0;
  g_pApplicationImageList->GetSize(0, w, h);
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 16);
}

// Builds a project of root, folder and entry, shows it in the real tree and opens the root's menu
// once per language.
TEST(ShellImageList, LookTreeWithPicturesAndTheRootsContextMenuInBothLanguages) {
  SetUiThreadId(std::this_thread::get_id());
  InitImageListAndMenus();
  CProjektDokument doc;
  // The getter refers to the local doc, so the services have to be uninstalled before this
  // function ends.
  InstallUiServices().SetDocumentGetter([&] { return &doc; });
  auto* root = static_cast<CProjektRoot*>(doc.GetRootEntry());
  root->m_strBezeichnung = L"Projekt";
  // Built from the top down, because each new entry goes into the child array of a parent that
  // already exists.
  auto* folder = new COrdner;
  folder->m_strBezeichnung = L"Ordner";
  CObArray* pFolders = root->GetChildArray(L"Ordner");
  InsertChildEntry(folder, pFolders, root, FALSE);
  auto* entry = new CEintrag;
  entry->m_strBezeichnung = L"Eintrag";
  CObArray* pEntries = folder->GetChildArray(L"Eintrag");
  InsertChildEntry(entry, pEntries, folder, FALSE);

  auto* frame = new wxFrame(nullptr, wxID_ANY, "Kelvaro", wxPoint(0, 0), wxSize(640, 360));
  // A wrapper on the stack around a frame that the toolkit deletes, hence the Detach before
  // Destroy at the end.
  CWnd mainWnd(frame);
  AfxSetMainWnd(&mainWnd);
  kvgui::TreeFormHost host;
  host.Build(frame, &doc, 260, std::make_unique<CProjektRoot_Dialog>());
  CProjectTree* tree = host.tree;
  // Opens root and folder, so the entry's item can be looked up and its picture compared.
  tree->ExpandToEntry(entry);
  kvgui::Pump(std::chrono::milliseconds(200));
  EXPECT_EQ(tree->GetTreeCtrl()->GetImageList(), g_pApplicationImageList);
  const wxTreeItemId rootItem = CWxTreeCtrl::ItemToWx(tree->FindItem(root));
  EXPECT_EQ(tree->GetTreeCtrl()->GetItemImage(CWxTreeCtrl::ItemToWx(tree->FindItem(entry))), g_nEntryImage);

  for (bool english : {false, true}) {
    if (english) {
      ASSERT_TRUE(ActivateResourceModuleFile(CString((std::string(KV_BINARY_DIR) + "/language/english.res").c_str())));
    }
    std::vector<wxString> labels;
    // While the menu is open: note its items, photograph it, close it.
    tree->GetTreeCtrl()->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& e) {
      e.Skip();
      if (!e.GetMenu() || !labels.empty()) return;
      for (wxMenuItem* item : e.GetMenu()->GetMenuItems())
        if (!item->IsSeparator()) labels.push_back(item->GetItemLabelText());
    });
    wxTimer closer;
    closer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      kvgui::TakeScreenshot(english ? "context-menu-root-en" : "context-menu-root-de");
      wxUIActionSimulator().Char(WXK_ESCAPE);
    });
    // Started before the click because an open popup menu holds up this function until it closes.
    // The timer fires inside the menu's own loop after 600 ms, takes the picture and sends Escape.
    closer.StartOnce(600);
    wxRect r;
    // With true the rectangle covers just the label, so a point 5 pixels in and halfway down is on
    // the root's text.
    ASSERT_TRUE(tree->GetTreeCtrl()->GetBoundingRect(rootItem, r, true));
    wxMouseEvent right(wxEVT_RIGHT_DOWN);
    right.SetPosition(wxPoint(r.x + 5, r.y + r.height / 2));
    right.SetEventObject(tree->GetTreeCtrl());
    // The event goes straight to the tree's handlers, so the real pointer's position does not
    // matter.
    tree->GetTreeCtrl()->ProcessWindowEvent(right);
    kvgui::Pump();
    ASSERT_FALSE(labels.empty()) << "the root's context menu was shown";
    // Joined into one string so that a word can be sought across all items at once.
    wxString all;
    for (const wxString& l : labels) all += l + "|";
    if (english) {
      EXPECT_TRUE(all.Contains("folder") || all.Contains("Folder")) << all;
      EXPECT_FALSE(all.Contains("Ordner")) << all;
    } else {
      EXPECT_TRUE(all.Contains("Ordner")) << all;
    }
  }
  // The order counts: the form goes first, then the main window pointer, the wrapper's hold and
  // the frame. The pump lets the deferred deletion happen while the services are still installed.
  host.Teardown();
  AfxSetMainWnd(nullptr);
  mainWnd.Detach();
  frame->Destroy();
  kvgui::Pump();
  UninstallUiServices();
  // Runs the jobs still queued while doc is alive.
  GetJobList().RunAllJobs();
  // Drops the English module and the thread id, which are shared by the whole process, so later
  // tests do not inherit them.
  SetActiveResourceModule(nullptr);
  SetUiThreadId(std::thread::id());
}
