#pragma once
// The start page's job cards: one owner-drawn child window that paints a
// card per backup (or the empty state's invitation) from its own copy of the
// backups, the engine's records and the rates, which the start page replaces
// on every poll. Painting goes through an off-screen bitmap in one copy and
// records the buttons' hit rectangles; the window scrolls vertically, tracks
// the button under the mouse and runs a button's action on a click (press
// and release on the same button).
#include <wx/control.h>
#include <wx/font.h>

#include <cstdint>
#include <map>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "engine/BackupJob.h"
#include "engine/EngineTypes.h"
#include "engine/MirrorOptions.h"
#include "framework/ui/TestTargets.h"
#include "framework/ui/Wnd.h"
#include "pages/JobCardModel.h"

class CKvStartView;
class wxBitmap;
class wxDC;
class wxWindow;

inline constexpr UINT IDC_KV_START_CARDS = 7607;

class CKvStartCardsWnd : public CWnd {
 public:
  CKvStartCardsWnd() = default;
  ~CKvStartCardsWnd() override;

  void SetOwner(CKvStartView* pOwner) { m_pOwner = pOwner; }
  BOOL Create(wxWindow* pParent);

  // The start page's poll: new copies, then the scroll bar and a repaint.
  void SetContent(std::vector<velm::BackupJob> jobs, velm::MirrorOptions defaults, std::vector<velm::PairStatus> status,
                  int nEngineState, std::vector<float> rates);

  int GetContentHeight() const;
  // How high each card is at the window's width: as its lines need.
  std::vector<int> GetCardHeights() const;
  void UpdateScrollBar();
  CardHitRect HitTest(const CPoint& pt) const;

  // The window's picture as the next paint draws it, at its client size.
  wxBitmap RenderToBitmap();

  void OnPaint();
  void OnSize();
  void OnVScroll(int nCode, int nThumb);
  // Scrolls so that the job's card is in sight whole (its top, when the
  // window is lower than the card).
  void ScrollToJob(int nJob);
  BOOL OnMouseWheel(int nDelta);
  void OnMouseMove(const CPoint& pt);
  void OnMouseLeave();
  void OnLButtonDown(const CPoint& pt);
  void OnLButtonUp(const CPoint& pt);
  void OnCaptureLost();

  // What the cards paint, as of the last poll.
  const std::vector<velm::BackupJob>& GetJobs() const { return m_jobs; }
  const std::vector<velm::PairStatus>& GetStatus() const { return m_status; }
  const std::vector<CardHitRect>& GetHitRects() const { return m_hitRects; }
  int GetEngineState() const { return m_nEngineState; }
  int GetScrollPos() const { return m_nScrollPos; }
  // The cards' contents computed now from the copies.
  std::vector<JobCardModel> ComputeCards() const;

  // A line of text the last paint drew, where and in which font; the lines
  // that are meant to fit their rectangle whole (the info and note rows, the
  // badge, the buttons), for the checks of the look.
  struct PaintedText {
    CString text;
    CRect rect;
    CardFont font;
    int job;       // the card
    CString kind;  // "info", "note", "badge" or "button"
  };
  const std::vector<PaintedText>& GetPaintedTexts() const { return m_paintedTexts; }
  const wxFont& GetCardFont(CardFont font) const;

  // The cards, their texts and buttons where the last paint put them, for
  // the test probe.
  void DescribeTestTargets(std::vector<TestTarget>& out) const;

  // Runs a card's action for a job, as a click does.
  void RunAction(int nJob, int nAction);

