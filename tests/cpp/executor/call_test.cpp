// The Call operator with procedures registered in the context and with a built-in procedure.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cypher/runtime/procedure.h"
#include "executor/plan_builders.h"
#include "storage/graph_db.h"
#include "storage/node.h"

namespace tessaryn::cypher {
namespace {

using namespace tessaryn::cypher::testing;

// Runs Call plans through run_plan against the fixture's context, where SetUp registers
// `test.labels` with four records numbered by `n`. The tests vary the arguments, yields, input
// rows and row limit, and check which records come back, how their columns join the input row, and
// which error is given. One test calls a procedure that the fixture does not register.
ProcedureRow record(std::vector<std::pair<std::string, Value>> columns) {
  return ProcedureRow{std::move(columns)};
}

PlanOp call_op(std::string name, std::vector<Expr> args, std::vector<YieldItem> yields,
               PlanOp input) {
  return CallOp{std::move(name), std::move(args), std::move(yields), box_plan_op(std::move(input))};
}

// GoogleTest makes a new fixture object for each test, so a row limit set in one test does not
// reach the next.
class CallTest : public tessaryn::testing::GraphDbTest {
 protected:
  void SetUp() override {
    GraphDbTest::SetUp();
    auto labels = std::make_shared<RegisteredProcedure>();
    labels->param_names = {"label"};
    // `label` is both the parameter and a column to match it against: a string, a float, a string
    // of a digit, and a record without it.
    labels->rows = {record({{"label", Value("A")}, {"n", Value(1)}}),
                    record({{"label", Value(1.0)}, {"n", Value(2)}}),
                    record({{"label", Value("1")}, {"n", Value(3)}}), record({{"n", Value(4)}})};
    ctx_.procedures.emplace("test.labels", std::move(labels));
  }

  Result<std::vector<Row>> run(const PlanOp& plan, const Params& params = {}) {
    return run_plan(conn(), plan, ctx_, &params);
  }
  // The plan must yield `n`, since the lookup is dereferenced unchecked. A failed run is reported
  // here and gives an empty list.
  std::vector<Value> ns(const PlanOp& plan) {
    auto rows = run(plan);
    EXPECT_TRUE(rows) << error_text(rows);
    std::vector<Value> out;
    if (rows)
      for (const Row& row : *rows) out.push_back(*row.get("n"));
    return out;
  }

  ExecutionContext ctx_;
};

TEST_F(CallTest, RegisteredRecordsMatchTheArguments) {
  const std::vector<YieldItem> yield_n{{"n", std::nullopt}};
  EXPECT_EQ(ns(call_op("test.labels", {}, yield_n, single_row())),
            (std::vector<Value>{Value(1), Value(2), Value(3), Value(4)}));
  // Record 4 has no label to compare, so it matches any argument and appears beside record 1.
  EXPECT_EQ(ns(call_op("test.labels", {lits("A")}, yield_n, single_row())),
            (std::vector<Value>{Value(1), Value(4)}));
  // The integer 1 equals the stored 1.0 but not the string "1", hence records 2 and 4.
  EXPECT_EQ(ns(call_op("test.labels", {lit(1)}, yield_n, single_row())),
            (std::vector<Value>{Value(2), Value(4)}));
}

TEST_F(CallTest, YieldedColumnsExtendEachInputRow) {
  const Params params{{"xs", Value(ValueList{Value("A"), Value("B")})}};
  // Two input rows times the two records matching "A" make four rows. The records have neither
  // `nope` nor `x`, so both are yielded as Null.
  const PlanOp rows_plan = call_op("test.labels", {lits("A")},
                                   {{"n", "count"}, {"nope", std::nullopt}, {"x", std::nullopt}},
                                   unwind(param("xs"), "x", single_row()));
  auto rows = run(rows_plan, params);
  ASSERT_TRUE(rows) << error_text(rows);
  // The input column x keeps its place and takes the yielded Null.
  EXPECT_EQ(columns_of(*rows), (std::vector<Columns>{
                                   {{"x", Value()}, {"count", Value(1)}, {"nope", Value()}},
                                   {{"x", Value()}, {"count", Value(4)}, {"nope", Value()}},
                                   {{"x", Value()}, {"count", Value(1)}, {"nope", Value()}},
                                   {{"x", Value()}, {"count", Value(4)}, {"nope", Value()}},
                               }));
}

TEST_F(CallTest, WithoutYieldRowsPassOnceAndEmptyRowsDrop) {
  const Params params{{"xs", Value(ValueList{Value(1), Value(2)})}};
  // Four records match, yet each input row comes out once: without a yield, records do not
  // multiply rows.
  auto passed = run(call_op("test.labels", {}, {}, unwind(param("xs"), "x", single_row())), params);
  ASSERT_TRUE(passed) << error_text(passed);
  EXPECT_EQ(columns_of(*passed), (std::vector<Columns>{{{"x", Value(1)}}, {{"x", Value(2)}}}));
  // The single row has no columns and the call adds none, so nothing is left to return.
  auto dropped = run(call_op("test.labels", {}, {}, single_row()));
  ASSERT_TRUE(dropped);
  EXPECT_TRUE(dropped->empty());
}

TEST_F(CallTest, UnknownProcedureAndRowLimit) {
  // The input list is empty, so the error shows that the name is resolved even when no row would
  // call it.
  const PlanOp nothing = call_op("no.such", {}, {}, unwind(param("xs"), "x", single_row()));
  EXPECT_EQ(error_text(run(nothing, Params{{"xs", Value(ValueList{})}})),
            "ProcedureError(Other) at runtime: ProcedureNotFound: unknown procedure `no.such`");
  // Names are matched byte for byte, built-in ones too.
  EXPECT_EQ(error_text(run(call_op("DB.COUNTS", {}, {}, single_row()))),
            "ProcedureError(Other) at runtime: ProcedureNotFound: unknown procedure `DB.COUNTS`");

  const PlanOp four = call_op("test.labels", {}, {{"n", std::nullopt}}, single_row());
  // The limit is inclusive: four rows fail against 3 and pass against 4.
  ctx_.max_rows = 3;
  EXPECT_EQ(error_text(run(four)),
            "ConstraintViolation(Other) at runtime: result set exceeded maximum of 3 rows");
  ctx_.max_rows = 4;
  EXPECT_EQ(ns(four).size(), 4u);
}

TEST_F(CallTest, BuiltInProcedure) {
  const std::vector<std::string> labels{"Person"};
  ASSERT_TRUE(create_node(conn(), labels, {}));
  // `name` is yielded as `label`, so the row holds kind, label and count in yield order; the one
  // Person node gives a count of 1.
  auto rows = run(call_op("db.counts", {},
                          {{"kind", std::nullopt}, {"name", "label"}, {"count", std::nullopt}},
                          single_row()));
  ASSERT_TRUE(rows) << error_text(rows);
  EXPECT_EQ(columns_of(*rows),
            (std::vector<Columns>{
                {{"kind", Value("label")}, {"label", Value("Person")}, {"count", Value(1)}}}));
}

}  // namespace
}  // namespace tessaryn::cypher
