#include "scrape/http/http_request.h"

#include "scrape/constants.h"
#include "scrape/http/proxy_tunnel.h"

namespace scrape {

std::string BuildRequest(const HttpUrl& url, std::string_view cookie, const Proxy* proxy) {
  std::string request = "GET ";
  if (proxy != nullptr) request += "http://" + url.HostHeader();
  request += url.Target() + " HTTP/1.1\r\n";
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
  if (proxy != nullptr) request += ProxyAuthorizationLine(*proxy);
  request += "\r\n";
  return request;
}

}  // namespace scrape
