#pragma once
// The bytes of the client's GET request, built whole so they are sent in
// one piece and can be compared byte for byte.

#include <string>
#include <string_view>

#include "scrape/http/http_url.h"
#include "scrape/http/proxy_rule.h"

namespace scrape {

// "GET <target> HTTP/1.1", then Content-Type: text/html, Host, Accept:
// text/html, */*, Accept-Language: ru, Referer: <kHomeUrl>, User-Agent:
// <kUserAgent>, and Cookie: <cookie> only when `cookie` is not empty; then
// the empty line. Every line ends with CR LF. No Connection header.
//
// Through a forwarding HTTP proxy (`proxy` given), the target is in
// absolute form ("GET http://host[:port]/path HTTP/1.1") and the proxy's
// own Proxy-Authorization line, when it has credentials, comes last; the
// other lines stay the same.
std::string BuildRequest(const HttpUrl& url, std::string_view cookie = {}, const Proxy* proxy = nullptr);

}  // namespace scrape
