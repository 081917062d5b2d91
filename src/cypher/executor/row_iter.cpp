// The row executor: the iterator kinds and the building of a chain from a plan.
#include "cypher/executor/row_iter.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <span>
#include <type_traits>
#include <utility>

#include "cypher/eval/mod.h"
#include "cypher/executor/aggregate.h"
#include "cypher/executor/correlated.h"
#include "cypher/executor/handed_rows.h"
#include "cypher/executor/label_scan.h"
#include "cypher/executor/list_membership.h"
#include "cypher/executor/mod.h"
#include "cypher/executor/path.h"
#include "cypher/executor/project.h"
#include "cypher/executor/pushed_conjuncts.h"
#include "cypher/executor/read.h"
#include "cypher/executor/util.h"
#include "cypher/runtime/context.h"
#include "stack_guard.h"
#include "storage/node.h"

namespace tessaryn::cypher {

namespace {

using Next = Result<std::optional<Row>>;

Next end_of_rows() { return std::optional<Row>(); }

// Pulling recurses once per streaming iterator of the chain: stop cleanly before the stack
// runs out, as the build does.
Next too_deep() { return tl::make_unexpected(plan_too_deep_error()); }

// Rows computed while the chain was built, handed out in order.
class MaterializedRowIter final : public RowIter {
 public:
  explicit MaterializedRowIter(std::vector<Row> rows) : rows_(std::move(rows)) {}
  Next next() override {
    if (position_ == rows_.size()) return end_of_rows();
    return std::optional<Row>(std::move(rows_[position_++]));
  }

 private:
  std::vector<Row> rows_;
  std::size_t position_ = 0;
};

// One row without columns, then the end.
class SingleRowIter final : public RowIter {
 public:
  Next next() override {
    if (done_) return end_of_rows();
    done_ = true;
    return std::optional<Row>(Row());
  }

 private:
  bool done_ = false;
};

class SkipRowIter final : public RowIter {
 public:
  SkipRowIter(RowIterPtr child, std::uint64_t count)
      : RowIter(std::move(child)), remaining_(count) {}
  Next next() override {
    if (stack_low()) return too_deep();
    while (remaining_ > 0) {
      TRY_ASSIGN(std::optional<Row> row, child_->next());
      if (!row) return end_of_rows();
      --remaining_;
    }
    return child_->next();
  }

 private:
  std::uint64_t remaining_;
};

class LimitRowIter final : public RowIter {
 public:
  LimitRowIter(RowIterPtr child, std::uint64_t count)
      : RowIter(std::move(child)), remaining_(count) {}
  Next next() override {
    // Once the count is out the child is never pulled again.
    if (remaining_ == 0) return end_of_rows();
    if (stack_low()) return too_deep();
    TRY_ASSIGN(std::optional<Row> row, child_->next());
    if (row) --remaining_;
    return row;
  }

 private:
  std::uint64_t remaining_;
};

// The rows for which the predicate is Boolean true; Null and every other value drop the row.
class FilterRowIter final : public RowIter {
 public:
  FilterRowIter(RowIterPtr child, const Expr& predicate, sqlite::Connection& conn)
      : RowIter(std::move(child)), predicate_(predicate), conn_(conn) {}
  Next next() override {
    if (stack_low()) return too_deep();
    const Params* params = current_params_slot();
    while (true) {
      TRY_ASSIGN(std::optional<Row> row, child_->next());
      if (!row) return end_of_rows();
      TRY_ASSIGN(const bool keep, predicate_.holds(*row, conn_, params));
      if (keep) return row;
    }
  }

 private:
  FilterPredicate predicate_;
  sqlite::Connection& conn_;
};

// The rows that the conjuncts pushed below a Filter leave to it.
class PushedTestRowIter final : public RowIter {
 public:
  PushedTestRowIter(RowIterPtr child, std::span<const Expr* const> conjuncts,
                    sqlite::Connection& conn)
      : RowIter(std::move(child)), test_(conjuncts), conn_(conn) {}
  Next next() override {
    if (stack_low()) return too_deep();
    const Params* params = current_params_slot();
    while (true) {
      TRY_ASSIGN(std::optional<Row> row, child_->next());
      if (!row || test_.keeps(*row, conn_, params)) return row;
    }
  }
  // A scan that binds each node into one kept row lends it on through the test.
  Result<const Row*> next_borrowed(Row& held) override {
    if (stack_low()) return tl::make_unexpected(plan_too_deep_error());
    const Params* params = current_params_slot();
    while (true) {
      TRY_ASSIGN(const Row* row, child_->next_borrowed(held));
      if (row == nullptr || test_.keeps(*row, conn_, params)) return row;
    }
  }

