#include "pictures/folder/picture_name.h"

#include <cstddef>
#include <optional>

#include "pictures/content/picture_type.h"
#include "pictures/content/sha256.h"
#include "scrape/text/ascii.h"
#include "scrape/text/cp1251.h"
#include "scrape/text/utf8.h"

namespace pictures {
namespace {

// Characters no file system of ours may refuse: controls, the path
// separators of both kinds, and what FAT, exFAT, NTFS and SMB shares
// reserve.
bool Unsafe(char16_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || std::u16string_view(u"/\\:*?\"<>|").find(c) != std::u16string_view::npos;
}

// Unicode's bidirectional controls reorder what follows on screen, so that
// "\u202Egnp.exe" shows as "exe.png"; they are dropped.
bool BidiControl(char16_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The decoded segment as safe UTF-8 text. Bytes that are not UTF-8 are
// taken for Windows-1251, the search site's own encoding.
std::string SafeStem(std::string_view decoded) {
  const std::optional<std::u16string> utf16 = scrape::DecodeUtf8(decoded);
  const std::u16string text = utf16 ? *utf16 : scrape::cp1251::Decode(decoded);
  std::u16string safe;
  for (const char16_t c : text) {
    if (BidiControl(c)) continue;
    const char16_t s = Unsafe(c) ? u'_' : c;
    // A run of dots becomes one, so no ".." remains.
    if (s == u'.' && !safe.empty() && safe.back() == u'.') continue;
    safe += s;
  }
  // No dot or space at the end, which Windows drops; no leading dot (a
  // hidden file, or a temporary name) and no leading dash (an option to the
  // next command that reads the folder).
  while (!safe.empty() && (safe.back() == u'.' || safe.back() == u' ')) safe.pop_back();
  std::size_t begin = 0;
  while (begin < safe.size() && (safe[begin] == u' ' || safe[begin] == u'.' || safe[begin] == u'-')) ++begin;
  std::string utf8 = scrape::EncodeUtf8(std::u16string_view(safe).substr(begin));
  // Cut before a character's first byte: never inside a character, nor
  // between the halves of a surrogate pair.
  if (utf8.size() > kMaxStemBytes) {
    std::size_t cut = kMaxStemBytes;
    while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
    utf8.resize(cut);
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
  std::string decoded = *scrape::PercentDecode(LastSegment(url), scrape::LonePercent::kKeep);
  if (ExtensionOfName(decoded)) decoded.erase(decoded.rfind('.'));
  std::string stem = SafeStem(decoded);
  if (stem.empty()) stem = "picture";
  return stem + "-" + Sha256Hex(url).substr(0, kNameHashDigits);
}

}  // namespace pictures
