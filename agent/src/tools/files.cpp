#include "tools/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "support/files.h"
#include "support/open_without_links.h"
#include "support/text.h"
#include "tools/arguments.h"

namespace tessik::tools::files {

namespace {

std::string system_text(int error_number) { return support::system_error_text(error_number); }

template <typename T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// A folder's entry names, a folder's name with "/" appended. The entry's own
// type decides: a symbolic link is never followed, whatever it points to.
Result<std::vector<std::string>> entry_names(const std::filesystem::path& folder) {
  auto opened = support::open_without_links(folder, O_RDONLY | O_DIRECTORY);
  if (!opened) return fail("cannot list folder: {}", opened.error());
  DIR* dir = ::fdopendir(opened->get());
  if (!dir) return fail("cannot list folder: {}", system_text(errno));
  opened->release();  // the listing owns it now
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) break;  // the end, or an entry that cannot be read: what was read stands
    const std::string_view raw(entry->d_name);
    if (raw == "." || raw == "..") continue;
    bool is_folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      is_folder = ::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
    }
    std::string name = support::decode_utf8_lossy(raw);
    if (is_folder) name += '/';
    names.push_back(std::move(name));
  }
  ::closedir(dir);
  return names;
}

// Reads at most `limit + 1` bytes, so a file that grew past the limit since
// its size was looked at is still caught.
Result<std::string> read_bounded(const std::filesystem::path& path, std::size_t limit) {
  // No blocking on a FIFO that replaced the file meanwhile.
  auto fd = support::open_without_links(path, O_RDONLY | O_NONBLOCK);
  if (!fd) return fail("cannot read file: {}", fd.error());
  struct stat info {};
  if (::fstat(fd->get(), &info) != 0) return fail("cannot read file: {}", system_text(errno));
  if (!S_ISREG(info.st_mode)) return fail("path is not a file");
  auto bytes = support::read_up_to(fd->get(), limit);
  if (!bytes) return fail("cannot read file: {}", bytes.error());
  if (bytes->size() > limit) return fail("file is larger than {} bytes", limit);
  return bytes;
}

}  // namespace

Result<std::string> list_directory(const nlohmann::json& args, const policy::Policy& folders) {
  const auto parsed = TESSIK_TRY(parse<PathArgs>(args));
  const auto folder = TESSIK_TRY(folders.resolve_existing(parsed.path));
  auto names = TESSIK_TRY(entry_names(folder));
  std::sort(names.begin(), names.end());  // std::string compares bytes as unsigned

  const std::size_t total = names.size();
  if (total == 0) return std::string("(empty folder)");
  std::string out;
  for (std::size_t i = 0; i < std::min(total, kMaxListedEntries); ++i) {
    if (i) out += '\n';
    out += names[i];
  }
  if (total > kMaxListedEntries) out += fmt::format("\n\u2026 and {} more", total - kMaxListedEntries);
  return out;
}

Result<std::string> read_text_file(const nlohmann::json& args, const policy::Policy& folders) {
  const auto parsed = TESSIK_TRY(parse<PathArgs>(args));
  const auto path = TESSIK_TRY(folders.resolve_existing(parsed.path));
  // The canonical path has no link: one that appears now was swapped in.
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return fail("cannot read file: {}", system_text(errno));
  if (!S_ISREG(info.st_mode)) return fail("path is not a file");
  if (static_cast<std::uint64_t>(info.st_size) > kMaxFileBytes)
    return fail("file is larger than {} bytes", kMaxFileBytes);
  auto bytes = TESSIK_TRY(read_bounded(path, kMaxFileBytes));
  if (!support::is_utf8(bytes)) return fail("file is not UTF-8 text");
  return bytes;
}

Result<WritePlan> plan_write(const nlohmann::json& args, const policy::Policy& folders) {
  auto parsed = TESSIK_TRY(parse<WriteArgs>(args));
  if (parsed.content.size() > kMaxFileBytes) return fail("content is larger than {} bytes", kMaxFileBytes);
  auto target = TESSIK_TRY(folders.resolve_for_write(parsed.path));
  return WritePlan{std::move(target), std::move(parsed.content)};
}

Result<std::string> write_text_file(const nlohmann::json& args, const policy::Policy& folders) {
  const auto [target, content] = TESSIK_TRY(plan_write(args, folders));
  // The checked folder itself, whatever its path leads to by now.
  auto folder = support::open_without_links(target.parent_path(), O_PATH | O_DIRECTORY);
  if (!folder) return fail("cannot write file: {}", folder.error());
  const auto failure = support::replace_file_in(folder->get(), target.filename().native(), content,
                                                {.temp_prefix = ".tessik-", .mode = 0600});
  if (failure) {
    if (failure->stage == support::ReplaceStage::NoParent) return fail("invalid path");
    return fail("cannot write file: {}", failure->system_text);
  }
  return fmt::format("Wrote {} bytes to {}", content.size(), support::decode_utf8_lossy(target.native()));
}

WritePreview preview_write(const nlohmann::json& args, const policy::Policy& folders) {
  WritePreview preview;
  if (auto given = parse<WriteArgs>(args)) {
    preview.path = support::decode_utf8_lossy(given->path);
    preview.content_bytes = given->content.size();
  }
  auto plan = plan_write(args, folders);
  if (!plan) {
    preview.refusal = plan.error();
    return preview;
  }
  preview.path = support::decode_utf8_lossy(plan->target.native());
  // The target itself, not where a link would lead: the tool refuses links.
  struct stat info {};
  if (::lstat(plan->target.c_str(), &info) == 0) preview.replaces_bytes = static_cast<std::uint64_t>(info.st_size);
  return preview;
}

nlohmann::ordered_json to_json(const WritePreview& preview) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["path"] = or_null(preview.path);
  out["contentBytes"] = or_null(preview.content_bytes);
  out["replacesBytes"] = or_null(preview.replaces_bytes);
  out["refusal"] = or_null(preview.refusal);
  return out;
}

}  // namespace tessik::tools::files
