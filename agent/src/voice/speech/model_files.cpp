/*
 * Judges from size and leading bytes whether a file can be an ONNX model or a tokens table, and
 * lists a model's inputs without an ONNX library. The checks build on one another:
 * check_plain_file runs first, check_onnx_file adds a look at the first bytes, and
 * onnx_graph_inputs then walks the protocol-buffer encoding with ProtoFields. The walkers hand out
 * views into the string that was read, so that string has to outlive them.
 */
#include "voice/speech/model_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "support/files.h"

namespace tessik::voice::speech {

namespace {

// The largest tokens table read whole (Whisper's is about 800 KiB).
constexpr std::size_t kMaxTokensBytes = 16 * 1024 * 1024;
// No ONNX model that this system loads is smaller.
constexpr std::uintmax_t kMinOnnxBytes = 1024;
// The most of a model read whole to find its inputs.
constexpr std::size_t kMaxInputsScanBytes = 64 * 1024 * 1024;

// Closes the descriptor on each return path; -1 marks a failed open and is left alone. A copy
// would close the same descriptor twice, so keep a single owner.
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

// The fields of one protocol-buffer message, in order. A malformed message
// ends the walk with `failed` set.
class ProtoFields {
 public:
  explicit ProtoFields(std::string_view bytes) : rest_(bytes) {}

  struct Field {
    std::uint64_t number = 0;
    std::string_view bytes;  // length-delimited fields only
  };

  // Returns nothing both at the normal end and on damage, so a caller that must tell them apart
  // looks at `failed` after its loop.
  std::optional<Field> next() {
    if (rest_.empty() || failed) return std::nullopt;
    const auto key = varint();
    if (!key) return std::nullopt;
    // The key packs the field number above a three-bit wire type: 0x3a is 58, so the number is 58
    // >> 3 = 7 and the type 58 & 7 = 2, length-delimited.
    Field field{*key >> 3, {}};
    switch (*key & 7) {
      case 0:
        if (!varint()) return std::nullopt;
        return field;
      case 1:
        return skip(8) ? std::optional(field) : std::nullopt;
      case 5:
        return skip(4) ? std::optional(field) : std::nullopt;
      case 2: {
        const auto length = varint();
        // Compared at 64 bits before the cast to size_t, so a huge length cannot shrink into a
        // plausible one.
        if (!length || *length > rest_.size()) return fail();
        field.bytes = rest_.substr(0, std::size_t(*length));
        rest_.remove_prefix(std::size_t(*length));
        return field;
      }
      default:
        return fail();
    }
  }

  bool failed = false;

 private:
  std::optional<Field> fail() {
    failed = true;
    return std::nullopt;
  }
  // Seven bits per byte, lowest group first, with the high bit set while more follow: 0xac 0x02
  // gives 44 + (2 << 7) = 300. Running out of bytes, or ten bytes without a last one, counts as
  // damage.
  std::optional<std::uint64_t> varint() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64 && !rest_.empty(); shift += 7) {
      const auto byte = static_cast<unsigned char>(rest_.front());
      rest_.remove_prefix(1);
      value |= std::uint64_t(byte & 0x7f) << shift;
      if (byte < 0x80) return value;
    }
    failed = true;
    return std::nullopt;
  }
  bool skip(std::size_t n) {
    if (rest_.size() < n) return !(failed = true);
    rest_.remove_prefix(n);
    return true;
  }

  std::string_view rest_;
};

// The first length-delimited field `number` of a message.
std::optional<std::string_view> first_field(std::string_view message, std::uint64_t number) {
  // A message that breaks before the field turns up gives nothing, the same as one that lacks it.
  ProtoFields fields(message);
  while (auto f = fields.next())
    if (f->number == number) return f->bytes;
  return std::nullopt;
}

}  // namespace

Status check_plain_file(const std::filesystem::path& path, std::uintmax_t min_bytes) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) return fail("{} is missing", path.string());
  if (!std::filesystem::is_regular_file(status)) return fail("{} is not a file", path.string());
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return fail("{}: {}", path.string(), support::system_error_text(ec.value()));
  if (size < min_bytes) return fail("{} is too small to be a model file ({} bytes)", path.string(), size);
  // Opening the file is the test of read permission; the descriptor closes again on return.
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
  // The size test stands first because byte() indexes without a bounds check.
  if (head.size() < 2 || byte(0) != 0x08 || byte(1) == 0 || byte(1) > 32)
    return fail("{} is not an ONNX model", path.string());
  return {};
}

Result<std::vector<std::string>> onnx_graph_inputs(const std::filesystem::path& path) {
  TESSIK_TRY(check_onnx_file(path));
  // Asks for one byte beyond the limit, so that an oversized file shows as a string longer than
  // the limit instead of passing for a complete one.
  const auto bytes = TESSIK_TRY(read_prefix(path, kMaxInputsScanBytes + 1));
  if (bytes.size() > kMaxInputsScanBytes) return fail("{} is too large to read its inputs", path.string());
  // ModelProto.graph is field 7; GraphProto.input field 11 and its
  // initializer (the weights) field 5; a value's or tensor's name is field 1
  // of ValueInfoProto and field 8 of TensorProto.
  ProtoFields model(bytes);
  std::optional<std::string_view> graph;
  // Stops at the first graph, so `failed` below speaks for the bytes up to its end and not for
  // what follows.
  while (auto f = model.next()) {
    if (f->number != 7) continue;
    graph = f->bytes;
    break;
  }
  if (model.failed) return fail("{} is not an ONNX model (damaged)", path.string());
  if (!graph) return fail("{} is not an ONNX model (no graph)", path.string());
  std::vector<std::string> inputs, weights;
  ProtoFields fields(*graph);
  while (auto f = fields.next()) {
    if (f->number == 11) {
      if (auto name = first_field(f->bytes, 1)) inputs.emplace_back(*name);
    } else if (f->number == 5) {
      if (auto name = first_field(f->bytes, 8)) weights.emplace_back(*name);
    }
  }
  if (fields.failed) return fail("{} is not an ONNX model (damaged)", path.string());
  // Done after the walk because weights may be encoded before or after the inputs they match. The
  // remaining inputs keep their order.
  std::erase_if(inputs, [&](const std::string& input) {
    return std::find(weights.begin(), weights.end(), input) != weights.end();
  });
  return inputs;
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
    // Blank lines count too, so the number in the message matches what a text editor shows.
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (line.find('\0') != std::string_view::npos) return fail("{} is not a tokens file", path.string());
    // "<token> <number>": the token may itself be a blank.
    std::size_t digits = 0;
    while (digits < line.size() && is_digit(line[line.size() - 1 - digits])) ++digits;
    // The character before the trailing digits must be a blank or tab: "ab 50" passes, "ab50"
    // fails, and so does a bare "50". Nine digits at most keep the number within a signed 32-bit
    // integer.
    const bool separated = digits > 0 && digits <= 9 && line.size() > digits &&
                           (line[line.size() - 1 - digits] == ' ' || line[line.size() - 1 - digits] == '\t');
    if (!separated) return fail("{} is not a tokens file (line {})", path.string(), line_number);
    ++lines;
  }
  if (lines == 0) return fail("{} is not a tokens file", path.string());
  return {};
}

}  // namespace tessik::voice::speech
