#include "engine/EngineTexts.h"

#include <algorithm>
#include <charconv>
#include <cwchar>
#include <system_error>

#include "engine/MirrorEngine.h"
#include "engine/PairValidation.h"
#include "engine/RootIdentity.h"
#include "engine/RunHistory.h"
#include "engine/RunLock.h"
#include "platform/mfc/CString.h"
#include "platform/os/Error.h"
#include "platform/os/ErrorText.h"
#include "resources/ActiveResourceModule.h"

namespace velm {

wchar_t DecimalSeparator() { return IsGermanUI() ? L',' : L'.'; }

std::wstring DecimalText(double value, int decimals) {
  // std::to_chars ignores the locale and rounds exactly like "%.Nf".
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, std::clamp(decimals, 0, 17));
  std::wstring text;
  if (res.ec != std::errc()) return text;
  const wchar_t separator = DecimalSeparator();
  for (const char* p = buf; p != res.ptr; ++p) text.push_back(*p == '.' ? separator : static_cast<wchar_t>(*p));
  return text;
}

std::wstring CountText(long long count, const wchar_t* germanOne, const wchar_t* germanMany, const wchar_t* englishOne,
                       const wchar_t* englishMany) {
  const bool german = IsGermanUI();
  const wchar_t* format = count == 1 ? (german ? germanOne : englishOne) : (german ? germanMany : englishMany);
  wchar_t buf[256];
  const int n = std::swprintf(buf, sizeof buf / sizeof buf[0], format, count);
  return n < 0 ? std::wstring() : std::wstring(buf, static_cast<std::size_t>(n));
}

