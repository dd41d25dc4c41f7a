// Single-use approvals that prove the user's consent to one exact call made
// from the application's own pages. The caller supplies every time; the ledger
// reads no clock and has no lock of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace tessik::approvals {

// How long an approval stays usable.
inline constexpr std::uint64_t kApprovalLifetimeMs = 15 * 60 * 1000;
// At most this many approvals wait at once.
inline constexpr std::size_t kMaxPendingApprovals = 256;

struct Approval {
  std::string call_hash{};
  std::optional<std::string> script_hash{};  // the script tools only
  std::uint64_t expires_at_ms = 0;
};

// What the page gets back when it records an approval.
struct ApprovalReceipt {
  std::string approval_id{};
  std::uint64_t expires_at_ms = 0;
  std::string args_sha256{};
  std::optional<std::string> script_sha256{};

  bool operator==(const ApprovalReceipt&) const = default;
};

// {"approvalId", "expiresAtMs", "argsSha256", "scriptSha256"} in that order.
nlohmann::ordered_json to_json(const ApprovalReceipt& receipt);
// The same as compact JSON: the reply to the page.
std::string reply_body(const ApprovalReceipt& receipt);

class ApprovalLedger {
 public:
  // Records the user's approval of one call under an id the page chose.
  // Expired approvals are dropped first, so they neither block the id nor
  // count towards the limit.
  Result<ApprovalReceipt> approve(std::string_view id, std::string_view tool, const nlohmann::json& args,
                                  std::uint64_t now_ms);

  // Uses up the approval with this id for the call presented. The id is gone
  // afterwards whatever the outcome, so a refused attempt cannot be retried.
  Status consume(std::string_view id, std::string_view tool, const nlohmann::json& args, std::uint64_t now_ms);

  // Whether an approval that has not expired waits under this id.
  bool holds(std::string_view id, std::uint64_t now_ms) const;

  // Drops the approval with this id, expired or not, without using it for a
  // call: its call will not run. True when there was one.
  bool withdraw(std::string_view id);

  // Drops every pending approval (the kill switch turned on); gives how many.
  std::size_t clear();

  std::size_t pending() const { return approvals_.size(); }

 private:
  std::unordered_map<std::string, Approval> approvals_;
};

}  // namespace tessik::approvals
