/*
 * Shows each backup as a card in a scrolling window and turns clicks on the card buttons into
 * calls to the backup service. SetContent takes the polled jobs and status, derives card models
 * from them, adjusts the scroll bar and repaints if something visible changed. Painting derives
 * the models again, measures and places the cards, and records the button rectangles; the mouse
 * handlers test against those, so a click is judged by what was last painted. Heights are cached
 * separately for polling and painting, because the two use different kinds of device context. A
 * press and release on the same button ends in RunAction.
 */
#include "pages/StartCardsWnd.h"

#include <wx/control.h>
#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>
#include <wx/window.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "app/MainFrame.h"
#include "app/ShellGlobals.h"
#include "app/Themes.h"
#include "engine/BackupService.h"
#include "framework/model/ProjektDokument.h"
#include "framework/model/ProjektRoot.h"
#include "framework/model/UiInterfaces.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/Drawing.h"
#include "framework/ui/OwnerDrawnWindow.h"
#include "framework/ui/WxText.h"
#include "pages/DeletionNotice.h"
#include "pages/PreviewWorkers.h"
#include "pages/StartView.h"
#include "resources/ActiveResourceModule.h"

namespace {

// Scales a length given for 96 dpi to the window's dpi, rounded to the nearest pixel: Px(36, 144)
// is 54, and Px(5, 120) is 6 (from 6.25).
int Px(int n, UINT nDpi) { return MulDiv(n, static_cast<int>(nDpi), 96); }

wxRect ToWxRect(const CRect& r) { return wxRect(r.left, r.top, r.Width(), r.Height()); }

// Wall-clock time, which ComputeCards hands to the card models together with the recorded run
// times.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A clock that never jumps when the system time is set. The card layout gets this one, so its tick
// runs on evenly whatever happens to the date.
std::uint64_t TickMs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// nCorner is the diameter of the corner, hence the halving: a corner of 8 is drawn with a radius
// of 4.
void DrawRoundRect(wxDC& dc, const CRect& r, COLORREF fill, COLORREF border, int nCorner) {
  dc.SetPen(wxPen(ToWxColour(border), 1));
  dc.SetBrush(wxBrush(ToWxColour(fill)));
  dc.DrawRoundedRectangle(ToWxRect(r), nCorner / 2.0);
}

// The transparent pen leaves out the outline, so no border in another colour appears around the
// area.
void FillSolid(wxDC& dc, const CRect& r, COLORREF clr) {
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(ToWxColour(clr)));
  dc.DrawRectangle(ToWxRect(r));
}

// Lines broken at blanks, drawn from the top while they fit.
void DrawWrapped(wxDC& dc, const CString& text, const CRect& r, COLORREF clr) {
  // The font must already be selected into dc, as both the line height and the word widths are
  // measured with it.
  dc.SetTextForeground(ToWxColour(clr));
  const int lineHeight = dc.GetCharHeight();
  int y = r.top;
  wxString line;
  auto flush = [&](const wxString& s) {
    // A line may reach below the rectangle by a quarter of its height: with 16-pixel lines and a
    // bottom of 100, a line that ends at 104 is still drawn, one that ends at 105 is not, and
    // drawing stops there.
    if (y + lineHeight > r.bottom + lineHeight / 4) return false;
    dc.DrawText(s, r.left, y);
    y += lineHeight;
    return true;
  };
  // The '\0' turns off wxSplit's escape character, which is the backslash by default and would
  // otherwise swallow backslashes in the text.
  for (const wxString& word : wxSplit(ToWx(text), ' ', '\0')) {
    const wxString candidate = line.empty() ? word : line + " " + word;
    // A single word wider than the rectangle gets a line of its own and is not broken. The test
    // for an empty line keeps such a word from sending out a blank line before it.
    if (!line.empty() && dc.GetTextExtent(candidate).x > r.Width()) {
      if (!flush(line)) return;
      line = word;
    } else {
      line = candidate;
    }
  }
  if (!line.empty()) flush(line);
}

// The toolkit side of the cards: it forwards wheel and scroll events to its owner. The owner's
// destructor clears m_pOwner, so every handler tests it before use.
class CCardsToolkitWindow : public COwnerDrawnWindow<CKvStartCardsWnd> {
 public:
  CCardsToolkitWindow(CKvStartCardsWnd* pOwner, wxWindow* pParent)
      : COwnerDrawnWindow(pOwner, pParent, WxIdFromDesign(IDC_KV_START_CARDS), wxVSCROLL | wxCLIP_CHILDREN) {
    // An event the owner does not use is skipped, so that wx can pass it on, for example to a
    // parent that scrolls.
    Bind(wxEVT_MOUSEWHEEL, [this](wxMouseEvent& e) {
      if (!m_pOwner || e.GetWheelAxis() != wxMOUSE_WHEEL_VERTICAL || !m_pOwner->OnMouseWheel(e.GetWheelRotation()))
        e.Skip();
    });
    // Scroll codes as the design numbers them: line up/down 0/1, page 2/3,
    // thumb position 4, thumb track 5, top 6, bottom 7.
    const std::pair<wxEventTypeTag<wxScrollWinEvent>, int> codes[] = {
        {wxEVT_SCROLLWIN_LINEUP, 0},   {wxEVT_SCROLLWIN_LINEDOWN, 1},     {wxEVT_SCROLLWIN_PAGEUP, 2},
        {wxEVT_SCROLLWIN_PAGEDOWN, 3}, {wxEVT_SCROLLWIN_THUMBRELEASE, 4}, {wxEVT_SCROLLWIN_THUMBTRACK, 5},
        {wxEVT_SCROLLWIN_TOP, 6},      {wxEVT_SCROLLWIN_BOTTOM, 7},
    };
    // One handler serves all eight event types. The code is copied into each lambda by an
    // init-capture, since the loop variable is gone by the time an event arrives.
    for (const auto& [type, code] : codes) {
      Bind(type, [this, code = code](wxScrollWinEvent& e) {
        if (m_pOwner && e.GetOrientation() == wxVERTICAL) m_pOwner->OnVScroll(code, e.GetPosition());
      });
    }
  }
};

