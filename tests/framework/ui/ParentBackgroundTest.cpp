// What a transparent control paints behind itself: the parent's recorded
// layout with its offsets in the parent's coordinates, then the group boxes
// below the control in the z-order that it overlaps, bottom first, each at
// its own origin and clipped to itself; and where the text goes.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "FakeWnd.h"
#include "framework/ui/Layout.h"
#include "framework/ui/ParentBackground.h"

namespace {

std::string Str(const CRect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

// Follows the device-context state as a real one would and writes down
// every call, with the state that a drawing call sees.
class RecordingPainter : public CParentBackgroundPainter {
 public:
  // As the toolkit stacks them: each child over those made before it.
  std::vector<CWnd*> GetChildrenTopDown(CWnd* pParent) override {
    const std::vector<FakeWnd*>& made = static_cast<FakeWnd*>(pParent)->Children();
    return std::vector<CWnd*>(made.rbegin(), made.rend());
  }
  BOOL IsGroupBox(CWnd* pWnd) override { return m_groupBoxes.count(pWnd) ? TRUE : FALSE; }
  void SaveDC(CDC*) override { m_saved.push_back(m_state); }
  void RestoreDC(CDC*) override {
    m_state = m_saved.back();
    m_saved.pop_back();
  }
  void SetViewportOrg(CDC*, CPoint pt) override { m_state.origin = pt; }
  void IntersectClipRect(CDC*, const CRect& rect) override {
    CRect device = rect;
    device.OffsetRect(m_state.origin.x, m_state.origin.y);
    if (m_state.clipped)
      m_state.clip.IntersectRect(CRect(m_state.clip), device);
    else
      m_state.clip = device;
    m_state.clipped = true;
  }
  void PrintClient(CWnd* pWnd, CDC*) override { m_events.push_back("print " + Name(pWnd) + " " + State()); }

  std::string State() const {
    return "at " + std::to_string(m_state.origin.x) + "," + std::to_string(m_state.origin.y) + " clip " +
           Str(m_state.clip);
  }
  std::string Name(CWnd* pWnd) const { return Str(pWnd->GetWindowRectInParent()); }

  struct DcState {
    CPoint origin;
    bool clipped = false;
    CRect clip;
  };
  std::set<CWnd*> m_groupBoxes;
  std::vector<std::string> m_events;
  DcState m_state;
  std::vector<DcState> m_saved;
};

// A layout that writes down when it is painted and how the context stands then.
class RecordingLayout : public CVerticalLayout {
 public:
  explicit RecordingLayout(RecordingPainter& painter) : m_painter(painter) {}
  void Paint(CDC* pDC, int nOffsetX, int nOffsetY) override {
    m_painter.m_events.push_back("layout " + std::to_string(nOffsetX) + "," + std::to_string(nOffsetY) + " " +
                                 m_painter.State());
    CVerticalLayout::Paint(pDC, nOffsetX, nOffsetY);
  }
  RecordingPainter& m_painter;
};

class ParentBackgroundTest : public ::testing::Test {
 protected:
  FakeWnd* Child(const CRect& rect, bool bGroupBox) {
    m_children.push_back(std::make_unique<FakeWnd>(&m_dialog));
    m_children.back()->m_rect = rect;
    if (bGroupBox) m_painter.m_groupBoxes.insert(m_children.back().get());
    return m_children.back().get();
  }

  FakeWnd m_dialog;
  RecordingPainter m_painter;
  std::vector<std::unique_ptr<FakeWnd>> m_children;
};

TEST_F(ParentBackgroundTest, PaintsTheRecordedLayoutThenTheGroupBoxesBelowBottomFirst) {
  Child(CRect(140, 40, 260, 120), true);   // lowest, overlapping one corner
  Child(CRect(10, 10, 290, 190), true);    // below
  Child(CRect(200, 100, 300, 200), true);  // does not overlap the label
  Child(CRect(60, 35, 90, 45), false);     // an edit behind the label: not a group box
  FakeWnd* pHidden = Child(CRect(40, 20, 200, 100), true);
  pHidden->m_bVisible = FALSE;
  FakeWnd* pLabel = Child(CRect(50, 30, 150, 50), false);
  Child(CRect(0, 0, 300, 200), true);  // made after the label: above it

  RecordingLayout layout(m_painter);
  CDC dialogDc(nullptr, &m_dialog);
  layout.Paint(&dialogDc, 7, 9);  // the dialog paints its layout scrolled by 7, 9
  m_painter.m_events.clear();

  CDC labelDc(nullptr, pLabel);
  EXPECT_TRUE(PaintParentBackground(pLabel, &labelDc, m_painter));
  const std::vector<std::string> expected = {
      "layout 7,9 at -50,-30 clip 0,0,100,20",
      "print 140,40,260,120 at 90,10 clip 90,10,100,20",
      "print 10,10,290,190 at -40,-20 clip 0,0,100,20",
  };
  EXPECT_EQ(m_painter.m_events, expected);
  EXPECT_TRUE(m_painter.m_saved.empty()) << "every save is restored";
  EXPECT_EQ(m_painter.m_state.origin, CPoint(0, 0));
  EXPECT_FALSE(m_painter.m_state.clipped);
}

TEST_F(ParentBackgroundTest, WithoutARecordOnlyTheGroupBoxesArePainted) {
  Child(CRect(0, 0, 100, 100), true);
  FakeWnd* pLabel = Child(CRect(10, 10, 60, 30), false);
  CDC dc(nullptr, pLabel);
  EXPECT_TRUE(PaintParentBackground(pLabel, &dc, m_painter));
  ASSERT_EQ(m_painter.m_events.size(), 1u);
  EXPECT_EQ(m_painter.m_events[0], "print 0,0,100,100 at -10,-10 clip 0,0,50,20");
}

TEST_F(ParentBackgroundTest, NothingIsPaintedWithoutControlContextWindowOrParent) {
  Child(CRect(0, 0, 100, 100), true);
  FakeWnd* pLabel = Child(CRect(10, 10, 60, 30), false);
  CDC dc(nullptr, pLabel);
  EXPECT_FALSE(PaintParentBackground(nullptr, &dc, m_painter));
  EXPECT_FALSE(PaintParentBackground(pLabel, nullptr, m_painter));
  pLabel->m_bExists = FALSE;
  EXPECT_FALSE(PaintParentBackground(pLabel, &dc, m_painter));
  FakeWnd orphan;
  orphan.m_rect = CRect(0, 0, 10, 10);
  CDC orphanDc(nullptr, &orphan);
  EXPECT_FALSE(PaintParentBackground(&orphan, &orphanDc, m_painter));
  EXPECT_TRUE(m_painter.m_events.empty());
  EXPECT_TRUE(m_painter.m_saved.empty());
}

TEST(TransparentText, SitsFlushLeftOrRightAndOnePixelAboveTheMiddle) {
  struct Case {
    CSize client;
    CSize text;
    BOOL bRight;
    CPoint expected;
  } cases[] = {
      {{100, 20}, {40, 13}, FALSE, {0, 3}},   // 10 - 6 - 1
      {{100, 20}, {40, 13}, TRUE, {60, 3}},   // ends at the right edge
      {{100, 21}, {40, 14}, FALSE, {0, 2}},   // 10 - 7 - 1
      {{30, 10}, {40, 17}, TRUE, {-10, -4}},  // larger than the control: runs out on the left
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.client.cy * 1000 + c.text.cy);
    EXPECT_EQ(GetTransparentTextOrigin(c.client, c.text, c.bRight), c.expected);
  }
}

TEST(TransparentText, LeadingBlanksAreNotDrawn) {
  EXPECT_EQ(GetTransparentText(CString(L"  Zeit")), CString(L"Zeit"));
  EXPECT_EQ(GetTransparentText(CString(L"\t Beschreibung ")), CString(L"Beschreibung "));
  EXPECT_EQ(GetTransparentText(CString(L"   ")), CString(L""));
  EXPECT_EQ(GetTransparentText(CString(L"Time")), CString(L"Time"));
}

}  // namespace
