/*
 * Works out the Documents folder from the environment and the user's own configuration.
 * documents_folder checks HOME, reads the settings file and passes its text to documents_entry,
 * which tries quoted_value on each line and turns an accepted value into a path. Nothing here
 * looks at whether the resulting folder exists.
 */
#include "platform/documents_folder.h"

#include "support/files.h"

namespace tessik::platform {

namespace fs = std::filesystem;

namespace {

std::string_view skip_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// One line "XDG_DOCUMENTS_DIR="$HOME/Documents"": the quoted value with its
// backslash escapes undone, or nothing for any other line.
std::optional<std::string> quoted_value(std::string_view line) {
  constexpr std::string_view key = "XDG_DOCUMENTS_DIR";
  line = skip_blanks(line);
  if (!line.starts_with(key)) return std::nullopt;
  line = skip_blanks(line.substr(key.size()));
  // Requiring "=" right after the key and blanks rejects longer names that merely begin with it,
  // such as XDG_DOCUMENTS_DIR_OLD.
  if (!line.starts_with('=')) return std::nullopt;
  line = skip_blanks(line.substr(1));
  if (!line.starts_with('"')) return std::nullopt;
  std::string value;
  for (std::size_t i = 1; i < line.size(); ++i) {
    const char c = line[i];
    // Whatever follows the closing quotation mark is ignored.
    if (c == '"') return value;
    if (c == '\\' && i + 1 < line.size()) {
      value += line[++i];
      continue;
    }
    value += c;
  }
  return std::nullopt;  // no closing quotation mark
}

}  // namespace

std::optional<fs::path> documents_entry(std::string_view user_dirs, const fs::path& home) {
  std::optional<fs::path> found;
  std::size_t start = 0;
  while (start < user_dirs.size()) {
    std::size_t end = user_dirs.find('\n', start);
    if (end == std::string_view::npos) end = user_dirs.size();
    const auto value = quoted_value(user_dirs.substr(start, end - start));
    start = end + 1;
    if (!value) continue;
    constexpr std::string_view home_variable = "$HOME";
    if (*value == home_variable) {
      found = home;
    } else if (value->starts_with("$HOME/")) {
      // The + 1 also drops the slash, as joining an absolute path would replace home: with home
      // /home/user, "$HOME/Papers" leaves "Papers" and gives /home/user/Papers. A value like
      // "$HOMEDIR" fits no branch and keeps the earlier result.
      found = home / value->substr(home_variable.size() + 1);
    } else if (value->starts_with('/')) {
      found = fs::path(*value);
    }
  }
  return found;
}

Result<fs::path> documents_folder(const EnvironmentLookup& env) {
  const char* home_variable = env("HOME");
  if (!home_variable || home_variable[0] != '/') return fail("HOME is not set to an absolute path");
  const fs::path home(home_variable);
  const fs::path config = TESSIK_TRY(config_home(env));
  // A file that is missing or unreadable leaves the default, as the
  // desktop's own lookup does.
  if (auto text = support::read_file_if_exists(config / "user-dirs.dirs"); text && text->has_value()) {
    if (auto entry = documents_entry(**text, home)) return *entry;
  }
  return home / "Documents";
}

}  // namespace tessik::platform
