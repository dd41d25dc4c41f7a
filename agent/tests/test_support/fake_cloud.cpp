/*
 * Runs a scripted HTTP/1.1 server on one background thread, over plain TCP or TLS. The accept loop
 * starts a coroutine per connection, which reads requests in turn, picks an answer for the method
 * and path, records the request and then plays the answer in its mode. The test's thread shares
 * the script, the request log and the counters with it under one mutex, and a condition variable
 * wakes a test waiting for requests. Held and stalled answers wait on a version number that each
 * release raises. Destruction posts the shutdown to the server's thread and joins it before the
 * state goes.
 */
#include "test_support/fake_cloud.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "support/async.h"

namespace tessik::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::asio::experimental::awaitable_operators::operator||;

namespace {

// Errors come back as the first tuple element instead of being thrown, so a dropped connection is
// an ordinary result to test for.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// Screenshots are at most 2 MiB; anything bigger is a test's mistake.
constexpr std::size_t kMaxRequestBody = 32 * 1024 * 1024;

std::string to_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Content-Length states the full body size even when the mode sends less, which is what makes a
// cut body detectable: 10 bytes with `sent_bytes` 4 still announces 10. 204 and 304 carry no
// length.
std::string head_of(const FakeReply& reply) {
  auto reason = http::obsolete_reason(static_cast<http::status>(reply.status));
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, std::string_view(reason.data(), reason.size()));
  for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  if (reply.mode == FakeReply::Mode::CloseDelimited)
    head += "Connection: close\r\n";
  else if (reply.status != 204 && reply.status != 304)
    head += fmt::format("Content-Length: {}\r\n", reply.body.size());
  head += "\r\n";
  return head;
}

// A self-signed certificate and its key, as PEM, made afresh for each server.
std::pair<std::string, std::string> self_signed_pem() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  // The field counts from zero, so 2 means X.509 version 3.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Offsets are in seconds from now: valid from an hour ago to an hour ahead, so a slightly
  // different clock still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer equal to subject makes it self-signed. Signing comes last because the signature covers
  // all the fields set above.
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  auto pem_of = [](auto write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    // `data` points into the BIO's own memory, so the string must be copied out before BIO_free.
    const long size = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return out;
  };
  std::string cert_pem = pem_of([&](BIO* bio) { PEM_write_bio_X509(bio, cert); });
  std::string key_pem =
      pem_of([&](BIO* bio) { PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
  X509_free(cert);
  EVP_PKEY_free(key);
  return {cert_pem, key_pem};
}

}  // namespace

FakeReply FakeReply::json(unsigned status, std::string body) {
  return {status, std::move(body), {{"Content-Type", "application/json"}}, Mode::Whole, 0};
}

FakeReply FakeReply::text(unsigned status, std::string body) {
  FakeReply reply{status, std::move(body), {}, Mode::Whole, 0};
  // Tests `reply.body`, since the parameter has already been moved from.
  if (!reply.body.empty()) reply.headers.push_back({"Content-Type", "text/plain; charset=utf-8"});
  return reply;
}

FakeReply FakeReply::held(FakeReply reply) {
  reply.mode = Mode::Held;
  return reply;
}

FakeReply FakeReply::cut_body(unsigned status, std::string body, std::size_t sent) {
  FakeReply reply = text(status, std::move(body));
  reply.mode = Mode::CutBody;
  reply.sent_bytes = sent;
  return reply;
}

FakeReply FakeReply::stalled_body(unsigned status, std::string body, std::size_t sent) {
  FakeReply reply = cut_body(status, std::move(body), sent);
  reply.mode = Mode::Stalled;
  return reply;
}

FakeReply FakeReply::until_close(unsigned status, std::string body) {
  FakeReply reply = text(status, std::move(body));
  reply.mode = Mode::CloseDelimited;
  return reply;
}

FakeReply FakeReply::redirect(unsigned status, std::string location) {
  return {status, {}, {{"Location", std::move(location)}}, Mode::Whole, 0};
}

// The comparison is exact and stored names are lower case, so "Content-Type" finds nothing while
// "content-type" does.
std::optional<std::string> FakeRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return std::nullopt;
}

// Everything the server's coroutines and the test's thread share. `io` is declared before the
// acceptor, which is built on it and must be destroyed first.
struct FakeCloud::State {
  explicit State(Options opts) : options(opts) {}

  Options options;
  asio::io_context io{1};
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread thread;

  // Touched only on the server's thread.
  bool stopping = false;
  // Points at sockets living in the `connection` coroutines, each of which adds its own on entry
  // and removes it before finishing.
  std::set<tcp::socket*> open_sockets;

  // Waiters compare only the version of the snapshot; the number itself is not read.
  support::Watch<std::uint64_t> released{0};

  // Guards the script, the request log and the two counters below.
  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::map<std::pair<std::string, std::string>, std::deque<FakeReply>> queued;
  std::map<std::pair<std::string, std::string>, FakeReply> standing;
  std::vector<FakeRequest> requests;
  std::size_t accepted = 0;
  std::size_t closed_by_client = 0;

