/*
 * Walks a source folder to learn its subfolders and file extensions, and turns that result into
 * check boxes and back into exclude text. ScanSourceFolder runs under a cancel flag and returns a
 * plain result; CExcludesModel takes it over in Preset, which has to come before the folder and
 * extension calls have anything to work on. Edits then change the check marks and the set of
 * excluded extensions, and BuildResult joins both with the extra patterns, which the caller keeps
 * as text between the calls.
 */
#include "pages/ExcludesScan.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "engine/Patterns.h"
#include "platform/os/Files.h"

namespace {

std::mutex g_hookMutex;
std::function<void()> g_scanHook;

// Copies the hook under the lock and calls the copy outside it. A hook may thus block for long, or
// set another hook, without a deadlock on g_hookMutex, and replacing it does not destroy the one
// that is running.
void RunScanHook() {
  std::function<void()> hook;
  {
    std::lock_guard lock(g_hookMutex);
    hook = g_scanHook;
  }
  if (hook) hook();
}

bool EqualsFolded(std::wstring_view a, std::wstring_view b) { return FoldAsciiCase(a) == FoldAsciiCase(b); }

bool LessFolded(const std::wstring& a, const std::wstring& b) {
  const std::wstring fa = FoldAsciiCase(a), fb = FoldAsciiCase(b);
  // Names that differ in case alone, such as "Docs" and "docs", fall back to the exact order.
  // Without that they would compare as equal and std::sort could leave them either way round.
  return fa != fb ? fa < fb : a < b;
}

// A folder path lies inside another when it begins with that path and '/'
// (names compare exactly, as the file system does).
bool IsInside(const std::wstring& path, const std::wstring& folder) {
  // The length test demands at least one character after the '/' and keeps the index in range.
  // "a/b" is inside "a"; "ab/c" is not, as its second character is 'b', and "a" is not inside
  // itself.
  return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == L'/';
}

CString JoinParts(const std::vector<CString>& parts) {
  CString text;
  for (const CString& part : parts) {
    if (!text.IsEmpty()) text += L"; ";
    text += part;
  }
  return text;
}

// An extension pattern the list can show: "*.ext" with no other wildcard
// and no folder.
bool IsExtensionPattern(const std::wstring& p) {
  // "*.tar.gz" passes too, but a scanned name yields just its last part, ".gz", so such a pattern
  // finds no list entry and stays with the extra patterns.
  return p.size() > 2 && p[0] == L'*' && p[1] == L'.' && p.find(L'/') == std::wstring::npos &&
         p.find(L'*', 1) == std::wstring::npos && p.find(L'?') == std::wstring::npos;
}

}  // namespace

std::wstring FoldAsciiCase(std::wstring_view text) {
  std::wstring out(text);
  for (wchar_t& c : out)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return out;
}

CString QuoteExcludePattern(const CString& strText) {
  const std::wstring& t = strText.GetStdString();
  if (t.find_first_of(L" \t;") == std::wstring::npos) return strText;
  return CString(L"\"" + t + L"\"");
}

CString NormalizeExcludesSource(const CString& strSource) {
  CString s = strSource;
  s.Trim();
  while (s.GetLength() >= 2 && s[s.GetLength() - 1] == L'/') s.Truncate(s.GetLength() - 1);
  return s;
}

std::wstring ExcludesExtensionOf(std::wstring_view name) {
  // The last dot decides: "a.tar.GZ" gives ".gz" and "name." gives nothing, while a dot file such
  // as ".profile" counts as all extension.
  const size_t dot = name.rfind(L'.');
  if (dot == std::wstring_view::npos || dot + 1 >= name.size()) return std::wstring();
  return FoldAsciiCase(name.substr(dot));
}

void SetExcludesScanHook(std::function<void()> hook) {
  std::lock_guard lock(g_hookMutex);
  g_scanHook = std::move(hook);
}

