// TESSIK_CO_TRY inside coroutines with values that own memory: each value is
// made and destroyed exactly once, along the success path and every early
// return, in the shapes the code uses (kept across a suspension, discarded,
// passed on inside a larger expression, the last step of a co_return). Run
// under AddressSanitizer, a value destroyed twice would also be reported
// there as a double free of its strings.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "support/async.h"
#include "support/result.h"
#include "test_support/run_async.h"

namespace tessik::support {
namespace {

// Counts the live instances; its string is long enough to sit on the heap.
struct CoTryCounted {
  static inline std::atomic<int> live{0};
  std::string text;
  std::vector<std::string> parts;

  explicit CoTryCounted(std::string t) : text(std::move(t)), parts{text, text} { ++live; }
  CoTryCounted(const CoTryCounted& other) : text(other.text), parts(other.parts) { ++live; }
  CoTryCounted(CoTryCounted&& other) noexcept : text(std::move(other.text)), parts(std::move(other.parts)) { ++live; }
  CoTryCounted& operator=(const CoTryCounted&) = default;
  CoTryCounted& operator=(CoTryCounted&&) = default;
  ~CoTryCounted() { --live; }
};

Result<CoTryCounted> co_try_make(bool ok, std::string text) {
  if (!ok) return fail("no {}", text);
  return CoTryCounted(text + std::string(64, '.'));
}

std::string co_try_size(CoTryCounted value) { return std::to_string(value.text.size() + value.parts.size()); }

// `fail_at` picks the step that fails; 0: none does.
awaitable<Result<std::string>> co_try_steps(int fail_at) {
  const std::string local(80, 'l');
  auto kept = TESSIK_CO_TRY(co_try_make(fail_at != 1, "kept"));
  co_await sleep_for(std::chrono::milliseconds(0));
  TESSIK_CO_TRY(co_try_make(fail_at != 2, "discarded"));
  const std::string passed = co_try_size(TESSIK_CO_TRY(co_try_make(fail_at != 3, "passed")));
  Result<CoTryCounted> named = co_try_make(fail_at != 4, "named");
  auto moved = TESSIK_CO_TRY(std::move(named));
  co_await sleep_for(std::chrono::milliseconds(0));
  co_return kept.text + passed + moved.parts.back() + local +
      co_try_size(TESSIK_CO_TRY(co_try_make(fail_at != 5, "returned")));
}

TEST(CoTry, OwningValuesAreDestroyedOnceOnEveryPath) {
  Runtime runtime{2};
  for (int fail_at = 0; fail_at <= 5; ++fail_at) {
    {
      const auto result = test::run_async(runtime, co_try_steps(fail_at));
      if (fail_at == 0) {
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(*result,
                  "kept" + std::string(64, '.') + "72" + "named" + std::string(64, '.') + std::string(80, 'l') + "74");
      } else {
        const char* names[] = {"", "kept", "discarded", "passed", "named", "returned"};
        ASSERT_FALSE(result.ok()) << fail_at;
        EXPECT_EQ(result.error(), std::string("no ") + names[fail_at]);
      }
    }
    EXPECT_EQ(CoTryCounted::live.load(), 0) << "failing at step " << fail_at;
  }
}

}  // namespace
}  // namespace tessik::support
