#include "json_line.h"

#include "pictures/links/link_form.h"
#include "scrape/text/utf8.h"

namespace cli {
namespace {

void AppendJsonString(std::string& out, std::string_view utf8) {
  out += '"';
  for (const char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out += "0123456789abcdef"[b >> 4];
          out += "0123456789abcdef"[b & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace

std::string JsonLine(std::string_view cp1251_query, std::int64_t page, std::string_view cp1251_value) {
  std::string line = "{\"query\":";
  AppendJsonString(line, scrape::Cp1251ToUtf8(cp1251_query));
  line += ",\"page\":" + std::to_string(page) + ",\"url\":";
  AppendJsonString(line, pictures::LinkForm("http://" + std::string(cp1251_value)));
  line += '}';
  return line;
}

}  // namespace cli
