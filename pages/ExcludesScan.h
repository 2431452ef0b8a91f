#pragma once
// What the excludes picker knows without a window: the scan of a backup's
// source folder (run on the picker's worker thread), and the model that turns
// the scanned folders and extensions into check boxes pre-set from the
// current exclude text, and the check boxes back into exclude text.
//
// Paths are relative to the source folder with '/' between components, as
// the patterns use them. A checked folder or extension is included in the
// backup; an unchecked one becomes an exclude pattern: "/path" for a folder
// (anchored at the source), "*.ext" for an extension. Patterns that neither
// list can show stay as extra patterns, with their quotes when they hold a
// blank, a tab or ';'.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mfc/CString.h"

// One subfolder of the source folder.
struct ScanFolder {
  std::wstring path;
  uint32_t files = 0;  // directly in it
  bool checked = true;
  std::map<std::wstring, uint32_t> extensions;  // lower case, with the dot -> files directly in it
};

struct ExtensionEntry {
  std::wstring extension;
  uint32_t count = 0;
  bool operator==(const ExtensionEntry&) const = default;
};

struct ExcludesScanResult {
  std::vector<ScanFolder> folders;  // sorted by path (letters A-Z folded)
  std::map<std::wstring, uint32_t> rootExtensions;
  bool truncated = false;
};

// The scan stops when a subfolder turns up while this many folder records
// exist, or when the file total goes past the second bound.
inline constexpr size_t kExcludesMaxFolders = 5000;
inline constexpr uint32_t kExcludesMaxFiles = 150000;

// The text in double quotes when it holds a blank, a tab or ';'.
CString QuoteExcludePattern(const CString& strText);
// The source folder as the picker scans it: trimmed, without trailing '/'
// (the root "/" keeps its one).
CString NormalizeExcludesSource(const CString& strSource);
// The extension of a file name: from its last '.', lower case, when at least
// one character follows the dot; empty otherwise.
std::wstring ExcludesExtensionOf(std::wstring_view name);
// Lower case of the letters A to Z only, as the picker compares and sorts.
std::wstring FoldAsciiCase(std::wstring_view text);

// The worker's walk of the source folder: depth first, symbolic links and
// other special entries neither shown nor counted, a folder that cannot be
// listed left without a record; stops early when cancel is set.
ExcludesScanResult ScanSourceFolder(const std::wstring& strSource, const std::atomic<bool>& cancel);
// Called by the walk after each folder (tests hold a scan with it); null: none.
void SetExcludesScanHook(std::function<void()> hook);

class CExcludesModel {
 public:
  // The scan's result with the check boxes pre-set from the exclude text;
  // returns the extra patterns (those neither list shows), quoted and joined
  // with "; ".
  CString Preset(ExcludesScanResult result, const CString& strExcludes);
  // Without a scan: no folders, no extensions; the text stays as the extra
  // patterns.
  CString PresetWithoutScan(const CString& strExcludes);

  const std::vector<ScanFolder>& Folders() const { return m_folders; }
  bool IsTruncated() const { return m_bTruncated; }
  // The records shown for the filter (trimmed, letters A-Z folded): those
  // whose path holds it and every ancestor of one; all without a filter.
  std::vector<size_t> VisibleFolders(const CString& strFilter) const;
  // The record and every record below it.
  void SetFolderChecked(size_t nIndex, bool bChecked);
  // The record alone ("All" and "None" walk the shown items one by one).
  void SetOwnCheck(size_t nIndex, bool bChecked) {
    if (nIndex < m_folders.size()) m_folders[nIndex].checked = bChecked;
  }
  // The extension counts of the source folder and the checked folders, sorted.
  std::vector<ExtensionEntry> ExtensionEntries() const;
  bool IsExtensionExcluded(const std::wstring& strExtension) const { return m_excluded.count(strExtension) != 0; }
  void SetExtensionExcluded(const std::wstring& strExtension, bool bExcluded);
  // "Exclude as filter": the filter (as "*filter*" unless it holds a
  // wildcard) is added once to the extra patterns, and every folder it
  // matches is unchecked. FALSE when the filter gives no pattern.
  BOOL ExcludeAsFilter(const CString& strFilter, CString& strExtra);
  // The exclude text: folder parts (the outermost unchecked folders that the
  // extra patterns do not already exclude), extension parts (the unchecked
  // entries of the extension list), then the extra patterns.
  CString BuildResult(const CString& strExtra) const;

 private:
  std::vector<ScanFolder> m_folders;
  std::map<std::wstring, uint32_t> m_rootExtensions;
  std::set<std::wstring> m_excluded;
  bool m_bTruncated = false;
};
