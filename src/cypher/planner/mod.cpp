// Planner entry. Not built yet: planning says so, and no plan can exist to be explained.
#include "cypher/planner/mod.h"

namespace tessaryn::cypher {

Result<PlanOp> plan(sqlite::Connection& /*conn*/, const Statement& /*statement*/,
                    ExecutionContext& /*ctx*/, const Params* /*params*/) {
  return tl::make_unexpected(QueryError::make(ErrorPhase::SemanticAnalysis, QueryErrorCode::Other,
                                              "the query planner is not built yet"));
}

bool is_plan_cacheable(const Statement& /*statement*/) { return false; }

std::vector<Row> explain_plan(sqlite::Connection& /*conn*/, const PlanOp& /*root*/) {
  throw_internal_error("EXPLAIN reached without a planner");
}

}  // namespace tessaryn::cypher
