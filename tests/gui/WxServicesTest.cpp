// The toolkit's side of the model's seams, on real toolkit objects.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/file.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/treectrl.h>
#include <wx/utils.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "GuiTestSupport.h"
#include "framework/model/Eintrag.h"
#include "framework/model/Ordner.h"
#include "framework/model/ProjektDokument.h"
#include "framework/model/ProjektRoot.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/WxServices.h"
#include "framework/ui/WxText.h"
#include "framework/ui/WxTreeCtrl.h"
#include "resources/ActiveResourceModule.h"

namespace {

// Drives the wx side of the model's services through the calls the model itself uses and checks
// the outcome on real wx objects. The message box tests install a local service, ask inside
// wxTEST_DIALOG, whose expectation answers in the user's place, and set the service back to
// nullptr before the local one goes out of scope. Tests that need a window run on this fixture,
// which gives each of them a fresh shown frame. Events take effect only while Pump runs, so it
// follows changes to windows and posted commands.
struct FrameFixture : ::testing::Test {
  void SetUp() override {
    frame = new wxFrame(nullptr, wxID_ANY, "Kelvaro", wxPoint(0, 0), wxSize(400, 300));
    frame->Show();
    kvgui::Pump();
  }
  void TearDown() override {
    // Destroy only queues a top-level window for deletion; the Pump after it lets the frame really
    // go before the next test builds its own.
    frame->Destroy();
    kvgui::Pump();
  }
  wxFrame* frame = nullptr;
};

using TreeCtrlAdapter = FrameFixture;
using MainWindowService = FrameFixture;

// Hangs the folder straight into the parent's child array. No tree control is told about it here,
// so it shows up only through a later FillTreeCtrl.
COrdner* NewFolder(CTreeEntry* pParent, const wchar_t* label) {
  auto* p = new COrdner;
  p->m_strBezeichnung = label;
  CObArray* pArray = pParent->GetChildArray(L"Ordner");
  InsertChildEntry(p, pArray, pParent, FALSE);
  return p;
}

}  // namespace

TEST_F(TreeCtrlAdapter, ModelFillsAndWalksTheToolkitTree) {
  // The frame owns this control as its child and deletes it, so the test does not. A wx tree has
  // one root; hiding it lets the model's root appear as a top-level item beneath it.
  auto* tree = new wxTreeCtrl(frame, wxID_ANY, wxDefaultPosition, wxSize(380, 280),
                              wxTR_HAS_BUTTONS | wxTR_HIDE_ROOT | wxTR_LINES_AT_ROOT);
  CWxTreeCtrl ctrl(tree);
  CProjektDokument doc;
  auto* root = static_cast<CProjektRoot*>(doc.GetRootEntry());
  root->m_strBezeichnung = L"Projekt";
  NewFolder(root, L"Ordner B");
  NewFolder(root, L"Ordner A");
  doc.FillTreeCtrl(&ctrl);

  HTREEITEM hRoot = ctrl.GetRootItem();
  ASSERT_NE(hRoot, nullptr);
  // The item data is the entry's own address, which is the way back from a tree item to the model.
  EXPECT_EQ(ctrl.GetItemData(hRoot), reinterpret_cast<DWORD_PTR>(root));
  EXPECT_EQ(ctrl.GetParentItem(hRoot), nullptr) << "the hidden toolkit root is no item of the model";
  EXPECT_EQ(ctrl.GetNextSiblingItem(hRoot), nullptr);
  EXPECT_TRUE(ctrl.ItemHasChildren(hRoot)) << "a placeholder child marks the root as expandable";

  // Insertion orders: first, last, sorted (without regard to case), after an item.
  HTREEITEM a = ctrl.InsertItem(L"m", hRoot, TVI_LAST);
  HTREEITEM b = ctrl.InsertItem(L"z", hRoot, TVI_LAST);
  HTREEITEM c = ctrl.InsertItem(L"B", hRoot, TVI_SORT);
  HTREEITEM d = ctrl.InsertItem(L"first", hRoot, TVI_FIRST);
  // An item handle in place of a TVI_ constant puts the new item right behind that item. With the
  // placeholder the root now has six children: "first" leads, "after-m" follows "m", and "z" is
  // still last.
  HTREEITEM e = ctrl.InsertItem(L"after-m", hRoot, a);
  std::vector<CString> order;
  for (HTREEITEM h = ctrl.GetChildItem(hRoot); h; h = ctrl.GetNextSiblingItem(h)) order.push_back(ctrl.GetItemText(h));
  // The placeholder child (empty text) was first before "first" came in.
  ASSERT_GE(order.size(), 6u);
  EXPECT_EQ(order.front(), CString(L"first"));
  EXPECT_NE(std::find(order.begin(), order.end(), CString(L"B")), order.end());
  // A text that is not found gives order.size(), one past the last index, so a missing "z" fails
  // its check below as well.
  const auto pos = [&](const wchar_t* s) { return std::find(order.begin(), order.end(), CString(s)) - order.begin(); };
  EXPECT_LT(pos(L"B"), pos(L"m"));
  EXPECT_EQ(pos(L"after-m"), pos(L"m") + 1);
  EXPECT_EQ(pos(L"z"), static_cast<long>(order.size()) - 1);
  EXPECT_EQ(ctrl.GetPrevSiblingItem(e), a);
  EXPECT_EQ(ctrl.GetParentItem(c), hRoot);

  EXPECT_TRUE(ctrl.SetItemData(b, 77));
  EXPECT_EQ(ctrl.GetItemData(b), 77u);
  EXPECT_TRUE(ctrl.SetItemText(b, L"zz"));
  EXPECT_EQ(ctrl.GetItemText(b), CString(L"zz"));
  EXPECT_TRUE(ctrl.SelectItem(c));
  EXPECT_EQ(ctrl.GetSelectedItem(), c);
  EXPECT_TRUE(ctrl.DeleteItem(c));
  // The deleted item's handle is only compared as a value here; it must not go back into the
  // control.
  EXPECT_NE(ctrl.GetSelectedItem(), c);
  EXPECT_TRUE(ctrl.DeleteAllItems());
  EXPECT_EQ(ctrl.GetRootItem(), nullptr);
  (void)d;
  // The tree takes items again after being emptied.
  EXPECT_NE(ctrl.InsertItem(L"again"), nullptr);
}

