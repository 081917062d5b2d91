// Writes whose targets are held in expressions against the same writes through pattern
// variables: two databases start from one seeded graph, and each generated write runs on one
// with its nodes or relationship bound by MATCH and on the other with them taken from a list
// element, a map value, head or last of collect, CASE, or startNode and endNode of a
// relationship. The rows or the error, and every stored table, must agree after each write, on
// either pipeline.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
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

const std::vector<std::string> kValues{"1", "2.5", "'a'", "[1, 2]", "null", "true", "-0.0"};

// A relationship of the graph as the generator names it.
struct Link {
  std::int64_t from;
  std::string type;
  std::int64_t to;
};

// One write in its two forms: the targets bound by MATCH, and taken from an expression.
struct WritePair {
  std::string plain;
  std::string held;
};

// Binds n1 and n2 to the nodes of keys i and j, by MATCH or through an expression. With a
// relationship from i to j at hand, also through its ends.
WritePair bind_nodes(Choices& c, std::int64_t i, std::int64_t j, const Link* link) {
  const std::string a = "(a:N {k: " + std::to_string(i) + "})";
  const std::string b = "(b:N {k: " + std::to_string(j) + "})";
  const std::string plain =
      "MATCH (n1:N {k: " + std::to_string(i) + "}), (n2:N {k: " + std::to_string(j) + "})";
  const std::string match = "MATCH " + a + ", " + b;
  switch (c.below(link != nullptr ? 6 : 5)) {
    case 0:
      return {plain, match + " WITH [a, b] AS l WITH l[0] AS n1, l[1] AS n2"};
    case 1:
      return {plain, match + " WITH {p: a, q: b} AS m WITH m.p AS n1, m.q AS n2"};
    case 2:
      return {plain, match + " WITH head(collect(a)) AS n1, last(collect(b)) AS n2"};
    case 3:
      return {plain, match + " WITH CASE WHEN a.k = " + std::to_string(i) +
                         " THEN a ELSE b END AS n1, CASE WHEN b:N THEN b END AS n2"};
    case 4:
      return {plain, match + " WITH [x IN [a, b] WHERE x.k = " + std::to_string(j) +
                         "][0] AS n2, a AS n1"};
    default:
      return {plain, "MATCH (:N {k: " + std::to_string(i) + "})-[x:" + link->type +
                         "]->(:N {k: " + std::to_string(j) +
                         "}) WITH x LIMIT 1 WITH startNode(x) AS n1, endNode(x) AS n2"};
  }
}

// Binds r to the first relationship of the link's triple, by MATCH or through an expression.
WritePair bind_relationship(Choices& c, const Link& link) {
  auto match = [&](std::string_view variable) {
    return fmt::format("MATCH (:N {{k: {}}})-[{}:{}]->(:N {{k: {}}}) WITH {} LIMIT 1", link.from,
                       variable, link.type, link.to, variable);
  };
  const std::string plain = match("r");
  const std::string held = match("x");
  switch (c.below(4)) {
    case 0:
      return {plain, held + " WITH [x][0] AS r"};
    case 1:
      return {plain, held + " WITH {e: x}.e AS r"};
    case 2:
      return {plain, held + " WITH head(collect(x)) AS r"};
    default:
      return {plain, held + " WITH CASE WHEN x IS NULL THEN null ELSE x END AS r"};
  }
}

