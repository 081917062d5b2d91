// Expression rules: boolean, comparison and predicate levels, then arithmetic, postfix and
// primary forms. `expr` goes through the memo so that backtracking stays polynomial.
#include "cypher/grammar/grammar.h"
#include "cypher/grammar/grammar_first.h"

namespace tessaryn::grammar::rules {

using namespace peg;

namespace {

// Without this look-ahead, `RETURN n ORDER BY n.x` would give up the first two letters of ORDER to
// `or_op` and read `n OR DER`.
constexpr auto word_end = neg(alnum_);  // no letter, digit or underscore follows

// Loosest level. The operands of `a OR b OR c` come out as three sibling `xor_term` pairs with
// `or_op` between them, not nested. It is reached through `expr`, and a direct call would bypass
// the memo.
bool expr_definition(GrammarState& s) {
  return rule(s, Rule::expr, Kind::Normal, seq(xor_term, many(seq(or_op, xor_term))));
}

}  // namespace

// ---- boolean, comparison and predicate levels ----

bool expr(GrammarState& s) { return memoised(s, Rule::expr, expr_definition); }

// Accepts exactly what `expr` accepts. The extra pair marks a condition, as in `where_clause`.
bool bool_expr(GrammarState& s) { return rule(s, Rule::bool_expr, Kind::Normal, expr); }

// XOR sits between OR and AND, so `a OR b XOR c AND d` groups as `a OR (b XOR (c AND d))`.
bool xor_term(GrammarState& s) {
  return rule(s, Rule::xor_term, Kind::Normal, seq(bool_term, many(seq(xor_op, bool_term))));
}

// When an AND is not followed by a valid factor, the whole repetition step is undone and the term
// ends before that AND.
bool bool_term(GrammarState& s) {
  return rule(s, Rule::bool_term, Kind::Normal, seq(bool_factor, many(seq(and_op, bool_factor))));
}

// NOT is looser than the comparisons below it: `NOT a = b` negates the comparison. Each NOT leaves
// its own `not_op`, so `NOT NOT a` holds two.
bool bool_factor(GrammarState& s) {
  return rule(s, Rule::bool_factor, Kind::Normal, seq(many(not_op), bool_primary));
}

// Pass-through level. Parentheses are not handled here but far below, in `atom_primary`, which
// starts again at `expr`.
bool bool_primary(GrammarState& s) {
  return rule(s, Rule::bool_primary, Kind::Normal, cmp_or_value);
}

// Comparisons chain without nesting: `1 < a < 10` is one pair holding a `predicate_expr` and two
// `comp_suffix` pairs.
bool cmp_or_value(GrammarState& s) {
  return rule(s, Rule::cmp_or_value, Kind::Normal, seq(predicate_expr, many(comp_suffix)));
}

namespace {
[[gnu::noinline]] bool comp_suffix_rule(GrammarState& s) {
  return rule(s, Rule::comp_suffix, Kind::Normal, seq(comp_op, predicate_expr));
}
}  // namespace

// The rule's first step is `comp_op`, so the guard tests that operator's first characters, and
// `through` reports the failure under `comp_op`. The '=' of `=~` normally does not get here,
// because `predicate_expr` has already tried `string_pred_suffix`.
bool comp_suffix(GrammarState& s) {
  return guarded<comp_suffix_rule>(s, starts_comp_op(peek(s)), through({Rule::comp_op}));
}

// Takes one suffix at most. In `a IN b IS NULL` the IS NULL stays unread; `(a IN b) IS NULL`
// parses, since the parentheses start a new `expr`.
bool predicate_expr(GrammarState& s) {
  return rule(s, Rule::predicate_expr, Kind::Normal,
              seq(cmp_primary,
                  opt(choice(is_not_null_suffix, is_null_suffix, in_suffix, string_pred_suffix))));
}

// Order decides the meaning. `(a)--(b)` is a pattern here, but `add_expr` would also accept it, as
// `a` minus the negated `b`. The full EXISTS form needs MATCH after the brace, and without it the
// input falls to `exists_subquery`.
bool cmp_primary(GrammarState& s) {
  return rule(s, Rule::cmp_primary, Kind::Normal,
              choice(exists_full_subquery, exists_subquery, pattern_predicate, add_expr));
}

namespace {
// At least one relationship is required, so a lone `(n)` fails here and becomes a parenthesised
// expression in `add_expr`.
[[gnu::noinline]] bool pattern_predicate_rule(GrammarState& s) {
  // Most such patterns are parenthesised expressions, read again as such.
  LikelyReread reread(s);
  return rule(s, Rule::pattern_predicate, Kind::Normal,
              seq(node_pattern, many1(seq(rel_pattern, node_pattern))));
}
}  // namespace

bool pattern_predicate(GrammarState& s) {
  return guarded<pattern_predicate_rule>(s, peek(s) == '(', kPatternFail);
}

namespace {
[[gnu::noinline]] bool is_not_null_suffix_rule(GrammarState& s) {
  return rule(s, Rule::is_not_null_suffix, Kind::Normal, seq(is_kw, not_kw, null_kw));
}
}  // namespace

// The letter test also lets IN through; `is_kw` then turns it down. As `is_kw` is the first rule
// tried, its record stands for the failure.
bool is_not_null_suffix(GrammarState& s) {
  return guarded<is_not_null_suffix_rule>(s, is_letter_ci(peek(s), 'i'), through({Rule::is_kw}));
}

namespace {
// `IS NOT NULL` cannot match here, because `null_kw` meets NOT. That form belongs to
// `is_not_null_suffix`.
[[gnu::noinline]] bool is_null_suffix_rule(GrammarState& s) {
  return rule(s, Rule::is_null_suffix, Kind::Normal, seq(is_kw, null_kw));
}
}  // namespace

bool is_null_suffix(GrammarState& s) {
  return guarded<is_null_suffix_rule>(s, is_letter_ci(peek(s), 'i'), through({Rule::is_kw}));
}

namespace {
// The right side is an `add_expr`: `x IN a + b` searches the whole sum, while in `x IN a = c` the
// comparison applies to the result of IN.
[[gnu::noinline]] bool in_suffix_rule(GrammarState& s) {
  return rule(s, Rule::in_suffix, Kind::Normal, seq(in_kw, add_expr));
}
}  // namespace

bool in_suffix(GrammarState& s) {
  return guarded<in_suffix_rule>(s, is_letter_ci(peek(s), 'i'), through({Rule::in_kw}));
}

namespace {
// As with IN, the operand is a whole sum: `s STARTS WITH 'a' + b` tests for the joined prefix.
[[gnu::noinline]] bool string_pred_suffix_rule(GrammarState& s) {
  return rule(s, Rule::string_pred_suffix, Kind::Normal, seq(string_pred_op, add_expr));
}
}  // namespace

// The rule begins with `string_pred_op`, so its failing run is that rule's run with one more frame
// around it.
bool string_pred_suffix(GrammarState& s) {
  return guarded<string_pred_suffix_rule>(s, starts_string_pred_op(peek(s)),
                                          through(kStringPredOpFail));
}

namespace {
// The four operators start with different characters, so at most one can match at a position.
[[gnu::noinline]] bool string_pred_op_rule(GrammarState& s) {
  return rule(s, Rule::string_pred_op, Kind::Normal,
              choice(starts_with_op, ends_with_op, contains_op, regex_match_op));
}
}  // namespace

// A new operator needs its first character in `starts_string_pred_op` and its frame in
// `kStringPredOpFail`; otherwise the guard would refuse it or report wrong figures.
bool string_pred_op(GrammarState& s) {
  return guarded<string_pred_op_rule>(s, starts_string_pred_op(peek(s)), kStringPredOpFail);
}

// Atomic, so that `word_end` looks at the character right after the word. If separators were
// skipped first, `IS NULL` would fail on the N of NULL.
bool is_kw(GrammarState& s) {
  return rule(s, Rule::is_kw, Kind::Atomic, seq(ilit("IS"), word_end));
}

// `word_end` keeps the first two letters of a word such as `index` from counting as IN.
bool in_kw(GrammarState& s) {
  return rule(s, Rule::in_kw, Kind::Atomic, seq(ilit("IN"), word_end));
}

bool null_kw(GrammarState& s) {
  return rule(s, Rule::null_kw, Kind::Atomic, seq(ilit("NULL"), word_end));
}

// Same text as `not_op`, but under its own rule, so the NOT of `IS NOT NULL` is distinct from a
// boolean negation in the tree.
bool not_kw(GrammarState& s) {
  return rule(s, Rule::not_kw, Kind::Atomic, seq(ilit("NOT"), word_end));
}

namespace {
// Short form, with patterns directly inside the braces: `EXISTS { (a)-->(b) WHERE a.x > 1 }`.
[[gnu::noinline]] bool exists_subquery_rule(GrammarState& s) {
  return rule(s, Rule::exists_subquery, Kind::Normal,
              seq(ilit("EXISTS"), lit("{"), pattern_list, opt(where_clause), lit("}")));
}
}  // namespace

// The rule starts with a literal word rather than another rule, so a failure at the first
// character is recorded under its own name, without `through`.
bool exists_subquery(GrammarState& s) {
  return guarded<exists_subquery_rule>(s, is_letter_ci(peek(s), 'e'), {Rule::exists_subquery});
}

namespace {
// After the opening MATCH, a further MATCH is read only directly after a WITH. ORDER BY, SKIP and
// LIMIT belong either to a `with_clause` or to the closing RETURN, and that RETURN may be absent.
[[gnu::noinline]] bool exists_full_subquery_rule(GrammarState& s) {
  return rule(
      s, Rule::exists_full_subquery, Kind::Normal,
      seq(ilit("EXISTS"), lit("{"), ilit("MATCH"), pattern_list, opt(where_clause),
          many(choice(seq(with_clause, opt(seq(ilit("MATCH"), pattern_list, opt(where_clause)))),
                      unwind_clause, multi_set_clause, multi_delete_clause, multi_remove_clause,
                      multi_create_clause, multi_merge_clause)),
          opt(seq(return_clause, opt(order_by_clause), opt(skip_clause), opt(limit_clause))),
          lit("}")));
}
}  // namespace

bool exists_full_subquery(GrammarState& s) {
  return guarded<exists_full_subquery_rule>(s, is_letter_ci(peek(s), 'e'),
                                            {Rule::exists_full_subquery});
}

namespace {
[[gnu::noinline]] bool or_op_rule(GrammarState& s) {
  return rule(s, Rule::or_op, Kind::Atomic, seq(ilit("OR"), word_end));
}
}  // namespace

// The guard passes any word in `o`, such as ORDER; `word_end` in the rule then rejects it.
bool or_op(GrammarState& s) {
  return guarded<or_op_rule>(s, is_letter_ci(peek(s), 'o'), {Rule::or_op});
}

namespace {
[[gnu::noinline]] bool xor_op_rule(GrammarState& s) {
  return rule(s, Rule::xor_op, Kind::Atomic, seq(ilit("XOR"), word_end));
}
}  // namespace

bool xor_op(GrammarState& s) {
  return guarded<xor_op_rule>(s, is_letter_ci(peek(s), 'x'), {Rule::xor_op});
}

namespace {
[[gnu::noinline]] bool and_op_rule(GrammarState& s) {
  return rule(s, Rule::and_op, Kind::Atomic, seq(ilit("AND"), word_end));
}
}  // namespace

bool and_op(GrammarState& s) {
  return guarded<and_op_rule>(s, is_letter_ci(peek(s), 'a'), {Rule::and_op});
}

namespace {
[[gnu::noinline]] bool not_op_rule(GrammarState& s) {
  return rule(s, Rule::not_op, Kind::Atomic, seq(ilit("NOT"), word_end));
}
}  // namespace

bool not_op(GrammarState& s) {
  return guarded<not_op_rule>(s, is_letter_ci(peek(s), 'n'), {Rule::not_op});
}

namespace {
// Longer operators come first. With `<` ahead of `<=`, `a <= b` would take only `<`, and the
// operand would then fail on `=`.
[[gnu::noinline]] bool comp_op_rule(GrammarState& s) {
  return rule(s, Rule::comp_op, Kind::Normal,
              choice(lit("<>"), lit("<="), lit(">="), lit("<"), lit(">"), lit("=")));
}
}  // namespace

bool comp_op(GrammarState& s) {
  return guarded<comp_op_rule>(s, starts_comp_op(peek(s)), {Rule::comp_op});
}

// Two separate words in a Normal rule, so any separators may stand between STARTS and WITH.
bool starts_with_op(GrammarState& s) {
  return rule(s, Rule::starts_with_op, Kind::Normal, seq(ilit("STARTS"), ilit("WITH")));
}

bool ends_with_op(GrammarState& s) {
  return rule(s, Rule::ends_with_op, Kind::Normal, seq(ilit("ENDS"), ilit("WITH")));
}

bool contains_op(GrammarState& s) {
  return rule(s, Rule::contains_op, Kind::Normal, ilit("CONTAINS"));
}

// One literal, so nothing may come between `=` and `~`.
bool regex_match_op(GrammarState& s) {
  return rule(s, Rule::regex_match_op, Kind::Normal, lit("=~"));
}

// ---- arithmetic, postfix and primary forms ----

namespace {
// Covers both forms: `CASE x WHEN 1 THEN 'a' END` with an operand and `CASE WHEN x > 1 THEN 'a'
// END` without. At least one WHEN is needed; ELSE is optional.
[[gnu::noinline]] bool case_expr_rule(GrammarState& s) {
  return rule(s, Rule::case_expr, Kind::Normal,
              seq(ilit("CASE"), opt(case_operand), many1(case_when_clause), opt(case_else_clause),
                  ilit("END")));
}
}  // namespace

bool case_expr(GrammarState& s) {
  return guarded<case_expr_rule>(s, is_letter_ci(peek(s), 'c'), {Rule::case_expr});
}

// The look-ahead consumes nothing; it makes `CASE WHEN ...` go straight to its first branch,
// without trying WHEN as the start of an operand.
bool case_operand(GrammarState& s) {
  return rule(s, Rule::case_operand, Kind::Normal, seq(neg(ilit("WHEN")), expr));
}

bool case_when_clause(GrammarState& s) {
  return rule(s, Rule::case_when_clause, Kind::Normal, seq(ilit("WHEN"), expr, ilit("THEN"), expr));
}

bool case_else_clause(GrammarState& s) {
  return rule(s, Rule::case_else_clause, Kind::Normal, seq(ilit("ELSE"), expr));
}

bool in_expr(GrammarState& s) {
  return rule(s, Rule::in_expr, Kind::Normal, seq(add_expr, opt(seq(ilit("IN"), add_expr))));
}

// `a - b - c` becomes three `mul_expr` siblings with two `add_op` between them. The tree does not
// show the left-to-right grouping, so whoever reads it has to apply it.
bool add_expr(GrammarState& s) {
  return rule(s, Rule::add_expr, Kind::Normal, seq(mul_expr, many(seq(add_op, mul_expr))));
}

bool mul_expr(GrammarState& s) {
  return rule(s, Rule::mul_expr, Kind::Normal, seq(exp_expr, many(seq(mul_op, exp_expr))));
}

// `2 ^ 3 ^ 2` is also a flat list, so the grouping of repeated powers is left to the reader of the
// tree.
bool exp_expr(GrammarState& s) {
  return rule(s, Rule::exp_expr, Kind::Normal, seq(atom_expr, many(seq(exp_op, atom_expr))));
}

namespace {
[[gnu::noinline]] bool exp_op_rule(GrammarState& s) {
  return rule(s, Rule::exp_op, Kind::Normal, lit("^"));
}
}  // namespace

bool exp_op(GrammarState& s) { return guarded<exp_op_rule>(s, peek(s) == '^', {Rule::exp_op}); }

namespace {
// Position separates operator from sign: in `5 -3` the minus follows an operand, so it is taken
// here and the literal is 3.
[[gnu::noinline]] bool add_op_rule(GrammarState& s) {
  return rule(s, Rule::add_op, Kind::Normal, choice(lit("+"), lit("-")));
}
}  // namespace

bool add_op(GrammarState& s) {
  return guarded<add_op_rule>(s, is_one_of(peek(s), "+-"), {Rule::add_op});
}

namespace {
// A `*` after an operand is multiplication; where an operand should begin, the same character is
// `star`.
[[gnu::noinline]] bool mul_op_rule(GrammarState& s) {
  return rule(s, Rule::mul_op, Kind::Normal, choice(lit("*"), lit("/"), lit("%")));
}
}  // namespace

bool mul_op(GrammarState& s) {
  return guarded<mul_op_rule>(s, is_one_of(peek(s), "*/%"), {Rule::mul_op});
}

// Postfix steps apply in written order. In `a.b[0].c`, `property_access` takes `a.b`, then come a
// `subscript` and a `dot_access`.
bool atom_expr(GrammarState& s) {
  return rule(s, Rule::atom_expr, Kind::Normal,
              seq(atom_primary, many(choice(subscript, dot_access))));
}

namespace {
// Fails on `..`, since no key can start with a dot. That leaves the range sign in `l[x..y]` for
// the slice rules.
[[gnu::noinline]] bool dot_access_rule(GrammarState& s) {
  return rule(s, Rule::dot_access, Kind::Normal, seq(lit("."), property_key));
}
}  // namespace

bool dot_access(GrammarState& s) {
  return guarded<dot_access_rule>(s, peek(s) == '.', {Rule::dot_access});
}

// Order matters because the first match wins. `variable` is last: earlier, it would take the `a`
// of `a.b` or `a:Label` and stop. `literal` precedes `unary_minus_expr`, so `-5` is a number and
// `-a` a negation. Being Silent, this rule adds no pair, and a parenthesised form shows up as just
// its inner `expr`.
bool atom_primary(GrammarState& s) {
  return rule(s, Rule::atom_primary, Kind::Silent,
              choice(case_expr, quantifier_expr, dotted_function_call, function_call,
                     unknown_function_call, property_access, has_label_expr, literal,
                     pattern_comprehension, list_comprehension, list_literal, map_literal, star,
                     parameter, unary_minus_expr, seq(lit("("), expr, lit(")")), variable));
}

namespace {
// Negates a single `atom_expr` with its postfix steps: `-a.b` negates the property, and `-a ^ 2`
// is the square of `-a`.
[[gnu::noinline]] bool unary_minus_expr_rule(GrammarState& s) {
  return rule(s, Rule::unary_minus_expr, Kind::Normal, seq(lit("-"), atom_expr));
}
}  // namespace

bool unary_minus_expr(GrammarState& s) {
  return guarded<unary_minus_expr_rule>(s, peek(s) == '-', {Rule::unary_minus_expr});
}

namespace {
// `label_spec` repeats, so `n:A:B` is one expression with both labels.
[[gnu::noinline]] bool has_label_expr_rule(GrammarState& s) {
  return rule(s, Rule::has_label_expr, Kind::Normal, seq(ident, label_spec));
}
}  // namespace

bool has_label_expr(GrammarState& s) {
  return guarded<has_label_expr_rule>(s, starts_ident(peek(s)), through(kIdentFail));
}

namespace {
[[gnu::noinline]] bool subscript_rule(GrammarState& s) {
  return rule(s, Rule::subscript, Kind::Normal, seq(lit("["), subscript_inner, lit("]")));
}
}  // namespace

bool subscript(GrammarState& s) {
  return guarded<subscript_rule>(s, peek(s) == '[', {Rule::subscript});
}

// `slice_full` must precede `slice_from`, which would accept `1..` in `[1..3]` and leave the 3 in
// front of the bracket. A plain `[i]` reads `expr` at the same position three times; the memo in
// `expr` serves these rereads. A bare `[..]` matches no form.
bool subscript_inner(GrammarState& s) {
  return rule(s, Rule::subscript_inner, Kind::Normal,
              choice(slice_full, slice_from, slice_to, expr));
}

bool slice_full(GrammarState& s) {
  return rule(s, Rule::slice_full, Kind::Normal, seq(expr, lit(".."), expr));
}

bool slice_from(GrammarState& s) {
  return rule(s, Rule::slice_from, Kind::Normal, seq(expr, lit("..")));
}

bool slice_to(GrammarState& s) {
  return rule(s, Rule::slice_to, Kind::Normal, seq(lit(".."), expr));
}

namespace {
[[gnu::noinline]] bool parameter_rule(GrammarState& s) {
  return rule(s, Rule::parameter, Kind::Normal, seq(lit("$"), param_name));
}
}  // namespace

bool parameter(GrammarState& s) {
  return guarded<parameter_rule>(s, peek(s) == '$', {Rule::parameter});
}

namespace {
// `[]` is accepted. A trailing comma is not: the step after it is undone, and the closing bracket
// then meets the comma.
[[gnu::noinline]] bool list_literal_rule(GrammarState& s) {
  return rule(s, Rule::list_literal, Kind::Normal,
              seq(lit("["), opt(seq(expr, many(seq(lit(","), expr)))), lit("]")));
}
}  // namespace

bool list_literal(GrammarState& s) {
  return guarded<list_literal_rule>(s, peek(s) == '[', {Rule::list_literal});
}

namespace {
// Unlike `property_map`, this accepts `{}`.
[[gnu::noinline]] bool map_literal_rule(GrammarState& s) {
  return rule(s, Rule::map_literal, Kind::Normal,
              seq(lit("{"), opt(seq(map_pair, many(seq(lit(","), map_pair)))), lit("}")));
}
}  // namespace

bool map_literal(GrammarState& s) {
  return guarded<map_literal_rule>(s, peek(s) == '{', {Rule::map_literal});
}

bool map_pair(GrammarState& s) {
  return rule(s, Rule::map_pair, Kind::Normal, seq(map_key, lit(":"), expr));
}

namespace {
// Takes one dot only; further keys, as in `a.b.c`, are read by `dot_access`.
[[gnu::noinline]] bool property_access_rule(GrammarState& s) {
  return rule(s, Rule::property_access, Kind::Normal, seq(ident, lit("."), property_key));
}
}  // namespace

bool property_access(GrammarState& s) {
  return guarded<property_access_rule>(s, starts_ident(peek(s)), through(kIdentFail));
}

namespace {
[[gnu::noinline]] bool variable_rule(GrammarState& s) {
  return rule(s, Rule::variable, Kind::Normal, ident);
}
}  // namespace

// `ident` is the first and only step, so both the guard and the failure figures are the ones for
// `ident`.
bool variable(GrammarState& s) {
  return guarded<variable_rule>(s, starts_ident(peek(s)), through(kIdentFail));
}

namespace {
[[gnu::noinline]] bool star_rule(GrammarState& s) {
  return rule(s, Rule::star, Kind::Normal, lit("*"));
}
}  // namespace

bool star(GrammarState& s) { return guarded<star_rule>(s, peek(s) == '*', {Rule::star}); }

}  // namespace tessaryn::grammar::rules
