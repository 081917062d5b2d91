// The row executor: a plan run as a chain of pull iterators over `Row`s, one row per `next`.
// Scans, expansions, cross products, filters, projections, named and shortest paths, UNWIND, SKIP,
// LIMIT, DISTINCT, UNION and the correlated joins stream; Sort and Aggregate read their whole
// input on the first pull, holding the rows of the order (only the first k under ORDER BY ...
// LIMIT k) or only the groups, and so do DISTINCT where every row it gives is read and UNION's
// de-duplication; the lookups and the operators without an iterator of their own run whole while
// the chain is built. A Filter has its conjuncts tested below it too, where the
// variables they read are bound (`PushedConjuncts`). The slot pipeline builds its Expand on
// `ExpandRowIter`, and runs the cross products and the correlated joins here.
//
// Iterators borrow the plan's operators and expressions and the run's context: both outlive the
// chain. No row limit is counted anywhere in the chain.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "cypher/executor/cut_search.h"
#include "cypher/executor/read.h"
#include "cypher/planner/plan.h"
#include "cypher/runtime/context.h"
#include "cypher/runtime/row.h"
#include "error.h"
#include "function_ref.h"
#include "storage/sqlite.h"

namespace tessaryn::cypher {

class RowIter;
using RowIterPtr = std::unique_ptr<RowIter>;

class RowIter {
 public:
  RowIter() = default;
  explicit RowIter(RowIterPtr child) : child_(std::move(child)) {}
  RowIter(const RowIter&) = delete;
  RowIter& operator=(const RowIter&) = delete;
  // Destroys the chain below one iterator at a time, so a chain of any length unwinds in
  // constant stack.
  virtual ~RowIter();

  // The next row (the caller's), none at the end, or the error of this call. An error poisons
  // nothing: the next call goes on with the next input row. After the end, the end again.
  virtual Result<std::optional<Row>> next() = 0;
  // The next row, borrowed until the next pull: `held`, or a row the iterator keeps; null at the
  // end. For a reader that only looks at each row, so that a kind which binds every row alike
  // can bind each into the same row.
  virtual Result<const Row*> next_borrowed(Row& held);

 protected:
  // The input iterator, for the kinds that have one.
  RowIterPtr child_;
};

// An operator made as its rows are pulled that fails as when it reads its input whole first: a
// failure of its input comes before any failure of its own. After its own first failure it pulls
// the rest of its input, dropping the rows, and returns that failure only when the input ends
// without one; after a failure, the end. A kind pulls its input through `pull`.
class InputFailsFirst : public RowIter {
 public:
  using RowIter::RowIter;

  Result<std::optional<Row>> next() final;

 protected:
  // The kind's next row, none at its end, or a failure: its own, or its input's from `pull`.
  virtual Result<std::optional<Row>> next_own() = 0;

  Result<std::optional<Row>> pull() {
    Result<std::optional<Row>> row = child_->next();
    if (!row) input_failed_ = true;
    return row;
  }

  // The failure `next_own` returns next is that of a test fused into the kind, which a Filter
  // streamed above it raises at its row: it is returned without pulling the rest of the input.
  void fails_at_row() { fails_at_row_ = true; }

 private:
  bool input_failed_ = false;
  bool fails_at_row_ = false;
  bool ended_ = false;
};

// Expands every input row as the Expand operator does (`expand_from_row`), one input row at a
// time, a single hop's row made for each match as it is pulled: each relationship carries its
// sequence number, an input row without a match yields nothing and the next one is expanded in the
// same call. The pattern's property map is made once when it reads only literals and parameters,
// else for every input row. `work_budget` bounds each variable-length traversal; with `row_limit`
// (the operator's, which the row executor applies) no more rows than that are made. A walk cut
// by the filled-in bound fails the expansion only when it is asked for a row after every input
// row's walk has given its last (at the cut itself under the plan's `every_row_read`).
class ExpandRowIter final : public RowIter, private CutSearch::Starts {
 public:
  ExpandRowIter(RowIterPtr child, const ExpandOp& op, sqlite::Connection& conn,
                std::uint64_t work_budget, std::optional<std::uint64_t> row_limit = std::nullopt);
  Result<std::optional<Row>> next() override;
  // A single hop whose matches all bind the same columns (`hop_binds_alike`) binds each into the
  // input row it expands, kept by the iterator, in place of a copy of the input per match. A
  // reader pulls through `next` or through `next_borrowed`, not both.
  Result<const Row*> next_borrowed(Row& held) override;

 private:
  // The next input row: the child's, or the cut search's.
  Result<std::optional<Row>> next_input();
  // Starts the single hop of `bound_`, when its source is bound.
  void start_hop();
  // Reads the next run of the hop's matches into the scratch, ending the hop after its last.
  Result<void> next_run();
  // The cut search's view of the walks (`VarLengthExpansion::reaches_cut`).
  Result<std::optional<Row>> pull() override { return child_->next(); }
  Result<bool> at_hand_reaches_cut(std::uint64_t& allowance) override;
  Result<bool> reaches_cut(const Row& row, std::uint64_t& allowance) override;

