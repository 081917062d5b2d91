// The plan runner: the one entry that runs a statement's plan, choosing the slot pipeline when it
// accepts the plan, else the row executor, and bounding the rows the statement returns. It sits
// above both executors, so neither includes the other's entry.
#include <fmt/format.h>

#include <optional>
#include <utility>
#include <variant>

#include "cypher/eval/errors.h"
#include "cypher/executor/mod.h"
#include "cypher/executor/row_iter.h"
#include "cypher/executor/sub_plan_cache.h"
#include "cypher/iter_slot.h"
#include "cypher/runtime/membership_sets.h"
#include "storage/adjacency_changes.h"
#include "storage/connection_state.h"
#include "storage/counter_changes.h"
#include "storage/node_memo.h"

namespace tessaryn::cypher {

namespace {

using Rows = std::vector<Row>;

// True when the statement's rows are a cross product's (joined by a key or not), passed on by
// operators that only project, filter, reorder or cut them: the limit then speaks of the cross
// product.
bool rows_of_cross_product(const PlanOp& root) {
  const PlanOp* op = &root;
  while (true) {
    if (op->is<CrossProductOp>()) return true;
    if (const auto* join = op->as<CorrelatedJoinOp>(); join != nullptr && join->crosses) {
      return true;
    }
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

}  // namespace

Result<std::vector<Row>> execute_plan(sqlite::Connection& conn, const PlanOp& root,
                                      ExecutionContext& ctx, const SlotProgram* slot_program) {
  if (ctx.max_traversal_depth != 0) TRY(check_traversal_depth(root, ctx.max_traversal_depth));
  return execute_checked_plan(conn, root, ctx, slot_program);
}

Result<std::vector<Row>> execute_checked_plan(sqlite::Connection& conn, const PlanOp& root,
                                              ExecutionContext& ctx,
                                              const SlotProgram* slot_program) {
  // The probes of the held sub-plans live as long as the run; a run inside another keeps the
  // outer run's.
  SubPlanCache sub_plans;
  SubPlanCache*& slot = current_sub_plan_cache_slot();
  SubPlanCache* const previous = slot;
  if (previous == nullptr && ctx.keep_sub_plan_probes) slot = &sub_plans;
  struct Restore {
    SubPlanCache*& slot;
    SubPlanCache* previous;
    ~Restore() { slot = previous; }
  } restore{slot, previous};
  // So do the sets of the lists `IN` tests rows against.
  MembershipSets membership_sets;
  MembershipSets*& sets_slot = current_membership_sets_slot();
  MembershipSets* const previous_sets = sets_slot;
  if (previous_sets == nullptr) {
    sets_slot = &membership_sets;
    // No probe of an earlier run is left to read the stamps of what that run wrote.
    conn.state().written_labels.forget();
  }
  struct RestoreSets {
    MembershipSets*& slot;
    MembershipSets* previous;
    ~RestoreSets() { slot = previous; }
  } restore_sets{sets_slot, previous_sets};
  const bool write_root = is_write_operator(root) || is_index_operator(root);
  if (write_root) {
    ctx.dropped_output = std::visit([](const auto& op) -> const void* { return &op; },
                                    static_cast<const PlanOpVariant&>(root));
  }
  // The statement's adjacency and counter changes are written once per touched set and key, at
  // its end.
  GatheredAdjacency adjacency(conn);
  GatheredCounters counters(conn);
  KnownAbsentProperties absent(conn);
  Rows rows;
  if (!ctx.force_row_executor && (slot_program != nullptr || is_slot_supported(root))) {
    TRY_ASSIGN(rows, run_slot_pipeline(conn, root, ctx, slot_program));
  } else {
    TRY_ASSIGN(RowIterPtr chain, build_row_iter(conn, root, ctx));
    TRY_ASSIGN(rows, drain_limited(root, *chain, ctx));
  }
  TRY(adjacency.finish());
  TRY(counters.finish());
  if (write_root) return Rows();
  return rows;
}

}  // namespace tessaryn::cypher
