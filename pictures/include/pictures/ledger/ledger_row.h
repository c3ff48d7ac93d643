#pragma once
// One row of the download archive: what became of one link.

#include <cstdint>
#include <string>

namespace pictures {

enum class Outcome { kSaved, kNotPicture, kFailed };  // stored as 'saved', 'not a picture', 'failed'

struct LedgerRow {
  std::string url;
  std::string file;        // name under the download folder; empty unless saved
  std::uint64_t size = 0;  // bytes saved
  std::string sha256;      // lowercase hex of the content; empty unless saved
  std::int64_t time = 0;   // seconds since the epoch
  Outcome outcome = Outcome::kSaved;
  bool operator==(const LedgerRow&) const = default;
};

}  // namespace pictures
