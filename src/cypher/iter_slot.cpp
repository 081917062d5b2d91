// Construction of the slot pipeline's iterator tree, its source iterators and the iterator over
// rows that the row executor produced, and the drain into result rows.
#include "cypher/iter_slot.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "cypher/executor/correlated.h"
#include "cypher/executor/label_scan.h"
#include "cypher/executor/mod.h"
#include "cypher/executor/pushed_conjuncts.h"
#include "cypher/executor/read.h"
#include "cypher/executor/row_iter.h"
#include "stack_guard.h"
#include "storage/node.h"

namespace tessaryn::cypher {

namespace {

class SingleRowSlotIter final : public SlotIter {
 public:
  Result<std::optional<SlotRecord>> next() override {
    if (done_) return std::nullopt;
    done_ = true;
    return SlotRecord();
  }
  const SlotLayout& layout() const override { return layout_; }

 private:
  SlotLayout layout_;
  bool done_ = false;
};

class MaterializedSlotIter final : public SlotIter {
 public:
  MaterializedSlotIter(HeldLayout layout, std::vector<SlotRecord> records)
      : layout_(std::move(layout)), records_(std::move(records)) {}

  Result<std::optional<SlotRecord>> next() override {
    if (position_ == records_.size()) return std::nullopt;
    return std::move(records_[position_++]);
  }
  const SlotLayout& layout() const override { return layout_.get(); }

 private:
  HeldLayout layout_;
  std::vector<SlotRecord> records_;
  std::size_t position_ = 0;
};

class RowExecSlotIter final : public SlotIter {
 public:
  RowExecSlotIter(SlotLayout layout, RowIterPtr rows, const PropertyAccessMap& accesses)
      : layout_(std::move(layout)), members_(layout_, accesses), rows_(std::move(rows)) {}

  // Converted at the pull, not all at once; the row goes with the conversion. The row executor
  // binds no property columns for an alias of a map or a temporal value, which it reads from the
  // value itself: the record gets them from the value, since a column of the layout would
  // otherwise read as Null.
  Result<std::optional<SlotRecord>> next() override {
    if (stack_low()) return tl::make_unexpected(plan_too_deep_error());
    TRY_ASSIGN(std::optional<Row> row, rows_->next());
    if (!row) return std::nullopt;
    // The moved-out row keeps its column names, which `fill` asks for.
    SlotRecord record = row_to_slot_record(layout_.names(), std::move(*row));
    members_.fill(*row, record);
    return record;
  }
  const SlotLayout& layout() const override { return layout_; }

 private:
  SlotLayout layout_;
  MemberColumns members_;
  RowIterPtr rows_;
};

[[noreturn, gnu::cold]] void unsupported_operator(const PlanOp& op) {
  throw_internal_error(
      fmt::format("internal error: entered unreachable code: build_slot_iter called on "
                  "unsupported op `{}` — caller must gate with is_slot_supported()",
                  plan_op_name(op)));
}

// Every node of the label in ascending id order, read a part at a time (`LabelScan`) and seeded
// into the scan's layout when pulled; only one part is held, and of each node only the properties
// the layout has columns for are decoded. A lookup that reads the scan it stands for reads it so,
// keeping only the nodes carrying its other labels.
class ScanSlotIter final : public SlotIter {
 public:
  ScanSlotIter(sqlite::Connection& conn, std::string_view label, std::string_view variable,
               HeldLayout layout, const NodeSlotSeeder* seeder,
               std::span<const std::string> other_labels = {})
      : conn_(conn),
        layout_(std::move(layout)),
        seeder_(seeder != nullptr ? *seeder : NodeSlotSeeder(variable, layout_.get())),
        scan_(label, std::span<const std::string>(seeder_.property_keys()), other_labels) {}

  Result<std::optional<SlotRecord>> next() override {
    TRY_ASSIGN(Node * node, scan_.next(conn_));
    if (node == nullptr) return std::nullopt;
    return seeder_.seed(std::move(*node));
  }
  const SlotLayout& layout() const override { return layout_.get(); }

