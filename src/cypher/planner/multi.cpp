// Multi-clause planning: statements that chain reading, writing and CALL clauses.
// TODO(planner): not built yet; it answers so.
#include "cypher/planner/statement.h"

namespace tessaryn::cypher {

Result<PlanOp> plan_multi_clause(sqlite::Connection& /*conn*/,
                                 const MultiClauseStatement& /*statement*/) {
  return tl::make_unexpected(planner_not_built());
}

}  // namespace tessaryn::cypher
