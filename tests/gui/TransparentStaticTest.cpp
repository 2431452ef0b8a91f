// The layout engine's font unit measured from the real default GUI font, and
// transparent statics over a group box as the user sees them: the box's
// frame and caption show through where a label covers them, exactly as on a
// plain box beside it, and the labels' texts sit where they belong.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/statbox.h>

#include <cstdio>
#include <cstdlib>

#include "GuiTestSupport.h"
#include "framework/ui/LayoutItem.h"
#include "framework/ui/TransparentStatic.h"

namespace {

int Px(int n) { return ScaleForDpi(n, kvgui::TestDpi()); }

TEST(LayoutFontUnit, LookMeasuredFromTheDefaultGuiFontPerDpi) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "Kelvaro font unit", wxPoint(0, 0), wxSize(200, 100));
  frame->Show();
  ASSERT_TRUE(kvgui::PumpUntil([&] { return frame->IsShownOnScreen(); }));
  CWnd* pWnd = CWnd::FromHandle(frame);
  const int nAt96 = pWnd->MeasureControlFontDigitHeight(96);
  const int nAt144 = pWnd->MeasureControlFontDigitHeight(144);
  std::printf("digit height of the 8-point GUI font: %d px at 96 dpi, %d px at 144 dpi\n", nAt96, nAt144);
  // The design's font has a 13-pixel "0" at 96 DPI; a real sans font of
  // 8 points lies near that.
  EXPECT_GE(nAt96, 11);
  EXPECT_LE(nAt96, 16);
  EXPECT_NEAR(static_cast<double>(nAt144) / nAt96, 1.5, 0.17);
  // The window's unit is the one of its own DPI, and is measured once.
  ResetLayoutFontUnitCache();
  const double dUnit = GetLayoutFontUnit(pWnd);
  EXPECT_DOUBLE_EQ(dUnit, (kvgui::TestDpi() == 144 ? nAt144 : nAt96) / 13.0);
  EXPECT_DOUBLE_EQ(GetLayoutFontUnit(pWnd), dUnit);
  frame->Destroy();
  kvgui::Pump();
}

struct Shot {
  wxImage image;
  wxPoint origin;  // the panel's client origin on the screen
  int Grey(int x, int y) const {
    const int sx = origin.x + x, sy = origin.y + y;
    return (image.GetRed(sx, sy) + image.GetGreen(sx, sy) + image.GetBlue(sx, sy)) / 3;
  }
  wxColour At(int x, int y) const {
    const int sx = origin.x + x, sy = origin.y + y;
    return wxColour(image.GetRed(sx, sy), image.GetGreen(sx, sy), image.GetBlue(sx, sy));
  }
  int DarkPixels(const wxRect& r) const {
    int n = 0;
    for (int y = r.GetTop(); y <= r.GetBottom(); ++y)
      for (int x = r.GetLeft(); x <= r.GetRight(); ++x) n += Grey(x, y) < 128;
    return n;
  }
  // Pixels of the block at a that differ from the block at b by more than a little.
  int Differences(const wxPoint& a, const wxPoint& b, const wxSize& size) const {
    int n = 0;
    for (int y = 0; y < size.y; ++y)
      for (int x = 0; x < size.x; ++x) n += std::abs(Grey(a.x + x, a.y + y) - Grey(b.x + x, b.y + y)) > 24;
    return n;
  }
};

Shot Screenshot(wxWindow* pPanel, const std::string& name) {
  Shot shot;
  const std::string path = kvgui::TakeScreenshot(name);
  EXPECT_FALSE(path.empty());
  EXPECT_TRUE(shot.image.LoadFile(path, wxBITMAP_TYPE_PNG));
  shot.origin = pPanel->ClientToScreen(wxPoint(0, 0));
  return shot;
}

