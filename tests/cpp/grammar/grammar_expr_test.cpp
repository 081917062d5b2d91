// Expression rules: boolean, comparison, predicate, arithmetic, postfix and primary forms,
// calls and comprehensions: pair shapes, where expressions stop, and failure reports.
#include <gtest/gtest.h>

#include "grammar/grammar_test_util.h"

namespace tessaryn::grammar {
namespace {

// Pair trees in the compact form of dump_compact, with the long single-child chains of the
// expression levels abbreviated:
//   X>  xor_term>bool_term>bool_factor>bool_primary>cmp_or_value>
//   P>  predicate_expr>cmp_primary>add_expr>
//   A>  mul_expr>exp_expr>atom_expr>
//   var variable>ident
std::string shape(Rule start, std::string_view text) {
  // The compact dump joins a pair and its single child with ">", and puts several children in
  // parentheses. The replacements below work on that text and not on the tree.
  std::string s = testing::parse_compact(start, text);
  // Each entry stands for a complete chain. A chain that branches partway does not match and stays
  // spelled out, which is why the expected strings mix "X>" with forms such as
  // "xor_term>bool_term>bool_factor(". The blank that ends "variable>ident " is put back by "var
  // ", so the quoted name stays separated.
  const std::pair<std::string_view, std::string_view> subs[] = {
      {"xor_term>bool_term>bool_factor>bool_primary>cmp_or_value>", "X>"},
      {"predicate_expr>cmp_primary>add_expr>", "P>"},
      {"mul_expr>exp_expr>atom_expr>", "A>"},
      {"variable>ident ", "var "},
  };
  // The search restarts from the beginning after each replacement. It ends because no short form
  // contains the text it replaces; a new entry has to keep to that, or the loop would run forever.
  // For the input `a` at `expr` the passes leave "expr>X>P>A>var 'a'".
  for (const auto& [from, to] : subs) {
    for (std::size_t i; (i = s.find(from)) != std::string::npos;) s.replace(i, from.size(), to);
  }
  return s;
}

// The text that the start rule's pair covers, or the failure.
std::string covered(Rule start, std::string_view text) {
  GrammarResult r = grammar_parse(start, text);
  // The position is a zero-based offset into the text. It is not necessarily where the unwanted
  // text begins: "count(*, x)" reports 0, while "[1, 2,]" reports 6, the bracket after the comma.
  if (!r) return "FAIL@" + std::to_string(r.error().pos);
  return std::string(r->top().begin().operator*().text());
}

// Both views refer to string literals in the tables below, which outlive the checks. A row built
// from a temporary string would leave them dangling.
struct Case {
  std::string_view text;
  std::string_view want;
};

// The range is half open, with `end` one past the last row.
void check_shapes(Rule start, const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    // EXPECT lets the remaining rows run after a mismatch. All rows share this line, so the
    // message has to name the rule and the text.
    EXPECT_EQ(shape(start, c->text), c->want)
        << rule_debug_name(start) << " on '" << c->text << "'";
  }
}

// Used where the stopping point matters and the tree does not. The expected value is either the
// covered text or "FAIL@" with the offset.
void check_covered(Rule start, const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    EXPECT_EQ(covered(start, c->text), c->want)
        << rule_debug_name(start) << " on '" << c->text << "'";
  }
}

