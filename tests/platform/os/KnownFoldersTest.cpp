/*
 * Checks how the user's folders are derived from environment variables, from defaults below HOME
 * and from the user-dirs.dirs file. Each test first creates a temporary home, then clears the
 * relevant variables through a scope object, and only then sets the ones it needs. Setting a
 * variable before that scope exists would lose it, since the constructor unsets them all.
 */
#include "platform/os/KnownFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "platform/os/Encoding.h"
#include "support/TempDir.h"

using namespace kv::os;

namespace {

// Saves the variables the folders depend on and restores them afterwards.
class EnvScope {
 public:
  EnvScope() {
    for (const char* n : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DOCUMENTS_DIR",
                          "XDG_RUNTIME_DIR", "TMPDIR"}) {
      const char* v = std::getenv(n);
      // The value is copied because a later setenv or unsetenv may invalidate the pointer from
      // getenv. An unset variable becomes nullopt and is unset again at the end, while one set to
      // "" comes back as "".
      saved_[n] = v ? std::optional<std::string>(v) : std::nullopt;
      unsetenv(n);
    }
  }
  ~EnvScope() {
    for (const auto& [n, v] : saved_) {
      if (v)
        setenv(n.c_str(), v->c_str(), 1);
      else
        unsetenv(n.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace

TEST(KnownFolders, FallBackBelowHome) {
  kvtest::TempDir home;
  EnvScope env;
  setenv("HOME", (home.path() + "/").c_str(), 1);  // a trailing slash is not kept
  std::wstring h = home.wpath();
  EXPECT_EQ(HomeFolder(), h);
  EXPECT_EQ(DataHome(), h + L"/.local/share");
  EXPECT_EQ(ConfigHome(), h + L"/.config");
  EXPECT_EQ(StateHome(), h + L"/.local/state");
  EXPECT_EQ(DocumentsFolder(), h + L"/Documents");
  EXPECT_EQ(TempFolder(), L"/tmp");
  EXPECT_EQ(RuntimeFolder(), L"/tmp");
}

TEST(KnownFolders, AbsoluteVariablesWinRelativeOnesAreIgnored) {
  kvtest::TempDir home;
  EnvScope env;
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_DATA_HOME", "/srv/data/", 1);
  // Not absolute, so the lookup falls back to .config below HOME.
  setenv("XDG_CONFIG_HOME", "relative/config", 1);
  setenv("XDG_STATE_HOME", "/srv/st\xff", 1);  // not UTF-8: must survive as the same bytes
  setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  setenv("TMPDIR", "/var/tmp/", 1);
  EXPECT_EQ(DataHome(), L"/srv/data");
  EXPECT_EQ(ConfigHome(), home.wpath() + L"/.config");
  EXPECT_EQ(WideToBytes(StateHome()), "/srv/st\xff");
  EXPECT_EQ(RuntimeFolder(), L"/run/user/1000");
  EXPECT_EQ(TempFolder(), L"/var/tmp");
}

TEST(KnownFolders, DocumentsFromUserDirs) {
  kvtest::TempDir home;
  EnvScope env;
  setenv("HOME", home.path().c_str(), 1);
  kvtest::MakeDirs(home.sub(".config"));
  // XDG_CONFIG_HOME is unset here, so the file is found below the default .config. Its $HOME must
  // be expanded to the temporary home.
  kvtest::WriteBytes(home.sub(".config/user-dirs.dirs"),
                     "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                     "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  EXPECT_EQ(DocumentsFolder(), home.wpath() + L"/Dokumente");
  // The variable takes precedence over the entry in the file, which still exists.
  setenv("XDG_DOCUMENTS_DIR", "/data/docs", 1);
  EXPECT_EQ(DocumentsFolder(), L"/data/docs");
}
