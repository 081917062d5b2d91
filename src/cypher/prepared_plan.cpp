// Plans prepared for the plan cache (see prepared_plan.h).
#include "cypher/prepared_plan.h"

#include <utility>

#include "cypher/executor/mod.h"
#include "cypher/record_v2.h"

namespace tessaryn::cypher {

// What depends only on the operator tree is computed once here, and execute_plan reuses it,
// lending the projections to the context for one run.
PreparedPlan prepare_plan(PlanOp plan) {
  PreparedPlan prepared;
  // On the heap before the slot program takes addresses into it; the later move of root transfers
  // only the pointer.
  auto root = std::make_unique<const PlanOp>(std::move(plan));
  if (is_slot_supported(*root)) prepared.slot = std::make_unique<const SlotProgram>(*root);
  prepared.projections = std::make_unique<const PlanProjections>(*root);
  prepared.read_only = is_read_only_plan(*root);
  prepared.bounds_hops = plan_bounds_hops(*root);
  prepared.root = std::move(root);
  return prepared;
}

Result<std::vector<Row>> execute_plan(sqlite::Connection& conn, const PreparedPlan& plan,
                                      ExecutionContext& ctx) {
  // Puts the previous projections back on every return, the early one from TRY included.
  struct Restore {
    ExecutionContext& ctx;
    const PlanProjections* previous;
    ~Restore() { ctx.projections = previous; }
  } restore{ctx, std::exchange(ctx.projections, plan.projections.get())};
  // A maximum depth of 0 skips the check.
  if (ctx.max_traversal_depth != 0 && plan.bounds_hops) {
    TRY(check_traversal_depth(*plan.root, ctx.max_traversal_depth));
  }
  return execute_checked_plan(conn, *plan.root, ctx, plan.slot.get());
}

}  // namespace tessaryn::cypher
