/*
 * Implements the libcurl callbacks and file handling of one reusable Transfer. OnHeader keeps
 * Content-Type, Retry-After and the first opt-out of X-Robots-Tag, and clears them at each new
 * status line. OnBody checks the status, the robots.txt cap, the opt-out and the size. It holds
 * the first bytes until Sniff decides the format, then Open creates the temporary and Keep hashes,
 * checks and writes. Any stop sets cut and returns 0, which makes libcurl abort with a write
 * error.
 */
#include "transfer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

#include "pictures/content/picture_type.h"
#include "pictures/errors.h"
#include "pictures/transfer/download_limits.h"
#include "scrape/text/ascii.h"
#include "scrape/text/robots_tag.h"
#include "scrape/text/robots_txt.h"

namespace pictures {
namespace {

std::string HeaderValue(std::string_view line) {
  // With no colon, find returns npos and npos + 1 wraps to 0, so the whole line is taken as the
  // value.
  std::string_view v = line.substr(line.find(':') + 1);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t')) {
    v.remove_suffix(1);
  }
  return std::string(v);
}

}  // namespace

void Transfer::Reset(Job next) {
  job = std::move(next);
  proxy.reset();
  forwarded = false;
  error[0] = '\0';
  content_type.clear();
  retry_after.clear();
  opt_out.clear();
  robots = false;
  head.clear();
  ext.reset();
  whole.reset();
  sniffed = false;
  fd = -1;
  temporary.clear();
  bytes = 0;
  sha.Reset();
  cut = Cut::kNone;
  write_error.clear();
}

bool Transfer::WriteFile(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    // An interrupted write is retried, and a short write loops on the remaining bytes.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      write_error = "cannot write " + dir->Path() + "/" + temporary + ": " + std::strerror(errno);
      cut = Cut::kWriteError;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool Transfer::Open(std::string_view first) {
  sniffed = true;
  ext = Sniff(first, content_type);
  if (!ext) {
    cut = Cut::kNotPicture;
    return false;
  }
  try {
    fd = dir->CreateTemporary(job.link.url, temporary);
  } catch (const EDownloadFailed& e) {
    write_error = e.what();
    cut = Cut::kWriteError;
    return false;
  }
  // WholePicture exists only after a successful sniff, so Keep may only follow a successful Open.
  whole.emplace(*ext);
  return true;
}

bool Transfer::Keep(std::string_view data) {
  if (hash) sha.Add(data);
  whole->Add(data);
  return WriteFile(data);
}

bool Transfer::SniffAndOpen() { return Open(head) && Keep(head); }

void Transfer::DiscardFile() {
  if (fd >= 0 || !temporary.empty()) dir->Discard(fd, temporary);
  fd = -1;
  temporary.clear();
}

std::size_t Transfer::OnBody(char* data, std::size_t size, std::size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  const std::size_t n = size * count;
  long status = 0;
  // Checked on every piece because each answer of a redirect chain has its own status; a failure
  // answer's body is never written.
  if (curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status < 200 || status > 299) {
    t->cut = Cut::kErrorStatus;
    return 0;
  }
  if (t->robots) {
    // One byte past the cap tells the parser that its last line was cut.
    const std::size_t room = scrape::kRobotsTxtCap + 1 - t->head.size();
    t->head.append(data, std::min(n, room));
    if (n < room) return n;
    t->cut = Cut::kEnough;
    return 0;
  }
  if (t->honour_opt_out && !t->opt_out.empty()) {
    t->cut = Cut::kOptedOut;
    return 0;
  }
  // A server may leave out the length or state a false one.
  t->bytes += n;
  *t->received += n;
  if (t->bytes > t->max_size) {
    t->cut = Cut::kTooLarge;
    return 0;
  }
  std::string_view piece(data, n);
  if (!t->sniffed) {
    const bool svg_text = scrape::StartsWithIgnoreCase(t->content_type, "image/svg+xml");
    // A body declared as SVG text needs kSniffBytes to decide; others need only kSignatureBytes.
    const std::size_t need = svg_text ? kSniffBytes : kSignatureBytes;
    if (t->head.empty() && n >= need) {
      // The usual case: the first piece decides, and goes to the file whole
      // in one write.
      if (!t->Open(piece)) return 0;
    } else {
      // Say need is 16, head holds 10 and a 100-byte piece arrives: take is 6, head reaches 16,
      // and the sniff runs. SniffAndOpen writes head, and the other 94 bytes follow through Keep.
      const std::size_t take = std::min(need - t->head.size(), n);
      t->head.append(piece.substr(0, take));
      if (t->head.size() < need) return n;
      if (!t->SniffAndOpen()) return 0;
      piece.remove_prefix(take);
    }
  }
  return t->Keep(piece) ? n : 0;
}

std::size_t Transfer::OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  const std::string_view line(data, size * count);
  // Each response of a redirect chain brings its own header block.
  if (scrape::StartsWithIgnoreCase(line, "http/")) {
    t->content_type.clear();
    t->retry_after.clear();
    t->opt_out.clear();
  } else if (scrape::StartsWithIgnoreCase(line, "x-robots-tag:")) {
    // The header may come more than once; the first opt-out tells.
    if (t->opt_out.empty()) t->opt_out = std::string(scrape::AiOptOut(HeaderValue(line)));
  } else if (scrape::StartsWithIgnoreCase(line, "content-type:")) {
    t->content_type = HeaderValue(line);
  } else if (scrape::StartsWithIgnoreCase(line, "retry-after:")) {
    t->retry_after = HeaderValue(line);
  }
  // Every line, ignored ones included, is accepted in full; a shorter count would abort the
  // transfer.
  return size * count;
}

}  // namespace pictures