  // Queued answers are used up first, then the standing one, then 404. With A and B queued and C
  // standing, four requests get A, B, C, C. A drained queue stays in the map, hence the check for
  // empty; the standing reply is copied so that it can serve again.
  FakeReply answer_for(const FakeRequest& request) {
    std::lock_guard lock(mutex);
    const auto key = std::make_pair(request.method, request.path);
    if (auto q = queued.find(key); q != queued.end() && !q->second.empty()) {
      FakeReply reply = std::move(q->second.front());
      q->second.pop_front();
      return reply;
    }
    if (auto s = standing.find(key); s != standing.end()) return s->second;
    return FakeReply::text(404, fmt::format("no reply scripted for {} {}", request.method, request.path));
  }

  void record(FakeRequest request) {
    {
      std::lock_guard lock(mutex);
      requests.push_back(std::move(request));
    }
    // Notified after the lock is dropped, so the woken test can take the mutex at once.
    arrived.notify_all();
  }

  void count_client_close() {
    {
      std::lock_guard lock(mutex);
      ++closed_by_client;
    }
    arrived.notify_all();
  }

  // Waits for release; true when released, false when the client closed
  // the connection (or the server stops) first.
  template <class Stream>
  asio::awaitable<bool> wait_for_release(Stream& stream, std::uint64_t seen) {
    // Compares versions before waiting, so a release made since `seen` was read counts at once.
    // Both lambdas are named locals because their coroutines use the captures for as long as they
    // run.
    auto released_after = [this](std::uint64_t version) -> asio::awaitable<bool> {
      auto snapshot = released.get();
      if (snapshot.version == version) snapshot = co_await released.changed(version);
      // Shutdown raises the version too; false then tells the caller to drop the reply.
      co_return !stopping;
    };
    // A pending read is how the server notices that the client has gone while it has nothing to
    // send.
    auto closed = [&stream]() -> asio::awaitable<bool> {
      char byte;
      co_await stream.async_read_some(asio::buffer(&byte, 1), kTuple);
      co_return false;
    };
    // Whichever finishes first wins and the other is cancelled; index 0 is the release side.
    auto raced = co_await (released_after(seen) || closed());
    if (raced.index() == 0) co_return std::get<0>(raced);
    count_client_close();
    co_return false;
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream& stream) {
    // Outlives each request, because a read may take in bytes of the next one.
    beast::flat_buffer buffer;
    for (;;) {
      // A parser handles a single message, so each request gets a new one.
      http::request_parser<http::string_body> parser;
      parser.body_limit(kMaxRequestBody);
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, kTuple);
      (void)n;
      if (ec) {
        // Only endings that come from the client's side are counted. During shutdown the server
        // closes the sockets itself, so those errors are left out.
        if (!stopping && (ec == http::error::end_of_stream || ec == asio::error::eof ||
                          ec == asio::error::connection_reset || ec == ssl::error::stream_truncated))
          count_client_close();
        co_return;
      }
      // Held replies wait for releases made after their request arrived.
      const auto seen = released.get().version;
      auto message = parser.release();
      FakeRequest request;
      request.method = std::string(message.method_string());
      request.target = std::string(message.target());
      // Without a '?' `find` gives npos and the whole target is kept; "/a?b=1" becomes "/a".
      request.path = request.target.substr(0, request.target.find('?'));
      for (const auto& field : message)
        request.headers.emplace_back(to_lower(std::string_view(field.name_string().data(), field.name_string().size())),
                                     std::string(field.value()));
      request.body = std::move(message.body());
      const bool keep_alive = message.keep_alive();
      // Chosen before the request is recorded, so a reply queued by a test that has just seen this
      // request goes to a later one.
      FakeReply reply = answer_for(request);
      record(std::move(request));

      if (reply.mode == FakeReply::Mode::Held && !co_await wait_for_release(stream, seen)) co_return;
      std::string head = head_of(reply);
      if (reply.mode == FakeReply::Mode::CutBody || reply.mode == FakeReply::Mode::Stalled) {
        // `substr` clamps the count, so a `sent_bytes` beyond the body sends all of it.
        head += reply.body.substr(0, reply.sent_bytes);
        co_await asio::async_write(stream, asio::buffer(head), kTuple);
        // The result doesn't matter: released or abandoned, the connection ends next.
        if (reply.mode == FakeReply::Mode::Stalled) (void)co_await wait_for_release(stream, seen);
        co_return;  // closing cuts the body short
      }
      head += reply.body;
      auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(head), kTuple);
      (void)wn;
      if (reply.mode == FakeReply::Mode::CloseDelimited) {
        // The end of the body is the end of the connection, TLS included.
        if constexpr (!std::is_same_v<Stream, tcp::socket>) co_await stream.async_shutdown(kTuple);
        co_return;
      }
      if (wec || !keep_alive) co_return;
    }
  }

  // Owns the socket for the life of the connection; returning from `serve` in any way destroys it
  // here, which closes it.
  asio::awaitable<void> connection(tcp::socket socket) {
    open_sockets.insert(&socket);
    if (options.tls) {
      // Wraps the socket by reference, so closing it through `open_sockets` also ends the TLS
      // stream's pending work.
      ssl::stream<tcp::socket&> stream(socket, tls);
      auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, kTuple);
      // A failed handshake leaves the connection counted as accepted, with no request recorded.
      if (!ec) co_await serve(stream);
    } else {
      co_await serve(socket);
    }
    open_sockets.erase(&socket);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kTuple);
      // Closing the acceptor in `shut_down` ends the loop here.
      if (ec) co_return;
      {
        std::lock_guard lock(mutex);
        ++accepted;
      }
      // Each connection runs on its own, so a held reply on one does not block the others.
      asio::co_spawn(io, connection(std::move(socket)), asio::detached);
    }
  }

  // Must run on the server's thread. `stopping` is set first so that the endings caused below are
  // recognised as the server's own. Once the acceptor, the sockets and the held waits have
  // finished, `io.run()` has no work left and returns.
  void shut_down() {
    stopping = true;
    boost::system::error_code ignored;
    acceptor.close(ignored);
    for (auto* socket : open_sockets) socket->close(ignored);
    released.modify([](std::uint64_t& v) { ++v; });
  }
};

