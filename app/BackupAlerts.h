#pragma once
// What the program says of its backups while nobody looks at its window: the
// tray icon's tooltip and warning mark for the worst state of the backups, and
// the words of the one desktop notification that a backup's trouble sends when
// it begins (a run could not run, ended with errors, or its deletions are
// held). A trouble lasts until the backup is well again; only its beginning is
// told, so that a backup failing on every interval does not fill the desktop.
#include <cstddef>
#include <vector>

#include "engine/EngineTypes.h"
#include "engine/MirrorOptions.h"
#include "platform/mfc/CString.h"

enum class BackupTrouble { None, Failed, WithErrors, Held };

// The trouble a backup is in: a run that could not run and waits to be tried
// again (Failed), deletions the guard holds (Held), a last run that ended with
// failed files (WithErrors), in that order. A backup run by another process
// for the moment is in no trouble.
BackupTrouble GetBackupTrouble(const velm::PairStatus& status);

// How many of the backups (disabled ones left out) are in which state.
struct BackupsSummary {
  bool engineOn = false;
  int total = 0;
  int withErrors = 0;  // failed or ended with errors
  int held = 0;
  int upToDate = 0;
};
// troubles holds each backup's trouble as CTroubleEpisodes keeps it (a run
// under way keeps the trouble it began with); missing ones are taken from
// the status.
BackupsSummary SummarizeBackups(const std::vector<velm::PairStatus>& status, velm::EngineState engine,
                                const std::vector<BackupTrouble>& troubles = {});

// "Kelvaro: 1 backup with errors", "Kelvaro: 2 backups hold deletions back",
// "Kelvaro: automatic backup off", "Kelvaro: 1 of 2 up to date", "Kelvaro:
// all up to date": the worst state first; "Kelvaro" without backups.
CString FormatTrayTooltip(const BackupsSummary& summary);
// The icon carries a warning mark while a backup failed or ended with errors.
inline bool TrayShowsWarning(const BackupsSummary& summary) { return summary.withErrors > 0; }

// The notification's title and text for a backup whose trouble began: the
// trouble in the title, the backup's name and the cause in the text.
struct TroubleNote {
  CString summary;
  CString body;
};
TroubleNote FormatTroubleNote(BackupTrouble trouble, const CString& name, const velm::PairStatus& status,
                              const velm::MirrorOptions& effective);

// The backups whose trouble began since the last call, by index; a change
// from one trouble to another is no new beginning, and a run under way (the
// engine's retry after a failure, the next run after one with errors) keeps
// the trouble it began with until it ends. A backup added to the end starts
// well.
class CTroubleEpisodes {
 public:
  std::vector<std::size_t> Update(const std::vector<velm::PairStatus>& status);
  const std::vector<BackupTrouble>& Troubles() const { return m_last; }

 private:
  std::vector<BackupTrouble> m_last;
};