// The look the main window paints with; the light one without a window.
UINT CurrentLook() { return g_pMainFrame ? g_pMainFrame->GetLook() : 0; }

}  // namespace

// The window may outlive this object, so its back pointer is cleared here; later events then find
// no owner and do nothing.
CKvStartCardsWnd::~CKvStartCardsWnd() {
  if (auto* w = dynamic_cast<CCardsToolkitWindow*>(GetSafeHwnd())) w->m_pOwner = nullptr;
}

// Works once per object: with a window already attached, or without a parent, it returns FALSE and
// creates nothing.
BOOL CKvStartCardsWnd::Create(wxWindow* pParent) {
  if (GetSafeHwnd() || !pParent) return FALSE;
  return Attach(new CCardsToolkitWindow(this, pParent));
}

// Without a window of its own the main window's dpi counts, and 96 when there is neither or the
// query gives 0. Callers can therefore scale and divide by the result.
UINT CKvStartCardsWnd::GetCardsDpi() const {
  UINT dpi = 0;
  if (GetSafeHwnd())
    dpi = GetWindowDpi(this);
  else if (g_pMainFrame)
    dpi = GetWindowDpi(g_pMainFrame);
  return dpi < 1 ? 96 : dpi;
}

// Makes the four fonts once per dpi. The cached text extents were measured with the old fonts, so
// they have to go whenever the fonts are replaced.
void CKvStartCardsWnd::EnsureFonts(UINT nDpi) const {
  if (m_nFontDpi == nDpi && m_fontNormal.IsOk()) return;
  m_fontNormal = MakeBarFont(9, 400, nDpi);
  m_fontBold = MakeBarFont(9, 600, nDpi);
  m_fontTitle = MakeBarFont(11, 600, nDpi);
  m_fontSmall = MakeBarFont(8, 400, nDpi);
  m_nFontDpi = nDpi;
  m_textExtents.clear();
}

// Does not create anything: EnsureFonts must have run before, as GetCardFont, MeasureIn and
// PaintAll see to.
const wxFont& CKvStartCardsWnd::FontOf(CardFont font) const {
  switch (font) {
    case CardFont::Title:
      return m_fontTitle;
    case CardFont::Bold:
      return m_fontBold;
    case CardFont::Small:
      return m_fontSmall;
    case CardFont::Normal:
      break;
  }
  return m_fontNormal;
}

const wxFont& CKvStartCardsWnd::GetCardFont(CardFont font) const {
  EnsureFonts(GetCardsDpi());
  return FontOf(font);
}

// Measures each text once per font and kind of device context. typeid of the reference gives the
// actual class, so a memory context and a buffered paint context keep separate tables.
wxSize CKvStartCardsWnd::TextExtent(wxDC& dc, const CString& text, CardFont font) const {
  std::unordered_map<std::wstring, wxSize>& extents = m_textExtents[&typeid(dc)];
  // The font goes in front of the text as one character, so the same text in two fonts has two
  // entries: "Start" in the font numbered 2 is stored as "2Start".
  std::wstring key(1, static_cast<wchar_t>(L'0' + static_cast<int>(font)));
  key.append(text.GetString(), static_cast<std::size_t>(text.GetLength()));
  if (const auto it = extents.find(key); it != extents.end()) return it->second;
  // Bounded: the texts that change (times, counts) leave old entries behind.
  if (extents.size() >= 8192) extents.clear();
  // The font of dc changes on a cache miss but not on a hit. Callers that draw afterwards must
  // select their font themselves, as DrawLine does.
  dc.SetFont(FontOf(font));
  const wxSize extent = dc.GetTextExtent(ToWx(text));
  extents.emplace(std::move(key), extent);
  return extent;
}

// The returned function keeps a reference to dc and to this object, so it must not be used after
// either is gone.
CardTextMeasure CKvStartCardsWnd::MeasureIn(wxDC& dc) const {
  EnsureFonts(GetCardsDpi());
  return [this, &dc](const CString& text, CardFont font) { return TextExtent(dc, text, font).x; };
}

