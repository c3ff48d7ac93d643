// The client over TLS, against a scripted TLS server and nginx on loopback
// with certificates of a CA made for the test: the same bytes as over plain
// HTTP, every failed certificate check, the end of a body without
// close_notify, and sessions resumed across a run's pages.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http_test_util.h"
#include "scrape/errors.h"
#include "scrape/http/http_client.h"
#include "scrape/http/tls.h"
#include "scrape/run/retry_policy.h"
#include "scrape/text/link_matcher.h"
#include "support/loopback_server.h"
#include "support/tls_servers.h"

namespace {

namespace fs = std::filesystem;
using http_test::Outcome;
using testing_support::LoopbackDialer;
using testing_support::LoopbackServer;
using testing_support::TestPki;
using testing_support::TlsFiles;
using testing_support::TlsLoopbackServer;
using namespace std::chrono_literals;

const std::string kPath = "/search/?query=cat&p=1";
const std::string kHttpsUrl = "https://site.test" + kPath;
const std::string kHttpUrl = "http://site.test" + kPath;

// A result page with two picture links.
const std::string kPage =
    "<html><a href=\"/view?query=cat&l=img.site.test/1.jpg&p=1\">1</a>"
    "<a href=\"/view?query=cat&l=img.site.test/2.jpg&p=1\">2</a></html>";

std::string Ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::vector<std::string> Links(const std::string& page) {
  std::vector<std::string> links;
  scrape::ForEachLink(page, [&](std::string_view value) { links.emplace_back(value); });
  return links;
}

// The certificates every test uses, made once.
struct Pki {
  fs::path folder;
  std::unique_ptr<TestPki> ca;        // the CA the client is given
  std::unique_ptr<TestPki> stranger;  // a CA the client does not know
  TlsFiles site;                      // site.test, localhost and 127.0.0.1
  TlsFiles other;                     // other.test only
  TlsFiles expired;                   // site.test, expired
  TlsFiles unknown;                   // site.test, from the stranger
};

class HttpsTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    std::string folder = (fs::temp_directory_path() / "https_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    pki = new Pki{folder, std::make_unique<TestPki>(fs::path(folder) / "ca"),
                  std::make_unique<TestPki>(fs::path(folder) / "stranger"), {}, {}, {}, {}};
    pki->site = pki->ca->Issue("site", "DNS:site.test,DNS:localhost,IP:127.0.0.1");
    pki->other = pki->ca->Issue("other", "DNS:other.test");
    pki->expired = pki->ca->Issue("expired", "DNS:site.test", -1);
    pki->unknown = pki->stranger->Issue("site", "DNS:site.test");
  }
  static void TearDownTestSuite() {
    fs::remove_all(pki->folder);
    delete pki;
    pki = nullptr;
  }

  // A context trusting the test CA, as --ca-certificate makes it.
  static std::shared_ptr<scrape::TlsContext> Trusting() {
    return std::make_shared<scrape::TlsContext>(pki->ca->CaFile().string());
  }

  scrape::FetchedPage Fetch(const std::string& url, std::shared_ptr<scrape::TlsContext> tls = Trusting(),
                            std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
    scrape::HttpClient client(dialer, {timeout, std::nullopt, std::move(tls)});
    return client.Fetch(url);
  }

  void RouteTls(std::uint16_t port) { dialer.Route("site.test", 443, port); }

  static Pki* pki;
  LoopbackDialer dialer;
};

Pki* HttpsTest::pki = nullptr;

TEST_F(HttpsTest, SameRequestBytesAndLinksAsOverPlainHttp) {
  LoopbackServer plain;
  TlsLoopbackServer tls(pki->site);
  dialer.Route("site.test", 80, plain.Port());
  RouteTls(tls.Port());
  plain.Respond(Ok(kPage));
  tls.Respond(Ok(kPage));

  const scrape::FetchedPage over_http = Fetch(kHttpUrl);
  const scrape::FetchedPage over_https = Fetch(kHttpsUrl);

  EXPECT_EQ(over_https.body, over_http.body);
  EXPECT_EQ(Links(over_https.body), (std::vector<std::string>{"img.site.test/1.jpg", "img.site.test/2.jpg"}));
  ASSERT_EQ(tls.Requests().size(), 1u);
  EXPECT_EQ(tls.Requests(), plain.Requests());
  EXPECT_EQ(tls.Requests()[0], http_test::ExpectedRequest(kPath, "site.test"));
}

