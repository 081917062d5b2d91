// A pattern matched in one MATCH and the same pattern split over MATCH ... MATCH give the same
// rows (as multisets) on a generated graph with parallel relationships, self-loops and
// relationships stored both ways: the split form runs its second part for each row of the first,
// through the correlated operators. OPTIONAL MATCH after a filtered MATCH gives the rows it gives
// with the filter made before it by WITH.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db.h"
#include "executor/query_text.h"
#include "executor/random_graph.h"
#include "seeded_choices.h"
#include "storage/edge.h"
#include "storage/node.h"

namespace tessaryn::cypher {
namespace {

// Each row printed, the rows sorted: a multiset that ignores row order.
std::vector<std::string> rows_with(Database& db, const std::string& query) {
  const Params params{{"k", Value(1)}};
  auto rows = db.run_query(query, &params);
  EXPECT_TRUE(rows) << query << ": " << rows.error().to_string();
  std::vector<std::string> out;
  if (!rows) return out;
  for (const Row& row : *rows) out.push_back(tessaryn::testing::row_text(row));
  std::sort(out.begin(), out.end());
  return out;
}

class SplitMatchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto opened = Database::open_memory();
    ASSERT_TRUE(opened) << opened.error().to_string();
    db_ = std::move(*opened).release();
    sqlite::Connection& conn = db_->connection();
    ASSERT_TRUE(conn.execute_batch("BEGIN"));
    // 300 nodes; relationships of the types X, Y, Z, one in ten a self-loop, every tenth doubled
    // by a parallel one and every seventh answered by one stored the other way. Each
    // relationship's w is its own number.
    tessaryn::testing::RandomGraphShape shape;
    shape.nodes = 300;
    shape.relationships = 900;
    shape.seed = 7;
    shape.types = {"X", "Y", "Z"};
    shape.node_properties = [](std::int64_t i) {
      return PropertyMap{{"i", Value(i)}, {"k", Value(i % 2)}};
    };
    shape.relationship_properties = [](std::int64_t w) {
      return PropertyMap{{"w", Value(w)}, {"k", Value(w % 2)}};
    };
    tessaryn::testing::write_random_graph(conn, shape);
    ASSERT_TRUE(conn.execute_batch("COMMIT"));
  }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }

  static std::vector<std::string> rows_of(const std::string& query) {
    return rows_with(*db_, query);
  }

  // A statement in one MATCH and the same split into parts.
  struct Case {
    std::string one;
    std::string split;
  };

  // Expects each case's split form to give the rows of its one MATCH, on the pipeline the engine
  // chooses, then with the row executor forced, under the limits of a database opened as from
  // Python. Returns how many of those runs gave rows.
  static int expect_agree(const std::vector<Case>& cases) {
    int answered = 0;
    for (const bool row_executor : {false, true}) {
      db_->force_row_executor(row_executor);
      for (const Case& k : cases) {
        const std::vector<std::string> one = rows_of(k.one);
        answered += !one.empty();
        EXPECT_EQ(rows_of(k.split), one) << k.split << (row_executor ? " (row executor)" : "");
      }
    }
    db_->force_row_executor(false);
    return answered;
  }

  static Database* db_;
};

Database* SplitMatchTest::db_ = nullptr;

