// The parameter check over a parsed statement. The walk is depth first in the order in which
// the statement reads; the first `$name` that the map lacks is the error.
#include "cypher/parser/params.h"

#include <algorithm>

#include "cypher/parser/expr_guard.h"
#include "cypher/parser/mod.h"
#include "stack_guard.h"

namespace tessaryn::cypher {
namespace {

// Both ways of checking, the walk through `MapCheck` and the list of names in `check_params`,
// build their error here, so the text is the same whichever one finds the gap. The `$` is added
// here: a name held as `id` gives "missing parameter: $id".
Error missing_parameter(const std::string& name) {
  QueryError q;
  // An argument error and not a syntax error: the statement has parsed by now, and what it lacks
  // is a key in the caller's map.
  q.kind = QueryErrorKind::ArgumentError;
  q.code = QueryErrorCode::Other;
  q.phase = ErrorPhase::SemanticAnalysis;
  q.message = "missing parameter: $" + name;
  return Error(std::move(q));
}

// An absent optional part counts as success, so callers pass SKIP, LIMIT, WHERE and the like
// without testing them first.
Result<void> check_opt(const std::optional<Expr>& expr, const ParamVisit& params) {
  if (expr) return check_expr_params(*expr, params);
  return {};
}
// The same for fields that hold their expression in a `Box`: the first `*` opens the optional, the
// second the box.
Result<void> check_opt(const std::optional<Box<Expr>>& expr, const ParamVisit& params) {
  if (expr) return check_expr_params(**expr, params);
  return {};
}
// Left to right, ending at the first refusal; an empty list succeeds.
Result<void> check_exprs(const std::vector<Expr>& exprs, const ParamVisit& params) {
  for (const Expr& e : exprs) TRY(check_expr_params(e, params));
  return {};
}

// Each part is finished, patterns and then its own WHERE, before the next one starts, which is the
// order of the text.
Result<void> check_optional_matches(const std::vector<OptionalMatch>& parts,
                                    const ParamVisit& params) {
  for (const OptionalMatch& part : parts) {
    TRY(check_pattern_list_params(part.patterns, params));
    TRY(check_opt(part.where_clause, params));
  }
  return {};
}

// The patterns, OPTIONAL MATCH parts (where the record keeps them) and WHERE of a statement or
// clause that starts with MATCH.
template <class M>
Result<void> check_match_head(const M& m, const ParamVisit& params) {
  TRY(check_pattern_list_params(m.patterns, params));
  // Records without an `optional_patterns` field compile with this step left out. The test goes by
  // the field's name, so renaming the field in a record would drop the step without a compile
  // error.
  if constexpr (requires { m.optional_patterns; })
    TRY(check_optional_matches(m.optional_patterns, params));
  return check_opt(m.where_clause, params);
}

// The WHERE of a WITH comes after its LIMIT in the text, so it is walked last. `WITH $a AS x LIMIT
// $b WHERE x > $c` meets a, b, c, and the first of them that is missing is the one reported.
Result<void> check_with_clause(const WithClause& with, const ParamVisit& params) {
  TRY(check_return_items_params(with.items, params));
  TRY(check_sort_items_params(with.order_by, params));
  TRY(check_opt(with.skip, params));
  TRY(check_opt(with.limit, params));
  return check_opt(with.where_clause, params);
}

// Statements whose projection tail is optional.
template <class S>
Result<void> check_tail(const S& s, const ParamVisit& params) {
  // `&*` turns a set optional into a plain pointer, and null stands for no RETURN. ORDER BY, SKIP
  // and LIMIT are passed on in both cases.
  return check_projection_params(s.return_clause ? &*s.return_clause : nullptr, s.order_by, s.skip,
                                 s.limit, params);
}
// Statements whose RETURN clause is required.
template <class S>
Result<void> check_required_tail(const S& s, const ParamVisit& params) {
  return check_projection_params(&s.return_clause, s.order_by, s.skip, s.limit, params);
}

// Declared ahead because the walkers recurse into each other: UNION parts and EXISTS subqueries
// lead back from a walker to a whole statement.
Result<void> check_statement(const Statement& statement, const ParamVisit& params);

// One overload per kind of statement, each visiting its parts in reading order. There is no
// catch-all overload, so `std::visit` does not compile for a kind that has none; a new kind has to
// be given its order here.
struct StatementWalker {
  // Held by reference, so one visitor sees the names of the whole tree, nested statements
  // included. A walker is a temporary made for a single `std::visit` and must not outlive the
  // visitor.
  const ParamVisit& params;

