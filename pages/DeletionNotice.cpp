/*
 * Works out how many files a mirror run would remove from its target and words the notices and
 * questions about deletions. The count comes from planning the mirror and tallying its delete
 * operations, with folders that go as a whole walked on disk. CTargetOnlyCounter runs this on a
 * worker thread, one count at a time, and keeps finished counts under a key of folders and filter
 * options. A first Get starts the count and returns nothing; TakeFinished later tells that a
 * result came in, and the next Get delivers it. The mutex guards the key, the count, the finished
 * flag and the remembered counts.
 */
#include "pages/DeletionNotice.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "engine/MirrorOp.h"
#include "engine/MirrorPlanner.h"
#include "engine/PathResolve.h"
#include "framework/util/LangText.h"
#include "platform/os/Files.h"

namespace {

// The texts use %d, which takes an int, so larger counts are capped: 3000000000 is shown as
// 2147483647.
int CountArg(std::uint64_t n) { return static_cast<int>(std::min<std::uint64_t>(n, INT_MAX)); }

// The files below a target-only folder that goes as a whole; links and other
// entries that are no folder count as files and are never followed.
bool CountFilesBelow(const std::wstring& folder, velm::RunControl* control, int depth, std::uint64_t& files) {
  // False means cancelled and nothing else; the number gathered so far is then incomplete.
  if (velm::IsCancelled(control)) return false;
  std::vector<kv::os::FolderItem> items;
  // A folder that cannot be listed adds nothing and does not stop the count, so the result can be
  // too low.
  if (!kv::os::ListFolder(folder, items, kv::os::ListDetail::TypeOnly)) return true;
  for (const kv::os::FolderItem& item : items) {
    if (item.info.isDir && !item.info.isReparse) {
      // A tree deeper than any a file system holds is a loop of mounts.
      if (depth < 256 && !CountFilesBelow(folder + L"/" + item.name, control, depth + 1, files)) return false;
    } else {
      ++files;
    }
  }
  return true;
}

// Two backups with equal keys share one count, so an option that changes what gets deleted must be
// part of the key. The folders' contents are not in it: after a run the old count stays until
// Forget or ForgetAll drops it.
CTargetOnlyCounter::Key KeyOf(const velm::MirrorOptions& eff, const velm::MirrorPair& pair) {
  CTargetOnlyCounter::Key k;
  k.src = velm::ResolvePath(pair.src);
  k.dst = velm::ResolvePath(pair.dst);
  k.excludes = eff.excludes;
  k.includes = eff.includes;
  k.deleteMode = eff.deleteMode;
  k.minSize = eff.minSize;
  k.maxSize = eff.maxSize;
  k.olderThanDays = eff.olderThanDays;
  k.newerThanDays = eff.newerThanDays;
  k.skipHidden = eff.skipHidden;
  k.skipSystem = eff.skipSystem;
  return k;
}

}  // namespace

bool MirrorRemovesTargetOnly(const velm::MirrorOptions& effective, const velm::MirrorPair& pair) {
  return !pair.archiveToZip && effective.mode == velm::SyncMode::Mirror && effective.deleteExtra;
}

// Writes the result only on success; on false the caller's number is untouched.
bool CountTargetOnlyFiles(const velm::MirrorOptions& effective, const velm::MirrorPair& pair, velm::RunControl* control,
                          std::uint64_t& files) {
  if (!MirrorRemovesTargetOnly(effective, pair)) return false;
  const std::wstring src = velm::ResolvePath(pair.src);
  const std::wstring dst = velm::ResolvePath(pair.dst);
  // Folders that are empty, identical or nested in either direction are not planned at all.
  if (src.empty() || dst.empty() || velm::IsSameOrNested(src, dst) || velm::IsSameOrNested(dst, src)) return false;
  std::uint64_t n = 0;
  bool ok = true;
  const velm::OpSink sink = [&](const velm::MirrorOp& op) {
    if (velm::IsCancelled(control)) return false;
    if (op.kind != velm::MirrorOpKind::Delete || op.reverse) return true;
    // Folders themselves are not counted, only files. With two deleted files and one deleted
    // folder holding three files, whose children are not handled, n ends at 5.
    if (!op.isDir)
      ++n;
    else if (!op.childrenHandled)
      ok = CountFilesBelow(dst + L"/" + op.path, control, 0, n);
    return ok;
  };
  std::wstring side;
  const bool planned = velm::PlanMirror(src, dst, std::wstring(), effective, control, sink, &side, nullptr);
  // A plan that failed, named a side or was cancelled may have reported only some of the
  // deletions, so its partial sum is discarded.
  if (!planned || !ok || !side.empty() || velm::IsCancelled(control)) return false;
  files = n;
  return true;
}