TEST_F(SplitMatchTest, OneMatchAndItsSplitAgree) {
  const std::string pair = " RETURN a.i AS a, r.w AS w, b.i AS b";
  const std::string chain = " RETURN a.i AS a, r.w AS r, b.i AS b, s.w AS s, c.i AS c";
  const std::string path =
      " RETURN [n IN nodes(p) | n.i] AS ns, [e IN relationships(p) | e.w] AS ws";
  std::vector<Case> cases = {
      {"MATCH (a:A)-[r:X]->(b)" + pair, "MATCH (a:A) MATCH (a)-[r:X]->(b)" + pair},
      {"MATCH (a:B)<-[r]-(b)" + pair, "MATCH (a:B) MATCH (a)<-[r]-(b)" + pair},
      {"MATCH (a:C)-[r:Y]-(b)" + pair, "MATCH (a:C) MATCH (a)-[r:Y]-(b)" + pair},
      // The target bound by the first MATCH.
      {"MATCH (a:A)-[r:Z]->(b:B)" + pair, "MATCH (b:B) MATCH (a:A)-[r:Z]->(b)" + pair},
      {"MATCH (a)-[r]-(b:C)" + pair, "MATCH (b:C) MATCH (a)-[r]-(b)" + pair},
      // The relationship bound by the first MATCH, matched again.
      {"MATCH (a)-[r:Y]->(b)" + pair, "MATCH ()-[r:Y]->() MATCH (a)-[r]->(b)" + pair},
      {"MATCH (a)-[r:X]-(b)" + pair, "MATCH ()-[r:X]->() MATCH (a)-[r]-(b)" + pair},
      // A relationship or a node held as a value, matched again: that one entity, of its
      // parallel ones too.
      {"MATCH (a)-[r:Y]->(b)" + pair,
       "MATCH ()-[r:Y]->() WITH [r][0] AS r MATCH (a)-[r]->(b)" + pair},
      {"MATCH (a)-[r:X]-(b)" + pair,
       "MATCH ()-[x:X]->() WITH [x][0] AS r MATCH (a)-[r]-(b)" + pair},
      {"MATCH (a:A)-[r:Z]->(b:B)" + pair,
       "MATCH (b:B) WITH [b][0] AS b MATCH (a:A)-[r:Z]->(b)" + pair},
      {"MATCH (a:A)-[r:X]->(b)-[s:Y]->(c)" + chain,
       "MATCH (a:A)-[r:X]->(b) MATCH (b)-[s:Y]->(c)" + chain},
      {"MATCH (a:B)-[r:X]-(b)<-[s:Z]-(c)" + chain,
       "MATCH (a:B)-[r:X]-(b) MATCH (c)-[s:Z]->(b)" + chain},
      // Two patterns of one MATCH joined on b keep one relationship from matching twice, as one
      // chain does.
      {"MATCH (a:A)-[r:X]-(b)-[s:X]-(c)" + chain, "MATCH (a:A)-[r:X]-(b), (b)-[s:X]-(c)" + chain},
      {"MATCH (a:C)-[r:Y*1..2]->(b) RETURN a.i AS a, [e IN r | e.w] AS ws, b.i AS b",
       "MATCH (a:C) MATCH (a)-[r:Y*1..2]->(b) RETURN a.i AS a, [e IN r | e.w] AS ws, b.i AS b"},
      {"MATCH (a:A)-[r:Z*1..2 {k: $k}]-(b) RETURN a.i AS a, [e IN r | e.w] AS ws, b.i AS b",
       "MATCH (a:A) MATCH (a)-[r:Z*1..2 {k: $k}]-(b) RETURN a.i AS a, [e IN r | e.w] AS ws, "
       "b.i AS b"},
      {"MATCH p = (a:A)<-[:Y*1..2]-(x)" + path, "MATCH (a:A) MATCH p = (a)<-[:Y*1..2]-(x)" + path},
      {"MATCH p = (a:B)-[:X*2..2]-(x)" + path, "MATCH (a:B) MATCH p = (a)-[:X*2..2]-(x)" + path},
      {"MATCH p = (a:C)-[:X]->(b)<-[:Z]-(c)" + path,
       "MATCH (a:C) MATCH p = (a)-[:X]->(b)<-[:Z]-(c)" + path},
      {"MATCH p = shortestPath((a:A {i: 0})-[:X*..6]-(b:C {i: 2}))" + path,
       "MATCH (a:A {i: 0}), (b:C {i: 2}) MATCH p = shortestPath((a)-[:X*..6]-(b))" + path},
  };
  // A fixed and a variable-length relationship, in one pattern and split: generated over both
  // orders and the directions, with types apart so that no relationship could match twice (one
  // MATCH keeps its relationships unique, MATCH ... MATCH does not). A walk of the fixed
  // relationship's own type is compared between one chain and two patterns of one MATCH, which
  // keep relationships unique alike.
  const std::string mixed = " RETURN a.i AS a, r.w AS r, b.i AS b, [e IN s | e.w] AS s, c.i AS c";
  for (const char* walk : {"[s:Y*1..2]", "[s:Y*0..1]", "[s:Y|Z*2..2]"}) {
    for (const char* hop : {"-[r:X]->", "<-[r:X]-", "-[r:X]-"}) {
      const std::string fixed_first = std::string("(a:A)") + hop + "(b)-" + walk + "->(c)";
      cases.push_back(
          {"MATCH " + fixed_first + mixed,
           std::string("MATCH (a:A)") + hop + "(b) MATCH (b)-" + walk + "->(c)" + mixed});
      cases.push_back(
          {std::string("MATCH (c:B)<-") + walk + "-(b)" + hop + "(a)" + mixed,
           std::string("MATCH (c:B)<-") + walk + "-(b) MATCH (b)" + hop + "(a)" + mixed});
    }
  }
  for (const char* walk : {"[s:X*1..2]", "[s:X*0..2]"}) {
    cases.push_back({std::string("MATCH (a:C)-[r:X]-(b)-") + walk + "-(c)" + mixed,
                     std::string("MATCH (a:C)-[r:X]-(b), (b)-") + walk + "-(c)" + mixed});
    cases.push_back({std::string("MATCH (a:C)-[r:X]-(b)-") + walk + "-(c)" + mixed,
                     std::string("MATCH (b)-") + walk + "-(c), (a:C)-[r:X]-(b)" + mixed});
  }
  // OPTIONAL MATCH after a filtered MATCH: the filter is planned above the optional join, where
  // it drops a left row before the optional side runs for it, and below it after WITH.
  const std::string optional = " RETURN a.i AS a, c.i AS c, r.w AS w, b.i AS b";
  for (const char* first : {"MATCH (a:A)-[s:Y]->(c)", "MATCH (a:B), (c:C {i: 2})"}) {
    for (const char* where : {"a.k = 1", "a.i < 60 AND c.k = 0", "a.i % 3 = 0 OR c.i < a.i",
                              "a.missing IS NULL AND a.i > 250"}) {
      for (const char* second : {"(a)-[r:X]->(b)", "(a)-[r]-(b) WHERE b.k = 1 OR r.w % 2 = 0",
                                 "(c)<-[r:Z]-(b) WHERE b.i > a.i"}) {
        const std::string tail = std::string(" OPTIONAL MATCH ") + second + optional;
        cases.push_back({std::string(first) + " WHERE " + where + tail,
                         std::string(first) + " WHERE " + where + " WITH a, c" + tail});
      }
    }
  }
  // Every case matches something.
  EXPECT_EQ(expect_agree(cases), 2 * static_cast<int>(cases.size()));
}

