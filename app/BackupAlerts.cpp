/*
 * Turns the engine's status of each backup into a trouble, counts the troubles for the tray, and
 * words the tooltip and the notification. GetBackupTrouble judges one status by itself;
 * CTroubleEpisodes remembers that judgement and holds it still while a run is under way, and
 * SummarizeBackups can be given the remembered list. Backups are told apart by their index alone,
 * so the status list and the remembered troubles must be in the same order.
 */
#include "app/BackupAlerts.h"

#include "engine/EngineTexts.h"
#include "engine/RunLock.h"
#include "framework/util/LangText.h"

BackupTrouble GetBackupTrouble(const velm::PairStatus& s) {
  if (s.disabled) return BackupTrouble::None;
  // A wait with kRunBusyError isn't a failure of this backup, but the checks below still apply, so
  // errors left by its last run stay visible.
  if (s.activity == velm::PairActivity::ErrorWait && s.errorCode != velm::kRunBusyError) return BackupTrouble::Failed;
  // Held hides WithErrors: a tripped guard together with 3 failed files gives Held.
  // SummarizeBackups therefore looks at the failed files again itself.
  if (s.guardTripped) return BackupTrouble::Held;
  if (s.lastRunEndMs > 0 && s.lastRunFailed > 0 && !s.lastRunCancelled) return BackupTrouble::WithErrors;
  return BackupTrouble::None;
}

namespace {

bool IsRunning(const velm::PairStatus& s) {
  return s.activity == velm::PairActivity::Scanning || s.activity == velm::PairActivity::Copying;
}

}  // namespace

BackupsSummary SummarizeBackups(const std::vector<velm::PairStatus>& status, velm::EngineState engine,
                                const std::vector<BackupTrouble>& troubles) {
  BackupsSummary sum;
  sum.engineOn = engine != velm::EngineState::Stopped;
  for (std::size_t i = 0; i < status.size(); ++i) {
    const velm::PairStatus& s = status[i];
    if (s.disabled) continue;
    ++sum.total;
    // Only a running backup takes its remembered trouble; a settled one is judged afresh, so an
    // older entry can't outweigh its status. With two entries in troubles, a third backup is
    // judged by its status even while it runs.
    const BackupTrouble trouble = i < troubles.size() && IsRunning(s) ? troubles[i] : GetBackupTrouble(s);
    // Held deletions after a run with errors: the errors are the worse.
    if (trouble == BackupTrouble::Failed || trouble == BackupTrouble::WithErrors ||
        (s.lastRunEndMs > 0 && s.lastRunFailed > 0 && !s.lastRunCancelled))
      ++sum.withErrors;
    else if (trouble == BackupTrouble::Held)
      ++sum.held;
    else if (s.synced)
      ++sum.upToDate;
  }
  // The three state counts exclude one another and can add up to less than total: a backup without
  // trouble that isn't synced yet counts in total alone.
  return sum;
}

CString FormatTrayTooltip(const BackupsSummary& sum) {
  CString text;
  // Has to come first: with no backups, 0 of 0 would otherwise read as all up to date.
  if (sum.total == 0) return L"Kelvaro";
  if (sum.withErrors > 0) {
    text.Format(
        GetCountText(sum.withErrors, L"Kelvaro: %d Sicherung mit Fehlern", L"Kelvaro: %d Sicherungen mit Fehlern",
                     L"Kelvaro: %d backup with errors", L"Kelvaro: %d backups with errors")
            .GetString(),
        sum.withErrors);
  } else if (sum.held > 0) {
    text.Format(GetCountText(sum.held, L"Kelvaro: %d Sicherung h\u00E4lt L\u00F6schungen an",
                             L"Kelvaro: %d Sicherungen halten L\u00F6schungen an",
                             L"Kelvaro: %d backup holds deletions back", L"Kelvaro: %d backups hold deletions back")
                    .GetString(),
                sum.held);
  } else if (!sum.engineOn) {
    // Reached only without errors or held deletions; with the engine stopped and one backup in
    // error, the tooltip names the error.
    text = GetLangText(L"Kelvaro: automatische Sicherung aus", L"Kelvaro: automatic backup off");
  } else if (sum.upToDate == sum.total) {
    text = GetLangText(L"Kelvaro: alle aktuell", L"Kelvaro: all up to date");
  } else {
    text.Format(GetLangText(L"Kelvaro: %d von %d aktuell", L"Kelvaro: %d of %d up to date").GetString(), sum.upToDate,
                sum.total);
  }
  return text;
}

TroubleNote FormatTroubleNote(BackupTrouble trouble, const CString& name, const velm::PairStatus& s,
                              const velm::MirrorOptions& effective) {
  TroubleNote note;
  switch (trouble) {
    case BackupTrouble::Failed:
      note.summary = GetLangText(L"Kelvaro: Sicherung fehlgeschlagen", L"Kelvaro: backup failed");
      note.body.Format(GetLangText(L"\"%s\" konnte nicht laufen: %s", L"\"%s\" could not run: %s").GetString(),
                       name.GetString(),
                       velm::ErrorText(static_cast<std::uint32_t>(s.errorCode), s.errorPath, std::wstring()).c_str());
      break;
    case BackupTrouble::WithErrors:
      note.summary = GetLangText(L"Kelvaro: Sicherung mit Fehlern", L"Kelvaro: backup with errors");
      note.body.Format(GetCountText(s.lastRunFailed, L"\"%s\" endete mit %d Fehler.", L"\"%s\" endete mit %d Fehlern.",
                                    L"\"%s\" ended with %d error.", L"\"%s\" ended with %d errors.")
                           .GetString(),
                       name.GetString(), s.lastRunFailed);
      break;
    case BackupTrouble::Held: {
      note.summary = GetLangText(L"Kelvaro: L\u00F6schungen angehalten", L"Kelvaro: deletions held back");
      const bool twoWay = effective.mode == velm::SyncMode::TwoWay;
      std::wstring reason = velm::GuardReasonText(s.guardReason, s.guardCount, s.guardSeen, twoWay,
                                                  effective.guardMaxFiles, effective.guardPercent);
      // An empty reason would leave just the name and a colon in the body.
      if (reason.empty())
        reason = GetLangText(L"L\u00F6schschutz: Die L\u00F6schungen wurden angehalten.",
                             L"Delete guard: the deletions were held back.")
                     .GetString();
      note.body.Format(L"\"%s\": %s", name.GetString(), reason.c_str());
      break;
    }
    // The note stays empty.
    case BackupTrouble::None:
      break;
  }
  return note;
}

std::vector<std::size_t> CTroubleEpisodes::Update(const std::vector<velm::PairStatus>& status) {
  std::vector<std::size_t> begun;
  // New entries start at None, so a backup already in trouble when first seen is reported as
  // begun; entries past a shortened list are dropped.
  m_last.resize(status.size(), BackupTrouble::None);
  for (std::size_t i = 0; i < status.size(); ++i) {
    // Failed, Scanning, Failed is reported once, because the run in between leaves m_last alone. A
    // disabled backup goes on and is set to None, so its trouble can begin anew after it is
    // enabled.
    if (IsRunning(status[i]) && !status[i].disabled) continue;
    const BackupTrouble now = GetBackupTrouble(status[i]);
    if (now != BackupTrouble::None && m_last[i] == BackupTrouble::None) begun.push_back(i);
    m_last[i] = now;
  }
  return begun;
}
