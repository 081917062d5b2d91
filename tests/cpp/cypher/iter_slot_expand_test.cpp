// The slot pipeline's single hop, which writes its matches into records without making rows,
// against the row executor's rows, on a generated graph with parallel relationships, self-loops,
// relationships stored both ways and properties some nodes and relationships lack; and the
// records it lends to a projection against those it makes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cypher/iter_slot.h"
#include "cypher/record_v2.h"
#include "executor/plan_builders.h"
#include "executor/random_graph.h"
#include "planner/planner_test_util.h"

namespace tessaryn::cypher {
namespace {

using namespace tessaryn::cypher::testing;

class SlotSingleHopTest : public PlannerTest {
 protected:
  void write_graph() {
    tessaryn::testing::RandomGraphShape shape;
    shape.nodes = 60;
    shape.relationships = 240;
    shape.seed = 23;
    shape.self_loop_one_in = 8;
    shape.parallel_every = 5;
    shape.types = {"X", "Y", "X"};
    shape.node_properties = [](std::int64_t i) {
      PropertyMap properties{{"i", Value(i)}};
      if (i % 3 != 0) properties.insert("k", Value(i % 4));
      return properties;
    };
    shape.relationship_properties = [](std::int64_t w) {
      return w % 4 == 0 ? PropertyMap() : PropertyMap{{"w", Value(w)}};
    };
    tessaryn::testing::write_random_graph(conn(), shape);
  }

