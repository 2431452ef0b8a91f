#pragma once
// The preview of changes without its window: the rows the list shows, their
// filters, texts and totals, and the two workers behind the dialog. The
// compare worker plans every enabled backup with the engine's own planners
// and hands each planned operation over as a row; the execute worker holds
// the run gate, so that it never overlaps an engine run, and hands each
// backup's chosen operations to the engine's run of a selection (root checks, deletion
// guard, run lock, history line, two-way state).
//
// Threads: the window's thread starts, cancels, polls and joins; one worker
// runs at a time. The worker writes only the pending rows, the error, the
// plans, the result and the outcomes (under the mutex), the atomic counters
// and the finished flag; it never calls the backup service's engine: the
// window's thread reports the outcomes (ReportOutcomes).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "engine/BackupJob.h"
#include "engine/EngineTypes.h"
#include "engine/Executor.h"
#include "engine/MirrorEngine.h"
#include "engine/MirrorOp.h"
#include "engine/MirrorOptions.h"
#include "engine/RunControl.h"
#include "pages/PageTask.h"
#include "platform/mfc/CString.h"
#include "platform/mfc/Geometry.h"

// A relative path as a row keeps it: one pointer to its characters in a byte
// form (UTF-8 widened to every value a wide character holds, so that a name
// which is no valid Unicode comes back exactly as it went in). A usual name
// takes a quarter of the room of its wide text; the wide text is made again
// when a cell is drawn or the row is executed.
class PreviewPath {
 public:
  PreviewPath() = default;
  explicit PreviewPath(std::wstring_view text) { Assign(text); }
  PreviewPath(const PreviewPath& other) { CopyFrom(other); }
  PreviewPath(PreviewPath&& other) noexcept : m_pData(other.m_pData) { other.m_pData = nullptr; }
  PreviewPath& operator=(const PreviewPath& other) {
    if (this != &other) CopyFrom(other);
    return *this;
  }
  PreviewPath& operator=(PreviewPath&& other) noexcept {
    std::swap(m_pData, other.m_pData);
    return *this;
  }
  PreviewPath& operator=(std::wstring_view text) {
    Assign(text);
    return *this;
  }
  PreviewPath& operator=(const std::wstring& text) { return *this = std::wstring_view(text); }
  PreviewPath& operator=(const wchar_t* text) { return *this = std::wstring_view(text); }
  ~PreviewPath() { Free(); }

  bool empty() const { return m_pData == nullptr; }
  std::wstring str() const;
  operator std::wstring() const { return str(); }

  friend bool operator==(const PreviewPath& a, const PreviewPath& b);
  friend bool operator==(const PreviewPath& a, std::wstring_view b);
  // The bytes as they are (UTF-8 for valid text): for test messages.
  friend std::ostream& operator<<(std::ostream& os, const PreviewPath& path);

 private:
  void Assign(std::wstring_view text);
  void CopyFrom(const PreviewPath& other);
  void Free();
  // The bytes' length (4 bytes) and the bytes; null for an empty path.
  char* m_pData = nullptr;
};

// What a row keeps of a planned operation: what the list shows and what its
// execution needs. The engine's times and entry counts are left out; the
// executor does not read them.
struct PreviewOp {
  std::uint64_t size = 0;     // as planned: the bytes to copy, or the size of what is deleted
  std::uint64_t srcSize = 0;  // a changed file copied the other way copies the other side's size
  std::uint64_t dstSize = 0;
  PreviewPath path;
  PreviewPath oldPath;  // Rename: the name before
  PreviewPath altPath;  // written on the receiving side instead of path, when set
  velm::MirrorOpKind kind = velm::MirrorOpKind::Create;
  bool isDir = false;
  bool reverse = false;
  bool keepOld = false;
  bool childrenHandled = false;
  bool conflict = false;
  bool hasSrc = false;
  bool hasDst = false;

  static PreviewOp From(const velm::MirrorOp& op);
  // The engine's operation again. Without the paths when only the rules of
  // an action are asked (they never look at a path): no text is made then.
  velm::MirrorOp ToMirrorOp(bool bPaths = true) const;
};

// One line of the list.
struct PreviewRow {
  PreviewOp op;                                       // as planned; execution rewrites it for the action
  std::int32_t job = -1;                              // index into the dialog's backup list
  velm::UserAction action = velm::UserAction::Skip;   // what will be done
  velm::UserAction planned = velm::UserAction::Skip;  // what the planner proposed

