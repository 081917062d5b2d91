// The index catalogue a connection keeps between statements: read from the schema once while
// the schema stays, read again when any connection changes it, and never trusted after a
// rollback brought back a schema cookie it was read under. An index whose key for a node stays
// is not written.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <string_view>

#include "db.h"
#include "storage/temp_dir.h"

namespace tessaryn {
namespace {

using testing::TempDir;

std::unique_ptr<Database> open_db(const std::string& path) {
  auto db = Database::open(path, Config{});
  if (!db) throw std::runtime_error(db.error().to_string());
  return std::move(*db);
}

void run(Database& db, const char* text) {
  auto rows = db.run_query(text, nullptr);
  ASSERT_TRUE(rows) << text << ": " << rows.error().to_string();
}

std::int64_t entries(Database& db, const char* table) {
  auto stmt = db.connection().prepare(std::string("SELECT count(*) FROM \"") + table + "\"");
  EXPECT_TRUE(stmt && *stmt->step());
  return *stmt->column_int64(0);
}

// Counts, while it lives, the statements the connection starts whose SQL `accept` takes.
class StatementCount {
 public:
  StatementCount(sqlite::Connection& conn, bool (*accept)(std::string_view))
      : conn_(conn), accept_(accept) {
    sqlite3_trace_v2(
        conn_.raw(), SQLITE_TRACE_STMT,
        [](unsigned, void* self, void* stmt, void*) {
          auto* me = static_cast<StatementCount*>(self);
          const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
          if (sql != nullptr && me->accept_(sql)) ++me->count;
          return 0;
        },
        this);
  }
  ~StatementCount() { sqlite3_trace_v2(conn_.raw(), 0, nullptr, nullptr); }

  int count = 0;

