// The SQLite functions the archive calls, for parser-cli-download alone:
// each loads libsqlite3 at its first call, so that a download without
// --archive never loads it. Loading it, and the libm it needs, costs about
// half a megabyte of resident memory, as much as the rest of a run of
// thousands of pictures adds.

#include <dlfcn.h>
#include <sqlite3.h>

#include <string>

#include "pictures/errors.h"

namespace {

void* Symbol(const char* name) {
  static void* const library = ::dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_LOCAL);
  static const std::string failure = library == nullptr ? ::dlerror() : "";
  if (library == nullptr) throw pictures::EArchiveError("Cannot load SQLite for the archive: " + failure);
  void* symbol = ::dlsym(library, name);
  if (symbol == nullptr) throw pictures::EArchiveError(std::string("Cannot load SQLite for the archive: no ") + name);
  return symbol;
}

}  // namespace

#define FORWARD(result, name, parameters, arguments)                                      \
  extern "C" result name parameters {                                                     \
    static const auto real = reinterpret_cast<decltype(&name)>(Symbol(#name));            \
    return real arguments;                                                                \
  }

FORWARD(int, sqlite3_open_v2, (const char* file, sqlite3** db, int flags, const char* vfs), (file, db, flags, vfs))
FORWARD(int, sqlite3_close_v2, (sqlite3 * db), (db))
FORWARD(int, sqlite3_exec,
        (sqlite3 * db, const char* sql, int (*callback)(void*, int, char**, char**), void* data, char** error),
        (db, sql, callback, data, error))
FORWARD(int, sqlite3_busy_handler, (sqlite3 * db, int (*handler)(void*, int), void* data), (db, handler, data))
FORWARD(int, sqlite3_db_readonly, (sqlite3 * db, const char* name), (db, name))
FORWARD(int, sqlite3_prepare_v3,
        (sqlite3 * db, const char* sql, int bytes, unsigned int flags, sqlite3_stmt** statement, const char** tail),
        (db, sql, bytes, flags, statement, tail))
FORWARD(int, sqlite3_finalize, (sqlite3_stmt * statement), (statement))
FORWARD(int, sqlite3_reset, (sqlite3_stmt * statement), (statement))
FORWARD(int, sqlite3_step, (sqlite3_stmt * statement), (statement))
FORWARD(int, sqlite3_bind_int64, (sqlite3_stmt * statement, int index, sqlite3_int64 value), (statement, index, value))
FORWARD(int, sqlite3_bind_text64,
        (sqlite3_stmt * statement, int index, const char* text, sqlite3_uint64 bytes, void (*destructor)(void*),
         unsigned char encoding),
        (statement, index, text, bytes, destructor, encoding))
FORWARD(sqlite3_int64, sqlite3_column_int64, (sqlite3_stmt * statement, int column), (statement, column))
FORWARD(const unsigned char*, sqlite3_column_text, (sqlite3_stmt * statement, int column), (statement, column))
FORWARD(int, sqlite3_column_bytes, (sqlite3_stmt * statement, int column), (statement, column))
FORWARD(int, sqlite3_errcode, (sqlite3 * db), (db))
FORWARD(int, sqlite3_system_errno, (sqlite3 * db), (db))
FORWARD(const char*, sqlite3_errmsg, (sqlite3 * db), (db))
FORWARD(const char*, sqlite3_errstr, (int code), (code))