// The nesting gives the binding strength, from loose to tight: OR, XOR, AND, NOT, comparison, then
// the predicate suffixes. So "NOT a = b" negates the whole comparison, and in "a = b IS NULL" the
// suffix belongs to `b` alone. Repeated operators do not nest: "a < b < c" is one `cmp_or_value`
// with two `comp_suffix` children, and its meaning is left to the reader of the tree. Brackets
// leave no pair; they show up as an `expr` below `atom_expr`.
TEST(GrammarExpr, BooleanComparisonAndPredicateShapes) {
  const Case cases[] = {
      {"a OR b XOR c AND NOT d",
       "expr(X>P>A>var 'a' or_op 'OR' "
       "xor_term(bool_term>bool_factor>bool_primary>cmp_or_value>P>A>var 'b' xor_op 'XOR' "
       "bool_term(bool_factor>bool_primary>cmp_or_value>P>A>var 'c' and_op 'AND' "
       "bool_factor(not_op 'NOT' bool_primary>cmp_or_value>P>A>var 'd'))))"},
      {"NOT NOT x",
       "expr>xor_term>bool_term>bool_factor(not_op 'NOT' not_op 'NOT' "
       "bool_primary>cmp_or_value>P>A>var 'x')"},
      {"a < b < c",
       "expr>xor_term>bool_term>bool_factor>bool_primary>cmp_or_value(P>A>var 'a' "
       "comp_suffix(comp_op '<' P>A>var 'b') comp_suffix(comp_op '<' P>A>var 'c'))"},
      {"a <= b",
       "expr>xor_term>bool_term>bool_factor>bool_primary>cmp_or_value(P>A>var 'a' "
       "comp_suffix(comp_op '<=' P>A>var 'b'))"},
      {"a<>b",
       "expr>xor_term>bool_term>bool_factor>bool_primary>cmp_or_value(P>A>var 'a' "
       "comp_suffix(comp_op '<>' P>A>var 'b'))"},
      {"a >= b",
       "expr>xor_term>bool_term>bool_factor>bool_primary>cmp_or_value(P>A>var 'a' "
       "comp_suffix(comp_op '>=' P>A>var 'b'))"},
      {"x IS NULL",
       "expr>X>predicate_expr(cmp_primary>add_expr>A>var 'x' is_null_suffix(is_kw 'IS' null_kw "
       "'NULL'))"},
      {"x Is Null",
       "expr>X>predicate_expr(cmp_primary>add_expr>A>var 'x' is_null_suffix(is_kw 'Is' null_kw "
       "'Null'))"},
      {"x IS NOT NULL",
       "expr>X>predicate_expr(cmp_primary>add_expr>A>var 'x' is_not_null_suffix(is_kw 'IS' not_kw "
       "'NOT' null_kw 'NULL'))"},
      {"x IN [1, 2]",
       "expr>X>predicate_expr(cmp_primary>add_expr>A>var 'x' in_suffix(in_kw 'IN' "
       "add_expr>A>list_literal(expr>X>P>A>literal>integer_literal '1' "
       "expr>X>P>A>literal>integer_literal '2')))"},
      {"x IN[1]",
       "expr>X>predicate_expr(cmp_primary>add_expr>A>var 'x' in_suffix(in_kw 'IN' "
       "add_expr>A>list_literal>expr>X>P>A>literal>integer_literal '1'))"},
      {"a = b IS NULL",
       "expr>xor_term>bool_term>bool_factor>bool_primary>cmp_or_value(P>A>var 'a' "
       "comp_suffix(comp_op '=' predicate_expr(cmp_primary>add_expr>A>var 'b' is_null_suffix(is_kw "
       "'IS' null_kw 'NULL'))))"},
      {"a IS NULL = true",
       "expr>xor_term>bool_term>bool_factor>bool_primary>cmp_or_value(predicate_expr(cmp_primary>"
       "add_expr>A>var 'a' is_null_suffix(is_kw 'IS' null_kw 'NULL')) comp_suffix(comp_op '=' "
       "P>A>literal>bool_literal 'true'))"},
      {"name starts with 'A'",
       "expr>X>predicate_expr(cmp_primary>add_expr>A>var 'name' "
       "string_pred_suffix(string_pred_op>starts_with_op 'starts with' "
       "add_expr>A>literal>string_literal>single_quoted_string>string_inner_sq 'A'))"},
      {"name STARTSWITH 'A'",
       "expr>X>predicate_expr(cmp_primary>add_expr>A>var 'name' "
       "string_pred_suffix(string_pred_op>starts_with_op 'STARTSWITH' "
       "add_expr>A>literal>string_literal>single_quoted_string>string_inner_sq 'A'))"},
      {"name ENDS WITH 'z'",
       "expr>X>predicate_expr(cmp_primary>add_expr>A>var 'name' "
       "string_pred_suffix(string_pred_op>ends_with_op 'ENDS WITH' "
       "add_expr>A>literal>string_literal>single_quoted_string>string_inner_sq 'z'))"},
      {"name =~ 'A.*'",
       "expr>X>predicate_expr(cmp_primary>add_expr>A>var 'name' "
       "string_pred_suffix(string_pred_op>regex_match_op '=~' "
       "add_expr>A>literal>string_literal>single_quoted_string>string_inner_sq 'A.*'))"},
      {"x CONTAINSy",
       "expr>X>predicate_expr(cmp_primary>add_expr>A>var 'x' "
       "string_pred_suffix(string_pred_op>contains_op 'CONTAINS' add_expr>A>var 'y'))"},
      {"NOT a = b",
       "expr>xor_term>bool_term>bool_factor(not_op 'NOT' bool_primary>cmp_or_value(P>A>var 'a' "
       "comp_suffix(comp_op '=' P>A>var 'b')))"},
      {"a = (NOT b)",
       "expr>xor_term>bool_term>bool_factor>bool_primary>cmp_or_value(P>A>var 'a' "
       "comp_suffix(comp_op '=' P>A>expr>xor_term>bool_term>bool_factor(not_op 'NOT' "
       "bool_primary>cmp_or_value>P>A>var 'b')))"},
      {"(a)AND(b)",
       "expr>xor_term>bool_term(bool_factor>bool_primary>cmp_or_value>P>A>expr>X>P>A>var 'a' "
       "and_op 'AND' bool_factor>bool_primary>cmp_or_value>P>A>expr>X>P>A>var 'b')"},
      {"(1 + 2)",
       "expr>X>P>A>expr>X>predicate_expr>cmp_primary>add_expr(A>literal>integer_literal '1' add_op "
       "'+' A>literal>integer_literal '2')"},
      {"exists(n.name)",
       "expr>X>P>A>function_call(function_name 'exists' "
       "function_args>expr_list>expr>X>P>A>property_access(ident 'n' property_key 'name'))"},
  };
  // The bounds come from the array itself, so a new row is picked up without a count to adjust.
  check_shapes(Rule::expr, std::begin(cases), std::end(cases));
}

