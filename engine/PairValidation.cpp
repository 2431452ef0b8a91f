/*
 * Collects the findings about one backup before it runs and words them for the user. ValidatePair
 * resolves both folders, then combines the effective options with what the file system shows; the
 * helpers answer whether the pair can delete, whether its target holds anything and whether a run
 * would make the target. With checkFileSystem false the findings rest on the options and on
 * comparing the two folders. PairIssueText turns one finding into a sentence.
 */
#include "engine/PairValidation.h"

#include <algorithm>

#include "engine/FsHelpers.h"
#include "engine/PathResolve.h"
#include "platform/os/FileSystemKinds.h"
#include "engine/RootIdentity.h"
#include "engine/SyncState.h"
#include "platform/os/Files.h"
#include "resources/ActiveResourceModule.h"

namespace velm {

namespace {

// Two-way counts as deleting whatever deleteExtra says, since deletions are carried over to the
// other side; a mirror deletes only with deleteExtra. The ZIP test comes first because it
// overrides the mode.
bool Deletes(const MirrorOptions& options, const MirrorPair& pair) {
  if (pair.archiveToZip) return false;
  switch (options.mode) {
    case SyncMode::TwoWay:
      return true;
    case SyncMode::Mirror:
      return options.deleteExtra;
    default:
      return false;
  }
}

bool HoldsSomething(const std::wstring& folder) {
  std::vector<kv::os::FolderItem> items;
  // A failed listing gives false, the same answer as an empty folder.
  return kv::os::ListFolder(folder, items, kv::os::ListDetail::TypeOnly) && !items.empty();
}

// A target missing now that held files after a run is an unplugged drive,
// which the run refuses; only one that never held any is made.
bool WillBeCreated(const MirrorOptions& options, const MirrorPair& pair, const std::wstring& dst) {
  // A placeholder left unresolved (a drive not there) names no folder to make.
  if (dst.front() != L'/') return false;
  // A stat error is not the same as a missing folder, so nothing is promised then. With the folder
  // missing, the answer is true if no root memory can be loaded or it says dstHeld is false, and
  // false if dstHeld is set.
  const FileStat st = StatPath(dst);
  if (st.exists || st.statError) return false;
  const std::wstring folder = options.stateFolder.empty() ? GetDefaultStateFolder() : options.stateFolder;
  RootMemory memory;
  return !(LoadRootMemory(StateFilePath(folder, pair, kRootsSuffix), memory) && memory.dstHeld);
}

}  // namespace

std::vector<PairIssue> ValidatePair(const MirrorOptions& options, const MirrorPair& pair, bool checkFileSystem) {
  std::vector<PairIssue> issues;
  const std::wstring src = ResolvePath(pair.src);
  const std::wstring dst = ResolvePath(pair.dst);

  if (!src.empty() && !dst.empty() && (IsSameOrNested(src, dst) || IsSameOrNested(dst, src))) {
    issues.push_back(PairIssue::Nested);
  }
  if (checkFileSystem && !src.empty()) {
    const FileStat s = StatPath(src);
    if (!s.exists || !s.isDir) issues.push_back(PairIssue::SourceMissing);
  }
  const bool deletes = Deletes(options, pair);
  const bool permanent = options.deleteMode == DeleteMode::Permanent;
  if (deletes && options.mode == SyncMode::TwoWay && permanent) issues.push_back(PairIssue::TwoWayPermanent);
  // HoldsSomething stands last so that the target is listed only when the options already make the
  // finding possible. An empty target has nothing to lose.
  if (checkFileSystem && deletes && options.mode == SyncMode::Mirror && permanent && !dst.empty() &&
      HoldsSomething(dst)) {
    issues.push_back(PairIssue::MirrorPermanent);
  }
  // One limit above 0 is enough to keep this finding away: guardMaxFiles 0 with guardPercent 50
  // still guards.
  if (deletes && options.guardMaxFiles == 0 && options.guardPercent == 0) issues.push_back(PairIssue::GuardOff);
  // Files of /proc or /sys tell a size they do not keep to (pagemap yields
  // gigabytes), or block: no backup of them, and none into them.
  if (checkFileSystem && ((!src.empty() && !kv::os::PseudoFileSystemOf(src).empty()) ||
                          (!dst.empty() && !kv::os::PseudoFileSystemOf(dst).empty()))) {
    issues.push_back(PairIssue::PseudoFileSystem);
  }
  // A pair refused for its folders makes none.
  const bool refused =
      !issues.empty() && (issues.front() == PairIssue::Nested ||
                          std::find(issues.begin(), issues.end(), PairIssue::PseudoFileSystem) != issues.end());
  // Nested can be tested with front() because it is pushed before the others, while
  // PseudoFileSystem may follow several findings and has to be searched for. WillBeCreated reads
  // dst.front(), so the test for an empty dst must stay ahead of it.
  if (checkFileSystem && !refused && !pair.archiveToZip && !dst.empty() && WillBeCreated(options, pair, dst))
    issues.push_back(PairIssue::TargetCreated);
  return issues;
}

// The returned texts are string literals, so the pointer stays valid and must not be freed.
// GuardOff has no case of its own: a new PairIssue without a case would show the delete guard
// warning.
const wchar_t* PairIssueText(PairIssue issue) {
  const bool german = IsGermanUI();
  switch (issue) {
    case PairIssue::Nested:
      return german ? L"Quelle und Ziel dürfen nicht gleich sein oder ineinander liegen."
                    : L"Source and target must not be identical or nested.";
    case PairIssue::SourceMissing:
      return german ? L"Der Quellordner existiert nicht." : L"The source folder does not exist.";
    case PairIssue::TwoWayPermanent:
      return german ? L"Achtung: Beim Zwei-Wege-Abgleich werden Löschungen auf beide Seiten übertragen und sind "
                      L"endgültig. Wählen Sie den Löschmodus 'Versionsordner'."
                    : L"Warning: with two-way sync, deletions apply to both sides and are permanent. Choose delete "
                      L"mode 'Version folder'.";
    case PairIssue::MirrorPermanent:
      return german ? L"Achtung: Dateien, die in der Quelle fehlen, werden im Ziel endgültig gelöscht. Wählen Sie den "
                      L"Löschmodus 'Versionsordner', damit sie wiederherstellbar bleiben."
                    : L"Warning: files missing in the source are permanently deleted in the target. Choose delete "
                      L"mode 'Version folder' to keep them restorable.";
    case PairIssue::PseudoFileSystem:
      return german ? L"Quelle oder Ziel liegt auf einem Pseudo-Dateisystem des Kernels (wie /proc oder /sys). Seine "
                      L"Dateien sind keine Daten und lassen sich nicht sichern; wählen Sie einen anderen Ordner."
                    : L"Source or target lies on a kernel pseudo file system (such as /proc or /sys). Its files are "
                      L"not data and cannot be backed up; choose another folder.";
    case PairIssue::TargetCreated:
      return german ? L"Der Zielordner wird beim ersten Lauf angelegt."
                    : L"The target folder will be created on the first run.";
    default:
      return german ? L"Achtung: Der Löschschutz ist aus. Auch sehr viele Löschungen auf einmal werden ohne Rückfrage "
                      L"ausgeführt."
                    : L"Warning: the delete guard is off. Even very many deletions at once run without asking.";
  }
}

}  // namespace velm
