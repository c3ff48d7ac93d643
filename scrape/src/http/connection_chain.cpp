#include "scrape/http/connection_chain.h"

#include <algorithm>
#include <utility>

#include "scrape/http/proxy_tunnel.h"
#include "scrape/text/ascii.h"

namespace scrape {
namespace {

Deadline Earlier(Deadline a, Deadline b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// `text` with its length first, so that no two lists of fields run
// together into the same key.
std::string Field(const std::string& text) { return std::to_string(text.size()) + ":" + text; }

}  // namespace

std::string ChainDescription::Key() const {
  std::string key = Field(AsciiLowerCopy(host));
  key += Field(std::to_string(port));
  key += tls ? "tls" : "tcp";
  if (tls) {
    key += Field(server_name);
    key += Field(ca_file);
  }
  key += std::to_string(static_cast<int>(proxy_use));
  if (proxy) {
    key += Field(proxy->Address());
    // Two logins to one proxy are two users: neither gets the other's
    // connection.
    key += proxy->has_credentials ? Field(proxy->user) + Field(proxy->password) : "-";
  }
  return key;
}

ChainDescription DescribeChain(const HttpUrl& url, const std::optional<Proxy>& proxy, const TlsContext* tls) {
  ChainDescription chain;
  chain.host = url.DialHost();
  chain.port = url.port;
  chain.tls = url.tls;
  if (url.tls) {
    if (!IsAddressLiteral(chain.host)) chain.server_name = TlsServerName(chain.host);
    if (tls != nullptr) chain.ca_file = tls->CaFile();
  }
  if (proxy) {
    chain.proxy = proxy;
    chain.proxy_use = proxy->kind == ProxyKind::kHttp && !url.tls ? ProxyUse::kForward : ProxyUse::kTunnel;
  }
  return chain;
}

std::unique_ptr<Connection> BuildChain(Dialer& dialer, const ChainDescription& chain, TlsContext* tls,
                                       std::optional<std::chrono::milliseconds> timeout, Deadline page_deadline) {
  const Deadline deadline =
      Earlier(timeout ? Deadline(std::chrono::steady_clock::now() + *timeout) : std::nullopt, page_deadline);
  std::unique_ptr<Connection> link;
  switch (chain.proxy_use) {
    case ProxyUse::kNone: link = dialer.Connect(chain.host, chain.port, deadline); break;
    case ProxyUse::kForward: link = dialer.Connect(chain.proxy->DialHost(), chain.proxy->port, deadline); break;
    case ProxyUse::kTunnel: link = OpenTunnel(dialer, *chain.proxy, chain.host, chain.port, deadline, timeout); break;
  }
  link->Source().SetReadTimeout(timeout);
  if (!chain.tls) return link;
  link->Source().SetDeadline(page_deadline);
  link = StartTls(std::move(link), *tls, chain.host, chain.port, chain.Key());
  link->Source().SetReadTimeout(timeout);
  return link;
}

}  // namespace scrape