// A pattern wins over arithmetic where both could match: "(a)--(b)" is a relationship, though it
// could also be read as `a` minus a negated `b`. A blank between the dashes, as in "(a) - -(b)",
// breaks the arrow and gives the subtraction. "(n:Person)" has no relationship and so becomes a
// bracketed label test. In the EXISTS form with MATCH, the parts lie side by side with no pair per
// MATCH, so the second `pattern_list` is recognised by its place after `with_clause`.
TEST(GrammarExpr, PatternPredicateAndExistsShapes) {
  const Case cases[] = {
      {"(n)-->(m)",
       "expr>X>predicate_expr>cmp_primary>pattern_predicate(node_pattern>ident 'n' "
       "rel_pattern>rel_right_bare '-->' node_pattern>ident 'm')"},
      {"(a)-[:KNOWS]->(b)<--(c)",
       "expr>X>predicate_expr>cmp_primary>pattern_predicate(node_pattern>ident 'a' "
       "rel_pattern>rel_right>rel_detail>rel_type_spec>symbolic_name 'KNOWS' node_pattern>ident "
       "'b' rel_pattern>rel_left_bare '<--' node_pattern>ident 'c')"},
      {"(a)--(b)",
       "expr>X>predicate_expr>cmp_primary>pattern_predicate(node_pattern>ident 'a' "
       "rel_pattern>rel_undirected_bare '--' node_pattern>ident 'b')"},
      {"(a)<--(b)",
       "expr>X>predicate_expr>cmp_primary>pattern_predicate(node_pattern>ident 'a' "
       "rel_pattern>rel_left_bare '<--' node_pattern>ident 'b')"},
      {"(a) - -(b)",
       "expr>X>predicate_expr>cmp_primary>add_expr(A>expr>X>P>A>var 'a' add_op '-' "
       "A>unary_minus_expr>atom_expr>expr>X>P>A>var 'b')"},
      {"(a) < --(b)",
       "expr>xor_term>bool_term>bool_factor>bool_primary>cmp_or_value(P>A>expr>X>P>A>var 'a' "
       "comp_suffix(comp_op '<' "
       "P>A>unary_minus_expr>atom_expr>unary_minus_expr>atom_expr>expr>X>P>A>var 'b'))"},
      {"(n:Person)",
       "expr>X>P>A>expr>X>P>A>has_label_expr(ident 'n' label_spec>symbolic_name 'Person')"},
      {"EXISTS { (n)-->(:Person) }",
       "expr>X>predicate_expr>cmp_primary>exists_subquery>pattern_list>pattern_item>pattern(node_"
       "pattern>ident 'n' rel_pattern>rel_right_bare '-->' node_pattern>label_spec>symbolic_name "
       "'Person')"},
      {"exists {(n)-->(m) WHERE m.age > 3}",
       "expr>X>predicate_expr>cmp_primary>exists_subquery(pattern_list>pattern_item>pattern(node_"
       "pattern>ident 'n' rel_pattern>rel_right_bare '-->' node_pattern>ident 'm') "
       "where_clause>bool_expr>expr>xor_term>bool_term>bool_factor>bool_primary>cmp_or_value(P>A>"
       "property_access(ident 'm' property_key 'age') comp_suffix(comp_op '>' "
       "P>A>literal>integer_literal '3')))"},
      {"EXISTS { MATCH (n)-->(m) }",
       "expr>X>predicate_expr>cmp_primary>exists_full_subquery>pattern_list>pattern_item>pattern("
       "node_pattern>ident 'n' rel_pattern>rel_right_bare '-->' node_pattern>ident 'm')"},
      {"EXISTS { MATCH (n)-->(m) WITH m MATCH (m)-->(k) WHERE k.x = 1 RETURN k ORDER BY k.x LIMIT "
       "3 }",
       "expr>X>predicate_expr>cmp_primary>exists_full_subquery(pattern_list>pattern_item>pattern("
       "node_pattern>ident 'n' rel_pattern>rel_right_bare '-->' node_pattern>ident 'm') "
       "with_clause>return_items>return_item>expr>X>P>A>var 'm' "
       "pattern_list>pattern_item>pattern(node_pattern>ident 'm' rel_pattern>rel_right_bare '-->' "
       "node_pattern>ident 'k') "
       "where_clause>bool_expr>expr>xor_term>bool_term>bool_factor>bool_primary>cmp_or_value(P>A>"
       "property_access(ident 'k' property_key 'x') comp_suffix(comp_op '=' "
       "P>A>literal>integer_literal '1')) return_clause>return_items>return_item>expr>X>P>A>var "
       "'k' order_by_clause>sort_items>sort_item>expr>X>P>A>property_access(ident 'k' property_key "
       "'x') limit_clause>expr>X>P>A>literal>integer_literal '3')"},
  };
  // These rows have to enter at `expr`: pattern predicates and EXISTS sit under `cmp_primary`
  // beside `add_expr`, so `add_expr` as the start rule would pass them by.
  check_shapes(Rule::expr, std::begin(cases), std::end(cases));
}

