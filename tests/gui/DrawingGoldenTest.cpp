// The logo and the glyphs as pictures, against reference pictures kept under
// tests/gui/golden/. KV_WRITE_GOLDEN=1 writes a missing reference instead
// (look at it before committing it).
#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/settings.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "GuiTestSupport.h"
#include "framework/ui/Drawing.h"
#include "framework/ui/Wnd.h"

namespace {
const std::filesystem::path kGoldenDir = std::filesystem::path(KV_SOURCE_DIR) / "tests" / "gui" / "golden";

// Every channel of every pixel (alpha included) within nTolerance of the reference.
void ExpectMatchesGolden(const wxImage& image, const std::string& name, int nTolerance = 8) {
  const std::filesystem::path file = kGoldenDir / (name + ".png");
  if (!std::filesystem::exists(file)) {
    const char* write = std::getenv("KV_WRITE_GOLDEN");
    ASSERT_TRUE(write && std::string(write) == "1") << "no reference picture " << file;
    std::filesystem::create_directories(kGoldenDir);
    ASSERT_TRUE(image.SaveFile(file.string(), wxBITMAP_TYPE_PNG));
    return;
  }
  wxImage golden;
  ASSERT_TRUE(golden.LoadFile(file.string(), wxBITMAP_TYPE_PNG)) << file;
  ASSERT_EQ(golden.GetWidth(), image.GetWidth()) << name;
  ASSERT_EQ(golden.GetHeight(), image.GetHeight()) << name;
  ASSERT_EQ(golden.HasAlpha(), image.HasAlpha()) << name;
  int worst = 0, badPixels = 0;
  for (int y = 0; y < image.GetHeight(); ++y) {
    for (int x = 0; x < image.GetWidth(); ++x) {
      int diff = std::max({std::abs(image.GetRed(x, y) - golden.GetRed(x, y)),
                           std::abs(image.GetGreen(x, y) - golden.GetGreen(x, y)),
                           std::abs(image.GetBlue(x, y) - golden.GetBlue(x, y))});
      if (image.HasAlpha()) {
        const int da = std::abs(image.GetAlpha(x, y) - golden.GetAlpha(x, y));
        // A transparent pixel's colour means nothing.
        if (image.GetAlpha(x, y) == 0 && golden.GetAlpha(x, y) == 0) diff = 0;
        diff = std::max(diff, da);
      }
      worst = std::max(worst, diff);
      if (diff > nTolerance) ++badPixels;
    }
  }
  EXPECT_EQ(badPixels, 0) << name << ": worst channel difference " << worst;
}

void ExpectPixel(const wxImage& image, int x, int y, COLORREF clr, int alpha, int tol = 3) {
  EXPECT_NEAR(image.GetRed(x, y), GetRValue(clr), tol) << x << "," << y;
  EXPECT_NEAR(image.GetGreen(x, y), GetGValue(clr), tol) << x << "," << y;
  EXPECT_NEAR(image.GetBlue(x, y), GetBValue(clr), tol) << x << "," << y;
  if (image.HasAlpha()) {
    EXPECT_NEAR(image.GetAlpha(x, y), alpha, tol) << x << "," << y;
  }
}
}  // namespace

