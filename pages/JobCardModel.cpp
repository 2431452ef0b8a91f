/*
 * Turns the engine's view of each backup into a card's texts, colours, buttons and rectangles.
 * ComputeJobCards pairs each job with its status, rate and newest run, and ComputeJobCard builds a
 * model from them. LayoutJobCard places that model's parts and finds the card's height,
 * PlaceJobCards stacks the heights at a scroll position, and ComputeCardsHitRects lists the areas
 * that CardHitTest searches. Nothing is kept between calls, so painting, scrolling and hit testing
 * agree only when they are given the same cards, width, DPI, scroll position and text measure.
 */
#include "pages/JobCardModel.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <limits>
#include <string>

#include "app/Themes.h"
#include "engine/EngineTexts.h"
#include "engine/MirrorEngine.h"
#include "engine/RootIdentity.h"
#include "framework/util/LangText.h"
#include "pages/DisplayFormat.h"
#include "pages/PreviewWorkers.h"

namespace {

// Each length is rounded on its own, so a sum of scaled parts can differ from the scaled sum: at
// 120 DPI, Px(1) + Px(1) is 2 but Px(2) is 3. Edges that must meet have to be built from the same
// steps.
int Px(int n, UINT nDpi) { return MulDiv(n, nDpi < 1 ? 96 : static_cast<int>(nDpi), 96); }

// WrapCardText breaks lines at this exact text. The info line's format in ComputeJobCard spells it
// out again, so a change here has to be made there too, or the info line no longer breaks between
// its parts.
constexpr wchar_t kSeparator[] = L"  \u00B7  ";

// A paused run counts as running whatever its activity says, so its card keeps the progress bar
// and the resume button.
bool IsRunningStatus(const velm::PairStatus& s) {
  return s.activity == velm::PairActivity::Scanning || s.activity == velm::PairActivity::Copying || s.paused;
}

// A retry wait after a root could not be found (the engine's own codes for a
// missing source or an unusable target, an unplugged drive's empty folder,
// and "not found" from the watcher) says so; every other error the engine
// waits after is named as such.
bool IsMissingRootError(std::int32_t code) {
  return code == 2 || code == velm::kSourceRootError || code == velm::kTargetRootError ||
         code == velm::kSourceUnavailableError || code == velm::kTargetUnavailableError;
}

// A duration in ms from a floating-point value: truncated, negative as 0,
// values beyond the range held at its end.
std::int64_t ToDurationMs(double value) {
  // Written as a negation so that NaN also gives 0. The upper limit lies just below 2^63, about
  // 9.223e18; casting a larger double to a 64-bit integer is undefined.
  if (!(value > 0.0)) return 0;
  if (value >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(value);
}

struct StatusLook {
  CString text;
  CardStatusColors colors;
};

// How the last finished run ended, from the engine's record or the history.
struct LastRun {
  std::int64_t endMs = 0;   // the last sync shown; 0: none
  std::int32_t copied = 0;  // the counts of the info line
  std::int32_t deleted = 0;
  std::int32_t errors = 0;
  std::int32_t failed = 0;  // failed files of the run that ended last, for the badge
  bool cancelled = false;
  std::int32_t conflicts = 0;
};

// Takes the engine's record if it ended a run no earlier than the newest one in the history, else
// the history's. With neither, it passes on the engine's current counts but leaves failed and
// cancelled unset, so no badge follows from them.
LastRun ComputeLastRun(const velm::PairStatus* s, const velm::RunRecord* newest) {
  LastRun last;
  if (s != nullptr) last.endMs = s->lastEndMs;
  // A lastRunEndMs of 0 means that the engine has no ended run to offer. With 5000 against 4000 in
  // the history the engine wins, and it wins a tie as well, since both then describe the same
  // moment.
  const bool engineNewer =
      s != nullptr && s->lastRunEndMs > 0 && (newest == nullptr || s->lastRunEndMs >= newest->endMs);
  if (engineNewer) {
    last.copied = s->runCopied;
    last.deleted = s->runDeleted;
    // Two different numbers: runFailed belongs to the run being counted and goes to the info line,
    // while lastRunFailed belongs to the run that ended and decides the badge.
    last.errors = s->runFailed;
    last.failed = s->lastRunFailed;
    last.cancelled = s->lastRunCancelled;
    last.conflicts = s->lastRunConflicts;
  } else if (newest != nullptr) {
    // The engine may know a later sync than the history does; the later time is the one shown.
    last.endMs = std::max(last.endMs, newest->endMs);
    last.copied = newest->copied;
    last.deleted = newest->deleted;
    last.errors = newest->failed;
    last.failed = newest->failed;
    last.cancelled = newest->aborted;
    last.conflicts = newest->conflicts;
  } else if (s != nullptr) {
    last.copied = s->runCopied;
    last.deleted = s->runDeleted;
    last.errors = s->runFailed;
  }
  return last;
}

// Picks the badge by a chain of early returns, so the order is the rule: a state further up hides
// those below it. A new state has to go where it should win.
StatusLook ComputeStatus(const velm::BackupJob& job, const velm::PairStatus* s, velm::EngineState engine,
                         const LastRun& last) {
  using velm::PairActivity;
  // The answer when the engine is stopped or has no status for the job: the job's own switch
  // decides between the two texts.
  StatusLook look{job.pair.enabled ? GetLangText(L"Gestoppt", L"Stopped") : GetLangText(L"Ausgeschaltet", L"Disabled"),
                  kCardGrey};
  // Said whether or not the engine runs: the backup cannot run until the
  // user enters the password.
  if (job.pair.enabled && velm::ZipPasswordMissing(job.pair))
    return {CString(velm::ErrorText(static_cast<std::uint32_t>(velm::kZipPasswordMissingError))), kCardRed};
  // Past this line s is not null, which the rules below rely on.
  if (engine == velm::EngineState::Stopped || s == nullptr) return look;
  // The first rule that matches decides.
  if (s->disabled) return {GetLangText(L"Ausgeschaltet", L"Disabled"), kCardGrey};
  // Either pause stops a run under way.
  if (s->paused || (engine == velm::EngineState::Paused && IsRunningStatus(*s)))
    return {GetLangText(L"Angehalten", L"Paused"), kCardOrange};
  // A new run is what the backup does now: held deletions of an earlier run
  // come back with its end if they are still held. Not scanning yet: the
  // other program's run of this backup comes first.
  if (s->waitingForLock && IsRunningStatus(*s))
    return {GetLangText(L"Wartet auf ein anderes Kelvaro-Fenster", L"Waiting for another Kelvaro window"), kCardBlue};
  if (s->activity == PairActivity::Scanning) return {GetLangText(L"Prüft...", L"Scanning..."), kCardBlue};
  if (s->activity == PairActivity::Copying) return {GetLangText(L"Sichert...", L"Backing up..."), kCardGreen};
  // Reached only when no run is under way, since the rules above have returned for every running
  // state.
  if (s->guardTripped) {
    CString text;
    text.Format(GetLangText(L"Löschschutz (%" PRIu64 L")", L"Delete guard (%" PRIu64 L")"), s->guardCount);
    return {text, kCardOrange};
  }
  if (s->activity == PairActivity::ErrorWait) {
    if (IsMissingRootError(s->errorCode)) return {GetLangText(L"Quelle/Ziel fehlt", L"Missing path"), kCardRed};
    return {GetLangText(L"Wartet nach Fehler", L"Waiting after an error"), kCardRed};
  }
  if (s->waitingForPower) return {GetLangText(L"Wartet auf Stromnetz", L"Waiting for AC power"), kCardOrange};
  if (s->queuePos > 0) {
    CString text;
    text.Format(GetLangText(L"Warteschlange (#%" PRIu64 L")", L"Queued (#%" PRIu64 L")"), s->queuePos);
    return {text, kCardBlue};
  }
  if (s->pending) return {GetLangText(L"Wartet auf Start", L"Waiting"), kCardBlue};
  // Tested before the failed files: a run that was cancelled after 3 failures reads as cancelled,
  // not as "With errors (3)".
  if (last.cancelled) return {GetLangText(L"Abgebrochen", L"Cancelled"), kCardOrange};
  // Failed files are no success: the mark stays until a run ends without errors.
  if (last.failed > 0) {
    CString text;
    text.Format(GetLangText(L"Mit Fehlern (%d)", L"With errors (%d)"), last.failed);
    return {text, kCardOrange};
  }
  // Comes after the two tests of the last run, so a backup the engine calls synced is not shown as
  // up to date while failures stand.
  if (s->synced) return {GetLangText(L"Aktuell", L"Up to date"), kCardGreen};
  return {GetLangText(L"Bereit", L"Ready"), kCardBlue};
}

// A ZIP job is named by its archive and its mode is not shown. The mode comes from the effective
// options, since a job may leave it to the defaults. Any mode not listed reads as mirror.
CString KindText(const velm::BackupJob& job, const velm::MirrorOptions& effective) {
  if (job.pair.archiveToZip) {
    if (velm::WantsZipPassword(job.pair)) return GetLangText(L"ZIP-Archiv (Passwort)", L"ZIP Archive (Password)");
    return GetLangText(L"ZIP-Archiv", L"ZIP Archive");
  }
  switch (effective.mode) {
    case velm::SyncMode::Update:
      return GetLangText(L"Aktualisieren", L"Update");
    case velm::SyncMode::TwoWay:
      return GetLangText(L"Zwei-Wege", L"Two-way");
    default:
      return GetLangText(L"Spiegeln", L"Mirror");
  }
}

// A proportional fill by whichever totals the engine has counted; none: the
// bar shows a moving segment.
void ComputeFraction(const velm::PairStatus& s, CardProgress& p) {
  // Bytes come first because they follow large files, which a file count would show as standing
  // still. Done can exceed total, so the fraction is capped: 150 of 100 bytes gives 1.0.
  if (s.bytesTotal > 0) {
    p.determinate = true;
    p.fraction = std::min(static_cast<double>(s.bytesDone) / static_cast<double>(s.bytesTotal), 1.0);
  } else if (s.filesTotal > 0) {
    p.determinate = true;
    p.fraction = std::min(static_cast<double>(s.filesDone) / static_cast<double>(s.filesTotal), 1.0);
  }
}

// Builds the bar's fill and one line of text: elapsed time, estimated rest and current item, each
// left out when it is not known. Without a start time the item stands alone.
CardProgress ComputeProgress(const velm::PairStatus& s, const CString& itemText, std::int64_t nowMs) {
  CardProgress p;
  p.fill = s.paused ? kCardProgressFillPaused : kCardProgressFill;
  ComputeFraction(s, p);
  CString text;
  if (s.runStartMs > 0) {
    // The clock stands still while the run is paused.
    const std::int64_t until = s.pausedAtMs > 0 ? std::min(s.pausedAtMs, nowMs) : nowMs;
    p.elapsedMs = until > s.runStartMs ? until - s.runStartMs : 0;
    // Paused time comes off, and neither value may go below 0. A start at 10000, a pause at 70000,
    // 20000 paused and a clock at 100000 give 70000 - 10000 - 20000 = 40000 ms.
    p.elapsedMs = std::max<std::int64_t>(0, p.elapsedMs - std::max<std::int64_t>(0, s.runPausedMs));
    text = GetLangText(L"Laufzeit", L"Elapsed") + L": " + FormatDuration(p.elapsedMs);
    // Done can pass total while a file grows during its copy: the
    // difference is taken in floating point so that it goes negative
    // (no rest) instead of wrapping around.
    const double elapsed = static_cast<double>(p.elapsedMs);
    // The rest assumes the average speed so far: 300 of 1200 bytes after 30000 ms gives 900 *
    // 30000 / 300 = 90000 ms. Nothing is estimated in the first 500 ms. While no byte is done the
    // file counts are used, and the tests for done above 0 also keep the division from meeting a
    // zero.
    if (p.elapsedMs > 500 && s.bytesTotal > 0 && s.bytesDone > 0) {
      p.restMs = ToDurationMs((static_cast<double>(s.bytesTotal) - static_cast<double>(s.bytesDone)) * elapsed /
                              static_cast<double>(s.bytesDone));
    } else if (p.elapsedMs > 500 && s.filesTotal > 0 && s.filesDone > 0) {
      p.restMs = ToDurationMs((static_cast<double>(s.filesTotal) - static_cast<double>(s.filesDone)) * elapsed /
                              static_cast<double>(s.filesDone));
    }
    if (p.restMs >= 0) text += kSeparator + GetLangText(L"Rest", L"ETA") + L": ~" + FormatDuration(p.restMs);
  }
  if (!itemText.IsEmpty()) {
    if (!text.IsEmpty()) text += kSeparator;
    text += itemText;
  }
  p.text = text;
  return p;
}

// Leaves enabled and clickable as CardButton sets them; ComputeJobCard changes them afterwards for
// the preview and the delete confirmation.
CardButton Button(CString text, int action, bool primary, CardFont font) {
  CardButton b;
  b.text = std::move(text);
  b.action = action;
  b.primary = primary;
  b.font = font;
  return b;
}

// The rectangles and the model's buttons share the kCardButton indices. A button that is not
// clickable adds no area, so a click on it finds no action.
void AppendHits(const JobCardModel& model, const CRect (&rects)[4], int nJob, std::vector<CardHitRect>& hitRects) {
  for (int k = 0; k < 4; ++k) {
    if (model.buttons[k].clickable) hitRects.push_back(CardHitRect{rects[k], model.buttons[k].action, nJob});
  }
}

}  // namespace

// Carbon is the one dark look in these colour functions; every other look gets the light colours.
COLORREF GetCardsWindowBackground(UINT nApplicationLook) {
  return nApplicationLook == ID_APPLOOK_CARBON ? RGB(0x1E, 0x1E, 0x1E) : RGB(0xF5, 0xF6, 0xF8);
}

CardInk GetCardInk(UINT nApplicationLook) {
  // The values are assigned by position, so both lists have to keep the same order; the constants'
  // names in the light list tell which is which.
  if (nApplicationLook == ID_APPLOOK_CARBON)
    return {RGB(0xF0, 0xF0, 0xF0),
            RGB(0xD4, 0xD4, 0xD4),
            RGB(0xB4, 0xB4, 0xB4),
            RGB(0xE0, 0xE0, 0xE0),
            {RGB(0x3F, 0x3F, 0x3F), RGB(0x50, 0x50, 0x50)},
            {RGB(0x2B, 0x2B, 0x2B), RGB(0x3F, 0x3F, 0x3F)},
            RGB(0xC0, 0xC0, 0xC0)};
  return {kCardTitleText,     kCardPathText,  kCardInfoText,     kCardProgressText,
          kCardProgressTrack, kCardEmptyBack, kCardEmptyBodyText};
}

// The light fill itself serves as the key for its dark partner, so callers keep light colours in
// the model and convert when they paint. A fill that matches none of the three, such as the idle
// one, gets the plain dark surface.
CardFill GetCardFillInLook(const CardFill& light, UINT nApplicationLook) {
  if (nApplicationLook != ID_APPLOOK_CARBON) return light;
  // The dark page's raised surface, tinted as the light backs are, with
  // the same borders that mark a running or queued card.
  if (light == kCardBackRunningPaused) return {RGB(0x36, 0x2E, 0x24), light.border};
  if (light == kCardBackRunning) return {RGB(0x22, 0x30, 0x3E), RGB(0x4C, 0xA3, 0xFF)};
  if (light == kCardBackQueued) return {RGB(0x2A, 0x30, 0x38), RGB(0x5C, 0x7C, 0xA0)};
  return {RGB(0x2B, 0x2B, 0x2B), RGB(0x3F, 0x3F, 0x3F)};
}

// Works like GetCardFillInLook, by comparing with the light colours; grey falls through to the
// last line.
CardStatusColors GetStatusColorsInLook(const CardStatusColors& light, UINT nApplicationLook) {
  if (nApplicationLook != ID_APPLOOK_CARBON) return light;
  // Dark badges with light text of the status's hue; the accent bar keeps
  // its colour, which stands out on the dark surface as on the light one.
  if (light == kCardOrange) return {light.accent, RGB(0x4A, 0x30, 0x18), RGB(0xFF, 0xB8, 0x7A)};
  if (light == kCardRed) return {light.accent, RGB(0x4E, 0x20, 0x1C), RGB(0xFF, 0x9C, 0x90)};
  if (light == kCardBlue) return {RGB(0x4C, 0xA3, 0xFF), RGB(0x1A, 0x34, 0x4C), RGB(0x9C, 0xCC, 0xFF)};
  if (light == kCardGreen) return {RGB(0x3C, 0xB0, 0x3C), RGB(0x1C, 0x3A, 0x20), RGB(0x9C, 0xDC, 0xA0)};
  return {light.accent, RGB(0x3C, 0x3F, 0x44), RGB(0xD4, 0xD8, 0xDE)};
}

// Disabled outranks everything, then primary, then the look. Primary buttons are the same blue in
// both looks. Pressed outranks hovered for the fill, as both are usually true during a click.
CardButtonColors GetCardButtonColors(bool bPrimary, bool bHovered, bool bPressed, bool bEnabled,
                                     UINT nApplicationLook) {
  const bool dark = nApplicationLook == ID_APPLOOK_CARBON;
  if (!bEnabled) {
    if (dark) return {RGB(0x2B, 0x2B, 0x2B), RGB(0x50, 0x50, 0x50), RGB(0x8C, 0x8C, 0x8C)};
    return {RGB(0xF4, 0xF6, 0xF8), RGB(0xDA, 0xDE, 0xE4), RGB(0x9A, 0xA0, 0xA8)};
  }
  if (bPrimary) {
    const COLORREF c = bPressed ? RGB(0x00, 0x52, 0x9B) : bHovered ? RGB(0x00, 0x76, 0xD6) : RGB(0x00, 0x5A, 0x9E);
    return {c, c, RGB(0xFF, 0xFF, 0xFF)};
  }
  if (dark) {
    const COLORREF fill = bPressed ? RGB(0x55, 0x55, 0x55) : bHovered ? RGB(0x4A, 0x4A, 0x4A) : RGB(0x33, 0x33, 0x33);
    return {fill, RGB(0x7A, 0x7A, 0x7A), RGB(0xF0, 0xF0, 0xF0)};
  }
  const COLORREF fill = bPressed ? RGB(0xE5, 0xEA, 0xF0) : bHovered ? RGB(0xF2, 0xF5, 0xF9) : RGB(0xFF, 0xFF, 0xFF);
  // The border follows the hover state alone, so a button held down with the pointer moved away
  // gets its normal border back.
  const COLORREF border = bHovered ? RGB(0x96, 0xA0, 0xAC) : RGB(0xC4, 0xCA, 0xD2);
  return {fill, border, RGB(0x20, 0x24, 0x2A)};
}

// Decides the card's state first, since the note, background, buttons and counts all depend on it.
// The effective options must already be the job's merged over the defaults. Both status and
// newestRun may be null, for a job the engine does not know or one without a recorded run.
JobCardModel ComputeJobCard(const velm::BackupJob& job, const velm::MirrorOptions& effective,
                            const velm::PairStatus* status, float rate, velm::EngineState engine, std::int64_t nowMs,
                            const velm::RunRecord* newestRun) {
  JobCardModel m;
  const velm::PairStatus* s = status;
  const bool engineOn = engine != velm::EngineState::Stopped;
  // Running and Queued both need this, so a Running card always has a status; the later uses of *s
  // in the Running branches rest on that.
  const bool usable = engineOn && s != nullptr && !s->disabled;
  if (usable && IsRunningStatus(*s))
    m.state = CardState::Running;
  else if (usable && (s->queuePos > 0 || s->pending))
    m.state = CardState::Queued;
  // A paused engine marks only a running card as paused; an idle or queued card needs its own
  // status to say so.
  m.paused = s != nullptr && (s->paused || (m.state == CardState::Running && engine == velm::EngineState::Paused));

  const LastRun last = ComputeLastRun(s, newestRun);
  StatusLook look = ComputeStatus(job, s, engine, last);
  m.statusText = look.text;
  m.colors = look.colors;

  if (s != nullptr) {
    // An item is shown whenever the engine names one, a folder only during a run. An error goes
    // into the note only when there is no item text, so old trouble does not stand beside current
    // work.
    if (!s->currentItem.empty())
      m.itemText = GetLangText(L"Datei: ", L"File: ") + CString(s->currentItem);
    else if (m.state == CardState::Running && !s->currentFolder.empty())
      m.itemText = GetLangText(L"Ordner: ", L"Folder: ") + CString(s->currentFolder);
    // The missing password is the card's status already.
    if (m.itemText.IsEmpty() && s->errorCode != 0 && s->errorCode != velm::kZipPasswordMissingError) {
      m.noteText.Format(L"%s: %s", GetLangText(L"Fehler", L"Error"),
                        velm::ErrorText(static_cast<std::uint32_t>(s->errorCode), s->errorPath, std::wstring()));
    }
  }
  // Held deletions say why they were held, first: the user decides on them.
  if (m.state != CardState::Running && s != nullptr && s->guardTripped && engineOn && !s->disabled && !s->paused) {
    const CString reason = FormatGuardReason(GuardOfStatus(*s, effective));
    if (!reason.IsEmpty()) m.noteText = m.noteText.IsEmpty() ? reason : reason + kSeparator + m.noteText;
  }
  if (m.state != CardState::Running && last.conflicts > 0) {
    if (!m.noteText.IsEmpty()) m.noteText += kSeparator;
    m.noteText += CString(velm::ConflictCountText(last.conflicts));
  }
  if (s != nullptr) {
    // NaN and infinity are refused first. The cap lies below 2^64, about 1.845e19, because a float
    // can hold far larger values and casting those to a 64-bit integer is undefined.
    if (std::isfinite(rate) && rate > kCardMinShownRate) {
      if (!m.noteText.IsEmpty()) m.noteText += kSeparator;
      const double whole = std::min<double>(rate, 1.8e19);
      m.noteText += FormatSize(static_cast<std::uint64_t>(whole)) + L"/s";
    }
  }

  switch (m.state) {
    case CardState::Running:
      m.background = m.paused ? kCardBackRunningPaused : kCardBackRunning;
      break;
    case CardState::Queued:
      m.background = kCardBackQueued;
      break;
    case CardState::Idle:
      m.background = kCardBackIdle;
      break;
  }

  CardButton& a = m.buttons[kCardButtonA];
  CardButton& x = m.buttons[kCardButtonX];
  switch (m.state) {
    case CardState::Running:
      a = Button(m.paused ? GetLangText(L"Fortsetzen", L"Resume") : GetLangText(L"Pausieren", L"Pause"),
                 CardActionPause, true, CardFont::Bold);
      x = Button(GetLangText(L"Sicherung abbrechen", L"Cancel backup"), CardActionCancel, false, CardFont::Normal);
      break;
    case CardState::Queued:
      // Leaving the queue and stopping a run send the same action, so the receiver has to tell the
      // two apart by the backup's state.
      a = Button(GetLangText(L"Aus Warteschlange entfernen", L"Remove from queue"), CardActionCancel, false,
                 CardFont::Normal);
      x = Button(GetLangText(L"Sicherung bearbeiten", L"Edit backup"), CardActionEdit, false, CardFont::Normal);
      break;
    case CardState::Idle:
      // Two labels for one action: CardActionStart is sent whether or not the engine is on.
      a = Button(engineOn && job.pair.enabled ? GetLangText(L"Jetzt abgleichen", L"Sync now")
                                              : GetLangText(L"Sicherung starten", L"Start backup"),
                 CardActionStart, true, CardFont::Bold);
      x = Button(GetLangText(L"Sicherung bearbeiten", L"Edit backup"), CardActionEdit, false, CardFont::Normal);
      break;
  }
  // No preview of a backup while it runs.
  CardButton& p = m.buttons[kCardButtonP];
  p = Button(GetLangText(L"Vorschau anzeigen", L"Show preview"), CardActionPreview, false, CardFont::Normal);
  p.enabled = p.clickable = m.state != CardState::Running;
  CardButton& d = m.buttons[kCardButtonD];
  // The button is present on every card and comes alive, as a primary one, while deletions are
  // held. Unlike the note, it does not ask whether the engine is on or a run is under way.
  const bool guard = s != nullptr && s->guardTripped;
  d = Button(GetLangText(L"Löschungen bestätigen", L"Confirm deletes"), CardActionConfirmDeletes, guard,
             CardFont::Normal);
  d.enabled = d.clickable = guard;

  // The counts of the newest run: the one under way, else the last that
  // ended; an earlier run's errors are no errors of this one.
  std::int32_t copied = last.copied, deleted = last.deleted, failed = last.errors;
  if (m.state == CardState::Running) {
    copied = s->runCopied;
    deleted = s->runDeleted;
    failed = s->runFailed;
  }
  m.title = job.name.IsEmpty() ? GetLangText(L"(Unbenannt)", L"(Unnamed)") : job.name;
  m.pathLine = (job.pair.src.empty() ? GetLangText(L"(keine Quelle)", L"(no source)") : CString(job.pair.src)) +
               L"  \u2192  " +
               (job.pair.dst.empty() ? GetLangText(L"(kein Ziel)", L"(no target)") : CString(job.pair.dst));
  // The arguments are shared by both languages, so the two formats must keep their placeholders in
  // the same order and of the same types.
  m.infoLine.Format(GetLangText(L"%s  \u00B7  %s  \u00B7  Letzter Abgleich: %s  \u00B7  Kopiert: %d  \u00B7  "
                                L"Gelöscht: %d  \u00B7  Fehler: %d",
                                L"%s  \u00B7  %s  \u00B7  Last sync: %s  \u00B7  Copied: %d  \u00B7  "
                                L"Deleted: %d  \u00B7  Errors: %d"),
                    KindText(job, effective), velm::ScheduleText(effective), FormatDateTime(last.endMs), copied,
                    deleted, failed);
  // A running card shows its progress where the note would go: the note
  // closes its info line instead. Every other card has the note line, and
  // the note is not said twice.
  if (m.state == CardState::Running && !m.noteText.IsEmpty()) m.infoLine += kSeparator + m.noteText;

  if (m.state == CardState::Running) {
    m.progress = ComputeProgress(*s, m.itemText, nowMs);
    // ComputeProgress sees only the backup's own pause; a pause of the whole engine is added here.
    if (m.paused) m.progress.fill = kCardProgressFillPaused;
  }
  return m;
}

// The lists run parallel to jobs by index. A status or run list that is too short gives null, a
// short rate list 0, so a project that has just gained a backup still gets a card for it.
std::vector<JobCardModel> ComputeJobCards(const std::vector<velm::BackupJob>& jobs, const velm::MirrorOptions& defaults,
                                          const std::vector<velm::PairStatus>& status, const std::vector<float>& rates,
                                          velm::EngineState engine, std::int64_t nowMs,
                                          const std::vector<velm::RunRecord>& newestRuns) {
  std::vector<JobCardModel> cards;
  cards.reserve(jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const velm::PairStatus* s = i < status.size() ? &status[i] : nullptr;
    const float rate = i < rates.size() ? rates[i] : 0.0f;
    // A record with neither a start nor an end stands for a backup without a run, which lets the
    // caller keep its list parallel to the jobs.
    const velm::RunRecord* newest =
        i < newestRuns.size() && (newestRuns[i].startMs != 0 || newestRuns[i].endMs != 0) ? &newestRuns[i] : nullptr;
    cards.push_back(
        ComputeJobCard(jobs[i], velm::EffectiveOptions(defaults, jobs[i].pair), s, rate, engine, nowMs, newest));
  }
  return cards;
}

// Returns the first record that is not a failed start, so the history has to be sorted newest
// first. The pointer leads into the caller's vector and is valid only while that stays unchanged.
const velm::RunRecord* NewestStartedRun(const std::vector<velm::RunRecord>& history) {
  for (const velm::RunRecord& run : history)
    if (!run.startFailed) return &run;
  return nullptr;
}

// Fills each row with as many parts as fit and starts a new row at a separator, which is dropped
// there. With parts of 40, 30 and 50, separators of 10 and a width of 100, the first two join to
// 80; the third would make 140 and gets its own row.
std::vector<CString> WrapCardText(const CString& text, int nWidth, CardFont font, const CardTextMeasure& measure) {
  std::vector<CString> rows;
  if (text.IsEmpty()) return rows;
  const auto fits = [&](const CString& t) { return measure(t, font) <= nWidth; };
  // The test for an empty measure must come first, since fits calls it. A width below 1 asks for
  // no wrapping at all, which LayoutJobCard uses for very narrow columns.
  if (!measure || nWidth < 1 || fits(text)) {
    rows.push_back(text);
    return rows;
  }
  std::vector<CString> parts;
  const int sepLength = static_cast<int>(std::char_traits<wchar_t>::length(kSeparator));
  // Cuts the text at every separator; the piece after the last one ends the loop.
  for (int start = 0;;) {
    const int at = text.Find(kSeparator, start);
    if (at < 0) {
      parts.push_back(text.Mid(start));
      break;
    }
    parts.push_back(text.Mid(start, at - start));
    start = at + sepLength;
  }
  CString row;
  for (const CString& part : parts) {
    const CString joined = row.IsEmpty() ? part : row + kSeparator + part;
    if (fits(joined)) {
      row = joined;
      continue;
    }
    if (!row.IsEmpty()) rows.push_back(row);
    row.Empty();
    if (fits(part)) {
      row = part;
      continue;
    }
    // Too wide on its own: broken at its blanks.
    for (int start = 0; start <= part.GetLength();) {
      // The last word ends at the part's length, which puts start one past it and ends the loop.
      // Several blanks in a row give empty words, which are skipped.
      int end = part.Find(L' ', start);
      if (end < 0) end = part.GetLength();
      const CString word = part.Mid(start, end - start);
      start = end + 1;
      if (word.IsEmpty()) continue;
      const CString longer = row.IsEmpty() ? word : row + L" " + word;
      // A single word wider than the row, such as a long path, still goes in whole; that row
      // exceeds nWidth and has to be cut when drawn.
      if (row.IsEmpty() || fits(longer)) {
        row = longer;
      } else {
        rows.push_back(row);
        row = word;
      }
    }
  }
  // The last row is still open here. It also stays open after a part broken at its blanks, so the
  // next part may continue on it.
  if (!row.IsEmpty()) rows.push_back(row);
  return rows;
}

// Measures from the card's right edge and top; its left and bottom are not read. For a card from 0
// to 800 at 96 DPI the wide column spans 418 to 618 and the narrow one 626 to 786, with rows at 16
// to 46 and 54 to 84.
void GetCardButtonRects(const CRect& card, UINT nDpi, CRect (&rects)[4]) {
  const int top = card.top;
  const int colR = card.right - Px(14, nDpi);
  const int colL = colR - Px(160, nDpi) - Px(8, nDpi);
  const int wideLeft = colL - Px(200, nDpi);
  const int narrowLeft = colR - Px(160, nDpi);
  const int row1Top = top + Px(16, nDpi), row1Bottom = top + Px(46, nDpi);
  const int row2Top = top + Px(54, nDpi), row2Bottom = top + Px(84, nDpi);
  rects[kCardButtonA] = CRect(wideLeft, row1Top, colL, row1Bottom);
  rects[kCardButtonX] = CRect(wideLeft, row2Top, colL, row2Bottom);
  rects[kCardButtonP] = CRect(narrowLeft, row1Top, colR, row1Bottom);
  rects[kCardButtonD] = CRect(narrowLeft, row2Top, colR, row2Bottom);
}

// Of the given card only the left, top and right count; the height results from the wrapped rows
// and comes back in l.card. The tick moves the bar of a run without totals and changes nothing
// else.
JobCardLayout LayoutJobCard(const JobCardModel& model, const CRect& card, UINT nDpi, const CardTextMeasure& measure,
                            std::uint64_t tickMs) {
  JobCardLayout l;
  const int L = card.left, T = card.top;
  GetCardButtonRects(card, nDpi, l.buttons);
  // The same steps as in GetCardButtonRects, so that the text column ends 14 px (scaled) before
  // the buttons at every DPI. A card from 0 to 800 at 96 DPI has its text from 18 to 404.
  const int colR = card.right - Px(14, nDpi);
  const int colL = colR - Px(160, nDpi) - Px(8, nDpi);
  l.textLeft = L + Px(18, nDpi);
  l.textRight = colL - Px(200, nDpi) - Px(14, nDpi);

  // The name leaves 130 px for the badge and is cut with an ellipsis.
  const int aw = l.textRight - l.textLeft;
  const int titleRoom = std::max(Px(80, nDpi), aw - Px(130, nDpi));
  const int titleWidth = std::min(titleRoom, measure ? measure(model.title, CardFont::Title) : 0);
  l.title = CRect(l.textLeft, T + Px(12, nDpi), l.textLeft + titleWidth, T + Px(36, nDpi));
  const int badgeLeft = l.title.right + Px(10, nDpi);
  const int tw = measure ? measure(model.statusText, CardFont::Small) : 0;
  l.badge = CRect(badgeLeft, T + Px(14, nDpi), badgeLeft + tw + Px(16, nDpi), T + Px(34, nDpi));
  // A badge that would pass the text column is left out whole. With the column ending at 404 and
  // the badge starting at 284, a text of 60 ends at 360 and shows; one of 120 ends at 420 and does
  // not.
  l.badgeShown = l.badge.right <= l.textRight;

  l.pathLine = CRect(l.textLeft, T + Px(42, nDpi), l.textRight, T + Px(62, nDpi));
  // A column too narrow for a few words keeps its lines whole, cut.
  const int wrapWidth = aw >= Px(80, nDpi) ? aw : 0;
  l.rowStep = Px(kCardRowStep, nDpi);
  l.infoRows = WrapCardText(model.infoLine, wrapWidth, CardFont::Small, measure);
  // The first row is part of the design's height, so three rows add two steps. The maximum covers
  // an empty list.
  const int extra = l.rowStep * std::max(0, static_cast<int>(l.infoRows.size()) - 1);
  l.infoLine = CRect(l.textLeft, T + Px(66, nDpi), l.textRight, T + Px(84, nDpi) + extra);
  const CRect lowerLine(l.textLeft, T + Px(87, nDpi) + extra, l.textRight, T + Px(107, nDpi) + extra);
  // The card grows by as much as its last line ends below the design's
  // lower line.
  const auto finish = [&](int lastBottom) {
    const int grown = std::max(0, lastBottom - (T + Px(107, nDpi)));
    l.card = CRect(card.left, T, card.right, T + Px(kCardHeight, nDpi) + grown);
    const int accentLeft = L + Px(1, nDpi), accentTop = T + Px(10, nDpi);
    l.accent = CRect(accentLeft, accentTop, accentLeft + Px(4, nDpi), accentTop + l.card.Height() - Px(20, nDpi));
    return l;
  };

  if (model.state != CardState::Running) {
    // Without a note, further info rows use the note's empty place first: the card grows only once
    // they end below 107.
    if (model.noteText.IsEmpty()) return finish(l.infoLine.bottom);
    l.noteRows = WrapCardText(model.noteText, wrapWidth, CardFont::Small, measure);
    l.noteLine = lowerLine;
    l.noteLine.bottom += l.rowStep * std::max(0, static_cast<int>(l.noteRows.size()) - 1);
    return finish(l.noteLine.bottom);
  }
  // A third of the text column, held between 90 and 200 px (scaled): a column of 386 gives a bar
  // of 128.
  const int bw = std::min(std::max(aw / 3, Px(90, nDpi)), Px(200, nDpi));
  const int barTop = lowerLine.top + Px(6, nDpi), barBottom = lowerLine.top + Px(14, nDpi);
  l.progressTrack = CRect(l.textLeft, barTop, l.textLeft + bw, barBottom);
  if (model.progress.determinate) {
    const double fraction = std::clamp(model.progress.fraction, 0.0, 1.0);
    // At least 6 px (scaled) are filled, so that a run that has just begun shows some colour.
    const int w = std::max(static_cast<int>(fraction * bw), Px(6, nDpi));
    l.progressFill = CRect(l.textLeft, barTop, l.textLeft + w, barBottom);
  } else {
    // Back and forth along the bar; the page repaints every 500 ms.
    const int segment = bw / 3;
    int travel = bw - segment;
    // Keeps the divisor in the next line from becoming 0.
    if (travel < 2) travel = 1;
    // One pixel every 25 ms, out and back. A bar of 128 has a segment of 42 and a travel of 86, so
    // the cycle is 172 steps; step 100 lies on the way back, at 172 - 100 = 72.
    const auto t = static_cast<int>((tickMs / 25) % static_cast<std::uint64_t>(2 * travel));
    const int offset = t <= travel ? t : 2 * travel - t;
    l.progressFill = CRect(l.textLeft + offset, barTop, l.textLeft + offset + segment, barBottom);
  }
  if (!model.progress.text.IsEmpty())
    l.progressText = CRect(l.textLeft + bw + Px(10, nDpi), lowerLine.top, l.textRight, lowerLine.bottom);
  // The progress line is a single row, so only wrapped info rows can make a running card taller.
  return finish(lowerLine.bottom);
}

// Heights and placement must both use this width, since the width decides how many rows a text
// takes. It stops shrinking at 260 px (scaled), where the card becomes wider than the window.
int GetJobCardWidth(int nClientWidth, UINT nDpi) { return std::max(Px(260, nDpi), nClientWidth - Px(6, nDpi)); }

// Runs the full layout and keeps its height, so measured and painted heights cannot drift apart.
int ComputeJobCardHeight(const JobCardModel& card, int nCardWidth, UINT nDpi, const CardTextMeasure& measure) {
  return LayoutJobCard(card, CRect(0, 0, nCardWidth, 0), nDpi, measure, 0).card.Height();
}

std::vector<int> ComputeJobCardHeights(const std::vector<JobCardModel>& cards, int nCardWidth, UINT nDpi,
                                       const CardTextMeasure& measure) {
  std::vector<int> heights;
  heights.reserve(cards.size());
  for (const JobCardModel& card : cards) heights.push_back(ComputeJobCardHeight(card, nCardWidth, nDpi, measure));
  return heights;
}

void AppendCardHitRects(const JobCardModel& model, const JobCardLayout& layout, int nJob,
                        std::vector<CardHitRect>& hitRects) {
  AppendHits(model, layout.buttons, nJob, hitRects);
}

// For cards of the design's height, without wrapped rows. A negative count gives no cards.
std::vector<CardPlacement> PlaceJobCards(const CSize& client, UINT nDpi, int nCount, int nScrollPos) {
  return PlaceJobCards(
      client, nDpi, std::vector<int>(static_cast<std::size_t>(std::max(0, nCount)), Px(kCardHeight, nDpi)), nScrollPos);
}

// Returns just the cards that touch the visible area, in client coordinates. With heights of 120,
// a gap of 10 and a scroll position of 250, card 0 ends at -130 and is skipped, card 1 ends at
// exactly 0 and is kept, and card 2 starts at 10.
std::vector<CardPlacement> PlaceJobCards(const CSize& client, UINT nDpi, const std::vector<int>& heights,
                                         int nScrollPos) {
  std::vector<CardPlacement> placed;
  if (client.cx <= 0 || client.cy <= 0) return placed;
  const int width = GetJobCardWidth(static_cast<int>(client.cx), nDpi);
  // Summed in 64 bits, so that many tall cards cannot overflow; only positions near the window are
  // narrowed to LONG.
  long long top = -static_cast<long long>(nScrollPos);
  for (std::size_t i = 0; i < heights.size(); ++i) {
    const int height = heights[i];
    if (top > client.cy) break;  // every later card lies lower still
    if (top + height >= 0)
      placed.push_back(
          CardPlacement{static_cast<int>(i), CRect(0, static_cast<LONG>(top), width, static_cast<LONG>(top + height))});
    top += static_cast<long long>(height) + Px(kCardGap, nDpi);
  }
  return placed;
}

std::vector<CardHitRect> ComputeCardsHitRects(const std::vector<JobCardModel>& cards, const CSize& client, UINT nDpi,
                                              int nScrollPos, const CardTextMeasure& measure) {
  std::vector<CardHitRect> hits;
  if (client.cx <= 0 || client.cy <= 0) return hits;
  // Without cards the one area is the button of the empty state, with -1 as its job because it
  // belongs to none.
  if (cards.empty()) {
    hits.push_back(CardHitRect{LayoutEmptyState(client, nDpi).button, CardActionConfigure, -1});
    return hits;
  }
  // Without a measure every card gets the design's height, which matches the painted page only as
  // long as no text wraps into extra height.
  const std::vector<int> heights =
      measure ? ComputeJobCardHeights(cards, GetJobCardWidth(static_cast<int>(client.cx), nDpi), nDpi, measure)
              : std::vector<int>(cards.size(), Px(kCardHeight, nDpi));
  for (const CardPlacement& place : PlaceJobCards(client, nDpi, heights, nScrollPos)) {
    CRect rects[4];
    // Buttons hang from the card's top, so a card's own height does not move them; it moves the
    // cards below.
    GetCardButtonRects(place.rect, nDpi, rects);
    AppendHits(cards[static_cast<std::size_t>(place.job)], rects, place.job, hits);
  }
  return hits;
}

// The first match wins. PtInRect leaves out the right and bottom edges. A point on no area gives
// CardActionNone and job -1, so callers can test the action without a separate flag.
CardHitRect CardHitTest(const std::vector<CardHitRect>& hitRects, const CPoint& pt) {
  for (const CardHitRect& h : hitRects) {
    if (h.rect.PtInRect(pt)) return h;
  }
  return CardHitRect{CRect(), CardActionNone, -1};
}

int GetCardsContentHeight(int nCount, UINT nDpi) {
  // Room for the empty state, whose card ends at 196.
  if (nCount <= 0) return Px(220, nDpi);
  return Px(8, nDpi) + nCount * Px(kCardHeight, nDpi) + (nCount - 1) * Px(kCardGap, nDpi);
}

// Agrees with the overload above when every height is the design's. The sum is made in 64 bits and
// held at the largest int, since a wrapped negative height would upset the scroll range.
int GetCardsContentHeight(const std::vector<int>& heights, UINT nDpi) {
  if (heights.empty()) return Px(220, nDpi);
  long long total = Px(8, nDpi) + static_cast<long long>(heights.size() - 1) * Px(kCardGap, nDpi);
  for (int h : heights) total += h;
  return static_cast<int>(std::min<long long>(total, std::numeric_limits<int>::max()));
}

// Centres a card of at most 660 px (scaled) without regard to scrolling. A client 1000 wide at 96
// DPI puts the card at 170 and the button from 194 to 379; a client 400 wide gets a card of 396 at
// 2.
EmptyStateLayout LayoutEmptyState(const CSize& client, UINT nDpi) {
  EmptyStateLayout e;
  const int w = std::min(Px(660, nDpi), static_cast<int>(client.cx) - Px(4, nDpi));
  const int x0 = std::max(0, (static_cast<int>(client.cx) - w) / 2);
  e.card = CRect(x0, Px(12, nDpi), x0 + w, Px(196, nDpi));
  const int accentLeft = x0 + Px(1, nDpi), accentTop = Px(24, nDpi);
  e.accent = CRect(accentLeft, accentTop, accentLeft + Px(4, nDpi), accentTop + Px(160, nDpi));
  e.title = CRect(x0 + Px(24, nDpi), Px(34, nDpi), x0 + w - Px(24, nDpi), Px(60, nDpi));
  e.body = CRect(x0 + Px(24, nDpi), Px(66, nDpi), x0 + w - Px(24, nDpi), Px(120, nDpi));
  e.button = CRect(x0 + Px(24, nDpi), Px(144, nDpi), x0 + Px(209, nDpi), Px(178, nDpi));
  return e;
}

EmptyStateTexts GetEmptyStateTexts() {
  return {GetLangText(L"Noch keine Sicherung eingerichtet", L"No backup configured yet"),
          GetLangText(L"Legen Sie unter \"Sicherungen einrichten\" einen Quell- und Zielordner fest, um Ihre erste "
                      L"Sicherung zu starten.",
                      L"Choose source and target folders under \"Configure Backups\" to start your first backup."),
          GetLangText(L"Sicherung einrichten...", L"Configure backup...")};
}

// The same three blues as a primary button in GetCardButtonColors, with pressed ahead of hovered;
// a change to one set should be made to both.
COLORREF GetEmptyStateButtonFill(int nHoverAction, int nPressedAction) {
  if (nPressedAction == CardActionConfigure) return RGB(0x00, 0x52, 0x9B);
  if (nHoverAction == CardActionConfigure) return RGB(0x00, 0x76, 0xD6);
  return RGB(0x00, 0x5A, 0x9E);
}
