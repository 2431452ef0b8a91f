// Every dialog and window the program opens lies whole on the screen as it
// first comes up, with room above it for the title bar a window manager
// adds: the program's own dialogs, the toolkit's message boxes and file
// choosers it shows, and the tour window. "SmallScreen" in the name runs it
// on a 1366 x 768 screen at 96 DPI and a 1920 x 1080 one at 144 DPI as well.
#include <dlfcn.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/display.h>
#include <wx/timer.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "GuiTestSupport.h"
#include "ProjectWindowFixture.h"
#include "app/AboutDlg.h"
#include "app/DocManager.h"
#include "app/GuidedTour.h"
#include "app/OptionsDlg.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/MessageWindow.h"
#include "framework/ui/UiGlobals.h"
#include "framework/ui/Wnd.h"
#include "framework/util/LangText.h"
#include "pages/BackupCompareDlg.h"
#include "pages/BackupDefaultsDlg.h"
#include "pages/BackupExcludesDlg.h"
#include "pages/BackupTextDlg.h"
#include "pages/BackupWizardDlg.h"
#include "pages/DisplayFormat.h"

namespace {

using std::chrono::milliseconds;

// GTK's view of the top-level windows: the toolkit's own dialogs have no
// window object of the program, so they are found and closed through GTK,
// looked up in the running program as the program's look does.
struct GtkCalls {
  GList* (*listToplevels)() = nullptr;
  int (*isMapped)(void*) = nullptr;
  int (*windowType)(void*) = nullptr;
  const char* (*title)(void*) = nullptr;
  void* (*gdkWindow)(void*) = nullptr;
  void (*frameExtents)(void*, int*) = nullptr;
  void (*close)(void*) = nullptr;

  static const GtkCalls& Get() {
    static const GtkCalls calls = [] {
      GtkCalls c;
      auto sym = [](const char* name) { return ::dlsym(RTLD_DEFAULT, name); };
      c.listToplevels = reinterpret_cast<GList* (*)()>(sym("gtk_window_list_toplevels"));
      c.isMapped = reinterpret_cast<int (*)(void*)>(sym("gtk_widget_get_mapped"));
      c.windowType = reinterpret_cast<int (*)(void*)>(sym("gtk_window_get_window_type"));
      c.title = reinterpret_cast<const char* (*)(void*)>(sym("gtk_window_get_title"));
      c.gdkWindow = reinterpret_cast<void* (*)(void*)>(sym("gtk_widget_get_window"));
      c.frameExtents = reinterpret_cast<void (*)(void*, int*)>(sym("gdk_window_get_frame_extents"));
      c.close = reinterpret_cast<void (*)(void*)>(sym("gtk_window_close"));
      return c;
    }();
    return calls;
  }
  bool Ok() const { return listToplevels && isMapped && windowType && title && gdkWindow && frameExtents && close; }
};

struct TopLevel {
  void* widget = nullptr;
  std::string title;
  wxRect rect;
};

// The mapped top-level windows (no pop-ups: tooltips and menus), each with
// its frame's rectangle on the screen.
std::vector<TopLevel> MappedTopLevels() {
  const GtkCalls& gtk = GtkCalls::Get();
  std::vector<TopLevel> out;
  if (!gtk.Ok()) return out;
  GList* list = gtk.listToplevels();
  for (GList* l = list; l; l = l->next) {
    void* w = l->data;
    if (!gtk.isMapped(w) || gtk.windowType(w) != 0 /* GTK_WINDOW_TOPLEVEL */) continue;
    void* gdk = gtk.gdkWindow(w);
    if (!gdk) continue;
    int r[4] = {0, 0, 0, 0};  // a GdkRectangle: x, y, width, height
    gtk.frameExtents(gdk, r);
    const char* t = gtk.title(w);
    out.push_back({w, t ? t : "", wxRect(r[0], r[1], r[2], r[3])});
  }
  g_list_free(list);
  return out;
}

class DialogFit : public kvwindow::ProjectWindow {
 public:
  DialogFit() : ProjectWindow("kv-dialogfit-") {}
  CMainFrame* Frame() const { return frame; }
  CProjektRoot* Root() const { return doc->GetProjektRoot(); }
  const kvwindow::fs::path& Folder() const { return dir; }
  CFehlerFenster record;

  // Runs fn from the toolkit's loop while a dialog's DoModal waits.
  static void Later(int ms, std::function<void()> fn) { kvgui::RunLater(ms, std::move(fn)); }

 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ProjectWindow::SetUp());
    AddBackup("Familienfotos", {{"a.txt", "a"}, {"Bilder/b.jpg", "b"}, {"build/c.obj", "c"}});
    velm::BackupJob& zip = AddBackup("Steuerunterlagen", {{"2025/Erklaerung.pdf", "x"}});
    zip.pair.archiveToZip = true;
    zip.pair.zipPassword = L"geheim";
    zip.pair.dst += L".zip";
  }
};

struct WindowCase {
  const char* name;
  // Opens the window; a modal one returns once it is closed.
  std::function<void(DialogFit&)> open;
};

void Click(CBackupDialogBase& dlg, UINT id) {
  wxWindow* b = dlg.FindControl(id);
  ASSERT_NE(b, nullptr) << id;
  wxCommandEvent e(wxEVT_BUTTON, b->GetId());
  e.SetEventObject(b);
  b->GetEventHandler()->ProcessEvent(e);
}