TEST_F(HttpsTest, HostHeaderNamesAPortOtherThan443) {
  TlsLoopbackServer tls(pki->site);
  dialer.Route("site.test", 8443, tls.Port());
  tls.Respond(Ok(kPage));
  EXPECT_EQ(Fetch("https://site.test:8443" + kPath).body, kPage);
  EXPECT_EQ(tls.Requests(), std::vector<std::string>{http_test::ExpectedRequest(kPath, "site.test:8443")});
}

struct CertificateCase {
  const char* name;
  TlsFiles Pki::*served;
  bool trust_test_ca;  // else the system's store
  const char* url;
  const char* outcome;
};

void PrintTo(const CertificateCase& c, std::ostream* os) { *os << c.name; }

const CertificateCase kCertificateCases[] = {
    {"NoCa", &Pki::site, false, "https://site.test/",
     "EIdTlsError: certificate verify failed: unable to get local issuer certificate"},
    {"UnknownCa", &Pki::unknown, true, "https://site.test/",
     "EIdTlsError: certificate verify failed: unable to get local issuer certificate"},
    {"WrongHostName", &Pki::other, true, "https://site.test/",
     "EIdTlsError: certificate verify failed: hostname mismatch"},
    {"WrongAddress", &Pki::other, true, "https://127.0.0.1/",
     "EIdTlsError: certificate verify failed: IP address mismatch"},
    {"Expired", &Pki::expired, true, "https://site.test/",
     "EIdTlsError: certificate verify failed: certificate has expired"},
};

class CertificateCheckTest : public HttpsTest, public ::testing::WithParamInterface<CertificateCase> {};

