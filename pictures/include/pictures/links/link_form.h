#pragma once
// The one form of a picture link, in what scrape writes, what it looks up in
// the archive and what download fetches, names and archives: every byte
// outside printable ASCII (a space, a control byte, a Windows-1251 letter)
// percent-encoded as it is, in capitals, and no fragment, which is never
// sent to a server. So the Cyrillic link of a page, of a saved list and of
// a JSON line is one URL everywhere.

#include <string>
#include <string_view>

namespace pictures {

std::string LinkForm(std::string_view link);

}  // namespace pictures
