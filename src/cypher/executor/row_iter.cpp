// The streaming row pipeline: the iterator kinds and the building of a chain from a plan.
#include "cypher/executor/row_iter.h"

#include <type_traits>
#include <utility>

#include "cypher/eval/mod.h"
#include "cypher/executor/context.h"
#include "cypher/executor/mod.h"
#include "cypher/executor/project.h"
#include "cypher/executor/read.h"
#include "cypher/executor/util.h"
#include "stack_guard.h"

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
      TRY_ASSIGN(const bool keep, eval_predicate(predicate_, *row, conn_, params));
      if (keep) return row;
    }
  }

 private:
  const Expr& predicate_;
  sqlite::Connection& conn_;
};

// Each row projected by the one projection routine that every pipeline uses.
class ProjectRowIter final : public RowIter {
 public:
  ProjectRowIter(RowIterPtr child, const ProjectOp& op, sqlite::Connection& conn)
      : RowIter(std::move(child)), projection_(op.items, op.is_return), conn_(conn) {}
  Next next() override {
    if (stack_low()) return too_deep();
    TRY_ASSIGN(std::optional<Row> row, child_->next());
    if (!row) return end_of_rows();
    TRY_ASSIGN(Row out, projection_.project(conn_, *row, current_params_slot()));
    return std::optional<Row>(std::move(out));
  }

 private:
  Projection projection_;
  sqlite::Connection& conn_;
};

Result<RowIterPtr> materialized(Result<std::vector<Row>> rows) {
  if (!rows) return tl::make_unexpected(std::move(rows).error());
  return make_materialized_row_iter(std::move(*rows));
}

struct Builder {
  sqlite::Connection& conn;
  const PlanOp& plan;

  Result<RowIterPtr> input(const PlanOp& child) const { return build_row_iter(conn, child); }

  // The input chain drained whole.
  Result<std::vector<Row>> drained(const PlanOp& child) const {
    TRY_ASSIGN(RowIterPtr iter, input(child));
    return collect_row_iter(*iter);
  }

  Result<RowIterPtr> operator()(const ScanOp& op) const {
    return materialized(execute_scan(conn, op.label, op.variable));
  }
  Result<RowIterPtr> operator()(const IndexLookupOp& op) const {
    return materialized(execute_index_lookup(conn, op));
  }
  Result<RowIterPtr> operator()(const FullTextLookupOp& op) const {
    return materialized(execute_fulltext_lookup(conn, op, Row()));
  }
  Result<RowIterPtr> operator()(const SortOp& op) const {
    TRY_ASSIGN(std::vector<Row> rows, drained(*op.input));
    return materialized(sort_rows(conn, op.items, std::move(rows)));
  }
  Result<RowIterPtr> operator()(const DistinctOp& op) const {
    TRY_ASSIGN(std::vector<Row> rows, drained(*op.input));
    distinct_rows(rows);
    return materialized(std::move(rows));
  }
  Result<RowIterPtr> operator()(const ExpandOp& op) const {
    TRY_ASSIGN(RowIterPtr child, input(*op.input));
    return RowIterPtr(std::make_unique<ExpandRowIter>(std::move(child), op, conn,
                                                      ExecutionContext().max_traversal_work));
  }
  Result<RowIterPtr> operator()(const FilterOp& op) const {
    TRY_ASSIGN(RowIterPtr child, input(*op.input));
    return make_filter_row_iter(std::move(child), op.predicate, conn);
  }
  Result<RowIterPtr> operator()(const ProjectOp& op) const {
    TRY_ASSIGN(RowIterPtr child, input(*op.input));
    return make_project_row_iter(std::move(child), op, conn);
  }
  Result<RowIterPtr> operator()(const SkipOp& op) const {
    TRY_ASSIGN(RowIterPtr child, input(*op.input));
    return make_skip_row_iter(std::move(child), op.count);
  }
  Result<RowIterPtr> operator()(const LimitOp& op) const {
    TRY_ASSIGN(RowIterPtr child, input(*op.input));
    return make_limit_row_iter(std::move(child), op.count);
  }
  Result<RowIterPtr> operator()(const EmptyRowOp&) const { return make_single_row_iter(); }
  // Everything else runs whole on the row executor, under a context of its own with the
  // defaults: no row limit, the default work budget, no depth check.
  template <class Op>
  Result<RowIterPtr> operator()(const Op&) const {
    ExecutionContext ctx;
    return materialized(execute_operator(conn, plan, ctx));
  }
};

}  // namespace

RowIter::~RowIter() {
  RowIterPtr below = std::move(child_);
  while (below) {
    RowIterPtr after = std::move(below->child_);
    below.reset();
    below = std::move(after);
  }
}

ExpandRowIter::ExpandRowIter(RowIterPtr child, const ExpandOp& op, sqlite::Connection& conn,
                             std::uint64_t work_budget)
    : RowIter(std::move(child)),
      op_(op),
      conn_(conn),
      work_budget_(work_budget),
      filter_per_row_(op.var_length && rel_filter_reads_row(op.rel_properties)),
      filter_made_(!op.var_length),
      filter_(PropertyMap()) {}

Result<std::optional<Row>> ExpandRowIter::next() {
  if (stack_low()) return too_deep();
  while (position_ == pending_.size()) {
    pending_.clear();
    position_ = 0;
    TRY_ASSIGN(std::optional<Row> input, child_->next());
    if (!input) return end_of_rows();
    if (filter_per_row_) {
      TRY_ASSIGN(filter_, rel_property_filter(conn_, op_.rel_properties, *input));
    } else if (!filter_made_) {
      // Literals and parameters only: the same for every row, made on the first.
      TRY_ASSIGN(filter_, rel_property_filter(conn_, op_.rel_properties, Row()));
      filter_made_ = true;
    }
    Result<void> expanded = expand_from_row(conn_, std::move(*input), op_, filter_, std::nullopt,
                                            work_budget_, pending_);
    if (!expanded) {
      pending_.clear();
      return tl::make_unexpected(std::move(expanded).error());
    }
  }
  return std::optional<Row>(std::move(pending_[position_++]));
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
RowIterPtr make_project_row_iter(RowIterPtr child, const ProjectOp& op, sqlite::Connection& conn) {
  return std::make_unique<ProjectRowIter>(std::move(child), op, conn);
}

Result<RowIterPtr> build_row_iter(sqlite::Connection& conn, const PlanOp& op) {
  // One level of recursion per plan level: stop cleanly before the stack runs out.
  if (stack_low()) return tl::make_unexpected(plan_too_deep_error());
  return std::visit(Builder{conn, op}, static_cast<const PlanOpVariant&>(op));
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
