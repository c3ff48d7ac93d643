#include "scrape/text/search_url.h"

#include "scrape/http/host_port.h"
#include "scrape/text/ascii.h"

namespace scrape {

std::string EncodeQuery(std::string_view query) {
  std::string out;
  out.reserve(query.size() * 3);
  for (const char c : query) {
    const auto b = static_cast<unsigned char>(c);
    if (b == ' ') {
      out += '+';
    } else if (IsAsciiDigit(c) || IsAsciiAlpha(c) || b == '_') {
      out += c;
    } else {
      out += HexEscape(b);
    }
  }
  return out;
}

std::string BuildSearchUrl(std::string_view host, std::string_view encoded_query,
                           std::string_view page_text) {
  std::string url;
  url.reserve(32 + host.size() + encoded_query.size() + page_text.size());
  if (SearchSchemeLength(host) == 0) url.append("http://");
  url.append(host).append("/search/?query=").append(encoded_query);
  url.append("&p=").append(page_text);
  return url;
}

std::string PageUrl(std::string_view host, std::string_view query, std::int64_t page) {
  return BuildSearchUrl(host, EncodeQuery(query), std::to_string(page));
}

}  // namespace scrape
