// The semantic checks: edit distance and the closest-name rule, the checks of write clauses
// (reached from statements only once those are planned), and every walk on trees as high as
// the parser allows, on a small stack.
#include <gtest/gtest.h>

#include "ast/tree_builders.h"
#include "cypher/planner/helpers.h"
#include "parser/expr_test_util.h"
#include "planner/planner_test_util.h"

namespace tessaryn::cypher {
namespace {

using namespace testing;

// Both orders of the empty-string case give the other string's length, and swapping two
// neighbouring letters costs two edits, not one: "abc" to "acb" is 2.
TEST(NameSuggestions, EditDistanceAndTheClosestName) {
  EXPECT_EQ(levenshtein("graph", "grape"), 1u);
  EXPECT_EQ(levenshtein("", "abc"), 3u);
  EXPECT_EQ(levenshtein("abc", ""), 3u);
  EXPECT_EQ(levenshtein("abc", "acb"), 2u);
  EXPECT_EQ(levenshtein("kitten", "sitting"), 3u);

  // The order of this list is part of the test: "trim" stands before "time", and that decides the
  // answer where both are one edit away.
  const std::vector<std::string> functions = {"size", "sign", "trim", "time", "count", "tointeger"};
  // The number of edits allowed grows with the length of the name. "toint" has five bytes and
  // reaches "count" with two substitutions (t to c, i to u), while "cnt" would need two insertions
  // to become "count" and gets no suggestion. Without folding, "SIZE" would be four edits from
  // "size" and find nothing.
  const std::pair<const char*, std::optional<std::string_view>> cases[] = {
      {"sine", "size"},       // size at 1 beats sign at 2
      {"tim", "trim"},        // trim and time both at 1: the first given wins
      {"toint", "count"},     // tointeger is 4 away
      {"cnt", std::nullopt},  // three bytes allow one edit only
      {"SIZE", "size"},       // letters are folded before measuring
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(closest_name(name, functions), expected) << name;
  }
  // The set is written with "b" first, yet "a" is expected, so a tie within a scope does not
  // follow the order in which the names were given, as it does for the function list.
  const ScopeSet scope = {"b", "a"};
  EXPECT_EQ(closest_name("c", scope), "a");  // equally close: the byte-smallest
}

// Parses the text behind "MATCH " and keeps the first pattern only, so a text with a comma at the
// top level would lose the rest. Columns in error messages count that prefix: in "(x {v: x.y})"
// the second x is the 8th character, which is column 14 after the six bytes of "MATCH ".
Pattern pattern(const std::string& text) {
  auto statement = parse_query("MATCH " + text + " RETURN 1");
  EXPECT_TRUE(statement.has_value()) << text;
  return statement->as<MatchStatement>()->patterns.at(0);
}

// Only the parser runs here, so items may name variables that the MATCH does not bind, such as m;
// the scope checks under test have to find them.
std::vector<SetItem> set_items(const std::string& text) {
  auto statement = parse_query("MATCH (n) SET " + text);
  EXPECT_TRUE(statement.has_value()) << text;
  return statement->as<SetStatement>()->items;
}

// Turns success and failure into one string, so that accepted and refused inputs can share a
// table.
std::string message(const Result<void>& r) { return r ? "ok" : r.error().to_string(); }

TEST(ClauseChecks, PatternVariableKinds) {
  // Each text is parsed on its own, then all are checked together as the patterns of one clause.
  // `kinds` holds what earlier clauses bound; by default that is nothing.
  auto kinds_of = [](std::vector<std::string> texts, VarKindMap kinds = {}) {
    std::vector<Pattern> patterns;
    for (const auto& t : texts) patterns.push_back(pattern(t));
    return message(check_pattern_var_kinds(patterns, kinds));
  };
  const std::string p2 =
      "SyntaxError(VariableAlreadyBound) at parse: cannot use relationship variable 'r' more "
      "than once in a pattern";
  // The same two patterns are refused when r is new to the clause and accepted when r was already
  // bound as a relationship.
  EXPECT_EQ(kinds_of({"(a)-[r]->(b)", "(b)-[r]->(c)"}), p2);
  EXPECT_EQ(kinds_of({"(a)-[r]->(b)", "(b)-[r]->(c)"}, {{"r", VarKind::Relationship}}), "ok");
  // One name cannot stand for two kinds of thing, whether the clash is inside a pattern, between a
  // path and its own node, or with an earlier binding.
  EXPECT_EQ(kinds_of({"(n)-[n]->(m)"}),
            "SyntaxError(Other) at semantic analysis: variable 'n' already defined with a "
            "different type");
  EXPECT_EQ(kinds_of({"p = (p)-->(b)"}),
            "SyntaxError(Other) at semantic analysis: variable 'p' already defined with a "
            "different type");
  EXPECT_EQ(kinds_of({"p = (a)-->(b)"}, {{"p", VarKind::Path}}), "ok");
  EXPECT_EQ(kinds_of({"p = (a)-->(b)"}, {{"p", VarKind::Node}}),
            "SyntaxError(Other) at semantic analysis: variable 'p' already defined with a "
            "different type");
  // Repeating a node variable across patterns is fine, unlike a new relationship variable.
  EXPECT_EQ(kinds_of({"(a)-->(b)", "(b)-->(a)"}), "ok");
}

TEST(ClauseChecks, WritingClauses) {
  // The names m, x, list and p are left out on purpose, so the cases below can tell bound from
  // unbound variables.
  const ScopeSet scope = {"a", "b", "n", "r"};
  const std::string p3 =
      "SyntaxError(NoSingleRelationshipType) at parse: a relationship must have exactly one type "
      "in MERGE";
  // A few results depend on order or position. MERGE refuses a relationship with two types and one
  // with none by the same message. For CREATE, "-[:R|S]-" breaks two rules and the type rule is
  // the one reported. A CREATE pattern cannot read x inside the node that introduces x, but the
  // next pattern can. In SET, a pattern expression is refused as the whole value of n.p and
  // accepted inside a map given to +=.
  const std::pair<Result<void>, std::string> cases[] = {
      {check_merge_pattern(pattern("(a)-[:R|S]->(b)"), {}, {}, {}), p3},
      {check_merge_pattern(pattern("(a)-[r]->(b)"), {}, {}, {}), p3},
      {check_merge_pattern(pattern("(n:P)"), {}, set_items("m.x = 1"), {}),
       "SyntaxError(UndefinedVariable) at parse: m"},
      {check_merge_pattern(pattern("(a)-[r:R]->(b)"), {}, {}, set_items("r.seen = true")), "ok"},
      {check_merge_bound_vars(pattern("(a:Person)-[:R]->(x)"), scope),
       "SyntaxError(VariableAlreadyBound) at parse: variable `a` already bound"},
      {check_merge_bound_vars(pattern("(a)-[:R]->(b)"), scope), "ok"},
      {check_merge_bound_vars(pattern("(a)"), scope),
       "SyntaxError(VariableAlreadyBound) at parse: variable `a` already bound"},
      {check_merge_bound_vars(pattern("(a)-[r:R]->(x)"), scope),
       "SyntaxError(VariableAlreadyBound) at parse: variable `r` already bound"},
      {check_merge_bound_vars(pattern("(a:L)-[:R]->(x)-[:S]->(y)"), scope), "ok"},
      {check_create_patterns({pattern("(x)-[:R]-(y)")}, {}),
       "SyntaxError(RequiresDirectedRelationship) at parse: only directed relationships are "
       "supported in CREATE"},
      {check_create_patterns({pattern("(x)-[:R|S]-(y)")}, {}),
       "SyntaxError(NoSingleRelationshipType) at parse: a relationship must have exactly one "
       "type in CREATE"},
      {check_create_patterns({pattern("(x {v: x.y})")}, {}),
       "SyntaxError(UndefinedVariable) at line 1:14: x"},
      {check_create_patterns({pattern("(x {v: 1})"), pattern("(y {w: x.v})")}, {}), "ok"},
      {check_delete_targets({lit(1)}, scope),
       "SyntaxError(InvalidArgumentType) at parse: DELETE requires a node, relationship, or path"},
      {check_delete_targets({bin(var("n"), BinaryOperator::Add, var("a"))}, scope),
       "SyntaxError(InvalidArgumentType) at parse: DELETE requires a node, relationship, or path"},
      {check_delete_targets({Expr(HasLabelExpr{"n", {"Person"}})}, scope),
       "SyntaxError(InvalidDelete) at parse: cannot delete a label predicate expression"},
      {check_delete_targets({call("nodes", {var("p")})}, scope), "ok"},
      {check_delete_targets({Expr(IndexExpr{var("list"), lit(0)})}, scope),
       "SyntaxError(UndefinedVariable) at parse: list"},
      {check_delete_targets({prop("n", "friend")}, scope), "ok"},
      {check_set_items(set_items("n.p = (n)-->()"), scope),
       "SyntaxError(UnexpectedSyntax) at parse: pattern expressions are not allowed here"},
      {check_set_items(set_items("n += {x: (n)-->()}"), scope), "ok"},
      {check_set_items(set_items("m.p = 1"), scope), "SyntaxError(UndefinedVariable) at parse: m"},
      {check_set_items(set_items("m:Label"), scope), "SyntaxError(UndefinedVariable) at parse: m"},
  };
  for (const auto& [result, text] : cases) EXPECT_EQ(message(result), text);
}

// A binary chain of `height` levels whose every leaf is `leaf`.
Expr chain(const Expr& leaf, int height) {
  // The leaf itself is level one, so the loop adds height - 1 operators: a height of 4096 means
  // 4095 additions and 4096 leaves. The tree leans left, with one leaf on the right of each
  // addition.
  Expr e = leaf;
  for (int i = 1; i < height; ++i) e = bin(std::move(e), BinaryOperator::Add, leaf);
  return e;
}

TEST(Checks, EveryWalkHandlesTheTallestTreesOnASmallStack) {
  const Expr tall = chain(prop("n", "x"), 4096);
  // The chain is one level shorter because the outer addition supplies the last one. All its
  // leaves are literals, so zz is the single name that a scope check can refuse.
  const Expr tall_unbound = bin(chain(lit(1), 4095), BinaryOperator::Add, var("zz"));
  // The trees are built on the test's own thread and borrowed by reference; what runs on the small
  // stack is the checks, plus the copy of `tall` made for the last one.
  run_on_thread(kTwoMiB, [&] {
    const VarKindMap kinds = {{"n", VarKind::Node}};
    const ScopeSet scope = {"n"};
    EXPECT_TRUE(check_expression(tall, kinds).has_value());
    EXPECT_TRUE(check_no_pattern_expr(tall).has_value());
    EXPECT_TRUE(check_predicate_expr(tall, scope).has_value());
    EXPECT_TRUE(check_no_aggregate_in_list_comprehension(tall).has_value());
    EXPECT_TRUE(check_vars_in_scope(tall, scope).has_value());
    EXPECT_EQ(message(check_vars_in_scope(tall_unbound, scope)),
              "SyntaxError(UndefinedVariable) at parse: zz");
    EXPECT_TRUE(check_sort_item_in_scope(tall, scope).has_value());
    EXPECT_TRUE(check_sort_item_projected(tall, scope).has_value());
    ScopeSet names;
    collect_expr_variables(tall, names);
    // The 4096 mentions of n collapse into a single name.
    EXPECT_EQ(names, scope);
    PropertyRefs refs;
    collect_property_refs(tall, refs);
    // One reference per leaf: equal references to n.x are kept, not merged.
    EXPECT_EQ(refs.size(), 4096u);
    EXPECT_TRUE(expr_references_variable(tall, "n"));
    // n counts as used in arithmetic although the operands of the additions are n.x rather than n
    // itself.
    EXPECT_TRUE(var_used_in_arithmetic(tall, "n"));
    EXPECT_FALSE(var_used_in_arithmetic(tall, "m"));
    // The sort item is one level higher than `tall` and mixes n.x with count(*). It passes with
    // n.x as the returned item, the sole expression outside the aggregate.
    EXPECT_TRUE(check_order_by_return(
                    {ReturnItem{prop("n", "x"), std::nullopt}},
                    {SortItem{bin(tall, BinaryOperator::Add, call("count", {star()})), false}})
                    .has_value());
  });
}

}  // namespace
}  // namespace tessaryn::cypher