TEST(TransparentStatic, LookOverAGroupBoxShowsItsFrameAndCaptionBehindTheText) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "Kelvaro transparent static", wxPoint(0, 0), wxSize(Px(700), Px(240)));
  auto* panel = new wxPanel(frame);
  const wxPoint boxAt(Px(20), Px(20));
  const wxPoint plainAt(Px(360), Px(20));
  const wxSize boxSize(Px(320), Px(150));
  // The boxes first: the labels made after them lie above them.
  auto* box = new wxStaticBox(panel, wxID_ANY, "Zeitplan", boxAt, boxSize);
  auto* plain = new wxStaticBox(panel, wxID_ANY, "Zeitplan", plainAt, boxSize);
  auto* pDescription =
      new CTransparentStatic(panel, wxID_ANY, "Beschreibung", wxPoint(Px(14), Px(16)), wxSize(Px(300), Px(56)));
  pDescription->SetRightAligned(TRUE);
  auto* pTime = new CTransparentStatic(panel, wxID_ANY, "  Zeit", wxPoint(Px(10), Px(90)), wxSize(Px(150), Px(24)));
  pTime->SetRightAligned(TRUE);
  frame->Show();
  ASSERT_TRUE(kvgui::PumpUntil([&] { return box->IsShownOnScreen() && plain->IsShownOnScreen(); }));
  kvgui::Pump(std::chrono::milliseconds(300));
  const Shot shot = Screenshot(panel, "transparent-static");
  const wxColour background = shot.At(Px(5), Px(5));

  // The caption and the top line behind the description look as on the plain box.
  const wxSize captionBlock(Px(200), Px(24));
  EXPECT_GT(shot.DarkPixels(wxRect(plainAt, captionBlock)), 20) << "the plain box shows its caption";
  EXPECT_LE(shot.Differences(boxAt, plainAt, captionBlock), captionBlock.x * captionBlock.y / 100);
  // So does the left line behind the time label (its text stands right of the line).
  const wxPoint lineStrip(boxAt.x - Px(4), Px(90));
  const wxSize stripSize(Px(12), Px(24));
  EXPECT_LE(shot.Differences(lineStrip, wxPoint(plainAt.x - Px(4), Px(90)), stripSize), 2);
  EXPECT_NE(shot.At(boxAt.x, Px(102)), background) << "the frame line runs through the label";

  // Outside the box the label shows the parent's real background.
  EXPECT_EQ(shot.At(Px(12), Px(92)), background);
  // The texts: right-aligned, leading blanks dropped, vertically centred.
  const wxSize timeText = pTime->GetTextExtent("Zeit");
  const wxRect timeBand(Px(10) + Px(150) - timeText.x, Px(90), timeText.x, Px(24));
  EXPECT_GT(shot.DarkPixels(timeBand), 10);
  EXPECT_EQ(shot.DarkPixels(wxRect(Px(10), Px(90), Px(150) - timeText.x - Px(2), Px(24))), 0)
      << "nothing but the frame left of the right-aligned text";
  const wxSize descriptionText = pDescription->GetTextExtent("Beschreibung");
  EXPECT_GT(shot.DarkPixels(wxRect(Px(14) + Px(300) - descriptionText.x, Px(16) + Px(28) - descriptionText.y / 2 - 1,
                                   descriptionText.x, descriptionText.y)),
            20);

  // A shorter text is drawn over a fresh background: nothing of the old one stays.
  pTime->SetLabel("Ab");
  kvgui::Pump(std::chrono::milliseconds(200));
  const Shot after = Screenshot(panel, "transparent-static-relabelled");
  const wxSize abText = pTime->GetTextExtent("Ab");
  EXPECT_EQ(after.DarkPixels(wxRect(timeBand.x, timeBand.y, timeBand.width - abText.x - Px(2), timeBand.height)), 0);
  EXPECT_GT(after.DarkPixels(timeBand), 5);
  frame->Destroy();
  kvgui::Pump();
}

TEST(TransparentStatic, LookTakesTheParentsOwnColourAndLeavesABoxAboveItToTheToolkit) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "Kelvaro transparent static", wxPoint(0, 0), wxSize(Px(700), Px(200)));
  auto* panel = new wxPanel(frame);
  const wxColour blue(0xE8, 0xF0, 0xFF);
  panel->SetBackgroundColour(blue);
  const wxPoint boxAt(Px(20), Px(20));
  const wxPoint plainAt(Px(360), Px(20));
  const wxSize boxSize(Px(300), Px(120));
  auto* plain = new wxStaticBox(panel, wxID_ANY, "Oben", plainAt, boxSize);
  auto* pLabel = new CTransparentStatic(panel, wxID_ANY, "Zeit", wxPoint(Px(14), Px(16)), wxSize(Px(200), Px(56)));
  pLabel->SetRightAligned(TRUE);
  // Made after the label, this box lies above it: the toolkit draws it over
  // the label, and the label must not draw it a second time.
  auto* box = new wxStaticBox(panel, wxID_ANY, "Oben", boxAt, boxSize);
  frame->Show();
  ASSERT_TRUE(kvgui::PumpUntil([&] { return box->IsShownOnScreen() && plain->IsShownOnScreen(); }));
  kvgui::Pump(std::chrono::milliseconds(300));
  const Shot shot = Screenshot(panel, "transparent-static-below-a-box");
  EXPECT_EQ(shot.At(Px(16), Px(60)), blue) << "the label shows the colour its parent paints";
  const wxSize captionBlock(Px(120), Px(24));
  EXPECT_GT(shot.DarkPixels(wxRect(plainAt, captionBlock)), 10);
  // Drawn twice, the caption's smoothed edges would come out darker.
  EXPECT_LE(shot.Differences(boxAt, plainAt, captionBlock), captionBlock.x * captionBlock.y / 100);
  const wxSize text = pLabel->GetTextExtent("Zeit");
  EXPECT_GT(shot.DarkPixels(wxRect(Px(14) + Px(200) - text.x, Px(16) + Px(28) - text.y / 2 - 1, text.x, text.y)), 5);
  frame->Destroy();
  kvgui::Pump();
}

}  // namespace
