#include "platform/os/ErrorText.h"

#include <algorithm>
#include <iterator>

#include "platform/os/Error.h"

namespace kv::os {

namespace {

struct ErrorText {
  uint32_t code;
  const wchar_t* german;
  const wchar_t* english;
};

// Sorted by code.
constexpr ErrorText kTexts[] = {
    {kErrSuccess, L"Der Vorgang wurde erfolgreich beendet.", L"The operation completed successfully."},
    {kErrInvalidFunction, L"Unzulässige Funktion.", L"Incorrect function."},
    {kErrFileNotFound, L"Die Datei wurde nicht gefunden.", L"The system cannot find the file specified."},
    {kErrPathNotFound, L"Der Pfad wurde nicht gefunden.", L"The system cannot find the path specified."},
    {kErrTooManyOpenFiles, L"Es sind zu viele Dateien geöffnet.", L"The system cannot open the file."},
    {kErrAccessDenied, L"Zugriff verweigert.", L"Access is denied."},
    {kErrInvalidHandle, L"Das Handle ist ungültig.", L"The handle is invalid."},
    {kErrNotEnoughMemory, L"Es ist nicht genügend Arbeitsspeicher verfügbar, um diesen Befehl auszuführen.",
     L"Not enough memory resources are available to process this command."},
    {kErrInvalidData, L"Die Daten sind unzulässig.", L"The data is invalid."},
    {kErrNotSameDevice, L"Die Datei kann nicht auf ein anderes Laufwerk verschoben werden.",
     L"The system cannot move the file to a different disk drive."},
    {kErrWriteProtect, L"Der Datenträger ist schreibgeschützt.", L"The media is write protected."},
    {kErrNotReady, L"Das Gerät ist nicht bereit.", L"The device is not ready."},
    {kErrCrc, L"Datenfehler (zyklische Redundanzprüfung).", L"Data error (cyclic redundancy check)."},
    {kErrWriteFault, L"Das System kann nicht auf das angegebene Gerät schreiben.",
     L"The system cannot write to the specified device."},
    {kErrSharingViolation,
     L"Der Prozess kann nicht auf die Datei zugreifen, da sie von einem anderen Prozess verwendet wird.",
     L"The process cannot access the file because it is being used by another process."},
    {kErrLockViolation,
     L"Der Prozess kann nicht auf die Datei zugreifen, da ein anderer Prozess einen Teil der Datei gesperrt hat.",
     L"The process cannot access the file because another process has locked a portion of the file."},
    {kErrHandleEof, L"Das Ende der Datei wurde erreicht.", L"Reached the end of the file."},
    {kErrNotSupported, L"Die Anforderung wird nicht unterstützt.", L"The request is not supported."},
    {kErrBadNetPath, L"Der Netzwerkpfad wurde nicht gefunden.", L"The network path was not found."},
    {kErrNetNameDeleted, L"Der angegebene Netzwerkname ist nicht mehr verfügbar.",
     L"The specified network name is no longer available."},
    {kErrFileExists, L"Die Datei ist bereits vorhanden.", L"The file exists."},
    {kErrInvalidParameter, L"Falscher Parameter.", L"The parameter is incorrect."},
    {kErrBrokenPipe, L"Die Pipe wurde beendet.", L"The pipe has been ended."},
    {kErrDiskFull, L"Auf dem Datenträger ist nicht genügend Speicherplatz vorhanden.",
     L"There is not enough space on the disk."},
    {kErrSemTimeout, L"Das Zeitlimit für die Semaphore wurde erreicht.", L"The semaphore timeout period has expired."},
    {kErrInvalidName, L"Die Syntax für den Dateinamen, Verzeichnisnamen oder die Datenträgerbezeichnung ist falsch.",
     L"The filename, directory name, or volume label syntax is incorrect."},
    {kErrDirNotEmpty, L"Das Verzeichnis ist nicht leer.", L"The directory is not empty."},
    {kErrBadPathname, L"Der angegebene Pfadname ist ungültig.", L"The specified path is invalid."},
    {kErrAlreadyExists, L"Eine Datei kann nicht erstellt werden, wenn sie bereits vorhanden ist.",
     L"Cannot create a file when that file already exists."},
    {kErrFilenameExcedRange, L"Der Dateiname oder die Erweiterung ist zu lang.",
     L"The filename or extension is too long."},
    {kErrFileTooLarge, L"Die Dateigröße überschreitet die zulässige Grenze.",
     L"The file size exceeds the limit allowed and cannot be saved."},
    {kErrPipeBusy, L"Alle Pipeinstanzen sind ausgelastet.", L"All pipe instances are busy."},
    {kErrNoData, L"Die Pipe wird gerade geschlossen.", L"The pipe is being closed."},
    {kErrPipeNotConnected, L"Am anderen Ende der Pipe befindet sich kein Prozess.",
     L"No process is on the other end of the pipe."},
    {kErrMoreData, L"Weitere Daten sind verfügbar.", L"More data is available."},
    {kErrDirectory, L"Der Verzeichnisname ist ungültig.", L"The directory name is invalid."},
    {kErrOperationAborted,
     L"Der E/A-Vorgang wurde wegen eines Threadendes oder einer Anwendungsanforderung abgebrochen.",
     L"The I/O operation has been aborted because of either a thread exit or an application request."},
    {kErrFileChanged, L"Datei wurde während des Kopierens geändert.", L"The file changed while it was being copied."},
    {kErrServiceNotActive, L"Der Dienst wurde nicht gestartet.", L"The service has not been started."},
    {kErrProcessAborted, L"Der Prozess wurde unerwartet beendet.", L"The process terminated unexpectedly."},
    {kErrIoDevice, L"Die Anforderung konnte wegen eines E/A-Gerätefehlers nicht ausgeführt werden.",
     L"The request could not be performed because of an I/O device error."},
    {kErrTooManyLinks, L"Es kann keine weitere Verknüpfung mit der Datei erstellt werden.",
     L"An attempt was made to create more links on a file than the file system supports."},
    {kErrCancelled, L"Der Vorgang wurde vom Benutzer abgebrochen.", L"The operation was canceled by the user."},
    {kErrRequestAborted, L"Die Anforderung wurde abgebrochen.", L"The request was aborted."},
    {kErrDiskQuotaExceeded,
     L"Der angeforderte Dateivorgang ist fehlgeschlagen, da das Speicherkontingent überschritten wurde.",
     L"The requested file operation failed because the storage quota was exceeded."},
    {kErrInternalError, L"Ein interner Fehler ist aufgetreten.", L"An internal error occurred."},
    {kErrTimeout, L"Der Vorgang wurde wegen Zeitüberschreitung beendet.",
     L"This operation returned because the timeout period expired."},
    {kErrCantResolveFilename, L"Der Name der Datei kann vom System nicht aufgelöst werden.",
     L"The name of the file cannot be resolved by the system."},
    {kErrNameNotAllowed, L"Der Name ist auf dem Ziel nicht erlaubt.",
     L"The target's file system does not allow this name."},
    {kErrNameTakenInOtherCase, L"Zwei Namen aus der Quelle ergeben auf dem Ziel denselben Namen.",
     L"Two source names fall on one target name."},
    {kErrNoTrash, L"Dieses Laufwerk hat keinen Papierkorb.", L"This drive has no trash."},
    {kErrChangedDuringRun,
     L"Während des Laufs geändert: Im Pfad steht jetzt eine Verknüpfung (symbolischer Link), der nicht gefolgt wird.",
     L"Changed during the run: a symbolic link now stands in the path, and links are not followed."},
};

static_assert(std::is_sorted(std::begin(kTexts), std::end(kTexts),
                             [](const ErrorText& a, const ErrorText& b) { return a.code < b.code; }),
              "the lookup is a binary search");

const ErrorText* Find(uint32_t code) {
  auto it = std::lower_bound(std::begin(kTexts), std::end(kTexts), code,
                             [](const ErrorText& t, uint32_t c) { return t.code < c; });
  return (it != std::end(kTexts) && it->code == code) ? it : nullptr;
}

}  // namespace

std::wstring ErrorMessage(uint32_t code, bool german) {
  if (const ErrorText* t = Find(code)) return german ? t->german : t->english;
  std::wstring number = std::to_wstring(code);
  return german ? L"Unbekannter Fehler (Code " + number + L")." : L"Unknown error (code " + number + L").";
}

bool HasErrorMessage(uint32_t code) { return Find(code) != nullptr; }

}  // namespace kv::os