 private:
  UINT GetCardsDpi() const;
  void EnsureFonts(UINT nDpi) const;
  const wxFont& FontOf(CardFont font) const;
  // Measures with the cards' fonts (made for the window's dpi) in that
  // device context.
  CardTextMeasure MeasureIn(wxDC& dc) const;
  wxSize TextExtent(wxDC& dc, const CString& text, CardFont font) const;
  // One line in the rectangle, vertically centred, cut to its width when it
  // does not fit; placed as wxDC::DrawLabel places a line.
  void DrawLine(wxDC& dc, const CString& text, CardFont font, const CRect& r, COLORREF clr, wxEllipsizeMode mode,
                int align) const;
  // Rows of small text from the block's top, nStep apart, each nRowHeight high.
  void DrawRows(wxDC& dc, const std::vector<CString>& rows, const CRect& block, int nStep, int nRowHeight, COLORREF clr,
                int nJob, const wchar_t* pszKind);
  void PaintAll(wxDC& dc, const CSize& client);
  void PaintEmptyState(wxDC& dc, const CSize& client, UINT nDpi);
  void PaintCard(wxDC& dc, const JobCardModel& card, int nJob, const CRect& rect, UINT nDpi);
  void DrawCardButton(wxDC& dc, const CRect& rect, const CardButton& button, bool bHovered, bool bPressed, int nCorner,
                      int nJob);
  int GetMaxScrollPos() const;
  // The heights of the cards as they would be measured in the device
  // context, from the cache for every card that shows the same as when it
  // was last measured there at this width and dpi: measuring the texts is
  // most of what a poll and a paint cost, and an idle page's cards do not
  // change from poll to poll.
  struct HeightCache {
    std::vector<JobCardModel> cards;
    std::vector<int> heights;
    int width = -1;
    UINT dpi = 0;
    const std::type_info* dc = nullptr;
  };
  std::vector<int> MeasuredHeights(const std::vector<JobCardModel>& cards, int nWidth, wxDC& dc,
                                   HeightCache& cache) const;
  std::vector<int> HeightsOf(const std::vector<JobCardModel>& cards) const;
  void UpdateScrollBarFor(const std::vector<JobCardModel>& cards);
  void StartJob(int nJob);
  // Whether the job runs (or is paused in its run) in a fresh snapshot.
  static bool IsJobRunning(int nJob);
  void ShowPreview(int nJob);

  CKvStartView* m_pOwner = nullptr;
  std::vector<velm::BackupJob> m_jobs;
  velm::MirrorOptions m_defaults;
  std::vector<velm::PairStatus> m_status;
  std::vector<float> m_rates;
  // What the last content showed: an unchanged idle page is not repainted.
  std::vector<JobCardModel> m_shownCards;
  bool m_bShownGerman = true;
  int m_nEngineState = 0;
  std::vector<CardHitRect> m_hitRects;
  std::vector<PaintedText> m_paintedTexts;
  int m_nScrollPos = 0;
  // The newest started run of each backup's history, read again when the
  // backups change, a run ends or a preview has run changes; the pairs and
  // state folder they were read for.
  void ReloadNewestRuns(bool bForce);
  std::vector<velm::RunRecord> m_newestRuns;
  std::vector<velm::MirrorPair> m_historyPairs;
  std::wstring m_historyFolder;
  std::vector<std::int64_t> m_historyRunEnds;
  int m_nHoverJob = -1;
  int m_nHoverAction = CardActionNone;
  int m_nPressedJob = -1;
  int m_nPressedAction = CardActionNone;
  // Made on first use for the dpi the window has then, also by the
  // measuring of a const caller.
  mutable wxFont m_fontTitle, m_fontBold, m_fontNormal, m_fontSmall;
  mutable UINT m_nFontDpi = 0;
  // Measured off screen (scroll bar, hit tests) and in the last paint's
  // device context.
  mutable HeightCache m_measured;
  mutable HeightCache m_painted;
  // The extents of texts measured with the cards' fonts, per kind of device
  // context: the cards of a page repeat most of their texts (the buttons',
  // the titles, the paths) from card to card and from poll to poll, and
  // each measurement lays a text out anew. Emptied with the fonts.
  mutable std::map<const std::type_info*, std::unordered_map<std::wstring, wxSize>> m_textExtents;
};
