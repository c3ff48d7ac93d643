#pragma once
// The file name a picture URL is saved under.
//
// A name is "<stem>-<hash>.<ext>": the stem comes from the URL's last path
// segment, percent-decoded and made safe for any file system, FAT, exFAT,
// NTFS and SMB shares included (one path segment, no "..", no leading dot or
// dash, no trailing dot or space, no control characters and none of
// \ : * ? " < > |, no Unicode bidirectional controls, UTF-8 cut between
// characters); the hash is the first kNameHashDigits hex digits of the
// URL's SHA-256, so the same URL always gets the same name and two URLs
// share one only if 64 bits of their hashes agree (about 3 in a million
// over 10 million links of one stem); the extension is that of the format
// that arrived. Names
// never exceed 255 bytes and never start with a dot, which keeps them apart
// from the temporary ".part-" names.

#include <cstddef>
#include <string>
#include <string_view>

namespace pictures {

inline constexpr std::size_t kNameHashDigits = 16;
// Folders and tars of earlier versions named pictures with 12 digits:
// their pictures are still found under that shorter base.
inline constexpr std::size_t kEarlierNameHashDigits = 12;
// Room for the hash, the dot and the longest extension within 255 bytes.
inline constexpr std::size_t kMaxStemBytes = 200;

// "<stem>-<hash>" of an http or https URL (the form ParseLink gives).
std::string NameBase(std::string_view url);

// The base an earlier version gave the same URL: its hash cut to
// kEarlierNameHashDigits.
inline std::string EarlierNameBase(std::string_view base) {
  return std::string(base.substr(0, base.size() - (kNameHashDigits - kEarlierNameHashDigits)));
}

// The final name: base + "." + ext.
inline std::string PictureName(std::string_view base, std::string_view ext) {
  return std::string(base) + "." + std::string(ext);
}

// The last path segment of a URL as it is written (not decoded): what lies
// after the last '/' of the path, before any query or fragment.
std::string_view LastSegment(std::string_view url);

}  // namespace pictures
