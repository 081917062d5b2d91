// Projection and aggregation planning: grouping keys and aggregates, the refused mixtures,
// alias inlining into ORDER BY, the RETURN tail, SKIP/LIMIT counts and conjuncts.
#include <gtest/gtest.h>

#include "ast/tree_builders.h"
#include "cypher/ast/expr_text.h"
#include "cypher/planner/helpers.h"
#include "parser/expr_test_util.h"
#include "planner/planner_test_util.h"

namespace tessaryn::cypher {
namespace {

using namespace testing;

// The Aggregate of a planned MATCH statement, or nullptr.
const AggregateOp* find_aggregate(const PlanOp& root) {
  // Returns a pointer into `root`, so the plan has to outlive the result. Callers that read the
  // aggregate keep the plan in a local variable first.
  const PlanOp* op = &root;
  while (op != nullptr) {
    if (const auto* a = op->as<AggregateOp>()) return a;
    const PlanOp* next = nullptr;
    // Each child overwrites the one before, so the search goes down the last child, unlike
    // `spine`, which follows the first. For the single-pattern statements used here there is one
    // child per level and both take the same path.
    op->for_each_child([&next](const PlanOp& c) { next = &c; });
    op = next;
  }
  return nullptr;
}

// Turns expressions back into query text so that lists of them can be compared with, and printed
// as, plain strings.
std::vector<std::string> texts(const std::vector<Expr>& exprs) {
  std::vector<std::string> out;
  for (const Expr& e : exprs) out.push_back(expr_to_text(e));
  return out;
}

TEST_F(PlannerTest, ProjectionsSplitIntoGroupingKeysAndAggregates) {
  struct Case {
    const char* items;
    std::vector<std::string> keys;
    std::vector<std::string> aggregate_names;
  };
  // `keys` are the items free of aggregates and `aggregate_names` the calls pulled out of the
  // others. In "n.age, count(*) + n.age" the second n.age is covered by the key from the first
  // item, so the key appears once. Names keep the case they were written in, as with "COUNT" and
  // "Count".
  const Case cases[] = {
      {"n.name, count(*)", {"n.name"}, {"count"}},
      {"count(*)", {}, {"count"}},
      {"n.age, count(*) + n.age", {"n.age"}, {"count"}},
      {"toString(count(*))", {}, {"count"}},
      {"COUNT(*), Count(n)", {}, {"COUNT", "Count"}},
      // Aggregates under CASE, subscripts, slices and `.key` are found like any other.
      {"CASE WHEN count(*) > 1 THEN 1 END", {}, {"count"}},
      {"collect(n.name)[0]", {}, {"collect"}},
      {"collect(n.name)[1..2], n.k", {"n.k"}, {"collect"}},
      {"max(n.m).x", {}, {"max"}},
      // A subscript without an aggregate is one grouping key, also inside a mixed item.
      {"n.a[0], n.a[0] + count(*)", {"n.a[0]"}, {"count"}},
      {"n.city, [x IN collect(n.name) | x]", {"n.city"}, {"collect"}},
  };
  for (const Case& c : cases) {
    PlanOp p = planned(std::string("MATCH (n) RETURN ") + c.items);
    const AggregateOp* agg = find_aggregate(p);
    ASSERT_NE(agg, nullptr) << c.items;
    EXPECT_EQ(texts(agg->group_keys), c.keys) << c.items;
    std::vector<std::string> names;
    for (const AggregateItem& item : agg->aggregates) names.push_back(item.name);
    EXPECT_EQ(names, c.aggregate_names) << c.items;
  }
  // `size` reads a list within one row and is no aggregate, so a projection without aggregates
  // gets no Aggregate operator.
  EXPECT_EQ(find_aggregate(planned("MATCH (n) RETURN n.name, size(n.list)")), nullptr);
}

TEST_F(PlannerTest, AggregateItemsCarryTheCallAsWritten) {
  PlanOp p = planned(
      "MATCH (n) RETURN count(*) AS c, percentileDisc(n.x, 0.5), count(DISTINCT n.y) + 1 AS z");
  // A reference into `p`, which stays alive for the rest of the test.
  const auto& items = find_aggregate(p)->aggregates;
  ASSERT_EQ(items.size(), 3u);
  // The item is nothing but the aggregate call, so the alias passes to the aggregate's own column.
  // The third item differs: z names the sum `count(DISTINCT n.y) + 1`, not the count within it.
  EXPECT_EQ(items[0].alias, "c");
  EXPECT_EQ(items[0].original_text, "count(*)");
  EXPECT_TRUE(items[0].arg.is<StarExpr>());
  EXPECT_EQ(items[0].kind, AggregateFunction::Count);
  EXPECT_EQ(items[1].alias, std::nullopt);
  EXPECT_EQ(expr_to_text(items[1].arg), "n.x");
  // percentileDisc takes two arguments: the value to aggregate goes to `arg` and the percentile,
  // 0.5, to `second_arg`.
  ASSERT_TRUE(items[1].second_arg.has_value());
  EXPECT_EQ(expr_to_text(*items[1].second_arg), "0.5");
  EXPECT_EQ(items[1].kind, AggregateFunction::PercentileDisc);
  EXPECT_TRUE(items[2].distinct);
  EXPECT_EQ(items[2].alias, std::nullopt);  // inside a larger expression
}

TEST_F(PlannerTest, AggregationMistakesAreRefused) {
  const std::string nested =
      "SyntaxError(Other) at parse: Can not use an aggregation in an aggregation";
  const std::string random =
      "TypeError(NonConstantExpression) at semantic analysis: non-deterministic function inside "
      "aggregate";
  const std::string mixed =
      "SyntaxError(AmbiguousAggregationExpression) at parse: expression mixes aggregate and "
      "non-aggregate sub-expressions";
  // The mixed cases fail because the loose property is not an item of its own: "n.name, count(*) +
  // n.age" groups by n.name, so a group may hold several values of n.age. With n.age as a separate
  // item the same sum plans, as the grouping test above shows.
  const std::pair<const char*, std::string> cases[] = {
      {"count(count(n))", nested},
      {"sum(rand())", random},
      {"sum(1 + RAND())", random},
      // Every aggregate call is checked, not only an item that is one.
      {"1 + count(count(n))", nested},
      {"toString(sum(rand()))", random},
      {"[count(collect(n))][0]", nested},
      {"n.name, count(*) + n.age", mixed},
      {"n.name, collect(n.age)[n.x]", mixed},
  };
  for (const auto& [items, text] : cases) {
    EXPECT_EQ(refusal(std::string("MATCH (n) RETURN ") + items), text) << items;
  }
}

TEST_F(PlannerTest, OrderByReadsWhatTheProjectionAliasesName) {
  struct Case {
    const char* query;
    const char* sort_key;  // as an expression over the incoming columns
  };
  // The Sort runs below the Project, on rows where the alias does not exist yet, so the planner
  // puts the aliased expression in its place. Names bound inside the key hide the alias: in `[m IN
  // [1] | m + 1][0]` the m is the list variable and stays, while in `[x IN [1] WHERE x > m | m +
  // x][0]` both uses of m become n.a.
  const Case cases[] = {
      {"MATCH (n) RETURN n.name AS name ORDER BY name", "n.name"},
      {"MATCH (n) RETURN n.name AS name ORDER BY name + 'x' DESC", "n.name + 'x'"},
      // The aggregate's own column bears the alias.
      {"MATCH (n) RETURN count(*) AS c ORDER BY c", "c"},
      {"MATCH (n) RETURN count(*) + 1 AS c ORDER BY c", "count(*) + 1"},
      {"MATCH (n) RETURN n AS m ORDER BY m.name", "n.name"},
      {"MATCH (n) RETURN n.friend AS m ORDER BY m.name", "(n.friend).name"},
      {"MATCH (n) RETURN n.a AS m ORDER BY CASE WHEN m > 1 THEN m END",
       "CASE WHEN n.a > 1 THEN n.a END"},
      {"MATCH (n) RETURN n.a AS m ORDER BY [m IN [1] | m + 1][0]", "[m IN [1] | m + 1][0]"},
      {"MATCH (n) RETURN n.a AS m ORDER BY [x IN [1] WHERE x > m | m + x][0]",
       "[x IN [1] WHERE x > n.a | n.a + x][0]"},
      {"MATCH (n) RETURN n.a AS m ORDER BY any(m IN [1] WHERE m > 0) AND m > 2",
       "any(m IN [1] WHERE m > 0) AND n.a > 2"},
      {"MATCH (n) RETURN n AS m ORDER BY m:Person", "n:Person"},
      {"MATCH (n) RETURN n AS m ORDER BY size([(m)-->(x) | x])", "size([(m)-->(x) | x])"},
  };
  for (const Case& c : cases) {
    PlanOp p = planned(c.query);
    // Fixes the order as well as the key: the Sort must be the direct input of the Project at the
    // root.
    const auto* sort = p.as<ProjectOp>()->input->as<SortOp>();
    ASSERT_NE(sort, nullptr) << c.query;
    auto expected = build_expr(c.sort_key);
    ASSERT_TRUE(expected.has_value()) << c.sort_key;
    // Parsing the expected text does not set the mark that the planner leaves on dot accesses it
    // has put in for an alias, so the mark is added here before the two trees are compared.
    read_as_variable(*expected);
    EXPECT_TRUE(expr_eq(sort->items.at(0).expr, *expected))
        << c.query << " sorts by " << sort->items.at(0).expr.debug_string();
  }
  // Of two items with one alias, ORDER BY reads the first and a WITH's WHERE the last.
  const std::vector<ReturnItem> twice = {ReturnItem{prop("n", "a"), "m"},
                                         ReturnItem{prop("n", "b"), "m"}};
  // The same pair of items is read in two ways: ORDER BY resolves m to n.a, the first, and the
  // WHERE substitution resolves it to n.b, the last.
  EXPECT_TRUE(expr_eq(inline_projection_aliases(var("m"), twice), prop("n", "a")));
  EXPECT_TRUE(expr_eq(substitute_aliases(var("m"), twice), prop("n", "b")));
  std::map<std::string, Expr> aliases;
  // Fills the map passed in. The item without an alias is skipped and the later m replaces the
  // earlier one, which leaves a single entry holding 3.
  build_alias_map(
      {ReturnItem{lit(1), "m"}, ReturnItem{lit(2), std::nullopt}, ReturnItem{lit(3), "m"}},
      aliases);
  ASSERT_EQ(aliases.size(), 1u);
  EXPECT_EQ(expr_to_text(aliases.at("m")), "3");
}

TEST_F(PlannerTest, TheReturnTailStacksItsOperatorsInOrder) {
  // The order carries meaning. Skip lies below Limit, so SKIP 1 LIMIT 2 returns the second and
  // third rows; the reverse would cut to two rows and then drop one. Distinct sits above Project
  // because it compares projected rows, and below Skip so that duplicates are not counted.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"MATCH (n) RETURN n ORDER BY n.name SKIP 1 LIMIT 2",
       {"Limit", "Skip", "Project", "Sort", "Scan"}},
      {"MATCH (n) RETURN DISTINCT n.a ORDER BY n.a SKIP 1 LIMIT 2",
       {"Limit", "Skip", "Distinct", "Project", "Sort", "Scan"}},
      {"MATCH (n) RETURN count(*) AS c ORDER BY c", {"Project", "Sort", "Aggregate", "Scan"}},
  };
  for (const auto& [query, spine_names] : cases) {
    EXPECT_EQ(spine(planned(query)), spine_names) << query;
  }
  // Covers both ends of the range: the count is the largest signed 64-bit integer, and SKIP 0
  // still produces a Skip operator instead of being dropped.
  PlanOp p = planned("MATCH (n) RETURN n SKIP 0 LIMIT 9223372036854775807");
  EXPECT_EQ(p.as<LimitOp>()->count, 9223372036854775807u);
  EXPECT_EQ(p.as<LimitOp>()->input->as<SkipOp>()->count, 0u);

