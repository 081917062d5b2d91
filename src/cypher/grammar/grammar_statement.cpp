// Grammar rules of the statement forms: the statement-level choice, EXPLAIN, the reading, CALL
// and index statements, the single-update statements and the multi-clause statements.
#include "cypher/grammar/grammar.h"

namespace tessaryn::grammar::rules {

using namespace peg;

namespace {

// RETURN with its optional ORDER BY, SKIP and LIMIT, in that order; siblings in the caller.
constexpr auto kReturnTail =
    seq(return_clause, opt(order_by_clause), opt(skip_clause), opt(limit_clause));

// The optional argument group of a CALL: given back whole when it cannot be completed.
constexpr auto kCallArgs = opt(seq(lit("("), opt(seq(expr, many(seq(lit(","), expr)))), lit(")")));

// ON CREATE then ON MATCH, or ON MATCH then ON CREATE; each at most once.
constexpr auto kMergeActions = opt(choice(seq(on_create_clause, opt(on_match_clause)),
                                          seq(on_match_clause, opt(on_create_clause))));

// The reading front of DELETE, SET and REMOVE: MATCH with its OPTIONAL MATCH clauses, or
// OPTIONAL MATCH clauses alone.
constexpr auto kReadingFront = choice(seq(ilit("MATCH"), pattern_list, many(optional_match_clause)),
                                      many1(optional_match_clause));

// A WITH with an optional MATCH right after it, or an UNWIND.
constexpr auto kWithOrUnwindStep = choice(seq(with_clause, opt(match_part)), unwind_clause);

constexpr auto kCreateOrMerge = choice(multi_create_clause, multi_merge_clause);
constexpr auto kSetDeleteRemove =
    choice(multi_delete_clause, multi_set_clause, multi_remove_clause);

}  // namespace

// The first alternative that matches the beginning of the text is taken; `multi_clause_stmt`
// comes before the simple forms so that they only see what it leaves.
bool single_stmt(GrammarState& s) {
  return rule(
      s, Rule::single_stmt, Kind::Normal,
      choice(explain_stmt, create_index_stmt, drop_index_stmt, multi_clause_stmt, match_stmt,
             unwind_stmt, with_stmt, match_create_stmt, match_merge_stmt, delete_stmt, set_stmt,
             remove_stmt, create_stmt, merge_stmt, call_stmt, return_stmt));
}

bool explain_stmt(GrammarState& s) {
  return rule(s, Rule::explain_stmt, Kind::Normal,
              seq(ilit("EXPLAIN"), choice(multi_clause_stmt, match_create_stmt, with_stmt,
                                          match_stmt, unwind_stmt)));
}

// Each of the six sequences needs at least two clauses, and at least one of them an update or a
// CALL; the kind of clause after the leading reading clauses selects exactly one sequence.
bool multi_clause_stmt(GrammarState& s) {
  return rule(s, Rule::multi_clause_stmt, Kind::Normal,
              seq(choice(seq(many1(multi_clause_non_write), kCreateOrMerge, many(multi_clause_any)),
                         seq(kCreateOrMerge, many1(multi_clause_any)),
                         seq(multi_clause_non_write, many1(multi_clause_non_write),
                             kSetDeleteRemove, many(multi_clause_any)),
                         seq(multi_clause_non_write, kSetDeleteRemove, many1(multi_clause_any)),
                         seq(multi_call_clause, many1(multi_clause_non_write_or_call)),
                         seq(many1(multi_clause_non_write), multi_call_clause,
                             many(multi_clause_non_write_or_call))),
                  opt(kReturnTail)));
}

bool multi_clause_non_write(GrammarState& s) {
  return rule(s, Rule::multi_clause_non_write, Kind::Silent,
              choice(with_clause, multi_match_clause, multi_unwind_clause));
}

bool multi_clause_non_write_or_call(GrammarState& s) {
  return rule(s, Rule::multi_clause_non_write_or_call, Kind::Silent,
              choice(with_clause, multi_match_clause, multi_unwind_clause, multi_call_clause));
}

bool multi_clause_any(GrammarState& s) {
  return rule(s, Rule::multi_clause_any, Kind::Silent,
              choice(with_clause, multi_match_clause, multi_create_clause, multi_merge_clause,
                     multi_unwind_clause, multi_set_clause, multi_remove_clause,
                     multi_delete_clause, multi_call_clause));
}

bool multi_match_clause(GrammarState& s) {
  return rule(
      s, Rule::multi_match_clause, Kind::Normal,
      choice(seq(ilit("MATCH"), pattern_list, opt(where_clause), many(optional_match_clause)),
             many1(optional_match_clause)));
}

bool multi_create_clause(GrammarState& s) {
  return rule(s, Rule::multi_create_clause, Kind::Normal, seq(ilit("CREATE"), create_pattern_list));
}

bool multi_merge_clause(GrammarState& s) {
  return rule(s, Rule::multi_merge_clause, Kind::Normal,
              seq(ilit("MERGE"), pattern_item, kMergeActions));
}

bool multi_unwind_clause(GrammarState& s) {
  return rule(s, Rule::multi_unwind_clause, Kind::Normal,
              seq(ilit("UNWIND"), expr, ilit("AS"), ident));
}

bool multi_call_clause(GrammarState& s) {
  return rule(s, Rule::multi_call_clause, Kind::Normal,
              seq(ilit("CALL"), procedure_name, kCallArgs, opt(yield_clause)));
}

bool multi_set_clause(GrammarState& s) {
  return rule(s, Rule::multi_set_clause, Kind::Normal, seq(ilit("SET"), assignment_list));
}

bool multi_remove_clause(GrammarState& s) {
  return rule(s, Rule::multi_remove_clause, Kind::Normal, seq(ilit("REMOVE"), remove_item_list));
}

bool multi_delete_clause(GrammarState& s) {
  return rule(s, Rule::multi_delete_clause, Kind::Normal,
              seq(opt(detach_keyword), ilit("DELETE"), delete_expr_list));
}

bool delete_expr_list(GrammarState& s) {
  return rule(s, Rule::delete_expr_list, Kind::Normal, seq(expr, many(seq(lit(","), expr))));
}

bool return_stmt(GrammarState& s) { return rule(s, Rule::return_stmt, Kind::Normal, kReturnTail); }

bool call_stmt(GrammarState& s) {
  return rule(s, Rule::call_stmt, Kind::Normal,
              seq(ilit("CALL"), procedure_name, kCallArgs, opt(yield_clause), opt(kReturnTail)));
}

bool create_index_stmt(GrammarState& s) {
  return rule(s, Rule::create_index_stmt, Kind::Normal,
              seq(ilit("CREATE"), ilit("INDEX"), ilit("ON"), lit(":"), symbolic_name, lit("("),
                  ident, many(seq(lit(","), ident)), lit(")")));
}

bool drop_index_stmt(GrammarState& s) {
  return rule(s, Rule::drop_index_stmt, Kind::Normal,
              seq(ilit("DROP"), ilit("INDEX"), ilit("ON"), lit(":"), symbolic_name, lit("("), ident,
                  many(seq(lit(","), ident)), lit(")")));
}

bool with_stmt(GrammarState& s) {
  return rule(
      s, Rule::with_stmt, Kind::Normal,
      seq(with_clause, many(choice(seq(with_clause, opt(match_part)), match_part, unwind_clause)),
          kReturnTail));
}

bool match_stmt(GrammarState& s) {
  return rule(
      s, Rule::match_stmt, Kind::Normal,
      seq(match_part, many(choice(match_part, seq(with_clause, opt(match_part)), unwind_clause)),
          kReturnTail));
}

bool unwind_stmt(GrammarState& s) {
  return rule(s, Rule::unwind_stmt, Kind::Normal,
              seq(ilit("UNWIND"), expr, ilit("AS"), ident, choice(unwind_create, unwind_return)));
}

// No MATCH step of its own: a MATCH may follow only a WITH.
bool unwind_create(GrammarState& s) {
  return rule(s, Rule::unwind_create, Kind::Normal,
              seq(ilit("CREATE"), create_pattern_list, many(kWithOrUnwindStep), opt(kReturnTail)));
}

bool unwind_return(GrammarState& s) {
  return rule(s, Rule::unwind_return, Kind::Normal,
              seq(opt(where_clause), many(kWithOrUnwindStep), kReturnTail));
}

bool create_stmt(GrammarState& s) {
  return rule(s, Rule::create_stmt, Kind::Normal,
              seq(ilit("CREATE"), create_pattern_list,
                  many(seq(ilit("CREATE"), create_pattern_list)), opt(kReturnTail)));
}

bool match_create_stmt(GrammarState& s) {
  return rule(s, Rule::match_create_stmt, Kind::Normal,
              seq(ilit("MATCH"), pattern_list, opt(where_clause), ilit("CREATE"),
                  create_pattern_list, opt(kReturnTail)));
}

bool match_merge_stmt(GrammarState& s) {
  return rule(s, Rule::match_merge_stmt, Kind::Normal,
              seq(ilit("MATCH"), pattern_list, opt(where_clause), ilit("MERGE"), pattern_item,
                  kMergeActions, opt(kReturnTail)));
}

bool delete_stmt(GrammarState& s) {
  return rule(s, Rule::delete_stmt, Kind::Normal,
              seq(kReadingFront, opt(where_clause), opt(detach_keyword), ilit("DELETE"),
                  delete_expr_list, opt(kReturnTail)));
}

bool set_stmt(GrammarState& s) {
  return rule(s, Rule::set_stmt, Kind::Normal,
              seq(kReadingFront, opt(where_clause), ilit("SET"), assignment_list,
                  many(seq(with_clause, opt(match_part))), opt(kReturnTail)));
}

bool remove_stmt(GrammarState& s) {
  return rule(
      s, Rule::remove_stmt, Kind::Normal,
      seq(kReadingFront, opt(where_clause), ilit("REMOVE"), remove_item_list, opt(kReturnTail)));
}

bool merge_stmt(GrammarState& s) {
  return rule(s, Rule::merge_stmt, Kind::Normal,
              seq(ilit("MERGE"), pattern_item, kMergeActions, opt(kReturnTail)));
}

}  // namespace tessaryn::grammar::rules
