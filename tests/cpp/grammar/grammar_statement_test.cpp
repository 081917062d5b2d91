// Statement forms from the start rule `statement`: which form `single_stmt` holds, the
// multi-clause sequences, RETURN tails, EXPLAIN, CALL, index statements, UNION and the exact
// failure reports; the forms that no statement reaches, parsed as start rules.
#include <gtest/gtest.h>

#include <functional>

#include "grammar/grammar_statement_test_util.h"

namespace tessaryn::grammar {
namespace {

using testing::child_names;
using testing::outline;
using testing::parse_dump;
using testing::statement_forms;

// Parses whole statements and compares a compact text of the result with a literal. Most tests
// send a table of Case entries through check_forms, where the wanted text is the name of the
// chosen form, a colon and the names of its children, with " | " between the sides of a UNION, or
// a FAIL report with position and expected rules. Other tests walk the tree itself, from statement
// through union_stmt and single_stmt down to the form, to look at inner pairs, texts and spans.
// The last ones build deeply nested texts with nest and check that they parse, or fail at their
// very end.
struct Case {
  std::string_view text;
  std::string_view want;
};

// A failure is rendered into the same kind of string as a form, so accepted and rejected texts can
// share one table. EXPECT_EQ lets the rest of the table run after a mismatch, and the streamed
// text tells which entry it was.
void check_forms(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(statement_forms(c.text), c.want) << c.text;
}

// Every pair of a parse tree, in preorder.
std::vector<Pair> all_pairs(const ParseTree& tree) {
  std::vector<Pair> out;
  // The lambda calls itself, so it needs a named type that it can capture by reference; a plain
  // auto variable could not be used in its own initializer. Both captures refer to locals, which
  // is fine because walk does not outlive this call.
  std::function<void(Pair)> walk = [&](Pair p) {
    // Pushing the pair before visiting its children is what makes the order preorder.
    out.push_back(p);
    for (Pair c : p.children()) walk(c);
  };
  for (Pair p : tree.top()) walk(p);
  return out;
}

TEST(GrammarStatementTest, SingleStmtDispatch) {
  // Several forms can read the same text, so these cases pin which one wins. CREATE (n) with a
  // RETURN stays a create_stmt, but a second CREATE makes it a multi_clause_stmt, although
  // create_stmt as a start rule reads both. CALL with YIELD and RETURN is a call_stmt until a
  // MATCH comes between them. Empty call brackets leave no pair, so db.counts and db.counts() look
  // alike. Keywords may run together, as in CREATEINDEXON and DETACHDELETE. The parts of a RETURN
  // tail are siblings of return_clause, not children of it.
  check_forms({
      {"MATCH (n) RETURN n", "match_stmt: match_part return_clause"},
      {"OPTIONAL MATCH (n) RETURN n", "match_stmt: match_part return_clause"},
      {"MATCH (a) WITH a MATCH (b) RETURN b",
       "match_stmt: match_part with_clause match_part return_clause"},
      {"MATCH (a) MATCH (b) UNWIND a.l AS x RETURN x",
       "match_stmt: match_part match_part unwind_clause return_clause"},
      {"WITH 1 AS x UNWIND [1, 2] AS y RETURN y",
       "with_stmt: with_clause unwind_clause return_clause"},
      {"WITH 1 AS x WITH x MATCH (n) MATCH (m) RETURN n",
       "with_stmt: with_clause with_clause match_part match_part return_clause"},
      {"UNWIND [1, 2] AS x RETURN x", "unwind_stmt: expr ident unwind_return"},
      {"RETURN 1", "return_stmt: return_clause"},
      {"RETURN 1 ORDER BY 1 SKIP 1 LIMIT 1",
       "return_stmt: return_clause order_by_clause skip_clause limit_clause"},
      {"EXPLAIN MATCH (n) RETURN n", "explain_stmt: match_stmt"},
      {"CALL db.counts", "call_stmt: procedure_name"},
      {"CALL db.counts()", "call_stmt: procedure_name"},
      {"CALL my.proc(1, 'a') YIELD x RETURN x",
       "call_stmt: procedure_name expr expr yield_clause return_clause"},
      {"CALL my.proc(1 YIELD x",
       "FAIL@15 1:16 [string_pred_op is_kw in_kw or_op xor_op and_op "
       "comp_op exp_op add_op mul_op dot_access subscript]"},
      {"CREATE INDEX ON :Person(name)", "create_index_stmt: symbolic_name ident"},
      {"create index on : Person ( name , age )", "create_index_stmt: symbolic_name ident ident"},
      {"CREATEINDEXON:Person(name)", "create_index_stmt: symbolic_name ident"},
      {"DROP INDEX ON :Person(name)", "drop_index_stmt: symbolic_name ident"},
      {"CREATE (n:Person {name: 'a'})", "create_stmt: create_pattern_list"},
      {"create (n) return n", "create_stmt: create_pattern_list return_clause"},
      {"MERGE (a) ON MATCH SET a.x = 1", "merge_stmt: pattern_item on_match_clause"},
      {"MERGE (n:L {k: 1}) ON MATCH SET n.seen = 1 ON CREATE SET n.made = 1 RETURN n",
       "merge_stmt: pattern_item on_match_clause on_create_clause return_clause"},
      {"MATCH (n) DETACH DELETE n", "delete_stmt: pattern_list detach_keyword delete_expr_list"},
      {"MATCH (n) DETACHDELETE n", "delete_stmt: pattern_list detach_keyword delete_expr_list"},
      {"OPTIONAL MATCH (n) DELETE n", "delete_stmt: optional_match_clause delete_expr_list"},
      {"MATCH (n) WHERE n.x = 1 DELETE n",
       "delete_stmt: pattern_list where_clause delete_expr_list"},
      {"MATCH (a) OPTIONAL MATCH (a)-[r]->() WHERE r.w > 1 DELETE r",
       "delete_stmt: pattern_list optional_match_clause delete_expr_list"},
      {"MATCH (a) OPTIONAL MATCH (b) DELETE b",
       "delete_stmt: pattern_list optional_match_clause delete_expr_list"},
      {"MATCH (n) SET n.x = 1 RETURN n ORDER BY n.x SKIP 1 LIMIT 2",
       "set_stmt: pattern_list assignment_list return_clause order_by_clause skip_clause "
       "limit_clause"},
      {"MATCH (n) REMOVE n:Tmp, n.x", "remove_stmt: pattern_list remove_item_list"},
      {"MATCH (a) CREATE (b)", "multi_clause_stmt: multi_match_clause multi_create_clause"},
      {"MATCH (a) MERGE (b) RETURN b",
       "multi_clause_stmt: multi_match_clause multi_merge_clause return_clause"},
      {"CALL my.proc() YIELD x MATCH (n) RETURN n",
       "multi_clause_stmt: multi_call_clause multi_match_clause return_clause"},
      {"UNWIND [1, 2] AS x CREATE (n)",
       "multi_clause_stmt: multi_unwind_clause multi_create_clause"},
      {"CREATE (a) CREATE (b)", "multi_clause_stmt: multi_create_clause multi_create_clause"},
      {"ReTuRn 1 uNiOn return 2", "return_stmt: return_clause | return_stmt: return_clause"},
  });
}

TEST(GrammarStatementTest, TheSixMultiClauseSequences) {
  // What counts as one clause decides the sequence. A MATCH with the OPTIONAL MATCH after it is a
  // single multi_match_clause, so MATCH (a) WHERE a.x = 1 OPTIONAL MATCH (b) DELETE b WITH ...
  // belongs to sequence 4 with one reading clause. OPTIONAL MATCH (a) MATCH (b) is two clauses and
  // fits sequence 3, which needs nothing after the DELETE. WITH counts as a reading clause, so
  // MATCH (a) WITH a REMOVE a.x is sequence 3 as well. ON CREATE SET stays inside its MERGE
  // clause, and only the plain SET after it is the second clause that sequence 2 asks for.
  check_forms({
      // 1: reading clauses, then CREATE or MERGE, then anything.
      {"UNWIND [1, 2] AS x CREATE (:N {v: x})",
       "multi_clause_stmt: multi_unwind_clause multi_create_clause"},
      {"match (a) with a match (b) merge (a)-[:R]->(b) set b.x = 1 return b",
       "multi_clause_stmt: multi_match_clause with_clause multi_match_clause multi_merge_clause "
       "multi_set_clause return_clause"},
      // 2: CREATE or MERGE first, then at least one clause of any kind.
      {"CREATE (a) WITH a MATCH (b) CREATE (a)-[:R]->(b) RETURN a, b",
       "multi_clause_stmt: multi_create_clause with_clause multi_match_clause "
       "multi_create_clause return_clause"},
      {"MERGE (a {k: 1}) ON CREATE SET a.n = 0 SET a.n = a.n + 1",
       "multi_clause_stmt: multi_merge_clause multi_set_clause"},
      {"CREATE (a) CALL my.proc() YIELD x RETURN x",
       "multi_clause_stmt: multi_create_clause multi_call_clause return_clause"},
      // 3: two or more reading clauses, then SET, DELETE or REMOVE, then anything.
      {"MATCH (a) MATCH (b) SET a.x = b.x",
       "multi_clause_stmt: multi_match_clause multi_match_clause multi_set_clause"},
      {"OPTIONAL MATCH (a) MATCH (b) DELETE a",
       "multi_clause_stmt: multi_match_clause multi_match_clause multi_delete_clause"},
      {"MATCH (a) WITH a REMOVE a.x RETURN a",
       "multi_clause_stmt: multi_match_clause with_clause multi_remove_clause return_clause"},
      // 4: one reading clause, SET, DELETE or REMOVE, then at least one more clause.
      {"MATCH (a) SET a.x = 1 WITH a RETURN a",
       "multi_clause_stmt: multi_match_clause multi_set_clause with_clause return_clause"},
      {"MATCH (n) DETACH DELETE n WITH count(*) AS c RETURN c",
       "multi_clause_stmt: multi_match_clause multi_delete_clause with_clause return_clause"},
      {"MATCH (a) WHERE a.x = 1 OPTIONAL MATCH (b) DELETE b WITH 1 AS one RETURN one",
       "multi_clause_stmt: multi_match_clause multi_delete_clause with_clause return_clause"},
      // 5: CALL first, then reading or CALL clauses.
      {"CALL my.proc() YIELD x WITH x RETURN x",
       "multi_clause_stmt: multi_call_clause with_clause return_clause"},
      {"CALL a.b CALL c.d", "multi_clause_stmt: multi_call_clause multi_call_clause"},
      // 6: reading clauses, then CALL, then reading or CALL clauses.
      {"MATCH (n) CALL my.proc(n.name, 2) YIELD x RETURN n, x",
       "multi_clause_stmt: multi_match_clause multi_call_clause return_clause"},
      {"WITH 1 AS a UNWIND [a] AS b CALL x.y(b) MATCH (n) RETURN n",
       "multi_clause_stmt: with_clause multi_unwind_clause multi_call_clause "
       "multi_match_clause return_clause"},
  });
}

TEST(GrammarStatementTest, MultiClauseInnerPairs) {
  struct Inner {
    std::string_view text;
    // Counted from 0, so 1 picks the DELETE clause in MATCH (n) DETACH DELETE n WITH 1 AS x RETURN
    // x.
    std::size_t index;  // child of multi_clause_stmt
    std::string_view want;
  };
  // A clause keeps its parts as direct children in the order they were written: ON MATCH before ON
  // CREATE in one case, and each call argument as its own expr between the procedure name and
  // YIELD. Missing parts leave no placeholder, so the position of a child depends on what the text
  // contains.
  const std::vector<Inner> cases = {
      {"MERGE (a {k: 1}) ON CREATE SET a.n = 0 SET a.n = 1", 0, "pattern_item on_create_clause"},
      {"MERGE (a) ON MATCH SET a.n = 0 ON CREATE SET a.m = 1 WITH a RETURN a", 0,
       "pattern_item on_match_clause on_create_clause"},
      {"MATCH (n) DETACH DELETE n WITH 1 AS x RETURN x", 1, "detach_keyword delete_expr_list"},
      {"MATCH (a), (b) DELETE a, b WITH 1 AS x RETURN x", 1, "delete_expr_list"},
      {"MATCH (n) CALL my.proc(n.name, 2) YIELD x RETURN n, x", 1,
       "procedure_name expr expr yield_clause"},
      {"MATCH (n) CALL my.proc YIELD x RETURN n, x", 1, "procedure_name yield_clause"},
      {"MATCH (n) CALL my.proc() RETURN n", 1, "procedure_name"},
      {"UNWIND [1, 2] AS x CREATE (n)", 0, "expr ident"},
      {"OPTIONAL MATCH (a) MATCH (b) DELETE a", 0, "optional_match_clause"},
      {"MATCH (a) WHERE a.x = 1 OPTIONAL MATCH (b) CREATE (c)", 0,
       "pattern_list where_clause optional_match_clause"},
  };
  for (const Inner& c : cases) {
    GrammarResult r = grammar_parse(Rule::statement, c.text);
    // Dereferencing the result below is only valid on success, so this must be an assertion that
    // ends the test.
    ASSERT_TRUE(r) << c.text;
    // The steps go from the statement pair to union_stmt, then single_stmt, then the form it
    // holds. The first side of a UNION is child 0 even when the text has no UNION at all.
    Pair form = r->top()[0].child(0).child(0).child(0);
    // The index of each case is meant for the clauses of a multi_clause_stmt. If another form won,
    // the same index could name something else or be out of range, so the test stops here.
    ASSERT_EQ(form.rule(), Rule::multi_clause_stmt) << c.text;
    EXPECT_EQ(child_names(form.child(c.index)), c.want) << c.text;
  }
  // The MERGE clause runs on over the blank before RETURN.
  GrammarResult r = grammar_parse(Rule::statement, "MATCH (a) MERGE (b) RETURN b");
  ASSERT_TRUE(r);
  // After the pattern the clause still looks for ON MATCH or ON CREATE and skips the blank to do
  // so. Neither follows, but the blank stays in the span.
  EXPECT_EQ(r->top()[0].child(0).child(0).child(0).child(1).text(), "MERGE (b) ");
}

TEST(GrammarStatementTest, FailedAlternativesLeaveNoPairs) {
  // Sequence 1 reads both MATCH clauses before it fails at SET; sequence 3 matches. The tree
  // holds the three clauses of the winner and nothing else.
  const std::string_view text = "MATCH (a) MATCH (b) SET a.x = b.x";
  GrammarResult r = grammar_parse(Rule::statement, text);
  ASSERT_TRUE(r);
  // Counted over the whole tree, so a pair left behind by a failed sequence would show up wherever
  // it was attached.
  int match_clauses = 0, set_clauses = 0, stmts = 0, pattern_lists = 0;
  for (Pair p : all_pairs(*r)) {
    // The comparison is a bool and adds 1 for a match and 0 otherwise.
    match_clauses += p.rule() == Rule::multi_match_clause;
    set_clauses += p.rule() == Rule::multi_set_clause;
    // Both rules share one counter: a set_stmt left beside the winning multi_clause_stmt would
    // raise it to 2.
    stmts += p.rule() == Rule::multi_clause_stmt || p.rule() == Rule::set_stmt;
    pattern_lists += p.rule() == Rule::pattern_list;
  }
  EXPECT_EQ(match_clauses, 2);
  EXPECT_EQ(set_clauses, 1);
  EXPECT_EQ(stmts, 1);
  // One list for each of the two MATCH clauses. Pairs kept from the failed first sequence would
  // raise this count together with match_clauses.
  EXPECT_EQ(pattern_lists, 2);
  EXPECT_EQ(child_names(r->top()[0].child(0).child(0).child(0)),
            "multi_match_clause multi_match_clause multi_set_clause");
  // The same through the reading forms: match_stmt fails after its clauses, delete_stmt wins.
  r = grammar_parse(Rule::statement, "MATCH (a) OPTIONAL MATCH (b) DELETE b");
  ASSERT_TRUE(r);
  std::size_t pairs = all_pairs(*r).size();
  // Parsing the same text from delete_stmt gives the size of the winning form alone, without the
  // rules around it or the forms tried before it. The two counts can then differ only by the
  // enclosing pairs, and a leftover pair from match_stmt would make the difference larger than 4.
  GrammarResult alone = grammar_parse(Rule::delete_stmt, "MATCH (a) OPTIONAL MATCH (b) DELETE b");
  ASSERT_TRUE(alone);
  EXPECT_EQ(pairs, all_pairs(*alone).size() + 4);  // statement, union_stmt, single_stmt, EOI
}

TEST(GrammarStatementTest, ExplainTakesFiveForms) {
  // MATCH (a) CREATE (b) comes out as multi_clause_stmt, although match_create_stmt accepts the
  // same text when it is the start rule. A plain RETURN is no form that EXPLAIN takes: the failure
  // is at offset 8, right after the keyword and its blank. No blank is needed there, as
  // EXPLAINMATCH shows. MATCH with SET is accepted only when a further clause follows, because
  // set_stmt is not among the forms here and sequence 4 demands one more clause.
  check_forms({
      {"EXPLAIN MATCH (n) RETURN n", "explain_stmt: match_stmt"},
      {"explain match (n) return n", "explain_stmt: match_stmt"},
      {"EXPLAINMATCH (n) RETURN n", "explain_stmt: match_stmt"},
      {"EXPLAIN WITH 1 AS x RETURN x", "explain_stmt: with_stmt"},
      {"EXPLAIN UNWIND [1] AS x RETURN x", "explain_stmt: unwind_stmt"},
      {"EXPLAIN MATCH (a) CREATE (b)", "explain_stmt: multi_clause_stmt"},
      {"EXPLAIN MATCH (n) SET n.x = 1 WITH n RETURN n", "explain_stmt: multi_clause_stmt"},
      {"EXPLAIN RETURN 1",
       "FAIL@8 1:9 [multi_clause_stmt with_clause optional_match_clause "
       "unwind_stmt match_create_stmt]"},
      // A lone CREATE or CALL is read as the start of a multi-clause statement, which then
      // misses its second clause at the end of the text.
      {"EXPLAIN CREATE (n)",
       "FAIL@18 1:19 [multi_create_clause multi_merge_clause multi_unwind_clause "
       "multi_call_clause multi_set_clause multi_remove_clause with_clause optional_match_clause "
       "detach_keyword rel_pattern]"},
      {"EXPLAIN CALL db.counts()",
       "FAIL@24 1:25 [multi_unwind_clause multi_call_clause yield_clause with_clause "
       "optional_match_clause]"},
  });
  // A reading form that fails later is rejected, not handed to later forms.
  EXPECT_EQ(statement_forms("EXPLAIN MATCH (n) SET n.x = 1"),
            "FAIL@29 1:30 [multi_create_clause multi_merge_clause multi_unwind_clause "
            "multi_call_clause multi_set_clause multi_remove_clause with_clause "
            "optional_match_clause detach_keyword string_pred_op is_kw in_kw or_op xor_op and_op "
            "comp_op exp_op add_op mul_op dot_access subscript]");
  // The explain statement itself can be the start rule, match_create_stmt included.
  EXPECT_EQ(
      child_names(grammar_parse(Rule::explain_stmt, "EXPLAIN MATCH (a) CREATE (b)")->top()[0]),
      "multi_clause_stmt");
}

TEST(GrammarStatementTest, ReturnTailOrder) {
  // ORDER BY, SKIP and LIMIT may each be left out but not reordered. In RETURN 1 LIMIT 2 SKIP 1
  // the tail is over after LIMIT 2, and offset 17 is the S of SKIP (9 characters for "RETURN 1 "
  // and 8 for "LIMIT 2 "). Operators are in the expected list because the 2 could still be the
  // start of a longer expression. After a SKIP, limit_clause is expected as well, since that part
  // of the tail is still open. The tail of a WITH keeps the same order.
  check_forms({
      {"RETURN n SKIP 1 LIMIT 2", "return_stmt: return_clause skip_clause limit_clause"},
      {"RETURN n ORDER BY n LIMIT 2", "return_stmt: return_clause order_by_clause limit_clause"},
      {"MATCH (n) RETURN n ORDER BY n SKIP 1",
       "match_stmt: match_part return_clause order_by_clause skip_clause"},
      {"CREATE (n) RETURN n LIMIT 1",
       "create_stmt: create_pattern_list return_clause limit_clause"},
      {"CALL a.b() YIELD x RETURN x ORDER BY x SKIP 1 LIMIT 1",
       "call_stmt: procedure_name yield_clause return_clause order_by_clause skip_clause "
       "limit_clause"},
      {"MATCH (a) CREATE (b) RETURN b ORDER BY b SKIP 1 LIMIT 1",
       "multi_clause_stmt: multi_match_clause multi_create_clause return_clause "
       "order_by_clause skip_clause limit_clause"},
      // Out of order: the tail stops before the misplaced part, and the parse fails there.
      {"RETURN 1 LIMIT 2 SKIP 1",
       "FAIL@17 1:18 [EOI union_op string_pred_op is_kw in_kw or_op xor_op and_op comp_op "
       "exp_op add_op mul_op dot_access subscript]"},
      {"MATCH (n) SET n.x = 1 RETURN n LIMIT 2 SKIP 1",
       "FAIL@39 1:40 [EOI union_op string_pred_op is_kw in_kw or_op xor_op and_op comp_op "
       "exp_op add_op mul_op dot_access subscript]"},
      {"RETURN n SKIP 1 ORDER BY n",
       "FAIL@16 1:17 [EOI union_op limit_clause string_pred_op is_kw in_kw or_op xor_op and_op "
       "comp_op exp_op add_op mul_op dot_access subscript]"},
      {"MATCH (x) WITH x LIMIT 2 SKIP 1 RETURN x",
       "FAIL@25 1:26 [multi_create_clause multi_merge_clause multi_unwind_clause "
       "multi_call_clause multi_set_clause multi_remove_clause with_clause optional_match_clause "
       "unwind_clause detach_keyword where_clause return_clause string_pred_op is_kw in_kw "
       "or_op xor_op and_op comp_op exp_op add_op mul_op dot_access subscript]"},
  });
}

// A report gives the offset from 0, then line and column from 1, so FAIL@9 1:10 for MATCH (n) is
// the end of the text. Words that begin no statement, such as DELETE, fail at 0 with single_stmt
// alone. CREATE INDEX ON Person(name) lacks the colon, is then read as a CREATE with a pattern,
// and so reports a missing node_pattern at INDEX. A procedure name needs a dot, hence the failure
// at counts. One semicolon may end a statement; in RETURN 1;; the second one, at offset 9, is the
// error.
TEST(GrammarStatementTest, RejectedStatements) {
  // Each is rejected; the position is where the parse got furthest.
  check_forms({
      {"MATCH (n)",
       "FAIL@9 1:10 [multi_create_clause multi_merge_clause multi_unwind_clause "
       "multi_call_clause multi_set_clause multi_remove_clause with_clause optional_match_clause "
       "unwind_clause detach_keyword rel_pattern where_clause return_clause]"},
      {"WITH 1 AS x",
       "FAIL@11 1:12 [multi_create_clause multi_merge_clause multi_unwind_clause "
       "multi_call_clause multi_set_clause multi_remove_clause with_clause optional_match_clause "
       "unwind_clause detach_keyword where_clause return_clause order_by_clause skip_clause "
       "limit_clause]"},
      // RETURN is expected nowhere: after UNWIND a MATCH may only follow a WITH.
      {"UNWIND [1, 2] AS x MATCH (n) RETURN n",
       "FAIL@29 1:30 [multi_create_clause multi_merge_clause multi_unwind_clause "
       "multi_call_clause multi_set_clause multi_remove_clause with_clause optional_match_clause "
       "detach_keyword rel_pattern where_clause]"},
      {"UNWIND xs AS order RETURN order", "FAIL@13 1:14 [ident]"},
      {"CALL counts()", "FAIL@5 1:6 [procedure_name]"},
      {"CREATE INDEX ON :Person()", "FAIL@24 1:25 [ident]"},
      {"CREATE INDEX ON :Person(name,)", "FAIL@29 1:30 [ident]"},
      {"CREATE INDEX ON Person(name)", "FAIL@7 1:8 [node_pattern]"},
      {"DROP INDEX ON Person(name)", "FAIL@0 1:1 [single_stmt]"},
      {"MERGE (n) ON CREATE SET n.a = 1 ON CREATE SET n.b = 2",
       "FAIL@32 1:33 [EOI union_op multi_create_clause multi_merge_clause multi_unwind_clause "
       "multi_call_clause multi_set_clause multi_remove_clause with_clause optional_match_clause "
       "detach_keyword on_match_clause return_clause string_pred_op is_kw in_kw or_op xor_op "
       "and_op comp_op exp_op add_op mul_op dot_access subscript]"},
      {"MATCH (a) WHERE a.x = 1 OPTIONAL MATCH (b) DELETE b",
       "FAIL@51 1:52 [multi_create_clause multi_merge_clause multi_unwind_clause "
       "multi_call_clause multi_set_clause multi_remove_clause with_clause optional_match_clause "
       "detach_keyword label_spec string_pred_op is_kw in_kw or_op xor_op and_op comp_op exp_op "
       "add_op mul_op dot_access subscript]"},
      {"DELETE n", "FAIL@0 1:1 [single_stmt]"},
      {"SET n.x = 1", "FAIL@0 1:1 [single_stmt]"},
      {"REMOVE n.x", "FAIL@0 1:1 [single_stmt]"},
      // One WITH before DELETE needs a further clause after it (sequence 4).
      {"WITH 1 AS x DELETE x",
       "FAIL@20 1:21 [multi_create_clause multi_merge_clause multi_unwind_clause "
       "multi_call_clause multi_set_clause multi_remove_clause with_clause optional_match_clause "
       "detach_keyword label_spec string_pred_op is_kw in_kw or_op xor_op and_op comp_op exp_op "
       "add_op mul_op dot_access subscript]"},
      {"MATCH (a) CALL my.proc() YIELD x CREATE (b)",
       "FAIL@33 1:34 [EOI union_op multi_unwind_clause multi_call_clause with_clause "
       "optional_match_clause return_clause]"},
      {"RETURN 1 UNION", "FAIL@14 1:15 [single_stmt]"},
      {"RETURN 1;;", "FAIL@9 1:10 [EOI]"},
  });
}

// The texts of the `union_op` pairs of a statement, joined by "|".
std::string union_ops(std::string_view text) {
  GrammarResult r = grammar_parse(Rule::statement, text);
  // No operator text equals this word, so a text that does not parse shows up as a plain mismatch
  // in the table.
  if (!r) return "FAIL";
  std::string out;
  // The children of union_stmt are the statements with a union_op between each two, so the loop
  // has to skip the statements.
  for (Pair p : r->top()[0].child(0).children()) {
    if (p.rule() != Rule::union_op) continue;
    if (!out.empty()) out += '|';
    out += p.text();
  }
  return out;
}

TEST(GrammarStatementTest, UnionTexts) {
  struct UnionCase {
    std::string_view text;
    std::string_view ops;
  };
  // The operator looks for ALL after UNION and keeps the blanks and comments it skipped on the
  // way, even when no ALL comes. That is why the plain operator reads "UNION " with its blank,
  // while UNIONRETURN, with nothing to skip, gives just "UNION". With ALL present the text ends at
  // that word.
  const std::vector<UnionCase> cases = {
      {"RETURN 1 UNION ALL RETURN 2", "UNION ALL"},
      {"return 1 union all return 2", "union all"},
      {"RETURN 1 UNION RETURN 2", "UNION "},
      // The word ALL inside a comment is no ALL: the comment belongs to the operator text.
      {"RETURN 1 UNION // ALL\nRETURN 2", "UNION // ALL\n"},
      {"RETURN 1 UNIONALL RETURN 2", "UNIONALL"},
      {"RETURN 1 UNIONRETURN 2", "UNION"},
      {"MATCH (n) RETURN n UNION ALL MATCH (m) RETURN m UNION CALL a.b() YIELD x RETURN x",
       "UNION ALL|UNION "},
  };
  for (const UnionCase& c : cases) EXPECT_EQ(union_ops(c.text), c.ops) << c.text;
  // Each side of a UNION picks its form on its own, so a MATCH with RETURN can stand beside a
  // multi-clause statement, and EXPLAIN may begin the second side.
  check_forms({
      {"MATCH (n) RETURN n UNION ALL MATCH (a) CREATE (b) RETURN b",
       "match_stmt: match_part return_clause | multi_clause_stmt: multi_match_clause "
       "multi_create_clause return_clause"},
      {"RETURN 1 UNION EXPLAIN MATCH (n) RETURN n",
       "return_stmt: return_clause | explain_stmt: match_stmt"},
  });
}

TEST(GrammarStatementTest, StatementSpans) {
  // A form whose optional tail is absent ends after the blank that followed its last element.
  EXPECT_EQ(parse_dump(Rule::return_stmt, "RETURN 1 ").substr(0, 17), "return_stmt[0,9](");
  // The cut at 17 characters keeps just the name and span of the outer pair: "create_stmt[0,11]"
  // is exactly that long, and "return_stmt[0,9](" above also reaches its opening bracket. The span
  // of 11 includes the blank after (n).
  EXPECT_EQ(parse_dump(Rule::create_stmt, "CREATE (n) ").substr(0, 17), "create_stmt[0,11]");
  GrammarResult r = grammar_parse(Rule::statement, "// lead\nMATCH (n) RETURN n // tail");
  ASSERT_TRUE(r);
  Pair stmt = r->top()[0];
  EXPECT_EQ(stmt.start(), 0u);
  // The leading comment and its line break take 8 characters. The statement pair starts before
  // them, at 0, and union_stmt after them.
  EXPECT_EQ(stmt.child(0).start(), 8u);
  // The trailing comment is part of match_stmt, because the form skipped it while looking for an
  // ORDER BY, SKIP or LIMIT that is not there.
  EXPECT_EQ(stmt.child(0).child(0).child(0).text(), "MATCH (n) RETURN n // tail");
}

TEST(GrammarStatementTest, FormsReachedOnlyAsStartRules) {
  struct StartCase {
    Rule start;
    std::string_view text;
    std::string_view want;  // children of the start rule's pair
  };
  // Several of these texts become a multi_clause_stmt when read from statement, so only a direct
  // start shows that the narrower rule takes them too; CREATE (a) CREATE (b) is one. A start rule
  // other than statement may leave text unread. In CALL a.b(1,) YIELD x the argument list fails at
  // the bracket after the comma, so only the procedure name is kept and the match ends before the
  // list. Likewise the second ON MATCH of a MERGE stays unread, since each kind is taken once.
  const std::vector<StartCase> cases = {
      {Rule::unwind_stmt, "UNWIND [1, 2] AS x CREATE (n)", "expr ident unwind_create"},
      {Rule::unwind_create, "CREATE (n) WITH n MATCH (m) UNWIND [1] AS y RETURN n",
       "create_pattern_list with_clause match_part unwind_clause return_clause"},
      {Rule::unwind_create, "CREATE (n)", "create_pattern_list"},
      {Rule::unwind_return, "WHERE x > 1 RETURN x", "where_clause return_clause"},
      {Rule::unwind_return, "WITH x MATCH (n) RETURN n", "with_clause match_part return_clause"},
      {Rule::create_stmt, "CREATE (a) CREATE (b)", "create_pattern_list create_pattern_list"},
      {Rule::set_stmt, "MATCH (n) SET n.x = 1 WITH n RETURN n",
       "pattern_list assignment_list with_clause return_clause"},
      {Rule::set_stmt, "MATCH (n) SET n.x = 1 WITH n MATCH (m) WITH m RETURN m",
       "pattern_list assignment_list with_clause match_part with_clause return_clause"},
      {Rule::match_create_stmt, "MATCH (a) CREATE (b)", "pattern_list create_pattern_list"},
      {Rule::match_create_stmt, "MATCH (a) WHERE a.x = 1 CREATE (b) RETURN b",
       "pattern_list where_clause create_pattern_list return_clause"},
      {Rule::match_merge_stmt, "MATCH (a) MERGE (b)", "pattern_list pattern_item"},
      {Rule::match_merge_stmt, "MATCH (a) MERGE (b) ON CREATE SET b.x = 1 ON MATCH SET b.y = 2",
       "pattern_list pattern_item on_create_clause on_match_clause"},
      {Rule::delete_expr_list, "a, b.c", "expr expr"},
      {Rule::multi_match_clause, "MATCH (a) WHERE a.x = 1 OPTIONAL MATCH (b)",
       "pattern_list where_clause optional_match_clause"},
      {Rule::multi_call_clause, "CALL a.b(1, 2) YIELD *", "procedure_name expr expr yield_clause"},
      {Rule::multi_call_clause, "CALL a.b(1,) YIELD x", "procedure_name"},
      {Rule::multi_merge_clause, "MERGE (a) ON MATCH SET a.x = 1 ON MATCH SET a.y = 2",
       "pattern_item on_match_clause"},
  };
  for (const StartCase& c : cases) {
    GrammarResult r = grammar_parse(c.start, c.text);
    ASSERT_TRUE(r) << c.text;
    // The same text may appear under different start rules, so the message names the rule as well.
    EXPECT_EQ(child_names(r->top()[0]), c.want) << rule_debug_name(c.start) << ": " << c.text;
  }
  // The silent clause choices hand over the pair of the clause that matched.
  EXPECT_EQ(outline(Rule::multi_clause_any, "SET n.x = 1"),
            "multi_set_clause(assignment_list(set_item(assignment(property_access 'n.x' "
            "expr '1'))))");
  EXPECT_EQ(outline(Rule::multi_clause_non_write, "WITH a"),
            "with_clause(return_items(return_item(expr 'a')))");
  EXPECT_EQ(outline(Rule::multi_clause_non_write_or_call, "CALL a.b"),
            "multi_call_clause(procedure_name 'a.b')");
  // A silent rule records nothing of its own: the clauses it tried are the expected ones.
  EXPECT_EQ(outline(Rule::multi_clause_non_write, "SET n.x = 1"),
            "FAIL@0 1:1 [multi_unwind_clause with_clause optional_match_clause]");
}

TEST(GrammarStatementTest, MemoChangesNoResult) {
  // Pairs and failure reports are the same whether rule results are remembered or not.
  const GrammarOptions plain{false, kMaxRuleDepth};
  // The texts mix accepted and rejected statements, and some make the parser read one place in
  // several ways: ({k: 1}) fits both a node pattern and a map in brackets, and MATCH (a) MATCH (b)
  // SET is read by one sequence before another takes it. Remembered results matter in such places,
  // so a wrong one would show there.
  for (std::string_view text : {
           "MATCH (a) MATCH (b) SET a.x = b.x",
           "MATCH (a)-[r:T*1..3 {w: 1}]->(b {k: ({k: 1})}) WHERE (a)-->(b) RETURN a, b",
           "MATCH (n) WHERE EXISTS { MATCH (n)-->(m) WITH m MATCH (m)-->(k) RETURN k } RETURN n",
           "EXPLAIN RETURN 1",
           "RETURN 1 LIMIT 2 SKIP 1",
           "MATCH (a) WHERE a.x = 1 OPTIONAL MATCH (b) DELETE b",
           "MATCH (n {a: ({a: ({a: x",
           "UNWIND [1, 2] AS x MATCH (n) RETURN n",
           "CALL my.proc(1, YIELD x",
       }) {
    // The first call passes the options without remembering, the second uses the defaults.
    // Comparing dumps with offsets also catches a remembered pair that has the right rule but the
    // wrong span.
    EXPECT_EQ(parse_dump(Rule::statement, text, testing::Dump::Offsets, plain),
              parse_dump(Rule::statement, text))
        << text;
  }
}

// 256 levels of one bracket kind inside `head` ... `tail`: `open` and `close` repeated.
std::string nest(std::string_view head, std::string_view open, std::string_view middle,
                 std::string_view close, std::string_view tail, int levels = 256) {
  // With two levels, nest("RETURN ", "(", "1", ")", "", 2) gives "RETURN ((1))". An empty close
  // leaves every level open, which the test of unclosed texts relies on.
  std::string out(head);
  for (int i = 0; i < levels; ++i) out += open;
  out += middle;
  for (int i = 0; i < levels; ++i) out += close;
  out += tail;
  return out;
}

TEST(GrammarStatementTest, DeepBracketNestingParses) {
  // A lower level count goes with openings that hold more than one bracket or with a head that
  // already opens some. For example "(n {k: " opens two brackets, so 128 repeats stack 256 of
  // them.
  const std::vector<std::string> texts = {
      nest("RETURN ", "(", "1", ")", ""),
      nest("RETURN ", "[", "1", "]", ""),
      nest("RETURN ", "{a: ", "1", "}", ""),
      nest("RETURN ", "f(", "1", ")", ""),
      nest("RETURN ", "[x IN ", "[1]", " | x]", ""),
      nest("RETURN ", "[(a)-->(b {k: ", "1", "}) | 1]", "", 128),
      nest("MATCH (n {a: ", "{a: ", "1", "}", "}) RETURN n", 255),
      nest("MATCH (n {a: ", "[", "1", "]", "}) RETURN n", 255),
      nest("MATCH (n {a: ", "(", "1", ")", "}) RETURN n", 255),
      nest("MATCH (a)-[r {a: ", "[", "1", "]", "}]->(b) RETURN r", 254),
      nest("MATCH (n) WHERE ", "(n {k: ", "1", "})-->()", " RETURN n", 128),
      nest("MATCH (n) WHERE ", "EXISTS { MATCH (n) WHERE ", "true", " }", " RETURN n", 255),
      nest("CALL a.b(", "(", "1", ")", ") YIELD x RETURN x", 255),
      nest("MATCH (n) SET n.x = ", "[", "1", "]", " WITH n RETURN n"),
      nest("UNWIND ", "[", "1", "]", " AS x CREATE (n {v: x})"),
      nest("MATCH (n) RETURN n ORDER BY ", "(", "n", ")", " SKIP 1"),
  };
  for (const std::string& text : texts) {
    // No options are passed, so these texts must fit under the default depth limit. A new rule
    // between an expression and its brackets adds frames at every level and can break this test
    // without changing what the grammar accepts.
    GrammarResult r = grammar_parse(Rule::statement, text);
    // Only a failed result has an error to print, hence the choice on r. The text is cut to 60
    // characters because the nested part repeats hundreds of times.
    EXPECT_TRUE(r) << text.substr(0, 60) << " ... "
                   << (r ? "" : testing::dump_failure(r.error(), text));
  }
}

TEST(GrammarStatementTest, DeepUnclosedNestingFailsAtItsEnd) {
  // Unclosed prefixes must fail in bounded time, at the end of the text.
  const std::vector<std::string> texts = {
      nest("MATCH (n {a: ", "(m {a: ", "1", "", "", 128),
      nest("MATCH (n) WHERE ", "(n {k: ", "1", "", "", 128),
      nest("MATCH (n) WHERE ", "EXISTS { MATCH (n) WHERE ", "true", "", "", 200),
      nest("MATCH (a)-[r {a: ", "[", "1", "", "", 250),
      nest("CALL a.b(", "(", "1", "", "", 250),
  };
  for (const std::string& text : texts) {
    GrammarResult r = grammar_parse(Rule::statement, text);
    // The error is read below and exists only on failure, so a text that unexpectedly parses has
    // to end the test here.
    ASSERT_FALSE(r) << text.substr(0, 60);
    // The cause must be the missing brackets and not the depth guard, which would also reject the
    // text but say nothing about how far the parse could get.
    EXPECT_EQ(r.error().cause, FailureCause::Syntax);
    // The last character is read and then the closing bracket is missing, so the furthest position
    // equals the length of the text.
    EXPECT_EQ(r.error().pos, text.size()) << text.substr(0, 60);
  }
}

}  // namespace
}  // namespace tessaryn::grammar
