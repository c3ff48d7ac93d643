#include "scrape/http/tls.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#include "scrape/errors.h"
#include "scrape/text/ascii.h"

namespace scrape {

namespace {

// The reason of the error OpenSSL queued last, or `fallback`.
std::string QueuedReason(const char* fallback) {
  const unsigned long code = ERR_peek_last_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  return reason != nullptr ? reason : fallback;
}

struct SslDeleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

}  // namespace

struct TlsContext::Impl {
  explicit Impl(const std::string& ca_file);
  ~Impl() {
    for (auto& [key, session] : sessions) SSL_SESSION_free(session);
    SSL_CTX_free(ctx);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // A reference to the session kept for `key`, or null.
  SSL_SESSION* Session(const std::string& key) {
    const std::lock_guard<std::mutex> lock(mutex);
    const auto it = sessions.find(key);
    if (it == sessions.end()) return nullptr;
    SSL_SESSION_up_ref(it->second);
    return it->second;
  }
  // Takes over the reference `session`.
  void Keep(const std::string& key, SSL_SESSION* session) {
    const std::lock_guard<std::mutex> lock(mutex);
    SSL_SESSION*& slot = sessions[key];
    if (slot != nullptr) SSL_SESSION_free(slot);
    slot = session;
  }

  SSL_CTX* ctx = nullptr;
  std::mutex mutex;
  std::map<std::string, SSL_SESSION*> sessions;
};

namespace {

// The connection's side of the BIO that carries TLS records over the inner
// Connection. OpenSSL calls through C, so what the inner connection raises
// is kept here and raised again once the OpenSSL call has returned.
struct Transport {
  Connection* inner = nullptr;
  TlsContext::Impl* context = nullptr;
  std::string session_key;
  std::exception_ptr error;
  bool eof = false;
  // Set once the stream has failed (OpenSSL then must not be asked to
  // send close_notify).
  bool broken = false;

  void RaiseKept() {
    if (error) std::rethrow_exception(std::exchange(error, nullptr));
  }
};

int TransportWrite(BIO* bio, const char* data, std::size_t size, std::size_t* written) {
  auto* t = static_cast<Transport*>(BIO_get_data(bio));
  try {
    t->inner->Sink().Write(std::string_view(data, size));
    *written = size;
    return 1;
  } catch (...) {
    t->error = std::current_exception();
    t->broken = true;
    return 0;
  }
}

int TransportRead(BIO* bio, char* out, std::size_t size, std::size_t* read) {
  auto* t = static_cast<Transport*>(BIO_get_data(bio));
  if (t->eof) return 0;
  try {
    *read = t->inner->Source().Read(out, size);
  } catch (...) {
    t->error = std::current_exception();
    t->broken = true;
    return 0;
  }
  t->eof = *read == 0;
  return *read > 0 ? 1 : 0;
}

long TransportCtrl(BIO* bio, int command, long, void*) {
  switch (command) {
    case BIO_CTRL_FLUSH: return 1;
    // Lets OpenSSL tell a close without close_notify from a failed read.
    case BIO_CTRL_EOF: return static_cast<Transport*>(BIO_get_data(bio))->eof ? 1 : 0;
    default: return 0;
  }
}

int TransportCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* TransportMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "scrape connection");
    BIO_meth_set_write_ex(m, TransportWrite);
    BIO_meth_set_read_ex(m, TransportRead);
    BIO_meth_set_ctrl(m, TransportCtrl);
    BIO_meth_set_create(m, TransportCreate);
    return m;
  }();
  return method;
}

// Keeps each session the server hands out (a TLS 1.3 ticket arrives after
// the handshake, with the first read) for the next connection.
int KeepNewSession(SSL* ssl, SSL_SESSION* session) {
  auto* t = static_cast<Transport*>(SSL_get_app_data(ssl));
  t->context->Keep(t->session_key, session);
  return 1;
}

class TlsConnection;

class TlsSource final : public ByteSource {
public:
  explicit TlsSource(TlsConnection& c) : c_(c) {}
  std::size_t Read(char* out, std::size_t max) override;
  bool Ready() const override;
  bool EndedUnannounced() const override { return unannounced_; }

private:
  TlsConnection& c_;
  bool ended_ = false;
  bool unannounced_ = false;
};

