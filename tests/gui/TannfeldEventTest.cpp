#include "framework/ui/TannfeldEvent.h"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/panel.h>

#include "GuiTestSupport.h"
#include "framework/ui/UiGlobals.h"

TEST(TannfeldEvent, CommandReachesOnlyTheWindowItIsSentTo) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "Kelvaro");
  auto* parent = new wxPanel(frame);
  auto* child = new wxPanel(parent);
  int atParent = 0, atFrame = 0;
  UINT cmd = 0;
  LONG_PTR param = 0;
  parent->Bind(KV_EVT_TANNFELD, [&](wxCommandEvent& ev) {
    ++atParent;
    cmd = GetDesignCommand(ev);
    param = GetDesignParam(ev);
  });
  frame->Bind(KV_EVT_TANNFELD, [&](wxCommandEvent&) { ++atFrame; });
  // Sent to the child, which does not handle it: nobody above sees it.
  EXPECT_FALSE(SendDesignCommand(child, WM_TANNFELD_MODIFIED, 7));
  EXPECT_EQ(atParent + atFrame, 0);
  // Posted to the parent: it arrives later, there, and not at the frame.
  ASSERT_TRUE(PostDesignCommand(parent, WM_TANNFELD_MODIFIED, 7));
  EXPECT_EQ(atParent, 0);
  ASSERT_TRUE(kvgui::PumpUntil([&] { return atParent == 1; }));
  EXPECT_EQ(cmd, WM_TANNFELD_MODIFIED);
  EXPECT_EQ(param, 7);
  kvgui::Pump();
  EXPECT_EQ(atFrame, 0);
  EXPECT_FALSE(PostDesignCommand(nullptr, 1));
  frame->Destroy();
  kvgui::Pump();
}
