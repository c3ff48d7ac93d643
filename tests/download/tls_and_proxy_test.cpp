// HTTPS with a CA made for the test, and a real proxy, on loopback.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "download_fixture.h"
#include "pictures/folder/picture_name.h"
#include "servers.h"

using namespace pictures;

namespace download_test {
namespace {

class RealServers : public DownloadCli {
protected:
  RealServers() {
    fs::create_directories(dir / "root");
    std::ofstream(dir / "root" / "cat.png", std::ios::binary) << Png(2000);
  }
};

TEST_F(RealServers, HttpsNeedsTheRightCaAndHostName) {
  const TestCertificates certificates = MakeCertificates(dir / "tls");
  const Nginx nginx(dir / "nginx", dir / "root", &certificates);
  const std::string url = nginx.Url("/cat.png");

  Finished run = Download({}, url + "\n");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("failed: " + url + ": SSL certificate problem: unable to get local issuer certificate"),
            std::string::npos)
      << run.err;

  const std::string by_name = "https://localhost:" + std::to_string(nginx.Port()) + "/cat.png";
  run = Download({"--ca-certificate", certificates.ca.string()}, by_name + "\n");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("failed: " + by_name +
                         ": SSL: no alternative certificate subject name matches target host name 'localhost'"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(Files().empty());

  run = Download({"--ca-certificate", certificates.ca.string()}, url + "\n");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ReadFile(pics / pictures::PictureName(pictures::NameBase(url), "png")), Png(2000));
}

// The rule of the result pages, link by link: the environment's no_proxy
// never bypasses an explicit --proxy, --no-proxy does; https goes through a
// CONNECT; the login (percent-decoded) reaches the proxy.
TEST_F(RealServers, EachLinkTakesTheWayOfTheProxyRule) {
  const TestCertificates certificates = MakeCertificates(dir / "tls");
  const Nginx nginx(dir / "nginx", dir / "root");
  const Nginx tls_nginx(dir / "nginx-tls", dir / "root", &certificates);
  const Tinyproxy proxy(dir / "proxy", "BasicAuth me secret\n");
  const std::string proxy_url = "http://me:s%65cret@127.0.0.1:" + std::to_string(proxy.Port());
  const std::string cli = std::string(PARSER_CLI) + " download --dir " + pics.string() + " --ca-certificate " +
                          certificates.ca.string();
  const std::string clean = "env -u http_proxy -u https_proxy -u HTTPS_PROXY -u all_proxy -u ALL_PROXY ";
  const std::string https_url = tls_nginx.Url("/cat.png?via=connect");
  const struct {
    std::string url;
    std::string environment;
    std::string options;
    std::string logged;  // what tinyproxy logs for it; "" when it goes directly
  } rows[] = {
      {nginx.Url("/cat.png?via=env"), "http_proxy=" + proxy_url + " no_proxy=", "", "GET " + nginx.Url("/cat.png?via=env")},
      {nginx.Url("/cat.png?via=none"), "http_proxy=" + proxy_url + " no_proxy=127.0.0.1", "", ""},
      {nginx.Url("/cat.png?via=option"), "no_proxy='*' NO_PROXY='*'", "--proxy " + proxy_url,
       "GET " + nginx.Url("/cat.png?via=option")},
      {nginx.Url("/cat.png?via=exempt"), "", "--proxy " + proxy_url + " --no-proxy 127.0.0.0/8", ""},
      {https_url, "no_proxy='*'", "--proxy " + proxy_url,
       "CONNECT 127.0.0.1:" + std::to_string(tls_nginx.Port())},
  };
  for (const auto& row : rows) {
    const Finished run = Shell("echo '" + row.url + "' | " + clean + row.environment + " " + cli + " " + row.options);
    EXPECT_EQ(run.exit_code, 0) << row.url << ": " << run.err;
    const std::string log = proxy.Log();
    if (row.logged.empty()) {
      EXPECT_EQ(log.find(row.url.substr(row.url.find('?'))), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find(row.logged), std::string::npos) << log;
    }
  }
  EXPECT_EQ(Files().size(), std::size(rows));
  // robots.txt goes the way of the pictures of its host.
  EXPECT_NE(proxy.Log().find("GET " + nginx.Url("/robots.txt")), std::string::npos) << proxy.Log();
}

}  // namespace
}  // namespace download_test
