// Restyling a window's children resets the background of its transparent
// statics to white, as the themes expect, and leaves other windows alone.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/panel.h>

#include "GuiTestSupport.h"
#include "app/Themes.h"
#include "framework/ui/TransparentStatic.h"

TEST(ThemeRestyle, TransparentStaticsBecomeWhiteAgain) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "Kelvaro");
  auto* panel = new wxPanel(frame);
  auto* label = new CTransparentStatic(panel, wxID_ANY, "Zeit", wxPoint(5, 5), wxSize(100, 20));
  label->SetBackgroundColor(RGB(10, 20, 30));
  frame->Show();
  kvgui::Pump();
  SetTransparentStaticReset(nullptr);  // the program's own reset
  for (wxWindow* child : panel->GetChildren()) EXPECT_TRUE(SubclassWin11Controls(child));
  EXPECT_TRUE(SubclassWin11Controls(panel));
  EXPECT_EQ(label->GetBackgroundColor(), RGB(255, 255, 255));
  frame->Destroy();
  kvgui::Pump();
}
