/*
 * Answers questions about an already open socket through the POSIX calls: its two ends, whether
 * anything is waiting on it, and closing it. Failures and address families other than IPv4 and
 * IPv6 come back as an empty optional.
 */
#include "platform/sockets.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::sockets {

std::optional<Endpoint> peer_of(Socket socket) {
  const int fd = static_cast<int>(socket);
  // Large enough for either family; ss_family then tells which structure the bytes really hold.
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return std::nullopt;
  char text[INET6_ADDRSTRLEN] = {};
  if (peer.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&peer);
    inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    return Endpoint{text, ntohs(a->sin_port)};
  }
  if (peer.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&peer);
    inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    // Ports arrive in network byte order: 8080 is stored as 1F 90, which a little-endian machine
    // would read as 36895 without ntohs.
    return Endpoint{text, ntohs(a->sin6_port)};
  }
  return std::nullopt;
}

std::optional<int> local_port_of(Socket socket) {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&local), &length) != 0) return std::nullopt;
  if (local.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
  if (local.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port);
  return std::nullopt;
}

// A timeout of 0 makes this a check that does not wait. A hang-up or error counts as news too, so
// true does not promise that there is data to read.
bool has_news(Socket socket) {
  pollfd p{static_cast<int>(socket), static_cast<short>(POLLIN | POLLRDHUP), 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

int close(Socket socket) { return ::close(static_cast<int>(socket)) == 0 ? 0 : -1; }

}  // namespace platform::sockets
