// The slot pipeline: a plan run as a tree of pull iterators over `SlotRecord`s. Scan reads its
// label a part at a time as it is pulled, IndexLookup its nodes when the tree is built; the
// operators without an iterator of their own run whole in the row executor then too, except the
// cross products and the correlated joins, which its chain makes a row at a time as they are
// pulled. Everything above them streams one record at a time, except Sort, Distinct and
// Aggregate, which read their whole input on the first pull. A Filter has its conjuncts tested
// below it too, where the variables they read are bound (`PushedConjuncts`).
//
// Iterators borrow the plan's expressions: the plan outlives the run. No iterator counts rows
// against the context's row limit; plans this pipeline accepts return any number of rows.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "cypher/executor/aggregate.h"
#include "cypher/executor/row_iter.h"
#include "cypher/planner/plan.h"
#include "cypher/record_v2.h"
#include "cypher/runtime/context.h"
#include "cypher/runtime/row.h"
#include "error.h"
#include "storage/sqlite.h"

namespace tessaryn::cypher {

// One iterator of the pipeline. Each owns its input iterator, and destroying it destroys that.
class SlotIter {
 public:
  virtual ~SlotIter() = default;
  // The next record (the caller's), none at the end, or an error; after an error the iterator is
  // not used again.
  virtual Result<std::optional<SlotRecord>> next() = 0;
  // The layout of every record `next` returns, for as long as the iterator lives.
  virtual const SlotLayout& layout() const = 0;

  // A record the iterator keeps and lends out in place of `next`'s, valid until the next call.
  // The slots before `kept` hold the same values for many records in a row and must be left as
  // they are; the borrower may move values out of the others, which the iterator writes afresh
  // for each record.
  struct Lent {
    SlotRecord* record = nullptr;
    std::size_t kept = 0;
  };
  // Whether `lend` may be called instead of `next`; an iterator is pulled one way only.
  virtual bool lends() const { return false; }
  // The next record lent, or none at the end; only for an iterator that `lends`.
  virtual Result<std::optional<Lent>> lend();
};

using SlotIterPtr = std::unique_ptr<SlotIter>;

// An iterator's pull of its input. Pulls recurse once per level of the tree, so each stops with
// the plan-depth error when the thread's stack runs low.
Result<std::optional<SlotRecord>> pull_slot(SlotIter& input);
// The same for a record lent by an input that `lends`.
Result<std::optional<SlotIter::Lent>> pull_lent_slot(SlotIter& input);

// A layout an iterator keeps for as long as it lives: its own, or one that a slot program, which
// outlives the run, holds.
class HeldLayout {
 public:
  HeldLayout(SlotLayout own) : own_(std::move(own)) {}  // NOLINT(google-explicit-constructor)
  static HeldLayout borrowed(const SlotLayout& layout) { return HeldLayout(&layout); }

  const SlotLayout& get() const { return borrowed_ != nullptr ? *borrowed_ : *own_; }

 private:
  explicit HeldLayout(const SlotLayout* borrowed) : borrowed_(borrowed) {}
  std::optional<SlotLayout> own_;
  const SlotLayout* borrowed_ = nullptr;
};

// The items of a Project as the pipeline runs them, worked out once for the layouts of its input
// and output: each item's output slot and where its value comes from. Borrows the items.
class SlotProjection {
 public:
  SlotProjection(std::span<const ReturnItem> items, const SlotLayout& in, const SlotLayout& out);

  enum class Source : std::uint8_t { Evaluate, Copy, Literal };
  struct Item {
    const Expr* expr = nullptr;
    SlotId out = 0;
    Source source = Source::Evaluate;
    SlotId slot = 0;                // Copy: the input's slot
    std::optional<SlotId> deleted;  // v.p: the input's "v.__deleted"
    Value literal;
    bool last_read = false;  // Copy: nothing reads the slot after this item, so it may move
    // Copy of v.p's column: the input's "v" and the columns that bind v as an entity
    // ("v.__id", "v.__src", "v.__type"). A Null copied there may stand for a value without
    // members, whose read the evaluator reports.
    std::optional<SlotId> owner;
    std::optional<SlotId> identity[3];
  };
  // Whether the item's copied Null must be evaluated instead: the owner is a value that has no
  // members and no column binds it as an entity.
  static bool owner_lacks_members(const Item& item, const SlotRecord& in);
  const std::vector<Item>& items() const { return items_; }

 private:
  void mark_last_reads(std::size_t in_width);

  std::vector<Item> items_;
};

// What every run of a supported plan in the pipeline computes alike from the plan alone: its
// property accesses, each operator's layout, each node source's seeder and each projection's
// items. Made once with a plan
// that is kept for many runs, and read-only after. Operators are known by address: the plan must
// stay where it was when the program was made, and outlive it.
class SlotProgram {
 public:
  explicit SlotProgram(const PlanOp& root);

  const PropertyAccessMap& accesses() const { return accesses_; }
  // The layout `build_slot_layout` gives the operator, or null for one not of the plan.
  const SlotLayout* layout(const PlanOp& op) const;
  // The seeder of a Scan or IndexLookup of the plan, or null.
  const NodeSlotSeeder* seeder(const PlanOp& op) const;
  // The items of a Project of the plan over its input's layout, or null.
  const SlotProjection* projection(const PlanOp& op) const;

