/*
 * Derives display texts and findings from a list of backups, keeping no state of its own: callers
 * pass the whole list and an index. MakeDefinitionRow merges the defaults with the pair's
 * settings, picks the texts from the result and fills the warning from the first check that
 * reports something, CrossBackupFindings among them. That function compares normalised folder
 * texts, while MapBackupsToEngine matches the raw texts to tie backups to the engine's records. An
 * index past the end gives an empty result.
 */
#include "pages/DefinitionModel.h"

#include <cwctype>
#include <string>

#include "engine/EngineTexts.h"
#include "engine/PairValidation.h"
#include "engine/PathResolve.h"
#include "framework/util/LangText.h"
#include "pages/DeletionNotice.h"

namespace {

// Folds one wchar_t at a time, so the length stays the same; which letters change depends on the
// process's C locale.
std::wstring Folded(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return s;
}

// The comparison form of a folder text; folded when its file system folds case.
std::wstring Form(const std::wstring& path, bool fold) {
  std::wstring n = velm::NormalizeForCompare(path);
  return fold ? Folded(std::move(n)) : n;
}

// Both arguments must have been through Form with the same fold flag, since the test is a plain
// prefix comparison. An empty text neither contains anything nor lies inside anything.
bool SameOrInside(const std::wstring& outer, const std::wstring& inner) {
  if (outer.empty() || inner.empty()) return false;
  if (inner == outer) return true;
  if (inner.size() <= outer.size() || inner.compare(0, outer.size(), outer) != 0) return false;
  // The prefix must end at a separator: "/data/a" holds "/data/a/x" but not "/data/ab". An outer
  // such as "/" already ends in one.
  return outer.back() == L'/' || inner[outer.size()] == L'/';
}

bool FoldsAt(const TargetFoldsCase& foldsCase, std::size_t i) { return i < foldsCase.size() && foldsCase[i]; }

// Replaces text instead of formatting it, so a percent sign in a backup's name stays as it is.
CString Quoted(const CString& pattern, const CString& name) {
  CString out = pattern;
  out.Replace(L"%s", name.GetString());
  return out;
}

}  // namespace

std::vector<int> MapBackupsToEngine(const std::vector<velm::BackupJob>& jobs,
                                    const std::vector<velm::MirrorPair>& enginePairs) {
  std::vector<int> map(jobs.size(), -1);
  // A record is given away once. With records A>B, C>D, A>B, two backups A>B get 0 and 2; without
  // this both would get 0.
  std::vector<bool> taken(enginePairs.size(), false);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    for (std::size_t k = 0; k < enginePairs.size(); ++k) {
      if (taken[k] || enginePairs[k].src != jobs[i].pair.src || enginePairs[k].dst != jobs[i].pair.dst) continue;
      taken[k] = true;
      map[i] = static_cast<int>(k);
      break;
    }
  }
  return map;
}

bool IsRecordRunning(const velm::PairStatus& s) {
  // Comes first, so a disabled record doesn't count as running even when it is paused or still
  // shows an activity.
  if (s.disabled) return false;
  return s.activity == velm::PairActivity::Scanning || s.activity == velm::PairActivity::Copying || s.paused;
}

std::vector<CString> CrossBackupFindings(const std::vector<velm::BackupJob>& jobs, std::size_t i,
                                         const TargetFoldsCase& foldsCase) {
  std::vector<CString> out;
  if (i >= jobs.size()) return out;
  const velm::MirrorPair& me = jobs[i].pair;
  const bool fold = FoldsAt(foldsCase, i);
  const std::wstring mySource = velm::NormalizeForCompare(me.src);
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    if (j == i) continue;
    const velm::MirrorPair& other = jobs[j].pair;
    // One folding target is enough here: if the two texts name the same folder, what is known of
    // one holds for the other. The sources are compared without folding.
    const bool foldPair = fold || FoldsAt(foldsCase, j);
    if (!mySource.empty() && mySource == velm::NormalizeForCompare(other.src) && !me.dst.empty() &&
        Form(me.dst, foldPair) == Form(other.dst, foldPair)) {
      out.push_back(Quoted(GetLangText(L"Gleiche Quelle und gleiches Ziel wie Sicherung \"%s\"",
                                       L"Same source and target as backup \"%s\""),
                           jobs[j].name));
      // The same pair is reported once; the containment test is skipped for this backup.
      continue;
    }
    if (SameOrInside(Form(other.src, fold), Form(me.dst, fold)))
      out.push_back(Quoted(GetLangText(L"Ziel liegt in der Quelle der Sicherung \"%s\"",
                                       L"Target lies inside the source of backup \"%s\""),
                           jobs[j].name));
  }
  return out;
}

