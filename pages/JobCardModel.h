#pragma once
// What the start page's job cards show, computed without a window: from a
// backup, its options, the engine's status record and rate, the card's state,
// badge, colours, buttons and text lines; and where everything goes, as
// rectangles for a client size and a DPI. The card window only paints what
// these functions return and records the hit rectangles they give.
//
// Lengths are for 96 DPI and scaled with MulDiv(n, dpi, 96); a DPI below 1
// counts as 96.
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/BackupJob.h"
#include "engine/EngineTypes.h"
#include "engine/MirrorOptions.h"
#include "engine/RunHistory.h"
#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/CString.h"
#include "platform/mfc/Geometry.h"

// What a click on a card's button does (carried out by the card window).
enum CardAction : int {
  CardActionNone = 0,
  CardActionStart = 1,
  CardActionPause = 2,
  CardActionCancel = 3,
  CardActionEdit = 4,
  CardActionPreview = 5,
  CardActionConfirmDeletes = 6,
  CardActionConfigure = 7,
};

// One clickable rectangle of the last paint, in client coordinates; job is
// the card index, -1 for the empty state's button.
struct CardHitRect {
  CRect rect;
  int action = CardActionNone;
  int job = -1;

  bool operator==(const CardHitRect&) const = default;
};

enum class CardState { Idle, Queued, Running };

// The four fonts of the cards; the window makes them, the model names them.
enum class CardFont { Title, Bold, Normal, Small };

// Accent bar, badge background and badge text of a status.
struct CardStatusColors {
  COLORREF accent;
  COLORREF badgeBack;
  COLORREF badgeText;

  bool operator==(const CardStatusColors&) const = default;
};
inline constexpr CardStatusColors kCardGrey{RGB(0xA0, 0xA6, 0xAE), RGB(0xEC, 0xEF, 0xF3), RGB(0x52, 0x58, 0x60)};
inline constexpr CardStatusColors kCardOrange{RGB(0xCA, 0x50, 0x10), RGB(0xFF, 0xF4, 0xE5), RGB(0x9D, 0x3E, 0x0C)};
inline constexpr CardStatusColors kCardRed{RGB(0xC4, 0x2B, 0x1C), RGB(0xFD, 0xEB, 0xE9), RGB(0xA8, 0x20, 0x14)};
inline constexpr CardStatusColors kCardBlue{RGB(0x00, 0x5A, 0x9E), RGB(0xE6, 0xF2, 0xFD), RGB(0x00, 0x52, 0x9B)};
inline constexpr CardStatusColors kCardGreen{RGB(0x10, 0x7C, 0x10), RGB(0xE6, 0xF4, 0xE8), RGB(0x0C, 0x62, 0x0C)};

struct CardFill {
  COLORREF fill;
  COLORREF border;

  bool operator==(const CardFill&) const = default;
};
inline constexpr CardFill kCardBackRunningPaused{RGB(0xFF, 0xFA, 0xF2), RGB(0xDA, 0x8C, 0x44)};
inline constexpr CardFill kCardBackRunning{RGB(0xF2, 0xF8, 0xFF), RGB(0x00, 0x5A, 0x9E)};
inline constexpr CardFill kCardBackQueued{RGB(0xF8, 0xFB, 0xFF), RGB(0x8C, 0xB4, 0xE0)};
inline constexpr CardFill kCardBackIdle{RGB(0xFF, 0xFF, 0xFF), RGB(0xDA, 0xDF, 0xE6)};

// Text colours and the progress bar.
inline constexpr COLORREF kCardTitleText = RGB(0x18, 0x1C, 0x22);
inline constexpr COLORREF kCardPathText = RGB(0x38, 0x3E, 0x46);
inline constexpr COLORREF kCardInfoText = RGB(0x68, 0x6E, 0x78);  // also the note line
inline constexpr COLORREF kCardProgressText = RGB(0x2C, 0x34, 0x3E);
inline constexpr CardFill kCardProgressTrack{RGB(0xDE, 0xE4, 0xEC), RGB(0xCC, 0xD4, 0xDE)};
inline constexpr COLORREF kCardProgressFill = RGB(0x00, 0x5A, 0x9E);
inline constexpr COLORREF kCardProgressFillPaused = RGB(0xCA, 0x50, 0x10);

// The empty state's card.
inline constexpr CardFill kCardEmptyBack{RGB(0xFA, 0xFB, 0xFD), RGB(0xD6, 0xDC, 0xE4)};
inline constexpr COLORREF kCardEmptyBodyText = RGB(0x5C, 0x62, 0x6C);
inline constexpr COLORREF kCardEmptyAccent = RGB(0x00, 0x5A, 0x9E);

// The window's background: the dark look (32906) or the light one.
COLORREF GetCardsWindowBackground(UINT nApplicationLook);

