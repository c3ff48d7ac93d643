#pragma once
// The client's only way onto the network: (host, port) -> a connection. The
// default looks the name up and connects; tests route hosts to loopback or
// answer from memory.

#include <cstdint>
#include <memory>
#include <string>

#include "scrape/http/byte_source.h"
#include "scrape/http/connection.h"

namespace scrape {

class Dialer {
public:
  virtual ~Dialer() = default;
  // Opens a connection to (host, port), giving up at `deadline` when one is
  // set. Raises EIdSocketError when the name is not found or the connection
  // fails; 10060 "Connection timed out." when the deadline passes first.
  virtual std::unique_ptr<Connection> Connect(const std::string& host, std::uint16_t port,
                                              Deadline deadline) = 0;
};

// Looks the host up anew on every call and connects over TCP to each
// address in turn. The deadline bounds the connecting, not the name lookup
// (the system resolver has time limits of its own). Raises EIdSocketError:
// 11001 "Host not found." for an unknown name, 11002 for a temporary
// lookup failure, 11003 for a non-recoverable one, 11004 for a name without
// addresses; 10060 when the deadline passes; otherwise the SocketError() of
// the last address tried.
Dialer& SystemDialer();

}  // namespace scrape
