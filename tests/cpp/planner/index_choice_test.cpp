// Index choice: which equalities give keys, which index serves a key map, where a scan may be
// replaced, and what the WHERE keeps once a lookup answers part of it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>

#include "ast/tree_builders.h"
#include "cypher/planner/helpers.h"
#include "parser/expr_test_util.h"
#include "planner/planner_test_util.h"
#include "storage/index.h"

namespace tessaryn::cypher {
namespace {

using namespace testing;

// Checks how equalities and `IN` tests turn into index keys, which index wins for a set of keys,
// and what the finished plan looks like. The ranking cases hand made-up IndexInfo lists straight
// to rank_indexes, while the plan cases create indexes on the test connection and walk the
// operators of a planned statement from the Project down. The expected keys are built by small
// helpers for a literal, a parameter and a computed expression, and compared with the same
// IndexKeyValue equality that one test pins down by itself. The last test traces the SQL run
// during planning, because the order of catalogue reads cannot be seen in the plan.
IndexKeyValue literal(LiteralValue v) { return IndexKeyValue(std::move(v)); }
IndexKeyValue parameter(std::string name) {
  return IndexKeyValue(IndexKeyParameter{std::move(name)});
}

// The label is fixed to the one the ranking tests pass to rank_indexes, so the cases differ only
// in properties and their order.
IndexInfo index_on(std::vector<std::string> properties) {
  return IndexInfo{"Person", std::move(properties), "btree"};
}

// The indexes of these cases have no tables: every one spreads alike, and the ties decide.
class IndexRanking : public PlannerTest {};

// Each case runs with its index list forward and reversed and must give the same choice both
// times, so no tie may fall to whichever index is listed first.
TEST_F(IndexRanking, TieBreaksDoNotDependOnCatalogueOrder) {
  struct Case {
    std::vector<std::vector<std::string>> indexes;
    // Properties that have an equality. They all get the literal 1, so only the names can
    // influence the ranking.
    std::vector<std::string> keys;
    std::vector<std::string> chosen;  // empty: none
    // How many leading properties of the chosen index the keys fix; 0 goes with no choice.
    std::size_t prefix;
  };
  // With both keys, (name, age) wins by its prefix of 2. With `name` alone both indexes have
  // prefix 1 and the shorter one wins. (age, city) and (age, name) tie on prefix and length, so
  // the property names decide, as they do between (a) and (ab). A key on `name` cannot use (age,
  // name), whose first property has no key, and an empty key map chooses nothing.
  const Case cases[] = {
      {{{"name"}, {"name", "age"}}, {"name", "age"}, {"name", "age"}, 2},
      {{{"name", "age"}, {"name"}}, {"name"}, {"name"}, 1},
      {{{"age", "city"}, {"age", "name"}}, {"age"}, {"age", "city"}, 1},
      {{{"ab"}, {"a", "b"}, {"a"}}, {"a", "ab"}, {"a"}, 1},
      {{{"age", "name"}}, {"name"}, {}, 0},
      {{{"name"}}, {}, {}, 0},
  };
  for (const Case& c : cases) {
    IndexKeyMap keys;
    for (const std::string& k : c.keys) keys.emplace(k, literal(LiteralValue(int64_t{1})));
    std::vector<IndexInfo> forward;
    for (const auto& properties : c.indexes) forward.push_back(index_on(properties));
    // Built as a second vector so that both orders hold equal entries and differ in position only.
    std::vector<IndexInfo> reversed(forward.rbegin(), forward.rend());
    for (const auto* indexes : {&forward, &reversed}) {
      auto ranked = rank_indexes(conn(), "Person", *indexes, keys);
      if (c.chosen.empty()) {
        EXPECT_FALSE(ranked.has_value());
        continue;
      }
      // The assertion ends the test before an empty result is dereferenced below.
      ASSERT_TRUE(ranked.has_value());
      EXPECT_EQ(ranked->choice.index->properties, c.chosen);
      EXPECT_EQ(ranked->choice.prefix, c.prefix);
    }
  }
}

// An `IN` test fixes the property after the equalities' prefix, and a prefix of equalities alone
// wins over one as long with an `IN` test.
TEST_F(IndexRanking, InTestsExtendOrStandInForTheEqualities) {
  struct Case {
    std::vector<std::vector<std::string>> indexes;
    // Properties fixed by an equality; these become the key map, again with the literal 1
    // throughout.
    std::vector<std::string_view> equal;
    // Properties with an `IN` test, passed beside the key map because they carry no single value.
    std::vector<std::string_view> in;
    std::vector<std::string> chosen;  // empty: none
    std::size_t prefix;
    // Whether the last property of the prefix is fixed by an `IN` test; false when equalities
    // alone make up the prefix.
    bool in_list;
  };
  // At most one `IN` test counts: (a, b, c) with a equal and b, c in lists stops at prefix 2. For
  // a and c equal and b in a list, (a, b) and (a, c) both reach 2, and (a, c) wins for using
  // equalities only. An equality on `a` also takes precedence over an `IN` on the same property.
  // With lists on a and b alone, (a, b) reaches just 1, ties with (a) and loses for being longer.
  const Case cases[] = {
      {{{"a"}}, {}, {"a"}, {"a"}, 1, true},
      {{{"a", "b"}}, {"a"}, {"b"}, {"a", "b"}, 2, true},
      {{{"a", "b", "c"}}, {"a"}, {"b", "c"}, {"a", "b", "c"}, 2, true},
      {{{"a"}, {"a", "b"}}, {"a"}, {"b"}, {"a", "b"}, 2, true},
      {{{"a", "b"}, {"a", "c"}}, {"a", "c"}, {"b"}, {"a", "c"}, 2, false},
      {{{"a", "b"}, {"c"}}, {"c"}, {"a"}, {"c"}, 1, false},
      {{{"a", "b"}}, {"b"}, {"a"}, {"a", "b"}, 1, true},
      {{{"a"}}, {"a"}, {"a"}, {"a"}, 1, false},
      {{{"a", "b"}, {"a"}}, {}, {"a", "b"}, {"a"}, 1, true},
      {{{"b", "c"}, {"b", "a"}}, {}, {"b"}, {"b", "a"}, 1, true},
      {{{"b", "a"}}, {}, {"a"}, {}, 0, false},
  };
  for (const Case& c : cases) {
    IndexKeyMap keys;
    for (std::string_view k : c.equal) keys.emplace(k, literal(LiteralValue(int64_t{1})));
    std::vector<IndexInfo> forward;
    for (const auto& properties : c.indexes) forward.push_back(index_on(properties));
    std::vector<IndexInfo> reversed(forward.rbegin(), forward.rend());
    for (const auto* indexes : {&forward, &reversed}) {
      auto ranked = rank_indexes(conn(), "Person", *indexes, keys, c.in);
      if (c.chosen.empty()) {
        EXPECT_FALSE(ranked.has_value());
        continue;
      }
      // front() is valid here because the cases with an empty `chosen` have already left the loop
      // body.
      ASSERT_TRUE(ranked.has_value()) << c.chosen.front();
      EXPECT_EQ(ranked->choice.index->properties, c.chosen);
      EXPECT_EQ(ranked->choice.prefix, c.prefix);
      EXPECT_EQ(ranked->choice.in_list, c.in_list);
    }
  }
}

// Wraps a parsed expression instead of a literal or parameter. The text must parse, since the
// result is dereferenced at once.
IndexKeyValue computed(const char* text) { return IndexKeyValue(*build_expr(text)); }

// A key comes out only when one side is a property of a variable and the other side has one value
// for the whole statement; the sides may stand in either order.
TEST(IndexChoice, EqualitiesWithAValueOfNoRowGiveKeys) {
  // The comprehension cases turn on scope. In `[x IN [x IN $l | x] | x][0] + x` the last x lies
  // outside both brackets, so it names something of the row and there is no key. An inner source
  // may read the outer variable, as in `[x IN y | x + y]` under `y IN $l`, but z is bound nowhere.
  // rand() and the pattern comprehension are refused, and so is a property inside a function call.
  // `n.name = null` still gives a key, whose value is the null literal.
  const std::pair<const char*, std::optional<EqualityKey>> cases[] = {
      {"n.name = $who", EqualityKey{"n", "name", parameter("who")}},
      {"$who = n.name", EqualityKey{"n", "name", parameter("who")}},
      {"n.name = null", EqualityKey{"n", "name", literal(LiteralValue())}},
      {"1 = n.a", EqualityKey{"n", "a", literal(LiteralValue(int64_t{1}))}},
      // Computed from literals and parameters: the same for every node.
      {"n.age = 1 + 1", EqualityKey{"n", "age", computed("1 + 1")}},
      {"n.a = [1]", EqualityKey{"n", "a", computed("[1]")}},
      {"toInteger($s) = n.a", EqualityKey{"n", "a", computed("toInteger($s)")}},
      {"n.a = $m.id", EqualityKey{"n", "a", computed("$m.id")}},
      // A comprehension's or quantifier's own variable is no name of the row.
      {"n.a = [x IN $l | x + 1][0]", EqualityKey{"n", "a", computed("[x IN $l | x + 1][0]")}},
      {"n.a = [x IN $l WHERE any(y IN $l WHERE y = x)][0]",
       EqualityKey{"n", "a", computed("[x IN $l WHERE any(y IN $l WHERE y = x)][0]")}},
      {"n.a = [x IN n.l | x][0]", std::nullopt},
      {"n.a = [x IN $l | y][0]", std::nullopt},
      {"n.a = [x IN [x IN $l | x] | x][0] + x", std::nullopt},
      {"n.a = [y IN $l | [x IN $l | x + y]][0][0]",
       EqualityKey{"n", "a", computed("[y IN $l | [x IN $l | x + y]][0][0]")}},
      {"n.a = [y IN $l | [x IN y | x + y]][0][0]",
       EqualityKey{"n", "a", computed("[y IN $l | [x IN y | x + y]][0][0]")}},
      {"n.a = [y IN $l | [x IN z | x + y]][0][0]", std::nullopt},
      {"n.name = m.name", std::nullopt},
      {"n.name = n.other", std::nullopt},
      {"n.a = rand()", std::nullopt},
      {"n.a = size([(n)-->() | 1])", std::nullopt},
      {"toLower(n.name) = 'x'", std::nullopt},
      {"n.name <> 'x'", std::nullopt},
      {"1 = 1", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    auto key = equality_predicate_key(*build_expr(text));
    ASSERT_EQ(key.has_value(), expected.has_value()) << text;
    // Past the assertion both sides agree, so no key here means none was expected and there are no
    // fields to compare.
    if (!key) continue;
    EXPECT_EQ(key->variable, expected->variable) << text;
    EXPECT_EQ(key->property, expected->property) << text;
    EXPECT_TRUE(key->value == expected->value) << text;
  }
  // Sameness: the variant and its content; numbers compare numerically within a variant.
  EXPECT_FALSE(literal(LiteralValue(int64_t{1})) == literal(LiteralValue(1.0)));
  // The two zeros differ in their bits, so this holds only while doubles are compared as numbers.
  EXPECT_TRUE(literal(LiteralValue(0.0)) == literal(LiteralValue(-0.0)));
  // NaN is unequal to itself under floating-point comparison, so two NaN keys never count as the
  // same key.
  EXPECT_FALSE(literal(LiteralValue(std::nan(""))) == literal(LiteralValue(std::nan(""))));
  // The string 'x' and the parameter $x share their text but not their variant.
  EXPECT_FALSE(literal(LiteralValue(std::string("x"))) == parameter("x"));
  EXPECT_TRUE(parameter("x") == parameter("x"));
}

// Of indexes whose values spread alike, one fixed by keys written as literals or parameters
// drives before one a computed key fixes; a composite index is fixed as far as the keys of any
// kind reach.
TEST_F(IndexRanking, WrittenKeysDriveBeforeComputedOnesOfTheSameSpread) {
  struct Case {
    std::vector<std::vector<std::string>> indexes;
    std::vector<std::string> chosen;
    std::size_t prefix;
  };
  // Here a is computed, b is a parameter and c has no key. (b) beats (a, b) although the latter
  // has two keys, because its leading key is the computed one. (b, a) still reports prefix 2, as
  // the computed key extends what the written one began. (a) is chosen over (c), so a computed key
  // is enough when nothing better exists.
  const Case cases[] = {
      {{{"a"}, {"b"}}, {"b"}, 1},
      {{{"a", "b"}, {"b"}}, {"b"}, 1},
      {{{"b", "a"}}, {"b", "a"}, 2},
      {{{"a"}, {"c"}}, {"a"}, 1},
  };
  // One key map serves all the cases; only the list of indexes changes.
  IndexKeyMap keys;
  keys.emplace("a", computed("$m.a"));
  keys.emplace("b", parameter("b"));
  for (const Case& c : cases) {
    std::vector<IndexInfo> indexes;
    for (const auto& properties : c.indexes) indexes.push_back(index_on(properties));
    auto ranked = rank_indexes(conn(), "Person", indexes, keys);
    ASSERT_TRUE(ranked.has_value());
    EXPECT_EQ(ranked->choice.index->properties, c.chosen);
    EXPECT_EQ(ranked->choice.prefix, c.prefix);
  }
}

// Creates real indexes through the connection the planner reads. They add up within a test, so a
// later call widens the choice for statements planned after it.
class IndexPlanTest : public PlannerTest {
 protected:
  // A failed assertion returns from this helper only: the failure is recorded, but the calling
  // test carries on.
  void index(const std::string& label, std::vector<std::string> properties) {
    ASSERT_TRUE(create_property_index(conn(), label, properties));
  }
  // The WHERE's Filter predicate above the statement's pattern plan, as text to compare.
  const PlanOp& below_project(const PlanOp& p) { return *p.as<ProjectOp>()->input; }
};

// Checks both halves of the split: which keys the lookup takes and which conjuncts remain above
// it. The City index belongs to a label that no statement here uses and must not affect the
// choice.
TEST_F(IndexPlanTest, WhereEqualitiesAnsweredByAnIndexLeaveTheFilter) {
  index("Person", {"a"});
  index("Person", {"a", "b"});
  index("City", {"name"});
  struct Case {
    const char* where;
    std::optional<std::string> filter;     // what stays filtered
    std::vector<std::string> lookup_keys;  // of the IndexLookup of n; empty: a Scan
  };
  // Equal duplicates count once and both leave the Filter. Two different written values, such as 1
  // and 2, or 1 and 1.0 which differ in variant, leave no single key, so the Scan and the whole
  // WHERE remain. The same goes for two different computed values with no written one. `n.b = 'x'`
  // alone finds no index because both begin with a, and an OR gives no key, since neither side has
  // to hold for a row.
  const Case cases[] = {
      {"n.a = 1 AND n.a = 1", std::nullopt, {"a"}},
      {"n.a = 1 AND n.a = 2", "n.a = 1 AND n.a = 2", {}},
      {"n.a = 1 AND n.a = 1.0", "n.a = 1 AND n.a = 1.0", {}},
      // A written value drives before a computed one, which is tested on what it finds.
      {"n.a = $m.a AND n.a = $x", "n.a = $m.a", {"a"}},
      {"n.a = $m.a AND n.a = $x AND n.a = $x + 1", "n.a = $m.a AND n.a = $x + 1", {"a"}},
      {"n.a = $m.a AND n.a = $x AND n.a = 2", "n.a = $m.a AND n.a = $x AND n.a = 2", {}},
      {"n.a = $m.a AND n.a = $x + 1", "n.a = $m.a AND n.a = $x + 1", {}},
      {"n.a = $x AND n.a = $x", std::nullopt, {"a"}},
      {"1 = n.a AND n.b = 'x'", std::nullopt, {"a", "b"}},
      {"n.b = 'x' AND n.a > 3", "n.b = 'x' AND n.a > 3", {}},
      {"n.a = 1 OR n.b = 2", "n.a = 1 OR n.b = 2", {}},
      {"n.a = 1 AND n.c > 3", "n.c > 3", {"a"}},
      // A computed key's equality stays: where its value fails, the Filter fails.
      {"n.a = $x + 1 AND n.c > 3", "n.a = $x + 1 AND n.c > 3", {"a"}},
      {"n.a = $m.a AND n.b = 'x'", "n.a = $m.a", {"a", "b"}},
  };
  for (const Case& c : cases) {
    PlanOp p = planned(std::string("MATCH (n:Person) WHERE ") + c.where + " RETURN n");
    const PlanOp* access = &below_project(p);
    // Without an expected filter, `access` stays at the Project's input, so a Filter left there by
    // mistake fails the operator checks below.
    if (c.filter) {
      ASSERT_TRUE(access->is<FilterOp>()) << c.where;
      EXPECT_TRUE(expr_eq(access->as<FilterOp>()->predicate, *build_expr(*c.filter))) << c.where;
      // Step past the Filter so that the checks below look at the operator that reads the nodes.
      access = &*access->as<FilterOp>()->input;
    }
    if (c.lookup_keys.empty()) {
      EXPECT_TRUE(access->is<ScanOp>()) << c.where;
      continue;
    }
    ASSERT_TRUE(access->is<IndexLookupOp>()) << c.where;
    const auto& lookup = *access->as<IndexLookupOp>();
    std::vector<std::string> keys;
    // Gathered as a list, so the comparison covers the order of the keys as well as their names.
    for (const auto& [property, value] : lookup.keys) keys.push_back(property);
    EXPECT_EQ(keys, c.lookup_keys) << c.where;
    // The statement text of the lookup is made with the plan, for the index it reads.
    EXPECT_EQ(lookup.range_sql, *index_range_sql("Person", lookup.index_properties)) << c.where;
  }
}

// An `IN` test over a parameter or a written list of literals and parameters lets an index
// answer it element by element; it stays in the Filter, which decides each row.
TEST_F(IndexPlanTest, WhereInTestsAreLookedUpAndStayFiltered) {
  index("Person", {"a"});
  index("Person", {"a", "b"});
  struct Case {
    const char* where;
    std::vector<std::string> lookup_keys;  // the equalities the IndexLookup answers
    std::optional<std::string> in_list;    // the EXPLAIN text of its `IN` list; none: a Scan
    std::optional<std::string> filter;     // what stays filtered
  };
  // With `n.a = 1 AND n.b IN $l` the equality leaves the Filter and the list fixes b of (a, b). In
  // `n.b IN $l AND n.a IN $m` only a's list is used, as a leads both indexes. Of two lists on a,
  // the first written serves. Lists reading n.b or calling rand() have no fixed value and keep the
  // Scan, and in `1 IN n.a` the property is the list, not the element.
  const Case cases[] = {
      {"n.a IN $l", {}, "$l", "n.a IN $l"},
      {"n.a IN [1, 'x', null, $p]", {}, "[1, 'x', null, $p]", "n.a IN [1, 'x', null, $p]"},
      {"n.a = 1 AND n.b IN $l", {"a"}, "$l", "n.b IN $l"},
      {"n.b IN $l AND n.a IN $m", {}, "$m", "n.b IN $l AND n.a IN $m"},
      {"n.a IN $l AND n.a = 2", {"a"}, std::nullopt, "n.a IN $l"},
      {"n.a IN $l AND n.a IN $m", {}, "$l", "n.a IN $l AND n.a IN $m"},
      {"n.b IN $l", {}, std::nullopt, "n.b IN $l"},
      {"n.a IN [1, n.b]", {}, std::nullopt, "n.a IN [1, n.b]"},
      {"n.a IN [1, rand()]", {}, std::nullopt, "n.a IN [1, rand()]"},
      // A list that reads nothing of the row is looked up by its value, made once.
      {"n.a IN [[1], 2]", {}, "[[1], 2]", "n.a IN [[1], 2]"},
      {"n.a IN $l + [1]", {}, "$l + [1]", "n.a IN $l + [1]"},
      {"n.a = 1 AND n.b IN [[1]] + $l", {"a"}, "[[1]] + $l", "n.b IN [[1]] + $l"},
      {"n.a IN null", {}, "null", "n.a IN null"},
      {"1 IN n.a", {}, std::nullopt, "1 IN n.a"},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("MATCH (n:Person) WHERE ") + c.where + " RETURN n";
    PlanOp p = planned(text);
    // Dereferenced without a check, as each case here expects a Filter: the `IN` test stays even
    // when the index answers it.
    const auto& filter = *below_project(p).as<FilterOp>();
    EXPECT_TRUE(expr_eq(filter.predicate, *build_expr(*c.filter))) << c.where;
    const PlanOp& access = *filter.input;
    // An equality or a list is enough for a lookup; only when both are absent is a Scan expected.
    if (c.lookup_keys.empty() && !c.in_list) {
      EXPECT_TRUE(access.is<ScanOp>()) << c.where;
      continue;
    }
    ASSERT_TRUE(access.is<IndexLookupOp>()) << c.where;
    const auto& lookup = *access.as<IndexLookupOp>();
    std::vector<std::string> keys;
    for (const auto& [property, value] : lookup.keys) keys.push_back(property);
    EXPECT_EQ(keys, c.lookup_keys) << c.where;
    ASSERT_EQ(lookup.in_list.has_value(), c.in_list.has_value()) << c.where;
    if (c.in_list) {
      // The list fixes the property right after the equalities. With one key on (a, b) this is
      // index_properties[1], b; with no keys it is the leading property.
      const std::string property = lookup.index_properties[lookup.keys.size()];
      const std::string lines = explain(text);
      // The closing parenthesis is part of the search text, so a list of `$l` cannot match the
      // beginning of a longer one such as `$l + [1]`.
      EXPECT_NE(lines.find(property + " IN " + *c.in_list + ") AS n"), std::string::npos)
          << c.where << "\n"
          << lines;
    }
  }
}

TEST_F(IndexPlanTest, LookupsReplaceScansOnlyWhereTheSearchReaches) {
  index("Person", {"a"});
  // The search passes through Expand and label Filters down to the Scan of n. It stops at a named
  // path, finds no Scan of n where n is the far end of an expansion, and has no index to consult
  // without a label. A WHERE written after OPTIONAL MATCH belongs to the optional part, so the
  // Scan on its left stays.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"MATCH (n:Person)-->(m) WHERE n.a = 1 RETURN m", {"Project", "Expand", "IndexLookup"}},
      {"MATCH (n:Person:Admin) WHERE n.a = 1 RETURN n", {"Project", "Filter", "IndexLookup"}},
      {"MATCH (x), (n:Person) WHERE n.a = 1 RETURN n", {"Project", "CrossProduct", "Scan"}},
      {"MATCH p = (n:Person)-->(m) WHERE n.a = 1 RETURN p",
       {"Project", "Filter", "MaterializePath", "Expand", "Scan"}},
      {"MATCH (m)-->(n:Person) WHERE n.a = 1 RETURN n",
       {"Project", "Filter", "Filter", "Expand", "Scan"}},
      {"MATCH (n) WHERE n.a = 1 RETURN n", {"Project", "Filter", "Scan"}},
      {"MATCH (n:Person) OPTIONAL MATCH (n)-->(m) WHERE n.a = 1 RETURN n",
       {"Project", "LeftOuterJoin", "Scan"}},
      // The WHERE of the MATCH filters below the OPTIONAL MATCH, where the lookup reaches.
      {"MATCH (n:Person) WHERE n.a = 1 OPTIONAL MATCH (n)-->(m) RETURN n",
       {"Project", "LeftOuterJoin", "IndexLookup"}},
  };
  for (const auto& [query, names] : cases) EXPECT_EQ(spine(planned(query)), names) << query;
  // spine follows the left input, which here is the Scan of x, so the lookup on the right needs
  // its own check.
  PlanOp cross = planned("MATCH (x), (n:Person) WHERE n.a = 1 RETURN n");
  EXPECT_TRUE(below_project(cross).as<CrossProductOp>()->right->is<IndexLookupOp>());
}

TEST_F(IndexPlanTest, InlinePropertiesUseTheIndexOfTheFirstLabel) {
  index("Person", {"name"});
  // Only `name` has an index at this point, so age has to be tested on the nodes found.
  PlanOp p = planned("MATCH (n:Person:Admin {name: 'Ann', age: 30}) RETURN n");
  const auto& admin = *below_project(p).as<FilterOp>();
  // The index covers the first label, so the second one becomes a Filter above the lookup.
  EXPECT_TRUE(expr_eq(admin.predicate, *build_expr("'Admin' IN n.__labels")));
  const auto& lookup = *admin.input->as<IndexLookupOp>();
  EXPECT_EQ(lookup.index_properties, std::vector<std::string>{"name"});
  ASSERT_EQ(lookup.keys.size(), 1u);
  EXPECT_TRUE(lookup.keys[0].second == literal(LiteralValue(std::string("Ann"))));
  ASSERT_TRUE(lookup.residual.has_value());
  // The property without a key is kept inside the lookup as its residual, not as a separate
  // Filter.
  EXPECT_TRUE(expr_eq(*lookup.residual, *build_expr("n.age = 30")));

  // Added after the first plan, so the same two properties now match a longer index and nothing is
  // left for a residual.
  index("Person", {"name", "age"});
  PlanOp both = planned("MATCH (n:Person {name: 'Ann', age: $a}) RETURN n");
  const auto& composite = *below_project(both).as<IndexLookupOp>();
  EXPECT_EQ(composite.index_properties, (std::vector<std::string>{"name", "age"}));
  EXPECT_EQ(composite.range_sql, *index_range_sql("Person", composite.index_properties));
  EXPECT_EQ(composite.keys.size(), 2u);
  EXPECT_FALSE(composite.residual.has_value());
  // An index of the second label is not considered.
  EXPECT_TRUE(below_project(planned("MATCH (n:Admin:Person {name: 'x'}) RETURN n")).is<FilterOp>());
}

// Copies the first quoted text starting with node_idx_, quotes included, out of one traced
// statement. Statements without it add nothing, and the return value is 0 either way.
int record_catalogue_reads(void* out, const char* sql) {
  std::string_view text(sql);
  const auto at = text.find("'node_idx_");
  if (at != std::string_view::npos) {
    // The search starts after the opening quote; otherwise it would find that same quote again.
    const auto end = text.find('\'', at + 1);
    static_cast<std::vector<std::string>*>(out)->emplace_back(text.substr(at, end + 1 - at));
  }
  return 0;
}

// n comes first in both the pattern and the WHERE, yet the index for m must be read first, because
// m sorts before n.
TEST_F(IndexPlanTest, VariablesAreLookedUpInByteOrder) {
  index("N", {"a"});
  index("M", {"a"});
  auto statement = parse_query("MATCH (n:N), (m:M) WHERE n.a = 1 AND m.a = 2 RETURN n, m");
  std::vector<std::string> reads;
  // Tracing starts only after the indexes exist and the statement is parsed, so their SQL cannot
  // end up in `reads`.
  sqlite3_trace_v2(
      conn().raw(), SQLITE_TRACE_STMT,
      [](unsigned, void* out, void* stmt, void*) {
        // The expanded text has bound values written in place of their placeholders, so a name
        // passed as a binding can be found too.
        char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
        int rc = record_catalogue_reads(out, sql);
        // SQLite allocates the expanded string for the caller. It is freed after the recorder has
        // taken its own copy.
        sqlite3_free(sql);
        return rc;
      },
      &reads);
  ExecutionContext ctx;
  auto p = plan(conn(), *statement, ctx, nullptr);
  // Switched off before the checks, because the callback holds a pointer to the local `reads`.
  sqlite3_trace_v2(conn().raw(), 0, nullptr, nullptr);
  ASSERT_TRUE(p.has_value());
  // Exactly two entries also means that each label's indexes were read once.
  EXPECT_EQ(reads, (std::vector<std::string>{"'node_idx_M_'", "'node_idx_N_'"}));
  EXPECT_EQ(spine(*p), (std::vector<std::string>{"Project", "CrossProduct", "IndexLookup"}));
}

}  // namespace
}  // namespace tessaryn::cypher