// Draws one line centred vertically in r, shortened to its width unless mode is wxELLIPSIZE_NONE;
// in that case a text that is too long runs over the edges.
void CKvStartCardsWnd::DrawLine(wxDC& dc, const CString& text, CardFont font, const CRect& r, COLORREF clr,
                                wxEllipsizeMode mode, int align) const {
  if (r.IsRectEmpty() || text.IsEmpty()) return;
  wxSize extent = TextExtent(dc, text, font);
  dc.SetFont(FontOf(font));
  dc.SetTextForeground(ToWxColour(clr));
  wxString shown = ToWx(text);
  // The shortened text is measured directly instead of through the cache, and its new width is
  // what the alignment below works with.
  if (extent.x > r.Width() && mode != wxELLIPSIZE_NONE) {
    shown = wxControl::Ellipsize(shown, dc, mode, r.Width(), wxELLIPSIZE_FLAGS_NONE);
    extent = dc.GetTextExtent(shown);
  }
  const wxRect box = ToWxRect(r);
  // GetRight is the last pixel inside the box, hence the + 1 for the centre: a box from 10 with
  // width 100 has its right at 109, and a text 40 wide starts at (10 + 109 + 1 - 40) / 2 = 40.
  const int x = align & wxALIGN_RIGHT               ? box.GetRight() - extent.x
                : align & wxALIGN_CENTER_HORIZONTAL ? (box.GetLeft() + box.GetRight() + 1 - extent.x) / 2
                                                    : box.GetLeft();
  const int y = (box.GetTop() + box.GetBottom() + 1 - extent.y) / 2;
  dc.DrawText(shown, x, y);
}

std::vector<int> CKvStartCardsWnd::GetCardHeights() const { return HeightsOf(ComputeCards()); }

// Heights for scrolling, worked out while no paint is going on. The result is empty without a
// window or without jobs, so callers must not index it by job unchecked.
std::vector<int> CKvStartCardsWnd::HeightsOf(const std::vector<JobCardModel>& cards) const {
  const wxWindow* w = GetSafeHwnd();
  if (!w || m_jobs.empty()) return {};
  const int width = GetJobCardWidth(w->GetClientSize().x, GetCardsDpi());
  // The usual poll: nothing changed, no device context is needed.
  if (m_measured.width == width && m_measured.dpi == GetCardsDpi() && m_measured.dc == &typeid(wxMemoryDC) &&
      m_measured.cards == cards)
    return m_measured.heights;
  // A memory device context needs a bitmap before it can measure text; one pixel is enough, as
  // nothing is drawn.
  wxBitmap scratch(1, 1, 24);
  wxMemoryDC dc(scratch);
  return MeasuredHeights(cards, width, dc, m_measured);
}

// Brings the cache in line with cards and measures just those that differ from the card cached at
// the same index. If the second of three cards changed, one height is computed and two are reused.
std::vector<int> CKvStartCardsWnd::MeasuredHeights(const std::vector<JobCardModel>& cards, int nWidth, wxDC& dc,
                                                   HeightCache& cache) const {
  const UINT dpi = GetCardsDpi();
  // The fonts are made for the dpi; another kind of device context may
  // measure the same text differently.
  if (cache.width != nWidth || cache.dpi != dpi || cache.dc != &typeid(dc)) {
    cache.cards.clear();
    cache.heights.clear();
    cache.width = nWidth;
    cache.dpi = dpi;
    cache.dc = &typeid(dc);
  }
  // Must be taken before the resize. The entries that resize adds are default cards with height 0,
  // and a new card that happened to equal one would otherwise keep that 0.
  const std::size_t known = std::min(cache.cards.size(), cards.size());
  cache.cards.resize(cards.size());
  cache.heights.resize(cards.size());
  const CardTextMeasure measure = MeasureIn(dc);
  for (std::size_t i = 0; i < cards.size(); ++i) {
    if (i < known && cache.cards[i] == cards[i]) continue;
    cache.cards[i] = cards[i];
    cache.heights[i] = ComputeJobCardHeight(cards[i], nWidth, dpi, measure);
  }
  return cache.heights;
}

void CKvStartCardsWnd::SetContent(std::vector<velm::BackupJob> jobs, velm::MirrorOptions defaults,
                                  std::vector<velm::PairStatus> status, int nEngineState, std::vector<float> rates) {
  // The order matters from here on: ReloadNewestRuns reads the jobs, options and status just
  // stored, and ComputeCards needs the runs it loads.
  m_jobs = std::move(jobs);
  m_defaults = std::move(defaults);
  m_status = std::move(status);
  m_nEngineState = nEngineState;
  m_rates = std::move(rates);
  ReloadNewestRuns(false);
  // The poll runs twice a second: cards that show the same as before are
  // not painted again, except while one runs (its bar and times move).
  std::vector<JobCardModel> cards = ComputeCards();
  // The cards computed above are passed along, so that one poll does not derive them twice. This
  // comes before the repaint because it may correct the scroll position.
  UpdateScrollBarFor(cards);
  const bool bRunning =
      std::any_of(cards.begin(), cards.end(), [](const JobCardModel& c) { return c.state == CardState::Running; });
  const bool bGerman = IsGermanUI() != FALSE;  // the empty state has no card to compare
  if (bRunning || cards != m_shownCards || bGerman != m_bShownGerman) Invalidate(FALSE);
  m_shownCards = std::move(cards);
  m_bShownGerman = bGerman;
}

// The current time is one of the inputs, so two calls with the same jobs and status can give
// different cards.
std::vector<JobCardModel> CKvStartCardsWnd::ComputeCards() const {
  return ComputeJobCards(m_jobs, m_defaults, m_status, m_rates, static_cast<velm::EngineState>(m_nEngineState), NowMs(),
                         m_newestRuns);
}

