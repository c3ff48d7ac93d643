#include "scrape/http/http_request.h"

#include "scrape/constants.h"

namespace scrape {

std::string BuildRequest(const HttpUrl& url, std::string_view cookie) {
  std::string request = "GET " + url.Target() + " HTTP/1.1\r\n";
  request += "Content-Type: text/html\r\n";
  request += "Host: " + url.HostHeader() + "\r\n";
  request += "Accept: text/html, */*\r\n";
  request += "Accept-Language: ru\r\n";
  request += std::string("Referer: ") + kHomeUrl + "\r\n";
  request += std::string("User-Agent: ") + kUserAgent + "\r\n";
  if (!cookie.empty()) {
    request += "Cookie: ";
    request += cookie;
    request += "\r\n";
  }
  request += "\r\n";
  return request;
}

}  // namespace scrape
