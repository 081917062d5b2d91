/*
 * Exercises the SQLite wrapper against real database files: typed column reads, parameter binding,
 * the cache of prepared statements, batches, change counts and failures to open. Most tests share
 * a fixture that opens a new file in a temporary directory and fills table t, whose rows each hold
 * a different kind of value. Since SQLite refuses to bind to a statement that has been stepped and
 * not reset, tests that reuse one reset it first. Cache behaviour is observed from outside,
 * through SQLite's own list of live statements and the connection's miss counter.
 */
#include "storage/sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <vector>

#include "storage/temp_dir.h"

namespace tessaryn::sqlite {
namespace {

// The create flag is needed because each test starts in an empty directory. NoMutex leaves
// SQLite's per-connection lock out, so one connection must not be used by two threads at once.
constexpr int kFileFlags = kOpenReadWrite | kOpenCreate | kOpenNoMutex;

// Counts the statements not yet finalized, idle ones kept by the cache included. Tests therefore
// compare with a count taken at their start.
int live_statements(const Connection& conn) {
  int n = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(conn.raw(), nullptr); s != nullptr;
       s = sqlite3_next_stmt(conn.raw(), s)) {
    ++n;
  }
  return n;
}

// An error of another kind comes back as a marked text, so that a comparison fails readably
// instead of reading through a null pointer.
std::string storage_message(const Error& e) {
  const auto* s = e.get_if<err::Storage>();
  return s ? s->source.message : "<not a storage error: " + e.to_string() + ">";
}

class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Connection::open(dir_.file("t.db"), kFileFlags);
    ASSERT_TRUE(opened) << opened.error().to_string();
    conn_.emplace(std::move(*opened));
    // Keys 1 to 5 hold one value of each storage class, and 6 an empty blob. Key 7 is text whose
    // bytes are not UTF-8: the cast relabels the blob without checking it.
    ASSERT_TRUE(conn_->execute_batch(
        "CREATE TABLE t (k INTEGER PRIMARY KEY, v);\n"
        "INSERT INTO t VALUES (1, 42), (2, 2.5), (3, 'text'), (4, x'00ff'), (5, NULL),"
        " (6, x''), (7, CAST(x'ff41' AS TEXT));"));
  }

  // Declared before the connection, so destroyed after it: the database is closed before its
  // directory is removed.
  testing::TempDir dir_;
  std::optional<Connection> conn_;
};

TEST_F(SqliteTest, ColumnReadsRefuseOtherStorageClasses) {
  auto stmt = conn_->prepare("SELECT v FROM t WHERE k = ?1");
  ASSERT_TRUE(stmt);
  struct Case {
    int key;
    StorageClass stored;
  };
  for (Case c :
       {Case{1, StorageClass::Integer}, Case{2, StorageClass::Float}, Case{3, StorageClass::Text},
        Case{4, StorageClass::Blob}, Case{5, StorageClass::Null}}) {
    stmt->reset();
    ASSERT_TRUE(stmt->bind_int64(1, c.key));
    ASSERT_EQ(stmt->step(), true) << c.key;
    EXPECT_EQ(stmt->column_type(0), c.stored);
    // Each read must succeed for its own class alone. SQLite's own accessors would convert, for
    // example giving the integer 42 as 42.0.
    EXPECT_EQ(stmt->column_int64(0).has_value(), c.stored == StorageClass::Integer) << c.key;
    EXPECT_EQ(stmt->column_double(0).has_value(), c.stored == StorageClass::Float) << c.key;
    EXPECT_EQ(stmt->column_text(0).has_value(), c.stored == StorageClass::Text) << c.key;
    EXPECT_EQ(stmt->column_blob(0).has_value(), c.stored == StorageClass::Blob) << c.key;
  }
  stmt->reset();
  ASSERT_TRUE(stmt->bind_int64(1, 1));
  ASSERT_EQ(stmt->step(), true);
  EXPECT_EQ(*stmt->column_int64(0), 42);
  auto wrong = stmt->column_blob(0);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().to_string(),
            "storage error: Invalid column type Integer at index: 0, name: v (expected Blob)");
}

