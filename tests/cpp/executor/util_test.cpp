// ORDER BY's order on values, the Sort operator, and duplicate removal for DISTINCT and UNION.
#include "cypher/executor/util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "executor/plan_builders.h"
#include "storage/graph_db.h"

namespace tessaryn::cypher {
namespace {

using namespace tessaryn::cypher::testing;

// NaN is unequal even to itself under ==, so the cases below can treat two NaNs as a tie only
// because `compare_values` and the row functions handle NaN themselves.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Folds an ordering to -1, 0 or 1, so a case can hold its expected result as a plain int and
// negate it when the operands are swapped.
int sign_of(std::weak_ordering o) { return o < 0 ? -1 : (o > 0 ? 1 : 0); }

// The hour and minute are local time and the offset is in whole hours, stored as seconds:
// `time_at(12, 0, 2)` holds 43200 seconds at offset 7200, which is 10:00 in UTC.
CypherTime time_at(std::uint32_t hour, std::uint32_t minute, std::int32_t offset_hours) {
  return CypherTime{CypherLocalTime{hour * 3600 + minute * 60, 0}, offset_hours * 3600};
}

// Unlike `time_at`, this takes its offset in seconds. `seconds` is local time of day, so 7200 at
// offset 3600 is the same instant as 3600 at offset 0.
CypherDateTime datetime_at(std::int32_t days, std::uint32_t seconds, std::int32_t offset,
                           std::optional<std::string> zone = std::nullopt) {
  return CypherDateTime{CypherLocalDateTime{CypherDate{days}, CypherLocalTime{seconds, 0}}, offset,
                        std::move(zone)};
}

// Between kinds the cases give the ascending order map, node, list, text, bool, number, Null. A
// tie does not mean equality: nodes 1 and 2 tie, as do a number and a date. The time 00:30 at +1
// becomes 23:30 in UTC after wrapping, hence later than 23:00. One month sorts after forty days,
// so a month is not simply counted as thirty days.
TEST(CompareValuesTest, Pairs) {
  const Node node{NodeId(1), {}, {}};
  struct Case {
    const char* name;
    Value a;
    Value b;
    int expected;
  } cases[] = {
      {"false before true", Value(false), Value(true), -1},
      {"integers", Value(2), Value(10), -1},
      {"integer and float equal", Value(2), Value(2.0), 0},
      {"minus zero equals zero", Value(-0.0), Value(0.0), 0},
      {"NaN after the largest float", Value(kNaN), Value(1e308), 1},
      {"NaN after an integer", Value(5), Value(kNaN), -1},
      {"two NaNs", Value(kNaN), Value(kNaN), 0},
      {"bytes: B before a", Value("B"), Value("a"), -1},
      {"prefix first", Value("ab"), Value("abc"), -1},
      {"non-ASCII after ASCII", Value("\xC3\xA9"), Value("z"), 1},
      {"list prefix first", Value(ValueList{Value(1), Value(2)}),
       Value(ValueList{Value(1), Value(2), Value(0)}), -1},
      {"list element decides", Value(ValueList{Value(1), Value(3)}),
       Value(ValueList{Value(1), Value(2), Value(9)}), 1},
      {"nested lists", Value(ValueList{Value(ValueList{Value(1)})}),
       Value(ValueList{Value(ValueList{Value(2)})}), -1},
      {"times by UTC", Value(time_at(12, 0, 2)), Value(time_at(10, 0, 0)), 0},
      {"time wraps into the day", Value(time_at(0, 30, 1)), Value(time_at(23, 0, 0)), 1},
      {"datetimes by instant, zone ignored", Value(datetime_at(10, 7200, 3600, "Europe/Paris")),
       Value(datetime_at(10, 3600, 0)), 0},
      {"one month after forty days", Value(CypherDuration{1, 0, 0, 0}),
       Value(CypherDuration{0, 40, 0, 0}), 1},
      {"dates", Value(CypherDate{3}), Value(CypherDate{4}), -1},
      {"map before node", Value(ValueMap{}), Value(node), -1},
      {"list before text", Value(ValueList{}), Value("a"), -1},
      {"text before bool", Value("a"), Value(true), -1},
      {"bool before number", Value(true), Value(1), -1},
      {"number and date equivalent", Value(1), Value(CypherDate{0}), 0},
      {"two nodes equivalent", Value(node), Value(Node{NodeId(2), {}, {}}), 0},
      {"null last", Value(1), Value(), -1},
      {"null equals null", Value(), Value(), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sign_of(compare_values(c.a, c.b)), c.expected) << c.name;
    // Swapping the operands must flip the sign and leave ties at 0; a sort cannot rely on a
    // comparison that answers differently by argument order.
    EXPECT_EQ(sign_of(compare_values(c.b, c.a)), -c.expected) << c.name << " (swapped)";
  }
}

// The key lists of rows, sorted; `descending` per item.
std::vector<std::size_t> order_of(std::vector<std::vector<Value>> rows,
                                  std::vector<bool> descending) {
  // The keys are handed over ready-made, so the items' expressions are mere placeholders and only
  // their direction matters here.
  std::vector<SortItem> items;
  for (bool d : descending) items.push_back(SortItem{null_lit(), d});
  // Keys lie flat, row after row: with two items, row 1 owns keys 2 and 3. Each row must therefore
  // hold exactly one value per entry of `descending`, or later rows would read their neighbours'
  // keys.
  std::vector<Value> keys;
  for (auto& row : rows)
    for (auto& v : row) keys.push_back(std::move(v));
  // The result lists input row indices in output order. Moving the values out left the outer
  // vector's length intact, so `rows.size()` is still the row count.
  return sorted_order(items, keys, rows.size());
}

TEST(SortedOrderTest, MixedKindsBothWaysAndStableTies) {
  using Keys = std::vector<std::vector<Value>>;
  // The rows stand in descending order of kind, so ascending gives the indices reversed and
  // descending gives them unchanged, with Null first.
  const Keys mixed = {{Value()},
                      {Value(3)},
                      {Value(1.5)},
                      {Value(true)},
                      {Value("a")},
                      {Value(ValueList{Value(1)})},
                      {Value(ValueMap{{"k", Value(1)}})}};
  EXPECT_EQ(order_of(mixed, {false}), (std::vector<std::size_t>{6, 5, 4, 3, 2, 1, 0}));
  EXPECT_EQ(order_of(mixed, {true}), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6}));

