// The layout engine moving real controls: a button row after a stretch ends
// at the right margin, gaps and margins follow the main window's DPI, and
// the widths in font units follow the real control font.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "GuiTestSupport.h"
#include "framework/ui/GridLayout.h"
#include "framework/ui/Layout.h"

namespace {

// Puts a label and a text field in a grid row and two buttons in a row behind a stretch, lets the
// layout engine place the real wx controls once, and compares their rectangles with positions
// worked out independently. What the engine depends on, the main window and the controls' best
// heights, is settled before Arrange. The rectangles are read back from the controls afterwards,
// so the test sees what the toolkit really applied.
TEST(LayoutEngine, LookButtonRowAndFieldsOnRealControls) {
  const UINT nDpi = kvgui::TestDpi();
  auto* frame = new wxFrame(nullptr, wxID_ANY, "Kelvaro layout", wxPoint(0, 0),
                            wxSize(ScaleForDpi(480, nDpi), ScaleForDpi(200, nDpi)));
  auto* panel = new wxPanel(frame);
  CWnd frameWnd(frame);
  CWnd* pMainBefore = AfxGetMainWnd();
  // Set before Arrange because gaps and margins are scaled by the main window's DPI; the previous
  // one is kept for restoring.
  AfxSetMainWnd(&frameWnd);

  auto* ok = new wxButton(panel, wxID_OK, "OK");
  auto* cancel = new wxButton(panel, wxID_CANCEL, "Abbrechen");
  auto* label = new wxStaticText(panel, wxID_ANY, "Bezeichnung:");
  auto* field = new wxTextCtrl(panel, wxID_ANY, "Sicherung Dokumente");
  frame->Show();
  ASSERT_TRUE(kvgui::PumpUntil([&] { return ok->IsShownOnScreen() && field->IsShownOnScreen(); }));
  const int nRowHeight = std::max(ok->GetBestSize().y, field->GetBestSize().y);
  CWnd* pPanel = CWnd::FromHandle(panel);
  // At 1.5 pixels per unit a 30 pixel row gives 20 + 1 = 21 units, or 31.5 pixels: the added unit
  // makes up for the cut-off fraction.
  const double dUnit = GetLayoutFontUnit(pPanel);
  // Limits in font units tall enough for the toolkit's own controls.
  const int nRowUnits = static_cast<int>(nRowHeight / dUnit) + 1;

  auto* pGrid = new CGridLayout;
  pGrid->AddItem(new CLayoutWnd(CWnd::FromHandle(label), 100, 100, nRowUnits, nRowUnits));
  pGrid->AddItem(new CLayoutWnd(CWnd::FromHandle(field), 120, 9999, nRowUnits, nRowUnits));
  auto* pButtons = new CHorizontalLayout;
  pButtons->AddItem(new CLayoutStretch);
  pButtons->AddItem(new CLayoutWnd(CWnd::FromHandle(ok), 80, 80, nRowUnits, nRowUnits));
  pButtons->AddItem(new CLayoutSpace(8));
  pButtons->AddItem(new CLayoutWnd(CWnd::FromHandle(cancel), 80, 80, nRowUnits, nRowUnits));
  CVerticalLayout root;
  root.SetMargins(12, 12, 12, 12);
  root.AddItem(new CLayoutLayout(pGrid));
  root.AddItem(new CLayoutSpace(16));
  root.AddItem(new CLayoutLayout(pButtons));
  root.AddItem(new CLayoutStretch);

  const CRect rcClient = pPanel->GetClientRect();
  CRect rect = rcClient;
  root.Arrange(pPanel, rect);
  kvgui::Pump(std::chrono::milliseconds(300));
  kvgui::TakeScreenshot("layout-engine");

  const int nMargin = ScaleForDpi(12, nDpi);
  const int nGap = ScaleForDpi(8, nDpi);
  // Widths round half up: 80 units at 1.33 are 106.4, so 106 pixels.
  const int nButton = static_cast<int>(80 * dUnit + 0.5);
  const wxRect rcOk = ok->GetRect(), rcCancel = cancel->GetRect(), rcLabel = label->GetRect(),
               rcField = field->GetRect();
  // wxRect::GetRight is the last pixel inside, CRect::right the first one outside, hence the + 1.
  EXPECT_EQ(rcCancel.GetRight() + 1, rcClient.right - nMargin) << "the row ends at the right margin";
  EXPECT_EQ(rcOk.GetRight() + 1 + nGap, rcCancel.x);
  EXPECT_EQ(rcOk.width, nButton);
  EXPECT_EQ(rcLabel.x, nMargin);
  EXPECT_EQ(rcLabel.y, nMargin);
  EXPECT_EQ(rcField.x, nMargin + static_cast<int>(100 * dUnit + 0.5));
  EXPECT_EQ(rcField.GetRight() + 1, rcClient.right - nMargin);
  EXPECT_EQ(rcOk.y, nMargin + rcField.height + ScaleForDpi(16, nDpi));
  EXPECT_GE(rcOk.height, ok->GetBestSize().y) << "nothing of the button is cut off";

  // frameWnd lives on the stack, so neither the main window pointer nor the frame may still refer
  // to it when the test returns.
  AfxSetMainWnd(pMainBefore);
  frameWnd.Detach();
  frame->Destroy();
  kvgui::Pump();
}

}  // namespace
