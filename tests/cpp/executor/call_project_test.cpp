// A projection right over a Call of the single empty row projects the procedure's records as
// they are pulled; the same plan run as a Call operator whose rows are then projected must answer
// alike: seeded random records, yields (renamed, swapped, of absent columns) and items.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cypher/executor/project.h"
#include "cypher/executor/read.h"
#include "cypher/runtime/procedure.h"
#include "executor/plan_builders.h"
#include "storage/graph_db.h"

namespace tessaryn::cypher {
namespace {

using namespace tessaryn::cypher::testing;

// Each round registers one procedure with random records, builds a projection over its call, and
// answers it twice: run_plan takes the whole plan, while execute_call followed by project_rows
// takes it in two steps. Both paths share the connection, context and parameters, so their error
// texts must agree and, where they succeed, their columns too. Procedure, yields, items and plan
// are drawn afresh in each round from one seeded generator.
class CallProjectTest : public tessaryn::testing::GraphDbTest {};

// The distribution includes both ends, so `from` must not be empty: size() - 1 would wrap around.
// The result refers into `from`.
template <class T>
const T& pick(std::mt19937& random, const std::vector<T>& from) {
  return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
}

TEST_F(CallProjectTest, AnswersAsTheCallOperatorsRowsProjected) {
  const std::vector<std::string> columns = {"a", "b", "n"};
  // Nodes, a map, Null and scalars let the same property read or toString meet different kinds.
  // The nodes exist only as values and are not stored; the second has a property that is itself
  // named `labels`.
  const std::vector<Value> values = {
      Value(Node{NodeId(1), {"Person"}, PropertyMap{{"name", Value("Ann")}}}),
      Value(Node{NodeId(2), {"A"}, PropertyMap{{"labels", Value("own")}}}),
      Value(),
      Value(3),
      Value("text"),
      Value(ValueMap{{"name", Value("map")}}),
  };
  const std::vector<std::string> names = {"a", "b", "n", "missing"};
  // Two of the five entries keep the column's own name; "a" and "b" can swap columns or collide
  // with another yield.
  const std::vector<std::optional<std::string>> aliases = {std::nullopt, std::nullopt, "a", "b",
                                                           "x"};
  const std::vector<std::string> keys = {"name", "labels", "age"};
  const Params params{{"p", Value(1)}};

  std::mt19937 random(20261215);
  auto chance = [&random](int percent) {
    return std::uniform_int_distribution<int>(0, 99)(random) < percent;
  };
  int compared = 0;
  for (int i = 0; i < 400; ++i) {
    auto procedure = std::make_shared<RegisteredProcedure>();
    procedure->param_names =
        chance(50) ? std::vector<std::string>{"n"} : std::vector<std::string>{};
    const int records = std::uniform_int_distribution<int>(0, 4)(random);
    for (int r = 0; r < records; ++r) {
      ProcedureRow record;
      for (const std::string& column : columns) {
        // About one record in five lacks a given column, so records of one procedure differ in
        // shape.
        if (chance(80)) record.columns.emplace_back(column, pick(random, values));
      }
      procedure->rows.push_back(std::move(record));
    }
    ExecutionContext ctx;
    ctx.procedures.emplace("test.random", std::move(procedure));

    std::vector<YieldItem> yields;
    const int yielded = std::uniform_int_distribution<int>(1, 3)(random);
    for (int y = 0; y < yielded; ++y)
      yields.push_back({pick(random, names), pick(random, aliases)});
    std::vector<ReturnItem> items;
    const int count = std::uniform_int_distribution<int>(1, 3)(random);
    for (int k = 0; k < count; ++k) {
      const YieldItem& yield = pick(random, yields);
      // Items must use the name the column has after the yield: n yielded as a is read as `a`.
      const std::string variable = yield.alias.value_or(yield.name);
      switch (std::uniform_int_distribution<int>(0, 3)(random)) {
        case 0:
          items.push_back(
              item(var(variable), chance(30) ? std::optional<std::string>("y") : std::nullopt));
          break;
        case 1:
          items.push_back(item(prop(variable, pick(random, keys))));
          break;
        case 2:
          items.push_back(item(star()));
          break;
        default:
          items.push_back(item(call("toString", {var(variable)}), "s"));
          break;
      }
    }
    // Drawn apart from param_names, so the number of arguments need not match the number of
    // parameters.
    const std::vector<Expr> args = chance(50) ? std::vector<Expr>{param("p")} : std::vector<Expr>{};
    const bool is_return = chance(60);
    const PlanOp plan =
        ProjectOp{items, is_return,
                  box_plan_op(CallOp{"test.random", args, yields, box_plan_op(single_row())})};
    const auto& project_op = *plan.as<ProjectOp>();
    const bool fixed = !fixed_columns(*project_op.input).empty();
    // Rounds without fixed columns are still compared below; they just don't count here.
    compared += fixed ? 1 : 0;

    auto pulled = run_plan(conn(), plan, ctx, &params);
    Result<std::vector<Row>> expected = [&]() -> Result<std::vector<Row>> {
      // run_plan is handed the parameters, but these direct calls are not, so the slot must hold
      // them until both have finished.
      SlotGuard<const Params> slot(current_params_slot(), &params);
      TRY_ASSIGN(std::vector<Row> called,
                 execute_call(conn(), *project_op.input->as<CallOp>(), ctx));
      return project_rows(conn(), project_op, std::move(called));
    }();
    // Stops the test on a mismatch, so `*pulled` is not read below when only the other path
    // succeeded.
    ASSERT_EQ(error_text(pulled), error_text(expected)) << i;
    if (expected) {
      EXPECT_EQ(columns_of(*pulled), columns_of(*expected)) << i;
    }
  }
  EXPECT_GT(compared, 200);  // most calls fix their columns: their projections are pulled
}

}  // namespace
}  // namespace tessaryn::cypher
