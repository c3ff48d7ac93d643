#include "scrape/text/hide_secrets.h"

#include <cstddef>

namespace scrape {
namespace {

bool EndsUrl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= ' ' || byte == 0x7f || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`';
}

}  // namespace

std::string HideSecrets(std::string_view text) {
  std::string shown;
  std::size_t done = 0;
  for (std::size_t from = 0; (from = text.find("://", from)) != std::string_view::npos;) {
    const std::size_t start = from + 3;
    std::size_t end = start;
    while (end < text.size() && !EndsUrl(text[end])) ++end;
    from = end;
    const std::size_t at = text.substr(0, end).rfind('@');
    if (at == std::string_view::npos || at < start) continue;
    const std::size_t colon = text.substr(0, at).find(':', start);
    if (colon == std::string_view::npos) continue;
    shown.append(text.substr(done, colon + 1 - done)).append("***");
    done = at;
  }
  return shown.append(text.substr(done));
}

}  // namespace scrape
