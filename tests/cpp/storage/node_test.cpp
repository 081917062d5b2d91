/*
 * Covers the life of a node: creation, reading back, label and property changes, label scans and
 * deletion with its edges. A node is held as a record plus a joined label column, and counters in
 * the metadata follow it, so the tests read the column and the counters directly as well as the
 * node. Ids are handed out in ascending order from 1 in each new file, which some expected values
 * rely on.
 */
#include "storage/node.h"

#include <gtest/gtest.h>

#include "stats.h"
#include "storage/edge.h"
#include "storage/graph_db.h"
#include "temporal.h"

namespace tessaryn {
namespace {

using testing::be8;
using testing::metadata_value;

class NodeTest : public testing::GraphDbTest {
 protected:
  // A failure is recorded and a default id returned, so the test runs on and its later checks may
  // fail as well.
  NodeId create(std::vector<std::string> labels, PropertyMap props = {}) {
    auto id = create_node(conn(), labels, props);
    EXPECT_TRUE(id) << id.error().to_string();
    return id ? *id : NodeId();
  }
  std::uint64_t count(std::string_view label) { return *get_label_count(conn(), label); }
  // Reads the stored column itself, since `get_node` returns the labels as a list and would not
  // show how they are joined.
  std::string label_text(NodeId id) {
    auto stmt = conn().prepare("SELECT label FROM nodes WHERE key = ?1");
    EXPECT_TRUE(stmt->bind_blob(1, u64_to_be(id.value)));
    EXPECT_EQ(*stmt->step(), true);
    return std::string(*stmt->column_text(0));
  }
  std::vector<std::uint64_t> scan_ids(std::string_view label) {
    auto nodes = scan_nodes(conn(), label);
    EXPECT_TRUE(nodes) << nodes.error().to_string();
    std::vector<std::uint64_t> ids;
    for (const Node& n : *nodes) ids.push_back(n.id.value);
    return ids;
  }
};

TEST_F(NodeTest, RoundTripsEveryStorableKind) {
  // The null sits inside the list: set directly as a property value, null removes the key, as
  // PropertyUpdates checks.
  PropertyMap props{
      {"b", Value(true)},
      {"i", Value(-42)},
      {"f", Value(2.5)},
      {"s", Value("text")},
      {"l", Value(ValueList{Value(1), Value("x"), Value()})},
      {"m", Value(ValueMap{{"k", Value(1.0)}})},
      {"date", Value(*CypherDate::from_ymd(2024, 2, 29))},
      {"lt", Value(*CypherLocalTime::from_hmsn(12, 30, 5, 7))},
      {"t", Value(CypherTime{*CypherLocalTime::from_hmsn(1, 2, 3, 0), 3600})},
      {"ldt", Value(CypherLocalDateTime{*CypherDate::from_ymd(1999, 12, 31),
                                        *CypherLocalTime::from_hmsn(23, 59, 59, 0)})},
      {"dt", Value(CypherDateTime{CypherLocalDateTime{*CypherDate::from_ymd(2020, 1, 1),
                                                      *CypherLocalTime::from_hmsn(0, 0, 0, 0)},
                                  3600, "Europe/Berlin"})},
      {"dur", Value(CypherDuration{1, 2, 3, 4})},
  };
  NodeId id = create({"Person"}, props);
  auto node = get_node(conn(), id);
  ASSERT_TRUE(node) << node.error().to_string();
  EXPECT_EQ(*node, (Node{id, {"Person"}, props}));
}

// Labels are counted by occurrence, not by node: one A from the first node and two from A:A make
// 3. Deleting the A:A node must take both off again, leaving 1.
TEST_F(NodeTest, LabelsAreSortedJoinedAndCounted) {
  NodeId ab = create({"B", "A"});
  EXPECT_EQ(get_node(conn(), ab)->labels, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(label_text(ab), "A:B");
  NodeId aa = create({"A", "A"});
  EXPECT_EQ(label_text(aa), "A:A");
  EXPECT_EQ(count("A"), 3u);
  EXPECT_EQ(count("B"), 1u);
  NodeId none = create({});
  EXPECT_EQ(label_text(none), "");

  ASSERT_TRUE(delete_node(conn(), aa));
  EXPECT_EQ(count("A"), 1u);
  ASSERT_TRUE(delete_node(conn(), ab));
  // A counter that falls to zero loses its metadata row; no zero is stored.
  EXPECT_EQ(metadata_value(conn(), "stats:label_count:A"), std::nullopt);
  EXPECT_EQ(metadata_value(conn(), "stats:label_count:B"), std::nullopt);
}

// Names are checked before an id is taken. The last case has a good label and a bad property key,
// so the properties too must be checked before the counter moves from 1.
TEST_F(NodeTest, InvalidNamesConsumeNoId) {
  struct Case {
    std::vector<std::string> labels;
    PropertyMap props;
    std::string bad;
  };
  const Case cases[] = {
      {{""}, {}, ""},
      {{"A:B"}, {}, "A:B"},
      {{"Ok"}, {{"has-hyphen", Value(1)}}, "has-hyphen"},
  };
  for (const Case& c : cases) {
    auto r = create_node(conn(), c.labels, c.props);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::invalid_name(c.bad));
  }
  EXPECT_EQ(metadata_value(conn(), "next_node_id"), be8(1));
}

TEST_F(NodeTest, AddLabelChecksNameAndSkipsPresentLabel) {
  NodeId id = create({"B"});
  EXPECT_EQ(add_node_labels(conn(), id, "X:Y").error(), Error::invalid_name("X:Y"));
  EXPECT_EQ(add_node_labels(conn(), id, "").error(), Error::invalid_name(""));
  // Adding a label the node already has succeeds and changes nothing; counting it again would
  // leave the counter at 2 for one node.
  ASSERT_TRUE(add_node_labels(conn(), id, "B"));
  EXPECT_EQ(count("B"), 1u);
  ASSERT_TRUE(add_node_labels(conn(), id, "A"));
  // The new label goes in at its sorted place, before B, not at the end.
  EXPECT_EQ(label_text(id), "A:B");
  EXPECT_EQ(count("A"), 1u);
  EXPECT_EQ(add_node_labels(conn(), NodeId(99), "A").error(), Error::node_not_found(NodeId(99)));
}

TEST_F(NodeTest, PropertyUpdates) {
  NodeId id = create({"N"}, {{"a", Value(1)}});
  ASSERT_TRUE(set_node_property(conn(), id, "b", Value("x")));
  ASSERT_TRUE(set_node_property(conn(), id, "a", Value()));   // Null removes
  ASSERT_TRUE(set_node_property(conn(), id, "zz", Value()));  // absent: still fine
  EXPECT_EQ(get_node(conn(), id)->properties, (PropertyMap{{"b", Value("x")}}));
  ASSERT_TRUE(remove_node_property(conn(), id, "b"));
  ASSERT_TRUE(remove_node_property(conn(), id, "never"));
  EXPECT_TRUE(get_node(conn(), id)->properties.empty());

  // The key is checked before the node is looked for.
  EXPECT_EQ(set_node_property(conn(), NodeId(77), "bad key", Value(1)).error(),
            Error::invalid_name("bad key"));
  // No node 77 was created, and the names here are valid, so each call gets as far as the lookup
  // and reports the missing node.
  for (auto r : {set_node_property(conn(), NodeId(77), "k", Value(1)),
                 remove_node_property(conn(), NodeId(77), "k"), delete_node(conn(), NodeId(77))}) {
    EXPECT_EQ(r.error(), Error::node_not_found(NodeId(77)));
  }
  EXPECT_EQ(get_node(conn(), NodeId(77)).error().to_string(), "node not found: NodeId(77)");
}

// The first four nodes put User alone, first, in the middle and last in the joined column. The
// others come close to it without being equal.
TEST_F(NodeTest, LabelScanMatchesExactly) {
  NodeId only = create({"User"});
  NodeId first = create({"User", "Zed"});
  NodeId middle = create({"Aa", "User", "Zed"});
  NodeId last = create({"Aa", "User"});
  create({"user"});   // other case
  create({"Users"});  // longer
  create({"UXer"});   // `_` would match as a wildcard
  create({"Aa", "Us_r"});
  create({});
  EXPECT_EQ(scan_ids("User"),
            (std::vector<std::uint64_t>{only.value, first.value, middle.value, last.value}));
  // Used as a LIKE pattern, Us_r would match User as well. The id is 8 because this was the eighth
  // node created.
  EXPECT_EQ(scan_ids("Us_r"), (std::vector<std::uint64_t>{8}));
  // The second node's column reads exactly User:Zed, but the joined text is not a label, so
  // nothing matches.
  EXPECT_EQ(scan_ids("User:Zed"), std::vector<std::uint64_t>{});
  // The empty label selects all nodes, including the ninth, which has no labels.
  EXPECT_EQ(scan_ids("").size(), 9u);
  EXPECT_EQ(scan_ids(""), (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// The key has seven bytes where an id takes eight. One such row fails the whole scan, although a
// good node with the same label is stored beside it.
TEST_F(NodeTest, ScanRefusesShortKey) {
  create({"A"});
  exec("INSERT INTO nodes (key, label, value) VALUES (x'00000000000001', 'A', x'929080')");
  EXPECT_EQ(scan_nodes(conn(), "A").error().to_string(),
            "serialization error (): corrupt node key bytes");
}

// Node a has a loop, an outgoing and an incoming edge. The loop is found from both sides, yet must
// be taken off the SELF counter only once. The edge from b to c touches neither end of a and must
// survive.
TEST_F(NodeTest, DeleteRemovesEdgesBothWays) {
  NodeId a = create({"A"});
  NodeId b = create({"B"});
  NodeId c = create({"C"});
  ASSERT_TRUE(create_edge(conn(), a, a, "SELF", {}));
  ASSERT_TRUE(create_edge(conn(), a, b, "OUT", {}));
  ASSERT_TRUE(create_edge(conn(), c, a, "IN", {}));
  ASSERT_TRUE(create_edge(conn(), b, c, "KEEP", {}));
  ASSERT_TRUE(delete_node(conn(), a));
  EXPECT_EQ(get_node(conn(), a).error(), Error::node_not_found(a));
  // Each edge has a row in both adjacency tables, so the one row left in each is that of the KEEP
  // edge.
  for (const char* table : {"adj_out", "adj_in"}) {
    auto rows = kv_scan_prefix(conn(), table, Bytes{});
    ASSERT_EQ(rows->size(), 1u) << table;
  }
  EXPECT_EQ(kv_scan_prefix(conn(), "edge_props", Bytes{})->size(), 1u);
  for (const char* type : {"SELF", "OUT", "IN"}) {
    EXPECT_EQ(*get_edge_type_count(conn(), type), 0u) << type;
  }
  EXPECT_EQ(*get_edge_type_count(conn(), "KEEP"), 1u);
  EXPECT_EQ(count("A"), 0u);
  EXPECT_EQ(count("B"), 1u);
}

}  // namespace
}  // namespace tessaryn