CString FormatTargetOnlyFiles(std::uint64_t files, velm::DeleteMode mode) {
  CString where;
  switch (mode) {
    case velm::DeleteMode::Versions:
      where = GetLangText(L"in den Ordner _Versionen", L"into the _Versionen folder");
      break;
    case velm::DeleteMode::Recycle:
      where = GetLangText(L"in den Papierkorb", L"to the recycle bin");
      break;
    default:
      where = GetLangText(L"endg\u00FCltig", L"permanently");
      break;
  }
  CString text;
  if (files == 1)
    text.Format(GetLangText(L"Der Zielordner enth\u00E4lt 1 Datei, die nicht in der Quelle ist. Beim Spiegeln wird "
                            L"sie entfernt (%s).",
                            L"The target folder holds 1 file that is not in the source. Mirroring removes it (%s).")
                    .GetString(),
                where.GetString());
  else
    text.Format(GetLangText(L"Der Zielordner enth\u00E4lt %d Dateien, die nicht in der Quelle sind. Beim Spiegeln "
                            L"werden sie entfernt (%s).",
                            L"The target folder holds %d files that are not in the source. Mirroring removes them "
                            L"(%s).")
                    .GetString(),
                CountArg(files), where.GetString());
  return text;
}

CString FormatTargetOnlyShort(std::uint64_t files) {
  CString text;
  if (files == 1)
    text = GetLangText(L"1 Datei nur im Ziel", L"1 target-only file");
  else
    text.Format(GetLangText(L"%d Dateien nur im Ziel", L"%d target-only files").GetString(), CountArg(files));
  return text;
}

// The singular texts contain no %d, so the count passed to Format goes unused there.
CString FormatConfirmDeletes(std::uint64_t count, velm::DeleteMode mode) {
  const bool one = count == 1;
  const wchar_t* de = nullptr;
  const wchar_t* en = nullptr;
  // The count covers each deleted folder with all it holds, so it does not
  // say how many of the entries are files: the sentence names both.
  switch (mode) {
    case velm::DeleteMode::Versions:
      de = one ? L"1 Datei oder Ordner wird in _Versionen verschoben."
               : L"%d Dateien und Ordner werden in _Versionen verschoben.";
      en =
          one ? L"1 file or folder will be moved to _Versionen." : L"%d files and folders will be moved to _Versionen.";
      break;
    case velm::DeleteMode::Recycle:
      de = one ? L"1 Datei oder Ordner wird in den Papierkorb verschoben."
               : L"%d Dateien und Ordner werden in den Papierkorb verschoben.";
      en = one ? L"1 file or folder will be moved to the recycle bin."
               : L"%d files and folders will be moved to the recycle bin.";
      break;
    default:
      de = one ? L"1 Datei oder Ordner wird endg\u00FCltig gel\u00F6scht."
               : L"%d Dateien und Ordner werden endg\u00FCltig gel\u00F6scht.";
      en =
          one ? L"1 file or folder will be deleted permanently." : L"%d files and folders will be deleted permanently.";
      break;
  }
  CString text;
  text.Format(GetLangText(de, en).GetString(), CountArg(count));
  text += GetLangText(L"\n\nL\u00F6schungen jetzt ausf\u00FChren?", L"\n\nCarry out the deletions now?");
  return text;
}

CString FormatConfirmDeletes(const CString& reason, std::uint64_t count, velm::DeleteMode mode, int side) {
  const bool one = count == 1;
  const wchar_t* de = nullptr;
  const wchar_t* en = nullptr;
  switch (mode) {
    case velm::DeleteMode::Versions:
      de = one ? L"1 Datei oder Ordner %s wird in _Versionen verschoben."
               : L"%d Dateien und Ordner %s werden in _Versionen verschoben.";
      en = one ? L"1 file or folder %s will be moved to _Versionen."
               : L"%d files and folders %s will be moved to _Versionen.";
      break;
    case velm::DeleteMode::Recycle:
      de = one ? L"1 Datei oder Ordner %s wird in den Papierkorb verschoben."
               : L"%d Dateien und Ordner %s werden in den Papierkorb verschoben.";
      en = one ? L"1 file or folder %s will be moved to the recycle bin."
               : L"%d files and folders %s will be moved to the recycle bin.";
      break;
    default:
      de = one ? L"1 Datei oder Ordner %s wird endg\u00FCltig gel\u00F6scht."
               : L"%d Dateien und Ordner %s werden endg\u00FCltig gel\u00F6scht.";
      en = one ? L"1 file or folder %s will be deleted permanently."
               : L"%d files and folders %s will be deleted permanently.";
      break;
  }
  // 0 is the source and 1 the target; every other value reads as both sides.
  const CString whose = side == 0   ? GetLangText(L"der Quelle", L"of the source")
                        : side == 1 ? GetLangText(L"des Ziels", L"of the target")
                                    : GetLangText(L"auf beiden Seiten", L"on both sides");
  CString text;
  // The reason is joined on outside Format, so a percent sign in it is not taken for a
  // placeholder.
  if (!reason.IsEmpty()) text = reason + L"\n\n";
  CString sentence;
  // The singular text has only %s, so the count must not be passed: it would land where a string
  // pointer is expected. In both languages the plural needs %d before %s.
  if (one)
    sentence.Format(GetLangText(de, en).GetString(), whose.GetString());
  else
    sentence.Format(GetLangText(de, en).GetString(), CountArg(count), whose.GetString());
  text += sentence;
  text += GetLangText(L"\n\nL\u00F6schungen jetzt ausf\u00FChren?", L"\n\nCarry out the deletions now?");
  return text;
}

