#include "ending.h"

#include <algorithm>
#include <cstddef>

namespace pictures {
namespace {

// Answers that ask for another moment: the pages' retry list (429, 500,
// 502, 503, 504) and the timeouts a request at a better moment may pass.
bool StatusMayPass(long status) {
  switch (status) {
    case 408: case 425: case 429: case 500: case 502: case 503: case 504: return true;
    default: return false;
  }
}

// Errors that say the connection failed along the way, not the link.
bool ConnectionDropped(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

// A server that sent more bytes than its Content-Length leaves them in the
// kept-alive socket; libcurl reads them as the head of the next answer on
// that connection and refuses it ("Received HTTP/0.9 when not allowed").
bool PoisonedConnection(const Transfer& t, CURLcode code) {
  if (t.job.fresh_connection || (code != CURLE_UNSUPPORTED_PROTOCOL && code != CURLE_WEIRD_SERVER_REPLY)) {
    return false;
  }
  long connects = 0;
  return curl_easy_getinfo(t.easy, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK && connects == 0;
}

}  // namespace

// libcurl's detailed text when it wrote one, else its text for the code.
std::string Reason(const Transfer& t, CURLcode code) {
  return HideSecrets(t.error[0] != '\0' ? std::string(t.error) : std::string(curl_easy_strerror(code)));
}

// The proxy's own refusal of the login, in the words the result pages'
// client uses for it: 407 from an http proxy (and 401 to a CONNECT, which
// only the proxy answers), or a SOCKS5 proxy that rejected the user.
std::optional<std::string> ProxyRefusal(const Transfer& t, CURLcode code, long status) {
  if (!t.proxy) return {};
  const scrape::Proxy& proxy = *t.proxy;
  const std::string asks = proxy.has_credentials ? " refused the credentials: " : " asks for credentials: ";
  if (proxy.kind == scrape::ProxyKind::kHttp) {
    long connect = 0;
    if (curl_easy_getinfo(t.easy, CURLINFO_HTTP_CONNECTCODE, &connect) != CURLE_OK) connect = 0;
    if (connect == 407 || connect == 401) return "Proxy " + proxy.Display() + asks + "HTTP " + std::to_string(connect);
    if (status == 407) return "Proxy " + proxy.Display() + asks + "HTTP 407";
    return {};
  }
  if (code != CURLE_PROXY) return {};
  long why = 0;
  if (curl_easy_getinfo(t.easy, CURLINFO_PROXY_ERROR, &why) != CURLE_OK) return {};
  if (why == CURLPX_USER_REJECTED) return "Proxy " + proxy.Display() + " refused the user name and password";
  if (why == CURLPX_NO_AUTH) return "Proxy " + proxy.Display() + " asks for credentials";
  return {};
}

Finish Classify(const Transfer& t, CURLcode code, const DownloadOptions& options) {
  long status = 0;
  if (curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
  if (auto refusal = ProxyRefusal(t, code, status)) return {Ending::kProxyRefused, status, std::move(*refusal)};
  const std::string http = "HTTP " + std::to_string(status);
  if (t.cut == Cut::kWriteError) return {Ending::kDiskFailed, status, t.write_error};
  if (t.cut == Cut::kTooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    return {Ending::kUnusable, status, "larger than " + std::to_string(options.max_size) + " bytes"};
  }
  if (t.cut == Cut::kErrorStatus || (code == CURLE_OK && (status < 200 || status > 299))) {
    if (status == 404 || status == 410) return {Ending::kGone, status, http};
    if (status == 401 || status == 403 || status == 451) return {Ending::kRefused, status, http};
    if (StatusMayPass(status)) return {Ending::kBusy, status, http};
    return {Ending::kUnusable, status, http};
  }
  // Asked before the body is read, so that an opted-out picture is never
  // written; an empty body never reaches the check, so it is made here too.
  if (t.cut == Cut::kOptedOut || (code == CURLE_OK && t.honour_opt_out && !t.opt_out.empty())) {
    return {Ending::kOptedOut, status, "opted out of AI use (X-Robots-Tag: " + t.opt_out + ")"};
  }
  if (t.cut == Cut::kNotPicture) {
    return {Ending::kNotPicture, status, http + ", " + (t.content_type.empty() ? "no content type" : t.content_type)};
  }
  if (code != CURLE_OK) {
    if (PoisonedConnection(t, code)) return {Ending::kPoisoned, status, Reason(t, code)};
    return {ConnectionDropped(code) ? Ending::kDropped : Ending::kUnusable, status, Reason(t, code)};
  }
  if (t.whole && !t.whole->Whole()) {
    const std::string cut = http + ", " + std::string(*t.ext) + " without its format's end";
    // Every byte the server declared came: it holds the picture so, and
    // asking again brings the same bytes.
    curl_off_t declared = -1;
    if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK && declared >= 0 &&
        static_cast<std::uint64_t>(declared) == t.bytes) {
      return {Ending::kCutAtServer, status, cut + " (cut short at the server)"};
    }
    return {Ending::kCutShort, status, cut};
  }
  return {Ending::kPicture, status, {}};
}

}  // namespace pictures
