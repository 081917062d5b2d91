// The sub-runs of pattern predicates, EXISTS subqueries and pattern comprehensions.
#include "cypher/executor/sub_run.h"

#include <optional>

#include "cypher/executor/correlated.h"
#include "cypher/runtime/context.h"
#include "log.h"

namespace tessaryn::cypher {

namespace {

constexpr std::string_view kLogTarget = "tessaryn::cypher::executor";

// Marks a pattern predicate's sub-run with a DEBUG "execute" pair, entered and left; one check
// of the facade when nothing listens.
class ExecuteSpan {
 public:
  ExecuteSpan() : on_(log::enabled(log::Level::Debug)) {
    if (on_) log::debug(kLogTarget, "execute", {{"span", "enter"}});
  }
  ExecuteSpan(const ExecuteSpan&) = delete;
  ExecuteSpan& operator=(const ExecuteSpan&) = delete;
  ~ExecuteSpan() {
    if (on_) log::debug(kLogTarget, "execute", {{"span", "leave"}});
  }

 private:
  bool on_;
};

bool is_node_of(const Value& binding, const Value& column) {
  const Node* node = binding.get_if<Node>();
  const auto* id = column.get_if<std::int64_t>();
  return node != nullptr && id != nullptr && static_cast<std::uint64_t>(*id) == node->id.value;
}

bool agrees(const Row& row, const BindingList& bindings) {
  for (const auto& [name, value] : bindings) {
    const Value* column = row.get(name);
    if (column != nullptr && !(*column == value) && !is_node_of(value, *column)) return false;
  }
  return true;
}

// Whether the plan, run for the outer row under a context of its own, yields a row that `wanted`
// accepts. The rows are made as they are pulled where the plan allows, and the first one wanted
// answers: a failure that the rest of the run would meet after it is never met.
template <class Wanted>
Result<bool> any_row(sqlite::Connection& conn, const PlanOp& plan, const RowLookup& outer,
                     Probes* probes, Wanted wanted) {
  ExecutionContext ctx;
  TRY_ASSIGN(RowIterPtr rows, correlated_rows(conn, plan, outer, ctx, probes));
  while (true) {
    TRY_ASSIGN(std::optional<Row> row, rows->next());
    if (!row) return false;
    if (wanted(*row)) return true;
  }
}

}  // namespace

Result<bool> execute_pattern_predicate(sqlite::Connection& conn, const PlanOp& plan,
                                       const RowLookup& outer, const BindingList& bindings,
                                       Probes* probes) {
  const ExecuteSpan span;
  return any_row(conn, plan, outer, probes, [&](const Row& row) { return agrees(row, bindings); });
}

Result<bool> execute_exists_subquery(sqlite::Connection& conn, const PlanOp& plan,
                                     const RowLookup& outer, Probes* probes) {
  return any_row(conn, plan, outer, probes, [](const Row&) { return true; });
}

Result<void> execute_pattern_comprehension(sqlite::Connection& conn, const PlanOp& plan,
                                           const RowLookup& outer, Probes* probes,
                                           FunctionRef<Result<void>(const Row&)> each) {
  ExecutionContext ctx;
  TRY_ASSIGN(RowIterPtr rows, correlated_rows(conn, plan, outer, ctx, probes));
  std::optional<Error> failed;
  while (true) {
    TRY_ASSIGN(std::optional<Row> row, rows->next());
    if (!row) break;
    if (failed) continue;
    if (Result<void> used = each(*row); !used) failed = std::move(used).error();
  }
  if (failed) return tl::make_unexpected(std::move(*failed));
  return {};
}

}  // namespace tessaryn::cypher