// Operators of one level form a flat list: "2^3^2" holds three operands and two `exp_op` pairs, so
// whoever evaluates it chooses the grouping. A minus directly before a digit joins the literal
// where an operand is due ("-1"), but after an operand it subtracts ("x -1"). It binds tighter
// than ^, so "-2^2" is the power of -2, yet looser than a subscript, so "-x[0]" negates the
// element. The first dot after a name goes into `property_access`, later ones into `dot_access`.
// "nullable" yields null with "able" left unread, while "nullable.x" is a property.
TEST(GrammarExpr, ArithmeticPostfixAndPrimaryShapes) {
  const Case cases[] = {
      {"a + b - c", "add_expr(A>var 'a' add_op '+' A>var 'b' add_op '-' A>var 'c')"},
      {"a * b % c / d",
       "add_expr>mul_expr(exp_expr>atom_expr>var 'a' mul_op '*' exp_expr>atom_expr>var 'b' mul_op "
       "'%' exp_expr>atom_expr>var 'c' mul_op '/' exp_expr>atom_expr>var 'd')"},
      {"2^3^2",
       "add_expr>mul_expr>exp_expr(atom_expr>literal>integer_literal '2' exp_op '^' "
       "atom_expr>literal>integer_literal '3' exp_op '^' atom_expr>literal>integer_literal '2')"},
      {"-1", "add_expr>A>literal>integer_literal '-1'"},
      {"- 1", "add_expr>A>unary_minus_expr>atom_expr>literal>integer_literal '1'"},
      {"-x^2",
       "add_expr>mul_expr>exp_expr(atom_expr>unary_minus_expr>atom_expr>var 'x' exp_op '^' "
       "atom_expr>literal>integer_literal '2')"},
      {"1 - -1",
       "add_expr(A>literal>integer_literal '1' add_op '-' A>literal>integer_literal '-1')"},
      {"[1 -1]",
       "add_expr>A>list_literal>expr>X>predicate_expr>cmp_primary>add_expr(A>literal>integer_"
       "literal '1' add_op '-' A>literal>integer_literal '1')"},
      {"x -1", "add_expr(A>var 'x' add_op '-' A>literal>integer_literal '1')"},
      {"-x[0]",
       "add_expr>A>unary_minus_expr>atom_expr(var 'x' "
       "subscript>subscript_inner>expr>X>P>A>literal>integer_literal '0')"},
      {"-2^2",
       "add_expr>mul_expr>exp_expr(atom_expr>literal>integer_literal '-2' exp_op '^' "
       "atom_expr>literal>integer_literal '2')"},
      {"n.name", "add_expr>A>property_access(ident 'n' property_key 'name')"},
      {"n.name.first",
       "add_expr>mul_expr>exp_expr>atom_expr(property_access(ident 'n' property_key 'name') "
       "dot_access>property_key 'first')"},
      {"(n).name",
       "add_expr>mul_expr>exp_expr>atom_expr(expr>X>P>A>var 'n' dot_access>property_key 'name')"},
      {"x[0][1].a",
       "add_expr>mul_expr>exp_expr>atom_expr(var 'x' "
       "subscript>subscript_inner>expr>X>P>A>literal>integer_literal '0' "
       "subscript>subscript_inner>expr>X>P>A>literal>integer_literal '1' dot_access>property_key "
       "'a')"},
      {"x [0] .a",
       "add_expr>mul_expr>exp_expr>atom_expr(var 'x' "
       "subscript>subscript_inner>expr>X>P>A>literal>integer_literal '0' dot_access>property_key "
       "'a')"},
      {"x[1..2]",
       "add_expr>mul_expr>exp_expr>atom_expr(var 'x' "
       "subscript>subscript_inner>slice_full(expr>X>P>A>literal>integer_literal '1' "
       "expr>X>P>A>literal>integer_literal '2'))"},
      {"x[1..]",
       "add_expr>mul_expr>exp_expr>atom_expr(var 'x' "
       "subscript>subscript_inner>slice_from>expr>X>P>A>literal>integer_literal '1')"},
      {"x[..2]",
       "add_expr>mul_expr>exp_expr>atom_expr(var 'x' "
       "subscript>subscript_inner>slice_to>expr>X>P>A>literal>integer_literal '2')"},
      {"x[1]",
       "add_expr>mul_expr>exp_expr>atom_expr(var 'x' "
       "subscript>subscript_inner>expr>X>P>A>literal>integer_literal '1')"},
      {"count(*)", "add_expr>A>function_call(function_name 'count' function_args>star '*')"},
      {"[*]", "add_expr>A>list_literal>expr>X>P>A>star '*'"},
      {"[x IN list]", "add_expr>A>list_comprehension(ident 'x' expr>X>P>A>var 'list')"},
      {"[x IN list | x.a]",
       "add_expr>A>list_comprehension(ident 'x' expr>X>P>A>var 'list' "
       "list_comp_map>expr>X>P>A>property_access(ident 'x' property_key 'a'))"},
      {"[1, 2, 3]",
       "add_expr>A>list_literal(expr>X>P>A>literal>integer_literal '1' "
       "expr>X>P>A>literal>integer_literal '2' expr>X>P>A>literal>integer_literal '3')"},
      {"[]", "add_expr>A>list_literal '[]'"},
      {"{}", "add_expr>A>map_literal '{}'"},
      {"{a: 1, b: 2}",
       "add_expr>A>map_literal(map_pair(map_key 'a' expr>X>P>A>literal>integer_literal '1') "
       "map_pair(map_key 'b' expr>X>P>A>literal>integer_literal '2'))"},
      {"$name", "add_expr>A>parameter>param_name 'name'"},
      {"$ name", "add_expr>A>parameter>param_name 'name'"},
      {"{n: Person}", "add_expr>A>map_literal>map_pair(map_key 'n' expr>X>P>A>var 'Person')"},
      {"nullable", "add_expr>A>literal>null_literal 'null'"},
      {"nullable.x", "add_expr>A>property_access(ident 'nullable' property_key 'x')"},
      {"CASE WHEN a THEN 1 ELSE 2 END",
       "add_expr>A>case_expr(case_when_clause(expr>X>P>A>var 'a' "
       "expr>X>P>A>literal>integer_literal '1') "
       "case_else_clause>expr>X>P>A>literal>integer_literal '2')"},
      {"case x when 1 then 'a' when 2 then 'b' end",
       "add_expr>A>case_expr(case_operand>expr>X>P>A>var 'x' "
       "case_when_clause(expr>X>P>A>literal>integer_literal '1' "
       "expr>X>P>A>literal>string_literal>single_quoted_string>string_inner_sq 'a') "
       "case_when_clause(expr>X>P>A>literal>integer_literal '2' "
       "expr>X>P>A>literal>string_literal>single_quoted_string>string_inner_sq 'b'))"},
      {"f(x) .y",
       "add_expr>mul_expr>exp_expr>atom_expr(unknown_function_call(plain_ident 'f' "
       "function_args>expr_list>expr>X>P>A>var 'x') dot_access>property_key 'y')"},
      {"{a: 1}.a",
       "add_expr>mul_expr>exp_expr>atom_expr(map_literal>map_pair(map_key 'a' "
       "expr>X>P>A>literal>integer_literal '1') dot_access>property_key 'a')"},
      {"date.year", "add_expr>A>property_access(ident 'date' property_key 'year')"},
      {"( x )", "add_expr>A>expr>X>P>A>var 'x'"},
  };
  // Starting at `add_expr` drops the boolean levels from the front of the expected text.
  // Expressions nested in lists, arguments and subscripts still pass through them and show
  // "expr>X>P>A>".
  check_shapes(Rule::add_expr, std::begin(cases), std::end(cases));
}

