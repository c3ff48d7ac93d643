// The scripted loopback server and dialer that the network tests share.

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <string>

#include "scrape/errors.h"
#include "support/loopback_server.h"

namespace {

using testing_support::LoopbackDialer;
using testing_support::LoopbackServer;

void SendAll(const scrape::Socket& s, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(s.Fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string ReadToClose(const scrape::Socket& s) {
  std::string out;
  char buf[1024];
  for (;;) {
    const ssize_t n = ::recv(s.Fd(), buf, sizeof buf, 0);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

TEST(LoopbackServer, RespondRecordsTheHeadAndSendsTheBytes) {
  LoopbackServer server;
  server.Respond("HTTP/1.1 200 OK\r\n\r\nhello");
  LoopbackDialer dialer(server.Port());
  scrape::Socket s = dialer.Connect("any.example", 80);
  SendAll(s, "GET / HTTP/1.1\r\nHost: any.example\r\n\r\n");
  EXPECT_EQ(ReadToClose(s), "HTTP/1.1 200 OK\r\n\r\nhello");
  EXPECT_EQ(server.Requests(), std::vector<std::string>{"GET / HTTP/1.1\r\nHost: any.example\r\n\r\n"});
  EXPECT_EQ(server.ConnectionCount(), 1u);
  EXPECT_EQ(dialer.Dials().size(), 1u);
}

TEST(LoopbackServer, ScriptServesSeveralRequestsOnOneConnection) {
  LoopbackServer server;
  server.Script([](LoopbackServer::Connection& c) {
    c.ReadRequest();
    c.Send("one");
    c.ReadRequest();
    c.Send("two");
  });
  scrape::Socket s = scrape::SystemDialer().Connect("127.0.0.1", server.Port());
  SendAll(s, "A\r\n\r\n");
  char buf[3];
  ASSERT_EQ(::recv(s.Fd(), buf, 3, MSG_WAITALL), 3);
  SendAll(s, "B\r\n\r\n");
  EXPECT_EQ(ReadToClose(s), "two");
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{"A\r\n\r\n", "B\r\n\r\n"}));
}

TEST(LoopbackServer, UnscriptedConnectionsGet599) {
  LoopbackServer server;
  scrape::Socket s = scrape::SystemDialer().Connect("127.0.0.1", server.Port());
  SendAll(s, "GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(ReadToClose(s).rfind("HTTP/1.1 599 Unscripted\r\n", 0), 0u);
}

TEST(LoopbackServer, ResetIsSeenAsConnectionReset) {
  LoopbackServer server;
  server.Script([](LoopbackServer::Connection& c) {
    c.ReadRequest();
    c.Reset();
  });
  scrape::Socket s = scrape::SystemDialer().Connect("127.0.0.1", server.Port());
  SendAll(s, "GET / HTTP/1.1\r\n\r\n");
  char buf[16];
  errno = 0;
  EXPECT_LT(::recv(s.Fd(), buf, sizeof buf, 0), 0);
  EXPECT_EQ(errno, ECONNRESET);
}

TEST(LoopbackDialer, RoutesByHostAndPortAndRefusesUnknownHosts) {
  LoopbackServer a;
  LoopbackServer b;
  a.Respond("A");
  b.Respond("B");
  LoopbackDialer dialer;
  dialer.Route("Host.Example", 8080, b.Port());
  dialer.RouteDefault(a.Port());
  {
    scrape::Socket s = dialer.Connect("host.example", 8080);
    SendAll(s, "\r\n\r\n");
    EXPECT_EQ(ReadToClose(s), "B");
  }
  {
    scrape::Socket s = dialer.Connect("other.example", 80);
    SendAll(s, "\r\n\r\n");
    EXPECT_EQ(ReadToClose(s), "A");
  }
  try {
    dialer.Connect("other.example", 81);
    FAIL() << "no route expected";
  } catch (const scrape::EIdSocketError& e) {
    EXPECT_STREQ(e.what(), "Socket Error # 11001\r\nHost not found.");
  }
  EXPECT_EQ(dialer.Dials(), (std::vector<std::pair<std::string, std::uint16_t>>{
                                {"host.example", 8080}, {"other.example", 80}, {"other.example", 81}}));
}

TEST(LoopbackDialer, UnusedPortIsRefused) {
  LoopbackDialer dialer;
  dialer.Route("down.example", 80, testing_support::UnusedLoopbackPort());
  try {
    dialer.Connect("down.example", 80);
    FAIL() << "refusal expected";
  } catch (const scrape::EIdSocketError& e) {
    EXPECT_STREQ(e.what(), "Socket Error # 10061\r\nConnection refused.");
  }
}

}  // namespace
