#pragma once

namespace cli {

// Makes the program's character type UTF-8 (LC_CTYPE only: numbers and
// messages stay as they were): the user's locale when it is UTF-8, C.UTF-8
// otherwise, so that libraries reading and writing names (libarchive's tar
// headers) see them as the UTF-8 they are. Called once, first thing in main.
void UseUtf8Ctype();

}  // namespace cli