// Keeps m_newestRuns parallel to the jobs. The history is read again only when the folder, a
// source or destination path, or the end time of a run has changed, or when bForce asks for it; a
// poll without news reads nothing.
void CKvStartCardsWnd::ReloadNewestRuns(bool bForce) {
  const std::wstring folder = m_defaults.stateFolder.empty() ? velm::GetDefaultStateFolder() : m_defaults.stateFolder;
  std::vector<velm::MirrorPair> pairs;
  pairs.reserve(m_jobs.size());
  for (const velm::BackupJob& job : m_jobs) pairs.push_back(job.pair);
  const auto samePlace = [](const velm::MirrorPair& a, const velm::MirrorPair& b) {
    return a.src == b.src && a.dst == b.dst;
  };
  // A run that ended since the last reading has left its line.
  std::vector<std::int64_t> ends;
  ends.reserve(m_status.size());
  for (const velm::PairStatus& s : m_status) ends.push_back(s.lastRunEndMs);
  // The form of std::equal with both ends also returns false for lists of different length, so an
  // added or removed job counts as a change.
  const bool same = folder == m_historyFolder &&
                    std::equal(pairs.begin(), pairs.end(), m_historyPairs.begin(), m_historyPairs.end(), samePlace);
  if (!bForce && same && ends == m_historyRunEnds) return;
  m_historyFolder = folder;
  m_historyPairs = std::move(pairs);
  m_historyRunEnds = std::move(ends);
  // Starts with an empty record for each pair, so that a job whose history cannot be loaded or
  // holds no started run still has an entry at its index.
  m_newestRuns.assign(m_historyPairs.size(), velm::RunRecord{});
  std::vector<velm::RunRecord> history;
  for (std::size_t i = 0; i < m_historyPairs.size(); ++i) {
    if (!velm::LoadRunHistory(folder, m_historyPairs[i], history)) continue;
    // The record is copied at once, because history is filled again for the next pair.
    if (const velm::RunRecord* newest = NewestStartedRun(history)) m_newestRuns[i] = *newest;
  }
}

// The empty state has a content height of its own, so a window too small for it can scroll as
// well.
int CKvStartCardsWnd::GetContentHeight() const {
  if (m_jobs.empty()) return GetCardsContentHeight(0, GetCardsDpi());
  return GetCardsContentHeight(GetCardHeights(), GetCardsDpi());
}

void CKvStartCardsWnd::UpdateScrollBar() { UpdateScrollBarFor(ComputeCards()); }

// The greatest valid scroll position: 300 for content of 900 in a window 600 high, and 0 when
// everything fits.
int CKvStartCardsWnd::GetMaxScrollPos() const {
  const int h = GetSafeHwnd() ? GetSafeHwnd()->GetClientSize().y : 0;
  return std::max(0, GetContentHeight() - h);
}

void CKvStartCardsWnd::UpdateScrollBarFor(const std::vector<JobCardModel>& cards) {
  wxWindow* w = GetSafeHwnd();
  if (!w) return;
  const int h = w->GetClientSize().y;
  const int total =
      m_jobs.empty() ? GetCardsContentHeight(0, GetCardsDpi()) : GetCardsContentHeight(HeightsOf(cards), GetCardsDpi());
  // Content may have shrunk since the last call, so the position is pulled back into range. The
  // bar gets the whole content as its range and the window height as its thumb: with 900 and 600
  // its last position is 300, the same limit as here.
  m_nScrollPos = std::clamp(m_nScrollPos, 0, std::max(0, total - h));
  // Setting the bar redraws it: the poll sets it only when it changes.
  const int pos = total <= h ? 0 : m_nScrollPos, thumb = total <= h ? 0 : std::max(1, h),
            range = total <= h ? 0 : total;
  if (w->GetScrollPos(wxVERTICAL) == pos && w->GetScrollThumb(wxVERTICAL) == thumb &&
      w->GetScrollRange(wxVERTICAL) == range)
    return;
  // Nothing to scroll: no bar, no edge glow.
  w->SetScrollbar(wxVERTICAL, pos, thumb, range, true);
}

// The rectangles are in window coordinates with the scroll offset already included, so pt needs no
// conversion.
CardHitRect CKvStartCardsWnd::HitTest(const CPoint& pt) const { return CardHitTest(m_hitRects, pt); }

void CKvStartCardsWnd::OnPaint() {
  wxWindow* w = GetSafeHwnd();
  if (!w) return;
  const wxSize s = w->GetClientSize();
  // Created before the size check on purpose: a paint handler has to create its paint context even
  // when it draws nothing, otherwise Windows keeps sending paint events.
  wxBufferedPaintDC dc(w);
  if (s.x <= 0 || s.y <= 0) return;
  PaintAll(dc, CSize(s.x, s.y));
}

// Paints the same content into a bitmap. This also replaces the recorded button rectangles and
// texts, just as a paint on the screen does.
wxBitmap CKvStartCardsWnd::RenderToBitmap() {
  wxWindow* w = GetSafeHwnd();
  const wxSize s = w ? w->GetClientSize() : wxSize();
  if (s.x <= 0 || s.y <= 0) return wxBitmap();
  // The inner block ends the life of the device context before the bitmap is returned, as a bitmap
  // should not be handed on while still selected into one.
  wxBitmap bitmap(s.x, s.y, 24);
  {
    wxMemoryDC dc(bitmap);
    PaintAll(dc, CSize(s.x, s.y));
  }
  return bitmap;
}