// A WHERE on one MATCH of several patterns, or over a hop, and the same conditions each written
// where its variables are bound in the split form: generated conditions that read one node, a
// relationship, or two nodes, some with arithmetic, in any order; the one MATCH tests each
// condition below its Filter where it can, the split form runs its parts one after the other.
TEST_F(SplitMatchTest, FilteredJoinsAndTheirSplitFormsAgree) {
  const std::string pair = " RETURN a.i AS a, r.w AS w, b.i AS b";
  tessaryn::testing::Choices c(0xf117'e25);
  auto one_sided = [&c](const std::string& v) {
    switch (c.below(7)) {
      case 0:
        return v + ".k = " + std::to_string(c.below(2));
      case 1:
        return v + ".i % 7 = " + std::to_string(c.below(7));
      case 2:
        return v + ".i IN [3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 60, 61, 62, 63, 64]";
      case 3:
        return std::string(c.chance(50) ? "NOT " : "") + v + ":" +
               c.pick(std::vector<std::string>{"A", "B", "C"});
      case 4:
        return v + ".k = $k";
      default:
        return v + ".i " + c.pick(std::vector<std::string>{"<", ">=", "<>"}) + " " +
               std::to_string(c.below(300));
    }
  };
  auto two_sided = [&c](const std::string& a, const std::string& b) {
    switch (c.below(4)) {
      case 0:
        return a + ".k = " + b + ".k";
      case 1:
        return a + ".i + " + b + ".i < " + std::to_string(100 + c.below(200));
      case 2:
        return "(" + a + ".k <> " + b + ".k OR " + a + ".i < " + b + ".i)";
      default:
        return a + ".i < " + b + ".i";
    }
  };
  // The conjuncts in a random order.
  auto conjunction = [&c](std::vector<std::string> parts) {
    for (std::size_t i = parts.size(); i > 1; --i) std::swap(parts[i - 1], parts[c.below(i)]);
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : " AND ") + part;
    return text;
  };
  auto label = [&c] { return c.pick(std::vector<std::string>{":A", ":B", ":C", ""}); };
  std::vector<Case> cases;
  for (int i = 0; i < 12; ++i) {
    const std::string la = label();
    const std::string lb = label();
    const std::string pa = one_sided("a");
    const std::string pb = one_sided("b");
    const std::string pab = two_sided("a", "b");
    const std::string back = " RETURN a.i AS a, b.i AS b";
    cases.push_back(
        {"MATCH (a" + la + "), (b" + lb + ") WHERE " + conjunction({pa, pb, pab}) + back,
         "MATCH (a" + la + ") WHERE " + pa + " MATCH (b" + lb + ") WHERE " + pb + " AND " + pab +
             back});
  }
  for (int i = 0; i < 12; ++i) {
    const std::string la = label();
    const std::string pa = one_sided("a");
    const std::string pb = one_sided("b");
    const std::string pr = c.chance(50) ? "r.k = 1" : "r.w > " + std::to_string(c.below(900));
    const std::string type = c.pick(std::vector<std::string>{":X", ":Y", ""});
    const std::string hop =
        c.pick(std::vector<std::string>{"-[r" + type + "]->", "<-[r" + type + "]-"});
    cases.push_back({"MATCH (a" + la + ")" + hop + "(b) WHERE " + conjunction({pa, pb, pr}) + pair,
                     "MATCH (a" + la + ") WHERE " + pa + " MATCH (a)" + hop + "(b) WHERE " + pb +
                         " AND " + pr + pair});
  }
  for (int i = 0; i < 12; ++i) {
    const std::string lc = label();
    const std::string pa = one_sided("a");
    const std::string pb = one_sided("b");
    const std::string pc = one_sided("c");
    const std::string pbc = two_sided("b", "c");
    const std::string back = " RETURN a.i AS a, r.w AS w, b.i AS b, c.i AS c";
    cases.push_back(
        {"MATCH (a:A)-[r:X]->(b), (c" + lc + ") WHERE " + conjunction({pa, pb, pc, pbc}) + back,
         "MATCH (a:A) WHERE " + pa + " MATCH (a)-[r:X]->(b) WHERE " + pb + " MATCH (c" + lc +
             ") WHERE " + pc + " AND " + pbc + back});
  }
  // Most conditions leave rows to compare.
  EXPECT_GT(expect_agree(cases), static_cast<int>(cases.size()));
}

