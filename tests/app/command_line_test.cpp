// The window program's command line: --host says where "Парсить" fetches
// pages from; --help and refused arguments end the program before any
// window (or display) is needed.

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstddef>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/process.h"
#include "command_line.h"
#include "program_start.h"
#include "result_list.h"
#include "scrape/constants.h"
#include "servers.h"
#include "support/tls_servers.h"
#include "window_fixture.h"

namespace window_test {
namespace {

using cli_test::RunProgram;

// Runs TakeCommandLine over a copy of `args` (the program name first).
struct Parsed {
  app::CommandLine line;
  std::vector<std::string> left;  // what stays for Qt
};

Parsed Take(const std::vector<std::string>& args) {
  std::vector<std::string> storage = args;
  std::vector<char*> argv;
  for (std::string& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  Parsed p{app::TakeCommandLine(argc, argv.data()), {}};
  for (int i = 0; i < argc; ++i) p.left.emplace_back(argv[i]);
  return p;
}

TEST(CommandLine, HostDefaultsToTheConfiguredOneAndQtOptionsStay) {
  const Parsed plain = Take({"parser"});
  EXPECT_EQ(plain.line.action, app::CommandLine::Action::Run);
  EXPECT_EQ(plain.line.search_host, scrape::kSearchHost);

  const Parsed both = Take({"parser", "-platform", "offscreen", "--host", "127.0.0.1:8080", "-style=fusion"});
  EXPECT_EQ(both.line.action, app::CommandLine::Action::Run);
  EXPECT_EQ(both.line.search_host, "127.0.0.1:8080");
  EXPECT_EQ(both.left, (std::vector<std::string>{"parser", "-platform", "offscreen", "-style=fusion"}));

  EXPECT_EQ(Take({"parser", "--host=[::1]:81"}).line.search_host, "[::1]:81");

  const Parsed proxied = Take({"parser", "--proxy", "socks5h://u:p@127.0.0.1:9", "--no-proxy=skip.test", "-style=fusion"});
  EXPECT_EQ(proxied.line.action, app::CommandLine::Action::Run);
  EXPECT_EQ(proxied.line.proxy.For("http", "a.test")->Display(), "socks5h://u:***@127.0.0.1:9");
  EXPECT_FALSE(proxied.line.proxy.For("http", "www.skip.test"));
  EXPECT_EQ(proxied.left, (std::vector<std::string>{"parser", "-style=fusion"}));
}

// The program itself, with no display at all: a window it tried to open
// would end it with Qt's abort instead of the status the row expects.
struct ProgramCase {
  std::vector<std::string> args;
  int status;
  const char* out;  // the start of standard output
  const char* err;  // the start of standard error
};

TEST(CommandLine, HelpAndRefusedArgumentsEndBeforeAnyWindow) {
  const ProgramCase rows[] = {
      {{"--help"}, 0, "Usage: parser [OPTION]...\n", ""},
      {{"--host", "a:1", "--help"}, 0, "Usage: parser [OPTION]...\n", ""},
      {{"--host"}, 2, "", "parser: --host needs HOST or HOST:PORT\nUsage: parser [--host [http://|https://]HOST[:PORT]] [--ca-certificate FILE] [--proxy URL] [--no-proxy LIST] [--help]\n"},
      {{"--host", ""}, 2, "", "parser: bad --host '': "},
      {{"--host="}, 2, "", "parser: bad --host '': "},
      {{"--host", ":8080"}, 2, "", "parser: bad --host ':8080': "},
      {{"--host", "127.0.0.1:0"}, 2, "", "parser: bad --host '127.0.0.1:0': "},
      {{"--host", "127.0.0.1:99999"}, 2, "", "parser: bad --host '127.0.0.1:99999': "},
      {{"--host", "127.0.0.1:"}, 2, "", "parser: bad --host '127.0.0.1:': "},
      {{"--host", "ftp://127.0.0.1"}, 2, "", "parser: bad --host 'ftp://127.0.0.1': "},
      {{"--host", "https://"}, 2, "", "parser: bad --host 'https://': "},
      {{"--host", "https://a:1", "--ca-certificate", "ca.pem", "--help"}, 0, "Usage: parser [OPTION]...\n", ""},
      {{"--ca-certificate"}, 2, "", "parser: --ca-certificate needs FILE\n"},
      {{"--ca-certificate="}, 2, "", "parser: --ca-certificate needs FILE\n"},
      {{"--proxy"}, 2, "", "parser: --proxy needs a proxy URL\n"},
      {{"--proxy", "socks4://me:secret@h"}, 2, "",
       "parser: bad proxy in --proxy 'socks4://me:***@h': the scheme is http://, socks5:// or socks5h://, not "
       "socks4://\n"},
      {{"--verbose"}, 2, "", "parser: unknown option '--verbose'\nUsage: parser [--host [http://|https://]HOST[:PORT]] [--ca-certificate FILE] [--proxy URL] [--no-proxy LIST] [--help]\n"},
  };
  for (const ProgramCase& row : rows) {
    std::vector<std::string> argv{"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                  "-u", "QT_QPA_PLATFORM", PARSER_PROGRAM};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    const cli_test::Finished run = RunProgram(argv);
    const std::string shown = ::testing::PrintToString(row.args);
    EXPECT_EQ(run.exit_code, row.status) << shown << run.err;
    EXPECT_EQ(run.out.substr(0, std::string(row.out).size()), row.out) << shown;
    EXPECT_EQ(run.err.substr(0, std::string(row.err).size()), row.err) << shown;
    if (row.status == 0) {
      EXPECT_NE(run.out.find(std::string("(default: ") + scrape::kSearchHost + ")"), std::string::npos);
    } else {
      EXPECT_EQ(run.out, "") << shown;
    }
  }
}

TEST(CommandLine, AnArgumentQtDoesNotTakeIsRefused) {
  for (const char* stray : {"links.txt", "-bogus"}) {
    const cli_test::Finished run =
        RunProgram({"/usr/bin/env", "QT_QPA_PLATFORM=offscreen", PARSER_PROGRAM, stray});
    EXPECT_EQ(run.exit_code, 2) << stray;
    // Qt may warn first (no runtime folder, say).
    const std::string refusal =
        std::string("parser: unknown argument '") + stray + "'\nUsage: parser [--host [http://|https://]HOST[:PORT]] [--ca-certificate FILE] [--proxy URL] [--no-proxy LIST] [--help]\n";
    EXPECT_TRUE(run.err.ends_with(refusal)) << run.err;
  }
}

// The window as the program starts it with --host, fetching through the
// system's own dialer from a loopback site.
TEST(CommandLine, TheWindowStartedWithAHostRequestsFromIt) {
  testing_support::LoopbackServer server;
  ModalAnswerer modals;
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  const Parsed parsed = Take({"parser", "--host", host});
  ASSERT_EQ(parsed.line.action, app::CommandLine::Action::Run);
  scrape::RunSettings run;
  run.search_host = parsed.line.search_host;
  const auto form = app::CreateMainWindow(*qApp, "parser", run);
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));

  form->Edit1->setText(QStringLiteral("cat"));
  form->Edit2->setText(QStringLiteral("4"));
  form->Edit3->setText(QStringLiteral("4"));
  form->Edit4->setText(QStringLiteral("0"));
  server.Respond(Ok(ResultPage({"h/4.jpg"})));
  QTest::mouseClick(form->Button1, Qt::LeftButton);

  const std::vector<std::string> heads = server.Requests();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].substr(0, heads[0].find("\r\n")), "GET /search/?query=cat&p=4 HTTP/1.1");
  EXPECT_NE(heads[0].find("\r\nHost: " + host + "\r\n"), std::string::npos) << heads[0];
  EXPECT_EQ(app::ResultListBytes(*form->Memo1), "http://h/4.jpg\r\n");
}

