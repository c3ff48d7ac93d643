// Pictures whose first bytes arrive in pieces, against the scripted
// loopback server.

#include <chrono>
#include <cstddef>
#include <string>

#include "download_fixture.h"
#include "pictures/folder/picture_name.h"

namespace download_test {
namespace {

using Connection = testing_support::LoopbackServer::Connection;
using namespace std::chrono_literals;

std::string BmpPath(std::size_t first) {
  std::string path = "/";
  path += std::to_string(first);
  return path + ".bmp";
}

// A BMP's signature needs its first 14 bytes; the transfer must hold back
// a first piece shorter than that, whatever size it is.
TEST_F(DownloadCli, ABmpWhoseHeadArrivesInPiecesIsSaved) {
  const std::string bmp = Bmp();
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: image/bmp\r\nConnection: close\r\nContent-Length: " +
                           std::to_string(bmp.size()) + "\r\n\r\n";
  std::string list;
  for (const std::size_t first : {2, 6, 10, 12, 13}) {
    server.Script([=](Connection& c) {
      c.ReadRequest();
      c.Send(head + bmp.substr(0, first));
      // Long enough for the client to take the first piece on its own on
      // an idle machine; on a busy one the pieces may merge, and the test
      // still passes.
      c.Hold(200ms);
      c.Send(bmp.substr(first));
    });
    list += server.Url(BmpPath(first)) + "\n";
  }
  const Finished run = Download({"--jobs", "1"}, list);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  for (const std::size_t first : {2, 6, 10, 12, 13}) {
    const std::string url = server.Url(BmpPath(first));
    EXPECT_EQ(ReadFile(pics / pictures::PictureName(pictures::NameBase(url), "bmp")), bmp) << first;
  }
}

}  // namespace
}  // namespace download_test
