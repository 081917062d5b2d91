// Planning of the write statements, the UNWIND statement, the bare RETURN statement and UNION.
// TODO(planner): not built yet; each answers so.
#include "cypher/ast/expr_text.h"
#include "cypher/planner/statement.h"

namespace tessaryn::cypher {

namespace {

std::vector<std::string> column_names(const ReturnClause* clause) {
  std::vector<std::string> names;
  if (clause == nullptr) return names;
  names.reserve(clause->items.size());
  for (const ReturnItem& item : clause->items) {
    names.push_back(item.alias ? *item.alias : expr_to_text(item.expr));
  }
  return names;
}

const ReturnClause* optional_clause(const std::optional<ReturnClause>& clause) {
  return clause ? &*clause : nullptr;
}

}  // namespace

std::vector<std::string> union_branch_columns(const Statement& statement) {
  if (const auto* s = statement.as<MatchStatement>()) return column_names(&s->return_clause);
  if (const auto* s = statement.as<ReturnStatement>()) return column_names(&s->return_clause);
  if (const auto* s = statement.as<CreateStatement>()) {
    return column_names(optional_clause(s->return_clause));
  }
  if (const auto* s = statement.as<MultiClauseStatement>()) {
    return column_names(optional_clause(s->return_clause));
  }
  if (const auto* s = statement.as<UnwindStatement>()) {
    if (const auto* body = std::get_if<UnwindReturnBody>(&s->body)) {
      return column_names(&body->return_clause);
    }
    return column_names(optional_clause(std::get<UnwindCreateBody>(s->body).return_clause));
  }
  // The write statements other than CREATE, CALL, the index statements, EXPLAIN and UNION
  // name no columns here, with or without RETURN.
  return {};
}

Result<PlanOp> plan_write_statement(sqlite::Connection& /*conn*/, const Statement& /*statement*/) {
  return tl::make_unexpected(planner_not_built());
}

Result<PlanOp> plan_unwind_statement(sqlite::Connection& /*conn*/,
                                     const UnwindStatement& /*statement*/) {
  return tl::make_unexpected(planner_not_built());
}

Result<PlanOp> plan_return_statement(sqlite::Connection& /*conn*/,
                                     const ReturnStatement& /*statement*/) {
  return tl::make_unexpected(planner_not_built());
}

Result<PlanOp> plan_union(sqlite::Connection& /*conn*/, const UnionStatement& /*statement*/,
                          bool /*is_subquery*/) {
  return tl::make_unexpected(planner_not_built());
}

}  // namespace tessaryn::cypher
