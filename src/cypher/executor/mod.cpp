// Executor entry and the per-thread slots of a run. Execution is not built yet: it says so.
#include "cypher/executor/mod.h"

namespace tessaryn::cypher {

const Params*& current_params_slot() {
  thread_local const Params* slot = nullptr;
  return slot;
}

RegexCache*& current_regex_cache_slot() {
  thread_local RegexCache* slot = nullptr;
  return slot;
}

Result<std::vector<Row>> execute_plan(sqlite::Connection& /*conn*/, const PlanOp& /*root*/,
                                      ExecutionContext& /*ctx*/) {
  return tl::make_unexpected(QueryError::make(ErrorPhase::Runtime, QueryErrorCode::Other,
                                              "query execution is not built yet"));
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

}  // namespace tessaryn::cypher
