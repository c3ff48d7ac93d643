#include "scrape/http/host_port.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace {

TEST(IsValidHostPort, AcceptsAHostWithAnOptionalPortInRange) {
  const std::pair<std::string_view, bool> rows[] = {
      {"search.fotobank.example", true},
      {"127.0.0.1:8080", true},
      {"localhost:1", true},
      {"localhost:65535", true},
      {"[::1]", true},
      {"[::1]:8080", true},
      {"xn--80a.example", true},
      {"", false},
      {":8080", false},
      {"host:", false},
      {"host:0", false},
      {"host:65536", false},
      {"host:99999", false},
      {"host:000080", false},
      {"host:99999999999999999999", false},
      {"host:+80", false},
      {"host:-1", false},
      {"host:8o", false},
      {"host:80:81", false},
      {"host/path", false},
      {"host?q", false},
      {"host#f", false},
      {"user@host", false},
      {"two words", false},
      {"tab\there", false},
      {"[]", false},
      {"[::1", false},
      {"[::1]8080", false},
      {"[::1]:", false},
      {"[::1]:70000", false},
  };
  for (const auto& [text, valid] : rows) {
    EXPECT_EQ(scrape::IsValidHostPort(text), valid) << '"' << text << '"';
  }
}

TEST(IsValidSearchHost, TakesAnOptionalHttpOrHttpsScheme) {
  const std::pair<std::string_view, bool> rows[] = {
      {"search.example", true},          {"http://search.example", true}, {"https://search.example:8443", true},
      {"HTTPS://[::1]:8443", true},      {"https://", false},             {"https://host/", false},
      {"ftp://host", false},             {"https:/host", false},          {"https://https://host", false},
      {"http://host:0", false},
  };
  for (const auto& [text, valid] : rows) {
    EXPECT_EQ(scrape::IsValidSearchHost(text), valid) << '"' << text << '"';
  }
}

}  // namespace
