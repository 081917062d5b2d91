/*
 * Checks what `ensure_schema` does to a file: lay out a new one, leave a current one unwritten,
 * seed missing metadata, migrate versions 1 and 2 to 3, and refuse newer ones. Tests put the file
 * into a state by writing raw rows and metadata, run `ensure_schema` again, then read the tables
 * and counters. Migrations must be all or nothing: after a failure the version, the counters and
 * the layout are as before, and a later run can finish the work. The legacy fixture builds the
 * oldest layout by hand.
 */
#include "schema.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "encoding/value_codec.h"
#include "stats.h"
#include "storage/adjacency.h"
#include "storage/graph_db.h"
#include "storage/node.h"

namespace tessaryn {
namespace {

using testing::be8;
using testing::metadata_value;
using testing::set_metadata;

// Names starting with sqlite_ belong to SQLite itself and are left out. Sorting is by name without
// the type, which is why the index stands between the edge_props and metadata tables in the
// expected lists.
std::vector<std::string> schema_objects(sqlite::Connection& conn) {
  auto stmt = conn.prepare(
      "SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name");
  std::vector<std::string> out;
  while (*stmt->step()) out.emplace_back(*stmt->column_text(0));
  return out;
}

class SchemaTest : public testing::GraphDbTest {
 protected:
  // Runs ensure_schema again, as a later open of the same file would, waiting up to `busy_ms`
  // for a lock.
  Result<void> reopen(int busy_ms = 5000) {
    // The old connection is closed before the new one opens, so nothing it held can block or hide
    // what the new one reads from the file.
    conn_.reset();
    conn_.emplace(testing::open_file(path()));
    // With 0 a held lock fails the call at once, where the default would wait for up to five
    // seconds.
    sqlite3_busy_timeout(conn_->raw(), busy_ms);
    return ensure_schema(*conn_);
  }
  // Writes the row alone, with no nodes, adjacency rows or counters behind it, so a test can store
  // malformed keys and counts that disagree with the rows.
  void put_edge_key(const Bytes& key) {
    ASSERT_TRUE(kv_put(conn(), "edge_props", key, Bytes{0x80}));
  }
};

TEST_F(SchemaTest, NewFileGetsTablesIndexAndSeeds) {
  EXPECT_EQ(schema_objects(conn()),
            (std::vector<std::string>{"table adj_in", "table adj_out", "table edge_props",
                                      "index idx_nodes_label", "table metadata", "table nodes"}));
  EXPECT_EQ(metadata_value(conn(), "schema_version"), be8(3));
  EXPECT_EQ(metadata_value(conn(), "next_node_id"), be8(1));
  EXPECT_EQ(metadata_value(conn(), "next_edge_seq"), be8(0));
  // No transaction may be left open once the layout is done.
  EXPECT_TRUE(conn().is_autocommit());
}

TEST_F(SchemaTest, ReopeningKeepsStoredValues) {
  set_metadata(conn(), "next_node_id", be8(99));
  ASSERT_TRUE(reopen());
  EXPECT_EQ(metadata_value(conn(), "next_node_id"), be8(99));
  EXPECT_EQ(metadata_value(conn(), "schema_version"), be8(3));
}

// Another connection's write transaction holds the write lock: a current file with its seeds
// must lay out without writing, while a missing seed still has to wait for the lock.
TEST_F(SchemaTest, CurrentFileIsOnlyRead) {
  sqlite::Connection writer = testing::open_file(path());
  ASSERT_TRUE(writer.execute_batch("BEGIN IMMEDIATE"));
  EXPECT_TRUE(reopen(0));
  // The seed is removed and committed, and the write lock is taken again in the same batch. The
  // file now lacks a seed while another connection holds the lock.
  ASSERT_TRUE(writer.execute_batch(
      "DELETE FROM metadata WHERE key = 'next_edge_seq'; COMMIT; BEGIN IMMEDIATE"));
  // Seeding needs the write lock, and with no waiting time the call has to fail.
  EXPECT_FALSE(reopen(0));
  ASSERT_TRUE(writer.execute_batch("COMMIT"));
  ASSERT_TRUE(reopen());
  EXPECT_EQ(metadata_value(conn(), "next_edge_seq"), be8(0));
}

// A counter missing from a file that holds rows is seeded past them, so that no create meets a
// stored row: past the largest id, and past the largest seq wherever its key sorts. There is no
// number past the top of the range: a stored top leaves the counter exhausted. Keys too short to
// hold an id or a seq are passed over.
TEST_F(SchemaTest, MissingCountersAreSeededPastTheStoredRows) {
  // The largest 64-bit value; adding one to it would wrap round to 0 and hand out ids from the
  // start again.
  constexpr std::uint64_t kTop = ~std::uint64_t{0};
  struct Edge {
    std::uint64_t src;
    std::string_view type;
    std::uint64_t seq;
  };
  struct Case {
    std::vector<std::uint64_t> ids;
    std::vector<Edge> edges;
    std::uint64_t next_node_id;
    std::uint64_t next_edge_seq;
  };
  // In the second case the largest id, 7, gives 8. The largest seq, 9, belongs to the lowest
  // source id, so its key sorts first; taking the seq of the last key would give 6, not 10. In the
  // last case the top value is stored and the counter stays there.
  const Case cases[] = {
      {{}, {}, 1, 0},
      {{1, 7, 3}, {{1, "A", 9}, {2, "LONGER", 3}, {3, "T", 5}}, 8, 10},
      {{kTop - 1}, {{1, "T", kTop - 1}}, kTop, kTop},
      {{kTop, 2}, {{1, "T", kTop}, {2, "T", 4}}, kTop, kTop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("ids {} seqs of {} edges", fmt::join(c.ids, ","), c.edges.size()));
    // Counters that exist are kept as they are, so both must go before each case for the seeding
    // to run.
    exec(
        "DELETE FROM nodes; DELETE FROM edge_props; "
        "DELETE FROM metadata WHERE key IN ('next_node_id', 'next_edge_seq')");
    for (std::uint64_t id : c.ids) ASSERT_TRUE(kv_put(conn(), "nodes", be8(id), Bytes{0x80}));
    for (const Edge& e : c.edges)
      put_edge_key(edge_props_key(NodeId(e.src), NodeId(2), e.type, e.seq));
    // Nine FF bytes sort after every eight-byte id. Reading this row as an id would push the
    // counter to the top in every case.
    ASSERT_TRUE(kv_put(conn(), "nodes", Bytes(9, 0xFF), Bytes{0x80}));
    // An edge key holds two eight-byte ids, the type, a zero byte and an eight-byte seq, so 25
    // bytes at least. This one is a byte short.
    put_edge_key(Bytes(24, 0xFF));
    ASSERT_TRUE(reopen());
    EXPECT_EQ(metadata_value(conn(), "next_node_id"), be8(c.next_node_id));
    EXPECT_EQ(metadata_value(conn(), "next_edge_seq"), be8(c.next_edge_seq));
  }
}

TEST_F(SchemaTest, MissingVersionIsSeededAsCurrent) {
  // A malformed key would fail the migration if one ran.
  put_edge_key(Bytes(16, 1));
  exec("DELETE FROM metadata WHERE key = 'schema_version'");
  ASSERT_TRUE(reopen());
  EXPECT_EQ(metadata_value(conn(), "schema_version"), be8(3));
}

TEST_F(SchemaTest, VersionZeroOrUnreadableValueMigratesFromTwo) {
  // A zero, a blob of seven bytes and a text value: none is a usable eight-byte version.
  for (std::string bad : {"x'0000000000000000'", "x'00000000000002'", "'3'"}) {
    // The same key is written in each round and replaces itself, so the expected count stays 1.
    put_edge_key(edge_props_key(NodeId(1), NodeId(2), "T", 0));
    exec("UPDATE metadata SET value = " + bad + " WHERE key = 'schema_version'");
    // Without this the count from the round before would satisfy the check below, even if no
    // migration had run.
    exec("DELETE FROM metadata WHERE key LIKE 'stats:%'");
    ASSERT_TRUE(reopen()) << bad;
    EXPECT_EQ(metadata_value(conn(), "schema_version"), be8(3)) << bad;
    EXPECT_EQ(*get_edge_type_count(conn(), "T"), 1u) << bad;
  }
}

// The recount goes by the stored rows: KNOWS has three, so 17 becomes 3, and LIKES, which had no
// counter, gets 1.
TEST_F(SchemaTest, VersionTwoRecountsEdgeTypes) {
  for (std::uint64_t seq : {0, 1, 2}) {
    put_edge_key(edge_props_key(NodeId(1), NodeId(2), "KNOWS", seq));
  }
  put_edge_key(edge_props_key(NodeId(2), NodeId(1), "LIKES", 3));
  ASSERT_TRUE(set_edge_type_count(conn(), "KNOWS", 17));
  ASSERT_TRUE(set_edge_type_count(conn(), "GONE", 5));  // no rows: left alone
  set_metadata(conn(), "schema_version", be8(2));
  ASSERT_TRUE(reopen());
  EXPECT_EQ(metadata_value(conn(), "stats:edge_type_count:KNOWS"), be8(3));
  EXPECT_EQ(metadata_value(conn(), "stats:edge_type_count:LIKES"), be8(1));
  EXPECT_EQ(metadata_value(conn(), "stats:edge_type_count:GONE"), be8(5));
  EXPECT_EQ(metadata_value(conn(), "schema_version"), be8(3));
}

TEST_F(SchemaTest, EmptyEdgeTypeIsCountedUnderTheBarePrefix) {
  // Sixteen bytes of ids, then the terminator at once: an empty type. The seq is left off, and the
  // recount must still accept the key, since it needs only the type.
  Bytes key(16, 1);
  key.push_back(0x00);
  put_edge_key(key);
  set_metadata(conn(), "schema_version", be8(2));
  ASSERT_TRUE(reopen());
  EXPECT_EQ(metadata_value(conn(), "stats:edge_type_count:"), be8(1));
}

TEST_F(SchemaTest, MalformedEdgeKeysFailTheMigrationAndLeaveVersionTwo) {
  // The type begins after the 16 id bytes, and this one runs to the end of the key with no zero
  // byte to close it.
  Bytes no_terminator(16, 1);
  no_terminator.insert(no_terminator.end(), {'T', 'T'});
  // C3 opens a two-byte UTF-8 character and 28 cannot continue it. The key is otherwise whole: 16
  // + 2 + 1 + 8 = 27 bytes.
  Bytes bad_utf8(16, 1);
  bad_utf8.insert(bad_utf8.end(), {0xC3, 0x28, 0x00, 0, 0, 0, 0, 0, 0, 0, 0});
  struct Case {
    Bytes key;
    std::size_t len;
  };
  for (const Case& c : {Case{Bytes(16, 1), 16}, Case{no_terminator, 18}, Case{bad_utf8, 27}}) {
    exec("DELETE FROM edge_props");
    // A well-formed edge beside the malformed one, so that there is something to count before or
    // after the failure.
    put_edge_key(edge_props_key(NodeId(1), NodeId(2), "GOOD", 0));
    put_edge_key(c.key);
    set_metadata(conn(), "schema_version", be8(2));
    auto r = reopen();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              "serialization error (migrate_v2_to_v3): malformed edge_props "
              "key (len=" +
                  std::to_string(c.len) + ")");
    EXPECT_EQ(metadata_value(conn(), "schema_version"), be8(2));
    // Even the type that could be counted has no counter: a failed migration stores no part of its
    // result.
    EXPECT_EQ(metadata_value(conn(), "stats:edge_type_count:GOOD"), std::nullopt);
    EXPECT_TRUE(conn().is_autocommit());
  }
}

// The table already has the label column here, but the version says 1, so the column cannot be
// trusted and is rebuilt from each record. A record that does not decode gets an empty label
// instead of failing the migration.
TEST_F(SchemaTest, VersionOneRebuildsLabelColumnFromRecords) {
  auto record = node_record_to_bytes({"A", "B"}, {});
  ASSERT_TRUE(record);
  ASSERT_TRUE(
      kv_put(conn(), "edge_props", edge_props_key(NodeId(1), NodeId(1), "T", 0), Bytes{0x80}));
  ASSERT_TRUE(put_node_row(conn(), be8(1), "stale", *record));
  ASSERT_TRUE(put_node_row(conn(), be8(2), "stale", Bytes{0xC1}));  // does not decode
  set_metadata(conn(), "schema_version", be8(1));
  ASSERT_TRUE(reopen());
  auto stmt = conn().prepare("SELECT label FROM nodes ORDER BY key");
  std::vector<std::string> labels;
  while (*stmt->step()) labels.emplace_back(*stmt->column_text(0));
  EXPECT_EQ(labels, (std::vector<std::string>{"A:B", ""}));
  // Starting from 1, both steps run in the one call: the labels are rebuilt and the edge types are
  // counted.
  EXPECT_EQ(metadata_value(conn(), "schema_version"), be8(3));
  EXPECT_EQ(metadata_value(conn(), "stats:edge_type_count:T"), be8(1));
  EXPECT_EQ(schema_objects(conn()),
            (std::vector<std::string>{"table adj_in", "table adj_out", "table edge_props",
                                      "index idx_nodes_label", "table metadata", "table nodes"}));
}

TEST_F(SchemaTest, NewerVersionIsRefused) {
  set_metadata(conn(), "schema_version", be8(5));
  auto r = reopen();
  ASSERT_FALSE(r);
  // The error carries the version found in the file first, then the newest one supported.
  EXPECT_EQ(r.error(), Error::schema_version_mismatch(5, 3));
  EXPECT_EQ(r.error().to_string(),
            "schema version mismatch: database is v5, this library supports up to v3");
}

// The trigger is stored in the file, so it also acts on the connection that `reopen` makes. It
// fires only once the counter for T exists, which places the failure between the counter write and
// the end of the step.
TEST_F(SchemaTest, InterruptedMigrationLeavesFileOpenable) {
  put_edge_key(edge_props_key(NodeId(1), NodeId(2), "T", 0));
  set_metadata(conn(), "schema_version", be8(2));
  // Fail the version write, after the counters of the step have been written.
  exec(
      "CREATE TRIGGER fail_version BEFORE INSERT ON metadata "
      "WHEN NEW.key = 'schema_version' AND NEW.value = x'0000000000000003' "
      "AND EXISTS (SELECT 1 FROM metadata WHERE key = 'stats:edge_type_count:T') "
      "BEGIN SELECT RAISE(ABORT, 'injected failure'); END;");
  auto r = reopen();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "storage error: injected failure");
  EXPECT_EQ(metadata_value(conn(), "schema_version"), be8(2));
  // The counter had been written when the abort came, so its absence shows that it was rolled back
  // along with the version.
  EXPECT_EQ(metadata_value(conn(), "stats:edge_type_count:T"), std::nullopt);
  EXPECT_TRUE(conn().is_autocommit());

