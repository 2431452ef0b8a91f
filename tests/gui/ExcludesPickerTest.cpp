// The excludes picker as a window: the scan of a real source folder on its
// worker, the folder tree and extension list pre-set from the exclude text,
// the text it gives back, and "Apply excludes" held back while a scan runs.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/treectrl.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>

#include "GuiTestSupport.h"
#include "app/KelvaroApp.h"
#include "pages/BackupExcludesDlg.h"
#include "platform/os/Encoding.h"
#include "resources/ActiveResourceModule.h"
#include "support/TempDir.h"

namespace {

struct ExcludesPicker : ::testing::Test {
  // Has to be declared before source, whose initializer calls it: members are initialized in the
  // order of their declaration.
  kvtest::TempDir dir;
  CString source = CString(kv::os::BytesToWide(dir.sub("src")));
  wxFrame* frame = nullptr;
  CWnd mainWnd;

  void SetUp() override {
    frame = new wxFrame(nullptr, wxID_ANY, "Kelvaro", wxPoint(0, 0), wxSize(300, 200));
    // The dialogs are opened with this wrapper as parent. It does not replace the frame pointer,
    // which is still needed to destroy the window.
    mainWnd.Attach(frame);
    AfxSetMainWnd(&mainWnd);
    frame->Show();
    kvgui::Pump();
  }
  void TearDown() override {
    // A test's hook captures its local variables by reference, so it may not stay installed after
    // the test. The main window is then unregistered before the wrapper lets go and the frame is
    // destroyed.
    SetExcludesScanHook(nullptr);
    AfxSetMainWnd(nullptr);
    mainWnd.Detach();
    frame->Destroy();
    kvgui::Pump();
    // The language is global; the test that switches it would otherwise pass its choice on to the
    // next one.
    ActivateLanguageResources(0);
  }
  // Writes a ten-byte file below the source folder and makes its parent folders first. For
  // \"build/a.obj\" the path is cut at the last slash, which creates src/build.
  void File(const std::string& rel) {
    const std::string path = dir.sub("src/" + rel);
    kvtest::MakeDirs(path.substr(0, path.rfind('/')));
    kvtest::WriteBytes(path, "0123456789");
  }
  // DoModal blocks the caller, so the steps that drive an open dialog have to run from its own
  // event loop. A one-shot timer started beforehand brings them there.
  void Later(int ms, std::function<void()> fn) {
    auto* t = new wxTimer;
    t->Bind(wxEVT_TIMER, [t, fn](wxTimerEvent&) {
      fn();
      t->Stop();
      // The timer is still in use while its handler runs, so it is deleted afterwards from the
      // event loop.
      wxTheApp->CallAfter([t] { delete t; });
    });
    t->StartOnce(ms);
  }
  // Runs the dialog; fn gets it once its scan's result is shown.
  INT_PTR RunWhenScanned(CBackupExcludesDlg& dlg, std::function<void()> fn) {
    Later(50, [&, fn] {
      EXPECT_TRUE(kvgui::PumpUntil([&] { return dlg.IsScanDone(); }));
      fn();
    });
    return dlg.DoModal();
  }
  // Searches depth first with its own stack and compares whole labels, including the file count,
  // as in \"build (1)\". The root is passed over but its children are searched. Without a match
  // the returned id is not Ok.
  static wxTreeItemId FindItem(wxTreeCtrl* tree, const wxString& text) {
    std::vector<wxTreeItemId> todo{tree->GetRootItem()};
    while (!todo.empty()) {
      const wxTreeItemId item = todo.back();
      todo.pop_back();
      if (item != tree->GetRootItem() && tree->GetItemText(item) == text) return item;
      wxTreeItemIdValue cookie;
      for (wxTreeItemId c = tree->GetFirstChild(item, cookie); c.IsOk(); c = tree->GetNextChild(item, cookie))
        todo.push_back(c);
    }
    return wxTreeItemId();
  }
};

// Three folders (build, Debug, src) and three extensions are found. Unchecking build takes Debug
// with it and hides .obj, which occurs nowhere else, so two extensions remain.
TEST_F(ExcludesPicker, UncheckingBuildGivesItsAnchoredPatternAndExtraPatternsKeepTheirQuotes) {
  File("build/a.obj");
  File("build/Debug/b.obj");
  File("src/main.cpp");
  File("notes.txt");
  // The slash at the end of the source is deliberate: GetSourceFolder has to give the path back
  // without it.
  CBackupExcludesDlg dlg(source + L"/", L"\"My Notes\"; *.tmp; Thumbs.db", &mainWnd);
  const INT_PTR result = RunWhenScanned(dlg, [&] {
    auto* tree = dynamic_cast<wxTreeCtrl*>(dlg.Item(IDC_EXCL_FOLDERS));
    ASSERT_NE(tree, nullptr);
    // The number counts the files directly in the folder; b.obj belongs to Debug and is not added
    // here.
    const wxTreeItemId build = FindItem(tree, "build (1)");
    ASSERT_TRUE(build.IsOk());
    EXPECT_EQ(tree->GetItemState(build), 1) << "checked: included";
    wxWindow* status = dlg.Item(IDC_EXCL_STATUS);
    EXPECT_EQ(status->GetLabel(), "3 Verzeichnisse und 3 Dateiendungen im Quellordner gefunden.");
    dlg.SetFolderCheck(build, false);
    EXPECT_EQ(tree->GetItemState(FindItem(tree, "Debug (1)")), 0) << "the subfolder follows";
    auto* extensions = dynamic_cast<wxListCtrl*>(dlg.Item(IDC_EXCL_EXTENSIONS));
    ASSERT_NE(extensions, nullptr);
    EXPECT_EQ(extensions->GetItemCount(), 2) << ".cpp and .txt; the .obj files are all in build";
    EXPECT_EQ(status->GetLabel(), "3 Verzeichnisse und 2 Dateiendungen im Quellordner gefunden.")
        << "the status counts the extensions the list shows";
    dlg.OnFoldersAll(true);
    EXPECT_EQ(extensions->GetItemCount(), 3);
    EXPECT_EQ(status->GetLabel(), "3 Verzeichnisse und 3 Dateiendungen im Quellordner gefunden.");
    dlg.SetFolderCheck(build, false);
    EXPECT_EQ(dynamic_cast<wxTextCtrl*>(dlg.Item(IDC_EXCL_EXTRA))->GetValue(), "\"My Notes\"; *.tmp; Thumbs.db");
    dlg.OnOK();
  });
  EXPECT_EQ(result, IDOK);
  // The unchecked folder comes first, anchored with a slash, and the extra patterns follow
  // unchanged. Debug gets no entry of its own, being inside build.
  EXPECT_EQ(dlg.GetResultText(), CString(L"/build; \"My Notes\"; *.tmp; Thumbs.db"));
  EXPECT_EQ(dlg.GetSourceFolder(), source);
}

// 100 000 files; the walk is held after its first folder, so the check
// sees the dialog while it really scans.
TEST_F(ExcludesPicker, ApplyStaysDisabledWhileTheScanRuns) {
  kvtest::MakeDirs(dir.sub("src/many"));
  for (int i = 0; i < 100000; ++i) {
    FILE* f = std::fopen(dir.sub("src/many/f" + std::to_string(i) + ".dat").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  // Atomic because the scan's worker writes the counter and reads the flag while the test changes
  // them from the window's thread.
  std::atomic<bool> release{false};
  std::atomic<int> folders{0};
  SetExcludesScanHook([&] {
    ++folders;
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  CBackupExcludesDlg dlg(source, L"/old", &mainWnd);
  // Each starts at the opposite of what is expected, so the checks fail if the timed steps do not
  // run.
  bool enabledDuring = true, stayedOpen = false, enabledAfter = false;
  CString statusDuring;
  Later(300, [&] {
    EXPECT_TRUE(kvgui::PumpUntil([&] { return folders.load() >= 1; }));
    wxWindow* ok = dlg.Item(IDOK);
    enabledDuring = ok->IsEnabled();
    dlg.OnOK();  // as a click that got through would
    stayedOpen = dlg.GetDialog()->IsShown();
    // The worker waits in the hook for this flag, so it must be set before waiting for the scan to
    // finish.
    release = true;
    EXPECT_TRUE(kvgui::PumpUntil([&] { return dlg.IsScanDone(); }));
    enabledAfter = ok->IsEnabled();
    dlg.OnCancel();
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_FALSE(enabledDuring);
  EXPECT_TRUE(stayedOpen);
  EXPECT_TRUE(enabledAfter);
  // The dialog was given \"/old\", but cancelling leaves the result empty rather than returning
  // the input.
  EXPECT_TRUE(dlg.GetResultText().IsEmpty());
}

// With no folder to scan, \"/build\" matches nothing in the tree. It has to survive as an extra
// pattern, so that confirming the dialog does not lose the user's excludes.
TEST_F(ExcludesPicker, MissingSourceKeepsTheTextAsExtraPatterns) {
  CBackupExcludesDlg dlg(source + L"/none", L"/build; \"a b\"", &mainWnd);
  const INT_PTR result = RunWhenScanned(dlg, [&] {
    EXPECT_TRUE(dlg.Item(IDOK)->IsEnabled());
    dlg.OnFoldersAll(false);  // an empty tree, without its hidden root
    dlg.OnExtensionsAll(false);
    EXPECT_EQ(dlg.Item(IDC_EXCL_STATUS)->GetLabel(), "Der Quellordner wurde nicht gefunden.");
    dlg.OnOK();
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(dlg.GetResultText(), CString(L"/build; \"a b\""));
}

TEST_F(ExcludesPicker, ExcludesPickerLookInBothLanguages) {
  File("build/a.obj");
  File("Dokumente/My Docs/brief.odt");
  File("Dokumente/liste.ods");
  File("src/main.cpp");
  File("src/util.h");
  // Language 0 gives the German texts and 1 the English ones. The layout is checked in both,
  // because the lengths of labels and buttons differ.
  for (int language : {0, 1}) {
    ActivateLanguageResources(language);
    CBackupExcludesDlg dlg(source, L"/build; *.tmp", &mainWnd);
    RunWhenScanned(dlg, [&] {
      auto* tree = dynamic_cast<wxTreeCtrl*>(dlg.Item(IDC_EXCL_FOLDERS));
      tree->ExpandAll();
      const wxTreeItemId src = FindItem(tree, "src (2)");
      ASSERT_TRUE(src.IsOk());
      // Selecting a folder fills the file list; src holds main.cpp and util.h, hence two rows.
      tree->SelectItem(src);
      kvgui::Pump(std::chrono::milliseconds(200));
      EXPECT_EQ(dynamic_cast<wxListCtrl*>(dlg.Item(IDC_EXCL_FILES))->GetItemCount(), 2);
      // Nothing placed outside the dialog or over another control.
      const wxSize client = dlg.GetDialog()->GetClientSize();
      for (wxWindow* child : dlg.GetDialog()->GetChildren()) {
        // Child rectangles are relative to the client area, so they can be compared directly with
        // its size and with one another.
        const wxRect r = child->GetRect();
        EXPECT_GE(r.GetLeft(), 0);
        EXPECT_LE(r.GetRight(), client.x) << child->GetLabel();
        EXPECT_LE(r.GetBottom(), client.y) << child->GetLabel();
        if (dynamic_cast<wxButton*>(child) || dynamic_cast<wxTextCtrl*>(child)) {
          EXPECT_GE(r.height, child->GetBestSize().y)
              << "not cut: " << child->GetLabel() << " " << child->GetId() << " " << r.y << "+" << r.height;
        }
        if (dynamic_cast<wxButton*>(child)) {
          EXPECT_GE(r.width, child->GetBestSize().x) << "not cut: " << child->GetLabel();
        }
        // Hidden controls may share a place with visible ones, so just pairs in which both are
        // shown are compared.
        for (wxWindow* other : dlg.GetDialog()->GetChildren())
          if (other != child && other->IsShown() && child->IsShown()) {
            EXPECT_FALSE(r.Intersects(other->GetRect()))
                << child->GetLabel() << " / " << other->GetLabel() << " " << r.y << "+" << r.height << " "
                << other->GetRect().y << "+" << other->GetRect().height;
          }
      }
      kvgui::TakeScreenshot(language == 0 ? "excludes-picker-de" : "excludes-picker-en");
      // The texts above the panes show whole, measured in their own font,
      // as opened and at the dialog's minimum size.
      const auto expectWhole = [&](const char* where) {
        for (UINT id : {IDC_EXCL_HINT, IDC_EXCL_FOLDERS_LABEL, IDC_EXCL_EXT_LABEL}) {
          wxWindow* w = dlg.Item(id);
          EXPECT_LE(w->GetTextExtent(w->GetLabel()).x, w->GetSize().x)
              << where << ": \"" << w->GetLabel() << "\" ends in an ellipsis";
        }
      };
      expectWhole("as opened");
      dlg.GetDialog()->SetClientSize(dlg.GetDialog()->GetMinClientSize());
      kvgui::Pump(std::chrono::milliseconds(300));
      EXPECT_EQ(dlg.GetDialog()->GetClientSize().x, dlg.GetDialog()->GetMinClientSize().x) << "at the minimum width";
      expectWhole("at the minimum size");
      kvgui::TakeScreenshot(language == 0 ? "excludes-picker-narrow-de" : "excludes-picker-narrow-en");
      // Closes the dialog so that DoModal returns and the loop can go on with the next language.
      dlg.OnCancel();
    });
  }
}

}  // namespace
