// Pieces shared by the statement builders: the MATCH head, the projection tail and MERGE action
// lists.
#pragma once

#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/grammar/peg.h"
#include "cypher/parser/clause.h"
#include "cypher/parser/pattern.h"
#include "cypher/parser/statement.h"
#include "error.h"

namespace tessaryn::cypher {

// Fills the patterns, the WHERE condition or, in records that keep them, the OPTIONAL MATCH parts
// of a statement or clause record from `child`; false for other children.
template <class S>
Result<bool> fill_match_head(S& s, const grammar::Pair& child) {
  switch (child.rule()) {
    case grammar::Rule::pattern_list:
      s.patterns = TRY(parse_pattern_list(child));
      return true;
    case grammar::Rule::where_clause:
      s.where_clause = TRY(parse_where_clause(child));
      return true;
    case grammar::Rule::optional_match_clause:
      if constexpr (requires { s.optional_patterns; }) {
        s.optional_patterns.push_back(TRY(parse_optional_match(child)));
        return true;
      } else {
        return false;
      }
    default:
      return false;
  }
}

// Fills RETURN, ORDER BY, SKIP or LIMIT of a statement record from `child` when it is one of
// those clauses; other children are left alone.
template <class S>
Result<void> fill_tail(S& s, const grammar::Pair& child) {
  switch (child.rule()) {
    case grammar::Rule::return_clause:
      s.return_clause = TRY(parse_return_clause(child));
      break;
    case grammar::Rule::order_by_clause:
      s.order_by = TRY(parse_order_by(child));
      break;
    case grammar::Rule::skip_clause:
      s.skip = TRY(parse_skip_clause(child));
      break;
    case grammar::Rule::limit_clause:
      s.limit = TRY(parse_limit_clause(child));
      break;
    default:
      break;
  }
  return {};
}

// Appends the patterns of a `create_pattern_list` pair to `out`.
Result<void> add_create_patterns(std::vector<Pattern>& out,
                                 const grammar::Pair& create_pattern_list);

// Appends the expressions of a `delete_expr_list` pair to `out`.
Result<void> add_delete_exprs(std::vector<Expr>& out, const grammar::Pair& delete_expr_list);

// Appends the items of a `remove_item_list` pair to `out`.
Result<void> add_remove_items(std::vector<RemoveItem>& out, const grammar::Pair& remove_item_list);

// ON CREATE SET and ON MATCH SET lists of a MERGE; each clause's items are appended in order.
struct MergeActions {
  std::vector<SetItem> on_create;
  std::vector<SetItem> on_match;
  // Takes an `on_create_clause` or `on_match_clause` child; other children are left alone.
  Result<void> add(const grammar::Pair& child);
};

}  // namespace tessaryn::cypher