  // The same tail over any input, as the write and UNWIND statements build it.
  ReturnClause clause{{ReturnItem{prop("n", "a"), "a"}, ReturnItem{call("count", {star()}), "c"}},
                      true};
  // Calls the tail builder directly over a bare Scan with each option present, so the operators
  // appear in one stack. The count in the clause brings in the Aggregate, which must lie below the
  // Sort because sorting works on the grouped rows.
  auto tail = plan_return_projection(conn(), PlanOp(ScanOp{"", "n"}), clause,
                                     {SortItem{var("a"), true}}, lit(1), lit(2), nullptr);
  ASSERT_TRUE(tail.has_value());
  EXPECT_EQ(spine(*tail), (std::vector<std::string>{"Limit", "Skip", "Distinct", "Project", "Sort",
                                                    "Aggregate", "Scan"}));
}

TEST_F(PlannerTest, SkipAndLimitTakeNonNegativeIntegers) {
  EXPECT_EQ(refusal("MATCH (n) RETURN n LIMIT 1.5"),
            "TypeError(InvalidArgumentType) at runtime: SKIP/LIMIT does not accept a floating "
            "point value");
  // A negative count is a different kind of error from a fractional one: SyntaxError here,
  // TypeError above. The literal goes straight to the evaluator, without passing through the
  // parser.
  EXPECT_EQ(eval_skip_limit(lit(-1), conn()).error().to_string(),
            "SyntaxError(NegativeIntegerArgument) at parse: SKIP/LIMIT must be a non-negative "
            "integer");
  // Zero is the lowest count accepted.
  EXPECT_EQ(*eval_skip_limit(lit(0), conn()), 0u);
}

