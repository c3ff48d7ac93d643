/*
 * Turns one input line into a Link, a skipped line or a BadLine with its reason. A line is either
 * a bare http or https link or a one-line JSON object whose "url" text is the link, with its
 * "query" text and integer "page" carried along. ParseLinkLine reads such an object with ReadJson,
 * which walks its members through JsonString and SkipJsonValue, and turns the URL into its CP1251
 * bytes when it can. The link is then put in LinkForm and given to libcurl's URL parser, whose
 * host and port make the lowercase host key.
 */
#include "pictures/links/link_line.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include "pictures/links/link_form.h"
#include "scrape/text/ascii.h"
#include "scrape/text/cp1251.h"
#include "scrape/text/utf8.h"

namespace pictures {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

void SkipSpace(std::string_view& s) {
  while (!s.empty() && (s[0] == ' ' || s[0] == '\t' || s[0] == '\r' || s[0] == '\n')) s.remove_prefix(1);
}

// Reads exactly four hex digits as one UTF-16 code unit and moves `s` past them only on success;
// fewer than four characters, or any non-hex digit, gives none and leaves `s` where it was.
std::optional<char32_t> Hex4(std::string_view& s) {
  if (s.size() < 4) return {};
  char32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const int h = scrape::HexDigitValue(s[i]);
    if (h < 0) return {};
    v = v * 16 + static_cast<char32_t>(h);
  }
  s.remove_prefix(4);
  return v;
}

// A JSON string at the start of `s` (which starts with the quote), as
// UTF-8; `s` moves past it.
std::optional<std::string> JsonString(std::string_view& s) {
  s.remove_prefix(1);
  std::string out;
  while (!s.empty()) {
    const char c = s[0];
    s.remove_prefix(1);
    if (c == '"') return out;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (s.empty()) return {};
    const char e = s[0];
    s.remove_prefix(1);
    switch (e) {
      case '"': case '\\': case '/': out += e; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        std::optional<char32_t> c1 = Hex4(s);
        if (!c1) return {};
        if (*c1 >= 0xD800 && *c1 <= 0xDBFF && s.size() >= 6 && s[0] == '\\' && s[1] == 'u') {
          s.remove_prefix(2);
          const std::optional<char32_t> c2 = Hex4(s);
          if (!c2 || *c2 < 0xDC00 || *c2 > 0xDFFF) return {};
          *c1 = 0x10000 + ((*c1 - 0xD800) << 10) + (*c2 - 0xDC00);
        }
        scrape::AppendUtf8(out, *c1);
        break;
      }
      default: return {};
    }
  }
  // Text that ends before the closing quote is no string.
  return {};
}

// Moves `s` past one JSON value other than a string at the top level:
// a number, a literal, or a nested object or array.
bool SkipJsonValue(std::string_view& s) {
  // Strings inside the value are skipped whole, so their brackets and commas do not count; a comma
  // or '}' ends the value only at depth 0 and stays in `s` for ReadJson. Running out of text first
  // is a failure.
  int depth = 0;
  while (!s.empty()) {
    const char c = s[0];
    if (c == '"') {
      if (!JsonString(s)) return false;
      continue;
    }
    if (depth == 0 && (c == ',' || c == '}')) return true;
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') --depth;
    s.remove_prefix(1);
  }
  return false;
}

// The members of a one-line JSON object a download uses, as UTF-8: what
// scrape --format jsonl writes.
struct JsonMembers {
  std::optional<std::string> url, query;
  std::optional<std::int64_t> page;
};

std::optional<std::int64_t> JsonInteger(std::string_view text) {
  text = scrape::TrimBlanks(text);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Only a whole integer counts: "12" gives 12, while "12.5", "1e3" or an empty text give none and
  // leave "page" unset.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Members are read in order; other keys are read and dropped, and a key given twice keeps its last
// value. The comma between members is not required, and text that ends before '}' gives none.
std::optional<JsonMembers> ReadJson(std::string_view s) {
  s.remove_prefix(1);  // '{'
  JsonMembers members;
  for (;;) {
    SkipSpace(s);
    if (s.empty()) return {};
    if (s[0] == '}') return members;
    if (s[0] != '"') return {};
    const std::optional<std::string> key = JsonString(s);
    SkipSpace(s);
    if (!key || s.empty() || s[0] != ':') return {};
    s.remove_prefix(1);
    SkipSpace(s);
    if (!s.empty() && s[0] == '"') {
      std::optional<std::string> value = JsonString(s);
      if (!value) return {};
      if (*key == "url") members.url = std::move(value);
      if (*key == "query") members.query = std::move(value);
    } else {
      const std::string_view start = s;
      if (!SkipJsonValue(s)) return {};
      // The value's own text is the part of `start` that SkipJsonValue moved past.
      if (*key == "page") members.page = JsonInteger(start.substr(0, start.size() - s.size()));
    }
    SkipSpace(s);
    if (!s.empty() && s[0] == ',') s.remove_prefix(1);
  }
}

// The JSON line's link in the bytes the search site's pages carry.
std::string Cp1251Form(const std::string& utf8) {
  // Text that does not decode as UTF-8, or for which TryEncode returns true, is kept as the UTF-8
  // given; otherwise its CP1251 bytes are the link.
  const std::optional<std::u16string> text = scrape::DecodeUtf8(utf8);
  std::string cp1251;
  if (!text || scrape::cp1251::TryEncode(*text, cp1251)) return utf8;
  return cp1251;
}

}  // namespace

std::variant<Link, SkippedLine, BadLine> ParseLinkLine(std::string_view line) {
  line = scrape::TrimBlanks(line);
  // A CR that TrimBlanks left at the end is cut, and what precedes it is trimmed again.
  if (!line.empty() && line.back() == '\r') line = scrape::TrimBlanks(line.substr(0, line.size() - 1));
  // Empty lines and lines starting with '#' are dropped without a warning.
  if (line.empty() || line[0] == '#') return SkippedLine{};
  std::string raw(line);
  std::optional<JsonMembers> json;
  if (line[0] == '{') {
    json = ReadJson(line);
    if (!json || !json->url) return BadLine{"a JSON line without a \"url\" text"};
    // For a JSON line the link checked below is the "url" member, not the line itself.
    raw = Cp1251Form(*json->url);
  }
  if (!scrape::StartsWithIgnoreCase(raw, "http://") && !scrape::StartsWithIgnoreCase(raw, "https://")) {
    return BadLine{"not an http or https link"};
  }
  std::string url = LinkForm(raw);
  const std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  // curl_url returns null only when it cannot allocate.
  if (!parsed) throw std::bad_alloc();
  if (const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return BadLine{std::string("not a valid link: ") + curl_url_strerror(rc)};
  }
  char* host = nullptr;
  char* port = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK) {
    curl_free(host);
    return BadLine{"a link without a host"};
  }
  // Host names match without regard to case, as DNS does.
  std::string key = std::string(host) + ":" + port;
  // Only ASCII letters are lowered: "Example.COM:443" becomes "example.com:443".
  for (char& c : key) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  Link link{std::move(url), std::move(key), json ? json->query : std::nullopt, json ? json->page : std::nullopt};
  curl_free(host);
  curl_free(port);
  return link;
}

}  // namespace pictures