  friend bool operator==(const PreviewRow& a, const PreviewRow& b) {
    return a.job == b.job && a.action == b.action && a.planned == b.planned && a.op.kind == b.op.kind &&
           a.op.path == b.op.path && a.op.isDir == b.op.isDir && a.op.reverse == b.op.reverse;
  }
};

// The comparison stops adding rows for a backup at this many rows.
inline constexpr std::int32_t kPreviewRowLimit = 100000;

// The action the planner's operation stands for.
velm::UserAction PlannedActionOf(const velm::MirrorOp& op, bool bDeleteExtra);

// Counters over a set of rows, each counted with a given action.
struct PreviewTotals {
  std::int32_t copied = 0;
  std::int32_t updated = 0;
  std::int32_t deleted = 0;
  std::int32_t other = 0;
  std::uint64_t bytes = 0;

  void Add(const PreviewRow& row, velm::UserAction action);
};

// "%d files will be copied, %d updated, %d deleted (%s)." and the others.
CString FormatPreviewSummary(const PreviewTotals& totals);

// The entries of the kind filter.
enum PreviewKindFilter : int {
  PreviewKindAll = 0,
  PreviewKindNew = 1,
  PreviewKindChanged = 2,
  PreviewKindExtra = 3,
  PreviewKindToDelete = 4,
  PreviewKindConflict = 5,
};

// nBackup: the backup combo's selection (0 all, k the backup k - 1);
// nKind: a PreviewKindFilter.
bool PreviewRowShown(const PreviewRow& row, int nBackup, int nKind);
std::vector<std::int32_t> FilterPreviewRows(const std::vector<PreviewRow>& rows, int nBackup, int nKind);

enum PreviewColumn : int {
  PreviewColBackup = 0,
  PreviewColType = 1,
  PreviewColPath = 2,
  PreviewColAction = 3,
  PreviewColSize = 4,
  PreviewColumnCount = 5,
};
CString GetPreviewColumnTitle(int nColumn);
CString GetPreviewCellText(const PreviewRow& row, int nColumn, const std::vector<velm::BackupJob>& jobs);
CString GetPreviewActionText(velm::UserAction action);

// The rows "Run selection" executes: of the shown rows the selected ones (the
// positions in shown), or every shown row when none is selected; rows set to
// Skip are left out. Indices into rows, in row order.
std::vector<std::int32_t> SelectRowsToRun(const std::vector<PreviewRow>& rows, const std::vector<std::int32_t>& shown,
                                          const std::vector<std::int32_t>& selected);

// What "Run selection" says instead of running when SelectRowsToRun gives no
// row: the selected rows are all skipped, or (nothing selected) every shown
// row is, or no row is shown. Empty when some row would run.
CString FormatNothingToRun(const std::vector<PreviewRow>& rows, const std::vector<std::int32_t>& shown,
                           const std::vector<std::int32_t>& selected);

// What a comparison saw of one backup's roots, for the deletion guard: the
// entries in the source and the target, and whether it planned the whole
// tree (not stopped by the row limit, a cancel or a root problem).
struct PreviewPlan {
  std::uint64_t seen[2] = {0, 0};
  bool whole = false;
};

// A backup whose chosen deletions the deletion guard holds, and why.
struct PreviewGuard {
  std::int32_t job = -1;
  velm::GuardReason reason = velm::GuardReason::None;
  std::uint64_t held = 0;  // chosen deletions
  std::uint64_t seen[2] = {0, 0};
  bool twoWay = false;
  std::int32_t maxFiles = 0;  // the backup's guard limits
  std::int32_t percent = 0;
};

// The guards the chosen rows (indices into rows) trip, per backup in backup
// order, judged as the engine's run judges them (velm::JudgeDeletions) with
// what the comparison saw (plans, by backup index).
std::vector<PreviewGuard> PredictGuards(const std::vector<PreviewRow>& rows, const std::vector<std::int32_t>& chosen,
                                        const std::vector<velm::BackupJob>& jobs, const velm::MirrorOptions& defaults,
                                        const std::vector<PreviewPlan>& plans);
// "Delete guard: the source folder is empty, ..." and the others: the guard's
// reason in words, with its numbers.
CString FormatGuardReason(const PreviewGuard& guard);

