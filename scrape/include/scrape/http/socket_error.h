#pragma once
// How a failed socket call becomes the client's error.

#include "scrape/errors.h"

namespace scrape {

// The Winsock numbers the client and the retry policy tell apart.
inline constexpr int kSocketErrorReset = 10054;      // "Connection reset by peer."
inline constexpr int kSocketErrorTimedOut = 10060;   // "Connection timed out."
inline constexpr int kSocketErrorRefused = 10061;    // "Connection refused."

// The EIdSocketError for a failed socket call's errno: ECONNREFUSED 10061
// "Connection refused.", ETIMEDOUT 10060 "Connection timed out.",
// ECONNRESET and EPIPE 10054 "Connection reset by peer.", and the other
// Winsock-numbered errors listed in socket_error.cpp; an errno without a
// Winsock counterpart keeps its own number and the system's text.
EIdSocketError SocketError(int errno_value);

// The EIdSocketError for a failed getaddrinfo: 11001 "Host not found." for
// an unknown name, 11002 for a temporary failure, 11003 for a
// non-recoverable one, 11004 for a name without addresses, SocketError()
// for a system error.
EIdSocketError LookupError(int gai_code);

}  // namespace scrape
