// fts.search reading only what the plan reads of the nodes it yields: which calls are narrowed,
// and that a narrowed plan answers as the same plan reading whole nodes, with properties missing
// from some nodes, labels tested and the node renamed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cypher/builtin_procedures.h"
#include "executor/plan_builders.h"
#include "planner/planner_test_util.h"
#include "storage/fts.h"
#include "storage/node.h"

namespace tessaryn::cypher {
namespace {

using namespace tessaryn::cypher::testing;

CallOp* search_call(PlanOp& root) {
  std::vector<PlanOp*> pending{&root};
  while (!pending.empty()) {
    PlanOp* op = pending.back();
    pending.pop_back();
    if (auto* c = op->as<CallOp>()) return c;
    op->for_each_child([&pending](PlanOp& child) { pending.push_back(&child); });
  }
  return nullptr;
}

class FtsSearchReadsTest : public PlannerTest {
 protected:
  void SetUp() override {
    PlannerTest::SetUp();
    const std::vector<std::pair<std::vector<std::string>, PropertyMap>> nodes = {
        {{"Doc"}, {{"bio", Value("red fox")}, {"name", Value("a")}, {"age", Value(1)}}},
        {{"Doc"}, {{"bio", Value("red fox red")}, {"name", Value("b")}}},
        {{"Doc", "Extra"}, {{"age", Value(3)}, {"bio", Value("red")}}},
        {{"Doc"}, {{"bio", Value("blue")}, {"name", Value("c")}}},
        {{"Doc", "Extra"},
         {{"bio", Value("a red fox")},
          {"name", Value(5)},
          {"z", Value(ValueList{Value(1), Value("two")})}}},
    };
    for (const auto& [labels, properties] : nodes) {
      ASSERT_TRUE(create_node(conn(), labels, properties));
    }
    ASSERT_TRUE(create_fts_index(conn(), "Doc", "bio", FulltextKind::Word));
  }

  Result<std::vector<Row>> run(const PlanOp& plan) {
    ExecutionContext ctx;
    return run_plan(conn(), plan, ctx);
  }
};

TEST_F(FtsSearchReadsTest, OnlyKnownReadersNarrowTheNode) {
  struct Case {
    std::string tail;
    bool whole;
    bool labels;
    std::vector<std::string> properties;
  };
  const std::vector<Case> cases = {
      {"YIELD node, score RETURN node.name AS n, score", false, false, {"name"}},
      {"YIELD node AS d RETURN d.age > 1 AS old, d.name AS n", false, false, {"age", "name"}},
      {"YIELD node RETURN node:Extra AS x, id(node) AS i", false, true, {}},
      {"YIELD node RETURN count(node) AS c", false, false, {}},
      // The node as a value, or read where the analysis cannot see.
      {"YIELD node RETURN node", true, false, {}},
      {"YIELD node RETURN labels(node) AS l", true, false, {}},
      {"YIELD node RETURN node.name AS n, keys(node) AS k", true, false, {}},
      {"YIELD node WITH node RETURN node.name AS n", true, false, {}},
      {"YIELD node", true, false, {}},
  };
  for (const Case& c : cases) {
    const std::string query = "CALL fts.search('Doc', 'bio', 'red') " + c.tail;
    PlanOp plan = planned(query);
    const CallOp* call = search_call(plan);
    ASSERT_NE(call, nullptr) << query;
    EXPECT_EQ(call->node_reads.whole, c.whole) << query;
    if (c.whole) continue;
    EXPECT_EQ(call->node_reads.labels, c.labels) << query;
    EXPECT_EQ(call->node_reads.properties, c.properties) << query;
  }
}

TEST_F(FtsSearchReadsTest, NarrowedPlansAnswerAsWholeNodes) {
  const std::vector<std::string> tails = {
      "YIELD node, score RETURN node.name AS n, node.age AS a, score ORDER BY score, a",
      "YIELD node AS d, score RETURN d.age IS NULL AS none, d.name AS n, score ORDER BY score, n",
      "YIELD node RETURN node:Extra AS x, node.missing AS m, id(node) AS i ORDER BY i",
      "YIELD node RETURN count(node) AS c, collect(node.z) AS z, sum(node.age) AS s",
      "YIELD node, score RETURN DISTINCT node.name AS n ORDER BY n",
  };
  for (const std::string& tail : tails) {
    const std::string query = "CALL fts.search('Doc', 'bio', 'red OR fox') " + tail;
    PlanOp narrowed = planned(query);
    PlanOp whole = narrowed;
    ASSERT_NE(search_call(whole), nullptr) << query;
    EXPECT_FALSE(search_call(whole)->node_reads.whole) << query;
    search_call(whole)->node_reads = BindingReads{};
    auto expected = run(whole);
    auto rows = run(narrowed);
    ASSERT_TRUE(expected) << query << ": " << expected.error().to_string();
    ASSERT_TRUE(rows) << query << ": " << rows.error().to_string();
    EXPECT_FALSE(expected->empty()) << query;
    EXPECT_EQ(columns_of(*rows), columns_of(*expected)) << query;
  }
}

// The search itself: the node keeps its labels and the asked properties, no others.
TEST_F(FtsSearchReadsTest, NodeKeysLeaveOtherPropertiesUnread) {
  const std::vector<std::string> keys = {"missing", "name"};
  const std::vector<Value> args = {Value("Doc"), Value("bio"), Value("z OR fox")};
  auto narrowed = execute_builtin(conn(), "fts.search", args, &keys);
  auto whole = execute_builtin(conn(), "fts.search", args);
  ASSERT_TRUE(narrowed) << narrowed.error().to_string();
  ASSERT_TRUE(whole) << whole.error().to_string();
  ASSERT_EQ(narrowed->size(), whole->size());
  ASSERT_FALSE(whole->empty());
  for (std::size_t i = 0; i < whole->size(); ++i) {
    const Node& all = (*whole)[i].get("node")->as<Node>();
    Node expected{all.id, all.labels, {}};
    if (const Value* name = all.properties.get("name")) expected.properties.insert("name", *name);
    EXPECT_EQ((*narrowed)[i].get("node")->as<Node>(), expected) << i;
    EXPECT_EQ(*(*narrowed)[i].get("score"), *(*whole)[i].get("score")) << i;
  }
}

}  // namespace
}  // namespace tessaryn::cypher