  Result<void> operator()(const MatchStatement& s) const {
    TRY(check_match_head(s, params));
    TRY(check_intermediate_clauses_params(s.intermediate_clauses, params));
    return check_required_tail(s, params);
  }
  Result<void> operator()(const CreateStatement& s) const {
    TRY(check_pattern_list_params(s.patterns, params));
    return check_tail(s, params);
  }
  // The MATCH head comes before the patterns to create, so in `MATCH (a {id: $x}) CREATE (b {id:
  // $y})` a missing x is reported before a missing y.
  Result<void> operator()(const MatchCreateStatement& s) const {
    TRY(check_match_head(s, params));
    TRY(check_pattern_list_params(s.create_patterns, params));
    return check_tail(s, params);
  }
  Result<void> operator()(const MatchMergeStatement& s) const {
    TRY(check_match_head(s, params));
    TRY(check_pattern_params(s.merge_pattern, params));
    // The record keeps the ON CREATE and ON MATCH items in two lists; the whole ON CREATE list is
    // walked first.
    TRY(check_set_items_params(s.on_create, params));
    TRY(check_set_items_params(s.on_match, params));
    return check_tail(s, params);
  }
  Result<void> operator()(const DeleteStatement& s) const {
    TRY(check_match_head(s, params));
    TRY(check_exprs(s.exprs, params));
    return check_tail(s, params);
  }
  Result<void> operator()(const SetStatement& s) const {
    TRY(check_match_head(s, params));
    TRY(check_set_items_params(s.items, params));
    // Here the clauses in between follow the SET items, whereas in a MATCH statement they follow
    // the MATCH head directly.
    TRY(check_intermediate_clauses_params(s.intermediate_clauses, params));
    return check_tail(s, params);
  }
  Result<void> operator()(const RemoveStatement& s) const {
    // REMOVE items hold no expressions.
    TRY(check_match_head(s, params));
    return check_tail(s, params);
  }
  Result<void> operator()(const MergeStatement& s) const {
    TRY(check_pattern_params(s.pattern, params));
    TRY(check_set_items_params(s.on_create, params));
    TRY(check_set_items_params(s.on_match, params));
    return check_tail(s, params);
  }
  Result<void> operator()(const UnwindStatement& s) const {
    TRY(check_expr_params(s.expr, params));
    if (const auto* body = std::get_if<UnwindCreateBody>(&s.body)) {
      TRY(check_pattern_list_params(body->patterns, params));
      TRY(check_intermediate_clauses_params(body->intermediate_clauses, params));
      return check_tail(*body, params);
    }
    // Past the test above, the body has to be an `UnwindReturnBody`: `std::get` throws
    // `std::bad_variant_access` for anything else, so a third kind of body needs a branch of its
    // own before this line.
    const auto& body = std::get<UnwindReturnBody>(s.body);
    TRY(check_opt(body.where_clause, params));
    TRY(check_intermediate_clauses_params(body.intermediate_clauses, params));
    return check_required_tail(body, params);
  }
  Result<void> operator()(const ReturnStatement& s) const { return check_required_tail(s, params); }
  Result<void> operator()(const MultiClauseStatement& s) const {
    for (const Clause& clause : s.clauses) TRY(check_clauses_params(clause, params));
    return check_tail(s, params);
  }
  // `std::visit` requires this overload to exist, although `check_statement` has already taken off
  // the EXPLAIN wrappers before it visits.
  Result<void> operator()(const ExplainStatement& s) const {
    return check_statement(*s.statement, params);
  }
  // The parts share one visitor, so a name used in two parts is collected once, and a missing name
  // in an earlier part is reported before one in a later part.
  Result<void> operator()(const UnionStatement& s) const {
    for (const Statement& part : s.statements) TRY(check_statement(part, params));
    return {};
  }
  Result<void> operator()(const CreateIndexStatement&) const { return {}; }
  Result<void> operator()(const DropIndexStatement&) const { return {}; }
  Result<void> operator()(const CallStatement& s) const {
    // YIELD items hold no expressions.
    TRY(check_exprs(s.args, params));
    return check_tail(s, params);
  }
};

// Has no stack check of its own. A subquery inside an expression is reached through
// `check_expr_params`, which makes that check at each level of nesting.
Result<void> check_statement(const Statement& statement, const ParamVisit& params) {
  // EXPLAIN wrappers are unwrapped in a loop rather than by recursion.
  const Statement* s = &statement;
  while (const auto* explain = s->as<ExplainStatement>()) s = explain->statement.get();
  // The cast hands `std::visit` the variant that `Statement` is built on, without the members
  // `Statement` adds to it.
  return std::visit(StatementWalker{params}, static_cast<const Statement::variant&>(*s));
}

// Handles one node and sends its child expressions back through `check_expr_params` rather than
// visiting them directly, so the stack check runs again at each level. As with statements, a new
// kind of expression does not compile until it has an overload.
struct ExprWalker {
  const ParamVisit& params;