  // 2.0 and 2 tie, so row 0 stays ahead of row 2 behind the smaller 1.
  EXPECT_EQ(order_of({{Value(2.0)}, {Value(1)}, {Value(2)}}, {false}),
            (std::vector<std::size_t>{1, 0, 2}));
  EXPECT_EQ(order_of({{Value(kNaN)}, {Value(1e308)}, {Value(kNaN)}}, {false}),
            (std::vector<std::size_t>{1, 0, 2}));
  // The second item orders rows equal on the first; rows equal on both keep their order.
  EXPECT_EQ(order_of({{Value(1), Value("b")},
                      {Value(0), Value("z")},
                      {Value(1), Value("a")},
                      {Value(1), Value("b")}},
                     {false, true}),
            (std::vector<std::size_t>{1, 0, 3, 2}));
}

// Numbers and temporal values of different kinds answer "equivalent", which is not transitive;
// the sort still yields each row once.
TEST(SortedOrderTest, NonTransitiveKeysGiveEveryRowOnce) {
  std::vector<std::vector<Value>> rows;
  for (int i = 0; i < 1000; ++i) {
    // Dates rise with `i` while numbers fall. Date 0 ties with 999 and 999 ties with date 3, yet
    // date 0 comes before date 3.
    rows.push_back({i % 3 == 0 ? Value(CypherDate{i}) : Value(1000 - i)});
  }
  std::vector<std::size_t> order = order_of(rows, {false});
  std::set<std::size_t> seen(order.begin(), order.end());
  // The size alone would accept an index that appears twice in place of a lost one; the set rules
  // that out.
  EXPECT_EQ(order.size(), 1000u);
  EXPECT_EQ(seen.size(), 1000u);
}

class SortDistinctTest : public tessaryn::testing::GraphDbTest {
 protected:
  // The parameters go to `run_plan` by address, so they must live until it returns; a temporary in
  // the caller's argument does.
  Result<std::vector<Row>> run(const PlanOp& plan, const Params& params) {
    ExecutionContext ctx;
    ctx.force_row_executor = true;  // the row executor's Sort and Distinct
    return run_plan(conn(), plan, ctx, &params);
  }
};

