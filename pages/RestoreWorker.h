#pragma once
// What the restore page reads and writes, without a window: the bounded
// listing of a version folder or of a backup's target, the listing of the
// versions of a backup (on a worker thread, so that a huge or looping tree
// never stops the user interface), and the copying of chosen files into a
// destination folder.
//
// The listing never follows a symbolic link (nor enters any other special
// entry), stops at a depth and a file count, and says when it stopped early.
// Restoring goes through the engine's copy path (engine/Restore.h): every
// file is written to a scratch file beside it that is flushed and renamed
// over the old one only when complete, so an interrupted restore leaves
// each file whole: the old content or the restored one.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/Restore.h"
#include "engine/RunHistory.h"
#include "pages/PageTask.h"
#include "platform/mfc/CString.h"

// Folders below the listed root that are entered at most.
inline constexpr int kRestoreMaxDepth = 64;
// Files one listing keeps at most; a larger tree is listed up to here. The
// file list shows every one of them (its rows are drawn as they scroll into
// view), so this bounds only the memory of a looping or hostile tree.
inline constexpr std::size_t kRestoreMaxFiles = 1000000;
// Version folders of one backup that are listed at most (per side).
inline constexpr std::size_t kRestoreMaxVersions = 2000;

// The versions folder inside a backup's target (and, for two-way backups,
// inside its source).
inline constexpr wchar_t kRestoreVersionsFolder[] = L"_Versionen";

// One file (or, in a listing with folders, one folder) of a listing.
struct RestoreFile {
  std::wstring relPath;   // below the listed root, '/'-separated
  std::wstring fullPath;  // root + "/" + relPath
  std::uint64_t size = 0;
  std::uint64_t lastWrite = 0;  // FILETIME: 100-ns ticks since 1601 UTC
  bool isDir = false;
};

struct ListLimits {
  int maxDepth = kRestoreMaxDepth;
  std::size_t maxFiles = kRestoreMaxFiles;
  // Folders are listed as entries of their own (before their content), so
  // that empty ones can be restored too; they do not count as files.
  bool folders = false;
};

// How a listing ended.
struct ListOutcome {
  bool countLimited = false;  // stopped at maxFiles; more files exist
  bool depthLimited = false;  // at least one folder lay deeper than maxDepth and was not entered
  bool cancelled = false;
};

// Appends the regular files below root/relative (root itself when relative
// is empty) to out, in the order the folders return them, a subfolder's
// files where the subfolder is met. A top-level "_Versionen" of root (any
// case of its letters) is left out, as are symbolic links and other special
// entries and the program's own scratch files. A folder that cannot be read
// adds nothing. cancel (optional) is polled per entry.
ListOutcome ListFolderFiles(const std::wstring& root, const std::wstring& relative, std::vector<RestoreFile>& out,
                            const ListLimits& limits = {}, const std::atomic<bool>* cancel = nullptr);

// Path order with "/" below every other character, so that a folder's
// entries follow it directly ("a/b", "a/b/c", "a/b c"), the folder first.
bool RestorePathLess(const std::wstring& a, const std::wstring& b);
// Sorts a listing into the rows of the files list.
void SortRestoreRows(std::vector<RestoreFile>& rows);

// What a listing holds.
struct RestoreSummary {
  std::size_t files = 0;
  std::size_t folders = 0;
  std::uint64_t bytes = 0;
};
RestoreSummary SummarizeRestoreRows(const std::vector<RestoreFile>& rows);

// The rows that restoring the selected rows (ascending indices into sorted
// rows) takes: each selected row, and with a folder's row everything below
// the folder. No row selected takes every row. Ascending, each once.
std::vector<std::size_t> ExpandRestoreSelection(const std::vector<RestoreFile>& rows,
                                                const std::vector<std::size_t>& selected);

// The text of a cell of the files list: column 0 the path (a folder's with
// "/" after it), 1 the size (none for a folder), 2 the modification time.
CString RestoreRowText(const RestoreFile& row, int column);
// A count with the user's digit grouping ("43.461" / "43,461").
CString FormatRestoreCount(std::uint64_t n);
// The line above the files list: how many files and folders, and how much.
CString FormatRestoreFilesCaption(const RestoreSummary& summary, const ListOutcome& outcome);
// Added to the restore question when folders are restored too; empty for none.
CString FormatRestoreFolders(std::size_t folders);

// The local time a version folder's name ("2026-12-18_004407") stands for,
// in milliseconds since 1970; false for a name that is no such time stamp.
bool VersionStampTime(const std::wstring& name, std::int64_t& msSince1970);
// The time of a version folder as the pages show times ("18.12.2026 00:44"),
// or the name itself when it is no time stamp.
CString FormatVersionTime(const std::wstring& name);

