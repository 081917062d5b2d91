// A plan as a handle caches it and runs it again: the operator tree, kept in one place, and,
// when the slot pipeline accepts it, what every run there would otherwise compute anew.
#pragma once

#include <memory>
#include <vector>

#include "cypher/executor/project.h"
#include "cypher/iter_slot.h"
#include "cypher/planner/plan.h"
#include "cypher/runtime/context.h"
#include "cypher/runtime/row.h"
#include "cypher/shown_names.h"
#include "error.h"
#include "storage/sqlite.h"

namespace tessaryn::cypher {

// Read-only once made, so that the runs of many threads share it. The slot program names the
// operators of `root` by address, which is why the tree lives behind a pointer of its own: moving
// the prepared plan leaves it in place. Not copyable for the same reason.
struct PreparedPlan {
  std::unique_ptr<const PlanOp> root;
  // Set exactly when the slot pipeline accepts the plan.
  std::unique_ptr<const SlotProgram> slot;
  // Each Project's projection, for the row executor's runs.
  std::unique_ptr<const PlanProjections> projections;
  // The statement's names that its rows hold otherwise than written.
  ShownNames shown;
  // Worked out once from the tree: whether it writes nothing (`is_read_only_plan`), and whether
  // it holds an operator whose hops the traversal depth bounds (`plan_bounds_hops`).
  bool read_only = false;
  bool bounds_hops = true;
};

PreparedPlan prepare_plan(PlanOp plan);

// `execute_plan` of the prepared plan's tree, with its slot program.
Result<std::vector<Row>> execute_plan(sqlite::Connection& conn, const PreparedPlan& plan,
                                      ExecutionContext& ctx);

}  // namespace tessaryn::cypher
