#pragma once
// The samples of the finished tars of a WebDataset prefix, read back: what
// a rerun needs to write the record rows of pictures a killed run put into
// a tar before it could write them.

#include <functional>
#include <string>
#include <string_view>

namespace pictures {

// Calls `sample` with the member's path "TAR/KEY.EXT" and its KEY.json for
// every picture in the finished tars PREFIX-NNNNNN.tar of `dir`. Raises
// EDownloadFailed when a tar cannot be read.
void ForEachTarSample(const std::string& dir, std::string_view prefix,
                      const std::function<void(const std::string& member, std::string_view json)>& sample);

}  // namespace pictures