// A MATCH and its split form with, between the parts, names passed on by WITH *, label tests of
// the nodes held in lists, or a WITH whose WHERE filters the rows its LIMIT keeps (spelled out
// in the one-MATCH form as a WITH of its own after the cut).
TEST_F(SplitMatchTest, ScopesLabelsAndCutsAgreeAcrossASplit) {
  tessaryn::testing::Choices c(0x5c0b'e5);
  auto label = [&c] { return c.pick(std::vector<std::string>{"A", "B", "C"}); };
  auto condition = [&c](const std::string& v) {
    switch (c.below(3)) {
      case 0:
        return v + ".k = " + std::to_string(c.below(2));
      case 1:
        return v + ".i % 5 = " + std::to_string(c.below(5));
      default:
        return v + ".i < " + std::to_string(c.below(300));
    }
  };
  const std::string pair = " RETURN a.i AS a, r.w AS w, b.i AS b";
  std::vector<Case> cases;
  for (int i = 0; i < 8; ++i) {
    const std::string la = label();
    const std::string type = c.pick(std::vector<std::string>{":X", ":Y", ""});
    const std::string pa = condition("a");
    const std::string pb = condition("b");
    const std::string stars = c.pick(std::vector<std::string>{" WITH *", " WITH a, a.k AS k WITH *",
                                                              " WITH *, a.i AS j WITH * WITH *"});
    cases.push_back({"MATCH (a:" + la + ")-[r" + type + "]->(b) WHERE " + pa + " AND " + pb + pair,
                     "MATCH (a:" + la + ")" + stars + " WHERE " + pa + " MATCH (a)-[r" + type +
                         "]->(b) WHERE " + pb + pair});
  }
  for (int i = 0; i < 8; ++i) {
    const std::string la = label();
    const std::string lb = label();
    const std::string type = c.pick(std::vector<std::string>{":X", ":Z", ""});
    cases.push_back({"MATCH (a)-[r" + type + "]->(b) WHERE a:" + la + " AND b:" + lb + pair,
                     "MATCH (a) WHERE all(x IN [a] WHERE x:" + la + ") MATCH (a)-[r" + type +
                         "]->(b) WITH a, r, b, [x IN [b, null] WHERE x:" + lb +
                         "] AS l WHERE size(l) > 0" + pair});
  }
  for (int i = 0; i < 8; ++i) {
    const std::string la = label();
    const std::string cut = " ORDER BY a.i" + std::string(c.chance(50) ? " DESC" : "") +
                            (c.chance(50) ? " SKIP " + std::to_string(c.below(20)) : "") +
                            " LIMIT " + std::to_string(5 + c.below(60));
    const std::string pa = condition("a");
    const std::string second = " MATCH (a)-[r]->(b)" + pair;
    cases.push_back({"MATCH (a:" + la + ") WITH a" + cut + " WITH a WHERE " + pa + second,
                     "MATCH (a:" + la + ") WITH a" + cut + " WHERE " + pa + second});
  }
  // Most cases leave rows to compare.
  EXPECT_GT(expect_agree(cases), static_cast<int>(cases.size()));
}

// A node found by equalities and text tests that read the nodes matched before it: in one MATCH
// with a WHERE over both, and split, the second part a MATCH (or a pattern of the same MATCH) whose
// inline properties or WHERE read the first's. With single, composite and full-text indexes the
// split form looks the node up once per row of the first part, by a prefix of a composite index
// that some nodes lack the rest of, by a text that the first part gives; every form gives the
// rows that the one MATCH gives without any index.
TEST(SplitMatchLookups, LookupsReadingTheFirstPartAgreeWithoutIndexes) {
  auto opened = Database::open_memory();
  ASSERT_TRUE(opened) << opened.error().to_string();
  Database& db = **opened;
  sqlite::Connection& conn = db.connection();
  ASSERT_TRUE(conn.execute_batch("BEGIN"));
  // Texts whose lower case depends on what stands around a letter, and prefixes of them.
  static const std::vector<std::string> texts{"xΣ",   "xΣb",  "xΣ.b",   "a..Σ", "ΣΣΣb",
                                              "ABCΣ", "abcς", "Straße", "İx",   "abab"};
  static const std::vector<std::string> parts{"Σ", "xΣ", "..Σ", "ab", "AB", "ß", "abc", "x"};
  tessaryn::testing::RandomGraphShape shape;
  shape.nodes = 240;
  shape.relationships = 500;
  shape.seed = 11;
  shape.types = {"X", "Y"};
  // Every node has i and k; one in five lacks j, one in four lacks the text t.
  shape.node_properties = [](std::int64_t i) {
    PropertyMap properties{{"i", Value(i)}, {"k", Value(i % 2)}};
    if (i % 5 != 0) properties.insert("j", Value(i % 7));
    if (i % 4 != 0)
      properties.insert("t", Value(texts[static_cast<std::size_t>(i) % texts.size()]));
    properties.insert("p", Value(parts[static_cast<std::size_t>(i) % parts.size()]));
    return properties;
  };
  shape.relationship_properties = [](std::int64_t w) { return PropertyMap{{"w", Value(w)}}; };
  tessaryn::testing::write_random_graph(conn, shape);
  ASSERT_TRUE(conn.execute_batch("COMMIT"));

  tessaryn::testing::Choices c(0x100c'5b11);
  auto value = [&c](const std::string& key) {
    switch (c.below(4)) {
      case 0:
        return "a." + c.pick(std::vector<std::string>{"k", "j", "i % 7"});
      case 1:
        return key == "k" ? std::string("$k") : "a.k + " + std::to_string(c.below(3));
      default:
        return std::to_string(c.below(key == "i" ? 240 : 7));
    }
  };
  auto text_test = [&c]() {
    const std::string op = c.pick(std::vector<std::string>{"CONTAINS", "STARTS WITH", "ENDS WITH"});
    const std::string term =
        c.chance(60) ? "a.p"
                     : "'" + c.pick(std::vector<std::string>{"Σ", "..Σ", "xΣ.", "ABC"}) + "'";
    if (c.chance(30)) return "toLower(b.t) " + op + " toLower(" + term + ")";
    return "b.t " + op + " " + term;
  };
  struct Case {
    std::string one;
    std::vector<std::string> split;
  };
  std::vector<Case> cases;
  for (int n = 0; n < 45; ++n) {
    const std::string first = c.pick(std::vector<std::string>{
        "(a:A)", "(a:B)", "(a:C)", "(a:A)-[r:X]->(d)", "(a)-[r:Y]->(d:B)"});
    const std::string label = c.pick(std::vector<std::string>{":B", ":C"});
    // Equalities on b, each a key or a test of the lookup's node, and the other tests.
    std::vector<std::pair<std::string, std::string>> keys;
    for (const std::string_view key : {"k", "j", "i"}) {
      if (c.chance(key == "i" ? 15 : 60)) keys.emplace_back(key, value(std::string(key)));
    }
    std::vector<std::string> others;
    if (c.chance(45)) others.push_back(text_test());
    if (c.chance(30)) others.push_back("b.i < a.i + " + std::to_string(c.below(200)));
    if (keys.empty() && others.empty()) keys.emplace_back("k", value("k"));
    std::string inline_keys;
    std::string all;
    for (const auto& [key, v] : keys) {
      inline_keys += (inline_keys.empty() ? "" : ", ") + key + ": " + v;
      all += std::string(all.empty() ? "" : " AND ") + "b." + key + " = " + v;
    }
    std::string rest;
    for (const std::string& other : others) {
      rest += (rest.empty() ? "" : " AND ") + other;
      all += (all.empty() ? "" : " AND ") + other;
    }
    const std::string back = " RETURN a.i AS a, b.i AS b";
    const std::string node =
        "(b" + label + (inline_keys.empty() ? "" : " {" + inline_keys + "}") + ")";
    const std::string where_rest = rest.empty() ? "" : " WHERE " + rest;
    cases.push_back({"MATCH " + first + ", (b" + label + ") WHERE " + all + back,
                     {"MATCH " + first + " MATCH (b" + label + ") WHERE " + all + back,
                      "MATCH " + first + " MATCH " + node + where_rest + back,
                      "MATCH " + first + ", " + node + where_rest + back,
                      "MATCH " + node + ", " + first + where_rest + back}});
  }
  auto run_all = [&](bool row_executor) {
    db.force_row_executor(row_executor);
    std::vector<std::vector<std::vector<std::string>>> out;
    for (const Case& k : cases) {
      auto& forms = out.emplace_back();
      forms.push_back(rows_with(db, k.one));
      for (const std::string& split : k.split) forms.push_back(rows_with(db, split));
    }
    return out;
  };
  db.force_row_executor(true);
  std::vector<std::vector<std::string>> expected;
  int answered = 0;
  for (const Case& k : cases) {
    expected.push_back(rows_with(db, k.one));
    answered += !expected.back().empty();
  }
  ASSERT_TRUE(db.begin_write());
  ASSERT_TRUE(db.create_composite_index("B", {"k", "j"}));
  ASSERT_TRUE(db.create_composite_index("C", {"j", "i"}));
  ASSERT_TRUE(db.create_index("C", "k"));
  ASSERT_TRUE(db.create_fulltext_index("B", "t"));
  ASSERT_TRUE(db.create_fulltext_index_ci("C", "t"));
  ASSERT_TRUE(db.commit());
  for (const bool row_executor : {false, true}) {
    const auto answers = run_all(row_executor);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      EXPECT_EQ(answers[i][0], expected[i])
          << cases[i].one << (row_executor ? " (row executor)" : "");
      for (std::size_t f = 0; f < cases[i].split.size(); ++f) {
        EXPECT_EQ(answers[i][f + 1], expected[i])
            << cases[i].split[f] << (row_executor ? " (row executor)" : "");
      }
    }
  }
  // Most cases leave rows to compare.
  EXPECT_GT(answered, static_cast<int>(cases.size()) / 2);
}

// `IN` tests over indexed properties, in one MATCH and split: the one MATCH looks up a list that
// reads no row in an index, the split form's join looks up each left row's list element by
// element on its right side, with an equality a composite index takes first; each form gives the
// rows it gives before the indexes exist.
TEST_F(SplitMatchTest, InListsOverIndexesAndTheirSplitFormsAgree) {
  tessaryn::testing::Choices c(0x1157'5b1);
  // Numbers of both kinds, mostly those of the label's nodes (i % 3 is 0 for A, 1 for B, 2 for
  // C), Nulls, a duplicate, values of other kinds; read from `of` when given.
  auto list = [&c](const std::string& of, int label) {
    std::vector<std::string> elements;
    for (std::size_t i = 1 + c.below(10); i > 0; --i) {
      const std::string number =
          std::to_string(c.chance(80) ? 3 * c.below(100) + label : c.below(300));
      switch (c.below(of.empty() ? 6 : 9)) {
        case 0:
          elements.push_back(number + ".0");
          break;
        case 1:
          elements.push_back(c.pick(std::vector<std::string>{"null", "'1'", "[1]", "true"}));
          break;
        case 6:
          elements.push_back(of + ".i + " + std::to_string(1 + 3 * c.below(3)));
          break;
        case 7:
          elements.push_back(of + ".i * 2.0");
          break;
        case 8:
          elements.push_back(of + ".k");
          break;
        default:
          elements.push_back(number);
      }
    }
    if (c.chance(30)) elements.push_back(elements.front());
    std::string text = "[";
    for (const std::string& element : elements) text += (text.size() > 1 ? ", " : "") + element;
    return text + "]";
  };
  std::vector<Case> cases;
  const std::string back = " RETURN a.i AS a, b.i AS b";
  for (int i = 0; i < 16; ++i) {
    const std::string la = list("", 0);
    const std::string lb = list(c.chance(60) ? "a" : "", 1);
    const std::string pb = "b.i IN " + lb +
                           (c.chance(50)   ? ""
                            : c.chance(50) ? " AND b.k = a.k"
                                           : " AND b.k = $k");
    cases.push_back({"MATCH (a:A), (b:B) WHERE a.i IN " + la + " AND " + pb + back,
                     "MATCH (a:A) WHERE a.i IN " + la + " MATCH (b:B) WHERE " + pb + back});
  }
  for (int i = 0; i < 8; ++i) {
    const std::string la = list("", 2);
    const std::string lb = list("a", static_cast<int>(c.below(3)));
    cases.push_back(
        {"MATCH (a:C)-[r:X]->(b) WHERE a.i IN " + la + " AND b.i IN " + lb + back,
         "MATCH (a:C) WHERE a.i IN " + la + " MATCH (a)-[r:X]->(b) WHERE b.i IN " + lb + back});
  }
  auto answers = [&] {
    std::vector<std::vector<std::string>> out;
    for (const bool row_executor : {false, true}) {
      db_->force_row_executor(row_executor);
      for (const Case& k : cases) {
        out.push_back(rows_of(k.one));
        out.push_back(rows_of(k.split));
      }
    }
    db_->force_row_executor(false);
    return out;
  };
  const std::vector<std::vector<std::string>> without = answers();
  const char* const indexes[] = {":A(i)", ":B(i)", ":B(k, i)", ":C(i)"};
  for (const char* index : indexes) {
    ASSERT_TRUE(db_->run_query(std::string("CREATE INDEX ON ") + index, nullptr));
  }
  const std::vector<std::vector<std::string>> with = answers();
  for (const char* index : indexes) {
    ASSERT_TRUE(db_->run_query(std::string("DROP INDEX ON ") + index, nullptr));
  }
  int answered = 0;
  for (std::size_t i = 0; i < without.size(); i += 2) {
    const Case& k = cases[i / 2 % cases.size()];
    answered += !without[i].empty();
    EXPECT_EQ(without[i + 1], without[i]) << k.split;
    EXPECT_EQ(with[i], without[i]) << k.one << " (over the indexes)";
    EXPECT_EQ(with[i + 1], without[i]) << k.split << " (over the indexes)";
  }
  // Most lists leave rows to compare.
  EXPECT_GT(answered, static_cast<int>(cases.size()));
}

// A pattern from an unbound node to one that an earlier MATCH binds, in a later MATCH, OPTIONAL
// MATCH or a pattern comprehension, runs from the bound node: it gives the rows of the same pattern
// in one MATCH, which starts from its first node. Generated patterns of one to three
// relationships, a walk among them at times, with labels and properties on the unbound nodes,
// relationship variables and named paths, whose lists keep the pattern's order.
TEST_F(SplitMatchTest, RightAnchoredPatternsGiveTheRowsOfOneMatch) {
  tessaryn::testing::Choices c(0xb0a7'd5e5);
  const std::vector<std::string> hops{"-[{}:X]->", "<-[{}:Y]-", "-[{}]-", "-[{}:Z {k: 1}]->"};
  const std::vector<std::string> walks{"-[{}:X*1..2]->", "<-[{}*0..1]-", "-[{}:Y|Z*2]-"};
  const std::vector<std::string> unbound{"()", "(:A)", "(:B {k: 1})", "(:C)"};
  std::vector<Case> cases;
  for (int i = 0; i < 60; ++i) {
    const std::size_t length = 1 + c.below(3);
    const std::size_t walk = c.chance(60) ? c.below(length) : length;
    std::string pattern = c.pick(std::vector<std::string>{"(a)", "(a:A)", "(a {k: $k})"});
    std::string items = "a.i AS a";
    std::string values = "a.i";
    for (std::size_t h = 0; h < length; ++h) {
      std::string hop = c.pick(h == walk ? walks : hops);
      std::string name = "r";
      name += std::to_string(h);
      const bool named = c.chance(50);
      hop.replace(hop.find("{}"), 2, named ? name : "");
      if (named) {
        const std::string value = h == walk ? "[e IN " + name + " | e.w]" : name + ".w";
        items += ", " + value + " AS " + name;
        values += ", " + value;
      }
      pattern += hop + (h + 1 == length ? "(b)" : c.pick(unbound));
    }
    const bool path = c.chance(40);
    if (path) {
      pattern = "p = " + pattern;
      items += ", [n IN nodes(p) | n.i] AS ns, [e IN relationships(p) | e.w] AS ws";
      values += ", [n IN nodes(p) | n.i], [e IN relationships(p) | e.w]";
    }
    const std::string label = c.pick(std::vector<std::string>{"A", "B", "C"});
    const std::string bound = "(b:" + label + ")";
    std::string one = pattern;
    one.replace(one.rfind("(b)"), 3, bound);
    const std::string back = " RETURN b.i AS b, " + items;
    cases.push_back({"MATCH " + one + back, "MATCH " + bound + " MATCH " + pattern + back});
    cases.push_back({"MATCH " + one + back, "MATCH " + bound + " OPTIONAL MATCH " + pattern +
                                                " WITH * WHERE a IS NOT NULL" + back});
    cases.push_back({"MATCH " + one + " RETURN b.i AS b, [" + values + "] AS m",
                     "MATCH " + bound + " UNWIND [" + pattern + " | [" + values +
                         "]] AS m RETURN b.i AS b, m"});
  }
  // Most patterns match somewhere.
  EXPECT_GT(expect_agree(cases), static_cast<int>(cases.size()));
}

// Patterns of one MATCH whose inline properties read each other's variables, in either order,
// give the rows of the same tests written in a WHERE: the pattern placed first tests what it reads
// of the later one over their join, a variable-length relationship's properties for each of its
// relationships.
TEST_F(SplitMatchTest, PatternsReadingEachOtherGiveTheRowsOfTheirWhere) {
  tessaryn::testing::Choices c(0x7ead'0c1e);
  struct Part {
    std::string inline_form;  // the pattern with the properties that read the other one
    std::string plain;        // the pattern without them
    std::string test;         // what they test, written in a WHERE
  };
  // A relationship `name` that reads `value` for its property `key`, of one hop or several, with
  // or without its name in the inline form.
  auto hop = [&c](const std::string& name, const std::string& key, const std::string& value) {
    const std::string type = c.pick(std::vector<std::string>{":X", ":Y", ":X|Z", ""});
    const std::string bounds = c.pick(std::vector<std::string>{"*1..2", "*0..2", "*2", ""});
    const bool named = c.chance(50);
    const std::string test = bounds.empty()
                                 ? name + "." + key + " = " + value
                                 : "all(h IN " + name + " WHERE h." + key + " = " + value + ")";
    return Part{"-[" + (named ? name : "") + type + bounds + " {" + key + ": " + value + "}]->",
                "-[" + name + type + bounds + "]->", test};
  };
  std::vector<std::pair<std::string, std::vector<std::string>>> cases;
  for (int i = 0; i < 40; ++i) {
    // The first reads b in its relationship (b's k, or less often b's number, which one
    // relationship in a hundred meets), or in its end node. Its start is one of a few nodes of
    // many two-hop paths, which keeps the joins small.
    const bool by_number = c.chance(25);
    const Part first = c.chance(75) ? hop("r", by_number ? "w" : "k", by_number ? "b.i" : "b.k")
                                    : Part{"-[r:X]->(d {k: b.k})", "-[r:X]->(d)", "d.k = b.k"};
    const std::string a = c.pick(std::vector<std::string>{"(a:A {i: 66})", "(a:A {i: 189})",
                                                          "(a:A {i: 198})", "(a:A {i: 291})"});
    const bool first_hop = first.inline_form.back() == '>';
    const std::string first_inline = a + first.inline_form + (first_hop ? "(d)" : "");
    const std::string first_plain = a + first.plain + (first_hop ? "(d)" : "");
    std::string second_inline = "(b:B {k: a.k})";
    std::string second_plain = "(b:B)";
    std::string tests = first.test + " AND b.k = a.k";
    if (c.chance(60)) {
      const Part second = hop("s", "k", "a.k");
      second_inline += second.inline_form + "(e)";
      second_plain += second.plain + "(e)";
      tests += " AND " + second.test;
    }
    const std::string back = " RETURN count(*) AS c, sum(a.i + 7 * d.i + 13 * b.i) AS s";
    cases.push_back({"MATCH " + first_plain + ", " + second_plain + " WHERE " + tests + back,
                     {"MATCH " + first_inline + ", " + second_inline + back,
                      "MATCH " + second_inline + ", " + first_inline + back}});
  }
  int answered = 0;
  for (const bool row_executor : {false, true}) {
    db_->force_row_executor(row_executor);
    for (const auto& [one, forms] : cases) {
      const std::vector<std::string> expected = rows_of(one);
      answered += expected != rows_of("RETURN 0 AS c, 0 AS s");
      for (const std::string& form : forms) {
        EXPECT_EQ(rows_of(form), expected) << form << (row_executor ? " (row executor)" : "");
      }
    }
  }
  db_->force_row_executor(false);
  // Most statements match somewhere.
  EXPECT_GT(answered, static_cast<int>(cases.size()));
}

}  // namespace
}  // namespace tessaryn::cypher
