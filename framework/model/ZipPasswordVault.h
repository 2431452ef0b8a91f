#pragma once
// Where the saved ZIP passwords of a project live while its file does not
// hold them: the desktop's secret store, keyed by the project file's path and
// each backup's own key (velm::MirrorPair::zipPasswordKey). A project that
// holds no saved password never talks to the secret store.
#include <string>
#include <vector>

#include "engine/BackupJob.h"
#include "platform/mfc/CString.h"

// The project file's identity in the secret store: its absolute path.
std::wstring ZipPasswordProjectKey(const CString& strPath);

// What a save put into the secret store.
struct ZipPasswordPlacement {
  // The backup keys now stored for the project; the others are stale once
  // the file is written.
  std::vector<std::wstring> kept;
  // The project held passwords in the store before, so stale ones may exist.
  bool hadStored = false;
  // Names of backups whose password was to be saved but neither the store
  // took it nor may the file hold it.
  std::vector<CString> notSaved;
  CString errorText;
};

// Before jobs are written to strPath: every password to be saved goes into
// the secret store and its backup gets a key there; where the store does not
// take one, the key is cleared and the file keeps the old form only when the
// user agreed to it (zipPasswordInFile). A password that moved to the store
// leaves the file for good.
ZipPasswordPlacement PlaceZipPasswords(const CString& strPath, std::vector<velm::BackupJob>& jobs);

// After the file was written: removes the passwords of backups that no
// longer keep one there.
void ForgetStaleZipPasswords(const CString& strPath, const ZipPasswordPlacement& placement);

// After jobs were read from strPath: the passwords the file says are in the
// secret store are fetched. One the store does not give stays empty; its
// backup still wants one and does not run until the user enters it.
void FetchZipPasswords(const CString& strPath, std::vector<velm::BackupJob>& jobs);

// The user's message for a save whose passwords were not all kept; empty
// when all were.
CString ZipPasswordsNotSavedText(const ZipPasswordPlacement& placement);
