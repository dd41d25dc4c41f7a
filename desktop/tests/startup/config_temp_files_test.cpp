/*
 * Checks that the start-up clean-up removes the temporary file of each configuration writer. The
 * writers' real save functions run under an inotify watch, which reveals the temporary name each
 * one uses. A file of that name is then planted, as an interrupted save would leave it, and the
 * clean-up must delete it but keep the saved file. Since the names are observed and not copied
 * here, a changed naming scheme is tested as it is.
 */
#include "support/config_files.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "desktop/settings/settings_file.h"
#include "dictation/settings/dictation_settings.h"
#include "local_router/settings_file.h"
#include "test_support/temp_dir.h"
#include "tool_policy/tool_policy.h"
#include "voice/settings/voice_settings_file.h"

namespace tessik::desktop::startup {
namespace {

namespace fs = std::filesystem;

// Every writer of the configuration folder, each saving its file once.
const std::map<std::string, std::function<Status(const fs::path&)>>& config_writers() {
  // A new writer needs an entry here and in kConfigFileWriters; the test compares both sets of
  // file names.
  static const std::map<std::string, std::function<Status(const fs::path&)>> writers = {
      {"settings.json", [](const fs::path& path) { return settings::save(path, {}); }},
      {"policy.json", [](const fs::path& path) { return tool_policy::ToolPolicy{}.save(path); }},
      {"local-router.json", [](const fs::path& path) { return tessik::local_router::save_settings(path, {}); }},
      {"voice.json", [](const fs::path& path) { return tessik::voice::save_settings(path, {}); }},
      {"dictation.json", [](const fs::path& path) { return tessik::dictation::save_dictation_settings(path, {}); }},
  };
  return writers;
}

// The names created in `folder` while `run` runs.
std::vector<std::string> names_created(const fs::path& folder, const std::function<void()>& run) {
  // Non-blocking, so that the reading loop ends once the queue is empty instead of waiting for
  // more.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(watch, 0);
  // The watch must be in place before run starts, or early files are missed. A rename is a move
  // and not a creation, so a final name reached by renaming is not reported.
  EXPECT_GE(::inotify_add_watch(watch, folder.c_str(), IN_CREATE), 0);
  run();
  std::vector<std::string> names;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(watch, buffer, sizeof buffer);
    if (n <= 0) break;  // nothing more queued
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0) names.emplace_back(event->name);
      // Events vary in length: a fixed header, then len bytes of padded name. With a 16-byte
      // header and a len of 32, the next event starts 48 bytes on.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  ::close(watch);
  return names;
}

// A save cut short between its temporary file and the rename leaves that
// file behind; the start-up clean-up must know every writer's name for it.
TEST(ConfigTempFiles, WhatEveryWriterCouldLeaveIsCleanedUp) {
  tessik::test::TempDir dir;
  const fs::path folder = dir.path() / "config";
  fs::create_directories(folder);

  std::set<std::string> tabled;
  for (const auto& writer : support::kConfigFileWriters) tabled.emplace(writer.file);
  std::set<std::string> tested;
  for (const auto& [file, write] : config_writers()) tested.insert(file);
  EXPECT_EQ(tabled, tested) << "a writer of the configuration folder is missing from the table or from this test";

  for (const auto& [file, write] : config_writers()) {
    // The init-captures give the lambda ordinary references, because structured bindings could not
    // be captured directly before C++20.
    const auto created = names_created(folder, [&, &write = write, &file = file] {
      const auto written = write(folder / file);
      EXPECT_TRUE(written.ok()) << file << ": " << written.error();
    });
    std::vector<std::string> temporaries;
    for (const auto& name : created)
      if (name != file) temporaries.push_back(name);
    // Exactly one is expected: with none, there would be no name to plant, and a second would go
    // untested.
    ASSERT_EQ(temporaries.size(), 1u) << file;
    std::ofstream(folder / temporaries[0]) << "cut short";
    support::remove_stale_config_temp_files(folder);
    EXPECT_FALSE(fs::exists(folder / temporaries[0])) << file << " left " << temporaries[0];
    // A clean-up that matched too broadly would delete the settings themselves.
    EXPECT_TRUE(fs::is_regular_file(folder / file)) << file;
  }
}

}  // namespace
}  // namespace tessik::desktop::startup
