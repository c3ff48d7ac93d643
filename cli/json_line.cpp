#include "json_line.h"

#include "pictures/json_text.h"
#include "pictures/links/link_form.h"
#include "scrape/text/utf8.h"

namespace cli {
std::string JsonLine(std::string_view cp1251_query, std::int64_t page, std::string_view cp1251_value) {
  std::string line = "{\"query\":";
  pictures::AppendJsonString(line, scrape::Cp1251ToUtf8(cp1251_query));
  line += ",\"page\":" + std::to_string(page) + ",\"url\":";
  pictures::AppendJsonString(line, pictures::LinkForm("http://" + std::string(cp1251_value)));
  line += '}';
  return line;
}

std::string JsonVerdictLine(std::string_view cp1251_query, std::int64_t page, const scrape::PageVerdict& verdict) {
  std::string line = "{\"query\":";
  pictures::AppendJsonString(line, scrape::Cp1251ToUtf8(cp1251_query));
  line += ",\"page\":" + std::to_string(page) + ",\"verdict\":\"" + std::string(scrape::VerdictName(verdict.verdict)) +
          "\",\"sign\":";
  pictures::AppendJsonString(line, verdict.sign);
  line += '}';
  return line;
}

}  // namespace cli
