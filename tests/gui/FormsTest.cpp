// The entry, folder and project-root forms beside the project tree, on a
// real project document, in German and English.
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/textctrl.h>

#include "GuiTestSupport.h"
#include "TreeFormHost.h"
#include "framework/model/Eintrag.h"
#include "framework/model/Ordner.h"
#include "framework/model/ProjektDokument.h"
#include "framework/model/ProjektRoot.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/EintragDialog.h"
#include "framework/ui/LayoutFormView.h"
#include "framework/ui/OrdnerDialog.h"
#include "framework/ui/ProjectTree.h"
#include "framework/ui/ProjektRootDialog.h"
#include "framework/ui/SplitterWnd.h"
#include "framework/ui/TreeItems.h"
#include "framework/ui/WxServices.h"
#include "framework/util/JobList.h"
#include "framework/util/UiThread.h"
#include "resources/ActiveResourceModule.h"

namespace {

using kvgui::AddChild;

// Puts a project tree and the form beside it on a small project of one root, one folder and two
// entries, in the language the test parameter names (true is English). SetUp installs the UI
// services, fills the document and builds the window; a test then selects an item through the host
// and reaches the controls of the form by their design ids. Choices and check boxes are set from
// code, which raises no event in the toolkit, so the tests send the command event themselves.
// TearDown takes the window down before the document, and then resets the global settings for the
// next test.
class FormsWindow : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      ASSERT_TRUE(ActivateResourceModuleFile(CString((std::string(KV_BINARY_DIR) + "/language/english.res").c_str())));
    } else {
      SetActiveResourceModule(nullptr);
    }
    SetUiThreadId(std::this_thread::get_id());
    // The getter reads doc at the time of the call, so it can be installed here, before the
    // document exists; until then it yields null.
    InstallUiServices().SetDocumentGetter([this] { return doc.get(); });
    frame = new wxFrame(nullptr, wxID_ANY, "Kelvaro", wxPoint(0, 0), wxSize(860, 520));
    mainWnd.Attach(frame);
    AfxSetMainWnd(&mainWnd);
    doc = std::make_unique<CProjektDokument>();
    // The cast is not checked at run time: it relies on the document's root entry being a
    // CProjektRoot.
    root = static_cast<CProjektRoot*>(doc->GetRootEntry());
    root->m_strBezeichnung = L"Sicherungen Familie";
    root->m_strAutor = L"Anna M\u00fcller";
    root->m_strBeschreibung = L"Fotos, Dokumente und Steuerunterlagen";
    folder = AddChild<COrdner>(root, L"Fotos", L"Ordner");
    folder->m_strBeschreibung = L"Alle Bilder der Familie";
    entry = AddChild<CEintrag>(folder, L"Urlaub 2026", L"Eintrag");
    entry->m_strKategorie = L"Bilder";
    entry->m_strNotiz = L"Von der Kamera und den Telefonen";
    // No test selects this second entry. It is there for the count on the project root's form,
    // which has to end in 2.
    AddChild<CEintrag>(folder, L"Geburtstage", L"Eintrag");
    host.Build(frame, doc.get(), 240, std::make_unique<CProjektRoot_Dialog>());
    tree = host.tree;
  }
  void TearDown() override {
    host.Teardown();
    AfxSetMainWnd(nullptr);
    // The wrapper is a member and outlives the frame, so it lets go of the window before the frame
    // is destroyed.
    mainWnd.Detach();
    frame->Destroy();
    // Destroy on a top-level window only marks it for deletion, which happens in idle time. The
    // pump lets that happen while the document the forms were showing still exists.
    kvgui::Pump();
    doc.reset();
    UninstallUiServices();
    // Runs what the job list still holds, so that it is not left to the next test.
    GetJobList().RunAllJobs();
    SetUiThreadId(std::thread::id());
    SetActiveResourceModule(nullptr);
  }
  void Select(CTreeEntry* p) { host.Select(p, std::chrono::milliseconds(200)); }
  // Looks the control up in the form that is up now. Null when there is no form, no window with
  // that id or one of another class. The result belongs to the current form, so fetch it again
  // after a Select.
  template <class T>
  T* Ctrl(UINT id) {
    CWnd* pForm = tree->GetFormView();
    return pForm ? dynamic_cast<T*>(pForm->GetSafeHwnd()->FindWindow(WxIdFromDesign(id))) : nullptr;
  }
  std::string Lang() const { return GetParam() ? "en" : "de"; }
  // Every control of the form lies inside the form's width (the window is
  // wide enough for the layout) and none overlaps another.
  void ExpectNoOverlap() {
    wxWindow* form = tree->GetFormView()->GetSafeHwnd();
    std::vector<wxRect> rects;
    for (wxWindow* c : form->GetChildren()) {
      if (!c->IsShown()) continue;
      rects.push_back(c->GetRect());
      // GetRight is the last pixel inside the rectangle: a control at x 500 with width 100 gives
      // 599. The layout's minimum width is worked out only when the check fails, as part of its
      // message.
      EXPECT_LE(c->GetRect().GetRight(), form->GetClientSize().x)
          << c->GetLabel() << " min "
          << dynamic_cast<CLayoutFormView*>(tree->GetFormView())->GetRootLayout().GetMinWidth(tree->GetFormView());
      EXPECT_GE(c->GetSize().x, c->GetTextExtent(c->GetLabel()).x) << "cut off: " << c->GetLabel();
    }
    // Starting j after i checks each pair once: 4 controls give 6 checks. Controls that merely
    // touch do not intersect.
    for (size_t i = 0; i < rects.size(); ++i)
      for (size_t j = i + 1; j < rects.size(); ++j)
        EXPECT_FALSE(rects[i].Intersects(rects[j])) << "controls " << i << " and " << j << " overlap";
  }

  std::unique_ptr<CProjektDokument> doc;
  wxFrame* frame = nullptr;
  CWnd mainWnd;
  kvgui::TreeFormHost host;
  CProjectTree* tree = nullptr;
  CProjektRoot* root = nullptr;
  COrdner* folder = nullptr;
  CEintrag* entry = nullptr;
};

}  // namespace

