// Grammar rules of the reading clauses and projections (MATCH, OPTIONAL MATCH, WITH, UNWIND,
// WHERE, RETURN, ORDER BY, SKIP, LIMIT, YIELD, procedure names).
#include "cypher/grammar/grammar.h"

namespace tessaryn::grammar::rules {

using namespace peg;

// Atomic: no separator next to a dot, and the names inside leave no pairs.
bool procedure_name(GrammarState& s) {
  return rule(s, Rule::procedure_name, Kind::Atomic, seq(ident, many1(seq(lit("."), ident))));
}

bool yield_clause(GrammarState& s) {
  return rule(s, Rule::yield_clause, Kind::Normal,
              seq(ilit("YIELD"), choice(yield_star, yield_items)));
}

bool yield_star(GrammarState& s) { return rule(s, Rule::yield_star, Kind::Normal, lit("*")); }

bool yield_items(GrammarState& s) {
  return rule(s, Rule::yield_items, Kind::Normal, seq(yield_item, many(seq(lit(","), yield_item))));
}

bool yield_item(GrammarState& s) {
  return rule(s, Rule::yield_item, Kind::Normal, seq(ident, opt(seq(ilit("AS"), ident))));
}

// The MATCH form keeps its WHERE before the OPTIONAL MATCH clauses that follow it.
bool match_part(GrammarState& s) {
  return rule(
      s, Rule::match_part, Kind::Normal,
      choice(seq(ilit("MATCH"), pattern_list, opt(where_clause), many(optional_match_clause)),
             many1(optional_match_clause)));
}

// Fixed order: DISTINCT, items, ORDER BY, SKIP, LIMIT, WHERE.
bool with_clause(GrammarState& s) {
  return rule(s, Rule::with_clause, Kind::Normal,
              seq(ilit("WITH"), opt(distinct_keyword), return_items, opt(order_by_clause),
                  opt(skip_clause), opt(limit_clause), opt(where_clause)));
}

bool optional_match_clause(GrammarState& s) {
  return rule(s, Rule::optional_match_clause, Kind::Normal,
              seq(ilit("OPTIONAL"), ilit("MATCH"), pattern_list, opt(where_clause)));
}

bool unwind_clause(GrammarState& s) {
  return rule(s, Rule::unwind_clause, Kind::Normal, seq(ilit("UNWIND"), expr, ilit("AS"), ident));
}

bool where_clause(GrammarState& s) {
  return rule(s, Rule::where_clause, Kind::Normal, seq(ilit("WHERE"), bool_expr));
}

bool return_clause(GrammarState& s) {
  return rule(s, Rule::return_clause, Kind::Normal,
              seq(ilit("RETURN"), opt(distinct_keyword), return_items));
}

bool distinct_keyword(GrammarState& s) {
  return rule(s, Rule::distinct_keyword, Kind::Normal, ilit("DISTINCT"));
}

bool return_items(GrammarState& s) {
  return rule(s, Rule::return_items, Kind::Normal,
              seq(return_item, many(seq(lit(","), return_item))));
}

bool return_item(GrammarState& s) {
  return rule(s, Rule::return_item, Kind::Normal, seq(expr, opt(alias)));
}

bool alias(GrammarState& s) {
  return rule(s, Rule::alias, Kind::Normal, seq(ilit("AS"), choice(backtick_ident, symbolic_name)));
}

bool order_by_clause(GrammarState& s) {
  return rule(s, Rule::order_by_clause, Kind::Normal, seq(ilit("ORDER"), ilit("BY"), sort_items));
}

bool sort_items(GrammarState& s) {
  return rule(s, Rule::sort_items, Kind::Normal, seq(sort_item, many(seq(lit(","), sort_item))));
}

bool sort_item(GrammarState& s) {
  return rule(s, Rule::sort_item, Kind::Normal, seq(expr, opt(sort_direction)));
}

// Long forms first; no word boundary after the word.
bool sort_direction(GrammarState& s) {
  static constexpr std::string_view kWords[] = {"DESCENDING", "ASCENDING", "DESC", "ASC"};
  return rule(s, Rule::sort_direction, Kind::Normal, iwords(kWords));
}

bool skip_clause(GrammarState& s) {
  return rule(s, Rule::skip_clause, Kind::Normal, seq(ilit("SKIP"), expr));
}

bool limit_clause(GrammarState& s) {
  return rule(s, Rule::limit_clause, Kind::Normal, seq(ilit("LIMIT"), expr));
}

}  // namespace tessaryn::grammar::rules