FakeCloud::FakeCloud() : FakeCloud(Options{}) {}

// Sets everything up on the caller's thread and starts the server's thread last, so none of this
// needs the lock.
FakeCloud::FakeCloud(Options options) : state_(std::make_unique<State>(options)) {
  auto& s = *state_;
  if (options.tls && !options.certificate_pem.empty()) {
    s.tls.use_certificate_chain(asio::buffer(options.certificate_pem));
    s.tls.use_private_key(asio::buffer(options.private_key_pem), ssl::context::pem);
  } else if (options.tls) {
    const auto [cert, key] = self_signed_pem();
    s.tls.use_certificate_chain(asio::buffer(cert));
    s.tls.use_private_key(asio::buffer(key), ssl::context::pem);
  }
  // Port 0 lets the system pick a free one; the real number is read back after binding.
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  s.acceptor.open(endpoint.protocol());
  s.acceptor.set_option(tcp::acceptor::reuse_address(true));
  s.acceptor.bind(endpoint);
  s.acceptor.listen();
  s.port = s.acceptor.local_endpoint().port();
  // Spawned before the thread starts, since `run` returns at once when there is no work.
  asio::co_spawn(s.io, s.accept_loop(), asio::detached);
  s.thread = std::thread([&s] { s.io.run(); });
}

FakeCloud::~FakeCloud() {
  auto& s = *state_;
  asio::post(s.io, [&s] { s.shut_down(); });
  // Waits for `run` to return, because the coroutines use the state until then.
  s.thread.join();
}

std::string FakeCloud::url() const {
  return fmt::format("{}://127.0.0.1:{}", state_->options.tls ? "https" : "http", state_->port);
}

// Needs no lock: the port is set before the thread starts and does not change afterwards.
std::uint16_t FakeCloud::port() const { return state_->port; }

void FakeCloud::reply(std::string method, std::string path, FakeReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->queued[{std::move(method), std::move(path)}].push_back(std::move(reply));
}

void FakeCloud::always(std::string method, std::string path, FakeReply reply) {
  std::lock_guard lock(state_->mutex);
  // A second call for the same method and path replaces the earlier answer.
  state_->standing.insert_or_assign({std::move(method), std::move(path)}, std::move(reply));
}

void FakeCloud::release() {
  state_->released.modify([](std::uint64_t& v) { ++v; });
}

std::vector<FakeRequest> FakeCloud::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::vector<FakeRequest> FakeCloud::requests_to(std::string_view method, std::string_view path) const {
  std::vector<FakeRequest> out;
  // `requests()` returns a copy, so matches can be moved out of it without touching the log.
  for (auto& r : requests())
    if (r.method == method && r.path == path) out.push_back(std::move(r));
  return out;
}

bool FakeCloud::wait_for(std::string_view method, std::string_view path, std::size_t count,
                         std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  // Counts over the whole log, so earlier requests are included: after two have arrived, waiting
  // for one more takes a `count` of 3. A wake-up for a closed connection just repeats the check.
  return state_->arrived.wait_for(lock, limit, [&] {
    std::size_t n = 0;
    for (const auto& r : state_->requests)
      if (r.method == method && r.path == path) ++n;
    return n >= count;
  });
}

std::size_t FakeCloud::connections_accepted() const {
  std::lock_guard lock(state_->mutex);
  return state_->accepted;
}

// Rises only when the server notices the close while reading or holding a reply, so it can lag
// behind the client.
std::size_t FakeCloud::connections_closed_by_client() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed_by_client;
}

}  // namespace tessik::test