namespace {

// A hint comes in two forms. After the system's own sentence, which already
// names the fault, only the advice follows; without a system sentence the
// whole hint names the fault and gives the advice. Either way the fault is
// named once.
struct Hint {
  const wchar_t* german;
  const wchar_t* english;
  const wchar_t* germanAdvice;
  const wchar_t* englishAdvice;
};

constexpr Hint kNotFound{
    L"Die Datei oder der Ordner wurde nicht gefunden. Wurde sie zwischenzeitlich verschoben oder gelöscht?",
    L"The file or folder was not found. It may have been moved or deleted meanwhile.",
    L"Wurde die Datei oder der Ordner zwischenzeitlich verschoben oder gelöscht?",
    L"It may have been moved or deleted meanwhile."};
constexpr Hint kAccess{
    L"Zugriff verweigert. Prüfen Sie die Zugriffsrechte und den Eigentümer der Datei oder des "
    L"Ordners.",
    L"Access denied. Check the permissions and the owner of the file or folder.",
    L"Prüfen Sie die Zugriffsrechte und den Eigentümer der Datei oder des Ordners.",
    L"Check the permissions and the owner of the file or folder."};
constexpr Hint kUnreachable{
    L"Der Datenträger oder die Netzwerkfreigabe ist nicht erreichbar. Prüfen Sie, ob er angeschlossen und "
    L"eingehängt ist, und starten Sie die Sicherung erneut.",
    L"The drive or network share is not reachable. Check that it is connected and mounted, and start the backup "
    L"again.",
    L"Prüfen Sie, ob der Datenträger oder die Netzwerkfreigabe angeschlossen und eingehängt ist, und starten Sie "
    L"die Sicherung erneut.",
    L"Check that the drive or network share is connected and mounted, and start the backup again."};
constexpr Hint kInUse{
    L"Ein anderes Programm hält die Datei geöffnet oder gesperrt. Schließen Sie das Programm und "
    L"starten Sie die Sicherung erneut.",
    L"Another program holds the file open or locked. Close that program and start the backup "
    L"again.",
    L"Schließen Sie das andere Programm und starten Sie die Sicherung erneut.",
    L"Close the other program and start the backup again."};
constexpr Hint kFull{L"Der Zieldatenträger ist voll. Schaffen Sie Platz oder wählen Sie ein anderes Ziel.",
                     L"The target drive is full. Free up space or choose another target.",
                     L"Schaffen Sie Platz oder wählen Sie ein anderes Ziel.",
                     L"Free up space or choose another target."};
constexpr Hint kTooLong{L"Der Pfad ist zu lang. Kürzen Sie Ordnernamen oder wählen Sie einen kürzeren Zielordner.",
                        L"The path is too long. Shorten folder names or choose a shorter target folder.",
                        L"Kürzen Sie Ordnernamen oder wählen Sie einen kürzeren Zielordner.",
                        L"Shorten folder names or choose a shorter target folder."};

constexpr Hint kNameNotAllowed{
    L"Der Name ist auf dem Ziel nicht erlaubt. Benennen Sie die Datei oder den Ordner in der Quelle um (FAT und "
    L"exFAT erlauben zum Beispiel keines der Zeichen \\ : * ? \" < > |).",
    L"The target's file system does not allow this name. Rename the file or folder in the source (FAT and exFAT, "
    L"for example, allow none of the characters \\ : * ? \" < > |).",
    L"Benennen Sie die Datei oder den Ordner in der Quelle um (FAT und exFAT erlauben zum Beispiel keines der "
    L"Zeichen \\ : * ? \" < > |).",
    L"Rename the file or folder in the source (FAT and exFAT, for example, allow none of the characters "
    L"\\ : * ? \" < > |)."};
constexpr Hint kNameTaken{
    L"Zwei Namen aus der Quelle ergeben auf dem Ziel denselben Namen. Das Ziel unterscheidet Gro\u00DF- und "
    L"Kleinschreibung nicht; benennen Sie einen der beiden in der Quelle um.",
    L"Two source names fall on one target name. The target does not tell upper and lower case apart; rename one "
    L"of the two in the source.",
    L"Das Ziel unterscheidet Gro\u00DF- und Kleinschreibung nicht; benennen Sie einen der beiden in der Quelle um.",
    L"The target does not tell upper and lower case apart; rename one of the two in the source."};

constexpr Hint kNoTrash{
    L"Dieses Laufwerk hat keinen Papierkorb. Die Dateien bleiben im Ziel; mit der L\u00F6schregel "
    L"Versionen werden sie dort aufbewahrt.",
    L"This drive has no trash. The files stay in the target; with versions as the deletion rule "
    L"they are kept there.",
    L"Die Dateien bleiben im Ziel; mit der L\u00F6schregel Versionen werden sie dort aufbewahrt.",
    L"The files stay in the target; with versions as the deletion rule they are kept there."};

constexpr Hint kChanged{L"Datei wurde während des Kopierens geändert. Sie wird beim nächsten Lauf erneut kopiert.",
                        L"The file changed while it was being copied. It is copied again at the next run.",
                        L"Sie wird beim nächsten Lauf erneut kopiert.", L"It is copied again at the next run."};

const Hint* HintFor(uint32_t code) {
  switch (code) {
    case 2:
    case 3:
      return &kNotFound;
    case 5:
      return &kAccess;
    case 21:
    case 53:
    case 59:
    case 64:
    case 67:
    case 121:
    case 1117:
    case 1231:
      return &kUnreachable;
    case 32:
    case 33:
      return &kInUse;
    case 39:
    case 112:
      return &kFull;
    case 206:
      return &kTooLong;
    case kv::os::kErrFileChanged:
      return &kChanged;
    case kv::os::kErrNoTrash:
      return &kNoTrash;
    case kv::os::kErrNameNotAllowed:
      return &kNameNotAllowed;
    case kv::os::kErrNameTakenInOtherCase:
      return &kNameTaken;
    default:
      return nullptr;
  }
}

// Which entry is what on which side, and what to do: the run removes the
// entry of the old type only where the delete mode keeps what it removes.
std::wstring TypeClashText(uint32_t code, const std::wstring& path) {
  const bool german = IsGermanUI();
  const bool fileInSource = code == kv::os::kErrFileWhereFolderIs;
  const std::wstring name = path.empty() ? std::wstring(german ? L"Der Eintrag" : L"The entry")
                            : german     ? L"\u201E" + path + L"\u201C"
                                         : L"'" + path + L"'";
  std::wstring text = name;
  if (german) {
    text += fileInSource ? L" ist in der Quelle eine Datei, im Ziel ein Ordner. "
                         : L" ist in der Quelle ein Ordner, im Ziel eine Datei. ";
    text += fileInSource
                ? L"Verschieben oder l\u00F6schen Sie den Ordner im Ziel (oder w\u00E4hlen Sie als "
                  L"L\u00F6schregel Versionen oder Papierkorb); der n\u00E4chste Lauf sichert dann die Datei."
                : L"Verschieben oder l\u00F6schen Sie die Datei im Ziel (oder w\u00E4hlen Sie als "
                  L"L\u00F6schregel Versionen oder Papierkorb); der n\u00E4chste Lauf sichert dann den Ordner.";
  } else {
    text += fileInSource ? L" is a file in the source and a folder in the target. "
                         : L" is a folder in the source and a file in the target. ";
    text += fileInSource ? L"Move or delete the folder in the target (or choose versions or the trash as the deletion "
                           L"rule); the next run then backs up the file."
                         : L"Move or delete the file in the target (or choose versions or the trash as the deletion "
                           L"rule); the next run then backs up the folder.";
  }
  return text;
}

// Why a file of the state folder could not be written, as the end of a
// sentence.
std::wstring WriteCauseText(uint32_t cause, bool german) {
  switch (cause) {
    case kv::os::kErrDiskFull:
    case 39:
      return german ? L"Kein Platz auf dem Ger\u00E4t" : L"no space left on device";
    case kv::os::kErrDiskQuotaExceeded:
      return german ? L"Speicherkontingent ersch\u00F6pft" : L"disk quota exceeded";
    case kv::os::kErrAccessDenied:
      return german ? L"Zugriff verweigert" : L"access denied";
    case kv::os::kErrWriteProtect:
      return german ? L"Datentr\u00E4ger ist schreibgesch\u00FCtzt" : L"the drive is read-only";
    default:
      break;
  }
  std::wstring text;
  if (kv::os::HasErrorMessage(cause)) text = kv::os::ErrorMessage(cause, german);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.'))
    text.pop_back();
  return text.empty() ? (german ? L"Fehler " : L"error ") + std::to_wstring(cause) : text;
}

}  // namespace

