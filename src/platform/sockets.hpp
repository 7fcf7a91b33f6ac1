#pragma once

// The few looks at a connected socket the HTTP transport takes before it reuses a connection,
// and the close of one. A socket is the system's own handle: a descriptor on POSIX systems,
// a SOCKET on Windows.

#include <cstdint>
#include <optional>
#include <string>

namespace platform::sockets {

using Socket = std::intptr_t;

struct Endpoint {
  std::string ip;  // numeric, as libcurl writes it
  int port = 0;
};

// The other end of a connected IPv4 or IPv6 socket; none for any other or on failure.
std::optional<Endpoint> peer_of(Socket socket);

// The local port of an IPv4 or IPv6 socket; none for any other or on failure.
std::optional<int> local_port_of(Socket socket);

// Whether something is waiting on the socket right now, without waiting for it: bytes, the
// other end's close or reset, or an error.
bool has_news(Socket socket);

// Closes the socket: 0, or -1 when the system reports a failure (the socket is gone either way).
int close(Socket socket);

}  // namespace platform::sockets
