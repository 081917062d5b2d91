// Planner entry: `Statement` to a tree of `PlanOp` operators, plan-cache eligibility and the
// text of EXPLAIN.
#pragma once

#include <cstdint>
#include <vector>

#include "cypher/executor/context.h"
#include "cypher/parser/mod.h"
#include "error.h"
#include "storage/sqlite.h"

namespace tessaryn::cypher {

// A plan tree. Copies are deep and share nothing.
struct PlanOp {
  // The operators that the query entry tells apart at the root; the rest are planned later.
  enum class Kind : std::uint8_t { CreateIndex, DropIndex, Other };
  Kind kind = Kind::Other;
};

// Plans a statement (for EXPLAIN, the explained statement). Reads indexes and counts, never
// writes.
Result<PlanOp> plan(sqlite::Connection& conn, const Statement& statement, ExecutionContext& ctx,
                    const Params* params);

// False for CREATE INDEX, DROP INDEX and CALL statements and for a statement whose SKIP or LIMIT
// (its own, a WITH clause's or any UNION part's) holds a parameter.
bool is_plan_cacheable(const Statement& statement);

// The one-row result of EXPLAIN: column "plan" with the printed plan.
std::vector<Row> explain_plan(sqlite::Connection& conn, const PlanOp& root);

// True when the root operator is CreateIndex or DropIndex.
bool is_index_change_plan(const PlanOp& root);

}  // namespace tessaryn::cypher
