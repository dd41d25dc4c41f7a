#include "voice/speech/model_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/files.h"

namespace tessik::voice::speech {

namespace {

// The largest tokens table read whole (Whisper's is about 800 KiB).
constexpr std::size_t kMaxTokensBytes = 16 * 1024 * 1024;
// No ONNX model that this system loads is smaller.
constexpr std::uintmax_t kMinOnnxBytes = 1024;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Result<std::string> read_prefix(const std::filesystem::path& path, std::size_t limit) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return fail("{}: {}", path.string(), support::system_error_text(errno));
  auto bytes = support::read_up_to(file.fd, limit);
  if (!bytes) return fail("{}: {}", path.string(), bytes.error());
  return std::move(*bytes);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Status check_plain_file(const std::filesystem::path& path, std::uintmax_t min_bytes) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) return fail("{} is missing", path.string());
  if (!std::filesystem::is_regular_file(status)) return fail("{} is not a file", path.string());
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return fail("{}: {}", path.string(), support::system_error_text(ec.value()));
  if (size < min_bytes) return fail("{} is too small to be a model file ({} bytes)", path.string(), size);
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return fail("{}: {}", path.string(), support::system_error_text(errno));
  return {};
}

Status check_onnx_file(const std::filesystem::path& path) {
  TESSIK_TRY(check_plain_file(path, kMinOnnxBytes));
  const auto head = TESSIK_TRY(read_prefix(path, 16));
  // A serialized model begins with its format version: protobuf field 1 as a
  // small varint (0x08, then a version the runtime knows).
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(head[i]); };
  if (head.size() < 2 || byte(0) != 0x08 || byte(1) == 0 || byte(1) > 32)
    return fail("{} is not an ONNX model", path.string());
  return {};
}

Status check_tokens_file(const std::filesystem::path& path) {
  TESSIK_TRY(check_plain_file(path, 2));
  const auto text = TESSIK_TRY(read_prefix(path, kMaxTokensBytes));
  if (text.size() > kMaxTokensBytes) return fail("{} is too large to be a tokens file", path.string());
  std::size_t line_number = 0;
  std::size_t lines = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (line.find('\0') != std::string_view::npos) return fail("{} is not a tokens file", path.string());
    // "<token> <number>": the token may itself be a blank.
    std::size_t digits = 0;
    while (digits < line.size() && is_digit(line[line.size() - 1 - digits])) ++digits;
    const bool separated = digits > 0 && digits <= 9 && line.size() > digits &&
                           (line[line.size() - 1 - digits] == ' ' || line[line.size() - 1 - digits] == '\t');
    if (!separated) return fail("{} is not a tokens file (line {})", path.string(), line_number);
    ++lines;
  }
  if (lines == 0) return fail("{} is not a tokens file", path.string());
  return {};
}

}  // namespace tessik::voice::speech
