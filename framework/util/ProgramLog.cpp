#include "framework/util/ProgramLog.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "framework/util/CommandLine.h"
#include "framework/util/ProgramFolders.h"
#include "framework/util/ScopeGuard.h"
#include "framework/util/StringHelpers.h"
#include "platform/os/Clock.h"
#include "platform/os/Encoding.h"
#include "platform/os/Files.h"

namespace {

// Created at start and never destroyed, so that a log line written while the
// process exits still finds it.
std::mutex& LogLock() {
  static auto* m = new std::mutex;
  return *m;
}

std::mutex& ClockMutex() {
  static auto* m = new std::mutex;
  return *m;
}

std::function<int64_t()>& Clock() {
  static auto* c = new std::function<int64_t()>;
  return *c;
}

int64_t Now() {
  std::function<int64_t()> clock;
  {
    std::lock_guard<std::mutex> lock(ClockMutex());
    clock = Clock();
  }
  return clock ? clock() : kv::os::NowUnixMs();
}

std::string Two(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

// The date and time in the user's format (LC_TIME of the environment), read
// without touching the process locale. Without a locale of its own the user
// gets an unambiguous ISO form rather than the C locale's two-digit year.
std::string FullDateTime(const kv::os::LocalTime& t) {
  struct tm tm {};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_wday = t.weekday;
  tm.tm_isdst = t.isDst;
  std::string out;
  locale_t loc = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
  if (loc != static_cast<locale_t>(0)) {
    const char* name = ::nl_langinfo_l(_NL_LOCALE_NAME(LC_TIME), loc);
    const bool plain = !name || !*name || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0 ||
                       std::strncmp(name, "C.", 2) == 0;
    if (!plain) {
      char buf[128];
      size_t n = ::strftime_l(buf, sizeof buf, "%x %X", &tm, loc);
      if (n > 0) out.assign(buf, n);
    }
    ::freelocale(loc);
  }
  if (out.empty()) {
    out = std::to_string(t.year) + "-" + Two(t.month) + "-" + Two(t.day) + " " + Two(t.hour) + ":" + Two(t.minute) +
          ":" + Two(t.second);
  }
  return out;
}

void WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

CString EscapeLogText(const CString& strText) {
  CString text = strText;
  text.Replace(L"\r", L"\\r");
  text.Replace(L"\t", L"\\t");
  text.Replace(L"\n", L"\\n");
  return text;
}

CString GetLogFilePath(int nYear, int nMonth, int nDay) {
  CString date =
      FormatIntZeroPadded(nYear, 4) + L"_" + FormatIntZeroPadded(nMonth, 2) + L"_" + FormatIntZeroPadded(nDay, 2);
  return CombinePath(GetAppDataFolder(), GetApplicationName() + L"/log" + date + L".txt");
}

void SetProgramLogClock(std::function<int64_t()> clock) {
  std::lock_guard<std::mutex> lock(ClockMutex());
  Clock() = std::move(clock);
}

void WriteLog(const CString& strText) {
  if (!LOG) return;
  CScopeGuard guard([] { LogLock().lock(); }, [] { LogLock().unlock(); });
  const std::string text = kv::os::ToUtf8(EscapeLogText(strText).GetStdString());

  kv::os::LocalTime now;
  if (!kv::os::LocalTimeFromUnixMs(Now(), now)) return;

  // The log names the user's files: its folder and files are the user's alone.
  const std::wstring folder = CombinePath(GetAppDataFolder(), GetApplicationName()).GetStdString();
  (void)kv::os::CreatePrivateFolderTree(folder, folder);
  const std::string path = kv::os::WideToBytes(GetLogFilePath(now.year, now.month, now.day).GetStdString());

  // Creating exclusively decides between a new and an existing file in one
  // step, also against another instance doing the same.
  int fd;
  bool created = true;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    do {
      fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) return;
  if (!created) kv::os::KeepToOwner(fd);
  const std::string stamp = created ? FullDateTime(now) : Two(now.hour) + ":" + Two(now.minute) + ":" + Two(now.second);
  WriteAll(fd, stamp + " " + text + "\n");
  ::close(fd);
}

void DeleteOldLogFile() {
  const CString folder = GetProgramDirectory();
  if (folder.IsEmpty()) return;
  (void)kv::os::RemoveFile(CombinePath(folder, L"log.txt").GetStdString());
}
