// The executor's total order on values (`compare_values`), sorting rows by ORDER BY items, and
// the removal of duplicate rows for DISTINCT and UNION.
#pragma once

#include <compare>
#include <span>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/executor/context.h"
#include "cypher/planner/plan.h"
#include "error.h"
#include "storage/sqlite.h"
#include "types.h"

namespace tessaryn::cypher {

// ORDER BY's order, which always answers, also across kinds: maps, nodes, relationships, lists,
// paths, texts, booleans, then numbers and temporal values, then Null. Within a kind: false
// before true; numbers by value (an integer as the nearest double against a float; NaN after
// every number); texts by unsigned bytes; lists element by element, a prefix first; temporal
// values by time (Time and DateTime by their UTC instant); durations field by field. Any other
// pair, such as two nodes, or a number and a date, is equivalent: this order is not transitive
// across numbers and temporal values.
std::weak_ordering compare_values(const Value& a, const Value& b);

// The ORDER BY key of each row: every item evaluated once per row; the first failing evaluation
// fails the sort with its own error. keys[i * items.size() + j] is item j of row i.
Result<std::vector<Value>> evaluate_sort_keys(std::span<const SortItem> items,
                                              std::span<const Row> rows, sqlite::Connection& conn);
// The order in which to emit the rows: a stable sort of their key lists, position by position,
// each ascending or descending by its item, the first unequal position deciding. It terminates
// and yields every index once whatever the comparisons answer.
std::vector<std::size_t> sorted_order(std::span<const SortItem> items, std::span<const Value> keys,
                                      std::size_t row_count);

// The rows ordered by the items, rows that compare equal in input order.
Result<std::vector<Row>> sort_rows(sqlite::Connection& conn, std::span<const SortItem> items,
                                   std::vector<Row> rows);
// The Sort operator: `sort_rows` over its input.
Result<std::vector<Row>> execute_sort(sqlite::Connection& conn, const SortOp& op,
                                      ExecutionContext& ctx);
// The Distinct operator: the first of every group of equal rows, in input order. Rows are
// equal when they hold the same column names with structurally equal values (`Value ==`: 1 and
// 1.0 differ), whatever the column order.
Result<std::vector<Row>> execute_distinct(sqlite::Connection& conn, const DistinctOp& op,
                                          ExecutionContext& ctx);

// DISTINCT's removal in place: keeps the first of every group of equal rows, in order.
void distinct_rows(std::vector<Row>& rows);

// UNION's equality: as DISTINCT's, but columns whose name ends in ".__fts_score" take no part.
bool rows_equal(const Row& a, const Row& b);
// Keeps the first of every group of rows equal under `rows_equal`, in order.
void dedup_rows(std::vector<Row>& rows);

}  // namespace tessaryn::cypher