TEST(Clipboard, PrivateFormatAndTextRoundTrip) {
  CWxClipboardService clipboard;
  const UINT nFormat = RegisterClipboardFormatW(L"KelvaroTestEntry");
  CClipboardData data;
  // The umlaut here and the euro sign below lie outside ASCII, so a conversion that loses
  // characters shows up in the comparison.
  data[nFormat] = TextToUtf16Block(L"<Eintrag Bezeichnung=\"\u00c4rger\"/>");
  data[CF_UNICODETEXT] = TextToUtf16Block(L"Text \u20ac");
  ASSERT_TRUE(clipboard.SetData(data));
  EXPECT_TRUE(clipboard.IsFormatAvailable(nFormat));
  EXPECT_TRUE(clipboard.IsFormatAvailable(CF_UNICODETEXT));
  // Registering a name only yields a format id; with no block stored under it, the format is not
  // available.
  EXPECT_FALSE(clipboard.IsFormatAvailable(RegisterClipboardFormatW(L"KelvaroNothing")));
  CClipboardData back;
  ASSERT_TRUE(clipboard.GetData(back));
  ASSERT_TRUE(back.count(nFormat));
  EXPECT_EQ(Utf16BlockToText(back[nFormat]), CString(L"<Eintrag Bezeichnung=\"\u00c4rger\"/>"));
  EXPECT_EQ(Utf16BlockToText(back[CF_UNICODETEXT]), CString(L"Text \u20ac"));
  // CF_TEXT was not among the data set above; it comes back in addition to the Unicode text.
  ASSERT_TRUE(back.count(CF_TEXT));
  // The narrow text is UTF-8: U+20AC becomes the three bytes e2 82 ac. Building the string from a
  // bare pointer relies on the block ending in a zero byte.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(back[CF_TEXT].data())), "Text \xe2\x82\xac");
}

TEST(WxMessageBoxes, YesNoIsNoUnlessYesWasChosen) {
  CWxMessageBoxService boxes;
  SetMessageBoxService(&boxes);
  struct Case {
    int answer;
    BOOL yes;
  } cases[] = {{wxID_YES, TRUE}, {wxID_NO, FALSE}, {wxID_CANCEL, FALSE}};
  for (const auto& c : cases) {
    // Neither TRUE nor FALSE, so a result that was not assigned cannot pass for an answer.
    BOOL result = -1;
    wxTEST_DIALOG(result = AskYesNo(L"Wirklich?"), wxExpectModal<wxMessageDialog>(c.answer));
    EXPECT_EQ(result, c.yes) << c.answer;
  }
  int r = 0;
  wxTEST_DIALOG(r = AfxMessageBox(L"Fertig", MB_OK | MB_ICONINFORMATION), wxExpectModal<wxMessageDialog>(wxID_OK));
  EXPECT_EQ(r, IDOK);
  wxTEST_DIALOG(r = AfxMessageBox(L"Weiter?", MB_OKCANCEL), wxExpectModal<wxMessageDialog>(wxID_CANCEL));
  EXPECT_EQ(r, IDCANCEL);
  SetMessageBoxService(nullptr);
}

