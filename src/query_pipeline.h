// The Cypher pipeline as the query entry runs it: the parser, planner and executor entries.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/executor/mod.h"
#include "cypher/parser/mod.h"
#include "cypher/parser/prescan.h"
#include "cypher/planner/mod.h"
#include "cypher/prepared_plan.h"
#include "cypher/runtime/context.h"
#include "cypher/shown_names.h"
#include "error.h"
#include "query_cache.h"
#include "storage/sqlite.h"

namespace tessaryn {

// Carries query text through parsing, planning and execution by calling the cypher functions, and
// takes the text's held names along so that they can be shown as written. `parse` gathers the
// names and stores them on the statement, `plan` moves them into the prepared plan as a
// `ShownNames`, and `explain` and `execute` read them from there. The struct has no fields: what
// one stage leaves for the next travels in the statement or the plan.
struct CypherPipeline {
  using Statement = cypher::Statement;
  using Plan = cypher::PreparedPlan;

  // A statement's quoted names holding a "." and names beginning with "_" are held otherwise
  // (see cypher/ast/row_names.h): its errors, EXPLAIN text and result column names show them as
  // written.
  Result<Statement> parse(std::string_view text) {
    Result<Statement> statement = cypher::parse_query(text);
    // Gathered from the text, not from the statement, because a failed parse yields no statement
    // and its error still has to be restored.
    std::vector<std::string> held = cypher::held_names(text);
    if (!statement) {
      cypher::ShownNames(held).restore(statement.error());
    } else {
      statement->held_names = std::move(held);
      statement->param_names = cypher::statement_param_names(*statement);
    }
    return statement;
  }
  Result<void> check_params(const Statement& statement, const cypher::Params& params) {
    return cypher::check_params(statement, params);
  }
  bool is_explain(const Statement& statement) {
    return statement.as<Statement::Explain>() != nullptr;
  }
  bool is_cacheable(const Statement& statement) { return cypher::is_plan_cacheable(statement); }
  Result<Plan> plan(sqlite::Connection& conn, const Statement& statement,
                    cypher::ExecutionContext& ctx, const cypher::Params* params) {
    // Built before planning so that both outcomes can use it: a planning error is restored here,
    // while a successful plan takes it along for `explain` and `execute`.
    cypher::ShownNames shown(statement.held_names);
    Result<cypher::PlanOp> planned = cypher::plan(conn, statement, ctx, params);
    if (!planned) {
      shown.restore(planned.error());
      return tl::make_unexpected(std::move(planned).error());
    }
    Plan prepared = cypher::prepare_plan(std::move(*planned));
    prepared.shown = std::move(shown);
    return prepared;
  }
  std::vector<cypher::Row> explain(sqlite::Connection& conn, const Plan& plan) {
    std::vector<cypher::Row> rows = cypher::explain_plan(conn, *plan.root);
    plan.shown.restore_explain(rows);
    return rows;
  }
  bool is_read_only(const Plan& plan) { return plan.read_only; }
  bool is_index_change(const Plan& plan) { return cypher::is_index_change_plan(*plan.root); }
  Result<std::vector<cypher::Row>> execute(sqlite::Connection& conn, const Plan& plan,
                                           cypher::ExecutionContext& ctx) {
    Result<std::vector<cypher::Row>> rows = cypher::execute_plan(conn, plan, ctx);
    // A plan without held names has nothing to put back, so its rows and errors are returned
    // untouched.
    if (!plan.shown.empty()) {
      if (rows) {
        plan.shown.restore_columns(*rows);
      } else {
        plan.shown.restore(rows.error());
      }
    }
    return rows;
  }
};

}  // namespace tessaryn
