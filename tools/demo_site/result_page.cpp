#include "result_page.h"

#include <cstddef>
#include <cstdint>

#include "seed.h"

namespace demo {
namespace {

// Windows-1251 captions: "Фото", "Найдено", "Следующая", "Ничего не найдено".
constexpr char kPhoto[] = "\xD4\xEE\xF2\xEE";
constexpr char kFound[] = "\xCD\xE0\xE9\xE4\xE5\xED\xEE";
constexpr char kNext[] = "\xD1\xEB\xE5\xE4\xF3\xFE\xF9\xE0\xFF";
constexpr char kNothing[] = "\xCD\xE8\xF7\xE5\xE3\xEE \xED\xE5 \xED\xE0\xE9\xE4\xE5\xED\xEE";
constexpr char kFiller[] =
    "<p class=\"about\">\xD4\xEE\xF2\xEE\xE1\xE0\xED\xEA: \xEB\xF3\xF7\xF8\xE8\xE5 "
    "\xF4\xEE\xF2\xEE\xE3\xF0\xE0\xF4\xE8\xE8 \xE4\xED\xFF, \xEA\xE0\xF2\xE0\xEB\xEE\xE3 "
    "\xE8 \xEF\xEE\xE8\xF1\xEA \xEF\xEE \xEA\xEB\xFE\xF7\xE5\xE2\xFB\xEC "
    "\xF1\xEB\xEE\xE2\xE0\xEC.</p>\n";

void Navigation(std::string& html, std::string_view q, long long page, int last_page) {
  html += "<div class=\"pages\">";
  for (long long p = page - 2; p <= page + 2; ++p) {
    if (p < 1 || p > last_page) continue;
    html += "<a href=\"/search/?query=";
    html += q;
    html += "&p=" + std::to_string(p) + "\">" + std::to_string(p) + "</a> ";
  }
  if (page < last_page) {
    html += "<a href=\"/search/?query=";
    html += q;
    html += "&p=" + std::to_string(page + 1) + "\">";
    html += kNext;
    html += "</a>";
  }
  html += "</div>\n";
}

}  // namespace

std::string ResultPage(std::string_view raw_query, long long page, std::string_view link_host,
                       const SiteShape& shape) {
  std::string html;
  html.reserve(static_cast<std::size_t>(shape.page_bytes) + 4096);
  html += "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
          "charset=windows-1251\"><title>";
  html += kPhoto;
  html += "</title></head><body>\n";
  if (page < 1 || page > shape.last_page) {
    html += "<p class=\"empty\">";
    html += kNothing;
    html += "</p>\n</body></html>\n";
    return html;
  }
  html += "<p>";
  html += kFound;
  // 64-bit: the largest shape (10^6 pages of 10^5 links) overflows an int.
  html += ": " + std::to_string(static_cast<long long>(shape.last_page) * shape.links_per_page) + "</p>\n";
  Navigation(html, raw_query, page, shape.last_page);

  const std::uint64_t seed = Hash(raw_query) ^ Mix(static_cast<std::uint64_t>(page));
  const std::size_t per_link =
      static_cast<std::size_t>(shape.page_bytes) / static_cast<std::size_t>(shape.links_per_page + 1);
  for (int i = 0; i < shape.links_per_page; ++i) {
    const std::uint64_t r = Mix(seed + static_cast<std::uint64_t>(i));
    const std::string name = "img" + std::to_string(r % 1000000) + ".png";
    const std::string dir = std::to_string((r >> 20) % 100);
    html += "<div class=\"item\"><a href=\"/view/?query=";
    html += raw_query;
    html += "&l=";
    html += link_host;
    html += "/pics/" + dir + "/" + name + "&p=" + std::to_string(page) + "\">";
    html += "<img src=\"/thumb/" + dir + "/" + name + "\" alt=\"";
    html += kPhoto;
    html += ' ';
    html += std::to_string(i + 1);
    html += "\"></a></div>\n";
    while (html.size() < per_link * static_cast<std::size_t>(i + 1)) html += kFiller;
  }
  Navigation(html, raw_query, page, shape.last_page);
  html += "</body></html>\n";
  return html;
}

}  // namespace demo
