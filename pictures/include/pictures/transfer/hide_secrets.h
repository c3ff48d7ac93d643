#pragma once
// Proxy credentials stay out of every message.

#include <string>

namespace pictures {

// `text` with the password of every URL in it (`scheme://user:password@`)
// shown as `user:***@`.
std::string HideSecrets(std::string text);

}  // namespace pictures
