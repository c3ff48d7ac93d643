#pragma once
// The peer: the link matcher as four glibc memmem calls per match, after a
// memchr for the first NUL. It is what the product's matcher replaced and
// stays here unchanged as the yardstick.

#include <cstring>
#include <string_view>

namespace bench {

class MemmemMatcher {
public:
  explicit MemmemMatcher(std::string_view page) : pos_(page.data()), end_(page.data() + page.size()) {
    if (const void* nul = std::memchr(pos_, '\0', page.size())) end_ = static_cast<const char*>(nul);
  }

  bool Next(std::string_view& value) {
    const char* query = Find(pos_, "query=");
    const char* l = query ? Find(query + 6, "&l=") : nullptr;
    const char* p = l ? Find(l + 3, "&p=") : nullptr;
    const char* close = p ? Find(p + 3, "\">") : nullptr;
    if (!close) {
      pos_ = end_;
      return false;
    }
    value = std::string_view(l + 3, static_cast<std::size_t>(p - (l + 3)));
    pos_ = close + 2;
    return true;
  }

private:
  const char* Find(const char* from, std::string_view needle) const {
    return static_cast<const char*>(
        memmem(from, static_cast<std::size_t>(end_ - from), needle.data(), needle.size()));
  }

  const char* pos_;
  const char* end_;
};

}  // namespace bench
