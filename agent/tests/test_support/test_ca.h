// A certificate authority made afresh for a test, and a server certificate
// it signed for 127.0.0.1 and localhost: a client told to trust the
// authority verifies the server like any public one.
#pragma once

#include <string>

namespace tessik::test {

struct TestCa {
  std::string ca_pem;           // to trust
  std::string server_cert_pem;  // to serve
  std::string server_key_pem;

  static TestCa make();
};

}  // namespace tessik::test
