/*
 * Reads, checks and writes the dictation settings. Text and JSON values enter through one strict
 * schema, which checks shape only; validate() then applies the limits. Loading runs both steps,
 * while saving validates before it touches the disk. Both output forms come from render(), so the
 * file and the pages get the same keys.
 */
#include "dictation/settings/dictation_settings.h"

#include <utility>

#include "support/config_files.h"
#include "support/files.h"
#include "support/json_members.h"
#include "support/json_write.h"
#include "support/text.h"

namespace tessik::dictation {

namespace json = support::json;

// The Tag parameter lets argument-dependent lookup find this overload, because the enum's
// namespace is associated with Tag<SttProvider>. It therefore has to stay in this namespace,
// outside the unnamed one.
inline auto json_schema(json::Tag<SttProvider>) {
  return json::enumeration<SttProvider>("SttProvider", {{"local", SttProvider::Local}, {"cloud", SttProvider::Cloud}});
}
inline auto json_schema(json::Tag<DictationStyle>) {
  return json::enumeration<DictationStyle>("DictationStyle", {{"auto", DictationStyle::Auto},
                                                              {"formal", DictationStyle::Formal},
                                                              {"casual", DictationStyle::Casual},
                                                              {"raw", DictationStyle::Raw}});
}

namespace {

using S = DictationSettings;

// The empty options leave unknown keys refused, unlike the credentials record. The keys must match
// those in render(): one written there but absent here would make the next load fail, and one only
// here would be lost on saving.
auto settings_schema() {
  return json::record<S>(
      "DictationSettings", {}, json::field_or_default("enabled", &S::enabled),
      json::field_or_default("holdHotkey", &S::hold_hotkey),
      json::field_or_default("commandHotkey", &S::command_hotkey),
      json::field_or_default("sttProvider", &S::stt_provider), json::field_or_default("localModel", &S::local_model),
      json::field_or_default("cleanup", &S::cleanup), json::field_or_default("defaultStyle", &S::default_style),
      json::field_or_default("whisperMode", &S::whisper_mode), json::field_or_default("privacyMode", &S::privacy_mode),
      json::field_or_default("historyDays", &S::history_days));
}

// Counts UTF-8 bytes after trimming, so "é" counts as two and surrounding white space as nothing.
// Both bounds are inclusive.
bool trimmed_bytes_between(std::string_view text, std::size_t low, std::size_t high) {
  const std::size_t n = support::trim_unicode(text).size();
  return n >= low && n <= high;
}

// Equal when only the case of ASCII letters differs.
bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Equal lengths are also what makes indexing b by a's positions valid below.
  if (a.size() != b.size()) return false;
  // Maps A to Z only, independent of the locale; bytes of multi-byte characters pass unchanged and
  // must match exactly.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string_view bool_text(bool value) { return value ? "true" : "false"; }

template <class E>
std::string enum_text(E value) {
  return json::quote(json::variant_name(value));
}

// Member values are finished JSON text: strings and enum names must go through json::quote, while
// booleans and numbers are written bare. The order of this array is the key order of the output.
std::string render(const S& s, bool pretty) {
  const json::WrittenMember fields[] = {
      {"enabled", std::string(bool_text(s.enabled))},
      {"holdHotkey", json::quote(s.hold_hotkey)},
      {"commandHotkey", json::quote(s.command_hotkey)},
      {"sttProvider", enum_text(s.stt_provider)},
      {"localModel", json::quote(s.local_model)},
      {"cleanup", std::string(bool_text(s.cleanup))},
      {"defaultStyle", enum_text(s.default_style)},
      {"whisperMode", std::string(bool_text(s.whisper_mode))},
      {"privacyMode", std::string(bool_text(s.privacy_mode))},
      {"historyDays", std::to_string(s.history_days)},
  };
  return json::object_from_members(fields, pretty);
}

}  // namespace

// Connects the schema, which is local to this source, to the generic reader, so read_text and
// read_value apply the same rules to this type.
json::Check json_read(const json::Node& node, DictationSettings& out) {
  return json::detail::read_record(node, out, settings_schema());
}

Result<DictationSettings> read_dictation_settings(std::string_view text) {
  return json::read_text<DictationSettings>(text);
}

Result<DictationSettings> read_dictation_settings_value(const nlohmann::json& value) {
  return json::read_value<DictationSettings>(value);
}

Status DictationSettings::validate() const {
  if (!trimmed_bytes_between(hold_hotkey, 3, 60)) return fail("holdHotkey must be 3-60 characters");
  if (!trimmed_bytes_between(command_hotkey, 3, 60)) return fail("commandHotkey must be 3-60 characters");
  // Compared in trimmed form, so " Control+Alt+Space" and "control+alt+space" count as the same
  // hotkey. The same keys listed in another order do not.
  if (same_ignoring_ascii_case(support::trim_unicode(hold_hotkey), support::trim_unicode(command_hotkey)))
    return fail("the dictation and command hotkeys must be different");
  if (!trimmed_bytes_between(local_model, 1, 120)) return fail("localModel must be 1-120 characters");
  // The field is unsigned, so only the upper bound needs a check; 0 is accepted.
  if (history_days > 365) return fail("historyDays must be between 0 and 365");
  return {};
}

std::string dictation_settings_file_text(const DictationSettings& settings) { return render(settings, true); }

// Parses the rendered text back instead of listing the fields again; ordered_json preserves the
// order render() wrote.
nlohmann::ordered_json to_json(const DictationSettings& settings) {
  return nlohmann::ordered_json::parse(render(settings, false));
}

Result<DictationSettings> load_dictation_settings(const std::filesystem::path& path) {
  auto text = support::read_file_if_exists(path);
  if (!text) return fail("cannot read dictation settings: {}", text.error());
  // Only a missing file gives defaults. An existing but empty file goes on to the parser.
  if (!text->has_value()) return DictationSettings{};
  // Checked before parsing so that bad bytes are reported as a read failure, not as invalid
  // settings.
  if (!support::is_utf8(**text)) return fail("cannot read dictation settings: stream did not contain valid UTF-8");
  auto settings = read_dictation_settings(**text);
  if (!settings) return fail("dictation settings file is invalid: {}", settings.error());
  // Parsing alone would accept a historyDays of 400, which fits the 16-bit field; this step
  // refuses it.
  if (auto valid = settings->validate(); !valid) return fail("dictation settings file is invalid: {}", valid.error());
  return settings;
}

Status save_dictation_settings(const std::filesystem::path& path, const DictationSettings& settings) {
  // Refused settings return here, leaving the existing file as it was.
  TESSIK_TRY(settings.validate());
  const auto failure =
      support::replace_file(path, dictation_settings_file_text(settings),
                            {.temp_prefix = std::string(support::config_temp_prefix(kSettingsFileName)), .mode = 0644});
  // The result holds a value on failure, the reverse of Status, so empty means the file was
  // replaced.
  if (!failure) return {};
  // The stage selects the sentence; a path without a parent folder is reported without any system
  // text.
  switch (failure->stage) {
    case support::ReplaceStage::NoParent:
      return fail("cannot save dictation settings: the path has no folder");
    case support::ReplaceStage::CreateFolder:
      return fail("cannot create settings folder: {}", failure->system_text);
    default:
      return fail("cannot save dictation settings: {}", failure->system_text);
  }
}

}  // namespace tessik::dictation
