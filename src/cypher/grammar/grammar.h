// The Cypher grammar: one function per rule over the PEG runtime, and the parse entry.
#pragma once

#include <string_view>

#include <tl/expected.hpp>

#include "cypher/grammar/peg.h"
#include "cypher/grammar/rule.h"

namespace tessaryn::grammar {

using GrammarResult = tl::expected<ParseTree, ParseFailure>;

// Runs `start_rule` at offset 0 of `text`. On success: the top-level pairs (the start rule's
// own pair, or for a silent start rule the pairs it matched). On failure: the furthest failure
// position with the sorted expected and unexpected lists, or a TooDeep/TooLong cause.
// The tree refers to `text`, which must outlive it.
GrammarResult grammar_parse(Rule start_rule, std::string_view text,
                            const GrammarOptions& options = {});

// The function of each rule, indexed by rule number.
RuleFn rule_function(Rule rule);

// One function per rule, named as the rule. Each takes the state at the current position and
// returns whether the rule matched; on failure position and pairs are as they were.
namespace rules {

bool EOI(GrammarState& s);
bool WHITESPACE(GrammarState& s);
bool COMMENT(GrammarState& s);
bool statement(GrammarState& s);
bool union_stmt(GrammarState& s);
bool union_op(GrammarState& s);
bool single_stmt(GrammarState& s);
bool explain_stmt(GrammarState& s);
bool multi_clause_stmt(GrammarState& s);
bool multi_clause_non_write(GrammarState& s);
bool multi_clause_non_write_or_call(GrammarState& s);
bool multi_clause_any(GrammarState& s);
bool multi_match_clause(GrammarState& s);
bool multi_create_clause(GrammarState& s);
bool multi_merge_clause(GrammarState& s);
bool multi_unwind_clause(GrammarState& s);
bool multi_call_clause(GrammarState& s);
bool multi_set_clause(GrammarState& s);
bool multi_remove_clause(GrammarState& s);
bool multi_delete_clause(GrammarState& s);
bool delete_expr_list(GrammarState& s);
bool return_stmt(GrammarState& s);
bool call_stmt(GrammarState& s);
bool procedure_name(GrammarState& s);
bool create_index_stmt(GrammarState& s);
bool drop_index_stmt(GrammarState& s);
bool yield_clause(GrammarState& s);
bool yield_star(GrammarState& s);
bool yield_items(GrammarState& s);
bool yield_item(GrammarState& s);
bool with_stmt(GrammarState& s);
bool match_stmt(GrammarState& s);
bool match_part(GrammarState& s);
bool with_clause(GrammarState& s);
bool optional_match_clause(GrammarState& s);
bool unwind_stmt(GrammarState& s);
bool unwind_create(GrammarState& s);
bool unwind_return(GrammarState& s);
bool unwind_clause(GrammarState& s);
bool create_stmt(GrammarState& s);
bool create_pattern_list(GrammarState& s);
bool create_pattern(GrammarState& s);
bool match_create_stmt(GrammarState& s);
bool match_merge_stmt(GrammarState& s);
bool delete_stmt(GrammarState& s);
bool detach_keyword(GrammarState& s);
bool set_stmt(GrammarState& s);
bool assignment_list(GrammarState& s);
bool set_item(GrammarState& s);
bool set_label(GrammarState& s);
bool set_map_merge(GrammarState& s);
bool set_map(GrammarState& s);
bool assignment(GrammarState& s);
bool expr_property_access(GrammarState& s);
bool property_assignment_list(GrammarState& s);
bool remove_stmt(GrammarState& s);
bool remove_item_list(GrammarState& s);
bool remove_item(GrammarState& s);
bool remove_property(GrammarState& s);
bool remove_label(GrammarState& s);
bool merge_stmt(GrammarState& s);
bool on_create_clause(GrammarState& s);
bool on_match_clause(GrammarState& s);
bool pattern_list(GrammarState& s);
bool pattern_item(GrammarState& s);
bool path_pattern(GrammarState& s);
bool shortest_path_fn(GrammarState& s);
bool all_shortest_paths_fn(GrammarState& s);
bool pattern(GrammarState& s);
bool node_pattern(GrammarState& s);
bool label_spec(GrammarState& s);
bool rel_pattern(GrammarState& s);
bool rel_both(GrammarState& s);
bool rel_right(GrammarState& s);
bool rel_left(GrammarState& s);
bool rel_undirected(GrammarState& s);
bool rel_right_bare(GrammarState& s);
bool rel_left_bare(GrammarState& s);
bool rel_both_bare(GrammarState& s);
bool rel_undirected_bare(GrammarState& s);
bool rel_detail(GrammarState& s);
bool rel_type_spec(GrammarState& s);
bool var_length(GrammarState& s);
bool int_range(GrammarState& s);
bool fixed_length(GrammarState& s);
bool where_clause(GrammarState& s);
bool return_clause(GrammarState& s);
bool distinct_keyword(GrammarState& s);
bool return_items(GrammarState& s);
bool return_item(GrammarState& s);
bool alias(GrammarState& s);
bool order_by_clause(GrammarState& s);
bool sort_items(GrammarState& s);
bool sort_item(GrammarState& s);
bool sort_direction(GrammarState& s);
bool skip_clause(GrammarState& s);
bool limit_clause(GrammarState& s);
bool bool_expr(GrammarState& s);
bool xor_term(GrammarState& s);
bool bool_term(GrammarState& s);
bool bool_factor(GrammarState& s);
bool bool_primary(GrammarState& s);
bool cmp_or_value(GrammarState& s);
bool comp_suffix(GrammarState& s);
bool predicate_expr(GrammarState& s);
bool cmp_primary(GrammarState& s);
bool pattern_predicate(GrammarState& s);
bool is_not_null_suffix(GrammarState& s);
bool is_null_suffix(GrammarState& s);
bool in_suffix(GrammarState& s);
bool string_pred_suffix(GrammarState& s);
bool string_pred_op(GrammarState& s);
bool is_kw(GrammarState& s);
bool in_kw(GrammarState& s);
bool null_kw(GrammarState& s);
bool not_kw(GrammarState& s);
bool exists_subquery(GrammarState& s);
bool exists_full_subquery(GrammarState& s);
bool case_expr(GrammarState& s);
bool case_operand(GrammarState& s);
bool case_when_clause(GrammarState& s);
bool case_else_clause(GrammarState& s);
bool or_op(GrammarState& s);
bool xor_op(GrammarState& s);
bool and_op(GrammarState& s);
bool not_op(GrammarState& s);
bool comp_op(GrammarState& s);
bool starts_with_op(GrammarState& s);
bool ends_with_op(GrammarState& s);
bool contains_op(GrammarState& s);
bool regex_match_op(GrammarState& s);
bool expr(GrammarState& s);
bool in_expr(GrammarState& s);
bool add_expr(GrammarState& s);
bool mul_expr(GrammarState& s);
bool exp_expr(GrammarState& s);
bool exp_op(GrammarState& s);
bool add_op(GrammarState& s);
bool mul_op(GrammarState& s);
bool atom_expr(GrammarState& s);
bool dot_access(GrammarState& s);
bool atom_primary(GrammarState& s);
bool unary_minus_expr(GrammarState& s);
bool has_label_expr(GrammarState& s);
bool dotted_function_call(GrammarState& s);
bool dotted_function_name(GrammarState& s);
bool quantifier_expr(GrammarState& s);
bool quantifier_name(GrammarState& s);
bool subscript(GrammarState& s);
bool subscript_inner(GrammarState& s);
bool slice_full(GrammarState& s);
bool slice_from(GrammarState& s);
bool slice_to(GrammarState& s);
bool parameter(GrammarState& s);
bool param_name(GrammarState& s);
bool pattern_comprehension(GrammarState& s);
bool list_comprehension(GrammarState& s);
bool list_comp_where(GrammarState& s);
bool list_comp_map(GrammarState& s);
bool list_literal(GrammarState& s);
bool map_literal(GrammarState& s);
bool map_pair(GrammarState& s);
bool map_key(GrammarState& s);
bool property_access(GrammarState& s);
bool variable(GrammarState& s);
bool star(GrammarState& s);
bool function_call(GrammarState& s);
bool unknown_function_call(GrammarState& s);
bool function_name(GrammarState& s);
bool function_args(GrammarState& s);
bool expr_list(GrammarState& s);
bool property_map(GrammarState& s);
bool property_pair(GrammarState& s);
bool property_key(GrammarState& s);
bool ident_list(GrammarState& s);
bool ident(GrammarState& s);
bool fn_name_as_ident(GrammarState& s);
bool function_name_word(GrammarState& s);
bool plain_ident(GrammarState& s);
bool backtick_ident(GrammarState& s);
bool symbolic_name(GrammarState& s);
bool keyword(GrammarState& s);
bool literal(GrammarState& s);
bool integer_literal(GrammarState& s);
bool hex_integer(GrammarState& s);
bool octal_integer(GrammarState& s);
bool float_literal(GrammarState& s);
bool exponent(GrammarState& s);
bool string_literal(GrammarState& s);
bool single_quoted_string(GrammarState& s);
bool double_quoted_string(GrammarState& s);
bool string_inner_sq(GrammarState& s);
bool string_inner_dq(GrammarState& s);
bool bool_literal(GrammarState& s);
bool null_literal(GrammarState& s);
bool integer(GrammarState& s);

}  // namespace rules
}  // namespace tessaryn::grammar
