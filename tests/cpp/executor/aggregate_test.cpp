// Grouping over hand-built rows and slot records: column names of aggregates, the companion
// columns of a variable key, and the slot form's output layout.
#include "cypher/executor/aggregate.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "executor/plan_builders.h"
#include "storage/graph_db.h"

namespace tessaryn::cypher {
namespace {

using namespace tessaryn::cypher::testing;

// Checks how aggregates are named and how rows are grouped, by calling aggregate_column_name,
// aggregate_rows and aggregate_slot_records directly on hand-built input. The helper aggregate
// makes an item with neither alias nor original text, and a test sets those afterwards when the
// column name depends on them. The row form returns named columns, whereas the slot form writes
// into positions given by an output layout. Expected groups are listed in order of first
// appearance, and that order is part of each comparison.
AggregateItem aggregate(std::string name, AggregateFunction kind, Expr arg, bool distinct = false) {
  AggregateItem item{std::move(name), std::nullopt, std::nullopt, std::move(arg),
                     std::nullopt,    distinct,     kind};
  return item;
}

// A rendered call uses the item's name with its case kept, as in Sum(n.age), and falls back to the
// spelling of the function kind when the name is empty. DISTINCT is rendered before an expression
// but dropped before a star.
TEST(AggregateColumnNameTest, AliasThenTextAsWrittenThenRenderedCall) {
  // Has both an alias and original text, so the row proves that the alias wins and not merely that
  // it is used.
  AggregateItem aliased = aggregate("count", AggregateFunction::Count, star());
  aliased.alias = "c";
  aliased.original_text = "COUNT( * )";
  AggregateItem written = aggregate("count", AggregateFunction::Count, star());
  written.original_text = "COUNT( * )";
  struct Case {
    AggregateItem item;
    const char* column;
  };
  const std::vector<Case> cases = {
      {aliased, "c"},
      {written, "COUNT( * )"},
      {aggregate("count", AggregateFunction::Count, var("x"), true), "count(DISTINCT x)"},
      {aggregate("count", AggregateFunction::Count, star(), true), "count(*)"},
      {aggregate("Sum", AggregateFunction::Sum, prop("n", "age")), "Sum(n.age)"},
      {aggregate("", AggregateFunction::StDevP, var("x")), "stDevP(x)"},
      {aggregate("", AggregateFunction::PercentileCont, var("x")), "percentileCont(x)"},
  };
  for (const Case& c : cases) EXPECT_EQ(aggregate_column_name(c.item), c.column) << c.column;
}

class GroupingTest : public tessaryn::testing::GraphDbTest {};

TEST_F(GroupingTest, VariableKeyCarriesTheFirstRowsColumns) {
  const Node a{NodeId(1), {"P"}, PropertyMap{{"name", Value("a")}}};
  const Node b{NodeId(2), {"P"}, PropertyMap{}};
  std::vector<Row> rows;
  // Node a comes first and last with b between them, so equal keys must be joined even when their
  // rows are not adjacent: a collects 1 and 3, b collects 2.
  for (const auto& [node, x] : {std::pair(a, 1), std::pair(b, 2), std::pair(a, 3)}) {
    Row row;
    row.insert("x", Value(x));
    bind_node(row, node, "n");
    rows.push_back(std::move(row));
  }
  // The second key reads a property that b lacks. Its group still gets an n.name column, holding
  // null, and there the column comes after the companion columns instead of right after n.
  const std::vector<Expr> keys = {var("n"), prop("n", "name")};
  const std::vector<AggregateItem> aggregates = {
      aggregate("collect", AggregateFunction::Collect, var("x"))};
  auto out = aggregate_rows(conn(), rows, keys, aggregates);
  ASSERT_TRUE(out) << error_text(out);
  const Columns first = {
      {"n", Value(a)},           {"n.name", Value("a")},
      {"n.__label", Value("P")}, {"n.__labels", Value(ValueList{Value("P")})},
      {"n.__id", Value(1)},      {"collect(x)", Value(ValueList{Value(1), Value(3)})},
  };
  const Columns second = {
      {"n", Value(b)},      {"n.__label", Value("P")}, {"n.__labels", Value(ValueList{Value("P")})},
      {"n.__id", Value(2)}, {"n.name", Value()},       {"collect(x)", Value(ValueList{Value(2)})},
  };
  EXPECT_EQ(columns_of(*out), (std::vector<Columns>{first, second}));
}

TEST_F(GroupingTest, AggregatesOfOneColumnNameShareTheColumn) {
  // Queries refuse repeated result columns, but a hand-built plan may still name two aggregates
  // alike: the later value lands in the earlier one's place.
  std::vector<Row> rows;
  for (int x : {1, 2, 3}) {
    Row row;
    row.insert("x", Value(x));
    rows.push_back(std::move(row));
  }
  AggregateItem total = aggregate("sum", AggregateFunction::Sum, var("x"));
  total.alias = "v";
  AggregateItem biggest = aggregate("max", AggregateFunction::Max, var("x"));
  biggest.alias = "v";
  // The count stands between the two items named v to show which place survives. The sum 1 + 2 + 3
  // = 6 is overwritten by the maximum 3, and v stays ahead of count(*).
  const std::vector<AggregateItem> aggregates = {
      total, aggregate("count", AggregateFunction::Count, star()), biggest};
  // With no keys all rows form a single group, so one output row is expected.
  auto out = aggregate_rows(conn(), rows, {}, aggregates);
  ASSERT_TRUE(out) << error_text(out);
  EXPECT_EQ(columns_of(*out), (std::vector<Columns>{{{"v", Value(3)}, {"count(*)", Value(3)}}}));
}

TEST_F(GroupingTest, SlotFormWritesOnlyTheSlotsItsLayoutHas) {
  SlotLayout in;
  // The insertion order fixes the slot numbers, and the values of each record below must follow
  // it.
  for (const char* name : {"x", "n", "n.__id", "n.k"}) in.get_or_insert(name);
  const std::vector<SlotRecord> records = {
      {Value(1), Value(7), Value(7), Value("a")},
      {Value(2), Value(8), Value(8), Value("b")},
      {Value(3), Value(7), Value(7), Value("c")},
  };
  SlotLayout out_layout;
  // Deliberately differs from what the call produces: max(x) has no slot and is left out, and
  // "other" matches nothing and stays null. The slot n.k is not a key but is filled from the
  // group's first record, so the group of node 7 shows "a" and not "c", beside the sum 1 + 3 = 4.
  for (const char* name : {"sum(x)", "n.k", "n", "other"}) out_layout.get_or_insert(name);
  const std::vector<Expr> keys = {var("n")};
  std::vector<AggregateItem> aggregates = {aggregate("sum", AggregateFunction::Sum, var("x")),
                                           aggregate("max", AggregateFunction::Max, var("x"))};
  auto out = aggregate_slot_records(conn(), in, records, out_layout, keys, aggregates);
  ASSERT_TRUE(out) << error_text(out);
  EXPECT_EQ(*out, (std::vector<SlotRecord>{{Value(4), Value("a"), Value(7), Value()},
                                           {Value(2), Value("b"), Value(8), Value()}}));

  // No keys: one record of the empty group. An aggregate without a slot still fails the call.
  auto empty = aggregate_slot_records(conn(), in, {}, out_layout, {}, aggregates);
  ASSERT_TRUE(empty) << error_text(empty);
  // Over no records the sum is 0 rather than null, while the slots for the variable have no first
  // record to copy from and stay null.
  EXPECT_EQ(*empty, (std::vector<SlotRecord>{{Value(0), Value(), Value(), Value()}}));
  // The helper sets no second argument, which this function needs, so the error arises although
  // the output layout has no slot for the result.
  aggregates.push_back(aggregate("percentileDisc", AggregateFunction::PercentileDisc, var("x")));
  EXPECT_EQ(error_text(aggregate_slot_records(conn(), in, records, out_layout, keys, aggregates)),
            "ArgumentError(NumberOutOfRange) at runtime: percentile function requires a second "
            "argument");
}

}  // namespace
}  // namespace tessaryn::cypher