void CKvStartCardsWnd::PaintAll(wxDC& dc, const CSize& client) {
  const UINT dpi = GetCardsDpi();
  EnsureFonts(dpi);
  FillSolid(dc, CRect(0, 0, client.cx, client.cy), GetCardsWindowBackground(CurrentLook()));
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  // Both lists describe this one paint. They are emptied before the branch for no jobs, so that
  // buttons of cards no longer shown cannot be clicked.
  m_hitRects.clear();
  m_paintedTexts.clear();
  if (m_jobs.empty()) {
    PaintEmptyState(dc, client, dpi);
    return;
  }
  // Every card's height decides where the next one goes; only the cards in
  // view are painted.
  const std::vector<JobCardModel> cards = ComputeCards();
  // Measured with the context that paints, so that the heights match the row breaks PaintCard gets
  // from the same context.
  const std::vector<int> heights =
      MeasuredHeights(cards, GetJobCardWidth(static_cast<int>(client.cx), dpi), dc, m_painted);
  // Cards out of view have no placement, so place.job and not the loop position tells which card
  // it is.
  for (const CardPlacement& place : PlaceJobCards(client, dpi, heights, m_nScrollPos))
    PaintCard(dc, cards[static_cast<std::size_t>(place.job)], place.job, place.rect, dpi);
}

// nStep is the distance from one row's top to the next, nRowHeight the height of each row's box;
// the two may differ. With a block top of 100 and a step of 18 the third row starts at 136.
void CKvStartCardsWnd::DrawRows(wxDC& dc, const std::vector<CString>& rows, const CRect& block, int nStep,
                                int nRowHeight, COLORREF clr, int nJob, const wchar_t* pszKind) {
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const int top = block.top + static_cast<int>(k) * nStep;
    const CRect row(block.left, top, block.right, top + nRowHeight);
    DrawLine(dc, rows[k], CardFont::Small, row, clr, wxELLIPSIZE_END, wxALIGN_LEFT);
    m_paintedTexts.push_back(PaintedText{rows[k], row, CardFont::Small, nJob, pszKind});
  }
}

void CKvStartCardsWnd::PaintEmptyState(wxDC& dc, const CSize& client, UINT nDpi) {
  const EmptyStateLayout l = LayoutEmptyState(client, nDpi);
  const EmptyStateTexts texts = GetEmptyStateTexts();
  const CardInk ink = GetCardInk(CurrentLook());
  DrawRoundRect(dc, l.card, ink.emptyBack.fill, ink.emptyBack.border, Px(8, nDpi));
  FillSolid(dc, l.accent, kCardEmptyAccent);
  DrawLine(dc, texts.title, CardFont::Title, l.title, ink.title, wxELLIPSIZE_END, wxALIGN_LEFT);
  // DrawWrapped uses the font it finds, and the title has just left its own one selected.
  dc.SetFont(m_fontNormal);
  DrawWrapped(dc, texts.body, l.body, ink.emptyBody);
  const COLORREF fill = GetEmptyStateButtonFill(m_nHoverAction, m_nPressedAction);
  DrawRoundRect(dc, l.button, fill, fill, Px(6, nDpi));
  DrawLine(dc, texts.button, CardFont::Bold, l.button, RGB(0xFF, 0xFF, 0xFF), wxELLIPSIZE_END,
           wxALIGN_CENTER_HORIZONTAL);
  // The button belongs to no job, so it is recorded with -1. That is also the resting value of the
  // hovered and pressed job, which is why the action has to be compared as well.
  m_hitRects.push_back(CardHitRect{l.button, CardActionConfigure, -1});
}

void CKvStartCardsWnd::DrawCardButton(wxDC& dc, const CRect& rect, const CardButton& button, bool bHovered,
                                      bool bPressed, int nCorner, int nJob) {
  const CardButtonColors c = GetCardButtonColors(button.primary, bHovered, bPressed, button.enabled, CurrentLook());
  DrawRoundRect(dc, rect, c.fill, c.border, nCorner);
  DrawLine(dc, button.text, button.font, rect, c.text, wxELLIPSIZE_END, wxALIGN_CENTER_HORIZONTAL);
  m_paintedTexts.push_back(PaintedText{button.text, rect, button.font, nJob, L"button"});
}