 private:
  sqlite::Connection& conn_;
  HeldLayout layout_;
  NodeSlotSeeder seeder_;
  LabelScan scan_;  // reads the seeder's keys
};

// The nodes the index finds that still carry the labels, as the row executor's lookup keeps
// them, each with only the properties the layout has columns for; an entry whose node is gone
// fails the whole build. Where the lookup finds the nodes of the scan it stands for, that scan is
// read as it would be, a part at a time.
Result<SlotIterPtr> build_index_lookup(sqlite::Connection& conn, const IndexLookupOp& op,
                                       HeldLayout layout, const NodeSlotSeeder* prepared) {
  const Row no_outer;
  TRY_ASSIGN(const std::optional<std::vector<NodeId>> ids,
             lookup_index_node_ids(conn, op, no_outer));
  SlotIterPtr source;
  if (!ids) {
    source = std::make_unique<ScanSlotIter>(conn, op.label, op.variable, std::move(layout),
                                            prepared, op.other_labels);
  } else {
    std::optional<NodeSlotSeeder> own;
    if (prepared == nullptr) own.emplace(op.variable, layout.get());
    const NodeSlotSeeder& seeder = prepared != nullptr ? *prepared : *own;
    const std::vector<std::string>& keys = seeder.property_keys();
    std::vector<SlotRecord> records;
    records.reserve(ids->size());
    for (NodeId id : *ids) {
      TRY_ASSIGN(Node node, get_node_keys(conn, id, keys));
      if (!carries_label(node, op.label) || !carries_labels(node, op.other_labels)) continue;
      records.push_back(seeder.seed(std::move(node)));
    }
    source = make_materialized_slot_iter(std::move(layout), std::move(records));
  }
  if (op.residual) return make_filter_slot_iter(std::move(source), *op.residual, conn);
  return source;
}

struct Builder {
  sqlite::Connection& conn;
  ExecutionContext& ctx;
  const PropertyAccessMap& accesses;
  const SlotProgram* program;
  // The region of the Filter above, if any.
  std::shared_ptr<const PushedConjuncts> pushed;

  // The operator's layout, as `build_slot_layout` gives it.
  SlotLayout layout_of(const PlanOp& op) const {
    if (program != nullptr) {
      if (const SlotLayout* layout = program->layout(op)) return *layout;
    }
    return build_slot_layout(op, accesses);
  }
  // The same, borrowed from the program where it has it.
  HeldLayout held_layout_of(const PlanOp& op) const {
    if (program != nullptr) {
      if (const SlotLayout* layout = program->layout(op)) return HeldLayout::borrowed(*layout);
    }
    return build_slot_layout(op, accesses);
  }
  const NodeSlotSeeder* seeder_of(const PlanOp& op) const {
    return program != nullptr ? program->seeder(op) : nullptr;
  }
  const SlotProjection* projection_of(const PlanOp& op) const {
    return program != nullptr ? program->projection(op) : nullptr;
  }

  // One level of recursion per plan level: stop cleanly before the stack runs out.
  Result<SlotIterPtr> build(const PlanOp& op) const {
    if (stack_low()) return tl::make_unexpected(plan_too_deep_error());
    TRY_ASSIGN(SlotIterPtr iter, std::visit([&](const auto& o) { return build_op(op, o); },
                                            static_cast<const PlanOpVariant&>(op)));
    if (pushed == nullptr) return iter;
    const std::span<const Expr* const> conjuncts = pushed->at(op);
    if (conjuncts.empty()) return iter;
    return make_pushed_test_slot_iter(std::move(iter), conjuncts, conn);
  }

  // The layout of an operator over its input's iterator.
  SlotLayout over(const PlanOp& op, const SlotIter& input) const {
    if (program != nullptr) {
      if (const SlotLayout* layout = program->layout(op)) return *layout;
    }
    return slot_layout_over(op, std::span<const SlotLayout>(&input.layout(), 1), accesses);
  }
  // The same, borrowed from the program where it has it.
  HeldLayout held_over(const PlanOp& op, const SlotIter& input) const {
    if (program != nullptr) {
      if (const SlotLayout* layout = program->layout(op)) return HeldLayout::borrowed(*layout);
    }
    return slot_layout_over(op, std::span<const SlotLayout>(&input.layout(), 1), accesses);
  }

