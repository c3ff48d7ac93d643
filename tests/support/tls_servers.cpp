/*
 * Builds TLS fixtures for tests: TestPki runs the openssl program to make a CA and to sign server
 * certificates with it, TlsLoopbackServer runs one background thread that takes loopback
 * connections one at a time, and TlsNginx writes an nginx configuration and starts nginx as a
 * child process. The server thread gives each connection whose handshake passed to the next queued
 * script through a Connection, which owns the SSL object and socket and closes them when it goes
 * out of scope. Scripts, request heads, server names and handshake counters are shared with the
 * test thread under mutex_. The destructor stops the thread by shutting down the socket being
 * served and the listener.
 */
#include "support/tls_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "support/loopback_server.h"
#include "support/file_text.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

// The header holds SSL and SSL_CTX as void*, so each use casts back here.
SSL* AsSsl(void* p) { return static_cast<SSL*>(p); }

// Runs a program to its end with its output dropped; raises when it fails.
void RunQuietly(const std::vector<std::string>& argv) {
  // execv needs a null-terminated array of char pointers; these point into argv's strings, which
  // live until the child has exec'd. args[0] must be a full path, because execv does not search
  // PATH.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  // In the child, output goes to /dev/null, and a failed exec exits 127 so the parent sees a
  // failure. _exit skips the stdio flushing and exit handlers copied from the parent.
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A nonzero exit or death by a signal raises, naming the program and its first argument, e.g.
  // "/usr/bin/openssl req failed"; argv must hold at least two entries.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv[0] + " " + argv[1] + " failed");
}


const std::string kOpenssl = "/usr/bin/openssl";

}  // namespace

// ---- TestPki ----

