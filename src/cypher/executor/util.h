// The executor's total order on values (`compare_values`), sorting rows by ORDER BY items, and
// the removal of duplicate rows for DISTINCT and UNION.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/executor/key_hashes.h"
#include "cypher/planner/plan.h"
#include "cypher/runtime/context.h"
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
// fails the sort with its own error. keys[i * items.size() + j] is item j of row i. In a sub-plan
// the items read `outer`, the row it runs for, behind each row's own columns.
Result<std::vector<Value>> evaluate_sort_keys(std::span<const SortItem> items,
                                              std::span<const Row> rows, sqlite::Connection& conn,
                                              const RowLookup* outer = nullptr);
// The order in which to emit the rows: a stable sort of their key lists, position by position,
// each ascending or descending by its item, the first unequal position deciding. It terminates
// and yields every index once whatever the comparisons answer.
std::vector<std::size_t> sorted_order(std::span<const SortItem> items, std::span<const Value> keys,
                                      std::size_t row_count);

// The items taken in arrival order, each with its sort keys, handed back ordered by the sort
// items (equal keys in arrival order). With `keep`, only the first `keep` of that order come
// back, and at most about 2 * keep + 16 items are held at any time: they are cut back to the best
// `keep` now and then, and since the sort is stable and kept items always arrived earlier, the
// answer is the stable sort's prefix.
template <class Item>
class SortedPrefix {
 public:
  SortedPrefix(std::span<const SortItem> items, std::optional<std::uint64_t> keep)
      : items_(items),
        keep_(keep),
        bound_(keep && *keep < std::numeric_limits<std::size_t>::max() / 2
                   ? static_cast<std::size_t>(2 * *keep + 16)
                   : 0) {}

  // The keys of the next item, one per sort item, are appended here before `add` takes it.
  std::vector<Value>& keys() { return keys_; }
  void add(Item item) {
    // Once `keep` items are kept, an item that does not come before the last of them never will
    // be kept: they all arrived earlier and none comes after it.
    if (!last_kept_.empty() && !before_last_kept(held_.size())) {
      keys_.resize(held_.size() * items_.size());
      return;
    }
    held_.push_back(std::move(item));
    if (bound_ != 0 && held_.size() >= bound_) cut(static_cast<std::size_t>(*keep_));
  }
  // The first `keep` items of the order, or all of them.
  std::vector<Item> take() && {
    cut(keep_ ? static_cast<std::size_t>(std::min<std::uint64_t>(*keep_, held_.size()))
              : held_.size());
    keys_ = {};
    return std::move(held_);
  }

 private:
  void cut(std::size_t to) {
    const std::size_t width = items_.size();
    const std::vector<std::size_t> order = sorted_order(items_, keys_, held_.size());
    const std::size_t n = std::min(to, order.size());
    std::vector<Item> kept;
    std::vector<Value> kept_keys;
    kept.reserve(n);
    kept_keys.reserve(n * width);
    for (std::size_t i = 0; i < n; ++i) {
      kept.push_back(std::move(held_[order[i]]));
      for (std::size_t j = 0; j < width; ++j) {
        kept_keys.push_back(std::move(keys_[order[i] * width + j]));
      }
    }
    held_ = std::move(kept);
    keys_ = std::move(kept_keys);
    if (keep_ && n == *keep_ && n != 0) {
      last_kept_.assign(keys_.end() - static_cast<std::ptrdiff_t>(width), keys_.end());
    }
  }
  // Whether the keys of item `at` order strictly before those of the last kept item.
  bool before_last_kept(std::size_t at) const {
    const std::size_t width = items_.size();
    for (std::size_t k = 0; k < width; ++k) {
      const auto c = compare_values(keys_[at * width + k], last_kept_[k]);
      if (c != 0) return items_[k].descending ? c > 0 : c < 0;
    }
    return false;
  }

  std::span<const SortItem> items_;
  std::optional<std::uint64_t> keep_;
  std::size_t bound_;
  std::vector<Item> held_;
  std::vector<Value> keys_;
  std::vector<Value>
      last_kept_;  // the keys of the last of `keep` kept items, once there are so many
};

// The rows ordered by the items, rows that compare equal in input order; `outer` as for
// evaluate_sort_keys.
Result<std::vector<Row>> sort_rows(sqlite::Connection& conn, std::span<const SortItem> items,
                                   std::vector<Row> rows, const RowLookup* outer = nullptr);

// DISTINCT's removal in place: keeps the first of every group of equal rows, in order. Rows are
// equal when they hold the same column names with structurally equal values (`Value ==`: 1 and
// 1.0 differ), whatever the column order.
void distinct_rows(std::vector<Row>& rows);

// Which rows count as equal: DISTINCT's rule, or UNION's (`rows_equal`).
enum class RowEquality : std::uint8_t { Distinct, Union };

// The first of every group of equal rows, kept as the rows arrive, in order.
class DistinctRows {
 public:
  explicit DistinctRows(RowEquality equality);
  // Keeps the row unless an equal row was kept before: the kept row, valid until the next `add`,
  // or null for a row equal to one kept before.
  const Row* add(Row row);
  // The kept rows, in arrival order.
  std::vector<Row> take();

 private:
  bool skip_score_;
  KeyHashes long_values_;
  std::unordered_multimap<std::uint64_t, std::size_t> by_hash_;
  std::vector<Row> rows_;
};

// UNION's equality: as DISTINCT's, but columns whose name ends in ".__fts_score" take no part.
bool rows_equal(const Row& a, const Row& b);
// Keeps the first of every group of rows equal under `rows_equal`, in order.
void dedup_rows(std::vector<Row>& rows);

}  // namespace tessaryn::cypher