// A write on n1 and n2: a relationship created or merged between them or to a node merged
// beside them, a property, a map or a label set or removed, a node deleted.
std::string node_write(Choices& c, std::int64_t& fresh_key, bool one_node) {
  const std::string v = c.pick(kValues);
  // A node held in a value keeps what it was read with, so when n1 and n2 are one node, each
  // shows only its own writes: read back only where the two forms must agree.
  const std::string read_back =
      one_node ? "" : " RETURN n1.k AS k1, n1.w AS w1, n2.w AS w2, labels(n2) AS l2";
  switch (c.below(12)) {
    case 0:
      return "CREATE (n1)-[:T {w: " + v + "}]->(n2)" + read_back;
    case 1:
      return "MERGE (n1)-[e:U]->(n2) ON CREATE SET e.c = " + v + " ON MATCH SET e.m = " + v +
             " RETURN e.c AS c, e.m AS m";
    case 2:
      return "MERGE (n1)<-[e:T]-(n2) RETURN e.w AS w";
    case 3: {
      const std::int64_t key = c.chance(50) ? fresh_key++ : static_cast<std::int64_t>(c.below(3));
      return "MERGE (n1)-[:T]->(z:N {k: " + std::to_string(key) + "}) RETURN z.k AS z";
    }
    case 4:
      return "SET n1.w = " + v + ", n2.s = 'x'" + read_back;
    case 5:
      return "SET n1:A, n2:B" + read_back;
    case 6:
      return "SET n1 += {w: " + v + ", s: null}" + read_back;
    case 7:
      return "SET n2 = {k: n2.k, w: " + v + "}" + read_back;
    case 8:
      return "REMOVE n1.w, n2:A" + read_back;
    case 9:
      return "DELETE n1";
    case 10:
      return "DETACH DELETE n2";
    default:
      return "DETACH DELETE n1, n2";
  }
}

// A write on r: a property or a map set or removed, the relationship deleted.
std::string relationship_write(Choices& c) {
  const std::string v = c.pick(kValues);
  switch (c.below(6)) {
    case 0:
      return "SET r.w = " + v + " RETURN r.w AS w";
    case 1:
      return "SET r += {q: " + v + "} RETURN r.q AS q, r.w AS w";
    case 2:
      return "SET r = {w: " + v + "} RETURN r.w AS w";
    case 3:
      return "REMOVE r.w RETURN r.w AS w";
    case 4:
      return "SET r.w = 1 DELETE r";
    default:
      return "DELETE r";
  }
}

class WriteTargetDifferentialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto plain = Database::open_memory();
    auto held = Database::open_memory();
    ASSERT_TRUE(plain && held);
    plain_ = std::move(*plain);
    held_ = std::move(*held);
  }

  // Runs `text` on both databases; both must succeed.
  void on_both(const std::string& text) {
    for (Database* db : {plain_.get(), held_.get()}) {
      const auto done = execute(*db, text);
      ASSERT_TRUE(done) << text << "\n" << done.error().to_string();
    }
  }

  void write_graph(Choices& c, std::int64_t nodes) {
    on_both("CREATE INDEX ON :N(k)");
    on_both("CREATE INDEX ON :A(w)");
    for (std::int64_t k = 0; k < nodes; ++k) {
      std::string labels = ":N";
      if (c.chance(40)) labels += ":A";
      if (c.chance(30)) labels += ":B";
      on_both("CREATE (" + labels + " {k: " + std::to_string(k) + ", w: " + c.pick(kValues) + "})");
    }
    for (std::int64_t e = 0; e < nodes * 2; ++e) {
      const std::int64_t from = static_cast<std::int64_t>(c.below(nodes));
      const std::int64_t to = c.chance(10) ? from : static_cast<std::int64_t>(c.below(nodes));
      on_both("MATCH (a:N {k: " + std::to_string(from) + "}), (b:N {k: " + std::to_string(to) +
              "}) CREATE (a)-[:" + (c.chance(60) ? "T" : "U") + " {w: " + c.pick(kValues) +
              "}]->(b)");
    }
  }

  std::vector<std::int64_t> live_keys() {
    std::vector<std::int64_t> keys;
    const auto rows = execute(*plain_, "MATCH (n:N) RETURN n.k AS k ORDER BY k");
    EXPECT_TRUE(rows);
    if (!rows) return keys;
    for (const cypher::Row& row : *rows) keys.push_back(row.get("k")->as<std::int64_t>());
    return keys;
  }

  std::vector<Link> live_links() {
    std::vector<Link> links;
    const auto rows =
        execute(*plain_, "MATCH (a:N)-[r]->(b:N) RETURN a.k AS a, type(r) AS t, b.k AS b");
    EXPECT_TRUE(rows);
    if (!rows) return links;
    for (const cypher::Row& row : *rows) {
      links.push_back(Link{row.get("a")->as<std::int64_t>(), row.get("t")->as<std::string>(),
                           row.get("b")->as<std::int64_t>()});
    }
    return links;
  }

  std::unique_ptr<Database> plain_;
  std::unique_ptr<Database> held_;
};

