// SET v = map and SET v += map right over the CREATE that makes v, which the executor runs as one
// write, against the same statements with a WITH between the two, which it runs one after the
// other: two databases with a property index and a full-text index on the created label start
// alike, and each generated statement runs on both with the same rows. The rows or the error,
// and every stored table, must agree after each statement.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db.h"
#include "executor/query_text.h"
#include "seeded_choices.h"
#include "storage/table_dump.h"

namespace tessaryn {
namespace {

using tessaryn::testing::Choices;
using tessaryn::testing::describe;
using tessaryn::testing::execute;

// A statement in its two forms: the SET right over the CREATE, and with a WITH between them.
struct StatementPair {
  std::string folded;
  std::string apart;
};

// CREATE ... {SET} {RETURN}, the SET and the RETURN given, with and without a WITH between.
StatementPair pair(std::string_view create, std::string_view set, std::string_view carried,
                   std::string_view tail) {
  return {fmt::format("{} {} {}", create, set, tail),
          fmt::format("{} WITH {} {} {}", create, carried, set, tail)};
}

// The CREATE shapes: a lone node, a node beside others, a node at either end of relationships
// to a node the row may not find (then the CREATE fails on that row), extra labels. The map is
// a variable, a property of one, or a parameter.
StatementPair statement(Choices& c) {
  const std::string set = fmt::format(
      "SET n {} {}", c.chance(50) ? "=" : "+=",
      c.pick(std::vector<std::string>{"p.props", "q", "q", "$one", "{name: q.name, age: 1}"}));
  const std::string tail = c.pick(std::vector<std::string>{
      "RETURN id(n) AS id", "RETURN n, p.k AS k", "SET n.extra = p.k RETURN n.extra AS e, n",
      "SET n:Q RETURN labels(n) AS l, n.name AS name", ""});
  constexpr std::string_view kRows = "UNWIND $rows AS p WITH p, p.props AS q";
  switch (c.below(5)) {
    case 0:
      return pair(fmt::format("{} CREATE (n:P)", kRows), set, "n, p, q", tail);
    case 1:
      return pair(fmt::format("{} CREATE (n:P:Q)", kRows), set, "n, p, q", tail);
    case 2:
      return pair(fmt::format("{} CREATE (a:Q), (n:P)", kRows), set, "a, n, p, q", tail);
    case 3:
      return pair(fmt::format("{} OPTIONAL MATCH (m:M {{k: p.k}}) "
                              "CREATE (n:P)-[r:R {{w: p.k}}]->(m)<-[:S]-(:Q)",
                              kRows),
                  set, "n, p, q, r", tail);
    default:
      return pair(fmt::format("{} MATCH (m:M {{k: p.k}}) CREATE (m)-[r:R]->(n:P)", kRows), set,
                  "n, p, q, r", tail);
  }
}

// A value for a property: texts the indexes take, numbers, lists, maps, null.
std::string value(Choices& c) {
  return c.pick(std::vector<std::string>{"'ann'", "'bo b'", "'the quick fox'", "1", "2.5",
                                         "[1, 'x']", "null", "{a: 1}", "true", "''"});
}

// The rows of one statement: mostly maps of the indexed keys and others; now and then a Null
// or a non-map, an empty map, a reserved key; `k` names an M node or none.
std::string rows(Choices& c) {
  std::vector<std::string> rows;
  const std::size_t count = 1 + c.below(4);
  for (std::size_t i = 0; i < count; ++i) {
    std::string props;
    if (c.chance(6)) {
      props = c.pick(std::vector<std::string>{"null", "5", "'text'", "[1]"});
    } else {
      std::vector<std::string> entries;
      for (const char* key : {"name", "bio", "age", "city"}) {
        if (c.chance(60)) entries.push_back(fmt::format("{}: {}", key, value(c)));
      }
      if (c.chance(3)) entries.emplace_back("__id: 1");
      props = fmt::format("{{{}}}", fmt::join(entries, ", "));
    }
    rows.push_back(fmt::format("{{k: {}, props: {}}}", c.below(c.chance(10) ? 6 : 3), props));
  }
  return fmt::format("[{}]", fmt::join(rows, ", "));
}

TEST(SetOverCreateTest, FoldedSetWritesAndFailsAsTheSetAfterTheCreate) {
  std::unique_ptr<Database> dbs[2];
  for (auto& db : dbs) {
    auto opened = Database::open_memory();
    ASSERT_TRUE(opened);
    db = std::move(*opened);
    ASSERT_TRUE(execute(*db, "CREATE INDEX ON :P(name)"));
    ASSERT_TRUE(execute(*db, "CREATE INDEX ON :Q(age)"));
    ASSERT_TRUE(db->begin_write());
    ASSERT_TRUE(db->create_fulltext_index_word("P", "bio"));
    ASSERT_TRUE(db->commit());
    ASSERT_TRUE(execute(*db, "UNWIND range(0, 4) AS k CREATE (:M {k: k})"));
  }
  Choices c(0x5e7c'0f01);
  constexpr int kStatements = 300;
  int succeeded = 0;
  for (int i = 0; i < kStatements; ++i) {
    const StatementPair texts = statement(c);
    const std::string list = rows(c);
    // The rows are a parameter, as a load passes them; evaluated once, by the engine.
    const auto evaluated = execute(*dbs[0], fmt::format("RETURN {} AS rows", list));
    ASSERT_TRUE(evaluated) << list;
    const Value& list_value = *evaluated->front().get("rows");
    const cypher::Params params{
        {"rows", list_value},
        {"one", list_value.as<ValueList>().front().as<ValueMap>().at("props")}};
    for (auto& db : dbs) db->force_row_executor(i % 2 == 1);
    const auto folded = execute(*dbs[0], texts.folded, &params);
    const auto apart = execute(*dbs[1], texts.apart, &params);
    succeeded += folded.has_value();
    ASSERT_EQ(describe(folded), describe(apart))
        << "statement " << i << ": " << texts.folded << "\nrows: " << list;
    ASSERT_EQ(testing::dump_tables(dbs[0]->connection()),
              testing::dump_tables(dbs[1]->connection()))
        << "statement " << i << ": " << texts.folded << "\nrows: " << list;
  }
  // Most statements succeed, so the comparison is mostly of what was written.
  EXPECT_GT(succeeded, kStatements / 3);
}

// The same for a relationship: SET r = map and SET r += map over the CREATE that makes r, between
// nodes found by id (ids that name no node, or no id at all, among them), by property, or
// created alongside; a self-loop; an end that is Null, so that the CREATE fails on that row.
StatementPair edge_statement(Choices& c) {
  const std::string set = fmt::format(
      "SET r {} {}", c.chance(50) ? "=" : "+=",
      c.pick(std::vector<std::string>{"p.props", "q", "q", "$one", "{name: q.name, age: 1}"}));
  const std::string tail = c.pick(std::vector<std::string>{
      "RETURN r, p.k AS k", "RETURN r.name AS name, type(r) AS t, id(startNode(r)) AS s",
      "SET r.extra = p.k RETURN r.extra AS e, r", "RETURN properties(r) AS props", ""});
  constexpr std::string_view kRows = "UNWIND $rows AS p WITH p, p.props AS q";
  switch (c.below(5)) {
    case 0:
      return pair(fmt::format("{} MATCH (a) WHERE id(a) = p.s MATCH (b) WHERE id(b) = p.d "
                              "CREATE (a)-[r:R]->(b)",
                              kRows),
                  set, "r, p, q", tail);
    case 1:
      return pair(fmt::format("{} MATCH (m:M {{k: p.k}}) CREATE (m)-[r:R]->(m)", kRows), set,
                  "r, p, q", tail);
    case 2:
      return pair(fmt::format("{} MATCH (m:M {{k: p.k}}) CREATE (m)<-[r:R]-(n:P)", kRows), set,
                  "n, r, p, q", tail);
    case 3:
      return pair(fmt::format("{} CREATE (n:P)-[r:R]->(:Q)-[:S]->(n)", kRows), set, "n, r, p, q",
                  tail);
    default:
      return pair(fmt::format("{} OPTIONAL MATCH (m:M {{k: p.k}}) CREATE (m)-[r:R]->(n:P)", kRows),
                  set, "n, r, p, q", tail);
  }
}

// A node id as a row gives it: mostly one of the M nodes', else one no node has, a negative
// number, a Float, a text or Null.
std::string end_id(Choices& c) {
  if (c.chance(70)) return std::to_string(c.below(5));
  return c.pick(std::vector<std::string>{"99", "-1", "1.0", "'x'", "null"});
}

TEST(SetOverCreateTest, FoldedRelationshipSetWritesAndFailsAsTheSetAfterTheCreate) {
  std::unique_ptr<Database> dbs[2];
  for (auto& db : dbs) {
    auto opened = Database::open_memory();
    ASSERT_TRUE(opened);
    db = std::move(*opened);
    ASSERT_TRUE(execute(*db, "UNWIND range(0, 4) AS k CREATE (:M {k: k})"));
  }
  Choices c(0x5e7c'0f02);
  constexpr int kStatements = 300;
  int succeeded = 0;
  for (int i = 0; i < kStatements; ++i) {
    const StatementPair texts = edge_statement(c);
    std::string list = rows(c);
    // Each row gains two ends; a row of rows() is a map literal `{k: ..., props: ...}`.
    std::string with_ends;
    for (std::size_t at = 0; at < list.size(); ++at) {
      with_ends.push_back(list[at]);
      if (list[at] == '{' && list.compare(at + 1, 3, "k: ") == 0) {
        with_ends += fmt::format("s: {}, d: {}, ", end_id(c), end_id(c));
      }
    }
    const auto evaluated = execute(*dbs[0], fmt::format("RETURN {} AS rows", with_ends));
    ASSERT_TRUE(evaluated) << with_ends;
    const Value& list_value = *evaluated->front().get("rows");
    const cypher::Params params{
        {"rows", list_value},
        {"one", list_value.as<ValueList>().front().as<ValueMap>().at("props")}};
    for (auto& db : dbs) db->force_row_executor(i % 2 == 1);
    const auto folded = execute(*dbs[0], texts.folded, &params);
    const auto apart = execute(*dbs[1], texts.apart, &params);
    succeeded += folded.has_value();
    ASSERT_EQ(describe(folded), describe(apart))
        << "statement " << i << ": " << texts.folded << "\nrows: " << with_ends;
    ASSERT_EQ(testing::dump_tables(dbs[0]->connection()),
              testing::dump_tables(dbs[1]->connection()))
        << "statement " << i << ": " << texts.folded << "\nrows: " << with_ends;
  }
  EXPECT_GT(succeeded, kStatements / 3);
}

}  // namespace
}  // namespace tessaryn