// A call becomes `function_call` when the full name is a listed one; otherwise it is an
// `unknown_function_call`, not a parse error, so unsupported names have to be dealt with after
// parsing. Names are compared whole: "counter" is not `count` with a rest, "log10" is not cut to
// `log`, and "stDevP" is unknown although `stDev` is listed. A call without arguments still has an
// empty `function_args`, which keeps the arguments at child 1.
TEST(GrammarExpr, CallAndComprehensionShapes) {
  const Case cases[] = {
      {"COUNT ( * )", "add_expr>A>function_call(function_name 'COUNT' function_args>star '*')"},
      {"count()", "add_expr>A>function_call(function_name 'count' function_args '')"},
      {"pi()", "add_expr>A>function_call(function_name 'pi' function_args '')"},
      {"TOLOWER(name)",
       "add_expr>A>function_call(function_name 'TOLOWER' function_args>expr_list>expr>X>P>A>var "
       "'name')"},
      {"log10(x)",
       "add_expr>A>function_call(function_name 'log10' function_args>expr_list>expr>X>P>A>var "
       "'x')"},
      {"log(x)",
       "add_expr>A>function_call(function_name 'log' function_args>expr_list>expr>X>P>A>var 'x')"},
      {"datetime(x)",
       "add_expr>A>function_call(function_name 'datetime' function_args>expr_list>expr>X>P>A>var "
       "'x')"},
      {"date(x)",
       "add_expr>A>function_call(function_name 'date' function_args>expr_list>expr>X>P>A>var 'x')"},
      {"stDev(x)",
       "add_expr>A>function_call(function_name 'stDev' function_args>expr_list>expr>X>P>A>var "
       "'x')"},
      {"stDevP(x)",
       "add_expr>A>unknown_function_call(plain_ident 'stDevP' "
       "function_args>expr_list>expr>X>P>A>var 'x')"},
      {"counter(x)",
       "add_expr>A>unknown_function_call(plain_ident 'counter' "
       "function_args>expr_list>expr>X>P>A>var 'x')"},
      {"elementId(x)",
       "add_expr>A>unknown_function_call(plain_ident 'elementId' "
       "function_args>expr_list>expr>X>P>A>var 'x')"},
      {"timestamp()", "add_expr>A>unknown_function_call(plain_ident 'timestamp' function_args '')"},
      {"myFunc(a, b, c)",
       "add_expr>A>unknown_function_call(plain_ident 'myFunc' "
       "function_args>expr_list(expr>X>P>A>var 'a' expr>X>P>A>var 'b' expr>X>P>A>var 'c'))"},
      {"date.truncate('day', d)",
       "add_expr>A>dotted_function_call(dotted_function_name 'date.truncate' "
       "function_args>expr_list(expr>X>P>A>literal>string_literal>single_quoted_string>string_"
       "inner_sq 'day' expr>X>P>A>var 'd'))"},
      {"DATE.TRUNCATE('day', d)",
       "add_expr>A>dotted_function_call(dotted_function_name 'DATE.TRUNCATE' "
       "function_args>expr_list(expr>X>P>A>literal>string_literal>single_quoted_string>string_"
       "inner_sq 'day' expr>X>P>A>var 'd'))"},
      {"datetime.fromepochmillis(0)",
       "add_expr>A>dotted_function_call(dotted_function_name 'datetime.fromepochmillis' "
       "function_args>expr_list>expr>X>P>A>literal>integer_literal '0')"},
      {"datetime.fromepoch(0, 0)",
       "add_expr>A>dotted_function_call(dotted_function_name 'datetime.fromepoch' "
       "function_args>expr_list(expr>X>P>A>literal>integer_literal '0' "
       "expr>X>P>A>literal>integer_literal '0'))"},
      {"anyOf(x)",
       "add_expr>A>unknown_function_call(plain_ident 'anyOf' "
       "function_args>expr_list>expr>X>P>A>var 'x')"},
      {"[x INlist]", "add_expr>A>list_comprehension(ident 'x' expr>X>P>A>var 'list')"},
      {"[x IN list WHERE x > 1 | x * 2]",
       "add_expr>A>list_comprehension(ident 'x' expr>X>P>A>var 'list' "
       "list_comp_where>bool_expr>expr>xor_term>bool_term>bool_factor>bool_primary>cmp_or_value(P>"
       "A>var 'x' comp_suffix(comp_op '>' P>A>literal>integer_literal '1')) "
       "list_comp_map>expr>X>P>mul_expr(exp_expr>atom_expr>var 'x' mul_op '*' "
       "exp_expr>atom_expr>literal>integer_literal '2'))"},
  };
  // COUNT and count both match as `function_name`, but the pair keeps the spelling of the input.
  // Code that looks functions up by this text has to fold the case itself.
  check_shapes(Rule::add_expr, std::begin(cases), std::end(cases));
}

