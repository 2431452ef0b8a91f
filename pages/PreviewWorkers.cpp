/*
 * Compares backup jobs into a list of rows, turns the rows' chosen actions into engine runs, and
 * words both for the user. The worker thread fills row blocks, folder infos and a plan per job
 * under m_mutex; the owner takes the rows, filters and selects them by index, and hands them to
 * StartExecute, which adds the plans and folder infos kept from the comparison. A new start is
 * refused until FinishOff has closed the last one. Jobs are known by their index, so comparison,
 * execution and texts need the same job list in the same order.
 */
#include "pages/PreviewWorkers.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <ostream>
#include <utility>

#include "engine/BackupService.h"
#include "engine/EngineTexts.h"
#include "engine/FsHelpers.h"
#include "engine/MirrorPlanner.h"
#include "engine/PathResolve.h"
#include "engine/RootIdentity.h"
#include "engine/SyncState.h"
#include "engine/TwoWayPlanner.h"
#include "framework/util/LangText.h"
#include "pages/DisplayFormat.h"
#include "platform/os/CaseProbe.h"

using velm::MirrorOp;
using velm::MirrorOpKind;
using velm::UserAction;

namespace {

bool IsDelete(UserAction a) { return a == UserAction::DeleteTarget || a == UserAction::DeleteSource; }

// The engine's own defaults completion: the state folder the engine's runs
// use, so that the preview reads and writes the same state and history.
velm::MirrorOptions CompleteDefaults(velm::MirrorOptions defaults) {
  // A folder the caller has set is kept; only an empty one is filled in.
  if (defaults.stateFolder.empty()) defaults.stateFolder = velm::GetDefaultStateFolder();
  return defaults;
}

// An index outside the list gives an empty text, while a job without a name gets a placeholder, so
// that the two cases stay distinguishable.
CString JobName(const std::vector<velm::BackupJob>& jobs, std::int32_t job) {
  if (job < 0 || static_cast<std::size_t>(job) >= jobs.size()) return CString();
  const CString& name = jobs[static_cast<std::size_t>(job)].name;
  return name.IsEmpty() ? GetLangText(L"(Unbenannt)", L"(Unnamed)") : name;
}

// The operation the row's action stands for; false when nothing is to be done.
bool OpForAction(const PreviewRow& row, MirrorOp& out) {
  // Tested first, so that a skipped row is not even decoded into an engine operation.
  if (row.action == UserAction::Skip) return false;
  MirrorOp planned = row.op.ToMirrorOp();
  if (MirrorOp::ApplyUserAction(planned, row.action, out)) return true;
  // A new folder is created as planned; the engine's rewrite takes only files.
  if (planned.kind == MirrorOpKind::Create && planned.isDir && row.action == row.planned) {
    // Reached only when the action is still the planned one; any other choice for a new folder
    // yields no operation. The ok flag is set by hand because PreviewOp does not carry it.
    out = std::move(planned);
    out.ok = true;
    return true;
  }
  return false;
}

// The byte form of a path: each wide character by the scheme of UTF-8,
// carried on to 6 bytes for values up to 2^31 and to 7 (lead byte 0xFE) for
// the rest, so that every value comes back as it was.
constexpr std::uint32_t kPathEncodedLimits[] = {0x80, 0x800, 0x10000, 0x200000, 0x4000000, 0x80000000};

// Bytes EncodeChar will write for v, from 1 to 7: 0x41 takes 1, 0xE4 takes 2, 0x20AC takes 3.
// Assign sizes its buffer with this, so the two must agree.
std::size_t EncodedLength(std::uint32_t v) {
  std::size_t n = 1;
  for (std::uint32_t limit : kPathEncodedLimits) {
    if (v < limit) return n;
    ++n;
  }
  return n;
}

// Writes v at out and returns the position behind it; the caller provides EncodedLength(v) bytes.
// For 0xE4, n is 2: the lead is 0xC0 | 3 = 0xC3 and the one following byte is 0x80 | 0x24 = 0xA4.
char* EncodeChar(std::uint32_t v, char* out) {
  const std::size_t n = EncodedLength(v);
  if (n == 1) {
    *out++ = static_cast<char>(v);
    return out;
  }
  // The lead byte: n ones (at most 7), a zero, then the top bits of v.
  const unsigned lead = (0xFF00u >> n) & 0xFFu;
  // Widened to 64 bits because a 7-byte form shifts by 36, which is undefined for a 32-bit value.
  std::uint64_t bits = v;
  const int shift = static_cast<int>(6 * (n - 1));
  *out++ = static_cast<char>(lead | static_cast<unsigned>(bits >> shift));
  for (int s = shift - 6; s >= 0; s -= 6) *out++ = static_cast<char>(0x80u | ((bits >> s) & 0x3Fu));
  return out;
}

// Reads one character that EncodeChar wrote.
const unsigned char* DecodeChar(const unsigned char* in, std::uint32_t& v) {
  // There is no end pointer: the lead byte alone says how many bytes are read, so in must stand at
  // the start of a complete character.
  const unsigned lead = *in++;
  if (lead < 0x80) {
    v = lead;
    return in;
  }
  // The leading ones of the lead byte are the length of the sequence: 0xC3 has two.
  std::size_t n = 0;
  while (n < 8 && (lead & (0x80u >> n))) ++n;
  // A lead of 0xFE has no room for bits of the value, so a 7-byte form takes all of them from its
  // six following bytes. For 0xC3 0xA4 the lead leaves 3, and 3 * 64 + 0x24 gives 0xE4 back.
  std::uint64_t bits = n < 7 ? (lead & (0x7Fu >> n)) : 0;
  for (std::size_t k = 1; k < n; ++k) bits = (bits << 6) | (*in++ & 0x3Fu);
  v = static_cast<std::uint32_t>(bits);
  return in;
}

// True when path is folder itself or lies inside it, compared case-sensitively with '/' as
// separator. The empty folder is the root and contains everything.
bool IsSameOrBelow(const std::wstring& folder, const std::wstring& path) {
  if (folder.empty()) return true;
  // The character behind the prefix must be a separator: "a/b" contains "a/b/c" but not "a/bc".
  return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == L'/');
}

}  // namespace

// Stores the text as one heap block: a 4-byte length counted in encoded bytes, then the bytes
// without a terminator. Empty text is stored as a null pointer, and the comparison operators rely
// on that being its only form.
void PreviewPath::Assign(std::wstring_view text) {
  Free();
  if (text.empty()) return;
  std::size_t bytes = 0;
  // Each wchar_t is encoded by itself. Where wchar_t has 16 bits, a surrogate pair becomes two
  // 3-byte sequences, and str() gives both halves back unchanged.
  for (wchar_t c : text) bytes += EncodedLength(static_cast<std::uint32_t>(c));
  const auto length = static_cast<std::uint32_t>(bytes);
  // Free has already set the pointer to null, so if this allocation throws, the path is left empty
  // and not pointing at deleted memory.
  m_pData = new char[sizeof length + bytes];
  // The length is copied with memcpy here and wherever it is read, which needs no aligned access
  // and breaks no aliasing rule.
  std::memcpy(m_pData, &length, sizeof length);
  char* out = m_pData + sizeof length;
  for (wchar_t c : text) out = EncodeChar(static_cast<std::uint32_t>(c), out);
}

