#pragma once
// The definitions page's list as values: the texts of a row, which of the
// engine's records belongs to which backup, and the findings that involve
// two backups (the same pair twice, a target inside another backup's source).
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/BackupJob.h"
#include "engine/EngineTypes.h"
#include "engine/MirrorOptions.h"
#include "platform/mfc/CString.h"

struct DefinitionRowTexts {
  bool checked = false;
  CString name;
  CString source;
  CString target;
  CString mode;
  CString schedule;
  CString deletion;
  CString warning;
};

// The engine's records are in the order of the configuration it applied
// last, which differs from the project's list while a hand-over waits for a
// run to end. A backup is the record whose pair has the same source and
// target text; of several backups with the same folders the k-th is the
// k-th such record. The engine index of each backup, -1 for none.
std::vector<int> MapBackupsToEngine(const std::vector<velm::BackupJob>& jobs,
                                    const std::vector<velm::MirrorPair>& enginePairs);

// Whether a record stands for a backup at work: scanning, copying or paused
// (a paused run is still under way), and not switched off.
bool IsRecordRunning(const velm::PairStatus& status);

// What the case behaviour of each backup's target is known to be, by project
// index: true when the engine found it to fold case. Missing entries: false.
using TargetFoldsCase = std::vector<bool>;

// The findings of backup i against the others, in list order: the same
// source and target as another backup, and a target that is another
// backup's source or lies inside it. Folder texts are compared exactly,
// except that a target found to fold case is compared ignoring case.
std::vector<CString> CrossBackupFindings(const std::vector<velm::BackupJob>& jobs, std::size_t i,
                                         const TargetFoldsCase& foldsCase = {});

// Every text the list's mode column can show, in the active language: the
// column is made as wide as the widest, so that none is cut.
std::vector<CString> DefinitionModeTexts();

// The row of backup i; the warning column shows the first finding of the
// pair's own validation (without file-system checks), else the first
// finding against the others, else the files a mirror would remove from the
// target when they are known (targetOnlyFiles: counted before, never here),
// else "OK".
DefinitionRowTexts MakeDefinitionRow(const std::vector<velm::BackupJob>& jobs, std::size_t i,
                                     const velm::MirrorOptions& defaults, const TargetFoldsCase& foldsCase = {},
                                     std::optional<std::uint64_t> targetOnlyFiles = std::nullopt);