// A condition takes a different form in each construct: `where_clause` in a quantifier,
// `list_comp_where` in a list comprehension, and a bare `bool_expr` in a pattern comprehension.
// The last of these has two optional children, so the full form has four (name, pattern,
// condition, result) and "[(a)-->(b) | b.name]" has two. Its result is the last child and has no
// wrapper like `list_comp_map`. DISTINCT again needs no word boundary: "distinctValues" is read as
// DISTINCT applied to `Values`.
TEST(GrammarExpr, QuantifierPatternComprehensionAndLabelShapes) {
  const Case cases[] = {
      {"count(distinctValues)",
       "add_expr>A>function_call(function_name 'count' function_args(distinct_keyword 'distinct' "
       "expr_list>expr>X>P>A>var 'Values'))"},
      {"count(DISTINCT n.age)",
       "add_expr>A>function_call(function_name 'count' function_args(distinct_keyword 'DISTINCT' "
       "expr_list>expr>X>P>A>property_access(ident 'n' property_key 'age')))"},
      {"any(x IN list WHERE x > 1)",
       "add_expr>A>quantifier_expr(quantifier_name 'any' ident 'x' in_kw 'IN' expr>X>P>A>var "
       "'list' "
       "where_clause>bool_expr>expr>xor_term>bool_term>bool_factor>bool_primary>cmp_or_value(P>A>"
       "var 'x' comp_suffix(comp_op '>' P>A>literal>integer_literal '1')))"},
      {"NONE (x IN [1, 2] WHERE x = 3)",
       "add_expr>A>quantifier_expr(quantifier_name 'NONE' ident 'x' in_kw 'IN' "
       "expr>X>P>A>list_literal(expr>X>P>A>literal>integer_literal '1' "
       "expr>X>P>A>literal>integer_literal '2') "
       "where_clause>bool_expr>expr>xor_term>bool_term>bool_factor>bool_primary>cmp_or_value(P>A>"
       "var 'x' comp_suffix(comp_op '=' P>A>literal>integer_literal '3')))"},
      {"[p = (a)-[:KNOWS]->(b) WHERE b.age > 30 | b.name]",
       "add_expr>A>pattern_comprehension(ident 'p' pattern(node_pattern>ident 'a' "
       "rel_pattern>rel_right>rel_detail>rel_type_spec>symbolic_name 'KNOWS' node_pattern>ident "
       "'b') "
       "bool_expr>expr>xor_term>bool_term>bool_factor>bool_primary>cmp_or_value(P>A>property_"
       "access(ident 'b' property_key 'age') comp_suffix(comp_op '>' P>A>literal>integer_literal "
       "'30')) expr>X>P>A>property_access(ident 'b' property_key 'name'))"},
      {"[(a)-->(b) | b.name]",
       "add_expr>A>pattern_comprehension(pattern(node_pattern>ident 'a' rel_pattern>rel_right_bare "
       "'-->' node_pattern>ident 'b') expr>X>P>A>property_access(ident 'b' property_key 'name'))"},
      {"[(n) | n.name]",
       "add_expr>A>pattern_comprehension(pattern>node_pattern>ident 'n' "
       "expr>X>P>A>property_access(ident 'n' property_key 'name'))"},
      {"n:Person", "add_expr>A>has_label_expr(ident 'n' label_spec>symbolic_name 'Person')"},
      {"n :Person", "add_expr>A>has_label_expr(ident 'n' label_spec>symbolic_name 'Person')"},
  };
  check_shapes(Rule::add_expr, std::begin(cases), std::end(cases));
}

