#pragma once
// A name look-up that a deadline bounds. getaddrinfo cannot be told when
// to give up (the system resolver's own limits run to tens of seconds), so
// a look-up with a deadline runs on a thread of its own, which is left to
// finish alone when the deadline passes first.

#include <netdb.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "scrape/http/byte_source.h"

namespace scrape {

// What getaddrinfo gave: its return code, and the list when it is 0.
struct LookedUp {
  int code = EAI_NONAME;
  std::shared_ptr<addrinfo> list;
};

// Runs `lookup` and returns what it gives; with a deadline, on a thread of
// its own, waited for until the deadline. Raises EIdSocketError 10060
// "Connection timed out." when the deadline passes first, as a connect
// that takes too long does.
LookedUp LookUpWithin(std::function<LookedUp()> lookup, Deadline deadline);

// getaddrinfo for (host, port), TCP, any family, bounded by LookUpWithin.
// Raises the LookupError() of a failed look-up (11001 for an unknown name).
LookedUp LookUp(const std::string& host, std::uint16_t port, Deadline deadline);

}  // namespace scrape
