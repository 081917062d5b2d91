// Comprehensions, quantifiers and EXISTS: the bracketed iteration forms and the subquery
// predicates of the expression builder.
#include <algorithm>
#include <cctype>
#include <optional>

#include "cypher/parser/clause.h"
#include "cypher/parser/expr.h"
#include "cypher/parser/expr_builders.h"
#include "cypher/parser/expr_guard.h"
#include "cypher/parser/pattern.h"
#include "cypher/parser/statement_parts.h"

namespace tessaryn::cypher {

using grammar::Pair;
using grammar::Rule;

namespace {

Error missing(const char* what) { return QueryError::syntax_error(what); }

}  // namespace

// Collects the four parts by rule in one pass, then demands all of them: a quantifier without
// WHERE is an error, whereas a list comprehension may omit its filter.
Result<Expr> parse_quantifier(const Pair& pair) {
  std::optional<QuantifierKind> kind;
  std::optional<std::string> variable;
  std::optional<Expr> list_expr;
  std::optional<Expr> predicate;
  for (Pair child : pair.children()) {
    switch (child.rule()) {
      case Rule::quantifier_name: {
        std::string name(child.text());
        // Lower-cases the name so that `ANY`, `Any` and `any` all match below. The lambda takes
        // unsigned char because tolower is undefined for negative values.
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (name == "none")
          kind = QuantifierKind::None;
        else if (name == "single")
          kind = QuantifierKind::Single;
        else if (name == "any")
          kind = QuantifierKind::Any;
        else if (name == "all")
          kind = QuantifierKind::All;
        else
          return tl::make_unexpected(QueryError::syntax_error("unknown quantifier: " + name));
        break;
      }
      case Rule::ident:
        variable = variable_name(child.text());
        break;
      case Rule::expr:
        list_expr = TRY(parse_expr(child));
        break;
      case Rule::where_clause:
        predicate = TRY(parse_where_clause(child));
        break;
      default:
        break;
    }
  }
  if (!kind) return tl::make_unexpected(missing("missing quantifier name"));
  if (!variable) return tl::make_unexpected(missing("missing variable in quantifier"));
  if (!list_expr) return tl::make_unexpected(missing("missing list expression in quantifier"));
  if (!predicate) return tl::make_unexpected(missing("missing WHERE predicate in quantifier"));
  return Expr(
      QuantifierExpr{*kind, std::move(*variable), std::move(*list_expr), std::move(*predicate)},
      span_of_pair(pair));
}

// Only the variable and the list are required. With `[x IN xs]` both filter and map_expr stay
// empty, and the node is built with them unset.
Result<Expr> parse_list_comprehension(const Pair& pair) {
  std::optional<std::string> variable;
  std::optional<Expr> list_expr;
  std::optional<Box<Expr>> filter;
  std::optional<Box<Expr>> map_expr;
  for (Pair child : pair.children()) {
    switch (child.rule()) {
      case Rule::ident:
        variable = variable_name(child.text());
        break;
      case Rule::expr:
        list_expr = TRY(parse_expr(child));
        break;
      // The filter and the map come wrapped in pairs of their own, which tells them apart from the
      // list's bare expr; child(0) unwraps the expression.
      case Rule::list_comp_where:
        filter = TRY(parse_inner_expr(child.child(0)));
        break;
      case Rule::list_comp_map:
        map_expr = TRY(parse_expr(child.child(0)));
        break;
      default:
        break;
    }
  }
  if (!variable) return tl::make_unexpected(missing("missing variable in list comprehension"));
  if (!list_expr)
    return tl::make_unexpected(missing("missing list expression in list comprehension"));
  return Expr(ListComprehensionExpr{std::move(*variable), std::move(*list_expr), std::move(filter),
                                    std::move(map_expr)},
              span_of_pair(pair));
}

// The rule alone tells the two expressions apart: a bool_expr is the filter and an expr is the
// map. The path variable and the filter may be absent; the pattern and the map may not.
Result<Expr> parse_pattern_comprehension(const Pair& pair) {
  std::optional<std::string> path_variable;
  std::optional<Pattern> pattern;
  std::optional<Box<Expr>> where_clause;
  std::optional<Expr> map_expr;
  for (Pair child : pair.children()) {
    switch (child.rule()) {
      case Rule::ident:
        path_variable = variable_name(child.text());
        break;
      case Rule::pattern:
        pattern = TRY(parse_pattern(child));
        break;
      case Rule::bool_expr:
        where_clause = TRY(parse_inner_expr(child));
        break;
      case Rule::expr:
        map_expr = TRY(parse_expr(child));
        break;
      default:
        break;
    }
  }
  if (!pattern) return tl::make_unexpected(missing("missing pattern in pattern comprehension"));
  if (!map_expr)
    return tl::make_unexpected(missing("missing map expression in pattern comprehension"));
  return Expr(PatternComprehensionExpr{std::move(path_variable), std::move(*pattern),
                                       std::move(where_clause), std::move(*map_expr)},
              span_of_pair(pair));
}

// The short form, with no clauses of its own: fill_match_head takes every child and collects into
// the one ExistsExpr. The pattern check has to wait until all children are seen.
Result<Expr> parse_exists_subquery(const Pair& pair) {
  ExistsExpr exists;
  for (Pair child : pair.children()) TRY(fill_match_head(exists, child));
  if (exists.patterns.empty())
    return tl::make_unexpected(missing("EXISTS subquery requires at least one pattern"));
  return Expr(std::move(exists), span_of_pair(pair));
}

// Builds a whole MatchStatement from the subquery's clauses, in one pass and in the order written,
// and wraps it in an expression. The parts that need no special handling go to fill_tail.
Result<Expr> parse_exists_full_subquery(const Pair& pair) {
  MatchStatement m;
  bool has_return = false;
  // The first pattern list becomes the statement's own patterns and each later one an intermediate
  // match. `MATCH (a) MATCH (b)` thus puts (a) in m.patterns and (b) in m.intermediate_clauses.
  bool first_match = true;
  for (Pair child : pair.children()) {
    switch (child.rule()) {
      case Rule::multi_create_clause:
      case Rule::multi_merge_clause:
      case Rule::multi_set_clause:
      case Rule::multi_remove_clause:
      case Rule::multi_delete_clause:
        // Updating clauses are refused while parsing, as soon as one is met, so no statement that
        // writes through them is built for an EXISTS.
        return tl::make_unexpected(QueryError::new_owned(
            ErrorPhase::Parse, QueryErrorCode::InvalidClauseComposition,
            "InvalidClauseComposition: EXISTS subquery cannot contain updating clauses"));
      case Rule::pattern_list: {
        std::vector<Pattern> patterns = TRY(parse_pattern_list(child));
        if (first_match)
          m.patterns = std::move(patterns);
        else
          m.intermediate_clauses.emplace_back(
              IntermediateMatch{std::move(patterns), {}, std::nullopt});
        first_match = false;
        break;
      }
      case Rule::where_clause: {
        Expr condition = TRY(parse_where_clause(child));
        // Finds the MATCH that the condition belongs to. In `MATCH (a) WHERE p MATCH (b) WHERE q`,
        // p meets an empty clause list and goes to the statement, while q goes to the intermediate
        // match of (b). get_if gives null when the last clause is a WITH or an UNWIND.
        auto* last = m.intermediate_clauses.empty()
                         ? nullptr
                         : std::get_if<IntermediateMatch>(&m.intermediate_clauses.back());
        if (last != nullptr && !last->where_clause)
          last->where_clause = std::move(condition);
        else
          m.where_clause = std::move(condition);
        break;
      }
      case Rule::with_clause:
        m.intermediate_clauses.emplace_back(TRY(parse_with_clause(child)));
        break;
      case Rule::unwind_clause:
        m.intermediate_clauses.emplace_back(TRY(parse_unwind_clause(child)));
        break;
      default:
        // RETURN is only noted here; fill_tail still receives it along with the other remaining
        // children.
        if (child.rule() == Rule::return_clause) has_return = true;
        TRY(fill_tail(m, child));
        break;
    }
  }
  if (m.patterns.empty())
    return tl::make_unexpected(missing("EXISTS subquery requires at least one MATCH pattern"));
  // A subquery may leave out RETURN. It then gets a single constant item, so the statement has a
  // column to return whatever its patterns bind.
  if (!has_return) {
    // RETURN true AS __exists, without a position.
    m.return_clause.items.push_back(
        ReturnItem{Expr(LiteralExpr{LiteralValue(true)}), std::string("__exists")});
  }
  // The statement is moved into the expression, so m must not be used after this; the span covers
  // the whole EXISTS.
  return Expr(ExistsSubqueryExpr{Statement(std::move(m))}, span_of_pair(pair));
}

}  // namespace tessaryn::cypher
