#pragma once
// The one mask for passwords in URLs, for every message of scrape and of
// download: a proxy URL may hold one, and messages reach logs and other
// people.

#include <string>
#include <string_view>

namespace scrape {

// `text` with the password of every URL in it hidden: all that lies
// between the first ':' after "scheme://" and the last '@' before the URL
// ends (at a blank, a quote, a control byte or the text's end) becomes
// "***", whatever it holds ('/', '?', '#', ':' and '@' included), so that
// "http://me:se:cret@host" shows as "http://me:***@host". A URL with no ':'
// before its last '@' names a user and no password, and is left as it is.
std::string HideSecrets(std::string_view text);

}  // namespace scrape