TEST_F(SqliteTest, TextMustBeUtf8AndEmptyBlobStaysBlob) {
  auto stmt = conn_->prepare("SELECT v FROM t WHERE k = ?1");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->bind_int64(1, 7));
  ASSERT_EQ(stmt->step(), true);
  // The stored class is Text, yet the read fails: the byte ff cannot occur in UTF-8.
  EXPECT_FALSE(stmt->column_text(0));

  stmt->reset();
  ASSERT_TRUE(stmt->bind_int64(1, 6));
  ASSERT_EQ(stmt->step(), true);
  auto empty = stmt->column_blob(0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // Binding an empty span stores an empty BLOB, not NULL.
  auto ins = conn_->prepare("SELECT typeof(?1), length(?1)");
  ASSERT_TRUE(ins);
  // SQLite's blob binding takes a null pointer as NULL, which would make typeof give "null" and
  // length give NULL here.
  ASSERT_TRUE(ins->bind_blob(1, ByteView{}));
  ASSERT_EQ(ins->step(), true);
  EXPECT_EQ(*ins->column_text(0), "blob");
  EXPECT_EQ(*ins->column_int64(1), 0);
}

TEST_F(SqliteTest, BindsRoundTripEveryKind) {
  auto stmt = conn_->prepare("SELECT ?1, ?2, ?3, ?4, ?5");
  ASSERT_TRUE(stmt);
  std::vector<std::uint8_t> bytes{0x00, 0x01, 0xff};
  ASSERT_TRUE(stmt->bind_int64(1, INT64_MIN));
  ASSERT_TRUE(stmt->bind_double(2, -0.5));
  // The explicit length 3 keeps the bytes after the NUL; built from the literal alone, the view
  // would end after "a".
  ASSERT_TRUE(stmt->bind_text(3, std::string_view("a\0b", 3)));
  ASSERT_TRUE(stmt->bind_blob(4, bytes));
  ASSERT_TRUE(stmt->bind_null(5));
  ASSERT_EQ(stmt->step(), true);
  // Parameters count from 1 and columns from 0, so parameter 1 is read back as column 0.
  EXPECT_EQ(*stmt->column_int64(0), INT64_MIN);
  EXPECT_EQ(*stmt->column_double(1), -0.5);
  EXPECT_EQ(*stmt->column_text(2), std::string_view("a\0b", 3));
  auto blob = *stmt->column_blob(3);
  EXPECT_EQ(std::vector<std::uint8_t>(blob.begin(), blob.end()), bytes);
  EXPECT_EQ(stmt->column_type(4), StorageClass::Null);
  EXPECT_EQ(stmt->step(), false);
  // Without this reset the bind would be refused as misuse before its index was looked at.
  stmt->reset();
  // Index 6 does not exist: SQLite's own range error.
  EXPECT_EQ(storage_message(stmt->bind_int64(6, 1).error()), "column index out of range");
}

TEST_F(SqliteTest, CachedStatementIsResetAndReused) {
  const char* sql = "SELECT v FROM t WHERE k = ?1";
  int before = live_statements(*conn_);
  {
    auto a = conn_->prepare_cached(sql);
    ASSERT_TRUE(a);
    ASSERT_TRUE((*a)->bind_int64(1, 1));
    ASSERT_EQ((*a)->step(), true);
    // A second borrower of the same text while the first is out gets its own statement.
    auto b = conn_->prepare_cached(sql);
    ASSERT_TRUE(b);
    EXPECT_NE((*a)->raw(), (*b)->raw());
  }
  // Both went back; the cache keeps them, and the next borrower sees a reset statement with
  // no bindings (an unbound parameter is NULL, matching no row).
  EXPECT_EQ(live_statements(*conn_), before + 2);
  auto c = conn_->prepare_cached(sql);
  ASSERT_TRUE(c);
  // Had the first borrower's binding of 1 survived, this step would find the row holding 42 and
  // return true.
  EXPECT_EQ((*c)->step(), false);
}

