// Batch creation against the statements it stands for: the same rows through
// `Database::batch_create_nodes` / `batch_create_edges` and through the two UNWIND statements
// leave byte-identical tables and fail with the same errors; a failing batch writes nothing,
// also when nothing frames it.
#include "cypher/executor/batch_create.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "db.h"
#include "storage/graph_db.h"
#include "storage/kv.h"
#include "storage/table_dump.h"
#include "storage/temp_dir.h"

namespace tessaryn::cypher {
namespace {

using testing::TempDir;

constexpr const char* kNodesStatement =
    "UNWIND $rows AS p CREATE (n:Person) SET n = p RETURN id(n) AS id";
constexpr const char* kEdgesStatement =
    "UNWIND $rows AS row MATCH (a) WHERE id(a) = row.s MATCH (b) WHERE id(b) = row.d "
    "CREATE (a)-[r:KNOWS]->(b) SET r = row.p";

std::unique_ptr<Database> open_db(const std::string& path) {
  auto db = Database::open(path, Config{});
  if (!db) throw std::runtime_error(db.error().to_string());
  return std::move(*db);
}

using testing::dump_tables;

ValueList edge_rows(const std::vector<BatchEdgeRow>& rows) {
  ValueList list;
  for (const BatchEdgeRow& row : rows) {
    list.push_back(Value(
        ValueMap{{"s", Value(row.src)}, {"d", Value(row.dst)}, {"p", Value(row.properties)}}));
  }
  return list;
}

ValueList node_rows(const std::vector<ValueMap>& rows) {
  ValueList list;
  for (const ValueMap& row : rows) list.push_back(Value(row));
  return list;
}

// Two files, one written by the batch methods and one by the statements.
class BatchCreateTest : public ::testing::Test {
 protected:
  void SetUp() override { open_files("0"); }

  // Fresh files named after `tag`.
  void open_files(const std::string& tag) {
    batch_ = open_db(dir_.file("batch" + tag + ".db"));
    statement_ = open_db(dir_.file("statement" + tag + ".db"));
  }

  // Runs `fn` on both handles inside a write transaction each, committing it.
  template <class Fn>
  void both(const Fn& fn) {
    for (Database* db : {batch_.get(), statement_.get()}) {
      ASSERT_TRUE(db->begin_write());
      fn(*db);
      ASSERT_TRUE(db->commit());
    }
  }

  Result<std::vector<NodeId>> nodes_by_statement(const std::vector<ValueMap>& rows) {
    const Params params{{"rows", Value(node_rows(rows))}};
    TRY_ASSIGN(auto result, statement_->run_query(kNodesStatement, &params));
    std::vector<NodeId> ids;
    for (const Row& row : result) {
      ids.emplace_back(static_cast<std::uint64_t>(row.get("id")->as<std::int64_t>()));
    }
    return ids;
  }

  Result<void> edges_by_statement(const std::vector<BatchEdgeRow>& rows) {
    const Params params{{"rows", Value(edge_rows(rows))}};
    TRY(statement_->run_query(kEdgesStatement, &params));
    return {};
  }

