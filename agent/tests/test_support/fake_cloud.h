// A stand-in for the cloud service: an HTTP server on 127.0.0.1 (a free port,
// plain or TLS with a self-signed certificate) that answers from a script and
// records every request it receives, so that tests of the cloud link can
// check exactly what was sent and play any answer, including broken ones.
//
//   FakeCloud cloud;
//   cloud.reply("GET", "/api/v1/device/approvals", FakeReply::json(200, "[]"));
//   ... cloud.url() ...
//   cloud.requests_to("POST", "/api/v1/device/tool-calls/c1/result")
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessik::test {

struct FakeReply {
  enum class Mode {
    Whole,    // head and body, connection kept open
    Held,     // nothing until `FakeCloud::release()`, then the whole reply
    CutBody,  // head claiming the full body, part of it, then the connection closes
    Stalled,  // head claiming the full body, part of it, then nothing until release, then close
    CloseDelimited,  // head without Content-Length, the body, then the connection closes
  };

  unsigned status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  Mode mode = Mode::Whole;
  // For CutBody and Stalled: how many body bytes go out before the cut.
  std::size_t sent_bytes = 0;

  // A JSON body with Content-Type application/json.
  static FakeReply json(unsigned status, std::string body);
  // A body with Content-Type text/plain; an empty body sends no Content-Type.
  static FakeReply text(unsigned status, std::string body);
  // The reply goes out only once the test releases it.
  static FakeReply held(FakeReply reply);
  // Only the first `sent` bytes of `body` go out, under a Content-Length for all of it.
  static FakeReply cut_body(unsigned status, std::string body, std::size_t sent);
  static FakeReply stalled_body(unsigned status, std::string body, std::size_t sent);
  // A body whose end is the end of the connection (no Content-Length).
  static FakeReply until_close(unsigned status, std::string body);
  // A redirect to `location`.
  static FakeReply redirect(unsigned status, std::string location);
};

struct FakeRequest {
  std::string method;
  std::string target;                                        // path and query as sent
  std::string path;                                          // without the query
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
  std::string body;

  // The first header of that name (lower case), if any.
  std::optional<std::string> header(std::string_view name) const;
};

class FakeCloud {
 public:
  struct Options {
    // Serve HTTPS with a fresh self-signed certificate for 127.0.0.1, which
    // no trust store knows.
    bool tls = false;
    // With tls: serve this certificate chain and key (PEM) instead, for
    // clients that trust the test's own certificate authority.
    std::string certificate_pem{};
    std::string private_key_pem{};
  };

  FakeCloud();
  explicit FakeCloud(Options options);
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  // "http://127.0.0.1:PORT" (https with TLS).
  std::string url() const;
  std::uint16_t port() const;

  // Queues the answer to the next request to METHOD PATH (the query is not
  // compared); queued answers go out in order.
  void reply(std::string method, std::string path, FakeReply reply);
  // The answer once the queue for METHOD PATH is empty. Without one, an
  // unscripted request gets 404 "no reply scripted for METHOD PATH".
  void always(std::string method, std::string path, FakeReply reply);
  // Lets every reply that is held or stalled now go out (replies to
  // requests that arrive later are held until the next release).
  void release();

  std::vector<FakeRequest> requests() const;
  std::vector<FakeRequest> requests_to(std::string_view method, std::string_view path) const;
  // Waits until at least `count` requests to METHOD PATH have arrived; false
  // when the limit passed first.
  bool wait_for(std::string_view method, std::string_view path, std::size_t count,
                std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // Connections the server has accepted so far, and how many of them the
  // client has closed.
  std::size_t connections_accepted() const;
  std::size_t connections_closed_by_client() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tessik::test