// Copies the encoded block as it is, without decoding. The old block is freed first, so other must
// be a different object.
void PreviewPath::CopyFrom(const PreviewPath& other) {
  Free();
  if (!other.m_pData) return;
  std::uint32_t length = 0;
  std::memcpy(&length, other.m_pData, sizeof length);
  m_pData = new char[sizeof length + length];
  std::memcpy(m_pData, other.m_pData, sizeof length + length);
}

// Setting the pointer to null makes a second call harmless and turns the object into the empty
// path.
void PreviewPath::Free() {
  delete[] m_pData;
  m_pData = nullptr;
}

// Decodes into a new string at each call; code that only compares can use the operators below,
// which build none.
std::wstring PreviewPath::str() const {
  std::wstring text;
  if (!m_pData) return text;
  std::uint32_t length = 0;
  std::memcpy(&length, m_pData, sizeof length);
  const auto* in = reinterpret_cast<const unsigned char*>(m_pData + sizeof length);
  const unsigned char* end = in + length;
  // The byte count is an upper bound for the characters, as each takes at least one byte, so the
  // string does not grow in the loop.
  text.reserve(length);
  while (in < end) {
    std::uint32_t v = 0;
    in = DecodeChar(in, v);
    text.push_back(static_cast<wchar_t>(v));
  }
  return text;
}

bool operator==(const PreviewPath& a, const PreviewPath& b) {
  // With one side null the paths differ, because a stored block holds at least one character; with
  // both null they are equal.
  if (!a.m_pData || !b.m_pData) return a.m_pData == b.m_pData;
  std::uint32_t lengthA = 0, lengthB = 0;
  std::memcpy(&lengthA, a.m_pData, sizeof lengthA);
  std::memcpy(&lengthB, b.m_pData, sizeof lengthB);
  // The encoding is one to one: equal texts have equal bytes.
  return lengthA == lengthB && std::memcmp(a.m_pData + sizeof lengthA, b.m_pData + sizeof lengthB, lengthA) == 0;
}

// Decodes one character at a time and stops at the first difference, so no temporary string is
// needed.
bool operator==(const PreviewPath& a, std::wstring_view b) {
  if (!a.m_pData) return b.empty();
  std::uint32_t length = 0;
  std::memcpy(&length, a.m_pData, sizeof length);
  const auto* in = reinterpret_cast<const unsigned char*>(a.m_pData + sizeof length);
  const unsigned char* end = in + length;
  for (wchar_t c : b) {
    // The stored path has ended while b goes on: it is only a prefix of b.
    if (in >= end) return false;
    std::uint32_t v = 0;
    in = DecodeChar(in, v);
    if (v != static_cast<std::uint32_t>(c)) return false;
  }
  // The reverse case: bytes left over mean that b is only a prefix of the stored path.
  return in == end;
}

// Writes the encoded bytes undecoded, which is UTF-8 for ordinary characters; an empty path writes
// nothing.
std::ostream& operator<<(std::ostream& os, const PreviewPath& path) {
  if (path.m_pData) {
    std::uint32_t length = 0;
    std::memcpy(&length, path.m_pData, sizeof length);
    os.write(path.m_pData + sizeof length, static_cast<std::streamsize>(length));
  }
  return os;
}

// Keeps what the list shows and what an execution needs. The count, the file times and the ok flag
// of the engine's operation are not kept, so an operation that went through From and ToMirrorOp
// has their default values.
PreviewOp PreviewOp::From(const MirrorOp& op) {
  PreviewOp p;
  p.size = op.size;
  p.srcSize = op.srcSize;
  p.dstSize = op.dstSize;
  p.path = op.path;
  if (!op.oldPath.empty()) p.oldPath = op.oldPath;
  if (!op.altPath.empty()) p.altPath = op.altPath;
  p.kind = op.kind;
  p.isDir = op.isDir;
  p.reverse = op.reverse;
  p.keepOld = op.keepOld;
  p.childrenHandled = op.childrenHandled;
  p.conflict = op.conflict;
  p.hasSrc = op.hasSrc;
  p.hasDst = op.hasDst;
  return p;
}

// The reverse of From. With bPaths false the three paths stay empty, which spares decoding them
// when only kind, flags and sizes matter, as in PreviewTotals::Add.
MirrorOp PreviewOp::ToMirrorOp(bool bPaths) const {
  MirrorOp op;
  op.kind = kind;
  if (bPaths) {
    op.path = path.str();
    op.oldPath = oldPath.str();
    op.altPath = altPath.str();
  }
  op.isDir = isDir;
  op.size = size;
  op.reverse = reverse;
  op.keepOld = keepOld;
  op.childrenHandled = childrenHandled;
  op.conflict = conflict;
  op.hasSrc = hasSrc;
  op.hasDst = hasDst;
  op.srcSize = srcSize;
  op.dstSize = dstSize;
  return op;
}

// The action a row starts with. The reverse flag turns the direction round: a copy then goes from
// target to source, and a deletion happens in the source. Clashes and kinds without a case of
// their own start as Skip, so they change nothing unless the user picks an action.
UserAction PlannedActionOf(const MirrorOp& op, bool bDeleteExtra) {
  switch (op.kind) {
    case MirrorOpKind::Create:
    case MirrorOpKind::Update:
      return op.reverse ? UserAction::TargetToSource : UserAction::SourceToTarget;
    case MirrorOpKind::Delete:
      // With deletions switched off the extra item still gets a row, but a skipped one.
      if (!bDeleteExtra) return UserAction::Skip;
      return op.reverse ? UserAction::DeleteSource : UserAction::DeleteTarget;
    case MirrorOpKind::Rename:
      return UserAction::Rename;
    default:
      return UserAction::Skip;
  }
}

// Counts the row under the action passed in, which need not be the planned one. A skipped row adds
// nothing, neither to the counts nor to the bytes.
void PreviewTotals::Add(const PreviewRow& row, UserAction action) {
  switch (action) {
    case UserAction::Skip:
      return;
    case UserAction::SourceToTarget:
    case UserAction::TargetToSource:
      // The kind of difference decides, not the direction: a type clash settled by a copy counts
      // as updated, as something is already there.
      if (row.op.kind == MirrorOpKind::Update || row.op.kind == MirrorOpKind::TypeClash)
        ++updated;
      else
        ++copied;
      break;
    case UserAction::DeleteTarget:
    case UserAction::DeleteSource:
      ++deleted;
      break;
    default:
      ++other;
      break;
  }
  // The size is taken from the operation as rewritten for this action, not from the planned one.
  // Folders add no bytes, though a new folder does count as copied.
  MirrorOp out;
  if (MirrorOp::ApplyUserAction(row.op.ToMirrorOp(false), action, out) && !out.isDir &&
      (out.kind == MirrorOpKind::Create || out.kind == MirrorOpKind::Update))
    bytes += out.size;
}

