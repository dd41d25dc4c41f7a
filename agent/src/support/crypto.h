// Hashing, encoding and randomness over OpenSSL.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace tessik::support {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view bytes);
// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);
std::string to_hex(const std::uint8_t* bytes, std::size_t size);

// SHA-256 over data that arrives in pieces. Finishing starts the stream over,
// so one stream can hash many texts in turn without a new context each.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void update(std::string_view bytes);
  Sha256Digest finish();
  std::string finish_hex();

 private:
  void* ctx_;
};

// Standard Base64 with padding.
std::string base64_encode(std::string_view bytes);
// Strict decoding of the standard alphabet with padding; no value when the
// text is not Base64.
std::optional<std::string> base64_decode(std::string_view text);

// Compares without an early exit on the first differing byte; only the
// lengths may leak.
bool constant_time_equal(std::string_view a, std::string_view b);

// Bytes from the system's secure generator, or the generator's error text.
Result<std::string> try_random_bytes(std::size_t count);
// The same for callers that cannot go on without them: aborts if the
// generator cannot deliver, since nothing secret may be made from weak
// randomness.
std::string random_bytes(std::size_t count);
// Random ASCII letters and digits.
std::string random_alnum(std::size_t count);

}  // namespace tessik::support
