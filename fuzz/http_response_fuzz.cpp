// The HTTP client's own Fetch against a scripted memory peer that answers
// with the fuzzer's bytes: status lines, headers, framings, redirects,
// cookies, keep-alive reuse and the resend on a reused connection all run
// the client's code, as they would against a server.
//
// The first input byte chooses the delivery: its low four bits the most
// bytes per read (0: no limit); bits 4 to 6, modulo 3, what each
// connection does after its last answer (close, reset, or silence past the
// read timeout); the top bit whether that end waits for one more request
// (a kept connection dropped as the next request arrives). The rest is the
// peer's script: "\0#\0" starts the next connection, "\0>\0" the answer to
// the next request on the same connection. A seed starting with "0" and
// holding neither is thus one answer, in one read, then a close.
//
// A redirect to https ends at the client's first TLS byte: the peer hangs
// up there, so that no input pays for a handshake (OpenSSL's code, not
// ours) and all TLS connections share one context, whose CA store is
// loaded once.
//
// Checked: only EIdException descendants are raised; nothing grows beyond
// what was received (no buffer is sized from a declared length); the
// outcome is the same whether the bytes come in one read or in pieces; and
// every request the client sent is well formed, whatever it was answered.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "scrape/errors.h"
#include "scrape/http/http_client.h"
#include "scrape/http/http_limits.h"
#include "scrape/http/tls.h"
#include "scrape/testing/memory_byte_source.h"
#include "scrape/testing/memory_peer.h"

namespace {

using scrape::MemoryByteSource;
using scrape::MemoryPeer;

constexpr std::string_view kNextConnection("\0#\0", 3);
constexpr std::string_view kNextAnswer("\0>\0", 3);

void Check(bool ok) {
  if (!ok) std::abort();
}

std::vector<std::string_view> Split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  for (std::size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator)) {
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
  parts.push_back(text);
  return parts;
}

// The peer's connection, hung up as the client's TLS hello arrives.
class HangUpAtTls final : public scrape::Connection, scrape::ByteSink {
public:
  explicit HangUpAtTls(std::unique_ptr<scrape::Connection> inner) : inner_(std::move(inner)) {}
  scrape::ByteSource& Source() override { return inner_->Source(); }
  scrape::ByteSink& Sink() override { return *this; }
  void Write(std::string_view bytes) override {
    inner_->Sink().Write(bytes);
    if (bytes.starts_with('\x16')) throw scrape::EIdConnClosedGracefully();
  }

private:
  std::unique_ptr<scrape::Connection> inner_;
};

class HangUpAtTlsDialer final : public scrape::Dialer {
public:
  explicit HangUpAtTlsDialer(MemoryPeer& peer) : peer_(peer) {}
  std::unique_ptr<scrape::Connection> Connect(const std::string& host, std::uint16_t port,
                                              scrape::Deadline deadline) override {
    return std::make_unique<HangUpAtTls>(peer_.Connect(host, port, deadline));
  }

private:
  MemoryPeer& peer_;
};

struct Delivery {
  std::size_t per_read;
  MemoryByteSource::End end;
  bool end_on_next_request;
};

// A request as the client must always send it: "GET <target> HTTP/1.1",
// a target without blanks or control bytes, header lines each ended by
// CR LF with no bare CR or LF that a server could take for a line break,
// a Host field, a bounded Cookie field, and the empty line at the end only.
void CheckRequest(std::string_view request) {
  Check(request.substr(0, 4) == "GET ");
  const std::size_t line_end = request.find("\r\n");
  Check(line_end != std::string_view::npos && line_end > 4 + 9);
  Check(request.substr(line_end - 9, 9) == " HTTP/1.1");
  for (const char c : request.substr(4, line_end - 4 - 9)) {
    const auto b = static_cast<unsigned char>(c);
    Check(b > 0x20 && b != 0x7F);
  }
  for (std::size_t i = 0; i < request.size(); ++i) {
    if (request[i] == '\r') Check(i + 1 < request.size() && request[i + 1] == '\n');
    if (request[i] == '\n') Check(i > 0 && request[i - 1] == '\r');
  }
  Check(request.find("\r\n\r\n") == request.size() - 4);
  Check(request.find("\r\nHost: ") != std::string_view::npos);
  if (const std::size_t cookie = request.find("\r\nCookie: "); cookie != std::string_view::npos) {
    const std::size_t end = request.find("\r\n", cookie + 2);
    Check(end - cookie <= scrape::kMaxCookies * (scrape::kMaxCookieBytes + 2) + 10);
  }
}

