// A label scanned once per input row, against the same test run once per key: a MATCH after
// UNWIND tests each node of the label against its row's key as the join goes, and MERGE after
// UNWIND reads the label a part at a time. Seeded over a label where some nodes lack the
// property and values are Null inside lists, of mixed types, NaN and both zeros; the rows, their
// order and the first error must be those of the statements run key by key, on either pipeline,
// and a MERGE must leave the same bytes stored.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db.h"
#include "encoding/value_codec.h"
#include "executor/query_text.h"
#include "seeded_choices.h"
#include "storage/node.h"
#include "storage/table_dump.h"

namespace tessaryn {
namespace {

using tessaryn::testing::Choices;
using tessaryn::testing::execute;
using tessaryn::testing::rows_text;

// Values as Cypher literals: each kind `=` compares across, and those it never finds.
const std::vector<std::string> kValues{"1",
                                       "1.0",
                                       "2",
                                       "-0.0",
                                       "0",
                                       "0.0 / 0.0",
                                       "'a'",
                                       "'1'",
                                       "[1, 2]",
                                       "[1.0, 2]",
                                       "[null]",
                                       "[1, null]",
                                       "true",
                                       "2.5",
                                       "[[1], 'b']",
                                       "null",
                                       "9007199254740993",
                                       "9007199254740992.0",
                                       "date('2020-01-01')",
                                       "[date('2020-01-01')]"};

// The statement's answer as text, or its error.
std::string answer(Database& db, const std::string& text, const cypher::Params* params = nullptr) {
  return rows_text(execute(db, text, params));
}

// The graph: nodes of :L with a value from the table or without the property, a few :M with
// values too, the labels interleaved so that a scan of :L steps over the others; a relationship
// from each node to the next.
void seed(Database& db, Choices& c) {
  for (int i = 0; i < 40; ++i) {
    const std::string label = c.chance(20) ? "M" : "L";
    const std::string value = c.pick(kValues);
    // r runs through its values out of step with the nodes' order.
    const std::string q = std::to_string(i) + ", r: " + std::to_string(i * 7 % 10);
    const std::string text = c.chance(15) || value == "null"
                                 ? "CREATE (:" + label + " {q: " + q + "})"
                                 : "CREATE (:" + label + " {p: " + value + ", q: " + q + "})";
    ASSERT_TRUE(execute(db, text).has_value()) << text;
  }
  // Each node to the next one made.
  const std::string linked = "MATCH (a), (b) WHERE b.q = a.q + 1 CREATE (a)-[:T]->(b)";
  ASSERT_TRUE(execute(db, linked).has_value()) << linked;
}

class CorrelatedScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::open_memory();
    ASSERT_TRUE(opened.has_value());
    db_ = std::move(*opened);
  }
  std::unique_ptr<Database> db_;
};

// Which indexes serve :L where the joins run: none, one on p, or one on (p, r), which a lookup
// of p alone uses for its first property.
enum class Indexes { None, OnP, OnPR };

// The joins run on one database, each statement they are compared with runs alone on another
// that holds the same graph without an index, so that the rows a join finds by an index are
// checked against those the scan keeps.
class IndexedScanTest : public CorrelatedScanTest, public ::testing::WithParamInterface<Indexes> {
 protected:
  void SetUp() override {
    CorrelatedScanTest::SetUp();
    auto opened = Database::open_memory();
    ASSERT_TRUE(opened.has_value());
    plain_ = std::move(*opened);
    if (GetParam() == Indexes::None) return;
    ASSERT_TRUE(db_->begin_write().has_value());
    const auto made = GetParam() == Indexes::OnP ? db_->create_index("L", "p")
                                                 : db_->create_composite_index("L", {"p", "r"});
    ASSERT_TRUE(made.has_value()) << made.error().to_string();
    ASSERT_TRUE(db_->commit().has_value());
  }
  void seed_both(Choices& c) {
    Choices same = c;
    seed(*db_, c);
    seed(*plain_, same);
  }
  void execute_both(const std::string& text) {
    ASSERT_TRUE(execute(*db_, text).has_value()) << text;
    ASSERT_TRUE(execute(*plain_, text).has_value()) << text;
  }
  void force_row_executor(bool row_executor) {
    db_->force_row_executor(row_executor);
    plain_->force_row_executor(row_executor);
  }
  std::unique_ptr<Database> plain_;
};

INSTANTIATE_TEST_SUITE_P(Indexes, IndexedScanTest,
                         ::testing::Values(Indexes::None, Indexes::OnP, Indexes::OnPR));

// The tests of a node against the key `k`: equality, an order that mixed types leave Null, and
// one that fails on a property that is not a map.
const std::vector<std::string> kTests{"n.p = {k}", "n.p >= {k} AND n.q % 3 <> 0", "NOT n.p = {k}",
                                      "n.p.x = {k}"};

std::string with_key(std::string test, const std::string& key, std::string_view mark = "{k}") {
  for (std::size_t at = test.find(mark); at != std::string::npos; at = test.find(mark, at)) {
    test.replace(at, mark.size(), key);
    at += key.size();
  }
  return test;
}

