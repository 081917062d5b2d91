// What the evaluator plans while it runs: the statement of an EXISTS subquery, and the patterns
// of a pattern predicate or pattern comprehension.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/planner/bound_start.h"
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

// The plan of a pattern predicate or of EXISTS over patterns, with its WHERE (`where`, or null),
// run per row that binds the names `outer` accepts: its patterns started from the nodes those
// rows bind (`start_from_bound_nodes`), read only for whether a row agrees with the outer one.
Result<PlanOp> plan_pattern_predicate(sqlite::Connection& conn, std::span<const Pattern> patterns,
                                      const Expr* where, const OuterBinds& outer);
// The plan of a pattern comprehension's pattern (named `path_variable`, if any) and WHERE, run
// per row as `plan_pattern_predicate`'s is.
Result<PlanOp> plan_pattern_comprehension(sqlite::Connection& conn,
                                          const std::optional<std::string>& path_variable,
                                          const Pattern& pattern, const Expr* where,
                                          const OuterBinds& outer);

}  // namespace tessaryn::cypher