// Everything the client made of the script, as text to compare.
std::string Run(std::string_view script, const Delivery& delivery) {
  MemoryPeer peer(delivery.per_read);
  std::size_t answered = 0;
  for (const std::string_view connection : Split(script, kNextConnection)) {
    MemoryPeer::Script s;
    for (const std::string_view answer : Split(connection, kNextAnswer)) s.answers.emplace_back(answer);
    answered += connection.size();
    s.end = delivery.end;
    s.end_on_next_request = delivery.end_on_next_request;
    peer.Add(std::move(s));
  }

  // A stall raises "Read Timeout" at once: the peer never waits.
  static const auto tls = std::make_shared<scrape::TlsContext>();
  HangUpAtTlsDialer dialer(peer);
  scrape::HttpClient client(dialer, {std::chrono::milliseconds(1000), std::nullopt, tls});
  std::string outcome;
  try {
    const scrape::FetchedPage page = client.Fetch("http://search.example/search/?query=q&p=1");
    Check(page.body.size() <= answered);
    Check(!page.redirect_cap || (page.body.empty() && !page.cut_short));
    // A close without TLS's close_notify never makes whole a page that a
    // close with one cuts short.
    if (delivery.end == MemoryByteSource::End::kCloseUnannounced && !page.cut_short) {
      Delivery announced = delivery;
      announced.end = MemoryByteSource::End::kClose;
      const std::string other = Run(script, announced);
      Check(other.substr(0, other.find('\n')).find(" cut short") == std::string::npos);
    }
    outcome += "page " + std::to_string(page.body.size()) + (page.cut_short ? " cut short" : "") +
               (page.redirect_cap ? " redirect cap" : "") + '\n' + page.body;
  } catch (const scrape::EIdHTTPProtocolException& e) {
    Check(e.Code() >= -1 && e.Code() <= 999);
    Check(e.Message().size() <= scrape::kMaxLineLength);
    outcome += "raised protocol error " + e.Message() + "\nretry after " + e.RetryAfter();
  } catch (const scrape::EIdException& e) {
    outcome += std::string("raised ") + typeid(e).name() + ' ' + e.Message();
  }

  std::size_t requests = 0;
  const std::vector<std::string> sent = peer.Sent();
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const auto& [host, port] = peer.Dials()[i];
    outcome += "\nconnection to " + host + ':' + std::to_string(port) + '\n';
    // A redirect to https opens with a TLS handshake record, whose bytes
    // are OpenSSL's (random ones among them), not a request of ours.
    if (sent[i].rfind("\x16\x03", 0) == 0) {
      outcome += "TLS handshake";
      continue;
    }
    outcome += sent[i];
    std::string_view rest = sent[i];
    for (std::size_t end = rest.find("\r\n\r\n"); end != std::string_view::npos; end = rest.find("\r\n\r\n")) {
      CheckRequest(rest.substr(0, end + 4));
      rest.remove_prefix(end + 4);
      ++requests;
    }
    Check(rest.empty());
  }
  // Each request goes out at most twice: once more after a kept connection
  // was dropped under it.
  Check(requests <= 2 * static_cast<std::size_t>(scrape::kMaxRequests));
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Delivery delivery;
  delivery.per_read = (data[0] & 0x0F) == 0 ? SIZE_MAX : (data[0] & 0x0F);
  delivery.end = static_cast<MemoryByteSource::End>(((data[0] >> 4) & 0x07) % 4);
  delivery.end_on_next_request = (data[0] & 0x80) != 0;
  const std::string_view script(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string outcome = Run(script, delivery);
  if (delivery.per_read != SIZE_MAX) {
    Delivery whole = delivery;
    whole.per_read = SIZE_MAX;
    Check(Run(script, whole) == outcome);
  }
  return 0;
}
