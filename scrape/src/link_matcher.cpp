#include "scrape/link_matcher.h"

#include <cstring>

namespace scrape {
namespace {

const char* Find(const char* from, const char* end, std::string_view needle) {
  const void* hit = memmem(from, static_cast<std::size_t>(end - from), needle.data(), needle.size());
  return static_cast<const char*>(hit);
}

}  // namespace

LinkMatcher::LinkMatcher(std::string_view page) : pos_(page.data()), end_(page.data() + page.size()) {
  // Nothing after the first NUL byte is ever searched.
  if (const void* nul = std::memchr(pos_, '\0', page.size())) end_ = static_cast<const char*>(nul);
}

// Why four literal searches equal the lazy pattern: "." takes every byte, so
// each lazy run ends at the first occurrence of the literal that follows it,
// provided the rest can still match; and when the rest fails from the first
// occurrence it fails from every later one too, since each later search only
// starts further on. The same argument shows that when no match starts at the
// first "query=", none starts at a later one, so a failed search ends the page.
bool LinkMatcher::Next(std::string_view& value) {
  const char* query = Find(pos_, end_, "query=");
  const char* l = query ? Find(query + 6, end_, "&l=") : nullptr;
  const char* p = l ? Find(l + 3, end_, "&p=") : nullptr;
  const char* close = p ? Find(p + 3, end_, "\">") : nullptr;
  if (!close) {
    pos_ = end_;
    return false;
  }
  value = std::string_view(l + 3, static_cast<std::size_t>(p - (l + 3)));
  pos_ = close + 2;
  return true;
}

}  // namespace scrape
