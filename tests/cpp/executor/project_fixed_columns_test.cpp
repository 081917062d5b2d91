// A projection told which columns its input rows hold against the same projection told nothing:
// a case for each column that turns an item away from its direct form, then seeded random rows
// and items, with hidden and property columns, nodes with and without a
// property named "labels", values that have no members, and rows that hold other columns than
// the ones fixed.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cypher/ast/expr_text.h"
#include "cypher/executor/project.h"
#include "executor/plan_builders.h"
#include "storage/graph_db.h"

namespace tessaryn::cypher {
namespace {

using namespace tessaryn::cypher::testing;

// Projects the same items over the same row twice, once with a list of fixed input columns and
// once without, and requires equal errors or equal columns. The unfixed projection is the
// reference, so no expected values are written by hand. Hand-made rows go first, then 3000 random
// ones, all through the same `check`.
class ProjectFixedColumnsTest : public tessaryn::testing::GraphDbTest {};

// `from` must not be empty: size() - 1 would wrap to the largest size_t. The reference points into
// `from`, which has to outlive it.
template <class T>
const T& pick(std::mt19937& random, const std::vector<T>& from) {
  return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
}

// Names come in column order, so two rows with the same columns in another order give different
// lists.
std::vector<std::string> names_of(const Row& row) {
  std::vector<std::string> names;
  for (const auto& [name, value] : row.columns()) names.push_back(name);
  return names;
}

// Holds the items, the row's values and the fixed names, enough to rebuild a failing random case
// by hand.
std::string describe(const std::vector<ReturnItem>& items, bool is_return, const Row& in,
                     const std::vector<std::string>& fixed) {
  std::ostringstream text;
  text << (is_return ? "RETURN" : "WITH");
  for (const ReturnItem& item : items) {
    text << " " << expr_to_text(item.expr);
    if (item.alias) text << " AS " << *item.alias;
    text << ",";
  }
  text << " over";
  for (const auto& [name, value] : in.columns()) text << " " << name << "=" << value;
  text << "; fixed";
  for (const std::string& name : fixed) text << " " << name;
  return text.str();
}

TEST_F(ProjectFixedColumnsTest, AnswersAsWithoutFixedColumns) {
  const std::vector<std::string> variables = {"n", "s", "m"};
  const std::vector<std::string> suffixes = {".name",    ".age",   ".__id",  ".__deleted",
                                             ".__label", ".__src", ".__dst", ".__type"};
  const std::vector<std::string> keys = {"name", "age", "labels", "missing"};
  // Columns of an aggregate or expression computed below, and an alias bound as a node.
  const std::vector<std::string> computed = {"count(n)", "toString(s)", "x", "x.__id"};
  // The empty alias is listed twice, so 2 items in 9 keep their own name. The others can clash
  // with a variable, a property column or a computed column of the input.
  const std::vector<std::optional<std::string>> aliases = {
      std::nullopt, std::nullopt, "n", "s", "name", "n.name", "x", "x.__id", "count(n)"};
  // The fixed cases take entries by position: 0 is Ann's node, 1 the node with its own `labels`
  // property, 8 the map. Add new values at the end.
  const std::vector<Value> values = {
      Value(Node{NodeId(1), {"Person"}, PropertyMap{{"name", Value("Ann")}, {"age", Value(3)}}}),
      Value(Node{NodeId(2), {"A", "B"}, PropertyMap{{"labels", Value("own")}}}),
      Value(Edge{NodeId(1), NodeId(2), "KNOWS", PropertyMap{{"name", Value("edge")}}}),
      Value(),
      Value(7),
      Value(0.5),
      Value("text"),
      Value(true),
      Value(ValueMap{{"name", Value("map")}}),
      Value(ValueList{Value(1), Value("two")}),
  };
  const Params params{{"p", Value("param")}};

  // The constant seed repeats the same cases on each run of a build; another standard library's
  // distributions may draw others.
  std::mt19937 random(20261215);
  auto chance = [&random](int percent) {
    return std::uniform_int_distribution<int>(0, 99)(random) < percent;
  };
  // Each of the 1 to 4 draws gives a plain variable 60% of the time, a computed name 10% (25% of
  // the other 40%) and a suffixed column 30%.
  auto random_row = [&]() {
    Row row;
    const int columns = std::uniform_int_distribution<int>(1, 4)(random);
    for (int i = 0; i < columns; ++i) {
      const std::string& variable = pick(random, variables);
      if (chance(60)) {
        row.insert(variable, pick(random, values));
      } else if (chance(25)) {
        row.insert(pick(random, computed), pick(random, values));
      } else {
        const std::string& suffix = pick(random, suffixes);
        // Just the deleted flag and the id get a value of a fixed kind. Other suffixes take any
        // value, so a label column may hold a list or a number.
        row.insert(variable + suffix, suffix == ".__deleted" ? Value(chance(50))
                                      : suffix == ".__id"    ? Value(1)
                                                             : pick(random, values));
      }
    }
    return row;
  };
  auto random_item = [&]() {
    const std::string& variable = pick(random, variables);
    switch (std::uniform_int_distribution<int>(0, 5)(random)) {
      case 0:
      case 1:
        return item(var(variable), pick(random, aliases));
      case 2:
      case 3:
        return item(prop(variable, pick(random, keys)), pick(random, aliases));
      case 4:
        // The argument leans towards "s" so that calls often meet a computed column of the same
        // name: it is s in 1/2 + 1/2 * 1/3 = 2/3 of the calls, which makes a third of them
        // toString(s).
        return item(call(chance(50) ? "count" : "toString", {var(chance(50) ? variable : "s")}),
                    pick(random, aliases));
      default:
        return chance(20) ? item(star()) : item(param("p"), pick(random, aliases));
    }
  };

  auto check = [&](const std::vector<ReturnItem>& items, bool is_return, const Row& in,
                   const std::vector<std::string>& fixed, const std::string& label) {
    auto expected = Projection(items, is_return).project(conn(), in, &params);
    auto got = Projection(items, is_return, fixed).project(conn(), in, &params);
    const std::string what = label + ": " + describe(items, is_return, in, fixed);
    // Success reads as "(no error)", so this one comparison also catches a projection that fails
    // on one side alone. A mismatch leaves just this lambda, and the later cases still run.
    ASSERT_EQ(error_text(got), error_text(expected)) << what;
    if (expected) {
      // Compares names, values and column order.
      EXPECT_EQ(got->columns(), expected->columns()) << what;
    }
  };

  // Each column that makes the projection look past the item's own column, alone.
  const Value ann = values[0];
  struct Case {
    std::vector<ReturnItem> items;
    bool is_return;
    Columns in;
  };
  const std::vector<Case> cases = {
      {{item(call("toString", {var("s")}), "x")},
       true,
       {{"s", Value(7)}, {"toString(s)", Value("below")}, {"x.__id", Value(1)}}},
      {{item(call("count", {var("s")}), "c")}, true, {{"s", Value(7)}, {"c", Value(5)}}},
      {{item(prop("n", "name"))}, true, {{"n", ann}, {"n.name", Value("column")}}},
      {{item(prop("n", "name"))}, true, {{"n", ann}, {"n.__deleted", Value(true)}}},
      {{item(prop("n", "name"))}, true, {{"n", Value(1)}, {"n.__id", Value(1)}}},
      {{item(prop("n", "labels"))}, true, {{"n", values[1]}}},
      {{item(prop("n", "name"))}, true, {{"n", values[8]}}},
      {{item(prop("n", "name"))}, true, {{"n", Value(7)}}},
      {{item(var("n"))}, true, {{"n", Value(1)}, {"n.__id", Value(1)}, {"n.__label", Value("A")}}},
      {{item(var("n"), "m")}, false, {{"n", ann}, {"n.age", Value(4)}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Row in;
    for (const auto& [name, value] : cases[i].in) in.insert(name, value);
    // The row's own names are the fixed ones here, so these cases test columns that are known in
    // advance, not a row that differs from them.
    check(cases[i].items, cases[i].is_return, in, names_of(in), "case " + std::to_string(i));
  }

  int fixed_rows = 0;
  for (int i = 0; i < 3000; ++i) {
    const Row in = random_row();
    std::vector<ReturnItem> items;
    const int count = std::uniform_int_distribution<int>(1, 3)(random);
    for (int k = 0; k < count; ++k) items.push_back(random_item());
    const bool is_return = chance(60);
    // Mostly the row's own columns; sometimes another row's, which the row does not match.
    const std::vector<std::string> fixed = chance(80) ? names_of(in) : names_of(random_row());
    // Another row's names can match by chance and then count too. About 80% of 3000, or 2400,
    // match by design, so the floor of 2000 below leaves room for the draw while still showing
    // that the fixed form was exercised.
    fixed_rows += fixed == names_of(in) ? 1 : 0;
    check(items, is_return, in, fixed, "random " + std::to_string(i));
  }
  EXPECT_GT(fixed_rows, 2000);  // most rows hold exactly the fixed columns
}

}  // namespace
}  // namespace tessaryn::cypher
