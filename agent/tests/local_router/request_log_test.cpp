/*
 * Pins the one-line text of a finished request and the audit entry built from it. The first test
 * fixes the exact wording, including how absent values print; the second relies on that text and
 * checks how status and early ending decide success.
 */
#include "local_router/request_log.h"

#include <gtest/gtest.h>

namespace tessik::local_router {
namespace {

TEST(RequestRecord, Detail) {
  // Designated initializers must follow the order in which the fields are declared, so reordering
  // the record's fields stops these from compiling.
  RequestRecord answered{.input_tokens = 12,
                         .output_tokens = 48,
                         .id = "req-1-0000",
                         .model = "auto",
                         .backend = "ollama",
                         .route = "/v1/chat/completions",
                         .at_ms = 1,
                         .attempts = 0,
                         .ms = 850,
                         .ended = std::nullopt,
                         .status = 200};
  EXPECT_EQ(answered.detail(),
            "/v1/chat/completions model=auto backend=ollama status=200 attempts=0 in=12 out=48 ms=850");

  // Token counts and status are left unset here: unknown counts print as "?" rather than 0, while
  // the status prints as 0. The "ended" part appears only when a reason is set.
  RequestRecord abandoned{.id = "req-2-0001",
                          .model = "auto",
                          .backend = "-",
                          .route = "/v1/messages",
                          .ms = 900,
                          .ended = "client_closed"};
  EXPECT_EQ(abandoned.detail(),
            "/v1/messages model=auto backend=- status=0 attempts=0 in=? out=? ms=900 ended=client_closed");

  // The two token counts are independent, so one can be known while the other prints "?".
  RequestRecord half{.input_tokens = 3, .model = "m", .backend = "b", .route = "/r", .attempts = 2, .status = 502};
  EXPECT_EQ(half.detail(), "/r model=m backend=b status=502 attempts=2 in=3 out=? ms=0");
}

TEST(RequestRecord, AuditEntry) {
  // Success needs both a status below 400 and no early ending: 399 passes and 400 fails, while a
  // 200 whose stream broke off still counts as failed.
  const struct {
    std::uint16_t status;
    std::optional<std::string> ended;
    bool ok;
  } cases[] = {
      {200, std::nullopt, true},  {399, std::nullopt, true},    {400, std::nullopt, false},
      {502, std::nullopt, false}, {200, "stream_error", false},
  };
  for (const auto& c : cases) {
    RequestRecord request{.input_tokens = 1,
                          .output_tokens = 2,
                          .id = "req-18c-0001",
                          .model = "auto",
                          .backend = "ollama",
                          .route = "/v1/messages",
                          .at_ms = 42,
                          .attempts = 1,
                          .ms = 7,
                          .ended = c.ended,
                          .status = c.status};
    const audit::AuditEntry entry = audit_entry(request);
    EXPECT_EQ(entry.phase, audit::Phase::Done);
    EXPECT_EQ(entry.source, "local-router");
    EXPECT_EQ(entry.call_id, "req-18c-0001");
    EXPECT_EQ(entry.tool, "router_request");
    EXPECT_EQ(entry.risk, "read");
    EXPECT_EQ(entry.ok, c.ok) << c.status;
    EXPECT_EQ(entry.detail, request.detail());
    EXPECT_EQ(entry.args_sha256, "");
    // The time is the record's own, not the moment the entry is made.
    EXPECT_EQ(entry.at_ms, 42u);
  }
}

}  // namespace
}  // namespace tessik::local_router
