// The looks at a connected socket the HTTP transport takes before it reuses a connection,
// asked of a real loopback connection on each system.
#include "platform/sockets.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

struct Pair {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  tcp::socket client{io};
  tcp::socket server{io};
  Pair() {
    client.connect(acceptor.local_endpoint());
    acceptor.accept(server);
  }
  platform::sockets::Socket ours() { return static_cast<platform::sockets::Socket>(client.native_handle()); }
};

TEST(Sockets, APeerAndALocalPortAreRead) {
  Pair pair;
  auto peer = platform::sockets::peer_of(pair.ours());
  ASSERT_TRUE(peer.has_value());
  EXPECT_EQ(peer->ip, "127.0.0.1");
  EXPECT_EQ(peer->port, pair.acceptor.local_endpoint().port());
  EXPECT_EQ(platform::sockets::local_port_of(pair.ours()), pair.client.local_endpoint().port());
  // What is no socket has neither.
  EXPECT_FALSE(platform::sockets::peer_of(-1).has_value());
  EXPECT_FALSE(platform::sockets::local_port_of(-1).has_value());
}

TEST(Sockets, NewsIsBytesOrTheOtherEndsClose) {
  struct Case {
    const char* name;
    bool send_bytes;
    bool close_peer;
  };
  for (const Case& c : {Case{"idle", false, false}, Case{"bytes", true, false}, Case{"closed", false, true}}) {
    SCOPED_TRACE(c.name);
    Pair pair;
    if (c.send_bytes) asio::write(pair.server, asio::buffer("x", 1));
    if (c.close_peer) pair.server.close();
    const bool expected = c.send_bytes || c.close_peer;
    if (expected) {
      // The bytes or the close travel through the system's loopback: the socket is waited on
      // until it can be read, then looked at.
      pair.client.wait(tcp::socket::wait_read);
      EXPECT_TRUE(platform::sockets::has_news(pair.ours()));
    } else {
      EXPECT_FALSE(platform::sockets::has_news(pair.ours()));
    }
  }
}

TEST(Sockets, ACloseLetsGoOfTheSocket) {
  Pair pair;
  // Asio cannot give a socket up on every system, so the socket is closed under it and the
  // object then dropped; its own second close finds nothing and is ignored.
  EXPECT_EQ(platform::sockets::close(pair.ours()), 0);
  // The other end sees the close.
  char byte;
  boost::system::error_code ec;
  pair.server.read_some(asio::buffer(&byte, 1), ec);
  EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
  pair.client = tcp::socket(pair.io);
}

}  // namespace
