// parser-cli scrape through proxies: Debian's tinyproxy for the absolute
// form, scripted proxies for refusals, and the proxy's password kept out
// of every message.

#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "servers.h"
#include "support/tls_servers.h"

namespace cli_test {
namespace {

class ProxyCli : public ParserCli {
protected:
  // One scrape of page 1; `prefix` goes before the program (env settings).
  Finished ScrapeOnePage(const std::vector<std::string>& options, const std::string& prefix = "env") {
    std::string command = prefix + " " + PARSER_CLI + " scrape --host " + Host() + " --query q --from 1 --to 1 --lf";
    for (const std::string& o : options) command += " '" + o + "'";
    return Shell(command);
  }
  std::string Expected() const { return "http://a.jpg\n"; }
  // Whether the i-th request the site got came through tinyproxy.
  bool ViaProxy(std::size_t i) const { return server.Requests().at(i).find("\r\nVia: ") != std::string::npos; }
};

TEST_F(ProxyCli, TinyproxyGetsTheAbsoluteFormUnlessTheExplicitListExemptsTheHost) {
  const download_test::Tinyproxy proxy(dir / "tinyproxy");
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.Port());
  for (int k = 0; k < 5; ++k) server.Respond(Ok(Page({"a.jpg"})));

  const struct {
    std::vector<std::string> options;
    std::string environment;
    bool via_proxy;
  } rows[] = {
      {{"--proxy", proxy_url}, "env", true},
      {{"--proxy", proxy_url}, "env no_proxy='*' NO_PROXY='*'", true},
      {{"--proxy", proxy_url, "--no-proxy", "localhost,127.0.0.0/8"}, "env", false},
      {{}, "env -u all_proxy -u ALL_PROXY http_proxy=" + proxy_url + " no_proxy=other.test", true},
      {{}, "env -u all_proxy -u ALL_PROXY http_proxy=" + proxy_url + " no_proxy=127.0.0.1", false},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Finished r = ScrapeOnePage(rows[i].options, rows[i].environment);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, Expected());
    EXPECT_EQ(ViaProxy(i), rows[i].via_proxy) << i << ": " << server.Requests().at(i);
  }
  const std::string log = proxy.Log();
  EXPECT_NE(log.find("GET http://" + Host() + "/search/?query=q&p=1 HTTP/1.1"), std::string::npos) << log;
}

TEST_F(ProxyCli, HttpsGoesThroughTinyproxysConnectWithTheLoginOnTheConnectOnly) {
  const testing_support::TestPki pki(dir / "pki");
  testing_support::TlsLoopbackServer site(pki.Issue("site", "DNS:localhost"));
  const std::string https_host = "localhost:" + std::to_string(site.Port());
  const download_test::Tinyproxy proxy(dir / "tinyproxy", "BasicAuth me secret\n");
  const std::string proxy_address = "127.0.0.1:" + std::to_string(proxy.Port());
  // The plain host sends each page to the https one: the absolute form
  // first, then a CONNECT, through the same proxy.
  for (int page = 1; page <= 2; ++page) {
    server.Respond("HTTP/1.1 302 Found\r\nLocation: https://" + https_host + "/search/?query=q&p=" +
                   std::to_string(page) + "\r\nContent-Length: 0\r\n\r\n");
    site.Respond(Ok(Page({"h/" + std::to_string(page) + ".jpg"})));
  }
  const std::string ca = pki.CaFile().string();
  Finished r = ScrapeOnePage({"--to", "2", "--proxy", "http://me:secret@" + proxy_address, "--ca-certificate", ca});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "http://h/1.jpg\nhttp://h/2.jpg\n");
  EXPECT_TRUE(ViaProxy(0));
  const std::vector<std::string> tunnelled = site.Requests();
  ASSERT_EQ(tunnelled.size(), 2u);
  for (const std::string& request : tunnelled) {
    EXPECT_TRUE(request.starts_with("GET /search/?query=q&p=")) << request;
    EXPECT_EQ(request.find("Proxy-Authorization"), std::string::npos) << request;
  }
  EXPECT_EQ(site.FullHandshakes(), 1u);
  EXPECT_EQ(site.ResumedHandshakes(), 1u);
  const std::string log = proxy.Log();
  EXPECT_NE(log.find("GET http://" + Host() + "/search/?query=q&p=1 HTTP/1.1"), std::string::npos) << log;
  EXPECT_NE(log.find("CONNECT " + https_host), std::string::npos) << log;

  // A wrong password is refused on the CONNECT, once (tinyproxy says 401).
  r = ScrapeOnePage({"--host", "https://" + https_host, "--proxy", "http://me:guess@" + proxy_address,
                     "--ca-certificate", ca, "--retries", "3"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("Proxy http://me:***@" + proxy_address + " refused the credentials: HTTP/1.")) << r.err;
  EXPECT_EQ(r.err.find("Proxy"), r.err.rfind("Proxy")) << r.err;
  EXPECT_EQ(r.err.find("guess"), std::string::npos) << r.err;
  EXPECT_EQ(site.Requests().size(), 2u);
}

