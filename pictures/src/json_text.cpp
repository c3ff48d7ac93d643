#include "pictures/json_text.h"

namespace pictures {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// How many bytes the UTF-8 character at `at` takes, or 0 when they are not
// one; `taken` is then how many of them form the longest start of one.
std::size_t CharacterBytes(std::string_view text, std::size_t at, std::size_t& taken) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t more = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range (RFC 3629)
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  }
  taken = 1;
  if (more == 0) return 0;
  for (; taken <= more && at + taken < text.size(); ++taken) {
    const auto next = static_cast<unsigned char>(text[at + taken]);
    if (next < low || next > high) return 0;
    low = 0x80;
    high = 0xBF;
  }
  return taken == more + 1 ? taken : 0;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      std::size_t taken = 0;
      const std::size_t bytes = CharacterBytes(text, i, taken);
      if (bytes == 0) {
        out += kReplacement;
      } else {
        out.append(text, i, bytes);
      }
      i += taken;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
        } else {
          out += c;
        }
    }
    ++i;
  }
  out += '"';
}

}  // namespace pictures