// A statement is reset without clearing its bindings; what one run leaves unbound must still
// read NULL, never a value an earlier run bound. Each case runs one cached statement several
// times, binding the listed parameters (the value bound is the parameter's index) and stepping
// or not, and expects the last run to read `last`.
TEST_F(SqliteTest, ParametersARunLeavesUnboundReadNull) {
  struct Run {
    std::vector<int> bind;
    bool step;
  };
  struct Case {
    const char* name;
    const char* sql;
    std::vector<Run> runs;
    // One entry per result column, not per parameter; an empty entry means the column must be
    // NULL. With "SELECT ?1, ?70", the second entry is for parameter 70.
    std::vector<std::optional<std::int64_t>> last;
  };
  const std::vector<Case> cases = {
      {"fewer after more", "SELECT ?1, ?2, ?3", {{{1, 2, 3}, true}, {{1}, true}}, {1, {}, {}}},
      {"bound, not stepped", "SELECT ?1, ?2, ?3", {{{1, 2, 3}, false}, {{2}, true}}, {{}, 2, {}}},
      {"each run alone",
       "SELECT ?1, ?2, ?3",
       {{{1, 2, 3}, true}, {{1}, true}, {{3}, true}},
       {{}, {}, 3}},
      {"none after all", "SELECT ?1, ?2", {{{1, 2}, true}, {{}, true}}, {{}, {}}},
      {"more than 64", "SELECT ?1, ?70", {{{1, 70}, true}, {{1}, true}}, {1, {}}},
  };
  for (const Case& c : cases) {
    for (const Run& run : c.runs) {
      // Scoped to one run, so the statement is back in the cache before the next run borrows it.
      // If it were still out, the next run would get a fresh statement, and leftover bindings
      // would go untested.
      auto stmt = conn_->prepare_cached(c.sql);
      ASSERT_TRUE(stmt) << c.name;
      for (int i : run.bind) ASSERT_TRUE((*stmt)->bind_int64(i, i)) << c.name;
      if (run.step) {
        ASSERT_EQ((*stmt)->step(), true) << c.name;
      }
      // Compares addresses, since two runs may have equal contents. The last run must be one that
      // steps, or there is no row to read.
      if (&run != &c.runs.back()) continue;
      for (std::size_t col = 0; col < c.last.size(); ++col) {
        const int at = static_cast<int>(col);
        if (c.last[col]) {
          // A failed read becomes -1, a value no case expects.
          EXPECT_EQ((*stmt)->column_int64(at).value_or(-1), *c.last[col]) << c.name << " " << col;
        } else {
          EXPECT_EQ((*stmt)->column_type(at), StorageClass::Null) << c.name << " " << col;
        }
      }
    }
  }
}

