// The query's way from the window to the URL: text through the
// Windows-1251 table, then EncodeQuery. The input is read twice: as bytes
// (a query already in Windows-1251) and as UTF-16 code units (the box's
// text).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "scrape/text/ascii.h"
#include "scrape/text/cp1251.h"
#include "scrape/text/search_url.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Kept(unsigned char b) {
  return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_';
}

int UpperHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The encoding uses only [0-9A-Za-z_+%], is at most three times as long,
// and decodes back to the query with every byte in its one allowed form:
// "+" only for a space, "%XX" (upper-case hex) only for a byte that is
// neither kept nor a space.
void CheckEncodeQuery(std::string_view query) {
  const std::string encoded = scrape::EncodeQuery(query);
  Check(encoded.size() <= 3 * query.size());
  std::string decoded;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const auto c = static_cast<unsigned char>(encoded[i]);
    if (c == '+') {
      decoded += ' ';
    } else if (c == '%') {
      Check(i + 3 <= encoded.size());
      const int high = UpperHex(encoded[i + 1]);
      const int low = UpperHex(encoded[i + 2]);
      Check(high >= 0 && low >= 0);
      const auto b = static_cast<unsigned char>(high * 16 + low);
      Check(!Kept(b) && b != ' ');
      Check(scrape::HexEscape(b) == encoded.substr(i, 3));
      decoded += static_cast<char>(b);
      i += 2;
    } else {
      Check(Kept(c));
      decoded += static_cast<char>(c);
    }
  }
  Check(decoded == query);
}

// Every byte decodes to its own character and encodes back unchanged.
void CheckBytesRoundTrip(std::string_view bytes) {
  const std::u16string text = scrape::cp1251::Decode(bytes);
  Check(text.size() == bytes.size());
  Check(scrape::cp1251::Encode(text) == bytes);
  std::string out;
  Check(!scrape::cp1251::TryEncode(text, out));
  Check(out == bytes);
}

// UTF-16 text to bytes: each character (a surrogate pair is one) becomes
// its byte, or "?" when it has none; TryEncode stops at the first such
// character and names it, holding the bytes before it.
void CheckTextToBytes(std::u16string_view text) {
  std::string expected;
  std::optional<char32_t> first_bad;
  std::size_t bytes_before_bad = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t ch = text[i];
    if (ch >= 0xD800 && ch <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ch = 0x10000 + ((ch - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    const std::optional<unsigned char> b = scrape::cp1251::FromUnicode(ch);
    if (b) Check(scrape::cp1251::ToUnicode(*b) == ch);
    if (!b && !first_bad) {
      first_bad = ch;
      bytes_before_bad = expected.size();
    }
    expected += b ? static_cast<char>(*b) : '?';
  }
  Check(scrape::cp1251::Encode(text) == expected);
  std::string out;
  Check(scrape::cp1251::TryEncode(text, out) == first_bad);
  Check(out == expected.substr(0, first_bad ? bytes_before_bad : expected.size()));
  CheckEncodeQuery(expected);
}

// The table is a bijection between the 256 bytes and 256 characters.
bool CheckTable() {
  for (unsigned b = 0; b < 256; ++b) {
    const char16_t ch = scrape::cp1251::ToUnicode(static_cast<unsigned char>(b));
    Check(scrape::cp1251::FromUnicode(ch) == static_cast<unsigned char>(b));
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  [[maybe_unused]] static const bool table_checked = CheckTable();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CheckEncodeQuery(bytes);
  CheckBytesRoundTrip(bytes);
  std::u16string text(size / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  }
  CheckTextToBytes(text);
  return 0;
}
