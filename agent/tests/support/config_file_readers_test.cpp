// The readers of the configuration folder's files share one opening: each
// refuses what is not a regular file with a sentence that names the file,
// after its own prefix, whichever file it reads.
#include <gtest/gtest.h>

#include <functional>

#include "audit/audit_log.h"
#include "audit/verify.h"
#include "dictation/settings/dictation_settings.h"
#include "local_router/settings_file.h"
#include "test_support/temp_dir.h"
#include "tool_policy/tool_policy.h"
#include "voice/settings/voice_settings_file.h"

namespace tessik {
namespace {

// A reader's error for the file at `path`; empty when it read it.
using Reader = std::function<std::string(const std::filesystem::path&)>;

template <class T>
std::string error_of(const Result<T>& result) {
  return result ? "" : result.error();
}

TEST(ConfigFileReaders, AFolderInTheFilesPlaceIsNamed) {
  test::TempDir dir;
  const struct {
    std::string file;
    std::string prefix;
    Reader read;
  } readers[] = {
      {"policy.json",
       "cannot read policy: ", [](const auto& path) { return error_of(tool_policy::ToolPolicy::load(path)); }},
      {"local-router.json",
       "cannot read router settings: ", [](const auto& path) { return error_of(local_router::load_settings(path)); }},
      {"dictation.json", "cannot read dictation settings: ",
       [](const auto& path) { return error_of(dictation::load_dictation_settings(path)); }},
      {"voice.json", "cannot read voice settings: ",
       [](const auto& path) { return voice::load_voice_settings(path).error.value_or(""); }},
      {"audit.jsonl",
       "cannot read the audit log: ", [](const auto& path) { return error_of(audit::AuditLog::open(path)); }},
      {"audit.jsonl", "cannot read the audit log: ",
       [](const auto& path) {
         const auto verified = audit::verify_file(path);
         const auto* tamper = std::get_if<audit::AuditTamper>(&verified);
         return tamper ? tamper->reason : std::string();
       }},
  };
  for (const auto& reader : readers) {
    const auto path = dir.path() / reader.file;
    std::filesystem::create_directory(path);
    EXPECT_EQ(reader.read(path), reader.prefix + path.string() + " is a folder, not a file");
  }
}

}  // namespace
}  // namespace tessik
