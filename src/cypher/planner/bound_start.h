// Patterns of sub-plans started from a node the outer row binds.
//
// A sub-plan runs once per outer row: the right side of a CorrelatedJoin or LeftOuterJoin (for
// each left row), a pattern predicate, EXISTS or pattern comprehension (for each row its
// expression is evaluated on). The pattern planner plans a pattern from its first node; run for
// an outer row that binds a later node of it and leaves the first free, that plan would read every
// node the first could be, once per outer row, and keep the paths that end at the bound node.
// Started from the bound node, the same pattern reads that node and what it reaches: its
// relationships walked back to the first node, then on to the last. Which nodes an outer row binds
// is known from the names of the plan that makes it, so the choice is made here, when planning.
#pragma once

#include <string_view>

#include "cypher/planner/plan.h"
#include "function_ref.h"

namespace tessaryn::cypher {

// Whether the outer row binds a name (has a column of it).
using OuterBinds = FunctionRef<bool(std::string_view)>;

// Rewrites, in place, each pattern of `root` run per outer row whose first node that row leaves
// free while it binds a later node: the pattern is started from the first such node. Where `root`
// itself runs per outer row, `outer` says which names that row binds; null: `root` runs once, and
// only the right sides of its joins run per row (of their left side).
//
// A pattern here is the chain the pattern planner builds: a Scan, one Expand per relationship
// (none walking against the pattern's order), the Filters that test each node and relationship
// where it is bound, and a named path on top. Started from a later node, it is that node read by
// its id, each hop before it taken against the pattern's order back to the first node (`reversed`),
// then the hops after it as they were. It gives the rows of the plan from the first node, with the
// same columns, in another order; each test of a node or relationship is made once the walk has
// bound what it reads, and the scan's label becomes such a test of the first node. A pattern is
// left as it is where a test before the started node reads a name bound after it, or where a walk
// that finds each end once would not be walked last.
void start_from_bound_nodes(PlanOp& root, const OuterBinds* outer);

// The scan of the label that `lookup` stands for, under the tests of its keys: the equality of
// each key's property (an `IN` test the lookup reads, and a computed key's equality, stay in the
// Filter above it, which decides) and the residual. An equality keeps the nodes the lookup finds by
// its key: a Null key none, a number both forms of it.
PlanOp scan_of(const IndexLookupOp& lookup);

}  // namespace tessaryn::cypher
