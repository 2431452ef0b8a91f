/*
 * Edits the default options of a backup in a modal dialog and converts between a MirrorOptions
 * value and the texts, ticks and list selections on screen. One table of rows drives both the
 * geometry and the creation of the controls, and both count the control ids up through it in step.
 * Opening creates the controls, fills them and reads them straight back as a snapshot. Saving
 * compares the controls with that snapshot, so a text the user left alone keeps its stored value,
 * even where the text shows it rounded. The caller's options change only when the dialog ends with
 * OK.
 */
#include "pages/BackupDefaultsDlg.h"

#include <dlfcn.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/scrolwin.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "engine/Patterns.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/WxText.h"
#include "framework/util/LangText.h"
#include "resources/ResourceTemplates.h"

namespace {

// Takes the English text first, as the tables below store their pairs, and swaps the two for
// GetLangText, which wants the German first.
CString Lang(const wchar_t* pszEnglish, const wchar_t* pszGerman) { return GetLangText(pszGerman, pszEnglish); }

CString IntText(long long v) {
  CString s;
  s.Format(L"%lld", v);
  return s;
}

// ------------------------------------------------------------- the rows

enum class RowKind {
  Combo,          // label, drop-down list
  FullCheck,      // a check box over the whole width
  EditPair,       // label, two numeric fields
  EditPairCheck,  // label, two fields, a check box
  Edit,           // label, one numeric field
  Pattern,        // label, a pattern field over the control column
};

// One line of the form. It holds no control ids: they follow from the row's place in the table,
// counted up from IDC_DEF_FIRST, so inserting or moving a row shifts the ids of the rows behind
// it.
struct Row {
  RowKind kind;
  bool advanced;
  const wchar_t* en;  // the label, or the full-width check box's text
  const wchar_t* de;
  const wchar_t* checkEn = nullptr;  // the check box at the row's end
  const wchar_t* checkDe = nullptr;
};

// The order is binding. The first eight rows are the everyday ones and use 18 ids
// (2+1+2+3+2+4+2+2); the rows behind them form the area that the toggle shows and hides.
const Row kRows[] = {
    {RowKind::Combo, false, L"Mode:", L"Betriebsart:"},
    {RowKind::FullCheck, false, L"Delete extra files in target", L"Überzählige Dateien im Ziel löschen"},
    {RowKind::Combo, false, L"Delete mode:", L"Löschmodus:"},
    {RowKind::EditPair, false, L"Keep versions (days / count):", L"Versionen behalten (Tage / Stände):"},
    {RowKind::Combo, false, L"Schedule:", L"Zeitplan:"},
    {RowKind::EditPairCheck, false, L"Interval (min) / Daily (HH:MM):", L"Intervall (Min.) / Täglich (HH:MM):",
     L"Not on battery", L"Nicht im Akkubetrieb"},
    {RowKind::Combo, false, L"Speed:", L"Geschwindigkeit:"},
    {RowKind::Pattern, false, L"Excludes (patterns):", L"Ausnahmen (Muster):"},
    {RowKind::Combo, true, L"Conflicts (two-way):", L"Konflikte (Zwei-Wege):"},
    {RowKind::EditPair, true, L"Delete guard (max files / %):", L"Löschschutz (Max. Dateien / %):"},
    {RowKind::Pattern, true, L"Includes (patterns):", L"Einschlüsse (Muster):"},
    {RowKind::EditPairCheck, true, L"Size MB (min / max):", L"Größe MB (Min / Max):", L"Skip hidden",
     L"Versteckte auslassen"},
    {RowKind::EditPairCheck, true, L"Age days (older / newer):", L"Alter Tage (älter / neuer):", L"Skip system",
     L"Systemdateien auslassen"},
    {RowKind::EditPairCheck, true, L"Retries / Wait (s):", L"Wiederholungen / Wartezeit (s):", L"Ignore DST shift",
     L"Sommerzeit (1h) ignorieren"},
    {RowKind::Edit, true, L"Time tolerance (sec):", L"Zeittoleranz (Sek.):"},
    {RowKind::FullCheck, true, L"Verify checksum after copy (SHA-256)", L"Prüfsumme nach Kopie (SHA-256)"},
    {RowKind::FullCheck, true, L"Compare file content (SHA-256)", L"Dateiinhalt prüfen (SHA-256)"},
    {RowKind::FullCheck, true, L"Copy ACL and folder attributes", L"Zugriffsrechte (ACL) und Ordnerattribute kopieren"},
    {RowKind::FullCheck, true, L"Use shadow copy (VSS) for locked files (not available on Linux)",
     L"Schattenkopie (VSS) für gesperrte Dateien verwenden (unter Linux nicht verfügbar)"},
};

// The ids of a row in creation order: the label first (when it has one).
int IdsOfRow(const Row& r) {
  // The counts must match the number of rectangles ComputeDefaultsLayout places for the same kind.
  // If they differ, the controls from that row on get the rectangles of their neighbours.
  switch (r.kind) {
    case RowKind::FullCheck:
      return 1;
    case RowKind::Combo:
    case RowKind::Edit:
    case RowKind::Pattern:
      return 2;
    case RowKind::EditPair:
      return 3;
    case RowKind::EditPairCheck:
      return 4;
  }
  // Reached only by a value outside the enumeration, since the cases above cover its six kinds.
  return 0;
}

// Three choices per list, stored as English and German side by side. The position of a choice is
// the number cast to the option's enum on saving, so reordering the choices changes what gets
// stored. CreateControls picks the tables by their index here.
const wchar_t* const kComboItems[][6] = {
    // mode
    {L"Mirror (source -> target)", L"Spiegeln (Quellordner -> Zielordner)", L"Update (copy only)",
     L"Aktualisieren (nur kopieren)", L"Two-way (both directions)", L"Zwei-Wege (beide Richtungen)"},
    // conflict
    {L"Newer wins", L"Neuere gewinnt", L"Source wins", L"Quelle gewinnt", L"Keep both", L"Beide behalten"},
    // delete mode
    {L"Permanent delete", L"Endgültig löschen", L"Recycle bin", L"Papierkorb", L"Version folder (_Versionen)",
     L"Versionsordner (_Versionen)"},
    // speed
    {L"Low (~5 MB/s)", L"Niedrig (ca. 5 MB/s)", L"Normal", L"Normal", L"Full", L"Voll (normale Priorität)"},
};
// Five choices instead of three, hence a table of its own. Here too the position is the numeric
// value of velm::Schedule.
const wchar_t* const kScheduleItems[][2] = {
    {L"Continuous (event-driven)", L"Laufend (ereignisgesteuert)"},
    {L"Interval", L"In festen Abständen (Intervall)"},
    {L"Daily", L"Täglich zu einer Uhrzeit"},
    {L"At start", L"Einmal beim Start"},
    {L"Manual only", L"Nur manuell"},
};

struct Tip {
  UINT id;
  const wchar_t* en;
  const wchar_t* de;
};
// Matched to the controls by id, so the order is free and a control without an entry simply gets
// no tip. The two fields of the delete guard carry the same text because they share one row.
const Tip kTips[] = {
    {IDC_DEF_MODE,
     L"Mirror: the target becomes an exact copy of the source.\nUpdate: only copies, never deletes.\nTwo-way: changes "
     L"on both sides are synchronized.",
     L"Spiegeln: Das Ziel wird zum exakten Abbild der Quelle.\nAktualisieren: Es wird nur kopiert, nichts "
     L"gelöscht.\nZwei-Wege: Änderungen auf beiden Seiten werden abgeglichen."},
    {IDC_DEF_CONFLICT,
     L"Two-way only: if a file changed on both sides, the newer version wins, the source wins, or both are kept.",
     L"Gilt nur bei Zwei-Wege: Wurde eine Datei auf beiden Seiten geändert, gewinnt die neuere Fassung, die Quelle, "
     L"oder beide bleiben erhalten."},
    {IDC_DEF_DELETE_EXTRA, L"Yes: files that exist in the target but not in the source are removed from the target.",
     L"Ja: Dateien, die im Zielordner liegen, in der Quelle aber fehlen, werden aus dem Ziel entfernt."},
    {IDC_DEF_DELETE_MODE,
     L"How files are removed from the target: permanently, to the recycle bin, or into the _Versionen folder. Only "
     L"the last two can be restored.",
     L"Wie Dateien im Zielordner entfernt werden: endgültig, in den Papierkorb oder in den Ordner _Versionen. Nur "
     L"die beiden letzten Wege lassen sich wiederherstellen."},
    {IDC_DEF_GUARD_FILES,
     L"Delete guard: if a sync would delete an unusually large number of files, Kelvaro stops and asks first.",
     L"Löschschutz: Sollen bei einem Abgleich ungewöhnlich viele Dateien gelöscht werden, hält Kelvaro an und fragt "
     L"zuerst nach."},
    {IDC_DEF_GUARD_PERCENT,
     L"Delete guard: if a sync would delete an unusually large number of files, Kelvaro stops and asks first.",
     L"Löschschutz: Sollen bei einem Abgleich ungewöhnlich viele Dateien gelöscht werden, hält Kelvaro an und fragt "
     L"zuerst nach."},
    {IDC_DEF_SPEED, L"Low saves resources on the computer and network. Full backs up as fast as possible.",
     L"Niedrig schont Computer und Netzwerk. Voll sichert so schnell wie möglich."},
    {IDC_DEF_IGNORE_DST,
     L"Ignores the one-hour difference at the daylight saving time change (important on FAT drives). Like the time "
     L"tolerance, only where a drive cannot keep the other side's times exactly.",
     L"Ignoriert den Zeitunterschied von einer Stunde bei der Umstellung zwischen Sommer- und Winterzeit (wichtig "
     L"bei FAT-Laufwerken). Wie die Zeittoleranz nur dort, wo ein Laufwerk die Zeiten der anderen Seite nicht genau "
     L"halten kann."},
    {IDC_DEF_TOLERANCE,
     L"Time difference in seconds up to which two files count as equally old. It applies only where a drive cannot "
     L"keep the other side's times exactly (FAT, exFAT, network drives); between two drives that keep exact times, "
     L"any difference in time is a change.",
     L"Zeitunterschied in Sekunden, bis zu dem zwei Dateien als gleich alt gelten. Er gilt nur dort, wo ein "
     L"Laufwerk die Zeiten der anderen Seite nicht genau halten kann (FAT, exFAT, Netzlaufwerke); zwischen zwei "
     L"Laufwerken mit genauen Zeiten ist jeder Zeitunterschied eine Änderung."},
    {IDC_DEF_VERIFY, L"After copying, a checksum (SHA-256) confirms the copy is error-free. Safer but slower.",
     L"Nach dem Kopieren wird mit einer Prüfsumme (SHA-256) geprüft, dass die Kopie fehlerfrei ist. Sicherer, aber "
     L"langsamer."},
    {IDC_DEF_COMPARE, L"Compares file contents instead of just date and size. Very thorough but slow.",
     L"Vergleicht den Inhalt der Dateien statt nur Datum und Größe. Sehr gründlich, aber langsam."},
    {IDC_DEF_SKIP_SYSTEM, L"Linux has no system files in the Windows sense: this box skips no file here.",
     L"Unter Linux gibt es keine Systemdateien im Sinne von Windows: Dieses Häkchen lässt hier keine Datei aus."},
    {IDC_DEF_COPY_ACL,
     L"ACLs are the access permissions on Linux (who may read or change a file: the permission bits and the POSIX "
     L"ACL entries). They are copied along through libacl.",
     L"ACL sind die Zugriffsrechte unter Linux (wer eine Datei lesen oder ändern darf: die Rechtebits und die "
     L"POSIX-ACL-Einträge). Sie werden über libacl mitkopiert."},
    {IDC_DEF_USE_VSS,
     L"Not available on Linux: shadow copies (VSS) exist only on Windows. Linux does not lock files that a program "
     L"holds open, so they are read directly. The stored value is kept.",
     L"Unter Linux nicht verfügbar: Schattenkopien (VSS) gibt es nur unter Windows. Linux sperrt keine Dateien, "
     L"die ein Programm geöffnet hält; sie werden direkt gelesen. Der gespeicherte Wert bleibt erhalten."},
};

// CreateControls asks this for the ids behind a row's label, to tell the check box at the row's
// end from the numeric fields. An id missing here would be created as a text field. Full-width
// boxes are recognised by their row kind before this is asked.
bool IsCheckId(UINT id) {
  switch (id) {
    case IDC_DEF_DELETE_EXTRA:
    case IDC_DEF_NOT_ON_BATTERY:
    case IDC_DEF_SKIP_HIDDEN:
    case IDC_DEF_SKIP_SYSTEM:
    case IDC_DEF_IGNORE_DST:
    case IDC_DEF_VERIFY:
    case IDC_DEF_COMPARE:
    case IDC_DEF_COPY_ACL:
    case IDC_DEF_USE_VSS:
      return true;
    default:
      return false;
  }
}
// The same kind of test for drop-down lists. A new list needs its id here and its choices in one
// of the tables above.
bool IsComboId(UINT id) {
  return id == IDC_DEF_MODE || id == IDC_DEF_DELETE_MODE || id == IDC_DEF_RUN || id == IDC_DEF_SPEED ||
         id == IDC_DEF_CONFLICT;
}

// A changed text read as an int with its default, then limited.
int ReadChanged(const CString& now, const CString& shown, int current, int def, int (*limit)(int)) {
  // The limit is not applied to an untouched field: a stored percentage of 150 is shown as 150 and
  // stays 150 through a save, and becomes 100 only when the user edits the text to something above
  // 100.
  if (now == shown) return current;
  return limit(ParseEditInt(now, def));
}
// The limits passed to ReadChanged. Here a negative entry becomes 0: -5 gives 0, while 7 stays 7.
int ZeroBelowOne(int v) { return v < 1 ? 0 : v; }
int Percent(int v) { return std::clamp(v, 0, 100); }
// For values where 0 makes no sense: 0 and -3 both give 1, while 2 and more stay as they are.
int AtLeastOne(int v) { return v < 2 ? 1 : v; }

}  // namespace

