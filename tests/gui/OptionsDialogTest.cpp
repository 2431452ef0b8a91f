// The options dialog on its own: the rows added at run time and where they
// stand, the interval's bounds, the folder picker, the shadow-copy box kept
// disabled, and the autostart entry written or removed on OK.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GuiTestSupport.h"
#include "app/Autostart.h"
#include "app/KelvaroApp.h"
#include "app/Options.h"
#include "app/OptionsDlg.h"
#include "framework/model/UiInterfaces.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/WinApp.h"
#include "framework/util/Registry.h"
#include "platform/os/Encoding.h"
#include "resources/ActiveResourceModule.h"
#include "support/EnvGuard.h"
#include "support/TempDir.h"

namespace {

class RecordedBoxes : public IMessageBoxService {
 public:
  int MessageBox(const CString& strText, const CString&, UINT, UINT) override {
    texts.push_back(strText);
    return IDOK;
  }
  std::vector<CString> texts;
};

struct OptionsDialogFixture : ::testing::Test {
  kvtest::TempDir dir;
  kvtest::EnvGuard config{"XDG_CONFIG_HOME", dir.sub("config")};
  std::string entry = dir.sub("config/autostart/kelvaro.desktop");
  std::unique_ptr<CWinApp> app;
  wxFrame* frame = nullptr;
  CWnd mainWnd;
  RecordedBoxes boxes;

  void SetUp() override {
    SetRegistryFile(CString(dir.sub("registry.txt")));
    app = std::make_unique<CWinApp>(L"Kelvaro");
    app->SetRegistryKey(L"Kelvaro");
    g_Options = COptions();
    frame = new wxFrame(nullptr, wxID_ANY, "Kelvaro", wxPoint(0, 0), wxSize(300, 200));
    mainWnd.Attach(frame);
    AfxSetMainWnd(&mainWnd);
    frame->Show();
    SetMessageBoxService(&boxes);
    kvgui::Pump();
  }
  void TearDown() override {
    SetOptionsFolderPicker(nullptr);
    SetMessageBoxService(nullptr);
    AfxSetMainWnd(nullptr);
    mainWnd.Detach();
    frame->Destroy();
    kvgui::Pump();
    ActivateLanguageResources(0);
    g_Options = COptions();
    app.reset();
    SetRegistryFile(CString());
  }

  // Runs fn from the toolkit's loop while DoModal waits.
  void Later(int ms, std::function<void()> fn) {
    auto* t = new wxTimer;
    t->Bind(wxEVT_TIMER, [t, fn](wxTimerEvent&) {
      fn();
      t->Stop();
      wxTheApp->CallAfter([t] { delete t; });
    });
    t->StartOnce(ms);
  }