  Result<SlotIterPtr> build_op(const PlanOp&, const SingleRowOp&) const {
    return make_single_row_slot_iter();
  }
  Result<SlotIterPtr> build_op(const PlanOp&, const EmptyRowOp&) const {
    return make_single_row_slot_iter();
  }
  Result<SlotIterPtr> build_op(const PlanOp& plan, const ScanOp& op) const {
    return SlotIterPtr(std::make_unique<ScanSlotIter>(conn, op.label, op.variable,
                                                      held_layout_of(plan), seeder_of(plan)));
  }
  Result<SlotIterPtr> build_op(const PlanOp& plan, const IndexLookupOp& op) const {
    return build_index_lookup(conn, op, held_layout_of(plan), seeder_of(plan));
  }
  // The few nodes a lookup by id names, bound as the row executor binds them; the nodes of the
  // scan it stands for, where it finds them, converted as they are pulled.
  Result<SlotIterPtr> build_op(const PlanOp& plan, const IdLookupOp&) const {
    SlotLayout layout = layout_of(plan);
    TRY_ASSIGN(RowIterPtr chain, build_row_iter(conn, plan, ctx));
    return make_row_exec_slot_iter(std::move(layout), std::move(chain), accesses);
  }
  Result<SlotIterPtr> build_op(const PlanOp& plan, const ExpandOp& op) const {
    TRY_ASSIGN(SlotIterPtr child, build(*op.input));
    HeldLayout layout = held_over(plan, *child);
    return make_expand_slot_iter(std::move(child), op, std::move(layout), conn,
                                 ctx.max_traversal_work, accesses);
  }
  Result<SlotIterPtr> build_op(const PlanOp& plan, const FilterOp& op) const {
    // The row executor's join, with its Filter, makes only the rows kept.
    if (op.input->is<CorrelatedJoinOp>() || op.input->is<LeftOuterJoinOp>()) {
      return join_on_row_executor(plan, *op.input, &op);
    }
    Builder below = *this;
    below.pushed =
        ctx.push_down_conjuncts ? PushedConjuncts::of(op, current_params_slot(), pushed) : nullptr;
    TRY_ASSIGN(SlotIterPtr child, below.build(*op.input));
    return make_filter_slot_iter(std::move(child), op.predicate, conn);
  }
  Result<SlotIterPtr> build_op(const PlanOp& plan, const ProjectOp& op) const {
    TRY_ASSIGN(SlotIterPtr child, build_input(op));
    HeldLayout layout = held_over(plan, *child);
    return make_project_slot_iter(std::move(child), op.items, std::move(layout), conn,
                                  projection_of(plan));
  }
  Result<SlotIterPtr> build_op(const PlanOp&, const SortOp& op) const {
    TRY_ASSIGN(SlotIterPtr child, build(*op.input));
    return make_sort_slot_iter(std::move(child), op.items, conn);
  }
  // The chain for `op` of which only the first `keep` records are read: ORDER BY ... [SKIP s]
  // LIMIT k, through the projections between them, sorts keeping only the first s + k records
  // of its order.
  Result<SlotIterPtr> first_records(const PlanOp& op, std::uint64_t keep) const {
    if (stack_low()) return tl::make_unexpected(plan_too_deep_error());
    if (const auto* sort = op.as<SortOp>()) {
      const auto* aggregate = sort->input->as<AggregateOp>();
      TRY_ASSIGN(SlotIterPtr child,
                 aggregate != nullptr
                     ? build_aggregate(*sort->input, *aggregate,
                                       top_counts_of(*aggregate, sort->items, keep))
                     : build(*sort->input));
      return make_sort_slot_iter(std::move(child), sort->items, conn, keep);
    }
    if (const auto* project = op.as<ProjectOp>()) {
      TRY_ASSIGN(SlotIterPtr child, first_records(*project->input, keep));
      HeldLayout layout = held_over(op, *child);
      return make_project_slot_iter(std::move(child), project->items, std::move(layout), conn,
                                    projection_of(op));
    }
    const auto* skip = op.as<SkipOp>();
    if (skip == nullptr || skip->count > std::numeric_limits<std::uint64_t>::max() - keep) {
      return build(op);
    }
    TRY_ASSIGN(SlotIterPtr child, first_records(*skip->input, keep + skip->count));
    return make_skip_slot_iter(std::move(child), skip->count);
  }
  Result<SlotIterPtr> build_op(const PlanOp& plan, const AggregateOp& op) const {
    return build_aggregate(plan, op, std::nullopt);
  }
  // The Aggregate `plan`; `top` as a sort above asks it (see `make_aggregate_slot_iter`).
  Result<SlotIterPtr> build_aggregate(const PlanOp& plan, const AggregateOp& op,
                                      std::optional<TopCounts> top) const {
    if (stack_low()) return tl::make_unexpected(plan_too_deep_error());
    if (const PlanOp* below = counted_paths_input(op)) {
      TRY_ASSIGN(SlotIterPtr child, build(*below));
      return make_path_count_slot_iter(std::move(child), op, layout_of(plan), conn,
                                       ctx.max_traversal_work);
    }
    TRY_ASSIGN(SlotIterPtr child, build_input(op));
    return make_aggregate_slot_iter(std::move(child), op.group_keys, op.aggregates, layout_of(plan),
                                    conn, &op, top);
  }
  Result<SlotIterPtr> build_op(const PlanOp&, const DistinctOp& op) const {
    TRY_ASSIGN(SlotIterPtr child, build(*op.input));
    return make_distinct_slot_iter(std::move(child), op.every_row_read);
  }
  Result<SlotIterPtr> build_op(const PlanOp&, const SkipOp& op) const {
    TRY_ASSIGN(SlotIterPtr child, build(*op.input));
    return make_skip_slot_iter(std::move(child), op.count);
  }
  Result<SlotIterPtr> build_op(const PlanOp&, const LimitOp& op) const {
    TRY_ASSIGN(SlotIterPtr child, first_records(*op.input, op.count));
    return make_limit_slot_iter(std::move(child), op.count);
  }
  Result<SlotIterPtr> build_op(const PlanOp& plan, const UnwindOp& op) const {
    if (unwinds_entity(op)) return on_row_executor(plan);
    TRY_ASSIGN(SlotIterPtr child, build(*op.input));
    SlotLayout layout = over(plan, *child);
    return make_unwind_slot_iter(std::move(child), op.expr, op.alias, std::move(layout), conn);
  }
  // The input of a projection or aggregation: an UNWIND below it, through filters, of a list
  // that nothing between them reads takes the list out of each input record.
  template <class Op>
  Result<SlotIterPtr> build_input(const Op& op) const {
    const UnwindOp* unwind = unwind_of_unread_list(op);
    if (unwind == nullptr) return build(*op.input);
    return taking_list(*op.input, *unwind);
  }
  Result<SlotIterPtr> taking_list(const PlanOp& plan, const UnwindOp& unwind) const {
    if (stack_low()) return tl::make_unexpected(plan_too_deep_error());
    if (const auto* filter = plan.as<FilterOp>()) {
      TRY_ASSIGN(SlotIterPtr child, taking_list(*filter->input, unwind));
      return make_filter_slot_iter(std::move(child), filter->predicate, conn);
    }
    if (unwinds_entity(unwind)) {
      // As `on_row_executor`, with the row executor's UNWIND taking the list.
      SlotLayout layout = layout_of(plan);
      TRY_ASSIGN(RowIterPtr chain, cypher::taking_list(conn, plan, unwind, ctx));
      TRY_ASSIGN(std::vector<Row> rows, collect_row_iter(*chain));
      return make_row_exec_slot_iter(std::move(layout), std::move(rows), accesses);
    }
    TRY_ASSIGN(SlotIterPtr child, build(*unwind.input));
    SlotLayout layout = over(plan, *child);
    return make_unwind_slot_iter(std::move(child), unwind.expr, unwind.alias, std::move(layout),
                                 conn, true);
  }
  // Whether the list names a node or relationship variable of the input. Its value would be
  // rebuilt from the record, which holds only the properties the plan reads; the row executor's
  // rows hold them all, so it unwinds such a list.
  bool unwinds_entity(const UnwindOp& op) const {
    const std::vector<std::string_view> variables = bare_variables(op.expr);
    if (variables.empty()) return false;
    const SlotLayout input = layout_of(*op.input);
    for (const std::string_view variable : variables) {
      ColumnName column(variable);
      if (input.slot_of(column.with(".__id")) || input.slot_of(column.with(".__src"))) return true;
    }
    return false;
  }

