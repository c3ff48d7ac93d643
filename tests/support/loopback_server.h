#pragma once
// A scripted HTTP server on 127.0.0.1 for network tests, and a dialer that
// routes host names to it.
//
// LoopbackServer listens on an ephemeral port from construction on. Each
// accepted connection takes the next queued script, in the order the
// connections are accepted, and runs it on a thread of its own. With no
// script left, a connection gets the answer "HTTP/1.1 599 Unscripted"
// (after its request head is read and recorded), so a test that makes one
// request too many fails loudly instead of hanging.
//
// Every blocking step of a script (waiting for a request, sending) gives up
// after kStepLimit; ReadRequest() reports that as a test failure. The
// destructor stops the server at once: it wakes every waiting step, ends
// Hold(), joins all threads and closes every socket. Keep the server alive
// as long as a client may still talk to it.
//
// Requests() and ConnectionCount() may be called from the test thread at
// any time; they see what the server threads have recorded so far. Read
// them after the client call has returned (the client has then received
// the whole answer, so the request that caused it was recorded first).
// A client that gave up before any answer may return before the server
// has read its request: wait with WaitForRequests() then.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "scrape/http/dialer.h"

namespace testing_support {

// The time limit of every blocking step of a script.
inline constexpr std::chrono::seconds kStepLimit{10};

class LoopbackServer {
public:
  // One accepted connection, as a script sees it. Methods are called from
  // the script's own thread only.
  class Connection {
  public:
    // Reads one request head: every byte up to and including the blank line
    // ("\r\n\r\n", or "\n\n"). Records it in Requests() and returns it.
    // Returns "" (recording nothing) when the client closes first, when the
    // server stops, or after kStepLimit (which also fails the test).
    std::string ReadRequest();
    // Sends the bytes as they are. A client that has gone away, or that does
    // not read within kStepLimit, ends the send silently.
    void Send(std::string_view bytes);
    // Sends `bytes` in pieces of `piece` bytes with a pause of `gap` after
    // each piece (not after the last).
    void SendSlowly(std::string_view bytes, std::size_t piece, std::chrono::milliseconds gap);
    // Waits `duration` (shorter if the server stops), keeping the connection
    // open and silent.
    void Hold(std::chrono::milliseconds duration);
    // Waits until the client closes the connection; true when it did within
    // `limit`. Discards what the client sends meanwhile.
    bool WaitForClientClose(std::chrono::milliseconds limit = kStepLimit);
    // Waits until the client has sent some bytes (or closed, or kStepLimit
    // passed) and discards them: a TLS client hello left unanswered, read
    // so that a Close() after it stays a FIN.
    void DiscardFirstBytes();
    // Ends the connection with a FIN (orderly close). Idempotent.
    void Close();
    // Ends the connection with a RST (SO_LINGER 0), so the client's next or
    // pending read fails with "connection reset". Idempotent.
    void Reset();
    bool IsOpen() const { return fd_ >= 0; }

    Connection(int fd, LoopbackServer& server) : fd_(fd), server_(server) {}
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

  private:
    int fd_;
    LoopbackServer& server_;
    std::string pending_;  // bytes received after the last request head
  };

  using ScriptFn = std::function<void(Connection&)>;

  // Binds 127.0.0.1 on an ephemeral port and starts serving.
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t Port() const { return port_; }
  // "http://127.0.0.1:<port>" + path.
  std::string Url(std::string_view path = "/") const;

  // Queues a script for the next connection: read one request head, send
  // `raw` unchanged, close (FIN).
  void Respond(std::string raw);
  // Queues a general script for the next connection. The connection is
  // closed (FIN) when the script returns, if the script left it open. A
  // script may serve several requests on its connection (keep-alive).
  // An exception leaving a script fails the test.
  void Script(ScriptFn script);

  // Every request head recorded so far, in the order received.
  std::vector<std::string> Requests() const;
  // Waits until at least `count` request heads have been recorded; false
  // when kStepLimit passes first.
  bool WaitForRequests(std::size_t count) const;
  // Connections accepted so far.
  std::size_t ConnectionCount() const;

private:
  void AcceptLoop();
  void Record(std::string head);
  // Waits for `events` on `fd`; false on timeout or when the server stops.
  bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) const;

  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable recorded_;
  std::deque<ScriptFn> scripts_;
  std::vector<std::string> requests_;
  std::size_t connections_ = 0;
  std::vector<std::thread> connection_threads_;  // touched by the accept thread, then the destructor
  std::thread accept_thread_;
};

// A port on 127.0.0.1 that nothing listens on (bound and released at once),
// for "connection refused".
std::uint16_t UnusedLoopbackPort();

// A connection to 127.0.0.1:port, or -1 when nothing accepts there.
int ConnectLoopback(std::uint16_t port);
// Whether something accepts on 127.0.0.1:port (a server started by a test
// is up).
bool AcceptsOnLoopback(std::uint16_t port);

// A listener on 127.0.0.1 that never accepts, with its accept queue already
// full: the system drops a further connection attempt's SYN, so a connect
// to Port() waits until its caller gives up. For connect timeouts without
// leaving loopback.
class FullListener {
public:
  FullListener();
  ~FullListener();
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;

  std::uint16_t Port() const { return port_; }

private:
  int listen_fd_ = -1;
  int queued_fd_ = -1;  // the connection that fills the queue
  std::uint16_t port_ = 0;
};

// A dialer that connects to loopback ports by a routing table. Connections
// go through scrape::SystemDialer() to 127.0.0.1, so "refused" and "reset"
// are the real socket errors. Host names match without regard to case.
// A (host, port) with no route, exact or default, raises the error the
// system dialer raises for an unknown name: EIdSocketError 11001
// "Host not found." (Socket Error # 11001\r\nHost not found.).
class LoopbackDialer : public scrape::Dialer {
public:
  LoopbackDialer() = default;
  // Same as RouteDefault(default_loopback_port).
  explicit LoopbackDialer(std::uint16_t default_loopback_port);

  // (host, port) -> 127.0.0.1:loopback_port. A later route for the same
  // (host, port) replaces the earlier one.
  void Route(const std::string& host, std::uint16_t port, std::uint16_t loopback_port);
  // Any host on port 80 without an exact route -> 127.0.0.1:loopback_port.
  void RouteDefault(std::uint16_t loopback_port);

  std::unique_ptr<scrape::Connection> Connect(const std::string& host, std::uint16_t port,
                                              scrape::Deadline deadline) override;

  // Every (host, port) passed to Connect so far, routed or not, in order.
  std::vector<std::pair<std::string, std::uint16_t>> Dials() const;

private:
  struct RouteEntry {
    std::string host;  // lower case
    std::uint16_t port;
    std::uint16_t loopback_port;
  };
  mutable std::mutex mutex_;
  std::vector<RouteEntry> routes_;
  std::uint16_t default_port_ = 0;  // 0: no default route
  std::vector<std::pair<std::string, std::uint16_t>> dials_;
};

}  // namespace testing_support