  static wxWindow* Item(COptions_Dialog& dlg, UINT nID) { return dlg.GetDialog()->FindWindow(WxIdFromDesign(nID)); }
  static wxCheckBox* Box(COptions_Dialog& dlg, UINT nID) { return dynamic_cast<wxCheckBox*>(Item(dlg, nID)); }
  static void Type(COptions_Dialog& dlg, UINT nID, const wxString& text) {
    auto* edit = dynamic_cast<wxTextCtrl*>(Item(dlg, nID));
    ASSERT_NE(edit, nullptr);
    edit->ChangeValue(text);
  }
  // The dialog with the current options, driven by fn once it shows.
  INT_PTR Run(std::function<void(COptions_Dialog&)> fn) {
    COptions_Dialog dlg(&mainWnd);
    dlg.CopyFromOptions(g_Options);
    Later(200, [&] { fn(dlg); });
    return dlg.DoModal();
  }
};

int ValidateEntry(const std::string& path) {
  return std::system(("desktop-file-validate '" + path + "' >/dev/null 2>&1").c_str());
}

// The three added boxes below the folder row, one under the other at the
// toolkit's height, the hint and the buttons moved below them, all inside
// the dialog, in both languages.
TEST_F(OptionsDialogFixture, OptionsDialogLookAddedRowsStandBelowTheFolderAndAboveTheHint) {
  g_Options.m_bUseVss = 0;
  g_Options.m_bCloseToTray = 1;
  g_Options.m_bAutomatischesSpeichern = 0;
  for (int language : {0, 1}) {
    SCOPED_TRACE(language);
    ActivateLanguageResources(language);
    const INT_PTR result = Run([&](COptions_Dialog& dlg) {
      wxWindow* self = dlg.GetDialog();
      const wxRect folder = Item(dlg, IDC_OPT_FOLDER)->GetRect();
      const wxRect browse = Item(dlg, IDC_OPT_BROWSE)->GetRect();
      const wxRect hint = Item(dlg, IDC_OPT_HINT)->GetRect();
      const wxRect ok = Item(dlg, IDOK)->GetRect();
      const wxRect cancel = Item(dlg, IDCANCEL)->GetRect();
      const wxSize client = self->GetClientSize();
      int top = std::max(folder.GetBottom(), browse.GetBottom());
      for (UINT id : {IDC_OPT_USE_VSS, IDC_OPT_CLOSE_TO_TRAY, IDC_OPT_AUTOSTART}) {
        wxCheckBox* box = Box(dlg, id);
        ASSERT_NE(box, nullptr) << id;
        const wxRect r = box->GetRect();
        EXPECT_GT(r.GetTop(), top) << id;
        EXPECT_GE(r.height, box->GetBestSize().y) << id;
        EXPECT_GE(r.height, ScaleForDpi(18, GetWindowDpi(&dlg))) << id;
        EXPECT_EQ(r.GetLeft(), hint.GetLeft()) << id;
        EXPECT_LE(box->GetBestSize().x, r.width) << "the text fits: " << id;
        top = r.GetBottom();
      }
      EXPECT_GT(hint.GetTop(), top);
      EXPECT_GT(ok.GetTop(), hint.GetBottom());
      EXPECT_LE(ok.GetBottom(), client.y);
      EXPECT_LE(cancel.GetRight(), client.x);
      EXPECT_FALSE(Box(dlg, IDC_OPT_USE_VSS)->IsEnabled());
      EXPECT_FALSE(Box(dlg, IDC_OPT_USE_VSS)->GetValue());
      // Greyed out with the reason beside it and in its tip.
      EXPECT_NE(Box(dlg, IDC_OPT_USE_VSS)
                    ->GetLabel()
                    .Find(IsGermanUI() ? L"(unter Linux nicht verfügbar)" : L"(not available on Linux)"),
                wxNOT_FOUND);
      EXPECT_NE(Box(dlg, IDC_OPT_USE_VSS)->GetToolTipText().Find("Linux"), wxNOT_FOUND);
      EXPECT_FALSE(Box(dlg, IDC_OPT_USE_VSS)->UseForegroundColour()) << "the toolkit draws it as disabled";
      EXPECT_TRUE(Box(dlg, IDC_OPT_CLOSE_TO_TRAY)->GetValue());
      EXPECT_FALSE(Item(dlg, IDC_OPT_INTERVAL)->IsEnabled()) << "automatic saving is off";
      auto* language = dynamic_cast<wxChoice*>(Item(dlg, IDC_OPT_LANGUAGE));
      ASSERT_NE(language, nullptr);
      EXPECT_EQ(language->GetCount(), 2u);
      EXPECT_EQ(language->GetString(0), "Deutsch");
      const wxString caption = dlg.GetDialog()->GetTitle();
      EXPECT_EQ(caption, IsGermanUI() ? "Einstellungen" : "Settings");
      kvgui::TakeScreenshot(IsGermanUI() ? "options-dialog-de" : "options-dialog-en");
      dlg.OnCancel();
    });
    EXPECT_EQ(result, IDCANCEL);
  }
}

TEST_F(OptionsDialogFixture, AutostartEntryIsWrittenOnOkRemovedWhenUntickedAndCancelChangesNothing) {
  // Cancel with the box ticked: nothing.
  EXPECT_EQ(Run([](COptions_Dialog& dlg) {
              Box(dlg, IDC_OPT_AUTOSTART)->SetValue(true);
              dlg.OnCancel();
            }),
            IDCANCEL);
  EXPECT_FALSE(kvtest::Exists(entry));
  EXPECT_EQ(g_Options.m_bAutoStart, 0);

  EXPECT_EQ(Run([](COptions_Dialog& dlg) {
              Box(dlg, IDC_OPT_AUTOSTART)->SetValue(true);
              dlg.OnOK();
            }),
            IDOK);
  ASSERT_TRUE(kvtest::Exists(entry));
  const std::string text = kvtest::ReadBytes(entry);
  const std::string program = kv::os::WideToBytes(GetRunningProgramPath().GetStdString());
  EXPECT_NE(text.find("\nExec=\"" + program + "\" -TRAY\n"), std::string::npos) << text;
  EXPECT_EQ(ValidateEntry(entry), 0) << text;
  EXPECT_EQ(g_Options.m_bAutoStart, 1);
  EXPECT_EQ(app->GetProfileInt(L"COptions", L"AutoStart", 0), 1u);

  EXPECT_EQ(Run([](COptions_Dialog& dlg) {
              EXPECT_TRUE(Box(dlg, IDC_OPT_AUTOSTART)->GetValue());
              Box(dlg, IDC_OPT_AUTOSTART)->SetValue(false);
              dlg.OnOK();
            }),
            IDOK);
  EXPECT_FALSE(kvtest::Exists(entry));
  EXPECT_EQ(app->GetProfileInt(L"COptions", L"AutoStart", 1), 0u);
}

// The interval is a whole number of seconds from 10 to 86400 while automatic
// saving is on; a refused value keeps the dialog open with the message. With
// automatic saving off the disabled field never blocks OK.
TEST_F(OptionsDialogFixture, IntervalBoundsKeepTheDialogOpenOnlyWhileTheFieldIsEnabled) {
  struct Case {
    const char* text;
    bool autoSave;
    bool closes;
    int stored;
  };
  const Case cases[] = {
      {"9", true, false, 300},      {"86401", true, false, 300}, {"abc", true, false, 300}, {"10", true, true, 10},
      {"86400", true, true, 86400}, {"9", false, true, 300},     {"", false, true, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.autoSave ? " on" : " off"));
    g_Options = COptions();
    boxes.texts.clear();
    bool stayedOpen = false;
    const INT_PTR result = Run([&](COptions_Dialog& dlg) {
      Box(dlg, IDC_OPT_AUTOSAVE)->SetValue(c.autoSave);
      dlg.OnClickedAutoSave();
      EXPECT_EQ(Item(dlg, IDC_OPT_INTERVAL)->IsEnabled(), c.autoSave);
      Type(dlg, IDC_OPT_INTERVAL, c.text);
      dlg.OnOK();
      stayedOpen = dlg.GetDialog()->IsShown();
      if (stayedOpen) dlg.OnCancel();
    });
    EXPECT_EQ(result, c.closes ? IDOK : IDCANCEL);
    EXPECT_EQ(stayedOpen, !c.closes);
    EXPECT_EQ(g_Options.m_nAutomatischSpeichernNachSekunden, c.stored);
    if (c.closes) {
      EXPECT_TRUE(boxes.texts.empty());
    } else {
      ASSERT_EQ(boxes.texts.size(), 1u);
      EXPECT_EQ(boxes.texts[0], CString(L"Bitte geben Sie eine ganze Zahl zwischen 10 und 86400 ein."));
    }
  }
}

