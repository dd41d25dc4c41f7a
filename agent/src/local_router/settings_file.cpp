/*
 * Moves the router settings between memory and their file. Loading reads the text, checks its
 * encoding, parses it against the schema and then checks how each connection's key would travel;
 * saving renders the settings to text and replaces the file with it. Failures come back as
 * messages that say which of these steps went wrong.
 */
#include "local_router/settings_file.h"

#include "local_router/settings_validation.h"
#include "local_router/url_rules.h"
#include "support/files.h"
#include "support/json_write.h"
#include "support/text.h"
#include "support/web_url.h"

namespace tessik::local_router {

namespace {

constexpr std::string_view kInvalid = "router settings file is invalid: ";

// The file is used as it reads, but a connection key never goes out in the
// clear to another machine, whoever wrote the address.
Status check_connections(const RouterSettings& settings) {
  for (const auto& connection : settings.connections) {
    // An address that does not parse is passed over here, so it does not make the whole file
    // unreadable.
    if (!support::parse_web_url(support::trim_unicode(connection.base_url))) continue;
    if (auto transport = check_key_transport(connection.base_url); !transport)
      return fail("{}connection \"{}\": {}", kInvalid, clean_for_display(connection.label), transport.error());
  }
  return {};
}

}  // namespace

Result<RouterSettings> parse_settings(std::string_view text) {
  auto settings = support::json::read_text<RouterSettings>(text);
  if (!settings) return fail("{}{}", kInvalid, settings.error());
  TESSIK_TRY(check_connections(*settings));
  return settings;
}

Result<RouterSettings> load_settings(const std::filesystem::path& path) {
  auto text = support::read_file_if_exists(path);
  if (!text) return fail("cannot read router settings: {}", text.error());
  // Two layers: the result tells whether reading worked, the optional inside it whether there was
  // a file at all.
  if (!text->has_value()) return RouterSettings{};
  if (!support::is_utf8(**text)) return fail("cannot read router settings: the file is not valid UTF-8");
  return parse_settings(**text);
}

std::string settings_text(const RouterSettings& settings) { return support::json::pretty(to_json(settings)); }

Status save_settings(const std::filesystem::path& path, const RouterSettings& settings) {
  const std::string text = settings_text(settings);
  // replace_file returns a value only on failure, the reverse of a Status, so an empty result
  // means the file was saved.
  const auto failure = support::replace_file(path, text, {.temp_prefix = std::string(kSettingsTempPrefix)});
  if (!failure) return {};
  switch (failure->stage) {
    case support::ReplaceStage::NoParent:
      return fail("router settings path has no folder");
    case support::ReplaceStage::CreateFolder:
      return fail("cannot create settings folder: {}", failure->system_text);
    default:
      return fail("cannot save router settings: {}", failure->system_text);
  }
}

}  // namespace tessik::local_router
