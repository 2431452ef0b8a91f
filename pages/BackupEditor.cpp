/*
 * Turns a stored backup into the plain values an edit form shows, turns edited values back into a
 * backup, and words the messages and the summary line that go with them. LoadEditorFields and
 * ApplyEditorFields map the same indices in opposite directions, so a change to one mapping needs
 * its counterpart changed too. Applying works on a copy of the stored backup and reports refused
 * input as flags beside the result, while the accepted fields are still taken over. The caller
 * hands back the value text that loading produced, which is how a default merely shown is told
 * from one typed. No state is kept between calls.
 */
#include "pages/BackupEditor.h"

#include <climits>
#include <cwctype>
#include <string>

#include "engine/EngineTexts.h"
#include "engine/PairValidation.h"
#include "engine/PathResolve.h"
#include "platform/os/FileSystemKinds.h"
#include "framework/util/LangText.h"

namespace {

// The length is passed explicitly, so the copy does not stop at a zero character inside the text.
std::wstring W(const CString& s) { return std::wstring(s.GetString(), static_cast<size_t>(s.GetLength())); }

// Trim changes the string it is called on, so it works on a copy and the caller's text keeps its
// blanks.
CString Trimmed(const CString& s) {
  CString t = s;
  t.Trim();
  return t;
}

// Relies on enumerators numbered from 0 without gaps in the order of the combo box entries; value
// 0 gives index 1, and an unset override gives 0.
template <class E>
int ComboIndex(const std::optional<E>& v) {
  return v ? static_cast<int>(*v) + 1 : 0;
}

// The inverse of ComboIndex. A negative index, as a combo box without a selection reports, clears
// the override like index 0. The upper end is not checked here, so the caller must pass an index
// that belongs to an enumerator.
template <class E>
void FromCombo(std::optional<E>& target, int index) {
  if (index <= 0)
    target.reset();
  else
    target = static_cast<E>(index - 1);
}

// A run of decimal digits and nothing else; false for an empty text or one
// beyond nMax.
bool ParseDigits(const std::wstring& s, std::size_t from, std::size_t to, long long nMax, long long& out) {
  // Also turns down a missing half of a time: for "7:" the minute range starts at the end of the
  // text, for ":30" the hour range ends at 0.
  if (from >= to) return false;
  long long v = 0;
  for (std::size_t i = from; i < to; ++i) {
    if (s[i] < L'0' || s[i] > L'9') return false;
    v = v * 10 + (s[i] - L'0');
    // Checking after each digit keeps v at or below nMax before the next multiplication, so a long
    // run of digits cannot overflow. With nMax 23, "24" passes at 2 and fails at 24; leading zeros
    // do no harm.
    if (v > nMax) return false;
  }
  // Written only on success, so a refused text leaves the caller's number as it was.
  out = v;
  return true;
}

bool ParseInterval(const std::wstring& s, int& minutes) {
  long long v = 0;
  if (!ParseDigits(s, 0, s.size(), INT_MAX, v)) return false;
  // Signs are already refused, so the only value raised here is 0, which becomes 1 minute.
  minutes = v < 1 ? 1 : static_cast<int>(v);
  return true;
}

// Splits at the first character that is not a digit. "7.30" has it at position 1 and gives 7 * 60
// + 30 = 450; "7:30:00" fails because the minute part then holds a second colon.
bool ParseTime(const std::wstring& s, int& minuteOfDay) {
  const std::size_t sep = s.find_first_not_of(L"0123456789");
  // npos means an empty text or digits alone, such as "730"; neither is taken as a time.
  if (sep == std::wstring::npos || (s[sep] != L':' && s[sep] != L'.')) return false;
  long long h = 0, m = 0;
  if (!ParseDigits(s, 0, sep, 23, h) || !ParseDigits(s, sep + 1, s.size(), 59, m)) return false;
  minuteOfDay = static_cast<int>(h * 60 + m);
  return true;
}

CString ModeSentence(velm::SyncMode mode) {
  switch (mode) {
    case velm::SyncMode::Mirror:
      return GetLangText(
          L"Spiegeln: Das Ziel wird zum exakten Abbild der Quelle (Dateien, die es dort nicht mehr "
          L"gibt, werden im Ziel gel\u00F6scht)",
          L"Mirror (Source -> Target): make target match source");
    case velm::SyncMode::Update:
      return GetLangText(
          L"Aktualisieren: Nur neue und ge\u00E4nderte Dateien werden kopiert; im Ziel wird nichts "
          L"gel\u00F6scht",
          L"Update (Source -> Target): copy new/changed only, never delete");
    case velm::SyncMode::TwoWay:
      return GetLangText(
          L"Zwei-Wege: \u00C4nderungen auf beiden Seiten werden abgeglichen, neue Dateien erscheinen "
          L"auf beiden Seiten",
          L"Two-way (Source <-> Target): synchronize changes on both sides");
  }
  // Reached for a value outside the three modes, which gives an empty sentence.
  return CString();
}

}  // namespace