// An operator that cannot be completed is given back and the parse succeeds with what came before:
// "1 +" covers "1 ". AND and the words of IS NULL need a word boundary, so "a ANDb" stops after "a
// ". At most one predicate suffix is taken, so the second IN in "x IN a IN b" stays unread. The
// right side of = takes no bare NOT. When an argument list is malformed, as in "f(a,)", the call
// is dropped and `f` is read as a variable.
TEST(GrammarExpr, WhereAnExpressionStops) {
  // The text that the start rule covers; separators skipped before a trailing optional or
  // repeated part that matched nothing stay in the span.
  const Case from_expr[] = {
      {"a + 1 AS b", "a + 1 "},
      {"a < = b", "a "},
      {"a != b", "a "},
      {"a == b", "a "},
      {"x ISNULL", "x "},
      {"x IS NOTNULL", "x "},
      {"x IS NULLS", "x "},
      {"x IN a IN b", "x IN a "},
      {"x IS NULL IS NULL", "x IS NULL "},
      {"a = NOT b", "a "},
      {"a ANDb", "a "},
      {"a OR", "a "},
      {"1 +", "1 "},
      {"nullable", "null"},
      {"trueCount", "true"},
      {"x[..]", "x"},
      {"x[]", "x"},
      {"f(a,)", "f"},
      {"f(,a)", "f"},
      {"f(a,,b)", "f"},
      {"date . truncate('day', d)", "date . truncate"},
      {"date.foo(x)", "date.foo"},
      // Neither EXISTS form: the word alone is a name, and the expression ends before "{".
      {"EXISTS { MATCH (a) MATCH (b) RETURN a }", "EXISTS "},
  };
  // These rows succeed with text left over. Whoever parses a complete expression therefore has to
  // check the end of the span as well as the result.
  check_covered(Rule::expr, std::begin(from_expr), std::end(from_expr));

  // An opened bracket or CASE has to be completed, so these mostly fail instead of stopping early.
  // The offset tells what was missing: "any(x IN list)" fails at 13, where WHERE is required, and
  // "[(a)-->(b) WHERE b.x]" at 20, where the bar and the result should follow. "whenDone" is read
  // as WHEN with the condition `Done`, so THEN is missed at 14. In a quantifier IN needs a word
  // boundary, unlike in a list comprehension, hence the failure at 6 for "INlist".
  const Case from_add_expr[] = {
      {"[1, 2,]", "FAIL@6"},
      {"[,1]", "FAIL@1"},
      {"{a: 1,}", "FAIL@6"},
      {"CASE x END", "FAIL@7"},
      {"CASE whenDone WHEN 1 THEN 2 END", "FAIL@14"},
      {"count(*, x)", "FAIL@0"},
      {"any(x IN list)", "FAIL@13"},
      {"all(x INlist WHERE x)", "FAIL@6"},
      {"[x IN l | x WHERE x > 0]", "FAIL@12"},
      {"count(DISTINCT)", "FAIL@14"},
      {"[(a)-->(b)]", "[(a)-->(b)]"},  // no comprehension: a list of one pattern predicate
      {"[(a)-->(b) WHERE b.x]", "FAIL@20"},
  };
  // Rows such as "any(x IN list)" and "count(*, x)" do not shrink to the name before the bracket,
  // as "f(a,)" does from `expr`.
  check_covered(Rule::add_expr, std::begin(from_add_expr), std::end(from_add_expr));

  // Entering at `function_call` leaves out the alternative for unlisted names, so "f( x )" fails
  // here although `add_expr` reads such a call as `unknown_function_call`.
  const Case from_function_call[] = {
      {"f( x )", "FAIL@0"},  // f is no listed function name
      {"count( x )", "count( x )"},
  };
  // A pattern predicate with one relationship ends after the blank that follows it, one with
  // more ends at its last ")".
  const Case from_pattern_predicate[] = {
      {"(a)-->(b) x", "(a)-->(b) "},
      {"(a)-->(b)-->(c) x", "(a)-->(b)-->(c)"},
      {"(n)", "FAIL@3"},
  };
  // At least one relationship is required: "(n)" fails at 3, the end of the text, where one should
  // begin. From `expr` a lone bracketed name is accepted as a bracketed variable.
  check_covered(Rule::pattern_predicate, std::begin(from_pattern_predicate),
                std::end(from_pattern_predicate));

  check_covered(Rule::function_call, std::begin(from_function_call), std::end(from_function_call));
  // The argument list ends after the blank that follows its last argument.
  EXPECT_EQ(covered(Rule::function_args, "x )"), "x ");
  // With nothing to read the rule still succeeds and yields a pair of zero width. This is where
  // the empty `function_args` of "count()" comes from.
  EXPECT_EQ(testing::parse_dump(Rule::function_args, ")"), "function_args[0,0]");
}