  TempDir dir_;
  std::unique_ptr<Database> batch_;
  std::unique_ptr<Database> statement_;
};

TEST_F(BatchCreateTest, TablesMatchTheStatements) {
  both([](Database& db) {
    ASSERT_TRUE(db.create_index("Person", "name"));
    ASSERT_TRUE(db.create_composite_index("Person", {"name", "age"}));
    ASSERT_TRUE(db.create_fulltext_index("Person", "bio"));
    ASSERT_TRUE(db.create_fulltext_index_word("Person", "motto"));
  });

  // Nodes with Null entries, nested values, keys that are no names and no property at all, in
  // calls of several sizes (an empty one too).
  std::mt19937_64 rng(11);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
  std::vector<std::vector<ValueMap>> node_calls(4);
  const int node_sizes[] = {0, 1, 170, 159};
  for (int c = 0; c < 4; ++c) {
    for (int i = 0; i < node_sizes[c]; ++i) {
      ValueMap row;
      if (pick(5) != 0) row["name"] = Value(fmt::format("p{}", pick(40)));
      row["age"] = pick(4) == 0 ? Value() : Value(std::int64_t{pick(90)});
      if (pick(3) != 0) row["bio"] = Value(fmt::format("likes graph number {}", pick(9)));
      if (pick(4) == 0) row["motto"] = Value("carpe diem");
      if (pick(6) == 0) row["odd key"] = Value(ValueList{Value(1), Value(ValueMap{})});
      if (pick(9) == 0) row.clear();
      node_calls[c].push_back(std::move(row));
    }
  }
  std::vector<NodeId> ids[2];
  both([&](Database& db) {
    const bool batch = &db == batch_.get();
    for (const auto& rows : node_calls) {
      auto made = batch ? db.batch_create_nodes("Person", rows) : nodes_by_statement(rows);
      ASSERT_TRUE(made) << made.error();
      ids[batch ? 0 : 1].insert(ids[batch ? 0 : 1].end(), made->begin(), made->end());
    }
  });
  EXPECT_EQ(ids[0], ids[1]);
  EXPECT_EQ(ids[0].size(), 330u);

  // Edges with parallel ones, self-loops, properties with and without Null entries, ids that
  // name no node (past the last one, negative), in calls that cross the read chunks.
  std::vector<std::vector<BatchEdgeRow>> edge_calls(4);
  const int edge_sizes[] = {0, 1, 400, 299};
  for (int c = 0; c < 4; ++c) {
    for (int i = 0; i < edge_sizes[c]; ++i) {
      BatchEdgeRow row;
      row.src = 1 + pick(345);
      row.dst = pick(5) == 0 ? row.src : 1 + pick(345);
      if (pick(20) == 0) row.dst = -row.dst;
      if (pick(2) == 0) row.properties["w"] = Value(std::int64_t{pick(7)});
      if (pick(4) == 0) row.properties["gone"] = Value();
      if (pick(8) == 0) row.properties["tags"] = Value(ValueList{Value("a"), Value(2.5)});
      edge_calls[c].push_back(std::move(row));
    }
  }
  edge_calls[2].push_back(edge_calls[2][0]);  // a parallel edge for certain
  both([&](Database& db) {
    for (const auto& rows : edge_calls) {
      if (&db == batch_.get()) {
        auto done = db.batch_create_edges("KNOWS", rows);
        ASSERT_TRUE(done) << done.error();
      } else {
        auto done = edges_by_statement(rows);
        ASSERT_TRUE(done) << done.error();
      }
    }
  });
  const auto batch_tables = dump_tables(batch_->connection());
  EXPECT_EQ(batch_tables, dump_tables(statement_->connection()));
  EXPECT_GT(batch_tables.size(), 1000u);
}

// The errors that the rows decide, met by the statement and by the batch alike; the batch
// writes nothing before it meets them, even run directly on the connection without the
// savepoint that `Database` puts around a call.
TEST_F(BatchCreateTest, FailuresMatchTheStatementsAndWriteNothing) {
  const ValueMap map_value{{"k", Value(1)}};
  struct Case {
    const char* name;
    // Applied to both files before the call.
    const char* setup_sql;
    std::vector<BatchEdgeRow> edges;  // or, when empty, one node call of `nodes`
    std::vector<ValueMap> nodes;
  } cases[] = {
      {"map-valued property",
       "",
       {{1, 2, {{"w", Value(1)}}}, {2, 1, {{"bad", Value(map_value)}}}},
       {}},
      {"map inside a list",
       "",
       {{1, 2, {}}, {1, 1, {{"bad", Value(ValueList{Value(1), Value(map_value)})}}}},
       {}},
      {"unreadable source record",
       "UPDATE nodes SET value = x'c1' WHERE key = x'0000000000000002'",
       {{1, 1, {}}, {2, 1, {}}},
       {}},
      {"unreadable destination record",
       "UPDATE nodes SET value = x'92' WHERE key = x'0000000000000002'",
       {{1, 2, {}}},
       {}},
      {"edge seqs exhausted",
       "UPDATE metadata SET value = x'fffffffffffffffe' WHERE key = 'next_edge_seq'",
       {{1, 2, {}}, {2, 1, {}}},
       {}},
      {"node ids exhausted",
       "UPDATE metadata SET value = x'fffffffffffffffe' WHERE key = 'next_node_id'",
       {},
       {ValueMap{{"a", Value(1)}}, ValueMap{}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_files(std::to_string(++n));
    both([&](Database& db) {
      ASSERT_TRUE(db.batch_create_nodes("Person", {ValueMap{}, ValueMap{}}));
      if (*c.setup_sql != '\0') {
        ASSERT_TRUE(db.connection().execute_batch(c.setup_sql));
      }
    });

    // The first failure of a call, as text; empty when the call succeeds.
    auto failure = [](const auto& result) {
      return result ? std::string() : result.error().to_string();
    };
    ASSERT_TRUE(statement_->begin_write());
    const std::string expected = c.edges.empty() ? failure(nodes_by_statement(c.nodes))
                                                 : failure(edges_by_statement(c.edges));
    ASSERT_TRUE(statement_->rollback());
    EXPECT_NE(expected, "");

    sqlite::Connection& conn = batch_->connection();
    const auto before = dump_tables(conn);
    ASSERT_TRUE(conn.execute_batch("BEGIN IMMEDIATE"));
    const std::string got = c.edges.empty() ? failure(batch_create_nodes(conn, "Person", c.nodes))
                                            : failure(batch_create_edges(conn, "KNOWS", c.edges));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(dump_tables(conn), before);
    ASSERT_TRUE(conn.execute_batch("ROLLBACK"));
  }
}

// A row whose property the relationship could not hold is no error when its node is missing:
// the statement's MATCH drops the row before anything looks at the property.
TEST_F(BatchCreateTest, RowsWithoutTheirNodesAreNotChecked) {
  const ValueMap bad{{"bad", Value(ValueMap{})}};
  both([&](Database& db) {
    ASSERT_TRUE(db.batch_create_nodes("Person", {ValueMap{}}));
    const std::vector<BatchEdgeRow> rows{{1, 9, bad}, {-1, 1, bad}, {1, 1, {}}};
    auto done =
        &db == batch_.get() ? db.batch_create_edges("KNOWS", rows) : edges_by_statement(rows);
    ASSERT_TRUE(done) << done.error();
  });
  EXPECT_EQ(dump_tables(batch_->connection()), dump_tables(statement_->connection()));
}

}  // namespace
}  // namespace tessaryn::cypher
