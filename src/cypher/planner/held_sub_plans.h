// The sub-plans of a plan's pattern expressions (pattern predicates, EXISTS over patterns or a
// subquery, pattern comprehensions), planned once with the statement and held by the expression
// where its operator evaluates it: the runs evaluate the held plan on every row, and EXPLAIN
// prints it, so the two read one plan.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/planner/helpers.h"
#include "cypher/planner/plan.h"
#include "error.h"
#include "storage/sqlite.h"

namespace tessaryn::cypher {

// A pattern expression's sub-plan, planned for the rows of `outer`'s names (those the rows of
// the operator that evaluates it hold, with the outer row's of a plan run per row, and the names
// of the list comprehensions and quantifiers around it). A sub-plan that cannot be planned holds
// the error, which its evaluation reports, as a failure of that expression alone.
struct HeldSubPlan {
  std::string_view kind;  // "pattern predicate", "EXISTS", "EXISTS subquery", ...
  ScopeSet outer;
  Result<PlanOp> plan;
};

// A pattern expression and the names that the expression around it binds besides the row's:
// the variables of the list comprehensions and quantifiers it sits in, and of the pattern
// comprehension whose value it is part of.
struct PatternExprAt {
  const Expr* expr;
  std::vector<std::string> scoped;
};

// The pattern expressions inside `root`, outermost first; those inside another's pattern or
// WHERE belong to its sub-plan, which holds them.
void find_pattern_exprs(const Expr& root, std::vector<PatternExprAt>& out);

// The expressions of `op` evaluated on its input rows or, for a leaf, on the outer row with what
// the leaf binds, or for OPTIONAL MATCH's predicate on the joined rows.
std::vector<const Expr*> evaluated_exprs(const PlanOp& op);

// The held sub-plan of a pattern expression, or null (not a pattern expression, or one at a
// place no operator's expressions reach, which its evaluation plans itself).
const HeldSubPlan* held_sub_plan(const Expr& e);

// The last step of planning: plans the sub-plan of each pattern expression `root`'s operators
// evaluate, for the names their rows hold (`row_names`), and holds it on the expression; the
// sub-plans' own pattern expressions likewise. `outer`: the names of the outer row `root` runs
// for (a subquery's), else null.
void hold_sub_plans(sqlite::Connection& conn, PlanOp& root, const ScopeSet* outer);

// The sub-plans of pattern expressions planned on this thread so far, with the statement or, at
// a place `hold_sub_plans` does not reach, by the evaluation: what tests read to learn that a run
// plans nothing.
std::uint64_t sub_plans_planned();
// Counts one planning (the evaluator's own).
void count_sub_plan_planned();

}  // namespace tessaryn::cypher