// Singular or plural follows the number of copied files alone; the other figures are worded to fit
// both.
CString FormatPreviewSummary(const PreviewTotals& t) {
  CString text;
  text.Format(GetCountText(t.copied, L"%d Datei wird kopiert, %d aktualisiert, %d gelöscht (%s).",
                           L"%d Dateien werden kopiert, %d aktualisiert, %d gelöscht (%s).",
                           L"%d file will be copied, %d updated, %d deleted (%s).",
                           L"%d files will be copied, %d updated, %d deleted (%s).")
                  .GetString(),
              t.copied, t.updated, t.deleted, FormatSize(t.bytes).GetString());
  // Renames and other actions outside copying and deleting are mentioned only when there are some.
  if (t.other > 0)
    text.AppendFormat(GetCountText(t.other, L" Außerdem %d weitere Änderung.", L" Außerdem %d weitere Änderungen.",
                                   L" Plus %d other change.", L" Plus %d other changes.")
                          .GetString(),
                      t.other);
  return text;
}

namespace {
// A type clash, or a copy that settles a two-way conflict (both versions
// kept): the user looks for these under "Konflikt", not under "Neu".
bool IsConflictRow(const PreviewOp& op) { return op.kind == MirrorOpKind::TypeClash || op.conflict; }
}  // namespace

// A row must pass both filters. nBackup is a position in a list whose entry 0 means all backups,
// so 3 shows the rows of job 2.
bool PreviewRowShown(const PreviewRow& row, int nBackup, int nKind) {
  if (nBackup > 0 && row.job != nBackup - 1) return false;
  switch (nKind) {
    case PreviewKindNew:
      return row.op.kind == MirrorOpKind::Create && !IsConflictRow(row.op);
    case PreviewKindChanged:
      return row.op.kind == MirrorOpKind::Update && !IsConflictRow(row.op);
    case PreviewKindExtra:
      // Goes by what the comparison found, while the next case goes by the action now chosen: an
      // extra file set to Skip stays in this one and leaves the other.
      return row.op.kind == MirrorOpKind::Delete;
    case PreviewKindToDelete:
      return IsDelete(row.action);
    case PreviewKindConflict:
      return IsConflictRow(row.op);
    default:
      return true;
  }
}

// Gives indexes into rows in ascending order, not copies, so the result is valid only as long as
// rows keeps its order. SelectRowsToRun and FormatPreviewStatus take this list as shown.
std::vector<std::int32_t> FilterPreviewRows(const std::vector<PreviewRow>& rows, int nBackup, int nKind) {
  std::vector<std::int32_t> shown;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (PreviewRowShown(rows[i], nBackup, nKind)) shown.push_back(static_cast<std::int32_t>(i));
  return shown;
}

CString GetPreviewColumnTitle(int nColumn) {
  switch (nColumn) {
    case PreviewColBackup:
      return GetLangText(L"Sicherung", L"Backup");
    case PreviewColType:
      return GetLangText(L"Art", L"Type");
    case PreviewColPath:
      return GetLangText(L"Pfad", L"Path");
    case PreviewColAction:
      return GetLangText(L"Aktion", L"Action");
    case PreviewColSize:
      return GetLangText(L"Größe", L"Size");
    default:
      return CString();
  }
}

// Skip has no case of its own and comes out of the default, as would an action without a text
// here.
CString GetPreviewActionText(UserAction action) {
  switch (action) {
    case UserAction::SourceToTarget:
      return GetLangText(L"Quelle -> Ziel", L"Source -> Target");
    case UserAction::TargetToSource:
      return GetLangText(L"Ziel -> Quelle", L"Target -> Source");
    case UserAction::DeleteTarget:
      return GetLangText(L"Im Ziel löschen", L"Delete target");
    case UserAction::DeleteSource:
      return GetLangText(L"In Quelle löschen", L"Delete source");
    case UserAction::Rename:
      return GetLangText(L"Umbenennen", L"Rename");
    default:
      return GetLangText(L"Überspringen", L"Skip");
  }
}

CString GetPreviewCellText(const PreviewRow& row, int nColumn, const std::vector<velm::BackupJob>& jobs) {
  switch (nColumn) {
    case PreviewColBackup:
      // A job without a name leaves the cell empty; the placeholder of JobName is used in messages
      // only.
      if (row.job < 0 || static_cast<std::size_t>(row.job) >= jobs.size()) return CString();
      return jobs[static_cast<std::size_t>(row.job)].name;
    case PreviewColType:
      // Comes before the kind: a copy that settles a two-way conflict has the kind Create or
      // Update and would otherwise read as new or changed.
      if (row.op.conflict) return GetLangText(L"Konflikt", L"Conflict");
      switch (row.op.kind) {
        case MirrorOpKind::Create:
          return GetLangText(L"Neu", L"New");
        case MirrorOpKind::Update:
          return GetLangText(L"Geändert", L"Changed");
        case MirrorOpKind::Delete:
          return CString(L"Extra");
        case MirrorOpKind::TypeClash:
          return GetLangText(L"Konflikt", L"Conflict");
        case MirrorOpKind::Rename:
          return GetLangText(L"Schreibweise", L"Case");
        case MirrorOpKind::NameClash:
          return GetLangText(L"Namenskonflikt", L"Name clash");
        default:
          return GetLangText(L"Nicht lesbar", L"Unreadable");
      }
    case PreviewColPath:
      return CString(row.op.path.str().c_str());
    case PreviewColAction:
      return GetPreviewActionText(row.action);
    case PreviewColSize:
      // A folder shows a marker in place of a size.
      return row.op.isDir ? GetLangText(L"<Ordner>", L"<Folder>") : FormatSize(row.op.size);
    default:
      return CString();
  }
}

