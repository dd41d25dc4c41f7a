/*
 * Checks that the preview of a file write agrees with the write itself. Each case is run through
 * both with the same arguments and policy, in a temporary set of allowed and outside folders, and
 * the preview's path, sizes and refusal are held against what the writing tool then does or says.
 * A second test fixes the JSON form in which a preview is handed on.
 */
#include "tools/files.h"

#include <gtest/gtest.h>

#include "tools/file_tools_fixture.h"

namespace tessik::tools::files {
namespace {

using nlohmann::json;
using test::FileToolsTest;

// Keeps the path as spelled, with its dots, so that the tools and not this helper have to deal
// with them.
json write_args(const std::filesystem::path& path, const std::string& content) {
  return {{"path", path.string()}, {"content", content}};
}

// Each call is previewed, then written: what the preview said is what the
// tool did, the file it replaced as big as the preview said, and a refusal
// the preview gave is the tool's own sentence.
TEST_F(FileToolsTest, APreviewTellsWhatTheWriteThenDoes) {
  write(allowed / "notes.txt", "twelve bytes");
  std::filesystem::create_directories(allowed / "folder");
  std::filesystem::create_symlink(outside / "secret.txt", allowed / "link.txt");
  // One byte over the limit, the smallest size that must be refused.
  const std::string big(kMaxFileBytes + 1, 'x');
  const std::string target_of_dots = (allowed / "new.txt").string();
  // Cases run in order on the same folders and really write, so a new case must not rely on a file
  // that an earlier one replaced. When several reasons apply, one is given: oversized content
  // bound for an outside folder is refused for its size. Refused cases report no size to replace.
  const struct {
    const char* what;
    json args;
    std::optional<std::string> path;
    std::optional<std::uint64_t> replaces;
    std::optional<std::string> refusal;
  } cases[] = {
      {"a path through '..'", write_args(allowed / "sub" / ".." / "new.txt", "hi"), std::nullopt, std::nullopt,
       "path must not contain '..'"},
      {"a new file, its path made whole", write_args(allowed / "." / "new.txt", "hi"), target_of_dots,
       std::nullopt, std::nullopt},
      {"an existing file", write_args(allowed / "notes.txt", "hi"), (allowed / "notes.txt").string(), 12,
       std::nullopt},
      {"outside the allowed folders", write_args(outside / "secret.txt", "hi"), (outside / "secret.txt").string(),
       std::nullopt, "path is outside the folders allowed on this Mac"},
      {"through a link", write_args(allowed / "link.txt", "hi"), (allowed / "link.txt").string(), std::nullopt,
       "refusing to write through a symbolic link"},
      {"a folder", write_args(allowed / "folder", "hi"), (allowed / "folder").string(), std::nullopt,
       "path is a folder"},
      {"a missing parent", write_args(allowed / "nowhere" / "a.txt", "hi"),
       (allowed / "nowhere" / "a.txt").string(), std::nullopt,
       "parent folder does not exist or is not accessible"},
      {"too much content, wherever it goes", write_args(outside / "big.txt", big), (outside / "big.txt").string(),
       std::nullopt, "content is larger than 1000000 bytes"},
      {"arguments that do not read", {{"path", "/tmp/a"}}, std::nullopt, std::nullopt,
       "invalid arguments: missing field `content`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Has to come before the write: notes.txt holds 12 bytes now and 2 afterwards, so a later
    // preview would report 2.
    const auto preview = preview_write(c.args, *policy);
    // Cases without an expected path leave it unchecked; the size and the refusal are compared for
    // every case.
    if (c.path) {
      EXPECT_EQ(preview.path, c.path);
    }
    EXPECT_EQ(preview.replaces_bytes, c.replaces);
    EXPECT_EQ(preview.refusal, c.refusal);

    const auto wrote = write_text_file(c.args, *policy);
    if (preview.refusal) {
      EXPECT_EQ(wrote.error(), *preview.refusal);
    } else {
      ASSERT_TRUE(wrote.ok()) << wrote.error();
      // The sentence is built from the preview's own numbers, so for the content hi it must read 2
      // bytes and name the path the preview made whole.
      EXPECT_EQ(*wrote, fmt::format("Wrote {} bytes to {}", *preview.content_bytes, *preview.path));
    }
  }
  expect_outside_untouched();
}

TEST_F(FileToolsTest, APreviewReadsAsThePagesReadIt) {
  const auto path = (allowed / "out.txt").string();
  // The content is one letter but two bytes in UTF-8, so the count is of bytes and not of
  // characters. Passing an array also shows that fields may come by position.
  EXPECT_EQ(to_json(preview_write(json::array({path, "é"}), *policy)).dump(),
            fmt::format(R"({{"path":"{}","contentBytes":2,"replacesBytes":null,"refusal":null}})", path));
  // With unreadable arguments the other fields stay in the object as null, so a reader finds the
  // same keys in both outcomes.
  EXPECT_EQ(to_json(preview_write(nullptr, *policy)).dump(),
            R"({"path":null,"contentBytes":null,"replacesBytes":null,"refusal":"invalid arguments: invalid type: null, expected struct WriteArgs"})");
}

}  // namespace
}  // namespace tessik::tools::files
