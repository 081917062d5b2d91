// The grammar's rules in grammar order, one X(name) each: the rule enum, the rule names and the
// table of rule functions are all made from this one list, so they cannot drift apart. A rule's
// place in the list is its number, which orders failure lists.
#pragma once

// clang-format off
#define TSRN_GRAMMAR_RULES(X) \
    X(EOI) X(WHITESPACE) X(COMMENT) X(statement) X(union_stmt) X(union_op) X(single_stmt) \
    X(explain_stmt) X(multi_clause_stmt) X(multi_clause_non_write) \
    X(multi_clause_non_write_or_call) X(multi_clause_any) X(multi_match_clause) \
    X(multi_create_clause) X(multi_merge_clause) X(multi_unwind_clause) X(multi_call_clause) \
    X(multi_set_clause) X(multi_remove_clause) X(multi_delete_clause) X(delete_expr_list) \
    X(return_stmt) X(call_stmt) X(procedure_name) X(create_index_stmt) X(drop_index_stmt) \
    X(yield_clause) X(yield_star) X(yield_items) X(yield_item) X(with_stmt) X(match_stmt) \
    X(match_part) X(with_clause) X(optional_match_clause) X(unwind_stmt) X(unwind_create) \
    X(unwind_return) X(unwind_clause) X(create_stmt) X(create_pattern_list) X(create_pattern) \
    X(match_create_stmt) X(match_merge_stmt) X(delete_stmt) X(detach_keyword) X(set_stmt) \
    X(assignment_list) X(set_item) X(set_label) X(set_map_merge) X(set_map) X(assignment) \
    X(expr_property_access) X(property_assignment_list) X(remove_stmt) X(remove_item_list) \
    X(remove_item) X(remove_property) X(remove_label) X(merge_stmt) X(on_create_clause) \
    X(on_match_clause) X(pattern_list) X(pattern_item) X(path_pattern) X(shortest_path_fn) \
    X(all_shortest_paths_fn) X(pattern) X(node_pattern) X(label_spec) X(rel_pattern) X(rel_both) \
    X(rel_right) X(rel_left) X(rel_undirected) X(rel_right_bare) X(rel_left_bare) X(rel_both_bare) \
    X(rel_undirected_bare) X(rel_detail) X(rel_type_spec) X(var_length) X(int_range) \
    X(fixed_length) X(where_clause) X(return_clause) X(distinct_keyword) X(return_items) \
    X(return_item) X(alias) X(order_by_clause) X(sort_items) X(sort_item) X(sort_direction) \
    X(skip_clause) X(limit_clause) X(bool_expr) X(xor_term) X(bool_term) X(bool_factor) \
    X(bool_primary) X(cmp_or_value) X(comp_suffix) X(predicate_expr) X(cmp_primary) \
    X(pattern_predicate) X(is_not_null_suffix) X(is_null_suffix) X(in_suffix) \
    X(string_pred_suffix) X(string_pred_op) X(is_kw) X(in_kw) X(null_kw) X(not_kw) \
    X(exists_subquery) X(exists_full_subquery) X(case_expr) X(case_operand) X(case_when_clause) \
    X(case_else_clause) X(or_op) X(xor_op) X(and_op) X(not_op) X(comp_op) X(starts_with_op) \
    X(ends_with_op) X(contains_op) X(regex_match_op) X(expr) X(in_expr) X(add_expr) X(mul_expr) \
    X(exp_expr) X(exp_op) X(add_op) X(mul_op) X(atom_expr) X(dot_access) X(atom_primary) \
    X(unary_minus_expr) X(has_label_expr) X(dotted_function_call) X(dotted_function_name) \
    X(quantifier_expr) X(quantifier_name) X(subscript) X(subscript_inner) X(slice_full) \
    X(slice_from) X(slice_to) X(parameter) X(param_name) X(pattern_comprehension) \
    X(list_comprehension) X(list_comp_where) X(list_comp_map) X(list_literal) X(map_literal) \
    X(map_pair) X(map_key) X(property_access) X(variable) X(star) X(function_call) \
    X(unknown_function_call) X(function_name) X(function_args) X(expr_list) X(property_map) \
    X(property_pair) X(property_key) X(ident_list) X(ident) X(fn_name_as_ident) \
    X(function_name_word) X(plain_ident) X(backtick_ident) X(symbolic_name) X(keyword) X(literal) \
    X(integer_literal) X(hex_integer) X(octal_integer) X(float_literal) X(exponent) \
    X(string_literal) X(single_quoted_string) X(double_quoted_string) X(string_inner_sq) \
    X(string_inner_dq) X(bool_literal) X(null_literal) X(integer)
// clang-format on