// Turns the selection into the rows to execute. The numbers in selected are positions in shown,
// not in rows: with shown {2, 5, 7}, selecting {2, 0} gives rows {2, 7}. Rows set to Skip drop
// out.
std::vector<std::int32_t> SelectRowsToRun(const std::vector<PreviewRow>& rows, const std::vector<std::int32_t>& shown,
                                          const std::vector<std::int32_t>& selected) {
  std::vector<std::int32_t> out;
  // Indexes out of range are dropped silently on both levels, so a selection older than the
  // current filter cannot reach outside the lists.
  auto take = [&](std::int32_t shownIndex) {
    if (shownIndex < 0 || static_cast<std::size_t>(shownIndex) >= shown.size()) return;
    const std::int32_t r = shown[static_cast<std::size_t>(shownIndex)];
    if (r >= 0 && static_cast<std::size_t>(r) < rows.size() &&
        rows[static_cast<std::size_t>(r)].action != UserAction::Skip)
      out.push_back(r);
  };
  // No selection means all the rows shown, so a filter also limits what is run.
  if (selected.empty()) {
    for (std::size_t k = 0; k < shown.size(); ++k) take(static_cast<std::int32_t>(k));
  } else {
    for (std::int32_t k : selected) take(k);
  }
  // Puts the rows back into list order and removes doubles; a position selected twice would
  // otherwise be counted and executed twice.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Empty when there is something to run, so the caller can use the text itself as the test.
// Otherwise it names the narrowest cause: the selection, then the skipped rows, then the empty
// list.
CString FormatNothingToRun(const std::vector<PreviewRow>& rows, const std::vector<std::int32_t>& shown,
                           const std::vector<std::int32_t>& selected) {
  if (!SelectRowsToRun(rows, shown, selected).empty()) return CString();
  if (!selected.empty())
    return GetLangText(L"Nichts auszuf\u00FChren: die ausgew\u00E4hlten Zeilen werden \u00FCbersprungen.",
                       L"Nothing to run: the selected rows are skipped.");
  if (!shown.empty())
    return GetLangText(L"Nichts auszuf\u00FChren: alle angezeigten Zeilen werden \u00FCbersprungen.",
                       L"Nothing to run: all shown rows are skipped.");
  return GetLangText(L"Nichts auszuf\u00FChren: keine Zeile wird angezeigt.", L"Nothing to run: no row is shown.");
}

// Foretells which jobs' deletions the guard would hold, so that the question can name them before
// the run. The indexes in chosen must be valid for rows, as those from SelectRowsToRun are.
std::vector<PreviewGuard> PredictGuards(const std::vector<PreviewRow>& rows, const std::vector<std::int32_t>& chosen,
                                        const std::vector<velm::BackupJob>& jobs, const velm::MirrorOptions& defaults,
                                        const std::vector<PreviewPlan>& plans) {
  // Counts the chosen deletion rows per job; a job without any has no entry and gets no guard. The
  // map also puts the result in job order.
  std::map<std::int32_t, std::uint64_t> deletions;
  for (std::int32_t r : chosen) {
    const PreviewRow& row = rows[static_cast<std::size_t>(r)];
    if (IsDelete(row.action)) ++deletions[row.job];
  }
  std::vector<PreviewGuard> guards;
  for (const auto& [job, held] : deletions) {
    if (job < 0 || static_cast<std::size_t>(job) >= jobs.size()) continue;
    const velm::BackupJob& backup = jobs[static_cast<std::size_t>(job)];
    // The same options ExecuteThread builds for the job, so both go by the same limits.
    const velm::MirrorOptions options = velm::EffectiveOptions(defaults, backup.pair);
    // A job without a plan is judged with a default one, as ExecuteThread does too.
    const PreviewPlan plan =
        static_cast<std::size_t>(job) < plans.size() ? plans[static_cast<std::size_t>(job)] : PreviewPlan();
    velm::DeletionCounts counts;
    counts.held = held;
    counts.seen[0] = plan.seen[0];
    counts.seen[1] = plan.seen[1];
    counts.wholePlan = plan.whole;
    counts.twoWay = options.mode == velm::SyncMode::TwoWay;
    PreviewGuard guard;
    guard.reason = velm::JudgeDeletions(counts, options);
    // Only jobs whose guard would hold are returned, so an empty result means that no deletion
    // needs an extra confirmation.
    if (guard.reason == velm::GuardReason::None) continue;
    guard.job = job;
    guard.held = held;
    guard.seen[0] = plan.seen[0];
    guard.seen[1] = plan.seen[1];
    guard.twoWay = counts.twoWay;
    guard.maxFiles = options.guardMaxFiles;
    guard.percent = options.guardPercent;
    guards.push_back(guard);
  }
  return guards;
}

CString FormatGuardReason(const PreviewGuard& g) {
  return CString(velm::GuardReasonText(g.reason, g.held, g.seen, g.twoWay, g.maxFiles, g.percent));
}

// Rebuilds the guard from a pair's status. The status has only the counts; mode and limits come
// from the options passed in, which should be the effective ones of the same pair.
PreviewGuard GuardOfStatus(const velm::PairStatus& status, const velm::MirrorOptions& effective) {
  PreviewGuard g;
  if (!status.guardTripped) return g;
  g.reason = status.guardReason;
  g.held = status.guardCount;
  g.seen[0] = status.guardSeen[0];
  g.seen[1] = status.guardSeen[1];
  g.twoWay = effective.mode == velm::SyncMode::TwoWay;
  g.maxFiles = effective.guardMaxFiles;
  g.percent = effective.guardPercent;
  return g;
}

// Rebuilds the guard from a run's record alone: mode and limits are those recorded with the run,
// so the text stays right when the job's settings have changed since.
PreviewGuard GuardOfRun(const velm::RunRecord& run) {
  PreviewGuard g;
  // The reason is a plain number in the record. One outside 1 to 3 is not cast to the enum and
  // gives the same result as a run whose guard did not trip.
  if (!run.guardTripped || run.guardReason < 1 || run.guardReason > 3) return g;
  g.reason = static_cast<velm::GuardReason>(run.guardReason);
  g.held = run.heldDeletes;
  g.seen[0] = run.guardSeen[0];
  g.seen[1] = run.guardSeen[1];
  g.twoWay = run.mode == static_cast<std::int32_t>(velm::SyncMode::TwoWay);
  g.maxFiles = run.guardMaxFiles;
  g.percent = run.guardPercent;
  return g;
}

// Tells on which side the held deletions lie, as an index like those of seen, or -1 when that
// cannot be told.
int HeldDeletionsSide(const PreviewGuard& guard) {
  if (!guard.twoWay) return 1;
  // A side that was seen empty makes the files of the other look deleted: counts of {0, 120} give
  // 1, and {120, 0} give 0.
  if (guard.reason == velm::GuardReason::EmptySide) return guard.seen[0] == 0 ? 1 : 0;
  return -1;
}

// Builds one line per job with its totals, then a paragraph for each guard, then the question. The
// indexes in toRun are used unchecked and must come from SelectRowsToRun for the same rows.
CString FormatRunQuestion(const std::vector<PreviewRow>& rows, const std::vector<std::int32_t>& toRun,
                          const std::vector<velm::BackupJob>& jobs, const std::vector<PreviewGuard>& guards) {
  // Collects by job whatever the order of toRun, so each job has one line.
  std::map<std::int32_t, PreviewTotals> perJob;
  for (std::int32_t r : toRun) {
    const PreviewRow& row = rows[static_cast<std::size_t>(r)];
    perJob[row.job].Add(row, row.action);
  }
  CString text;
  for (const auto& [job, totals] : perJob) {
    if (!text.IsEmpty()) text += L"\n";
    text.AppendFormat(L"\"%s\": ", JobName(jobs, job));
    text += FormatPreviewSummary(totals);
  }
  for (const PreviewGuard& g : guards) {
    text.AppendFormat(L"\n\n\"%s\": ", JobName(jobs, g.job));
    text += FormatGuardReason(g);
  }
  // The question changes when guards are listed, because a yes then covers the held deletions as
  // well.
  if (!guards.empty())
    text += GetLangText(L"\n\nMöchten Sie alle Änderungen samt diesen Löschungen trotzdem jetzt durchführen?",
                        L"\n\nDo you want to apply all changes now, these deletions included?");
  else
    text += GetLangText(L"\n\nMöchten Sie diese Änderungen jetzt durchführen?",
                        L"\n\nDo you want to apply these changes now?");
  return text;
}

// A negative job means that there is no error. The side is a short code, and "nested" is the one
// CompareThread sets itself; a text that is none of the three codes is shown as it stands.
CString FormatPreviewError(const PreviewError& error, const std::vector<velm::BackupJob>& jobs) {
  if (error.job < 0) return CString();
  CString reason;
  if (error.side == L"src")
    reason = GetLangText(L"Der Quellordner fehlt oder ist kein Ordner.",
                         L"The source folder is missing or is not a folder.");
  else if (error.side == L"dst")
    reason = GetLangText(L"Der Zielordner ist nicht verwendbar.", L"The target folder cannot be used.");
  else if (error.side == L"nested")
    reason = GetLangText(L"Quelle und Ziel dürfen nicht gleich sein oder ineinander liegen.",
                         L"Source and target must not be identical or nested.");
  else
    reason = CString(error.side.c_str());
  CString text;
  text.Format(L"\"%s\": %s", JobName(jobs, error.job), reason);
  return text;
}

// Joins the parts of the status line: guards, number of rows shown with their totals, row limit,
// comparison error, archive notes. Each pointer of the input may be null, and its part is then
// left out or counts as zero.
CString FormatPreviewStatus(const PreviewStatusInput& in) {
  PreviewTotals totals;
  const std::size_t shownCount = in.shown ? in.shown->size() : 0;
  if (in.rows && in.shown)
    for (std::int32_t r : *in.shown) {
      // The indexes are not checked here, so shown must have been filtered from these same rows.
      const PreviewRow& row = (*in.rows)[static_cast<std::size_t>(r)];
      totals.Add(row, row.action);
    }
  CString text;
  // A held guard comes first: it is what the user must see before running.
  if (in.guards && in.jobs)
    for (const PreviewGuard& g : *in.guards) {
      // The filter counts backups from 1 with 0 for all, while g.job counts from 0.
      if (in.backupFilter > 0 && in.backupFilter != g.job + 1) continue;
      text.AppendFormat(L"\"%s\": ", JobName(*in.jobs, g.job));
      text += FormatGuardReason(g) + L"  |  ";
    }
  text.AppendFormat(GetCountText(static_cast<long long>(shownCount), L"%d Abweichung angezeigt. ",
                                 L"%d Abweichungen angezeigt. ", L"%d difference shown. ", L"%d differences shown. ")
                        .GetString(),
                    static_cast<int>(shownCount));
  text += FormatPreviewSummary(totals);
  // Goes by the number of rows collected, not of those shown, so the note also stays while a
  // filter hides most of them.
  if (in.rowCount >= kPreviewRowLimit)
    text.AppendFormat(GetLangText(L"  |  Die Liste endet bei %d Zeilen; der Rest folgt nach der Ausführung.",
                                  L"  |  The list stops at %d rows; the rest follows after running them.")
                          .GetString(),
                      kPreviewRowLimit);
  if (in.jobs) {
    // The error is shown whichever backup the filter picks, unlike the guards and archive notes.
    const CString error = FormatPreviewError(in.error, *in.jobs);
    if (!error.IsEmpty()) text += L"  |  " + error;
    for (std::int32_t z : ArchiveBackups(*in.jobs)) {
      if (in.backupFilter > 0 && in.backupFilter != z + 1) continue;
      text += L"  |  ";
      text.AppendFormat(GetLangText(L"\"%s\" schreibt ein ZIP-Archiv und wird nicht verglichen.",
                                    L"\"%s\" writes a ZIP archive and is not compared.")
                            .GetString(),
                        JobName(*in.jobs, z));
    }
  }
  return text;
}

// Words a finished execution: the sums, then a line for each job that could not start or whose
// deletions were held, then advice if at least one operation failed.
CString FormatPreviewResult(const velm::RunStats& result, const std::vector<PreviewOutcome>& outcomes,
                            const std::vector<velm::BackupJob>& jobs) {
  CString text;
  text.Format(GetLangText(L"Fertig: %d kopiert, %d gelöscht, %d Fehler.", L"Done: %d copied, %d deleted, %d failed.")
                  .GetString(),
              result.copied, result.deleted, result.failed);
  for (const PreviewOutcome& o : outcomes) {
    // A failed side comes before a guard, so a job gets one of the two lines at most, and a job
    // without either gets none.
    if (!o.outcome.failedSide.empty()) {
      // The engine tells nested or equal folders by a code beside the failed side. They are mapped
      // to "nested", or the text would blame one of the two folders.
      const bool nested =
          o.outcome.rootCode == velm::kNestedRootsError || o.outcome.rootCode == velm::kSameFolderRootsError;
      const wchar_t* side = nested ? L"nested" : o.outcome.failedSide.c_str();
      text += L"\n" + FormatPreviewError(PreviewError{o.job, side}, jobs);
    } else if (o.outcome.guard != velm::GuardReason::None) {
      text.AppendFormat(GetLangText(L"\n\"%s\": Löschungen angehalten (%I64u Dateien). ",
                                    L"\n\"%s\": Deletions held back (%I64u files). ")
                            .GetString(),
                        JobName(jobs, o.job), o.outcome.heldCount);
      text += FormatGuardReason(o.guard);
    }
  }
  if (result.failed >= 1)
    text += GetLangText(
        L"\n\nMögliche Ursache: Dateien werden von anderen Programmen verwendet oder der Zielordner ist nicht "
        L"beschreibbar.\nVorschlag: Schließen Sie die Programme und führen Sie den Abgleich erneut aus. "
        L"Einzelheiten stehen im Sicherungsverlauf.",
        L"\n\nPossible cause: files are in use by other programs or the target folder is not writable.\n"
        L"Suggestion: close those programs and run the sync again. Details are in the backup history.");
  return text;
}

// Places the controls from the top row down and from the button row up, and gives the list what is
// left between them. minWidths is indexed by the PreviewCtl constants.
PreviewDialogLayout LayoutPreviewDialog(int cx, int cy, UINT nDpi, int buttonHeight,
                                        const int (&minWidths)[PreviewCtlCount]) {
  const auto px = [nDpi](int n) { return MulDiv(n, static_cast<int>(nDpi), 96); };
  // The larger of the scaled design width and what the control needs for its text.
  const auto width = [&](int control, int design) { return std::max(px(design), minWidths[control]); };
  const int bh = std::max(px(26), buttonHeight);
  const int top = px(10), gap = px(6);
  PreviewDialogLayout l;
  // The top row as designed (x 12, 178, 334, 455, 611), wider where the texts need it.
  int x = px(12);
  // Each entry pairs the rectangle to fill with the control's index and its design width; the
  // order is that on screen, from left to right.
  const std::pair<CRect*, std::pair<int, int>> topRow[] = {
      {&l.backupCombo, {PreviewCtlBackup, 160}}, {&l.kindCombo, {PreviewCtlKind, 150}},
      {&l.refresh, {PreviewCtlRefresh, 115}},    {&l.skip, {PreviewCtlSkip, 150}},
      {&l.planned, {PreviewCtlPlanned, 235}},
  };
  for (const auto& [rect, spec] : topRow) {
    const int w = width(spec.first, spec.second);
    *rect = CRect(x, top, x + w, top + bh);
    x += w + gap;
  }
  // Top of the button row. At 96 DPI with 26 px buttons and a height of 420 it is 384.
  const int b = cy - bh - px(10);
  l.close = CRect(cx - px(12) - width(PreviewCtlClose, 88), b, cx - px(12), b + bh);
  // At 96 DPI and the design widths both limits give cx - 107. A wider close button makes the
  // second one smaller, which moves the run button left instead of letting the two overlap.
  const int runRight = std::min(cx - px(240) - px(12) + px(145), l.close.left - px(7));
  l.run = CRect(runRight - width(PreviewCtlRun, 145), b, runRight, b + bh);
  // The status fills the row beside the buttons, in up to two lines.
  l.status = CRect(px(12), b, std::max(px(12) + px(100), l.run.left - px(12)), b + bh);
  // The list starts at 44 in the example above and is 384 - 8 - 44 = 332 high. It keeps at least
  // 100 px, even if it then reaches into the button row of a very low window.
  const int listTop = top + bh + px(8);
  l.list = CRect(px(12), listTop, px(12) + (cx - px(24)), listTop + std::max(px(100), b - px(8) - listTop));
  // The width the lower row needs with a status of 100 px. With the design widths it is 376, while
  // the top row ends at 846, so the least client width is 858 and not 680.
  const int bottomRow = px(12) + px(100) + px(12) + l.run.Width() + px(7) + l.close.Width() + px(12);
  l.minClient = CSize(std::max({px(680), l.planned.right + px(12), bottomRow}), px(420));
  return l;
}

// Indexes of the enabled jobs that write an archive. CompareThread passes over these, and the
// status line says so.
std::vector<std::int32_t> ArchiveBackups(const std::vector<velm::BackupJob>& jobs) {
  std::vector<std::int32_t> out;
  for (std::size_t i = 0; i < jobs.size(); ++i)
    if (jobs[i].pair.enabled && jobs[i].pair.archiveToZip) out.push_back(static_cast<std::int32_t>(i));
  return out;
}

// ---- the workers ----------------------------------------------------------------------------

CPreviewWorkers::~CPreviewWorkers() { m_task.Cancel(); }

// Waits for the worker without asking it to stop, so it can block for as long as the comparison or
// run goes on.
void CPreviewWorkers::Join() { m_task.Wait(); }

// Takes the workers for a new comparison or execution, or returns false while the last is not
// closed. Busy means until FinishOff, not until the thread has ended.
bool CPreviewWorkers::Begin(bool bExecuting) {
  if (m_bBusy.load()) return false;
  // The old thread must be gone before the fields are cleared, or it could still write into them.
  // Deliver then empties the task, as CPageTask::Start refuses while something waits there.
  Join();
  m_task.Deliver();
  m_bExecuting.store(bExecuting);
  m_bWaitingForRun.store(false);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_result = velm::RunStats();
    m_outcomes.clear();
    // Cleared for a comparison only. An execution works with the plans and folder infos of the
    // comparison before it, and its error and row count stay visible.
    if (!bExecuting) {
      m_nRowCount.store(0);
      m_pending.clear();
      m_folderInfo.clear();
      m_folderInfoJob.clear();
      m_plans.clear();
      m_error = PreviewError();
    }
  }
  m_bBusy.store(true);
  return true;
}