// A stored interval far beyond the bounds comes in clamped, so OK with the
// field disabled goes through and stores a value within them.
TEST_F(OptionsDialogFixture, StoredIntervalBeyondTheBoundsIsClampedAndNeverBlocksOk) {
  ASSERT_TRUE(app->WriteProfileInt(L"COptions", L"AutomatischSpeichernNachSekunden", 100000));
  ASSERT_TRUE(app->WriteProfileInt(L"COptions", L"Automatisches_Speichern", 0));
  g_Options.LoadOptions();
  EXPECT_EQ(Run([](COptions_Dialog& dlg) { dlg.OnOK(); }), IDOK);
  EXPECT_TRUE(boxes.texts.empty());
  EXPECT_EQ(app->GetProfileInt(L"COptions", L"AutomatischSpeichernNachSekunden", 0), 86400u);
}

// The picker starts in the folder last taken, not in what was typed since;
// the chosen folder goes into the field and, on OK, into the options. The
// shadow-copy value stays as stored although its box is disabled.
TEST_F(OptionsDialogFixture, FolderPickerStartsInTheStoredFolderAndShadowCopyValueIsKept) {
  g_Options.m_strVerzeichnisProjekte = L"/srv/projekte";
  g_Options.m_bUseVss = 1;
  CString started;
  SetOptionsFolderPicker([&](const CString& strStart, CString& strChosen) {
    started = strStart;
    strChosen = L"/srv/neu";
    return true;
  });
  EXPECT_EQ(Run([&](COptions_Dialog& dlg) {
              Type(dlg, IDC_OPT_FOLDER, "/getippt");
              dlg.OnCommand(IDC_OPT_BROWSE, 0);
              EXPECT_EQ(dynamic_cast<wxTextCtrl*>(Item(dlg, IDC_OPT_FOLDER))->GetValue(), "/srv/neu");
              EXPECT_FALSE(Box(dlg, IDC_OPT_USE_VSS)->GetValue()) << "shown unticked, though stored ticked";
              dlg.OnOK();
            }),
            IDOK);
  EXPECT_EQ(started, CString(L"/srv/projekte"));
  EXPECT_EQ(g_Options.m_strVerzeichnisProjekte, CString(L"/srv/neu"));
  EXPECT_EQ(g_Options.m_bUseVss, 1);
  EXPECT_EQ(app->GetProfileString(L"COptions", L"Verzeichnis_Projekte"), CString(L"/srv/neu"));
}

TEST_F(OptionsDialogFixture, LanguageChoiceIsStoredOnOk) {
  EXPECT_EQ(Run([](COptions_Dialog& dlg) {
              auto* language = dynamic_cast<wxChoice*>(Item(dlg, IDC_OPT_LANGUAGE));
              EXPECT_EQ(language->GetSelection(), 0);
              language->SetSelection(1);
              dlg.OnOK();
            }),
            IDOK);
  EXPECT_EQ(g_Options.m_nSprache, 1);
  EXPECT_EQ(app->GetProfileInt(L"COptions", L"Sprache", 0), 1u);
}

}  // namespace
