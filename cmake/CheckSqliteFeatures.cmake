# Full-text indexes need FTS5 with the trigram tokenizer (SQLite 3.34 and later); refuse to
# build against a SQLite that lacks them rather than failing at the first CREATE INDEX.
include(CheckCXXSourceRuns)
set(CMAKE_REQUIRED_LIBRARIES ${TESSARYN_SQLITE_TARGET})
check_cxx_source_runs([[
#include <sqlite3.h>
int main() {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) return 1;
  int rc = sqlite3_exec(db,
      "CREATE VIRTUAL TABLE t USING fts5(x, tokenize='trigram case_sensitive 0');"
      "CREATE VIRTUAL TABLE u USING fts5(x, tokenize='unicode61');", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return rc == SQLITE_OK ? 0 : 1;
}
]] TESSARYN_SQLITE_HAS_FTS5_TRIGRAM)
unset(CMAKE_REQUIRED_LIBRARIES)
if(NOT TESSARYN_SQLITE_HAS_FTS5_TRIGRAM)
  message(FATAL_ERROR "The system SQLite lacks FTS5 or its trigram tokenizer (SQLite 3.34 or later "
                      "built with FTS5 is required); install libsqlite3-dev from Debian 12 or later.")
endif()