// The arguments come by value and move into the task, so the worker reads its own copies while the
// page goes on changing its jobs.
bool CPreviewWorkers::StartCompare(std::vector<velm::BackupJob> jobs, velm::MirrorOptions defaults) {
  if (!Begin(false)) return false;
  CompareContext context{std::move(jobs), CompleteDefaults(std::move(defaults))};
  StartTask([this, c = std::move(context)]() mutable { CompareThread(std::move(c)); });
  return true;
}

bool CPreviewWorkers::StartExecute(std::vector<PreviewRow> rows, std::vector<velm::BackupJob> jobs,
                                   velm::MirrorOptions defaults, bool bConfirmed) {
  // Only saves the copying below when the workers are taken; Begin makes the decision.
  if (m_bBusy.load()) return false;
  ExecuteContext context;
  {
    // Both folder info lists are copied under one lock because entry k of one belongs to entry k
    // of the other. With copies of its own the worker can read them later without the lock.
    std::lock_guard<std::mutex> lock(m_mutex);
    context.folderInfo = m_folderInfo;
    context.folderInfoJob = m_folderInfoJob;
    context.plans = m_plans;
  }
  if (!Begin(true)) return false;
  context.confirmed = bConfirmed;
  context.rows = std::move(rows);
  context.jobs = std::move(jobs);
  context.defaults = CompleteDefaults(std::move(defaults));
  StartTask([this, c = std::move(context)]() mutable { ExecuteThread(std::move(c)); });
  return true;
}

