// Planning shared by the single-part write statements and the write clauses of multi-clause
// statements: the shape a MERGE pattern must have, the operators of SET items, and the refusal
// of aggregates in the WHERE of their MATCH parts.
#pragma once

#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/planner/plan.h"
#include "error.h"

namespace tessaryn::cypher {

// A MERGE pattern is one node, or node, relationship, node with a fixed length: the Merge
// operators read no more than that.
Result<void> check_merge_shape(const Pattern& pattern);
// After input rows, the relationship form of MERGE (of a checked shape) finds both of its ends
// by their variables: refuses an end without one.
Result<void> check_merge_ends_named(const Pattern& pattern);

// One operator per SET item, in item order, each over the plan so far.
PlanOp plan_set_items(PlanOp plan, const std::vector<SetItem>& items);

// Refuses an aggregate call anywhere in a WHERE; it would be evaluated per row.
Result<void> check_where_has_no_aggregate(const Expr& where);

}  // namespace tessaryn::cypher
