/*
 * Reads a backup's target, and for two-way backups its source, into version rows and file rows,
 * turns these into the texts the restore page shows, and hands chosen rows to the engine to copy
 * back. CRestoreLister runs the listings on a task: Launch drops what came before, the job walks
 * the disk through ListFolderFiles, and TakeResult gives the finished result out once. Rows are
 * sorted by RestorePathLess before ExpandRestoreSelection widens a selection, because that step
 * relies on a folder's content following its row. RestoreFileList then derives the common root
 * from the rows and calls velm::RestoreEntries.
 */
#include "pages/RestoreWorker.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <utility>

#include "engine/FsHelpers.h"
#include "framework/util/LangText.h"
#include "pages/DisplayFormat.h"
#include "platform/os/Files.h"
#include "platform/os/ScratchNames.h"

namespace {

// Compares without regard to ASCII case and independent of the locale; other letters must match
// exactly. The length test comes first so that want[i] stays in range.
bool IsVersionsFolderName(const std::wstring& name) {
  const std::wstring_view want = kRestoreVersionsFolder;
  if (name.size() != want.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    wchar_t c = name[i];
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    wchar_t w = want[i];
    if (w >= L'A' && w <= L'Z') w = static_cast<wchar_t>(w - L'A' + L'a');
    if (c != w) return false;
  }
  return true;
}

// A null flag means the walk cannot be cancelled. Relaxed order is enough because the flag only
// says stop; no other data is read on the strength of it.
bool Cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

// State of one recursive walk. It holds references to the caller's root, list and limits, so it
// must not outlive the call that builds it. The counters and the outcome span the whole tree, not
// a single folder.
struct Walk {
  const std::wstring& root;
  std::vector<RestoreFile>& out;
  const ListLimits& limits;
  const std::atomic<bool>* cancel;
  ListOutcome outcome;
  std::size_t added = 0;
  // Folders count as well, so that a tree of countless empty folders ends too.
  std::size_t entries = 0;

  // depthLimited is left out on purpose: a branch that is too deep is skipped while the rest of
  // the tree is still read.
  bool Stopped() const { return outcome.countLimited || outcome.cancelled; }

  // Reads one folder and calls itself for each subfolder. The relative path grows with the
  // recursion, and the root is put in front only for disk access and for fullPath.
  void Folder(const std::wstring& relative, int depth) {
    std::vector<kv::os::FolderItem> items;
    // When the folder cannot be listed, nothing below it is added and the caller goes on with its
    // next entry.
    if (!kv::os::ListFolder(velm::JoinPath(root, relative), items)) return;
    for (kv::os::FolderItem& item : items) {
      if (Cancelled(cancel)) {
        outcome.cancelled = true;
        return;
      }
      // Ends the loops of the outer levels too: after a nested call has hit a limit, each caller
      // returns here at its next entry.
      if (Stopped()) return;
      // Links are never followed, and FIFOs or devices are no files to restore.
      if (item.info.isReparse || kv::os::IsScratchName(item.name)) continue;
      // Counts files and folders alike, whether or not folders get rows. With maxFiles at 1000,
      // entry 4001 ends the walk even if no file was found.
      if (++entries > 4 * limits.maxFiles) {
        outcome.countLimited = true;
        return;
      }
      std::wstring child = velm::JoinPath(relative, item.name);
      if (item.info.isDir) {
        // Only the versions folder directly under the root is left out, so earlier versions don't
        // appear as part of the current state. A folder of the same name deeper down is ordinary
        // content.
        if (relative.empty() && IsVersionsFolderName(item.name)) continue;
        // The root is read at depth 0. With maxDepth 2, the folders a and a/b are listed and so
        // are the files in a/b, but the folder a/b/c gets no row and is not entered.
        if (depth >= limits.maxDepth) {
          outcome.depthLimited = true;
          continue;
        }
        if (limits.folders) {
          RestoreFile folder;
          folder.fullPath = velm::JoinPath(root, child);
          folder.relPath = child;
          folder.lastWrite = item.info.lastWrite;
          folder.isDir = true;
          // The row is added before the recursion and stays even if the folder turns out empty,
          // which is how empty folders can be restored.
          out.push_back(std::move(folder));
        }
        Folder(child, depth + 1);
        continue;
      }
      // Tested before adding, so the flag means that at least one more file exists: a tree with
      // exactly maxFiles files is not reported as limited.
      if (added >= limits.maxFiles) {
        outcome.countLimited = true;
        return;
      }
      RestoreFile file;
      // fullPath has to be built before the next line moves child away.
      file.fullPath = velm::JoinPath(root, child);
      file.relPath = std::move(child);
      file.size = item.info.size;
      file.lastWrite = item.info.lastWrite;
      out.push_back(std::move(file));
      ++added;
    }
  }
};

}  // namespace