// The colours a card is painted with in a look. The model chooses the light
// colours by state; in the dark look (32906) each becomes its dark
// counterpart here, so that the cards are dark surfaces with light text on
// the dark page. Any other look keeps the light colours.
struct CardInk {
  COLORREF title;
  COLORREF path;
  COLORREF info;
  COLORREF progressText;
  CardFill progressTrack;
  CardFill emptyBack;
  COLORREF emptyBody;
};
CardInk GetCardInk(UINT nApplicationLook);
CardFill GetCardFillInLook(const CardFill& light, UINT nApplicationLook);
CardStatusColors GetStatusColorsInLook(const CardStatusColors& light, UINT nApplicationLook);

// The look of one button: fill, border and text.
struct CardButtonColors {
  COLORREF fill;
  COLORREF border;
  COLORREF text;

  bool operator==(const CardButtonColors&) const = default;
};
// A disabled button has the disabled look whatever else holds; a primary one
// is pressed before hovered before normal; a secondary one takes its fill by
// pressed then hovered and its border by hovered.
CardButtonColors GetCardButtonColors(bool bPrimary, bool bHovered, bool bPressed, bool bEnabled,
                                     UINT nApplicationLook = 0);

// One of the four buttons of a card. `action` is what the button stands for
// (also when it is shown disabled); only a `clickable` one records a hit
// rectangle.
struct CardButton {
  CString text;
  int action = CardActionNone;
  bool primary = false;
  bool enabled = true;
  bool clickable = true;
  CardFont font = CardFont::Normal;

  bool operator==(const CardButton&) const = default;
};

// The progress of a running card.
struct CardProgress {
  // Bytes or files counted: the bar is filled by `fraction` (0 to 1); else a
  // segment moves along the bar.
  bool determinate = false;
  double fraction = 0.0;
  COLORREF fill = kCardProgressFill;
  std::int64_t elapsedMs = -1;  // -1: the run has no start time
  std::int64_t restMs = -1;     // -1: no estimate
  CString text;                 // elapsed, estimated rest and current file; may be empty

  bool operator==(const CardProgress&) const = default;
};

// Everything one card paints except where it goes.
struct JobCardModel {
  CardState state = CardState::Idle;
  // The backup's own pause, or the engine's while the card runs (a paused
  // backup counts as running).
  bool paused = false;
  CString statusText;
  CardStatusColors colors = kCardGrey;
  CardFill background = kCardBackIdle;
  CardButton buttons[4];  // A, X, P, D: first and second button, preview, confirm deletes
  CString title;
  CString pathLine;
  CString infoLine;
  CString itemText;  // the file or folder being worked on
  // The error and the rate: in its own line below the info line, or, while
  // the card runs and that line shows the progress, at the info line's end.
  CString noteText;
  CardProgress progress;  // meaningful while running only

  bool operator==(const JobCardModel&) const = default;
};

inline constexpr int kCardButtonA = 0;
inline constexpr int kCardButtonX = 1;
inline constexpr int kCardButtonP = 2;
inline constexpr int kCardButtonD = 3;

// A rate is shown only above this many bytes per second.
inline constexpr float kCardMinShownRate = 100.0f;

// The card of one backup. `effective` are the backup's effective options,
// `status` its engine record or null when the snapshot has none, `rate` its
// displayed transfer rate in bytes per second (shown with a record only),
// `nowMs` the current time in ms since 1970, `newestRun` the newest run of
// the backup's history that started (or null). Any engine state but Stopped
// counts as on. How the last run ended (its time, errors, a cancel, its
// conflicts) is the engine's while its record has a run at least as new as
// the history's, else the history's.
JobCardModel ComputeJobCard(const velm::BackupJob& job, const velm::MirrorOptions& effective,
                            const velm::PairStatus* status, float rate, velm::EngineState engine, std::int64_t nowMs,
                            const velm::RunRecord* newestRun = nullptr);

// The newest run of a history (newest first) that started: the lines of
// runs that could not start say nothing of the last run's outcome. Null when
// there is none.
const velm::RunRecord* NewestStartedRun(const std::vector<velm::RunRecord>& history);

// Every card, in backup order: record i and rate i belong to backup i when
// they exist (a shorter snapshot leaves the remaining cards without a record,
// missing rates count as 0); each backup's options are the defaults with its
// overrides; newest run i (when there, and not all zero) is backup i's.
std::vector<JobCardModel> ComputeJobCards(const std::vector<velm::BackupJob>& jobs, const velm::MirrorOptions& defaults,
                                          const std::vector<velm::PairStatus>& status, const std::vector<float>& rates,
                                          velm::EngineState engine, std::int64_t nowMs,
                                          const std::vector<velm::RunRecord>& newestRuns = {});

// The width of a single line of text in a card font, in pixels.
using CardTextMeasure = std::function<int(const CString& text, CardFont font)>;

