// CREATE on hand-built plans: a lone node, creation steps without input rows and per input row,
// with the rows they return and what they leave in storage, the index and full-text tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "executor/write_fixture.h"
#include "stats.h"
#include "storage/edge.h"
#include "storage/fts.h"
#include "storage/index.h"
#include "storage/node.h"

namespace tessaryn::cypher {
namespace {

using namespace tessaryn::cypher::testing;

class CreateTest : public WriteOperatorTest {};

TEST_F(CreateTest, NodeRowLabelsAndCounts) {
  // Labels written B, A, B are stored A, B; each count rises once; a Null property is left out.
  auto rows = rows_of(create_node_op({"B", "A", "B"}, "n", {{"x", lit(1)}, {"gone", null_lit()}}));
  ASSERT_EQ(rows.size(), 1u);
  const NodeId id = all_nodes().at(0).id;
  const Node expected{id, {"A", "B"}, PropertyMap{{"x", Value(1)}}};
  EXPECT_EQ(stored(id), expected);
  EXPECT_EQ(rows[0].columns(), new_row_with_node(expected, "n").columns());
  EXPECT_EQ(*rows[0].get("n.__label"), Value("A:B"));
  EXPECT_EQ(count_sql("SELECT count(*) FROM nodes WHERE label = 'A:B'"), 1);
  EXPECT_EQ(label_count("A"), 1u);
  EXPECT_EQ(label_count("B"), 1u);

  // Without a variable: one row without columns, and the node all the same.
  rows = rows_of(create_node_op({"C"}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].empty());
  EXPECT_EQ(label_count("C"), 1u);

  // The property expressions read parameters.
  rows = rows_of(create_node_op({}, "m", {{"v", param("p")}}), Params{{"p", Value("x")}});
  EXPECT_EQ(*rows.at(0).get("m.v"), Value("x"));
}

// Every path that creates nodes keeps their index entries and full-text rows.
TEST_F(CreateTest, CreatedNodesAreIndexed) {
  const Names name{"name"}, name_age{"name", "age"};
  ASSERT_TRUE(create_property_index(conn(), "P", name));
  ASSERT_TRUE(create_property_index(conn(), "P", name_age));
  ASSERT_TRUE(create_fts_index(conn(), "P", "name", FulltextKind::Trigram));
  const NodeId anchor = node({"A"});
  const Props ann{{"name", lits("Ann")}, {"age", lit(3)}};
  struct Case {
    const char* name;
    PlanOp op;
  } cases[] = {
      {"lone node", create_node_op({"P"}, "n", ann)},
      {"sequence", create_sequence({create_node_op({"P"}, "n", ann)})},
      {"per input row", match_create({create_node_op({}, "a"), create_node_op({"P"}, "n", ann),
                                      create_edge_op("a", "T", "n")},
                                     unwind_nodes("a"))},
  };
  std::size_t made = 0;
  for (auto& c : cases) {
    ASSERT_TRUE(run(c.op, nodes_param("a", {anchor}))) << c.name;
    ++made;
    const std::vector<Value> ann_value{Value("Ann")}, ann_three{Value("Ann"), Value(3)};
    EXPECT_EQ(lookup_index_range(conn(), "P", name, ann_value)->size(), made) << c.name;
    EXPECT_EQ(lookup_index_range(conn(), "P", name_age, ann_three)->size(), made) << c.name;
    EXPECT_EQ((*fts_lookup(conn(), "P", "name", "Ann"))->size(), made) << c.name;
  }
}

TEST_F(CreateTest, SequenceBindsEveryElement) {
  // CREATE (a:A {x: 1})-[r:T {w: a.x, z: null}]->(b:B)
  auto rows = rows_of(create_sequence({
      create_node_op({"A"}, "a", {{"x", lit(1)}}),
      create_node_op({"B"}, "b"),
      create_edge_op("a", "T", "b", "r", {{"w", prop("a", "x")}, {"z", null_lit()}}),
  }));
  ASSERT_EQ(rows.size(), 1u);
  const std::vector<Node> nodes = all_nodes();
  ASSERT_EQ(nodes.size(), 2u);
  const NodeId a = nodes[0].id, b = nodes[1].id;
  const std::vector<EdgeEntry> edges = *get_edges_between(conn(), a, b, "T");
  ASSERT_EQ(edges.size(), 1u);
  EXPECT_EQ(edges[0].properties, (PropertyMap{{"w", Value(1)}}));

  Row expected = new_row_with_node(nodes[0], "a");
  bind_node(expected, nodes[1], "b");
  for (auto column :
       std::vector<Row::Column>{{"r", Value("T")},
                                {"r.w", Value(1)},
                                {"r.__src", id_value(a)},
                                {"r.__dst", id_value(b)},
                                {"r.__type", Value("T")},
                                {"r.__edge_seq", Value(static_cast<std::int64_t>(edges[0].seq))}}) {
    expected.insert(column.first, std::move(column.second));
  }
  EXPECT_EQ(rows[0].columns(), expected.columns());
  EXPECT_EQ(*get_edge_type_count(conn(), "T"), 1u);
  EXPECT_EQ(*has_edge(conn(), a, b, "T"), true);
  const std::vector<AdjacencyGroup> incoming = *list_adjacency(conn(), b, Direction::Incoming);
  ASSERT_EQ(incoming.size(), 1u);
  EXPECT_EQ(incoming[0].neighbors, std::vector<NodeId>{a});
}

TEST_F(CreateTest, UnboundEndpointsAreNamed) {
  struct Case {
    PlanOp op;
    const char* error;
  } cases[] = {
      {create_sequence({create_node_op({}, "b"), create_edge_op("a", "T", "b")}),
       "SemanticError(Other) at semantic analysis: unbound variable: a"},
      {create_sequence({create_node_op({}, "a"), create_edge_op("a", "T", "b")}),
       "SemanticError(Other) at semantic analysis: unbound variable: b"},
  };
  for (auto& c : cases) EXPECT_EQ(error_text(run(c.op)), c.error);
  EXPECT_EQ(count_sql("SELECT count(*) FROM edge_props"), 0);
}

TEST_F(CreateTest, StepsPerInputRow) {
  const NodeId x = node({"X"}, PropertyMap{{"name", Value("x")}});
  const NodeId y = node({"X"}, PropertyMap{{"name", Value("y")}});
  const NodeId z = node({"X"}, PropertyMap{{"name", Value("z")}});
  // MATCH (a) CREATE (a)-[:T]->(b:B {from: a.name}), (c:C {saw: b.from}): a is bound and created
  // again nowhere; c's expression reads b as the step before made it for the row.
  const PlanOp plan = match_create(
      {create_node_op({}, "a"), create_node_op({"B"}, "b", {{"from", prop("a", "name")}}),
       create_edge_op("a", "T", "b"), create_node_op({"C"}, "c", {{"saw", prop("b", "from")}})},
      unwind_nodes("a"));
  auto rows = rows_of(plan, nodes_param("a", {x, y, z}));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(all_nodes().size(), 9u);
  const NodeId inputs[] = {x, y, z};
  for (std::size_t i = 0; i < 3; ++i) {
    const Row& row = rows[i];
    EXPECT_EQ(*row.get("a"), id_value(inputs[i]));
    const NodeId b(static_cast<std::uint64_t>(row.get("b")->as<std::int64_t>()));
    EXPECT_EQ(stored(b).properties,
              (PropertyMap{{"from", *stored(inputs[i]).properties.get("name")}}));
    EXPECT_EQ(seqs(inputs[i], b, "T").size(), 1u);
    EXPECT_EQ(*row.get("c.saw"), *stored(inputs[i]).properties.get("name"));
  }
  // Without input, the same.
  rows = rows_of(create_sequence({create_node_op({"B"}, "b", {{"from", lits("q")}}),
                                  create_node_op({"C"}, "c", {{"saw", prop("b", "from")}})}));
  EXPECT_EQ(*rows.at(0).get("c.saw"), Value("q"));
}

// A relationship between nodes that already have one gets a seq of its own, which its columns
// carry: DELETE of the variable reaches the new relationship alone.
TEST_F(CreateTest, ParallelRelationshipIsTheNewOne) {
  const NodeId a = node({"A"}), b = node({"B"});
  const std::uint64_t old_seq = *create_edge(conn(), a, b, "T", {});
  const PlanOp input = unwind(param("b"), "b", unwind_nodes("a"));
  Params params = nodes_param("a", {a});
  params.merge(nodes_param("b", {b}));
  const PlanOp create = match_create({create_edge_op("a", "T", "b", "r")}, input);
  auto rows = rows_of(delete_op({var("r")}, false, create), params);
  ASSERT_EQ(rows.size(), 1u);
  const Value* seq = rows[0].get("r.__edge_seq");
  ASSERT_NE(seq, nullptr);
  EXPECT_NE(*seq, Value(static_cast<std::int64_t>(old_seq)));
  EXPECT_EQ(seqs(a, b, "T"), std::vector<std::uint64_t>({old_seq}));
  EXPECT_EQ(*get_edge_type_count(conn(), "T"), 1u);
}

// A node the input binds may be stored no more, or never have been: the relationship is refused
// before it is written.
TEST_F(CreateTest, RelationshipToAMissingNodeIsRefused) {
  const NodeId gone = node({"G"});
  const PlanOp steps_input = unwind(param("xs"), "x", single_row());
  struct Case {
    const char* name;
    PlanOp input;
    Params params;
    std::string error;
  } cases[] = {
      {"no such node", steps_input,
       Params{{"xs", Value(ValueList{Value(Node{NodeId(99), {}, {}})})}},
       "node not found: NodeId(99)"},
      {"deleted before", delete_op({var("x")}, false, steps_input),
       Params{{"xs", Value(ValueList{Value(stored(gone))})}},
       "node not found: NodeId(" + std::to_string(gone.value) + ")"},
  };
  for (auto& c : cases) {
    for (bool x_first : {true, false}) {
      const PlanOp plan = match_create(
          {create_node_op({"N"}, "__anon_1"),
           x_first ? create_edge_op("x", "T", "__anon_1") : create_edge_op("__anon_1", "T", "x")},
          c.input);
      auto r = run(plan, c.params);
      ASSERT_FALSE(r) << c.name;
      EXPECT_TRUE(r.error().is<err::NodeNotFound>()) << c.name;
      EXPECT_EQ(r.error().to_string(), c.error) << c.name;
    }
  }
  EXPECT_EQ(count_sql("SELECT count(*) FROM edge_props"), 0);
  EXPECT_EQ(count_sql("SELECT count(*) FROM adj_out") + count_sql("SELECT count(*) FROM adj_in"),
            0);
  EXPECT_EQ(*get_edge_type_count(conn(), "T"), 0u);
}

}  // namespace
}  // namespace tessaryn::cypher
