/*
 * Maps POSIX errno values and getaddrinfo codes to EIdSocketError, using Winsock-style numbers and
 * messages. LookupError passes EAI_SYSTEM on to SocketError with the current errno. Any other code
 * without a case becomes a generic host-not-found error.
 */
#include "scrape/http/socket_error.h"

#include <netdb.h>

#include <cerrno>
#include <cstring>

namespace scrape {

EIdSocketError SocketError(int errno_value) {
  // Winsock numbers and texts, so a message reads the same as on the
  // platform the program's errors were first defined on.
  switch (errno_value) {
    case ECONNREFUSED: return EIdSocketError(kSocketErrorRefused, "Connection refused.");
    case ETIMEDOUT: return EIdSocketError(kSocketErrorTimedOut, "Connection timed out.");
    case ECONNRESET:
    case EPIPE: return EIdSocketError(kSocketErrorReset, "Connection reset by peer.");
    case ECONNABORTED: return EIdSocketError(10053, "Software caused connection abort.");
    case ENETUNREACH: return EIdSocketError(10051, "Network is unreachable.");
    case ENETDOWN: return EIdSocketError(10050, "Network is down.");
    case EHOSTUNREACH: return EIdSocketError(10065, "No route to host.");
    case EHOSTDOWN: return EIdSocketError(10064, "Host is down.");
    case EADDRNOTAVAIL: return EIdSocketError(10049, "Cannot assign requested address.");
    case EAFNOSUPPORT: return EIdSocketError(10047, "Address family not supported by protocol family.");
    case EACCES:
    case EPERM: return EIdSocketError(10013, "Permission denied.");
    case EMFILE:
    case ENFILE: return EIdSocketError(10024, "Too many open files.");
    case ENOBUFS:
    case ENOMEM: return EIdSocketError(10055, "No buffer space available.");
    case ENOTCONN: return EIdSocketError(10057, "Socket is not connected.");
    // An unmapped errno keeps its own number and the C library's text.
    default: return EIdSocketError(errno_value, std::strerror(errno_value));
  }
}

EIdSocketError LookupError(int gai_code) {
  switch (gai_code) {
    case EAI_AGAIN: return EIdSocketError(11002, "Non-authoritative host not found.");
    case EAI_FAIL: return EIdSocketError(11003, "This is a non-recoverable error.");
#ifdef EAI_NODATA
    case EAI_NODATA: return EIdSocketError(11004, "Valid name, no data record of requested type.");
#endif
    // getaddrinfo reports a system failure through errno, which must still hold that failure's
    // value here.
    case EAI_SYSTEM: return SocketError(errno);
    // EAI_NONAME and every unlisted code read as host not found.
    default: return EIdSocketError(11001, "Host not found.");
  }
}

}  // namespace scrape