TEST_P(IndexedScanTest, EachInputRowFindsWhatItsKeyFindsAlone) {
  Choices c(0xc022'5ca1);
  seed_both(c);
  for (int round = 0; round < 24; ++round) {
    std::vector<std::string> keys;
    for (std::size_t i = 1 + c.below(6); i > 0; --i) keys.push_back(c.pick(kValues));
    std::string list;
    for (const std::string& key : keys) list += (list.empty() ? "" : ", ") + key;
    const std::string& test = c.pick(kTests);
    const std::string joined = "UNWIND [" + list + "] AS key WITH key MATCH (n:L) WHERE " +
                               with_key(test, "key") + " RETURN id(n) AS id, n.p AS p, n.q AS q";
    for (const bool row_executor : {false, true}) {
      force_row_executor(row_executor);
      std::string expected;
      for (const std::string& key : keys) {
        const std::string alone =
            "MATCH (n:L) WHERE " + with_key(test, key) + " RETURN id(n) AS id, n.p AS p, n.q AS q";
        const std::string part = answer(*plain_, alone);
        // The statement alone over the index (a literal key is looked up in it) finds the same.
        EXPECT_EQ(answer(*db_, alone), part) << alone;
        if (part.starts_with("error: ")) {
          expected = part;
          break;
        }
        expected += part;
      }
      EXPECT_EQ(answer(*db_, joined), expected)
          << joined << (row_executor ? " (row executor)" : " (slot pipeline)");
      const std::string counted = "UNWIND [" + list + "] AS key WITH key MATCH (n:L) WHERE " +
                                  with_key(test, "key") + " RETURN count(*) AS c";
      const auto count = execute(*db_, counted);
      if (!expected.starts_with("error: ")) {
        ASSERT_TRUE(count.has_value()) << counted;
        EXPECT_EQ(rows_text(count),
                  "c=" + std::to_string(std::count(expected.begin(), expected.end(), ';')) + " ; ")
            << counted;
      }
    }
  }
}

TEST_P(IndexedScanTest, EachShapeOfTheJoinFindsWhatItsRowFindsAlone) {
  Choices c(0x5ea2'c40e);
  seed_both(c);
  // `{t}`: a test from the table, over the key. The comma forms look up both sides per row.
  const std::vector<std::string> shapes{"MATCH (n:L) WHERE {t}",
                                        "OPTIONAL MATCH (n:L) WHERE {t}",
                                        "MATCH (n:L {p: key})",
                                        "OPTIONAL MATCH (n:L {p: key})",
                                        "MATCH (n:L {p: key, q: 7})",
                                        "MATCH (n:L {r: 3, p: key})",
                                        "MATCH (n:L) WHERE n.q = 7 AND n.p = key",
                                        "MATCH (n:L {p: key}), (m:M {p: key})",
                                        "MATCH (n:L {p: key})-[:T]->(m)",
                                        "MATCH (m:M), (n:L) WHERE n.p = key AND m.p = n.p"};
  std::vector<std::string> tests = kTests;
  tests.push_back("{k} = n.p AND n.p = {k}");
  for (int round = 0; round < 32; ++round) {
    std::vector<std::string> keys;
    for (std::size_t i = 2 + c.below(5); i > 0; --i) keys.push_back(c.pick(kValues));
    std::string list;
    for (const std::string& key : keys) list += (list.empty() ? "" : ", ") + key;
    std::string shape = c.pick(shapes);
    if (const std::size_t at = shape.find("{t}"); at != std::string::npos) {
      shape.replace(at, 3, with_key(c.pick(tests), "key"));
    }
    const std::string tail = " " + shape + " RETURN id(n) AS id, n.p AS p, n.q AS q";
    const std::string joined = "UNWIND [" + list + "] AS key WITH key" + tail;
    for (const bool row_executor : {false, true}) {
      force_row_executor(row_executor);
      std::string expected;
      for (const std::string& key : keys) {
        const std::string part = answer(*plain_, "WITH " + key + " AS key" + tail);
        if (part.starts_with("error: ")) {
          expected = part;
          break;
        }
        expected += part;
      }
      EXPECT_EQ(answer(*db_, joined), expected)
          << joined << (row_executor ? " (row executor)" : " (slot pipeline)");
    }
  }
}

TEST_P(IndexedScanTest, AKeyThatFailsFailsAsForItsRowAlone) {
  execute_both("CREATE (:L {p: 1}), (:L {p: 2}), (:M {p: 1})");
  struct Case {
    std::string label;
    std::string rows;  // the UNWIND list; its third row is the one of `alone`
    std::string alone;
  };
  const std::vector<Case> cases{
      {"L", "[{v: 1}, {v: 2}, 5, {v: 1}]", "5"},
      {"L", "[{v: 1}, {v: 3}, 'x', 5]", "'x'"},
      {"Empty", "[{v: 1}, {v: 2}, 5, 6]", "5"},
  };
  for (const Case& k : cases) {
    for (const bool row_executor : {false, true}) {
      force_row_executor(row_executor);
      const std::string match = " MATCH (n:" + k.label + ") WHERE n.p = row.v RETURN id(n) AS id";
      const std::string joined = "UNWIND " + k.rows + " AS row WITH row" + match;
      const std::string alone = "WITH " + k.alone + " AS row" + match;
      const std::string answer_alone = answer(*plain_, alone);
      if (answer_alone.starts_with("error: ")) {
        EXPECT_EQ(answer(*db_, joined), answer_alone) << joined;
      } else {
        EXPECT_FALSE(answer(*db_, joined).starts_with("error: ")) << joined;
      }
    }
  }
}

// The answer of `"UNWIND [keys] AS key WITH key" + tail` as its rows run alone would give it:
// each key's rows in turn, or the first key's error.
std::string key_by_key(Database& db, const std::vector<std::string>& keys,
                       const std::string& tail) {
  std::string expected;
  for (const std::string& key : keys) {
    const std::string part = answer(db, "WITH " + key + " AS key" + tail);
    if (part.starts_with("error: ")) return part;
    expected += part;
  }
  return expected;
}

std::string list_of(const std::vector<std::string>& keys) {
  std::string list;
  for (const std::string& key : keys) list += (list.empty() ? "" : ", ") + key;
  return "[" + list + "]";
}

// Values computed from the key `{k}`: arithmetic, functions, CASE, comprehensions and map and
// list access, some failing for keys of some kinds; and one that reads the scanned node, which
// finds every node with a value of its own whatever the key.
const std::vector<std::string> kComputed{"{k} + 0",
                                         "{k} * 1",
                                         "coalesce({k}, 2)",
                                         "toInteger({k})",
                                         "toString({k})",
                                         "toString({k}) + 'x'",
                                         "{m: [{k}, 1]}.m[0]",
                                         "[{k}, 0][1 - 1]",
                                         "CASE WHEN {k} IS NULL THEN 1 ELSE {k} END",
                                         "head([x IN [{k}] | x])",
                                         "coalesce(n.p, {k})"};

TEST_P(IndexedScanTest, ComputedValuesFindWhatTheirKeysFindAlone) {
  Choices c(0xc0a9'7e0d);
  seed_both(c);
  // `{v}`: a computed value over the key.
  const std::vector<std::string> shapes{
      "MATCH (n:L) WHERE n.p = {v}",          "MATCH (n:L) WHERE {v} = n.p",
      "OPTIONAL MATCH (n:L) WHERE n.p = {v}", "MATCH (n:L {p: {v}})",
      "OPTIONAL MATCH (n:L {p: {v}})",        "MATCH (n:L) WHERE n.p = {v} AND n.p = {v}"};
  for (int round = 0; round < 40; ++round) {
    std::vector<std::string> keys;
    for (std::size_t i = 2 + c.below(5); i > 0; --i) keys.push_back(c.pick(kValues));
    const std::string value = with_key(c.pick(kComputed), "key");
    const std::string tail =
        " " + with_key(c.pick(shapes), value, "{v}") + " RETURN id(n) AS id, n.p AS p, n.q AS q";
    const std::string joined = "UNWIND " + list_of(keys) + " AS key WITH key" + tail;
    for (const bool row_executor : {false, true}) {
      force_row_executor(row_executor);
      EXPECT_EQ(answer(*db_, joined), key_by_key(*plain_, keys, tail))
          << joined << (row_executor ? " (row executor)" : " (slot pipeline)");
    }
  }
}

// Tests of the node that may fail on some nodes of the seeded label (arithmetic, size() and
// toInteger() on values of any kind, modulo), and two that cannot.
const std::vector<std::string> kBeside{"n.p + 1 > 1",   "size(n.p) = 1", "toInteger(n.p) = 1",
                                       "n.p % 3 = 0",   "n.q + n.p > 3", "n.q % 3 <> 0",
                                       "n.p + n.q = 2", "n.p > 1"};

// A key beside such a test is answered by the index or the label read once, and the test made
// on the nodes the key finds: the rows and the first error are those of the key tested first and
// the rest on what it finds, each row alone; where no node the key finds fails, the rows are
// those of the whole test made on every node.
TEST_P(IndexedScanTest, AKeyBesideATestThatMayFailFindsWhatTheKeyFindsFirst) {
  Choices c(0x6e75'b35d);
  seed_both(c);
  // `{t}`: the test beside the key; `{m}`: MATCH or OPTIONAL MATCH; `{f}` the key first, over
  // the key's value `{k}`.
  struct Shape {
    std::string joined;
    std::string key;
  };
  const std::vector<Shape> shapes{
      {"WITH key {m} (n:L) WHERE n.p = key AND {t}", "n.p = {k}"},
      {"WITH key {m} (n:L) WHERE {t} AND key = n.p", "n.p = {k}"},
      {"WITH key {m} (n:L) WHERE n.p IN [key] AND {t}", "n.p IN [{k}]"},
      {"WITH key, [key, 2] AS ks {m} (n:L) WHERE {t} AND n.p IN ks", "n.p IN [{k}, 2]"},
      {"WITH key {m} (n:L)-[:T]->(o) WHERE {t} AND n.p = key", "n.p = {k}"},
  };
  const std::string columns = " RETURN id(n) AS id, n.p AS p";
  // Keys whose whole test fails on a node the key does not find: the error the lookup spares.
  int spared = 0;
  for (int round = 0; round < 40; ++round) {
    std::vector<std::string> keys;
    for (std::size_t i = 2 + c.below(5); i > 0; --i) keys.push_back(c.pick(kValues));
    const Shape& shape = c.pick(shapes);
    const std::string& test = c.pick(kBeside);
    const bool optional = c.chance(30);
    const std::string match = optional ? "OPTIONAL MATCH" : "MATCH";
    const std::string tail = with_key(with_key(shape.joined, test, "{t}"), match, "{m}") + columns;
    const std::string joined = "UNWIND " + list_of(keys) + " AS key " + tail;
    const bool hop = shape.joined.find("->") != std::string::npos;
    for (const bool row_executor : {false, true}) {
      force_row_executor(row_executor);
      std::string expected;
      for (const std::string& key : keys) {
        const std::string pattern = hop ? "(n:L)-[:T]->(o)" : "(n:L)";
        const std::string first = "MATCH " + pattern + " WHERE " + with_key(shape.key, key) +
                                  " WITH n WHERE " + test + columns;
        std::string part = answer(*plain_, first);
        // The whole test on every node, where it fails on none.
        const std::string whole =
            "MATCH " + pattern + " WHERE " + with_key(shape.key, key) + " AND " + test + columns;
        const std::string unmoved = answer(*plain_, whole);
        if (!unmoved.starts_with("error: ")) {
          EXPECT_EQ(part, unmoved) << whole;
        } else if (!part.starts_with("error: ")) {
          ++spared;
        }
        if (optional && part.empty()) {
          part = answer(*plain_, "OPTIONAL MATCH (n:Empty)" + columns);
        }
        if (part.starts_with("error: ")) {
          expected = part;
          break;
        }
        expected += part;
      }
      EXPECT_EQ(answer(*db_, joined), expected)
          << joined << (row_executor ? " (row executor)" : " (slot pipeline)");
    }
  }
  EXPECT_GT(spared, 10);
}

// `IN` against a list that reads nothing of the row (a parameter's, one written of values, or one
// computed from them) answers from the list's sets, made once per run: the same three-valued
// answers as the same list read from the row, element by element, for values of every kind (Null
// inside lists, NaN, both zeros, numbers of both kinds, dates), under NOT, inside AND, in a
// Filter over a scan and on a join's right side.
TEST_F(CorrelatedScanTest, AListThatReadsNothingOfTheRowAnswersAsTheListReadFromTheRow) {
  Choices c(0x1157'5e75);
  seed(*db_, c);
  for (int round = 0; round < 40; ++round) {
    std::vector<std::string> elements;
    for (std::size_t i = 8 + c.below(12); i > 0; --i) elements.push_back(c.pick(kValues));
    std::vector<std::string> probes;
    for (std::size_t i = 6; i > 0; --i) probes.push_back(c.pick(kValues));
    const std::string list = list_of(elements);
    const auto made = execute(*db_, "RETURN " + list + " AS l");
    ASSERT_TRUE(made.has_value()) << list;
    cypher::Params params{{"l", made->front().columns().front().second}};
    const std::string columns = " RETURN x IN {l} AS a, NOT x IN {l} AS b, x IN {l} OR x = 0 AS c";
    const std::string over = "UNWIND " + list_of(probes) + " AS x";
    // The list read from the row, then the forms that read it from its sets.
    const std::string expected =
        answer(*db_, "WITH $l AS l " + over + with_key(columns, "l", "{l}"), &params);
    for (const std::string& form : {std::string("$l"), list, std::string("tail([0] + $l)")}) {
      EXPECT_EQ(answer(*db_, over + with_key(columns, form, "{l}"), &params), expected)
          << form << " over " << list;
    }
    const std::string tests =
        " MATCH (n:L) WHERE n.q > 3 AND NOT n.p IN {l} RETURN id(n) AS id, n.p IN {l} AS member";
    const std::string scanned = answer(*db_, "WITH $l AS l" + with_key(tests, "l", "{l}"), &params);
    for (const std::string& form : {std::string("$l"), list}) {
      EXPECT_EQ(answer(*db_, with_key(tests, form, "{l}").substr(1), &params), scanned)
          << form << " over " << list;
      // Each left row runs the right side with the test moved into it.
      EXPECT_EQ(answer(*db_, "UNWIND [1, 2] AS k WITH k" + with_key(tests, form, "{l}"), &params),
                scanned + scanned)
          << form << " over " << list;
    }
  }
}

// Counts the statements that read a part of a label, while it lives.
class LabelReads {
 public:
  explicit LabelReads(Database& db) : db_(db) {
    sqlite3_trace_v2(
        db_.connection().raw(), SQLITE_TRACE_STMT,
        [](unsigned, void* count, void* stmt, void*) {
          const std::string_view sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
          if (sql.starts_with("SELECT key, value FROM nodes") && sql.ends_with("LIMIT ?3")) {
            ++*static_cast<int*>(count);
          }
          return 0;
        },
        &count_);
  }
  ~LabelReads() { sqlite3_trace_v2(db_.connection().raw(), 0, nullptr, nullptr); }
  int count() const { return count_; }

 private:
  Database& db_;
  int count_ = 0;
};

// The statement's answer as text, or its error, and how many parts of a label it read.
std::pair<std::string, int> answer_and_reads(Database& db, const std::string& text,
                                             const cypher::Params* params = nullptr) {
  LabelReads counted(db);
  std::string got = rows_text(execute(db, text, params));
  return {std::move(got), counted.count()};
}

TEST_F(CorrelatedScanTest, AValueTheSameForEveryNodeReadsTheLabelOnce) {
  ASSERT_TRUE(execute(*db_,
                      "CREATE (a:L {p: 1, q: 3}), (:L {p: 2, q: 0}), (:L {p: '3', q: 1}), "
                      "(:L {p: [4], q: 2}), (:M {p: 1}), (a)-[:R]->(:L {p: 5, q: 4})")
                  .has_value());
  const std::vector<std::string> keys{"1", "2", "3", "4"};
  struct Case {
    std::string value;  // over the key
    bool once;          // the label read once for every key, else once per key
  };
  const std::vector<Case> cases{
      {"key", true},
      {"key * 1", true},
      {"toString(key)", true},
      {"toInteger(toString(key)) + 0", true},
      {"coalesce(null, key)", true},
      {"{m: [[key]]}.m[0]", true},
      {"CASE key WHEN 3 THEN '3' ELSE key END", true},
      {"[x IN range(1, key) WHERE x = key][0]", true},
      {"CASE WHEN all(x IN [key] WHERE x > 0) THEN key END", true},
      {"$p + key", true},
      // Reads n, or may differ between calls: the label is scanned per key.
      {"key + n.q - n.q", false},
      {"coalesce(n.x, key)", false},
      {"key + size(labels(n)) - 1", false},
      {"CASE WHEN n:L THEN key END", false},
      {"[x IN [key] | x + n.q - n.q][0]", false},
      {"head([x IN [key] WHERE n.q >= 0])", false},
      {"CASE WHEN any(x IN [1] WHERE n.q = x) THEN 0 ELSE key END", false},
      {"key + size([(n)-->() | 1]) - size([(n)-->() | 1])", false},
      {"CASE WHEN EXISTS { (n)-->() } THEN 0 ELSE key END", false},
      {"key + toInteger(rand())", false},
  };
  // A Filter above the join, one over the scan, and OPTIONAL MATCH's predicate.
  const std::vector<std::string> shapes{"MATCH (n:L) WHERE n.p = {v}", "MATCH (n:L {p: {v}})",
                                        "OPTIONAL MATCH (n:L) WHERE n.p = {v}"};
  cypher::Params params;
  params.emplace("p", Value(std::int64_t{0}));
  for (const Case& k : cases) {
    for (const std::string& shape : shapes) {
      const std::string tail =
          " " + with_key(shape, k.value, "{v}") + " RETURN id(n) AS id, n.p AS p";
      const std::string joined = "UNWIND " + list_of(keys) + " AS key WITH key" + tail;
      // EXPLAIN says which: the scan probed from the label read once, or a plain scan.
      const std::string plan = rows_text(execute(*db_, "EXPLAIN " + joined, &params));
      EXPECT_EQ(plan.find("Scan :L AS n probed per left row from the label read once into a "
                          "table (est.") != std::string::npos,
                k.once)
          << joined << "\n"
          << plan;
      for (const bool row_executor : {false, true}) {
        db_->force_row_executor(row_executor);
        std::string expected;
        for (const std::string& key : keys) {
          expected += rows_text(execute(*db_, "WITH " + key + " AS key" + tail, &params));
        }
        const auto [got, reads] = answer_and_reads(*db_, joined, &params);
        const std::string where = joined + (row_executor ? " (row executor)" : " (slot pipeline)");
        EXPECT_FALSE(got.starts_with("error: ")) << where << ": " << got;
        // The rows of a random value are not comparable; it must still answer.
        if (k.value.find("rand()") == std::string::npos) {
          EXPECT_EQ(got, expected) << where;
        }
        EXPECT_EQ(reads, k.once ? 1 : static_cast<int>(keys.size())) << where;
      }
    }
  }
}

// With an index, the first runs of a join look their keys up in it and never read the label;
// once they number a fifth of the label's nodes, the rest are found from the label read once. A
// record that cannot be read fails a run that finds it by the index, as the statement alone fails
// on it, and every run once the label is read, as a scan of the label fails.
TEST_F(CorrelatedScanTest, AnIndexServesTheFirstRunsAndTheLabelReadOnceTheRest) {
  constexpr int kNodes = 30;
  ASSERT_TRUE(execute(*db_, "UNWIND range(0, " + std::to_string(kNodes - 1) +
                                ") AS i CREATE (:L {p: i, s: 'fine'}), (:M {p: i})")
                  .has_value());
  ASSERT_TRUE(db_->begin_write().has_value());
  ASSERT_TRUE(db_->create_index("L", "p").has_value());
  ASSERT_TRUE(db_->commit().has_value());
  // Six runs by the index, while the runs before number less than 30 / 5, then the label read
  // for the seventh.
  const std::vector<std::string> six{"3", "1.0", "'7'", "null", "3", "0.0"};
  std::vector<std::string> seven = six;
  seven.push_back("12");
  const std::string tail = " MATCH (n:L {p: key}) RETURN id(n) AS id, n.p AS p";
  struct Case {
    std::vector<std::string> keys;
    int reads;
  };
  for (const Case& k : {Case{six, 0}, Case{seven, 1}}) {
    const std::string joined = "UNWIND " + list_of(k.keys) + " AS key WITH key" + tail;
    const std::string plan = answer(*db_, "EXPLAIN " + joined);
    EXPECT_NE(plan.find("Scan :L AS n probed per left row by index (p), the label read once into "
                        "a table once lookups pass a fifth of its nodes (est."),
              std::string::npos)
        << plan;
    for (const bool row_executor : {false, true}) {
      db_->force_row_executor(row_executor);
      const auto [got, reads] = answer_and_reads(*db_, joined);
      EXPECT_EQ(got, key_by_key(*db_, k.keys, tail)) << joined;
      EXPECT_EQ(reads, k.reads) << joined;
    }
  }

  // The record of the node p = 5, its unread property made invalid UTF-8.
  const auto five = execute(*db_, "MATCH (n:L {p: 5}) RETURN id(n) AS id");
  ASSERT_TRUE(five && five->size() == 1);
  const NodeId id(static_cast<std::uint64_t>(five->front().get("id")->as<std::int64_t>()));
  Bytes record = *node_record_to_bytes({"L"}, PropertyMap{{"p", Value(5)}, {"s", Value("fine")}});
  const std::string_view fine = "fine";
  *std::search(record.begin(), record.end(), fine.begin(), fine.end()) = 0xff;
  ASSERT_TRUE(put_node_value(db_->connection(), id, record).has_value());
  const std::string alone = answer(*db_, "MATCH (n:L {p: 5}) RETURN id(n) AS id");
  EXPECT_NE(alone.find("serialization error"), std::string::npos) << alone;
  std::vector<std::string> with_five = six;
  with_five[4] = "5";
  for (const auto& [keys, fails] :
       {std::pair(six, false), std::pair(with_five, true), std::pair(seven, true)}) {
    const std::string got = answer(*db_, "UNWIND " + list_of(keys) + " AS key WITH key" + tail);
    EXPECT_EQ(got.find("serialization error") != std::string::npos, fails) << got;
  }
}

// A composite index looked up by its first property serves the runs while every node of the label
// has the second, as EXPLAIN says; once one lacks it, the label is read once for them all.
TEST_F(CorrelatedScanTest, APrefixOfAnIndexServesWhileEveryNodeHasTheRest) {
  ASSERT_TRUE(execute(*db_, "UNWIND range(0, 29) AS i CREATE (:L {p: i, r: i % 3})").has_value());
  ASSERT_TRUE(db_->begin_write().has_value());
  ASSERT_TRUE(db_->create_composite_index("L", {"p", "r"}).has_value());
  ASSERT_TRUE(db_->commit().has_value());
  const std::vector<std::string> keys{"3", "4.0", "null"};
  const std::string tail = " MATCH (n:L {p: key}) RETURN id(n) AS id, n.r AS r";
  const std::string joined = "UNWIND " + list_of(keys) + " AS key WITH key" + tail;
  const std::string plan = answer(*db_, "EXPLAIN " + joined);
  EXPECT_NE(plan.find("Scan :L AS n probed per left row by index (p, r), the label read once into "
                      "a table once lookups pass a fifth of its nodes or where a node lacks r "
                      "(est."),
            std::string::npos)
      << plan;
  for (const auto& [made, reads] : {std::pair("", 0), std::pair("CREATE (:L {p: 3})", 1)}) {
    if (*made != '\0') {
      ASSERT_TRUE(execute(*db_, made).has_value()) << made;
    }
    for (const bool row_executor : {false, true}) {
      db_->force_row_executor(row_executor);
      const auto [got, counted] = answer_and_reads(*db_, joined);
      EXPECT_EQ(got, key_by_key(*db_, keys, tail)) << made;
      EXPECT_EQ(counted, reads) << made << (row_executor ? " (row executor)" : " (slot pipeline)");
    }
  }
}

// A WHERE after a property map that reads the left row tests what the lookup finds: the runs
// are answered by the index whatever the WHERE reads, and never read the label.
TEST_F(CorrelatedScanTest, AWhereAfterThePropertyMapLeavesTheRunsToTheIndex) {
  ASSERT_TRUE(
      execute(*db_, "UNWIND range(0, 29) AS i CREATE (:L {p: i, q: i % 4})-[:R]->(:M {p: i})")
          .has_value());
  ASSERT_TRUE(db_->begin_write().has_value());
  ASSERT_TRUE(db_->create_index("L", "p").has_value());
  ASSERT_TRUE(db_->commit().has_value());
  // Fewer keys than a fifth of the label: every run is one for the index.
  const std::vector<std::string> keys{"3", "6", "7.0", "null", "10"};
  const std::vector<std::string> tails{
      " MATCH (n:L {p: key}) WHERE n.q > 1",
      " MATCH (n:L {p: key}) WHERE n.q > key % 3",
      " OPTIONAL MATCH (n:L {p: key}) WHERE n.q > 1",
      " MATCH (n:L {p: key})-[:R]->(m) WHERE n.q > 1",
      " MATCH (n:L {p: key})-[:R]->(m) WHERE n.q > 1 AND m.p > 2",
      " WITH {id: key} AS x WITH x.id + 1 AS key MATCH (n:L {p: key}) WHERE n.q > 1",
      " MATCH (n:L {p: key}) WHERE n.q > 1 SET n.seen = true",
      // The equality in the WHERE, which the index served before.
      " MATCH (n:L) WHERE n.p = key AND n.q > 1",
  };
  for (const std::string& form : tails) {
    const std::string tail = form + " RETURN id(n) AS id, n.q AS q";
    const std::string joined = "UNWIND " + list_of(keys) + " AS key WITH key" + tail;
    for (const bool row_executor : {false, true}) {
      db_->force_row_executor(row_executor);
      const std::string expected = key_by_key(*db_, keys, tail);
      const auto [got, reads] = answer_and_reads(*db_, joined);
      const std::string where = joined + (row_executor ? " (row executor)" : " (slot pipeline)");
      EXPECT_FALSE(got.starts_with("error: ")) << where << ": " << got;
      EXPECT_EQ(got, expected) << where;
      EXPECT_EQ(reads, 0) << where;
    }
  }
}

// A computed value that fails for a row fails the statement with the error its row alone gives,
// the first one's when several rows or values fail; over an empty label nothing is evaluated.
TEST_P(IndexedScanTest, AComputedValueThatFailsFailsAsForItsRowAlone) {
  execute_both("CREATE (:L {p: 1, q: 0}), (:L {p: 2, q: 1}), (:M {p: 1})");
  struct Case {
    std::vector<std::string> keys;
    std::string match;  // over n and the key; `{L}` for the label
  };
  const std::vector<Case> cases{
      {{"1", "{v: 2}", "3"}, "(n:{L}) WHERE n.p = key.v"},
      {{"{v: 1}", "{v: 2}", "5", "{v: 1}"}, "(n:{L} {p: key.v + 0})"},
      {{"1", "2", "'x'"}, "(n:{L}) WHERE n.p = 1 + key"},
      {{"'1'", "'2'", "[1]"}, "(n:{L}) WHERE n.p = toInteger(key)"},
      {{"1", "[2]", "2"}, "(n:{L}) WHERE toString(key) = n.p"},
      {{"[1]", "[2]", "3", "[1]"}, "(n:{L} {p: key[0]})"},
      {{"1", "9223372036854775807"}, "(n:{L}) WHERE n.p = key + 1"},
      // Two values that fail, for different rows and for one row: the first in AND's order.
      {{"1", "'x'", "2"}, "(n:{L}) WHERE n.p = 1 + key AND n.q = key.v"},
      {{"1", "'x'", "2"}, "(n:{L}) WHERE n.q = key.v AND n.p = 1 + key"},
      {{"'x'", "1"}, "(n:{L}) WHERE key.v = n.p AND 1 + key = n.q"},
      {{"'x'", "1"}, "(n:{L} {p: 1 + key, q: key.v})"},
      // AND evaluates both operands, so a first operand false for every node stops nothing.
      {{"1", "'x'"}, "(n:{L}) WHERE n.q = -1 AND n.p = 1 + key"},
      // No node holds the key: the nodes are tested all the same.
      {{"1", "'x'"}, "(n:{L}) WHERE n.x = 1 + key"},
  };
  for (const Case& k : cases) {
    for (const std::string label : {"L", "M", "Empty"}) {
      for (const std::string optional : {"", "OPTIONAL "}) {
        const std::string tail =
            " " + optional + "MATCH " + with_key(k.match, label, "{L}") + " RETURN id(n) AS id";
        const std::string joined = "UNWIND " + list_of(k.keys) + " AS key WITH key" + tail;
        for (const bool row_executor : {false, true}) {
          force_row_executor(row_executor);
          EXPECT_EQ(answer(*db_, joined), key_by_key(*plain_, k.keys, tail))
              << joined << (row_executor ? " (row executor)" : " (slot pipeline)");
        }
      }
    }
  }
}

TEST_F(CorrelatedScanTest, MergeAfterUnwindMatchesAndCreatesAsOneMergePerKey) {
  Choices c(0x3e26'e5ca);
  auto other = Database::open_memory();
  ASSERT_TRUE(other.has_value());
  Choices same = c;
  seed(*db_, c);
  seed(**other, same);
  for (int round = 0; round < 16; ++round) {
    std::vector<std::string> keys;
    for (std::size_t i = 1 + c.below(5); i > 0; --i) {
      const std::string& key = c.pick(kValues);
      if (key != "null") keys.push_back(key);
    }
    std::string list;
    for (const std::string& key : keys) list += (list.empty() ? "" : ", ") + key;
    const bool row_executor = round % 2 == 1;
    db_->force_row_executor(row_executor);
    (*other)->force_row_executor(row_executor);
    const std::string pattern = c.chance(30) ? "(n:L {p: key, q: 5})" : "(n:L {p: key})";
    const std::string merged =
        "UNWIND [" + list + "] AS key MERGE " + pattern + " RETURN id(n) AS id, n.q AS q";
    std::string expected;
    for (const std::string& key : keys) {
      expected += answer(
          **other, "WITH " + key + " AS key MERGE " + pattern + " RETURN id(n) AS id, n.q AS q");
    }
    EXPECT_EQ(answer(*db_, merged), expected) << merged;
  }
  const std::string all = "MATCH (n) RETURN id(n) AS id, n.p AS p, labels(n) AS l";
  EXPECT_EQ(answer(*db_, all), answer(**other, all));
}

// ON CREATE and ON MATCH items rewrite the key, other properties and labels of the merged node:
// each later row must find the nodes as the items left them, as if it ran alone after them. The
// keys and written values come from a small pool, so that rows meet what earlier rows wrote. A
// row returns the node's id alone: an item of a later row may change what it reads of the node.
TEST_F(CorrelatedScanTest, MergeWithItemsAfterUnwindActsAsOneMergePerKey) {
  Choices c(0x0e1d'e5e7);
  // The items of a relationship MERGE write to the relationship: its ends are found as nodes. A
  // date is a kind the tables do not group: its key leaves the search to the next.
  const std::vector<std::string> patterns{"(n:L {p: key})",
                                          "(n:L {p: key, q: 5})",
                                          "(n {p: key})",
                                          "(n:L:M {p: key})",
                                          "(n:L {a: date('2020-01-01'), p: key})",
                                          "(n:L {p: key})-[:T]->(:M {p: key})"};
  // `{v}`: a value from the round's pool.
  const std::vector<std::string> items{"n.p = {v}",
                                       "n.p = null",
                                       "n.q = 5",
                                       "n.p = n.p",
                                       "n.p = n.p + 1",
                                       "n += {p: {v}, c: 1}",
                                       "n = {p: {v}, q: 5}",
                                       "n = {c: 2}",
                                       "n:M",
                                       "n:K",
                                       "n.c = coalesce(n.c, 0) + 1"};
  for (int round = 0; round < 48; ++round) {
    std::vector<std::unique_ptr<Database>> dbs;
    const Choices at_seed = c;
    for (int i = 0; i < 2; ++i) {
      auto opened = Database::open_memory();
      ASSERT_TRUE(opened.has_value());
      dbs.push_back(std::move(*opened));
      c = at_seed;
      seed(*dbs.back(), c);
    }
    std::vector<std::string> pool;
    for (int i = 0; i < 4; ++i) pool.push_back(c.pick(kValues));
    auto set_clause = [&](const std::string& on) -> std::string {
      if (c.chance(25)) return "";
      std::string clause = " ON " + on + " SET ";
      for (std::size_t i = 1 + c.below(2); i > 0; --i) {
        std::string item = c.pick(items);
        if (const std::size_t at = item.find("{v}"); at != std::string::npos) {
          item.replace(at, 3, c.pick(pool));
        }
        clause += item + (i > 1 ? ", " : "");
      }
      return clause;
    };
    const std::string tail = " MERGE " + c.pick(patterns) + set_clause("CREATE") +
                             set_clause("MATCH") + " RETURN id(n) AS id";
    std::vector<std::string> keys;
    for (std::size_t i = 2 + c.below(6); i > 0; --i) keys.push_back(c.pick(pool));
    std::string list;
    for (const std::string& key : keys) list += (list.empty() ? "" : ", ") + key;
    const bool row_executor = round % 2 == 1;
    for (const auto& db : dbs) db->force_row_executor(row_executor);
    std::string expected;
    for (const std::string& key : keys) {
      const std::string part = answer(*dbs[1], "WITH " + key + " AS key" + tail);
      if (part.starts_with("error: ")) {
        expected = part;
        break;
      }
      expected += part;
    }
    const std::string merged = "UNWIND [" + list + "] AS key" + tail;
    EXPECT_EQ(answer(*dbs[0], merged), expected) << merged;
    if (!expected.starts_with("error: ")) {
      EXPECT_EQ(testing::dump_tables(dbs[0]->connection()),
                testing::dump_tables(dbs[1]->connection()))
          << merged;
    }
  }
}

}  // namespace
}  // namespace tessaryn