// ------------------------------------------------------------------ values

CDefaultsFields LoadDefaultsFields(const velm::MirrorOptions& o) {
  CDefaultsFields f;
  // Turns an enum into a list position. A stored value outside the list gives -1, which selects
  // nothing on screen and which StoreDefaultsFields skips, so the unknown value survives a save.
  // The count must equal the number of choices in the list.
  auto sel = [](auto v, int count) {
    const int i = static_cast<int>(v);
    return i >= 0 && i < count ? i : -1;
  };
  f.mode = sel(o.mode, 3);
  f.conflict = sel(o.conflict, 3);
  f.deleteMode = sel(o.deleteMode, 3);
  f.run = sel(o.run, 5);
  f.speed = sel(o.speed, 3);
  f.deleteExtra = o.deleteExtra;
  f.notOnBattery = o.notOnBattery;
  f.skipHidden = o.skipHidden;
  f.skipSystem = o.skipSystem;
  f.ignoreDstShift = o.ignoreDstShift;
  f.verifyHash = o.verifyHash;
  f.compareHash = o.compareHash;
  f.copyAcl = o.copyAcl;
  f.useVss = o.useVss;
  f.keepDays = IntText(o.keepDays);
  f.keepCount = IntText(o.keepCount);
  f.guardMaxFiles = IntText(o.guardMaxFiles);
  f.guardPercent = IntText(o.guardPercent);
  f.intervalMin = IntText(o.intervalMin);
  f.olderThanDays = IntText(o.olderThanDays);
  f.newerThanDays = IntText(o.newerThanDays);
  f.retryCount = IntText(o.retryCount);
  // Whole seconds only: 1500 ms is shown as 1. The lost half second matters only if the user edits
  // the field, because an unchanged text leaves the milliseconds alone.
  f.retryWait = IntText(o.retryWaitMs / 1000);
  f.timeTolerance = IntText(o.timeToleranceSec);
  // A negative minute is shown like minute 0, yet stays negative in the options as long as the
  // time is not edited.
  f.dailyTime = FormatTimeOfDay(o.dailyMinute < 0 ? 0 : o.dailyMinute);
  CString size;
  // Bytes to whole MiB, rounded down: 1572864 bytes (1.5 MiB) is shown as 1. As with the wait
  // time, the exact size is kept until the text changes.
  size.Format(L"%I64u", static_cast<unsigned long long>(o.minSize >> 20));
  f.minSize = size;
  size.Format(L"%I64u", static_cast<unsigned long long>(o.maxSize >> 20));
  f.maxSize = size;
  f.excludes = JoinPatterns(o.excludes);
  f.includes = JoinPatterns(o.includes);
  return f;
}

