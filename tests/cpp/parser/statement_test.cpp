/*
 * Checks that Cypher statements are built into the expected syntax tree, and that shapes a builder
 * cannot take give an exact error text. A query goes through `try_build_stmt`, which parses it
 * with the grammar and can rename pairs before building. `BUILD_STMT` ends the test if either step
 * fails and otherwise names a `Statement&` into a local result. `as<T>` or `std::get` then picks
 * the expected alternative and throws on another one, so the kind is checked along with the
 * fields. Expressions and SET items are compared as text.
 */
#include <gtest/gtest.h>

#include "cypher/ast/expr_text.h"
#include "parser/stmt_test_util.h"

namespace tessaryn::cypher {
namespace {

using namespace testing;

// Puts the kind of the item in the first word, so a wrong alternative fails a comparison just as a
// wrong value does: `n.a = 1` gives `prop n.a = 1`, and `a += $m` gives `merge a += $m`.
std::string item_text(const SetItem& item) {
  return std::visit(
      [](const auto& i) -> std::string {
        using I = std::decay_t<decltype(i)>;
        // `if constexpr` is needed because the alternatives have different members: a plain `if`
        // would not compile for a type without `property` or `labels`. The last branch takes
        // whatever is left, so a new alternative with `variable` and `value` would print as
        // `merge`. Only the first label is shown (`n:A:B` gives `labels n:A`), and an empty label
        // list throws.
        if constexpr (std::is_same_v<I, Assignment>)
          return "prop " + i.variable + "." + i.property + " = " + expr_to_text(i.value);
        else if constexpr (std::is_same_v<I, SetLabels>)
          return "labels " + i.variable + ":" + i.labels.at(0);
        else if constexpr (std::is_same_v<I, SetMapOverwrite>)
          return "overwrite " + i.variable + " = " + expr_to_text(i.value);
        else
          return "merge " + i.variable + " += " + expr_to_text(i.value);
      },
      item);
}

// Keeps the order of the items, so comparing the result also checks that they were built in query
// order.
std::vector<std::string> items_text(const std::vector<SetItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(item_text(i));
  return out;
}

// Covers where the parts of a reading query end up: in the leading fields of `MatchStatement` or
// in its `intermediate_clauses`.
TEST(StatementBuilder, MatchAndWith) {
  BUILD_STMT(two,
             "MATCH (a) WHERE a.x = 1 OPTIONAL MATCH (a)-->(b) WHERE b.y = 2 "
             "OPTIONAL MATCH (b)-->(c) MATCH (d) RETURN a, b");
  auto& m = as<MatchStatement>(two);
  EXPECT_EQ(m.patterns.size(), 1u);
  EXPECT_EQ(expr_to_text(*m.where_clause), "a.x = 1");
  // Both OPTIONAL MATCH parts before the next plain MATCH belong to the leading match, each with
  // its own WHERE.
  ASSERT_EQ(m.optional_patterns.size(), 2u);
  EXPECT_EQ(expr_to_text(*m.optional_patterns[0].where_clause), "b.y = 2");
  // `MATCH (d)` comes after the OPTIONAL MATCH parts, so it is kept as an intermediate clause and
  // not added to `patterns`, which still has size 1.
  ASSERT_EQ(m.intermediate_clauses.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<IntermediateMatch>(m.intermediate_clauses[0]));
  EXPECT_TRUE(m.order_by.empty());
  EXPECT_FALSE(m.skip || m.limit);

  BUILD_STMT(with, "WITH 1 AS x MATCH (n) RETURN n, x ORDER BY n.x SKIP 1 LIMIT 2");
  auto& w = as<MatchStatement>(with);
  // A query that opens with WITH is a `MatchStatement` too, but without leading patterns: its WITH
  // and its MATCH are both intermediate clauses, in query order.
  EXPECT_TRUE(w.patterns.empty());
  EXPECT_FALSE(w.where_clause);
  ASSERT_EQ(w.intermediate_clauses.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<WithClause>(w.intermediate_clauses[0]));
  EXPECT_TRUE(std::holds_alternative<IntermediateMatch>(w.intermediate_clauses[1]));
  EXPECT_EQ(w.order_by.size(), 1u);
  EXPECT_TRUE(w.skip && w.limit);
}

TEST(StatementBuilder, UnwindAndReturn) {
  BUILD_STMT(u,
             "UNWIND [1, 2] AS `row` WHERE row > 1 WITH row AS y MATCH (n) WHERE n.v = y "
             "RETURN n ORDER BY n DESC SKIP 1 LIMIT 5");
  auto& s = as<UnwindStatement>(u);
  // The alias is stored without its backticks, so it equals the plain `row` used in the WHERE that
  // follows.
  EXPECT_EQ(s.alias, "row");
  const auto& body = std::get<UnwindReturnBody>(s.body);
  EXPECT_EQ(expr_to_text(*body.where_clause), "row > 1");
  // The WHERE right after UNWIND goes to the body itself. WITH is clause 0 and MATCH clause 1, and
  // the second WHERE stays with that MATCH.
  ASSERT_EQ(body.intermediate_clauses.size(), 2u);
  EXPECT_TRUE(std::get<IntermediateMatch>(body.intermediate_clauses[1]).where_clause);
  EXPECT_TRUE(body.order_by.at(0).descending);

  BUILD_STMT(r, "RETURN 1 AS one");
  auto& rs = as<ReturnStatement>(r);
  EXPECT_EQ(rs.return_clause.items.at(0).alias, "one");
  EXPECT_TRUE(rs.order_by.empty());
  EXPECT_FALSE(rs.skip || rs.limit);
}

TEST(StatementBuilder, WriteStatements) {
  BUILD_STMT(c, "CREATE (a), (b)-[:R]->(c) RETURN a ORDER BY a.x SKIP 1 LIMIT 1");
  auto& cs = as<CreateStatement>(c);
  // The comma separates patterns: `(a)` is one, and the whole path `(b)-[:R]->(c)` is the other.
  EXPECT_EQ(cs.patterns.size(), 2u);
  EXPECT_TRUE(cs.return_clause && cs.skip && cs.limit);

  BUILD_STMT(c2, "CREATE (a)");
  EXPECT_FALSE(as<CreateStatement>(c2).return_clause);

  // ON MATCH is written before ON CREATE here, to show that the items are sorted by the kind of
  // clause and not by its position.
  BUILD_STMT(m, "MERGE (n:L {k: 1}) ON MATCH SET n.m = 0 ON CREATE SET n.a = 1, n:X");
  auto& ms = as<MergeStatement>(m);
  EXPECT_EQ(items_text(ms.on_create), (std::vector<std::string>{"prop n.a = 1", "labels n:X"}));
  EXPECT_EQ(items_text(ms.on_match), (std::vector<std::string>{"prop n.m = 0"}));

  // A second ON CREATE list adds its items after those of the first (here the ON MATCH clause
  // is relabelled, as the grammar takes one list of each kind).
  for (const char* text : {"MERGE (n) ON CREATE SET n.a = 1 ON MATCH SET n.b = 2, n:X",
                           "MATCH (m) MERGE (n) ON CREATE SET n.a = 1 ON MATCH SET n.b = 2, n:X",
                           "MATCH (m) CREATE (k) MERGE (n) ON CREATE SET n.a = 1 "
                           "ON MATCH SET n.b = 2, n:X"}) {
    // The renaming turns the ON MATCH pair into a second ON CREATE pair. The three texts lead to
    // three different results (`MergeStatement`, `MatchMergeStatement` and
    // `MultiClauseStatement`), so the joining of lists is checked for each of them.
    auto twice =
        try_build_stmt(text, {{grammar::Rule::on_match_clause, grammar::Rule::on_create_clause}});
    ASSERT_TRUE(twice && *twice) << text;
    const std::vector<SetItem>* on_create = nullptr;
    const std::vector<SetItem>* on_match = nullptr;
    // The first `*` opens the optional and the second the `Result`. The pointers taken below refer
    // into `twice`, so they are valid only within this round of the loop.
    if (auto* merge = std::get_if<MergeStatement>(&**twice)) {
      on_create = &merge->on_create;
      on_match = &merge->on_match;
    } else if (auto* mm = std::get_if<MatchMergeStatement>(&**twice)) {
      on_create = &mm->on_create;
      on_match = &mm->on_match;
    } else {
      // MERGE is the last clause of the third text, hence `back()`.
      const auto& clause = std::get<MultiClauseStatement>(**twice).clauses.back();
      on_create = &std::get<MergeClause>(clause).on_create;
      on_match = &std::get<MergeClause>(clause).on_match;
    }
    EXPECT_EQ(items_text(*on_create),
              (std::vector<std::string>{"prop n.a = 1", "prop n.b = 2", "labels n:X"}))
        << text;
    // Nothing may be left under ON MATCH, since its only pair was renamed.
    EXPECT_TRUE(on_match->empty()) << text;
  }

  BUILD_STMT(plain_merge, "MERGE (n:L)");
  EXPECT_TRUE(as<MergeStatement>(plain_merge).on_create.empty());
  EXPECT_TRUE(as<MergeStatement>(plain_merge).on_match.empty());
}

TEST(StatementBuilder, MultiClauseStatements) {
  BUILD_STMT(s,
             "MATCH (a) OPTIONAL MATCH (b) WHERE b.x = 1 MATCH (c) CREATE (a)-[:T]->(b), (d) "
             "WITH a ORDER BY a.x SKIP 1 LIMIT 2 SET a.seen = true, (a).`n m` = 1, a += $m, "
             "a = {}, `a`:L REMOVE a:L:M, `a`.`k` DETACH DELETE a, b "
             "MERGE (x:X) ON MATCH SET x.b = 2 ON CREATE SET x.a = 1 "
             "RETURN a ORDER BY a.y SKIP 3 LIMIT 4");
  auto& m = as<MultiClauseStatement>(s);
  // The eight are MATCH, MATCH, CREATE, WITH, SET, REMOVE, DELETE and MERGE. OPTIONAL MATCH is not
  // counted, as it is part of the MATCH before it, and the final RETURN with its ORDER BY, SKIP
  // and LIMIT belongs to the statement itself.
  ASSERT_EQ(m.clauses.size(), 8u);
  const auto& first = std::get<MatchClause>(m.clauses[0]);
  ASSERT_EQ(first.optional_patterns.size(), 1u);
  EXPECT_TRUE(first.optional_patterns[0].where_clause);
  EXPECT_TRUE(std::holds_alternative<MatchClause>(m.clauses[1]));
  EXPECT_EQ(std::get<CreateClause>(m.clauses[2]).patterns.size(), 2u);
  const auto& with = std::get<WithClause>(m.clauses[3]);
  EXPECT_TRUE(with.skip && with.limit);
  // Parentheses around a variable and backticks around a name leave no trace: the target written
  // as (a).`n m` gives variable `a` and property `n m`.
  EXPECT_EQ(items_text(std::get<SetClause>(m.clauses[4]).items),
            (std::vector<std::string>{"prop a.seen = true", "prop a.n m = 1", "merge a += $m",
                                      "overwrite a = {}", "labels a:L"}));
  const auto& remove = std::get<RemoveClause>(m.clauses[5]).items;
  ASSERT_EQ(remove.size(), 2u);
  // `a:L:M` is one item with two labels, not two items.
  EXPECT_EQ(std::get<RemoveLabels>(remove[0]).labels, (std::vector<std::string>{"L", "M"}));
  EXPECT_EQ(std::get<RemoveProperty>(remove[1]), (RemoveProperty{"a", "k"}));
  const auto& del = std::get<DeleteClause>(m.clauses[6]);
  EXPECT_TRUE(del.detach);
  EXPECT_EQ(del.exprs.size(), 2u);
  EXPECT_EQ(items_text(std::get<MergeClause>(m.clauses[7]).on_create),
            (std::vector<std::string>{"prop x.a = 1"}));
  EXPECT_EQ(items_text(std::get<MergeClause>(m.clauses[7]).on_match),
            (std::vector<std::string>{"prop x.b = 2"}));
  // The values tell the two pairs apart: 3 and 4 come from the final RETURN, while WITH has its
  // own SKIP 1 and LIMIT 2 in clause 3.
  EXPECT_EQ(expr_to_text(*m.skip), "3");
  EXPECT_EQ(expr_to_text(*m.limit), "4");

  BUILD_STMT(d, "MATCH (a) DELETE a");
  // Either form is accepted for this short query. In the multi-clause form the MATCH is clause 0
  // and the DELETE clause 1.
  if (auto* ds = std::get_if<MultiClauseStatement>(&d)) {
    EXPECT_FALSE(std::get<DeleteClause>(ds->clauses.at(1)).detach);
    EXPECT_FALSE(ds->return_clause);
  } else {
    EXPECT_FALSE(as<DeleteStatement>(d).detach);
    EXPECT_EQ(as<DeleteStatement>(d).exprs.size(), 1u);
  }
  BUILD_STMT(dd, "MATCH (a) OPTIONAL MATCH (a)-->(b) OPTIONAL MATCH (b)-->(c) DETACH DELETE a, b");
  if (auto* del = std::get_if<DeleteStatement>(&dd)) {
    EXPECT_TRUE(del->detach);
    EXPECT_EQ(del->exprs.size(), 2u);
    EXPECT_EQ(del->optional_patterns.size(), 2u);
  }
}

// The grammar takes any of these parenthesised targets, so the refusal has to come from the
// builder. A bare variable in parentheses is fine, as the multi-clause test shows with `(a)`.
TEST(StatementBuilder, SetTargetMustBeAVariable) {
  for (const char* text : {"MATCH (n) SET (n.x).y = 1", "MATCH (n) SET (1).y = 1"}) {
    auto r = try_build_stmt(text);
    // Checked apart from the next line, so that a text the grammar rejects is not mistaken for the
    // builder's error.
    ASSERT_TRUE(r) << "grammar does not take: " << text;
    ASSERT_FALSE(*r) << text;
    EXPECT_EQ(r->error().to_string(),
              "SyntaxError(Other) at parse: SET target expression must be a variable");
  }
}

TEST(StatementBuilder, CallArguments) {
  struct Case {
    const char* text;
    // True when the call has no parentheses at all. `CALL db.counts` and `CALL db.counts()` both
    // have 0 arguments, and only this flag tells them apart.
    bool implicit;
    size_t args;
    bool star;
    size_t yields;
  };
  // The harder cases hold text that only looks like syntax: `yield` inside a string argument, a
  // procedure name that contains it, and an opening parenthesis in a comment, which must not count
  // as an argument list.
  const Case cases[] = {
      {"CALL db.counts", true, 0, false, 0},
      {"CALL db.counts()", false, 0, false, 0},
      {"CALL db.indexes YIELD label", true, 0, false, 1},
      {"CALL fts.search('L', 'p', 'yield') YIELD node", false, 3, false, 1},
      {"CALL db.counts YIELD * RETURN count(*)", true, 0, true, 0},
      {"CALL my.yielder()", false, 0, false, 0},
      {"CALL db.counts // (comment\n YIELD kind", true, 0, false, 1},
      {"call db.counts() yield kind AS k, count", false, 0, false, 2},
  };
  for (const auto& c : cases) {
    BUILD_STMT(s, c.text);
    auto& call = as<CallStatement>(s);
    EXPECT_EQ(call.implicit_args, c.implicit) << c.text;
    EXPECT_EQ(call.args.size(), c.args) << c.text;
    EXPECT_EQ(call.yield_star, c.star) << c.text;
    // `yield_items` is optional, and an unset list counts as 0 here, as for `YIELD *`, which sets
    // `yield_star` instead.
    EXPECT_EQ(call.yield_items ? call.yield_items->size() : 0u, c.yields) << c.text;
  }
  BUILD_STMT(alias, "CALL db.indexes() YIELD label AS l, property");
  EXPECT_EQ(as<CallStatement>(alias).yield_items,
            (std::vector<YieldItem>{{"label", "l"}, {"property", std::nullopt}}));
  // One enclosing pair of backticks is the quoting, not part of the name.
  BUILD_STMT(quoted, "CALL db.counts() YIELD `kind`, name AS `n`, `count` AS `a b`");
  EXPECT_EQ(as<CallStatement>(quoted).yield_items,
            (std::vector<YieldItem>{{"kind", std::nullopt}, {"name", "n"}, {"count", "a b"}}));

  // A clause after the CALL changes the result: it is no longer a `CallStatement` but a
  // `CallClause` at the start of a multi-clause statement.
  BUILD_STMT(multi, "CALL db.counts YIELD kind WITH kind RETURN kind");
  const auto& clause = std::get<CallClause>(as<MultiClauseStatement>(multi).clauses.at(0));
  EXPECT_TRUE(clause.implicit_args);
  EXPECT_EQ(clause.procedure_name, "db.counts");
  // The result is a byte offset: `CALL` takes 0 to 3, `X` is at 5, so `YIELD` starts at 7. The
  // next line shows that the search itself does not find a lower-case `yield`.
  EXPECT_EQ(find_yield_keyword("CALL X YIELD A"), 7u);
  EXPECT_EQ(find_yield_keyword("call x yield a"), std::nullopt);
}

TEST(StatementBuilder, ExplainAndIndexes) {
  // The number is the position of the inner statement's type in the `Statement` variant, so
  // reordering its alternatives changes these values. WITH shares 0 with MATCH because both are
  // built as `MatchStatement`.
  const std::pair<const char*, size_t> explained[] = {{"EXPLAIN MATCH (n) RETURN n", 0},
                                                      {"EXPLAIN WITH 1 AS x RETURN x", 0},
                                                      {"EXPLAIN UNWIND [1] AS x RETURN x", 8},
                                                      {"EXPLAIN MATCH (n) CREATE (m)", 10}};
  for (const auto& [text, index] : explained) {
    BUILD_STMT(s, text);
    auto& e = as<ExplainStatement>(s);
    EXPECT_EQ(e.statement->index(), index) << text;
  }
  BUILD_STMT(c, "CREATE INDEX ON :Person(name, `the age`)");
  EXPECT_EQ(as<CreateIndexStatement>(c), (CreateIndexStatement{"Person", {"name", "the age"}}));
  BUILD_STMT(d, "DROP INDEX ON :Person(name)");
  EXPECT_EQ(as<DropIndexStatement>(d), (DropIndexStatement{"Person", {"name"}}));
}

// Shapes the grammar never produces, reached by renaming pairs: each guard's exact text.
TEST(StatementBuilder, GuardMessagesForForeignShapes) {
  using R = grammar::Rule;
  // `relabel` is passed on to `try_build_stmt`, and `message` leaves out the prefix common to all
  // cases, which is added in the comparison below.
  struct Case {
    const char* text;
    std::vector<std::pair<R, R>> relabel;
    const char* message;
  };
  // Renaming a pair to `star` hides it from a builder that looks for the old rule. Cases with two
  // renamings also fix which guard speaks first: in UNWIND a missing expression is reported before
  // a missing alias, and a missing RETURN before a missing expression.
  const Case cases[] = {
      {"RETURN 1", {{R::return_clause, R::star}}, "missing RETURN clause"},
      {"MATCH (n) RETURN n", {{R::return_clause, R::star}}, "missing RETURN clause"},
      {"WITH 1 AS x RETURN x", {{R::return_clause, R::star}}, "missing RETURN clause"},
      {"RETURN 1", {{R::return_stmt, R::union_op}}, "unexpected rule: union_op"},
      {"EXPLAIN MATCH (n) RETURN n",
       {{R::match_stmt, R::return_stmt}},
       "EXPLAIN not supported for return_stmt"},
      {"MERGE (n)", {{R::pattern_item, R::star}}, "missing MERGE pattern"},
      {"UNWIND [1] AS x RETURN x", {{R::unwind_return, R::star}}, "missing UNWIND body"},
      {"UNWIND [1] AS x RETURN x", {{R::ident, R::star}}, "missing UNWIND alias"},
      {"UNWIND [1] AS x RETURN x",
       {{R::expr, R::star}, {R::ident, R::star}},
       "missing UNWIND expression"},
      {"UNWIND [1] AS x RETURN x",
       {{R::return_clause, R::star}, {R::expr, R::star}},
       "missing RETURN clause in UNWIND"},
      {"MATCH (n) SET n.x = 1", {{R::assignment, R::star}}, "unexpected set item: star"},
      {"MATCH (n) REMOVE n.x", {{R::remove_property, R::star}}, "unexpected remove item: star"},
      {"MATCH p = (a) RETURN p", {{R::path_pattern, R::star}}, "unexpected pattern item: star"},
      {"MATCH p = (a) RETURN p", {{R::pattern, R::star}}, "missing pattern in path assignment"},
      {"RETURN EXISTS { (a)-->(b) }",
       {{R::pattern_list, R::star}},
       "EXISTS subquery requires at least one pattern"},
      {"RETURN EXISTS { MATCH (a)-->(b) }",
       {{R::pattern_list, R::star}},
       "EXISTS subquery requires at least one MATCH pattern"},
  };
  for (const auto& c : cases) {
    auto r = try_build_stmt(c.text, c.relabel);
    // The grammar sees the text before any renaming, so it must accept it; the error has to come
    // from building the changed pairs.
    ASSERT_TRUE(r) << c.text;
    ASSERT_FALSE(*r) << c.text;
    EXPECT_EQ(r->error().to_string(), std::string("SyntaxError(Other) at parse: ") + c.message)
        << c.text;
  }
}

// With nothing but MATCH before it, REMOVE gives a `RemoveStatement`. Labels after one variable
// form one item, so the four comma-separated parts give four items, in query order and without
// backticks.
TEST(StatementBuilder, RemoveItems) {
  BUILD_STMT(s, "MATCH (n), (m) REMOVE n:A:B, m.age, `n`:C, `m`.`the key`");
  auto& r = as<RemoveStatement>(s);
  ASSERT_EQ(r.items.size(), 4u);
  EXPECT_EQ(std::get<RemoveLabels>(r.items[0]), (RemoveLabels{"n", {"A", "B"}}));
  EXPECT_EQ(std::get<RemoveProperty>(r.items[1]), (RemoveProperty{"m", "age"}));
  EXPECT_EQ(std::get<RemoveLabels>(r.items[2]), (RemoveLabels{"n", {"C"}}));
  EXPECT_EQ(std::get<RemoveProperty>(r.items[3]), (RemoveProperty{"m", "the key"}));
}

}  // namespace
}  // namespace tessaryn::cypher
