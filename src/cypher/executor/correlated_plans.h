// The sub-plans that runs for many outer rows make of their plan, each for the rows it fits:
//
// - A pattern started from a node that its outer row binds. The planner plans a pattern from its
//   first node; run for an outer row that binds a later node of it and leaves the first free, that
//   plan reads every node the first could be, once per outer row, and keeps the paths that end at
//   the bound node. Started from the bound node, the same pattern reads that node and what it
//   reaches: its relationships walked back to the first node, then on to the last.
#pragma once

#include <memory>
#include <unordered_map>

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

 private:
  struct Chain;
  std::unordered_map<const PlanOp*, std::unique_ptr<Chain>> chains_;
};

}  // namespace tessaryn::cypher