// The guard of a backup whose deletions the engine holds (its status and
// effective options) and of a held run's history line, told in the same words
// as the preview's. A line written before the reason was kept gives None.
PreviewGuard GuardOfStatus(const velm::PairStatus& status, const velm::MirrorOptions& effective);
PreviewGuard GuardOfRun(const velm::RunRecord& run);
// The side whose entries the held deletions take: the target's (1), the
// source's (0) when a two-way run found the target empty, or both (-1) when a
// two-way run held by count or share may delete on either side.
int HeldDeletionsSide(const PreviewGuard& guard);

// The question before an execution: per backup with rows to run its name and
// summary, then whether to apply them now. With guards, each held backup's
// reason follows, and the question asks for these deletions too.
CString FormatRunQuestion(const std::vector<PreviewRow>& rows, const std::vector<std::int32_t>& toRun,
                          const std::vector<velm::BackupJob>& jobs, const std::vector<PreviewGuard>& guards = {});

// A backup whose roots cannot be compared: the backup and the side.
struct PreviewError {
  std::int32_t job = -1;  // -1: none
  std::wstring side;      // "src", "dst", "nested" or the planner's own text
};
CString FormatPreviewError(const PreviewError& error, const std::vector<velm::BackupJob>& jobs);

// The status line after a comparison or a change of filter or actions.
struct PreviewStatusInput {
  const std::vector<PreviewRow>* rows = nullptr;
  const std::vector<std::int32_t>* shown = nullptr;
  const std::vector<velm::BackupJob>* jobs = nullptr;
  PreviewError error;
  std::int32_t rowCount = 0;  // rows the comparison produced
  // The backup filter's entry: 0 every backup, k the k-th backup alone; a
  // note about a backup is shown only while that backup is in view.
  std::int32_t backupFilter = 0;
  // The guards the rows to run would trip; each comes first, while its
  // backup is in view.
  const std::vector<PreviewGuard>* guards = nullptr;
};
CString FormatPreviewStatus(const PreviewStatusInput& input);

// What the execution of one backup's rows ended with.
struct PreviewOutcome {
  std::int32_t job = -1;
  velm::SelectionOutcome outcome;
  PreviewGuard guard;  // its reason, when the guard held deletions
};

// "Done: %d copied, %d deleted, %d failed.", a line per backup whose
// deletions the guard held or whose roots could not be used, and, with
// failures, the causes.
CString FormatPreviewResult(const velm::RunStats& result, const std::vector<PreviewOutcome>& outcomes = {},
                            const std::vector<velm::BackupJob>& jobs = {});

// Where the dialog's controls go in a client area of cx x cy at the DPI.
// buttonHeight and minWidths are what the toolkit needs to show the texts
// whole (0: the design's size): a control is never narrower than that, and
// the controls of a row then move apart by the design's gaps. The widths are
// of the backup and kind combos, Refresh, Skip selected, Use planned action,
// Run selection and Close, in this order.
enum PreviewControl : int {
  PreviewCtlBackup = 0,
  PreviewCtlKind,
  PreviewCtlRefresh,
  PreviewCtlSkip,
  PreviewCtlPlanned,
  PreviewCtlRun,
  PreviewCtlClose,
  PreviewCtlCount,
};
struct PreviewDialogLayout {
  CRect backupCombo, kindCombo, refresh, skip, planned, status, run, close, list;
  // The smallest client size: the design's 680 x 420, wide enough for the top row.
  CSize minClient;
};
PreviewDialogLayout LayoutPreviewDialog(int cx, int cy, UINT nDpi, int buttonHeight,
                                        const int (&minWidths)[PreviewCtlCount]);

// The enabled backups that write an archive, which the preview leaves out.
std::vector<std::int32_t> ArchiveBackups(const std::vector<velm::BackupJob>& jobs);

class CWnd;
// Shows the preview of changes (BackupCompareDlg.h) modally over copies of
// the backups and defaults, with the backup nPreselect chosen in its filter.
void ShowPreviewDialog(std::vector<velm::BackupJob> jobs, velm::MirrorOptions defaults, int nPreselect, CWnd* pParent);

class CPreviewWorkers {
 public:
  CPreviewWorkers() = default;
  // Cancels and joins a worker that still runs.
  ~CPreviewWorkers();
  CPreviewWorkers(const CPreviewWorkers&) = delete;
  CPreviewWorkers& operator=(const CPreviewWorkers&) = delete;