// Appends to out in the order the disk returns, unsorted. With a non-empty relative the walk
// starts in that subfolder, yet relPath still counts from root.
ListOutcome ListFolderFiles(const std::wstring& root, const std::wstring& relative, std::vector<RestoreFile>& out,
                            const ListLimits& limits, const std::atomic<bool>* cancel) {
  Walk walk{root, out, limits, cancel, {}};
  walk.Folder(relative, 0);
  return walk.outcome;
}

// Orders '/' before every other character by giving it key 0 and shifting the rest up by one. Thus
// "a", "a/x", "a b" stay in this order; plain comparison would put "a b" before "a/x", since a
// space sorts below '/', and tear the folder from its content.
bool RestorePathLess(const std::wstring& a, const std::wstring& b) {
  auto key = [](wchar_t c) { return c == L'/' ? 0u : static_cast<std::uint32_t>(c) + 1u; };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](wchar_t x, wchar_t y) { return key(x) < key(y); });
}

// Must run on a listing before its row numbers go to ExpandRestoreSelection.
void SortRestoreRows(std::vector<RestoreFile>& rows) {
  std::sort(rows.begin(), rows.end(),
            [](const RestoreFile& a, const RestoreFile& b) { return RestorePathLess(a.relPath, b.relPath); });
}

// Folder rows add to the folder count but not to the bytes.
RestoreSummary SummarizeRestoreRows(const std::vector<RestoreFile>& rows) {
  RestoreSummary s;
  for (const RestoreFile& f : rows) {
    if (f.isDir) {
      ++s.folders;
    } else {
      ++s.files;
      s.bytes += f.size;
    }
  }
  return s;
}

namespace {

// The '/' test keeps "docs2/a" from counting as below "docs"; the size test before it guards the
// index.
bool IsBelow(const std::wstring& path, const std::wstring& folder) {
  return path.size() > folder.size() && path[folder.size()] == L'/' && path.compare(0, folder.size(), folder) == 0;
}

}  // namespace

// Turns selected row numbers into all rows to restore, each once. An empty selection means every
// row. Expects selected ascending and rows in RestorePathLess order. With rows docs, docs/a,
// docs/b, x and the selection 0, 1, 3, row 0 brings in 1 and 2, the selected 1 is then passed
// over, and 3 is added: 0, 1, 2, 3.
std::vector<std::size_t> ExpandRestoreSelection(const std::vector<RestoreFile>& rows,
                                                const std::vector<std::size_t>& selected) {
  std::vector<std::size_t> out;
  if (selected.empty()) {
    out.resize(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) out[i] = i;
    return out;
  }
  // Rows below a taken folder stand right after it, so one pass suffices.
  std::size_t next = 0;
  for (const std::size_t i : selected) {
    // next is the first row not yet taken, so a smaller number is already in the result, through
    // its folder or as a duplicate. Numbers past the end, as from an outdated selection, are
    // dropped.
    if (i >= rows.size() || i < next) continue;
    out.push_back(i);
    next = i + 1;
    if (!rows[i].isDir) continue;
    while (next < rows.size() && IsBelow(rows[next].relPath, rows[i].relPath)) out.push_back(next++);
  }
  return out;
}