ExcludesScanResult ScanSourceFolder(const std::wstring& strSource, const std::atomic<bool>& cancel) {
  ExcludesScanResult result;
  // Folders still to be listed, relative to the source; the empty string is the source itself. A
  // cancelled walk returns what it gathered so far and does not set truncated.
  std::vector<std::wstring> stack{std::wstring()};
  uint32_t nFiles = 0;
  while (!stack.empty() && !cancel.load()) {
    const std::wstring rel = std::move(stack.back());
    stack.pop_back();
    const std::wstring folder = rel.empty() ? strSource : strSource + L"/" + rel;
    std::vector<kv::os::FolderItem> items;
    if (!kv::os::ListFolder(folder, items, kv::os::ListDetail::TypeOnly)) {
      RunScanHook();
      continue;
    }
    // Listing order is the file system's; sorted, the walk is the same every time.
    std::sort(items.begin(), items.end(),
              [](const kv::os::FolderItem& a, const kv::os::FolderItem& b) { return LessFolded(a.name, b.name); });
    ScanFolder record;
    record.path = rel;
    std::vector<std::wstring> subfolders;
    for (const kv::os::FolderItem& item : items) {
      if (cancel.load()) break;
      // Tested before isDir, so a link to a folder is not followed and links that form a loop
      // cannot keep the walk going.
      if (item.info.isReparse) continue;
      const std::wstring child = rel.empty() ? item.name : rel + L"/" + item.name;
      if (item.info.isDir) {
        // Compares with the records stored so far, not with the folders still waiting. The loop
        // goes on, so the files of this folder are still counted and its record is stored before
        // the walk ends.
        if (result.folders.size() >= kExcludesMaxFolders) {
          result.truncated = true;
          continue;
        }
        subfolders.push_back(child);
        continue;
      }
      const std::wstring ext = ExcludesExtensionOf(item.name);
      if (!ext.empty()) ++record.extensions[ext];
      ++record.files;
      if (++nFiles > kExcludesMaxFiles - 1) {
        result.truncated = true;
        break;
      }
    }
    // The source folder gets no record and so no check box; its extensions are kept apart and its
    // file count is dropped.
    if (rel.empty())
      result.rootExtensions = std::move(record.extensions);
    else
      result.folders.push_back(std::move(record));
    RunScanHook();
    if (result.truncated) break;
    // Pushed in reverse because the stack hands out the last one first: of a, b and c, a is walked
    // next, with all below it before b.
    for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) stack.push_back(std::move(*it));
  }
  // In this order a folder comes before everything inside it, as its path is a prefix of theirs.
  // BuildResult relies on that to find the outermost folders.
  std::sort(result.folders.begin(), result.folders.end(),
            [](const ScanFolder& a, const ScanFolder& b) { return LessFolded(a.path, b.path); });
  return result;
}

CString CExcludesModel::PresetWithoutScan(const CString& strExcludes) {
  m_folders.clear();
  m_rootExtensions.clear();
  m_excluded.clear();
  m_bTruncated = false;
  return strExcludes;
}

CString CExcludesModel::Preset(ExcludesScanResult result, const CString& strExcludes) {
  m_folders = std::move(result.folders);
  m_rootExtensions = std::move(result.rootExtensions);
  m_bTruncated = result.truncated;
  m_excluded.clear();
  const std::vector<std::wstring> patterns = velm::ParsePatternList(strExcludes.GetStdString());
  std::vector<bool> covered(patterns.size(), false);
  for (ScanFolder& folder : m_folders) {
    // Any matching pattern unchecks the folder, but a pattern counts as covered only when it is
    // exactly "/" plus a listed path, letter case aside. "/build" moves into the check box of
    // "build", while a wildcard pattern stays in the extra text even if it unchecked folders.
    folder.checked = !velm::MatchPatternList(patterns, folder.path);
    for (size_t i = 0; i < patterns.size(); ++i)
      if (EqualsFolded(patterns[i], L"/" + folder.path)) covered[i] = true;
  }
  // Has to follow the folder loop, since it reads the check marks set there. An extension found
  // only in unchecked folders is not on the list, so its pattern must stay an extra one or
  // BuildResult would lose it.
  for (size_t i = 0; i < patterns.size(); ++i) {
    if (!IsExtensionPattern(patterns[i])) continue;
    const std::wstring ext = FoldAsciiCase(std::wstring_view(patterns[i]).substr(1));
    // Stored even when the extension is not listed now, so that an entry which appears once a
    // folder is checked again starts as excluded.
    m_excluded.insert(ext);
    bool bListed = m_rootExtensions.count(ext) != 0;
    for (const ScanFolder& folder : m_folders)
      if (folder.checked && folder.extensions.count(ext)) bListed = true;
    if (bListed) covered[i] = true;
  }
  std::vector<CString> extra;
  for (size_t i = 0; i < patterns.size(); ++i)
    if (!covered[i]) extra.push_back(QuoteExcludePattern(CString(patterns[i])));
  return JoinParts(extra);
}