  exec("DROP TRIGGER fail_version");
  // The version is still 2, so the step runs again from its beginning.
  ASSERT_TRUE(reopen());
  EXPECT_EQ(metadata_value(conn(), "schema_version"), be8(3));
  EXPECT_EQ(metadata_value(conn(), "stats:edge_type_count:T"), be8(1));
}

// A file from before the label column of `nodes`: its index cannot be created until the
// table has been migrated.
class LegacySchemaTest : public ::testing::Test {
 protected:
  // The tables are made by hand because `ensure_schema` would lay out the current version. There
  // is no label column, no adjacency table and no id or seq counter.
  void SetUp() override {
    conn_.emplace(testing::open_file(dir_.file("v1.db")));
    exec(
        "CREATE TABLE nodes (key BLOB PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;"
        "CREATE TABLE edge_props (key BLOB PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;"
        "CREATE TABLE metadata (key TEXT PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;");
    set_metadata(*conn_, "schema_version", be8(1));
    auto record = node_record_to_bytes({"A", "B"}, {{"x", Value(1)}});
    ASSERT_TRUE(record);
    record_ = *record;
    ASSERT_TRUE(kv_put(*conn_, "nodes", be8(1), record_));
    ASSERT_TRUE(kv_put(*conn_, "nodes", be8(2), Bytes{0xC1}));  // does not decode
    for (std::uint64_t seq : {0, 1}) {
      ASSERT_TRUE(kv_put(*conn_, "edge_props", edge_props_key(NodeId(1), NodeId(2), "T", seq),
                         Bytes{0x80}));
    }
  }
  void exec(std::string_view sql) { ASSERT_TRUE(conn_->execute_batch(sql)); }
  // Naming the label column makes this usable only after the migration: on the old layout the
  // statement cannot be prepared.
  std::vector<std::string> node_rows() {
    auto stmt = conn_->prepare("SELECT hex(key) || ' ' || label || ' ' || hex(value) FROM nodes");
    EXPECT_TRUE(stmt) << stmt.error().to_string();
    std::vector<std::string> out;
    while (stmt && *stmt->step()) out.emplace_back(*stmt->column_text(0));
    return out;
  }
  // Upper case, to match what SQLite's hex() returns.
  std::string hex(const Bytes& b) {
    std::string s;
    for (auto c : b) s += fmt::format("{:02X}", c);
    return s;
  }