namespace {

// kModeTextCount must stay last, as it bounds the loop in DefinitionModeTexts. A new entry also
// needs a case in ModeTextOf, or it shows the mirror text.
enum ModeText { kModeZip, kModeZipPassword, kModeUpdate, kModeTwoWay, kModeMirror, kModeTextCount };

CString ModeTextOf(int n) {
  switch (n) {
    case kModeZip:
      return GetLangText(L"ZIP-Archiv", L"ZIP");
    case kModeZipPassword:
      return GetLangText(L"ZIP (Passwort)", L"ZIP (Pwd)");
    case kModeUpdate:
      return GetLangText(L"Aktualisieren", L"Update");
    case kModeTwoWay:
      return GetLangText(L"Zwei-Wege", L"Two-way");
    default:
      return GetLangText(L"Spiegeln", L"Mirror");
  }
}

}  // namespace

std::vector<CString> DefinitionModeTexts() {
  std::vector<CString> texts;
  for (int n = 0; n < kModeTextCount; ++n) texts.push_back(ModeTextOf(n));
  return texts;
}

DefinitionRowTexts MakeDefinitionRow(const std::vector<velm::BackupJob>& jobs, std::size_t i,
                                     const velm::MirrorOptions& defaults, const TargetFoldsCase& foldsCase,
                                     std::optional<std::uint64_t> targetOnlyFiles) {
  DefinitionRowTexts r;
  if (i >= jobs.size()) return r;
  const velm::BackupJob& job = jobs[i];
  const velm::MirrorOptions eff = velm::EffectiveOptions(defaults, job.pair);
  r.checked = job.pair.enabled;
  r.name = job.name;
  r.source = CString(job.pair.src);
  r.target = CString(job.pair.dst);
  // Archiving outranks the sync mode, which is then not shown.
  if (job.pair.archiveToZip)
    r.mode = ModeTextOf(velm::WantsZipPassword(job.pair) ? kModeZipPassword : kModeZip);
  else
    r.mode = ModeTextOf(eff.mode == velm::SyncMode::Update   ? kModeUpdate
                        : eff.mode == velm::SyncMode::TwoWay ? kModeTwoWay
                                                             : kModeMirror);
  r.schedule = CString(velm::ScheduleText(eff));
  if (eff.deleteExtra)
    r.deletion = eff.deleteMode == velm::DeleteMode::Recycle    ? GetLangText(L"Papierkorb", L"Recycle bin")
                 : eff.deleteMode == velm::DeleteMode::Versions ? GetLangText(L"Versionen", L"Versions")
                                                                : GetLangText(L"Endg\u00FCltig", L"Permanent");
  else
    r.deletion = GetLangText(L"Nein", L"No");
  const std::vector<velm::PairIssue> issues = velm::ValidatePair(eff, job.pair, false);
  if (velm::ZipPasswordMissing(job.pair)) {
    // The backup does not run before the password is entered.
    r.warning = GetLangText(L"ZIP-Passwort fehlt", L"ZIP password missing");
  } else if (!issues.empty()) {
    r.warning = CString(velm::PairIssueText(issues.front()));
  } else if (const std::vector<CString> cross = CrossBackupFindings(jobs, i, foldsCase); !cross.empty()) {
    // The comparison with the other backups runs only when the checks above found nothing.
    r.warning = cross.front();
  } else if (targetOnlyFiles && *targetOnlyFiles > 0 && MirrorRemovesTargetOnly(eff, job.pair)) {
    // An unknown count ends in "OK", just as zero does.
    r.warning = FormatTargetOnlyShort(*targetOnlyFiles);
  } else {
    r.warning = CString(L"OK");
  }
  return r;
}