 private:
  PushedTest test_;
  sqlite::Connection& conn_;
};

// Each row projected by the one projection routine that every pipeline uses.
class ProjectRowIter final : public RowIter {
 public:
  ProjectRowIter(RowIterPtr child, const ProjectOp& op, sqlite::Connection& conn,
                 const Projection* prepared)
      : RowIter(std::move(child)), conn_(conn) {
    if (prepared == nullptr) own_.emplace(op);
    projection_ = prepared != nullptr ? prepared : &*own_;
  }
  Next next() override {
    if (stack_low()) return too_deep();
    TRY_ASSIGN(const Row* row, child_->next_borrowed(held_));
    if (row == nullptr) return end_of_rows();
    TRY_ASSIGN(Row out, projection_->project(conn_, *row, current_params_slot()));
    return std::optional<Row>(std::move(out));
  }

 private:
  Row held_;  // the input row, when the input hands over its rows
  std::optional<Projection> own_;
  const Projection* projection_ = nullptr;
  sqlite::Connection& conn_;
};

// Rows handed out in order from a list filled at once.
class Pending {
 public:
  bool empty() const { return position_ == rows_.size(); }
  std::vector<Row>& refill() {
    rows_.clear();
    position_ = 0;
    return rows_;
  }
  Row take() { return std::move(rows_[position_++]); }

 private:
  std::vector<Row> rows_;
  std::size_t position_ = 0;
};

// A label (or every node) read a part at a time in id order (`LabelScan`), each node bound in a
// row of its own when it is pulled, as the operator's reads ask; only one part is held. Of a node
// not bound whole only the properties read are decoded. A lookup that reads the scan it stands
// for reads it so, keeping only the nodes carrying its other labels.
class ScanRowIter final : public RowIter {
 public:
  ScanRowIter(sqlite::Connection& conn, std::string_view label, std::string_view variable,
              const BindingReads& reads, std::span<const std::string> other_labels = {})
      : conn_(conn),
        variable_(variable),
        reads_(reads),
        scan_(label,
              reads.whole ? std::nullopt
                          : std::optional<std::span<const std::string>>(reads.properties),
              other_labels) {}
  Next next() override {
    TRY_ASSIGN(Node * node, scan_.next(conn_));
    if (node == nullptr) return end_of_rows();
    Row row;
    bind_node_reads(row, std::move(*node), variable_, reads_);
    return std::optional<Row>(std::move(row));
  }
  // A node not bound whole is bound as the same columns whatever it holds (a property it lacks
  // as Null), so each node's values replace the last one's in one kept row.
  Result<const Row*> next_borrowed(Row& held) override {
    if (reads_.whole) return RowIter::next_borrowed(held);
    TRY_ASSIGN(Node * node, scan_.next(conn_));
    if (node == nullptr) return nullptr;
    bind_node_reads(bound_, std::move(*node), variable_, reads_);
    return &bound_;
  }

 private:
  sqlite::Connection& conn_;
  std::string_view variable_;
  const BindingReads& reads_;
  LabelScan scan_;
  Row bound_;
};

// One row per element of the list each input row gives, as UNWIND makes them: the elements are
// handed out one at a time, so a long list never becomes rows all at once.
class UnwindRowIter final : public RowIter {
 public:
  // With `take_list`, the list is a bare variable whose column nothing above reads: it is moved
  // out of the input row, so the rows made from it do not each carry a copy of it.
  UnwindRowIter(RowIterPtr child, const UnwindOp& op, sqlite::Connection& conn, bool take_list)
      : RowIter(std::move(child)), op_(op), conn_(conn), take_list_(take_list) {}
  Next next() override {
    if (stack_low()) return too_deep();
    while (position_ == elements_.size()) {
      TRY_ASSIGN(std::optional<Row> row, child_->next());
      if (!row) return end_of_rows();
      TRY_ASSIGN(elements_, list_of(*row));
      input_ = std::move(*row);
      position_ = 0;
    }
    // The last element takes the input row itself.
    Row extended = ++position_ == elements_.size() ? std::move(input_) : clone_row(input_);
    bind_element(extended, std::move(elements_[position_ - 1]), op_.alias);
    return std::optional<Row>(std::move(extended));
  }

 private:
  Result<ValueList> list_of(Row& row) const {
    if (take_list_) {
      Value* column = row.get_mut(op_.expr.as<VariableExpr>()->name);
      if (column != nullptr) {
        if (std::optional<Value> list = take_list(*column)) {
          return list->take<ValueList>();
        }
      }
    }
    return unwind_list(conn_, op_, row, current_params_slot());
  }

