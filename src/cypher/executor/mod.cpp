// Executor entry: the plan runner, the operator dispatch of the row executor with the operators
// it answers in place (single rows, SKIP, LIMIT, UNION), the limit checks, and the per-thread
// slots of a run.
#include "cypher/executor/mod.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "cypher/eval/errors.h"
#include "cypher/executor/aggregate.h"
#include "cypher/executor/correlated.h"
#include "cypher/executor/path.h"
#include "cypher/executor/project.h"
#include "cypher/executor/read.h"
#include "cypher/executor/row_iter.h"
#include "cypher/executor/sub_plan_cache.h"
#include "cypher/executor/util.h"
#include "cypher/executor/write.h"
#include "cypher/iter_slot.h"
#include "cypher/parser/expr_guard.h"
#include "log.h"
#include "stack_guard.h"

namespace tessaryn::cypher {

const Params*& current_params_slot() {
  thread_local const Params* slot = nullptr;
  return slot;
}

RegexCache*& current_regex_cache_slot() {
  thread_local RegexCache* slot = nullptr;
  return slot;
}

SubPlanCache*& current_sub_plan_cache_slot() {
  thread_local SubPlanCache* slot = nullptr;
  return slot;
}

namespace {

constexpr std::string_view kLogTarget = "tessaryn::cypher::executor";

using Rows = std::vector<Row>;

// The row that the leaf lookups evaluate their expressions against in the row executor: only
// literals and parameters can contribute.
class NoColumns final : public RowLookup {
 public:
  const Value* get(std::string_view) const override { return nullptr; }
  void for_each(ColumnCallback) const override {}
};

// One case per operator that runs whole; the context goes to the operators that run inputs.
// The others stream in the chain `build_row_iter` makes and never come here.
struct Dispatch {
  sqlite::Connection& conn;
  ExecutionContext& ctx;

  template <class Op>
  Result<Rows> operator()(const Op&) const {
    throw_internal_error("a streaming operator reached the whole-operator dispatch");
  }

