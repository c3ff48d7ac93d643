#include "scrape/text/robots_tag.h"

#include "scrape/text/ascii.h"

namespace scrape {

std::string_view AiOptOut(std::string_view value, std::string_view product) {
  value = TrimBlanks(value);
  // "agent: directives" names an agent by a first word without a comma; a
  // directive with a value of its own ("max-image-preview: large") never
  // stands first with an agent's name.
  if (const std::size_t colon = value.find(':'); colon != std::string_view::npos) {
    const std::string_view agent = TrimBlanks(value.substr(0, colon));
    if (agent.find_first_of(", \t") == std::string_view::npos && !EqualsIgnoreCase(agent, "max-image-preview") &&
        !EqualsIgnoreCase(agent, "max-snippet") && !EqualsIgnoreCase(agent, "max-video-preview") &&
        !EqualsIgnoreCase(agent, "unavailable_after")) {
      if (!EqualsIgnoreCase(agent, product)) return {};
      value = value.substr(colon + 1);
    }
  }
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    const std::string_view directive = TrimBlanks(value.substr(0, comma));
    if (EqualsIgnoreCase(directive, "noai") || EqualsIgnoreCase(directive, "noimageai")) return directive;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return {};
}

}  // namespace scrape
