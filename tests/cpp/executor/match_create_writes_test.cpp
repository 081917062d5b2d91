// Relationships created for input rows that nothing reads after the CREATE are written once every
// row's steps ran; the same statement with RETURN after it creates them one by one. Two files
// take the same seeded rows, one through each form: the error text, when there is one, and every
// table must agree after each call.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "db.h"
#include "storage/table_dump.h"
#include "storage/temp_dir.h"

namespace tessaryn::cypher {
namespace {

using testing::dump_tables;
using testing::TempDir;

std::unique_ptr<Database> open_db(const std::string& path) {
  auto db = Database::open(path, Config{});
  if (!db) throw std::runtime_error(db.error().to_string());
  return std::move(*db);
}

constexpr const char* kMatchEnds =
    "UNWIND $rows AS row MATCH (a) WHERE id(a) = row.s MATCH (b) WHERE id(b) = row.d ";

// The CREATE (and SET) after `kMatchEnds`, each ending the statement.
const char* const kCreates[] = {
    // The SET folded into the relationship's creation.
    "CREATE (a)-[r:T]->(b) SET r = row.p",
    "CREATE (a)-[r:T]->(b) SET r += row.p",
    // Two types per row, one with properties of its own.
    "CREATE (a)-[:T {w: row.w, l: [row.w, 'x']}]->(b)-[:U]->(a)",
    // A node made between the ends, with an indexed property.
    "CREATE (a)-[:U {w: row.w}]->(:P {k: row.w})-[:T]->(b)",
    // Properties that read the graph the earlier rows wrote: these see each earlier
    // relationship.
    "CREATE (a)-[:T {n: size([(a)-[:T]->(x) | x])}]->(b)",
    "CREATE (a)-[:T {n: exists((b)-[:T]->(a))}]->(b)",
};

// A map for SET r = row.p: Null entries (which write nothing) and lists.
Value property_map(std::mt19937_64& rng) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
  ValueMap map;
  if (pick(2) == 0) map["w"] = Value(std::int64_t{pick(9)});
  if (pick(4) == 0) map["gone"] = Value();
  if (pick(5) == 0) map["tags"] = Value(ValueList{Value("a"), Value(1.5)});
  return Value(std::move(map));
}

TEST(MatchCreateWritesTest, DroppedRowsWriteAsRowsHandedOn) {
  TempDir dir;
  std::unique_ptr<Database> files[2];
  int n = 0;
  for (const char* create : kCreates) {
    SCOPED_TRACE(create);
    const std::string dropping = std::string(kMatchEnds) + create;
    const std::string handing_on = dropping + " RETURN count(*) AS n";
    for (int f = 0; f < 2; ++f) {
      files[f] = open_db(dir.file(fmt::format("{}-{}.db", f, ++n)));
      ASSERT_TRUE(files[f]->begin_write());
      ASSERT_TRUE(files[f]->create_index("P", "k"));
      // 60 nodes and some relationships before the statement: sets that exist already.
      ASSERT_TRUE(files[f]->run_query(
          "UNWIND range(1, 60) AS i CREATE (:P {k: i}) WITH i WHERE i % 3 = 0 "
          "MATCH (a:P {k: i}), (b:P {k: i / 3}) CREATE (a)-[:T]->(b), (b)-[:U]->(a)",
          nullptr));
      ASSERT_TRUE(files[f]->commit());
    }
    std::mt19937_64 rng(n);
    auto pick = [&](int k) { return static_cast<int>(rng() % static_cast<std::uint64_t>(k)); };
    // Calls of several sizes, some crossing the id lookups' chunks; ids that name no node,
    // self-loops and parallel relationships. The last call fails part way with SET r = row.p.
    for (const int size : {1, 0, 150, 5000, 40}) {
      const bool bad = size == 40;
      ValueList rows;
      for (int i = 0; i < size; ++i) {
        const std::int64_t s = 1 + pick(64);
        const std::int64_t d = pick(6) == 0 ? s : 1 + pick(64);
        rows.emplace_back(ValueMap{{"s", Value(s)},
                                   {"d", Value(d)},
                                   {"w", Value(std::int64_t{pick(5)})},
                                   {"p", property_map(rng)}});
      }
      if (size > 1) rows.push_back(rows.front());
      // A property that no relationship can hold, half way: SET r = row.p fails there.
      if (bad) {
        rows[size / 2] = Value(ValueMap{{"s", Value(1)},
                                        {"d", Value(2)},
                                        {"w", Value(1)},
                                        {"p", Value(ValueMap{{"bad", Value(ValueMap{})}})}});
      }
      const Params params{{"rows", Value(std::move(rows))}};
      std::string errors[2];
      for (int f = 0; f < 2; ++f) {
        ASSERT_TRUE(files[f]->begin_write());
        auto done = files[f]->run_query(f == 0 ? dropping : handing_on, &params);
        if (!done) errors[f] = done.error().to_string();
        ASSERT_TRUE(files[f]->commit());
      }
      EXPECT_EQ(errors[0], errors[1]) << size << " rows";
      if (!bad) {
        EXPECT_EQ(errors[0], "") << size << " rows";
      }
      EXPECT_EQ(dump_tables(files[0]->connection()), dump_tables(files[1]->connection()))
          << size << " rows";
    }
  }
}

}  // namespace
}  // namespace tessaryn::cypher
