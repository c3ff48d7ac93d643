#pragma once
// The record of one saved picture, the same for a --write-metadata line and
// for its JSON member in a tar.

#include "pictures/links/link_line.h"
#include "pictures/transfer/transfer_engine.h"
#include "pictures/webdataset/webdataset_writer.h"

namespace pictures {

// The sample of `link` saved as `saved`, stamped with the current time; its
// key and extension come from the saved file's name.
Sample SampleOf(const Link& link, const Saved& saved);

}  // namespace pictures