// The window started with an https host: pages over TLS checked against
// --ca-certificate, and a failed check shown in the message box.
TEST(CommandLine, TheWindowRequestsFromAnHttpsHostCheckedAgainstTheCaFile) {
  std::string folder = (std::filesystem::temp_directory_path() / "window_tls.XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const testing_support::TestPki pki(folder);
  testing_support::TlsLoopbackServer server(pki.Issue("site", "IP:127.0.0.1"));
  ModalAnswerer modals;
  const std::string host = "https://127.0.0.1:" + std::to_string(server.Port());

  for (const bool with_ca : {true, false}) {
    std::vector<std::string> args = {"parser", "--host", host};
    if (with_ca) args.insert(args.end(), {"--ca-certificate", pki.CaFile().string()});
    const Parsed parsed = Take(args);
    ASSERT_EQ(parsed.line.action, app::CommandLine::Action::Run);
    const auto form = app::CreateMainWindow(*qApp, "parser", app::RunSettingsOf(parsed.line));
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->Edit1->setText(QStringLiteral("cat"));
    form->Edit2->setText(QStringLiteral("1"));
    form->Edit3->setText(QStringLiteral("2"));
    form->Edit4->setText(QStringLiteral("0"));
    if (with_ca) {
      server.Respond(Ok(ResultPage({"h/1.jpg"})));
      server.Respond(Ok(ResultPage({"h/2.jpg"})));
    }
    QTest::mouseClick(form->Button1, Qt::LeftButton);

    if (with_ca) {
      EXPECT_EQ(app::ResultListBytes(*form->Memo1), "http://h/1.jpg\r\nhttp://h/2.jpg\r\n");
      const std::vector<std::string> heads = server.Requests();
      ASSERT_EQ(heads.size(), 2u);
      EXPECT_EQ(heads[0].substr(0, heads[0].find("\r\n")), "GET /search/?query=cat&p=1 HTTP/1.1");
      EXPECT_NE(heads[0].find("\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"), std::string::npos);
      EXPECT_EQ(server.ResumedHandshakes(), 1u);
    } else {
      EXPECT_EQ(app::ResultListBytes(*form->Memo1), "");
      ASSERT_FALSE(modals.shown.empty());
      EXPECT_EQ(modals.shown.back().kind, "ErrorReport");
      EXPECT_EQ(modals.shown.back().text, "certificate verify failed: unable to get local issuer certificate.");
      EXPECT_EQ(server.Requests().size(), 2u);
    }
  }
  std::filesystem::remove_all(folder);
}

// The window started with --proxy: an https host reached through
// tinyproxy's CONNECT, and the proxy's refusal and a failed certificate
// check through it shown in the message box.
TEST(CommandLine, TheWindowRequestsThroughAProxyAndShowsItsErrors) {
  std::string folder = (std::filesystem::temp_directory_path() / "window_proxy.XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const testing_support::TestPki pki(std::filesystem::path(folder) / "pki");
  testing_support::TlsLoopbackServer server(pki.Issue("site", "DNS:localhost"));
  const download_test::Tinyproxy proxy(std::filesystem::path(folder) / "tinyproxy", "BasicAuth me secret\n");
  const std::string proxy_address = "127.0.0.1:" + std::to_string(proxy.Port());
  const std::string host = "localhost:" + std::to_string(server.Port());
  ModalAnswerer modals;

  const struct {
    const char* login;
    bool with_ca;
    std::string shown;  // the error box's text; "" for a run that ends well
  } rows[] = {
      {"me:secret", true, ""},
      {"me:guess", true,
       "Proxy http://me:***@" + proxy_address + " refused the credentials: HTTP/1.0 401 Unauthorized."},
      {"me:secret", false, "certificate verify failed: unable to get local issuer certificate."},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args = {"parser", "--host", "https://" + host, "--proxy",
                                     std::string("http://") + row.login + "@" + proxy_address};
    if (row.with_ca) args.insert(args.end(), {"--ca-certificate", pki.CaFile().string()});
    const Parsed parsed = Take(args);
    ASSERT_EQ(parsed.line.action, app::CommandLine::Action::Run);
    const auto form = app::CreateMainWindow(*qApp, "parser", app::RunSettingsOf(parsed.line));
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->Edit1->setText(QStringLiteral("cat"));
    form->Edit2->setText(QStringLiteral("1"));
    form->Edit3->setText(QStringLiteral("1"));
    form->Edit4->setText(QStringLiteral("0"));
    if (row.shown.empty()) server.Respond(Ok(ResultPage({"h/1.jpg"})));
    const std::size_t boxes = modals.shown.size();
    QTest::mouseClick(form->Button1, Qt::LeftButton);

    if (row.shown.empty()) {
      EXPECT_EQ(app::ResultListBytes(*form->Memo1), "http://h/1.jpg\r\n");
      const std::vector<std::string> heads = server.Requests();
      ASSERT_EQ(heads.size(), 1u);
      EXPECT_EQ(heads[0].substr(0, heads[0].find("\r\n")), "GET /search/?query=cat&p=1 HTTP/1.1");
      EXPECT_EQ(heads[0].find("Proxy-Authorization"), std::string::npos) << heads[0];
      EXPECT_NE(proxy.Log().find("CONNECT " + host), std::string::npos) << proxy.Log();
      continue;
    }
    EXPECT_EQ(app::ResultListBytes(*form->Memo1), "");
    ASSERT_EQ(modals.shown.size(), boxes + 1);
    EXPECT_EQ(modals.shown.back().kind, "ErrorReport");
    EXPECT_EQ(modals.shown.back().text, row.shown);
  }
  EXPECT_EQ(server.Requests().size(), 1u);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace window_test