  const ExpandOp& op_;
  sqlite::Connection& conn_;
  std::uint64_t work_budget_;
  std::optional<std::uint64_t> row_limit_;
  std::uint64_t produced_ = 0;
  bool filter_per_row_;
  bool filter_made_ = false;
  std::optional<PropertyMap> filter_;
  // The current input row's walk (variable length).
  std::optional<VarLengthExpansion> walk_;
  // A walk of an earlier input row was cut by the filled-in bound: the rows past the last of
  // every input row's walks are those the cut left out, and asking for one fails.
  bool cut_ = false;
  // Under the plan's `every_row_read`: the search of the walks for the cut, which the input is
  // read through.
  std::optional<CutSearch> cut_search_;
  FarNodeCache far_nodes_;
  SingleHopScratch scratch_;
  // The input row being expanded by a single hop, its matches read a run of neighbours at a
  // time (the scratch's), and the next of them to bind: `next` makes each match's row from a
  // copy of it (the last of the last run takes it), `next_borrowed` binds the match into it.
  Row bound_;
  std::optional<SingleHopRuns> hop_;
  std::size_t match_ = 0;
  std::size_t bound_matches_ = 0;  // the matches of `bound_`'s hop bound so far
  // Where the first match's columns start in `bound_`, when it appended every one of them: the
  // later matches of the input row write their values there, without looking up the names.
  std::optional<std::size_t> match_columns_;
};

// The input of the chain of Expands below an Aggregate that only counts the chain's rows, or
// none. The chain: Expands without a pushed-down LIMIT, each single-hop below the top one, which
// may be of variable length, under the path named over them, if any. The Aggregate: no grouping
// key, each aggregate count(*), count of a node the chain binds or of the named path (when a hop
// takes a relationship), or each count(DISTINCT) of the top hop's far node over directed single
// hops. Nothing else reads the chain's rows, so its paths need none.
const PlanOp* counted_paths_input(const AggregateOp& op);
// The Aggregate's one row for such a count, over the chain's input `child`: each aggregate holds
// the number of rows the chain makes (or of distinct far nodes they reach), walked depth first
// from each input row, a variable-length top hop within `work_budget` per walk.
RowIterPtr make_path_count_row_iter(RowIterPtr child, const AggregateOp& aggregate,
                                    sqlite::Connection& conn, std::uint64_t work_budget);

// The chain for `op` and its inputs, under the run's context. A failure of an operator run while
// the chain is built (a lookup, a subtree run whole) is returned here.
Result<RowIterPtr> build_row_iter(sqlite::Connection& conn, const PlanOp& op,
                                  ExecutionContext& ctx);
class PushedConjuncts;
// The same inside the region of a Filter above: the rows of each operator where `pushed` lands
// conjuncts are tested on them.
Result<RowIterPtr> build_row_iter(sqlite::Connection& conn, const PlanOp& op, ExecutionContext& ctx,
                                  const std::shared_ptr<const PushedConjuncts>& pushed);
// A cross product that holds its right side's rows, once, as the first left row reads them,
// and combines each later left row with them: the rows of neither side, nor the product, are
// made before they are pulled. `pushed` is the region of a Filter above, if any; it lands on
// operators inside both sides, and the right side is built with it when the first left row
// arrives.
// `ruled_out`: the tested right side of the join the product is the left input of, whose rows
// it rules out by the left row alone (`TestedRight::left_rules_out`); a pair it rules out is
// tested on a view of the two rows and never made.
Result<RowIterPtr> make_cross_product_row_iter(sqlite::Connection& conn, const CrossProductOp& op,
                                               ExecutionContext& ctx,
                                               std::shared_ptr<const PushedConjuncts> pushed,
                                               const TestedRight* ruled_out = nullptr);
// The chain for `op`, a cross product, as `build_row_iter` makes it, with `ruled_out` as above.
Result<RowIterPtr> build_cross_product_row_iter(
    sqlite::Connection& conn, const PlanOp& op, ExecutionContext& ctx,
    const std::shared_ptr<const PushedConjuncts>& pushed, const TestedRight& ruled_out);

// Every row until the end, in order, or only the first error.
Result<std::vector<Row>> collect_row_iter(RowIter& iter);
// The chain for `op`, filters over `unwind` (as `unwind_of_unread_list` finds it, or `unwind`
// itself), as `build_row_iter` makes it but with the UNWIND taking its list out of each input row.
Result<RowIterPtr> taking_list(sqlite::Connection& conn, const PlanOp& op, const UnwindOp& unwind,
                               ExecutionContext& ctx);

// ---- the other iterators, as `build_row_iter` makes them

// The rows in order.
RowIterPtr make_materialized_row_iter(std::vector<Row> rows);
// One row without columns, then the end.
RowIterPtr make_single_row_iter();
// The rows after the first `count`.
RowIterPtr make_skip_row_iter(RowIterPtr child, std::uint64_t count);
// The first `count` rows; the child is not pulled once they are out (never, for 0).
RowIterPtr make_limit_row_iter(RowIterPtr child, std::uint64_t count);
// The rows for which the predicate is Boolean true; Null and other values drop the row.
RowIterPtr make_filter_row_iter(RowIterPtr child, const Expr& predicate, sqlite::Connection& conn);
// The rows that the conjuncts pushed below a Filter do not rule out (`PushedTest`).
RowIterPtr make_pushed_test_row_iter(RowIterPtr child, std::span<const Expr* const> conjuncts,
                                     sqlite::Connection& conn);
class Projection;
// Each row through the projection of WITH or RETURN that every pipeline uses; `prepared`, when
// given, is the operator's projection made once.
RowIterPtr make_project_row_iter(RowIterPtr child, const ProjectOp& op, sqlite::Connection& conn,
                                 const Projection* prepared = nullptr);
// The projection `project` of a Call over the single empty row, whose columns the call fixes
// (fixed_columns): the call runs at once, as the Call operator runs it, and each record is
// projected as it is pulled, read as the row the Call operator would make of it.
Result<RowIterPtr> make_call_project_row_iter(sqlite::Connection& conn, const ProjectOp& project,
                                              const Projection* prepared, ExecutionContext& ctx);

}  // namespace tessaryn::cypher
