#include "scrape/http/byte_sink.h"

#include "scrape/http/socket_error.h"
#include "scrape/io/write_all.h"

namespace scrape {

void SocketByteSink::Write(std::string_view bytes) {
  if (const int error = WriteAll(fd_, bytes); error != 0) throw SocketError(error);
}

}  // namespace scrape
