#pragma once
// The toolkit window of an owner-drawn bar (header bar, navigation column):
// it forwards painting, size and mouse events to the object that draws it,
// while that object lives (the object may go before its window and then
// clears m_pOwner). Every press is a press, also the second of a double
// click. Release and capture-lost events are forwarded only to
// owners that handle them.
#include <wx/dcclient.h>
#include <wx/window.h>

#include "framework/ui/TestTargets.h"
#include "platform/mfc/Geometry.h"

template <class Owner>
class COwnerDrawnWindow : public wxWindow, public ITestTargets {
 public:
  // nExtraStyle adds to the borderless, fully repainted window (a scroll bar,
  // clipped children).
  COwnerDrawnWindow(Owner* pOwner, wxWindow* pParent, int nId, long nExtraStyle = 0)
      : wxWindow(pParent, nId, wxDefaultPosition, wxSize(10, 10),
                 wxFULL_REPAINT_ON_RESIZE | wxBORDER_NONE | nExtraStyle),
        m_pOwner(pOwner) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
      if (m_pOwner)
        m_pOwner->OnPaint();
      else
        wxPaintDC dc(this);
    });
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
      e.Skip();
      if (m_pOwner) m_pOwner->OnSize();
    });
    Bind(wxEVT_MOTION, [this](wxMouseEvent& e) {
      e.Skip();
      if (m_pOwner) m_pOwner->OnMouseMove(CPoint(e.GetX(), e.GetY()));
    });
    Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& e) {
      e.Skip();
      if (m_pOwner) m_pOwner->OnMouseLeave();
    });
    // The second press of a quick double click comes as a double click
    // alone; these windows know no double clicks, so it is a press too.
    for (const auto& type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_DCLICK}) {
      Bind(type, [this](wxMouseEvent& e) {
        e.Skip();
        if (m_pOwner) m_pOwner->OnLButtonDown(CPoint(e.GetX(), e.GetY()));
      });
    }
    if constexpr (requires(Owner & o) { o.OnLButtonUp(CPoint()); }) {
      Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& e) {
        e.Skip();
        if (m_pOwner) m_pOwner->OnLButtonUp(CPoint(e.GetX(), e.GetY()));
      });
    }
    if constexpr (requires(Owner & o) { o.OnCaptureLost(); }) {
      Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) {
        if (m_pOwner) m_pOwner->OnCaptureLost();
      });
    }
  }
  void DescribeTestTargets(std::vector<TestTarget>& out) const override {
    if constexpr (requires(const Owner& o) { o.DescribeTestTargets(out); }) {
      if (m_pOwner) m_pOwner->DescribeTestTargets(out);
    }
  }

  Owner* m_pOwner;
};
