// The sub-plans that runs for many outer rows make of their plan, each for the rows it fits:
//
// - A pattern started from a node that its outer row binds. The planner plans a pattern from its
//   first node; run for an outer row that binds a later node of it and leaves the first free, that
//   plan reads every node the first could be, once per outer row, and keeps the paths that end at
//   the bound node. Started from the bound node, the same pattern reads that node and what it
//   reaches: its relationships walked back to the first node, then on to the last.
// - A join's right side with the conjuncts of the join's test moved into it (`PushedConjuncts::
//   into_right_side`), as Filters where their variables are bound: over a label scan they are the
//   scan's probe (an index, or the label read once), as the same test written in the pattern's
//   property map is; over a side of a cross product they rule out its rows before the next side
//   runs for them.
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

  // The plan to run for `op` and the outer row: `op` itself, or, where `op` tops the plan of one
  // pattern whose first node is found by a scan, and the outer row leaves that node free but binds
  // a later one, the pattern started from the first of those. It gives the rows `op` gives, with
  // the same columns (the bound node's read whole, and a relationship of a pattern of two or more
  // hops with its identity), though in another order; each test of a node or relationship is made
  // once the walk has bound what it reads.
  const PlanOp& started(const PlanOp& op, const RowLookup& outer);

  // The right side `right` of a join with the conjuncts of the join's `test` moved into it, for
  // the left row `left`: null when they do not move, or when on this left row they would not
  // decide as the test does (`PushedConjuncts::hold_for`); the right side then runs as it is.
  const PlanOp* tested(const PlanOp& right, const Expr& test, const RowLookup& left,
                       sqlite::Connection& conn);

 private:
  struct Chain;
  struct Tested;
  std::unordered_map<const PlanOp*, std::unique_ptr<Chain>> chains_;
  std::unordered_map<const PlanOp*, std::unique_ptr<Tested>> tested_;
};

}  // namespace tessaryn::cypher
