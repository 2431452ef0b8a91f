#pragma once
// Where the pages put their controls, as plain arithmetic on rectangles so
// that the placements are checked without a display. Lengths are for 96 DPI
// and scaled with MulDiv(n, dpi, 96); a DPI below 1 counts as 96.
//
// The toolkit's controls may need more room than the design's rows (GTK's
// buttons are taller than 32 px at large fonts): the callers pass the
// controls' own minimum sizes, and a row grows to them instead of clipping.
#include <functional>

#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/Geometry.h"

// The page's title and subtitle at the top and where the content begins.
struct PageHeaderLayout {
  CRect title;
  CRect subtitle;  // zero height for an empty subtitle
  int contentTop = 0;
};

// nSubtitleHeight is the subtitle's text measured word-wrapped to the width,
// in pixels; ignored when bSubtitleEmpty. It is cut at 64 px.
PageHeaderLayout LayoutPageHeader(int left, int top, int width, bool bSubtitleEmpty, int nSubtitleHeight, UINT nDpi);

// The whole page for a client size: the header and the rectangle the page's
// own Layout gets (left, top, width and the bottom coordinate).
struct PagePlacement {
  PageHeaderLayout header;
  int left = 0;
  int top = 0;
  int width = 0;
  int bottom = 0;
};
// measureSubtitle gives the subtitle's wrapped height for a width.
PagePlacement PlacePage(const CSize& client, UINT nDpi, bool bSubtitleEmpty,
                        const std::function<int(int nWidth)>& measureSubtitle);

// The start page below the header: five buttons in one flowing row that
// wraps, the summary and hint lines, and the card window.
inline constexpr int kStartButtonCount = 5;
struct StartPageMetrics {
  int buttonMinWidth[kStartButtonCount] = {};  // the buttons' own widths for their texts
  int buttonMinHeight = 0;
  int textMinHeight = 0;  // of the summary and hint lines
  // The summary's and the hint's heights with their texts wrapped to the
  // page's width; below textMinHeight (0) they take one line.
  int summaryHeight = 0;
  int hintHeight = 0;
};
struct StartPageLayout {
  CRect buttons[kStartButtonCount];  // 7601 auto backup, 7602 pause, 7603 run all, 7604 skip deletes, 7605 new
  CRect summary;
  CRect hint;
  CRect cards;
};
StartPageLayout LayoutStartPage(int left, int top, int width, int bottom, UINT nDpi,
                                const StartPageMetrics& metrics = {});
