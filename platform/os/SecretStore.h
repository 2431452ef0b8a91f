#pragma once
// The desktop's secret store: the Secret Service on the session bus (GNOME
// Keyring, KeePassXC, KWallet's bridge), reached through libsecret. It holds
// the ZIP passwords a user asks to save, under attributes of the program's
// own schema: the project file's path and the backup's key in that project.
// Every call waits for the service's answer on the calling thread; the
// password is never written to a log or an error message.
#include <string>
#include <vector>

namespace kv::os {

// The schema name under which the passwords are stored.
inline constexpr char kZipPasswordSchema[] = "de.kelvaro.Kelvaro.ZipPassword";

enum class SecretLookup {
  Found,
  NotFound,   // the service answered and holds no such password
  NoService,  // no service answers, or it refused (a locked keyring)
};

// A secret service answers on the session bus.
bool SecretServiceAnswers();

// Stores password for (project, backup) in the default collection, replacing
// one stored for them before. False when no service took it; errorText then
// says why (never with the password).
bool StoreZipPassword(const std::wstring& project, const std::wstring& backup, const std::wstring& label,
                      const std::wstring& password, std::wstring* errorText = nullptr);

SecretLookup LookupZipPassword(const std::wstring& project, const std::wstring& backup, std::wstring& password);

// Removes the passwords stored for project whose backup key is not in keep.
// False when the service could not be asked.
bool ForgetZipPasswords(const std::wstring& project, const std::vector<std::wstring>& keep);

}  // namespace kv::os
