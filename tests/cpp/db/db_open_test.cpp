// Opening a database: PRAGMAs, header checks and stamping, over real files.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "db.h"
#include "storage/temp_dir.h"

namespace tessaryn {
namespace {

using testing::TempDir;

// Reads one integer or text PRAGMA through a plain connection of its own.
std::string pragma(const std::string& path, const std::string& name) {
  sqlite3* db = nullptr;
  // Read-only access keeps this helper from changing the header it reports on. A failed open is
  // not checked here: the prepare below then fails too and the error text is returned.
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  std::string out = "<error>";
  if (sqlite3_prepare_v2(db, ("PRAGMA " + name).c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    // The text belongs to the statement and is gone after the finalize, so it is copied into out
    // first.
    out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  }
  // The order matters: sqlite3_close refuses to close a connection that still has an unfinalized
  // statement.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

// Runs one or more statements, separated by semicolons, on a connection of its own. A failed
// ASSERT leaves only this helper, so the calling test is marked as failed but goes on.
void run_sql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  sqlite3_close(db);
}

// True when some descriptor of this process refers to `path`.
bool held_open(const std::string& path) {
  std::error_code ec;
  // The links in /proc/self/fd name resolved paths, so the given path is resolved as well.
  // Otherwise a temporary directory reached through a symlink would not match. This relies on
  // Linux's /proc.
  const auto canonical = std::filesystem::canonical(path, ec);
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    // Each entry has its own error code, so a link that cannot be read does not throw and leaves
    // the outer code alone.
    std::error_code link_ec;
    if (std::filesystem::read_symlink(fd.path(), link_ec) == canonical) return true;
  }
  return false;
}

// Reads the whole file in binary mode so that two calls can be compared byte for byte. A file that
// cannot be opened gives an empty string.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DatabaseOpen, NewFileIsStampedInWalModeWithTables) {
  TempDir dir;
  const std::string path = dir.file("new.db");
  {
    // The handle lives only in this block. The file is held open inside it and released after it,
    // which also shows that held_open can tell the two cases apart.
    auto db = Database::open(path, Config{});
    ASSERT_TRUE(db) << db.error();
    EXPECT_EQ((*db)->tx_state(), TxState::None);
    EXPECT_EQ((*db)->schema_generation(), 0u);
    EXPECT_TRUE(held_open(path));
  }
  EXPECT_FALSE(held_open(path));
  // The decimal form of 0x5453524e, the id that the refusal messages in a later test spell as
  // 'TSRN'.
  EXPECT_EQ(pragma(path, "application_id"), "1414746702");
  EXPECT_EQ(pragma(path, "user_version"), "1");
  // WAL mode is recorded in the database file, so a separate connection sees it after the handle
  // is gone.
  EXPECT_EQ(pragma(path, "journal_mode"), "wal");
  // The counts themselves are ignored. A missing table would make the statement fail, and run_sql
  // reports that.
  run_sql(path, "SELECT count(*) FROM nodes; SELECT count(*) FROM metadata;");
  // Reopening leaves the header as it was.
  ASSERT_TRUE(Database::open(path, Config{}));
  EXPECT_EQ(pragma(path, "application_id"), "1414746702");
  EXPECT_EQ(pragma(path, "user_version"), "1");
}

TEST(DatabaseOpen, AdoptsPlainSqliteFileAndNegativeUserVersion) {
  TempDir dir;
  const std::string path = dir.file("plain.db");
  // This file never had an application_id set, so SQLite reports 0, and its user_version is below
  // 1. Such a file is taken over: both header fields are overwritten, and the other table does not
  // stand in the way.
  run_sql(path, "CREATE TABLE other(x); PRAGMA user_version = -1;");
  ASSERT_TRUE(Database::open(path, Config{}));
  EXPECT_EQ(pragma(path, "application_id"), "1414746702");
  EXPECT_EQ(pragma(path, "user_version"), "1");
}

TEST(DatabaseOpen, RefusesForeignOrNewerFilesWithoutTouchingThem) {
  struct Case {
    const char* setup;
    const char* message;
    const char* hint;
  };
  // The first file has both a foreign id and a version of 7, and the error names the id, so the id
  // is judged before the version. The last one has id -1, which the message prints as the unsigned
  // 0xffffffff.
  const Case cases[] = {
      {"PRAGMA application_id = 305419896; PRAGMA user_version = 7;",
       "storage error: file is not a tessaryn database (application_id=0x12345678, expected "
       "0x5453524e 'TSRN')",
       "this file was created by a different application — point tessaryn at a fresh path or a "
       "previously-opened tessaryn database"},
      {"PRAGMA application_id = 1414746702; PRAGMA user_version = 2;",
       "storage error: database schema version 2 is newer than this build supports (1)",
       "this file was written by a newer tessaryn release; upgrade the library to read it"},
      {"PRAGMA application_id = -1;",
       "storage error: file is not a tessaryn database (application_id=0xffffffff, expected "
       "0x5453524e 'TSRN')",
       "this file was created by a different application — point tessaryn at a fresh path or a "
       "previously-opened tessaryn database"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.file("foreign.db");
    run_sql(path, std::string("CREATE TABLE t(x); ") + c.setup);
    // Taken after run_sql has closed its connection, so the bytes are settled before the open is
    // tried.
    const std::string before = file_bytes(path);
    auto db = Database::open(path, Config{});
    ASSERT_FALSE(db) << c.setup;
    const auto* storage = db.error().get_if<err::Storage>();
    ASSERT_NE(storage, nullptr) << c.setup;
    EXPECT_EQ(storage->source.code, 26) << c.setup;
    EXPECT_EQ(db.error().to_string(), std::string(c.message) + "\n  hint: " + c.hint);
    // Nothing was written: still the same bytes, still in rollback-journal mode.
    EXPECT_EQ(file_bytes(path), before) << c.setup;
    // An accepted file is switched to WAL, so "delete" here shows that the refusal came before the
    // journal mode was touched.
    EXPECT_EQ(pragma(path, "journal_mode"), "delete") << c.setup;
    EXPECT_FALSE(held_open(path)) << c.setup;
  }
}

TEST(DatabaseOpen, NewerSchemaVersionIsPassedOnUnchanged) {
  TempDir dir;
  const std::string path = dir.file("newer.db");
  ASSERT_TRUE(Database::open(path, Config{}));
  // This version is stored in the metadata table, apart from the user_version in the header, which
  // still passes. It is an eight-byte blob with the highest byte first, so this one reads as 9,
  // the first number in the expected error.
  run_sql(path, "UPDATE metadata SET value = x'0000000000000009' WHERE key = 'schema_version'");
  auto db = Database::open(path, Config{});
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), Error::schema_version_mismatch(9, 3));
}

