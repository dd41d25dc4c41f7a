#include "support/crypto.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>

namespace tessik::support {

std::string to_hex(const std::uint8_t* bytes, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (std::size_t i = 0; i < size; ++i) {
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 0xF];
  }
  return out;
}

namespace {
// Fetched once: looking the algorithm up by name on every call costs more
// than hashing a short text.
const EVP_MD* sha256_md() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md ? md : EVP_sha256();
}
}  // namespace

Sha256Digest sha256(std::string_view bytes) {
  Sha256Digest digest{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, sha256_md(), nullptr);
  return digest;
}

std::string sha256_hex(std::string_view bytes) {
  const auto d = sha256(bytes);
  return to_hex(d.data(), d.size());
}

// The stream hashes many short texts in turn (an audit line each). Through
// EVP, OpenSSL 3 frees and allocates the digest's context again at every
// restart, which cost more than hashing a 340-byte line; the SHA-256
// functions of its own keep one plain context and the same block code (with
// the CPU's SHA instructions where it has them). OpenSSL 3 marks them
// deprecated, not removed.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
Sha256Stream::Sha256Stream() : ctx_(new SHA256_CTX) { SHA256_Init(static_cast<SHA256_CTX*>(ctx_)); }
Sha256Stream::~Sha256Stream() {
  OPENSSL_cleanse(ctx_, sizeof(SHA256_CTX));
  delete static_cast<SHA256_CTX*>(ctx_);
}
void Sha256Stream::update(std::string_view bytes) {
  SHA256_Update(static_cast<SHA256_CTX*>(ctx_), bytes.data(), bytes.size());
}
Sha256Digest Sha256Stream::finish() {
  Sha256Digest d{};
  SHA256_Final(d.data(), static_cast<SHA256_CTX*>(ctx_));
  SHA256_Init(static_cast<SHA256_CTX*>(ctx_));
  return d;
}
#pragma GCC diagnostic pop
std::string Sha256Stream::finish_hex() {
  const auto d = finish();
  return to_hex(d.data(), d.size());
}

std::string base64_encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                       c == '/';
    const bool pad = c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
    if (!alpha && !pad) return std::nullopt;
  }
  std::string out(3 * (text.size() / 4), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  std::size_t size = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts padding as zero bytes.
  if (!text.empty() && text.back() == '=') --size;
  if (text.size() >= 2 && text[text.size() - 2] == '=') --size;
  out.resize(size);
  return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Result<std::string> try_random_bytes(std::size_t count) {
  std::string out(count, '\0');
  if (count && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    char text[256] = "the secure random generator failed";
    if (const unsigned long code = ERR_get_error()) ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return fail("{}", text);
  }
  return out;
}

std::string random_bytes(std::size_t count) {
  auto bytes = try_random_bytes(count);
  if (!bytes) {
    std::fprintf(stderr, "crypto: the secure random generator failed: %s\n", bytes.error().c_str());
    std::abort();
  }
  return std::move(bytes).value();
}

std::string random_alnum(std::size_t count) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  out.reserve(count);
  while (out.size() < count) {
    // 62 * 4 = 248: rejecting bytes from 248 up keeps every letter equally likely.
    for (unsigned char b : random_bytes(count)) {
      if (b < 248 && out.size() < count) out += kAlphabet[b % 62];
    }
  }
  return out;
}

}  // namespace tessik::support