  // The operator and its input subtree run whole by the row executor, here and now.
  Result<SlotIterPtr> on_row_executor(const PlanOp& plan) const {
    SlotLayout layout = layout_of(plan);
    TRY_ASSIGN(std::vector<Row> rows, execute_operator(conn, plan, ctx));
    return make_row_exec_slot_iter(std::move(layout), std::move(rows), accesses);
  }

  // The row executor's join (of the Filter `filter` right above it, when not null) with its
  // input subtrees, inside the region of a Filter above, a row at a time as the records are
  // pulled.
  Result<SlotIterPtr> join_on_row_executor(const PlanOp& plan, const PlanOp& join,
                                           const FilterOp* filter) const {
    log_operator_run(plan);
    if (filter != nullptr) log_operator_run(join);
    SlotLayout layout = layout_of(plan);
    TRY_ASSIGN(RowIterPtr chain, build_join_row_iter(conn, join, filter, ctx, pushed));
    return make_row_exec_slot_iter(std::move(layout), std::move(chain), accesses);
  }
  template <class Op>
    requires std::is_same_v<Op, CorrelatedJoinOp> || std::is_same_v<Op, LeftOuterJoinOp>
  Result<SlotIterPtr> build_op(const PlanOp& plan, const Op&) const {
    return join_on_row_executor(plan, plan, nullptr);
  }
  // The row executor's cross product, inside the region of a Filter above; one over writes runs
  // whole.
  Result<SlotIterPtr> build_op(const PlanOp& plan, const CrossProductOp& op) const {
    if (!is_read_only_plan(plan)) return on_row_executor(plan);
    log_operator_run(plan);
    SlotLayout layout = layout_of(plan);
    TRY_ASSIGN(RowIterPtr chain, make_cross_product_row_iter(conn, op, ctx, pushed));
    return make_row_exec_slot_iter(std::move(layout), std::move(chain), accesses);
  }

