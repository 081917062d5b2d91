// Plans prepared for the plan cache (see prepared_plan.h).
#include "cypher/prepared_plan.h"

#include <utility>

#include "cypher/executor/mod.h"
#include "cypher/record_v2.h"

namespace tessaryn::cypher {

PreparedPlan prepare_plan(PlanOp plan) {
  PreparedPlan prepared;
  auto root = std::make_unique<const PlanOp>(std::move(plan));
  if (is_slot_supported(*root)) prepared.slot = std::make_unique<const SlotProgram>(*root);
  prepared.projections = std::make_unique<const PlanProjections>(*root);
  prepared.root = std::move(root);
  return prepared;
}

Result<std::vector<Row>> execute_plan(sqlite::Connection& conn, const PreparedPlan& plan,
                                      ExecutionContext& ctx) {
  struct Restore {
    ExecutionContext& ctx;
    const PlanProjections* previous;
    ~Restore() { ctx.projections = previous; }
  } restore{ctx, std::exchange(ctx.projections, plan.projections.get())};
  return execute_plan(conn, *plan.root, ctx, plan.slot.get());
}

}  // namespace tessaryn::cypher