const WindowCase kWindows[] = {
    {"options",
     [](DialogFit& t) {
       COptions_Dialog dlg(t.Frame());
       dlg.CopyFromOptions(g_Options);
       dlg.DoModal();
     }},
    {"about", [](DialogFit& t) { CAboutbox(t.Frame()).DoModal(); }},
    {"message-window",
     [](DialogFit& t) {
       t.record.SetMessageText(L"Die Eingabe ist zu lang: höchstens 5 Zeichen sind erlaubt.");
       t.record.SetTimeStamp(L"15.12.2026 18:30:00");
       ShowMessageDialog(&t.record);
     }},
    {"default-options", [](DialogFit& t) { CBackupDefaultsDlg(t.Root()->m_DefaultOptions, t.Frame()).DoModal(); }},
    {"default-options-advanced",
     [](DialogFit& t) {
       CBackupDefaultsDlg dlg(t.Root()->m_DefaultOptions, t.Frame());
       DialogFit::Later(100, [&] { Click(dlg, IDC_DEF_TOGGLE); });
       dlg.DoModal();
     }},
    {"backups-as-text", [](DialogFit& t) { CBackupTextDlg(t.Root()->m_Backups, t.Frame()).DoModal(); }},
    {"wizard", [](DialogFit& t) { CBackupWizardDlg(t.Root()->m_DefaultOptions, 3, t.Frame()).DoModal(); }},
    {"excludes-picker",
     [](DialogFit& t) { CBackupExcludesDlg(t.Root()->m_Backups[0].pair.src + L"/", L"*.tmp", t.Frame()).DoModal(); }},
    {"preview",
     [](DialogFit& t) { CBackupCompareDlg(t.Root()->m_Backups, t.Root()->m_DefaultOptions, 0, t.Frame()).DoModal(); }},
    {"message-box", [](DialogFit&) { AfxMessageBox(FormatRestoreResult(12, 3), MB_OK | MB_ICONEXCLAMATION); }},
    {"save-question",
     [](DialogFit&) {
       AfxMessageBox(GetLangText(L"Änderungen in \"Familienfotos\" speichern?", L"Save changes to \"Familienfotos\"?"),
                     MB_YESNOCANCEL);
     }},
    {"confirmation",
     [](DialogFit&) {
       AskYesNo(GetLangText(L"Sicherung \"Familienfotos\" löschen?", L"Delete backup \"Familienfotos\"?"));
     }},
    {"folder-chooser",
     [](DialogFit& t) {
       CString path = t.Root()->m_Backups[0].pair.src;
       PickFolder(t.Frame(), path);
     }},
    {"save-as",
     [](DialogFit& t) {
       CString name(kv::os::BytesToWide((t.Folder() / "Projekt.kvlprj").string()).c_str());
       CKelvaroDocManager().DoPromptFileName(name, AFX_IDS_SAVEFILE, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, FALSE);
     }},
    {"tour", [](DialogFit& t) { CRundgang::Open(t.Frame()); }},
};

// Also run on a 1366 x 768 screen at 96 DPI and a 1920 x 1080 one at 144 DPI.
TEST_F(DialogFit, EveryDialogLiesWholeOnTheSmallScreen) {
  ASSERT_TRUE(GtkCalls::Get().Ok()) << "GTK's calls are found in the program";
  ASSERT_NO_FATAL_FAILURE(OpenAtFirstPage());
  g_Options.m_bAutomatischesSpeichern = 0;
  const wxRect area = wxDisplay(0u).GetClientArea();
  // As much as the program keeps free for a title bar its window manager adds.
  const int titleBar = ScaleForDpi(32, kvgui::TestDpi());
  const char* screen = std::getenv("KV_TEST_SCREEN");
  const std::string size = screen && *screen ? screen : "default";
  for (const bool english : {false, true}) {
    ASSERT_TRUE(frame->OnDesignCommand(english ? ID_KV_LANGUAGE_ENGLISH : ID_KV_LANGUAGE_GERMAN));
    const std::string lang = english ? "en" : "de";
    for (const WindowCase& c : kWindows) {
      SCOPED_TRACE(std::string(c.name) + " " + lang + " on " + size);
      std::set<void*> before;
      for (const TopLevel& w : MappedTopLevels()) before.insert(w.widget);
      bool measured = false;
      Later(300, [&] {
        std::vector<TopLevel> opened;
        const auto find = [&] {
          opened.clear();
          for (const TopLevel& w : MappedTopLevels())
            if (!before.count(w.widget)) opened.push_back(w);
          return !opened.empty();
        };
        measured = true;
        if (!kvgui::PumpUntil(find)) {
          ADD_FAILURE() << "no window opened";
          return;
        }
        // Drop-down lists and scans settle their sizes once on the screen.
        kvgui::Pump(milliseconds(400));
        find();
        kvgui::TakeScreenshot("fit-" + std::string(c.name) + "-" + lang);
        for (const TopLevel& w : opened) {
          const wxRect& rc = w.rect;
          const std::string what = "\"" + w.title + "\" at " + std::to_string(rc.x) + "," + std::to_string(rc.y) + " " +
                                   std::to_string(rc.width) + "x" + std::to_string(rc.height) + " in a work area of " +
                                   std::to_string(area.width) + "x" + std::to_string(area.height);
          EXPECT_TRUE(area.Contains(rc)) << what;
          EXPECT_LE(rc.width, area.width) << what;
          EXPECT_LE(rc.height + titleBar, area.height) << what << ", with a title bar of " << titleBar;
        }
        for (const TopLevel& w : opened) GtkCalls::Get().close(w.widget);
      });
      c.open(*this);
      EXPECT_TRUE(kvgui::PumpUntil([&] { return measured; }));
      // The window is gone before the next opens.
      EXPECT_TRUE(kvgui::PumpUntil([&] {
        for (const TopLevel& w : MappedTopLevels())
          if (!before.count(w.widget)) return false;
        return true;
      }));
    }
  }
}

}  // namespace