  const UnwindOp& op_;
  sqlite::Connection& conn_;
  bool take_list_;
  Row input_;
  ValueList elements_;
  std::size_t position_ = 0;
};

// Rows that an operator makes only once it has seen its whole input: `fill` runs on the first
// pull, and its rows are handed out in order.
class DrainingRowIter : public RowIter {
 public:
  using RowIter::RowIter;
  Next next() final {
    if (!filled_) {
      if (stack_low()) return too_deep();
      TRY_ASSIGN(pending_.refill(), fill());
      filled_ = true;
    }
    if (pending_.empty()) return end_of_rows();
    return std::optional<Row>(pending_.take());
  }

 protected:
  virtual Result<std::vector<Row>> fill() = 0;

 private:
  bool filled_ = false;
  Pending pending_;
};

// One row per group; only the groups are held while the input streams past.
class AggregateRowIter final : public DrainingRowIter {
 public:
  // Of groups counted without the input's rows, only those `top` keeps are handed on.
  AggregateRowIter(RowIterPtr child, const AggregateOp& op, sqlite::Connection& conn,
                   std::optional<TopCounts> top)
      : DrainingRowIter(std::move(child)), op_(op), conn_(conn), top_(top) {}

 private:
  Result<std::vector<Row>> fill() override {
    Grouper grouper(conn_, op_.group_keys, op_.aggregates);
    TRY_ASSIGN(const bool counted, group_counted_hops(conn_, op_, grouper));
    if (counted && top_) grouper.keep_top_counts(*top_);
    Row held;
    while (!counted) {
      TRY_ASSIGN(const Row* row, child_->next_borrowed(held));
      if (row == nullptr) break;
      TRY(grouper.add(*row));
    }
    return finish_group_rows(grouper, op_.group_keys, op_.aggregates);
  }

  const AggregateOp& op_;
  sqlite::Connection& conn_;
  std::optional<TopCounts> top_;
};

// The input ordered by the items; with `keep`, only the first `keep` rows of that order are
// held at any time (ORDER BY ... LIMIT), as the sort keys are worked out once per row.
class SortRowIter final : public DrainingRowIter {
 public:
  SortRowIter(RowIterPtr child, const SortOp& op, std::optional<std::uint64_t> keep,
              sqlite::Connection& conn)
      : DrainingRowIter(std::move(child)), op_(op), keep_(keep), conn_(conn) {}

 private:
  Result<std::vector<Row>> fill() override {
    if (keep_ && *keep_ == 0) return std::vector<Row>();
    SortedPrefix<Row> sorted(op_.items, keep_);
    while (true) {
      TRY_ASSIGN(std::optional<Row> row, child_->next());
      if (!row) break;
      TRY_ASSIGN(std::vector<Value> row_keys,
                 evaluate_sort_keys(op_.items, std::span<const Row>(&*row, 1), conn_));
      std::vector<Value>& keys = sorted.keys();
      keys.insert(keys.end(), std::make_move_iterator(row_keys.begin()),
                  std::make_move_iterator(row_keys.end()));
      sorted.add(std::move(*row));
    }
    return std::move(sorted).take();
  }

  const SortOp& op_;
  std::optional<std::uint64_t> keep_;
  sqlite::Connection& conn_;
};

// The first of every group of equal rows, in input order; the input is read whole on the first
// pull, as the slot pipeline's DISTINCT does where every row is read, and only the kept rows are
// held.
class DistinctRowIter final : public DrainingRowIter {
 public:
  DistinctRowIter(RowIterPtr child, RowEquality equality)
      : DrainingRowIter(std::move(child)), equality_(equality) {}

 private:
  Result<std::vector<Row>> fill() override {
    DistinctRows kept(equality_);
    while (true) {
      TRY_ASSIGN(std::optional<Row> row, child_->next());
      if (!row) return kept.take();
      kept.add(std::move(*row));
    }
  }

  RowEquality equality_;
};

// DISTINCT under a reader that may stop early (a LIMIT, a join, an existence test): each new
// row is handed on as it is found, so that the input is pulled no further than the reader asks.
// The kept row is held for the comparisons and the reader gets a copy of it.
class StreamingDistinctRowIter final : public RowIter {
 public:
  explicit StreamingDistinctRowIter(RowIterPtr child)
      : RowIter(std::move(child)), kept_(RowEquality::Distinct) {}
  Next next() override {
    if (stack_low()) return too_deep();
    while (true) {
      TRY_ASSIGN(std::optional<Row> row, child_->next());
      if (!row) return end_of_rows();
      if (const Row* kept = kept_.add(std::move(*row))) return std::optional<Row>(clone_row(*kept));
    }
  }

