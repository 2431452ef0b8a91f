// The test harness itself: a real window appears on the private X server,
// a screenshot shows its pixels, and a toolkit assertion or a CRITICAL of
// the toolkit's own checks fails the test.
#include <glib.h>
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>
#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/panel.h>

#include "GuiTestSupport.h"

TEST(Harness, LookScreenshotShowsTheWindowsColour) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "Kelvaro harness", wxPoint(0, 0), wxSize(300, 200));
  auto* panel = new wxPanel(frame);
  panel->SetBackgroundColour(wxColour(0x20, 0x2D, 0x42));
  frame->Show();
  ASSERT_TRUE(kvgui::PumpUntil([&] { return panel->IsShownOnScreen(); }));
  kvgui::Pump(std::chrono::milliseconds(300));
  const std::string path = kvgui::TakeScreenshot("harness");
  ASSERT_FALSE(path.empty());
  wxImage image;
  ASSERT_TRUE(image.LoadFile(path, wxBITMAP_TYPE_PNG));
  const wxPoint inside = panel->ClientToScreen(wxPoint(50, 50));
  EXPECT_EQ(image.GetRed(inside.x, inside.y), 0x20);
  EXPECT_EQ(image.GetGreen(inside.x, inside.y), 0x2D);
  EXPECT_EQ(image.GetBlue(inside.x, inside.y), 0x42);
  // The screen is as many inches at 144 DPI as at 96: 1600 x 1200 at 96 DPI.
  const int dpi = static_cast<int>(kvgui::TestDpi());
  EXPECT_EQ(image.GetWidth(), 1600 * dpi / 96);
  EXPECT_EQ(image.GetHeight(), 1200 * dpi / 96);
  frame->Destroy();
  kvgui::Pump();
}

TEST(Harness, ToolkitAssertionFailsTheTest) {
  const int before = kvgui::AssertionCount();
  EXPECT_NONFATAL_FAILURE(wxFAIL_MSG("deliberate"), "deliberate");
  EXPECT_EQ(kvgui::AssertionCount(), before + 1);
}

TEST(Harness, ToolkitCriticalFailsTheTest) {
  const int before = kvgui::CriticalCount();
  // What GTK's own checks log when they fail, here from GLib's.
  EXPECT_NONFATAL_FAILURE(
      g_return_if_fail_warning("Gtk", "gtk_widget_event", "WIDGET_REALIZED_FOR_EVENT (widget, event)"),
      "WIDGET_REALIZED_FOR_EVENT");
  EXPECT_EQ(kvgui::CriticalCount(), before + 1);
  // A warning is no failure.
  g_log("Gtk", G_LOG_LEVEL_WARNING, "deliberate warning");
  EXPECT_EQ(kvgui::CriticalCount(), before + 1);
}
