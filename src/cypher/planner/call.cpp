// CALL planning: a standalone procedure call with its YIELD items and RETURN tail.
// TODO(planner): not built yet; it answers so.
#include "cypher/planner/statement.h"

namespace tessaryn::cypher {

Result<PlanOp> plan_call(sqlite::Connection& /*conn*/, const CallStatement& /*statement*/,
                         ExecutionContext& /*ctx*/, const Params* /*params*/) {
  return tl::make_unexpected(planner_not_built());
}

}  // namespace tessaryn::cypher