 private:
  DistinctRows kept_;
};

// The branches one after the other, each built when the one before it has ended, so that a
// failing branch ends the union before a later one runs. A branch that writes and returns
// nothing (a write at its root) runs whole and hands on no rows, as such a statement alone.
class UnionRowIter final : public RowIter {
 public:
  UnionRowIter(sqlite::Connection& conn, const UnionOp& op, ExecutionContext& ctx)
      : conn_(conn), op_(op), ctx_(ctx) {}
  Next next() override {
    if (stack_low()) return too_deep();
    while (true) {
      if (!child_) {
        if (branch_ == op_.branches.size()) return end_of_rows();
        const PlanOp& branch = op_.branches[branch_++];
        TRY_ASSIGN(child_, build_row_iter(conn_, branch, ctx_));
        if (is_write_operator(branch) || is_index_operator(branch)) {
          while (TRY(child_->next())) {
          }
          child_.reset();
          continue;
        }
      }
      TRY_ASSIGN(std::optional<Row> row, child_->next());
      if (row) return row;
      child_.reset();
    }
  }

 private:
  sqlite::Connection& conn_;
  const UnionOp& op_;
  ExecutionContext& ctx_;
  std::size_t branch_ = 0;
};

Result<RowIterPtr> materialized(Result<std::vector<Row>> rows) {
  if (!rows) return tl::make_unexpected(std::move(rows).error());
  return make_materialized_row_iter(std::move(*rows));
}

struct Builder {
  sqlite::Connection& conn;
  const PlanOp& plan;
  ExecutionContext& ctx;
  // The region of the Filter above, if any.
  const std::shared_ptr<const PushedConjuncts>& pushed;

  Result<RowIterPtr> input(const PlanOp& child) const {
    return build_row_iter(conn, child, ctx, pushed);
  }
  // The projection the run's cached plan made for `op`, or null.
  const Projection* prepared(const ProjectOp& op) const {
    return ctx.projections != nullptr ? ctx.projections->find(op) : nullptr;
  }

