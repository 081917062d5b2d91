// Sub-plans run for an outer row, and the correlated and left outer joins, over a graph seeded
// through the storage layer: what the outer row binds turns scans, lookups and expansions into
// checks, every operator above a pattern stays correlated, named paths walk their relationships,
// and the joins put left and right rows together (the null-filled row of OPTIONAL MATCH).
#include "cypher/executor/correlated.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "executor/plan_builders.h"
#include "planner/planner_test_util.h"
#include "storage/adjacency.h"
#include "storage/edge.h"
#include "storage/graph_db.h"
#include "storage/index.h"
#include "storage/kv.h"
#include "storage/node.h"

namespace tessaryn::cypher {
namespace {

using namespace tessaryn::cypher::testing;

struct Hop {
  std::string src = {};
  std::string dst = {};
  std::vector<std::string> types = {};
  std::optional<std::string> rel = {};
  Direction direction = Direction::Outgoing;
  bool var_length = false;
  std::uint32_t min_hops = 1;
  std::uint32_t max_hops = 1;
};

PlanOp expand(Hop h, PlanOp input) {
  return ExpandOp{std::move(h.src),
                  std::move(h.dst),
                  std::move(h.types),
                  std::move(h.rel),
                  h.direction,
                  h.var_length,
                  h.min_hops,
                  h.max_hops,
                  {},
                  std::nullopt,
                  box_plan_op(std::move(input))};
}
PlanOp limit(std::uint64_t n, PlanOp input) { return LimitOp{n, box_plan_op(std::move(input))}; }
PlanOp skip(std::uint64_t n, PlanOp input) { return SkipOp{n, box_plan_op(std::move(input))}; }
PlanOp sort_desc(Expr key, PlanOp input) {
  return SortOp{{SortItem{std::move(key), true}}, box_plan_op(std::move(input))};
}
PlanOp distinct(PlanOp input) { return DistinctOp{box_plan_op(std::move(input))}; }
PlanOp count_all(PlanOp input) {
  AggregateItem count{"count", std::string("c"),        std::nullopt, star(), std::nullopt,
                      false,   AggregateFunction::Count};
  return AggregateOp{{}, {std::move(count)}, box_plan_op(std::move(input))};
}
PlanOp union_of(PlanOp a, PlanOp b, bool all) {
  std::vector<PlanOp> branches;
  branches.push_back(std::move(a));
  branches.push_back(std::move(b));
  return UnionOp{std::move(branches), all};
}
PlanOp id_lookup(std::string variable, Expr id) { return IdLookupOp{std::move(variable), id}; }
PlanOp index_lookup(std::int64_t k) {
  return IndexLookupOp{"Person", "a", {"k"}, {{"k", LiteralValue(k)}}, std::nullopt};
}
PlanOp cross(PlanOp left, PlanOp right, bool check = false) {
  return CrossProductOp{box_plan_op(std::move(left)), box_plan_op(std::move(right)), check};
}
PlanOp join(PlanOp left, PlanOp right, bool check = false) {
  return CorrelatedJoinOp{box_plan_op(std::move(left)), box_plan_op(std::move(right)), check};
}
PlanOp outer_join(std::vector<std::string> variables, std::optional<Expr> predicate, PlanOp left,
                  PlanOp right) {
  return LeftOuterJoinOp{std::move(variables), std::move(predicate), box_plan_op(std::move(left)),
                         box_plan_op(std::move(right))};
}
PlanOp materialize(std::vector<std::string> nodes, std::vector<std::string> rels, PlanOp input) {
  return MaterializePathOp{"p", std::move(nodes), std::move(rels), box_plan_op(std::move(input))};
}

// Persons Ann (k 1.0), Bo (k 2) and Cy, and a Thing. KNOWS: two parallel from Ann to Bo
// (w 1 and 2), Bo to Cy (w 3), Ann to Cy (w 4).
class CorrelatedTest : public tessaryn::testing::GraphDbTest {
 protected:
  void SetUp() override {
    GraphDbTest::SetUp();
    ann = node({"Person"}, {{"name", Value("Ann")}, {"age", Value(30)}, {"k", Value(1.0)}});
    bo = node({"Person"}, {{"name", Value("Bo")}, {"age", Value(40)}, {"k", Value(2)}});
    cy = node({"Person"}, {{"name", Value("Cy")}, {"age", Value(50)}});
    box = node({"Thing"}, {{"name", Value("Box")}});
    ann_bo_1 = edge(ann, bo, "KNOWS", {{"w", Value(1)}});
    ann_bo_2 = edge(ann, bo, "KNOWS", {{"w", Value(2)}});
    edge(bo, cy, "KNOWS", {{"w", Value(3)}});
    ann_cy = edge(ann, cy, "KNOWS", {{"w", Value(4)}});
  }

