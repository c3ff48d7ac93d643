#pragma once
// Proxy credentials stay out of every message: the download's messages go
// through the same mask as scrape's.

#include "scrape/text/hide_secrets.h"

namespace pictures {

using scrape::HideSecrets;

}  // namespace pictures