  Result<RowIterPtr> operator()(const ScanOp& op) const {
    return RowIterPtr(std::make_unique<ScanRowIter>(conn, op.label, op.variable, op.reads));
  }
  // A lookup reads its few rows at once; one that finds the nodes of the scan it stands for reads
  // that scan as it would, a part at a time.
  Result<RowIterPtr> operator()(const IdLookupOp& op) const {
    TRY_ASSIGN(std::optional<std::vector<Row>> rows, id_lookup_rows(conn, op, Row()));
    if (rows) return make_materialized_row_iter(std::move(*rows));
    return RowIterPtr(
        std::make_unique<ScanRowIter>(conn, op.label, op.variable, op.reads, op.other_labels));
  }
  Result<RowIterPtr> operator()(const IndexLookupOp& op) const {
    const Row no_outer;
    TRY_ASSIGN(const std::optional<std::vector<NodeId>> ids,
               lookup_index_node_ids(conn, op, no_outer));
    if (ids) return materialized(index_lookup_rows(conn, op, *ids, no_outer));
    RowIterPtr scan =
        std::make_unique<ScanRowIter>(conn, op.label, op.variable, op.reads, op.other_labels);
    if (!op.residual) return scan;
    return make_filter_row_iter(std::move(scan), *op.residual, conn);
  }
  Result<RowIterPtr> operator()(const SortOp& op) const { return sort(op, std::nullopt); }
  Result<RowIterPtr> operator()(const DistinctOp& op) const {
    TRY_ASSIGN(RowIterPtr child, input(*op.input));
    if (!op.every_row_read) {
      return RowIterPtr(std::make_unique<StreamingDistinctRowIter>(std::move(child)));
    }
    return RowIterPtr(std::make_unique<DistinctRowIter>(std::move(child), RowEquality::Distinct));
  }
  Result<RowIterPtr> operator()(const AggregateOp& op) const { return aggregate(op, std::nullopt); }
  // `top` as a sort above asks it (see AggregateRowIter).
  Result<RowIterPtr> aggregate(const AggregateOp& op, std::optional<TopCounts> top) const {
    if (const PlanOp* below = counted_paths_input(op)) {
      TRY_ASSIGN(RowIterPtr child, input(*below));
      return make_path_count_row_iter(std::move(child), op, conn, ctx.max_traversal_work);
    }
    TRY_ASSIGN(RowIterPtr child, input_of(op));
    return RowIterPtr(std::make_unique<AggregateRowIter>(std::move(child), op, conn, top));
  }
  Result<RowIterPtr> operator()(const ExpandOp& op) const {
    TRY_ASSIGN(RowIterPtr child, input(*op.input));
    return RowIterPtr(std::make_unique<ExpandRowIter>(std::move(child), op, conn,
                                                      ctx.max_traversal_work, op.row_limit));
  }
  Result<RowIterPtr> operator()(const FilterOp& op) const {
    if (op.input->is<CorrelatedJoinOp>() || op.input->is<LeftOuterJoinOp>()) {
      if (stack_low()) return tl::make_unexpected(plan_too_deep_error());
      log_operator_run(*op.input);
      return build_join_row_iter(conn, *op.input, &op, ctx, pushed);
    }
    const std::shared_ptr<const PushedConjuncts> below =
        ctx.push_down_conjuncts ? PushedConjuncts::of(op, current_params_slot(), pushed) : nullptr;
    TRY_ASSIGN(RowIterPtr child, build_row_iter(conn, *op.input, ctx, below));
    return make_filter_row_iter(std::move(child), op.predicate, conn);
  }
  Result<RowIterPtr> operator()(const CrossProductOp& op) const {
    return make_cross_product_row_iter(conn, op, ctx, pushed);
  }
  Result<RowIterPtr> operator()(const ProjectOp& op) const {
    if (op.input->is<CallOp>() && !fixed_columns(*op.input).empty()) {
      log_operator_run(*op.input);
      return make_call_project_row_iter(conn, op, prepared(op), ctx);
    }
    TRY_ASSIGN(RowIterPtr child, input_of(op));
    return make_project_row_iter(std::move(child), op, conn, prepared(op));
  }
  Result<RowIterPtr> operator()(const UnwindOp& op) const {
    TRY_ASSIGN(RowIterPtr child, input(*op.input));
    return RowIterPtr(std::make_unique<UnwindRowIter>(std::move(child), op, conn, false));
  }
  // The input of this projection or aggregation: an UNWIND below it of a list that nothing
  // between them reads takes the list out of each input row.
  template <class Op>
  Result<RowIterPtr> input_of(const Op& op) const {
    const UnwindOp* unwind = unwind_of_unread_list(op);
    if (unwind == nullptr) return input(*op.input);
    return taking_list(conn, *op.input, *unwind, ctx);
  }
  Result<RowIterPtr> operator()(const SkipOp& op) const {
    TRY_ASSIGN(RowIterPtr child, input(*op.input));
    return make_skip_row_iter(std::move(child), op.count);
  }
  Result<RowIterPtr> operator()(const LimitOp& op) const {
    TRY_ASSIGN(RowIterPtr child, first_rows(*op.input, op.count));
    return make_limit_row_iter(std::move(child), op.count);
  }
  Result<RowIterPtr> operator()(const UnionOp& op) const {
    RowIterPtr branches = std::make_unique<UnionRowIter>(conn, op, ctx);
    if (op.all) return branches;
    return RowIterPtr(std::make_unique<DistinctRowIter>(std::move(branches), RowEquality::Union));
  }
  template <class Op>
    requires std::is_same_v<Op, CorrelatedJoinOp> || std::is_same_v<Op, LeftOuterJoinOp>
  Result<RowIterPtr> operator()(const Op&) const {
    return build_join_row_iter(conn, plan, nullptr, ctx, pushed);
  }
  Result<RowIterPtr> operator()(const MaterializePathOp& op) const {
    TRY_ASSIGN(RowIterPtr child, input(*op.input));
    return make_materialize_path_row_iter(std::move(child), op, conn);
  }
  Result<RowIterPtr> operator()(const ShortestPathOp& op) const {
    TRY_ASSIGN(RowIterPtr child, input(*op.input));
    return make_shortest_path_row_iter(std::move(child), op, conn);
  }
  Result<RowIterPtr> operator()(const EmptyRowOp&) const { return make_single_row_iter(); }
  Result<RowIterPtr> operator()(const SingleRowOp&) const { return make_single_row_iter(); }
  // Everything else runs whole: the full-text lookups, which read their few rows at once, and the
  // operators that must finish their input before they hand on a row (the writes, whose
  // effects the clauses after them must see in full, and which make the rows they hand on as
  // they are pulled) or that combine inputs (procedure calls).
  template <class Op>
  Result<RowIterPtr> operator()(const Op&) const {
    if (is_write_operator(plan)) {
      TRY_ASSIGN(HandedRows rows, execute_write(conn, plan, ctx));
      return make_handed_row_iter(std::move(rows));
    }
    return materialized(execute_whole_operator(conn, plan, ctx));
  }

