// The program's file and folder choosers are freed when they are destroyed,
// even when closed at once: GTK removes a chooser's timers and signal
// connections only when it is freed, and a chooser still waiting for its
// folder query outlives its destruction, so they reach the destroyed chooser
// (which fails the test with their CRITICALs).
#include <glib-object.h>
#include <gtest/gtest.h>
#include <wx/filedlg.h>

#include <chrono>
#include <functional>
#include <string>

#include "GuiTestSupport.h"
#include "framework/ui/Choosers.h"
#include "support/TempDir.h"

namespace {

struct ChooserCase {
  const char* name;
  // The chooser as the program makes it, in a folder of the fixture.
  std::function<wxDialog*(const wxString& folder)> make;
};

TEST(Choosers, AChooserDestroyedAtOnceIsFreedWithItsTimers) {
  kvtest::TempDir dir;
  const ChooserCase cases[] = {
      {"save chooser with a proposed name",
       [](const wxString& folder) {
         return new CFileChooserDialog(nullptr, "Speichern unter", folder, "Projekt.kvlprj", "*.kvlprj",
                                       wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
       }},
      {"open chooser with a file name",
       [](const wxString& folder) {
         return new CFileChooserDialog(nullptr, "Öffnen", folder, "StdConfig.json", "*.json",
                                       wxFD_OPEN | wxFD_FILE_MUST_EXIST);
       }},
      {"folder chooser",
       [](const wxString& folder) { return new CFolderChooserDialog(nullptr, "Ordner auswählen", folder); }},
  };
  for (const ChooserCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Made and destroyed without a pass of the event loop between: its
    // folder query cannot have answered before it is destroyed.
    wxDialog* dialog = c.make(wxString(dir.path()));
    auto* chooser = static_cast<GObject*>(FindFileChooserWidget(dialog->GetHandle()));
    ASSERT_NE(chooser, nullptr) << "no file chooser inside the dialog";
    // Data of the object is dropped when it is freed (weak references
    // already go when it is destroyed).
    bool freed = false;
    g_object_set_data_full(chooser, "kv-test-freed", &freed, [](gpointer flag) { *static_cast<bool*>(flag) = true; });
    delete dialog;
    EXPECT_TRUE(freed) << "the destroyed chooser lives on";
    // Longer than any of the chooser's own timers: one left would fire now.
    kvgui::Pump(std::chrono::milliseconds(700));
    EXPECT_TRUE(freed);
  }
}

// Held by something else past its destruction (a closing key's event, the
// listing of its folder), a chooser has run the timers it had armed while it
// was still whole: none is left to fire on it later.
TEST(Choosers, AChooserHeldPastItsDestructionHasRunItsTimersBefore) {
  kvtest::TempDir dir;
  auto* dialog = new CFileChooserDialog(nullptr, "Speichern unter", wxString(dir.path()), "Projekt.kvlprj", "*.kvlprj",
                                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  auto* chooser = static_cast<GObject*>(FindFileChooserWidget(dialog->GetHandle()));
  ASSERT_NE(chooser, nullptr) << "no file chooser inside the dialog";
  // The proposed name armed the typed-name check (200 ms).
  EXPECT_NE(g_main_context_find_source_by_user_data(nullptr, chooser), nullptr);
  g_object_ref(chooser);
  delete dialog;
  EXPECT_EQ(g_main_context_find_source_by_user_data(nullptr, chooser), nullptr)
      << "a timer of the destroyed chooser is still armed";
  // Freed here, before the loop runs again.
  g_object_unref(chooser);
  kvgui::Pump(std::chrono::milliseconds(300));
}

}  // namespace