TEST_F(ProxyCli, RefusalsNameTheProxyWithoutItsPasswordAndAreNotRetried) {
  testing_support::LoopbackServer proxy;
  proxy.Respond("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
  const std::string address = "127.0.0.1:" + std::to_string(proxy.Port());
  Finished r = ScrapeOnePage({"--proxy", "http://me:secret@" + address, "--retries", "3"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Proxy http://me:***@" + address +
                       " refused the credentials: HTTP/1.1 407 Proxy Authentication Required.\n");
  EXPECT_EQ(proxy.ConnectionCount(), 1u);

  r = ScrapeOnePage({"--proxy", "socks4://me:secret@" + address});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "parser-cli scrape: bad proxy in --proxy 'socks4://me:***@" + address +
                       "': the scheme is http://, socks5:// or socks5h://, not socks4://\n");
  r = ScrapeOnePage({}, "env -u http_proxy all_proxy=ftp://me:secret@" + address);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "parser-cli scrape: bad proxy in all_proxy 'ftp://me:***@" + address +
                       "': the scheme is http://, socks5:// or socks5h://, not ftp://\n");
  EXPECT_EQ(server.ConnectionCount(), 0u);
}

// The environment may name proxies for other programs: one of a kind we do
// not speak stops the run only when a page would take it.
TEST_F(ProxyCli, AnUnusableProxyOfTheEnvironmentStopsOnlyARequestThatWouldTakeIt) {
  const std::string clean = "env -u http_proxy -u https_proxy -u HTTPS_PROXY -u all_proxy -u ALL_PROXY -u no_proxy "
                            "-u NO_PROXY ";
  const struct {
    std::string environment;
    int exit_code;
    std::string err;  // of a run that fails
  } rows[] = {
      {clean + "https_proxy=https://proxy:3128", 0, ""},
      {clean + "all_proxy=socks4://proxy:1080 NO_PROXY='*'", 0, ""},
      {clean + "all_proxy=socks4://proxy:1080", 2,
       "parser-cli scrape: bad proxy in all_proxy 'socks4://proxy:1080': the scheme is http://, socks5:// or "
       "socks5h://, not socks4://\n"},
  };
  for (const auto& row : rows) {
    if (row.exit_code == 0) server.Respond(Ok(Page({"a.jpg"})));
    const Finished r = ScrapeOnePage({}, row.environment);
    EXPECT_EQ(r.exit_code, row.exit_code) << row.environment << ": " << r.err;
    if (row.exit_code != 0) {
      EXPECT_EQ(r.err, row.err) << row.environment;
    }
    EXPECT_EQ(r.out, row.exit_code == 0 ? Expected() : "") << row.environment;
  }
  EXPECT_EQ(server.ConnectionCount(), 2u);
}

TEST_F(ProxyCli, AJournalGoesOnWithOrWithoutTheProxy) {
  testing_support::LoopbackServer proxy;
  proxy.Respond(Ok(Page({"a.jpg"})));
  const std::string out = (dir / "out.txt").string();
  const std::string journal = (dir / "out.journal").string();
  Finished r = ScrapeOnePage({"--output", out, "--journal", journal, "--proxy",
                              "http://me:secret@127.0.0.1:" + std::to_string(proxy.Port())});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(out), Expected());
  EXPECT_EQ(ReadFile(journal).find("secret"), std::string::npos);
  EXPECT_EQ(ReadFile(journal).find("127.0.0.1:" + std::to_string(proxy.Port())), std::string::npos);

  r = ScrapeOnePage({"--output", out, "--journal", journal});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "parser-cli: the run in " + journal + " is already complete\n");
  EXPECT_EQ(server.ConnectionCount(), 0u);
}

}  // namespace
}  // namespace cli_test
