// What verifying the audit log found.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tessik::audit {

// The first break in the chain.
struct AuditTamper {
  std::uint64_t line = 0;  // counted from 1; 0 when the file cannot be read
  std::string reason{};

  bool operator==(const AuditTamper&) const = default;
};

struct AuditStatus {
  std::uint64_t entries = 0;  // lines found at open plus lines appended since
  bool verified = false;
  std::optional<AuditTamper> tamper{};
  std::optional<std::string> last_write_error{};  // of the latest append, if it failed
  std::string head_sha256{};                      // hash of the last line written

  bool operator==(const AuditStatus&) const = default;
};

// {"line", "reason"}
nlohmann::ordered_json to_json(const AuditTamper& tamper);
// {"entries", "verified", "tamper", "lastWriteError", "headSha256"}
nlohmann::ordered_json to_json(const AuditStatus& status);

}  // namespace tessik::audit
