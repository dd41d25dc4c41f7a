/*
 * Builds the TLS context that a client's connections share, stopping with an error at the first
 * setup step that reports one.
 */
#include "support/http_connection.h"

namespace tessik::support {

Result<std::shared_ptr<asio::ssl::context>> make_tls_client_context(std::string_view extra_trusted_pem) {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  boost::system::error_code ec;
  context->set_default_verify_paths(ec);
  if (ec) return fail("cannot load the system's certificates: {}", ec.message());
  if (!extra_trusted_pem.empty()) {
    context->add_certificate_authority(asio::buffer(extra_trusted_pem.data(), extra_trusted_pem.size()), ec);
    if (ec) return fail("cannot load the trusted certificates: {}", ec.message());
  }
  // OpenSSL's default for clients accepts any certificate; this makes a failed check end the
  // handshake. Host names are checked per connection, when it is opened.
  context->set_verify_mode(asio::ssl::verify_peer, ec);
  if (ec) return fail("cannot set up TLS: {}", ec.message());
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  return context;
}

}  // namespace tessik::support
