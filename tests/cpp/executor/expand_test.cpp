// Relationship expansion and the cross product over graphs seeded through the storage layer:
// their row limits, the LIMIT pushed into a variable-length expansion, the traversal's work
// budget, and the relationship identities that keep a pattern from matching one twice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cypher/executor/path.h"
#include "cypher/executor/read.h"
#include "executor/plan_builders.h"
#include "storage/edge.h"
#include "storage/graph_db.h"
#include "storage/node.h"

namespace tessaryn::cypher {
namespace {

using namespace tessaryn::cypher::testing;

PlanOp expand(PlanOp input, std::string src, std::string dst, std::vector<std::string> types,
              std::uint32_t min_hops = 1, std::uint32_t max_hops = 1, bool var_length = false,
              std::optional<std::string> rel_variable = std::nullopt) {
  return ExpandOp{std::move(src),
                  std::move(dst),
                  std::move(types),
                  std::move(rel_variable),
                  Direction::Outgoing,
                  var_length,
                  min_hops,
                  max_hops,
                  {},
                  std::nullopt,
                  box_plan_op(std::move(input))};
}

PlanOp cross_product(PlanOp left, PlanOp right) {
  return CrossProductOp{box_plan_op(std::move(left)), box_plan_op(std::move(right)), true};
}

class ExpandTest : public tessaryn::testing::GraphDbTest {
 protected:
  NodeId node(std::string label) {
    auto id = create_node(conn(), {label}, {});
    EXPECT_TRUE(id) << id.error().to_string();
    return id ? *id : NodeId(0);
  }
  void edge(NodeId a, NodeId b, std::string_view type = "T") {
    auto r = create_edge(conn(), a, b, type, {});
    ASSERT_TRUE(r) << r.error().to_string();
  }
  Result<std::vector<Row>> run(const PlanOp& plan, std::uint64_t max_rows,
                               std::uint64_t work = 10'000'000) {
    // The row limit is the row executor's: keep these plans off the slot pipeline.
    ExecutionContext ctx;
    ctx.force_row_executor = true;
    ctx.max_rows = max_rows;
    ctx.max_traversal_work = work;
    return run_plan(conn(), plan, ctx);
  }
};

// The row limit bounds what the statement returns, not what the expansion passes on.
TEST_F(ExpandTest, RowLimitIgnoresTheExpansionsOwnRows) {
  const NodeId hub = node("Hub");
  for (int i = 0; i < 11; ++i) edge(hub, node("Leaf"));
  const PlanOp plan = expand(scan("Hub", "h"), "h", "l", {"T"});
  auto one = run(LimitOp{1, box_plan_op(PlanOp(plan))}, 10);
  ASSERT_TRUE(one) << error_text(one);
  EXPECT_EQ(one->size(), 1u);
  auto rows = run(plan, 10);
  ASSERT_TRUE(rows) << error_text(rows);
  EXPECT_EQ(rows->size(), 11u);
}

TEST_F(ExpandTest, CrossProductOrder) {
  for (const char* label : {"A", "A", "A", "B", "B"}) node(label);
  const PlanOp plan = cross_product(scan("A", "a"), scan("B", "b"));
  auto rows = run(plan, 0);
  ASSERT_TRUE(rows) << error_text(rows);
  std::vector<std::pair<Value, Value>> pairs;
  for (const Row& row : *rows) pairs.emplace_back(*row.get("a"), *row.get("b"));
  EXPECT_EQ(pairs,
            (std::vector<std::pair<Value, Value>>{{1, 4}, {1, 5}, {2, 4}, {2, 5}, {3, 4}, {3, 5}}));
  // No left row: the right side, which would fail, never runs.
  const PlanOp failing_right = unwind(lit(5), "x", single_row());
  auto none = run(cross_product(scan("None", "a"), PlanOp(failing_right)), 0);
  ASSERT_TRUE(none) << error_text(none);
  EXPECT_TRUE(none->empty());
  EXPECT_NE(error_text(run(cross_product(scan("A", "a"), PlanOp(failing_right)), 0)), "(no error)");
  // A left side that fails on its second row fails first, as a left side run whole did, though
  // the right side fails as its first row arrives.
  const PlanOp failing_left =
      filter(bin(bin(var("y"), BinaryOperator::Mul, lit(2)), BinaryOperator::Gt, lit(0)),
             unwind(list({lit(1), lits("s")}), "y", single_row()));
  EXPECT_EQ(error_text(run(cross_product(PlanOp(failing_left), PlanOp(failing_right)), 0)),
            "TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `*` to String "
            "and Integer");
}

TEST_F(ExpandTest, PushedLimitAndWorkBudgetBoundTheVariableLengthWalk) {
  // Five starts, each with a chain of three hops: 15 paths of one to three hops.
  for (int i = 0; i < 5; ++i) {
    NodeId at = node("S");
    for (int hop = 0; hop < 3; ++hop) {
      const NodeId next = node("C");
      edge(at, next);
      at = next;
    }
  }
  PlanOp plan = expand(scan("S", "s"), "s", "t", {"T"}, 1, 3, true);
  auto all = run(plan, 0);
  ASSERT_TRUE(all) << error_text(all);
  EXPECT_EQ(all->size(), 15u);
  plan.as<ExpandOp>()->row_limit = 3;
  auto limited = run(plan, 0);
  ASSERT_TRUE(limited) << error_text(limited);
  EXPECT_EQ(limited->size(), 3u);

  // A hub of eleven leaves: the walk examines eleven relationships. A budget of 10 runs out;
  // 11 does not, nor does 0 (no budget).
  const NodeId hub = node("Hub");
  for (int i = 0; i < 11; ++i) edge(hub, node("Leaf"));
  const PlanOp from_hub = expand(scan("Hub", "h"), "h", "l", {"T"}, 1, 2, true);
  EXPECT_EQ(
      error_text(run(from_hub, 0, 10)),
      "variable-length traversal work from one start node (11 relationships examined) "
      "exceeds maximum of 10 relationships examined\n"
      "  hint: bound the hops (for example -[*1..5]->), name the relationship types, add "
      "property predicates on the relationships, or LIMIT the result; a walk read only for its "
      "distinct end nodes or for existence, with tests that cannot fail, visits each node once");
  EXPECT_EQ(run(from_hub, 0, 11)->size(), 11u);
  EXPECT_EQ(run(from_hub, 0, 0)->size(), 11u);
}

TEST_F(ExpandTest, UnreadableRecordsFailWhereAGoneNodeIsPassedOver) {
  const NodeId a = node("A");
  const NodeId b = node("B");
  edge(a, b);
  const PlanOp hop = expand(scan("A", "a"), "a", "b", {"T"}, 1, 1, false, "r");
  const PlanOp walk = expand(scan("A", "a"), "a", "b", {"T"}, 1, 1, true, "r");
  const MaterializePathOp path{"p", {"a", "b"}, {"r"}, box_plan_op(single_row())};
  auto rows = run(hop, 0);
  ASSERT_TRUE(rows) << error_text(rows);
  ASSERT_EQ(rows->size(), 1u);
  Row row = std::move(rows->front());

  // A node gone meanwhile ends the nodes read from the variables; the path keeps those before.
  Row gone = clone_row(row);
  gone.insert("b.__id", Value(99));
  ASSERT_TRUE(materialize_path(conn(), path, gone));
  ASSERT_TRUE(gone.get("p")->is<PathValue>());
  EXPECT_EQ(gone.get("p")->as<PathValue>().nodes.size(), 1u);

  // Records that cannot be decoded fail instead: the node's, and the relationship's properties.
  auto corrupt = [&](const char* sql) {
    auto stmt = conn().prepare(sql);
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->execute());
  };
  corrupt("UPDATE edge_props SET value = x'c1'");
  EXPECT_NE(error_text(run(walk, 0)).find("serialization error"), std::string::npos)
      << error_text(run(walk, 0));
  corrupt("UPDATE nodes SET value = x'c1' WHERE label = 'B'");
  EXPECT_NE(error_text(materialize_path(conn(), path, row)).find("serialization error"),
            std::string::npos);
}

Row relationship_row(std::vector<std::tuple<std::string, Value, Value, Value, Value>> rels) {
  Row row;
  for (auto& [name, src, dst, type, seq] : rels) {
    ColumnName column(name);
    row.insert(name, type);
    row.insert(column.with(".__src"), src);
    row.insert(column.with(".__dst"), dst);
    row.insert(column.with(".__type"), type);
    if (!seq.is_null()) row.insert(column.with(".__edge_seq"), seq);
  }
  return row;
}

TEST(EdgeKeyTest, OneRelationshipWhicheverEndCameFirst) {
  const Value knows("KNOWS");
  const Value absent;
  struct Case {
    const char* name;
    Row row;
    bool duplicate;
  };
  const std::vector<Case> cases = {
      {"same edge from either end",
       relationship_row({{"r", 1, 2, knows, 4}, {"s", 2, 1, knows, 4}}), true},
      {"parallel edges differ by seq",
       relationship_row({{"r", 1, 2, knows, 4}, {"s", 1, 2, knows, 5}}), false},
      {"an absent seq counts as 0",
       relationship_row({{"r", 1, 2, knows, 0}, {"s", 1, 2, knows, absent}}), true},
      {"types differ", relationship_row({{"r", 1, 2, knows, 0}, {"s", 1, 2, "LIKES", 0}}), false},
      {"a Null end has no key",
       relationship_row({{"r", 1, 2, knows, 0}, {"s", absent, 2, knows, 0}}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(has_duplicate_edge(c.row), c.duplicate) << c.name;

  Row with_list = relationship_row({{"r", 2, 1, knows, 3}});
  with_list.insert("p", Value(ValueList{}));
  EXPECT_EQ(collect_edge_keys(with_list), (std::vector<EdgeKey>{{"KNOWS", 1, 2, 3}}));
}

}  // namespace
}  // namespace tessaryn::cypher
