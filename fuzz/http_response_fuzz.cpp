// The response reader fed a server's bytes through the byte source the
// client reads its sockets with, answering redirects the way the client
// does (cookies stored, Location resolved, the next request built) while
// the stream carries further responses.
//
// The first input byte chooses the delivery: its low four bits the most
// bytes per read (0: no limit), its high four bits modulo 3 how the stream
// ends (close, reset, or a stall past the read deadline). A seed starting
// with "0" is thus one whole read ended by a close.
//
// Checked: only EIdException descendants are raised; nothing grows beyond
// what was received (no buffer is sized from a declared length); and the
// outcome is the same whether the bytes come in one read or in pieces.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <typeinfo>

#include "scrape/byte_source.h"
#include "scrape/errors.h"
#include "scrape/http_cookies.h"
#include "scrape/http_limits.h"
#include "scrape/http_reader.h"
#include "scrape/http_request.h"
#include "scrape/http_url.h"

namespace {

using scrape::MemoryByteSource;

void Check(bool ok) {
  if (!ok) std::abort();
}

// Whatever a response said, the next request keeps its shape: a request
// line whose target holds no blank or control byte, then header lines, each
// ended by CR LF, with no bare CR or LF that a server could take for a line
// break, and the one empty line at the end.
void CheckRequest(const std::string& request, const scrape::HttpUrl& url) {
  const std::string target = url.Target();
  for (const char c : target) {
    const auto b = static_cast<unsigned char>(c);
    Check(b > 0x20 && b != 0x7F);
  }
  Check(request.compare(0, 4 + target.size() + 11, "GET " + target + " HTTP/1.1\r\n") == 0);
  for (std::size_t i = 0; i < request.size(); ++i) {
    if (request[i] == '\r') Check(i + 1 < request.size() && request[i + 1] == '\n');
    if (request[i] == '\n') Check(request[i - 1] == '\r');
  }
  Check(request.find("\r\n\r\n") == request.size() - 4);
}

// Everything the reader made of the stream, as text to compare.
std::string Run(const std::string& bytes, std::size_t per_read, MemoryByteSource::End end) {
  MemoryByteSource source(bytes, per_read, end);
  if (end == MemoryByteSource::End::kStall) source.SetDeadline(std::chrono::steady_clock::now());
  scrape::HttpReader reader(source);
  scrape::CookieStore cookies;
  scrape::HttpUrl url = scrape::ParseHttpUrl("http://search.example/search/?query=q&p=1");
  std::string outcome;
  try {
    for (int requests = 1;; ++requests) {
      const scrape::ResponseHead head = scrape::ReadResponseHead(reader);
      Check(head.status_line.size() <= scrape::kMaxLineLength);
      Check(head.code >= -1 && head.code <= 999);
      outcome += head.status_line + '\n';
      for (const scrape::HeaderField& field : head.headers.Fields()) {
        Check(field.name.find('\n') == std::string::npos && field.value.find('\n') == std::string::npos);
        outcome += field.name + ':' + field.value + '\n';
        const bool set_cookie2 = scrape::EqualsIgnoreCase(field.name, "Set-Cookie2");
        if (set_cookie2 || scrape::EqualsIgnoreCase(field.name, "Set-Cookie")) {
          cookies.Store(field.value, set_cookie2, url.host, url.path);
        }
      }
      Check(cookies.Size() <= scrape::kMaxCookies);

      const scrape::BodyFraming framing = scrape::FramingOf(head);
      std::string body;
      const bool framed_end = scrape::ReadBody(reader, framing, &body);
      Check(body.size() <= reader.BytesReceived() && reader.BytesReceived() <= bytes.size());
      if (framing.kind == scrape::BodyKind::kLength) {
        Check(body.size() <= framing.length && framed_end == (body.size() == framing.length));
      }
      outcome += "body " + std::to_string(body.size()) + (framed_end ? " framed\n" : " unframed\n") + body;

      const std::string* location = head.headers.Find("Location");
      const bool redirect =
          (head.code / 100 == 3 && head.code != 304) || (location != nullptr && !location->empty());
      if (!redirect || requests >= scrape::kMaxRequests) break;
      url = scrape::ResolveLocation(url, location != nullptr ? *location : std::string());
      const std::string cookie = cookies.CookieHeader(url.host, url.path);
      Check(cookie.size() <= scrape::kMaxCookies * (scrape::kMaxCookieBytes + 2));
      const std::string request = scrape::BuildRequest(url, cookie);
      CheckRequest(request, url);
      outcome += "-> " + request;
      // Only a response that ended by its own framing leaves the stream at
      // the start of the next one.
      if (!framed_end) break;
    }
  } catch (const scrape::EIdException& e) {
    outcome += std::string("raised ") + typeid(e).name() + ' ' + e.Message();
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t per_read = (data[0] & 0x0F) == 0 ? SIZE_MAX : (data[0] & 0x0F);
  const auto end = static_cast<MemoryByteSource::End>((data[0] >> 4) % 3);
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string outcome = Run(bytes, per_read, end);
  if (per_read != SIZE_MAX) Check(Run(bytes, SIZE_MAX, end) == outcome);
  return 0;
}