// A backup and the runs of its history.
struct RestoreRunOwner {
  std::wstring backup;
  std::vector<velm::RunRecord> runs;
};
// The backup whose run made the version folder of that name: a run that
// kept versions and was running at the folder's time stamp. Empty when no
// history knows it.
std::wstring VersionMadeBy(const std::wstring& name, const std::vector<RestoreRunOwner>& owners);

// One row of the versions list.
struct RestoreVersion {
  std::wstring name;        // folder name (time stamp), or empty for the current state
  std::wstring path;        // the folder whose files are restored
  bool sourceSide = false;  // a two-way backup's version kept in its source
  int files = 0;
  std::uint64_t size = 0;
  bool countLimited = false;
  std::wstring madeBy;  // the backup whose run made it, where its history knows it
};

// What the versions listing reads. currentState: the target itself is the
// one "version"; else every folder of root + "/_Versionen" for each root.
struct RestoreListRequest {
  std::uint64_t generation = 0;
  bool currentState = false;
  std::wstring target;
  bool twoWay = false;  // also the versions kept in source
  std::wstring source;
  ListLimits limits;
};

struct RestoreListResult {
  std::uint64_t generation = 0;
  std::vector<RestoreVersion> versions;  // newest (greatest name) first
  bool versionsLimited = false;          // more version folders than kRestoreMaxVersions
  // In the current-state mode the files of the one row, listed once.
  std::vector<RestoreFile> files;
  ListOutcome filesOutcome;
};

// The versions listing on the calling thread.
RestoreListResult ListRestoreVersions(const RestoreListRequest& request, const std::atomic<bool>* cancel = nullptr);

// Runs one listing at a time on its page task. Start cancels and joins the
// previous one; the result is taken with TakeResult, which a timer on the
// user-interface thread calls. The destructor cancels and joins.
class CRestoreLister {
 public:
  CRestoreLister() = default;
  ~CRestoreLister();
  CRestoreLister(const CRestoreLister&) = delete;
  CRestoreLister& operator=(const CRestoreLister&) = delete;

  // A versions listing.
  void StartVersions(RestoreListRequest request);
  // The files of one version folder.
  void StartFiles(std::uint64_t generation, std::wstring folder, ListLimits limits = {});
  void Cancel();
  // True while a listing runs or its result waits to be taken.
  bool IsBusy() const;
  // The finished result, once; nothing while the listing runs.
  std::optional<RestoreListResult> TakeResult();

 private:
  template <class Fn>
  void Launch(Fn fn);

  CPageTask m_task;
  std::optional<RestoreListResult> m_result;  // delivered, not yet taken
};

// Where each chosen file goes: destination + "/" + its relative path.
std::wstring RestoreTargetPath(const std::wstring& destination, const RestoreFile& file);
// How many of the chosen files would replace a file at their place in
// destination (a folder in the way is not replaced; its copy fails).
int CountExistingTargets(const std::vector<RestoreFile>& files, const std::wstring& destination);

struct RestoreOutcome {
  int restored = 0;  // files
  int failed = 0;    // files and folders
  int folders = 0;   // folders restored
  int skipped = 0;   // files a cancel left untouched
  bool cancelled = false;
  std::vector<std::wstring> failedPaths;  // relative, in the order they failed
};

// Copies each entry to its place in destination through the engine's copy
// path (velm::RestoreEntries): missing folders are created, an existing file
// is replaced only once the new content is on the device; the copy has the
// backup's mode and time, and with copyAcl its ACL. Each folder entry is
// created (also an empty one) and, once its content is in place, given the
// backup folder's ACL, mode and times, deepest first. An entry that cannot
// be restored is counted and named, and the next one follows. control
// (optional) cancels after the file being copied; progress is told per entry.
RestoreOutcome RestoreFileList(const std::vector<RestoreFile>& files, const std::wstring& destination,
                               bool copyAcl = true, velm::RunControl* control = nullptr,
                               const velm::RestoreProgressFn& progress = {});

// The lines of the progress dialog while a restore runs.
struct RestoreProgressTexts {
  CString counts;    // "1.234 von 43.461 Dateien · 12,3 MB von 700 MB"
  CString current;   // the entry last handled
  CString timeLeft;  // from the pace so far, once there is one
  int percent = 0;   // of the bytes and files together
};
// elapsedMs: since the restore began; the time left is estimated from the
// part done in it once a second has passed and something is done.
RestoreProgressTexts FormatRestoreProgress(const velm::RestoreProgress& progress, std::int64_t elapsedMs);
// The end of a restore: what was restored, skipped (after a cancel) and
// could not be copied, the failed entries by name (the first ones of many).
CString FormatRestoreEnd(const RestoreOutcome& outcome);
// The entries named in FormatRestoreEnd at most.
inline constexpr std::size_t kRestoreNamedFailures = 12;