  // Run whole by the row executor, with their input subtrees, here and now: their effects
  // happen whether or not a record is ever pulled. The rows a write hands on are made as the
  // records are pulled.
  template <class Op>
    requires std::is_same_v<Op, CreateNodeOp> || std::is_same_v<Op, CreateEdgeOp> ||
             std::is_same_v<Op, CreateSequenceOp> || std::is_same_v<Op, MatchCreateOp> ||
             std::is_same_v<Op, DeleteOp> || std::is_same_v<Op, SetPropertyOp> ||
             std::is_same_v<Op, SetLabelOp> || std::is_same_v<Op, SetPropertiesOp> ||
             std::is_same_v<Op, RemoveOp> || std::is_same_v<Op, MergeOp> ||
             std::is_same_v<Op, MatchMergeOp> || std::is_same_v<Op, CreateIndexOp> ||
             std::is_same_v<Op, DropIndexOp>
  Result<SlotIterPtr> build_op(const PlanOp& plan, const Op&) const {
    SlotLayout layout = layout_of(plan);
    TRY_ASSIGN(RowIterPtr chain, build_row_iter(conn, plan, ctx));
    return make_row_exec_slot_iter(std::move(layout), std::move(chain), accesses);
  }
  // FullTextLookup, MaterializePath, Call, ShortestPath, Union.
  template <class Op>
  Result<SlotIterPtr> build_op(const PlanOp& plan, const Op&) const {
    unsupported_operator(plan);
  }
};

}  // namespace

Result<std::optional<SlotRecord>> pull_slot(SlotIter& input) {
  if (stack_low()) return tl::make_unexpected(plan_too_deep_error());
  return input.next();
}

Result<std::optional<SlotIter::Lent>> SlotIter::lend() {
  throw_internal_error("internal error: a slot iterator that lends no records was asked to lend");
}

Result<std::optional<SlotIter::Lent>> pull_lent_slot(SlotIter& input) {
  if (stack_low()) return tl::make_unexpected(plan_too_deep_error());
  return input.lend();
}

SlotIterPtr make_single_row_slot_iter() { return std::make_unique<SingleRowSlotIter>(); }

SlotIterPtr make_materialized_slot_iter(HeldLayout layout, std::vector<SlotRecord> records) {
  return std::make_unique<MaterializedSlotIter>(std::move(layout), std::move(records));
}

SlotIterPtr make_row_exec_slot_iter(SlotLayout layout, std::vector<Row> rows,
                                    const PropertyAccessMap& accesses) {
  return make_row_exec_slot_iter(std::move(layout), make_materialized_row_iter(std::move(rows)),
                                 accesses);
}

SlotIterPtr make_row_exec_slot_iter(SlotLayout layout, RowIterPtr rows,
                                    const PropertyAccessMap& accesses) {
  return std::make_unique<RowExecSlotIter>(std::move(layout), std::move(rows), accesses);
}

SlotProgram::SlotProgram(const PlanOp& root) {
  collect_property_accesses(root, accesses_);
  layouts_ = build_slot_layouts(root, accesses_);
  for (const auto& [op, layout] : layouts_) {
    if (const auto* project = op->as<ProjectOp>()) {
      const auto input = layouts_.find(&*project->input);
      if (input != layouts_.end()) {
        projections_.emplace(op, SlotProjection(project->items, input->second, layout));
      }
      continue;
    }
    std::string_view variable;
    if (const auto* scan = op->as<ScanOp>()) {
      variable = scan->variable;
    } else if (const auto* lookup = op->as<IndexLookupOp>()) {
      variable = lookup->variable;
    } else {
      continue;
    }
    seeders_.emplace(op, NodeSlotSeeder(variable, layout));
  }
}

const SlotLayout* SlotProgram::layout(const PlanOp& op) const {
  const auto found = layouts_.find(&op);
  return found == layouts_.end() ? nullptr : &found->second;
}

const NodeSlotSeeder* SlotProgram::seeder(const PlanOp& op) const {
  const auto found = seeders_.find(&op);
  return found == seeders_.end() ? nullptr : &found->second;
}

const SlotProjection* SlotProgram::projection(const PlanOp& op) const {
  const auto found = projections_.find(&op);
  return found == projections_.end() ? nullptr : &found->second;
}

Result<SlotIterPtr> build_slot_iter(sqlite::Connection& conn, const PlanOp& op,
                                    ExecutionContext& ctx, const PropertyAccessMap& accesses,
                                    const SlotProgram* program) {
  return Builder{conn, ctx, accesses, program, nullptr}.build(op);
}

Result<std::vector<Row>> drain_slot_iter(SlotIter& iter) {
  const std::vector<std::string>& names = iter.layout().names();
  std::vector<Row> rows;
  while (true) {
    TRY_ASSIGN(std::optional<SlotRecord> record, iter.next());
    if (!record) return rows;
    rows.push_back(slot_record_to_row(names, std::move(*record)));
  }
}

Result<std::vector<Row>> run_slot_pipeline(sqlite::Connection& conn, const PlanOp& plan,
                                           ExecutionContext& ctx, const SlotProgram* program) {
  SlotIterPtr root;
  if (program != nullptr) {
    TRY_ASSIGN(root, build_slot_iter(conn, plan, ctx, program->accesses(), program));
  } else {
    PropertyAccessMap accesses;
    collect_property_accesses(plan, accesses);
    TRY_ASSIGN(root, build_slot_iter(conn, plan, ctx, accesses));
  }
  return drain_slot_iter(*root);
}

}  // namespace tessaryn::cypher
