// MERGE on hand-built plans: the shapes only a broken plan can hold, the shape checks made after
// input rows, the columns of a node pattern without a variable, the property map that an item's
// value stands for, and the relationships a pattern finds between two nodes in each stored form.
// The behaviour through queries is covered from Python.
#include "cypher/executor/merge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "executor/write_fixture.h"
#include "storage/adjacency.h"
#include "storage/edge.h"
#include "storage/node.h"

namespace tessaryn::cypher {
namespace {

using namespace tessaryn::cypher::testing;

PatternElement node_el(std::optional<std::string> variable = std::nullopt,
                       std::vector<std::string> labels = {}, Props properties = {}) {
  return NodePattern{std::move(variable), std::move(labels),
                     PropertyExprMap{std::move(properties)}};
}
PatternElement rel_el(std::optional<std::string> variable = std::nullopt) {
  return RelPattern{std::move(variable), {"T"}, {}, Direction::Outgoing, std::nullopt};
}
Pattern pattern_of(std::vector<PatternElement> elements) {
  return Pattern{std::move(elements), std::nullopt};
}
PlanOp merge_op(Pattern pattern) { return MergeOp{std::move(pattern), {}, {}}; }
PlanOp match_merge_op(Pattern pattern, PlanOp input) {
  return MatchMergeOp{std::move(pattern), {}, {}, box_plan_op(std::move(input))};
}
// No input rows: the shape is checked all the same.
PlanOp no_rows() { return unwind(param("none"), "x", single_row()); }

class MergeTest : public WriteOperatorTest {};

TEST_F(MergeTest, BrokenShapesAreInternalErrors) {
  const std::string unreachable =
      "internal error: entered unreachable code: MERGE pattern validated at plan time";
  const Params params{{"none", Value(ValueList{})}};
  const PlanOp plans[] = {
      merge_op(pattern_of({rel_el()})),
      merge_op(pattern_of({node_el("a"), rel_el()})),
      merge_op(pattern_of({node_el("a"), node_el("b"), node_el("c")})),
      match_merge_op(pattern_of({rel_el()}), unwind(list({lit(1)}), "x", single_row())),
      // After input rows the planner refuses these before anything runs: the input does not run.
      match_merge_op(pattern_of({node_el("a"), rel_el()}), no_rows()),
      match_merge_op(pattern_of({rel_el(), rel_el(), node_el("b")}), no_rows()),
      match_merge_op(pattern_of({node_el("a"), node_el("x"), node_el("b")}), no_rows()),
      match_merge_op(pattern_of({node_el("a"), rel_el(), rel_el()}), no_rows()),
      match_merge_op(pattern_of({node_el(), rel_el(), node_el("b")}), no_rows()),
      match_merge_op(pattern_of({node_el("a"), rel_el(), node_el()}), no_rows()),
  };
  for (const PlanOp& plan : plans) {
    try {
      (void)run(plan, params);
      ADD_FAILURE() << "no internal error";
    } catch (const InternalError& e) {
      EXPECT_EQ(std::string(e.what()), unreachable);
    }
  }
  EXPECT_TRUE(all_nodes().empty());
}

TEST_F(MergeTest, NodeWithoutVariableIsBoundAsMerge) {
  auto rows = rows_of(merge_op(pattern_of({node_el(std::nullopt, {"L"}, {{"k", lit(1)}})})));
  ASSERT_EQ(rows.size(), 1u);
  const Node node = all_nodes().at(0);
  EXPECT_EQ(rows[0].columns(), new_row_with_node(node, "_merge").columns());
  EXPECT_EQ(*rows[0].get("_merge.k"), Value(1));
}

TEST_F(MergeTest, PropertyMapOfAValue) {
  const NodeId stored_id = node({"L"}, PropertyMap{{"a", Value(1)}});
  Params params{
      {"node", Value(stored(stored_id))},
      {"edge", Value(Edge{stored_id, stored_id, "T", PropertyMap{{"w", Value(2)}}})},
      {"map", Value(ValueMap{{"x", Value(1)}, {"gone", Value()}})},
  };
  struct Case {
    const char* name;
    Expr expr;
    PropertyMap expected;
  } cases[] = {
      {"map, Null kept", param("map"), PropertyMap{{"gone", Value()}, {"x", Value(1)}}},
      {"node", param("node"), PropertyMap{{"a", Value(1)}}},
      {"relationship", param("edge"), PropertyMap{{"w", Value(2)}}},
      {"stored id", lit(static_cast<std::int64_t>(stored_id.value)), PropertyMap{{"a", Value(1)}}},
      {"missing id", lit(99), PropertyMap{}},
      {"null", null_lit(), PropertyMap{}},
      {"text", lits("a"), PropertyMap{}},
  };
  const Row row;
  for (const Case& c : cases) {
    auto map = eval_property_map(c.expr, row, conn(), &params);
    ASSERT_TRUE(map) << c.name << ": " << error_text(map);
    EXPECT_EQ(*map, c.expected) << c.name;
  }
}

// Records of parallel relationships, a link without a record (the older form of one relationship
// of seq 0), a pair linked only the other way and a pair not linked at all.
TEST_F(MergeTest, MatchingEdgesInEachStoredForm) {
  const NodeId a = node({"L"}, PropertyMap{});
  const NodeId b = node({"L"}, PropertyMap{});
  const NodeId c = node({"L"}, PropertyMap{});
  const std::uint64_t first = *create_edge(conn(), a, b, "T", PropertyMap{{"w", Value(1)}});
  const std::uint64_t second = *create_edge(conn(), a, b, "T", PropertyMap{{"w", Value(2)}});
  const std::uint64_t linked = *create_edge(conn(), b, c, "T", PropertyMap{});
  {
    auto erase = conn().prepare("DELETE FROM edge_props WHERE key = ?1");
    ASSERT_TRUE(erase);
    ASSERT_TRUE(erase->bind_blob(1, edge_props_key(b, c, "T", linked)));
    ASSERT_TRUE(erase->execute());
  }
  struct Case {
    const char* name;
    NodeId src;
    NodeId dst;
    PropertyMap props;
    std::vector<std::uint64_t> seqs;
  } cases[] = {
      {"records", a, b, {}, {first, second}},
      {"records with a property", a, b, PropertyMap{{"w", Value(2)}}, {second}},
      {"link without a record", b, c, {}, {0}},
      {"link without a record, property wanted", b, c, PropertyMap{{"w", Value(1)}}, {}},
      {"linked the other way", b, a, {}, {}},
      {"not linked", a, c, {}, {}},
      {"other type", a, b, {}, {}},
  };
  for (const Case& c : cases) {
    const std::string type = std::string_view(c.name) == "other type" ? "U" : "T";
    auto found = find_matching_edges(conn(), type, c.props, c.src, c.dst);
    ASSERT_TRUE(found) << c.name << ": " << error_text(found);
    std::vector<std::uint64_t> seqs;
    for (const EdgeEntry& entry : *found) seqs.push_back(entry.seq);
    EXPECT_EQ(seqs, c.seqs) << c.name;
  }
}

}  // namespace
}  // namespace tessaryn::cypher