  // Start a worker with its own copies; false (nothing started) while busy.
  bool StartCompare(std::vector<velm::BackupJob> jobs, velm::MirrorOptions defaults);
  // bConfirmed: the user confirmed the deletions the guard would hold;
  // without it they are held, as in an engine run.
  bool StartExecute(std::vector<PreviewRow> rows, std::vector<velm::BackupJob> jobs, velm::MirrorOptions defaults,
                    bool bConfirmed = false);

  // The stop request: planners and executor see it between steps.
  void Cancel() { m_task.RequestCancel(); }
  bool IsCancelled() const { return m_task.Cancelled(); }
  bool IsBusy() const { return m_bBusy.load(); }
  // The last worker started has ended.
  bool IsFinished() const { return m_bStarted.load() && !m_task.IsRunning(); }
  // Blocks until the worker has ended or the time is up; true when it has
  // ended. For a caller without a timer that still takes rows in between.
  bool WaitForFinish(std::chrono::milliseconds timeout);
  bool IsExecuting() const { return m_bExecuting.load(); }
  // The execute worker waits for the run gate (an engine run holds it).
  bool IsWaitingForRun() const { return m_bWaitingForRun.load(); }
  std::int32_t GetRowCount() const { return m_nRowCount.load(); }

  // Joins the worker and clears busy; on the window's thread only.
  void FinishOff();
  // Rows produced since the last call, in the order produced.
  std::vector<PreviewRow> TakePendingRows();
  // The same, appended to rows (which grows by half at least when it must):
  // each row is moved once, and no second list of them stands beside it.
  void TakePendingRows(std::vector<PreviewRow>& rows);
  PreviewError GetError();
  // The execution's counts; read after the finished flag was seen.
  velm::RunStats GetResult();
  // Per backup executed, what it ended with; read after the finished flag.
  std::vector<PreviewOutcome> GetOutcomes();
  // What the last comparison saw of each backup (by backup index).
  std::vector<PreviewPlan> GetPlans();
  // Tells the engine of each executed backup, so that its card counts the
  // execution as a run; on the window's thread only, after FinishOff.
  void ReportOutcomes(const std::vector<velm::BackupJob>& jobs);

 private:
  struct CompareContext {
    std::vector<velm::BackupJob> jobs;
    velm::MirrorOptions defaults;
  };
  struct ExecuteContext {
    std::vector<PreviewRow> rows;
    std::vector<PreviewOp> folderInfo;  // with job index in folderInfoJob
    std::vector<std::int32_t> folderInfoJob;
    std::vector<velm::BackupJob> jobs;
    velm::MirrorOptions defaults;
    std::vector<PreviewPlan> plans;
    bool confirmed = false;
  };
  struct RowContext {
    std::int32_t job = -1;
    const velm::MirrorOptions* options = nullptr;
  };

  void Join();
  bool Begin(bool bExecuting);
  template <class Fn>
  void StartTask(Fn fn);
  void CompareThread(CompareContext context);
  void ExecuteThread(ExecuteContext context);
  // One more row; false asks the planner to stop.
  bool AddPlannedOp(const RowContext& row, const velm::MirrorOp& op);
  bool AddRow(const RowContext& row, const velm::MirrorOp& op, velm::UserAction planned);
  // Rows for everything a folder deletion removes, the folder last.
  bool ListFolderForDelete(const RowContext& row, const std::wstring& root, const std::wstring& path, bool bReverse,
                           bool& bComplete);
  void SetError(std::int32_t job, const std::wstring& side);
  void SetPlan(std::int32_t job, const PreviewPlan& plan);

  CPageTask m_task;  // runs the worker; its run control is the stop request
  std::atomic<bool> m_bBusy{false};
  std::atomic<bool> m_bStarted{false};
  std::atomic<bool> m_bExecuting{false};
  std::atomic<bool> m_bWaitingForRun{false};
  std::atomic<std::int32_t> m_nRowCount{0};
  // Rows per block of the pending rows.
  static constexpr std::size_t kPendingBlock = 4096;
  std::mutex m_mutex;
  // The rows not yet taken, in blocks of kPendingBlock, in the order produced.
  std::vector<std::vector<PreviewRow>> m_pending;
  // The folder times the compare planned, per backup; given to the next
  // execution for the folders its rows write into. Guarded by m_mutex.
  std::vector<PreviewOp> m_folderInfo;
  std::vector<std::int32_t> m_folderInfoJob;
  PreviewError m_error;
  std::vector<PreviewPlan> m_plans;
  velm::RunStats m_result;
  std::vector<PreviewOutcome> m_outcomes;
};