void CKvStartCardsWnd::PaintCard(wxDC& dc, const JobCardModel& card, int nJob, const CRect& rect, UINT nDpi) {
  // Breaks the info and note texts into rows for this width and decides whether the badge is
  // shown; what follows just draws the result.
  const JobCardLayout l = LayoutJobCard(card, rect, nDpi, MeasureIn(dc), TickMs());
  const UINT look = CurrentLook();
  const CardInk ink = GetCardInk(look);
  const CardFill back = GetCardFillInLook(card.background, look);
  const CardStatusColors colors = GetStatusColorsInLook(card.colors, look);
  DrawRoundRect(dc, l.card, back.fill, back.border, Px(8, nDpi));
  FillSolid(dc, l.accent, colors.accent);
  for (int k = 0; k < 4; ++k) {
    const CardButton& b = card.buttons[k];
    // Cards share the same action numbers, so job and action must both match, or the same button
    // would light up on other cards too. A button that is not clickable never looks hovered or
    // pressed.
    const bool pressed = m_nPressedJob == nJob && m_nPressedAction == b.action && b.clickable;
    const bool hovered = m_nHoverJob == nJob && m_nHoverAction == b.action && b.clickable;
    DrawCardButton(dc, l.buttons[k], b, hovered, pressed, Px(5, nDpi), nJob);
  }
  AppendCardHitRects(card, l, nJob, m_hitRects);

  DrawLine(dc, card.title, CardFont::Title, l.title, ink.title, wxELLIPSIZE_END, wxALIGN_LEFT);
  if (l.badgeShown) {
    DrawRoundRect(dc, l.badge, colors.badgeBack, colors.badgeBack, Px(10, nDpi));
    DrawLine(dc, card.statusText, CardFont::Small, l.badge, colors.badgeText, wxELLIPSIZE_NONE,
             wxALIGN_CENTER_HORIZONTAL);
    m_paintedTexts.push_back(PaintedText{card.statusText, l.badge, CardFont::Small, nJob, L"badge"});
  }
  DrawLine(dc, card.pathLine, CardFont::Normal, l.pathLine, ink.path, wxELLIPSIZE_END, wxALIGN_LEFT);
  DrawRows(dc, l.infoRows, l.infoLine, l.rowStep, Px(kCardRowStep, nDpi), ink.info, nJob, L"info");
  // A running card shows its progress bar and text here, any other card its note rows, if it has
  // some; the two are never drawn together.
  if (card.state == CardState::Running) {
    DrawRoundRect(dc, l.progressTrack, ink.progressTrack.fill, ink.progressTrack.border, Px(4, nDpi));
    DrawRoundRect(dc, l.progressFill, card.progress.fill, card.progress.fill, Px(4, nDpi));
    // Shortened in the middle, so that both the beginning and the end of the progress text stay
    // readable.
    DrawLine(dc, card.progress.text, CardFont::Small, l.progressText, ink.progressText, wxELLIPSIZE_MIDDLE,
             wxALIGN_LEFT);
  } else if (!l.noteRows.empty()) {
    DrawRows(dc, l.noteRows, l.noteLine, l.rowStep, Px(20, nDpi), ink.info, nJob, L"note");
  }
}

// A new width can break texts differently and so change the card heights; the bar and position are
// put right before the repaint.
void CKvStartCardsWnd::OnSize() {
  UpdateScrollBar();
  Invalidate(FALSE);
}

void CKvStartCardsWnd::OnVScroll(int nCode, int nThumb) {
  wxWindow* w = GetSafeHwnd();
  if (!w) return;
  const UINT dpi = GetCardsDpi();
  const int line = Px(36, dpi);
  const int h = w->GetClientSize().y;
  const int maxPos = GetMaxScrollPos();
  int pos = m_nScrollPos;
  switch (nCode) {
    case 0:
      pos -= line;
      break;
    case 1:
      pos += line;
      break;
    case 2:
      // A page is the window height less one line, so that a strip stays visible for orientation:
      // 600 - 36 = 564 at 96 dpi. In a very low window it is still at least one line, so paging
      // always moves.
      pos -= std::max(line, h - line);
      break;
    case 3:
      pos += std::max(line, h - line);
      break;
    case 4:
    case 5:
      pos = nThumb;
      break;
    case 6:
      pos = 0;
      break;
    case 7:
      pos = maxPos;
      break;
    default:
      return;
  }
  pos = std::clamp(pos, 0, maxPos);
  if (pos == m_nScrollPos) {
    // The toolkit moved its thumb already; put it back where the cards are.
    UpdateScrollBar();
    return;
  }
  m_nScrollPos = pos;
  UpdateScrollBar();
  Invalidate(FALSE);
}

// Returns FALSE when there is nothing to scroll, which lets the event go on to others. At the top
// or bottom end it still returns TRUE, so the wheel does not suddenly move something else.
BOOL CKvStartCardsWnd::OnMouseWheel(int nDelta) {
  const int maxPos = GetMaxScrollPos();
  if (maxPos < 1) return FALSE;
  // One notch is 120 and moves by 48 pixels at 96 dpi. Turning forward is positive and scrolls up:
  // from 100, a delta of 120 leads to 52 and a delta of -120 to 148.
  const int pos = std::clamp(m_nScrollPos - Px(48, GetCardsDpi()) * (nDelta / 120), 0, maxPos);
  if (pos != m_nScrollPos) {
    m_nScrollPos = pos;
    UpdateScrollBar();
    Invalidate(FALSE);
  }
  return TRUE;
}

void CKvStartCardsWnd::OnMouseMove(const CPoint& pt) {
  const CardHitRect hit = HitTest(pt);
  // Move events come in quick succession, so a repaint is asked for only when the pointer reaches
  // another button or leaves one.
  if (hit.job != m_nHoverJob || hit.action != m_nHoverAction) {
    m_nHoverJob = hit.job;
    m_nHoverAction = hit.action;
    Invalidate(FALSE);
  }
}