CString RestoreRowText(const RestoreFile& row, int column) {
  constexpr std::int64_t kFileTimeUnixEpoch = 116444736000000000LL;
  switch (column) {
    case 0:
      // The trailing slash marks a folder in the display only; relPath itself stays without it, as
      // IsBelow and the path joins expect.
      return row.isDir ? CString(row.relPath + L"/") : CString(row.relPath);
    case 1:
      return row.isDir ? CString() : FormatSize(row.size);
    case 2:
      // lastWrite counts steps of 100 ns from 1601. Subtracting the offset to 1970 and dividing by
      // 10000 leaves milliseconds. The signed cast lets times before 1970 become negative instead
      // of wrapping.
      return FormatDateTime((static_cast<std::int64_t>(row.lastWrite) - kFileTimeUnixEpoch) / 10000);
    default:
      return CString();
  }
}

CString FormatRestoreCount(std::uint64_t n) {
  const wchar_t separator = GetLangText(L".", L",")[0];
  std::wstring digits = std::to_wstring(n);
  std::wstring out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A separator goes in wherever the digits still to come are a multiple of three. For 1234567
    // that is before index 1 (six left) and index 4 (three left): 1,234,567. The test i > 0
    // prevents a leading one for 123456.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(separator);
    out.push_back(digits[i]);
  }
  return CString(out);
}

namespace {

// The number is formatted apart from the word, so that it gets its thousands separators; the word
// forms therefore carry their own leading space.
CString CountWith(std::uint64_t n, const wchar_t* germanOne, const wchar_t* germanMany, const wchar_t* englishOne,
                  const wchar_t* englishMany) {
  return FormatRestoreCount(n) +
         GetCountText(static_cast<long long>(n), germanOne, germanMany, englishOne, englishMany);
}

}  // namespace

CString FormatRestoreFilesCaption(const RestoreSummary& summary, const ListOutcome& outcome) {
  const CString files = CountWith(summary.files, L" Datei", L" Dateien", L" file", L" files");
  const CString folders = CountWith(summary.folders, L" Ordner", L" Ordner", L" folder", L" folders");
  const CString size = FormatSize(summary.bytes);
  CString text;
  // A cut listing must not promise that an empty selection restores everything, because
  // ExpandRestoreSelection can only return the rows that were read.
  if (outcome.countLimited) {
    text = GetLangText(L"Nur die ersten ", L"Only the first ") + files +
           GetLangText(L" wurden gelesen (dazu ", L" were read (with ") + folders + L", " + size +
           GetLangText(L"), der Stand enth\u00E4lt mehr (Auswahl leer = diese wiederherstellen):",
                       L"), the snapshot holds more (none selected = restore these):");
  } else {
    text = files + GetLangText(L" und ", L" and ") + folders + L", " + size +
           GetLangText(L" (Auswahl leer = alle wiederherstellen, ein Ordner samt Inhalt):",
                       L" (none selected = restore all; a folder with its content):");
  }
  // Independent of the count limit, so both notes can appear in one caption.
  if (outcome.depthLimited) {
    CString part;
    part.Format(GetLangText(L" Ordner tiefer als %d Ebenen wurden nicht gelesen.",
                            L" Folders deeper than %d levels were not read.")
                    .GetString(),
                kRestoreMaxDepth);
    text += part;
  }
  return text;
}

// Starts with a line break so it can be appended to another text; without folders it is empty and
// adds no blank line.
CString FormatRestoreFolders(std::size_t folders) {
  if (folders == 0) return CString();
  return L"\n" + CountWith(folders, L" Ordner wird", L" Ordner werden", L" folder is", L" folders are") +
         GetLangText(L" mit den Zeiten und Rechten der Sicherung angelegt (auch leere).",
                     L" created with the backup's times and permissions (empty ones too).");
}

