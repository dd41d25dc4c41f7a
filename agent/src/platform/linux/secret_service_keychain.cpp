#include "platform/linux/secret_service_keychain.h"

#include <libsecret/secret.h>

#include <fmt/format.h>

namespace tessik::platform {

namespace {

// Items are matched by their two attributes only, not by the schema name, so
// an item made by hand with secret-tool is found as well.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "com.tessik.Secret",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

// Takes ownership of a GError and gives its message.
std::string take_message(GError* error) {
  std::string text = error && error->message ? error->message : "the Secret Service did not say why";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

Status SecretServiceKeychain::open() {
  GError* error = nullptr;
  // The service object is shared and kept by libsecret, so later calls find
  // it connected.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!service) return Error{take_message(error)};
  g_object_unref(service);
  return {};
}

Result<std::optional<std::string>> SecretServiceKeychain::get(std::string_view service, std::string_view account) {
  const std::string s(service), a(account);
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", s.c_str(), "account",
                                                          a.c_str(), nullptr);
  if (error) return Error{take_message(error)};
  if (!value) return std::optional<std::string>{};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string secret(bytes, length);
  secret_value_unref(value);
  return std::optional<std::string>{std::move(secret)};
}

Status SecretServiceKeychain::set(std::string_view service, std::string_view account, std::string_view secret) {
  const std::string s(service), a(account);
  const std::string label = fmt::format("Tessik: {} ({})", a, s);
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  GError* error = nullptr;
  const gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                            nullptr, &error, "service", s.c_str(), "account",
                                                            a.c_str(), nullptr);
  secret_value_unref(value);
  if (error || !stored) return Error{take_message(error)};
  return {};
}

Status SecretServiceKeychain::remove(std::string_view service, std::string_view account) {
  const std::string s(service), a(account);
  GError* error = nullptr;
  // False without an error means there was nothing to remove.
  secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
  if (error) return Error{take_message(error)};
  return {};
}

}  // namespace tessik::platform
