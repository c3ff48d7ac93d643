#include "pictures/folder/picture_name.h"

#include "pictures/content/picture_type.h"
#include "scrape/text/cp1251.h"
#include "pictures/content/sha256.h"
#include "scrape/text/utf8.h"

namespace pictures {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool Unsafe(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == '/' || c == '\\'; }

// The decoded segment as safe UTF-8 text. Bytes that are not UTF-8 are
// taken for Windows-1251, the search site's own encoding.
std::string SafeStem(std::string_view decoded) {
  const std::optional<std::u16string> utf16 = scrape::DecodeUtf8(decoded);
  const std::u16string text = utf16 ? *utf16 : scrape::cp1251::Decode(decoded);
  std::u16string safe;
  for (const char16_t c : text) {
    const char16_t s = Unsafe(c) ? u'_' : c;
    // A run of dots becomes one, so no ".." remains.
    if (s == u'.' && (safe.empty() || safe.back() == u'.')) continue;
    safe += s;
  }
  while (!safe.empty() && (safe.back() == u'.' || safe.back() == u' ')) safe.pop_back();
  // No leading dot (a hidden file, or a temporary name) and no leading dash
  // (an option to the next command that reads the folder).
  while (!safe.empty() && (safe.front() == u' ' || safe.front() == u'.' || safe.front() == u'-')) safe.erase(0, 1);
  // Cut at a character boundary, never between the halves of a surrogate
  // pair.
  std::string utf8 = scrape::EncodeUtf8(safe);
  while (utf8.size() > kMaxStemBytes) {
    safe.pop_back();
    if (!safe.empty() && safe.back() >= 0xD800 && safe.back() <= 0xDBFF) safe.pop_back();
    utf8 = scrape::EncodeUtf8(safe);
  }
  return utf8;
}

}  // namespace

std::string_view LastSegment(std::string_view url) {
  const std::size_t scheme = url.find("://");
  std::size_t path = url.find_first_of("/?#", scheme == url.npos ? 0 : scheme + 3);
  if (path == url.npos || url[path] != '/') return {};
  const std::size_t end = url.find_first_of("?#", path);
  const std::string_view whole = url.substr(path, end == url.npos ? url.npos : end - path);
  return whole.substr(whole.rfind('/') + 1);
}

std::string NameBase(std::string_view url) {
  std::string decoded = PercentDecode(LastSegment(url));
  if (ExtensionOfName(decoded)) decoded.erase(decoded.rfind('.'));
  std::string stem = SafeStem(decoded);
  if (stem.empty()) stem = "picture";
  return stem + "-" + Sha256Hex(url).substr(0, kNameHashDigits);
}

}  // namespace pictures