  // The chain for `op` of which only the first `keep` rows are read: ORDER BY ... [SKIP s]
  // LIMIT k, through the projections between them, sorts keeping only the first s + k rows of
  // its order.
  Result<RowIterPtr> first_rows(const PlanOp& op, std::uint64_t keep) const {
    if (const auto* sort_op = op.as<SortOp>()) {
      if (stack_low()) return tl::make_unexpected(plan_too_deep_error());
      log_operator_run(op);
      return sort(*sort_op, keep);
    }
    const auto* project = op.as<ProjectOp>();
    const auto* skip = op.as<SkipOp>();
    if (project == nullptr &&
        (skip == nullptr || skip->count > std::numeric_limits<std::uint64_t>::max() - keep)) {
      return input(op);
    }
    if (stack_low()) return tl::make_unexpected(plan_too_deep_error());
    log_operator_run(op);
    if (project != nullptr) {
      TRY_ASSIGN(RowIterPtr child, first_rows(*project->input, keep));
      return make_project_row_iter(std::move(child), *project, conn, prepared(*project));
    }
    TRY_ASSIGN(RowIterPtr child, first_rows(*skip->input, keep + skip->count));
    return make_skip_row_iter(std::move(child), skip->count);
  }

  Result<RowIterPtr> sort(const SortOp& op, std::optional<std::uint64_t> keep) const {
    RowIterPtr child;
    if (const auto* below = op.input->as<AggregateOp>()) {
      // As `input` builds it, asked for only the groups the sort keeps.
      if (stack_low()) return tl::make_unexpected(plan_too_deep_error());
      log_operator_run(*op.input);
      TRY_ASSIGN(child, aggregate(*below, top_counts_of(*below, op.items, keep)));
    } else {
      TRY_ASSIGN(child, input(*op.input));
    }
    return RowIterPtr(std::make_unique<SortRowIter>(std::move(child), op, keep, conn));
  }
};

}  // namespace

Result<const Row*> RowIter::next_borrowed(Row& held) {
  TRY_ASSIGN(std::optional<Row> row, next());
  if (!row) return nullptr;
  held = std::move(*row);
  return &held;
}

Result<std::optional<Row>> InputFailsFirst::next() {
  if (ended_) return end_of_rows();
  if (stack_low()) return too_deep();
  Result<std::optional<Row>> row = next_own();
  if (row && *row) return row;
  ended_ = true;
  if (row || input_failed_ || fails_at_row_) return row;
  while (true) {
    Result<std::optional<Row>> rest = child_->next();
    if (!rest) return rest;
    if (!*rest) return row;
  }
}

RowIter::~RowIter() {
  RowIterPtr below = std::move(child_);
  while (below) {
    RowIterPtr after = std::move(below->child_);
    below.reset();
    below = std::move(after);
  }
}

ExpandRowIter::ExpandRowIter(RowIterPtr child, const ExpandOp& op, sqlite::Connection& conn,
                             std::uint64_t work_budget, std::optional<std::uint64_t> row_limit)
    : RowIter(std::move(child)),
      op_(op),
      conn_(conn),
      work_budget_(work_budget),
      row_limit_(row_limit),
      filter_per_row_(op.var_length && rel_filter_reads_row(op.rel_properties)),
      filter_made_(!op.var_length),
      filter_(PropertyMap()) {
  if (op.var_length && op.every_row_read) {
    cut_search_.emplace(static_cast<CutSearch::Starts&>(*this), work_budget, op.max_hops);
  }
}

void ExpandRowIter::start_hop() {
  hop_.reset();
  match_ = 0;
  bound_matches_ = 0;
  scratch_.matches.clear();
  const std::optional<NodeId> source = node_id_of(bound_.get(op_.src));
  if (!source) return;
  const std::optional<NodeId> target = node_id_of(bound_.get(op_.dst));
  // A reader that has taken many rows likely takes many more: the first run reads as many
  // neighbours as it has taken, so that a hop read to its end mostly takes one run, while one
  // under a LIMIT reads a few neighbours past its last row.
  const std::size_t first = std::max<std::size_t>(SingleHopRuns::kFirstRun, produced_);
  hop_.emplace(op_, *source, target, &far_nodes_, SingleHopRuns::kLongestPulledRun, first);
}

Result<void> ExpandRowIter::next_run() {
  scratch_.matches.clear();
  match_ = 0;
  Result<bool> more = hop_->next(conn_, bound_, scratch_);
  if (!more || !*more) hop_.reset();
  if (!more) {
    scratch_.matches.clear();
    return tl::make_unexpected(std::move(more).error());
  }
  // Room in the row for a match's columns, so that every copy's name index is made at its
  // final size.
  reserve_hop_columns(bound_, scratch_.matches, op_);
  return {};
}

Result<std::optional<Row>> ExpandRowIter::next() {
  if (stack_low()) return too_deep();
  std::vector<HopMatch>& matches = scratch_.matches;
  while (match_ == matches.size()) {
    if (walk_) {
      // A variable-length expansion hands on each path's row as the walk finds it.
      Result<std::optional<Row>> row = walk_->next();
      if (row && !*row && walk_->cut()) cut_ = true;
      if (!row || !*row) walk_.reset();
      if (!row) return row;
      if (*row) {
        ++produced_;
        return row;
      }
    }
    if (hop_) {
      TRY(next_run());
      continue;
    }
    matches.clear();
    match_ = 0;
    // A LIMIT pushed into the expansion: no input row is expanded once that many rows are out.
    std::optional<std::uint64_t> budget;
    if (row_limit_) {
      if (produced_ >= *row_limit_) return end_of_rows();
      budget = *row_limit_ - produced_;
    }
    TRY_ASSIGN(std::optional<Row> input, next_input());
    if (!input) {
      // Asked for a row past every start's: only the paths a cut left out could give it.
      if (cut_) return tl::make_unexpected(filled_in_bound_cut(op_.max_hops));
      return end_of_rows();
    }
    if (filter_per_row_) {
      TRY_ASSIGN(filter_, rel_property_filter(conn_, op_.rel_properties, *input));
    } else if (!filter_made_) {
      // Literals and parameters only: the same for every row, made on the first.
      TRY_ASSIGN(filter_, rel_property_filter(conn_, op_.rel_properties, Row()));
      filter_made_ = true;
    }
    if (op_.var_length) {
      // As a single hop's first run: as many neighbours as the rows taken so far.
      walk_.emplace(conn_, std::move(*input), op_, filter_, budget, work_budget_, true, nullptr,
                    std::max<std::size_t>(SingleHopRuns::kFirstRun, produced_));
      if (cut_search_) walk_->watch(cut_search_->watch());
      continue;
    }
    // A single hop keeps the input row and a run of its matches, and makes each match's row as
    // it is pulled: a source with a million relationships holds a run of its matches, not a
    // million rows, and a reader that stops early reads no more neighbours than its run.
    bound_ = std::move(*input);
    start_hop();
  }
  HopMatch& match = matches[match_++];
  // The last match takes the input row itself.
  Row row;
  if (match_ == matches.size() && hop_->ended()) {
    row = std::move(bound_);
    hop_.reset();
  } else {
    row = clone_row(bound_);
  }
  reserve_hop_columns(row, std::span<const HopMatch>(&match, 1), op_);
  bind_hop_match(row, match, op_);
  ++produced_;
  return std::optional<Row>(std::move(row));
}

Result<std::optional<Row>> ExpandRowIter::next_input() {
  return cut_search_ ? cut_search_->next() : child_->next();
}

Result<bool> ExpandRowIter::at_hand_reaches_cut(std::uint64_t& allowance) {
  if (!walk_) return false;
  return walk_->reaches_cut(allowance);
}

Result<bool> ExpandRowIter::reaches_cut(const Row& row, std::uint64_t& allowance) {
  // A row whose filter fails is left to fail where its walk would run.
  std::optional<PropertyMap> own;
  if (filter_per_row_) {
    Result<std::optional<PropertyMap>> made = rel_property_filter(conn_, op_.rel_properties, row);
    if (!made) return false;
    own = std::move(*made);
  }
  const VarLengthExpansion walk(conn_, clone_row(row), op_, filter_per_row_ ? own : filter_,
                                std::nullopt, work_budget_, true);
  return walk.reaches_cut(allowance);
}

Result<const Row*> ExpandRowIter::next_borrowed(Row& held) {
  if (!hop_binds_alike(op_)) return RowIter::next_borrowed(held);
  if (stack_low()) return tl::make_unexpected(plan_too_deep_error());
  std::vector<HopMatch>& matches = scratch_.matches;
  while (match_ == matches.size()) {
    if (hop_) {
      TRY(next_run());
      continue;
    }
    // As `next` does: no input row is expanded once the pushed-down LIMIT's rows are out.
    if (row_limit_ && produced_ >= *row_limit_) return nullptr;
    TRY_ASSIGN(std::optional<Row> input, child_->next());
    if (!input) return nullptr;
    bound_ = std::move(*input);
    start_hop();
  }
  HopMatch& match = matches[match_++];
  if (++bound_matches_ > 1 && match_columns_) {
    rebind_hop_match(bound_, *match_columns_, match, op_);
  } else {
    const std::size_t first = bound_.size();
    bind_hop_match(bound_, match, op_);
    match_columns_.reset();
    if (bound_.size() - first == hop_match_columns(op_)) match_columns_ = first;
  }
  ++produced_;
  return &bound_;
}

RowIterPtr make_materialized_row_iter(std::vector<Row> rows) {
  return std::make_unique<MaterializedRowIter>(std::move(rows));
}
RowIterPtr make_single_row_iter() { return std::make_unique<SingleRowIter>(); }
RowIterPtr make_skip_row_iter(RowIterPtr child, std::uint64_t count) {
  return std::make_unique<SkipRowIter>(std::move(child), count);
}
RowIterPtr make_limit_row_iter(RowIterPtr child, std::uint64_t count) {
  return std::make_unique<LimitRowIter>(std::move(child), count);
}
RowIterPtr make_filter_row_iter(RowIterPtr child, const Expr& predicate, sqlite::Connection& conn) {
  return std::make_unique<FilterRowIter>(std::move(child), predicate, conn);
}
RowIterPtr make_pushed_test_row_iter(RowIterPtr child, std::span<const Expr* const> conjuncts,
                                     sqlite::Connection& conn) {
  return std::make_unique<PushedTestRowIter>(std::move(child), conjuncts, conn);
}
RowIterPtr make_project_row_iter(RowIterPtr child, const ProjectOp& op, sqlite::Connection& conn,
                                 const Projection* prepared) {
  return std::make_unique<ProjectRowIter>(std::move(child), op, conn, prepared);
}

Result<RowIterPtr> taking_list(sqlite::Connection& conn, const PlanOp& op, const UnwindOp& unwind,
                               ExecutionContext& ctx) {
  if (stack_low()) return tl::make_unexpected(plan_too_deep_error());
  log_operator_run(op);
  if (const auto* filter = op.as<FilterOp>()) {
    TRY_ASSIGN(RowIterPtr child, taking_list(conn, *filter->input, unwind, ctx));
    return make_filter_row_iter(std::move(child), filter->predicate, conn);
  }
  TRY_ASSIGN(RowIterPtr child, build_row_iter(conn, *unwind.input, ctx));
  return RowIterPtr(std::make_unique<UnwindRowIter>(std::move(child), unwind, conn, true));
}

Result<RowIterPtr> build_row_iter(sqlite::Connection& conn, const PlanOp& op,
                                  ExecutionContext& ctx) {
  return build_row_iter(conn, op, ctx, nullptr);
}

Result<RowIterPtr> build_row_iter(sqlite::Connection& conn, const PlanOp& op, ExecutionContext& ctx,
                                  const std::shared_ptr<const PushedConjuncts>& pushed) {
  // One level of recursion per plan level: stop cleanly before the stack runs out.
  if (stack_low()) return tl::make_unexpected(plan_too_deep_error());
  log_operator_run(op);
  TRY_ASSIGN(RowIterPtr chain,
             std::visit(Builder{conn, op, ctx, pushed}, static_cast<const PlanOpVariant&>(op)));
  if (pushed == nullptr) return chain;
  const std::span<const Expr* const> conjuncts = pushed->at(op);
  if (conjuncts.empty()) return chain;
  return make_pushed_test_row_iter(std::move(chain), conjuncts, conn);
}

Result<RowIterPtr> build_cross_product_row_iter(
    sqlite::Connection& conn, const PlanOp& op, ExecutionContext& ctx,
    const std::shared_ptr<const PushedConjuncts>& pushed, const TestedRight& ruled_out) {
  if (stack_low()) return tl::make_unexpected(plan_too_deep_error());
  log_operator_run(op);
  TRY_ASSIGN(RowIterPtr chain,
             make_cross_product_row_iter(conn, *op.as<CrossProductOp>(), ctx, pushed, &ruled_out));
  if (pushed == nullptr) return chain;
  const std::span<const Expr* const> conjuncts = pushed->at(op);
  if (conjuncts.empty()) return chain;
  return make_pushed_test_row_iter(std::move(chain), conjuncts, conn);
}

Result<std::vector<Row>> collect_row_iter(RowIter& iter) {
  std::vector<Row> rows;
  while (true) {
    TRY_ASSIGN(std::optional<Row> row, iter.next());
    if (!row) return rows;
    rows.push_back(std::move(*row));
  }
}

}  // namespace tessaryn::cypher