TEST(WxMessageBoxes, YesNoButtonsAreLabelledInTheActiveLanguageAndDefaultToNo) {
  CWxMessageBoxService boxes;
  SetMessageBoxService(&boxes);
  struct Probe : wxExpectModalBase<wxMessageDialog> {
    explicit Probe(wxString* labels, long* style) : m_labels(labels), m_style(style) {}
    // What this returns becomes the dialog's modal result. The method is const, so its findings
    // leave through pointers to the test's locals.
    int OnInvoked(wxMessageDialog* dlg) const override {
      *m_labels = dlg->GetYesLabel() + "|" + dlg->GetNoLabel();
      *m_style = dlg->GetMessageDialogStyle();
      return wxID_NO;
    }
    wxString* m_labels;
    long* m_style;
  };
  wxString labels;
  long style = 0;
  SetActiveResourceModule(nullptr);  // German
  wxTEST_DIALOG(AskYesNo(L"Frage"), Probe(&labels, &style));
  // GTK keeps the mnemonic with its own marker.
  labels.Replace("_", "");
  // wx marks a mnemonic with an ampersand; both markers must go so that only the words are
  // compared.
  labels.Replace("&", "");
  EXPECT_EQ(labels, "Ja|Nein");
  EXPECT_TRUE(style & wxNO_DEFAULT);
  SetMessageBoxService(nullptr);
}

TEST(WxMessageBoxes, TheSaveQuestionDefaultsToYesAndAnyOtherCloseIsCancel) {
  CWxMessageBoxService boxes;
  SetMessageBoxService(&boxes);
  struct Probe : wxExpectModalBase<wxMessageDialog> {
    Probe(long* style, int answer) : m_style(style), m_answer(answer) {}
    int OnInvoked(wxMessageDialog* dlg) const override {
      *m_style = dlg->GetMessageDialogStyle();
      return m_answer;
    }
    long* m_style;
    int m_answer;
  };
  // What the toolkit's dialog gives back for Yes, No, Escape and the close box.
  const struct {
    int answer;
    // The caller expects Win32 codes, not wx ids: wxID_YES has to come back as IDYES.
    int result;
  } cases[] = {{wxID_YES, IDYES}, {wxID_NO, IDNO}, {wxID_CANCEL, IDCANCEL}};
  for (const auto& c : cases) {
    // Starts at 0 in each pass, so the wxCANCEL check cannot be met by the style of the previous
    // box.
    long style = 0;
    int result = 0;
    wxTEST_DIALOG(result = AfxMessageBox(L"Änderungen in Projekt speichern?", MB_YESNOCANCEL), Probe(&style, c.answer));
    EXPECT_EQ(result, c.result) << c.answer;
    EXPECT_FALSE(style & wxNO_DEFAULT) << "Enter would throw the changes away";
    EXPECT_TRUE(style & wxCANCEL);
  }
  // A deletion's or a run's confirmation keeps No.
  long style = 0;
  wxTEST_DIALOG(AskYesNo(L"Wirklich löschen?"), Probe(&style, wxID_NO));
  EXPECT_TRUE(style & wxNO_DEFAULT);
  SetMessageBoxService(nullptr);
}

TEST(FolderChooser, OpensInTheFieldsFolderWhenItExistsElseInTheHomeFolder) {
  const std::string base = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/kv-chooser-XXXXXX";
  // mkdtemp replaces the six X characters in place, so it needs a writable copy that ends in a
  // zero byte.
  std::vector<char> name(base.begin(), base.end());
  name.push_back('\0');
  ASSERT_NE(::mkdtemp(name.data()), nullptr);
  const wxString dir = wxString::FromUTF8(name.data());
  ASSERT_TRUE(wxFileName::Mkdir(dir + "/Fotos"));
  // The temporary wxFile closes at the end of the statement, so the file is complete on disk
  // before the cases run.
  wxFile(dir + "/datei.txt", wxFile::write).Write("x");
  const wxString home = wxGetHomeDir();
  const struct {
    const char* what;
    wxString field, expected;
  } cases[] = {
      {"an existing folder", dir + "/Fotos", dir + "/Fotos"},
      {"with a trailing slash and blanks", "  " + dir + "/Fotos/ ", dir + "/Fotos"},
      {"an empty field", "", home},
      {"a folder that is missing", dir + "/fehlt", home},
      {"a file, not a folder", dir + "/datei.txt", home},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Compared as plain text: for "  /tmp/d/Fotos/ " the answer must be exactly "/tmp/d/Fotos",
    // without the blanks or the final slash.
    EXPECT_EQ(GetFolderChooserStart(FromWx(c.field)), c.expected);
  }
  // Recursive, because Fotos and datei.txt are still inside.
  wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE);
}

