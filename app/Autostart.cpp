#include "app/Autostart.h"

#include <unistd.h>

#include <string_view>

#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/Files.h"
#include "platform/os/KnownFolders.h"

namespace {

// Inside a quoted Exec argument '"', '`', '$' and '\' take a backslash; the
// key's value is then a string, whose own escapes double every backslash.
// '%' would start a field code.
std::string QuoteExecArgument(const std::string& arg) {
  std::string quoted = "\"";
  for (const char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (const char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

}  // namespace

CString GetAutostartEntryPath() {
  const std::wstring config = kv::os::ConfigHome();
  if (config.empty()) return CString();
  return CString(config + L"/autostart/kelvaro.desktop");
}

CString ProgramPathFromExeLink(std::string link) {
  // A package upgrade replaces the running program's file; the link then
  // names the old one with this mark, and the new one stands under the name.
  constexpr std::string_view kDeleted = " (deleted)";
  if (link.size() > kDeleted.size() && link.compare(link.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
    link.resize(link.size() - kDeleted.size());
  return CString(kv::os::BytesToWide(link));
}

CString GetRunningProgramPath() {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return CString();
  buffer.resize(static_cast<size_t>(n));
  return ProgramPathFromExeLink(buffer);
}

std::string BuildAutostartEntry(const CString& strProgram) {
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Version=1.4\n";
  text += "Name=Kelvaro\n";
  text += "Comment=Backup and sync in the notification area\n";
  text += "Comment[de]=Sicherung und Abgleich im Infobereich\n";
  text += "Exec=" + QuoteExecArgument(kv::os::WideToBytes(strProgram.GetStdString())) + " -TRAY\n";
  text += "Icon=kelvaro\n";
  text += "Terminal=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

BOOL ApplyAutostart(BOOL bOn, const CString& strProgram) {
  const CString strEntry = GetAutostartEntryPath();
  if (strEntry.IsEmpty()) return FALSE;
  const std::wstring entry = strEntry.GetStdString();
  if (!bOn) {
    if (kv::os::RemoveFile(entry)) return TRUE;
    return kv::os::GetLastError() == 2 || kv::os::GetLastError() == 3 ? TRUE : FALSE;
  }
  if (strProgram.IsEmpty() || strProgram.Find(L'\n') >= 0 || strProgram.Find(L'\r') >= 0) return FALSE;
  const std::wstring folder = entry.substr(0, entry.rfind(L'/'));
  // The autostart folder is the desktop's, not the program's: it is only
  // made when missing, never changed.
  if (!kv::os::CreatePrivateFolderTree(folder)) return FALSE;
  return kv::os::WritePrivateFileAtomic(entry, BuildAutostartEntry(strProgram)) ? TRUE : FALSE;
}
