// The Cypher pipeline as the query entry runs it: the parser, planner and executor entries.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "cypher/executor/mod.h"
#include "cypher/parser/mod.h"
#include "cypher/planner/mod.h"
#include "cypher/prepared_plan.h"
#include "cypher/runtime/context.h"
#include "error.h"
#include "query_cache.h"
#include "storage/sqlite.h"

namespace tessaryn {

struct CypherPipeline {
  using Statement = cypher::Statement;
  using Plan = cypher::PreparedPlan;

  Result<Statement> parse(std::string_view text) { return cypher::parse_query(text); }
  Result<void> check_params(const Statement& statement, const cypher::Params& params) {
    return cypher::check_params(statement, params);
  }
  bool is_explain(const Statement& statement) {
    return statement.as<Statement::Explain>() != nullptr;
  }
  bool is_cacheable(const Statement& statement) { return cypher::is_plan_cacheable(statement); }
  Result<Plan> plan(sqlite::Connection& conn, const Statement& statement,
                    cypher::ExecutionContext& ctx, const cypher::Params* params) {
    TRY_ASSIGN(cypher::PlanOp planned, cypher::plan(conn, statement, ctx, params));
    return cypher::prepare_plan(std::move(planned));
  }
  std::vector<cypher::Row> explain(sqlite::Connection& conn, const Plan& plan) {
    return cypher::explain_plan(conn, *plan.root);
  }
  bool is_read_only(const Plan& plan) { return cypher::is_read_only_plan(*plan.root); }
  bool is_index_change(const Plan& plan) { return cypher::is_index_change_plan(*plan.root); }
  Result<std::vector<cypher::Row>> execute(sqlite::Connection& conn, const Plan& plan,
                                           cypher::ExecutionContext& ctx) {
    return cypher::execute_plan(conn, plan, ctx);
  }
};

}  // namespace tessaryn
