#pragma once
// The project tree beside the form pane in a frame, laid out as the main
// frame lays them out (tree column visible), for the window tests of the
// tree, the forms and the context menus.
#include <gtest/gtest.h>
#include <wx/frame.h>

#include <chrono>
#include <memory>

#include "GuiTestSupport.h"
#include "framework/model/TreeEntry.h"
#include "framework/ui/ProjectTree.h"
#include "framework/ui/SplitterWnd.h"
#include "framework/ui/TreeFormView.h"

namespace kvgui {

// A folder or entry appended to the parent's child array without hints.
template <class T>
T* AddChild(CTreeEntry* pParent, const wchar_t* name, const wchar_t* array) {
  auto* p = new T;
  p->m_strBezeichnung = name;
  CObArray* pArray = pParent->GetChildArray(array);
  InsertChildEntry(p, pArray, pParent, FALSE);
  return p;
}

class TreeFormHost {
 public:
  // The splitter fills the frame; the tree shows the document and the form
  // pane starts with firstForm, as the main frame gives it one.
  void Build(wxFrame* pFrame, CDocument* pDoc, int nTreeWidth, std::unique_ptr<CTreeFormView> firstForm) {
    splitter.Create(pFrame);
    splitter.SetColumnWidth(nTreeWidth);
    auto treeView = std::make_unique<CProjectTree>();
    tree = treeView.get();
    pDoc->AddView(tree);
    ASSERT_TRUE(tree->Create(splitter.GetSafeHwnd()));
    tree->SetSplitter(&splitter);
    splitter.SetPane(0, std::move(treeView));
    ASSERT_TRUE(firstForm->Create(splitter.GetSafeHwnd()));
    pDoc->AddView(firstForm.get());
    splitter.SetPane(1, std::move(firstForm));
    pFrame->Show();
    splitter.GetSafeHwnd()->SetSize(pFrame->GetClientSize());
    tree->OnInitialUpdate();
    Pump();
  }
  // The panes go before their frame.
  void Teardown() {
    splitter.SetPane(1, nullptr);
    splitter.SetPane(0, nullptr);
  }
  void Select(CTreeEntry* p, std::chrono::milliseconds settle = std::chrono::milliseconds(100)) {
    tree->ExpandToEntry(p);
    tree->GetTree()->SelectItem(tree->FindItem(p));
    Pump(settle);
  }

  CMySplitterWnd splitter;
  CProjectTree* tree = nullptr;
};

}  // namespace kvgui