// Merges the fields into a copy of the options and hands it over only at the end, so a FALSE
// leaves result untouched. The one cause of failure is an edited time that cannot be parsed. Ticks
// are taken over as they are, while texts count only where they differ from the snapshot in shown.
BOOL StoreDefaultsFields(const CDefaultsFields& f, const CDefaultsFields& shown, const velm::MirrorOptions& options,
                         velm::MirrorOptions& result) {
  velm::MirrorOptions o = options;
  // A negative position means that nothing is selected. The stored enum value then stays,
  // including one that the list has no entry for.
  if (f.mode >= 0) o.mode = static_cast<velm::SyncMode>(f.mode);
  if (f.conflict >= 0) o.conflict = static_cast<velm::ConflictRule>(f.conflict);
  if (f.deleteMode >= 0) o.deleteMode = static_cast<velm::DeleteMode>(f.deleteMode);
  if (f.run >= 0) o.run = static_cast<velm::Schedule>(f.run);
  if (f.speed >= 0) o.speed = static_cast<velm::Speed>(f.speed);
  o.deleteExtra = f.deleteExtra;
  o.notOnBattery = f.notOnBattery;
  o.skipHidden = f.skipHidden;
  o.skipSystem = f.skipSystem;
  o.ignoreDstShift = f.ignoreDstShift;
  o.verifyHash = f.verifyHash;
  o.compareHash = f.compareHash;
  o.copyAcl = f.copyAcl;
  o.useVss = f.useVss;

  // The last two arguments are the default for the parser and the limit applied to its result, so
  // the default is limited as well. An edited interval of 0 is stored as 1, an edited percentage
  // of 250 as 100.
  o.keepDays = ReadChanged(f.keepDays, shown.keepDays, o.keepDays, 30, ZeroBelowOne);
  o.keepCount = ReadChanged(f.keepCount, shown.keepCount, o.keepCount, 0, ZeroBelowOne);
  o.guardMaxFiles = ReadChanged(f.guardMaxFiles, shown.guardMaxFiles, o.guardMaxFiles, 100, ZeroBelowOne);
  o.guardPercent = ReadChanged(f.guardPercent, shown.guardPercent, o.guardPercent, 25, Percent);
  o.intervalMin = ReadChanged(f.intervalMin, shown.intervalMin, o.intervalMin, 60, AtLeastOne);
  o.olderThanDays = ReadChanged(f.olderThanDays, shown.olderThanDays, o.olderThanDays, 0, ZeroBelowOne);
  o.newerThanDays = ReadChanged(f.newerThanDays, shown.newerThanDays, o.newerThanDays, 0, ZeroBelowOne);
  o.retryCount = ReadChanged(f.retryCount, shown.retryCount, o.retryCount, 3, ZeroBelowOne);
  // Not done through ReadChanged because the field shows seconds and the option holds
  // milliseconds: on an unchanged text the stored milliseconds must stay, including any part below
  // a second.
  if (f.retryWait != shown.retryWait) {
    // Seconds beyond what milliseconds in 32 bits hold are limited.
    const int seconds = ZeroBelowOne(ParseEditInt(f.retryWait, 10));
    // The product is formed in 64 bits, since 3000000 s is 3000000000 ms and would overflow 32
    // bits. The cap is the largest whole number of seconds that fits, so the field shows 2147483
    // when it is loaded again.
    o.retryWaitMs = static_cast<std::int32_t>(std::min<long long>(seconds * 1000LL, 2147483000LL));
  }
  o.timeToleranceSec = ReadChanged(f.timeTolerance, shown.timeTolerance, o.timeToleranceSec, 2, ZeroBelowOne);

  // Only an edited time is checked, so a time the user did not touch cannot block saving.
  if (f.dailyTime != shown.dailyTime) {
    int minute = 0;
    if (!ParseTimeOfDay(f.dailyTime, minute)) return FALSE;
    o.dailyMinute = minute;
  }
  // An unedited list is not sent through the parser, which keeps the stored patterns free of
  // changes from the trip through text.
  if (f.excludes != shown.excludes) o.excludes = velm::ParsePatternList(TrimEditText(f.excludes).GetStdString());
  if (f.includes != shown.includes) o.includes = velm::ParsePatternList(TrimEditText(f.includes).GetStdString());
  // Whole MiB; a number too large for bytes is limited to the largest size.
  auto mib = [](const CString& text) {
    const std::uint64_t v = ParseEditLong(text);
    // Up to 17592186044415 MiB the shift by 20 bits loses nothing; beyond that the upper bits
    // would drop out and a huge entry would turn into a small size. An entry of 3 gives 3145728
    // bytes.
    return v > (~std::uint64_t{0} >> 20) ? ~std::uint64_t{0} : v << 20;
  };
  if (f.minSize != shown.minSize) o.minSize = mib(f.minSize);
  if (f.maxSize != shown.maxSize) o.maxSize = mib(f.maxSize);
  result = std::move(o);
  return TRUE;
}

