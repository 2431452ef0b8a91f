#include "framework/util/CommandLine.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>

#include "platform/os/CaseMap.h"
#include "platform/os/Encoding.h"

std::atomic<BOOL> NOUPDATE{FALSE};
std::atomic<BOOL> LOG{FALSE};

namespace {

std::mutex& Mutex() {
  static std::mutex m;
  return m;
}

struct CommandLine {
  CString text;
  CommandLineParamArray params;
};

std::optional<CommandLine>& Stored() {
  static std::optional<CommandLine> line;
  return line;
}

// Joins the arguments into one text and gives each its place in it.
CommandLine FromArguments(const std::vector<std::wstring>& args) {
  CommandLine line;
  for (const auto& arg : args) {
    if (!line.text.IsEmpty()) line.text += L' ';
    CommandLineParam p;
    p.text = arg;
    p.position = line.text.GetLength();
    p.quoted = (arg.empty() || arg.find(L' ') != std::wstring::npos) ? 1 : 0;
    if (p.quoted) line.text += L'"';
    line.text += arg;
    if (p.quoted) line.text += L'"';
    line.params.push_back(std::move(p));
  }
  return line;
}

CommandLine ProcessArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::wstring> args;
  size_t start = 0;
  bool first = true;
  while (start < all.size()) {
    size_t nul = all.find('\0', start);
    if (nul == std::string::npos) nul = all.size();
    if (!first) args.push_back(kv::os::BytesToWide(std::string_view(all).substr(start, nul - start)));
    first = false;
    start = nul + 1;
  }
  return FromArguments(args);
}

}  // namespace

void TokenizeCommandLine(const CString& strCommandLine, CommandLineParamArray& params) {
  params.clear();
  const std::wstring& s = strCommandLine.GetStdString();
  size_t i = 0;
  for (;;) {
    while (i < s.size() && s[i] == L' ') ++i;
    if (i >= s.size()) break;
    CommandLineParam p;
    p.position = static_cast<int>(i);
    if (s[i] == L'"') {
      p.quoted = 1;
      size_t close = s.find(L'"', i + 1);
      if (close == std::wstring::npos) {
        p.text = s.substr(i + 1);
        i = s.size();
      } else {
        p.text = s.substr(i + 1, close - i - 1);
        i = close + 1;
      }
    } else {
      size_t blank = s.find(L' ', i);
      if (blank == std::wstring::npos) blank = s.size();
      p.text = s.substr(i, blank - i);
      i = blank;
    }
    params.push_back(std::move(p));
  }
}

void SetCommandLineArguments(int argc, const char* const* argv) {
  std::vector<std::wstring> args;
  for (int i = 1; argv && i < argc; ++i) args.push_back(kv::os::BytesToWide(argv[i] ? argv[i] : ""));
  std::lock_guard<std::mutex> lock(Mutex());
  Stored() = FromArguments(args);
}

void SetCommandLine(const CString& strCommandLine) {
  CommandLine line;
  line.text = strCommandLine;
  TokenizeCommandLine(strCommandLine, line.params);
  std::lock_guard<std::mutex> lock(Mutex());
  Stored() = std::move(line);
}

CommandLineParamArray GetCommandLineParams() {
  std::lock_guard<std::mutex> lock(Mutex());
  if (!Stored()) Stored() = ProcessArguments();
  return Stored()->params;
}

CString GetCommandLineText() {
  std::lock_guard<std::mutex> lock(Mutex());
  if (!Stored()) Stored() = ProcessArguments();
  return Stored()->text;
}

BOOL HasCommandLineSwitch(const CString& strName) {
  if (strName.IsEmpty()) return FALSE;
  const std::wstring name = kv::os::ToUpper(strName.GetStdString());
  for (const auto& p : GetCommandLineParams()) {
    const std::wstring token = kv::os::ToUpper(p.text.GetStdString());
    if (token.size() == name.size() + 1 && (token[0] == L'/' || token[0] == L'-') &&
        token.compare(1, name.size(), name) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}
