#include "support/socket_deadline.h"

#include <gtest/gtest.h>

#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace tessik::support {
namespace {

using tcp = asio::ip::tcp;
using std::chrono::milliseconds;

// A connected pair of sockets on one io_context, run by the test itself.
struct SocketPair {
  asio::io_context io;
  tcp::socket near{io};
  tcp::socket far{io};
  SocketPair() {
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    far.connect(acceptor.local_endpoint());
    acceptor.accept(near);
  }
};

// Reads one byte on `near` under the deadline as armed by `arm`; the far end
// writes a byte after `write_after`, if given. Gives the read's error, how
// long it took, and whether the deadline says it expired.
struct ReadOutcome {
  boost::system::error_code ec;
  milliseconds took{};
  bool expired = false;
};
template <class Arm>
ReadOutcome read_under(Arm arm, std::optional<milliseconds> write_after = std::nullopt) {
  SocketPair pair;
  SocketDeadline deadline(pair.io.get_executor(), pair.near);
  ReadOutcome out;
  char byte = 0;
  const auto start = SocketDeadline::Clock::now();
  arm(deadline);
  asio::async_read(pair.near, asio::buffer(&byte, 1), [&](const boost::system::error_code& ec, std::size_t) {
    out.ec = ec;
    out.took = std::chrono::duration_cast<milliseconds>(SocketDeadline::Clock::now() - start);
    deadline.disarm();
    out.expired = deadline.expired();
    pair.io.stop();  // the deadline's timer may still be waiting, an hour ahead
  });
  asio::steady_timer writer(pair.io);
  if (write_after) {
    writer.expires_after(*write_after);
    writer.async_wait([&](const boost::system::error_code& ec) {
      if (!ec) asio::write(pair.far, asio::buffer("x", 1));
    });
  }
  pair.io.run();
  return out;
}

TEST(SocketDeadline, CancelsWhatIsPendingWhenItPasses) {
  const auto out = read_under([](SocketDeadline& d) { d.arm_after(milliseconds(5)); });
  EXPECT_EQ(out.ec, asio::error::operation_aborted);
  EXPECT_TRUE(out.expired);
}

TEST(SocketDeadline, ANearerDeadlineWakesEarlierAndALaterOneIsWaitedFor) {
  // Armed for an hour, then for a moment: the moment counts.
  auto nearer = read_under([](SocketDeadline& d) {
    d.arm_after(std::chrono::hours(1));
    d.arm_after(milliseconds(5));
  });
  EXPECT_TRUE(nearer.expired);
  EXPECT_LT(nearer.took, milliseconds(10'000));
  // Armed for a moment, then moved further out: the timer wakes early and
  // sleeps on to the later deadline.
  auto later = read_under([](SocketDeadline& d) {
    d.arm_after(milliseconds(2));
    d.arm_after(milliseconds(60));
  });
  EXPECT_TRUE(later.expired);
  EXPECT_GE(later.took, milliseconds(55));
}

TEST(SocketDeadline, DisarmedOrNotYetDueItLeavesTheOperationAlone) {
  const auto disarmed = read_under(
      [](SocketDeadline& d) {
        d.arm_after(milliseconds(1));
        d.disarm();
      },
      milliseconds(20));
  EXPECT_FALSE(disarmed.ec);
  EXPECT_FALSE(disarmed.expired);
  const auto in_time = read_under([](SocketDeadline& d) { d.arm_after(std::chrono::hours(1)); }, milliseconds(1));
  EXPECT_FALSE(in_time.ec);
  EXPECT_FALSE(in_time.expired);
}

}  // namespace
}  // namespace tessik::support