// ------------------------------------------------------------------ layout

bool IsAdvancedDefaultsControl(UINT nID) { return nID >= 2018 && nID <= IDC_DEF_LAST; }

// Needs no window: it walks the row table once from top to bottom and returns a rectangle per
// control id. Width, row height and label width come in as real pixels, while the fixed distances
// are scaled here. The rows and both buttons are placed for the expanded dialog; for the collapsed
// one only the button line and the height are returned.
CDefaultsLayout ComputeDefaultsLayout(int nClientWidth, UINT nDpi, int nMinRowHeight, int nLabelWidth) {
  auto px = [nDpi](int v) { return ScaleForDpi(v, nDpi); };
  CDefaultsLayout lay;
  const int W = nClientWidth;
  const int m = px(16);
  const int h = std::max(px(24), nMinRowHeight);
  const int pitch = h + px(4);
  // The control column starts 6 px behind the labels; the labels are 229 px
  // wide unless a text needs more.
  const int labelRight = std::max(px(245), m + nLabelWidth);
  const int col = labelRight + px(6);
  const int colRight = W - m;
  // Text fields are 2 px lower than their row. CreateControls adds the same 2 px to the height a
  // text field needs before it picks the row height, so the text still fits.
  const int editH = h - px(2);
  const int buttonH = std::max(px(28), nMinRowHeight);
  int y = px(12);
  UINT id = IDC_DEF_FIRST;
  auto put = [&lay](UINT nID, int l, int t, int r, int b) {
    // The rectangle built from two points includes both corners, hence the 1 taken off: left 16
    // and right 276 give a width of 260. CreateControls adds the 1 back when it converts to CRect.
    lay.rects[nID] = wxRect(wxPoint(l, t), wxPoint(r - 1, b - 1));
  };
  int rowIndex = 0;
  for (const Row& r : kRows) {
    // Index 8 is the first advanced row. The border is fixed in three places that must move
    // together: here, in the count of 18 ids in CreateControls and in the id range of
    // IsAdvancedDefaultsControl.
    if (rowIndex == 8) {
      // Behind the everyday rows: the toggle, then the advanced area.
      y += px(8);
      put(IDC_DEF_TOGGLE, m, y, m + px(260), y + buttonH);
      y += buttonH + px(8);
      lay.advancedTop = y;
    }
    switch (r.kind) {
      case RowKind::FullCheck:
        // The ids are handed out in the order of these calls, label first and then the controls
        // from left to right. CreateControls counts in the same order.
        put(id++, m, y, W - m, y + h);
        break;
      case RowKind::Combo:
      case RowKind::Pattern:
        put(id++, m, y, labelRight, y + h);
        put(id++, col, y, colRight, y + (r.kind == RowKind::Pattern ? editH : h));
        break;
      case RowKind::Edit:
        put(id++, m, y, labelRight, y + h);
        put(id++, col, y, col + px(70), y + editH);
        break;
      case RowKind::EditPair:
      case RowKind::EditPairCheck:
        put(id++, m, y, labelRight, y + h);
        put(id++, col, y, col + px(70), y + editH);
        put(id++, col + px(80), y, col + px(150), y + editH);
        // The box starts 160 px into the control column, behind two fields of 70 px with 10 px
        // after each. The width calculation in CreateControls uses the same 160, so a change here
        // must be made there too.
        if (r.kind == RowKind::EditPairCheck) put(id++, col + px(160), y, W - m, y + h);
        break;
    }
    y += pitch;
    ++rowIndex;
  }
  lay.advancedEnd = y;
  // In the collapsed dialog the buttons stand where the first advanced rows are in the expanded
  // one, so those rows have to be hidden whenever this position is used.
  lay.collapsedButtons = lay.advancedTop + px(8);
  lay.expandedButtons = lay.advancedEnd + px(8);
  lay.collapsedHeight = lay.collapsedButtons + buttonH + px(16);
  lay.expandedHeight = lay.expandedButtons + buttonH + px(16);
  // The height of the advanced area that is visible. It starts as the full height;
  // FitDefaultsLayout may lower it, and a value below the full height is the sign that the rows
  // must scroll.
  lay.advancedShown = lay.advancedEnd - lay.advancedTop;
  // The right edges are fixed and the widths are 190 and 90 px with 10 px between them. Unscaled
  // and 600 px wide, that puts OK at 294 to 484 and Cancel at 494 to 584.
  put(IDOK, W - m - px(290), lay.expandedButtons, W - m - px(100), lay.expandedButtons + buttonH);
  put(IDCANCEL, W - m - px(90), lay.expandedButtons, W - m, lay.expandedButtons + buttonH);
  return lay;
}

