// Expression, name and literal rules (placeholders until they are built).
#include "cypher/grammar/grammar.h"

namespace tessaryn::grammar::rules {

bool bool_expr(GrammarState& s) { return rule(s, Rule::bool_expr, Kind::Normal, peg::fail); }
bool xor_term(GrammarState& s) { return rule(s, Rule::xor_term, Kind::Normal, peg::fail); }
bool bool_term(GrammarState& s) { return rule(s, Rule::bool_term, Kind::Normal, peg::fail); }
bool bool_factor(GrammarState& s) { return rule(s, Rule::bool_factor, Kind::Normal, peg::fail); }
bool bool_primary(GrammarState& s) { return rule(s, Rule::bool_primary, Kind::Normal, peg::fail); }
bool cmp_or_value(GrammarState& s) { return rule(s, Rule::cmp_or_value, Kind::Normal, peg::fail); }
bool comp_suffix(GrammarState& s) { return rule(s, Rule::comp_suffix, Kind::Normal, peg::fail); }
bool predicate_expr(GrammarState& s) {
  return rule(s, Rule::predicate_expr, Kind::Normal, peg::fail);
}
bool cmp_primary(GrammarState& s) { return rule(s, Rule::cmp_primary, Kind::Normal, peg::fail); }
bool pattern_predicate(GrammarState& s) {
  return rule(s, Rule::pattern_predicate, Kind::Normal, peg::fail);
}
bool is_not_null_suffix(GrammarState& s) {
  return rule(s, Rule::is_not_null_suffix, Kind::Normal, peg::fail);
}
bool is_null_suffix(GrammarState& s) {
  return rule(s, Rule::is_null_suffix, Kind::Normal, peg::fail);
}
bool in_suffix(GrammarState& s) { return rule(s, Rule::in_suffix, Kind::Normal, peg::fail); }
bool string_pred_suffix(GrammarState& s) {
  return rule(s, Rule::string_pred_suffix, Kind::Normal, peg::fail);
}
bool string_pred_op(GrammarState& s) {
  return rule(s, Rule::string_pred_op, Kind::Normal, peg::fail);
}
bool is_kw(GrammarState& s) { return rule(s, Rule::is_kw, Kind::Atomic, peg::fail); }
bool in_kw(GrammarState& s) { return rule(s, Rule::in_kw, Kind::Atomic, peg::fail); }
bool null_kw(GrammarState& s) { return rule(s, Rule::null_kw, Kind::Atomic, peg::fail); }
bool not_kw(GrammarState& s) { return rule(s, Rule::not_kw, Kind::Atomic, peg::fail); }
bool exists_subquery(GrammarState& s) {
  return rule(s, Rule::exists_subquery, Kind::Normal, peg::fail);
}
bool exists_full_subquery(GrammarState& s) {
  return rule(s, Rule::exists_full_subquery, Kind::Normal, peg::fail);
}
bool case_expr(GrammarState& s) { return rule(s, Rule::case_expr, Kind::Normal, peg::fail); }
bool case_operand(GrammarState& s) { return rule(s, Rule::case_operand, Kind::Normal, peg::fail); }
bool case_when_clause(GrammarState& s) {
  return rule(s, Rule::case_when_clause, Kind::Normal, peg::fail);
}
bool case_else_clause(GrammarState& s) {
  return rule(s, Rule::case_else_clause, Kind::Normal, peg::fail);
}
bool or_op(GrammarState& s) { return rule(s, Rule::or_op, Kind::Atomic, peg::fail); }
bool xor_op(GrammarState& s) { return rule(s, Rule::xor_op, Kind::Atomic, peg::fail); }
bool and_op(GrammarState& s) { return rule(s, Rule::and_op, Kind::Atomic, peg::fail); }
bool not_op(GrammarState& s) { return rule(s, Rule::not_op, Kind::Atomic, peg::fail); }
bool comp_op(GrammarState& s) { return rule(s, Rule::comp_op, Kind::Normal, peg::fail); }
bool starts_with_op(GrammarState& s) {
  return rule(s, Rule::starts_with_op, Kind::Normal, peg::fail);
}
bool ends_with_op(GrammarState& s) { return rule(s, Rule::ends_with_op, Kind::Normal, peg::fail); }
bool contains_op(GrammarState& s) { return rule(s, Rule::contains_op, Kind::Normal, peg::fail); }
bool regex_match_op(GrammarState& s) {
  return rule(s, Rule::regex_match_op, Kind::Normal, peg::fail);
}
bool expr(GrammarState& s) { return rule(s, Rule::expr, Kind::Normal, peg::fail); }
bool in_expr(GrammarState& s) { return rule(s, Rule::in_expr, Kind::Normal, peg::fail); }
bool add_expr(GrammarState& s) { return rule(s, Rule::add_expr, Kind::Normal, peg::fail); }
bool mul_expr(GrammarState& s) { return rule(s, Rule::mul_expr, Kind::Normal, peg::fail); }
bool exp_expr(GrammarState& s) { return rule(s, Rule::exp_expr, Kind::Normal, peg::fail); }
bool exp_op(GrammarState& s) { return rule(s, Rule::exp_op, Kind::Normal, peg::fail); }
bool add_op(GrammarState& s) { return rule(s, Rule::add_op, Kind::Normal, peg::fail); }
bool mul_op(GrammarState& s) { return rule(s, Rule::mul_op, Kind::Normal, peg::fail); }
bool atom_expr(GrammarState& s) { return rule(s, Rule::atom_expr, Kind::Normal, peg::fail); }
bool dot_access(GrammarState& s) { return rule(s, Rule::dot_access, Kind::Normal, peg::fail); }
bool atom_primary(GrammarState& s) { return rule(s, Rule::atom_primary, Kind::Silent, peg::fail); }
bool unary_minus_expr(GrammarState& s) {
  return rule(s, Rule::unary_minus_expr, Kind::Normal, peg::fail);
}
bool has_label_expr(GrammarState& s) {
  return rule(s, Rule::has_label_expr, Kind::Normal, peg::fail);
}
bool dotted_function_call(GrammarState& s) {
  return rule(s, Rule::dotted_function_call, Kind::Normal, peg::fail);
}
bool dotted_function_name(GrammarState& s) {
  return rule(s, Rule::dotted_function_name, Kind::Atomic, peg::fail);
}
bool quantifier_expr(GrammarState& s) {
  return rule(s, Rule::quantifier_expr, Kind::Normal, peg::fail);
}
bool quantifier_name(GrammarState& s) {
  return rule(s, Rule::quantifier_name, Kind::Atomic, peg::fail);
}
bool subscript(GrammarState& s) { return rule(s, Rule::subscript, Kind::Normal, peg::fail); }
bool subscript_inner(GrammarState& s) {
  return rule(s, Rule::subscript_inner, Kind::Normal, peg::fail);
}
bool slice_full(GrammarState& s) { return rule(s, Rule::slice_full, Kind::Normal, peg::fail); }
bool slice_from(GrammarState& s) { return rule(s, Rule::slice_from, Kind::Normal, peg::fail); }
bool slice_to(GrammarState& s) { return rule(s, Rule::slice_to, Kind::Normal, peg::fail); }
bool parameter(GrammarState& s) { return rule(s, Rule::parameter, Kind::Normal, peg::fail); }
bool param_name(GrammarState& s) { return rule(s, Rule::param_name, Kind::Atomic, peg::fail); }
bool pattern_comprehension(GrammarState& s) {
  return rule(s, Rule::pattern_comprehension, Kind::Normal, peg::fail);
}
bool list_comprehension(GrammarState& s) {
  return rule(s, Rule::list_comprehension, Kind::Normal, peg::fail);
}
bool list_comp_where(GrammarState& s) {
  return rule(s, Rule::list_comp_where, Kind::Normal, peg::fail);
}
bool list_comp_map(GrammarState& s) {
  return rule(s, Rule::list_comp_map, Kind::Normal, peg::fail);
}
bool list_literal(GrammarState& s) { return rule(s, Rule::list_literal, Kind::Normal, peg::fail); }
bool map_literal(GrammarState& s) { return rule(s, Rule::map_literal, Kind::Normal, peg::fail); }
bool map_pair(GrammarState& s) { return rule(s, Rule::map_pair, Kind::Normal, peg::fail); }
bool map_key(GrammarState& s) { return rule(s, Rule::map_key, Kind::Atomic, peg::fail); }
bool property_access(GrammarState& s) {
  return rule(s, Rule::property_access, Kind::Normal, peg::fail);
}
bool variable(GrammarState& s) { return rule(s, Rule::variable, Kind::Normal, peg::fail); }
bool star(GrammarState& s) { return rule(s, Rule::star, Kind::Normal, peg::fail); }
bool function_call(GrammarState& s) {
  return rule(s, Rule::function_call, Kind::Normal, peg::fail);
}
bool unknown_function_call(GrammarState& s) {
  return rule(s, Rule::unknown_function_call, Kind::Normal, peg::fail);
}
bool function_name(GrammarState& s) {
  return rule(s, Rule::function_name, Kind::Atomic, peg::fail);
}
bool function_args(GrammarState& s) {
  return rule(s, Rule::function_args, Kind::Normal, peg::fail);
}
bool expr_list(GrammarState& s) { return rule(s, Rule::expr_list, Kind::Normal, peg::fail); }
bool property_key(GrammarState& s) { return rule(s, Rule::property_key, Kind::Atomic, peg::fail); }
bool ident_list(GrammarState& s) { return rule(s, Rule::ident_list, Kind::Normal, peg::fail); }
bool ident(GrammarState& s) { return rule(s, Rule::ident, Kind::Atomic, peg::fail); }
bool fn_name_as_ident(GrammarState& s) {
  return rule(s, Rule::fn_name_as_ident, Kind::Atomic, peg::fail);
}
bool function_name_word(GrammarState& s) {
  return rule(s, Rule::function_name_word, Kind::Silent, peg::fail);
}
bool plain_ident(GrammarState& s) { return rule(s, Rule::plain_ident, Kind::Atomic, peg::fail); }
bool backtick_ident(GrammarState& s) {
  return rule(s, Rule::backtick_ident, Kind::Atomic, peg::fail);
}
bool symbolic_name(GrammarState& s) {
  return rule(s, Rule::symbolic_name, Kind::Atomic, peg::fail);
}
bool keyword(GrammarState& s) { return rule(s, Rule::keyword, Kind::Normal, peg::fail); }
bool literal(GrammarState& s) { return rule(s, Rule::literal, Kind::Normal, peg::fail); }
bool integer_literal(GrammarState& s) {
  return rule(s, Rule::integer_literal, Kind::Atomic, peg::fail);
}
bool hex_integer(GrammarState& s) { return rule(s, Rule::hex_integer, Kind::Normal, peg::fail); }
bool octal_integer(GrammarState& s) {
  return rule(s, Rule::octal_integer, Kind::Normal, peg::fail);
}
bool float_literal(GrammarState& s) {
  return rule(s, Rule::float_literal, Kind::Atomic, peg::fail);
}
bool exponent(GrammarState& s) { return rule(s, Rule::exponent, Kind::Normal, peg::fail); }
bool string_literal(GrammarState& s) {
  return rule(s, Rule::string_literal, Kind::Compound, peg::fail);
}
bool single_quoted_string(GrammarState& s) {
  return rule(s, Rule::single_quoted_string, Kind::Compound, peg::fail);
}
bool double_quoted_string(GrammarState& s) {
  return rule(s, Rule::double_quoted_string, Kind::Compound, peg::fail);
}
bool string_inner_sq(GrammarState& s) {
  return rule(s, Rule::string_inner_sq, Kind::Atomic, peg::fail);
}
bool string_inner_dq(GrammarState& s) {
  return rule(s, Rule::string_inner_dq, Kind::Atomic, peg::fail);
}
bool bool_literal(GrammarState& s) { return rule(s, Rule::bool_literal, Kind::Normal, peg::fail); }
bool null_literal(GrammarState& s) { return rule(s, Rule::null_literal, Kind::Normal, peg::fail); }
bool integer(GrammarState& s) { return rule(s, Rule::integer, Kind::Atomic, peg::fail); }

}  // namespace tessaryn::grammar::rules
