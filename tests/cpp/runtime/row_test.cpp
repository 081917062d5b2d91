// Rows: column order, replacement and removal under the hash index, the node column scheme and
// the entities rebuilt from hidden columns.
#include "cypher/runtime/row.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/graph_db.h"
#include "storage/node.h"

namespace tessaryn::cypher {
namespace {

std::vector<std::string> names_of(const Row& row) {
  std::vector<std::string> names;
  for (const auto& [name, value] : row.columns()) names.push_back(name);
  return names;
}

// "c{i}" (built with fmt: GCC 12 misreports a string literal plus a to_string at -O3).
std::string column(int i) { return fmt::format("c{}", i); }

TEST(Row, InsertKeepsOrderAndReplacesInPlace) {
  Row row;
  row.insert("b", Value(1));
  row.insert("a", Value(2));
  row.insert("b", Value(3));
  row.insert("n", Value());
  EXPECT_EQ(names_of(row), (std::vector<std::string>{"b", "a", "n"}));
  EXPECT_EQ(*row.get("b"), Value(3));
  ASSERT_NE(row.get("n"), nullptr);  // a Null column is present
  EXPECT_TRUE(row.get("n")->is_null());
  EXPECT_EQ(row.get("c"), nullptr);
}

// Enough columns to grow the index several times, then every other one removed: each removal
// moves the last column into the gap, and every remaining name must still be found.
TEST(Row, ManyColumnsSurviveGrowthRemovalAndCopy) {
  Row row;
  constexpr int kColumns = 200;
  for (int i = 0; i < kColumns; ++i) row.insert(column(i), Value(i));
  Row copy = clone_row(row);
  for (int i = 0; i < kColumns; i += 2) {
    auto removed = row.remove(column(i));
    ASSERT_TRUE(removed) << i;
    EXPECT_EQ(*removed, Value(i));
  }
  EXPECT_FALSE(row.remove("c0"));
  ASSERT_EQ(row.size(), kColumns / 2);
  for (int i = 0; i < kColumns; ++i) {
    const Value* v = row.get(column(i));
    if (i % 2 == 0) {
      EXPECT_EQ(v, nullptr) << i;
    } else {
      ASSERT_NE(v, nullptr) << i;
      EXPECT_EQ(*v, Value(i));
    }
    ASSERT_NE(copy.get(column(i)), nullptr) << i;  // the copy is untouched
  }
  EXPECT_EQ(names_of(copy).front(), "c0");
  EXPECT_EQ(copy.size(), kColumns);
}

TEST(Row, RemoveMovesTheLastColumnIntoTheGap) {
  Row row;
  for (const char* name : {"a", "b", "c", "d"}) row.insert(name, Value(name));
  EXPECT_EQ(*row.remove("b"), Value("b"));
  EXPECT_EQ(names_of(row), (std::vector<std::string>{"a", "d", "c"}));
  row.insert("b", Value(1));
  EXPECT_EQ(names_of(row), (std::vector<std::string>{"a", "d", "c", "b"}));
}

TEST(Row, BindNodeWritesTheColumnSchemeAndRebuildsTheNode) {
  const Node node{NodeId(7), {"A", "B"}, PropertyMap{{"name", Value("x")}}};
  Row row = new_row_with_node(node, "n");
  EXPECT_EQ(names_of(row),
            (std::vector<std::string>{"n", "n.name", "n.__label", "n.__labels", "n.__id"}));
  EXPECT_EQ(*row.get("n"), Value(7));
  EXPECT_EQ(*row.get("n.__label"), Value("A:B"));
  EXPECT_EQ(*row.get("n.__labels"), Value(ValueList{Value("A"), Value("B")}));
  EXPECT_EQ(*row.get("n.__id"), Value(7));
  EXPECT_EQ(entity_from_row(row, "n"), Value(node));

  Row bare = new_row_with_node(Node{NodeId(1), {}, {}}, "m");
  EXPECT_EQ(*bare.get("m.__label"), Value(""));
  EXPECT_EQ(*bare.get("m.__labels"), Value(ValueList{}));
  EXPECT_EQ(entity_from_row(bare, "m"), Value(Node{NodeId(1), {}, {}}));
}

// The hidden columns come last, so a property named like one of them is masked; a property
// beginning with "__" stays a column but never returns into the rebuilt node.
TEST(Row, HiddenColumnsMaskPropertiesOfTheSameName) {
  const Node node{NodeId(3), {"A"}, PropertyMap{{"__id", Value(99)}, {"__x", Value(1)}}};
  Row row = new_row_with_node(node, "n");
  EXPECT_EQ(*row.get("n.__id"), Value(3));
  EXPECT_EQ(*row.get("n.__x"), Value(1));
  // Only the hidden columns' own names are kept from the entity; other names with "__" are
  // ordinary properties.
  EXPECT_EQ(entity_from_row(row, "n"), Value(Node{NodeId(3), {"A"}, {{"__x", Value(1)}}}));
}

TEST(Row, EntityFromRowCases) {
  Row row;
  row.insert("r", Value("KNOWS"));
  row.insert("r.__src", Value(1));
  row.insert("r.__dst", Value(2));
  row.insert("r.__type", Value("KNOWS"));
  row.insert("r.w", Value(0.5));
  row.insert("o", Value());
  row.insert("o.__src", Value());  // an optional match without a match
  row.insert("o.__dst", Value());
  row.insert("o.__type", Value());
  row.insert("p", Value(ValueList{Value(1)}));
  row.insert("x", Value(5));
  EXPECT_EQ(entity_from_row(row, "r"),
            Value(Edge{NodeId(1), NodeId(2), "KNOWS", PropertyMap{{"w", Value(0.5)}}}));
  // The rebuilt relationship knows which of its parallel relationships it is when the row does.
  EXPECT_FALSE(entity_from_row(row, "r")->as<Edge>().has_seq());
  row.insert("r.__edge_seq", Value(7));
  EXPECT_EQ(entity_from_row(row, "r")->as<Edge>().seq, 7u);
  EXPECT_EQ(entity_from_row(row, "o"), std::nullopt);
  EXPECT_EQ(entity_from_row(row, "p"), Value(ValueList{Value(1)}));
  EXPECT_EQ(entity_from_row(row, "x"), std::nullopt);
  EXPECT_EQ(entity_from_row(row, "missing"), std::nullopt);
}

TEST(Row, CollectorsGatherVariablesAndProperties) {
  Row row = new_row_with_node(Node{NodeId(1), {}, PropertyMap{{"a", Value(1)}}}, "n");
  row.insert("r.__src", Value(1));
  row.insert("x.y.__id", Value(2));  // the text after the first dot is y.__id
  row.insert("n.a.b", Value(3));     // further dots stay in the key
  std::set<std::string, std::less<>> variables;
  row.for_each(collect_entity_variable(variables));
  EXPECT_EQ(variables, (std::set<std::string, std::less<>>{"n", "r"}));
  PropertyMap props;
  row.for_each(collect_entity_property("n.", props));
  EXPECT_EQ(props, (PropertyMap{{"a", Value(1)}, {"a.b", Value(3)}}));

  Row target;
  target.insert("n.a", Value(0));
  target.insert("z", Value(9));
  row.for_each(insert_binding(target));
  EXPECT_EQ(names_of(target).front(), "n.a");
  EXPECT_EQ(*target.get("n.a"), Value(1));
  EXPECT_EQ(target.size(), row.size() + 1);
}

class FetchAndBind : public testing::GraphDbTest {};

TEST_F(FetchAndBind, BindsAStoredNodeOrLeavesTheRowAlone) {
  auto id = create_node(conn(), {"P"}, PropertyMap{{"k", Value(1)}});
  ASSERT_TRUE(id);
  Row row;
  ASSERT_TRUE(fetch_and_bind_node(conn(), row, *id, "n"));
  EXPECT_EQ(*row.get("n.k"), Value(1));
  Row untouched;
  auto missing = fetch_and_bind_node(conn(), untouched, NodeId(999), "n");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is<err::NodeNotFound>());
  EXPECT_TRUE(untouched.empty());
}

}  // namespace
}  // namespace tessaryn::cypher