// Takes the height that exceeds the screen out of the visible part of the advanced area and moves
// the buttons up by the same amount. With 400 px of rows and a dialog 150 px too tall, a fresh
// layout ends with 250 px visible. Does nothing when the dialog fits.
void FitDefaultsLayout(CDefaultsLayout& lay, int nMaxClientHeight, UINT nDpi) {
  const int content = lay.advancedEnd - lay.advancedTop;
  const int over = lay.expandedHeight - nMaxClientHeight;
  if (over <= 0 || content <= 0) return;
  // About three rows stay visible, or all of them if they need less. On a very low screen this
  // wins over the height limit, so the dialog can remain taller than the limit.
  const int least = std::min(content, 3 * ScaleForDpi(28, nDpi));
  lay.advancedShown = std::max(least, content - over);
  const int shift = content - lay.advancedShown;
  lay.expandedButtons -= shift;
  lay.expandedHeight -= shift;
  for (UINT id : {static_cast<UINT>(IDOK), static_cast<UINT>(IDCANCEL)}) {
    auto it = lay.rects.find(id);
    // Only the buttons get a new position. The rectangles of the rows keep their full-length
    // coordinates, because the rows move into the scrolling pane instead of being squeezed.
    if (it != lay.rects.end()) it->second.y = lay.expandedButtons;
  }
}

// ------------------------------------------------------------------ dialog

BOOL RunBackupDefaultsDialog(velm::MirrorOptions& options, CWnd* pParent) {
  CBackupDefaultsDlg dlg(options, pParent);
  // Any other end than OK leaves the caller's options as they were; the dialog works on its own
  // copies.
  if (dlg.DoModal() != IDOK) return FALSE;
  options = dlg.GetResult();
  return TRUE;
}

IMPLEMENT_DYNAMIC(CBackupDefaultsDlg, CBackupDialogBase)

CBackupDefaultsDlg::CBackupDefaultsDlg(velm::MirrorOptions options, CWnd* pParent)
    : CBackupDialogBase(pParent), m_result(options), m_working(std::move(options)) {
  // Members are initialised in the order of their declaration, not of the list above. The copy
  // into m_result is therefore sound only while it is declared before m_working, which takes the
  // parameter by move.
  InitTemplate(Lang(L"Default options", L"Standard-Optionen"), 360, 336, 0);
}

CBackupDefaultsDlg::~CBackupDefaultsDlg() = default;

// The order matters: the base class comes first, then the controls, because LoadValues writes into
// them and reads its snapshot back from them.
BOOL CBackupDefaultsDlg::OnInitDialog() {
  CBackupDialogBase::OnInitDialog();
  CreateControls();
  LoadValues();
  return TRUE;
}

