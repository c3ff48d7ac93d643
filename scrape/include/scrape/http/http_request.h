#pragma once
// The bytes of the client's GET request, built whole so they are sent in
// one piece and can be compared byte for byte.

#include <string>
#include <string_view>

#include "scrape/http/http_url.h"

namespace scrape {

// "GET <target> HTTP/1.1", then Content-Type: text/html, Host, Accept:
// text/html, */*, Accept-Language: ru, Referer: <kHomeUrl>, User-Agent:
// <kUserAgent>, and Cookie: <cookie> only when `cookie` is not empty; then
// the empty line. Every line ends with CR LF. No Connection header.
std::string BuildRequest(const HttpUrl& url, std::string_view cookie = {});

}  // namespace scrape