TestPki::TestPki(const fs::path& folder) : folder_(folder), ca_(folder / "ca.pem"), ca_key_(folder / "ca.key") {
  // The CA is a self-signed P-256 key with no passphrase, valid two days. Its subject carries the
  // folder's name, so CAs made in different folders differ.
  fs::create_directories(folder);
  RunQuietly({kOpenssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", ca_key_.string(), "-out", ca_.string(), "-days", "2", "-subj",
              "/CN=parser test CA " + folder.filename().string(), "-addext", "basicConstraints=critical,CA:TRUE",
              "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
}

TlsFiles TestPki::Issue(const std::string& name, const std::string& alt_names, int days) const {
  // Every file is named after `name`: name "srv" in /tmp/p gives /tmp/p/srv.pem, srv.key, srv.csr
  // and srv.ext, so issuing the same name twice in one folder overwrites the first.
  const std::string base = (folder_ / name).string();
  TlsFiles files{base + ".pem", base + ".key"};
  std::ofstream(base + ".ext") << "subjectAltName=" << alt_names << "\n";
  RunQuietly({kOpenssl, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
              files.key.string(), "-out", base + ".csr", "-subj", "/CN=" + name});
  // -CAcreateserial keeps a serial file beside the CA, so each certificate it signs gets a
  // different serial.
  RunQuietly({kOpenssl, "x509", "-req", "-in", base + ".csr", "-CA", ca_.string(), "-CAkey", ca_key_.string(),
              "-CAcreateserial", "-out", files.certificate.string(), "-days", std::to_string(days), "-extfile",
              base + ".ext"});
  return files;
}

// ---- TlsLoopbackServer ----

TlsLoopbackServer::Connection::~Connection() {
  if (fd_ >= 0) CloseNotify();
}

std::string TlsLoopbackServer::Connection::ReadRequest() {
  std::string head;
  char c = 0;
  // A byte at a time, so that nothing after the head is taken from the
  // stream.
  while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
    std::size_t n = 0;
    if (fd_ < 0 || SSL_read_ex(AsSsl(ssl_), &c, 1, &n) != 1) return "";
    head.push_back(c);
  }
  const std::lock_guard<std::mutex> lock(server_.mutex_);
  server_.requests_.push_back(head);
  return head;
}

void TlsLoopbackServer::Connection::Send(std::string_view bytes) {
  std::size_t n = 0;
  // The result of the write is not checked, so a failed send goes unnoticed.
  if (fd_ >= 0 && !bytes.empty()) SSL_write_ex(AsSsl(ssl_), bytes.data(), bytes.size(), &n);
}

bool TlsLoopbackServer::Connection::ClientClosesWithNotify() {
  char c = 0;
  std::size_t n = 0;
  while (fd_ >= 0 && SSL_read_ex(AsSsl(ssl_), &c, 1, &n) == 1) {
  }
  // The drain ends at the first failed read; SSL_ERROR_ZERO_RETURN tells a close_notify apart from
  // a reset, a bare EOF or a timeout.
  return fd_ >= 0 && SSL_get_error(AsSsl(ssl_), 0) == SSL_ERROR_ZERO_RETURN;
}

void TlsLoopbackServer::Connection::CloseNotify() {
  if (fd_ < 0) return;
  // One SSL_shutdown call sends our close_notify without waiting for the client's.
  SSL_shutdown(AsSsl(ssl_));
  CloseWithoutNotify();
}

void TlsLoopbackServer::Connection::CloseWithoutNotify() {
  if (fd_ < 0) return;
  // Freed without a shutdown of its own: nothing more is sent.
  SSL_free(AsSsl(ssl_));
  ssl_ = nullptr;
  {
    const std::lock_guard<std::mutex> lock(server_.mutex_);
    // Cleared under the lock before the close, so the destructor never shuts down a descriptor
    // number that has already been reused.
    server_.serving_fd_ = -1;
  }
  ::close(fd_);
  fd_ = -1;
}

TlsLoopbackServer::TlsLoopbackServer(const TlsFiles& files) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  ctx_ = ctx;
  if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, files.certificate.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, files.key.c_str(), SSL_FILETYPE_PEM) != 1) {
    SSL_CTX_free(ctx);
    throw std::runtime_error("TLS server setup failed");
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  // Port 0 from the zeroed address lets the kernel choose; getsockname writes the chosen port back
  // into addr.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    ::close(listen_fd_);
    SSL_CTX_free(ctx);
    throw std::runtime_error("TLS server: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  // The thread starts last, once listen_fd_ and port_ are set.
  thread_ = std::thread([this] { Serve(); });
}

TlsLoopbackServer::~TlsLoopbackServer() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Serve checks stopping_ under the same lock after each accept, so a connection accepted
    // during teardown is closed unserved. The two shutdowns make the thread's blocked calls fail
    // so join can return; listen_fd_ is closed only after the join.
    stopping_ = true;
    if (serving_fd_ >= 0) ::shutdown(serving_fd_, SHUT_RDWR);
  }
  ::shutdown(listen_fd_, SHUT_RDWR);
  thread_.join();
  ::close(listen_fd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void TlsLoopbackServer::Serve() {
  // A write to a client that has gone fails with EPIPE on this thread
  // instead of killing the test.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Any other accept error ends the thread; the destructor's shutdown of the listener stops it
      // this way.
      if (errno == EINTR) continue;
      return;
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      serving_fd_ = fd;
    }
    // Served inline: the next accept waits until this connection's script returns.
    ServeOne(fd);
  }
}

