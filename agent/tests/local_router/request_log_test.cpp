#include "local_router/request_log.h"

#include <gtest/gtest.h>

namespace tessik::local_router {
namespace {

TEST(RequestRecord, Detail) {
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

  RequestRecord abandoned{.id = "req-2-0001",
                          .model = "auto",
                          .backend = "-",
                          .route = "/v1/messages",
                          .ms = 900,
                          .ended = "client_closed"};
  EXPECT_EQ(abandoned.detail(),
            "/v1/messages model=auto backend=- status=0 attempts=0 in=? out=? ms=900 ended=client_closed");

  RequestRecord half{.input_tokens = 3, .model = "m", .backend = "b", .route = "/r", .attempts = 2, .status = 502};
  EXPECT_EQ(half.detail(), "/r model=m backend=b status=502 attempts=2 in=3 out=? ms=0");
}

}  // namespace
}  // namespace tessik::local_router
