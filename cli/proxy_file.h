#pragma once
// --proxy-file FILE, for scrape and download: a proxy URL with a password
// kept where other users of the machine cannot read it (a command line is
// open to all of them in /proc).

#include <optional>
#include <string>

namespace cli {

// The proxy URL: `proxy` (--proxy), else the first line of `proxy_file`,
// else none (the environment decides). Raises EUsage (exit 2) naming
// `command` when both are given, and when the file cannot be read, holds no
// URL in its first line, or may be read by its group or others (as ssh
// refuses such a key).
std::optional<std::string> ProxyUrl(const std::optional<std::string>& proxy,
                                    const std::optional<std::string>& proxy_file, const std::string& command);

}  // namespace cli