 private:
  PropertyAccessMap accesses_;
  SlotLayoutMap layouts_;
  std::unordered_map<const PlanOp*, NodeSlotSeeder> seeders_;
  std::unordered_map<const PlanOp*, SlotProjection> projections_;
};

// The iterator tree of a plan that `is_slot_supported` accepts, with the layouts
// `build_slot_layout` gives (taken from `program` when given, which must be the plan's own).
// Operators the row executor runs, and IndexLookup's reads, happen here, before the first pull.
// An operator without an iterator is a broken invariant.
Result<SlotIterPtr> build_slot_iter(sqlite::Connection& conn, const PlanOp& op,
                                    ExecutionContext& ctx, const PropertyAccessMap& accesses,
                                    const SlotProgram* program = nullptr);

// Every record as a `Row` of the iterator's layout, or the first error (no rows then).
Result<std::vector<Row>> drain_slot_iter(SlotIter& iter);

// The whole run of a supported plan: accesses collected (or taken from the plan's own
// `program`), tree built, drained.
Result<std::vector<Row>> run_slot_pipeline(sqlite::Connection& conn, const PlanOp& plan,
                                           ExecutionContext& ctx,
                                           const SlotProgram* program = nullptr);

// ---- the iterators, as `build_slot_iter` makes them

// One empty record, then the end.
SlotIterPtr make_single_row_slot_iter();
// The records in order.
SlotIterPtr make_materialized_slot_iter(HeldLayout layout, std::vector<SlotRecord> records);
// The rows in order, each converted into the layout when it is pulled; the property columns of
// `accesses` that a row lacks are taken from their variable's value (`MemberColumns`).
SlotIterPtr make_row_exec_slot_iter(SlotLayout layout, std::vector<Row> rows,
                                    const PropertyAccessMap& accesses);
// The same for rows pulled from a chain of the row executor as the records are pulled.
SlotIterPtr make_row_exec_slot_iter(SlotLayout layout, RowIterPtr rows,
                                    const PropertyAccessMap& accesses);
// Every record expanded as the row executor's streaming expansion does, one input record at a
// time; `work_budget` bounds each variable-length traversal, and no row limit applies. A node's
// "v.labels" column of `accesses` that a row lacks is filled as `MemberColumns` fills it.
SlotIterPtr make_expand_slot_iter(SlotIterPtr child, const ExpandOp& op, HeldLayout layout,
                                  sqlite::Connection& conn, std::uint64_t work_budget,
                                  const PropertyAccessMap& accesses);
// The Aggregate's one record when it only counts the rows of the Expands below it
// (`counted_paths_input`), counted over the chain's input records.
SlotIterPtr make_path_count_slot_iter(SlotIterPtr child, const AggregateOp& aggregate,
                                      SlotLayout layout, sqlite::Connection& conn,
                                      std::uint64_t work_budget);
// The records for which the predicate is Boolean true.
SlotIterPtr make_filter_slot_iter(SlotIterPtr child, const Expr& predicate,
                                  sqlite::Connection& conn);
// The records that the conjuncts pushed below a Filter do not rule out (`PushedTest`).
SlotIterPtr make_pushed_test_slot_iter(SlotIterPtr child, std::span<const Expr* const> conjuncts,
                                       sqlite::Connection& conn);
// Each record projected into `layout` (WITH and RETURN alike): a value the child already holds
// under the item's text is copied, a literal converted, anything else evaluated. `prepared`, when
// given, is the projection of the items over the child's layout and `layout`.
SlotIterPtr make_project_slot_iter(SlotIterPtr child, std::span<const ReturnItem> items,
                                   HeldLayout layout, sqlite::Connection& conn,
                                   const SlotProjection* prepared = nullptr);
// The records after the first `count`.
SlotIterPtr make_skip_slot_iter(SlotIterPtr child, std::uint64_t count);
// The first `count` records; the child is not pulled again once they are out.
SlotIterPtr make_limit_slot_iter(SlotIterPtr child, std::uint64_t count);
// One record per element of the list each record gives, the element bound under `alias`. With
// `take_list`, a list that is a bare variable's column is moved out of the input record: the
// caller promises that nothing reads that column of the records made.
SlotIterPtr make_unwind_slot_iter(SlotIterPtr child, const Expr& list, std::string alias,
                                  SlotLayout layout, sqlite::Connection& conn,
                                  bool take_list = false);
// The child's records ordered by the items, each key evaluated once per record (a failing
// evaluation fails the pull); equal keys keep the child's order. With `keep`, only the first
// `keep` records of that order come out, and only a few more than that are held at a time.
SlotIterPtr make_sort_slot_iter(SlotIterPtr child, std::span<const SortItem> items,
                                sqlite::Connection& conn,
                                std::optional<std::uint64_t> keep = std::nullopt);
// The first of every group of equal records (every slot compared by `Value ==`), in order: with
// `whole` (every record is read) all found at the first pull, else each handed on as it is found.
SlotIterPtr make_distinct_slot_iter(SlotIterPtr child, bool whole);
// One record per group of equal key values (`layout` names the keys, then the aggregates), in
// order of first appearance; without keys exactly one, also over no input. Given the plan's
// operator whose keys and aggregates these are, a hop below it may be counted without its
// records (see `group_counted_hops`); of groups so counted, only those `top` keeps come out, for
// a sort above that keeps no others.
SlotIterPtr make_aggregate_slot_iter(SlotIterPtr child, std::span<const Expr> group_keys,
                                     std::span<const AggregateItem> aggregates, SlotLayout layout,
                                     sqlite::Connection& conn, const AggregateOp* op = nullptr,
                                     std::optional<TopCounts> top = std::nullopt);

}  // namespace tessaryn::cypher
