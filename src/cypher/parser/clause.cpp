// Clause builders: they only take the parse tree apart; meaning is judged by the planner.
#include "cypher/parser/clause.h"

#include <cctype>
#include <optional>

#include "cypher/parser/expr.h"

namespace tessaryn::cypher {

using grammar::Pair;
using grammar::Rule;

namespace {

// Scans the direct children only, in order, and stops at the first of the given rule. Nothing
// found is a normal answer, so this one suits optional parts such as DISTINCT.
std::optional<Pair> first_child(const Pair& pair, Rule rule) {
  for (Pair child : pair.children())
    if (child.rule() == rule) return child;
  return std::nullopt;
}

// For children the grammar guarantees. Their absence means that the builder and the grammar
// disagree, so it trips a check instead of becoming a query error.
Pair required_child(const Pair& pair, Rule rule) {
  std::optional<Pair> child = first_child(pair, rule);
  TESSARYN_CHECK(child.has_value(), "clause without a child the grammar requires");
  return *child;
}

// The alias stays empty when the item has none; the projection then names the column by the text
// of the expression.
Result<ReturnItem> parse_return_item(const Pair& pair) {
  std::optional<Expr> expr;
  std::optional<std::string> alias;
  for (Pair child : pair.children()) {
    if (child.rule() == Rule::expr) {
      expr = TRY(parse_expr(child));
    } else if (child.rule() == Rule::alias) {
      // The name sits one level down, inside the alias pair; children of other rules are passed
      // over.
      for (Pair name : child.children()) {
        if (name.rule() == Rule::backtick_ident || name.rule() == Rule::symbolic_name)
          alias = variable_name(name.text());
      }
    }
  }
  TESSARYN_CHECK(expr.has_value(), "return_item without expr");
  return ReturnItem{std::move(*expr), std::move(alias)};
}

// Keeps the order of the items as written. The first item that fails ends the loop with its error.
Result<std::vector<ReturnItem>> parse_return_items(const Pair& pair) {
  std::vector<ReturnItem> items;
  for (Pair child : pair.children()) {
    if (child.rule() == Rule::return_item) items.push_back(TRY(parse_return_item(child)));
  }
  return items;
}

// Compares without regard to case: "desc" becomes "DESC" and gives true, while "asc" gives false.
bool is_descending(std::string_view direction) {
  std::string upper(direction);
  // toupper is undefined for negative values, so each char goes through unsigned char first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper == "DESCENDING" || upper == "DESC";
}

}  // namespace

// The condition is a bool_expr and goes to parse_inner_expr, unlike the expr of SKIP and LIMIT.
Result<Expr> parse_where_clause(const Pair& pair) {
  return parse_inner_expr(required_child(pair, Rule::bool_expr));
}

// Gives back the expression unevaluated; that it yields a usable count is not checked here.
Result<Expr> parse_skip_clause(const Pair& pair) {
  return parse_expr(required_child(pair, Rule::expr));
}

Result<Expr> parse_limit_clause(const Pair& pair) {
  return parse_expr(required_child(pair, Rule::expr));
}

Result<std::vector<SortItem>> parse_order_by(const Pair& pair) {
  std::vector<SortItem> items;
  for (Pair item : required_child(pair, Rule::sort_items).children()) {
    if (item.rule() != Rule::sort_item) continue;
    std::optional<Expr> expr;
    // Reset for each item, so a direction covers only its own key: `a DESC, b` gives a descending
    // and b ascending.
    bool descending = false;
    for (Pair child : item.children()) {
      if (child.rule() == Rule::sort_direction)
        descending = is_descending(child.text());
      else if (child.rule() == Rule::expr)
        expr = TRY(parse_expr(child));
    }
    TESSARYN_CHECK(expr.has_value(), "sort_item without expr");
    items.push_back(SortItem{std::move(*expr), descending});
  }
  return items;
}

Result<ReturnClause> parse_return_clause(const Pair& pair) {
  ReturnClause clause;
  clause.distinct = first_child(pair, Rule::distinct_keyword).has_value();
  clause.items = TRY(parse_return_items(required_child(pair, Rule::return_items)));
  return clause;
}

// Each child fills its own field, so a part that is absent leaves the default of WithClause in
// place.
Result<WithClause> parse_with_clause(const Pair& pair) {
  WithClause clause;
  for (Pair child : pair.children()) {
    switch (child.rule()) {
      case Rule::distinct_keyword:
        clause.distinct = true;
        break;
      case Rule::return_items:
        clause.items = TRY(parse_return_items(child));
        break;
      case Rule::order_by_clause:
        clause.order_by = TRY(parse_order_by(child));
        break;
      case Rule::skip_clause:
        clause.skip = TRY(parse_skip_clause(child));
        break;
      case Rule::limit_clause:
        clause.limit = TRY(parse_limit_clause(child));
        break;
      case Rule::where_clause:
        clause.where_clause = TRY(parse_where_clause(child));
        break;
      default:
        break;
    }
  }
  return clause;
}

Result<UnwindClause> parse_unwind_clause(const Pair& pair) {
  std::optional<Expr> expr;
  std::optional<std::string> alias;
  for (Pair child : pair.children()) {
    if (child.rule() == Rule::expr)
      expr = TRY(parse_expr(child));
    else if (child.rule() == Rule::ident)
      alias = variable_name(child.text());
  }
  // Unlike the checks above, a missing part is reported here as a syntax error of the query.
  if (!expr) return tl::make_unexpected(QueryError::syntax_error("missing UNWIND expression"));
  if (!alias) return tl::make_unexpected(QueryError::syntax_error("missing UNWIND alias"));
  return UnwindClause{std::move(*expr), std::move(*alias)};
}

}  // namespace tessaryn::cypher
