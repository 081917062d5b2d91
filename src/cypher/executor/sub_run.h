// The sub-runs behind the evaluator's pattern expressions: a pattern predicate or EXISTS over
// patterns, an EXISTS subquery and a pattern comprehension, each a sub-plan run through the
// correlated executor with the current row as its outer row.
//
// A sub-run has a context of its own with the defaults: no row limit, a traversal work budget
// of its own, no depth check; the statement's parameters and regex cache stay in force. A
// sub-plan never writes (the parser refuses updating clauses inside these expressions).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cypher/executor/correlated_probe.h"
#include "cypher/planner/plan.h"
#include "cypher/runtime/row.h"
#include "error.h"
#include "function_ref.h"
#include "storage/sqlite.h"
#include "types.h"

namespace tessaryn::cypher {

// The variables of the current row that a pattern predicate's rows must agree with: every
// column whose name holds no ".", with its value.
using BindingList = std::vector<std::pair<std::string, Value>>;

// Whether the plan yields, for the outer row, a row that agrees with every binding: a binding
// the row has no column for is ignored, any other must be equal to the column (`Value ==`, so
// 1 and 1.0 disagree); a binding that holds a node agrees with a column holding its id. The run
// stops at the first such row: what it would meet after it, a failure too, is never met.
// `probes`, in each of these: where the probes of the plan's label scans are kept across its runs
// for the rows of one statement run (null: the run reads its scans).
Result<bool> execute_pattern_predicate(sqlite::Connection& conn, const PlanOp& plan,
                                       const RowLookup& outer, const BindingList& bindings,
                                       Probes* probes = nullptr);

// Whether the plan yields any row for the outer row. The run stops at the first row.
Result<bool> execute_exists_subquery(sqlite::Connection& conn, const PlanOp& plan,
                                     const RowLookup& outer, Probes* probes = nullptr);

// Hands `each` every row the plan yields for the outer row, in order, as the rows are made: no
// more than one row is held at a time where the plan lets its rows be pulled. The first failure
// of `each` is kept while the rest of the rows are pulled (and not handed on), so that a failure
// of the plan is reported first, as when the plan ran whole before any row was used.
Result<void> execute_pattern_comprehension(sqlite::Connection& conn, const PlanOp& plan,
                                           const RowLookup& outer, Probes* probes,
                                           FunctionRef<Result<void>(const Row&)> each);

}  // namespace tessaryn::cypher
