#include "scrape/byte_sink.h"

#include "scrape/socket_error.h"
#include "scrape/write_all.h"

namespace scrape {

void SocketByteSink::Write(std::string_view bytes) {
  if (const int error = WriteAll(fd_, bytes); error != 0) throw SocketError(error);
}

}  // namespace scrape