void TlsLoopbackServer::ServeOne(int fd) {
  // kStepLimit's count becomes the seconds field, which bounds every blocking read and write on
  // the socket.
  timeval limit{static_cast<time_t>(kStepLimit.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  // Made before the handshake so that every return path frees the SSL object and closes the
  // socket.
  Connection connection(ssl, fd, *this);
  // Leftover errors on this thread's queue would otherwise confuse the SSL_get_error calls made
  // for this connection.
  ERR_clear_error();
  if (SSL_accept(ssl) != 1) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ++failed_;
    }
    // Notified after the lock is released, so a waiting test wakes without blocking on it.
    failed_more_.notify_all();
    connection.CloseWithoutNotify();
    return;
  }
  ScriptFn script;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++(SSL_session_reused(ssl) ? resumed_ : full_);
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    server_names_.emplace_back(name != nullptr ? name : "");
    if (!scripts_.empty()) {
      // The script is taken under the lock but run outside it, so the test can queue scripts and
      // read counters while the script blocks.
      script = std::move(scripts_.front());
      scripts_.pop_front();
    }
  }
  if (script) {
    script(connection);
  } else if (!connection.ReadRequest().empty()) {
    connection.Send("HTTP/1.1 599 Unscripted\r\nContent-Length: 0\r\n\r\n");
  }
}

void TlsLoopbackServer::SpeakTls11AtMost() {
  SSL_CTX* ctx = static_cast<SSL_CTX*>(ctx_);
  SSL_CTX_set_security_level(ctx, 0);
  SSL_CTX_set_max_proto_version(ctx, TLS1_1_VERSION);
}

void TlsLoopbackServer::Respond(std::string raw) {
  Script([raw = std::move(raw)](Connection& c) {
    c.ReadRequest();
    // raw is sent even when ReadRequest returned "" after a timeout.
    c.Send(raw);
  });
}

void TlsLoopbackServer::Script(ScriptFn script) {
  const std::lock_guard<std::mutex> lock(mutex_);
  scripts_.push_back(std::move(script));
}

std::vector<std::string> TlsLoopbackServer::Requests() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<std::string> TlsLoopbackServer::ServerNames() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return server_names_;
}

std::size_t TlsLoopbackServer::FullHandshakes() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return full_;
}

std::size_t TlsLoopbackServer::ResumedHandshakes() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return resumed_;
}

std::size_t TlsLoopbackServer::FailedHandshakes() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}

bool TlsLoopbackServer::WaitForFailedHandshakes(std::size_t count) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is checked again on each notify. The result is false if fewer than `count`
  // failures exist when kStepLimit ends.
  return failed_more_.wait_for(lock, kStepLimit, [&] { return failed_ >= count; });
}

// ---- TlsNginx ----

TlsNginx::TlsNginx(const fs::path& work, const fs::path& root, const TlsFiles& tls)
    : work_(work), port_(UnusedLoopbackPort()) {
  // The configuration keeps nginx in the foreground as a single process, with its pid, logs and
  // temp files all inside `work`. Its access log ends each line with $ssl_session_reused.
  fs::create_directories(work / "temp");
  const std::string w = work.string();
  std::ofstream(work / "nginx.conf")
      << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << w << "/nginx.pid;\n"
      << "error_log " << w << "/error.log;\nevents { worker_connections 64; }\nhttp {\n"
      << "  log_format resumed '$request $status $ssl_session_reused';\n"
      << "  access_log " << w << "/access.log resumed;\n  client_body_temp_path " << w << "/temp;\n"
      << "  types { text/html html; }\n  server {\n    listen 127.0.0.1:" << port_ << " ssl;\n"
      << "    server_name site.test;\n    root " << root.string() << ";\n"
      << "    ssl_certificate " << tls.certificate.string() << ";\n"
      << "    ssl_certificate_key " << tls.key.string() << ";\n"
      << "    ssl_session_cache shared:tls_test:1m;\n  }\n}\n";
  server_ = std::make_unique<ServerProcess>(
      std::vector<std::string>{"/usr/sbin/nginx", "-p", w, "-c", w + "/nginx.conf", "-e", w + "/error.log"},
      work / "output.log", port_, work / "error.log");
}


std::string TlsNginx::AccessLog(std::size_t lines) const {
  const auto deadline = std::chrono::steady_clock::now() + kStepLimit;
  for (;;) {
    std::string log = ReadFile(work_ / "access.log");
    if (static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')) >= lines ||
        std::chrono::steady_clock::now() > deadline) {
      return log;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace testing_support
