#include "platform/os/SecretStore.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <string>

#include "platform/os/Encoding.h"

namespace kv::os {

namespace {

const SecretSchema* ZipPasswordSchema() {
  static const SecretSchema schema = {kZipPasswordSchema,
                                      SECRET_SCHEMA_NONE,
                                      {{"project", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"backup", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// The service's own words, for the user; libsecret's messages carry no secret.
std::wstring TakeError(GError* error) {
  if (!error) return {};
  std::wstring text = FromUtf8(error->message ? error->message : "");
  g_error_free(error);
  return text;
}

// The service proxy is made afresh for every request: one kept from an
// earlier request holds a session that dies with the daemon that opened it,
// and a keyring restarted meanwhile would then refuse every request.
void ForgetService() { secret_service_disconnect(); }

}  // namespace

bool SecretServiceAnswers() {
  ForgetService();
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    TakeError(error);
    return false;
  }
  // A ping starts a service that is installed but not running, and fails
  // where none is.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    TakeError(error);
    return false;
  }
  g_variant_unref(reply);
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  TakeError(error);
  if (!service) return false;
  g_object_unref(service);
  return true;
}

bool StoreZipPassword(const std::wstring& project, const std::wstring& backup, const std::wstring& label,
                      const std::wstring& password, std::wstring* errorText) {
  ForgetService();
  const std::string projectUtf8 = ToUtf8(project);
  const std::string backupUtf8 = ToUtf8(backup);
  const std::string labelUtf8 = ToUtf8(label);
  std::string secret = ToUtf8(password);
  GError* error = nullptr;
  const gboolean stored = secret_password_store_sync(ZipPasswordSchema(), SECRET_COLLECTION_DEFAULT, labelUtf8.c_str(),
                                                     secret.c_str(), nullptr, &error, "project", projectUtf8.c_str(),
                                                     "backup", backupUtf8.c_str(), nullptr);
  std::fill(secret.begin(), secret.end(), '\0');
  std::wstring text = TakeError(error);
  if (!stored && errorText) *errorText = text;
  return stored != FALSE;
}

SecretLookup LookupZipPassword(const std::wstring& project, const std::wstring& backup, std::wstring& password) {
  ForgetService();
  const std::string projectUtf8 = ToUtf8(project);
  const std::string backupUtf8 = ToUtf8(backup);
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(ZipPasswordSchema(), nullptr, &error, "project", projectUtf8.c_str(),
                                             "backup", backupUtf8.c_str(), nullptr);
  if (error) {
    TakeError(error);
    if (found) secret_password_free(found);
    return SecretLookup::NoService;
  }
  if (!found) return SecretLookup::NotFound;
  password = FromUtf8(found);
  secret_password_free(found);  // wipes the copy
  return SecretLookup::Found;
}

bool ForgetZipPasswords(const std::wstring& project, const std::vector<std::wstring>& keep) {
  ForgetService();
  const std::string projectUtf8 = ToUtf8(project);
  GError* error = nullptr;
  GList* items = secret_password_search_sync(ZipPasswordSchema(), SECRET_SEARCH_ALL, nullptr, &error, "project",
                                             projectUtf8.c_str(), nullptr);
  if (error) {
    TakeError(error);
    g_list_free_full(items, g_object_unref);
    return false;
  }
  std::vector<std::string> stale;
  for (GList* l = items; l; l = l->next) {
    GHashTable* attributes = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(l->data));
    if (!attributes) continue;
    const auto* backup = static_cast<const char*>(g_hash_table_lookup(attributes, "backup"));
    if (backup && std::find(keep.begin(), keep.end(), FromUtf8(backup)) == keep.end()) stale.emplace_back(backup);
    g_hash_table_unref(attributes);
  }
  g_list_free_full(items, g_object_unref);
  bool ok = true;
  for (const std::string& backup : stale) {
    secret_password_clear_sync(ZipPasswordSchema(), nullptr, &error, "project", projectUtf8.c_str(), "backup",
                               backup.c_str(), nullptr);
    if (error) {
      TakeError(error);
      error = nullptr;
      ok = false;
    }
  }
  return ok;
}

}  // namespace kv::os
