// Real temporary folders for the file tools: one allowed folder, and a
// folder beside it that is not allowed and must never be touched.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "policy/folder_policy.h"
#include "test_support/temp_dir.h"

namespace tessik::test {

class FileToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(allowed);
    std::filesystem::create_directories(outside);
    write(outside / "secret.txt", "outside");
    auto created = policy::Policy::create({allowed});
    ASSERT_TRUE(created.ok()) << created.error();
    policy.emplace(std::move(*created));
  }

  static void write(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The folder outside is exactly as SetUp left it.
  void expect_outside_untouched() const {
    EXPECT_EQ(TempDir::entries(outside), std::vector<std::string>{"secret.txt"});
    EXPECT_EQ(read(outside / "secret.txt"), "outside");
  }

  TempDir dir;
  const std::filesystem::path allowed = dir.path() / "allowed";
  const std::filesystem::path outside = dir.path() / "outside";
  std::optional<policy::Policy> policy;
};

}  // namespace tessik::test
