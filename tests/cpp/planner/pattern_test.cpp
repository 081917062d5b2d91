// Pattern planning: access to the first node, expansions and their filters, generated names,
// path materialisation, pattern order and joins, shortest paths, OPTIONAL and intermediate MATCH.
#include "cypher/planner/pattern.h"

#include <gtest/gtest.h>

#include <limits>

#include "ast/tree_builders.h"
#include "parser/expr_test_util.h"
#include "planner/planner_test_util.h"

namespace tessaryn::cypher {
namespace {

using namespace testing;

// The patterns of `MATCH <patterns> RETURN 1`.
std::vector<Pattern> patterns_of(const std::string& text) {
  // RETURN 1 only completes the statement for the parser; the tests use nothing but its patterns.
  auto statement = parse_query("MATCH " + text + " RETURN 1");
  EXPECT_TRUE(statement.has_value()) << text;
  // Returned by value, so the patterns outlive the parsed statement.
  return statement->as<MatchStatement>()->patterns;
}

// Compares with freshly parsed text. Text that does not parse gives false, so a typing error in an
// expectation fails the test.
bool same(const Expr& e, const std::string& text) {
  auto expected = build_expr(text);
  return expected && expr_eq(e, *expected);
}

// Calls the pattern planner directly, without a statement around it, so a plan's top operator is
// the pattern's own and not a Project.
class PatternTest : public PlannerTest {
 protected:
  PlanOp plan_of(const std::string& text) {
    auto p = plan_match_patterns(conn(), patterns_of(text));
    // gtest evaluates the streamed message only on failure, so error() is not called on a
    // successful plan.
    EXPECT_TRUE(p.has_value()) << text << ": " << p.error().to_string();
    // The expectation does not stop the function, so a failed plan still needs some value to
    // return.
    return p ? std::move(*p) : PlanOp(EmptyRowOp{});
  }
  std::string error_of(const std::string& text) {
    auto p = plan_match_patterns(conn(), patterns_of(text));
    EXPECT_FALSE(p.has_value()) << text;
    // An unexpected success returns an empty string, which then also fails the caller's comparison
    // with a message.
    return p ? std::string() : p.error().to_string();
  }
};

// The first label picks the Scan. Further labels are filtered directly above it, and the inline
// properties are joined by AND in one Filter on top.
TEST_F(PatternTest, NodeAccessScansTheFirstLabelAndFiltersTheRest) {
  // An empty list of patterns is valid and plans to an EmptyRow; a pattern without elements is an
  // error, tested further down.
  EXPECT_TRUE(plan_match_patterns(conn(), {})->is<EmptyRowOp>());
  EXPECT_EQ(plan_of("(n)"), PlanOp(ScanOp{"", "n"}));
  PlanOp p = plan_of("(a:Person:Admin {name: 'x', age: $a})");
  const auto& props = *p.as<FilterOp>();
  EXPECT_TRUE(same(props.predicate, "a.name = 'x' AND a.age = $a"));
  const auto& label = *props.input->as<FilterOp>();
  EXPECT_TRUE(same(label.predicate, "'Admin' IN a.__labels"));
  // The label test is made by the planner and has no place in the query text, hence the empty
  // span.
  EXPECT_EQ(label.predicate.span, Span{});
  EXPECT_EQ(*label.input, PlanOp(ScanOp{"Person", "a"}));
}

TEST_F(PatternTest, RelationshipsExpandFromThePreviousNode) {
  PlanOp p = plan_of("(a)-[r:KNOWS|LIKES]->(b:X:Y)<-[]-(c)");
  // Read from the top: expand to c, filter b by Y, then by X, expand to b, scan a. As b is reached
  // by an expansion and not a Scan, both of its labels need a Filter.
  EXPECT_EQ(spine(p), (std::vector<std::string>{"Expand", "Filter", "Filter", "Expand", "Scan"}));
  const auto& second = *p.as<ExpandOp>();
  EXPECT_EQ(second.src, "b");
  EXPECT_EQ(second.dst, "c");
  EXPECT_TRUE(second.rel_variable->starts_with("_anon_rel_"));
  // The arrow points at b, but the expansion still starts from b; only the direction changes.
  EXPECT_EQ(second.direction, Direction::Incoming);
  const auto& y = *second.input->as<FilterOp>();
  EXPECT_TRUE(same(y.predicate, "'Y' IN b.__labels"));
  EXPECT_TRUE(same(y.input->as<FilterOp>()->predicate, "'X' IN b.__labels"));
  const auto& first = *y.input->as<FilterOp>()->input->as<ExpandOp>();
  EXPECT_EQ(first.rel_types, (std::vector<std::string>{"KNOWS", "LIKES"}));
  EXPECT_EQ(first.rel_variable, "r");
  EXPECT_FALSE(first.var_length);
  // A relationship without a star is stored as exactly one hop, with var_length false.
  EXPECT_EQ(first.min_hops, 1u);
  EXPECT_EQ(first.max_hops, 1u);
  EXPECT_EQ(first.row_limit, std::nullopt);
  EXPECT_TRUE(first.rel_properties.empty());
}

// With a variable length the properties must hold on each hop, so they go into the Expand itself.
// A single hop has one relationship to test, so a Filter above is enough.
TEST_F(PatternTest, RelationshipPropertiesFilterOnceOrTravelWithEveryHop) {
  PlanOp var = plan_of("(a)-[:KNOWS*2..3 {since: 2020}]->(b)");
  const auto& expand = *var.as<ExpandOp>();
  EXPECT_TRUE(expand.var_length);
  EXPECT_EQ(expand.min_hops, 2u);
  EXPECT_EQ(expand.max_hops, 3u);
  ASSERT_EQ(expand.rel_properties.size(), 1u);
  EXPECT_TRUE(same(*expand.rel_properties.find("since"), "2020"));

  PlanOp fixed = plan_of("(a)-[r:KNOWS {since: 2020}]->(b {x: 1})");
  const auto& rel = *fixed.as<FilterOp>();
  // The relationship's Filter sits above the one for the far node's properties.
  EXPECT_TRUE(same(rel.predicate, "r.since = 2020"));
  EXPECT_TRUE(same(rel.input->as<FilterOp>()->predicate, "b.x = 1"));
  EXPECT_TRUE(rel.input->as<FilterOp>()->input->as<ExpandOp>()->rel_properties.empty());
}

TEST_F(PatternTest, PathsNameTheirAnonymousRelationshipsByPosition) {
  PlanOp p = plan_of("p = (a)-->()-->(b)");
  const auto& path = *p.as<MaterializePathOp>();
  EXPECT_EQ(path.path_variable, "p");
  // The number is the relationship's position among all elements of the pattern: a is 0, the first
  // relationship 1, the unnamed node 2, the second relationship 3.
  EXPECT_EQ(path.rel_variables, (std::vector<std::string>{"_path_rel_1", "_path_rel_3"}));
  ASSERT_EQ(path.node_variables.size(), 3u);
  EXPECT_EQ(path.node_variables[0], "a");
  EXPECT_TRUE(path.node_variables[1].starts_with("_anon_"));
  EXPECT_TRUE(is_generated_name(path.node_variables[1]));
  EXPECT_EQ(path.node_variables[2], "b");
  // Each generated name draws a fresh number.
  const std::uint64_t before = next_anon_id();
  PlanOp again = plan_of("()-->()");
  // Reading the counter used up `before`, so the pattern starts at the next number. The names are
  // drawn in the order source node, end node, relationship.
  const auto& expand = *again.as<ExpandOp>();
  EXPECT_EQ(expand.src, "_anon_" + std::to_string(before + 1));
  EXPECT_EQ(expand.dst, "_anon_" + std::to_string(before + 2));
  EXPECT_EQ(expand.rel_variable, "_anon_rel_" + std::to_string(before + 3));
}

TEST_F(PatternTest, PatternsJoinSmallestEstimateFirst) {
  set_count("Few", 10);
  set_count("Many", 5000);
  // The expected plan puts the 10 rows of Few on the left whichever way the patterns are written.
  // The flag is true because both patterns belong to one MATCH, whose relationships must differ
  // from each other.
  const PlanOp expected =
      CrossProductOp{PlanOp(ScanOp{"Few", "a"}), PlanOp(ScanOp{"Many", "b"}), true};
  EXPECT_EQ(plan_of("(a:Few), (b:Many)"), expected);
  EXPECT_EQ(plan_of("(b:Many), (a:Few)"), expected);
  // Equal estimates keep the query's order.
  EXPECT_EQ(plan_of("(b:X), (a:Y)"),
            PlanOp(CrossProductOp{PlanOp(ScanOp{"X", "b"}), PlanOp(ScanOp{"Y", "a"}), true}));
  // A shared variable correlates the later pattern.
  PlanOp shared = plan_of("(a)-->(b), (b)-->(c)");
  // as<> gives null for another kind of operator, so the assertion has to come before the uses
  // below.
  const auto* join = shared.as<CorrelatedJoinOp>();
  ASSERT_NE(join, nullptr);
  EXPECT_TRUE(join->check_rel_uniqueness);
  EXPECT_EQ(join->right->as<ExpandOp>()->src, "b");
}

// The broken pattern stands first in the list and the one with the small count second, so an order
// chosen by estimate must not hide the error.
TEST_F(PatternTest, AFailingPatternFailsItsMatchWhateverItsOrder) {
  // Built by hand so that it ends in a relationship with no node after it.
  Pattern broken{{NodePattern{"a", {}, {}},
                  RelPattern{std::nullopt, {}, {}, Direction::Outgoing, std::nullopt}},
                 std::nullopt,
                 ShortestPathMode::None};
  Pattern fine{{NodePattern{"b", {"Few"}, {}}}, std::nullopt, ShortestPathMode::None};
  set_count("Few", 10);
  auto p = plan_match_patterns(conn(), {broken, fine});
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().to_string(),
            "SemanticError(Other) at semantic analysis: relationship must be followed by a node "
            "pattern");
  // The list holds one pattern, but that pattern has no elements.
  Pattern empty{{}, std::nullopt, ShortestPathMode::None};
  EXPECT_EQ(plan_match_patterns(conn(), {empty}).error().to_string(),
            "SemanticError(Other) at semantic analysis: empty pattern");
}

// With no plan before it, the operator needs its own source for both ends: two Scans crossed. They
// bring no relationships, so the uniqueness flag is false.
TEST_F(PatternTest, ShortestPathsAloneReachBothEnds) {
  PlanOp p = plan_of("p = shortestPath((a)-[:R*..5]->(b))");
  const auto& sp = *p.as<ShortestPathOp>();
  EXPECT_EQ(sp.src, "a");
  EXPECT_EQ(sp.dst, "b");
  EXPECT_EQ(sp.path_variable, "p");
  EXPECT_EQ(sp.rel_type, "R");
  EXPECT_EQ(sp.max_hops, 5u);
  EXPECT_FALSE(sp.all);
  EXPECT_EQ(*sp.input,
            PlanOp(CrossProductOp{PlanOp(ScanOp{"", "a"}), PlanOp(ScanOp{"", "b"}), false}));
  const PlanOp all = plan_of("p = allShortestPaths((a)-[:R]->(b))");
  // No length is written here, and the limit is the largest 32-bit value.
  EXPECT_EQ(all.as<ShortestPathOp>()->max_hops, std::numeric_limits<std::uint32_t>::max());
  EXPECT_TRUE(all.as<ShortestPathOp>()->all);
  // Parsed with a path name that is then removed, which brings out the default names for the ends
  // and the path.
  Pattern bare = patterns_of("p = shortestPath(()-[*]-())").at(0);
  bare.path_variable.reset();
  auto anon_plan = plan_match_patterns(conn(), {bare});
  ASSERT_TRUE(anon_plan.has_value());
  const auto& anon = *anon_plan->as<ShortestPathOp>();
  // `[*]` names no upper bound, and 50 hops is the limit applied here.
  EXPECT_EQ(anon.max_hops, 50u);
  EXPECT_EQ(anon.src, "_sp_src");
  EXPECT_EQ(anon.dst, "_sp_dst");
  EXPECT_EQ(anon.path_variable, "_path");
  EXPECT_EQ(anon.direction, Direction::Undirected);
}

TEST_F(PatternTest, ShortestPathsAfterAPlanKeepTheirEndNodesConstraints) {
  // a is bound by the first pattern: its label becomes a filter; b is not: it is scanned with
  // its label and properties.
  PlanOp p = plan_of("(a:Person), p = shortestPath((a:Admin)-[*..3]->(b:Person {x: 1}))");
  const auto& sp = *p.as<ShortestPathOp>();
  const auto& cross = *sp.input->as<CrossProductOp>();
  EXPECT_FALSE(cross.check_rel_uniqueness);
  // The plan so far stays on the left with a's extra label filtered on top; its Scan of Person is
  // kept and a is not scanned again.
  const auto& admin = *cross.left->as<FilterOp>();
  EXPECT_TRUE(same(admin.predicate, "'Admin' IN a.__labels"));
  EXPECT_EQ(*admin.input, PlanOp(ScanOp{"Person", "a"}));
  EXPECT_TRUE(same(cross.right->as<FilterOp>()->predicate, "b.x = 1"));
  EXPECT_EQ(*cross.right->as<FilterOp>()->input, PlanOp(ScanOp{"Person", "b"}));
  // Both ends bound: filters only.
  PlanOp both = plan_of("(a)-->(b), p = shortestPath((a)-[*]->(b:B))");
  // With both ends bound there is no second Scan and no cross product: the label Filter sits
  // directly on the first pattern's Expand.
  const auto& filter = *both.as<ShortestPathOp>()->input->as<FilterOp>();
  EXPECT_TRUE(same(filter.predicate, "'B' IN b.__labels"));
  EXPECT_TRUE(filter.input->is<ExpandOp>());
}

TEST_F(PatternTest, ShortestPathsRefuseWhatTheyCannotHonour) {
  // Each entry asks for something the operator has no field for, such as a middle node, a second
  // type or a relationship name, so planning must fail and not ignore it.
  const std::pair<const char*, const char*> cases[] = {
      {"p = shortestPath((a)-->(b)-->(c))", "shortestPath pattern must be (a)-[*..N]->(b)"},
      {"p = shortestPath((a)-[:R|S*]->(b))", "shortestPath supports one relationship type"},
      {"p = shortestPath((a)-[*2..5]->(b))",
       "shortestPath does not support a minimum length above 1"},
      {"p = shortestPath((a)-[* {w: 1}]->(b))",
       "shortestPath does not support relationship properties"},
      {"p = shortestPath((a)-[r*]->(b))",
       "shortestPath does not bind a relationship variable; use relationships(p)"},
  };
  for (const auto& [pattern, message] : cases) {
    EXPECT_EQ(error_of(pattern),
              std::string("SemanticError(Other) at semantic analysis: ") + message)
        << pattern;
  }
  // Only a minimum above 1 is refused: `*0..4` plans and keeps its upper bound of 4.
  EXPECT_EQ(plan_of("p = shortestPath((a)-[*0..4]->(b))").as<ShortestPathOp>()->max_hops, 4u);
}

TEST_F(PatternTest, OptionalMatchListsTheNamesItMayLeaveNull) {
  // b occurs in both patterns and a is already in scope, which tests that names are listed once
  // and bound ones are left out.
  OptionalMatch optional{patterns_of("q = (a)-[r]->(b), (b)-->(c)"),
                         bin(var("b"), BinaryOperator::Neq, var("c"))};
  auto part = plan_optional_match(conn(), optional, ScopeSet{"a"}, /*scope_known=*/true);
  ASSERT_TRUE(part.has_value());
  // The path name comes first, then the new names in the order the patterns introduce them.
  EXPECT_EQ(part->optional_variables, (std::vector<std::string>{"q", "r", "b", "c"}));
  EXPECT_TRUE(same(*part->predicate, "b <> c"));
  // Its WHERE now reads c, bound nowhere: refused, unless the scope may lack names.
  optional.patterns = patterns_of("(a)-[r]->(b)");
  // The scope is declared complete here, so an unknown name is an error, and the hint offers a
  // name that is in scope.
  EXPECT_EQ(plan_optional_match(conn(), optional, ScopeSet{"a"}, true).error().to_string(),
            "SyntaxError(UndefinedVariable) at parse: c\n  hint: did you mean `a`?");
  EXPECT_EQ(plan_optional_match(conn(), optional, ScopeSet{"a"}, false)->optional_variables,
            (std::vector<std::string>{"r", "b"}));
}

TEST_F(PatternTest, IntermediateMatchCorrelatesWithWhatCameBefore) {
  // The path name p is already in the scope passed below. A node may be matched again under its
  // name, but a path may not.
  IntermediateMatch match{patterns_of("p = (a)-->(b)"), {}, std::nullopt};
  auto refused = plan_intermediate_match(conn(), PlanOp(SingleRowOp{}), match, ScopeSet{"p"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "SyntaxError(VariableAlreadyBound) at parse: variable `p` already defined");

  match = IntermediateMatch{patterns_of("(a)-->(b)"),
                            {OptionalMatch{patterns_of("(b)-->(c)"), std::nullopt}},
                            bin(var("a"), BinaryOperator::Neq, var("b"))};
  // The earlier plan supplies a, so the new pattern is correlated with its rows and not crossed
  // with them.
  auto p = plan_intermediate_match(conn(), PlanOp(ScanOp{"", "a"}), match, ScopeSet{"a"});
  ASSERT_TRUE(p.has_value());
  // The WHERE filters the MATCH's rows before the OPTIONAL MATCH runs for them.
  EXPECT_EQ(spine(*p),
            (std::vector<std::string>{"LeftOuterJoin", "Filter", "CorrelatedJoin", "Scan"}));
  const auto& outer = *p->as<LeftOuterJoinOp>();
  // b was bound by the MATCH itself, so only c can be left null.
  EXPECT_EQ(outer.optional_variables, (std::vector<std::string>{"c"}));
  // Relationships need to differ only within one MATCH clause, so the join to the earlier rows
  // does not check them.
  EXPECT_FALSE(outer.left->as<FilterOp>()->input->as<CorrelatedJoinOp>()->check_rel_uniqueness);
}

TEST_F(PatternTest, VeryLongPatternsAreRefusedBeforeAnyRecursiveWalk) {
  std::string text = "(a)";
  // Gives 5000 relationships and 5001 nodes in a single pattern.
  for (int i = 0; i < 5000; ++i) text += "-->()";
  // Parsed outside the thread below, so that only the planning runs on it. The short second
  // pattern makes the planner handle more than one.
  const auto patterns = patterns_of(text + ", (b)");
  run_on_thread(kTwoMiB, [&] {
    auto p = plan_match_patterns(conn(), patterns);
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error().kind(), ErrorKind::LimitExceeded);
  });
}

}  // namespace
}  // namespace tessaryn::cypher