  testing::TempDir dir_;
  std::optional<sqlite::Connection> conn_;
  // The bytes as first stored, kept so that a test can check that the migration carries the record
  // over unchanged.
  Bytes record_;
};

TEST_F(LegacySchemaTest, MigratesToCurrent) {
  auto r = ensure_schema(*conn_);
  ASSERT_TRUE(r) << r.error().to_string();
  // The two spaces in the second row enclose an empty label: its value does not decode, but the
  // row is kept with its bytes intact.
  EXPECT_EQ(node_rows(), (std::vector<std::string>{"0000000000000001 A:B " + hex(record_),
                                                   "0000000000000002  C1"}));
  EXPECT_EQ(metadata_value(*conn_, "schema_version"), be8(3));
  EXPECT_EQ(metadata_value(*conn_, "stats:edge_type_count:T"), be8(2));
  // The file had no counters: they start past its nodes and edges.
  EXPECT_EQ(metadata_value(*conn_, "next_node_id"), be8(3));
  // The stored seqs are 0 and 1, so the next is 2.
  EXPECT_EQ(metadata_value(*conn_, "next_edge_seq"), be8(2));
  EXPECT_EQ(schema_objects(*conn_),
            (std::vector<std::string>{"table adj_in", "table adj_out", "table edge_props",
                                      "index idx_nodes_label", "table metadata", "table nodes"}));
}