  NodeId node(std::vector<std::string> labels, PropertyMap props = {}) {
    auto id = create_node(conn(), labels, props);
    EXPECT_TRUE(id) << id.error().to_string();
    return id ? *id : NodeId(0);
  }
  std::uint64_t edge(NodeId a, NodeId b, std::string type, PropertyMap props = {}) {
    auto seq = create_edge(conn(), a, b, type, props);
    EXPECT_TRUE(seq) << seq.error().to_string();
    return seq ? *seq : 0;
  }
  static Value id(NodeId n) { return Value(static_cast<std::int64_t>(n.value)); }

  // An outer row binding each name to its node, as a MATCH binds it.
  Row bound(std::vector<std::pair<std::string, NodeId>> nodes) {
    Row row;
    for (const auto& [name, n] : nodes) {
      auto read = fetch_and_bind_node(conn(), row, n, name);
      EXPECT_TRUE(read) << read.error().to_string();
    }
    return row;
  }
  static Row with_null(std::string name) { return holding(std::move(name), Value()); }
  static Row holding(std::string name, Value value) {
    Row row;
    row.insert(name, std::move(value));
    return row;
  }

  Result<std::vector<Row>> run(const PlanOp& plan, const RowLookup& outer, ExecutionContext& ctx,
                               const Params* params = nullptr) {
    SlotGuard<const Params> slot(current_params_slot(), params);
    return execute_correlated(conn(), plan, outer, ctx);
  }
  Result<std::vector<Row>> run(const PlanOp& plan, const RowLookup& outer) {
    ExecutionContext ctx;
    return run(plan, outer, ctx);
  }
  // The row executor's own run of the plan, rows as the operators made them.
  Result<std::vector<Row>> run_top(const PlanOp& plan, ExecutionContext& ctx) {
    return execute_operator(conn(), plan, ctx);
  }

  // The columns of each row, joined by ",", rows joined by " | "; a column a row lacks is "-".
  // A failed run gives its error text.
  // What `show` gives for a variable that holds a value of the wrong kind.
  static std::string mismatch(std::string_view expected, std::string_view found,
                              std::string_view variable) {
    return "TypeError(InvalidArgumentType) at runtime: Type mismatch: expected " +
           std::string(expected) + " but was " + std::string(found) + " for `" +
           std::string(variable) + "`";
  }

  static std::string show(const Result<std::vector<Row>>& rows,
                          const std::vector<std::string>& columns) {
    if (!rows) return rows.error().to_string();
    std::string out;
    for (const Row& row : *rows) {
      if (!out.empty()) out += " | ";
      for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) out += ",";
        const Value* v = row.get(columns[i]);
        out += v == nullptr ? "-" : v->is<std::string>() ? v->as<std::string>() : v->to_string();
      }
    }
    return out;
  }

  // A plan the row executor runs, and its rows as `show` gives them.
  struct PlanCase {
    const char* name;
    PlanOp plan;
    std::vector<std::string> columns;
    std::string expected;
  };
  void expect_rows(std::span<const PlanCase> cases) {
    for (const PlanCase& c : cases) {
      ExecutionContext ctx;
      EXPECT_EQ(show(run_top(c.plan, ctx), c.columns), c.expected) << c.name;
    }
  }

  NodeId ann, bo, cy, box;
  std::uint64_t ann_bo_1 = 0, ann_bo_2 = 0, ann_cy = 0;
};