// Reads a version folder's name as local time and gives milliseconds since 1970. On false,
// msSince1970 is left as it was.
bool VersionStampTime(const std::wstring& name, std::int64_t& msSince1970) {
  // "%04u-%02u-%02u_%02u%02u%02u"
  if (name.size() != 17) return false;
  int v[6] = {};
  const int starts[6] = {0, 5, 8, 11, 13, 15};
  const int lengths[6] = {4, 2, 2, 2, 2, 2};
  if (name[4] != L'-' || name[7] != L'-' || name[10] != L'_') return false;
  for (int i = 0; i < 6; ++i)
    for (int k = 0; k < lengths[i]; ++k) {
      const wchar_t c = name[static_cast<std::size_t>(starts[i] + k)];
      if (c < L'0' || c > L'9') return false;
      v[i] = v[i] * 10 + (c - L'0');
    }
  // Second 60 is let through for leap seconds. The ranges are checked here because mktime would
  // quietly carry an out-of-range field over, turning month 13 into January of the next year.
  if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] > 23 || v[4] > 59 || v[5] > 60) return false;
  std::tm local{};
  local.tm_year = v[0] - 1900;
  local.tm_mon = v[1] - 1;
  local.tm_mday = v[2];
  local.tm_hour = v[3];
  local.tm_min = v[4];
  local.tm_sec = v[5];
  // Leaves it to mktime to find out whether daylight saving time applied on that date; a fixed 0
  // or 1 could shift the result by an hour.
  local.tm_isdst = -1;
  ::tzset();
  const std::time_t t = std::mktime(&local);
  if (t == static_cast<std::time_t>(-1)) return false;
  msSince1970 = static_cast<std::int64_t>(t) * 1000;
  return true;
}

// "2024-03-05_142210" becomes "05.03.2024 14:22"; the seconds are dropped. A name that is no time
// stamp is shown unchanged.
CString FormatVersionTime(const std::wstring& name) {
  std::int64_t ms = 0;
  if (!VersionStampTime(name, ms)) return CString(name);
  // The stamp's own digits: a time that a clock change makes twice reads as it was written.
  std::wstring text = name.substr(8, 2) + L"." + name.substr(5, 2) + L"." + name.substr(0, 4) + L" " +
                      name.substr(11, 2) + L":" + name.substr(13, 2);
  return CString(text);
}

// Finds the backup whose run spans the stamp; runs that versioned nothing are passed over. A run
// started at 12:00:00.700 leaves the stamp 12:00:00, which lies before its start, hence the 1000
// ms of slack. If several runs match, the first owner in the list wins; without a match the result
// is empty.
std::wstring VersionMadeBy(const std::wstring& name, const std::vector<RestoreRunOwner>& owners) {
  std::int64_t ms = 0;
  if (!VersionStampTime(name, ms)) return std::wstring();
  for (const RestoreRunOwner& owner : owners)
    for (const velm::RunRecord& run : owner.runs)
      // The stamp is cut to the second.
      if (run.versioned > 0 && run.startMs - 1000 <= ms && ms <= run.endMs) return owner.backup;
  return std::wstring();
}

namespace {

// Needed where a listing holds folder rows as well, so that the size of the list is not the number
// of files.
std::size_t CountFiles(const std::vector<RestoreFile>& rows) {
  return static_cast<std::size_t>(
      std::count_if(rows.begin(), rows.end(), [](const RestoreFile& f) { return !f.isDir; }));
}

// Adds the versions kept below one root, each with its file count and size. Called once per side,
// so the limit on versions applies to each side separately.
void AddVersionsOf(const std::wstring& root, bool sourceSide, const RestoreListRequest& request,
                   RestoreListResult& result, const std::atomic<bool>* cancel) {
  const std::wstring versionsRoot = velm::JoinPath(root, kRestoreVersionsFolder);
  std::vector<kv::os::FolderItem> items;
  if (!kv::os::ListFolder(versionsRoot, items, kv::os::ListDetail::TypeOnly)) return;
  std::vector<std::wstring> names;
  for (const kv::os::FolderItem& item : items)
    if (item.info.isDir && !item.info.isReparse && !item.name.empty() && item.name[0] != L'.')
      names.push_back(item.name);
  // The newest time stamps first, and only the newest ones when there are too many.
  std::sort(names.begin(), names.end(), std::greater<>());
  if (names.size() > kRestoreMaxVersions) {
    names.resize(kRestoreMaxVersions);
    result.versionsLimited = true;
  }
  for (const std::wstring& name : names) {
    if (Cancelled(cancel)) return;
    RestoreVersion v;
    v.name = name;
    v.path = velm::JoinPath(versionsRoot, name);
    v.sourceSide = sourceSide;
    std::vector<RestoreFile> files;
    ListLimits limits = request.limits;
    // Without folder rows, files.size() below is the file count. The walk still enters the
    // folders.
    limits.folders = false;
    const ListOutcome o = ListFolderFiles(v.path, std::wstring(), files, limits, cancel);
    v.files = static_cast<int>(files.size());
    for (const RestoreFile& f : files) v.size += f.size;
    // Count and size are lower bounds when this is set, since the walk stopped early.
    v.countLimited = o.countLimited;
    result.versions.push_back(std::move(v));
  }
}

}  // namespace

