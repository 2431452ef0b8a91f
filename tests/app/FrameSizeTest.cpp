// The main window's size when it opens: the default size scaled by the DPI,
// kept inside the work area of the display, and never smaller than the
// least size unless the work area itself is smaller.
#include <gtest/gtest.h>

#include "app/MainFrame.h"

namespace {

TEST(FrameSizes, DefaultSizeScalesAndStaysInsideTheWorkArea) {
  struct Case {
    const char* what;
    UINT dpi;
    wxSize work;
    wxSize initial;
    wxSize minimum;
  } cases[] = {
      {"roomy at 96 DPI", 96, wxSize(1920, 1050), wxSize(1440, 900), wxSize(900, 560)},
      {"roomy at 144 DPI", 144, wxSize(2880, 1600), wxSize(2160, 1350), wxSize(1350, 840)},
      {"at 120 DPI", 120, wxSize(2560, 1400), wxSize(1800, 1125), wxSize(1125, 700)},
      {"the work area's height", 96, wxSize(1920, 860), wxSize(1440, 860), wxSize(900, 560)},
      // A laptop's 1366 x 768 with a panel.
      {"laptop", 96, wxSize(1366, 728), wxSize(1366, 728), wxSize(900, 560)},
      // 1600 x 1200 at 144 DPI: the width is the work area's, the least size is not.
      {"small 144 DPI screen", 144, wxSize(1600, 1170), wxSize(1600, 1170), wxSize(1350, 840)},
      {"tiny screen", 96, wxSize(800, 500), wxSize(800, 500), wxSize(800, 500)},
      // A display that reports no work area limits nothing.
      {"no work area", 96, wxSize(0, 0), wxSize(1440, 900), wxSize(900, 560)},
      {"no DPI yet", 0, wxSize(1920, 1050), wxSize(1440, 900), wxSize(900, 560)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FrameSizes sizes = GetFrameSizes(c.dpi, c.work);
    EXPECT_EQ(sizes.initial, c.initial);
    EXPECT_EQ(sizes.minimum, c.minimum);
    EXPECT_LE(sizes.minimum.x, sizes.initial.x);
    EXPECT_LE(sizes.minimum.y, sizes.initial.y);
  }
}

}  // namespace