TEST_F(SqliteTest, CacheHoldsAtMostItsCapacity) {
  int before = live_statements(*conn_);
  const std::uint64_t misses = conn_->statement_cache_misses();
  // More than twice the capacity, so the cache has to evict. If the capacity were 16, there would
  // be 35 texts, and 19 to 34 would remain, making `oldest` 19.
  const int distinct = 2 * static_cast<int>(kStatementCacheCapacity) + 3;
  for (int i = 0; i < distinct; ++i) {
    auto s = conn_->prepare_cached("SELECT " + std::to_string(i));
    ASSERT_TRUE(s);
  }
  EXPECT_EQ(live_statements(*conn_), before + static_cast<int>(kStatementCacheCapacity));
  EXPECT_EQ(conn_->statement_cache_misses(), misses + static_cast<std::uint64_t>(distinct));
  // The most recent ones are still there: taking them again prepares nothing. The least
  // recently used one goes first, counting uses rather than first preparation.
  auto misses_after = [&](const std::vector<int>& texts) {
    // The borrowed statement is a temporary and goes back at once, now the most recently used.
    for (int i : texts) EXPECT_TRUE(conn_->prepare_cached("SELECT " + std::to_string(i)));
    // Counts misses since the loop above, not since the previous call, so the expected numbers
    // below accumulate: 0, 1, 1, 2.
    return conn_->statement_cache_misses() - misses - static_cast<std::uint64_t>(distinct);
  };
  const int oldest = distinct - static_cast<int>(kStatementCacheCapacity);
  // Taking `oldest` last leaves oldest + 1 as the least recently used, which the next new text
  // pushes out.
  EXPECT_EQ(misses_after({distinct - 1, oldest}), 0u);
  EXPECT_EQ(misses_after({-1}), 1u);          // a new text evicts oldest + 1, not oldest
  EXPECT_EQ(misses_after({oldest}), 1u);      // still there
  EXPECT_EQ(misses_after({oldest + 1}), 2u);  // gone
  conn_->flush_statement_cache();
  EXPECT_EQ(live_statements(*conn_), before);
}

TEST_F(SqliteTest, BatchStopsAtFirstFailure) {
  auto r = conn_->execute_batch(
      "INSERT INTO t VALUES (10, 1);\n"
      "INSERT INTO t VALUES (10, 2);\n"
      "INSERT INTO t VALUES (11, 3);");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "storage error: UNIQUE constraint failed: t.k");
  // The extended result code, which tells a primary key conflict from other constraint failures.
  EXPECT_EQ(r.error().get_if<err::Storage>()->source.code, SQLITE_CONSTRAINT_PRIMARYKEY);
  auto count = conn_->prepare("SELECT count(*) FROM t WHERE k >= 10");
  ASSERT_EQ(count->step(), true);
  // The first insert stays because each statement commits by itself outside a transaction; a count
  // of 2 would mean that the third had run too.
  EXPECT_EQ(*count->column_int64(0), 1);
  EXPECT_TRUE(conn_->is_autocommit());
}

TEST_F(SqliteTest, PrepareRefusesSeveralStatementsAndReportsSyntax) {
  EXPECT_EQ(storage_message(conn_->prepare("SELECT 1; SELECT 2").error()),
            "Multiple statements provided");
  // Blank space after the semicolon does not count as a second statement.
  EXPECT_TRUE(conn_->prepare("SELECT 1;  \n"));
  EXPECT_EQ(storage_message(conn_->prepare("SELEC 1").error()), "near \"SELEC\": syntax error");
}

TEST_F(SqliteTest, ExecuteReportsChanges) {
  auto del = conn_->prepare("DELETE FROM t WHERE k <= ?1");
  ASSERT_TRUE(del->bind_int64(1, 3));
  EXPECT_EQ(*del->execute(), 3);
  EXPECT_EQ(conn_->changes(), 3);
}

TEST(SqliteOpen, RefusesBadPaths) {
  testing::TempDir dir;
  // As a C string this path would end at "a", naming a different file from the one asked for.
  std::string with_nul = dir.file("a") + std::string(1, '\0') + "b";
  EXPECT_EQ(storage_message(Connection::open(with_nul, kFileFlags).error()),
            "path contains a NUL character");
  // The create flag makes a missing file, not missing directories.
  auto missing_dir = Connection::open(dir.file("no/such/dir.db"), kFileFlags);
  ASSERT_FALSE(missing_dir);
  EXPECT_EQ(missing_dir.error().to_string(), "storage error: unable to open database file");

  auto mem = Connection::open(":memory:", kOpenReadWrite | kOpenCreate | kOpenUri | kOpenNoMutex);
  ASSERT_TRUE(mem);
  EXPECT_TRUE(mem->is_autocommit());
}

}  // namespace
}  // namespace tessaryn::sqlite