// For the current state the result holds the rows as well as one nameless version for the target
// itself. Otherwise it holds versions only, and StartFiles reads the rows of one of them. The
// generation is returned even for an empty target, so the caller can match the answer to its
// request.
RestoreListResult ListRestoreVersions(const RestoreListRequest& request, const std::atomic<bool>* cancel) {
  RestoreListResult result;
  result.generation = request.generation;
  if (request.target.empty()) return result;
  if (request.currentState) {
    RestoreVersion v;
    v.path = request.target;
    result.filesOutcome = ListFolderFiles(request.target, std::wstring(), result.files, request.limits, cancel);
    SortRestoreRows(result.files);
    v.files = static_cast<int>(CountFiles(result.files));
    for (const RestoreFile& f : result.files) v.size += f.size;
    v.countLimited = result.filesOutcome.countLimited;
    result.versions.push_back(std::move(v));
    return result;
  }
  AddVersionsOf(request.target, false, request, result, cancel);
  if (request.twoWay && !request.source.empty()) AddVersionsOf(request.source, true, request, result, cancel);
  // Both sides by time stamp; at one time stamp the target's first.
  std::stable_sort(result.versions.begin(), result.versions.end(),
                   [](const RestoreVersion& a, const RestoreVersion& b) { return a.name > b.name; });
  return result;
}

// The closures made in Launch capture this, hence the Cancel before the members go away.
CRestoreLister::~CRestoreLister() { Cancel(); }

template <class Fn>
void CRestoreLister::Launch(Fn fn) {
  // One listing at a time: the earlier one and any result not yet taken are dropped first.
  Cancel();
  m_task.Start([this, fn = std::move(fn)](CPageTask& task) mutable {
    // Held by a shared pointer so that the closure below can be copied without copying the whole
    // listing.
    auto r = std::make_shared<RestoreListResult>(fn(&task.CancelFlag()));
    // A walk that was cancelled returns a partial list; it is thrown away here and never reaches
    // m_result.
    if (task.Cancelled()) return;
    task.Finish([this, r] { m_result = std::move(*r); });
  });
}

void CRestoreLister::StartVersions(RestoreListRequest request) {
  Launch(
      [request = std::move(request)](const std::atomic<bool>* cancel) { return ListRestoreVersions(request, cancel); });
}

// Folder and limits are captured by value, so the worker doesn't depend on the caller's variables.
// Sorting happens here too, off the caller's thread.
void CRestoreLister::StartFiles(std::uint64_t generation, std::wstring folder, ListLimits limits) {
  Launch([generation, folder = std::move(folder), limits](const std::atomic<bool>* cancel) {
    RestoreListResult r;
    r.generation = generation;
    r.filesOutcome = ListFolderFiles(folder, std::wstring(), r.files, limits, cancel);
    SortRestoreRows(r.files);
    return r;
  });
}

void CRestoreLister::Cancel() {
  m_task.Cancel();
  // Without this a result that had already arrived would be taken as the answer to the next
  // request.
  m_result.reset();
}

// A result that waits to be taken still counts as busy, so a caller that polls while busy does not
// stop one step too early.
bool CRestoreLister::IsBusy() const { return m_task.IsBusy() || m_result.has_value(); }

std::optional<RestoreListResult> CRestoreLister::TakeResult() {
  m_task.Deliver();
  std::optional<RestoreListResult> r;
  // Swapping with an empty optional clears m_result. Moving from it would leave it engaged, and
  // IsBusy would stay true.
  r.swap(m_result);
  return r;
}

