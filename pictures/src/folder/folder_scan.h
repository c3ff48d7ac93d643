#pragma once
// Walking a folder's entries, and removing the temporaries no live run
// holds: the picture folder and the tar writer scan the same way.

#include <functional>
#include <string>

namespace pictures {

// Calls `each` with the name of every entry of the folder open as `dir_fd`
// (`path` names it in errors). Raises EDownloadDir when it cannot be read.
void ForEachEntry(int dir_fd, const std::string& path, const std::function<void(const char* name)>& each);

// A temporary of a live run is locked by it from its creation until it is
// renamed or removed; one that can be locked belongs to no live run,
// whatever process id its name carries. Removes `name` then; true when it
// is gone.
bool RemoveIfStale(int dir_fd, const char* name);

}  // namespace pictures
