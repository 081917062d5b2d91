// The sub-plans that runs for many outer rows make of their plan, each for the rows it fits: a
// join's right side with the conjuncts of the join's test moved into it (`PushedConjuncts::
// into_right_side`), as Filters where their variables are bound: over a label scan they are the
// scan's probe (an index, or the label read once), as the same test written in the pattern's
// property map is; over a side of a cross product they rule out its rows before the next side
// runs for them.
#pragma once

#include <memory>
#include <unordered_map>

#include "cypher/executor/pushed_conjuncts.h"
#include "cypher/planner/plan.h"
#include "cypher/runtime/row.h"
#include "storage/sqlite.h"

namespace tessaryn::cypher {

// Made at their first use and kept as long as this object, which must not outlive the plan.
class CorrelatedPlans {
 public:
  CorrelatedPlans();
  CorrelatedPlans(const CorrelatedPlans&) = delete;
  CorrelatedPlans& operator=(const CorrelatedPlans&) = delete;
  ~CorrelatedPlans();

  // The right side `right` of a join with the conjuncts of the join's `test` moved into it, for
  // the left row `left`: null when they do not move, or when on this left row they would not
  // decide as the test does (`PushedConjuncts::hold_for`); the right side then runs as it is.
  const PlanOp* tested(const PlanOp& right, const Expr& test, const RowLookup& left,
                       sqlite::Connection& conn);

 private:
  struct Tested;
  std::unordered_map<const PlanOp*, std::unique_ptr<Tested>> tested_;
};

}  // namespace tessaryn::cypher
