// Rules not built yet: each fails at once, recording itself as its kind requires.
#include "cypher/grammar/grammar.h"

namespace tessaryn::grammar::rules {

// `union_stmt` must begin with this rule, so while it fails `statement` fails for every text. For
// "RETURN 1" the single record made here at offset 0 stands for `union_stmt` and `statement` too,
// since `RuleFrame::track` keeps a lone child record.
bool single_stmt(GrammarState& s) { return rule(s, Rule::single_stmt, Kind::Normal, peg::fail); }
bool explain_stmt(GrammarState& s) { return rule(s, Rule::explain_stmt, Kind::Normal, peg::fail); }
// The Rule value must be the function's own: failure records carry that value, so a copied line
// with another one would report the wrong rule.
bool multi_clause_stmt(GrammarState& s) {
  return rule(s, Rule::multi_clause_stmt, Kind::Normal, peg::fail);
}
// Passes Kind::Silent, as the full rule in grammar_statement.cpp does; keep the kinds equal, since
// the kind decides how a failure is recorded.
bool multi_clause_non_write(GrammarState& s) {
  return rule(s, Rule::multi_clause_non_write, Kind::Silent, peg::fail);
}
bool multi_clause_non_write_or_call(GrammarState& s) {
  return rule(s, Rule::multi_clause_non_write_or_call, Kind::Silent, peg::fail);
}
bool multi_clause_any(GrammarState& s) {
  return rule(s, Rule::multi_clause_any, Kind::Silent, peg::fail);
}
bool multi_match_clause(GrammarState& s) {
  return rule(s, Rule::multi_match_clause, Kind::Normal, peg::fail);
}
bool multi_create_clause(GrammarState& s) {
  return rule(s, Rule::multi_create_clause, Kind::Normal, peg::fail);
}
bool multi_merge_clause(GrammarState& s) {
  return rule(s, Rule::multi_merge_clause, Kind::Normal, peg::fail);
}
bool multi_unwind_clause(GrammarState& s) {
  return rule(s, Rule::multi_unwind_clause, Kind::Normal, peg::fail);
}
// Comes last in the choices of `multi_clause_any` and `multi_clause_non_write_or_call`, so its
// failure is what finally ends a loop over either of them.
bool multi_call_clause(GrammarState& s) {
  return rule(s, Rule::multi_call_clause, Kind::Normal, peg::fail);
}
bool multi_set_clause(GrammarState& s) {
  return rule(s, Rule::multi_set_clause, Kind::Normal, peg::fail);
}
bool multi_remove_clause(GrammarState& s) {
  return rule(s, Rule::multi_remove_clause, Kind::Normal, peg::fail);
}
bool multi_delete_clause(GrammarState& s) {
  return rule(s, Rule::multi_delete_clause, Kind::Normal, peg::fail);
}
// Required after DELETE, so both `multi_delete_clause` and `delete_stmt` fail with it, even when
// the keyword has matched.
bool delete_expr_list(GrammarState& s) {
  return rule(s, Rule::delete_expr_list, Kind::Normal, peg::fail);
}
bool return_stmt(GrammarState& s) { return rule(s, Rule::return_stmt, Kind::Normal, peg::fail); }
bool call_stmt(GrammarState& s) { return rule(s, Rule::call_stmt, Kind::Normal, peg::fail); }
// Required right after CALL by `call_stmt` and `multi_call_clause`, so neither can match without
// it. It is the one rule here with Kind::Atomic.
bool procedure_name(GrammarState& s) {
  return rule(s, Rule::procedure_name, Kind::Atomic, peg::fail);
}
bool create_index_stmt(GrammarState& s) {
  return rule(s, Rule::create_index_stmt, Kind::Normal, peg::fail);
}
bool drop_index_stmt(GrammarState& s) {
  return rule(s, Rule::drop_index_stmt, Kind::Normal, peg::fail);
}
// Callers wrap it in opt, so a CALL still matches without it; the text then stays unread from
// YIELD on, and EOI rejects it.
bool yield_clause(GrammarState& s) { return rule(s, Rule::yield_clause, Kind::Normal, peg::fail); }
bool yield_star(GrammarState& s) { return rule(s, Rule::yield_star, Kind::Normal, peg::fail); }
bool yield_items(GrammarState& s) { return rule(s, Rule::yield_items, Kind::Normal, peg::fail); }
bool yield_item(GrammarState& s) { return rule(s, Rule::yield_item, Kind::Normal, peg::fail); }
bool with_stmt(GrammarState& s) { return rule(s, Rule::with_stmt, Kind::Normal, peg::fail); }
bool match_stmt(GrammarState& s) { return rule(s, Rule::match_stmt, Kind::Normal, peg::fail); }
// `match_stmt` needs it first and fails at once, whereas `with_stmt` uses it only inside opt and
// many and carries on.
bool match_part(GrammarState& s) { return rule(s, Rule::match_part, Kind::Normal, peg::fail); }
bool with_clause(GrammarState& s) { return rule(s, Rule::with_clause, Kind::Normal, peg::fail); }
// After MATCH it sits in many, which accepts none, but the other form of the reading front uses
// many1. So "MATCH (n) DELETE n" can do without it and "OPTIONAL MATCH (n) DELETE n" cannot.
bool optional_match_clause(GrammarState& s) {
  return rule(s, Rule::optional_match_clause, Kind::Normal, peg::fail);
}
bool unwind_stmt(GrammarState& s) { return rule(s, Rule::unwind_stmt, Kind::Normal, peg::fail); }
// `unwind_stmt` tries this before `unwind_return`, from the same position. In "UNWIND xs AS x
// RETURN x" both are called at offset 15; `unwind_stmt` began at 0, before that furthest failure,
// so its own track returns early and both records stay.
bool unwind_create(GrammarState& s) {
  return rule(s, Rule::unwind_create, Kind::Normal, peg::fail);
}
bool unwind_return(GrammarState& s) {
  return rule(s, Rule::unwind_return, Kind::Normal, peg::fail);
}
// The statement rules call it only inside many, so failing ends the loop without failing the
// statement; an UNWIND clause there is left for the next element to meet.
bool unwind_clause(GrammarState& s) {
  return rule(s, Rule::unwind_clause, Kind::Normal, peg::fail);
}
bool create_stmt(GrammarState& s) { return rule(s, Rule::create_stmt, Kind::Normal, peg::fail); }
// Every CREATE form requires it after the keyword: `create_stmt`, `match_create_stmt`,
// `multi_create_clause` and `unwind_create` all fail with it.
bool create_pattern_list(GrammarState& s) {
  return rule(s, Rule::create_pattern_list, Kind::Normal, peg::fail);
}
bool create_pattern(GrammarState& s) {
  return rule(s, Rule::create_pattern, Kind::Normal, peg::fail);
}
bool match_create_stmt(GrammarState& s) {
  return rule(s, Rule::match_create_stmt, Kind::Normal, peg::fail);
}
bool match_merge_stmt(GrammarState& s) {
  return rule(s, Rule::match_merge_stmt, Kind::Normal, peg::fail);
}
bool delete_stmt(GrammarState& s) { return rule(s, Rule::delete_stmt, Kind::Normal, peg::fail); }
// Optional before DELETE, so a plain "DELETE n" is unaffected; with "DETACH DELETE n" the DELETE
// literal is then tried against "DETACH" and fails.
bool detach_keyword(GrammarState& s) {
  return rule(s, Rule::detach_keyword, Kind::Normal, peg::fail);
}
bool set_stmt(GrammarState& s) { return rule(s, Rule::set_stmt, Kind::Normal, peg::fail); }
// Required by SET and by both MERGE actions. The actions are optional as a group, so a MERGE can
// still match and leave its "ON CREATE SET" unread.
bool assignment_list(GrammarState& s) {
  return rule(s, Rule::assignment_list, Kind::Normal, peg::fail);
}
bool set_item(GrammarState& s) { return rule(s, Rule::set_item, Kind::Normal, peg::fail); }
// `set_item` tries four alternatives at one position. When each adds a record, the count is its
// mark plus 4, not plus 1, so track cuts the four and lists `set_item` alone.
bool set_label(GrammarState& s) { return rule(s, Rule::set_label, Kind::Normal, peg::fail); }
bool set_map_merge(GrammarState& s) {
  return rule(s, Rule::set_map_merge, Kind::Normal, peg::fail);
}
bool set_map(GrammarState& s) { return rule(s, Rule::set_map, Kind::Normal, peg::fail); }
bool assignment(GrammarState& s) { return rule(s, Rule::assignment, Kind::Normal, peg::fail); }
bool expr_property_access(GrammarState& s) {
  return rule(s, Rule::expr_property_access, Kind::Normal, peg::fail);
}
bool property_assignment_list(GrammarState& s) {
  return rule(s, Rule::property_assignment_list, Kind::Normal, peg::fail);
}
bool remove_stmt(GrammarState& s) { return rule(s, Rule::remove_stmt, Kind::Normal, peg::fail); }
bool remove_item_list(GrammarState& s) {
  return rule(s, Rule::remove_item_list, Kind::Normal, peg::fail);
}
bool remove_item(GrammarState& s) { return rule(s, Rule::remove_item, Kind::Normal, peg::fail); }
bool remove_property(GrammarState& s) {
  return rule(s, Rule::remove_property, Kind::Normal, peg::fail);
}
// `remove_item` tries this before `remove_property`; two failures at its start make two records,
// which `remove_item` replaces with its own.
bool remove_label(GrammarState& s) { return rule(s, Rule::remove_label, Kind::Normal, peg::fail); }
bool merge_stmt(GrammarState& s) { return rule(s, Rule::merge_stmt, Kind::Normal, peg::fail); }
bool on_create_clause(GrammarState& s) {
  return rule(s, Rule::on_create_clause, Kind::Normal, peg::fail);
}
bool on_match_clause(GrammarState& s) {
  return rule(s, Rule::on_match_clause, Kind::Normal, peg::fail);
}
// Required after each MATCH keyword, so the reading front of DELETE, SET and REMOVE then depends
// on OPTIONAL MATCH clauses alone.
bool pattern_list(GrammarState& s) { return rule(s, Rule::pattern_list, Kind::Normal, peg::fail); }
bool pattern_item(GrammarState& s) { return rule(s, Rule::pattern_item, Kind::Normal, peg::fail); }
bool path_pattern(GrammarState& s) { return rule(s, Rule::path_pattern, Kind::Normal, peg::fail); }
bool shortest_path_fn(GrammarState& s) {
  return rule(s, Rule::shortest_path_fn, Kind::Normal, peg::fail);
}
bool all_shortest_paths_fn(GrammarState& s) {
  return rule(s, Rule::all_shortest_paths_fn, Kind::Normal, peg::fail);
}
bool pattern(GrammarState& s) { return rule(s, Rule::pattern, Kind::Normal, peg::fail); }
bool node_pattern(GrammarState& s) { return rule(s, Rule::node_pattern, Kind::Normal, peg::fail); }
bool label_spec(GrammarState& s) { return rule(s, Rule::label_spec, Kind::Normal, peg::fail); }
// In `create_pattern` it is inside many, so failing ends the path early: "(a)-[:R]->(b)" matches
// just "(a)" and the rest is left unread.
bool rel_pattern(GrammarState& s) { return rule(s, Rule::rel_pattern, Kind::Normal, peg::fail); }
bool rel_both(GrammarState& s) { return rule(s, Rule::rel_both, Kind::Normal, peg::fail); }
bool rel_right(GrammarState& s) { return rule(s, Rule::rel_right, Kind::Normal, peg::fail); }
bool rel_left(GrammarState& s) { return rule(s, Rule::rel_left, Kind::Normal, peg::fail); }
bool rel_undirected(GrammarState& s) {
  return rule(s, Rule::rel_undirected, Kind::Normal, peg::fail);
}
bool rel_right_bare(GrammarState& s) {
  return rule(s, Rule::rel_right_bare, Kind::Normal, peg::fail);
}
bool rel_left_bare(GrammarState& s) {
  return rule(s, Rule::rel_left_bare, Kind::Normal, peg::fail);
}
bool rel_both_bare(GrammarState& s) {
  return rule(s, Rule::rel_both_bare, Kind::Normal, peg::fail);
}
bool rel_undirected_bare(GrammarState& s) {
  return rule(s, Rule::rel_undirected_bare, Kind::Normal, peg::fail);
}
bool rel_detail(GrammarState& s) { return rule(s, Rule::rel_detail, Kind::Normal, peg::fail); }
bool rel_type_spec(GrammarState& s) {
  return rule(s, Rule::rel_type_spec, Kind::Normal, peg::fail);
}
bool var_length(GrammarState& s) { return rule(s, Rule::var_length, Kind::Normal, peg::fail); }
bool int_range(GrammarState& s) { return rule(s, Rule::int_range, Kind::Normal, peg::fail); }
bool fixed_length(GrammarState& s) { return rule(s, Rule::fixed_length, Kind::Normal, peg::fail); }
// Optional before the updating keyword, but skipping it moves nothing: in "MATCH (n) WHERE n.x = 1
// DELETE n" the DELETE literal then meets "WHERE" and fails.
bool where_clause(GrammarState& s) { return rule(s, Rule::where_clause, Kind::Normal, peg::fail); }
// Head of the shared return tail. `match_stmt`, `with_stmt`, `unwind_return` and `return_stmt`
// require that tail and fail with it; the updating statements take it as optional.
bool return_clause(GrammarState& s) {
  return rule(s, Rule::return_clause, Kind::Normal, peg::fail);
}
bool distinct_keyword(GrammarState& s) {
  return rule(s, Rule::distinct_keyword, Kind::Normal, peg::fail);
}
bool return_items(GrammarState& s) { return rule(s, Rule::return_items, Kind::Normal, peg::fail); }
bool return_item(GrammarState& s) { return rule(s, Rule::return_item, Kind::Normal, peg::fail); }
bool alias(GrammarState& s) { return rule(s, Rule::alias, Kind::Normal, peg::fail); }
// Optional in the return tail, yet its failure leaves the position at ORDER, so SKIP and LIMIT are
// tried there and a later LIMIT is not reached.
bool order_by_clause(GrammarState& s) {
  return rule(s, Rule::order_by_clause, Kind::Normal, peg::fail);
}
bool sort_items(GrammarState& s) { return rule(s, Rule::sort_items, Kind::Normal, peg::fail); }
bool sort_item(GrammarState& s) { return rule(s, Rule::sort_item, Kind::Normal, peg::fail); }
bool sort_direction(GrammarState& s) {
  return rule(s, Rule::sort_direction, Kind::Normal, peg::fail);
}
bool skip_clause(GrammarState& s) { return rule(s, Rule::skip_clause, Kind::Normal, peg::fail); }
bool limit_clause(GrammarState& s) { return rule(s, Rule::limit_clause, Kind::Normal, peg::fail); }
bool property_map(GrammarState& s) { return rule(s, Rule::property_map, Kind::Normal, peg::fail); }
bool property_pair(GrammarState& s) {
  return rule(s, Rule::property_pair, Kind::Normal, peg::fail);
}

}  // namespace tessaryn::grammar::rules
