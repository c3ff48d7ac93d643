#include "ending.h"

#include <algorithm>
#include <cstddef>

#include "scrape/errors.h"
#include "scrape/http/socket_error.h"
#include "scrape/run/retry_policy.h"

namespace pictures {
namespace {

// Answers the pages' retry policy retries, and those a request at a better
// moment may pass as well.
bool StatusMayPass(long status) {
  return status == 408 || status == 425 ||
         scrape::IsRetriable(scrape::EIdHTTPProtocolException("", static_cast<int>(status)));
}

// Errors that say the connection failed along the way, not the link.
bool ConnectionMayPass(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      return scrape::IsRetriable(scrape::EIdSocketError(scrape::kSocketErrorRefused, "Connection refused."));
    case CURLE_OPERATION_TIMEDOUT:
      return scrape::IsRetriable(scrape::EIdReadTimeout());
    // A connection dropped midway: reset, cut short or silent.
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return scrape::IsRetriable(scrape::EIdSocketError(scrape::kSocketErrorReset, "Connection reset by peer."));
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

// libcurl's detailed text when it wrote one, else its text for the code.
std::string Reason(const Transfer& t, CURLcode code) {
  return HideSecrets(t.error[0] != '\0' ? std::string(t.error) : std::string(curl_easy_strerror(code)));
}

}  // namespace

Finish Classify(const Transfer& t, CURLcode code, const DownloadOptions& options) {
  long status = 0;
  if (curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
  const std::string http = "HTTP " + std::to_string(status);
  if (t.cut == Cut::kWriteError) return {Ending::kCouldNotAsk, status, t.write_error};
  if (t.cut == Cut::kTooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    return {Ending::kCouldNotAsk, status, "larger than " + std::to_string(options.max_size) + " bytes"};
  }
  if (t.cut == Cut::kErrorStatus || (code == CURLE_OK && (status < 200 || status > 299))) {
    if (status == 404 || status == 410) return {Ending::kGone, status, http};
    if (status == 401 || status == 403 || status == 451) return {Ending::kRefused, status, http};
    if (StatusMayPass(status)) return {Ending::kMayPass, status, http};
    return {Ending::kCouldNotAsk, status, http};
  }
  if (t.cut == Cut::kNotPicture) {
    return {Ending::kNotPicture, status, http + ", " + (t.content_type.empty() ? "no content type" : t.content_type)};
  }
  if (code != CURLE_OK) {
    if (PoisonedConnection(t, code)) return {Ending::kPoisoned, status, Reason(t, code)};
    return {ConnectionMayPass(code) ? Ending::kMayPass : Ending::kCouldNotAsk, status, Reason(t, code)};
  }
  if (t.whole && !t.whole->Whole()) {
    return {Ending::kNotWhole, status, http + ", " + std::string(*t.ext) + " without its format's end"};
  }
  return {Ending::kPicture, status, {}};
}

}  // namespace pictures
