#pragma once
// The run history of a backup: one line per finished run in the backup's
// ".log" file in the state folder (the last kMaxHistoryRuns runs, oldest
// first), and the plain-text report that the history page exports.
//
// Line format (UTF-8, ended by LF): "R1", then TAB-separated startMs, endMs,
// mode, flags (1 full scan, 2 aborted, 4 guard tripped, 8 could not start,
// 16 interrupted: the program ended during the run),
// copied, deleted, skipped, failed, renamed, versioned, retries, bytesCopied,
// heldDeletes, and one "code:path" field per error. Numbers are unsigned
// decimal. The path of an error is escaped like the paths of the state file
// (EscapeFileField). Fields that begin with a letter and "=" carry what
// readers of the first line format skip: "n=" the planned operations an
// aborted run did not do, "k=" the run's two-way conflicts that kept both
// versions, and per listed conflict "c=" its path followed by "v=" the
// conflict copy's path, "m=1" that the two-way state did not match the
// folders and the run set it aside; "l=", "s=" and "r=" the symbolic links,
// special files and folders with the versions folder's name the run left
// out, and "o=" per listed one its path. A run that could not start, or was
// interrupted, sets the aborted flag as well, so that such a reader still
// lists it as a problem.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/BackupJob.h"
#include "engine/Executor.h"
#include "engine/MirrorOptions.h"

namespace velm {

// A two-way conflict that kept both versions: the path holds the source's
// version on both sides, the copy the target's (paths relative to the roots).
// Without a copy: a file changed on one side and deleted on the other, whose
// changed version was copied back.
struct RunConflict {
  std::wstring path;
  std::wstring copy;

  bool operator==(const RunConflict&) const = default;
};

struct RunRecord {
  int64_t startMs = 0;  // milliseconds since 1970-01-01 UTC
  int64_t endMs = 0;
  int32_t mode = 0;  // SyncMode of the run
  bool fullScan = false;
  bool aborted = false;
  bool guardTripped = false;
  // The run could not begin (a root missing, unusable, nested or equal);
  // errors[0] holds the reason's code, with the root's path where the
  // reason's text names it.
  bool startFailed = false;
  // The program ended while the run was under way (killed, or the machine
  // went down); recorded at the next start. Aborted is set as well.
  bool interrupted = false;
  int32_t copied = 0;
  int32_t deleted = 0;
  int32_t skipped = 0;
  int32_t failed = 0;
  int32_t renamed = 0;
  int32_t versioned = 0;
  int32_t retries = 0;
  uint64_t bytesCopied = 0;
  uint64_t heldDeletes = 0;  // 0 unless guardTripped
  // Why the guard held (a GuardReason), the entries the run saw in the
  // source and the target, and the guard's limits then; all 0 unless
  // guardTripped, and 0 in lines written before they were kept.
  int32_t guardReason = 0;
  uint64_t guardSeen[2] = {0, 0};
  int32_t guardMaxFiles = 0;
  int32_t guardPercent = 0;
  std::vector<RunError> errors;             // in the order they occurred
  int32_t notDone = 0;                      // planned operations an aborted run did not do
  int32_t conflicts = 0;                    // two-way conflicts whose versions were both kept
  std::vector<RunConflict> conflictCopies;  // the first of them (kMaxHistoryErrors)
  // The two-way state was made on other folders than these roots: the run
  // planned without it and deleted nothing.
  bool stateMismatch = false;
  LeftOut leftOut;  // what the run left out on purpose (also in skipped)

