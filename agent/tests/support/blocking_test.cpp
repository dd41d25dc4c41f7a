// Blocking work that answers with a Result: its answer passes through, its
// own error stays as it is, and a throw becomes the caller's sentence.
#include "support/blocking.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "test_support/run_async.h"

namespace tessik::support {
namespace {

TEST(BlockingResult, AnswersErrorsAndThrows) {
  Runtime async{1};
  BlockingPool pool{1};
  auto answers = [] { return Result<int>(7); };
  EXPECT_EQ(*test::run_async(async, run_blocking_result(pool, answers, "step failed")), 7);
  auto refuses = [] { return Result<int>(fail("no such file")); };
  EXPECT_EQ(test::run_async(async, run_blocking_result(pool, refuses, "step failed")).error(), "no such file");
  auto throws = []() -> Result<int> { throw std::runtime_error("out of memory"); };
  EXPECT_EQ(test::run_async(async, run_blocking_result(pool, throws, "step failed")).error(),
            "step failed: out of memory");
  auto throws_status = []() -> Status { throw std::runtime_error("bad state"); };
  EXPECT_EQ(test::run_async(async, run_blocking_result(pool, throws_status, "settings task failed")).error(),
            "settings task failed: bad state");
  EXPECT_EQ(test::run_async(async, run_blocking_result(pool, throws, "")).error(), "out of memory");
}

awaitable<std::string> thrower() {
  throw std::runtime_error("walk broke");
  co_return "never";
}

TEST(BlockingResult, AThrowOfAnyWorkIsASentence) {
  Runtime async{1};
  EXPECT_EQ(test::run_async(async, failure_as_error(thrower(), "tool task failed")).error(),
            "tool task failed: walk broke");
}

}  // namespace
}  // namespace tessik::support