TEST_F(CorrelatedTest, LeavesCheckTheNodeTheOuterRowBinds) {
  ASSERT_TRUE(create_property_index(conn(), "Person", std::vector<std::string>{"k"}));
  const NodeId holder = node({"Holder"}, {{"ref", id(bo)}});
  const std::int64_t ann_id = id(ann).as<std::int64_t>();
  struct Case {
    const char* name;
    PlanOp plan;
    Row outer;
    std::string names;
  };
  const Case cases[] = {
      {"scan, bound", scan("Person", "a"), bound({{"a", ann}}), "Ann"},
      {"scan, bound to a node without the label", scan("Person", "a"), bound({{"a", box}}), ""},
      {"scan, bound to Null", scan("Person", "a"), with_null("a"), ""},
      {"scan, unbound", scan("Person", "a"), bound({{"b", bo}}), "Ann | Bo | Cy"},
      {"id lookup, bound to that id", id_lookup("a", lit(ann_id)), bound({{"a", ann}}), "Ann"},
      {"id lookup, bound to another node", id_lookup("a", lit(ann_id)), bound({{"a", bo}}), ""},
      {"id lookup, the id as a Float", id_lookup("a", litf(static_cast<double>(ann_id))),
       bound({{"a", ann}}), "Ann"},
      {"id lookup, bound to Null", id_lookup("a", lit(ann_id)), with_null("a"), ""},
      {"id lookup, the id read from an outer variable", id_lookup("a", prop("x", "ref")),
       bound({{"x", holder}}), "Bo"},
      {"index lookup, 1 finds the bound node's 1.0", index_lookup(1), bound({{"a", ann}}), "Ann"},
      {"index lookup, another key", index_lookup(2), bound({{"a", ann}}), ""},
      {"index lookup, bound to Null", index_lookup(2), with_null("a"), ""},
      {"index lookup, unbound", index_lookup(1), Row(), "Ann"},
      // A number that equals a node's id, or a relationship, names no node: an error, not a miss.
      {"scan, bound to a number", scan("Person", "a"), holding("a", id(ann)),
       mismatch("Node", "Integer", "a")},
      {"scan, bound to a relationship", scan("Person", "a"),
       holding("a", Value(Edge{ann, bo, "K", {}})), mismatch("Node", "Relationship", "a")},
      {"id lookup, bound to a number", id_lookup("a", lit(ann_id)), holding("a", id(ann)),
       mismatch("Node", "Integer", "a")},
      {"index lookup, bound to a number", index_lookup(1), holding("a", id(ann)),
       mismatch("Node", "Integer", "a")},
  };
  for (const Case& c : cases) EXPECT_EQ(show(run(c.plan, c.outer), {"a.name"}), c.names) << c.name;

  // A node the outer row binds is read again: one that is gone (the statement deleted it) is a
  // miss, as a test of it against the label's nodes finds none.
  const NodeId gone = node({"Person"});
  ASSERT_TRUE(delete_node(conn(), gone));
  Row stale;
  stale.insert("a", id(gone));
  stale.insert("a.__id", id(gone));
  for (const PlanOp& plan :
       {scan("Person", "a"), id_lookup("a", lit(id(gone).as<std::int64_t>())), index_lookup(1)}) {
    const Result<std::vector<Row>> rows = run(plan, stale);
    ASSERT_TRUE(rows) << plan.name() << ": " << rows.error().to_string();
    EXPECT_TRUE(rows->empty()) << plan.name();
  }
}

TEST_F(CorrelatedTest, FilterSeesTheOuterColumnsItsRowsDoNotKeep) {
  const PlanOp older =
      filter(bin(prop("b", "age"), BinaryOperator::Gt, prop("a", "age")), scan("Person", "b"));
  EXPECT_EQ(show(run(older, bound({{"a", ann}})), {"b.name", "a", "a.age"}), "Bo,-,- | Cy,-,-");
}