// Works in three steps: measure what texts and controls need, compute the layout from that, then
// create the controls in the order of their ids. It leaves the dialog collapsed and the fields
// without values.
void CBackupDefaultsDlg::CreateControls() {
  wxWindow* pDlg = GetSafeHwnd();
  if (!pDlg) return;
  // The rows grow to what the toolkit's controls need in the dialog's font.
  int minRow = 0;
  {
    // The probes are real children of the dialog, but live only to the end of this block. They are
    // gone before the controls are created and before the children are searched for the advanced
    // rows.
    wxChoice probeChoice(pDlg, wxID_ANY);
    probeChoice.Append(L"Ag");
    wxTextCtrl probeEdit(pDlg, wxID_ANY, L"0");
    wxCheckBox probeCheck(pDlg, wxID_ANY, L"Ag");
    wxButton probeButton(pDlg, wxID_ANY, L"Ag");
    // The tallest control decides for the rows and the buttons alike. The text field counts 2 px
    // more because the layout makes it that much lower than its row.
    minRow = std::max({probeChoice.GetBestSize().y, probeEdit.GetBestSize().y + Px(2), probeCheck.GetBestSize().y,
                       probeButton.GetBestSize().y});
  }
  // Labels and check boxes keep their whole texts: the label column and, when
  // needed, the dialog grow for the longest of them.
  int labelWidth = 0, rowCheckWidth = 0, fullCheckWidth = 0;
  {
    wxCheckBox probe(pDlg, wxID_ANY, L"");
    // A box without text gives the width of the tick mark alone. The text widths are measured
    // separately and added, so one probe serves for all the boxes.
    const int box = probe.GetBestSize().x;
    for (const Row& r : kRows) {
      const int text = pDlg->GetTextExtent(ToWx(Lang(r.en, r.de))).x;
      if (r.kind == RowKind::FullCheck) {
        fullCheckWidth = std::max(fullCheckWidth, text + box + Px(8));
      } else {
        labelWidth = std::max(labelWidth, text + Px(2));
        if (r.checkEn)
          rowCheckWidth =
              std::max(rowCheckWidth, pDlg->GetTextExtent(ToWx(Lang(r.checkEn, r.checkDe))).x + box + Px(8));
      }
    }
  }
  const UINT dpi = GetWindowDpi(this);
  // Must stay the same formula as in ComputeDefaultsLayout, or the width worked out here would not
  // match the column that is laid out there.
  const int labelRight = std::max(Px(245), Px(16) + labelWidth);
  // The wider of two cases plus the right margin. Unscaled, with labels of 260 px, row boxes of
  // 150 and a full-width box of 400: 276 + 6 + 160 + 150 = 592 against 16 + 400 = 416, so 608 px
  // are needed.
  const int needed = std::max(labelRight + Px(6) + Px(160) + rowCheckWidth, Px(16) + fullCheckWidth) + Px(16);
  // Only widens the dialog. It has to happen before the layout is computed, since the right-hand
  // edges are taken from the client width.
  if (needed > pDlg->GetClientSize().x) pDlg->SetClientSize(needed, pDlg->GetClientSize().y);
  m_layout = ComputeDefaultsLayout(pDlg->GetClientSize().x, dpi, minRow, labelWidth);
  auto rectOf = [this](UINT id) {
    // at() throws for an id that has no rectangle, so a mismatch between row table and layout
    // shows at once instead of as a control of size zero.
    const wxRect r = m_layout.rects.at(id);
    return CRect(r.GetLeft(), r.GetTop(), r.GetRight() + 1, r.GetBottom() + 1);
  };

  UINT id = IDC_DEF_FIRST;
  for (const Row& r : kRows) {
    const int n = IdsOfRow(r);
    if (r.kind == RowKind::FullCheck) {
      AddCheckBox(id, Lang(r.en, r.de), rectOf(id));
      ++id;
      continue;
    }
    AddLabel(id, Lang(r.en, r.de), rectOf(id), ResStyle::SS_CENTERIMAGE);
    ++id;
    // Starts at 1 because the label has already used the first id of the row. After the loop id
    // stands on the first id of the next row.
    for (int k = 1; k < n; ++k, ++id) {
      if (IsComboId(id)) {
        wxChoice* c = AddDropList(id, rectOf(id));
        if (id == IDC_DEF_RUN) {
          for (const auto& item : kScheduleItems) c->Append(ToWx(Lang(item[0], item[1])));
        } else {
          // The indexes follow the order of kComboItems. The schedule is handled above, so the
          // speed list is what remains for 3.
          const int table = id == IDC_DEF_MODE ? 0 : id == IDC_DEF_CONFLICT ? 1 : id == IDC_DEF_DELETE_MODE ? 2 : 3;
          // The English text of choice i is at 2 * i and the German one behind it: choice 2 uses
          // the entries 4 and 5. The order of appending gives the list position that is stored.
          for (int i = 0; i < 3; ++i) c->Append(ToWx(Lang(kComboItems[table][2 * i], kComboItems[table][2 * i + 1])));
        }
      } else if (IsCheckId(id)) {
        AddCheckBox(id, Lang(r.checkEn, r.checkDe), rectOf(id));
      } else if (r.kind == RowKind::Pattern) {
        AddEdit(id, rectOf(id), ResStyle::WS_TABSTOP | ResStyle::ES_AUTOHSCROLL);
      } else {
        // The time of day needs a colon, so its field goes without the digits-only style of the
        // others.
        AddEdit(id, rectOf(id),
                id == IDC_DEF_DAILY ? ResStyle::WS_TABSTOP : ResStyle::WS_TABSTOP | ResStyle::ES_NUMBER);
      }
    }
    // True once, when the eighth row has used up the 18 everyday ids. A full-width check box row
    // skips this test through its continue, so the row in front of the toggle must be of another
    // kind.
    if (id == IDC_DEF_FIRST + 18) {
      // After the everyday rows comes the toggle, in tab order too.
      AddButton(IDC_DEF_TOGGLE, Lang(L"Show advanced options", L"Erweiterte Optionen anzeigen"),
                rectOf(IDC_DEF_TOGGLE));
    }
  }
  wxButton* pOk = AddButton(IDOK, Lang(L"Save settings", L"Einstellungen speichern"), rectOf(IDOK), true);
  wxButton* pCancel = AddButton(IDCANCEL, Lang(L"Cancel", L"Abbrechen"), rectOf(IDCANCEL));
  // Buttons whose text needs more room grow to the left, the row's right end stays.
  if (pOk && pCancel) {
    const int right = pCancel->GetRect().GetRight() + 1;
    const int cancelW = std::max(pCancel->GetSize().x, pCancel->GetBestSize().x);
    const int okW = std::max(pOk->GetSize().x, pOk->GetBestSize().x);
    // The distance is read before either button is resized, since it depends on both old
    // positions. If Cancel at 494 to 584 needs 110 px instead of 90, it starts at 474, and an OK
    // button of 190 px then starts at 274.
    const int gap = pCancel->GetPosition().x - (pOk->GetRect().GetRight() + 1);
    pCancel->SetSize(right - cancelW, pCancel->GetPosition().y, cancelW, pCancel->GetSize().y);
    pOk->SetSize(right - cancelW - gap - okW, pOk->GetPosition().y, okW, pOk->GetSize().y);
    m_layout.rects[IDOK] = pOk->GetRect();
    m_layout.rects[IDCANCEL] = pCancel->GetRect();
  }

  // The advanced area: every child whose top lies in it.
  m_advanced.clear();
  // Chosen by position and not by id. This must run before ApplyAdvancedState moves OK and Cancel
  // to their collapsed place, which lies inside this range: they would be taken for advanced rows
  // and hidden. At this point they still stand below the area.
  for (wxWindow* w : pDlg->GetChildren()) {
    const int top = w->GetPosition().y;
    if (top >= m_layout.advancedTop && top < m_layout.advancedEnd) m_advanced.push_back(w);
  }

  // Nothing to choose on Linux; the stored value stays as it is.
  // The dialog's own text colour would reach the disabled state too: the
  // toolkit's colours let it draw the box as disabled.
  if (wxWindow* pVss = FindControl(IDC_DEF_USE_VSS)) {
    pVss->Enable(false);
    pVss->SetForegroundColour(wxNullColour);
  }

  SetupToolTips(m_tips, pDlg, Px(380));
  for (const Tip& t : kTips)
    if (wxWindow* w = FindControl(t.id)) m_tips.AddTool(w, Lang(t.en, t.de));

  // The dialog opens collapsed. This call hides the rows, moves the buttons up from their expanded
  // place and sets the height.
  m_bAdvanced = false;
  ApplyAdvancedState();
}

