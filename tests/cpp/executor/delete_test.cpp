// DELETE and DETACH DELETE on hand-built plans: what the targets of every row gather, the order
// of deletion, the connected-node refusal, failures that must reach the caller, and which of
// several parallel relationships goes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "executor/write_fixture.h"
#include "storage/fts.h"
#include "storage/index.h"

namespace tessaryn::cypher {
namespace {

using namespace tessaryn::cypher::testing;

class DeleteTest : public WriteOperatorTest {
 protected:
  // An edge value of a stored relationship, with its seq or without one.
  Edge edge_value(NodeId s, NodeId d, std::string type, std::uint64_t seq, bool with_seq) {
    Edge e{s, d, type, *get_edge_properties_by_seq(conn(), s, d, type, seq)};
    if (with_seq) e.seq = seq;
    return e;
  }
  std::uint64_t edge(NodeId s, NodeId d, std::string_view type, PropertyMap props = {}) {
    auto seq = create_edge(conn(), s, d, type, props);
    EXPECT_TRUE(seq) << error_text(seq);
    return seq ? *seq : 0;
  }
  std::vector<NodeId> node_ids() {
    std::vector<NodeId> out;
    for (const Node& n : all_nodes()) out.push_back(n.id);
    return out;
  }
};

TEST_F(DeleteTest, ConnectedNodeIsRefusedUnlessDetached) {
  const NodeId a = node({"A"}), b = node({"B"}), c = node({"C"});
  edge(a, b, "OUT");
  edge(c, a, "IN");
  edge(a, a, "SELF");
  // b has only an incoming relationship; it is refused all the same.
  for (const NodeId n : {a, b}) {
    EXPECT_EQ(
        error_text(run(delete_op({var("n")}, false, unwind_nodes("n")), nodes_param("n", {n}))),
        fmt::format("ConstraintViolation(DeleteConnectedNode) at runtime: cannot delete node "
                    "NodeId({}) because it still has relationships. Use DETACH DELETE.",
                    n.value));
  }
  EXPECT_EQ(node_ids(), (std::vector<NodeId>{a, b, c}));

  ASSERT_TRUE(run(delete_op({var("n")}, true, unwind_nodes("n")), nodes_param("n", {a})));
  EXPECT_EQ(node_ids(), (std::vector<NodeId>{b, c}));
  EXPECT_EQ(count_sql("SELECT count(*) FROM edge_props"), 0);
  EXPECT_EQ(count_sql("SELECT count(*) FROM adj_out") + count_sql("SELECT count(*) FROM adj_in"),
            0);
  for (const char* type : {"OUT", "IN", "SELF"}) EXPECT_EQ(*get_edge_type_count(conn(), type), 0u);
  EXPECT_EQ(label_count("A"), 0u);
}

TEST_F(DeleteTest, IndexAndFulltextRowsGoWithTheNode) {
  const Names name{"name"};
  ASSERT_TRUE(create_property_index(conn(), "P", name));
  ASSERT_TRUE(create_fts_index(conn(), "Q", "name", FulltextKind::Trigram));
  const PropertyMap ann{{"name", Value("Ann")}};
  const NodeId n = node({"P", "Q"}, ann);
  ASSERT_TRUE(update_index_entries(conn(), n, Names{"P", "Q"}, nullptr, ann));
  ASSERT_TRUE(sync_fts_rows(conn(), n, Names{"P", "Q"}, nullptr, ann));
  const std::vector<Value> key{Value("Ann")};
  ASSERT_EQ(lookup_index_range(conn(), "P", name, key)->size(), 1u);

  ASSERT_TRUE(run(delete_op({var("n")}, false, unwind_nodes("n")), nodes_param("n", {n})));
  EXPECT_TRUE(lookup_index_range(conn(), "P", name, key)->empty());
  EXPECT_TRUE((*fts_lookup(conn(), "Q", "name", "Ann"))->empty());
  EXPECT_EQ(label_count("P") + label_count("Q"), 0u);
}

// MATCH (a)-[r]->(b) DELETE r, a: the relationship goes first, so a needs no DETACH.
TEST_F(DeleteTest, RelationshipsGoBeforeNodes) {
  const NodeId a = node({"A"}), b = node({"B"});
  const std::uint64_t seq = edge(a, b, "T");
  const PlanOp input = unwind(param("r"), "r", unwind_nodes("a"));
  Params params = nodes_param("a", {a});
  params["r"] = Value(ValueList{Value(edge_value(a, b, "T", seq, true))});
  auto rows = rows_of(delete_op({var("r"), var("a")}, false, input), params);
  EXPECT_EQ(node_ids(), std::vector<NodeId>{b});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(*rows[0].get("r.__deleted"), Value(true));
  EXPECT_EQ(*rows[0].get("a.__deleted"), Value(true));
}

// What each kind of target deletes. The graph: x -T{w:1}-> y, x -T{w:2}-> y, x -T{w:1}-> y
// (three parallel relationships, the first and last alike) and a lone node z.
TEST_F(DeleteTest, Targets) {
  struct Case {
    const char* name;
    // Targets over UNWIND $xs AS x, given the graph's ids and seqs.
    std::function<std::vector<Expr>()> targets;
    std::function<Value(NodeId, NodeId, NodeId, const std::vector<std::uint64_t>&)> xs;
    std::vector<int> nodes_left;      // of x, y, z as 0, 1, 2
    std::vector<int> relations_left;  // of the three as 0, 1, 2
  };
  auto seqs_only = [](std::vector<std::uint64_t> all, std::vector<int> keep) {
    std::vector<std::uint64_t> out;
    for (int k : keep) out.push_back(all[static_cast<std::size_t>(k)]);
    return out;
  };
  auto just = [](Value v) { return Value(ValueList{std::move(v)}); };
  const Case cases[] = {
      {"a node in several rows is deleted once",
       [] { return std::vector<Expr>{var("x")}; },
       [&](NodeId, NodeId, NodeId z, auto&) {
         return Value(ValueList{Value(stored(z)), Value(stored(z))});
       },
       {0, 1},
       {0, 1, 2}},
      {"a Null variable deletes nothing",
       [] { return std::vector<Expr>{var("x")}; },
       [&](NodeId, NodeId, NodeId, auto&) { return just(Value()); },
       {0, 1, 2},
       {0, 1, 2}},
      {"a Node expression names its node",
       [] { return std::vector<Expr>{param("z")}; },
       [&](NodeId, NodeId, NodeId, auto&) { return just(Value(0)); },
       {0, 1},
       {0, 1, 2}},
      {"Null elements delete nothing",
       [] { return std::vector<Expr>{var("x")}; },
       [&](NodeId, NodeId, NodeId, auto&) { return just(Value(ValueList{Value(), Value()})); },
       {0, 1, 2},
       {0, 1, 2}},
      {"a relationship with its seq: that one",
       [] { return std::vector<Expr>{var("x")}; },
       [&](NodeId x, NodeId y, NodeId, auto& s) {
         return just(Value(edge_value(x, y, "T", s[2], true)));
       },
       {0, 1, 2},
       {0, 1}},
      // Without a seq, the lowest-seq relationship whose properties are the value's: never the
      // whole triple.
      {"the relationships of a path",
       [] { return std::vector<Expr>{call("relationships", {var("x")})}; },
       [&](NodeId x, NodeId y, NodeId, auto& s) {
         return just(
             Value(PathValue{{stored(x), stored(y)}, {edge_value(x, y, "T", s[2], false)}}));
       },
       {0, 1, 2},
       {1, 2}},
      {"a variable-length list",
       [] { return std::vector<Expr>{var("x")}; },
       [&](NodeId x, NodeId y, NodeId, auto& s) {
         return just(Value(ValueList{Value(edge_value(x, y, "T", s[2], false)),
                                     Value(edge_value(x, y, "T", s[1], false))}));
       },
       {0, 1, 2},
       {2}},
      // Without DETACH the nodes can go only because the relationships went first.
      {"a path: its relationships, then its nodes",
       [] { return std::vector<Expr>{var("x")}; },
       [&](NodeId x, NodeId y, NodeId, auto& s) {
         return just(
             Value(PathValue{{stored(x), stored(y), stored(x), stored(y)},
                             {edge_value(x, y, "T", s[0], true), edge_value(x, y, "T", s[1], true),
                              edge_value(x, y, "T", s[2], true)}}));
       },
       {2},
       {}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(conn().execute_batch("BEGIN"));
    const NodeId x = node({"X"}), y = node({"Y"}), z = node({"Z"});
    const std::vector<std::uint64_t> s{edge(x, y, "T", {{"w", Value(1)}}),
                                       edge(x, y, "T", {{"w", Value(2)}}),
                                       edge(x, y, "T", {{"w", Value(1)}})};
    Value xs = c.xs(x, y, z, s);
    Params params{{"xs", xs}, {"z", Value(stored(z))}};
    auto rows = run(delete_op(c.targets(), false, unwind(param("xs"), "x", single_row())), params);
    ASSERT_TRUE(rows) << c.name << ": " << error_text(rows);
    const NodeId all[] = {x, y, z};
    std::vector<NodeId> left;
    for (int k : c.nodes_left) left.push_back(all[k]);
    EXPECT_EQ(node_ids(), left) << c.name;
    EXPECT_EQ(seqs(x, y, "T"), seqs_only(s, c.relations_left)) << c.name;
    for (const Row& row : *rows) {
      const Value* marker = row.get("x.__deleted");
      EXPECT_EQ(marker != nullptr, c.targets()[0].is<VariableExpr>()) << c.name;
    }
    ASSERT_TRUE(conn().execute_batch("ROLLBACK"));
  }
}

// A value that names no entity is refused before anything is deleted: a number no pattern bound
// is no node, whatever node carries that id.
TEST_F(DeleteTest, ValuesThatAreNoEntityAreRefused) {
  const NodeId z = node({"Z"});
  struct Case {
    const char* name;
    Expr target;
    const char* found;
  } cases[] = {
      {"an Integer", param("id"), "Integer"},
      {"a text", lits("x"), "String"},
      {"a map", param("map"), "Map"},
      {"an Integer in a list", param("list"), "Integer"},
  };
  const Params params{{"xs", Value(ValueList{Value(stored(z))})},
                      {"id", id_value(z)},
                      {"map", Value(ValueMap{{"id", id_value(z)}})},
                      {"list", Value(ValueList{Value(stored(z)), id_value(z)})}};
  for (const Case& c : cases) {
    auto r =
        run(delete_op({var("x"), c.target}, false, unwind(param("xs"), "x", single_row())), params);
    EXPECT_EQ(error_text(r),
              fmt::format("TypeError(InvalidArgumentType) at runtime: Type mismatch: expected "
                          "Node, Relationship or Path but was {}",
                          c.found))
        << c.name;
  }
  EXPECT_EQ(node_ids(), std::vector<NodeId>{z});
}

// The deletion steps pass over only what is gone already; any other failure reaches the caller,
// which then takes the statement back, instead of leaving index entries of a deleted node.
TEST_F(DeleteTest, FailuresOfTheDeletionStepsAreReturned) {
  const Names name{"name"};
  ASSERT_TRUE(create_property_index(conn(), "P", name));
  const PropertyMap ann{{"name", Value("Ann")}};
  const NodeId indexed = node({"P"}, ann);
  ASSERT_TRUE(update_index_entries(conn(), indexed, Names{"P"}, nullptr, ann));
  const NodeId damaged = node({"D"});
  const NodeId a = node({"A"}), b = node({"B"});
  const std::uint64_t seq = edge(a, b, "T");
  exec(R"(CREATE TRIGGER refuse_index BEFORE DELETE ON "node_idx$P$name"
          BEGIN SELECT RAISE(ABORT, 'index entry refused'); END;
          CREATE TRIGGER refuse_edge BEFORE DELETE ON edge_props
          BEGIN SELECT RAISE(ABORT, 'relationship refused'); END;)");
  const std::vector<std::uint8_t> undecodable{0xC1};
  ASSERT_TRUE(put_node_row(conn(), u64_to_be(damaged.value), "D", undecodable));

  struct Case {
    const char* name;
    Value xs;
    const char* error;
  } cases[] = {
      {"index entry", Value(ValueList{Value(stored(indexed))}),
       "storage error: index entry refused"},
      {"relationship", Value(ValueList{Value(edge_value(a, b, "T", seq, true))}),
       "storage error: relationship refused"},
      {"unreadable node", Value(ValueList{Value(Node{damaged, {}, {}})}), nullptr},
  };
  for (const Case& c : cases) {
    auto r = run(delete_op({var("x")}, true, unwind(param("xs"), "x", single_row())),
                 Params{{"xs", c.xs}});
    ASSERT_FALSE(r) << c.name;
    if (c.error != nullptr) {
      EXPECT_EQ(r.error().to_string(), c.error) << c.name;
    } else {
      EXPECT_TRUE(r.error().is<err::Serialization>()) << c.name << ": " << r.error();
    }
  }
  EXPECT_EQ(count_sql("SELECT count(*) FROM nodes"), 4);

  // A target that is gone already is no failure: a node deleted by an earlier row.
  exec("DROP TRIGGER refuse_index");
  EXPECT_TRUE(run(delete_op({var("x")}, false, unwind(param("xs"), "x", single_row())),
                  Params{{"xs", Value(ValueList{Value(stored(indexed)), Value(stored(indexed)),
                                                Value(Node{NodeId(12345), {}, {}})})}}));
}

}  // namespace
}  // namespace tessaryn::cypher