TEST_P(CertificateCheckTest, FailsWithItsReasonBeforeAnyRequestAndIsNotRetried) {
  const CertificateCase& c = GetParam();
  TlsLoopbackServer tls(pki->*c.served);
  RouteTls(tls.Port());
  dialer.Route("127.0.0.1", 443, tls.Port());
  auto context = c.trust_test_ca ? Trusting() : std::make_shared<scrape::TlsContext>();
  try {
    Fetch(c.url, context);
    ADD_FAILURE() << "no error";
  } catch (const scrape::EIdException& e) {
    EXPECT_EQ(Outcome([&] { throw; }), c.outcome);
    EXPECT_FALSE(scrape::IsRetriable(e));
  }
  EXPECT_TRUE(tls.Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, CertificateCheckTest, ::testing::ValuesIn(kCertificateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpsTest, TheCertificatesAddressIsChecked) {
  TlsLoopbackServer tls(pki->site);
  dialer.Route("127.0.0.1", 443, tls.Port());
  tls.Respond(Ok(kPage));
  EXPECT_EQ(Fetch("https://127.0.0.1" + kPath).body, kPage);
}

struct ServerNameCase {
  const char* host;
  const char* sent;  // "" for no SNI
};

void PrintTo(const ServerNameCase& c, std::ostream* os) { *os << c.host; }

class ServerNameTest : public HttpsTest, public ::testing::WithParamInterface<ServerNameCase> {};

// Servers match SNI exactly, so a name goes in one spelling; an address
// never goes.
TEST_P(ServerNameTest, SentLowerCaseWithoutTrailingDotAndNeverForAnAddress) {
  const ServerNameCase& c = GetParam();
  TlsLoopbackServer tls(pki->site);
  dialer.Route(c.host, 443, tls.Port());
  tls.Respond(Ok(kPage));
  EXPECT_EQ(Fetch(std::string("https://") + c.host + kPath).body, kPage);
  EXPECT_EQ(tls.ServerNames(), std::vector<std::string>{c.sent});
}

INSTANTIATE_TEST_SUITE_P(Table, ServerNameTest,
                         ::testing::Values(ServerNameCase{"LocalHost", "localhost"},
                                           ServerNameCase{"localhost.", "localhost"},
                                           ServerNameCase{"127.0.0.1", ""}),
                         [](const auto& info) { return std::to_string(info.index); });

TEST_F(HttpsTest, CaFileThatCannotBeLoadedIsAnError) {
  TlsLoopbackServer tls(pki->site);
  RouteTls(tls.Port());
  const std::string missing = (pki->folder / "missing.pem").string();
  EXPECT_EQ(Outcome([&] { Fetch(kHttpsUrl, std::make_shared<scrape::TlsContext>(missing)); }),
            "EIdTlsError: cannot load the CA certificates of " + missing + ": No such file or directory");
  const std::string not_pem = (pki->folder / "ca" / "site.ext").string();
  EXPECT_EQ(Outcome([&] { Fetch(kHttpsUrl, std::make_shared<scrape::TlsContext>(not_pem)); }),
            "EIdTlsError: cannot load the CA certificates of " + not_pem + ": no certificate or crl found");
  EXPECT_TRUE(tls.Requests().empty());
}

TEST_F(HttpsTest, RedirectFromHttpToHttpsIsFollowed) {
  LoopbackServer plain;
  TlsLoopbackServer tls(pki->site);
  dialer.Route("site.test", 80, plain.Port());
  RouteTls(tls.Port());
  plain.Respond("HTTP/1.1 301 Moved\r\nLocation: https://site.test/search/?query=cat&p=1\r\nContent-Length: 0\r\n\r\n");
  tls.Respond(Ok(kPage));
  EXPECT_EQ(Fetch(kHttpUrl).body, kPage);
  EXPECT_EQ(tls.Requests(), std::vector<std::string>{http_test::ExpectedRequest(kPath, "site.test")});
}

struct CloseCase {
  const char* name;
  const char* response;
  bool close_notify;
  const char* body;
  bool cut_short;
  bool without_tls_close;
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

const CloseCase kCloseCases[] = {
    {"LengthWholeWithoutNotify", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\npage", false, "page", false, false},
    {"LengthShortWithoutNotify", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\npage", false, "page", true, false},
    {"LengthShortWithNotify", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\npage", true, "page", true, false},
    {"LastChunkWithoutNotify", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\npage\r\n0\r\n\r\n", false,
     "page", false, false},
    {"InsideChunkWithoutNotify", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\npage", false, "page",
     true, false},
    {"UntilCloseWithNotify", "HTTP/1.1 200 OK\r\n\r\npage", true, "page", false, false},
    {"UntilCloseWithoutNotify", "HTTP/1.1 200 OK\r\n\r\npage", false, "page", true, true},
};

class CloseTest : public HttpsTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseTest, EndsTheBodyOrCutsItShort) {
  const CloseCase& c = GetParam();
  TlsLoopbackServer tls(pki->site);
  RouteTls(tls.Port());
  tls.Script([&c](TlsLoopbackServer::Connection& conn) {
    conn.ReadRequest();
    conn.Send(c.response);
    if (c.close_notify) {
      conn.CloseNotify();
    } else {
      conn.CloseWithoutNotify();
    }
  });
  const scrape::FetchedPage page = Fetch(kHttpsUrl);
  EXPECT_EQ(page.body, c.body);
  EXPECT_EQ(page.cut_short, c.cut_short);
  EXPECT_EQ(page.without_tls_close, c.without_tls_close);
}

INSTANTIATE_TEST_SUITE_P(Table, CloseTest, ::testing::ValuesIn(kCloseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpsTest, ServerClosingInTheHandshakeIsAClosedConnection) {
  LoopbackServer plain;
  RouteTls(plain.Port());
  // Read first: a hello arriving after the close would draw a RST.
  plain.Script([](LoopbackServer::Connection& c) {
    c.DiscardFirstBytes();
    c.Close();
  });
  EXPECT_EQ(Outcome([&] { Fetch(kHttpsUrl); }), "EIdConnClosedGracefully: Connection Closed Gracefully.");
}

TEST_F(HttpsTest, SilentServerInTheHandshakeTimesOut) {
  LoopbackServer plain;
  RouteTls(plain.Port());
  plain.Script([](LoopbackServer::Connection& c) { c.Hold(testing_support::kStepLimit); });
  EXPECT_EQ(Outcome([&] { Fetch(kHttpsUrl, Trusting(), 200ms); }), "EIdReadTimeout: Read Timeout");
}

TEST_F(HttpsTest, SilentServerAfterTheRequestTimesOut) {
  TlsLoopbackServer tls(pki->site);
  RouteTls(tls.Port());
  tls.Script([](TlsLoopbackServer::Connection& c) {
    c.ReadRequest();
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart");
    c.ReadRequest();  // waits for the client to give up and close
  });
  EXPECT_EQ(Outcome([&] { Fetch(kHttpsUrl, Trusting(), 200ms); }), "EIdReadTimeout: Read Timeout");
}

TEST_F(HttpsTest, OneFullHandshakeForARunSharingItsContext) {
  TlsLoopbackServer tls(pki->site);
  RouteTls(tls.Port());
  for (int page = 0; page < 6; ++page) tls.Respond(Ok(kPage));
  const auto shared = Trusting();
  for (int page = 0; page < 3; ++page) EXPECT_EQ(Fetch(kHttpsUrl, shared).body, kPage);
  EXPECT_EQ(tls.FullHandshakes(), 1u);
  EXPECT_EQ(tls.ResumedHandshakes(), 2u);

  // Contexts of their own know no session.
  for (int page = 0; page < 3; ++page) EXPECT_EQ(Fetch(kHttpsUrl).body, kPage);
  EXPECT_EQ(tls.FullHandshakes(), 4u);
  EXPECT_EQ(tls.ResumedHandshakes(), 2u);
}

// The session of one port is not offered to another: the two may be
// different servers under one name.
TEST_F(HttpsTest, SessionsAreKeptPerPort) {
  TlsLoopbackServer a(pki->site);
  TlsLoopbackServer b(pki->site);
  dialer.Route("site.test", 8443, a.Port());
  dialer.Route("site.test", 9443, b.Port());
  for (int page = 0; page < 2; ++page) {
    a.Respond(Ok(kPage));
    b.Respond(Ok(kPage));
  }
  const auto shared = Trusting();
  for (int page = 0; page < 2; ++page) {
    EXPECT_EQ(Fetch("https://site.test:8443" + kPath, shared).body, kPage);
    EXPECT_EQ(Fetch("https://site.test:9443" + kPath, shared).body, kPage);
  }
  EXPECT_EQ(a.FullHandshakes() + b.FullHandshakes(), 2u);
  EXPECT_EQ(a.ResumedHandshakes() + b.ResumedHandshakes(), 2u);
}

TEST_F(HttpsTest, AServerOfTls11AtMostIsRefusedBeforeAnyRequest) {
  TlsLoopbackServer tls(pki->site);
  tls.SpeakTls11AtMost();
  RouteTls(tls.Port());
  tls.Respond(Ok(kPage));
  EXPECT_EQ(Outcome([&] { Fetch(kHttpsUrl); }), "EIdTlsError: TLS handshake failed: tlsv1 alert protocol version");
  EXPECT_TRUE(tls.Requests().empty());
}

// The server can tell our close from a cut of the connection.
TEST_F(HttpsTest, TheClientClosesWithCloseNotify) {
  TlsLoopbackServer tls(pki->site);
  RouteTls(tls.Port());
  std::promise<bool> notified;
  tls.Script([&notified](TlsLoopbackServer::Connection& c) {
    c.ReadRequest();
    c.Send(Ok(kPage));
    notified.set_value(c.ClientClosesWithNotify());
  });
  {
    scrape::HttpClient client(dialer, {std::nullopt, std::nullopt, Trusting()});
    EXPECT_EQ(client.Get(kHttpsUrl), kPage);
  }
  EXPECT_TRUE(notified.get_future().get());
}

TEST_F(HttpsTest, NginxServesTheSamePageWithSessionsResumed) {
  const fs::path work = pki->folder / ("nginx-" + std::to_string(::getpid()));
  fs::create_directories(work / "root" / "search");
  std::ofstream(work / "root" / "search" / "index.html", std::ios::binary) << kPage;
  testing_support::TlsNginx nginx(work / "server", work / "root", pki->site);
  RouteTls(nginx.Port());

  const auto shared = Trusting();
  for (int page = 0; page < 3; ++page) {
    const scrape::FetchedPage fetched = Fetch(kHttpsUrl, shared);
    EXPECT_EQ(fetched.body, kPage);
    EXPECT_FALSE(fetched.cut_short);
  }
  EXPECT_EQ(nginx.AccessLog(3), "GET " + kPath + " HTTP/1.1 200 .\n" + "GET " + kPath + " HTTP/1.1 200 r\n" + "GET " +
                                   kPath + " HTTP/1.1 200 r\n");
}

}  // namespace
