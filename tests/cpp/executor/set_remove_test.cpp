// SET and REMOVE on hand-built rows: which of several parallel relationships a row reaches, a
// relationship no longer stored left without a record, the label columns a row carries, and the
// failures that end the operator.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "encoding/value_codec.h"
#include "executor/write_fixture.h"
#include "storage/adjacency.h"
#include "storage/kv.h"

namespace tessaryn::cypher {
namespace {

using namespace tessaryn::cypher::testing;

PlanOp set_property_op(std::string variable, std::string key, Expr value, PlanOp input) {
  std::vector<Assignment> assignments;
  assignments.push_back(Assignment{std::move(variable), std::move(key), std::move(value)});
  return SetPropertyOp{std::move(assignments), box_plan_op(std::move(input))};
}
PlanOp set_label_op(std::string variable, std::vector<std::string> labels, PlanOp input) {
  return SetLabelOp{std::move(variable), std::move(labels), box_plan_op(std::move(input))};
}
PlanOp set_properties_op(std::string variable, Expr value, bool merge, PlanOp input) {
  return SetPropertiesOp{std::move(variable), std::move(value), merge,
                         box_plan_op(std::move(input))};
}
PlanOp remove_op(std::vector<RemoveItem> items, PlanOp input) {
  return RemoveOp{std::move(items), box_plan_op(std::move(input))};
}

class SetRemoveTest : public WriteOperatorTest {
 protected:
  std::uint64_t edge(NodeId s, NodeId d, std::string_view type, PropertyMap props = {}) {
    auto seq = create_edge(conn(), s, d, type, props);
    EXPECT_TRUE(seq) << error_text(seq);
    return seq ? *seq : 0;
  }
  // Every relationship record, as `record` prints one.
  std::vector<std::string> records() {
    auto rows = kv_scan_prefix(conn(), "edge_props", {});
    EXPECT_TRUE(rows) << error_text(rows);
    std::vector<std::string> out;
    for (const KvPair& row : *rows) {
      const std::string_view key(reinterpret_cast<const char*>(row.key.data()), row.key.size());
      out.push_back(record(key.substr(16, key.size() - 16 - 9),
                           be_to_u64(ByteView(row.key).last(8)), *decode_properties(row.value)));
    }
    return out;
  }
  static std::string record(std::string_view type, std::uint64_t seq,
                            const PropertyMap& properties) {
    ValueMap map;
    for (const auto& [key, value] : properties) map.emplace(key, value);
    return fmt::format("{} {} {}", type, seq, Value(std::move(map)));
  }
};

// The four relationship writes against each kind of row: with a seq, that relationship; without
// one, the lowest seq of the triple; a relationship gone (deleted earlier in the statement) or
// never there is skipped, with no record written and the row unchanged; the older form, a
// linked triple without records, is written as seq 0. The row's property columns follow the
// record written.
TEST_F(SetRemoveTest, RelationshipWrites) {
  struct Write {
    const char* name;
    std::function<PlanOp(PlanOp)> op;
    PropertyMap from_w1;  // what the write makes of {w: 1}
    PropertyMap from_empty;
  };
  const Write writes[] = {
      {"SET r.w = 9",
       [](PlanOp in) { return set_property_op("r", "w", lit(9), std::move(in)); },
       {{"w", Value(9)}},
       {{"w", Value(9)}}},
      {"SET r += {v: 9}",
       [](PlanOp in) { return set_properties_op("r", param("m"), true, std::move(in)); },
       {{"v", Value(9)}, {"w", Value(1)}},
       {{"v", Value(9)}}},
      {"SET r = {v: 9}",
       [](PlanOp in) { return set_properties_op("r", param("m"), false, std::move(in)); },
       {{"v", Value(9)}},
       {{"v", Value(9)}}},
      {"REMOVE r.w",
       [](PlanOp in) { return remove_op({RemoveProperty{"r", "w"}}, std::move(in)); },
       {},
       {}},
  };
  // The graph: x -T {w: 1}-> y three times (the third deleted), and x -OLD-> y linked without a
  // record.
  struct Target {
    const char* name;
    const char* type;
    int seq;      // an index into the seqs of the graph, -1 for none
    int written;  // the same for the record written, -1 for none
  };
  const Target targets[] = {
      {"with its seq", "T", 1, 1},
      {"without a seq", "T", -1, 0},
      {"deleted", "T", 2, -1},
      {"never there", "NONE", -1, -1},
      {"older form, seq 0", "OLD", 3, 3},
      {"older form, no seq", "OLD", -1, 3},
  };
  const PropertyMap w1{{"w", Value(1)}};
  for (const Write& w : writes) {
    for (const Target& t : targets) {
      const std::string name = fmt::format("{}, {}", w.name, t.name);
      ASSERT_TRUE(conn().execute_batch("BEGIN"));
      const NodeId x = node({"X"}), y = node({"Y"});
      const std::vector<std::uint64_t> seqs{edge(x, y, "T", w1), edge(x, y, "T", w1),
                                            edge(x, y, "T", w1), 0};
      ASSERT_TRUE(delete_edge(conn(), x, y, "T", seqs[2]));
      const std::uint64_t old = edge(x, y, "OLD");
      ASSERT_TRUE(kv_delete(conn(), "edge_props", edge_props_key(x, y, "OLD", old)));

      const bool older = std::string_view(t.type) == "OLD";
      Edge value{x, y, t.type, older ? PropertyMap{} : w1};
      if (t.seq >= 0) value.seq = seqs[static_cast<std::size_t>(t.seq)];
      Params params{{"rs", Value(ValueList{Value(value)})},
                    {"m", Value(ValueMap{{"v", Value(9)}})}};
      auto rows = run(w.op(unwind(param("rs"), "r", single_row())), params);
      ASSERT_TRUE(rows) << name << ": " << error_text(rows);

      const PropertyMap& after = older ? w.from_empty : w.from_w1;
      std::vector<std::string> expected{record("T", seqs[0], w1), record("T", seqs[1], w1)};
      if (t.written == 3) expected.insert(expected.begin(), record("OLD", 0, after));
      if (t.written == 0 || t.written == 1) {
        const auto i = static_cast<std::size_t>(t.written);
        expected[i] = record("T", seqs[i], after);
      }
      EXPECT_EQ(records(), expected) << name;
      EXPECT_EQ(*get_edge_type_count(conn(), "T"), 2u) << name;

      ASSERT_EQ(rows->size(), 1u);
      PropertyMap columns;
      (*rows)[0].for_each(collect_entity_property("r.", columns));
      EXPECT_EQ(columns, t.written >= 0 ? after : value.properties) << name;
      ASSERT_TRUE(conn().execute_batch("ROLLBACK"));
    }
  }
}

// The label columns follow SET and REMOVE of labels when ".__labels" holds a list: elements
// sorted by text (a non-String as empty text, equal ones in their order), ".__label" joining the
// Strings. Without such a list the row's label columns stay as they were.
TEST_F(SetRemoveTest, LabelColumns) {
  struct Case {
    const char* name;
    std::function<PlanOp(PlanOp)> op;
    Value labels_column;  // none when Null: the column is left out
    std::vector<Row::Column> expected;
  };
  const Case cases[] = {
      {"SET n:B:A",
       [](PlanOp in) { return set_label_op("n", {"B", "A"}, std::move(in)); },
       Value(ValueList{Value("z"), Value(1), Value("b"), Value("A")}),
       {{"n.__labels", Value(ValueList{Value(1), Value("A"), Value("B"), Value("b"), Value("z")})},
        {"n.__label", Value("A:B:b:z")}}},
      {"REMOVE n:A",
       [](PlanOp in) { return remove_op({RemoveLabels{"n", {"A"}}}, std::move(in)); },
       Value(ValueList{Value("A"), Value(1), Value("B"), Value("A")}),
       {{"n.__labels", Value(ValueList{Value(1), Value("B")})}, {"n.__label", Value("B")}}},
      {"SET n:A without a list",
       [](PlanOp in) { return set_label_op("n", {"A"}, std::move(in)); },
       Value("C"),
       {{"n.__labels", Value("C")}}},
      {"REMOVE n:C without a column",
       [](PlanOp in) { return remove_op({RemoveLabels{"n", {"C"}}}, std::move(in)); },
       Value(),
       {}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(conn().execute_batch("BEGIN"));
    const NodeId n = node({"C"});
    // UNWIND $ids AS n, UNWIND $ids AS `n.__id`, then UNWIND $labels AS `n.__labels`: a node
    // bound as a pattern binds it, with a label column made by hand.
    PlanOp input = unwind(param("ids"), "n.__id", unwind(param("ids"), "n", single_row()));
    Params params{{"ids", Value(ValueList{id_value(n)})}};
    if (!c.labels_column.is_null()) {
      input = unwind(param("labels"), "n.__labels", std::move(input));
      params["labels"] = Value(ValueList{c.labels_column});
    }
    auto rows = run(c.op(std::move(input)), params);
    ASSERT_TRUE(rows) << c.name << ": " << error_text(rows);
    ASSERT_EQ(rows->size(), 1u);
    std::vector<Row::Column> expected{{"n", id_value(n)}, {"n.__id", id_value(n)}};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ((*rows)[0].columns(), expected) << c.name;
    ASSERT_TRUE(conn().execute_batch("ROLLBACK"));
  }
}

// A node no longer stored fails every node write but a map of Null, which writes nothing; rows
// after the failing one are not reached.
TEST_F(SetRemoveTest, NodeGoneEndsTheOperator) {
  struct Case {
    const char* name;
    std::function<PlanOp(PlanOp)> op;
    bool fails;
  };
  const Case cases[] = {
      {"SET n.p", [](PlanOp in) { return set_property_op("n", "p", lit(1), std::move(in)); }, true},
      {"SET n:M", [](PlanOp in) { return set_label_op("n", {"M"}, std::move(in)); }, true},
      {"SET n += map",
       [](PlanOp in) { return set_properties_op("n", param("m"), true, std::move(in)); }, true},
      {"SET n = null",
       [](PlanOp in) { return set_properties_op("n", null_lit(), false, std::move(in)); }, false},
      {"REMOVE n:L", [](PlanOp in) { return remove_op({RemoveLabels{"n", {"L"}}}, std::move(in)); },
       true},
      {"REMOVE n.p", [](PlanOp in) { return remove_op({RemoveProperty{"n", "p"}}, std::move(in)); },
       true},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(conn().execute_batch("BEGIN"));
    const NodeId first = node({"L"}, {{"p", Value(0)}}), last = node({"L"}, {{"p", Value(0)}});
    const Node last_before = stored(last);
    Params params{{"ids", Value(ValueList{Value(stored(first)), Value(Node{NodeId(99), {}, {}}),
                                          Value(stored(last))})},
                  {"m", Value(ValueMap{{"p", Value(1)}})}};
    auto rows = run(c.op(unwind(param("ids"), "n", single_row())), params);
    if (c.fails) {
      EXPECT_EQ(error_text(rows), "node not found: NodeId(99)") << c.name;
      EXPECT_NE(stored(first), (Node{first, {"L"}, {{"p", Value(0)}}})) << c.name << ": written";
      EXPECT_EQ(stored(last), last_before) << c.name;
    } else {
      EXPECT_TRUE(rows) << c.name << ": " << error_text(rows);
    }
    ASSERT_TRUE(conn().execute_batch("ROLLBACK"));
  }
}

// An older file may hold a label twice in one record, counted twice: REMOVE takes every
// occurrence with its count, and SET of that label finds it present.
TEST_F(SetRemoveTest, LabelHeldTwice) {
  const NodeId n = node({"A", "A", "B"});
  ASSERT_EQ(label_count("A"), 2u);
  const Params params{{"ids", Value(ValueList{Value(stored(n))})}};
  ASSERT_TRUE(run(set_label_op("n", {"A"}, unwind(param("ids"), "n", single_row())), params));
  EXPECT_EQ(label_count("A"), 2u);
  ASSERT_TRUE(
      run(remove_op({RemoveLabels{"n", {"A"}}}, unwind(param("ids"), "n", single_row())), params));
  EXPECT_EQ(stored(n).labels, Names{"B"});
  EXPECT_EQ(label_count("A"), 0u);
  EXPECT_EQ(count_sql("SELECT count(*) FROM nodes WHERE label = 'B'"), 1);
}

}  // namespace
}  // namespace tessaryn::cypher