std::wstring ScheduleText(const MirrorOptions& options) {
  const bool german = IsGermanUI();
  wchar_t buf[64];
  switch (options.run) {
    case Schedule::Interval:
      std::swprintf(buf, sizeof buf / sizeof buf[0], german ? L"Alle %d Min." : L"Every %d min",
                    std::max(options.intervalMin, 1));
      return buf;
    case Schedule::Daily: {
      const int minute = std::clamp(options.dailyMinute, 0, 1439);
      wchar_t clock[16];
      std::swprintf(clock, sizeof clock / sizeof clock[0], L"%02d:%02d", minute / 60, minute % 60);
      std::swprintf(buf, sizeof buf / sizeof buf[0], german ? L"Täglich %ls" : L"Daily %ls", clock);
      return buf;
    }
    case Schedule::Start:
      return german ? L"Beim Start" : L"At start";
    case Schedule::Manual:
      return german ? L"Manuell" : L"Manual";
    default:
      return german ? L"Laufend" : L"Continuous";
  }
}

std::wstring ErrorText(uint32_t code) { return ErrorText(code, std::wstring(), std::wstring()); }

std::wstring ErrorText(uint32_t code, const std::wstring& path, const std::wstring& other) {
  const bool german = IsGermanUI();
  // The engine's own reason for a skipped run, not a system error.
  if (code == static_cast<uint32_t>(kRunBusyError))
    return german ? L"l\u00E4uft bereits in einem anderen Kelvaro-Fenster"
                  : L"already running in another Kelvaro window";
  if (code == static_cast<uint32_t>(kZipPasswordMissingError))
    return german ? L"ZIP-Passwort fehlt: bitte im Editor eingeben" : L"ZIP password missing: enter it in the editor";
  // The engine refuses such roots before a run; the editor says it in the
  // same words.
  if (code == static_cast<uint32_t>(kNestedRootsError)) return PairIssueText(PairIssue::Nested);
  if (code == static_cast<uint32_t>(kSameFolderRootsError))
    return german ? L"Quelle und Ziel sind derselbe Ordner, nur \u00FCber zwei Pfade erreicht (zum Beispiel durch "
                    L"eine Bind-Einh\u00E4ngung oder einen Link). W\u00E4hlen Sie ein anderes Ziel."
                  : L"Source and target are the same folder, reached by two paths (for example through a bind mount "
                    L"or a link). Choose another target.";
  // An empty folder stands where the drive of the last run was.
  if (code == static_cast<uint32_t>(kSourceUnavailableError) ||
      code == static_cast<uint32_t>(kTargetUnavailableError)) {
    const bool source = code == static_cast<uint32_t>(kSourceUnavailableError);
    std::wstring text = german ? (source ? L"Quelle nicht verf\u00FCgbar: " : L"Ziel nicht verf\u00FCgbar: ")
                               : (source ? L"Source not available: " : L"Target not available: ");
    if (!path.empty())
      text += path;
    else
      text += german ? L"Der Ordner" : L"the folder";
    text += german ? L" ist leer und liegt nicht mehr auf dem Laufwerk des letzten Laufs. Ist das Laufwerk "
                     L"angeschlossen?"
                   : L" is empty and no longer on the drive of the last run. Is the drive connected?";
    return text;
  }
  if (code == kv::os::kErrFileWhereFolderIs || code == kv::os::kErrFolderWhereFileIs) return TypeClashText(code, path);
  if (IsStateFolderError(static_cast<int32_t>(code))) {
    return (german ? L"Statusordner " : L"State folder ") + path +
           (german ? L" nicht beschreibbar: " : L" cannot be written: ") +
           WriteCauseText(StateFolderErrorCause(static_cast<int32_t>(code)), german);
  }
  if (code == static_cast<uint32_t>(kHistoryKeptAsideError)) {
    return german
               ? L"Der Verlauf dieser Sicherung war nicht lesbar. Er wurde als " + path +
                     L" aufbewahrt; der Verlauf beginnt neu."
               : L"This backup's history could not be read. It was kept as " + path + L"; the history starts afresh.";
  }
  std::wstring text;
  if (kv::os::HasErrorMessage(code)) {
    text = kv::os::ErrorMessage(code, german);
    while (!text.empty() &&
           (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.')) {
      text.pop_back();
    }
  }
  const bool systemSaidIt = !text.empty();
  if (!systemSaidIt) text = (german ? L"Fehler " : L"Error ") + std::to_wstring(code);
  // A name the target refuses, or the two names that fall on one: named.
  auto quoted = [german](const std::wstring& name) {
    return german ? L"\u201E" + name + L"\u201C" : L"\"" + name + L"\"";
  };
  if (systemSaidIt && code == kv::os::kErrNameNotAllowed && !path.empty()) text += L": " + quoted(path);
  if (systemSaidIt && code == kv::os::kErrNameTakenInOtherCase && !path.empty()) {
    text += L": " + quoted(path);
    if (!other.empty()) text += (german ? L" und " : L" and ") + quoted(other);
  }
  if (const Hint* hint = HintFor(code)) {
    text += L". ";
    if (systemSaidIt)
      text += german ? hint->germanAdvice : hint->englishAdvice;
    else
      text += german ? hint->german : hint->english;
  }
  return text;
}

std::wstring GuardReasonText(GuardReason reason, std::uint64_t held, const std::uint64_t (&seen)[2], bool twoWay,
                             std::int32_t maxFiles, std::int32_t percent) {
  const bool german = IsGermanUI();
  CString text;
  switch (reason) {
    case GuardReason::EmptySide:
      if (seen[0] == 0)
        text.Format(german ? L"L\u00F6schschutz: Der Quellordner ist leer, das Ziel enth\u00E4lt aber %I64u "
                             L"Eintr\u00E4ge. Ist das Laufwerk der Quelle angeschlossen? Gel\u00F6scht w\u00FCrden "
                             L"%I64u von %I64u Eintr\u00E4gen im Ziel."
                           : L"Delete guard: the source folder is empty, but the target holds %I64u entries. Is the "
                             L"source drive connected? %I64u of the target's %I64u entries would be deleted.",
                    seen[1], held, seen[1]);
      else
        text.Format(german ? L"L\u00F6schschutz: Der Zielordner ist leer, die Quelle enth\u00E4lt aber %I64u "
                             L"Eintr\u00E4ge. Ist das Laufwerk des Ziels angeschlossen? Gel\u00F6scht w\u00FCrden "
                             L"%I64u von %I64u Eintr\u00E4gen in der Quelle."
                           : L"Delete guard: the target folder is empty, but the source holds %I64u entries. Is the "
                             L"target drive connected? %I64u of the source's %I64u entries would be deleted.",
                    seen[0], held, seen[0]);
      break;
    case GuardReason::Count:
      text.Format(german ? L"L\u00F6schschutz: %I64u Eintr\u00E4ge w\u00FCrden gel\u00F6scht, mehr als die %d, die "
                           L"er auf einmal zul\u00E4sst."
                         : L"Delete guard: %I64u entries would be deleted, more than the %d it allows at once.",
                  held, maxFiles);
      break;
    case GuardReason::Percent:
      text.Format(german
                      ? L"L\u00F6schschutz: %I64u von %I64u Eintr\u00E4gen w\u00FCrden gel\u00F6scht, mehr als %d %%."
                      : L"Delete guard: %I64u of %I64u entries would be deleted, more than %d %%.",
                  held, twoWay ? std::max(seen[0], seen[1]) : seen[1], percent);
      break;
    default:
      break;
  }
  return std::wstring(text.GetString());
}

}  // namespace velm