 private:
  sqlite::Connection& conn_;
  bool (*accept_)(std::string_view);
};

// The first statement of a read transaction runs the plan cached under the cookie read last
// before reading any, and checks the cookie in the snapshot its reads opened: none is read while
// no connection committed, and when another connection dropped the index that plan reads, its
// failure is dropped and the plan of the schema now answers.
TEST(CatalogueCacheTest, AReadTransactionChecksItsFirstCachedPlanAfterRunningIt) {
  TempDir dir;
  auto db = open_db(dir.file("g.db"));
  auto other = open_db(dir.file("g.db"));
  ASSERT_TRUE(db->begin_write() && db->create_index("P", "k") && db->commit());
  run(*db, "UNWIND range(1, 20) AS i CREATE (:P {k: i % 5})");
  auto cookie_read = [](std::string_view sql) {
    return sql.find("schema_version") != std::string_view::npos;
  };
  auto count_in_read_transaction = [&](int cookie_reads_expected, const char* when) {
    ASSERT_TRUE(db->begin_read()) << when;
    StatementCount cookie_reads(db->connection(), cookie_read);
    auto rows = db->run_query("MATCH (n:P {k: 3}) RETURN count(*) AS c", nullptr);
    ASSERT_TRUE(rows) << when << ": " << rows.error().to_string();
    EXPECT_EQ(rows->at(0).get("c")->to_string(), "4") << when;
    EXPECT_EQ(cookie_reads.count, cookie_reads_expected) << when;
    ASSERT_TRUE(db->commit()) << when;
  };
  count_in_read_transaction(1, "first");
  count_in_read_transaction(0, "cached");
  count_in_read_transaction(0, "cached again");
  ASSERT_TRUE(other->begin_write() && other->drop_index("P", "k") && other->commit());
  count_in_read_transaction(1, "index dropped");
  count_in_read_transaction(0, "scan cached");
  ASSERT_TRUE(other->begin_write() && other->create_index("P", "k") && other->commit());
  count_in_read_transaction(1, "index created");
}

TEST(CatalogueCacheTest, WritesReadTheSchemaOnlyWhenItChanged) {
  TempDir dir;
  auto db = open_db(dir.file("g.db"));
  auto other = open_db(dir.file("g.db"));
  ASSERT_TRUE(db->begin_write() && db->create_index("P", "k") && db->commit());
  run(*db, "CREATE (:P {k: 0})");

  StatementCount schema_reads(db->connection(), [](std::string_view sql) {
    return sql.find("sqlite_master") != std::string_view::npos;
  });
  for (int i = 1; i <= 5; ++i) {
    run(*db, "CREATE (:P {k: 1, j: 1})");
    run(*db, "MATCH (n:P {k: 1}) SET n.j = 2");
  }
  EXPECT_EQ(schema_reads.count, 0);

  // Another connection's index is kept from the next statement on.
  ASSERT_TRUE(other->begin_write() && other->create_index("P", "j") && other->commit());
  run(*db, "CREATE (:P {k: 2, j: 3})");
  EXPECT_GT(schema_reads.count, 0);
  EXPECT_EQ(entries(*db, "node_idx$P$j"), 6);
}

// A statement with a cached plan reads the schema cookie inside its transaction at most once,
// and its catalogue reads (index and full-text upkeep, the full-text search) trust that reading.
// A later statement of the same transaction reads none while no connection has committed since.
TEST(CatalogueCacheTest, AStatementReadsTheSchemaCookieOnce) {
  TempDir dir;
  auto db = open_db(dir.file("g.db"));
  ASSERT_TRUE(db->begin_write() && db->create_index("P", "k") &&
              db->create_fulltext_index("P", "t") && db->commit());
  run(*db, "CREATE (:P {k: 1, t: 'some text'})");
  struct Case {
    const char* text;
    bool in_transaction;
  };
  const Case cases[] = {
      {"MATCH (n:P {k: 1}) SET n.j = 2", true},
      {"MATCH (n:P {k: 1}) SET n.t = 'other text'", true},
      {"CREATE (:P {k: 2, t: 'more text'})", true},
      {"CALL fts.search('P', 't', 'text') YIELD node RETURN node.k", true},
      {"MATCH (n:P {k: 1}) SET n.j = 3", false},
      {"CALL fts.search('P', 't', 'text') YIELD node RETURN node.k", false},
  };
  auto cookie_read = [](std::string_view sql) {
    return sql.find("schema_version") != std::string_view::npos;
  };
  for (const Case& c : cases) {
    if (c.in_transaction) {
      ASSERT_TRUE(db->begin_write());
    }
    run(*db, c.text);  // the plan is cached
    StatementCount cookie_reads(db->connection(), cookie_read);
    run(*db, c.text);
    EXPECT_EQ(cookie_reads.count, c.in_transaction ? 0 : 1) << c.text;
    if (c.in_transaction) {
      ASSERT_TRUE(db->commit());
    }
  }
  EXPECT_EQ(entries(*db, "node_idx$P$k"), 3);
}

// An index another connection made between two transactions is kept by the next one's writes.
TEST(CatalogueCacheTest, TheNextTransactionSeesAnotherConnectionsIndex) {
  TempDir dir;
  auto db = open_db(dir.file("g.db"));
  auto other = open_db(dir.file("g.db"));
  for (const char* index : {"j", "t"}) {
    ASSERT_TRUE(db->begin_write());
    run(*db, "CREATE (:P {k: 1, j: 1, t: 1})");
    run(*db, "MATCH (n:P) SET n.k = n.k + 1");
    ASSERT_TRUE(db->commit());
    ASSERT_TRUE(other->begin_write() && other->create_index("P", index) && other->commit());
  }
  ASSERT_TRUE(db->begin_write());
  run(*db, "MATCH (n:P) SET n.j = 2, n.t = 2");
  run(*db, "CREATE (:P {k: 1, j: 1, t: 1})");
  ASSERT_TRUE(db->commit());
  EXPECT_EQ(entries(*db, "node_idx$P$j"), 3);
  EXPECT_EQ(entries(*db, "node_idx$P$t"), 3);
}

TEST(CatalogueCacheTest, ARolledBackIndexIsForgotten) {
  TempDir dir;
  auto db = open_db(dir.file("g.db"));
  auto other = open_db(dir.file("g.db"));
  run(*db, "CREATE (:P {k: 0, j: 0})");
  // An index made and used inside a transaction that is rolled back: the schema cookie goes
  // back to where it was, and another connection's index then brings it to the same value.
  ASSERT_TRUE(db->begin_write() && db->create_index("P", "j"));
  run(*db, "CREATE (:P {k: 1, j: 1})");
  ASSERT_TRUE(db->rollback());
  ASSERT_TRUE(other->begin_write() && other->create_index("P", "k") && other->commit());
  run(*db, "CREATE (:P {k: 2, j: 2})");
  EXPECT_EQ(entries(*db, "node_idx$P$k"), 2);
}

TEST(CatalogueCacheTest, AWriteOfAnUnindexedPropertyLeavesTheIndexAlone) {
  TempDir dir;
  auto db = open_db(dir.file("g.db"));
  ASSERT_TRUE(db->begin_write() && db->create_index("P", "k") && db->commit());
  run(*db, "CREATE (:P {k: 1, j: 1})");
  StatementCount index_writes(db->connection(), [](std::string_view sql) {
    return (sql.starts_with("INSERT") || sql.starts_with("DELETE")) &&
           sql.find("node_idx") != std::string_view::npos;
  });
  run(*db, "MATCH (n:P) SET n.j = 2");
  EXPECT_EQ(index_writes.count, 0);
  run(*db, "MATCH (n:P) SET n.k = 2");
  EXPECT_EQ(index_writes.count, 2);  // the old entry out, the new one in
  EXPECT_EQ(entries(*db, "node_idx$P$k"), 1);
}

}  // namespace
}  // namespace tessaryn