TEST(DatabaseOpen, NotADatabaseFailsWithoutHint) {
  TempDir dir;
  const std::string path = dir.file("junk.db");
  // These 4096 bytes do not begin with SQLite's file header, so SQLite itself rejects the file.
  // The error is passed on without a hint, unlike the refusals of foreign databases above.
  std::ofstream(path) << std::string(4096, 'x');
  auto db = Database::open(path, Config{});
  ASSERT_FALSE(db);
  ASSERT_TRUE(db.error().is<err::Storage>());
  EXPECT_FALSE(db.error().hint().has_value());
}

// An open repairs id counters deleted from a file, which writes. On a connection that cannot
// write, the open fails saying so (a process without root can make the file read-only instead;
// tests/python/test_damaged_counters.py does), and the file is left as it was.
TEST(DatabaseOpen, MissingCountersOnAReadOnlyConnectionAreNamed) {
  TempDir dir;
  const std::string path = dir.file("counters.db");
  {
    auto db = Database::open(path, Config{});
    ASSERT_TRUE(db) << db.error();
    // The file needs some content, two nodes and a relationship, so that there are ids in use when
    // the counters are removed.
    ASSERT_TRUE((*db)->run_query("CREATE (:A)-[:T]->(:B)", nullptr));
  }
  run_sql(path, "DELETE FROM metadata WHERE key IN ('next_node_id', 'next_edge_seq')");
  const std::string before = file_bytes(path);
  // The connection is opened by the test because Database::open takes no flags here.
  // from_connection then becomes its owner, and the held_open check at the end shows that a failed
  // open closes it.
  auto conn = sqlite::Connection::open(path, SQLITE_OPEN_READONLY | sqlite::kOpenNoMutex);
  ASSERT_TRUE(conn) << conn.error();
  auto db = Database::from_connection(std::move(*conn), Config{});
  ASSERT_FALSE(db);
  // The message names both missing counters and ends with SQLite's own reason, so the cause is
  // plain without a log.
  EXPECT_EQ(db.error().to_string(),
            "storage error: this file's id counters are missing (next_node_id, next_edge_seq) and "
            "must be rebuilt once with write access: attempt to write a readonly database\n"
            "  hint: open it once where it can be written, while no other connection is writing "
            "to it; the file was left as it is");
  EXPECT_EQ(file_bytes(path), before);
  EXPECT_FALSE(held_open(path));
}

// SQLite reads "PRAGMA busy_timeout=" as a 32-bit signed number and takes anything larger as 0,
// which would turn a very long wait into none at all.
TEST(DatabaseOpen, BusyTimeoutBeyondSqliteRangeWaitsTheLongest) {
  TempDir dir;
  // The limit is 2147483647, the largest signed 32-bit number. It passes unchanged, 2147483648 and
  // 4294967295 are both lowered to it, and 0 stays 0, which means no waiting.
  for (const auto& [given, expected] : {std::pair<std::uint32_t, std::string>{0, "0"},
                                        {2'147'483'647, "2147483647"},
                                        {2'147'483'648, "2147483647"},
                                        {4'294'967'295, "2147483647"}}) {
    Config config;
    config.busy_timeout_ms = given;
    auto db = Database::open(dir.file("busy.db"), config);
    ASSERT_TRUE(db) << db.error();
    auto stmt = (*db)->connection().prepare("PRAGMA busy_timeout");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->step().value_or(false));
    // The fallback of -1 matches none of the expected values, so an unreadable column fails the
    // check.
    EXPECT_EQ(std::to_string(stmt->column_int64(0).value_or(-1)), expected) << given;
  }
}

TEST(DatabaseOpen, MemoryDatabasesAreIndependent) {
  auto a = Database::open_memory();
  auto b = Database::open_memory();
  ASSERT_TRUE(a && b);
  ASSERT_TRUE((*a)->connection().execute_batch("CREATE TABLE only_in_a(x)"));
  // The statement fails because the table is unknown in b. With a shared in-memory database it
  // would have succeeded.
  EXPECT_FALSE((*b)->connection().execute_batch("SELECT * FROM only_in_a"));
}

}  // namespace
}  // namespace tessaryn