  Result<std::vector<Row>> run(const PlanOp& plan, bool row_executor) {
    ExecutionContext ctx;
    ctx.force_row_executor = row_executor;
    return run_plan(conn(), plan, ctx);
  }
};

// The same plan binding every node and relationship whole.
PlanOp bound_whole(const PlanOp& narrowed) {
  PlanOp whole = narrowed;
  std::vector<PlanOp*> pending{&whole};
  while (!pending.empty()) {
    PlanOp* op = pending.back();
    pending.pop_back();
    if (auto* e = op->as<ExpandOp>()) e->dst_reads = e->rel_reads = BindingReads{};
    op->for_each_child([&pending](PlanOp& child) { pending.push_back(&child); });
  }
  return whole;
}

// The first Expand of the plan from its root down.
const PlanOp* top_expand(const PlanOp& root) {
  if (root.is<ExpandOp>()) return &root;
  const PlanOp* found = nullptr;
  const_cast<PlanOp&>(root).for_each_child([&found](PlanOp& child) {
    if (found == nullptr) found = top_expand(child);
  });
  return found;
}

TEST_F(SlotSingleHopTest, RecordsHoldTheRowExecutorsRows) {
  write_graph();
  const std::vector<std::string> queries = {
      // One row per relationship, parallel ones apart, with or without a variable.
      "MATCH (a:A)-[:X]->(f) RETURN a.i AS a, f.i AS f",
      "MATCH (a)<-[r:X]-(f) RETURN a.i AS a, r.w AS w, f.k AS k",
      "MATCH (a:B)-[r]-(f) RETURN a.i AS a, r.w AS w, f.missing AS m, f.i AS f",
      // A bound far node: self-loops, a way back, a second pattern.
      "MATCH (a)-[r:Y]-(a) RETURN a.i AS a, r.w AS w",
      "MATCH (a)-[:X]->(b)-[:X]->(a) RETURN a.i AS a, b.i AS b",
      "MATCH (a:C)-[:X]->(f) WITH a, f MATCH (a)-[r]->(f) RETURN a.i AS a, r.w AS w",
      // A later hop leaves out the relationships an earlier one binds.
      "MATCH (a)-[r:X]->(b)-[s:X]-(f) RETURN r.w AS r, s.w AS s, f.i AS f",
      "MATCH (a:A)-->(b)<--(f) RETURN a.i AS a, b.i AS b, f.i AS f",
      // Labels and properties read by a filter, and a hop over a variable-length expansion.
      "MATCH (a:A)-[r]->(f) WHERE f:B AND (f.k IS NULL OR r.w > 40) RETURN f.i AS f, r.w AS w",
      "MATCH (a:A)-[*1..2]->(b)-[r:Y]->(f) RETURN b.i AS b, r.w AS w, f.k AS k",
      "MATCH (a:B)-[r:Y]->(b)-[*1..2]-(f) RETURN r.w AS w, b.i AS b, f.i AS f",
      // Counted and grouped through the records.
      "MATCH (a)-[r:X]->(f) RETURN f.k AS k, count(*) AS c, sum(r.w) AS s ORDER BY k",
  };
  for (const std::string& query : queries) {
    const PlanOp narrowed = planned(query);
    ASSERT_TRUE(is_slot_supported(narrowed)) << query;
    const PlanOp whole = bound_whole(narrowed);
    auto expected = run(narrowed, true);
    ASSERT_TRUE(expected) << query << ": " << expected.error().to_string();
    EXPECT_FALSE(expected->empty()) << query;
    for (const PlanOp* plan : std::vector<const PlanOp*>{&narrowed, &whole}) {
      for (const bool row_executor : {false, true}) {
        auto rows = run(*plan, row_executor);
        ASSERT_TRUE(rows) << query << ": " << rows.error().to_string();
        EXPECT_EQ(columns_of(*rows), columns_of(*expected))
            << query << (plan == &whole ? ", bound whole" : "")
            << (row_executor ? ", row executor" : ", slot pipeline");
      }
    }
  }
}

// A hop whose input binds neither of its variables lends one record, rewritten for every match,
// to the projection above it: record by record it must hold what the hop's own records hold, the
// far node's and relationship's slots of an earlier match cleared (a node bound whole writes only
// the properties it has).
TEST_F(SlotSingleHopTest, LentRecordsHoldTheRecordsMade) {
  write_graph();
  const struct {
    const char* query;
    bool lends;
  } cases[] = {
      {"MATCH (a:A)-[:X]->(f) RETURN a.i AS a, f.k AS k", true},
      {"MATCH (a)<-[r:X]-(f) RETURN a.i AS a, r.w AS w, f.k AS k", true},
      {"MATCH (a)-[r:X]->(b)-[s]-(f) RETURN r.w AS r, s.w AS s, f.k AS k", true},
      // The far node is the input's: its slots are not the hop's alone.
      {"MATCH (a)-[r:Y]-(a) RETURN a.i AS a, r.w AS w", false},
  };
  for (const auto& c : cases) {
    const PlanOp narrowed = planned(c.query);
    const PlanOp whole = bound_whole(narrowed);
    for (const PlanOp* plan : {&narrowed, &whole}) {
      const std::string name = std::string(c.query) + (plan == &whole ? ", bound whole" : "");
      PropertyAccessMap accesses;
      collect_property_accesses(*plan, accesses);
      const PlanOp* expand = top_expand(*plan);
      ASSERT_NE(expand, nullptr) << name;
      ExecutionContext ctx;
      auto made = build_slot_iter(conn(), *expand, ctx, accesses);
      auto lending = build_slot_iter(conn(), *expand, ctx, accesses);
      ASSERT_TRUE(made && lending) << name;
      ASSERT_EQ((*lending)->lends(), c.lends) << name;
      if (!c.lends) continue;
      std::size_t records = 0;
      while (true) {
        auto record = (*made)->next();
        auto lent = (*lending)->lend();
        ASSERT_TRUE(record && lent) << name;
        ASSERT_EQ(record->has_value(), lent->has_value()) << name << ", record " << records;
        if (!record->has_value()) break;
        EXPECT_EQ(*(*lent)->record, **record) << name << ", record " << records;
        // What the projection above may take out of the slots past the kept ones.
        for (std::size_t slot = (*lent)->kept; slot < (*lent)->record->size(); ++slot) {
          (*(*lent)->record)[slot] = Value("taken");
        }
        ++records;
      }
      EXPECT_GT(records, 1u) << name;
    }
  }
}

}  // namespace
}  // namespace tessaryn::cypher
