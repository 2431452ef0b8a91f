#pragma once
// A desktop's secret store for tests, on a D-Bus session bus of the test's
// own: the bus starts no service on demand, so a test decides whether a
// secret service answers. The keyring is GNOME Keyring, unlocked with a
// password of the test's and keeping its keyrings in a folder of its own.
#include <sys/types.h>

#include <memory>
#include <string>

#include "support/TempDir.h"

namespace kvtest {

// The process's private session bus, started on first use and set as
// DBUS_SESSION_BUS_ADDRESS. It lives as long as the test process (a bus the
// process is connected to must not go away under it) and ends with it.
const std::string& PrivateSessionBusAddress();

class TestKeyring {
 public:
  // Starts gnome-keyring-daemon on the private session bus and waits until
  // it answers as org.freedesktop.secrets.
  TestKeyring();
  // Ends the daemon; the name is gone from the bus when this returns.
  ~TestKeyring();
  TestKeyring(const TestKeyring&) = delete;
  TestKeyring& operator=(const TestKeyring&) = delete;

  bool Started() const { return started_; }
  // Where its keyring files are written.
  std::string KeyringFolder() const { return dir_.sub("data/keyrings"); }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  bool started_ = false;
};

// The name org.freedesktop.secrets has an owner on the private bus.
bool SecretServiceNameOwned();

}  // namespace kvtest