// Whatever stands above a pattern runs it for the outer row: the limit, sort or distinct of a
// sub-plan sees the outer node's neighbours only, and a shortest path searches between the two
// nodes the outer row binds.
TEST_F(CorrelatedTest, OperatorsAboveAPatternStayCorrelated) {
  const auto knows = [](std::optional<std::string> rel = std::nullopt) {
    return expand({.src = "p", .dst = "q", .types = {"KNOWS"}, .rel = std::move(rel)},
                  scan("Person", "p"));
  };
  const PlanOp names = project({item(prop("q", "name"), "n")}, false, knows("r"));
  const PlanOp from_q = expand({.src = "q", .dst = "x", .types = {"KNOWS"}}, scan("Person", "q"));
  const PlanOp shortest = ShortestPathOp{"p",
                                         "x",
                                         "path",
                                         std::string("KNOWS"),
                                         Direction::Outgoing,
                                         5,
                                         false,
                                         box_plan_op(cross(scan("", "p"), scan("", "x")))};
  // RETURN a + 1 AS b over a row that already holds b computes a + 1.
  const PlanOp recompute =
      project({item(bin(var("a"), BinaryOperator::Add, lit(1)), "b")}, true,
              unwind(list({lit(7)}), "b", project({item(lit(5), "a")}, false, single_row())));
  struct Case {
    const char* name;
    PlanOp plan;
    Row outer;
    std::vector<std::string> columns;
    std::string expected;
  };
  const Case cases[] = {
      {"limit", limit(1, knows()), bound({{"p", bo}}), {"q.name"}, "Cy"},
      {"skip", skip(1, knows()), bound({{"p", ann}}), {"q.name"}, "Cy"},
      {"sort",
       sort_desc(prop("q", "name"), knows("r")),
       bound({{"p", ann}}),
       {"q.name", "r.w"},
       "Cy,4 | Bo,1 | Bo,2"},
      {"distinct", distinct(names), bound({{"p", ann}}), {"n"}, "Bo | Cy"},
      {"aggregate", count_all(knows("r")), bound({{"p", ann}}), {"c"}, "3"},
      {"union", union_of(knows(), knows(), false), bound({{"p", bo}}), {"q.name"}, "Cy"},
      {"union all", union_of(knows(), knows(), true), bound({{"p", bo}}), {"q.name"}, "Cy | Cy"},
      {"join", join(knows(), from_q), bound({{"p", ann}}), {"q.name", "x.name"}, "Bo,Cy"},
      // The predicate sees the outer row's z too.
      {"optional match",
       outer_join({"x"}, bin(prop("x", "name"), BinaryOperator::Eq, prop("z", "name")), knows(),
                  from_q),
       bound({{"p", ann}, {"z", cy}}),
       {"q.name", "x.name"},
       "Bo,Cy | Cy,-"},
      {"shortest path", shortest, bound({{"p", ann}, {"x", cy}}), {"p.name", "x.name"}, "Ann,Cy"},
      {"projection of an expression over a row holding its name", recompute, Row(), {"b"}, "6"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(show(run(c.plan, c.outer), c.columns), c.expected) << c.name;
  }
}

TEST_F(CorrelatedTest, ExpansionChecksWhatTheOuterRowBinds) {
  // The outer row binds r to the second Ann-Bo relationship, and the list l to Ann-Bo-Cy.
  const auto with_r = [&](Row row) {
    ColumnName r("r");
    row.insert("r", Value("KNOWS"));
    row.insert(r.with(".__src"), id(ann));
    row.insert(r.with(".__dst"), id(bo));
    row.insert(r.with(".__type"), Value("KNOWS"));
    row.insert(r.with(".__edge_seq"), Value(static_cast<std::int64_t>(ann_bo_2)));
    return row;
  };
  Row with_list;
  with_list.insert(
      "l", Value(ValueList{Value(Edge{ann, bo, "KNOWS", {}}), Value(Edge{bo, cy, "KNOWS", {}})}));
  Row stale_target = bound({{"b", cy}});
  stale_target.insert("b.name", Value("stale"));

  const auto from_a = [](Hop hop) { return expand(std::move(hop), scan("Person", "a")); };
  const Hop rebind{.src = "a", .dst = "c", .types = {"KNOWS"}, .rel = "r"};
  Hop undirected = rebind;
  undirected.direction = Direction::Undirected;
  Hop likes = rebind;
  likes.types = {"LIKES"};
  const Hop walk{.src = "a", .dst = "c", .rel = "l", .var_length = true, .max_hops = 5};
  Hop walk_in = walk;
  walk_in.direction = Direction::Incoming;
  const PlanOp with_x = from_a({.src = "a", .dst = "b", .types = {"KNOWS"}, .rel = "x"});
  const std::string seq2 = std::to_string(ann_bo_2);

  struct Case {
    const char* name;
    PlanOp plan;
    Row outer;
    std::vector<std::string> columns;
    std::string expected;
  };
  const Case cases[] = {
      {"bound target, read afresh",
       from_a({.src = "a", .dst = "b", .types = {"KNOWS"}}),
       stale_target,
       {"a.name", "b.name"},
       "Ann,Cy | Bo,Cy"},
      {"bound relationship",
       from_a(rebind),
       with_r(bound({{"a", ann}})),
       {"c.name", "r.__edge_seq", "r.w"},
       "Bo," + seq2 + ",-"},
      {"bound relationship, from its other end",
       from_a(rebind),
       with_r(bound({{"a", bo}})),
       {"c.name"},
       ""},
      {"bound relationship, another type",
       from_a(likes),
       with_r(bound({{"a", ann}})),
       {"c.name"},
       ""},
      {"bound relationship, another target",
       from_a(rebind),
       with_r(bound({{"a", ann}, {"c", cy}})),
       {"c.name"},
       ""},
      {"bound relationship, undirected from its other end",
       from_a(undirected),
       with_r(bound({{"a", bo}})),
       {"c.name", "r.__edge_seq"},
       "Ann," + seq2},
      {"parallel relationships, one row each",
       from_a(rebind),
       bound({{"a", ann}}),
       {"c.name", "r.w"},
       "Bo,1 | Bo,2 | Cy,4"},
      {"a relationship the input row binds is not matched again",
       expand({.src = "a", .dst = "c", .types = {"KNOWS"}, .rel = "r"}, with_x),
       bound({{"a", ann}, {"c", bo}}),
       {"x.w", "r.w"},
       "1,2 | 2,1 | 4,1 | 4,2"},
      {"a variable-length path avoids the input row's relationships",
       expand({.src = "a", .dst = "c", .types = {"KNOWS"}, .rel = "l", .var_length = true}, with_x),
       bound({{"a", ann}}),
       {"x.w", "c.name"},
       "1,Bo | 1,Cy | 2,Bo | 2,Cy | 4,Bo | 4,Bo"},
      {"a bound list is walked from each source",
       from_a(walk),
       with_list,
       {"a.name", "c.name"},
       "Ann,Cy"},
      {"a bound list against its direction", from_a(walk_in), with_list, {"c.name"}, ""},
      // What no pattern bound as such is no node, and no relationship, whatever id it holds: an
      // error, not a miss; Null (an optional match found nothing) matches nothing.
      {"a target bound to a number",
       from_a({.src = "a", .dst = "b", .types = {"KNOWS"}}),
       holding("b", id(bo)),
       {"b.name"},
       mismatch("Node", "Integer", "b")},
      {"a target bound to Null",
       from_a({.src = "a", .dst = "b", .types = {"KNOWS"}}),
       with_null("b"),
       {"b.name"},
       ""},
      {"a relationship bound to a node",
       from_a(rebind),
       bound({{"r", bo}}),
       {"c.name"},
       mismatch("Relationship", "Node", "r")},
      {"a relationship bound to Null", from_a(rebind), with_null("r"), {"c.name"}, ""},
      {"a relationship held as a value",
       from_a(rebind),
       holding("r", Value(Edge{ann, bo, "KNOWS", {}, ann_bo_2})),
       {"a.name", "c.name", "r.__edge_seq"},
       "Ann,Bo," + seq2},
      {"a list bound to a node",
       from_a(walk),
       bound({{"l", bo}}),
       {"c.name"},
       mismatch("List", "Node", "l")},
      {"a list holding a number",
       from_a(walk),
       holding("l", Value(ValueList{Value(Edge{ann, bo, "KNOWS", {}}), Value(1)})),
       {"c.name"},
       mismatch("Relationship", "Integer", "l")},
      {"a list bound to Null", from_a(walk), with_null("l"), {"c.name"}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(show(run(c.plan, c.outer), c.columns), c.expected) << c.name;
  }
}

// The row limit bounds what a statement returns; no correlated operator counts its own rows.
TEST_F(CorrelatedTest, NoCorrelatedOperatorChecksTheRowLimit) {
  const PlanOp rels =
      expand({.src = "a", .dst = "b", .types = {"KNOWS"}, .rel = "r"}, scan("Person", "a"));
  ExecutionContext ctx;
  ctx.max_rows = 2;
  EXPECT_EQ(show(run(rels, bound({{"a", ann}}), ctx), {"r.w"}), "1 | 2 | 4");
  ctx.max_rows = 3;
  // Nine rows from a cross product, four from a join and five from an outer join, under 3.
  EXPECT_EQ(run(cross(scan("Person", "a"), scan("Person", "b")), Row(), ctx)->size(), 9u);
  EXPECT_EQ(run_top(join(scan("Person", "a"), rels), ctx)->size(), 4u);
  EXPECT_EQ(run_top(outer_join({"b", "r"}, std::nullopt, scan("Person", "a"), rels), ctx)->size(),
            5u);
  // A LIMIT pushed into a variable-length expansion does not cut it here.
  PlanOp walk =
      expand({.src = "a", .dst = "b", .types = {"KNOWS"}, .var_length = true, .max_hops = 2},
             scan("Person", "a"));
  walk.as<ExpandOp>()->row_limit = 1;
  EXPECT_EQ(show(run(walk, bound({{"a", ann}})), {"b.name"}), "Bo | Bo | Cy | Cy | Cy");
}

// Only a node gone meanwhile is passed over: a relationship whose properties cannot be decoded
// ends every kind of expansion that reads them.
TEST_F(CorrelatedTest, UnreadableRelationshipsEndTheExpansion) {
  ASSERT_TRUE(kv_put(conn(), "edge_props", edge_props_key(ann, cy, "KNOWS", ann_cy), Bytes{0xC1}));
  const Hop hops[] = {
      {.src = "a", .dst = "b", .types = {"KNOWS"}, .rel = "r"},
      {.src = "a", .dst = "b", .types = {"KNOWS"}, .rel = "r", .var_length = true},
      {.src = "a", .dst = "b", .types = {"KNOWS"}, .rel = "r", .min_hops = 1, .max_hops = 2},
  };
  for (const Hop& hop : hops) {
    auto rows = run(expand(hop, scan("Person", "a")), bound({{"a", ann}}));
    ASSERT_FALSE(rows) << hop.var_length << hop.max_hops;
    EXPECT_TRUE(rows.error().is<err::Serialization>()) << rows.error().to_string();
  }
}

// The names of the path's nodes, joined by ">".
std::string path_names(const Row& row) {
  const Value* path = row.get("p");
  if (path == nullptr || !path->is<PathValue>()) return "-";
  std::string out;
  for (const Node& n : path->as<PathValue>().nodes) {
    if (!out.empty()) out += ">";
    out += n.properties.get("name")->as<std::string>();
  }
  return out;
}

TEST_F(CorrelatedTest, NamedPathsWalkTheirRelationshipsAndUseEachOnce) {
  // Cy back along incoming relationships: one and two hops, through both parallel Ann-Bo ones.
  const PlanOp incoming = materialize({"c", "x"}, {"r"},
                                      expand({.src = "c",
                                              .dst = "x",
                                              .types = {"KNOWS"},
                                              .rel = "r",
                                              .direction = Direction::Incoming,
                                              .var_length = true,
                                              .max_hops = 2},
                                             scan("Person", "c")));
  auto rows = run(incoming, bound({{"c", cy}}));
  ASSERT_TRUE(rows) << rows.error().to_string();
  std::vector<std::string> paths;
  for (const Row& row : *rows) paths.push_back(path_names(row));
  EXPECT_EQ(paths, (std::vector<std::string>{"Cy>Ann", "Cy>Bo", "Cy>Bo>Ann", "Cy>Bo>Ann"}));

  // U and V know each other both ways: U-V-U over the two relationships is a path; over one
  // relationship twice (an undirected hop back along r) it is not.
  const NodeId u = node({"Loop"}, {{"name", Value("U")}});
  const NodeId v = node({"Loop"}, {{"name", Value("V")}});
  edge(u, v, "KNOWS");
  edge(v, u, "KNOWS");
  const PlanOp cycle = materialize({"a", "b"}, {"r"},
                                   expand({.src = "a",
                                           .dst = "b",
                                           .types = {"KNOWS"},
                                           .rel = "r",
                                           .var_length = true,
                                           .min_hops = 2,
                                           .max_hops = 2},
                                          scan("", "a")));
  rows = run(cycle, bound({{"a", u}}));
  ASSERT_TRUE(rows) << rows.error().to_string();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(path_names(rows->front()), "U>V>U");

  const PlanOp back = materialize(
      {"a", "b", "c"}, {"r", "s"},
      cross(expand({.src = "a", .dst = "b", .types = {"KNOWS"}, .rel = "r"}, scan("", "a")),
            expand({.src = "b",
                    .dst = "c",
                    .types = {"KNOWS"},
                    .rel = "s",
                    .direction = Direction::Undirected,
                    .var_length = true},
                   scan("", "b"))));
  rows = run(back, bound({{"a", u}}));
  ASSERT_TRUE(rows) << rows.error().to_string();
  ASSERT_EQ(rows->size(), 1u);
  const auto& edges = rows->front().get("p")->as<PathValue>().edges;
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_EQ(edges[1].src, v);
}

TEST_F(CorrelatedTest, JoinsExtendEachLeftRowByItsRightRows) {
  const PlanOp knows =
      expand({.src = "a", .dst = "b", .types = {"KNOWS"}, .rel = "r"}, scan("Person", "a"));
  const PlanOp knows_x =
      expand({.src = "a", .dst = "y", .types = {"KNOWS"}, .rel = "x"}, scan("Person", "a"));
  const auto tagged = [](std::string tag) {
    return project({item(var("a")), item(lits(std::move(tag)), "tag")}, false, scan("Person", "a"));
  };
  const auto optional = [&](std::optional<Expr> predicate) {
    return outer_join({"b", "r"}, std::move(predicate), scan("Person", "a"), knows);
  };
  const Expr w = prop("r", "w");
  const PlanCase cases[] = {
      {"join",
       join(scan("Person", "a"), knows),
       {"a.name", "b.name", "r.w"},
       "Ann,Bo,1 | Ann,Bo,2 | Ann,Cy,4 | Bo,Cy,3"},
      {"join without one relationship twice",
       join(knows_x, knows, true),
       {"x.w", "r.w"},
       "1,2 | 1,4 | 2,1 | 2,4 | 4,1 | 4,2"},
      {"join, the left value wins",
       join(tagged("left"), tagged("right")),
       {"a.name", "tag"},
       "Ann,left | Bo,left | Cy,left"},
      {"optional, no match",
       optional(std::nullopt),
       {"a.name", "b.name", "r.w"},
       "Ann,Bo,1 | Ann,Bo,2 | Ann,Cy,4 | Bo,Cy,3 | Cy,-,-"},
      {"optional, false for every right row",
       optional(bin(w, BinaryOperator::Eq, lit(9))),
       {"a.name", "b"},
       "Ann,null | Bo,null | Cy,null"},
      {"optional, Null for every right row",
       optional(bin(prop("r", "missing"), BinaryOperator::Eq, lit(1))),
       {"a.name", "b"},
       "Ann,null | Bo,null | Cy,null"},
      {"optional, two of three pass",
       optional(bin(w, BinaryOperator::Lt, lit(3))),
       {"a.name", "r.w"},
       "Ann,1 | Ann,2 | Bo,- | Cy,-"},
      {"optional without optional variables",
       outer_join({}, std::nullopt, scan("Person", "a"),
                  expand({.src = "a", .dst = "b", .types = {"LIKES"}}, scan("Person", "a"))),
       {"a.name", "b"},
       "Ann,- | Bo,- | Cy,-"},
      {"optional, the predicate fails",
       optional(bin(w, BinaryOperator::Add, litb(true))),
       {},
       "TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `+` to Integer "
       "and Boolean"},
  };
  expect_rows(cases);

  // The row of a left row without a match: its own columns, then each optional variable and
  // its five hidden columns, all Null; no label, sequence or property column.
  ExecutionContext ctx;
  auto rows = run_top(outer_join({"b", "r"}, std::nullopt, scan("Thing", "a"), knows), ctx);
  ASSERT_TRUE(rows) << rows.error().to_string();
  ASSERT_EQ(rows->size(), 1u);
  std::vector<std::string> names;
  for (const auto& [name, value] : rows->front().columns()) {
    if (!name.starts_with("a")) {
      EXPECT_TRUE(value.is_null()) << name;
      names.push_back(name);
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"b", "b.__id", "b.__labels", "b.__src", "b.__dst",
                                             "b.__type", "r", "r.__id", "r.__labels", "r.__src",
                                             "r.__dst", "r.__type"}));

  // No left row: the right side, which would fail, never runs.
  const PlanOp failing = unwind(lit(5), "x", single_row());
  for (const PlanOp& plan : {join(scan("None", "a"), failing),
                             outer_join({"x"}, std::nullopt, scan("None", "a"), failing)}) {
    EXPECT_EQ(show(run_top(plan, ctx), {"x"}), "") << plan.name();
  }
  EXPECT_EQ(show(run_top(join(scan("Thing", "a"), failing), ctx), {}),
            "SemanticError(Other) at semantic analysis: UNWIND requires a list, got: 5");
}

// A join's rows are made as they are pulled, its failures ordered as when its left input runs
// whole first; a Filter right above it drops a left row before the right side runs for it, when
// a conjunct that reads only the left row says so and the right side cannot fail.
TEST_F(CorrelatedTest, JoinsStreamAndFiltersAboveThemDropLeftRowsFirst) {
  const PlanOp failing = unwind(lit(5), "x", single_row());
  const std::string unwind_failure =
      "SemanticError(Other) at semantic analysis: UNWIND requires a list, got: 5";
  const std::string type_failure =
      "TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `*` to String and "
      "Integer";
  const Expr nobody = bin(prop("a", "name"), BinaryOperator::Eq, lits("Nobody"));
  const Expr bo_only = bin(prop("a", "name"), BinaryOperator::Eq, lits("Bo"));
  const Expr fails =
      bin(bin(prop("a", "name"), BinaryOperator::Mul, lit(2)), BinaryOperator::Eq, lit(1));
  const PlanOp knows =
      expand({.src = "a", .dst = "b", .types = {"KNOWS"}, .rel = "r"}, scan("Person", "a"));
  // Left rows 1 and 'x', where 'x' fails the left input's own filter.
  const PlanOp failing_left =
      filter(bin(bin(var("v"), BinaryOperator::Mul, lit(2)), BinaryOperator::Gt, lit(0)),
             unwind(list({lit(1), lits("x")}), "v", single_row()));
  const PlanCase cases[] = {
      {"a right side that can fail runs for every left row the Filter then drops",
       filter(nobody, join(scan("Person", "a"), failing)),
       {},
       unwind_failure},
      {"the same over OPTIONAL MATCH",
       filter(nobody, outer_join({"x"}, std::nullopt, scan("Person", "a"), failing)),
       {},
       unwind_failure},
      {"only the left rows kept are joined, and no null-filled row of the others",
       filter(bin(bo_only, BinaryOperator::And, bin(prop("r", "w"), BinaryOperator::Gt, lit(0))),
              outer_join({"b", "r"}, std::nullopt, scan("Person", "a"), knows)),
       {"a.name", "b.name"},
       "Bo,Cy"},
      {"a conjunct that fails keeps its row: the right side's failure comes first",
       filter(fails, join(scan("Person", "a"), failing)),
       {},
       unwind_failure},
      {"a conjunct that fails keeps its row: the Filter fails in its place",
       filter(fails, outer_join({"b", "r"}, std::nullopt, scan("Person", "a"), knows)),
       {},
       type_failure},
      {"the left input's failure comes before the right side's",
       join(failing_left, failing),
       {},
       type_failure},
  };
  expect_rows(cases);

  // A right side that cannot fail never runs for a left row the Filter drops: the statements run
  // are the left scan's alone, where the Filter tested in its place runs the hop for each person.
  // So too through a join or a hop over the join, in both pipelines.
  const auto statements = [&](const PlanOp& plan, bool pushed, bool row_executor) {
    int count = 0;
    sqlite3_trace_v2(
        conn().raw(), SQLITE_TRACE_STMT,
        [](unsigned, void* counter, void*, void*) {
          ++*static_cast<int*>(counter);
          return 0;
        },
        &count);
    ExecutionContext ctx;
    ctx.push_down_conjuncts = pushed;
    ctx.force_row_executor = row_executor;
    const std::string rows =
        show(run_plan(conn(), project({item(prop("a", "name"), "a.name")}, true, plan), ctx),
             {"a.name"});
    sqlite3_trace_v2(conn().raw(), 0, nullptr, nullptr);
    EXPECT_EQ(rows, "");
    return count;
  };
  const PlanOp knows_on =
      expand({.src = "a", .dst = "c", .types = {"KNOWS"}, .rel = "s"}, scan("Person", "a"));
  const std::pair<const char*, PlanOp> dropping[] = {
      {"join", filter(nobody, join(scan("Person", "a"), knows))},
      {"optional",
       filter(nobody, outer_join({"b", "r"}, std::nullopt, scan("Person", "a"), knows))},
      {"join over optional",
       filter(nobody,
              join(outer_join({"b", "r"}, std::nullopt, scan("Person", "a"), knows), knows_on))},
      {"hop over join",
       filter(nobody, expand({.src = "a", .dst = "c", .types = {"KNOWS"}, .rel = "s"},
                             join(scan("Person", "a"), knows)))},
  };
  for (const auto& [name, plan] : dropping) {
    for (const bool row_executor : {false, true}) {
      const std::string context = std::string(name) + (row_executor ? " (row executor)" : "");
      const int scan_alone = statements(filter(nobody, scan("Person", "a")), false, row_executor);
      EXPECT_EQ(statements(plan, true, row_executor), scan_alone) << context;
      EXPECT_GT(statements(plan, false, row_executor), scan_alone) << context;
    }
  }

  // The right side runs for a left row when it is pulled: the first row comes before the
  // second left row's right side fails.
  ExecutionContext ctx;
  const PlanOp doubled =
      join(unwind(list({lit(1), lits("x")}), "v", single_row()),
           filter(bin(bin(var("v"), BinaryOperator::Mul, lit(2)), BinaryOperator::Gt, lit(0)),
                  single_row()));
  auto chain = build_row_iter(conn(), doubled, ctx);
  ASSERT_TRUE(chain) << chain.error().to_string();
  auto first = (*chain)->next();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(show(std::vector<Row>{std::move(**first)}, {"v"}), "1");
  EXPECT_EQ(show((*chain)->next().map([](auto) { return std::vector<Row>(); }), {}), type_failure);
}

// A sub-plan deep enough to exhaust a small thread's stack fails with an error instead.
TEST_F(CorrelatedTest, DeepSubPlanOnASmallStackFailsCleanly) {
  PlanOp deep = single_row();
  for (int i = 0; i < 100'000; ++i) deep = LimitOp{1, box_plan_op(std::move(deep))};
  const PlanOp plan = join(single_row(), std::move(deep));
  std::string text;
  run_on_thread(kTwoMiB / 4, [&] {
    ExecutionContext ctx;
    text = show(run_top(plan, ctx), {});
  });
  EXPECT_EQ(text,
            "SemanticError(Other) at runtime: plan is nested too deeply to execute\n  hint: "
            "simplify the query or split it into multiple statements");
}

}  // namespace
}  // namespace tessaryn::cypher