BackupEditorFields LoadEditorFields(const velm::BackupJob& job, const velm::MirrorOptions& defaults) {
  const velm::MirrorPair& p = job.pair;
  BackupEditorFields f;
  f.name = job.name;
  f.enabled = p.enabled;
  f.source = CString(p.src);
  f.target = CString(p.dst);
  f.mode = ComboIndex(p.mode);
  f.conflict = ComboIndex(p.conflict);
  f.schedule = ComboIndex(p.run);
  // The backup's own schedule wins over the default. This effective kind, not the override alone,
  // decides what the value field shows.
  const velm::Schedule run = p.run ? *p.run : defaults.run;
  if (run == velm::Schedule::Interval) {
    f.value.Format(L"%d", p.intervalMin ? *p.intervalMin : defaults.intervalMin);
    f.valueEnabled = true;
  } else if (run == velm::Schedule::Daily) {
    const int minute = p.dailyMinute ? *p.dailyMinute : defaults.dailyMinute;
    // The subtraction takes the hour modulo 24: minute 1500 gives 25 - 24 * 1 = 1 and shows
    // "01:00", while 510 shows "08:30".
    f.value.Format(L"%02d:%02d", minute / 60 - 24 * (minute / 1440), minute % 60);
    f.valueEnabled = true;
  }
  // Three states in one index: unset is 0, an explicit yes 1, an explicit no 2. An explicit no
  // must stay apart from unset, because the default may say yes.
  f.deleteExtra = p.deleteExtra ? (*p.deleteExtra ? 1 : 2) : 0;
  f.deleteMode = ComboIndex(p.deleteMode);
  f.speed = ComboIndex(p.speed);
  f.zip = p.archiveToZip;
  // Levels other than 0, 1 and 9 show as index 2, among them the -1 that ApplyEditorFields stores
  // for that index.
  f.zipLevel = p.zipLevel == 0 ? 0 : p.zipLevel == 1 ? 1 : p.zipLevel == 9 ? 3 : 2;
  f.password = CString(p.zipPassword);
  f.savePassword = p.saveZipPassword;
  f.passwordInFile = p.zipPasswordInFile;
  f.timestamp = p.zipTimestamp;
  if (p.excludes) f.excludes = CString(*p.excludes);
  if (p.includes) f.includes = CString(*p.includes);
  return f;
}