class TlsSink final : public ByteSink {
public:
  explicit TlsSink(TlsConnection& c) : c_(c) {}
  void Write(std::string_view bytes) override;

private:
  TlsConnection& c_;
};

class TlsConnection final : public Connection {
public:
  TlsConnection(std::unique_ptr<Connection> inner, TlsContext::Impl& context, const std::string& host,
                std::string session_key);
  ~TlsConnection() override {
    // Closed without a close_notify of ours; marked as shut down so that
    // OpenSSL keeps the session resumable (a broken connection has already
    // had its session dropped).
    SSL_set_shutdown(ssl_.get(), SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
  }
  TlsConnection(const TlsConnection&) = delete;
  TlsConnection& operator=(const TlsConnection&) = delete;

  ByteSource& Source() override { return source_; }
  ByteSink& Sink() override { return sink_; }
  void Shutdown() override;

  void Handshake();

  SSL* Ssl() const { return ssl_.get(); }
  Connection& Inner() const { return *inner_; }
  Transport& TransportState() { return transport_; }

private:
  std::unique_ptr<Connection> inner_;
  Transport transport_;
  std::unique_ptr<SSL, SslDeleter> ssl_;
  TlsSource source_{*this};
  TlsSink sink_{*this};
};

TlsConnection::TlsConnection(std::unique_ptr<Connection> inner, TlsContext::Impl& context, const std::string& host,
                             std::string session_key)
    : inner_(std::move(inner)), ssl_(SSL_new(context.ctx)) {
  if (!ssl_) throw EIdTlsError("TLS setup failed: " + QueuedReason("out of memory"));
  transport_.inner = inner_.get();
  transport_.context = &context;
  const std::string name = TlsServerName(host);
  transport_.session_key = std::move(session_key);
  BIO* bio = BIO_new(TransportMethod());
  if (bio == nullptr) throw EIdTlsError("TLS setup failed: " + QueuedReason("out of memory"));
  BIO_set_data(bio, &transport_);
  SSL_set_bio(ssl_.get(), bio, bio);
  SSL_set_app_data(ssl_.get(), &transport_);

  bool ok = true;
  if (IsAddressLiteral(host)) {
    // An address is checked against the certificate's IP entries and never
    // sent as SNI (RFC 6066 allows names only).
    ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), host.c_str()) == 1;
  } else {
    ok = SSL_set_tlsext_host_name(ssl_.get(), name.c_str()) == 1 && SSL_set1_host(ssl_.get(), name.c_str()) == 1;
  }
  if (!ok) throw EIdTlsError("TLS setup failed: " + QueuedReason("bad host name"));
  if (SSL_SESSION* session = context.Session(transport_.session_key)) {
    SSL_set_session(ssl_.get(), session);
    SSL_SESSION_free(session);
  }
}

void TlsConnection::Shutdown() {
  // Nothing goes on a connection that failed or never finished its
  // handshake (OpenSSL must not be asked then); a peer gone meanwhile
  // leaves its error in the transport, dropped with the connection.
  if (transport_.broken || !SSL_is_init_finished(ssl_.get())) return;
  ERR_clear_error();
  SSL_shutdown(ssl_.get());
  transport_.error = nullptr;
  ERR_clear_error();
}

void TlsConnection::Handshake() {
  ERR_clear_error();
  const int rc = SSL_connect(ssl_.get());
  if (rc == 1) return;
  const int error = SSL_get_error(ssl_.get(), rc);
  transport_.RaiseKept();
  const long verify = SSL_get_verify_result(ssl_.get());
  if (verify != X509_V_OK) {
    throw EIdTlsError(std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify));
  }
  if (transport_.eof) throw EIdConnClosedGracefully();
  throw EIdTlsError("TLS handshake failed: " + QueuedReason(error == SSL_ERROR_SSL ? "protocol error" : "connection broken"));
}