TEST(Conjuncts, SplitFlattensAndsAndCombineFoldsLeft) {
  auto split_texts = [](const std::string& text) {
    auto e = build_expr(text);
    return texts(split_conjuncts(*e));
  };
  EXPECT_EQ(split_texts("a AND (b AND c)"), (std::vector<std::string>{"a", "b", "c"}));
  // Only a top-level AND can be split. A row may pass `(a AND b) OR c` through c alone, and `NOT
  // (a AND b)` holds when just one of the two is false, so testing the parts separately would
  // reject rows that belong in the result. Such an expression comes back whole, as a single
  // conjunct.
  for (const char* whole : {"(a AND b) OR c", "NOT (a AND b)"}) {
    auto e = build_expr(whole);
    std::vector<Expr> parts = split_conjuncts(*e);
    ASSERT_EQ(parts.size(), 1u) << whole;
    EXPECT_TRUE(expr_eq(parts[0], *e)) << whole;
  }
  // Three conjuncts fold to (a AND b) AND c. Splitting and combining therefore keep the order of
  // the tests but not the original nesting: a AND (b AND c) would come back nested to the left.
  auto combined = combine_conjuncts({var("a"), var("b"), var("c")});
  ASSERT_TRUE(combined.has_value());
  EXPECT_TRUE(expr_eq(
      *combined, bin(bin(var("a"), BinaryOperator::And, var("b")), BinaryOperator::And, var("c"))));
  // The combined expression matches no single stretch of query text, so it carries an empty span.
  EXPECT_EQ(combined->span, Span{});
  EXPECT_TRUE(expr_eq(*combine_conjuncts({var("a")}), var("a")));
  // With no conjuncts there is no predicate; the result is empty rather than a literal true, and
  // callers have to check it before use.
  EXPECT_FALSE(combine_conjuncts({}).has_value());
}

