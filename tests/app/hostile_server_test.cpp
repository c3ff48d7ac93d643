// The window's run over pages 1..3 against a site whose page 2 answer is
// hostile. Each row names what must happen: the run either ends with the
// row's error in the error box (page 3 is then never requested), or page 2
// passes quietly with the lines it yields and the run goes on to page 3 and
// its notice. Either way the lines of page 1 stay in the list.

#include <QLineEdit>
#include <QPushButton>
#include <cstddef>
#include <ostream>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "scrape/http/http_limits.h"
#include "window_fixture.h"

namespace window_test {
namespace {

using testing_support::LoopbackServer;
using Connection = LoopbackServer::Connection;
using namespace std::chrono_literals;

std::string Lines(const std::vector<std::string>& values) {
  std::string lines;
  for (const std::string& v : values) lines += "http://" + v + "\r\n";
  return lines;
}

std::string Redirect(const std::string& location, const std::string& extra_headers = "") {
  return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\n" + extra_headers + "Content-Length: 0\r\n\r\n";
}

// The value of header `name` in a request head, or "" when it has none.
std::string HeaderOf(const std::string& head, const std::string& name) {
  const std::string key = "\r\n" + name + ": ";
  const std::size_t at = head.find(key);
  if (at == std::string::npos) return "";
  const std::size_t from = at + key.size();
  return head.substr(from, head.find("\r\n", from) - from);
}

struct HostileCase {
  const char* name;
  // Queues the scripts answering page 2's connections.
  std::function<void(LoopbackServer&)> serve;
  // The error box text the run ends with; empty when page 2 passes quietly.
  std::string error;
  // The lines page 2 adds when it passes.
  std::string lines;
  // Requests page 2 makes, redirects included.
  std::size_t requests;
  // Checks the request heads of page 2, when the row says more about them.
  std::function<void(const std::vector<std::string>&)> check = nullptr;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

const std::string kPage2 = ResultPage({"h/2a.jpg", "h/2b.jpg"});
// A link split over two chunks: unframed its value is "abcd"; read raw it
// holds the second chunk's size line.
const std::string kSplitLink = "16\r\n<a href=\"?query=q&l=ab\r\n8\r\ncd&p=1\">\r\n0\r\n\r\n";

const HostileCase kCases[] = {
    {"EndlessRedirectChainEndsQuietlyAfterTheLastRequest",
     [](LoopbackServer& s) {
       // One kept-alive connection that redirects every request it gets.
       s.Script([](Connection& c) {
         for (int n = 1; !c.ReadRequest().empty(); ++n) c.Send(Redirect("/r/" + std::to_string(n)));
       });
     },
     "", "", scrape::kMaxRequests},
    {"RedirectPingPongBetweenTwoHostsEndsQuietlyAfterTheLastRequest",
     [](LoopbackServer& s) {
       for (int n = 0; n < scrape::kMaxRequests; ++n) {
         s.Respond(Redirect(n % 2 == 0 ? "http://a.example/ping" : "http://b.example/pong"));
       }
     },
     "", "", scrape::kMaxRequests,
     [](const std::vector<std::string>& heads) {
       for (std::size_t n = 1; n < heads.size(); ++n) {
         EXPECT_EQ(HeaderOf(heads[n], "Host"), n % 2 == 1 ? "a.example" : "b.example") << "request " << n;
       }
     }},
    {"OneMegabyteHeaderLineIsTheMaxLineError",
     [](LoopbackServer& s) {
       s.Respond("HTTP/1.1 200 OK\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n" + kPage2);
     },
     "Max line length exceeded.", "", 1},
    {"CloseMidChunkKeepsTheBytesThatCame",
     [](LoopbackServer& s) {
       const std::string cut = kPage2.substr(0, kPage2.find("h/2b"));
       s.Respond("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1000\r\n" + cut);
     },
     "", Lines({"h/2a.jpg"}), 1},
    {"CloseMidHeaderOfA200IsAnUndefinedSituation",
     [](LoopbackServer& s) { s.Respond("HTTP/1.1 200 OK\r\nContent-Type: text/ht"); },
     "Undefined situation.", "", 1},
    {"CloseMidHeaderOfA404IsTheProtocolError",
     [](LoopbackServer& s) { s.Respond("HTTP/1.1 404 Not Found\r\nContent-Ty"); },
     "HTTP/1.1 404 Not Found.", "", 1},
    {"CloseBeforeTheStatusLineClosesGracefully", [](LoopbackServer& s) { s.Respond(""); },
     "Connection Closed Gracefully.", "", 1},
    {"CloseInsideTheStatusLineClosesGracefully", [](LoopbackServer& s) { s.Respond("HTTP/1.1 2"); },
     "Connection Closed Gracefully.", "", 1},
    {"HugeContentLengthWithAShortBodyKeepsTheBodyThatCame",
     [](LoopbackServer& s) {
       s.Respond("HTTP/1.1 200 OK\r\nContent-Length: 1000000000000000000\r\n\r\n" + kPage2);
     },
     "", Lines({"h/2a.jpg", "h/2b.jpg"}), 1},
    {"ChunkedInAnotherCaseIsReadToTheCloseFramingAndAll",
     [](LoopbackServer& s) { s.Respond("HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n" + kSplitLink); },
     "", "http://ab\r\n8\r\ncd\r\n", 1},
    {"ChunkedInExactCaseIsUnframed",
     [](LoopbackServer& s) { s.Respond("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + kSplitLink); },
     "", Lines({"abcd"}), 1},
    {"GarbageStatusLineIsTheProtocolErrorNamingIt",
     [](LoopbackServer& s) { s.Respond("SSH-2.0-OpenSSH_9.2\r\n\r\n"); }, "SSH-2.0-OpenSSH_9.2.", "", 1},
    {"StatusCodeOfLettersIsTheProtocolErrorNamingIt",
     [](LoopbackServer& s) { s.Respond("HTTP/1.1 2OO OK\r\nContent-Length: 0\r\n\r\n"); },
     "HTTP/1.1 2OO OK.", "", 1},
    {"TenThousandSetCookiesKeepOnlyTheNewestCookies",
     [](LoopbackServer& s) {
       std::string cookies;
       for (int n = 0; n < 10000; ++n) cookies += "Set-Cookie: c" + std::to_string(n) + "=v\r\n";
       s.Respond(Redirect("/search/next", cookies));
       s.Respond(Ok(kPage2));
     },
     "", Lines({"h/2a.jpg", "h/2b.jpg"}), 2,
     [](const std::vector<std::string>& heads) {
       const std::string cookie = HeaderOf(heads.at(1), "Cookie");
       EXPECT_EQ(cookie.substr(0, 8), std::string("c").append(std::to_string(10000 - scrape::kMaxCookies)).append("=v;"));
       EXPECT_EQ(cookie.substr(cookie.size() - 7), "c9999=v");
     }},
    {"SetCookieWithABareCarriageReturnIsNotSentBack",
     [](LoopbackServer& s) {
       s.Respond(Redirect("/search/next", "Set-Cookie: a=b\rX-Injected: 1\r\nSet-Cookie: t=x\ty\r\n"));
       s.Respond(Ok(kPage2));
     },
     "", Lines({"h/2a.jpg", "h/2b.jpg"}), 2,
     [](const std::vector<std::string>& heads) {
       EXPECT_EQ(heads.at(1).find("Injected"), std::string::npos) << heads.at(1);
       EXPECT_EQ(HeaderOf(heads.at(1), "Cookie"), "t=x\ty");
     }},
    {"LocationWithBlanksAndControlBytesIsRequestedEscaped",
     [](LoopbackServer& s) {
       s.Respond(Redirect("/a b\x01" "c\x7F\rd"));
       s.Respond(Ok(kPage2));
     },
     "", Lines({"h/2a.jpg", "h/2b.jpg"}), 2,
     [](const std::vector<std::string>& heads) {
       EXPECT_EQ(heads.at(1).substr(0, heads.at(1).find("\r\n")), "GET /a%20b%01c%7F%0Dd HTTP/1.1");
     }},
    {"EndlessPageBodyIsThePageSizeErrorAndListsNothing",
     [](LoopbackServer& s) {
       s.Script([](Connection& c) {
         c.ReadRequest();
         c.Send("HTTP/1.1 200 OK\r\n\r\n" + kPage2);
         const std::string block(1 << 20, ' ');
         for (std::size_t sent = 0; sent <= scrape::kMaxPageBytes; sent += block.size()) c.Send(block);
       });
     },
     "Page larger than 67108864 bytes.", "", 1},
    {"EndlessHeaderBlockIsTheHeaderSizeErrorAndListsNothing",
     [](LoopbackServer& s) {
       std::string head = "HTTP/1.1 200 OK\r\n";
       while (head.size() <= scrape::kMaxHeaderBytes) head += "X-Pad: " + std::string(10000, 'p') + "\r\n";
       s.Respond(head + "\r\n" + kPage2);
     },
     "Header larger than 307200 bytes.", "", 1},
    {"OneContinueTooManyIsTheInterimErrorAndListsNothing",
     [](LoopbackServer& s) {
       std::string continues;
       for (int n = 0; n <= scrape::kMaxInterimResponses; ++n) continues += "HTTP/1.1 100 Continue\r\n\r\n";
       s.Respond(continues + Ok(kPage2));
     },
     "More than 5 interim responses.", "", 1},
    {"ResetBeforeAnswerIsTheSocketError",
     [](LoopbackServer& s) {
       s.Script([](Connection& c) {
         c.ReadRequest();
         c.Reset();
       });
     },
     "Socket Error # 10054\r\nConnection reset by peer.", "", 1},
    {"ResetMidBodyIsTheSocketError",
     [](LoopbackServer& s) {
       s.Script([](Connection& c) {
         c.ReadRequest();
         c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + kPage2);
         c.Hold(100ms);
         c.Reset();
       });
     },
     "Socket Error # 10054\r\nConnection reset by peer.", "", 1},
    {"ErrorPageWhoseBodyNeverComesIsAReadTimeout",
     [](LoopbackServer& s) {
       s.Script([](Connection& c) {
         c.ReadRequest();
         c.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 100\r\n\r\n");
         c.Hold(scrape::kErrorBodyTimeLimit + 5s);
       });
     },
     "Read Timeout.", "", 1},
    {"RedirectWhoseBodyNeverComesIsFollowedAfterItsTimeLimit",
     [](LoopbackServer& s) {
       s.Script([](Connection& c) {
         c.ReadRequest();
         c.Send("HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 100\r\n\r\n");
         c.Hold(scrape::kRedirectBodyTimeLimit + 5s);
       });
       s.Respond(Ok(kPage2));
     },
     "", Lines({"h/2a.jpg", "h/2b.jpg"}), 2},
};

class HostileServer : public WindowTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileServer, PageTwoEndsAsTheRowSaysAndPageOneStays) {
  const HostileCase& c = GetParam();
  Type(form->Edit2, "1");
  Type(form->Edit3, "3");
  Type(form->Edit4, "0");
  server.Respond(Ok(ResultPage({"h/1a.jpg", "h/1b.jpg"})));
  c.serve(server);
  server.Respond(Ok(ResultPage({"h/3a.jpg"})));
  Click(form->Button1);

  const bool quiet = c.error.empty();
  ASSERT_EQ(modals.shown.size(), 1u);
  EXPECT_EQ(modals.shown[0].kind, quiet ? "NoticeBox" : "ErrorReport");
  if (!quiet) {
    EXPECT_EQ(modals.shown[0].text, c.error);
  }
  EXPECT_EQ(ListBytes(), Lines({"h/1a.jpg", "h/1b.jpg"}) + c.lines + (quiet ? Lines({"h/3a.jpg"}) : ""));

  const std::vector<std::string> heads = server.Requests();
  ASSERT_EQ(heads.size(), 1 + c.requests + (quiet ? 1 : 0));
  if (c.check) c.check(std::vector<std::string>(heads.begin() + 1, heads.begin() + 1 + c.requests));
}

INSTANTIATE_TEST_SUITE_P(Table, HostileServer, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace window_test