CTargetOnlyCounter::~CTargetOnlyCounter() { Cancel(); }

// Blocks until the worker has ended. The mutex must not be held by the caller, because the worker
// locks it to store its result and this method locks it too.
void CTargetOnlyCounter::Cancel() {
  m_control.cancel.store(true);
  if (m_thread.joinable()) m_thread.join();
  // Lowered again after the join, or the next count would stop at once.
  m_control.cancel.store(false);
  // With the key left in place, Get would take the aborted count for one still under way and
  // return nothing for good.
  std::lock_guard<std::mutex> lock(m_mutex);
  // A count that was cut short is no count.
  if (!m_count) m_key.reset();
}

std::optional<std::uint64_t> CTargetOnlyCounter::Get(const velm::MirrorOptions& effective,
                                                     const velm::MirrorPair& pair) {
  if (!MirrorRemovesTargetOnly(effective, pair)) return std::nullopt;
  Key key = KeyOf(effective, pair);
  std::optional<std::uint64_t> known;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // While the count runs this returns nothing and leaves the worker alone, so Get can be called
    // repeatedly.
    if (m_key && *m_key == key) return m_count;  // known, or being counted
    for (const auto& [k, files] : m_known)
      if (k == key) known = files;
  }
  // Needed even when the count is known, since the worker may still be busy with another key.
  // Assigning to a thread that is still joinable would end the program.
  Cancel();
  {
    // Key and count change together and before the worker starts, as the worker files its result
    // under m_key.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_key = key;
    m_count = known;
  }
  if (known) return known;
  // Set before the thread starts, so that the counter reads as busy from the moment Get returns.
  m_busy.store(true);
  // Options and pair are captured by copy, since the worker outlives this call; the destructor's
  // join keeps this valid.
  m_thread = std::thread([this, effective, pair] {
    std::uint64_t files = 0;
    const bool ok = CountTargetOnlyFiles(effective, pair, &m_control, files);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Nothing to say is said as a count of 0.
      if (!m_control.cancel.load()) {
        // A failed count is also remembered as 0, so it is not tried again at each Get.
        m_count = ok ? files : 0;
        m_bFinished = true;
        if (m_key) Remember(*m_key, *m_count);
      }
    }
    m_busy.store(false);
  });
  return std::nullopt;
}

// Expects the caller to hold the mutex. Removing the old entry and appending the new one keeps the
// list in order of counting, so the one dropped at the limit is the oldest.
void CTargetOnlyCounter::Remember(const Key& key, std::uint64_t files) {
  std::erase_if(m_known, [&](const auto& entry) { return entry.first == key; });
  // Each backup of a project once; a list edited on and on keeps no more.
  if (m_known.size() >= kMaxKnown) m_known.erase(m_known.begin());
  m_known.emplace_back(key, files);
}

// Only looks up: unlike Get it neither starts a count nor cancels the one running.
std::optional<std::uint64_t> CTargetOnlyCounter::Known(const velm::MirrorOptions& effective,
                                                       const velm::MirrorPair& pair) {
  if (!MirrorRemovesTargetOnly(effective, pair)) return std::nullopt;
  const Key key = KeyOf(effective, pair);
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_key && *m_key == key && m_count) return m_count;
  for (const auto& [k, files] : m_known)
    if (k == key) return files;
  return std::nullopt;
}

void CTargetOnlyCounter::Forget(const velm::MirrorOptions& effective, const velm::MirrorPair& pair) {
  const Key key = KeyOf(effective, pair);
  bool current = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::erase_if(m_known, [&](const auto& entry) { return entry.first == key; });
    current = m_key && *m_key == key;
  }
  // A running count for another key goes on undisturbed.
  if (!current) return;
  Cancel();
  std::lock_guard<std::mutex> lock(m_mutex);
  // Cancel keeps the key of a count that had already finished, so both are cleared here.
  m_key.reset();
  m_count.reset();
}

void CTargetOnlyCounter::ForgetAll() {
  // Comes before the clearing, so that no worker can add a result to the emptied list.
  Cancel();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_known.clear();
  m_key.reset();
  m_count.reset();
}

// Reading clears the flag, so a finished count is reported once. A count that Get answers from
// memory does not set it.
bool CTargetOnlyCounter::TakeFinished() {
  std::lock_guard<std::mutex> lock(m_mutex);
  const bool finished = m_bFinished;
  m_bFinished = false;
  return finished;
}
