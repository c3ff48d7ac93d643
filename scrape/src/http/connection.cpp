#include "scrape/http/connection.h"

#include <unistd.h>

namespace scrape {

SocketConnection::~SocketConnection() { ::close(fd_); }

}  // namespace scrape