using MessageBoxOwner = FrameFixture;

TEST_F(MessageBoxOwner, ABoxBelongsToTheWindowTheUserWorksIn) {
  CWxMessageBoxService boxes;
  SetMessageBoxService(&boxes);
  struct Owner : wxExpectModalBase<wxMessageDialog> {
    explicit Owner(wxWindow** parent) : m_parent(parent) {}
    int OnInvoked(wxMessageDialog* dlg) const override {
      *m_parent = dlg->GetParent();
      return wxID_YES;
    }
    wxWindow** m_parent;
  };
  // Names the main window explicitly; without this wx falls back on a window from its own list of
  // top-level windows.
  wxTheApp->SetTopWindow(frame);
  wxWindow* owner = nullptr;
  wxTEST_DIALOG(AskYesNo(L"Frage"), Owner(&owner));
  EXPECT_EQ(owner, frame) << "without a dialog the main window owns the box";

  // A dialog that runs its own loop over the disabled main window, as the
  // backup dialogs do: the box asked from it is its own, so that closing the
  // box gives the focus back to the dialog and not to the disabled window.
  auto* dialog = new wxDialog(frame, wxID_ANY, "Vorschau", wxPoint(30, 30), wxSize(300, 200));
  dialog->Show();
  // Show returns at once, unlike ShowModal. Together with the disabled frame it gives the state of
  // a modal dialog without blocking the test in its loop.
  frame->Disable();
  kvgui::Pump();
  // Cleared so that the owner recorded for the previous box cannot count for this one.
  owner = nullptr;
  wxTEST_DIALOG(AskYesNo(L"Frage"), Owner(&owner));
  EXPECT_EQ(owner, dialog);
  // A hidden dialog owns nothing.
  frame->Enable();
  // Hidden is not destroyed: the dialog still exists as a child of the frame, so the choice of
  // owner has to depend on visibility.
  dialog->Hide();
  kvgui::Pump();
  owner = nullptr;
  wxTEST_DIALOG(AfxMessageBox(L"Fertig", MB_OK), Owner(&owner));
  EXPECT_EQ(owner, frame);
  dialog->Destroy();
  kvgui::Pump();
  SetMessageBoxService(nullptr);
}

// The filter index decides only when the name has neither project extension: 0 appends .kvlprj, 1
// appends .xkvlprj. Either extension already present is kept whatever the filter and its case, a
// foreign one such as .txt stays and gets the project's behind it, and an empty name stays empty.
TEST(FileNames, MissingProjectExtensionIsAppended) {
  struct Case {
    const wchar_t* in;
    int filter;
    const wchar_t* out;
  } cases[] = {{L"/p/Projekt", 0, L"/p/Projekt.kvlprj"},         {L"/p/Projekt", 1, L"/p/Projekt.xkvlprj"},
               {L"/p/Projekt.KVLPRJ", 1, L"/p/Projekt.KVLPRJ"},  {L"/p/Projekt.xkvlprj", 0, L"/p/Projekt.xkvlprj"},
               {L"/p/Projekt.txt", 0, L"/p/Projekt.txt.kvlprj"}, {L"", 0, L""}};
  for (const auto& c : cases) EXPECT_EQ(AppendProjectExtension(c.in, c.filter), CString(c.out)) << c.in;
}

TEST_F(MainWindowService, PostedCommandArrivesLaterWithItsDesignId) {
  CWxMainWindowService service;
  service.SetFrame(frame);
  UINT got = 0;
  long param = 0;
  frame->Bind(wxEVT_MENU, [&](wxCommandEvent& ev) {
    // The event carries a wx id, so it is translated back before it is compared with the number
    // that was posted.
    got = DesignIdFromWx(ev.GetId());
    param = ev.GetExtraLong();
  });
  ASSERT_TRUE(service.PostCommand(57604, 42));  // above the toolkit's id limit
  // No events have been pumped since the post, so a value here would mean the handler ran inside
  // PostCommand.
  EXPECT_EQ(got, 0u) << "posted, not sent";
  ASSERT_TRUE(kvgui::PumpUntil([&] { return got != 0; }));
  EXPECT_EQ(got, 57604u);
  EXPECT_EQ(param, 42);
  // A service that was given no frame refuses the command with FALSE and reports no active
  // document.
  CWxMainWindowService none;
  EXPECT_FALSE(none.PostCommand(57604, 0));
  EXPECT_EQ(none.GetActiveTreeDocument(), nullptr);
}