  // The one place where the walk calls the visitor; the other overloads only carry it down to
  // here.
  Result<void> operator()(const ParameterExpr& e) const { return params.visit(e.name); }
  // Left before right: with both names missing, `$a + $b` reports a.
  Result<void> operator()(const BinaryOpExpr& e) const {
    TRY(check_expr_params(*e.left, params));
    return check_expr_params(*e.right, params);
  }
  Result<void> operator()(const NotExpr& e) const { return check_expr_params(*e.expr, params); }
  Result<void> operator()(const IsNullExpr& e) const { return check_expr_params(*e.expr, params); }
  Result<void> operator()(const IsNotNullExpr& e) const {
    return check_expr_params(*e.expr, params);
  }
  Result<void> operator()(const FunctionCallExpr& e) const { return check_exprs(e.args, params); }
  // `CASE $x WHEN $a THEN $b ELSE $c END` meets x, a, b, c. The operand and the ELSE may each be
  // absent; `check_opt` then lets them pass.
  Result<void> operator()(const CaseExpr& e) const {
    TRY(check_opt(e.operand, params));
    for (const auto& [when, then] : e.alternatives) {
      TRY(check_expr_params(when, params));
      TRY(check_expr_params(then, params));
    }
    return check_opt(e.default_, params);
  }
  Result<void> operator()(const ListExpr& e) const { return check_exprs(e.items, params); }
  // The list comes first, then the filter and the mapped expression, either of which may be
  // absent.
  Result<void> operator()(const ListComprehensionExpr& e) const {
    TRY(check_expr_params(*e.list_expr, params));
    TRY(check_opt(e.filter, params));
    return check_opt(e.map_expr, params);
  }
  // Unlike in a list comprehension, the mapped expression is required here and is dereferenced
  // without a test.
  Result<void> operator()(const PatternComprehensionExpr& e) const {
    TRY(check_pattern_params(e.pattern, params));
    TRY(check_opt(e.where_clause, params));
    return check_expr_params(*e.map_expr, params);
  }
  Result<void> operator()(const ExistsExpr& e) const {
    TRY(check_pattern_list_params(e.patterns, params));
    return check_opt(e.where_clause, params);
  }
  // Goes back to the statement walk with the same visitor, so a `$name` used only inside the
  // subquery counts as one of the outer statement's parameters.
  Result<void> operator()(const ExistsSubqueryExpr& e) const {
    return check_statement(*e.statement, params);
  }
  // Only the value of an entry is an expression to walk; the key is passed over.
  Result<void> operator()(const MapLiteralExpr& e) const {
    for (const auto& entry : e.entries) TRY(check_expr_params(entry.second, params));
    return {};
  }
  Result<void> operator()(const IndexExpr& e) const {
    TRY(check_expr_params(*e.expr, params));
    return check_expr_params(*e.index, params);
  }
  Result<void> operator()(const DotAccessExpr& e) const {
    return check_expr_params(*e.expr, params);
  }
  // Either bound may be absent: `list[..$n]` walks the list and then only the end.
  Result<void> operator()(const SliceExpr& e) const {
    TRY(check_expr_params(*e.expr, params));
    TRY(check_opt(e.start, params));
    return check_opt(e.end, params);
  }
  Result<void> operator()(const QuantifierExpr& e) const {
    TRY(check_expr_params(*e.list_expr, params));
    return check_expr_params(*e.predicate, params);
  }
  // Pattern predicates are passed over like leaves: a parameter in their property maps is
  // reported when the predicate is evaluated.
  Result<void> operator()(const PatternPredicateExpr&) const { return {}; }
  Result<void> operator()(const LiteralExpr&) const { return {}; }
  Result<void> operator()(const PropertyExpr&) const { return {}; }
  Result<void> operator()(const VariableExpr&) const { return {}; }
  Result<void> operator()(const HasLabelExpr&) const { return {}; }
  Result<void> operator()(const StarExpr&) const { return {}; }
};

}  // namespace

// Recursion through nested expressions passes here, so a tree too deep for the remaining stack
// ends in the nesting limit error instead of an overflow. `statement_param_names` turns that error
// into `nullopt`; `check_params` returns it to the caller.
Result<void> check_expr_params(const Expr& expr, const ParamVisit& params) {
  if (stack_low()) return tl::make_unexpected(nesting_limit_error());
  return std::visit(ExprWalker{params}, static_cast<const ExprKind::variant&>(expr.kind));
}

Result<void> check_pattern_params(const Pattern& pattern, const ParamVisit& params) {
  for (const PatternElement& element : pattern.elements) {
    // The generic lambda works for each kind of element because each has a `properties` field. Its
    // return type is spelled out as a reference; with a deduced type it would return a copy of the
    // map for each element.
    const PropertyExprMap& properties =
        std::visit([](const auto& e) -> const PropertyExprMap& { return e.properties; },
                   static_cast<const PatternElement::variant&>(element));
    for (const auto& entry : properties.entries) TRY(check_expr_params(entry.second, params));
  }
  return {};
}

Result<void> check_pattern_list_params(const std::vector<Pattern>& patterns,
                                       const ParamVisit& params) {
  for (const Pattern& pattern : patterns) TRY(check_pattern_params(pattern, params));
  return {};
}

Result<void> check_set_items_params(const std::vector<SetItem>& items, const ParamVisit& params) {
  for (const SetItem& item : items) {
    // Only the assigned value is walked, not the target. An item that is none of these three kinds
    // passes without an error, so a new kind that holds an expression needs its own branch here.
    if (const auto* a = std::get_if<Assignment>(&item)) {
      TRY(check_expr_params(a->value, params));
    } else if (const auto* m = std::get_if<SetMapOverwrite>(&item)) {
      TRY(check_expr_params(m->value, params));
    } else if (const auto* m = std::get_if<SetMapMerge>(&item)) {
      TRY(check_expr_params(m->value, params));
    }
  }
  return {};
}

Result<void> check_sort_items_params(const std::vector<SortItem>& items, const ParamVisit& params) {
  for (const SortItem& item : items) TRY(check_expr_params(item.expr, params));
  return {};
}

Result<void> check_return_items_params(const std::vector<ReturnItem>& items,
                                       const ParamVisit& params) {
  for (const ReturnItem& item : items) TRY(check_expr_params(item.expr, params));
  return {};
}

Result<void> check_projection_params(const ReturnClause* return_clause,
                                     const std::vector<SortItem>& order_by,
                                     const std::optional<Expr>& skip,
                                     const std::optional<Expr>& limit, const ParamVisit& params) {
  if (return_clause != nullptr) TRY(check_return_items_params(return_clause->items, params));
  TRY(check_sort_items_params(order_by, params));
  TRY(check_opt(skip, params));
  return check_opt(limit, params);
}

// Unlike the walkers run by `std::visit`, this chain of tests still compiles when a kind of clause
// is left out, and that clause would then pass as holding no parameters. A new kind with
// expressions must be added by hand.
Result<void> check_clauses_params(const Clause& clause, const ParamVisit& params) {
  if (const auto* c = std::get_if<MatchClause>(&clause)) return check_match_head(*c, params);
  if (const auto* c = std::get_if<CreateClause>(&clause)) {
    return check_pattern_list_params(c->patterns, params);
  }
  if (const auto* c = std::get_if<MergeClause>(&clause)) {
    TRY(check_pattern_params(c->pattern, params));
    TRY(check_set_items_params(c->on_create, params));
    return check_set_items_params(c->on_match, params);
  }
  if (const auto* c = std::get_if<WithClause>(&clause)) return check_with_clause(*c, params);
  if (const auto* c = std::get_if<UnwindClause>(&clause)) {
    return check_expr_params(c->expr, params);
  }
  if (const auto* c = std::get_if<SetClause>(&clause)) {
    return check_set_items_params(c->items, params);
  }
  if (const auto* c = std::get_if<CallClause>(&clause)) return check_exprs(c->args, params);
  if (const auto* c = std::get_if<DeleteClause>(&clause)) return check_exprs(c->exprs, params);
  return {};  // REMOVE items hold no expressions
}

Result<void> check_intermediate_clauses_params(const std::vector<IntermediateClause>& clauses,
                                               const ParamVisit& params) {
  // The same caution applies here: a clause that matches none of the tests is skipped in silence.
  for (const IntermediateClause& clause : clauses) {
    if (const auto* c = std::get_if<UnwindClause>(&clause)) {
      TRY(check_expr_params(c->expr, params));
    } else if (const auto* c = std::get_if<WithClause>(&clause)) {
      TRY(check_with_clause(*c, params));
    } else if (const auto* c = std::get_if<IntermediateMatch>(&clause)) {
      TRY(check_match_head(*c, params));
    }
  }
  return {};
}

namespace {

// Refuses a name the caller's map lacks.
struct MapCheck final : ParamVisit {
  // Refers to the caller's map without copying it; the check is built for one walk and dropped
  // after it.
  const Params& params;
  explicit MapCheck(const Params& p) : params(p) {}
  Result<void> visit(const std::string& name) const override {
    // Only the presence of the key counts; the value stored under it is not looked at.
    if (params.find(name) == params.end()) return tl::make_unexpected(missing_parameter(name));
    return {};
  }
};

// Gathers each name once, where the walk first meets it.
struct NameCollector final : ParamVisit {
  std::vector<std::string>& names;
  explicit NameCollector(std::vector<std::string>& n) : names(n) {}
  // Can be `const` and still append, because the member is a reference and the constness does not
  // reach the vector behind it.
  Result<void> visit(const std::string& name) const override {
    // The linear search keeps the order of first meeting: names met as b, a, b are stored as b, a.
    // Collecting never refuses a name.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    return {};
  }
};

}  // namespace

std::optional<std::vector<std::string>> statement_param_names(const Statement& statement) {
  std::vector<std::string> names;
  // Since the collector accepts each name, a failure here can only be the nesting limit. The names
  // gathered up to that point are dropped, as a partial list would let a missing name go
  // unnoticed.
  if (!check_statement(statement, NameCollector(names))) return std::nullopt;
  return names;
}

Result<void> check_params(const Statement& statement, const Params& params) {
  // The walk's first missing name is the first missing one of the names it meets, in order.
  if (statement.param_names) {
    for (const std::string& name : *statement.param_names) {
      // Leaving out repeats does not change the result, because a repeated name would already have
      // failed at its first place. This path does not look at the tree, so a statement altered
      // after its names were gathered needs them gathered again.
      if (params.find(name) == params.end()) return tl::make_unexpected(missing_parameter(name));
    }
    // A list that is set but empty also ends here: a statement without parameters passes with
    // whatever map it is given.
    return {};
  }
  return check_statement(statement, MapCheck(params));
}

}  // namespace tessaryn::cypher
