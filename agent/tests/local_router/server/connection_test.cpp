// The router's listening side driven over loopback by a plain socket client:
// connection slots come back as soon as a connection ends, whatever ended it,
// and the bytes on a kept-alive connection stay in step with its requests.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "local_router/server/bound_server.h"
#include "local_router/server/router_shared.h"
#include "support/loopback_address.h"
#include "test_support/fake_cloud.h"
#include "test_support/loopback_ports.h"
#include "test_support/port_taker.h"
#include "test_support/run_async.h"

namespace tessik::local_router::server {
namespace {

constexpr std::string_view kConnKey = "sk-tessik-connection-test-key";

class ConnRecordingLog final : public RequestLog {
 public:
  Status record(const RequestRecord& record) override {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
    return {};
  }
  std::vector<RequestRecord> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  std::mutex mutex_;
  std::vector<RequestRecord> records_;
};

// The router clock, with two seams: it fails the next `failures` readings
// by throwing (a fault inside a request's handling that nothing on the way
// catches), and it calls `on_reading` with the number of each reading.
class ConnTestClock final : public support::Clock {
 public:
  std::uint64_t now_ms() const override {
    const int reading = readings++;
    if (on_reading) on_reading(reading);
    int left = failures.load();
    while (left > 0)
      if (failures.compare_exchange_weak(left, left - 1)) throw std::runtime_error("the clock broke");
    return clock_.now_ms();
  }
  mutable std::atomic<int> failures{0};
  mutable std::atomic<int> readings{0};
  std::function<void(int)> on_reading;