std::vector<size_t> CExcludesModel::VisibleFolders(const CString& strFilter) const {
  CString trimmed = strFilter;
  trimmed.Trim();
  const std::wstring filter = FoldAsciiCase(trimmed.GetStdString());
  std::vector<size_t> visible;
  if (filter.empty()) {
    for (size_t i = 0; i < m_folders.size(); ++i) visible.push_back(i);
    return visible;
  }
  // Marks are collected first and read out in index order, so an ancestor shared by several hits
  // appears once and the sorting holds. The filter "img" on "photos/img" also shows "photos".
  std::vector<bool> shown(m_folders.size(), false);
  for (size_t i = 0; i < m_folders.size(); ++i) {
    if (FoldAsciiCase(m_folders[i].path).find(filter) == std::wstring::npos) continue;
    shown[i] = true;
    // Every ancestor that has a record is shown with it.
    for (size_t j = 0; j < m_folders.size(); ++j)
      if (IsInside(m_folders[i].path, m_folders[j].path)) shown[j] = true;
  }
  for (size_t i = 0; i < m_folders.size(); ++i)
    if (shown[i]) visible.push_back(i);
  return visible;
}

void CExcludesModel::SetFolderChecked(size_t nIndex, bool bChecked) {
  if (nIndex >= m_folders.size()) return;
  const std::wstring path = m_folders[nIndex].path;
  // Goes downwards only: ancestors keep their own marks, so checking a folder below an unchecked
  // one does not bring it back, as BuildResult still writes the ancestor's pattern.
  for (ScanFolder& folder : m_folders)
    if (folder.path == path || IsInside(folder.path, path)) folder.checked = bChecked;
}

std::vector<ExtensionEntry> CExcludesModel::ExtensionEntries() const {
  // Starts from the source folder's own files, which no check box can switch off. With 2 there, 3
  // in a checked folder and 4 in an unchecked one, the entry shows 5.
  std::map<std::wstring, uint32_t> counts = m_rootExtensions;
  for (const ScanFolder& folder : m_folders)
    if (folder.checked)
      for (const auto& [ext, n] : folder.extensions) counts[ext] += n;
  std::vector<ExtensionEntry> entries;
  for (const auto& [ext, n] : counts) entries.push_back({ext, n});
  std::sort(entries.begin(), entries.end(),
            [](const ExtensionEntry& a, const ExtensionEntry& b) { return LessFolded(a.extension, b.extension); });
  return entries;
}

// The text is stored as given and looked up exactly, so it must have the form ExtensionEntries
// hands out: lower case with the dot.
void CExcludesModel::SetExtensionExcluded(const std::wstring& strExtension, bool bExcluded) {
  if (bExcluded)
    m_excluded.insert(strExtension);
  else
    m_excluded.erase(strExtension);
}

BOOL CExcludesModel::ExcludeAsFilter(const CString& strFilter, CString& strExtra) {
  CString filter = strFilter;
  filter.Trim();
  if (filter.IsEmpty()) return FALSE;
  const std::wstring& f = filter.GetStdString();
  const std::wstring text = f.find_first_of(L"*?") != std::wstring::npos ? f : L"*" + f + L"*";
  const std::vector<std::wstring> patterns = velm::ParsePatternList(text);
  if (patterns.empty()) return FALSE;
  // A pattern already there, letter case aside, is not added again, but the folders it matches are
  // still unchecked below and the call still returns TRUE.
  bool bPresent = false;
  for (const std::wstring& p : velm::ParsePatternList(strExtra.GetStdString()))
    if (EqualsFolded(p, patterns[0])) bPresent = true;
  if (!bPresent) {
    if (!strExtra.IsEmpty()) strExtra += L"; ";
    strExtra += QuoteExcludePattern(CString(patterns[0]));
  }
  for (ScanFolder& folder : m_folders)
    if (velm::MatchPatternList(patterns, folder.path)) folder.checked = false;
  return TRUE;
}

CString CExcludesModel::BuildResult(const CString& strExtra) const {
  const std::vector<std::wstring> extra = velm::ParsePatternList(strExtra.GetStdString());
  std::vector<CString> parts;
  // Points at paths inside m_folders, which this const method leaves unchanged. With "a" and "a/b"
  // both unchecked, "a" comes first and "a/b" is then skipped, leaving "/a" alone.
  std::vector<const std::wstring*> given;
  for (const ScanFolder& folder : m_folders) {
    if (folder.checked || velm::MatchPatternList(extra, folder.path)) continue;
    if (std::any_of(given.begin(), given.end(), [&](const std::wstring* g) { return IsInside(folder.path, *g); }))
      continue;
    given.push_back(&folder.path);
    parts.push_back(QuoteExcludePattern(CString(L"/" + folder.path)));
  }
  // Goes through the listed entries and not through m_excluded, so an excluded extension that no
  // checked folder or the source itself holds adds nothing here.
  for (const ExtensionEntry& entry : ExtensionEntries())
    if (IsExtensionExcluded(entry.extension)) parts.push_back(QuoteExcludePattern(CString(L"*" + entry.extension)));
  for (const std::wstring& p : extra) parts.push_back(QuoteExcludePattern(CString(p)));
  return JoinParts(parts);
}
