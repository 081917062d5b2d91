// The node writes' upkeep of index entries and full-text rows, as SET, REMOVE and MERGE write
// through it: a property written, a label gained, a label taken.
#include "cypher/executor/node_upkeep.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/graph_db.h"
#include "storage/node.h"

namespace tessaryn::cypher {
namespace {

using Names = std::vector<std::string>;

// Takes one node through creation, a property write, a label gain, a label removal and deletion,
// and after each step reads the property indexes and trigram rows back. The steps share one id
// and, from the label gain on, one `node` copy, so each expectation rests on the writes before it
// and the order matters.
class NodeUpkeepTest : public tessaryn::testing::GraphDbTest {
 protected:
  void SetUp() override {
    GraphDbTest::SetUp();
    ASSERT_TRUE(create_property_index(conn(), "P", name_age_));
    ASSERT_TRUE(create_property_index(conn(), "Q", name_));
    ASSERT_TRUE(create_fts_index(conn(), "P", "name", FulltextKind::Trigram));
    ASSERT_TRUE(create_fts_index(conn(), "Q", "name", FulltextKind::Trigram));
  }
  // An empty key fixes no column, so it counts the label's whole index. A failed lookup counts as
  // 0 but also fails the test, so an expected 0 cannot hide it.
  std::size_t indexed(std::string_view label, const Names& properties, std::vector<Value> key) {
    auto ids = lookup_index_range(conn(), label, properties, key);
    EXPECT_TRUE(ids);
    return ids ? ids->size() : 0;
  }
  // Two layers are checked: the call itself may fail, or it may succeed and hold no list.
  std::size_t found(std::string_view label, std::string_view term) {
    auto hits = fts_lookup(conn(), label, "name", term);
    EXPECT_TRUE(hits && *hits);
    return hits && *hits ? (*hits)->size() : 0;
  }
  PropertyMap properties(NodeId id) { return get_node(conn(), id)->properties; }

  const Names name_{"name"};
  const Names name_age_{"name", "age"};
};

TEST_F(NodeUpkeepTest, WritesOfPropertiesAndLabels) {
  NodeUpkeep upkeep(conn());
  auto created = upkeep.create_node({"P"}, PropertyMap{{"name", Value("Ann")}});
  ASSERT_TRUE(created);
  const NodeId id = created->id;
  EXPECT_EQ(indexed("P", name_age_, {}), 0u);  // no age: no entry in the composite index
  EXPECT_EQ(found("P", "Ann"), 1u);

  // SET n.age = 3, n.name = 'Bob'
  const PropertyMap before = properties(id);
  // A copy, because the write takes the old and the new properties side by side.
  PropertyMap after = before;
  after.insert("age", Value(3));
  after.insert("name", Value("Bob"));
  ASSERT_TRUE(upkeep.store_properties(id, Names{"P"}, before, after));
  EXPECT_EQ(properties(id), after);
  // With age present the node now has both columns, so the composite index goes from 0 entries to
  // 1.
  EXPECT_EQ(indexed("P", name_age_, {Value("Bob"), Value(3)}), 1u);
  EXPECT_EQ(found("P", "Ann"), 0u);
  EXPECT_EQ(found("P", "Bob"), 1u);

  // SET n:P:Q
  Node node = *get_node(conn(), id);
  Names gained;
  // P is already held, so just Q is reported as gained; `node` is updated along with the stored
  // labels.
  ASSERT_TRUE(upkeep.add_labels(node, Names{"P", "Q"}, gained));
  EXPECT_EQ(gained, Names{"Q"});
  EXPECT_EQ(node.labels, (Names{"P", "Q"}));
  EXPECT_EQ(get_node(conn(), id)->labels, node.labels);
  EXPECT_EQ(indexed("Q", name_, {Value("Bob")}), 1u);
  EXPECT_EQ(found("Q", "Bob"), 1u);
  EXPECT_EQ(found("P", "Bob"), 1u);  // its row under P is written once, not twice

  // REMOVE n:Q:R
  ASSERT_TRUE(upkeep.remove_label(node, "Q"));
  // Taking a label the node does not hold succeeds and changes nothing.
  ASSERT_TRUE(upkeep.remove_label(node, "R"));
  EXPECT_EQ(node.labels, Names{"P"});
  EXPECT_EQ(get_node(conn(), id)->labels, node.labels);
  EXPECT_EQ(indexed("Q", name_, {}), 0u);
  EXPECT_EQ(found("Q", "Bob"), 0u);
  EXPECT_EQ(indexed("P", name_age_, {}), 1u);
  EXPECT_EQ(found("P", "Bob"), 1u);

  ASSERT_TRUE(upkeep.delete_node(id));
  EXPECT_EQ(indexed("P", name_age_, {}), 0u);
  EXPECT_EQ(found("P", "Bob"), 0u);
  EXPECT_TRUE(upkeep.delete_node(id).error().is<err::NodeNotFound>());
}

}  // namespace
}  // namespace tessaryn::cypher
