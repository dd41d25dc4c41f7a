#include <gtest/gtest.h>

#include "support/crypto.h"
#include "support/date_time.h"
#include "support/time.h"

namespace tessik::support {
namespace {

TEST(Crypto, Sha256KnownValues) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256Stream s;
  s.update("a");
  s.update("bc");
  EXPECT_EQ(s.finish_hex(), sha256_hex("abc"));
  // Finishing starts the stream over.
  s.update("de");
  EXPECT_EQ(s.finish(), sha256("de"));
  EXPECT_EQ(s.finish_hex(), sha256_hex(""));
}

TEST(Crypto, Base64RoundTripAndRefusals) {
  for (const std::string& bytes :
       std::vector<std::string>{"", "f", "fo", "foo", "foob", std::string("\0\xff\x10", 3)}) {
    auto decoded = base64_decode(base64_encode(bytes));
    ASSERT_TRUE(decoded) << bytes;
    EXPECT_EQ(*decoded, bytes);
  }
  EXPECT_EQ(base64_encode("foob"), "Zm9vYg==");
  for (const char* bad : {"Zm9", "Zm9v!A==", "Z===", "Zm=v"}) EXPECT_FALSE(base64_decode(bad)) << bad;
}

TEST(Crypto, ConstantTimeEqualAndRandom) {
  EXPECT_TRUE(constant_time_equal("secret", "secret"));
  EXPECT_FALSE(constant_time_equal("secret", "secreT"));
  EXPECT_FALSE(constant_time_equal("secret", "secrets"));
  EXPECT_EQ(random_bytes(32).size(), 32u);
  const auto a = random_alnum(40);
  EXPECT_EQ(a.size(), 40u);
  EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos);
  EXPECT_NE(a, random_alnum(40));
}

TEST(Time, Rfc3339) {
  EXPECT_EQ(format_rfc3339(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(format_rfc3339(1709622489123), "2024-03-05T07:08:09.123Z");
  EXPECT_EQ(format_rfc3339(1709622489123, SecondsFormat::Seconds), "2024-03-05T07:08:09Z");
  EXPECT_EQ(format_rfc3339(-1), "1969-12-31T23:59:59.999Z");
  // The one reader of RFC 3339 texts (support/date_time.h).
  const auto epoch_ms = [](std::string_view text) -> std::optional<std::int64_t> {
    const auto time = parse_rfc3339(text);
    if (!time) return std::nullopt;
    return time->seconds * 1000 + time->nanos / 1'000'000;
  };
  EXPECT_EQ(epoch_ms("2024-03-05T07:08:09.123Z"), 1709622489123);
  EXPECT_EQ(epoch_ms("2024-03-05T09:08:09+02:00"), 1709622489000);
  EXPECT_EQ(parse_rfc3339("2024-03-05T09:08:09+02:00")->offset, 7200);
  EXPECT_FALSE(parse_rfc3339("2024-03-05 07:08"));
  EXPECT_FALSE(parse_rfc3339("2024-13-05T07:08:09Z"));
  EXPECT_FALSE(parse_rfc3339("2024-02-30T07:08:09Z"));
  EXPECT_EQ(format_rfc3339(*parse_rfc3339("2024-03-05T09:08:09.5+02:00")), "2024-03-05T09:08:09.500+02:00");
}

}  // namespace
}  // namespace tessik::support

namespace tessik::support {
namespace {

TEST(Time, MonotonicClockStartsAtZeroAndNeverGoesBack) {
  MonotonicClock clock;
  const auto first = clock.now_ms();
  EXPECT_LT(first, 1000u);  // counted from the clock's creation, not from the epoch
  EXPECT_GE(clock.now_ms(), first);
}

}  // namespace
}  // namespace tessik::support
