/*
 * Builds whole statements from text and checks the trees made for patterns, for clauses and for
 * patterns inside expressions. BUILD_STMT serves texts that must build. try_build_stmt serves
 * texts that the builder refuses, and its result has two layers: the outer one tells whether the
 * grammar took the text, the inner one holds the statement or the error. Subexpressions are mostly
 * compared through expr_to_text, which keeps the expected values short.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cypher/ast/expr_text.h"
#include "parser/expr_test_util.h"
#include "parser/stmt_test_util.h"

namespace tessaryn::cypher {
namespace {

using namespace testing;

// Elements alternate between nodes and relationships, so (a)-->(b) has its relationship at index 1
// and its nodes at 0 and 2. A wrong index or element kind throws, which fails the test instead of
// reading a wrong element.
const RelPattern& rel_of(const Pattern& p, size_t i = 1) {
  return std::get<RelPattern>(p.elements.at(i));
}
const NodePattern& node_of(const Pattern& p, size_t i = 0) {
  return std::get<NodePattern>(p.elements.at(i));
}

TEST(PatternBuilder, ArrowsAndHopBounds) {
  struct Case {
    const char* rel;
    Direction direction;
    std::optional<VarLength> hops;
  };
  // Arrowheads on both sides mean the same as none. A missing lower bound becomes 1 and a missing
  // upper bound 50, and the third field is set just when the upper bound was filled in: *2.. gives
  // {2, 50, true}, but *..4 gives {1, 4}. The reversed range *5..2 is kept as written, neither
  // swapped nor refused. The last row is the largest value that fits in 32 bits.
  const Case cases[] = {
      {"-->", Direction::Outgoing, std::nullopt},
      {"<--", Direction::Incoming, std::nullopt},
      {"--", Direction::Undirected, std::nullopt},
      {"<-->", Direction::Undirected, std::nullopt},
      {"-[r]->", Direction::Outgoing, std::nullopt},
      {"<-[r]-", Direction::Incoming, std::nullopt},
      {"-[r]-", Direction::Undirected, std::nullopt},
      {"<-[r]->", Direction::Undirected, std::nullopt},
      {"-[*]-", Direction::Undirected, VarLength{1, 50, true}},
      {"-[*3]-", Direction::Undirected, VarLength{3, 3}},
      {"-[*2..]-", Direction::Undirected, VarLength{2, 50, true}},
      {"-[*..4]-", Direction::Undirected, VarLength{1, 4}},
      {"-[*..]-", Direction::Undirected, VarLength{1, 50, true}},
      {"-[*5..2]->", Direction::Outgoing, VarLength{5, 2}},
      {"-[*0]-", Direction::Undirected, VarLength{0, 0}},
      {"-[*4294967295]-", Direction::Undirected, VarLength{4294967295u, 4294967295u}},
  };
  for (const auto& c : cases) {
    std::string text = std::string("MATCH (a)") + c.rel + "(b) RETURN a";
    BUILD_STMT(s, text);
    const Pattern& p = as<MatchStatement>(s).patterns.at(0);
    ASSERT_EQ(p.elements.size(), 3u) << text;
    EXPECT_EQ(rel_of(p).direction, c.direction) << text;
    EXPECT_EQ(rel_of(p).var_length, c.hops) << text;
  }
  // One more than the largest u32. The grammar takes the digits, so the outer result holds and the
  // error comes from the builder.
  auto err = try_build_stmt("MATCH (a)-[*4294967296]-(b) RETURN a");
  ASSERT_TRUE(err);
  ASSERT_FALSE(*err);
  EXPECT_EQ(err->error().to_string(),
            "ArithmeticError(NumberOutOfRange) at parse: var-length hop count `4294967296` is out "
            "of range (must fit in u32)");
}

// Maps of many keys take another path than small ones; both keep the first place of a key and
// its last value.
TEST(PatternBuilder, PropertyMapsOfManyKeys) {
  struct Case {
    int keys;          // k0 .. k{keys-1}, each with its index as value
    int repeat_every;  // then k0, k{every}, ... again with value -1
  };
  // For {3, 2} the map is k0: 0, k1: 1, k2: 2, then k0 and k2 again with -1, then last. The result
  // is four entries: k0: -1, k1: 1, k2: -1, last: 0. In {17, 1} every numbered key is repeated.
  const Case cases[] = {{3, 2}, {15, 7}, {16, 5}, {17, 1}, {500, 3}};
  for (const Case& c : cases) {
    std::string map = "{";
    for (int i = 0; i < c.keys; ++i) map += fmt::format("k{}: {}, ", i, i);
    // The repeats are written in backticks, so they match the first ones only if keys are compared
    // after unquoting.
    for (int i = 0; i < c.keys; i += c.repeat_every) map += fmt::format("`k{}`: -1, ", i);
    map += "last: 0}";
    // The same map goes on the node and on the relationship, because both must treat repeated keys
    // alike.
    const std::string text = "MATCH (n " + map + ")-[r *2 " + map + "]->(m) RETURN n";
    BUILD_STMT(s, text);
    const Pattern& p = as<MatchStatement>(s).patterns.at(0);
    for (const PropertyExprMap* props : {&node_of(p).properties, &rel_of(p).properties}) {
      // The extra entry is `last`; a repeated key must not add one.
      ASSERT_EQ(props->size(), static_cast<size_t>(c.keys) + 1) << c.keys;
      for (int i = 0; i < c.keys; ++i) {
        EXPECT_EQ(props->entries[i].first, fmt::format("k{}", i));
        EXPECT_EQ(expr_to_text(props->entries[i].second),
                  i % c.repeat_every == 0 ? "-1" : std::to_string(i))
            << c.keys << " keys, key " << i;
      }
      EXPECT_EQ(props->entries.back().first, "last");
    }
  }
}

TEST(PatternBuilder, TypesLabelsPropertiesAndPaths) {
  // Repeated labels are kept, but repeated relationship types are merged, so T|T|:U gives T and U.
  // The relationship has one map before the hop count and one after it; they are joined and the
  // later value of a wins, giving a: 3 and b: 4.
  BUILD_STMT(s, "MATCH (n:A:A {a: 1, a: 2})-[r:T|T|:U {a: 1} *2 {a: 3, b: 4}]->(`m x`) RETURN n");
  const Pattern& p = as<MatchStatement>(s).patterns.at(0);
  EXPECT_EQ(node_of(p).labels, (std::vector<std::string>{"A", "A"}));
  ASSERT_EQ(node_of(p).properties.size(), 1u);
  EXPECT_EQ(expr_to_text(*node_of(p).properties.find("a")), "2");
  const RelPattern& r = rel_of(p);
  EXPECT_EQ(r.rel_types, (std::vector<std::string>{"T", "U"}));
  EXPECT_EQ(expr_to_text(*r.properties.find("a")), "3");
  EXPECT_EQ(expr_to_text(*r.properties.find("b")), "4");
  EXPECT_EQ(r.var_length, (VarLength{2, 2}));
  EXPECT_EQ(node_of(p, 2).variable, "m x");

  // The three paths differ only in their wrapper, which sets the mode; a plain path has the mode
  // None. Backticks are not part of the variable name.
  BUILD_STMT(paths,
             "MATCH `p` = shortestPath((a)-[*]-(b)), q = allShortestPaths((a)--(c)), "
             "r = (a)-->(d) RETURN p");
  const auto& ps = as<MatchStatement>(paths).patterns;
  ASSERT_EQ(ps.size(), 3u);
  EXPECT_EQ(ps[0].path_variable, "p");
  EXPECT_EQ(ps[0].shortest_path_mode, ShortestPathMode::Single);
  EXPECT_EQ(ps[1].shortest_path_mode, ShortestPathMode::All);
  EXPECT_EQ(ps[2].path_variable, "r");
  EXPECT_EQ(ps[2].shortest_path_mode, ShortestPathMode::None);
}

TEST(ClauseBuilder, ReturnWithOrderSkipLimitUnwind) {
  // WITH and RETURN both carry DISTINCT, a star, ORDER BY, SKIP and LIMIT, so a value stored on
  // the wrong clause shows up. LIMIT -1 and LIMIT 2.5 both build: the limit is kept as an
  // expression, and its range is not checked at this stage.
  BUILD_STMT(s,
             "MATCH (n) WITH DISTINCT n AS `a b`, * ORDER BY n.x desc, n.y SKIP $s LIMIT -1 "
             "WHERE n.z > 1 UNWIND n.list AS `it` RETURN distinct *, n.name ORDER BY n.v "
             "DESCENDING SKIP 1 LIMIT 2.5");
  auto& m = as<MatchStatement>(s);
  ASSERT_EQ(m.intermediate_clauses.size(), 2u);
  const auto& w = std::get<WithClause>(m.intermediate_clauses[0]);
  EXPECT_TRUE(w.distinct);
  ASSERT_EQ(w.items.size(), 2u);
  EXPECT_EQ(w.items[0].alias, "a b");
  // A star is an ordinary item that holds a StarExpr and has no alias, so it counts towards the
  // number of items.
  EXPECT_TRUE(w.items[1].expr.is<StarExpr>());
  EXPECT_FALSE(w.items[1].alias);
  ASSERT_EQ(w.order_by.size(), 2u);
  EXPECT_TRUE(w.order_by[0].descending);
  EXPECT_FALSE(w.order_by[1].descending);
  EXPECT_EQ(expr_to_text(*w.skip), "$s");
  EXPECT_EQ(expr_to_text(*w.limit), "-1");
  EXPECT_EQ(expr_to_text(*w.where_clause), "n.z > 1");
  const auto& u = std::get<UnwindClause>(m.intermediate_clauses[1]);
  EXPECT_EQ(u.alias, "it");
  EXPECT_EQ(expr_to_text(u.expr), "n.list");
  EXPECT_TRUE(m.return_clause.distinct);
  EXPECT_EQ(m.return_clause.items.size(), 2u);
  ASSERT_EQ(m.order_by.size(), 1u);
  EXPECT_TRUE(m.order_by[0].descending);
  EXPECT_EQ(expr_to_text(*m.limit), "2.5");
  // A WHERE spans its expression only.
  EXPECT_EQ(w.where_clause->span.start, std::string_view("MATCH (n) WITH DISTINCT n AS `a b`, * "
                                                         "ORDER BY n.x desc, n.y SKIP $s LIMIT -1 "
                                                         "WHERE ")
                                            .size());
}

TEST(ExprBuilder, PatternsInsideExpressions) {
  const char* text =
      "MATCH (a) WHERE (a)-[:KNOWS]->(b) AND EXISTS { (a)-->(b), (b)-->(c) WHERE b.x > 1 } "
      "AND EXISTS { (a)-[:R]->(b) } IS NULL AND (a) = a "
      "RETURN [(a)-->(b) | b.name], [p = (a)-[:R]->(b) WHERE b.x > 1 | p]";
  BUILD_STMT(s, text);
  auto& m = as<MatchStatement>(s);
  std::vector<const Expr*> conditions;
  const Expr* w = &*m.where_clause;
  // AND nests to the left, as ((c0 AND c1) AND c2) AND c3. Each round puts the right side in front
  // of the list and goes down the left side, so the conditions end up in text order. The loop
  // stops at c0, which has no AND above it to be split from and is added afterwards.
  for (const auto* b = w->as<BinaryOpExpr>(); b && b->op == BinaryOperator::And;
       b = w->as<BinaryOpExpr>()) {
    conditions.insert(conditions.begin(), b->right.get());
    w = b->left.get();
  }
  conditions.insert(conditions.begin(), w);
  ASSERT_EQ(conditions.size(), 4u);
  ASSERT_TRUE(conditions[0]->is<PatternPredicateExpr>());
  // "MATCH (a) WHERE " is 16 characters long, so the predicate starts at offset 16, which is
  // column 17 as columns count from 1.
  EXPECT_EQ(conditions[0]->span.start, 16u);
  EXPECT_EQ(conditions[0]->span.col, 17u);
  const auto* ex = conditions[1]->as<ExistsExpr>();
  ASSERT_NE(ex, nullptr);
  EXPECT_EQ(ex->patterns.size(), 2u);
  EXPECT_TRUE(ex->where_clause);
  // IS NULL applies to the whole EXISTS block, so the ExistsExpr is found one level further down.
  const auto* isnull = conditions[2]->as<IsNullExpr>();
  ASSERT_NE(isnull, nullptr);
  EXPECT_TRUE(isnull->expr->is<ExistsExpr>());
  EXPECT_FALSE(isnull->expr->as<ExistsExpr>()->where_clause);
  EXPECT_EQ(expr_to_text(*conditions[3]), "a = a");  // (a) is a parenthesised variable

  const auto* pc = m.return_clause.items[0].expr.as<PatternComprehensionExpr>();
  ASSERT_NE(pc, nullptr);
  EXPECT_FALSE(pc->path_variable);
  EXPECT_FALSE(pc->where_clause);
  const auto* pc2 = m.return_clause.items[1].expr.as<PatternComprehensionExpr>();
  ASSERT_NE(pc2, nullptr);
  EXPECT_EQ(pc2->path_variable, "p");
  EXPECT_TRUE(pc2->where_clause);
}

TEST(ExprBuilder, ExistsSubqueries) {
  // A block that begins with MATCH becomes a full inner statement, unlike the bare patterns of the
  // previous test, which give an ExistsExpr. Without a RETURN of its own it is given RETURN true
  // AS __exists, and that item has an empty span because no text stands behind it.
  BUILD_STMT(s, "MATCH (a) WHERE exists { match (a)-->(b) } RETURN a");
  const auto* sub = as<MatchStatement>(s).where_clause->as<ExistsSubqueryExpr>();
  ASSERT_NE(sub, nullptr);
  const auto& inner = std::get<MatchStatement>(*sub->statement);
  EXPECT_EQ(inner.patterns.size(), 1u);
  EXPECT_FALSE(inner.where_clause);
  EXPECT_TRUE(inner.intermediate_clauses.empty());
  ASSERT_EQ(inner.return_clause.items.size(), 1u);
  EXPECT_EQ(inner.return_clause.items[0].alias, "__exists");
  EXPECT_EQ(inner.return_clause.items[0].expr.span, Span{});
  EXPECT_TRUE(expr_eq(inner.return_clause.items[0].expr, Expr(LiteralExpr{LiteralValue(true)})));

  BUILD_STMT(full,
             "MATCH (a) WHERE EXISTS { MATCH (a) WITH a MATCH (a)-->(b) WHERE b.x = 1 "
             "UNWIND [1] AS i RETURN i ORDER BY i SKIP 1 LIMIT 2 } RETURN a");
  const auto& f = std::get<MatchStatement>(
      *as<MatchStatement>(full).where_clause->as<ExistsSubqueryExpr>()->statement);
  // The first MATCH is the statement itself; WITH, the second MATCH and UNWIND follow as
  // intermediate clauses. The WHERE belongs to the second MATCH, so the statement's own
  // where_clause stays empty.
  ASSERT_EQ(f.intermediate_clauses.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<WithClause>(f.intermediate_clauses[0]));
  EXPECT_TRUE(std::get<IntermediateMatch>(f.intermediate_clauses[1]).where_clause);
  EXPECT_TRUE(std::holds_alternative<UnwindClause>(f.intermediate_clauses[2]));
  EXPECT_FALSE(f.where_clause);
  // A written RETURN is kept as it is, without the __exists alias.
  EXPECT_EQ(f.return_clause.items[0].alias, std::nullopt);
  EXPECT_TRUE(f.skip && f.limit);
  EXPECT_EQ(f.order_by.size(), 1u);

  for (const char* update :
       {"SET n.x = 1", "CREATE (m)", "MERGE (m)", "REMOVE n.x", "DELETE n", "DETACH DELETE n"}) {
    std::string text = std::string("MATCH (a) WHERE EXISTS { MATCH (n) ") + update + " } RETURN a";
    auto r = try_build_stmt(text);
    // The outer result is checked first: the grammar has to accept each updating clause, so that
    // the refusal below is known to come from the builder.
    ASSERT_TRUE(r) << "grammar does not take: " << text;
    ASSERT_FALSE(*r) << text;
    EXPECT_EQ(r->error().to_string(),
              "SyntaxError(InvalidClauseComposition) at parse: InvalidClauseComposition: EXISTS "
              "subquery cannot contain updating clauses")
        << text;
  }
}

}  // namespace
}  // namespace tessaryn::cypher