// Brings the rows, the toggle's text, the buttons and the dialog height in line with m_bAdvanced.
// It runs once on opening and again after each click on the toggle.
void CBackupDefaultsDlg::ApplyAdvancedState() {
  wxWindow* pDlg = GetSafeHwnd();
  if (!pDlg) return;
  for (wxWindow* w : m_advanced) w->Show(m_bAdvanced);
  wxWindow* pToggle = FindControl(IDC_DEF_TOGGLE);
  if (pToggle)
    pToggle->SetLabel(ToWx(m_bAdvanced ? Lang(L"Hide advanced options", L"Erweiterte Optionen ausblenden")
                                       : Lang(L"Show advanced options", L"Erweiterte Optionen anzeigen")));
  if (m_bAdvanced) {
    // A screen too short for every row: the advanced rows scroll between
    // the toggle and the buttons.
    FitDefaultsLayout(m_layout, GetDialogClientHeightLimit(pDlg, GetWindowDpi(this)), GetWindowDpi(this));
    const int content = m_layout.advancedEnd - m_layout.advancedTop;
    // The pane is created at most once, on the first expansion that does not fit the screen, and
    // is kept from then on. Creating it again would move the rows a second time with coordinates
    // that already belong to the pane.
    if (m_layout.advancedShown < content && !m_pAdvancedPane) {
      m_pAdvancedPane =
          new wxScrolledWindow(pDlg, wxID_ANY, wxPoint(0, m_layout.advancedTop),
                               wxSize(pDlg->GetClientSize().x, m_layout.advancedShown), wxVSCROLL | wxTAB_TRAVERSAL);
      m_pAdvancedPane->SetBackgroundColour(pDlg->GetBackgroundColour());
      m_pAdvancedPane->SetForegroundColour(pDlg->GetForegroundColour());
      for (wxWindow* w : m_advanced) {
        // The position is read while the row still belongs to the dialog, then made relative to
        // the pane: a row at 300 with the area starting at 280 goes to 20.
        const wxPoint at = w->GetPosition();
        w->Reparent(m_pAdvancedPane);
        w->Move(at.x, at.y - m_layout.advancedTop);
      }
      // The full height of the rows inside the lower pane is what makes it scroll. The steps set
      // below are vertical only, since the pane is as wide as the dialog.
      m_pAdvancedPane->SetVirtualSize(pDlg->GetClientSize().x, content + Px(4));
      m_pAdvancedPane->SetScrollRate(0, Px(12));
      // The bar stands there from the start, not as the toolkit's overlay
      // that shows only under the pointer: that more rows lie below the
      // pane's edge is seen at once.
      m_pAdvancedPane->ShowScrollbars(wxSHOW_SB_NEVER, wxSHOW_SB_ALWAYS);
      using OverlayFn = void (*)(void*, int);
      // The GTK function is looked up by name at run time, and once only because the result is
      // static. Where it does not exist the pointer is null, the call is skipped and the program
      // still starts.
      static const auto overlay =
          reinterpret_cast<OverlayFn>(::dlsym(RTLD_DEFAULT, "gtk_scrolled_window_set_overlay_scrolling"));
      if (overlay && m_pAdvancedPane->GetHandle()) overlay(m_pAdvancedPane->GetHandle(), 0);
      // The pane is created after OK and Cancel, so without this the Tab key would reach the
      // advanced rows only after the buttons.
      if (pToggle) m_pAdvancedPane->MoveAfterInTabOrder(pToggle);
    }
  }
  // Stays null on a screen that shows all the rows; they are then direct children of the dialog.
  // Otherwise the pane must be hidden along with its rows, or it would cover the collapsed
  // buttons.
  if (m_pAdvancedPane) {
    m_pAdvancedPane->SetSize(0, m_layout.advancedTop, pDlg->GetClientSize().x, m_layout.advancedShown);
    m_pAdvancedPane->Show(m_bAdvanced);
  }
  const int top = m_bAdvanced ? m_layout.expandedButtons : m_layout.collapsedButtons;
  // Only the height changes. The horizontal places come from the buttons themselves, because
  // CreateControls may have widened them.
  for (UINT id : {static_cast<UINT>(IDOK), static_cast<UINT>(IDCANCEL)})
    if (wxWindow* b = FindControl(id)) b->Move(b->GetPosition().x, top);
  SetDialogClientHeight(pDlg, m_bAdvanced ? m_layout.expandedHeight : m_layout.collapsedHeight);
}

void CBackupDefaultsDlg::ToggleAdvanced() {
  m_bAdvanced = !m_bAdvanced;
  ApplyAdvancedState();
}

BOOL CBackupDefaultsDlg::OnCommand(UINT nID, LPARAM lParam) {
  if (nID == IDC_DEF_TOGGLE) {
    ToggleAdvanced();
    return TRUE;
  }
  return CBackupDialogBase::OnCommand(nID, lParam);
}

namespace {
// A position the list does not have selects nothing. That is how the -1 for an unknown stored
// value reaches the screen, instead of a first entry that was never chosen.
void SetSel(const CBackupDefaultsDlg& d, UINT id, int sel) {
  if (auto* c = d.Ctrl<wxChoice>(id))
    c->SetSelection(sel >= 0 && sel < static_cast<int>(c->GetCount()) ? sel : wxNOT_FOUND);
}
void SetCheck(const CBackupDefaultsDlg& d, UINT id, bool on) {
  if (auto* c = d.Ctrl<wxCheckBox>(id)) c->SetValue(on);
}
void SetText(const CBackupDefaultsDlg& d, UINT id, const CString& s) {
  // ChangeValue sets the text without sending a change event, which SetValue would do, so filling
  // the dialog does not look like typing.
  if (auto* e = d.Ctrl<wxTextCtrl>(id)) e->ChangeValue(ToWx(s));
}
int GetSel(const CBackupDefaultsDlg& d, UINT id) {
  auto* c = d.Ctrl<wxChoice>(id);
  // A list with nothing selected also gives -1, the value StoreDefaultsFields skips. A missing
  // control therefore leaves the option as it was.
  return c ? c->GetSelection() : -1;
}
bool GetCheck(const CBackupDefaultsDlg& d, UINT id) {
  auto* c = d.Ctrl<wxCheckBox>(id);
  // A missing box reads as not ticked, and unlike a missing list this is stored, since ticks are
  // taken over without a comparison.
  return c && c->GetValue();
}
}  // namespace

