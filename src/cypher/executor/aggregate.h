// Grouping and aggregation: the Aggregate operator, the same grouping over rows or slot records
// already at hand, and the aggregate functions over one group.
//
// Rows group by their key lists under structural equality (1 and 1.0 apart, Null with Null), in
// first-seen order. Each key is stored under its expression's text (a bare variable v also
// carries the "v." columns of the group's first row), each aggregate under
// `aggregate_column_name`; the projection above reads them back by those names.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "cypher/executor/context.h"
#include "cypher/executor/row.h"
#include "cypher/planner/plan.h"
#include "cypher/record_v2.h"
#include "error.h"
#include "storage/sqlite.h"

namespace tessaryn::cypher {

// The Aggregate operator: runs its input, then `aggregate_rows` over it.
Result<std::vector<Row>> execute_aggregate(sqlite::Connection& conn, const AggregateOp& op,
                                           ExecutionContext& ctx);

// One output row per group: without keys exactly one, also over no rows. The first key that fails
// to evaluate (rows in order) fails the whole call with its error, and so does the first failing
// aggregate (groups in order, then aggregates in order).
Result<std::vector<Row>> aggregate_rows(sqlite::Connection& conn, std::span<const Row> rows,
                                        std::span<const Expr> group_keys,
                                        std::span<const AggregateItem> aggregates);

// The same grouping over slot records: each output record starts all Null and takes every key,
// companion column and aggregate whose name the output layout has a slot for (an aggregate
// without one is still computed, and its error still counts).
Result<std::vector<SlotRecord>> aggregate_slot_records(sqlite::Connection& conn,
                                                       const SlotLayout& input_layout,
                                                       std::span<const SlotRecord> records,
                                                       const SlotLayout& output_layout,
                                                       std::span<const Expr> group_keys,
                                                       std::span<const AggregateItem> aggregates);

// `n` copies of `value`.
std::vector<Value> repeat_value(const Value& value, std::size_t n);

// The column of an aggregate: its alias, else the call as written, else the call rendered from
// its name (or its kind's name) and first argument.
std::string aggregate_column_name(const AggregateItem& item);

// One aggregate over the rows of one group, in their order. Arguments are evaluated with the
// parameters of the running statement. count never fails on its argument (outside DISTINCT);
// every other function returns the first evaluation error.
Result<Value> compute_aggregate(const AggregateItem& item, std::span<const RowLookup* const> rows,
                                sqlite::Connection& conn);

}  // namespace tessaryn::cypher
