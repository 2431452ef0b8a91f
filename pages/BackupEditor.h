#pragma once
// The backup editor of the definitions page as values: what its fields show
// for a backup, and the backup its fields describe after an edit. The page
// copies these values to and from its controls and holds no rule of its own.
//
// The override combo boxes use index 0 for "(Default)": the backup's
// override is unset and the project's default applies; index k stands for
// the enumeration value k - 1.
#include <vector>

#include "engine/BackupJob.h"
#include "engine/MirrorOptions.h"
#include "platform/mfc/CString.h"

struct BackupEditorFields {
  CString name;
  bool enabled = false;
  CString source;
  CString target;
  int mode = 0;
  int conflict = 0;
  int schedule = 0;
  CString value;  // interval minutes or daily time of the effective schedule
  bool valueEnabled = false;
  int deleteExtra = 0;  // 0 default, 1 yes, 2 no
  int deleteMode = 0;
  int speed = 0;
  bool zip = false;
  int zipLevel = 2;  // 0 none, 1 fast, 2 normal (the default level), 3 maximum
  CString password;
  bool savePassword = false;
  // The user agreed to keep the password in the project file, where no
  // secret store answers.
  bool passwordInFile = false;
  bool timestamp = false;
  CString excludes;
  CString includes;
};

// The fields for a backup. The value field shows the effective interval as
// "%d" or the effective daily time as "HH:MM", and is empty and disabled for
// the other schedules.
BackupEditorFields LoadEditorFields(const velm::BackupJob& job, const velm::MirrorOptions& defaults);

// Why the value field was not taken.
enum class EditorValueProblem { None, BadInterval, BadTime };

struct EditorApplyResult {
  velm::BackupJob job;
  EditorValueProblem problem = EditorValueProblem::None;
  // The typed folders are one folder, or one lies inside the other: the
  // backup keeps its stored folders.
  bool foldersRefused = false;
  // Refused because a typed folder lies on a kernel pseudo file system.
  bool foldersOnPseudoFileSystem = false;
};

// The stored backup with the fields laid over it. The name is taken as
// typed, the folders and patterns without blanks at their ends; an empty
// pattern field unsets its override.
//
// The value field is read for the effective schedule only when bReadValue is
// set and its text differs from strLoadedValue, the text it was loaded with:
// the shown default is no override until the user changes it, and a change
// of the schedule kind stores the kind alone. An empty text changes nothing.
// An interval is a whole number of minutes (below 1 stores 1); a time is
// hours 0-23, ':' or '.', minutes 0-59. Anything else leaves the overrides as
// they were and names the problem.
//
// Folders that differ from the stored ones and are identical or nested (after
// their placeholders are resolved) are not taken: a run could only fail on
// them, or back the target up into itself. A name field that is empty or
// blank gives strNameWhenEmpty (see EditorDefaultName), never a nameless
// backup; without one the stored name stays.
//
// A typed password asks for an encrypted archive, and clearing it asks for
// none; a ZIP backup whose password is missing (not saved, or not given back
// by the secret store) keeps asking for one while the field stays empty.
EditorApplyResult ApplyEditorFields(const velm::BackupJob& stored, const BackupEditorFields& fields,
                                    const velm::MirrorOptions& defaults, bool bReadValue, const CString& strLoadedValue,
                                    const CString& strNameWhenEmpty = CString());

// The name a backup at this place of the list gets when its name field is
// emptied: "Sicherung N" / "Backup N" with its place counted from 1, or the
// next number that no other backup of the list is named with.
CString EditorDefaultName(const std::vector<velm::BackupJob>& jobs, std::size_t index);

// The warning line's finding for refused folders, in the active language.
CString EditorFoldersRefusedText(bool bPseudoFileSystem = false);

// Whether the fields change nothing of the stored backup (name exact, pair
// by all its fields).
bool SameBackup(const velm::BackupJob& a, const velm::BackupJob& b);

// The message for a refused value, in the active language; empty for None.
CString EditorValueProblemText(EditorValueProblem problem);

// What the archive's encryption is, for the editor to say wherever a backup
// is to write an encrypted archive.
CString ZipEncryptionNote();

// The question before a password is kept in the project file because no
// secret store answers.
CString PasswordInFileQuestion();

// The summary line for a backup under the defaults.
CString BackupSummaryText(const velm::BackupJob& job, const velm::MirrorOptions& defaults);