TEST_P(FormsWindow, LookEachKindShowsItsFormBesideTheTree) {
  // Nothing has been selected yet: this is the form that SetUp handed to the host.
  ASSERT_NE(dynamic_cast<CProjektRoot_Dialog*>(tree->GetFormView()), nullptr);
  ASSERT_NE(Ctrl<wxTextCtrl>(1201), nullptr);
  EXPECT_EQ(Ctrl<wxTextCtrl>(1201)->GetValue(), wxString(L"Sicherungen Familie"));
  ExpectNoOverlap();
  kvgui::TakeScreenshot("form-project-root-" + Lang());

  Select(folder);
  ASSERT_NE(dynamic_cast<COrdner_Dialog*>(tree->GetFormView()), nullptr);
  EXPECT_EQ(Ctrl<wxTextCtrl>(1221)->GetValue(), "Fotos");
  ExpectNoOverlap();
  kvgui::TakeScreenshot("form-folder-" + Lang());

  Select(entry);
  ASSERT_NE(dynamic_cast<CEintrag_Dialog*>(tree->GetFormView()), nullptr);
  EXPECT_EQ(Ctrl<wxTextCtrl>(1241)->GetValue(), "Urlaub 2026");
  ASSERT_NE(Ctrl<wxChoice>(1245), nullptr);
  // Choices count from 0, so this is the third status. Its text shows that the language reaches
  // the list's items as well as the labels.
  EXPECT_EQ(Ctrl<wxChoice>(1245)->GetString(2), GetParam() ? "Completed" : "Abgeschlossen");
  ExpectNoOverlap();
  kvgui::TakeScreenshot("form-entry-" + Lang());
}

TEST_P(FormsWindow, TypingALabelRetextsTheItemAndAStatusChangeMarksTheTitle) {
  Select(entry);
  // Filling the document in SetUp may have marked it; cleared here, the flag checked below can
  // only come from this test's own changes.
  doc->SetModifiedFlag(FALSE);
  auto* label = Ctrl<wxTextCtrl>(1241);
  ASSERT_NE(label, nullptr);
  label->SetFocus();
  label->SetInsertionPointEnd();
  label->WriteText(" am Meer");
  ASSERT_TRUE(kvgui::PumpUntil([&] { return entry->m_strBezeichnung == L"Urlaub 2026 am Meer"; }));
  EXPECT_EQ(tree->GetTree()->GetItemText(tree->FindItem(entry)), CString(L"Urlaub 2026 am Meer"));

  auto* status = Ctrl<wxChoice>(1245);
  status->SetSelection(2);
  // SetSelection changes the choice silently, so the event a user's pick would raise is built and
  // sent by hand.
  wxCommandEvent ev(wxEVT_CHOICE, status->GetId());
  ev.SetEventObject(status);
  status->ProcessWindowEvent(ev);
  EXPECT_EQ(entry->m_nStatus, 2) << "the status is written through at once";
  EXPECT_TRUE(doc->IsModified());
  // The marker of unsaved changes is the window's, never the document's name.
  kvgui::PumpUntil([&] { return GetDocumentTitle(*doc).Right(1) == L"*"; });
  // The wait above drops its result; this check reports the title if the marker did not come in
  // time.
  EXPECT_EQ(GetDocumentTitle(*doc).Right(1), CString(L"*"));
  EXPECT_NE(doc->GetTitle().Right(1), CString(L"*"));
}

TEST_P(FormsWindow, SortFlagOfAFolderIsWrittenAtTheClick) {
  Select(folder);
  auto* sort = Ctrl<wxCheckBox>(1224);
  ASSERT_NE(sort, nullptr);
  sort->SetValue(true);
  wxCommandEvent ev(wxEVT_CHECKBOX, sort->GetId());
  ev.SetEventObject(sort);
  sort->ProcessWindowEvent(ev);
  EXPECT_EQ(folder->m_bAlphabetischSortieren, 1);
  // The project root counts the entries below its folders.
  Select(root);
  auto* count = tree->GetFormView()->GetSafeHwnd()->FindWindow(WxIdFromDesign(1207));
  ASSERT_NE(count, nullptr);
  // The text before the number depends on the language, so only the end is compared: two entries
  // in the one folder.
  EXPECT_TRUE(count->GetLabel().EndsWith(": 2")) << count->GetLabel();
}

// The parameter becomes part of the test's name, so a filter on German or English picks one
// language.
INSTANTIATE_TEST_SUITE_P(Languages, FormsWindow, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("English") : std::string("German"); });
