#pragma once
// The one loop that reads a descriptor to its end.

#include <string>

namespace scrape {

// Appends everything `fd` yields until its end to `out`, going on after
// EINTR. Returns 0, or the errno of the read that failed (what came before
// it is kept in `out`).
int ReadAll(int fd, std::string& out);

}  // namespace scrape