 private:
  support::MonotonicClock clock_;
};

struct ConnReply {
  int status = 0;  // 0: the connection closed before a reply; -1: bytes that are no reply
  std::string head;
  std::string body;
};

// One client connection with blocking reads. A read gives up after 20 s, so
// that a server that never answers fails the test instead of hanging it.
class ConnClient {
 public:
  // `ipv6`: to [::1] instead of 127.0.0.1.
  explicit ConnClient(std::uint16_t port, bool ipv6 = false)
      : fd_(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    timeval limit{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const auto address = support::loopback_address(ipv6 ? AF_INET6 : AF_INET, port);
    connected_ = ::connect(fd_, address.get(), address.size()) == 0;
  }
  ~ConnClient() { close(); }
  ConnClient(const ConnClient&) = delete;
  ConnClient& operator=(const ConnClient&) = delete;

  bool connected() const { return connected_; }
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // One whole reply framed by Content-Length (`head_only`: a reply to HEAD,
  // whose Content-Length announces a body that is never sent).
  ConnReply read_reply(bool head_only = false) {
    ConnReply reply;
    std::size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return reply;
    reply.head = pending_.substr(0, end + 4);
    pending_.erase(0, end + 4);
    if (!reply.head.starts_with("HTTP/1.1 ") || reply.head.size() < 12) {
      reply.status = -1;  // not a reply head: the bytes are out of step
      return reply;
    }
    reply.status = std::stoi(reply.head.substr(9, 3));
    std::size_t length = 0;
    if (const auto at = reply.head.find("\r\nContent-Length: "); at != std::string::npos)
      length = std::stoul(reply.head.substr(at + 18));
    if (head_only || reply.status == 204 || reply.status == 304) length = 0;
    while (pending_.size() < length)
      if (!fill()) return reply;
    reply.body = pending_.substr(0, length);
    pending_.erase(0, length);
    return reply;
  }

  // True once the server closed the connection; false when bytes came instead.
  bool closed_by_server() {
    while (pending_.empty())
      if (!fill()) return !timed_out_;
    return false;
  }
  // Bytes received and not yet read as part of a reply.
  const std::string& unread() const { return pending_; }

 private:
  bool fill() {
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0) timed_out_ = errno == EAGAIN || errno == EWOULDBLOCK;
    if (n <= 0) return false;
    pending_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  bool connected_ = false;
  bool timed_out_ = false;
  std::string pending_;
};

// A count that threads wait on.
class ConnCount {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  void wait_for(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

class ConnectionTest : public ::testing::Test {
 protected:
  void TearDown() override { stop(); }

  void start(RouterLimits limits = {}, std::string ollama_url = "http://127.0.0.1:1", std::size_t threads = 2) {
    auto shared = RouterShared::create(limits, keys::Secret(std::string(kConnKey)),
                                       upstream::RuntimeConfig{std::move(ollama_url), {}, {}}, log, clock, threads);
    ASSERT_TRUE(shared) << shared.error();
    auto bound = BoundServer::bind(0);
    ASSERT_TRUE(bound) << bound.error();
    port = bound->port();
    this->shared = *shared;
    handle.emplace(std::move(*bound).serve(*shared));
  }
  // Ends the server and writes its request records.
  void stop() {
    if (handle) test::run_async(runtime, handle->shutdown());
    handle.reset();
    if (shared) shared->flush_records();
    shared.reset();
  }

  std::string head(std::string_view method, std::string_view path, bool with_key = true) const {
    std::string text = fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n", method, path, port);
    if (with_key) text += fmt::format("Authorization: Bearer {}\r\n", kConnKey);
    return text;
  }
  std::string get(std::string_view path, bool with_key = true) const { return head("GET", path, with_key) + "\r\n"; }
  std::string post(std::string_view path, std::string_view body) const {
    return head("POST", path) +
           fmt::format("Content-Type: application/json\r\nContent-Length: {}\r\n\r\n{}", body.size(), body);
  }

  ConnCount closed;  // client connections closed, for the clock's seam
  support::Runtime runtime{2};
  std::shared_ptr<ConnRecordingLog> log = std::make_shared<ConnRecordingLog>();
  std::shared_ptr<ConnTestClock> clock = std::make_shared<ConnTestClock>();
  std::shared_ptr<RouterShared> shared;
  std::optional<ServerHandle> handle;
  std::uint16_t port = 0;
};

TEST_F(ConnectionTest, ClientsThatLeaveRightAfterTheirReplyGiveTheirSlotBack) {
  // A refused chat request reads the clock twice: when it starts, and when
  // its record is made, once the reply went out. The second reading waits
  // until the client has read the reply and closed, so the close reaches the
  // server while it is still busy with the exchange.
  clock->on_reading = [this](int reading) {
    if (reading % 2 == 1) closed.wait_for(reading / 2 + 1);
  };
  start();
  int answered = 0;
  for (int i = 0; i < 1000; ++i) {
    ConnClient client(port);
    ASSERT_TRUE(client.connected());
    client.send(post("/v1/chat/completions", "[]"));
    if (client.read_reply().status == 400) ++answered;
    client.close();
    closed.add();
  }
  EXPECT_EQ(answered, 1000);
}

TEST_F(ConnectionTest, AFailedConnectionTaskIsReportedAndGivesItsSlotBack) {
  RouterLimits limits;
  limits.max_connections = 4;
  start(limits);
  clock->failures = 10;
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 10; ++i) {
    ConnClient client(port);
    client.send(get("/v1/models"));
    ASSERT_TRUE(client.closed_by_server()) << "request " << i;
  }
  for (int i = 0; i < 10; ++i) {
    ConnClient client(port);
    client.send(get("/v1/models"));
    EXPECT_EQ(client.read_reply().status, 200) << "request " << i;
  }
  stop();  // every connection task has ended and said how
  const std::string printed = ::testing::internal::GetCapturedStderr();
  std::size_t lines = 0;
  for (std::size_t at = 0;
       (at = printed.find("local router: a connection task failed: the clock broke\n", at)) != std::string::npos; ++at)
    ++lines;
  EXPECT_EQ(lines, 10u) << printed;
}

// The connection limit is the router's, not a thread's: with the listeners
// of four threads sharing the port, 32 connections fill it, the 33rd is
// closed without a byte wherever it lands, and a freed slot admits the next.
TEST_F(ConnectionTest, TheConnectionLimitHoldsAcrossThreads) {
  start({}, "http://127.0.0.1:1", 4);
  std::vector<std::unique_ptr<ConnClient>> held;
  for (int i = 0; i < 32; ++i) {
    held.push_back(std::make_unique<ConnClient>(port));
    held.back()->send(get("/v1/models"));
    ASSERT_EQ(held.back()->read_reply().status, 200) << "connection " << i;
  }
  for (int i = 0; i < 8; ++i) {
    ConnClient extra(port);
    ASSERT_TRUE(extra.connected());
    extra.send(get("/v1/models"));
    EXPECT_TRUE(extra.closed_by_server()) << "extra connection " << i;
    EXPECT_TRUE(extra.unread().empty()) << extra.unread();
  }
  held.pop_back();
  // The slot comes back once the server has seen the close: new connections
  // are turned away until then, each at once, and the next one is served.
  bool served = false;
  for (int attempt = 0; attempt < 100000 && !served; ++attempt) {
    ConnClient next(port);
    next.send(get("/v1/models"));
    served = next.read_reply().status == 200;
  }
  EXPECT_TRUE(served);
}

// While the router listens, its port is its own on both loopback
// addresses: no other socket can bind it, whatever options it sets, so no
// other program can join in and be handed a share of the connections and
// the keys they carry, nor listen on [::1] for the clients of "localhost"
// that try IPv6 first. The router goes on serving every connection itself,
// on either address.
TEST_F(ConnectionTest, NoOtherSocketCanBindThePortWhileTheRouterListens) {
  start({}, "http://127.0.0.1:1", 4);
  const bool ipv6 = test::has_ipv6_loopback();
  std::vector<test::PortTaker> takers;
  for (const char* address : {"127.0.0.1", "0.0.0.0", "::1", "::"}) {
    if (std::strchr(address, ':') && !ipv6) continue;
    for (const bool reuse_port : {true, false})
      for (const bool reuse_addr : {true, false}) takers.push_back({address, reuse_port, reuse_addr});
  }
  for (const auto& taker : takers)
    EXPECT_EQ(test::try_to_take_port(taker, port), EADDRINUSE)
        << taker.address << " SO_REUSEPORT " << taker.reuse_port << " SO_REUSEADDR " << taker.reuse_addr;
  std::vector<std::unique_ptr<ConnClient>> clients;
  for (int i = 0; i < 16; ++i) {
    clients.push_back(std::make_unique<ConnClient>(port, ipv6 && i % 2 == 1));
    clients.back()->send(get("/v1/models"));
  }
  for (std::size_t i = 0; i < clients.size(); ++i) EXPECT_EQ(clients[i]->read_reply().status, 200) << "client " << i;
}

// A port whose [::1] side another program already listens on is refused
// with the sentence a port in use gets, whatever options that program set,
// and the router holds nothing of it afterwards. A port the system picks is
// free on both.
TEST(BoundServerTest, APortTakenOnTheOtherLoopbackAddressIsRefused) {
  if (!test::has_ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  for (const bool reuse_port : {true, false}) {
    for (const bool reuse_addr : {true, false}) {
      SCOPED_TRACE(fmt::format("SO_REUSEPORT {} SO_REUSEADDR {}", reuse_port, reuse_addr));
      const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ASSERT_GE(fd, 0);
      const int one = 1;
      if (reuse_port) ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
      if (reuse_addr) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
      const auto any_port = support::loopback_address(AF_INET6, 0);
      ASSERT_EQ(::bind(fd, any_port.get(), any_port.size()), 0);
      ASSERT_EQ(::listen(fd, 4), 0);
      sockaddr_in6 taken{};
      socklen_t size = sizeof taken;
      ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&taken), &size), 0);
      const std::uint16_t port = ntohs(taken.sin6_port);

      auto bound = BoundServer::bind(port);
      ASSERT_FALSE(bound);
      EXPECT_EQ(bound.error(),
                fmt::format("Port {} is already in use. Pick another port in the router settings.", port));
      // Only the test's own socket on [::1] is left: the router let go of
      // 127.0.0.1 again.
      EXPECT_EQ(test::own_listening_addresses(port), std::vector<std::string>{"::1"});
      ::close(fd);
    }
  }
  auto picked = BoundServer::bind(0);
  ASSERT_TRUE(picked) << picked.error();
  for (const char* address : {"127.0.0.1", "::1"})
    EXPECT_EQ(test::try_to_take_port({address, false, true}, picked->port()), EADDRINUSE) << address;
}

// An upstream whose status is neither an answer nor an error (a 1xx, a 204,
// a 3xx, a 304, some with a body the status forbids) failed: the client gets
// 502 in its own error style, the request is recorded as failed, and the
// connection goes on. (Each case on a server of its own: such failures count
// against the backend's breaker.)
TEST_F(ConnectionTest, UpstreamStatusesThatAreNoAnswerFailWith502) {
  test::FakeCloud ollama;
  ollama.always("GET", "/api/tags", test::FakeReply::json(200, R"({"models":[{"name":"m1"}]})"));
  const struct {
    unsigned status;
    std::string body;
  } upstream[] = {
      {304, R"({"error":{"message":"not modified"}})"},
      {204, ""},
      {302, R"({"moved":true})"},
      {205, ""},
  };
  std::size_t recorded = 0;
  for (const auto& u : upstream) {
    for (const bool anthropic : {false, true}) {
      start({}, ollama.url());
      const std::string path = anthropic ? "/v1/messages" : "/v1/chat/completions";
      const std::string label = fmt::format("{} to {}", u.status, path);
      ollama.reply("POST", path, test::FakeReply::json(u.status, u.body));
      ConnClient client(port);
      client.send(post(path, R"({"model":"m1","max_tokens":5,"messages":[{"role":"user","content":"hi"}]})"));
      const auto reply = client.read_reply();
      ASSERT_EQ(reply.status, 502) << label << "\n" << reply.head << reply.body;
      const auto body = nlohmann::json::parse(reply.body, nullptr, false);
      const std::string message = fmt::format("All 1 backend(s) failed: Ollama answered with HTTP {}", u.status);
      if (anthropic)
        EXPECT_EQ(body, nlohmann::json({{"type", "error"}, {"error", {{"type", "api_error"}, {"message", message}}}}))
            << label;
      else
        EXPECT_EQ(
            body,
            nlohmann::json(
                {{"error",
                  {{"code", "upstream_failed"}, {"message", message}, {"param", nullptr}, {"type", "api_error"}}}}))
            << label;
      client.send(get("/v1/models"));
      EXPECT_EQ(client.read_reply().status, 200) << label;
      stop();
      const auto records = log->records();
      ASSERT_EQ(records.size(), ++recorded) << label;
      EXPECT_EQ(records.back().status, 502) << label;
      EXPECT_FALSE(records.back().ended) << label;
    }
  }
}

// A reply to HEAD is its head alone: the next reply on the connection
// starts right after it.
TEST_F(ConnectionTest, AReplyToHeadHasNoBody) {
  start();
  ConnClient client(port);
  client.send(head("HEAD", "/v1/chat/completions") + "\r\n");
  const auto refused = client.read_reply(true);
  EXPECT_EQ(refused.status, 405);
  EXPECT_NE(refused.head.find("\r\nContent-Length: "), std::string::npos) << refused.head;
  client.send(get("/v1/models"));
  const auto next = client.read_reply();
  EXPECT_EQ(next.status, 200) << refused.head << next.head << next.body;
  EXPECT_TRUE(next.body.starts_with(R"({"data":)")) << next.body;
}

// Empty lines before a request line are skipped, as HTTP/1.1 servers do: a
// client may end a body with an extra line break.
TEST_F(ConnectionTest, EmptyLinesBeforeARequestAreSkipped) {
  start();
  ConnClient client(port);
  client.send("\r\n\n\r\n" + get("/v1/models"));
  EXPECT_EQ(client.read_reply().status, 200);
  client.send(post("/v1/chat/completions", "[]") + "\r\n");
  EXPECT_EQ(client.read_reply().status, 400);
  client.send(get("/v1/models"));
  EXPECT_EQ(client.read_reply().status, 200);
  // Split across writes, the line breaks count the same.
  client.send("\r");
  client.send("\n");
  client.send(get("/v1/models", false));
  EXPECT_EQ(client.read_reply().status, 401);
}

// An Ollama address stored with a trailing slash is joined without a second
// one, both for its model list and for chat requests.
TEST_F(ConnectionTest, AnOllamaAddressWithATrailingSlashIsJoinedOnce) {
  test::FakeCloud ollama;
  ollama.always("GET", "/api/tags", test::FakeReply::json(200, R"({"models":[{"name":"m1"}]})"));
  ollama.always("POST", "/v1/chat/completions", test::FakeReply::json(200, R"({"id":"x","choices":[]})"));
  start({}, ollama.url() + "/");
  ConnClient client(port);
  client.send(get("/v1/models"));
  const auto models = client.read_reply();
  EXPECT_EQ(models.status, 200);
  EXPECT_NE(models.body.find(R"("id":"m1")"), std::string::npos) << models.body;
  client.send(post("/v1/chat/completions", R"({"model":"m1","messages":[{"role":"user","content":"hi"}]})"));
  const auto chat = client.read_reply();
  EXPECT_EQ(chat.status, 200) << chat.body;
  EXPECT_EQ(chat.body, R"({"id":"x","choices":[]})");
  EXPECT_EQ(ollama.requests_to("GET", "/api/tags").size(), 1u);
  EXPECT_EQ(ollama.requests_to("POST", "/v1/chat/completions").size(), 1u);
}

}  // namespace
}  // namespace tessik::local_router::server
