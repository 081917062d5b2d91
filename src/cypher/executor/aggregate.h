// Grouping and aggregation: the Aggregate operator, the same grouping over rows or slot records
// already at hand, and the aggregate functions over one group.
//
// Rows group by their key lists under structural equality (1 and 1.0 apart, Null with Null), in
// first-seen order. Each key is stored under `group_key_column` (a bare variable v also carries
// the "v." columns of the group's first row), each aggregate under its column of
// `aggregate_columns`; the projection above reads them back by those names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cypher/executor/key_hashes.h"
#include "cypher/planner/plan.h"
#include "cypher/record_v2.h"
#include "cypher/runtime/context.h"
#include "cypher/runtime/row.h"
#include "error.h"
#include "hash_keys.h"
#include "storage/sqlite.h"

namespace tessaryn::cypher {

class Accumulator;

// What a sort of an Aggregate's output keeps when it orders by one count alone: the first `keep`
// groups of the order by the count of `aggregate` (an index into the aggregates), ties in the
// order the groups opened, as the stable sort leaves them.
struct TopCounts {
  std::size_t aggregate = 0;
  bool descending = false;
  std::uint64_t keep = 0;
};

// The TopCounts of a sort by `items` that keeps its first `keep` records over `op`'s output: when
// it sorts by one variable that names a count of `op` and no key. None otherwise.
std::optional<TopCounts> top_counts_of(const AggregateOp& op, std::span<const SortItem> items,
                                       std::optional<std::uint64_t> keep);

// A hash of a list of values under keys drawn afresh for each hasher; long values as
// `KeyHashes` feeds them.
class ValueListHasher {
 public:
  ValueListHasher() : keys_(take_thread_hash_keys()) {}
  std::uint64_t operator()(std::span<const Value> values) {
    Hasher h(keys_.k0, keys_.k1);
    h.write_u64(values.size());
    for (const Value& v : values) long_values_.feed(v, h);
    return h.finish();
  }

 private:
  HashKeys keys_;
  KeyHashes long_values_;
};

// Grouping as the input arrives, for every form of the Aggregate operator: each group keeps its
// key values, the companion columns of a bare-variable key from its first row, and one
// accumulator per aggregate holding what its function needs (a count, a total, the best value,
// the collected or distinct values, the numbers of a percentile), never the input rows. Borrows
// the keys and aggregates, which outlive it.
class Grouper {
 public:
  using Companions = std::vector<std::vector<std::pair<std::string, Value>>>;
  // Called once per group in first-seen order with its keys, companions (per key) and aggregate
  // values, all the callee's to take.
  using GroupCallback = std::function<void(std::vector<Value>& keys, Companions& companions,
                                           std::vector<Value>& values)>;

  Grouper(sqlite::Connection& conn, std::span<const Expr> group_keys,
          std::span<const AggregateItem> aggregates);
  ~Grouper();
  Grouper(const Grouper&) = delete;
  Grouper& operator=(const Grouper&) = delete;

  // Adds one input row to its group. A key that fails to evaluate fails the call with its error.
  Result<void> add(const RowLookup& row);
  // Adds `rows` input rows whose keys are `keys` (moved from when they open a group), when every
  // aggregate is a count of rows that needs no argument value (count(*), or count(v) of a
  // variable bound in each of them), there are keys and none is a bare variable. A grouper fed
  // this way keeps only each group's keys and count, in flat arrays; `add` is not called on it.
  void add_counted(std::span<Value> keys, std::int64_t rows);
  // Room for `groups` groups of `add_counted` in all.
  void reserve_counted(std::size_t groups);
  // Before `finish`: of the groups of `add_counted`, only those `top` keeps are handed on, in
  // their order. Groups added by `add` are all handed on.
  void keep_top_counts(const TopCounts& top);
  std::size_t group_count() const;
  // Computes every group's aggregates and hands each group on; the first failing aggregate
  // (groups in order, then aggregates in order) ends the call with its error.
  Result<void> finish(const GroupCallback& emit);

 private:
  struct Group;
  Group& open_group(std::vector<Value> keys, const RowLookup* first);

  sqlite::Connection& conn_;
  std::span<const Expr> group_keys_;
  std::span<const AggregateItem> aggregates_;
  std::vector<std::string> key_prefixes_;  // "v." for a bare variable v, else empty
  // The group of `keys` under `hash`, else none: the index where it would go.
  std::optional<std::size_t> find_group(std::uint64_t hash, std::span<const Value> keys,
                                        std::size_t& at) const;
  void index_group(std::size_t at, std::uint64_t hash);
  void grow_index(std::size_t groups);

  std::vector<Group> groups_;
  // The groups of `add_counted`: each one's keys (group_keys_.size() per group) and rows.
  std::vector<Value> counted_keys_;
  std::vector<std::int64_t> counted_rows_;
  // Open addressing over the groups: each entry holds a group's key hash and its index + 1 (0 is
  // an empty entry); a power of two in size, at most half full.
  struct IndexEntry {
    std::uint64_t hash = 0;
    std::size_t group = 0;
  };
  std::vector<IndexEntry> index_;
  std::vector<Value> key_;
  ValueListHasher hasher_;
};

// The output rows of a grouper: keys under `group_key_column` (each followed by its companion
// columns), then each aggregate under its column of `aggregate_columns`.
Result<std::vector<Row>> finish_group_rows(Grouper& grouper, std::span<const Expr> group_keys,
                                           std::span<const AggregateItem> aggregates);
// The same as slot records of `output_layout`, which start all Null and take every value whose
// name the layout has a slot for.
Result<std::vector<SlotRecord>> finish_group_records(Grouper& grouper,
                                                     const SlotLayout& output_layout,
                                                     std::span<const Expr> group_keys,
                                                     std::span<const AggregateItem> aggregates);

// Groups the rows of a hop from every node, `MATCH (a)-[:T]->(b)` with each key a property of b
// and every aggregate a count of rows, without making them: each b's rows are counted from the
// type's adjacency set at b, and each b is read once, for its keyed properties only. The groups
// come in the order the rows would bring them. False, with nothing added, for any other plan and
// while the statement's own adjacency changes are not stored yet: the grouper then takes the
// rows.
Result<bool> group_counted_hops(sqlite::Connection& conn, const AggregateOp& op, Grouper& grouper);

// One output row per group: without keys exactly one, also over no rows. The first key that fails
// to evaluate (rows in order) fails the whole call with its error, and so does the first failing
// aggregate (groups in order, then aggregates in order). In a sub-plan the keys and aggregates
// read `outer`, the row it runs for, behind each row's own columns.
Result<std::vector<Row>> aggregate_rows(sqlite::Connection& conn, std::span<const Row> rows,
                                        std::span<const Expr> group_keys,
                                        std::span<const AggregateItem> aggregates,
                                        const RowLookup* outer = nullptr);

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

// One aggregate over the rows of one group, in their order. Arguments are evaluated with the
// parameters of the running statement. count never fails on its argument (outside DISTINCT);
// every other function returns the first evaluation error.
Result<Value> compute_aggregate(const AggregateItem& item, std::span<const RowLookup* const> rows,
                                sqlite::Connection& conn);

}  // namespace tessaryn::cypher
