#include "support/open_without_links.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "test_support/temp_dir.h"

namespace tessik::support {
namespace {

// What each path opens to, or the error: a link anywhere along the way is
// refused, even one that leads back inside.
TEST(OpenWithoutLinks, RefusesALinkAtAnyComponent) {
  test::TempDir dir;
  const auto root = dir.path();
  std::filesystem::create_directories(root / "folder" / "inner");
  std::ofstream(root / "folder" / "inner" / "file.txt") << "text";
  std::filesystem::create_symlink(root / "folder" / "inner" / "file.txt", root / "folder" / "file-link");
  std::filesystem::create_directory_symlink(root / "folder" / "inner", root / "folder" / "inner-link");
  const std::string kLoop = "Too many levels of symbolic links (os error 40)";
  const std::string kNotFolder = "Not a directory (os error 20)";
  const struct {
    std::filesystem::path path;
    int flags;
    std::string error;  // empty: opens
  } cases[] = {
      {root / "folder" / "inner" / "file.txt", O_RDONLY, ""},
      {root / "folder" / "inner", O_RDONLY | O_DIRECTORY, ""},
      {root / "folder" / "inner" / "", O_PATH | O_DIRECTORY, ""},
      {"/", O_RDONLY | O_DIRECTORY, ""},
      {root / "folder" / "file-link", O_RDONLY, kLoop},
      {root / "folder" / "inner-link", O_RDONLY | O_DIRECTORY, kNotFolder},
      {root / "folder" / "inner-link" / "file.txt", O_RDONLY, kNotFolder},
      {root / "folder" / "missing.txt", O_RDONLY, "No such file or directory (os error 2)"},
      {root / "folder" / ".." / "folder" / "inner", O_RDONLY | O_DIRECTORY, "Invalid argument (os error 22)"},
      {"folder/inner/file.txt", O_RDONLY, "Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    auto opened = open_without_links(c.path, c.flags);
    if (c.error.empty()) {
      ASSERT_TRUE(opened.ok()) << c.path << ": " << opened.error();
      EXPECT_NE(::fcntl(opened->get(), F_GETFD) & FD_CLOEXEC, 0) << c.path;
    } else {
      ASSERT_FALSE(opened.ok()) << c.path;
      EXPECT_EQ(opened.error(), c.error) << c.path;
    }
  }
  auto file = open_without_links(root / "folder" / "inner" / "file.txt", O_RDONLY);
  ASSERT_TRUE(file.ok());
  char text[8] = {};
  EXPECT_EQ(::read(file->get(), text, sizeof text), 4);
  EXPECT_STREQ(text, "text");
}

}  // namespace
}  // namespace tessik::support
