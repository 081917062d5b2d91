// fts.search reading only what the plan reads of the nodes it yields: which calls are narrowed,
// and that a narrowed plan answers as the same plan reading whole nodes, with properties missing
// from some nodes, labels tested and the node renamed.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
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

// Walks the plan depth first with its own stack and returns the first CallOp met, or null when
// there is none. The pointer leads into `root` itself, so a caller can change the call's
// `node_reads` in place, and it is good only while that plan lives.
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

// Holds five `Doc` nodes whose gaps matter: `name` is missing from the third and an integer on the
// fifth, `age` is on the first and third only, and `z` on the fifth only. Four bios contain "red";
// the "blue" one gives the searches a node to leave out.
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
    // Created after the nodes, so the searches below depend on the index taking in nodes that
    // already exist.
    ASSERT_TRUE(create_fts_index(conn(), "Doc", "bio", FulltextKind::Word));
  }

  Result<std::vector<Row>> run(const PlanOp& plan) {
    ExecutionContext ctx;
    return run_plan(conn(), plan, ctx);
  }
};

TEST_F(FtsSearchReadsTest, OnlyKnownReadersNarrowTheNode) {
  // `labels` and `properties` are compared only where `whole` is false; in the other rows they are
  // placeholders.
  struct Case {
    std::string tail;
    bool whole;
    bool labels;
    std::vector<std::string> properties;
  };
  // Yielding or returning `score` adds nothing to the node's reads, and neither do `id(node)` and
  // `count(node)`. A renamed node is still followed: `d.age` and `d.name` count as reads of
  // `node`.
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

// Runs each query twice, from the planner's narrowed plan and from a copy put back to whole nodes.
// For the aggregate query both must count 4 nodes, collect the single `z` list and sum the ages 1
// and 3 to 4, so a property lost by narrowing would show.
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
    // The copy needs a call of its own: if it were shared with `narrowed`, the reset below would
    // widen both plans and the comparison would prove nothing.
    PlanOp whole = narrowed;
    ASSERT_NE(search_call(whole), nullptr) << query;
    // Checks that the planner did narrow this query; otherwise two whole reads would be compared.
    EXPECT_FALSE(search_call(whole)->node_reads.whole) << query;
    search_call(whole)->node_reads = BindingReads{};
    auto expected = run(whole);
    auto rows = run(narrowed);
    ASSERT_TRUE(expected) << query << ": " << expected.error().to_string();
    ASSERT_TRUE(rows) << query << ": " << rows.error().to_string();
    // Two empty answers would be equal too, so the search has to have found something.
    EXPECT_FALSE(expected->empty()) << query;
    EXPECT_EQ(columns_of(*rows), columns_of(*expected)) << query;
  }
}

// The search itself: the node keeps its labels and the asked properties, no others.
TEST_F(FtsSearchReadsTest, NodeKeysLeaveOtherPropertiesUnread) {
  // No node has `missing`: the narrowed node must simply lack it, not carry it as Null.
  const std::vector<std::string> keys = {"missing", "name"};
  // No bio contains "z", so the matches are the three with "fox". The last of them has a `z`
  // property, which was not asked for and must not come back.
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

// Narrowed nodes are read one by one through a statement held over the whole search: the same
// matches in the same order as nodes read whole, over seeded texts whose rank order is not id
// order, with matches whose node row is gone or cannot be decoded.
TEST_F(FtsSearchReadsTest, NarrowedReadsAnswerAsWholeReads) {
  const std::vector<std::string> words = {"red", "fox", "blue", "owl", "tree"};
  // The fixed seed repeats the same texts from run to run, though the standard leaves the
  // distributions' algorithm to the library, so another library may build other texts.
  std::mt19937 random(7);
  std::vector<NodeId> ids;
  for (int i = 0; i < 60; ++i) {
    std::string bio;
    const int length = std::uniform_int_distribution<int>(1, 8)(random);
    for (int w = 0; w < length; ++w) {
      bio += words[std::uniform_int_distribution<std::size_t>(0, words.size() - 1)(random)] + " ";
    }
    PropertyMap properties{{"bio", Value(bio)}};
    // Every third node has no `name`, so narrowed reads meet both present and absent keys.
    if (i % 3 != 0) properties.insert("name", Value(std::to_string(i)));
    auto id = create_node(conn(), {"Note"}, properties);
    ASSERT_TRUE(id) << id.error().to_string();
    ids.push_back(*id);
  }
  ASSERT_TRUE(create_fts_index(conn(), "Note", "bio", FulltextKind::Word));

  const std::vector<std::string> keys = {"name"};
  int failed = 0;
  // An ASSERT in here leaves only the lambda, not the test, so later queries are still compared.
  // Errors are compared as text before any row is touched, which makes a failure on one side alone
  // a mismatch.
  auto compare = [&](const std::string& query, bool rank_order_differs) {
    const std::vector<Value> args = {Value("Note"), Value("bio"), Value(query)};
    auto narrowed = execute_builtin(conn(), "fts.search", args, &keys);
    auto whole = execute_builtin(conn(), "fts.search", args);
    ASSERT_EQ(error_text(narrowed), error_text(whole)) << query;
    if (!whole) {
      ++failed;
      return;
    }
    ASSERT_EQ(narrowed->size(), whole->size()) << query;
    std::vector<NodeId> order;
    for (std::size_t i = 0; i < whole->size(); ++i) {
      const Node& all = (*whole)[i].get("node")->as<Node>();
      Node expected{all.id, all.labels, {}};
      if (const Value* name = all.properties.get("name")) expected.properties.insert("name", *name);
      EXPECT_EQ((*narrowed)[i].get("node")->as<Node>(), expected) << query << " row " << i;
      EXPECT_EQ(*(*narrowed)[i].get("score"), *(*whole)[i].get("score")) << query << " row " << i;
      order.push_back(all.id);
    }
    // If the ranks happened to follow the ids, a narrowed search returning rows in id order would
    // pass unnoticed.
    if (rank_order_differs) {
      EXPECT_FALSE(std::is_sorted(order.begin(), order.end())) << query;
    }
  };
  for (const std::string query : {"red", "fox OR owl", "tree AND red", "blue"}) {
    compare(query, true);
  }

  // Node rows removed under the index, then two records that do not decode.
  auto drop = conn().prepare("DELETE FROM nodes WHERE key = ?1");
  ASSERT_TRUE(drop);
  for (const std::size_t i : {4, 9, 30}) {
    // The table is keyed by the id as a big-endian blob, so the number has to be converted before
    // it is bound.
    ASSERT_TRUE(drop->bind_blob(1, u64_to_be(ids[i].value)));
    ASSERT_TRUE(drop->execute());
    drop->reset();
  }
  for (const std::string query : {"red", "fox OR owl"}) compare(query, true);
  auto spoil = conn().prepare("UPDATE nodes SET value = x'c1' WHERE key = ?1");
  ASSERT_TRUE(spoil);
  for (const std::size_t i : {12, 41}) {
    ASSERT_TRUE(spoil->bind_blob(1, u64_to_be(ids[i].value)));
    ASSERT_TRUE(spoil->execute());
    spoil->reset();
  }
  // A query that reaches a spoiled record may fail and give no rows, so the order is no longer
  // required to differ from id order.
  for (const std::string query : {"red", "fox OR owl", "owl", "tree AND red"}) {
    compare(query, false);
  }
  // At least one query must have failed, or the comparison of error texts would never have been
  // put to use.
  EXPECT_GT(failed, 0);
}

}  // namespace
}  // namespace tessaryn::cypher
