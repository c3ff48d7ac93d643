#include "scrape/http/host_port.h"

#include "scrape/text/ascii.h"

namespace scrape {
namespace {

bool IsValidPort(std::string_view port) {
  // Five digits at most, so the value cannot overflow before the range check.
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

bool IsHostByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b > 0x20 && b != 0x7F && c != '/' && c != '?' && c != '#' && c != '@';
}

}  // namespace

bool IsValidHostPort(std::string_view text) {
  std::string_view host = text;
  std::string_view port;
  bool has_port = false;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    host = text.substr(0, close + 1);
    const std::string_view after = text.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      has_port = true;
      port = after.substr(1);
    }
  } else if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
    host = text.substr(0, colon);
    has_port = true;
    port = text.substr(colon + 1);
  }
  if (host.empty()) return false;
  for (const char c : host) {
    if (!IsHostByte(c)) return false;
  }
  return !has_port || IsValidPort(port);
}

std::size_t SearchSchemeLength(std::string_view text) {
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (EqualsIgnoreCase(text.substr(0, scheme.size()), scheme)) return scheme.size();
  }
  return 0;
}

bool IsValidSearchHost(std::string_view text) { return IsValidHostPort(text.substr(SearchSchemeLength(text))); }

}  // namespace scrape
