// WITH planning: a projection between clauses, with its aggregation, ORDER BY, WHERE, DISTINCT,
// SKIP and LIMIT.
// TODO(planner): not built yet; it answers so.
#include "cypher/planner/statement.h"

namespace tessaryn::cypher {

Result<PlanOp> plan_with(sqlite::Connection& /*conn*/, PlanOp /*input*/, const WithClause& /*with*/,
                         const ScopeSet* /*scope*/) {
  return tl::make_unexpected(planner_not_built());
}

}  // namespace tessaryn::cypher