TEST(DrawingGolden, FileGlyphsAtTwoSizes) {
  for (int size : {16, 32}) {
    for (int type : {0, 1, 2}) {
      const wxImage image = RenderFileGlyphImage(size, type);
      ASSERT_TRUE(image.HasAlpha());
      ExpectMatchesGolden(image, "file-glyph-" + std::to_string(type) + "-" + std::to_string(size));
      // Outside the body the picture stays transparent: the corners and the
      // cut-off upper right.
      const int c = size / 16;
      for (auto [x, y] : {std::pair{0, 0}, {size - 1, 0}, {0, size - 1}, {size - 1, size - 1}, {14 * c, 2 * c}})
        EXPECT_EQ(image.GetAlpha(x, y), 0) << type << "@" << size << " " << x << "," << y;
      // The body's colour left of the label, the shutter white, the badge by type.
      ExpectPixel(image, 3 * c, 10 * c, type == 2 ? RGB(0x47, 0x55, 0x69) : RGB(0x00, 0x78, 0xD4), 255);
      ExpectPixel(image, 7 * c, 4 * c, RGB(0xFF, 0xFF, 0xFF), 255);
      const COLORREF badge = type == 1 ? RGB(0x16, 0xA3, 0x4A) : type == 2 ? RGB(0x00, 0x78, 0xD4) : 0;
      if (type == 0) {
        // No badge: the label's light colour where the badge would be.
        EXPECT_GT(image.GetRed(11 * c, 12 * c), 200) << size;
      } else {
        ExpectPixel(image, 12 * c + c / 2, 12 * c + c / 2, badge, 255, 6);
      }
    }
  }
}

TEST(DrawingGolden, AppLogoInTheNavigationColumnsBox) {
  // The boxes the navigation column gives the logo at 96 and 144 DPI, on its colour.
  const COLORREF background = RGB(0x20, 0x2D, 0x42);
  for (const CRect& box : {CRect(12, 12, 218, 96), CRect(18, 18, 327, 144)}) {
    const wxImage image = RenderAppLogoImage(box.Width(), box.Height(), background);
    ExpectMatchesGolden(image, "app-logo-" + std::to_string(box.Width()) + "x" + std::to_string(box.Height()));
    const AppLogoGeometry g = ComputeAppLogoGeometry(0, 0, box.Width(), box.Height());
    // The badge's middle is green, the drive's slot nearly white, the corner
    // outside the rounded background keeps the column's colour.
    const int bx = static_cast<int>(g.badge.x + g.badge.w * 0.3), by = static_cast<int>(g.badge.y + g.badge.h * 0.3);
    EXPECT_GT(image.GetGreen(bx, by), 150);
    EXPECT_LT(image.GetRed(bx, by), 80);
    const int sx = static_cast<int>(g.driveSlot.x + g.driveSlot.w / 2), sy = static_cast<int>(g.driveSlot.y + 2 * g.u);
    EXPECT_GT(image.GetRed(sx, sy), 230);
    ExpectPixel(image, 0, 0, background, 255);
  }
}

// The design's point sizes give the em heights they have at the design's DPI
// (8 points at 96 DPI: 11 pixels), so a line of text is taller than its em;
// a font fitted into the em with its whole line would be a smaller one.
TEST(BarFonts, PointsGiveTheDesignsEmHeightAtTheWindowsDpi) {
  wxBitmap bitmap(8, 8);
  wxMemoryDC dc(bitmap);
  const UINT dpi = kvgui::TestDpi();
  struct Case {
    int points, em96;
  };
  for (const Case c : {Case{8, 11}, Case{9, 12}, Case{11, 15}, Case{14, 19}}) {
    const int em = MulDiv(c.points, static_cast<int>(dpi), 72);
    if (dpi == 96) {
      EXPECT_EQ(em, c.em96) << c.points << " pt";
    }
    const wxFont font = MakeBarFont(c.points, 400, dpi);
    EXPECT_NEAR(font.GetFractionalPointSize() * GetToolkitFontDpi() / 72.0, em, 0.05) << c.points << " pt";
    dc.SetFont(font);
    EXPECT_GT(dc.GetCharHeight(), em) << c.points << " pt: the line holds the em and more";
    EXPECT_LT(dc.GetCharHeight(), em * 3 / 2 + 2) << c.points << " pt";
  }
  // A font given its size the toolkit's way stays as large.
  wxFont title = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  SetFontPointsForDpi(title, 14, dpi);
  dc.SetFont(title);
  EXPECT_GT(dc.GetCharHeight(), MulDiv(14, static_cast<int>(dpi), 72));
}
