// Running a sub-plan for one outer row (`execute_correlated`), and the joins whose right side runs
// that way once per left row: CorrelatedJoin and LeftOuterJoin (OPTIONAL MATCH).
//
// The outer row holds what the surrounding query has bound. A node variable it binds is checked
// with one read of that node instead of being searched for by a scan or an index, a bound target
// or relationship restricts an expansion, and filters see the outer columns. The result rows hold
// the columns that the sub-plan binds, not the outer row's; the joins put the two together.
#pragma once

#include <string_view>
#include <vector>

#include "cypher/planner/plan.h"
#include "cypher/runtime/context.h"
#include "cypher/runtime/row.h"
#include "error.h"
#include "storage/sqlite.h"

namespace tessaryn::cypher {

// One row read through another: `front`'s columns, then those of `back` whose names `front`
// lacks (`front` wins a shared name). Borrows both; nothing is copied.
class OverlayRow final : public RowLookup {
 public:
  OverlayRow(const RowLookup& front, const RowLookup& back) : front_(front), back_(back) {}

  const Value* get(std::string_view name) const override {
    const Value* value = front_.get(name);
    return value != nullptr ? value : back_.get(name);
  }
  void for_each(ColumnCallback callback) const override;

 private:
  const RowLookup& front_;
  const RowLookup& back_;
};

// Runs `op` for the outer row, which it only reads. Every read operator with an input runs its
// input (each branch, each side) the same way; SingleRow, EmptyRow and the write and index
// operators run as the row executor runs them.
Result<std::vector<Row>> execute_correlated(sqlite::Connection& conn, const PlanOp& op,
                                            const RowLookup& outer, ExecutionContext& ctx);

// The Expand case of `execute_correlated`: a relationship or a variable-length list that the
// outer row binds is checked instead of searched for, a target it binds (else one the input row
// binds) restricts the expansion, and a target or relationship it binds to Null matches nothing.
Result<std::vector<Row>> execute_correlated_expand(sqlite::Connection& conn, const ExpandOp& op,
                                                   const RowLookup& outer, ExecutionContext& ctx);

// Each left row joined to every row its right side yields when run with that left row as the
// outer row; the left row's value wins a shared name. With `check_rel_uniqueness`, a joined row
// that binds one relationship twice is dropped.
Result<std::vector<Row>> execute_correlated_join(sqlite::Connection& conn,
                                                 const CorrelatedJoinOp& op, ExecutionContext& ctx);

// The rows of a Filter with `predicate` over the correlated join: the same rows, in the same
// order, with the same first error, but a joined row the predicate drops is never built and a
// label scan on the right side is read a part at a time, so what is held stays within the rows
// kept.
Result<std::vector<Row>> execute_filtered_correlated_join(sqlite::Connection& conn,
                                                          const CorrelatedJoinOp& op,
                                                          const Expr& predicate,
                                                          ExecutionContext& ctx);

// As the correlated join, keeping only joined rows for which the predicate is true; a left row
// that keeps none stays once, its optional variables (and their .__id, .__labels, .__src,
// .__dst and .__type columns) set to Null.
Result<std::vector<Row>> execute_left_outer_join(sqlite::Connection& conn,
                                                 const LeftOuterJoinOp& op, ExecutionContext& ctx);

}  // namespace tessaryn::cypher
