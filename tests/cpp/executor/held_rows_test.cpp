// Held rows read back as the rows they were, in any order, whatever their shapes: names, order
// and values (kinds, signs, an edge's `seq`), columns repeating an id, a property equal to an id
// by chance, and shapes that change and come back. Equal values are held once.
#include "cypher/executor/held_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "row_of.h"

namespace tessaryn::cypher {
namespace {

// A node bound as a narrowed scan binds it: the variable, a property, and its id again.
Row node_row(std::int64_t id, Value property) {
  return row_of({{"b", Value(id)}, {"b.t", std::move(property)}, {"b.__id", Value(id)}});
}

// `view` shows `expected`: the same columns in the same order, the same values, an edge's `seq`
// and a double's sign included, and no other column.
void expect_shows(const HeldRows::View& view, const Row& expected) {
  std::vector<std::pair<std::string, Value>> shown;
  view.for_each([&](std::string_view name, const Value& value) {
    shown.emplace_back(std::string(name), value);
  });
  ASSERT_EQ(shown.size(), expected.size());
  EXPECT_EQ(view.size(), expected.size());
  for (std::size_t c = 0; c < shown.size(); ++c) {
    const auto& [name, want] = expected.columns()[c];
    EXPECT_EQ(shown[c].first, name);
    EXPECT_EQ(shown[c].second, want) << name;
    const Value* got = view.get(name);
    ASSERT_NE(got, nullptr) << name;
    EXPECT_EQ(*got, want) << name;
    if (const auto* d = want.get_if<double>()) {
      EXPECT_EQ(std::signbit(got->as<double>()), std::signbit(*d)) << name;
    }
    if (const auto* edge = want.get_if<Edge>()) {
      EXPECT_EQ(got->as<Edge>().seq, edge->seq) << name;
    }
  }
  EXPECT_EQ(view.get("absent"), nullptr);
  EXPECT_EQ(view.get("b.__i"), nullptr);
}

TEST(HeldRowsTest, RowsReadBackAsTheyWereHeld) {
  Edge first{NodeId(1), NodeId(2), "T", PropertyMap{{"w", Value(1.5)}}};
  first.seq = 3;
  Edge parallel = first;  // equal under `==`, another stored edge
  parallel.seq = 4;
  const Value date(*CypherDate::from_ymd(2000, 1, 2));
  std::vector<Row> rows = {
      node_row(10, date),
      node_row(11, Value()),
      node_row(12, date),
      // The property equals the id, by chance: held as a value of its own.
      node_row(13, Value(std::int64_t{13})),
      node_row(14, Value(1.0)),
      node_row(15, Value(-0.0)),
      node_row(16, Value(0.0)),
      row_of({{"r", Value(first)}, {"n", Value(std::int64_t{5})}, {"n.__id", Value(int64_t{6})}}),
      row_of(
          {{"r", Value(parallel)}, {"n", Value(std::int64_t{5})}, {"n.__id", Value(int64_t{5})}}),
      Row(),
      node_row(17, Value(ValueList{Value("a"), date})),
      row_of({{"b.__id", Value(std::int64_t{18})}, {"b", Value(std::int64_t{18})}}),
      node_row(19, Value(ValueMap{{"k", Value(ValueList{Value(first)})}})),
      node_row(20, Value(ValueMap{{"k", Value(ValueList{Value(parallel)})}})),
      node_row(21, Value(ValueList{Value("a"), date})),
  };
  HeldRows held;
  for (const Row& row : rows) held.push_back(row);
  ASSERT_EQ(held.size(), rows.size());
  HeldRows::View view(held);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    expect_shows(view.show(i), rows[i]);
  }
  // Backwards, each shape after another.
  for (std::size_t i = rows.size(); i-- > 0;) {
    SCOPED_TRACE(i);
    expect_shows(view.show(i), rows[i]);
  }
}

TEST(HeldRowsTest, EqualValuesAreHeldOnce) {
  HeldRows held;
  const Value list(ValueList{Value(std::string(100, 'x')), Value(1)});
  for (std::int64_t id = 0; id < 3; ++id) {
    // Each row its own copy of the list, as each node read makes one.
    held.push_back(node_row(id, Value(ValueList(list.as<ValueList>()))));
  }
  HeldRows::View view(held);
  const void* first = view.show(0).get("b.t")->block();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(view.show(2).get("b.t")->block(), first);
  EXPECT_EQ(*view.show(1).get("b.t"), list);
}

}  // namespace
}  // namespace tessaryn::cypher