// The closure owns its whole context, and the task's function object keeps it. Fn must be
// copyable, since CPageTask takes a std::function.
template <class Fn>
void CPreviewWorkers::StartTask(Fn fn) {
  // The task is no longer busy: its last one ended and was joined in Begin.
  m_task.Start([fn = std::move(fn)](CPageTask&) mutable { fn(); });
  m_bStarted.store(true);
}

// To be called once the work is over: it joins the thread, and only then frees the workers for
// another start. On running work it blocks.
void CPreviewWorkers::FinishOff() {
  Join();
  m_task.Deliver();
  m_bBusy.store(false);
}

std::vector<PreviewRow> CPreviewWorkers::TakePendingRows() {
  std::vector<PreviewRow> rows;
  TakePendingRows(rows);
  return rows;
}

// Appends what the worker has collected since the last take. The blocks are only swapped out under
// the lock, so the worker is not held up while the rows are moved.
void CPreviewWorkers::TakePendingRows(std::vector<PreviewRow>& rows) {
  std::vector<std::vector<PreviewRow>> blocks;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    blocks.swap(m_pending);
  }
  if (blocks.empty()) return;
  // Growth is by at least half: with room for 1000 rows, 900 in use and 200 arriving, the list is
  // reserved for 1500 and not 1100.
  std::size_t total = rows.size();
  for (const auto& b : blocks) total += b.size();
  // One move of the list per take at most, and few of them while a long
  // comparison goes on.
  if (total > rows.capacity()) rows.reserve(std::max(total, rows.capacity() + rows.capacity() / 2));
  for (auto& b : blocks) {
    rows.insert(rows.end(), std::make_move_iterator(b.begin()), std::make_move_iterator(b.end()));
    // Each block goes as soon as it is moved: the rows never stand twice.
    std::vector<PreviewRow>().swap(b);
  }
}

