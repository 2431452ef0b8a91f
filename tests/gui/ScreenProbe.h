#pragma once
// The screen as the user sees it now, and a pixel of it in a window's
// client coordinates, against a colour of the design.
#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/window.h>

#include <string>

#include "GuiTestSupport.h"
#include "framework/ui/Wnd.h"

namespace kvgui {

inline wxImage ShotImage(const std::string& name) {
  Pump(std::chrono::milliseconds(150));
  const std::string path = TakeScreenshot(name);
  wxImage image;
  EXPECT_FALSE(path.empty());
  if (!path.empty()) {
    EXPECT_TRUE(image.LoadFile(path, wxBITMAP_TYPE_PNG));
  }
  return image;
}

inline void ExpectScreenColour(const wxImage& shot, CWnd& wnd, const CPoint& client, COLORREF clr, const char* what) {
  ASSERT_TRUE(shot.IsOk());
  const wxPoint p = wnd.GetSafeHwnd()->ClientToScreen(wxPoint(client.x, client.y));
  EXPECT_NEAR(shot.GetRed(p.x, p.y), GetRValue(clr), 2) << what << " at " << client.x << "," << client.y;
  EXPECT_NEAR(shot.GetGreen(p.x, p.y), GetGValue(clr), 2) << what << " at " << client.x << "," << client.y;
  EXPECT_NEAR(shot.GetBlue(p.x, p.y), GetBValue(clr), 2) << what << " at " << client.x << "," << client.y;
}

}  // namespace kvgui