EditorApplyResult ApplyEditorFields(const velm::BackupJob& stored, const BackupEditorFields& f,
                                    const velm::MirrorOptions& defaults, bool bReadValue, const CString& strLoadedValue,
                                    const CString& strNameWhenEmpty) {
  EditorApplyResult r;
  // Starting from the stored backup keeps what the fields do not carry, for example the daily time
  // while the schedule is an interval.
  r.job = stored;
  velm::MirrorPair& p = r.job.pair;
  r.job.name = f.name;
  // Trimming serves only the test for a blank name; a name with text in it keeps its outer blanks.
  if (Trimmed(f.name).IsEmpty()) r.job.name = strNameWhenEmpty.IsEmpty() ? stored.name : strNameWhenEmpty;
  p.src = W(Trimmed(f.source));
  p.dst = W(Trimmed(f.target));
  // The folders are checked only when their text changed, so editing another field of a backup
  // does not raise a refusal over folders already stored.
  if (p.src != stored.pair.src || p.dst != stored.pair.dst) {
    const std::wstring src = velm::ResolvePath(p.src);
    const std::wstring dst = velm::ResolvePath(p.dst);
    // The nesting test is asked in both directions, since either folder may contain the other. An
    // empty resolved path skips it, so a half-filled pair can be stored. This test comes first: a
    // pair that fails both is reported as nested, without the pseudo file system flag.
    if (!src.empty() && !dst.empty() && (velm::IsSameOrNested(src, dst) || velm::IsSameOrNested(dst, src))) {
      // Both folders go back together even if one alone was edited, so the result never mixes a
      // typed folder with a stored one.
      p.src = stored.pair.src;
      p.dst = stored.pair.dst;
      r.foldersRefused = true;
    } else if ((!src.empty() && !kv::os::PseudoFileSystemOf(src).empty()) ||
               (!dst.empty() && !kv::os::PseudoFileSystemOf(dst).empty())) {
      // A backup of /proc never ends; the stored folders stay.
      p.src = stored.pair.src;
      p.dst = stored.pair.dst;
      r.foldersRefused = true;
      r.foldersOnPseudoFileSystem = true;
    }
  }
  p.enabled = f.enabled;
  FromCombo(p.mode, f.mode);
  FromCombo(p.conflict, f.conflict);
  FromCombo(p.run, f.schedule);
  FromCombo(p.deleteMode, f.deleteMode);
  FromCombo(p.speed, f.speed);
  if (f.deleteExtra == 1)
    p.deleteExtra = true;
  else if (f.deleteExtra == 2)
    p.deleteExtra = false;
  else
    p.deleteExtra.reset();

  const CString value = Trimmed(f.value);
  // Both sides are compared trimmed, so added blanks do not count as an edit. If "30" was loaded
  // for an interval and the schedule is switched to daily, the untouched "30" is skipped here
  // instead of being refused as a time.
  if (bReadValue && !value.IsEmpty() && value != Trimmed(strLoadedValue)) {
    // Uses the schedule chosen in the fields, not the stored one, so a value typed together with a
    // new schedule kind is read by the new kind's rules.
    const velm::Schedule run = f.schedule > 0 ? static_cast<velm::Schedule>(f.schedule - 1) : defaults.run;
    if (run == velm::Schedule::Interval) {
      int minutes = 0;
      if (ParseInterval(W(value), minutes))
        p.intervalMin = minutes;
      else
        r.problem = EditorValueProblem::BadInterval;
    } else if (run == velm::Schedule::Daily) {
      int minute = 0;
      if (ParseTime(W(value), minute))
        p.dailyMinute = minute;
      else
        r.problem = EditorValueProblem::BadTime;
    }
  }

  p.archiveToZip = f.zip;
  // Reverses the index mapping of LoadEditorFields: 0, 1 and 3 store levels 0, 1 and 9, and index
  // 2 stores -1.
  p.zipLevel = f.zipLevel == 0 ? 0 : f.zipLevel == 1 ? 1 : f.zipLevel == 3 ? 9 : -1;
  // Unlike the folders and patterns, the password is not trimmed, because blanks at its ends are
  // part of it.
  p.zipPassword = W(f.password);
  p.saveZipPassword = f.savePassword;
  // Consent to keep the password in the file counts only while saving is switched on; switching
  // saving off drops it.
  p.zipPasswordInFile = f.savePassword && f.passwordInFile;
  // An empty field keeps asking for encryption only where the password is
  // missing; clearing a known one turns encryption off.
  p.zipEncrypt = !p.zipPassword.empty() || (f.zip && stored.pair.zipEncrypt && stored.pair.zipPassword.empty());
  p.zipTimestamp = f.timestamp;
  const CString excludes = Trimmed(f.excludes);
  const CString includes = Trimmed(f.includes);
  if (excludes.IsEmpty())
    p.excludes.reset();
  else
    p.excludes = W(excludes);
  if (includes.IsEmpty())
    p.includes.reset();
  else
    p.includes = W(includes);
  return r;
}

CString EditorDefaultName(const std::vector<velm::BackupJob>& jobs, std::size_t index) {
  CString name;
  // Needs no upper limit: the list is finite, so some number is free. For index 1 the search
  // begins at "Backup 2" and moves to 3 if another backup has that name.
  for (std::size_t n = index + 1;; ++n) {
    name.Format(GetLangText(L"Sicherung %d", L"Backup %d").GetString(), static_cast<int>(n));
    bool taken = false;
    // The backup's own entry is skipped, so it can get back the name it already has.
    for (std::size_t i = 0; i < jobs.size() && !taken; ++i) taken = i != index && jobs[i].name == name;
    if (!taken) return name;
  }
}

CString EditorFoldersRefusedText(bool bPseudoFileSystem) {
  if (bPseudoFileSystem)
    return GetLangText(L"Ordner nicht \u00FCbernommen: ", L"Folders not taken: ") +
           velm::PairIssueText(velm::PairIssue::PseudoFileSystem);
  return GetLangText(
      L"Ordner nicht \u00FCbernommen: Quelle und Ziel d\u00FCrfen nicht gleich sein oder ineinander "
      L"liegen.",
      L"Folders not taken: source and target must not be identical or nested.");
}

bool SameBackup(const velm::BackupJob& a, const velm::BackupJob& b) { return a.name == b.name && a.pair == b.pair; }