// Gives a copy made under the lock, as do the getters below, so the caller's value does not change
// while the worker goes on.
PreviewError CPreviewWorkers::GetError() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_error;
}

velm::RunStats CPreviewWorkers::GetResult() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_result;
}

std::vector<PreviewOutcome> CPreviewWorkers::GetOutcomes() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_outcomes;
}

std::vector<PreviewPlan> CPreviewWorkers::GetPlans() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_plans;
}

// Plans stand at their job's index. Jobs passed over before this one get default plans, so the
// index stays right; job must not be negative.
void CPreviewWorkers::SetPlan(std::int32_t job, const PreviewPlan& plan) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_plans.size() <= static_cast<std::size_t>(job)) m_plans.resize(static_cast<std::size_t>(job) + 1);
  m_plans[static_cast<std::size_t>(job)] = plan;
}

// Passes the outcomes of the last execution on to the backup service. jobs must be the list that
// execution was started with, as the outcomes hold only indexes into it.
void CPreviewWorkers::ReportOutcomes(const std::vector<velm::BackupJob>& jobs) {
  if (velm::BackupServiceIsShutDown()) return;
  for (const PreviewOutcome& o : GetOutcomes())
    if (o.job >= 0 && static_cast<std::size_t>(o.job) < jobs.size())
      velm::GetBackupService().NoteOutsideRun(jobs[static_cast<std::size_t>(o.job)].pair, o.outcome);
}

// True means only that the worker's function has returned; FinishOff is still needed to join the
// thread and allow the next start.
bool CPreviewWorkers::WaitForFinish(std::chrono::milliseconds timeout) { return m_task.WaitForEnd(timeout); }

// Keeps the first error of a comparison. Later ones are dropped, since the status line has room
// for a single one.
void CPreviewWorkers::SetError(std::int32_t job, const std::wstring& side) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_error.job < 0) m_error = PreviewError{job, side};
}

// Stores a row and tells whether the planner should go on. The row that reaches the limit is still
// stored, but returns false, which stops the planning.
bool CPreviewWorkers::AddRow(const RowContext& row, const MirrorOp& op, UserAction planned) {
  if (m_task.Control().cancel.load()) return false;
  PreviewRow r;
  r.op = PreviewOp::From(op);
  r.job = row.job;
  // Both start out equal. OpForAction compares them later to see whether a new folder still has
  // its planned action.
  r.action = planned;
  r.planned = planned;
  std::int32_t count = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Rows go into blocks of fixed room: a block is never grown, so no row is
    // moved twice and no doubled-up vector stands beside the old one.
    if (m_pending.empty() || m_pending.back().size() == m_pending.back().capacity()) {
      // A new block is begun when there is none, which is also so after each take, or when the
      // last is filled to its capacity.
      m_pending.emplace_back();
      m_pending.back().reserve(kPendingBlock);
    }
    m_pending.back().push_back(std::move(r));
    count = m_nRowCount.fetch_add(1) + 1;
  }
  return count < kPreviewRowLimit;
}

// Adds a row with its default action. With deletions switched off, a Delete is thus listed as
// skipped.
bool CPreviewWorkers::AddPlannedOp(const RowContext& row, const MirrorOp& op) {
  if (m_task.Control().cancel.load()) return false;
  return AddRow(row, op, PlannedActionOf(op, row.options->deleteExtra));
}

// Lists a folder's deletion item by item, so that each file can be kept. The folder's own row
// comes after those of its content. The return value says whether to go on; bComplete says whether
// all the content is on the list, and the caller must pass it in as true.
bool CPreviewWorkers::ListFolderForDelete(const RowContext& row, const std::wstring& root, const std::wstring& path,
                                          bool bReverse, bool& bComplete) {
  velm::DirListing listing;
  // A folder that cannot be read still gets its own row below, but a skipped one.
  if (!velm::ListDirectory(velm::JoinPath(root, path), listing)) {
    bComplete = false;
  } else {
    for (const auto& [key, entry] : listing) {
      // Stopping in the middle leaves items unlisted, so the folder must not count as complete.
      if (m_task.Control().cancel.load() || m_nRowCount.load() >= kPreviewRowLimit) {
        bComplete = false;
        break;
      }
      const std::wstring child = velm::JoinPath(path, entry.name);
      if (entry.stat.isReparse) {
        // Links and special files are never followed or removed through
        // the list; the folder that holds one is then not empty either.
        bComplete = false;
        continue;
      }
      if (entry.stat.isDir) {
        // Incompleteness goes up the tree: if a/b holds a link, both a/b and a are skipped, while
        // the files in them can still be deleted.
        bool bSub = true;
        if (!ListFolderForDelete(row, root, child, bReverse, bSub)) return false;
        if (!bSub) bComplete = false;
        continue;
      }
      MirrorOp op;
      op.kind = MirrorOpKind::Delete;
      op.path = child;
      op.isDir = false;
      op.size = entry.stat.size;
      op.count = 1;
      op.reverse = bReverse;
      op.ok = true;
      (bReverse ? op.hasSrc : op.hasDst) = true;
      (bReverse ? op.srcSize : op.dstSize) = entry.stat.size;
      (bReverse ? op.srcTime : op.dstTime) = entry.stat.lastWrite;
      if (!AddPlannedOp(row, op)) return false;
    }
  }
  MirrorOp folder;
  folder.kind = MirrorOpKind::Delete;
  folder.path = path;
  folder.isDir = true;
  // Marks that the content has rows of its own and this row stands for the folder alone.
  folder.childrenHandled = true;
  folder.count = 1;
  folder.reverse = bReverse;
  (bReverse ? folder.hasSrc : folder.hasDst) = true;
  // A folder whose content is not all on the list is not offered for deletion.
  return AddRow(row, folder, bComplete ? PlannedActionOf(folder, row.options->deleteExtra) : UserAction::Skip);
}

