#pragma once
// One picture transfer: a libcurl easy handle, reused from link to link, and
// what its callbacks gather: the answer's type and Retry-After, the first
// bytes until the format is known, then the temporary file of a picture.

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pictures/content/picture_check.h"
#include "pictures/content/sha256.h"
#include "pictures/folder/download_dir.h"
#include "pictures/links/link_line.h"
#include "scrape/http/proxy_rule.h"

namespace pictures {

using Clock = std::chrono::steady_clock;

struct Job {
  Link link;
  int attempt = 0;  // retries made so far
  Clock::time_point not_before{};
  // On a new connection: the kept one answered with bytes left over from
  // the answer before.
  bool fresh_connection = false;
};

// Why the write callback stopped a transfer before libcurl was done.
enum class Cut {
  kNone,
  kErrorStatus,  // the answer is no success: its body is not kept
  kNotPicture,   // the first bytes are no picture
  kTooLarge,     // more bytes than --max-size
  kWriteError,   // the folder refused the bytes (full, gone)
  kOptedOut,     // the answer opts out of AI use
  kEnough,       // robots.txt past what is read of it
};

struct Transfer {
  CURL* easy = nullptr;
  Job job;
  // The proxy the link goes through, if any; `forwarded` when it is an http
  // proxy that forwards a plain-http request, which may answer in the
  // site's place.
  std::optional<scrape::Proxy> proxy;
  bool forwarded = false;
  const DownloadDir* dir = nullptr;
  std::uint64_t max_size = 0;
  bool hash = false;  // the content's SHA-256 is wanted
  bool honour_opt_out = true;
  // A transfer of the host's robots.txt, whose body gathers in `head` up to
  // scrape::kRobotsTxtCap and a byte; no picture.
  bool robots = false;
  std::string opt_out;  // the opt-out directive of the answer's X-Robots-Tag, if any
  std::uint64_t* received = nullptr;  // the engine's byte count
  char error[CURL_ERROR_SIZE] = {};
  std::string content_type;
  std::string retry_after;
  std::string head;  // the first bytes, until the format is known (at most kSniffBytes)
  std::optional<std::string_view> ext;  // the picture format, once known
  std::optional<WholePicture> whole;    // whether its format's end has come
  bool sniffed = false;
  int fd = -1;
  std::string temporary;
  std::uint64_t bytes = 0;
  Sha256 sha;
  Cut cut = Cut::kNone;
  std::string write_error;

  void Reset(Job next);
  // Decides the format on the bytes held so far (a body shorter than the
  // sniff needs); a picture gets its temporary file and the held bytes.
  // False when the transfer is cut.
  bool SniffAndOpen();
  // Closes and removes the temporary file, if any.
  void DiscardFile();

  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);

private:
  // Decides the format on the body's first bytes; a picture gets its
  // temporary file. False when the transfer is cut.
  bool Open(std::string_view first);
  // The next bytes of a picture: hashed, checked, written.
  bool Keep(std::string_view data);
  bool WriteFile(std::string_view data);
};

}  // namespace pictures
