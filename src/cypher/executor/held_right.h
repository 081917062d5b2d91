// The right side of a join that crosses (its right side reads no name of the left rows), read
// once and held, its rows found again for each left row by the value of one equality key: a hash
// join that keeps the cross product's order. A left row tests only the held rows whose key may
// equal its value, in the order the right side gave them. The rows are held compactly
// (`HeldRows`): a right side of many nodes costs a few cells per row, not a `Row` per row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/executor/held_rows.h"
#include "cypher/param_map.h"
#include "cypher/planner/plan.h"
#include "cypher/runtime/row.h"
#include "storage/sqlite.h"

namespace tessaryn::cypher {

class HeldRight {
 public:
  // The equality of a property of the right side's first scanned node against a value read from
  // the left row alone, one conjunct of the join's test.
  struct Key {
    std::string column;  // "variable.property", as the right rows hold it
    const Expr* value;
  };

  // The key of `test` over right side `right` for left rows read as `left`: its first conjunct
  // that is an equality (not an `IN` test) of a property of the node `right` scans first against
  // a value that reads only columns `left` holds. None when no conjunct is one.
  static std::optional<Key> key_of(const Expr& test, const PlanOp& right, const RowLookup& left);

  // The scan the plan of a pattern starts from, below its hops, paths and own tests; null where
  // it starts otherwise.
  static const ScanOp* start_scan(const PlanOp& pattern);

  // Holds `rows`, grouped by the key's value where there is one.
  HeldRight(HeldRows rows, std::optional<Key> key);

  const HeldRows& rows() const { return rows_; }

  // Into `out`, ascending, the indices of the held rows whose key may equal its value on `left`:
  // those of its group, and every row whose value is of a kind not grouped (a temporal value, an
  // entity) or that does not hold the key's column. False when every row must be tested: there is
  // no key, its value fails (each row's test then meets the failure as the cross product's
  // would) or is of a kind not grouped.
  bool candidates(const RowLookup& left, sqlite::Connection& conn, const Params* params,
                  std::vector<std::size_t>& out) const;

  // The same for rows as they are read, before they are held: what a left row's key value
  // decides (`choose`), then whether it chooses right row `row` (`chooses`).
  struct Choice {
    enum class Of : std::uint8_t { Every, None, Group } of = Of::Every;
    std::uint64_t hash = 0;
  };
  static Choice choose(const std::optional<Key>& key, const RowLookup& left,
                       sqlite::Connection& conn, const Params* params);
  static bool chooses(const Key& key, const Choice& choice, const RowLookup& row);

 private:
  HeldRows rows_;
  std::optional<Key> key_;
  std::vector<std::pair<std::uint64_t, std::size_t>> groups_;  // (hash, index), sorted
  std::vector<std::uint32_t> ungrouped_;                       // ascending
};

}  // namespace tessaryn::cypher
