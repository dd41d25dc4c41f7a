#include "test_support/loopback_ports.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

#include "support/loopback_address.h"

namespace tessik::test {
namespace {

// The first port of the system's ephemeral range (the kernel's default when
// the setting cannot be read).
std::uint16_t ephemeral_start() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  unsigned first = 0;
  if (range >> first && first > 0 && first <= 65535) return static_cast<std::uint16_t>(first);
  return 32768;
}

// Whether a socket with SO_REUSEADDR (as the router sets it) can listen on
// `port` at `family`'s loopback address; true where the machine has no such
// address.
bool can_listen(int family, std::uint16_t port) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return family == AF_INET6;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  const auto address = support::loopback_address(family, port);
  bool ok = ::bind(fd, address.get(), address.size()) == 0 && ::listen(fd, 1) == 0;
  if (!ok && family == AF_INET6 && (errno == EADDRNOTAVAIL || errno == EAFNOSUPPORT)) ok = true;
  ::close(fd);
  return ok;
}

// The inodes of the sockets among this process's open descriptors.
std::set<unsigned long> own_socket_inodes() {
  std::set<unsigned long> inodes;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) inodes.insert(st.st_ino);
  }
  return inodes;
}

// One table, /proc/net/tcp or /proc/net/tcp6: the local addresses of the
// listening sockets on `port` whose inode is in `inodes`.
void listening_in(const char* table, bool ipv6, std::uint16_t port, const std::set<unsigned long>& inodes,
                  std::vector<std::string>& found) {
  std::ifstream file(table);
  std::string line;
  std::getline(file, line);  // the column names
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
      continue;
    if (state != "0A" || !inodes.contains(inode)) continue;  // 0A: listening
    const auto colon = local.find(':');
    if (colon == std::string::npos || std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
    // The address is printed as 32-bit words in the machine's byte order.
    const std::string hex = local.substr(0, colon);
    unsigned char bytes[16] = {};
    for (std::size_t word = 0; word < hex.size() / 8; ++word) {
      const auto value = static_cast<std::uint32_t>(std::stoul(hex.substr(word * 8, 8), nullptr, 16));
      std::memcpy(bytes + word * 4, &value, 4);
    }
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(ipv6 ? AF_INET6 : AF_INET, bytes, text, sizeof text);
    found.emplace_back(text);
  }
}

}  // namespace

ReservedPort::ReservedPort() {
  // Tests beside this one use the same folder of lock files; a lock goes
  // with its holder, however that process ends.
  const auto folder = std::filesystem::temp_directory_path() / "tessik-test-ports";
  std::filesystem::create_directories(folder);
  const unsigned first = 20000;
  const unsigned end = std::min<unsigned>(ephemeral_start(), 30000);
  if (end <= first + 100) throw std::runtime_error("no room for test ports below the ephemeral range");
  std::mt19937 pick(std::random_device{}());
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const auto port = static_cast<std::uint16_t>(first + pick() % (end - first));
    const auto path = folder / std::to_string(port);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      continue;
    }
    if (can_listen(AF_INET, port) && can_listen(AF_INET6, port)) {
      port_ = port;
      lock_fd_ = fd;
      return;
    }
    ::close(fd);  // some other program's: leave it
  }
  throw std::runtime_error("no free test port found");
}

ReservedPort::~ReservedPort() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::vector<std::string> own_listening_addresses(std::uint16_t port) {
  const auto inodes = own_socket_inodes();
  std::vector<std::string> found;
  listening_in("/proc/net/tcp", false, port, inodes, found);
  listening_in("/proc/net/tcp6", true, port, inodes, found);
  return found;
}

}  // namespace tessik::test