void CBackupDefaultsDlg::WriteFields(const CDefaultsFields& f) {
  SetSel(*this, IDC_DEF_MODE, f.mode);
  SetSel(*this, IDC_DEF_CONFLICT, f.conflict);
  SetSel(*this, IDC_DEF_DELETE_MODE, f.deleteMode);
  SetSel(*this, IDC_DEF_RUN, f.run);
  SetSel(*this, IDC_DEF_SPEED, f.speed);
  SetCheck(*this, IDC_DEF_DELETE_EXTRA, f.deleteExtra);
  SetCheck(*this, IDC_DEF_NOT_ON_BATTERY, f.notOnBattery);
  SetCheck(*this, IDC_DEF_SKIP_HIDDEN, f.skipHidden);
  SetCheck(*this, IDC_DEF_SKIP_SYSTEM, f.skipSystem);
  SetCheck(*this, IDC_DEF_IGNORE_DST, f.ignoreDstShift);
  SetCheck(*this, IDC_DEF_VERIFY, f.verifyHash);
  SetCheck(*this, IDC_DEF_COMPARE, f.compareHash);
  SetCheck(*this, IDC_DEF_COPY_ACL, f.copyAcl);
  // Shown unticked: nothing on Linux uses it, and a ticked box would promise
  // what no run does. The stored value is kept (only changed fields are stored).
  SetCheck(*this, IDC_DEF_USE_VSS, false);
  SetText(*this, IDC_DEF_KEEP_DAYS, f.keepDays);
  SetText(*this, IDC_DEF_KEEP_COUNT, f.keepCount);
  SetText(*this, IDC_DEF_GUARD_FILES, f.guardMaxFiles);
  SetText(*this, IDC_DEF_GUARD_PERCENT, f.guardPercent);
  SetText(*this, IDC_DEF_INTERVAL, f.intervalMin);
  SetText(*this, IDC_DEF_DAILY, f.dailyTime);
  SetText(*this, IDC_DEF_EXCLUDES, f.excludes);
  SetText(*this, IDC_DEF_INCLUDES, f.includes);
  SetText(*this, IDC_DEF_MIN_SIZE, f.minSize);
  SetText(*this, IDC_DEF_MAX_SIZE, f.maxSize);
  SetText(*this, IDC_DEF_OLDER, f.olderThanDays);
  SetText(*this, IDC_DEF_NEWER, f.newerThanDays);
  SetText(*this, IDC_DEF_RETRIES, f.retryCount);
  SetText(*this, IDC_DEF_RETRY_WAIT, f.retryWait);
  SetText(*this, IDC_DEF_TOLERANCE, f.timeTolerance);
}

// Supplies both the snapshot after loading and the values on saving. Because both pass through the
// same controls, a change the toolkit makes to a text appears on both sides and does not count as
// an edit.
CDefaultsFields CBackupDefaultsDlg::ReadFields() const {
  CDefaultsFields f;
  f.mode = GetSel(*this, IDC_DEF_MODE);
  f.conflict = GetSel(*this, IDC_DEF_CONFLICT);
  f.deleteMode = GetSel(*this, IDC_DEF_DELETE_MODE);
  f.run = GetSel(*this, IDC_DEF_RUN);
  f.speed = GetSel(*this, IDC_DEF_SPEED);
  f.deleteExtra = GetCheck(*this, IDC_DEF_DELETE_EXTRA);
  f.notOnBattery = GetCheck(*this, IDC_DEF_NOT_ON_BATTERY);
  f.skipHidden = GetCheck(*this, IDC_DEF_SKIP_HIDDEN);
  f.skipSystem = GetCheck(*this, IDC_DEF_SKIP_SYSTEM);
  f.ignoreDstShift = GetCheck(*this, IDC_DEF_IGNORE_DST);
  f.verifyHash = GetCheck(*this, IDC_DEF_VERIFY);
  f.compareHash = GetCheck(*this, IDC_DEF_COMPARE);
  f.copyAcl = GetCheck(*this, IDC_DEF_COPY_ACL);
  f.useVss = m_working.useVss;  // the box is shown unticked and cannot be changed
  auto text = [this](UINT id) { return GetControlText(FindControl(id)); };
  f.keepDays = text(IDC_DEF_KEEP_DAYS);
  f.keepCount = text(IDC_DEF_KEEP_COUNT);
  f.guardMaxFiles = text(IDC_DEF_GUARD_FILES);
  f.guardPercent = text(IDC_DEF_GUARD_PERCENT);
  f.intervalMin = text(IDC_DEF_INTERVAL);
  f.dailyTime = text(IDC_DEF_DAILY);
  f.excludes = text(IDC_DEF_EXCLUDES);
  f.includes = text(IDC_DEF_INCLUDES);
  f.minSize = text(IDC_DEF_MIN_SIZE);
  f.maxSize = text(IDC_DEF_MAX_SIZE);
  f.olderThanDays = text(IDC_DEF_OLDER);
  f.newerThanDays = text(IDC_DEF_NEWER);
  f.retryCount = text(IDC_DEF_RETRIES);
  f.retryWait = text(IDC_DEF_RETRY_WAIT);
  f.timeTolerance = text(IDC_DEF_TOLERANCE);
  return f;
}

// The snapshot is set twice: first as the values to write, then from the controls. Comparing with
// the written values instead could mistake a difference made by a control for an edit by the user.
void CBackupDefaultsDlg::LoadValues() {
  m_shown = LoadDefaultsFields(m_working);
  WriteFields(m_shown);
  // What the controls really hold now (a list without the value shows none).
  m_shown = ReadFields();
}

// Fills m_result only on success and leaves m_working and the snapshot alone, so after a wrong
// time the next attempt starts from the same base.
BOOL CBackupDefaultsDlg::StoreValues() {
  if (!StoreDefaultsFields(ReadFields(), m_shown, m_working, m_result)) {
    AfxMessageBox(
        Lang(L"Please enter a valid time in HH:MM format.", L"Bitte eine gültige Uhrzeit im Format HH:MM eingeben."),
        MB_ICONEXCLAMATION | MB_OK);
    // The time field is one of the everyday rows, so it can take the focus whether or not the
    // advanced rows are shown.
    if (wxWindow* w = FindControl(IDC_DEF_DAILY)) w->SetFocus();
    return FALSE;
  }
  return TRUE;
}

void CBackupDefaultsDlg::OnOK() {
  // After a failed save the dialog stays open with the entries as typed. GetResult holds the new
  // options only once this has ended the dialog with IDOK.
  if (StoreValues()) EndDialog(IDOK);
}