void CKvStartCardsWnd::OnMouseLeave() {
  if (m_nHoverJob != -1 || m_nHoverAction != CardActionNone) {
    m_nHoverJob = -1;
    m_nHoverAction = CardActionNone;
    Invalidate(FALSE);
  }
}

void CKvStartCardsWnd::OnLButtonDown(const CPoint& pt) {
  wxWindow* w = GetSafeHwnd();
  // The capture brings the release here even when the button is let go outside the window.
  if (w && !w->HasCapture()) w->CaptureMouse();
  const CardHitRect hit = HitTest(pt);
  m_nPressedJob = hit.job;
  m_nPressedAction = hit.action;
  if (m_nPressedAction != CardActionNone) Invalidate(FALSE);
}

void CKvStartCardsWnd::OnLButtonUp(const CPoint& pt) {
  wxWindow* w = GetSafeHwnd();
  if (w && w->HasCapture()) w->ReleaseMouse();
  const CardHitRect hit = HitTest(pt);
  // Kept in locals, as the members are reset before the action runs. The action comes last because
  // it may open a question or a dialog, and no button should still look pressed behind it.
  const int job = m_nPressedJob, action = m_nPressedAction;
  m_nPressedJob = -1;
  m_nPressedAction = CardActionNone;
  Invalidate(FALSE);
  // A click counts only when pressed and released on the same button of the same card. If a poll
  // put another action under the pointer in between, nothing happens.
  if (action != CardActionNone && hit.job == job && hit.action == action && m_pOwner) RunAction(job, action);
}

// When the capture is taken away no release follows, so the press is dropped without running its
// action.
void CKvStartCardsWnd::OnCaptureLost() {
  m_nPressedJob = -1;
  m_nPressedAction = CardActionNone;
  Invalidate(FALSE);
}

// Starts one backup whatever state the engine is in. The project's list is the master: the service
// gets a copy of it where needed, and nJob must mean the same job in both.
void CKvStartCardsWnd::StartJob(int nJob) {
  CProjektRoot* pRoot = m_pOwner ? m_pOwner->GetProjectRoot() : nullptr;
  if (!pRoot || nJob < 0 || static_cast<std::size_t>(nJob) >= pRoot->m_Backups.size()) return;
  velm::BackupService& service = velm::GetBackupService();
  velm::BackupJob& job = pRoot->m_Backups[static_cast<std::size_t>(nJob)];
  // Starting a disabled backup enables it for good: the project is marked as modified and the
  // service is told at once, before the run is requested.
  if (!job.pair.enabled) {
    job.pair.enabled = true;
    if (CProjektDokument* pDoc = m_pOwner->GetProjectDocument()) pDoc->SetModifiedFlag(TRUE);
    service.SetJobs(pRoot->m_Backups, pRoot->m_DefaultOptions);
  }
  const velm::EngineState state = service.GetState();
  if (state != velm::EngineState::Stopped) {
    if (service.GetJobs().size() != pRoot->m_Backups.size()) service.SetJobs(pRoot->m_Backups, pRoot->m_DefaultOptions);
    // A paused engine has to go on first, or the run requested below would wait.
    if (state == velm::EngineState::Paused) service.Resume();
  } else {
    service.SetJobs(pRoot->m_Backups, pRoot->m_DefaultOptions);
    try {
      // The start carries the request: a backup that runs at every start
      // (continuous, at start) must not be asked a second time right after,
      // which would make a second run, or a second line in the history when
      // it cannot start.
      if (service.Start(false, static_cast<std::size_t>(nJob))) return;
    } catch (const std::system_error&) {
      // No scheduler thread: the engine stays stopped and the card says so.
    }
  }
  // Reached when the engine was already up, and also when Start returned false or threw. After a
  // successful Start the function has returned, so the run is not requested twice.
  service.RunNow(static_cast<std::size_t>(nJob));
}

// Asks the service directly instead of using m_status, which is as old as the last poll. A paused
// run counts as running; a disabled job or an index the service does not have does not.
bool CKvStartCardsWnd::IsJobRunning(int nJob) {
  const std::vector<velm::PairStatus> now = velm::GetBackupService().GetStatus();
  if (nJob < 0 || static_cast<std::size_t>(nJob) >= now.size()) return false;
  const velm::PairStatus& s = now[static_cast<std::size_t>(nJob)];
  return !s.disabled &&
         (s.activity == velm::PairActivity::Scanning || s.activity == velm::PairActivity::Copying || s.paused);
}

void CKvStartCardsWnd::ShowPreview(int nJob) {
  // A running backup is changing what the preview would show.
  if (velm::GetBackupService().GetState() != velm::EngineState::Stopped && IsJobRunning(nJob)) return;
  CProjektRoot* pRoot = m_pOwner ? m_pOwner->GetProjectRoot() : nullptr;
  if (!pRoot || pRoot->m_Backups.empty()) return;
  ShowPreviewDialog(pRoot->m_Backups, pRoot->m_DefaultOptions, nJob, m_pOwner);
  // The preview may have run changes: their history lines count.
  ReloadNewestRuns(true);
  Invalidate(FALSE);
}

