// What the evaluator plans while it runs: the statement of an EXISTS subquery, and the patterns
// of a pattern predicate or pattern comprehension.
#pragma once

#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/planner/helpers.h"
#include "cypher/planner/plan.h"
#include "error.h"
#include "storage/sqlite.h"

namespace tessaryn::cypher {

// Plans the body of an EXISTS subquery, with the plan-wide rewrites; it may read the names in
// `outer`, those of the row it runs for.
Result<PlanOp> plan_subquery(sqlite::Connection& conn, const Statement& statement,
                             const ScopeSet& outer);

// Plans the patterns of one pattern predicate or pattern comprehension (no patterns: EmptyRow).
Result<PlanOp> plan_match_patterns(sqlite::Connection& conn, const std::vector<Pattern>& patterns);

}  // namespace tessaryn::cypher
