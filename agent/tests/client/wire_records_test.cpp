/*
 * Checks how server answers are decoded into typed records, and how an approval is written back as
 * JSON. Each case passes literal JSON through `read_text`, which either fills the whole record or
 * fails. Keys the records do not know are ignored, while missing, repeated or wrongly typed ones
 * make the read fail.
 */
#include "client/wire_records.h"

#include <gtest/gtest.h>

#include "support/json_write.h"

namespace tessik::client {
namespace {

using support::json::read_text;

TEST(WireRecords, PairingPollCases) {
  auto pending = read_text<PairingPoll>(R"({"status":"pending","retryAfter":2,"note":"x"})");
  ASSERT_TRUE(pending) << pending.error();
  EXPECT_EQ(pending->status, PairingPoll::Status::Pending);
  // The approval details are an optional part that stays empty for a pending poll.
  EXPECT_FALSE(pending->approved);

  auto expired = read_text<PairingPoll>(R"({"status":"expired"})");
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->status, PairingPoll::Status::Expired);
  auto consumed = read_text<PairingPoll>(R"({"status":"consumed"})");
  ASSERT_TRUE(consumed);
  EXPECT_EQ(consumed->status, PairingPoll::Status::Consumed);

  // The status comes second here, so the reader cannot depend on it being the first key.
  auto approved = read_text<PairingPoll>(
      R"({"deviceId":"d1","status":"approved","workspaceId":"w1","deviceToken":"t1","extra":null})");
  ASSERT_TRUE(approved) << approved.error();
  EXPECT_EQ(approved->status, PairingPoll::Status::Approved);
  ASSERT_TRUE(approved->approved);
  EXPECT_EQ(approved->approved->device_id, "d1");
  EXPECT_EQ(approved->approved->workspace_id, "w1");
  EXPECT_EQ(approved->approved->device_token, "t1");
}

TEST(WireRecords, UndecodablePairingPolls) {
  // Each text is valid JSON, so the refusals come from the record's own rules. A repeated status
  // is refused instead of letting one of the two values win.
  const char* bad[] = {
      R"({"status":"approved","deviceId":"d","workspaceId":"w"})",  // no token
      R"({"status":"revoked"})",
      R"({"status":"Pending"})",  // case matters
      R"({"state":"pending"})",
      R"({"status":null})",
      R"({"status":"pending","status":"expired"})",
      R"(["pending"])",
      R"("pending")",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_text<PairingPoll>(text));
  }
}

TEST(WireRecords, ClaimReplies) {
  auto empty = read_text<std::vector<DeviceToolCall>>("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  auto calls = read_text<std::vector<DeviceToolCall>>(
      R"([{"id":"c1","tool":"read_clipboard","risk":"read","args":null,"createdAt":"x"},
          {"id":"c2","tool":"list_directory","risk":"read","args":{"path":"/tmp","depth":[1,{"a":true}]}}])");
  ASSERT_TRUE(calls) << calls.error();
  ASSERT_EQ(calls->size(), 2u);
  EXPECT_EQ((*calls)[0].id, "c1");
  // `args` must be present but may be null; the reply further down that leaves it out is refused.
  EXPECT_TRUE((*calls)[0].args.is_null());
  // Arguments are kept as a JSON value with their nesting intact, because their shape depends on
  // the tool.
  EXPECT_EQ((*calls)[1].args, nlohmann::json::parse(R"({"path":"/tmp","depth":[1,{"a":true}]})"));

  // One element without "args" spoils the whole reply.
  EXPECT_FALSE(read_text<std::vector<DeviceToolCall>>(
      R"([{"id":"c1","tool":"t","risk":"read","args":{}},{"id":"c2","tool":"t","risk":"read"}])"));
  // A number is not converted to text for `id`.
  EXPECT_FALSE(read_text<std::vector<DeviceToolCall>>(R"([{"id":1,"tool":"t","risk":"read","args":{}}])"));
  EXPECT_FALSE(read_text<std::vector<DeviceToolCall>>(R"({"calls":[]})"));
}

TEST(WireRecords, PendingApprovalIsWrittenBackWithExpiryAlwaysPresent) {
  auto approvals = read_text<std::vector<PendingApproval>>(
      R"([{"id":"a1","tool":"read_clipboard","risk":"read","args":{"z":1,"a":2}},
          {"id":"a2","tool":"t","risk":"write","args":[],"expiresAt":null},
          {"id":"a3","tool":"t","risk":"write","args":"x","expiresAt":"2030-01-01T00:00:00Z"}])");
  ASSERT_TRUE(approvals) << approvals.error();
  ASSERT_EQ(approvals->size(), 3u);
  // The record's own keys keep a fixed order, while the keys inside `args` come out sorted: z, a
  // was read and a, z is written. The missing expiry is written as null.
  EXPECT_EQ(support::json::compact(to_json((*approvals)[0])),
            R"({"id":"a1","tool":"read_clipboard","risk":"read","args":{"a":2,"z":1},"expiresAt":null})");
  // An explicit null reads the same as a missing expiry.
  EXPECT_FALSE((*approvals)[1].expires_at);
  EXPECT_EQ(support::json::compact(to_json((*approvals)[2])),
            R"({"id":"a3","tool":"t","risk":"write","args":"x","expiresAt":"2030-01-01T00:00:00Z"})");
  EXPECT_FALSE(read_text<std::vector<PendingApproval>>(R"([{"id":"a1","tool":"t","risk":"read"}])"));
}

TEST(WireRecords, StoredImageNumbersMustFit) {
  auto stored = read_text<StoredImage>(
      R"({"imageId":"img-1","mediaType":"image/png","width":1280,"height":800,"byteSize":5000000000})");
  ASSERT_TRUE(stored) << stored.error();
  // 5,000,000,000 is above the 32-bit maximum of 4,294,967,295, so the byte size needs a wider
  // type than the width.
  EXPECT_EQ(stored->byte_size, 5'000'000'000u);
  // 4294967296 is one more than 32 unsigned bits can hold. It must be refused, since wrapping
  // would turn it into a width of 0; likewise -1 below must not wrap to a huge width.
  EXPECT_FALSE(
      read_text<StoredImage>(R"({"imageId":"i","mediaType":"image/png","width":4294967296,"height":1,"byteSize":1})"));
  EXPECT_FALSE(read_text<StoredImage>(R"({"imageId":"i","mediaType":"image/png","width":-1,"height":1,"byteSize":1})"));
  EXPECT_FALSE(read_text<StoredImage>(R"({"imageId":"i","mediaType":"image/png","width":1,"height":1})"));
}

}  // namespace
}  // namespace tessik::client
