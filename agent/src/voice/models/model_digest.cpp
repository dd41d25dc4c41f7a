/*
 * Computes the SHA-256 of a file piece by piece and compares it with an expected value.
 * verify_sha256 joins sha256_file and digest_matches; the comparison stands alone so that a digest
 * computed during a download can use it too.
 */
#include "voice/models/model_digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "support/crypto.h"
#include "support/files.h"

namespace tessik::voice::models {

namespace {
constexpr std::size_t kPieceBytes = 1024 * 1024;
}

Result<std::string> sha256_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("cannot open {}: {}", path.string(), support::system_error_text(errno));
  // Closes the descriptor on every way out, the read errors included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  support::Sha256Stream digest;
  // Left uninitialised, since only the bytes that read() filled are hashed.
  auto buffer = std::make_unique_for_overwrite<char[]>(kPieceBytes);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.get(), kPieceBytes);
    if (n < 0) {
      // A signal interrupted the read before any data came; trying again loses nothing.
      if (errno == EINTR) continue;
      return fail("cannot read {}: {}", path.string(), support::system_error_text(errno));
    }
    // Only zero means the end of the file; a short read just goes round again.
    if (n == 0) break;
    digest.update(std::string_view(buffer.get(), static_cast<std::size_t>(n)));
  }
  return digest.finish_hex();
}

bool digest_matches(std::string_view computed, std::string_view expected) {
  // Also keeps the index below within both strings.
  if (computed.size() != expected.size()) return false;
  for (std::size_t i = 0; i < computed.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(computed[i]) != lower(expected[i])) return false;
  }
  return true;
}

// An unreadable file and a wrong digest both fail, with different messages.
Status verify_sha256(const std::filesystem::path& path, std::string_view expected) {
  const auto computed = TESSIK_TRY(sha256_file(path));
  if (!digest_matches(computed, expected)) return fail("checksum mismatch: expected {}, got {}", expected, computed);
  return {};
}

}  // namespace tessik::voice::models
