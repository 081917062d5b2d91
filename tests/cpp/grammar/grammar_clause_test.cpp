// Reading clauses, projections and updating clause bodies: pair shapes, fixed part orders, lists
// that give back a trailing comma, and keywords without word boundaries.
#include <gtest/gtest.h>

#include "grammar/grammar_statement_test_util.h"

namespace tessaryn::grammar {
namespace {

using testing::outline;
using testing::parse_dump;

using Case = testing::OutlineCase;
// The `auto` has to deduce one type here, so `check_outlines` must stay a single name without
// overloads. Braced lists of rows can still be passed through the alias, because the parameter
// type stays known.
constexpr auto check_cases = testing::check_outlines;

// The text of the part of a parse that the start rule covered.
std::string covered(Rule start, std::string_view text) {
  // A parse may succeed without reading the whole text: "MATCH (a) MATCH (b)" succeeds and covers
  // just "MATCH (a) ". Comparing the covered text is what shows where a rule stopped.
  GrammarResult r = grammar_parse(start, text);
  // Checked before the result is dereferenced below. The word cannot be mistaken for a covered
  // span, since no input in these tests contains it.
  if (!r) return "FAIL";
  // `top()[0]` is the pair of the start rule itself. Its text is copied into a string, so the
  // return value does not depend on `r`, which ends with this function.
  return std::string(r->top()[0].text());
}

// In an outline a pair without children shows its text in quotes, and a pair with children shows
// just the nested pairs. The blank in 'a.x = 1 ' belongs to the condition: it is skipped while
// looking for more of the expression and stays in the span. The third row has no leading MATCH, so
// its first child is an `optional_match_clause` and not a `pattern_list`; a reader of the tree
// must not assume that child 0 is the pattern.
TEST(GrammarClauseTest, MatchParts) {
  check_cases({
      {Rule::match_part, "MATCH (a) WHERE a.x = 1 OPTIONAL MATCH (a)-->(b) OPTIONAL MATCH (c)",
       "match_part(pattern_list(pattern_item(pattern(node_pattern(ident 'a')))) "
       "where_clause(bool_expr 'a.x = 1 ') "
       "optional_match_clause(pattern_list(pattern_item(pattern(node_pattern(ident 'a') "
       "rel_pattern(rel_right_bare '-->') node_pattern(ident 'b'))))) "
       "optional_match_clause(pattern_list(pattern_item(pattern(node_pattern(ident 'c'))))))"},
      // The WHERE after an OPTIONAL MATCH belongs to that clause.
      {Rule::match_part, "MATCH (a) OPTIONAL MATCH (b) WHERE b.y = 2",
       "match_part(pattern_list(pattern_item(pattern(node_pattern(ident 'a')))) "
       "optional_match_clause(pattern_list(pattern_item(pattern(node_pattern(ident 'b')))) "
       "where_clause(bool_expr 'b.y = 2')))"},
      {Rule::match_part, "OPTIONAL MATCH (a) OPTIONAL MATCH (b)",
       "match_part(optional_match_clause(pattern_list(pattern_item(pattern(node_pattern(ident "
       "'a'))))) optional_match_clause(pattern_list(pattern_item(pattern(node_pattern(ident "
       "'b'))))))"},
      {Rule::match_part, "MATCH(n)",
       "match_part(pattern_list(pattern_item(pattern(node_pattern(ident 'n')))))"},
  });
  // A second MATCH is left for the caller.
  EXPECT_EQ(covered(Rule::match_part, "MATCH (a) MATCH (b)"), "MATCH (a) ");
  // The blank before RETURN stays in the span: 10 of the 18 characters are covered.
  EXPECT_EQ(covered(Rule::match_part, "MATCH (n) RETURN n"), "MATCH (n) ");
}

// SKIP comes before LIMIT, and ORDER BY before WHERE. Parts that are absent leave no pair behind,
// so a reader has to find them by rule and not by child position. DISTINCT likewise shifts
// `return_items` from child 0 to child 1.
TEST(GrammarClauseTest, WithPartsComeInOneOrder) {
  check_cases({
      {Rule::with_clause, "WITH x SKIP 1 LIMIT 2",
       "with_clause(return_items(return_item(expr 'x ')) skip_clause(expr '1 ') "
       "limit_clause(expr '2'))"},
      {Rule::with_clause, "WITH x ORDER BY x WHERE x > 1",
       "with_clause(return_items(return_item(expr 'x ')) order_by_clause(sort_items(sort_item("
       "expr 'x '))) where_clause(bool_expr 'x > 1'))"},
      {Rule::with_clause, "WITH DISTINCT a, b AS c",
       "with_clause(distinct_keyword 'DISTINCT' return_items(return_item(expr 'a') "
       "return_item(expr 'b ' alias(symbolic_name 'c'))))"},
  });
  // A part out of order ends the clause before it.
  EXPECT_EQ(covered(Rule::with_clause, "WITH x LIMIT 2 SKIP 1"), "WITH x LIMIT 2 ");
  // After WHERE has been read, ORDER BY is no longer tried. The parse still succeeds, so a caller
  // that wants the whole text used must compare the covered length with the input.
  EXPECT_EQ(covered(Rule::with_clause, "WITH x WHERE x > 1 ORDER BY x"), "WITH x WHERE x > 1 ");
}

// With no word boundary after AS, "x ASC" reads as `x AS C`: the item gets the alias C and no sort
// direction. A quoted alias arrives as `backtick_ident` with its backticks still in the text,
// while a plain one is a `symbolic_name`, so code that reads aliases has to handle both kinds.
TEST(GrammarClauseTest, ReturnItemsAliasesAndDistinct) {
  check_cases({
      {Rule::return_clause, "RETURN *", "return_clause(return_items(return_item(expr '*')))"},
      {Rule::return_clause, "RETURN *, n",
       "return_clause(return_items(return_item(expr '*') return_item(expr 'n')))"},
      // DISTINCT and AS have no word boundary.
      {Rule::return_clause, "RETURN distinctive",
       "return_clause(distinct_keyword 'distinct' return_items(return_item(expr 'ive')))"},
      {Rule::return_clause, "return DISTINCT n",
       "return_clause(distinct_keyword 'DISTINCT' return_items(return_item(expr 'n')))"},
      {Rule::return_clause, "RETURN x ASC",
       "return_clause(return_items(return_item(expr 'x ' alias(symbolic_name 'C'))))"},
      // Aliases are symbolic names: reserved words are accepted.
      {Rule::return_clause, "RETURN n AS count",
       "return_clause(return_items(return_item(expr 'n ' alias(symbolic_name 'count'))))"},
      {Rule::return_clause, "RETURN n AS RETURN",
       "return_clause(return_items(return_item(expr 'n ' alias(symbolic_name 'RETURN'))))"},
      {Rule::return_clause, "RETURN n AS `total sum`",
       "return_clause(return_items(return_item(expr 'n ' alias(backtick_ident '`total "
       "sum`'))))"},
      {Rule::return_clause, "RETURNx", "return_clause(return_items(return_item(expr 'x')))"},
  });
  // An item runs on over the blank before a comma.
  GrammarResult r = grammar_parse(Rule::return_clause, "RETURN x , y");
  // Stops the test on a failed parse, because the next line dereferences the result.
  ASSERT_TRUE(r);
  // The path is return_clause, then return_items, then the first return_item. The blank was
  // skipped in the search for an alias and is kept although none followed.
  EXPECT_EQ(r->top()[0].child(0).child(0).text(), "x ");
  // A comma without an item is left for the caller; DISTINCT without an item fails whole.
  EXPECT_EQ(covered(Rule::return_clause, "RETURN a,"), "RETURN a");
  // Once DISTINCT is taken as the keyword, the parse does not go back to read it as a variable
  // name.
  EXPECT_EQ(covered(Rule::return_clause, "RETURN DISTINCT"), "FAIL");
}

// An item without a direction has no `sort_direction` child, as with `a` in "a, b DESC"; the
// grammar supplies no default. The direction keeps the spelling of the input, so it can be short
// or long and in either case.
TEST(GrammarClauseTest, SortItemsAndDirections) {
  check_cases({
      {Rule::order_by_clause, "ORDER BY x ASCENDING",
       "order_by_clause(sort_items(sort_item(expr 'x ' sort_direction 'ASCENDING')))"},
      {Rule::order_by_clause, "ORDER BY x desc",
       "order_by_clause(sort_items(sort_item(expr 'x ' sort_direction 'desc')))"},
      {Rule::order_by_clause, "ORDER BY a, b DESC",
       "order_by_clause(sort_items(sort_item(expr 'a') sort_item(expr 'b ' sort_direction "
       "'DESC')))"},
      {Rule::order_by_clause, "ORDERBY x", "order_by_clause(sort_items(sort_item(expr 'x')))"},
  });
  // The long word first; a longer word leaves its rest.
  EXPECT_EQ(covered(Rule::order_by_clause, "ORDER BY x DESCx"), "ORDER BY x DESC");
  EXPECT_EQ(covered(Rule::sort_direction, "ASCENDINGLY"), "ASCENDING");
  // If DESC were tried before DESCENDING, this would cover only "desc" and leave "ending" behind.
  EXPECT_EQ(covered(Rule::sort_direction, "descending"), "descending");
}

// A renamed item is two `ident` children in a row, with no `alias` pair as in RETURN: one child is
// a plain name, two are name and new name. `procedure_name` has no children, so its parts have to
// be split out of the text, where a quoted part keeps its backticks.
TEST(GrammarClauseTest, YieldAndProcedureNames) {
  check_cases({
      {Rule::yield_clause, "YIELD *", "yield_clause(yield_star '*')"},
      {Rule::yield_clause, "YIELD a, b AS c",
       "yield_clause(yield_items(yield_item(ident 'a') yield_item(ident 'b' ident 'c')))"},
      {Rule::yield_clause, "YIELD a ASb",
       "yield_clause(yield_items(yield_item(ident 'a' ident 'b')))"},
      {Rule::procedure_name, "db.counts", "procedure_name 'db.counts'"},
      {Rule::procedure_name, "a.b.c", "procedure_name 'a.b.c'"},
      {Rule::procedure_name, "`my db`.count", "procedure_name '`my db`.count'"},
  });
  // The star excludes further items, so the comma and the name after it stay unread.
  EXPECT_EQ(covered(Rule::yield_clause, "YIELD *, a"), "YIELD *");
  EXPECT_EQ(covered(Rule::yield_clause, "YIELD"), "FAIL");
  // A dot with no name after it is given back, leaving 9 characters covered.
  EXPECT_EQ(covered(Rule::procedure_name, "db.counts.()"), "db.counts");
  // Blanks around the dot are not skipped within a procedure name.
  EXPECT_EQ(covered(Rule::procedure_name, "db . counts"), "FAIL");
  // At least one dot is required; a bare name is no procedure name.
  EXPECT_EQ(covered(Rule::procedure_name, "counts"), "FAIL");
}

// SKIP and LIMIT take a full expression, such as a parameter or a sum, so the grammar does not
// ensure that the value is a number. The last row accepts `order` as a WITH alias, in contrast to
// the UNWIND check below.
TEST(GrammarClauseTest, UnwindWhereSkipLimit) {
  check_cases({
      {Rule::unwind_clause, "UNWIND [1, 2] AS x", "unwind_clause(expr '[1, 2] ' ident 'x')"},
      {Rule::where_clause, "WHERE a.x = 1", "where_clause(bool_expr 'a.x = 1')"},
      {Rule::skip_clause, "SKIP $n", "skip_clause(expr '$n')"},
      {Rule::limit_clause, "LIMIT 1 + 2", "limit_clause(expr '1 + 2')"},
      {Rule::with_clause, "WITH xs AS order",
       "with_clause(return_items(return_item(expr 'xs ' alias(symbolic_name 'order'))))"},
  });
  // The UNWIND variable is an ident: reserved words are refused.
  EXPECT_EQ(covered(Rule::unwind_clause, "UNWIND xs AS order"), "FAIL");
}

// A `create_pattern` holds its nodes and relationships directly, without the `pattern_item` and
// `pattern` levels that MATCH has. In "*1..3" the two bounds become separate integers, 1 and 3,
// under `int_range`. Label and property removal share one list and are told apart by the child of
// `remove_item`.
TEST(GrammarClauseTest, CreatePatternsAndRemoveItems) {
  check_cases({
      {Rule::create_pattern_list, "(a)-[:KNOWS]->(b), (c)",
       "create_pattern_list(create_pattern(node_pattern(ident 'a') "
       "rel_pattern(rel_right(rel_detail(rel_type_spec(symbolic_name 'KNOWS')))) "
       "node_pattern(ident 'b')) create_pattern(node_pattern(ident 'c')))"},
      {Rule::create_pattern_list, "(a)<-[:R*1..3]-(b)",
       "create_pattern_list(create_pattern(node_pattern(ident 'a') rel_pattern(rel_left("
       "rel_detail(rel_type_spec(symbolic_name 'R') var_length(int_range(integer '1' integer "
       "'3'))))) node_pattern(ident 'b')))"},
      {Rule::remove_item_list, "n:Temp, n.name",
       "remove_item_list(remove_item(remove_label(ident 'n' label_spec(symbolic_name 'Temp'))) "
       "remove_item(remove_property(property_access 'n.name')))"},
  });
  // Create patterns take no path variable, so the list finds no first pattern and fails.
  EXPECT_EQ(covered(Rule::create_pattern_list, "p = (a)-->(b)"), "FAIL");
  // A removal target begins with a plain name. The bracketed base that SET accepts in the next
  // test is refused here.
  EXPECT_EQ(covered(Rule::remove_item_list, "(n).name"), "FAIL");
  // One property key is read and ".b" is left over, so success alone does not mean that the whole
  // path was taken.
  EXPECT_EQ(covered(Rule::remove_item_list, "n.a.b"), "n.a");
  // A single pattern runs on over the blank after it.
  EXPECT_EQ(parse_dump(Rule::create_pattern_list, "(n) RETURN"),
            "create_pattern_list[0,4](create_pattern[0,4](node_pattern[0,3](ident[1,2])))");
}

// The left side and the operator choose the kind: a property with = is an `assignment`, a bare
// name with = is `set_map`, with += `set_map_merge`, and with a colon `set_label`. The right side
// is not checked: "n = 5" still becomes `set_map`, so whoever reads the tree must not expect a map
// there.
TEST(GrammarClauseTest, SetItemKinds) {
  check_cases({
      {Rule::assignment_list, "n.name = 'a', n:Person, n += {age: 1}, m = {}",
       "assignment_list(set_item(assignment(property_access 'n.name' expr ''a''))"
       " set_item(set_label(ident 'n' label_spec(symbolic_name 'Person')))"
       " set_item(set_map_merge(ident 'n' expr '{age: 1}'))"
       " set_item(set_map(ident 'm' expr '{}')))"},
      {Rule::set_item, "n = 5", "set_item(set_map(ident 'n' expr '5'))"},
      {Rule::set_item, "n :Person:Admin",
       "set_item(set_label(ident 'n' label_spec(symbolic_name 'Person' symbolic_name 'Admin')))"},
      {Rule::set_item, "(n).p = 1",
       "set_item(assignment(expr_property_access(expr 'n' property_key 'p') expr '1'))"},
      {Rule::set_item, "(n.a).b = 1",
       "set_item(assignment(expr_property_access(expr 'n.a' property_key 'b') expr '1'))"},
      {Rule::property_assignment_list, "n.a = 1, n.b = 2",
       "property_assignment_list(assignment(property_access 'n.a' expr '1') "
       "assignment(property_access 'n.b' expr '2'))"},
  });
  // In turn: += after a property, a target with two keys, a target without a value, and an
  // operator split by a blank.
  for (std::string_view text : {"n.p += 1", "n.a.b = 1", "n.p", "n + = {}"}) {
    EXPECT_EQ(covered(Rule::set_item, text), "FAIL") << text;
  }
  EXPECT_EQ(covered(Rule::assignment_list, "n.p = 1,"), "n.p = 1");
  // A list needs its first item before any comma.
  EXPECT_EQ(covered(Rule::assignment_list, ", n.p = 1"), "FAIL");
  // This list takes property assignments alone; the label item that `assignment_list` accepts is
  // refused.
  EXPECT_EQ(covered(Rule::property_assignment_list, "n:L"), "FAIL");
}

// Blanks between the keywords are optional, as "ONCREATESET" shows. The keywords leave no pairs of
// their own: the clause holds just its `assignment_list`, and the clause's rule tells which event
// it is for.
TEST(GrammarClauseTest, MergeActionsAndDetach) {
  check_cases({
      {Rule::on_create_clause, "ON CREATE SET n.created = 1, n:New",
       "on_create_clause(assignment_list(set_item(assignment(property_access 'n.created' expr "
       "'1')) set_item(set_label(ident 'n' label_spec(symbolic_name 'New')))))"},
      {Rule::on_create_clause, "ONCREATESET n.x = 1",
       "on_create_clause(assignment_list(set_item(assignment(property_access 'n.x' expr '1'))))"},
      {Rule::on_match_clause, "on match set n.seen = n.seen + 1",
       "on_match_clause(assignment_list(set_item(assignment(property_access 'n.seen' expr "
       "'n.seen + 1'))))"},
  });
  // SET is required; the assignments may not follow CREATE directly.
  EXPECT_EQ(covered(Rule::on_create_clause, "ON CREATE n.x = 1"), "FAIL");
  EXPECT_EQ(covered(Rule::detach_keyword, "detach"), "detach");
  // The keyword ends without a word boundary, and "ED" is left over.
  EXPECT_EQ(covered(Rule::detach_keyword, "DETACHED"), "DETACH");
}

}  // namespace
}  // namespace tessaryn::grammar
