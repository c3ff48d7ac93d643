// The scripted loopback server and dialer that the network tests share.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http_test_util.h"
#include "scrape/errors.h"
#include "support/loopback_server.h"

namespace {

using testing_support::LoopbackDialer;
using testing_support::LoopbackServer;

// Checks the loopback server and dialer that the network tests share. A LoopbackServer listens on
// a local port and answers each connection either with canned bytes from Respond or with a Script
// callback. That callback reads requests and sends or resets on the server side, and the server
// records each request head it read and counts connections. A LoopbackDialer maps a host and port
// to a server port, matching host names in any case, with an optional default route. It logs every
// dial and raises EIdSocketError for hosts with no route and for refused ports. ConnectDirectly
// skips the dialer through the system dialer, and ReadUpTo drains a connection.
std::unique_ptr<scrape::Connection> ConnectDirectly(std::uint16_t port) {
  return scrape::SystemDialer().Connect("127.0.0.1", port, std::nullopt);
}

// Up to `limit` bytes, fewer only when the stream ends first.
std::string ReadUpTo(scrape::Connection& c, std::size_t limit = SIZE_MAX) {
  std::string out;
  char buf[1024];
  while (out.size() < limit) {
    // Each read asks for no more than is still wanted, so a limited call never consumes bytes past
    // limit; a zero-byte read means the stream has ended.
    const std::size_t n = c.Source().Read(buf, std::min(sizeof buf, limit - out.size()));
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

TEST(LoopbackServer, RespondRecordsTheHeadAndSendsTheBytes) {
  LoopbackServer server;
  // The reply bytes are sent verbatim, while the server still records the request head it reads.
  server.Respond("HTTP/1.1 200 OK\r\n\r\nhello");
  LoopbackDialer dialer(server.Port());
  // A dialer built with a port sends any host to that server.
  auto c = dialer.Connect("any.example", 80, std::nullopt);
  c->Sink().Write("GET / HTTP/1.1\r\nHost: any.example\r\n\r\n");
  EXPECT_EQ(ReadUpTo(*c), "HTTP/1.1 200 OK\r\n\r\nhello");
  EXPECT_EQ(server.Requests(), std::vector<std::string>{"GET / HTTP/1.1\r\nHost: any.example\r\n\r\n"});
  EXPECT_EQ(server.ConnectionCount(), 1u);
  EXPECT_EQ(dialer.Dials().size(), 1u);
}

TEST(LoopbackServer, ScriptServesSeveralRequestsOnOneConnection) {
  LoopbackServer server;
  server.Script([](LoopbackServer::Connection& c) {
    // The script runs on the server side and waits for each request before sending its reply, so
    // the client must write B before "two" can arrive.
    c.ReadRequest();
    c.Send("one");
    c.ReadRequest();
    c.Send("two");
  });
  auto c = ConnectDirectly(server.Port());
  c->Sink().Write("A\r\n\r\n");
  // Reading exactly three bytes returns at once. Reading to the end here would wait for a close
  // that the script only reaches after the second request.
  ASSERT_EQ(ReadUpTo(*c, 3), "one");
  c->Sink().Write("B\r\n\r\n");
  EXPECT_EQ(ReadUpTo(*c), "two");
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{"A\r\n\r\n", "B\r\n\r\n"}));
}

TEST(LoopbackServer, UnscriptedConnectionsGet599) {
  LoopbackServer server;
  auto c = ConnectDirectly(server.Port());
  c->Sink().Write("GET / HTTP/1.1\r\n\r\n");
  // A connection with neither Respond nor Script gets a reply whose status line begins with 599
  // Unscripted.
  EXPECT_EQ(ReadUpTo(*c).rfind("HTTP/1.1 599 Unscripted\r\n", 0), 0u);
}

TEST(LoopbackServer, ResetIsSeenAsConnectionReset) {
  LoopbackServer server;
  server.Script([](LoopbackServer::Connection& c) {
    c.ReadRequest();
    // Reset aborts the connection, and the client's next read reports it as an EIdSocketError with
    // the reset text.
    c.Reset();
  });
  auto c = ConnectDirectly(server.Port());
  c->Sink().Write("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(http_test::Outcome([&] { ReadUpTo(*c); }),
            "EIdSocketError: Socket Error # 10054\r\nConnection reset by peer.");
}

TEST(LoopbackDialer, RoutesByHostAndPortAndRefusesUnknownHosts) {
  LoopbackServer a;
  LoopbackServer b;
  a.Respond("A");
  b.Respond("B");
  LoopbackDialer dialer;
  // The route is given in mixed case yet serves the lower-case host dialled below.
  dialer.Route("Host.Example", 8080, b.Port());
  dialer.RouteDefault(a.Port());
  {
    auto c = dialer.Connect("host.example", 8080, std::nullopt);
    c->Sink().Write("\r\n\r\n");
    EXPECT_EQ(ReadUpTo(*c), "B");
  }
  {
    auto c = dialer.Connect("other.example", 80, std::nullopt);
    c->Sink().Write("\r\n\r\n");
    EXPECT_EQ(ReadUpTo(*c), "A");
  }
  try {
    // Port 81 has no route, and the default route does not serve it here: the dial fails with Host
    // not found.
    dialer.Connect("other.example", 81, std::nullopt);
    FAIL() << "no route expected";
  } catch (const scrape::EIdSocketError& e) {
    EXPECT_STREQ(e.what(), "Socket Error # 11001\r\nHost not found.");
  }
  // Dials records every attempt in order, the failed one included, with the host as passed to
  // Connect.
  EXPECT_EQ(dialer.Dials(), (std::vector<std::pair<std::string, std::uint16_t>>{
                                {"host.example", 8080}, {"other.example", 80}, {"other.example", 81}}));
}

TEST(LoopbackDialer, UnusedPortIsRefused) {
  LoopbackDialer dialer;
  // UnusedLoopbackPort gives a port with no listener, so the route exists but the connect is
  // refused.
  dialer.Route("down.example", 80, testing_support::UnusedLoopbackPort());
  try {
    dialer.Connect("down.example", 80, std::nullopt);
    FAIL() << "refusal expected";
  } catch (const scrape::EIdSocketError& e) {
    EXPECT_STREQ(e.what(), "Socket Error # 10061\r\nConnection refused.");
  }
}

}  // namespace
