#pragma once
// TLS on loopback for the client's tests: certificates made with the
// openssl command at test time, a scripted TLS server that records the
// decrypted requests and counts its handshakes, and nginx serving a folder
// over TLS.

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/server_process.h"

namespace testing_support {

struct TlsFiles {
  std::filesystem::path certificate;  // PEM
  std::filesystem::path key;          // PEM
};

// A certificate authority made in `folder` (which is created), and the
// server certificates it signs. Raises std::runtime_error when openssl fails.
class TestPki {
public:
  explicit TestPki(const std::filesystem::path& folder);
  // The CA's certificate, for --ca-certificate.
  const std::filesystem::path& CaFile() const { return ca_; }
  // A new key and a certificate named `name` in the folder, for the
  // subjectAltName entries `alt_names` ("DNS:localhost,IP:127.0.0.1"),
  // valid for `days` from now; a negative number makes one that has
  // expired.
  TlsFiles Issue(const std::string& name, const std::string& alt_names, int days = 2) const;

private:
  std::filesystem::path folder_;
  std::filesystem::path ca_;
  std::filesystem::path ca_key_;
};

// A TLS server on 127.0.0.1 with an ephemeral port. Connections are served
// one after the other, each by the next queued script once its handshake
// has passed; with no script left, a connection's request gets "HTTP/1.1
// 599 Unscripted". A handshake the client refuses ends its connection
// without taking a script. Every blocking step gives up after kStepLimit.
// Counters and requests may be read at any time from the test thread.
class TlsLoopbackServer {
public:
  class Connection {
  public:
    // Reads one request head (up to and including its blank line) from the
    // decrypted stream, records and returns it; "" when the client closes
    // or the step limit passes.
    std::string ReadRequest();
    void Send(std::string_view bytes);
    // Sends close_notify, then closes the socket.
    void CloseNotify();
    // Closes the socket without close_notify.
    void CloseWithoutNotify();
    // Reads and drops what the client sends until it closes; true when its
    // close came with close_notify.
    bool ClientClosesWithNotify();

    Connection(void* ssl, int fd, TlsLoopbackServer& server) : ssl_(ssl), fd_(fd), server_(server) {}
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

  private:
    void* ssl_;  // SSL*
    int fd_;
    TlsLoopbackServer& server_;
  };
  using ScriptFn = std::function<void(Connection&)>;

  explicit TlsLoopbackServer(const TlsFiles& files);
  ~TlsLoopbackServer();
  TlsLoopbackServer(const TlsLoopbackServer&) = delete;
  TlsLoopbackServer& operator=(const TlsLoopbackServer&) = delete;

  std::uint16_t Port() const { return port_; }
  // Makes the server speak TLS 1.1 at most, as an old server does (and with
  // OpenSSL's security level 0, which alone lets it). Call before a client
  // connects.
  void SpeakTls11AtMost();
  // Queues: read one request, send `raw`, close with close_notify.
  void Respond(std::string raw);
  // Queues a script for the next connection whose handshake passes. A
  // connection left open by its script is closed with close_notify.
  void Script(ScriptFn script);

  std::vector<std::string> Requests() const;
  // The server name (SNI) each handshake that passed carried, in order; ""
  // for one that carried none.
  std::vector<std::string> ServerNames() const;
  std::size_t FullHandshakes() const;
  std::size_t ResumedHandshakes() const;
  // Handshakes that failed (the client refused the certificate, say).
  std::size_t FailedHandshakes() const;
  // Waits until at least `count` handshakes have failed; false when
  // kStepLimit passes first. A client that refuses the certificate may be
  // gone before the server has read its alert.
  bool WaitForFailedHandshakes(std::size_t count) const;

private:
  void Serve();
  void ServeOne(int fd);

  void* ctx_ = nullptr;  // SSL_CTX*
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable failed_more_;
  std::deque<ScriptFn> scripts_;
  std::vector<std::string> requests_;
  std::vector<std::string> server_names_;
  std::size_t full_ = 0;
  std::size_t resumed_ = 0;
  std::size_t failed_ = 0;
  int serving_fd_ = -1;  // the connection being served, shut down to stop
  bool stopping_ = false;
  std::thread thread_;
};

// nginx serving `root` on 127.0.0.1 over TLS with `tls`, from its own
// folder `work`, on a free port; stopped when the object goes.
class TlsNginx {
public:
  TlsNginx(const std::filesystem::path& work, const std::filesystem::path& root, const TlsFiles& tls);
  TlsNginx(const TlsNginx&) = delete;
  TlsNginx& operator=(const TlsNginx&) = delete;

  std::uint16_t Port() const { return port_; }
  // Its access log ("<request line> <status> <r when the session was
  // resumed, else .>" a line) once it holds `lines` lines: nginx writes a
  // line after its answer has gone, so a client may be done first. Gives
  // what there is after kStepLimit.
  std::string AccessLog(std::size_t lines) const;

private:
  std::filesystem::path work_;
  std::uint16_t port_ = 0;
  std::unique_ptr<ServerProcess> server_;
};

}  // namespace testing_support