// Cases that change the service's state leave the switch with break and refresh the page at the
// end; those that open a page or the preview return directly.
void CKvStartCardsWnd::RunAction(int nJob, int nAction) {
  if (!m_pOwner) return;
  velm::BackupService& service = velm::GetBackupService();
  CKvStartView* pOwner = m_pOwner;
  switch (nAction) {
    case CardActionStart:
      StartJob(nJob);
      break;
    case CardActionPause: {
      const std::vector<velm::PairStatus> now = service.GetStatus();
      if (nJob < 0 || static_cast<std::size_t>(nJob) >= now.size()) break;
      const auto k = static_cast<std::size_t>(nJob);
      // "Resume" ends whichever pause holds the run: its own and the engine's.
      const bool enginePaused = service.GetState() == velm::EngineState::Paused;
      // If the job and the engine are both paused, one click ends both pauses; ending just one
      // would leave the run standing.
      if (now[k].paused || enginePaused) {
        if (now[k].paused) service.SetPaused(k, false);
        if (enginePaused) service.Resume();
      } else {
        service.SetPaused(k, true);
      }
      break;
    }
    case CardActionCancel:
      // A negative index would turn into a huge number in the cast to size_t.
      if (nJob >= 0) service.Cancel(static_cast<std::size_t>(nJob));
      break;
    case CardActionConfirmDeletes: {
      // One question with how many files go and where; No is its default.
      const std::vector<velm::PairStatus> now = service.GetStatus();
      if (nJob < 0 || static_cast<std::size_t>(nJob) >= now.size() || static_cast<std::size_t>(nJob) >= m_jobs.size() ||
          !now[static_cast<std::size_t>(nJob)].guardTripped)
        break;
      // The question must name the delete mode that applies to this job, so the pair's own
      // settings are combined with the defaults first.
      const velm::MirrorOptions eff = velm::EffectiveOptions(m_defaults, m_jobs[static_cast<std::size_t>(nJob)].pair);
      if (!AskYesNo(FormatConfirmDeletes(now[static_cast<std::size_t>(nJob)].guardCount, eff.deleteMode))) break;
      service.ConfirmDeletes(static_cast<std::size_t>(nJob));
      break;
    }
    case CardActionEdit: {
      // A job that is running cannot be edited; the click then does nothing.
      if (service.GetState() == velm::EngineState::Stopped || !IsJobRunning(nJob))
        pOwner->RequestDefinitionPage(nJob, false);
      return;
    }
    case CardActionConfigure:
      pOwner->RequestDefinitionPage(-1, true);
      return;
    case CardActionPreview:
      ShowPreview(nJob);
      return;
    default:
      return;
  }
  pOwner->UpdateStatus();
}

// Appends a description of what is on view to out: the visible cards, their non-empty lines and
// the clickable buttons, without painting.
void CKvStartCardsWnd::DescribeTestTargets(std::vector<TestTarget>& out) const {
  const wxWindow* w = GetSafeHwnd();
  if (!w) return;
  const wxSize s = w->GetClientSize();
  const std::vector<JobCardModel> cards = ComputeCards();
  // Without cards the whole window stands for the empty state; its button follows from the
  // recorded rectangles at the end.
  if (cards.empty()) {
    const EmptyStateTexts texts = GetEmptyStateTexts();
    TestTarget empty;
    empty.kind = L"empty";
    empty.text = texts.title;
    empty.value = texts.body;
    empty.rect = CRect(0, 0, s.x, s.y);
    out.push_back(empty);
  }
  for (const CardPlacement& place : PlaceJobCards(CSize(s.x, s.y), GetCardsDpi(), GetCardHeights(), m_nScrollPos)) {
    const JobCardModel& card = cards[static_cast<std::size_t>(place.job)];
    TestTarget t;
    t.kind = L"card";
    t.text = card.title;
    t.value = card.statusText;
    t.rect = place.rect;
    t.index = place.job;
    out.push_back(t);
    // Points at the texts inside cards, which outlives the loop. The lines have no rectangle of
    // their own here and report that of their card.
    const std::pair<const wchar_t*, const CString*> lines[] = {{L"card-path", &card.pathLine},
                                                               {L"card-info", &card.infoLine},
                                                               {L"card-item", &card.itemText},
                                                               {L"card-note", &card.noteText},
                                                               {L"card-progress", &card.progress.text}};
    for (const auto& [kind, text] : lines) {
      if (text->IsEmpty()) continue;
      TestTarget line;
      line.kind = kind;
      line.text = *text;
      line.rect = place.rect;
      line.index = place.job;
      out.push_back(line);
    }
  }
  // The buttons where the last paint recorded them (clickable ones only).
  for (const CardHitRect& hit : m_hitRects) {
    // The action number goes into value as text, while index tells the job, or -1 for the button
    // of the empty state.
    TestTarget t;
    t.kind = L"card-button";
    t.rect = hit.rect;
    t.index = hit.job;
    t.value.Format(L"%d", hit.action);
    if (hit.job < 0) {
      // The cards were computed anew and may be fewer than at the last paint, so the index is
      // checked before use. A button that has ceased to be clickable since then keeps an empty
      // text.
      t.text = GetEmptyStateTexts().button;
    } else if (static_cast<std::size_t>(hit.job) < cards.size()) {
      for (const CardButton& b : cards[static_cast<std::size_t>(hit.job)].buttons)
        if (b.action == hit.action && b.clickable) {
          t.text = b.text;
          t.enabled = b.enabled;
          break;
        }
    }
    out.push_back(t);
  }
}
