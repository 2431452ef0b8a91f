#include "platform/os/KnownFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/os/Encoding.h"

namespace kv::os {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string StripTrailingSlashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::string HomeBytes() {
  std::string home = Env("HOME");
  if (!home.empty()) return StripTrailingSlashes(home);
  struct passwd pw {};
  struct passwd* res = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir) {
    return StripTrailingSlashes(res->pw_dir);
  }
  return {};
}

// XDG says a relative value is invalid and must be ignored.
std::wstring XdgDir(const char* var, const char* fallbackBelowHome) {
  std::string v = Env(var);
  if (!v.empty() && v[0] == '/') return BytesToWide(StripTrailingSlashes(v));
  std::string home = HomeBytes();
  if (home.empty()) return {};
  return BytesToWide(home + "/" + fallbackBelowHome);
}

}  // namespace

std::wstring HomeFolder() { return BytesToWide(HomeBytes()); }
std::wstring DataHome() { return XdgDir("XDG_DATA_HOME", ".local/share"); }
std::wstring ConfigHome() { return XdgDir("XDG_CONFIG_HOME", ".config"); }
std::wstring StateHome() { return XdgDir("XDG_STATE_HOME", ".local/state"); }

std::wstring DocumentsFolder() {
  std::string v = Env("XDG_DOCUMENTS_DIR");
  if (!v.empty() && v[0] == '/') return BytesToWide(StripTrailingSlashes(v));
  std::string home = HomeBytes();
  if (home.empty()) return {};
  // user-dirs.dirs holds lines like XDG_DOCUMENTS_DIR="$HOME/Dokumente".
  std::wstring config = ConfigHome();
  std::ifstream in(WideToBytes(config) + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_DOCUMENTS_DIR=\"";
    if (line.rfind(key, 0) != 0) continue;
    std::string val = line.substr(key.size());
    auto q = val.find('"');
    if (q == std::string::npos) break;
    val.resize(q);
    if (val.rfind("$HOME", 0) == 0) val = home + val.substr(5);
    if (!val.empty() && val[0] == '/') return BytesToWide(StripTrailingSlashes(val));
    break;
  }
  return BytesToWide(home + "/Documents");
}

std::wstring TempFolder() {
  std::string t = Env("TMPDIR");
  if (!t.empty() && t[0] == '/') return BytesToWide(StripTrailingSlashes(t));
  return L"/tmp";
}

std::wstring RuntimeFolder() {
  std::string r = Env("XDG_RUNTIME_DIR");
  if (!r.empty() && r[0] == '/') return BytesToWide(StripTrailingSlashes(r));
  return TempFolder();
}

}  // namespace kv::os
