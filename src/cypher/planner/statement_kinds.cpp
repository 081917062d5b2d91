// Planning of the write statements, the UNWIND statement, the bare RETURN statement and UNION.
// TODO(planner): not built yet; each answers so.
#include "cypher/planner/statement.h"

namespace tessaryn::cypher {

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