// A line of small card text broken to the width: at its separators ("  ·  ")
// first, a part still too wide at its blanks. A single word wider than the
// width stays whole (it is drawn cut); without a measure or a width the text
// stays in one line.
std::vector<CString> WrapCardText(const CString& text, int nWidth, CardFont font, const CardTextMeasure& measure);

// Where a card's parts go, in client coordinates. The info and note lines
// break to the text column instead of losing their ends; a card whose lines
// then need more room than 124 px grows by that, and what lies below a
// broken line moves down with it.
struct JobCardLayout {
  CRect card;  // its bottom is the height the card needs
  CRect accent;
  CRect buttons[4];  // A, X, P, D
  int textLeft = 0;
  int textRight = 0;
  CRect title;
  bool badgeShown = false;  // false when the badge would pass textRight
  CRect badge;
  CRect pathLine;
  CRect infoLine;                 // all of the info line's rows
  CRect noteLine;                 // all rows of the note of a card that is not running
  std::vector<CString> infoRows;  // the info line as broken to the column
  std::vector<CString> noteRows;
  int rowStep = 0;  // from the top of one row to the next
  // Running cards only (all empty otherwise):
  CRect progressTrack;
  CRect progressFill;  // the filled part, or the moving segment
  CRect progressText;
};

inline constexpr int kCardHeight = 124;
inline constexpr int kCardGap = 10;
inline constexpr int kCardRowStep = 18;  // the info line's row; a broken line's rows lie this far apart

// The parts of one card from its rectangle's top, left and right (the bottom
// is the layout's). `tickMs` moves the segment of a bar without totals (a
// monotonic millisecond count).
JobCardLayout LayoutJobCard(const JobCardModel& model, const CRect& card, UINT nDpi, const CardTextMeasure& measure,
                            std::uint64_t tickMs);

// The width of every card in a client area that wide: the larger of 260 px
// and the client width - 6 px.
int GetJobCardWidth(int nClientWidth, UINT nDpi);

// The height each card needs at that width (124 px unless a broken line
// needs more).
int ComputeJobCardHeight(const JobCardModel& card, int nCardWidth, UINT nDpi, const CardTextMeasure& measure);
std::vector<int> ComputeJobCardHeights(const std::vector<JobCardModel>& cards, int nCardWidth, UINT nDpi,
                                       const CardTextMeasure& measure);

// A card's hit rectangles, in painting order (A, X, P, D), clickable buttons
// only.
void AppendCardHitRects(const JobCardModel& model, const JobCardLayout& layout, int nJob,
                        std::vector<CardHitRect>& hitRects);

// Where a card's buttons go; the same rectangles as in LayoutJobCard, which
// need no text measuring.
void GetCardButtonRects(const CRect& card, UINT nDpi, CRect (&rects)[4]);

// The cards that are at least partly inside a client area of that size, with
// their rectangles: card i spans x from 0 to the larger of 260 px and the
// client width - 6 px, and its top is i x (124 px + 10 px) - nScrollPos.
struct CardPlacement {
  int job;
  CRect rect;

  bool operator==(const CardPlacement&) const = default;
};
std::vector<CardPlacement> PlaceJobCards(const CSize& client, UINT nDpi, int nCount, int nScrollPos);
// The same with each card as high as given (in pixels), 10 px apart.
std::vector<CardPlacement> PlaceJobCards(const CSize& client, UINT nDpi, const std::vector<int>& heights,
                                         int nScrollPos);

// The hit rectangles a paint of the cards records, in recorded order: the
// empty state's button alone without cards, else the buttons of every
// visible card. With a measure the cards are as high as their lines need,
// else all 124 px.
std::vector<CardHitRect> ComputeCardsHitRects(const std::vector<JobCardModel>& cards, const CSize& client, UINT nDpi,
                                              int nScrollPos, const CardTextMeasure& measure = {});

// The first hit rectangle, in recorded order, that holds the point; job -1
// and action 0 when none does.
CardHitRect CardHitTest(const std::vector<CardHitRect>& hitRects, const CPoint& pt);

// The height the cards need: 220 px without backups, else 8 px below n
// cards with gaps of 10 px.
int GetCardsContentHeight(int nCount, UINT nDpi);
// The same for cards of the given heights.
int GetCardsContentHeight(const std::vector<int>& heights, UINT nDpi);

// The large card shown without any backup.
struct EmptyStateLayout {
  CRect card;
  CRect accent;
  CRect title;
  CRect body;
  CRect button;
};
EmptyStateLayout LayoutEmptyState(const CSize& client, UINT nDpi);

struct EmptyStateTexts {
  CString title;
  CString body;
  CString button;
};
EmptyStateTexts GetEmptyStateTexts();

// The empty state's button fill (and border): pressed before hovered before
// normal, by the pressed and hover actions of the window.
COLORREF GetEmptyStateButtonFill(int nHoverAction, int nPressedAction);