  Result<Rows> operator()(const IdLookupOp& op) const {
    return execute_id_lookup(conn, op.variable, op.id_expr, NoColumns());
  }
  Result<Rows> operator()(const IndexLookupOp& op) const { return execute_index_lookup(conn, op); }
  Result<Rows> operator()(const FullTextLookupOp& op) const {
    return execute_fulltext_lookup(conn, op, NoColumns());
  }
  Result<Rows> operator()(const CrossProductOp& op) const {
    return execute_cross_product(conn, op, ctx);
  }
  Result<Rows> operator()(const CreateNodeOp& op) const {
    return execute_create_node(conn, op, ctx);
  }
  // Relationships are created by CreateSequence and MatchCreate; alone it writes nothing.
  Result<Rows> operator()(const CreateEdgeOp&) const { return Rows(); }
  Result<Rows> operator()(const CreateSequenceOp& op) const {
    return execute_create_sequence(conn, op, ctx);
  }
  Result<Rows> operator()(const MatchCreateOp& op) const {
    return execute_match_create(conn, op, ctx);
  }
  Result<Rows> operator()(const DeleteOp& op) const { return execute_delete(conn, op, ctx); }
  Result<Rows> operator()(const SetPropertyOp& op) const {
    return execute_set_property(conn, op, ctx);
  }
  Result<Rows> operator()(const SetLabelOp& op) const { return execute_set_label(conn, op, ctx); }
  Result<Rows> operator()(const SetPropertiesOp& op) const {
    return execute_set_properties(conn, op, ctx);
  }
  Result<Rows> operator()(const RemoveOp& op) const { return execute_remove(conn, op, ctx); }
  Result<Rows> operator()(const MergeOp& op) const { return execute_merge(conn, op, ctx); }
  Result<Rows> operator()(const MatchMergeOp& op) const {
    return execute_match_merge(conn, op, ctx);
  }
  Result<Rows> operator()(const MaterializePathOp& op) const {
    return execute_materialize_path(conn, op, ctx);
  }
  Result<Rows> operator()(const CorrelatedJoinOp& op) const {
    return execute_correlated_join(conn, op, ctx);
  }
  Result<Rows> operator()(const LeftOuterJoinOp& op) const {
    return execute_left_outer_join(conn, op, ctx);
  }
  Result<Rows> operator()(const CallOp& op) const { return execute_call(conn, op, ctx); }
  Result<Rows> operator()(const ShortestPathOp& op) const {
    return execute_shortest_path(conn, op, ctx);
  }
  Result<Rows> operator()(const CreateIndexOp& op) const {
    return execute_create_index(conn, op, ctx);
  }
  Result<Rows> operator()(const DropIndexOp& op) const { return execute_drop_index(conn, op, ctx); }
};

[[gnu::noinline]] void log_operator(const PlanOp& op) {
  log::debug(kLogTarget, "executing operator", {{"op", std::string(op.name())}});
}

// True when the statement's rows are a cross product's, passed on by operators that only
// project, filter, reorder or cut them: the limit then speaks of the cross product.
bool rows_of_cross_product(const PlanOp& root) {
  const PlanOp* op = &root;
  while (true) {
    if (op->is<CrossProductOp>()) return true;
    if (!(op->is<ProjectOp>() || op->is<FilterOp>() || op->is<SortOp>() || op->is<DistinctOp>() ||
          op->is<SkipOp>() || op->is<LimitOp>())) {
      return false;
    }
    const PlanOp* input = nullptr;
    op->for_each_child([&input](const PlanOp& child) { input = &child; });
    op = input;
  }
}

// The row limit applies to what the statement returns, never to the rows passed between its
// operators, and only to statements the slot pipeline refuses: the test decides it, not the
// executor that happens to run the plan, so forcing the row executor changes no answer.
Result<void> check_result_rows(const PlanOp& root, std::uint64_t count,
                               const ExecutionContext& ctx) {
  if (ctx.max_rows == 0 || count <= ctx.max_rows || is_slot_supported(root)) return {};
  if (!rows_of_cross_product(root)) return check_max_rows(count, ctx);
  return tl::make_unexpected(
      runtime_error(QueryErrorKind::ConstraintViolation, QueryErrorCode::Other,
                    fmt::format("cross product exceeded maximum of {} rows", ctx.max_rows)));
}

// Every row of the chain, failing as soon as they are more than the statement may return.
Result<Rows> drain_limited(const PlanOp& root, RowIter& chain, const ExecutionContext& ctx) {
  Rows rows;
  while (true) {
    TRY_ASSIGN(std::optional<Row> row, chain.next());
    if (!row) return rows;
    rows.push_back(std::move(*row));
    TRY(check_result_rows(root, rows.size(), ctx));
  }
}

Error hop_count_error(std::string_view what, std::uint32_t hops, std::uint32_t depth) {
  return QueryError::new_owned(
      ErrorPhase::SemanticAnalysis, QueryErrorCode::NumberOutOfRange,
      fmt::format("{} hop count `{}` exceeds the configured max traversal depth of `{}`", what,
                  hops, depth));
}

}  // namespace

[[gnu::noinline, gnu::cold]] Error plan_too_deep_error() {
  return QueryError::make(ErrorPhase::Runtime, QueryErrorCode::Other,
                          "plan is nested too deeply to execute")
      .with_hint(kNestingHint);
}

void log_operator_run(const PlanOp& op) {
  if (log::enabled(log::Level::Debug)) log_operator(op);
}

Result<std::vector<Row>> execute_operator(sqlite::Connection& conn, const PlanOp& op,
                                          ExecutionContext& ctx) {
  TRY_ASSIGN(RowIterPtr chain, build_row_iter(conn, op, ctx));
  return collect_row_iter(*chain);
}

Result<std::vector<Row>> execute_whole_operator(sqlite::Connection& conn, const PlanOp& op,
                                                ExecutionContext& ctx) {
  return std::visit(Dispatch{conn, ctx}, static_cast<const PlanOpVariant&>(op));
}

Result<std::vector<Row>> execute_plan(sqlite::Connection& conn, const PlanOp& root,
                                      ExecutionContext& ctx) {
  if (ctx.max_traversal_depth != 0) TRY(check_traversal_depth(root, ctx.max_traversal_depth));
  // The run's sub-plans live as long as the run; a run inside another keeps the outer cache.
  SubPlanCache sub_plans;
  SubPlanCache*& slot = current_sub_plan_cache_slot();
  SubPlanCache* const previous = slot;
  if (previous == nullptr && ctx.cache_sub_plans) slot = &sub_plans;
  struct Restore {
    SubPlanCache*& slot;
    SubPlanCache* previous;
    ~Restore() { slot = previous; }
  } restore{slot, previous};
  const bool write_root = is_write_operator(root) || is_index_operator(root);
  if (write_root) {
    ctx.dropped_output = std::visit([](const auto& op) -> const void* { return &op; },
                                    static_cast<const PlanOpVariant&>(root));
  }
  Rows rows;
  if (!ctx.force_row_executor && is_slot_supported(root)) {
    TRY_ASSIGN(rows, run_slot_pipeline(conn, root, ctx));
  } else {
    TRY_ASSIGN(RowIterPtr chain, build_row_iter(conn, root, ctx));
    TRY_ASSIGN(rows, drain_limited(root, *chain, ctx));
  }
  if (write_root) return Rows();
  return rows;
}

bool is_read_only_plan(const PlanOp& root) {
  std::vector<const PlanOp*> pending{&root};
  while (!pending.empty()) {
    const PlanOp* op = pending.back();
    pending.pop_back();
    if (is_write_operator(*op) || is_index_operator(*op)) return false;
    op->for_each_child([&pending](const PlanOp& child) { pending.push_back(&child); });
  }
  return true;
}

Result<void> check_max_rows(std::uint64_t count, const ExecutionContext& ctx) {
  if (ctx.max_rows == 0 || count <= ctx.max_rows) return {};
  return tl::make_unexpected(
      runtime_error(QueryErrorKind::ConstraintViolation, QueryErrorCode::Other,
                    fmt::format("result set exceeded maximum of {} rows", ctx.max_rows)));
}

Result<void> check_traversal_depth(const PlanOp& root, std::uint32_t depth) {
  // Depth first, each operator before its inputs, inputs in child order.
  std::vector<const PlanOp*> pending{&root};
  std::vector<const PlanOp*> children;
  while (!pending.empty()) {
    const PlanOp* op = pending.back();
    pending.pop_back();
    if (const auto* expand = op->as<ExpandOp>(); expand && expand->max_hops > depth) {
      return tl::make_unexpected(hop_count_error("var-length", expand->max_hops, depth));
    }
    if (const auto* sp = op->as<ShortestPathOp>(); sp && sp->max_hops > depth) {
      return tl::make_unexpected(hop_count_error("shortestPath", sp->max_hops, depth));
    }
    children.clear();
    op->for_each_child([&children](const PlanOp& child) { children.push_back(&child); });
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
  return {};
}

}  // namespace tessaryn::cypher
