// Expressions answered by running a small sub-plan for the current row: pattern predicates and
// EXISTS { pattern } (a Bool), EXISTS { subquery } (a Bool) and pattern comprehensions (a List).
// Expression evaluation calls them; the executor, which alone plans and runs sub-plans, defines
// them (executor/pattern_expr.cpp).
#pragma once

#include <optional>
#include <span>
#include <string>

#include "cypher/ast/ast.h"
#include "cypher/runtime/row.h"
#include "error.h"
#include "storage/sqlite.h"
#include "types.h"

namespace tessaryn::cypher {

// Each runs `held`, the sub-plan the planner made for the expression with the statement (see
// cypher/planner/held_sub_plans.h); an expression that holds none (null), at a place the planner
// does not reach, is planned at each call for the names of the row.

// Whether the patterns, run for the row, match in agreement with its variables; the WHERE (may
// be null) sees the row's columns behind the pattern's.
Result<Value> eval_pattern_predicate(const HeldSubPlan* held, std::span<const Pattern> patterns,
                                     const Expr* where, const RowLookup& row,
                                     sqlite::Connection& conn);

// Whether the subquery yields a row for the current row.
Result<Value> eval_exists_subquery(const HeldSubPlan* held, const Statement& statement,
                                   const RowLookup& row, sqlite::Connection& conn);

// The map expression evaluated once per match of the pattern run for the row, over the match's
// columns in front of the row's; `where` may be null. Always a List.
Result<Value> eval_pattern_comprehension(const HeldSubPlan* held,
                                         const std::optional<std::string>& path_variable,
                                         const Pattern& pattern, const Expr* where,
                                         const Expr& map_expr, const RowLookup& row,
                                         sqlite::Connection& conn, const Params* params);

}  // namespace tessaryn::cypher
