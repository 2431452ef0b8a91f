#pragma once
// What a row of a page's controls needs, for the page's layout: each
// control's best width and the tallest best height, from the toolkit's own
// measure of the controls as they are now.
#include <wx/window.h>

#include <algorithm>
#include <cstddef>

// Keeps rowMinHeight when it is already taller. The toolkit keeps a best
// size until the control changes its own size, which a label that does not
// resize itself never does: each is measured afresh, so that a label in
// another language gets the width of its new text.
template <class Control, std::size_t N>
void MeasureRow(Control* const (&row)[N], int (&minWidth)[N], int& rowMinHeight) {
  for (std::size_t i = 0; i < N; ++i) {
    row[i]->InvalidateBestSize();
    const wxSize best = row[i]->GetBestSize();
    minWidth[i] = best.x;
    rowMinHeight = std::max(rowMinHeight, best.y);
  }
}
