/*
 * Keeps pending approvals in a map by id, each as hashes of the approved call and an expiry time
 * rather than the arguments themselves. `approve` records the hashes; `consume` takes the entry
 * out, hashes the presented call in the same way and accepts it only if the hashes agree. Callers
 * must pass times from one clock, because expiry is a plain comparison with the time given.
 */
#include "approvals/approval_ledger.h"

#include <limits>

#include "approvals/call_hash.h"
#include "support/json_write.h"
#include "support/text.h"

namespace tessik::approvals {

namespace {

constexpr std::size_t kMaxIdChars = 128;

bool valid_id(std::string_view id) {
  return !id.empty() && support::is_utf8(id) && support::count_chars(id) <= kMaxIdChars &&
         !support::has_control_char(id);
}

// Stops at the maximum instead of wrapping round to a small time that would already have passed.
// With the lifetime of 900000 ms, a time of 1000000 gives 1900000.
std::uint64_t expiry_after(std::uint64_t now_ms) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  return now_ms > kMax - kApprovalLifetimeMs ? kMax : now_ms + kApprovalLifetimeMs;
}

}  // namespace

nlohmann::ordered_json to_json(const ApprovalReceipt& receipt) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["approvalId"] = receipt.approval_id;
  out["expiresAtMs"] = receipt.expires_at_ms;
  out["argsSha256"] = receipt.args_sha256;
  out["scriptSha256"] = receipt.script_sha256 ? nlohmann::ordered_json(*receipt.script_sha256) : nullptr;
  return out;
}

std::string reply_body(const ApprovalReceipt& receipt) { return support::json::compact(to_json(receipt)); }

Result<ApprovalReceipt> ApprovalLedger::approve(std::string_view id, std::string_view tool, const nlohmann::json& args,
                                                std::uint64_t now_ms) {
  if (!valid_id(id)) return fail("approval id must be 1-128 printable characters");
  // An approval counts as expired at its exact expiry time, here as in `consume` and `holds`.
  std::erase_if(approvals_, [&](const auto& entry) { return entry.second.expires_at_ms <= now_ms; });
  const std::string key(id);
  if (approvals_.contains(key)) return fail("an approval with this id is already pending");
  if (approvals_.size() >= kMaxPendingApprovals) return fail("too many pending approvals");

  Approval approval{call_hash(tool, args), script_hash(tool, args), expiry_after(now_ms)};
  ApprovalReceipt receipt{key, approval.expires_at_ms, approval.call_hash, approval.script_hash};
  approvals_.emplace(key, std::move(approval));
  return receipt;
}

Status ApprovalLedger::consume(std::string_view id, std::string_view tool, const nlohmann::json& args,
                               std::uint64_t now_ms) {
  // The node owns the entry taken out of the map, so the reference to it below stays valid until
  // the function returns.
  auto node = approvals_.extract(std::string(id));
  if (node.empty()) return fail("no pending approval with this id (it may be used, expired or never recorded)");
  const Approval& approval = node.mapped();
  if (approval.expires_at_ms <= now_ms) return fail("the approval expired; ask the user again");
  // The script is compared on its own first so the user learns that the
  // script itself changed, which matters more than any other argument.
  if (script_hash(tool, args) != approval.script_hash) return fail("the script changed after it was approved");
  // Also catches what the script hash leaves out: the script is trimmed before it is hashed there,
  // so an added trailing space passes the check above and fails here.
  if (call_hash(tool, args) != approval.call_hash) return fail("this call differs from the one the user approved");
  return {};
}

bool ApprovalLedger::holds(std::string_view id, std::uint64_t now_ms) const {
  const auto found = approvals_.find(std::string(id));
  return found != approvals_.end() && found->second.expires_at_ms > now_ms;
}

bool ApprovalLedger::withdraw(std::string_view id) { return approvals_.erase(std::string(id)) > 0; }

std::size_t ApprovalLedger::clear() {
  const std::size_t dropped = approvals_.size();
  approvals_.clear();
  return dropped;
}

}  // namespace tessik::approvals