// The pair covers everything from the first word to the last, including blanks, line breaks and
// comments between them. Its text therefore cannot be compared with a fixed "STARTS WITH"; the
// rule is what identifies the operator.
TEST(GrammarExpr, OperatorWordsAndTheirSpans) {
  const Case cases[] = {
      {"STARTS // c\nWITH x", "starts_with_op 'STARTS // c\nWITH'"},
      {"starts  with", "starts_with_op 'starts  with'"},
      {"ENDSWITH", "ends_with_op 'ENDSWITH'"},
  };
  for (const Case& c : cases) {
    // The first letter picks the rule, and just a capital E selects `ends_with_op`. A row written
    // as "ends with" would be run against the wrong rule. Indexing also requires that no row is
    // empty.
    const Rule r = c.text[0] == 'E' ? Rule::ends_with_op : Rule::starts_with_op;
    EXPECT_EQ(testing::parse_texts(r, c.text), c.want) << c.text;
  }
  // The bracket ends the word and is not part of the pair, so AND may stand directly before "(".
  EXPECT_EQ(testing::parse_texts(Rule::and_op, "and("), "and_op 'and'");
  // The letter after "and" breaks the word boundary, and the failure is reported at the start of
  // the word, not at the "y".
  EXPECT_EQ(testing::parse_dump(Rule::and_op, "andy"), "FAIL@0 1:1 [and_op]");
  // IN leaves no pair in this rule, unlike the `in_suffix` form with its `in_kw`; the second
  // `add_expr` is the one sign of it. `parse_texts` does not shorten chains, so the levels appear
  // in full.
  EXPECT_EQ(testing::parse_texts(Rule::in_expr, "a IN b"),
            "in_expr(add_expr(mul_expr(exp_expr(atom_expr(variable(ident 'a'))))) "
            "add_expr(mul_expr(exp_expr(atom_expr(variable(ident 'b'))))))");
  // The IN part is optional: a lone operand still gives an `in_expr`, with one child instead of
  // two. Finding this pair does not prove that a membership test was written.
  EXPECT_EQ(testing::parse_texts(Rule::in_expr, "a"),
            "in_expr(add_expr(mul_expr(exp_expr(atom_expr(variable(ident 'a'))))))");
}

// A report gives the offset, then line and column counted from 1, then the rule expected there.
// The rule depends on the context: `bool_factor` where a whole expression should begin,
// `atom_expr` after a plus, `map_key` after a comma in a map.
TEST(GrammarExpr, FailureReportsFromExpr) {
  struct Fail {
    std::string_view text;
    std::string_view want;
  };
  // An unclosed string is reported at its opening quote, not at the end of the text. In the row
  // with line breaks, CR LF counts as one break: the third line begins at offset 14, so the end at
  // offset 19 is column 6.
  const Fail cases[] = {
      {"", "FAIL@0 1:1 [bool_factor]"},
      {"'abc", "FAIL@0 1:1 [bool_factor]"},
      {"{a: 1,", "FAIL@6 1:7 [map_key]"},
      {"[1 +\r\n  // c\r\n  x +", "FAIL@19 3:6 [atom_expr]"},
      {"CASE WHEN a THEN", "FAIL@16 1:17 [bool_factor]"},
  };
  for (const Fail& c : cases) {
    // The full report is compared, so a change in the offset, the line count or the rule named
    // makes the row fail, even if the text is still refused.
    EXPECT_EQ(testing::parse_dump(Rule::expr, c.text), c.want) << c.text;
  }
}

}  // namespace
}  // namespace tessaryn::grammar
