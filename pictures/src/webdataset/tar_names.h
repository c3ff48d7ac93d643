#pragma once
// Member names of the WebDataset tars as the very bytes given (UTF-8),
// whatever the process's locale. libarchive converts a name through the
// locale of the calling thread: in the C locale its pax writer finds no
// form of a name given as UTF-8 only and crashes, and its reader warns of a
// name the locale cannot show. So a name is handed over as bytes, each
// header is written while the thread alone uses C.UTF-8 (a standard pax
// "path" record, readable by every tar), and a member's name is read back
// as the bytes of its header.

#include <string>
#include <string_view>

struct archive;
struct archive_entry;

namespace pictures {

// Readies a new pax writer: where no C.UTF-8 locale exists, its headers
// carry the names as bytes marked "hdrcharset=BINARY" instead. Returns
// libarchive's status.
int PrepareTarNames(::archive* writer);

// Writes the header of `entry`, named `name`; returns libarchive's status
// (ARCHIVE_WARN only when a name that is not UTF-8 went as bytes).
int WriteTarHeader(::archive* writer, archive_entry* entry, const std::string& name);

// The name of a member read back: the bytes of its header, or (where a
// libarchive keeps none) its UTF-8 form; empty when it has neither.
std::string_view TarMemberName(archive_entry* entry);

}  // namespace pictures
