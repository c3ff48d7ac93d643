#pragma once
// Failures of the picture side. Their messages are UTF-8, as the command
// line shows them; the page side's are Windows-1251.

#include <stdexcept>

namespace pictures {

// A download folder that cannot be made, opened or written into at all.
class EDownloadDir : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A failure that ends a whole download run: an input that cannot be read
// on, libcurl that cannot start.
class EDownloadFailed : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Files of the folder that another live run holds: a second run of one
// WebDataset shard.
class EInUse : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A setting that cannot be used for the link at hand: a proxy from the
// environment of a kind the download does not speak, met when a link
// would go through it.
class ESettingRefused : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A link list that cannot be opened or is no file to read.
class EInputError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The archive cannot be opened, read or written; the message names the file
// and gives SQLite's reason.
class ELedgerError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An archive that cannot be used at all: missing where only lookups are
// wanted, of something else or of a newer layout, or not to be opened.
class ELedgerRefused : public ELedgerError {
  using ELedgerError::ELedgerError;
};

}  // namespace pictures
