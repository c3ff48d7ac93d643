#pragma once
// The one loop that writes a whole buffer to a descriptor.

#include <string_view>

namespace scrape {

// Writes every byte of `bytes` to `fd`, going on after short writes and
// EINTR. Sockets are written with MSG_NOSIGNAL, so a peer that has gone
// away gives EPIPE instead of killing the process. Returns 0, or the errno
// of the write that failed (the bytes before it are written).
int WriteAll(int fd, std::string_view bytes);

}  // namespace scrape
