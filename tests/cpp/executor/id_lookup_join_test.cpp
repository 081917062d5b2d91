// A join of many left rows to an id lookup, which reads the nodes of all rows together, against
// the lookup run for one left row at a time: each generated list of ids is unwound in one
// statement and, element by element, given to the same statement with one row. The rows, in
// order, or the first error the element-by-element runs meet must agree; the ids name nodes,
// repeat, name none, are no ids at all, fail to evaluate, or name a node whose record is damaged,
// at its start or inside a value that no reader takes.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db.h"
#include "executor/query_text.h"
#include "seeded_choices.h"

namespace tessaryn {
namespace {

using tessaryn::testing::Choices;
using tessaryn::testing::describe;
using tessaryn::testing::execute;

// An id lookup joined to the rows of x, with what a reader of the node then reads. Only the lookup
// of x can fail: what the operators above read is readable, so that the first failure of the
// element-by-element runs is the first the one statement meets.
constexpr const char* kShapes[] = {
    "MATCH (a) WHERE id(a) = x * 1 RETURN x, a",
    "MATCH (a) WHERE id(a) = x * 1 RETURN x, a.k AS k, labels(a) AS l",
    "MATCH (a) WHERE id(a) = x * 1 MATCH (b) WHERE id(b) = (id(a) + 2) % 5 RETURN x, id(a) AS a, "
    "b.k",
    "MATCH (a) WHERE id(a) = x * 1 MATCH (a)-[:R]->(b) RETURN x, b.k AS k",
    // Of the node, its id alone or one property is read, or its id by a relationship made to it.
    "MATCH (a) WHERE id(a) = x * 1 RETURN x, id(a) AS a",
    "MATCH (a) WHERE id(a) = x * 1 RETURN x, a.k AS k",
    "MATCH (a) WHERE id(a) = x * 1 MATCH (b) WHERE id(b) = 0 CREATE (b)-[:S]->(a) RETURN x",
    // A left column named after the lookup's variable stays as the row has it.
    "WITH x, -1 AS `a.k` MATCH (a) WHERE id(a) = x * 1 RETURN x, a.k AS k, a",
};

// Mostly ids of stored nodes (0 to 5), else one no node has, a negative number, a Float, a text
// (whose `* 1` fails) or Null; the records of nodes 6 and 7, which no relationship reaches, are
// damaged.
std::string id(Choices& c) {
  if (c.chance(60)) return std::to_string(c.below(6));
  return c.pick(std::vector<std::string>{"6", "7", "40", "-3", "2.0", "2.5", "'x'", "null"});
}

TEST(IdLookupJoinTest, ManyRowsJoinAsOneRowAtATime) {
  auto opened = Database::open_memory();
  ASSERT_TRUE(opened);
  Database& db = **opened;
  ASSERT_TRUE(execute(db, "UNWIND range(0, 6) AS k CREATE (:N {k: k})"));
  ASSERT_TRUE(execute(db, "CREATE (:N {k: 7, s: 'abc'})"));
  ASSERT_TRUE(execute(db,
                      "MATCH (a:N), (b:N) WHERE a.k < 5 AND b.k = (a.k + 1) % 5 "
                      "CREATE (a)-[:R]->(b), (a)-[:R]->(a)"));
  ASSERT_TRUE(db.connection().execute_batch(
      "UPDATE nodes SET value = x'c1' WHERE key = x'0000000000000006'"));
  // Node 7's text 'abc' made invalid UTF-8, its other bytes as they are.
  ASSERT_TRUE(db.connection().execute_batch(
      "UPDATE nodes SET value = CAST(replace(value, CAST('abc' AS BLOB), x'61ff63') AS BLOB) "
      "WHERE key = x'0000000000000007'"));
  Choices c(0x1d'70'0c);
  for (int i = 0; i < 200; ++i) {
    const std::string shape = kShapes[c.below(std::size(kShapes))];
    std::vector<std::string> ids;
    const std::size_t count = 2 + c.below(c.chance(20) ? 30 : 6);
    for (std::size_t k = 0; k < count; ++k) ids.push_back(id(c));
    const std::string list = fmt::format("[{}]", fmt::join(ids, ", "));
    db.force_row_executor(i % 2 == 1);
    const auto together = execute(db, fmt::format("WITH {} AS xs UNWIND xs AS x {}", list, shape));
    Result<std::vector<cypher::Row>> apart = std::vector<cypher::Row>();
    for (const std::string& x : ids) {
      auto one = execute(db, fmt::format("WITH {} AS x {}", x, shape));
      if (!one) {
        apart = std::move(one);
        break;
      }
      for (cypher::Row& row : *one) apart->push_back(std::move(row));
    }
    ASSERT_EQ(describe(together), describe(apart)) << shape << "\nids: " << list;
  }
}

// The nodes the join found are known stored to the CREATE above it, which then probes them no
// more; one that a clause between deletes is not, and the CREATE fails on it as before.
TEST(IdLookupJoinTest, ANodeFoundAndThenDeletedIsNoEndOfACreatedRelationship) {
  auto opened = Database::open_memory();
  ASSERT_TRUE(opened);
  Database& db = **opened;
  ASSERT_TRUE(execute(db, "UNWIND range(0, 3) AS k CREATE (:N {k: k})"));
  const auto ids = execute(db, "MATCH (n:N) RETURN collect(id(n)) AS ids");
  ASSERT_TRUE(ids);
  const cypher::Params params{{"ids", *ids->front().get("ids")}};
  const auto deleted =
      execute(db,
              "UNWIND $ids AS x MATCH (a) WHERE id(a) = x MATCH (c) WHERE id(c) = x "
              "DETACH DELETE c CREATE (a)-[:R]->(:X)",
              &params);
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(deleted.error().is<err::NodeNotFound>()) << deleted.error().to_string();
  const auto kept = execute(db,
                            "UNWIND $ids AS x MATCH (a) WHERE id(a) = x MATCH (b) WHERE id(b) = "
                            "$ids[0] CREATE (a)-[:R]->(b) RETURN count(*) AS c",
                            &params);
  ASSERT_TRUE(kept);
  EXPECT_EQ(describe(kept), "1 rows:\n  c=I64(4) ");
}

}  // namespace
}  // namespace tessaryn
