// Executor entry: the row executor's entry and its dispatch of the operators that run whole, and
// the limit checks. The plan runner, which chooses between the two executors, is in
// plan_runner.cpp.
#include "cypher/executor/mod.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>

#include "cypher/eval/errors.h"
#include "cypher/executor/aggregate.h"
#include "cypher/executor/project.h"
#include "cypher/executor/read.h"
#include "cypher/executor/row_iter.h"
#include "cypher/executor/util.h"
#include "cypher/executor/write.h"
#include "cypher/parser/expr_guard.h"
#include "log.h"
#include "stack_guard.h"

namespace tessaryn::cypher {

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

// One case per operator that runs whole and writes nothing; the context goes to the operators
// that run inputs. The others stream in the chain `build_row_iter` makes, or write, and never
// come here.
struct Dispatch {
  sqlite::Connection& conn;
  ExecutionContext& ctx;

  template <class Op>
  Result<Rows> operator()(const Op&) const {
    throw_internal_error("a streaming operator reached the whole-operator dispatch");
  }

  Result<Rows> operator()(const FullTextLookupOp& op) const {
    return execute_fulltext_lookup(conn, op, NoColumns());
  }
  Result<Rows> operator()(const CallOp& op) const { return execute_call(conn, op, ctx); }
  Result<Rows> operator()(const CreateIndexOp& op) const {
    return execute_create_index(conn, op, ctx);
  }
  Result<Rows> operator()(const DropIndexOp& op) const { return execute_drop_index(conn, op, ctx); }
};

// One case per write operator.
struct WriteDispatch {
  sqlite::Connection& conn;
  ExecutionContext& ctx;

  template <class Op>
  Result<HandedRows> operator()(const Op&) const {
    throw_internal_error("an operator that writes nothing reached the write dispatch");
  }

  Result<HandedRows> operator()(const CreateNodeOp& op) const {
    return execute_create_node(conn, op, ctx);
  }
  // Relationships are created by CreateSequence and MatchCreate; alone it writes nothing.
  Result<HandedRows> operator()(const CreateEdgeOp&) const { return HandedRows(); }
  Result<HandedRows> operator()(const CreateSequenceOp& op) const {
    return execute_create_sequence(conn, op, ctx);
  }
  Result<HandedRows> operator()(const MatchCreateOp& op) const {
    return execute_match_create(conn, op, ctx);
  }
  Result<HandedRows> operator()(const DeleteOp& op) const { return execute_delete(conn, op, ctx); }
  Result<HandedRows> operator()(const SetPropertyOp& op) const {
    return execute_set_property(conn, op, ctx);
  }
  Result<HandedRows> operator()(const SetLabelOp& op) const {
    return execute_set_label(conn, op, ctx);
  }
  Result<HandedRows> operator()(const SetPropertiesOp& op) const {
    return execute_set_properties(conn, op, ctx);
  }
  Result<HandedRows> operator()(const RemoveOp& op) const { return execute_remove(conn, op, ctx); }
  Result<HandedRows> operator()(const MergeOp& op) const { return execute_merge(conn, op, ctx); }
  Result<HandedRows> operator()(const MatchMergeOp& op) const {
    return execute_match_merge(conn, op, ctx);
  }
};

[[gnu::noinline]] void log_operator(const PlanOp& op) {
  log::debug(kLogTarget, "executing operator", {{"op", std::string(op.name())}});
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

Result<HandedRows> execute_write(sqlite::Connection& conn, const PlanOp& op,
                                 ExecutionContext& ctx) {
  return std::visit(WriteDispatch{conn, ctx}, static_cast<const PlanOpVariant&>(op));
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

bool plan_bounds_hops(const PlanOp& root) {
  std::vector<const PlanOp*> pending{&root};
  while (!pending.empty()) {
    const PlanOp* op = pending.back();
    pending.pop_back();
    if (op->is<ExpandOp>() || op->is<ShortestPathOp>()) return true;
    op->for_each_child([&pending](const PlanOp& child) { pending.push_back(&child); });
  }
  return false;
}

Result<void> check_traversal_depth(const PlanOp& root, std::uint32_t depth) {
  // Depth first, each operator before its inputs, inputs in child order.
  std::vector<const PlanOp*> pending{&root};
  std::vector<const PlanOp*> children;
  while (!pending.empty()) {
    const PlanOp* op = pending.back();
    pending.pop_back();
    // A lower bound above the depth is refused as an upper one is: under a filled-in upper bound
    // it would otherwise ask for paths no walk gives.
    if (const auto* expand = op->as<ExpandOp>()) {
      const std::uint32_t hops = std::max(expand->min_hops, expand->max_hops);
      if (hops > depth) return tl::make_unexpected(hop_count_error("var-length", hops, depth));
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
