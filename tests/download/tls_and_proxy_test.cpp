// HTTPS with a CA made for the test, and a real proxy, on loopback.

#include <gtest/gtest.h>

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

TEST_F(RealServers, TheEnvironmentsProxyIsUsedUnlessNoProxyNamesTheHost) {
  const Nginx nginx(dir / "nginx", dir / "root");
  const Tinyproxy proxy(dir / "proxy");
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.Port());
  const std::string via_env = nginx.Url("/cat.png?via=env");
  const std::string bypass = nginx.Url("/cat.png?via=none");
  const std::string via_option = nginx.Url("/cat.png?via=option");
  const std::string cli = std::string(PARSER_CLI) + " download --dir " + pics.string();

  Finished run = Shell("echo '" + via_env + "' | env http_proxy=" + proxy_url + " no_proxy= " + cli);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  run = Shell("echo '" + bypass + "' | env http_proxy=" + proxy_url + " no_proxy=127.0.0.1 " + cli);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  run = Shell("echo '" + via_option + "' | env -u http_proxy " + cli + " --proxy " + proxy_url);
  EXPECT_EQ(run.exit_code, 0) << run.err;

  const std::string log = proxy.Log();
  EXPECT_NE(log.find("GET " + via_env + " HTTP/1.1"), std::string::npos) << log;
  EXPECT_EQ(log.find("via=none"), std::string::npos) << log;
  EXPECT_NE(log.find("GET " + via_option + " HTTP/1.1"), std::string::npos) << log;
  EXPECT_EQ(Files().size(), 3u);
}

}  // namespace
}  // namespace download_test