std::wstring RestoreTargetPath(const std::wstring& destination, const RestoreFile& file) {
  return velm::JoinPath(destination, file.relPath);
}

// Counts the files a restore would replace. Folders are no replacement, and neither is a folder
// that stands where a file should go.
int CountExistingTargets(const std::vector<RestoreFile>& files, const std::wstring& destination) {
  int n = 0;
  for (const RestoreFile& f : files) {
    if (f.isDir) continue;
    if (const velm::FileStat st = velm::StatPath(RestoreTargetPath(destination, f)); st.exists && !st.isDir) ++n;
  }
  return n;
}

// Copies rows of one listing below destination, keeping their relative paths, and merges the
// engine's result with the rows rejected here. The early return for an empty list also protects
// front().
RestoreOutcome RestoreFileList(const std::vector<RestoreFile>& files, const std::wstring& destination, bool copyAcl,
                               velm::RunControl* control, const velm::RestoreProgressFn& progress) {
  RestoreOutcome outcome;
  if (files.empty()) return outcome;
  // The entries of one listing share its root: the full path less the relative one.
  const RestoreFile& first = files.front();
  // Cuts the relative path and the slash before it: "/bak/docs/a.txt" with "docs/a.txt" gives 15 -
  // 11 = 4, so from is "/bak". min keeps the unsigned subtraction from wrapping.
  const std::size_t cut = first.fullPath.size() - std::min(first.fullPath.size(), first.relPath.size() + 1);
  velm::RestoreRequest request;
  request.from = first.fullPath.substr(0, cut);
  request.to = destination;
  request.copyAcl = copyAcl;
  request.items.reserve(files.size());
  for (const RestoreFile& f : files) {
    // The engine receives one root plus relative paths, so a row from another root would name the
    // wrong file. Such a row is counted as failed and not copied.
    if (f.fullPath != velm::JoinPath(request.from, f.relPath)) {
      ++outcome.failed;
      outcome.failedPaths.push_back(f.relPath);
      continue;
    }
    request.items.push_back(velm::RestoreItem{f.relPath, f.isDir, f.size});
  }
  const velm::RestoreResult r = velm::RestoreEntries(request, control, progress);
  outcome.restored = r.restored;
  // Added, not assigned, because the loop above may already have counted failures; the failed
  // paths are appended for the same reason.
  outcome.failed += r.failed;
  outcome.folders = r.folders;
  outcome.skipped = r.skipped;
  outcome.cancelled = r.cancelled;
  outcome.failedPaths.insert(outcome.failedPaths.end(), r.failedPaths.begin(), r.failedPaths.end());
  return outcome;
}