// With no metadata there is no version to read, and a missing version alone is seeded as current,
// as MissingVersionIsSeededAsCurrent shows. Here the file must still be migrated; `node_rows`
// could not read the label column otherwise.
TEST_F(LegacySchemaTest, MigratesWithoutMetadataTable) {
  exec("DROP TABLE metadata");
  ASSERT_TRUE(ensure_schema(*conn_));
  EXPECT_EQ(node_rows().size(), 2u);
  EXPECT_EQ(metadata_value(*conn_, "schema_version"), be8(3));
}

TEST_F(LegacySchemaTest, NewerVersionIsLeftAlone) {
  set_metadata(*conn_, "schema_version", be8(4));
  EXPECT_EQ(ensure_schema(*conn_).error(), Error::schema_version_mismatch(4, 3));
  // Preparing a statement that names the column is enough to probe the layout; nothing has to be
  // run.
  auto label_column = conn_->prepare("SELECT label FROM nodes");
  ASSERT_FALSE(label_column);  // still the old layout
  EXPECT_EQ(label_column.error().to_string(), "storage error: no such column: label");
}

// Here the abort comes at the write of version 2, the end of the first step, which changes the
// layout of the nodes table.
TEST_F(LegacySchemaTest, InterruptedMigrationLeavesFileOpenable) {
  exec(
      "CREATE TRIGGER fail_version BEFORE INSERT ON metadata "
      "WHEN NEW.key = 'schema_version' AND NEW.value = x'0000000000000002' "
      "BEGIN SELECT RAISE(ABORT, 'injected failure'); END;");
  auto r = ensure_schema(*conn_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "storage error: injected failure");
  EXPECT_EQ(metadata_value(*conn_, "schema_version"), be8(1));
  // Only the tables made by the fixture and the trigger are left: no adjacency tables, no label
  // index and no half-built table.
  EXPECT_EQ(schema_objects(*conn_),
            (std::vector<std::string>{"table edge_props", "trigger fail_version", "table metadata",
                                      "table nodes"}));
  exec("DROP TRIGGER fail_version");
  ASSERT_TRUE(ensure_schema(*conn_));
  EXPECT_EQ(node_rows().size(), 2u);
  EXPECT_EQ(metadata_value(*conn_, "schema_version"), be8(3));
}

// A failed read must not pass for an unreadable version, which would start a migration. abs() of
// the smallest 64-bit integer overflows, so the statement prepares well and fails only when
// stepped. The smallest value is written as a subtraction because its digits alone exceed the
// integer range. The trigger makes inserts into the view succeed without effect, so that seeding
// cannot be what fails.
TEST(SchemaVersionRead, FailureIsAStorageErrorNotVersionZero) {
  testing::TempDir dir;
  auto conn = testing::open_file(dir.file("v.db"));
  // A metadata view whose version row fails while it is stepped.
  ASSERT_TRUE(conn.execute_batch(
      "CREATE VIEW metadata AS SELECT 'schema_version' AS key,"
      " abs(-9223372036854775807 - 1) AS value;"
      "CREATE TRIGGER swallow INSTEAD OF INSERT ON metadata BEGIN SELECT 1; END;"));
  auto r = ensure_schema(conn);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "storage error: integer overflow");
}

}  // namespace
}  // namespace tessaryn