// Plans the jobs one after another into a common row list. A job with unusable folders leaves an
// error and the next one goes on; cancelling ends the loop.
void CPreviewWorkers::CompareThread(CompareContext context) {
  for (std::size_t i = 0; i < context.jobs.size() && !m_task.Control().cancel.load(); ++i) {
    const velm::BackupJob& job = context.jobs[i];
    // An archive is written whole by its own runner; planning it as a folder
    // mirror would show (and run) a copy into the target folder.
    if (!job.pair.enabled || job.pair.archiveToZip) continue;
    const auto index = static_cast<std::int32_t>(i);
    const velm::MirrorPair resolved = velm::ResolvePair(job.pair);
    const velm::MirrorOptions options = velm::EffectiveOptions(context.defaults, job.pair);
    // Tested in both directions, as either folder may contain the other. Such a pair gets no plan
    // at all.
    if (resolved.src.empty() || resolved.dst.empty() || velm::IsSameOrNested(resolved.src, resolved.dst) ||
        velm::IsSameOrNested(resolved.dst, resolved.src)) {
      SetError(index, L"nested");
      continue;
    }
    // Points at this turn's options and must not be kept beyond it; the same holds for the sink,
    // which captures by reference.
    const RowContext row{index, &options};
    // Receives each operation as the planner finds it. Returning false asks the planner to stop.
    const velm::OpSink sink = [&](const MirrorOp& op) {
      if (m_task.Control().cancel.load()) return false;
      // Folder infos are not differences: they are no rows and do not count towards the limit, but
      // wait for ExecuteThread.
      if (op.kind == MirrorOpKind::FolderInfo) {
        PreviewOp info = PreviewOp::From(op);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_folderInfo.push_back(std::move(info));
        m_folderInfoJob.push_back(index);
        return true;
      }
      // A deletion the planner reports for a whole folder is expanded into its content. With
      // deletions switched off it stays a single skipped row, which spares reading the folder.
      if (op.kind == MirrorOpKind::Delete && op.isDir && !op.childrenHandled && options.deleteExtra) {
        bool bComplete = true;
        return ListFolderForDelete(row, op.reverse ? resolved.src : resolved.dst, op.path, op.reverse, bComplete);
      }
      return AddPlannedOp(row, op);
    };
    std::wstring side;
    const bool foldCase = kv::os::FolderFoldsCase(resolved.dst);
    // What the planner saw of both roots, for the deletion guard of the
    // execution, which weighs it as a run weighs its own plan's.
    PreviewPlan plan;
    if (options.mode == velm::SyncMode::TwoWay) {
      // The state is a copy local to this turn, and nothing here writes it back to its file.
      velm::SyncState state;
      velm::LoadSyncState(velm::StateFilePath(options.stateFolder, job.pair, L".sync"), state);
      // A state of other folders is set aside, as a run does.
      velm::FitSyncStateToRoots(state, resolved);
      plan.whole = velm::PlanTwoWay(resolved.src, resolved.dst, std::wstring(), options, &state, &m_task.Control(),
                                    sink, &side, plan.seen, nullptr, foldCase);
    } else {
      plan.whole = velm::PlanMirror(resolved.src, resolved.dst, std::wstring(), options, &m_task.Control(), sink, &side,
                                    plan.seen, foldCase);
    }
    // Cut short by a cancel or the row limit, a plan does not count as whole. The row count runs
    // over all jobs, so a job planned after the limit was reached is not whole either.
    plan.whole = plan.whole && !m_task.Control().cancel.load() && m_nRowCount.load() < kPreviewRowLimit;
    SetPlan(index, plan);
    if (!side.empty()) SetError(index, side);
  }
}

// Runs the chosen rows job by job. The engine's run gate is held from the first job to the last,
// and the unique_lock gives it back on every way out.
void CPreviewWorkers::ExecuteThread(ExecuteContext context) {
  std::unique_lock<std::timed_mutex> gate(velm::RunGate(), std::defer_lock);
  m_bWaitingForRun.store(true);
  // Waits in steps of 100 ms, so that a cancel is noticed soon even while another run holds the
  // gate.
  while (!m_task.Control().cancel.load())
    if (gate.try_lock_for(std::chrono::milliseconds(100))) break;
  m_bWaitingForRun.store(false);
  // The loop also ends without the gate when cancelled. The result then stays at the zeros Begin
  // has set.
  if (m_task.Control().cancel.load() || !gate.owns_lock()) return;
  velm::RunStats totals;
  for (std::size_t i = 0; i < context.jobs.size() && !m_task.Control().cancel.load(); ++i) {
    const auto index = static_cast<std::int32_t>(i);
    const velm::BackupJob& job = context.jobs[i];
    if (job.pair.archiveToZip) continue;
    std::vector<MirrorOp> ops;
    // Rows of other jobs and rows without an operation are left out, and the list order is kept.
    for (const PreviewRow& row : context.rows) {
      MirrorOp op;
      if (row.job == index && OpForAction(row, op)) ops.push_back(std::move(op));
    }
    // A job without a chosen row is not run and has no outcome.
    if (ops.empty()) continue;
    // The times of the folders the chosen rows write into, as the compare
    // planned them; other folders are left for the next run.
    for (std::size_t k = 0; k < context.folderInfo.size(); ++k) {
      if (context.folderInfoJob[k] != index) continue;
      const std::wstring folder = context.folderInfo[k].path.str();
      // For a file a/b/x.txt the folders a/b, a and the root count as touched, but a/c does not.
      // Infos added in earlier turns are in ops too and are passed over by their kind.
      const bool touched = std::any_of(ops.begin(), ops.end(), [&](const MirrorOp& op) {
        return op.kind != MirrorOpKind::FolderInfo && IsSameOrBelow(folder, op.path);
      });
      // Appended behind the file operations, as writing into a folder changes the folder's time.
      if (touched) ops.push_back(context.folderInfo[k].ToMirrorOp());
    }
    velm::SelectionRun request;
    request.pair = job.pair;
    request.options = velm::EffectiveOptions(context.defaults, job.pair);
    request.ops = std::move(ops);
    const PreviewPlan plan =
        i < context.plans.size() ? context.plans[i] : PreviewPlan();  // no comparison: no counts to weigh
    request.seen[0] = plan.seen[0];
    request.seen[1] = plan.seen[1];
    request.wholePlan = plan.whole;
    request.confirmed = context.confirmed;
    PreviewOutcome result;
    result.job = index;
    result.guard.job = index;
    result.guard.seen[0] = plan.seen[0];
    result.guard.seen[1] = plan.seen[1];
    // The guard's mode and limits are read before the request is moved into the run; afterwards
    // its options may be empty.
    result.guard.twoWay = request.options.mode == velm::SyncMode::TwoWay;
    result.guard.maxFiles = request.options.guardMaxFiles;
    result.guard.percent = request.options.guardPercent;
    // Runs without m_mutex held, so the getters do not wait for a long run. The same control
    // carries a cancel into the engine.
    result.outcome = velm::BackupService::RunSelection(std::move(request), &m_task.Control());
    result.guard.reason = result.outcome.guard;
    result.guard.held = result.outcome.heldCount;
    // The sums include jobs that did not run, which are left out of the outcomes by the test
    // below.
    totals.copied += result.outcome.copied;
    totals.deleted += result.outcome.deleted;
    totals.failed += result.outcome.failed;
    totals.bytesCopied += result.outcome.bytesCopied;
    if (!result.outcome.ran) continue;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outcomes.push_back(std::move(result));
  }
  {
    // The sums are published once, at the end; until then GetResult gives zeros. A cancel between
    // jobs ends the loop but still publishes what was done so far.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_result = velm::RunStats();
    m_result.copied = totals.copied;
    m_result.deleted = totals.deleted;
    m_result.failed = totals.failed;
    m_result.bytesCopied = totals.bytesCopied;
  }
}