CString EditorValueProblemText(EditorValueProblem problem) {
  switch (problem) {
    case EditorValueProblem::BadInterval:
      return GetLangText(L"Bitte das Intervall als ganze Zahl von Minuten eingeben.",
                         L"Please enter the interval as a whole number of minutes.");
    case EditorValueProblem::BadTime:
      return GetLangText(L"Bitte eine g\u00FCltige Uhrzeit im Format HH:MM eingeben.",
                         L"Please enter a valid time in HH:MM format.");
    case EditorValueProblem::None:
      break;
  }
  return CString();
}

CString ZipEncryptionNote() {
  return GetLangText(
      L"Verschl\u00FCsselung: herk\u00F6mmliche ZIP-Verschl\u00FCsselung. Mit dem Passwort \u00F6ffnet jedes unzip das "
      L"Archiv; gegen einen Angriff mit bekanntem Klartext ist sie schwach, und die Dateinamen sind ohne Passwort "
      L"lesbar.",
      L"Encryption: traditional ZIP encryption. With the password any unzip opens the archive; it is weak against a "
      L"known-plaintext attack, and the file names can be read without the password.");
}

CString PasswordInFileQuestion() {
  return GetLangText(
      L"Auf diesem Desktop antwortet kein Schl\u00FCsselbund (Secret Service), in dem das Passwort sicher "
      L"gespeichert werden k\u00F6nnte.\n\nDas Passwort kann nur in der Projektdatei gespeichert werden, in einer "
      L"Form, die jeder mit der Datei lesen kann (auch aus Kopien, Mails und Sicherungen der Datei).\n\nPasswort "
      L"trotzdem in der Projektdatei speichern?",
      L"No keyring (Secret Service) answers on this desktop, where the password could be kept safely.\n\nThe "
      L"password can only be saved in the project file, in a form that anyone with the file can read (also from "
      L"copies, mails and backups of the file).\n\nSave the password in the project file anyway?");
}

CString BackupSummaryText(const velm::BackupJob& job, const velm::MirrorOptions& defaults) {
  const velm::MirrorOptions eff = velm::EffectiveOptions(defaults, job.pair);
  const CString schedule(velm::ScheduleText(eff));
  CString out;
  // An archive backup gets its own form of the line and returns early, leaving out the mode and
  // the handling of extra files.
  if (job.pair.archiveToZip) {
    const int level = job.pair.zipLevel;
    const CString levelText = level == 0   ? GetLangText(L"Keine", L"None")
                              : level == 1 ? GetLangText(L"Schnell", L"Fast")
                              : level == 9 ? GetLangText(L"Maximal", L"Maximum")
                                           : CString(L"Normal");
    // The missing password is tested first, so such a backup is not shown with a plain yes.
    const CString pw = velm::ZipPasswordMissing(job.pair)
                           ? GetLangText(L"Ja (Passwort fehlt)", L"Yes (password missing)")
                       : velm::WantsZipPassword(job.pair) ? GetLangText(L"Ja", L"Yes")
                                                          : GetLangText(L"Nein", L"No");
    // Both language versions must keep the same number and order of %s, since they share one
    // argument list.
    out.Format(GetLangText(L"ZIP-Archiv (Quelle -> .zip)  |  Komprimierung: %s  |  Passwortschutz: %s  |  Zeitplan: %s",
                           L"ZIP Archive (Source -> .zip)  |  Compression: %s  |  Password: %s  |  Schedule: %s")
                   .GetString(),
               levelText.GetString(), pw.GetString(), schedule.GetString());
    return out;
  }
  CString del;
  // The delete mode is named only when extra files are deleted at all; a mode other than the two
  // tested reads as permanent.
  if (eff.deleteExtra)
    del = eff.deleteMode == velm::DeleteMode::Recycle    ? GetLangText(L"Papierkorb", L"Recycle bin")
          : eff.deleteMode == velm::DeleteMode::Versions ? GetLangText(L"Versionen", L"Versions")
                                                         : GetLangText(L"Endg\u00FCltig", L"Permanent");
  else
    del = GetLangText(L"Extra behalten", L"Keep extra");
  // The temporary strings live until the end of this statement, so the pointers from GetString
  // stay valid while Format reads them.
  out.Format(L"%s  |  %s: %s  |  %s: %s", ModeSentence(eff.mode).GetString(),
             GetLangText(L"L\u00F6schen", L"Delete").GetString(), del.GetString(),
             GetLangText(L"Zeitplan", L"Schedule").GetString(), schedule.GetString());
  return out;
}