std::size_t TlsSource::Read(char* out, std::size_t max) {
  if (ended_) return 0;
  ByteSource& inner = c_.Inner().Source();
  inner.SetDeadline(GetDeadline());
  inner.SetReadTimeout(GetReadTimeout());
  for (;;) {
    ERR_clear_error();
    std::size_t n = 0;
    if (SSL_read_ex(c_.Ssl(), out, max, &n) == 1) return n;
    const int error = SSL_get_error(c_.Ssl(), 0);
    c_.TransportState().RaiseKept();
    // The inner source blocks until bytes come, so a wait here is only
    // OpenSSL's handling of a record without data (a session ticket).
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) continue;
    ended_ = true;
    if (error == SSL_ERROR_ZERO_RETURN) return 0;
    c_.TransportState().broken = true;
    if (error == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
      unannounced_ = true;
      return 0;
    }
    throw EIdTlsError("TLS read failed: " + QueuedReason("connection broken"));
  }
}

bool TlsSource::Ready() const {
  return ended_ || SSL_pending(c_.Ssl()) > 0 || c_.Inner().Source().Ready();
}

void TlsSink::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ERR_clear_error();
    std::size_t n = 0;
    if (SSL_write_ex(c_.Ssl(), bytes.data(), bytes.size(), &n) == 1) {
      bytes.remove_prefix(n);
      continue;
    }
    const int error = SSL_get_error(c_.Ssl(), 0);
    c_.TransportState().RaiseKept();
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) continue;
    c_.TransportState().broken = true;
    throw EIdTlsError("TLS write failed: " + QueuedReason("connection broken"));
  }
}

}  // namespace

TlsContext::Impl::Impl(const std::string& ca_file) {
  ERR_clear_error();
  ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) throw EIdTlsError("TLS setup failed: " + QueuedReason("out of memory"));
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  const bool loaded = ca_file.empty() ? SSL_CTX_set_default_verify_paths(ctx) == 1
                                      : SSL_CTX_load_verify_locations(ctx, ca_file.c_str(), nullptr) == 1;
  // The ALPN setter returns 0 on success.
  const bool set = SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
                   SSL_CTX_set_alpn_protos(ctx, reinterpret_cast<const unsigned char*>("\x08http/1.1"), 9) == 0;
  if (!loaded || !set) {
    std::string reason = QueuedReason("unknown error");
    SSL_CTX_free(ctx);
    if (!loaded && !ca_file.empty()) {
      // OpenSSL names a file it cannot open only as "system lib".
      if (std::FILE* f = std::fopen(ca_file.c_str(), "rb")) {
        std::fclose(f);
      } else {
        reason = std::strerror(errno);
      }
      throw EIdTlsError("cannot load the CA certificates of " + ca_file + ": " + reason);
    }
    throw EIdTlsError("TLS setup failed: " + reason);
  }
  // Sessions are kept per (host, port) by KeepNewSession, not in OpenSSL's
  // own cache, which a client never looks up.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx, KeepNewSession);
}

bool IsAddressLiteral(const std::string& host) {
  unsigned char address[16];
  return ::inet_pton(AF_INET, host.c_str(), address) == 1 || ::inet_pton(AF_INET6, host.c_str(), address) == 1;
}

std::string TlsServerName(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  return AsciiLowerCopy(host);
}

TlsContext::TlsContext(std::string ca_file) : ca_file_(std::move(ca_file)) {}

TlsContext::~TlsContext() = default;

TlsContext::Impl& TlsContext::Get() {
  static std::mutex make_mutex;
  const std::lock_guard<std::mutex> lock(make_mutex);
  if (!impl_) impl_ = std::make_unique<Impl>(ca_file_);
  return *impl_;
}

std::unique_ptr<Connection> StartTls(std::unique_ptr<Connection> inner, TlsContext& context, const std::string& host,
                                     std::uint16_t port, std::string session_key) {
  if (session_key.empty()) session_key = TlsServerName(host) + ":" + std::to_string(port);
  auto tls = std::make_unique<TlsConnection>(std::move(inner), context.Get(), host, std::move(session_key));
  tls->Handshake();
  return tls;
}

}  // namespace scrape