RestoreProgressTexts FormatRestoreProgress(const velm::RestoreProgress& progress, std::int64_t elapsedMs) {
  RestoreProgressTexts texts;
  const CString files =
      FormatRestoreCount(progress.filesDone) + GetLangText(L" von ", L" of ") +
      FormatRestoreCount(progress.filesTotal) +
      GetCountText(static_cast<long long>(progress.filesTotal), L" Datei", L" Dateien", L" file", L" files");
  texts.counts = files + L" \u00B7 " + FormatSize(progress.bytesDone) + GetLangText(L" von ", L" of ") +
                 FormatSize(progress.bytesTotal);
  texts.current = progress.current.empty() ? CString() : CString(progress.current);
  // Many small files cost their count, large ones their bytes: the part done
  // weighs both alike.
  double part = 0;
  // Counts the shares that have a total. If all files are empty, the file count alone decides;
  // with neither files nor bytes the part stays 0 instead of dividing by zero.
  int parts = 0;
  if (progress.filesTotal > 0) {
    part += static_cast<double>(progress.filesDone) / static_cast<double>(progress.filesTotal);
    ++parts;
  }
  if (progress.bytesTotal > 0) {
    part += static_cast<double>(progress.bytesDone) / static_cast<double>(progress.bytesTotal);
    ++parts;
  }
  // 50 of 100 files and 25 of 100 MB give (0.5 + 0.25) / 2 = 0.375, shown as 37 percent. The cap
  // holds if more gets done than the totals announced.
  part = parts > 0 ? std::min(1.0, part / parts) : 0.0;
  texts.percent = static_cast<int>(part * 100.0);
  // The estimate divides by part, so it needs some progress, and in the first second the rate says
  // little.
  if (elapsedMs < 1000 || part <= 0.0) {
    texts.timeLeft = GetLangText(L"Verbleibende Zeit: wird ermittelt...", L"Time left: estimating...");
    return texts;
  }
  // Assumes the rest runs at the average pace so far: 6000 ms for 0.375 leave 6000 * 0.625 / 0.375
  // = 10000 ms.
  const auto leftMs = static_cast<std::int64_t>(static_cast<double>(elapsedMs) * (1.0 - part) / part);
  CString left;
  if (leftMs < 60000) {
    // Seconds in steps of five: a number that jumps on every update reads as noise.
    const std::int64_t sec = std::max<std::int64_t>(5, (leftMs / 1000 + 4) / 5 * 5);
    left.Format(GetLangText(L"Verbleibende Zeit: etwa %lld s", L"Time left: about %lld s").GetString(),
                static_cast<long long>(sec));
  } else {
    // Rounds up to full minutes, so 60000 ms reads as 1 and 61000 ms as 2.
    const std::int64_t min = (leftMs + 59999) / 60000;
    left.Format(GetLangText(L"Verbleibende Zeit: etwa %lld min", L"Time left: about %lld min").GetString(),
                static_cast<long long>(min));
  }
  texts.timeLeft = left;
  return texts;
}

CString FormatRestoreEnd(const RestoreOutcome& outcome) {
  CString text = FormatRestoreResult(outcome.restored, outcome.failed);
  // A cancelled restore replaces the usual sentence with one that also tells how many files were
  // skipped.
  if (outcome.cancelled) {
    CString skipped;
    skipped.Format(GetCountText(outcome.skipped, L"%d Datei \u00FCbersprungen", L"%d Dateien \u00FCbersprungen",
                                L"%d file skipped", L"%d files skipped")
                       .GetString(),
                   outcome.skipped);
    CString restored;
    restored.Format(GetCountText(outcome.restored, L"%d Datei wiederhergestellt", L"%d Dateien wiederhergestellt",
                                 L"%d file restored", L"%d files restored")
                        .GetString(),
                    outcome.restored);
    CString failed;
    failed.Format(GetCountText(outcome.failed, L"%d konnte nicht kopiert werden", L"%d konnten nicht kopiert werden",
                               L"%d could not be copied", L"%d could not be copied")
                      .GetString(),
                  outcome.failed);
    text = GetLangText(L"Wiederherstellung abgebrochen: ", L"Restore cancelled: ") + restored + L", " + skipped +
           L", " + failed + L".";
  }
  // The cause, the suggestion and the list of paths follow only after failures, for a cancelled
  // restore as well.
  if (outcome.failed == 0) return text;
  text += GetLangText(
      L"\n\nM\u00F6gliche Ursache: Die Datei wird verwendet oder im Zielordner fehlen Schreibrechte.\n"
      L"Vorschlag: Pr\u00FCfen Sie dies und wiederholen Sie die Wiederherstellung.",
      L"\n\nPossible cause: the file is in use or the target folder is not writable.\nSuggestion: "
      L"check this and restore again.");
  text += GetLangText(L"\n\nNicht wiederhergestellt:", L"\n\nNot restored:");
  // Names only the first few paths to keep the message short; the rest appear as a number.
  const std::size_t named = std::min(outcome.failedPaths.size(), kRestoreNamedFailures);
  for (std::size_t i = 0; i < named; ++i) text += L"\n" + CString(outcome.failedPaths[i]);
  if (outcome.failedPaths.size() > named) {
    CString more;
    more.Format(GetLangText(L"\n... und %d weitere", L"\n... and %d more").GetString(),
                static_cast<int>(outcome.failedPaths.size() - named));
    text += more;
  }
  return text;
}
