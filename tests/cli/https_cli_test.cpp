// scrape against an https host: the same links as over plain HTTP with
// --ca-certificate, and a certificate it cannot check fails the run at
// once, without retries.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_fixture.h"
#include "support/tls_servers.h"

namespace cli_test {
namespace {

// The two pages are served first over plain HTTP and then over TLS, so the plain run's output is
// what the TLS run must print.
TEST_F(ParserCli, HttpsHostGivesTheSameLinksAndAFailedCheckIsNotRetried) {
  const testing_support::TestPki pki(dir / "pki");
  testing_support::TlsLoopbackServer tls(pki.Issue("site", "IP:127.0.0.1"));
  const std::string https_host = "https://127.0.0.1:" + std::to_string(tls.Port());
  const std::vector<std::string> range = {"--query", "q", "--from", "1", "--to", "2", "--lf", "--quiet"};

  ServePages(2);
  const Finished plain = Scrape(range);
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  ASSERT_EQ(plain.out, "http://h/1.jpg\nhttp://h/2.jpg\n");

  // The TLS server needs its own two responses, because the plain server's were used up by the
  // first run.
  for (int k = 1; k <= 2; ++k) tls.Respond(Ok(Page({"h/" + std::to_string(k) + ".jpg"})));
  std::vector<std::string> args = range;
  args.insert(args.end(), {"--host", https_host, "--ca-certificate", pki.CaFile().string()});
  const Finished over_tls = Scrape(args);
  EXPECT_EQ(over_tls.exit_code, 0) << over_tls.err;
  EXPECT_EQ(over_tls.out, plain.out);
  // Two pages make two connections: the first does a full handshake and the second resumes that
  // session.
  EXPECT_EQ(tls.FullHandshakes(), 1u);
  EXPECT_EQ(tls.ResumedHandshakes(), 1u);

  args = range;
  // Without --ca-certificate the certificate cannot be checked. --retries 3 is given so that any
  // retry would show in standard error and in the handshake count.
  args.insert(args.end(), {"--host", https_host, "--retries", "3"});
  const Finished unchecked = Scrape(args);
  EXPECT_EQ(unchecked.exit_code, 1);
  EXPECT_EQ(unchecked.out, "");
  EXPECT_NE(unchecked.err.find("certificate verify failed: unable to get local issuer certificate.\n"),
            std::string::npos)
      << unchecked.err;
  EXPECT_EQ(unchecked.err.find("retry"), std::string::npos) << unchecked.err;
  // The server may record the failed handshake after the run has already ended, so the test waits
  // for it.
  EXPECT_TRUE(tls.WaitForFailedHandshakes(1));
  EXPECT_EQ(tls.FailedHandshakes(), 1u);
}

TEST_F(ParserCli, HostTakesOnlyHttpOrHttpsSchemes) {
  const Finished run = Scrape({"--query", "q", "--from", "1", "--to", "1", "--host", "ftp://127.0.0.1"});
  // A bad --host value gives exit code 2, unlike the 1 of a run that fails.
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("--host needs [http://|https://]HOST[:PORT] with a port from 1 to 65535, not "
                         "'ftp://127.0.0.1'"),
            std::string::npos)
      << run.err;
  // The https scheme is kept in the page URL that the dry run prints.
  const Finished dry = Scrape({"--query", "q", "--from", "1", "--to", "1", "--host", "https://site.test", "--dry-run"});
  EXPECT_EQ(dry.out, "https://site.test/search/?query=q&p=1\n");
}

}  // namespace
}  // namespace cli_test
