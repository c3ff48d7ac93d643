#pragma once
// A whole small file into memory.

#include <optional>
#include <string>

namespace pictures {

// The bytes of `path`; raises EDownloadFailed naming it when it cannot be
// read.
std::string ReadWhole(const std::string& path);
// The same, or nothing when `path` does not exist.
std::optional<std::string> ReadWholeIfAny(const std::string& path);

}  // namespace pictures