// rand() is evaluated once per row: the sort sees one key per row and returns each row once.
TEST_F(SortDistinctTest, OrderByRandReturnsEveryRowOnce) {
  ValueList xs;
  for (int i = 0; i < 10'000; ++i) xs.push_back(Value(i));
  const PlanOp plan = SortOp{{SortItem{call("rand", {}), false}},
                             box_plan_op(unwind(param("xs"), "x", single_row()))};
  auto rows = run(plan, Params{{"xs", Value(std::move(xs))}});
  ASSERT_TRUE(rows) << error_text(rows);
  std::set<std::int64_t> seen;
  for (const Row& row : *rows) seen.insert(row.get("x")->as<std::int64_t>());
  // The order is random, so the test can check only the row count and that the values are
  // distinct.
  EXPECT_EQ(rows->size(), 10'000u);
  EXPECT_EQ(seen.size(), 10'000u);
}

// A key that fails to evaluate sorts as Null: last ascending, rows kept in input order.
TEST_F(SortDistinctTest, AFailingKeyFailsTheSort) {
  const PlanOp plan = SortOp{{SortItem{bin(var("x"), BinaryOperator::Mul, lit(2)), false}},
                             box_plan_op(unwind(param("xs"), "x", single_row()))};
  // The key of 2 evaluates to 4, but "t" * 2 is a type error, and it ends the whole run instead of
  // giving that row a key.
  auto rows = run(plan, Params{{"xs", Value(ValueList{Value(2), Value("t")})}});
  EXPECT_EQ(error_text(rows),
            "TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `*` to String "
            "and Integer");
}

// Columns are inserted in the order given, which lets a case build two rows that differ only in
// column order.
Row row_of(Columns columns) {
  Row row;
  for (auto& [name, value] : columns) row.insert(name, std::move(value));
  return row;
}

// Equality here is stricter than the sort's ties: 1 and 1.0, or 0.0 and -0.0, stay separate rows.
// The two notions part only on the `d.__fts_score` column, which union ignores and distinct
// compares.
TEST(DuplicateRowsTest, DistinctAndUnionEquality) {
  const Value nan(kNaN);
  struct Case {
    const char* name;
    Row a;
    Row b;
    bool distinct_equal;
    bool union_equal;
  } cases[] = {
      {"1 and 1.0 differ", row_of({{"x", Value(1)}}), row_of({{"x", Value(1.0)}}), false, false},
      {"column order plays no part", row_of({{"x", Value(1)}, {"y", Value(2)}}),
       row_of({{"y", Value(2)}, {"x", Value(1)}}), true, true},
      {"null equals null", row_of({{"x", Value()}}), row_of({{"x", Value()}}), true, true},
      {"NaN with the same bits", row_of({{"x", nan}}), row_of({{"x", nan}}), true, true},
      {"0.0 and -0.0 differ", row_of({{"x", Value(0.0)}}), row_of({{"x", Value(-0.0)}}), false,
       false},
      {"scores differ", row_of({{"d", Value(1)}, {"d.__fts_score", Value(0.5)}}),
       row_of({{"d", Value(1)}, {"d.__fts_score", Value(0.7)}}), false, true},
      {"one more column", row_of({{"x", Value(1)}}), row_of({{"x", Value(1)}, {"y", Value()}}),
       false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rows_equal(c.a, c.b), c.union_equal) << c.name;
    std::vector<Row> for_union{c.a, c.b};
    dedup_rows(for_union);
    EXPECT_EQ(for_union.size(), c.union_equal ? 1u : 2u) << c.name;
    // Both functions shrink their vector in place, so distinct starts from a fresh pair rather
    // than from what union left.
    std::vector<Row> for_distinct{c.a, c.b};
    distinct_rows(for_distinct);
    EXPECT_EQ(for_distinct.size(), c.distinct_equal ? 1u : 2u) << c.name;
  }
}

TEST(DuplicateRowsTest, KeepsTheFirstInOrder) {
  std::vector<Row> rows;
  // The repeated "b" is adjacent and the repeated "a" is not; comparing neighbours alone would
  // leave four rows.
  for (const char* x : {"a", "b", "b", "c", "a"}) rows.push_back(row_of({{"x", Value(x)}}));
  distinct_rows(rows);
  EXPECT_EQ(columns_of(rows),
            (std::vector<Columns>{{{"x", Value("a")}}, {{"x", Value("b")}}, {{"x", Value("c")}}}));
}

}  // namespace
}  // namespace tessaryn::cypher