TEST_F(WriteTargetDifferentialTest, TargetsHeldInExpressionsAreWrittenAsMatchedOnes) {
  Choices c(0x3e47'a11c);
  write_graph(c, 24);
  std::int64_t fresh_key = 1000;
  constexpr int kWrites = 600;
  int succeeded = 0;
  for (int i = 0; i < kWrites; ++i) {
    // Deleted nodes are made up for, linked to a live one, so that the graph keeps its size.
    std::vector<std::int64_t> keys = live_keys();
    for (std::size_t n = keys.size(); n < 12; ++n) {
      const std::int64_t key = fresh_key++;
      on_both(keys.empty() ? fmt::format("CREATE (:N:A {{k: {}, w: 1}})", key)
                           : fmt::format("MATCH (a:N {{k: {}}}) CREATE (a)-[:T]->(:N {{k: {}}})",
                                         c.pick(keys), key));
      keys.push_back(key);
    }
    const std::vector<Link> links = live_links();
    WritePair pair;
    if (!links.empty() && c.chance(30)) {
      pair = bind_relationship(c, c.pick(links));
      const std::string write = relationship_write(c);
      pair.plain += ' ' + write;
      pair.held += ' ' + write;
    } else {
      // Sometimes the two ends of a relationship, which its ends can then name.
      const Link* link = !links.empty() && c.chance(30) ? &c.pick(links) : nullptr;
      const std::int64_t from = link != nullptr ? link->from : c.pick(keys);
      const std::int64_t to = link != nullptr ? link->to : c.pick(keys);
      pair = bind_nodes(c, from, to, link);
      const std::string write = node_write(c, fresh_key, from == to);
      pair.plain += ' ' + write;
      pair.held += ' ' + write;
    }
    // Every other write with the row executor forced on both sides.
    plain_->force_row_executor(i % 2 == 1);
    held_->force_row_executor(i % 2 == 1);
    const auto plain_rows = execute(*plain_, pair.plain);
    const auto held_rows = execute(*held_, pair.held);
    succeeded += plain_rows.has_value();
    const std::string plain_text = describe(plain_rows);
    const std::string held_text = describe(held_rows);
    const auto plain_tables = testing::dump_tables(plain_->connection());
    const auto held_tables = testing::dump_tables(held_->connection());
    if (plain_text == held_text && plain_tables == held_tables) continue;
    // The table rows each side holds and the other does not, a few of each.
    std::string differences;
    auto only_in = [&](const std::vector<std::string>& one, const std::vector<std::string>& other,
                       std::string_view side) {
      int shown = 0;
      for (const std::string& line : one) {
        if (shown < 4 && std::find(other.begin(), other.end(), line) == other.end()) {
          differences += fmt::format("\n  only {}: {}", side, line);
          ++shown;
        }
      }
    };
    only_in(plain_tables, held_tables, "by MATCH");
    only_in(held_tables, plain_tables, "held");
    // Later writes would start from different graphs: the first difference is the one to see.
    FAIL() << "write " << i << "\nby MATCH: " << pair.plain << "\n  " << plain_text
           << "\nheld:     " << pair.held << "\n  " << held_text << "\ntable rows:" << differences;
  }
  // Most writes succeed, so the comparison is mostly of what was written.
  EXPECT_GT(succeeded, kWrites / 2);
}

}  // namespace
}  // namespace tessaryn
