// Running a sub-plan for one outer row (`execute_correlated`), and the joins whose right side runs
// that way once per left row: CorrelatedJoin and LeftOuterJoin (OPTIONAL MATCH), streamed.
//
// The outer row holds what the surrounding query has bound. A node variable it binds is checked
// with one read of that node instead of being searched for by a scan or an index, a bound target
// or relationship restricts an expansion, and the expressions of filters, projections,
// aggregations, sorts and UNWIND read the outer columns behind the row's own (an EXISTS
// subquery's WITH, UNWIND and RETURN read the row it runs for). The result rows hold the columns
// that the sub-plan binds, not the outer row's; the joins put the two together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "cypher/executor/correlated_probe.h"
#include "cypher/executor/read.h"
#include "cypher/executor/row_iter.h"
#include "cypher/executor/write_frame.h"
#include "cypher/planner/plan.h"
#include "cypher/runtime/context.h"
#include "cypher/runtime/row.h"
#include "error.h"
#include "storage/sqlite.h"

namespace tessaryn::cypher {

// The most a join's right side reads together: the nodes of this many left rows looked up at once
// (`join_id_lookup`), the relationships and far nodes of this many neighbours of one hop. A join,
// or an existence test that stops early, holds and has read no more than one run of this many.
inline constexpr std::size_t kJoinRun = 4096;

// One row read through another: `front`'s columns, then those of `back` whose names `front`
// lacks (`front` wins a shared name). A variable `front` binds is its own with all its columns:
// `back`'s columns of that variable ("v.k", "v.__id") are hidden, so that a name bound again in
// front never reads as what `back` bound under it (a property `front` lacks is then read as its
// own binding reads one). Borrows both; nothing is copied.
class OverlayRow final : public RowLookup {
 public:
  // `disjoint`: the two rows bind no variable in common, and neither hides a column of the other.
  OverlayRow(const RowLookup& front, const RowLookup& back, bool disjoint = false)
      : front_(front), back_(back), disjoint_(disjoint) {}

  const Value* get(std::string_view name) const override {
    const Value* value = front_.get(name);
    return value != nullptr || (!disjoint_ && hidden(name)) ? value : back_.get(name);
  }
  void for_each(ColumnCallback callback) const override;

 private:
  // Whether `name`, a column `front` lacks, is one of a variable `front` binds.
  bool hidden(std::string_view name) const {
    const std::size_t dot = name.find('.');
    return dot != std::string_view::npos && front_.get(name.substr(0, dot)) != nullptr;
  }

  const RowLookup& front_;
  const RowLookup& back_;
  bool disjoint_;
};

// Runs `op` for the outer row, which it only reads. Every read operator with an input runs its
// input (each branch, each side) the same way; SingleRow, EmptyRow and the write and index
// operators run as the row executor runs them.
Result<std::vector<Row>> execute_correlated(sqlite::Connection& conn, const PlanOp& op,
                                            const RowLookup& outer, ExecutionContext& ctx);

// The rows `execute_correlated` gives, made as they are pulled where the plan lets them be (a
// pattern's hops, walks, named paths, filters, cross products and joins), else at once: the same
// rows in the same order and, pulled to the end, the same failure, each operator failing after
// its input as if that ran whole. A reader that stops early makes no more rows than it pulled.
// Borrows the plan, the outer row and the context, which outlive the iterator. `probes`: where
// the probes of the plan's label scans are kept across its runs (null: each run reads its scans).
Result<RowIterPtr> correlated_rows(sqlite::Connection& conn, const PlanOp& op,
                                   const RowLookup& outer, ExecutionContext& ctx,
                                   Probes* probes = nullptr);

// The Expand case of `execute_correlated`, one input row at a time: a relationship or a
// variable-length list that the outer row binds is checked instead of searched for, and a target
// it binds (else one the input row binds) restricts the expansion. A variable-length walk hands
// on its rows one at a time, as it finds its paths, and a single hop as it reads its
// relationships (`SingleHopRuns`); every other expansion of a row is made at once. Borrows the
// operator, the outer row and the context.
class CorrelatedExpansion {
 public:
  // `keep_cut`: a walk that the filled-in bound cuts ends as if uncut, and `cut` tells, for a
  // reader that fails only when it needs a row past every input row's walk.
  CorrelatedExpansion(sqlite::Connection& conn, const ExpandOp& op, const RowLookup& outer,
                      ExecutionContext& ctx, bool keep_cut = false);
  // Expands the input row `row`: appends its rows to `out` and returns false, or starts its walk
  // or hop and returns true; their rows then come from `next`.
  Result<bool> start(Row row, std::vector<Row>& out);
  // The next row of the walk or hop started last; none at its end.
  Result<std::optional<Row>> next();
  // Whether a walk ended so far was cut (under `keep_cut`).
  bool cut() const { return cut_; }

 private:
  Result<bool> start_walk(Row row, NodeId source, std::optional<NodeId> target,
                          std::vector<Row>& out);

  sqlite::Connection& conn_;
  const ExpandOp& op_;
  const RowLookup& outer_;
  ExecutionContext& ctx_;
  bool keep_cut_;
  bool cut_ = false;
  std::optional<NodeId> outer_target_;
  // A single-hop relationship that the outer row binds.
  std::optional<EdgeTarget> bound_;
  // The walk's property filter, which it borrows.
  std::optional<PropertyMap> filter_;
  std::optional<VarLengthExpansion> walk_;
  // A single hop: the input row, its relationships read so far and the next of them to bind.
  Row hop_input_;
  std::optional<SingleHopRuns> hop_;
  SingleHopScratch scratch_;
  std::size_t match_ = 0;
};

// The Expand case of `execute_correlated` over the rows its input gave for the outer row.
Result<std::vector<Row>> execute_correlated_expand(sqlite::Connection& conn, const ExpandOp& op,
                                                   const RowLookup& outer, std::vector<Row> input,
                                                   ExecutionContext& ctx);
// Whether the outer row binds the expansion's target, or its relationship, to Null (an OPTIONAL
// MATCH found nothing): then nothing matches, and its input need not run. A target bound to
// anything but a node, a relationship to anything but a relationship (a list of them for a
// variable-length one), fails with a TypeError (`pattern_binding`).
Result<bool> expands_to_nothing(const ExpandOp& op, const RowLookup& outer);

// The rows of the CorrelatedJoin or LeftOuterJoin `join` (of the Filter `filter` right above it,
// when not null), made as they are pulled. The left input streams, and each left row's right side
// runs when the row comes, with that row as its outer row, so what is held is one left row's
// rows; a right side that walks a variable-length pattern hands on its rows as the walk finds
// them, failing as when it runs whole. Each left row is joined to every right row it yields, its
// value winning a shared name, in the right side's order; with `check_rel_uniqueness`, a joined row
// that binds one relationship twice is dropped. A left row of OPTIONAL MATCH is joined to the right
// rows for which its predicate is true, or, when none is, stays once with its optional variables
// (and their .__id, .__labels, .__src, .__dst and .__type columns) set to Null. The Filter's rows
// and first failure are the Filter's over the join; the conjuncts that move to the left input
// (`PushedConjuncts`) rule out left rows before their right side runs, and the failures of the
// left input come before those of the right side. `pushed` is the region of a Filter above, if
// any; its conjuncts that land inside the left input are tested there too.
Result<RowIterPtr> build_join_row_iter(sqlite::Connection& conn, const PlanOp& join,
                                       const FilterOp* filter, ExecutionContext& ctx,
                                       const std::shared_ptr<const PushedConjuncts>& pushed);

}  // namespace tessaryn::cypher