  friend bool operator==(const RunRecord& a, const RunRecord& b);
};

inline constexpr wchar_t kHistorySuffix[] = L".log";
inline constexpr wchar_t kRunLineTag[] = L"R1";
// Lines the file keeps; the oldest fall out first.
inline constexpr std::size_t kMaxHistoryRuns = 50;
// Error fields written and read per run; further ones are left out.
inline constexpr std::size_t kMaxHistoryErrors = 100;
// A longer line is no run line to the reader.
inline constexpr std::size_t kMaxHistoryLineLength = 1u << 20;

// The counts, bytes and errors of a run's statistics (at most
// kMaxHistoryErrors errors); times, mode, flags and heldDeletes stay for the
// caller to set.
RunRecord RunRecordFromStats(const RunStats& stats);

// The run line of record, without the line end.
std::wstring FormatRunLine(const RunRecord& record);
// Reads one run line (without line end). False for a line that is not one:
// another tag, fewer than 14 fields, an over-long line, or an error path
// with an invalid escape. Unknown "x=" fields are skipped.
bool ParseRunLine(const std::wstring& line, RunRecord& record);

// Errors of the backup's own files in the state folder. A state-folder
// error's code carries the cause (the Win32 code of the failed write) in
// its low 20 bits, and its path is the state folder, so that the card and
// the history name both.
inline constexpr int32_t kStateFolderErrorBase = 0x21000000;
// The history file could not be read and was kept aside; the path is where.
inline constexpr int32_t kHistoryKeptAsideError = 0x22000000;
int32_t StateFolderError(uint32_t cause);
bool IsStateFolderError(int32_t code);
uint32_t StateFolderErrorCause(int32_t code);
// Records the state folder's error (its cause, 29 for none) as one of the
// run's, with the folder as its path.
void RecordStateFolderError(RunStats& stats, const std::wstring& stateFolder, uint32_t cause);

// Appends the run to the pair's history (StateFilePath(stateFolder, pair,
// ".log")), keeping the last kMaxHistoryRuns lines of any content. A missing
// file counts as empty. A file that cannot be read (no permission, a read
// error, or kMaxTextFileSize or larger) is never replaced by one that holds
// only the new run: it is first kept aside beside itself, as
// "<name>.unreadable" (or with ".2" ... ".99" after that), and the new
// run's line says so once with a kHistoryKeptAsideError error naming it;
// when it cannot be kept aside, or the new file cannot be written after it
// was, nothing is written and it stays where it was. False when the file
// could not be written (the thread's last error tells why); the previous
// file is then intact.
bool AppendRunRecord(const std::wstring& stateFolder, const MirrorPair& pair, const RunRecord& record);

// A run under way, marked in the state folder (StateFilePath with
// kRunMarkerSuffix, holding the run's start in ms): written once the run
// holds its backup's run lock, removed when it ends. A marker found while
// nobody holds that lock belongs to a run whose program died.
inline constexpr wchar_t kRunMarkerSuffix[] = L".running";
bool WriteRunMarker(const std::wstring& stateFolder, const MirrorPair& pair, int64_t startMs);
void RemoveRunMarker(const std::wstring& stateFolder, const MirrorPair& pair);
// For each backup (its effective options give the state folder and mode):
// a marker whose run lock is free becomes a history row of an interrupted
// run (from the marked start to the marker's last change) and is removed;
// one whose lock another program holds stays. The number of rows written.
std::size_t RecordInterruptedRuns(const MirrorOptions& defaults, const std::vector<BackupJob>& jobs);

// The runs of the pair's history, newest first. Lines that are no run lines
// are skipped; only the last kMaxHistoryRuns lines are looked at. False, with
// runs empty, when the file cannot be read.
bool LoadRunHistory(const std::wstring& stateFolder, const MirrorPair& pair, std::vector<RunRecord>& runs);

// The plain-text report (CR LF line ends) of every pair with its runs
// (runs[i] belongs to pairs[i], newest first). With onlyProblems only runs
// that failed, were aborted or could not start are listed; below a run's
// listed errors a line says how many more it had. German or English by IsGermanUI at
// the moment of the call; start times in the local time zone.
std::wstring FormatRunHistory(const std::vector<MirrorPair>& pairs, const std::vector<std::vector<RunRecord>>& runs,
                              bool onlyProblems);

// The result of a run that could not start, "Fehlgeschlagen: <reason>" /
// "Failed: <reason>", with the reason's ErrorText.
std::wstring StartFailedText(const RunRecord& record);
// The count of a run's errors that its record does not list
// ("… und 1 weiterer", "… und %d weitere" / "… and %d more"); empty when it
// lists them all.
std::wstring MoreErrorsText(const RunRecord& record);

// "Abgleichsstand passt nicht zu den Ordnern: dieser Lauf löscht nichts" /
// "The sync state does not match these folders: this run deletes nothing".
std::wstring StateMismatchText();

// "%d geplante Vorgänge nicht ausgeführt" / "%d planned operations not done",
// singular for 1.
std::wstring NotDoneText(int32_t notDone);
// What the run left out on purpose, in one sentence ("3 symbolische Links,
// 2 Sonderdateien nicht gesichert (Kelvaro sichert Dateien und Ordner)" /
// "3 symbolic links, 2 special files not backed up (Kelvaro backs up files
// and folders)", and the source's own "_Versionen" folder); empty when
// nothing was.
std::wstring LeftOutText(const LeftOut& leftOut);
// "%d Konflikte: beide Fassungen behalten" / "%d conflicts: both versions kept",
// singular for 1.
std::wstring ConflictCountText(int32_t conflicts);
// Where both versions of a conflict are now.
std::wstring ConflictCopyText(const RunConflict& conflict);

// Pieces of the report: "%lld s" below a minute, else "%lld:%02lld min";
// "B", "KB", "MB" (one decimal) and "GB" (two decimals) by powers of 1024,
// with the decimal separator of the interface language (DecimalText).
std::wstring FormatRunDuration(int64_t startMs, int64_t endMs);
std::wstring FormatRunSize(uint64_t bytes);

}  // namespace velm