TEST(AggregateWalkers, DeepExpressionsOnASmallStack) {
  run_on_thread(kTwoMiB, [] {
    Expr chain = call("count", {star()});
    // Grows to the left: count(*) + m + m and so on, with 4095 additions nested down the left
    // side. A walker that recursed with large frames on the left operand would run out of the 2
    // MiB stack.
    for (int i = 0; i < 4095; ++i) chain = bin(std::move(chain), BinaryOperator::Add, var("m"));
    EXPECT_TRUE(contains_aggregate(chain));
    EXPECT_FALSE(contains_rand(chain));
    // The collectors return pointers into the expression they walk, so `chain`, and later
    // `inlined`, must stay alive and unchanged while the lists are in use.
    std::vector<const Expr*> calls;
    collect_aggregate_calls(chain, calls);
    EXPECT_EQ(calls.size(), 1u);
    std::vector<const Expr*> parts;
    collect_non_aggregated_vars(chain, parts);
    // One entry for each m. The count(*) at the bottom is an aggregate, so neither it nor its
    // argument is listed.
    EXPECT_EQ(parts.size(), 4095u);
    Expr inlined = inline_projection_aliases(chain, {ReturnItem{var("n"), "m"}});
    // Replacing the variable m by the variable n swaps one leaf for another, so the height must
    // not change.
    EXPECT_EQ(expr_height(inlined), expr_height(chain));
    std::vector<const Expr*> after;
    collect_non_aggregated_vars(inlined, after);
    EXPECT_TRUE(expr_eq(*after.back(), var("n")));
  });
}

}  // namespace
}  // namespace tessaryn::cypher
