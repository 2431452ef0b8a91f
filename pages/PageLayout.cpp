/*
 * Works out page rectangles from the top down, from design lengths scaled to the DPI. PlacePage
 * picks margins and width, has the subtitle measured at that width and hands the height to
 * LayoutPageHeader, whose contentTop becomes the top of the page's own area; LayoutStartPage fills
 * such an area. No state is kept between calls.
 */
#include "pages/PageLayout.h"

#include <algorithm>

namespace {

int Px(int n, UINT nDpi) { return MulDiv(n, nDpi < 1 ? 96 : static_cast<int>(nDpi), 96); }

// Least widths at 96 DPI, in the order of StartPageLayout::buttons; a longer text widens its
// button.
constexpr int kStartButtonWidths[kStartButtonCount] = {250, 90, 180, 180, 150};

}  // namespace

PageHeaderLayout LayoutPageHeader(int left, int top, int width, bool bSubtitleEmpty, int nSubtitleHeight, UINT nDpi) {
  PageHeaderLayout r;
  r.title = CRect(left, top, left + width, top + Px(34, nDpi));
  const int subTop = top + Px(36, nDpi);
  // At 96 DPI a measured 20 gives 24, 100 is cut to 68, and an empty subtitle gives 0, so the
  // content then starts 48 px below top.
  const int subHeight = bSubtitleEmpty ? 0 : std::min(Px(64, nDpi), std::max(0, nSubtitleHeight)) + Px(4, nDpi);
  r.subtitle = CRect(left, subTop, left + width, subTop + subHeight);
  r.contentTop = subTop + subHeight + Px(12, nDpi);
  return r;
}

PagePlacement PlacePage(const CSize& client, UINT nDpi, bool bSubtitleEmpty,
                        const std::function<int(int nWidth)>& measureSubtitle) {
  PagePlacement r;
  const int margin = Px(28, nDpi);
  const int top = Px(20, nDpi);
  r.left = margin;
  // A client narrower than 296 px at 96 DPI keeps a width of 240, and the content runs past its
  // edge.
  r.width = std::max(client.cx - 2 * margin, Px(240, nDpi));
  const int measured = (!bSubtitleEmpty && measureSubtitle) ? measureSubtitle(r.width) : 0;
  r.header = LayoutPageHeader(margin, top, r.width, bSubtitleEmpty, measured, nDpi);
  r.top = r.header.contentTop;
  r.bottom = std::max(client.cy - top, r.top + Px(100, nDpi));
  return r;
}

StartPageLayout LayoutStartPage(int left, int top, int width, int bottom, UINT nDpi, const StartPageMetrics& metrics) {
  StartPageLayout r;
  const int h = std::max(Px(32, nDpi), metrics.buttonMinHeight);
  const int gap = Px(8, nDpi);
  int x = left;
  int rowTop = top;
  for (int i = 0; i < kStartButtonCount; ++i) {
    const int w = std::max(Px(kStartButtonWidths[i], nDpi), metrics.buttonMinWidth[i]);
    // The test on x keeps a button wider than the whole row where it is, instead of leaving an
    // empty row above it.
    if (x + w > left + width && x != left) {
      x = left;
      rowTop += gap + h;
    }
    r.buttons[i] = CRect(x, rowTop, x + w, rowTop + h);
    x += w + gap;
  }
  // The text rows keep the design's spacing (20 px lines 24 px apart, 28 px
  // to the cards) and move down by what a taller control needs beyond 20 px.
  const int textHeight = std::max(Px(20, nDpi), metrics.textMinHeight);
  const int extra = textHeight - Px(20, nDpi);
  // A text that needs more than one line pushes what follows down by that.
  const int summaryHeight = std::max(textHeight, metrics.summaryHeight);
  const int hintHeight = std::max(textHeight, metrics.hintHeight);
  int y = rowTop + Px(12, nDpi) + h;
  r.summary = CRect(left, y, left + width, y + summaryHeight);
  // Keeps the 4 px gap: lines of 26 px and a wrapped summary of 52 advance y by 24 + 6 + 26 = 56.
  y += Px(24, nDpi) + extra + (summaryHeight - textHeight);
  r.hint = CRect(left, y, left + width, y + hintHeight);
  y += Px(28, nDpi) + extra + (hintHeight - textHeight);
  r.cards = CRect(left, y, left + width, y + std::max(bottom - y, Px(140, nDpi)));
  return r;
}
