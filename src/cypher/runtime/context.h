// The state of one statement run (`ExecutionContext`) and the per-thread slots through which a
// run's parameters and regex cache reach the evaluator.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cypher/runtime/regex_cache.h"
#include "cypher/runtime/row.h"
#include "types.h"

namespace tessaryn::cypher {

struct RegisteredProcedure;
class SubPlanCache;
class PlanProjections;

struct ExecutionContext {
  // Looked up by the Call operator before the built-in procedures; nothing in the system
  // registers one.
  std::map<std::string, std::shared_ptr<const RegisteredProcedure>, std::less<>> procedures;
  // Bounds the rows a statement returns (0: no limit), for the plans `execute_plan` names.
  std::uint64_t max_rows = 0;
  std::uint64_t max_traversal_work = 10'000'000;
  // The run's own regular-expression cache, made with the context and dropped with it; behind a
  // pointer so that the per-thread slot stays valid when the context moves.
  std::unique_ptr<RegexCache> regex_cache = std::make_unique<RegexCache>();
  std::uint32_t max_traversal_depth = 0;  // 0: no check
  bool read_only = false;
  // Runs every plan on the row executor, also those the slot pipeline accepts: for comparing
  // the two pipelines, which must agree, row limit included. Nothing reachable from Python sets
  // it.
  bool force_row_executor = false;
  // Keeps the probes of the sub-plans the run's pattern expressions hold for the whole run
  // (true), or makes them anew at every evaluation: for the benchmark that compares the two.
  // Nothing reachable from Python clears it.
  bool keep_sub_plan_probes = true;
  // Tests the conjuncts of a Filter below it, where the variables they read are bound, and those
  // of a join's test inside its right side (true), or each at its Filter or join alone: for the
  // differential tests that compare the two. Nothing reachable from Python clears it.
  bool push_down_conjuncts = true;
  // Holds every row a write reads before its first write compactly, none as it is (see RowSpool):
  // for the tests that hold the writes to the same answers with their rows held either way.
  // Nothing reachable from Python sets it.
  bool spool_compactly = false;
  // The operator whose rows the run drops, a write at the statement's root (set by
  // `execute_plan`): it writes each row and keeps none.
  const void* dropped_output = nullptr;
  // The projections of the plan being run, made with a cached plan (null: each Project makes its
  // own); set by `execute_plan` for the length of the run.
  const PlanProjections* projections = nullptr;
};

// The parameter map of the statement being run on this thread, or nullptr.
const Params*& current_params_slot();
// The regex cache of the context being run on this thread, or nullptr.
RegexCache*& current_regex_cache_slot();
// The per-run state (probes) of the sub-plans the pattern expressions of the plan being run on
// this thread hold, or nullptr (every evaluation then reads its scans). Set by `execute_plan`
// for the length of a run; sub-runs keep it, so the expressions inside sub-plans share it too.
SubPlanCache*& current_sub_plan_cache_slot();

}  // namespace tessaryn::cypher
