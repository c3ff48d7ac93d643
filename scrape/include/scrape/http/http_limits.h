#pragma once
// The named limits of the HTTP client. Each has a test at its boundary.

#include <chrono>
#include <cstddef>

namespace scrape {

// Longest status, header or chunk-size line, not counting its line ending
// (LF or CR LF). One byte more raises EIdReadLnMaxLineLengthExceeded.
inline constexpr std::size_t kMaxLineLength = 16384;

// Header fields kept from one header block; later ones are read and
// dropped. Each kept field costs a few dozen bytes beyond its text, so a
// block of tiny fields could otherwise take many times the memory of what
// was sent. Far above what any real response carries.
inline constexpr std::size_t kMaxHeaderFields = 100000;

// Largest page body kept; one byte more raises EIdPageTooLarge. Real
// result pages are a few hundred KB; the limit stops an endless body from
// exhausting memory. Redirect and error bodies are dropped as they come and
// are not limited.
inline constexpr std::size_t kMaxPageBytes = 64 * 1024 * 1024;

// Requests one fetch may make, the first one included: a redirect is
// followed only while fewer have been made, and a redirect received as the
// last of them ends the fetch with empty page text.
inline constexpr int kMaxRequests = 15;

// Time spent reading and discarding a redirect's body; a body that takes
// longer is abandoned (with its connection) and the redirect followed.
inline constexpr std::chrono::milliseconds kRedirectBodyTimeLimit{4000};

// Time allowed for an error page's body before the protocol error is
// raised; when it runs out the error is "Read Timeout" instead.
inline constexpr std::chrono::milliseconds kErrorBodyTimeLimit{2000};

// The cookie store of one client keeps at most this many cookies; a new one
// beyond it evicts the oldest. RFC 6265 asks for at least 50 per domain,
// and one page's redirect chain touches few domains.
inline constexpr std::size_t kMaxCookies = 50;

// A Set-Cookie value longer than this (name, value and attributes) is
// ignored, so the store's memory stays bounded (RFC 6265 asks for 4096).
inline constexpr std::size_t kMaxCookieBytes = 4096;

}  // namespace scrape
