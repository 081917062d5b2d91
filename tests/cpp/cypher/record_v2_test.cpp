// Slot layouts and records: the name index and the column adders, the property accesses and
// layouts of planned statements, the support test, and the conversions between records, rows and
// nodes.
#include "cypher/record_v2.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ast/tree_builders.h"
#include "planner/planner_test_util.h"

namespace tessaryn::cypher {
namespace {

using namespace tessaryn::cypher::testing;
using Names = std::vector<std::string>;

// Checks the path from a name to its value in a slot record. A layout gives each name a position,
// a record holds one value per position, and the conversions fill or read records by that pairing,
// so expected names are compared in order and not as sets. The plan tests first collect the
// property reads of a whole plan and then pass that map to the layout of a single operator,
// because an operator's columns depend on reads made elsewhere in the plan. Tables of cases name
// the query or case in each failure message.
Expr param(std::string name) { return Expr(ParameterExpr{std::move(name)}); }

Names names_of(const SlotLayout& layout) { return layout.names(); }

// Slots follow the order of `names`, so for distinct names the slot of names[i] is i.
SlotLayout layout_of(const Names& names) {
  SlotLayout layout;
  layout.add_names(names);
  return layout;
}

// The first operator of kind T, depth first, each operator before its children.
template <class T>
const PlanOp* find_op(const PlanOp& root) {
  // An explicit stack replaces recursion. The result points into the tree under `root`, so the
  // caller must keep that tree alive while using it.
  std::vector<const PlanOp*> pending{&root};
  while (!pending.empty()) {
    const PlanOp* op = pending.back();
    pending.pop_back();
    // The root itself is tested first, so a search for what lies below an operator of the same
    // kind must start at that operator's input.
    if (op->is<T>()) return op;
    std::vector<const PlanOp*> children;
    op->for_each_child([&children](const PlanOp& child) { children.push_back(&child); });
    // The children go on in reverse because the stack pops from the back. For children A and B the
    // stack ends in B, A, so A and everything below it are visited before B.
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
  return nullptr;
}

TEST(SlotLayoutTest, NamesKeepTheirFirstSlot) {
  SlotLayout layout;
  EXPECT_EQ(layout.slot_of("n"), std::nullopt);
  EXPECT_EQ(layout.get_or_insert("n"), 0u);
  EXPECT_EQ(layout.get_or_insert(std::string("n.x")), 1u);
  // Inserting a known name again returns its old slot and appends nothing. Records are addressed
  // by slot, so a name that moved would read another column's value.
  EXPECT_EQ(layout.get_or_insert("n"), 0u);
  EXPECT_EQ(names_of(layout), (Names{"n", "n.x"}));
  EXPECT_EQ(layout.slot_of("n.x"), 1u);
  EXPECT_EQ(layout.slot_of("n.y"), std::nullopt);

  // Enough names to grow the index several times; every one keeps its slot.
  for (int i = 0; i < 200; ++i) layout.get_or_insert(fmt::format("c{}", i));
  // "n" and "n.x" hold slots 0 and 1, so c0 has slot 2 and c199 has slot 201.
  for (int i = 0; i < 200; ++i) EXPECT_EQ(layout.slot_of(fmt::format("c{}", i)), 2u + i);

  // A copy grows on its own.
  SlotLayout copy = layout;
  // The insert must reach neither the names nor the index of the layout it was copied from, while
  // the copy still finds what it took over: c7 at 2 + 7 = 9.
  copy.get_or_insert("only in the copy");
  EXPECT_EQ(layout.slot_of("only in the copy"), std::nullopt);
  EXPECT_EQ(copy.slot_of("c7"), 9u);

  EXPECT_EQ(to_slot_id(4'294'967'295u), 4'294'967'295u);
  // One past the largest 32-bit value must throw. A silent narrowing would turn 4294967296 into 0
  // and address the first column.
  EXPECT_THROW(to_slot_id(4'294'967'296u), InternalError);
}

TEST(SlotLayoutTest, Adders) {
  const PropertyAccessMap accesses{{"n", {"name", "age"}}, {"r", {"w"}}};
  SlotLayout both;
  both.add_node_variable("v");
  // The variable already has slot 0 from the node adder, so the edge adder appends just its four
  // hidden columns. A name used as both kinds ends up with eight slots, not nine.
  both.add_edge_variable("v");
  EXPECT_EQ(names_of(both), (Names{"v", "v.__id", "v.__label", "v.__labels", "v.__src", "v.__dst",
                                   "v.__type", "v.__edge_seq"}));

  SlotLayout properties;
  properties.add_property_slots("n", accesses);
  // There is no entry for "m" in the map, so nothing is added for it. The keys of "n" come out
  // sorted, age before name, although the map was written the other way round.
  properties.add_property_slots("m", accesses);
  EXPECT_EQ(names_of(properties), (Names{"n.age", "n.name"}));

  // (n {name: $x, zip: 1})-[r*1..3 {w: 2}]->(:L)-[s {k: 1}]->(), named p: accessed keys come
  // first, an inline key already accessed keeps its slot, and the variable-length relationship
  // gets "r" alone.
  NodePattern n{"n", {}, {}};
  n.properties.set("name", param("x"));
  n.properties.set("zip", lit(1));
  RelPattern r{"r", {}, {}, Direction::Outgoing, VarLength{1, 3}};
  r.properties.set("w", lit(2));
  RelPattern s{"s", {}, {}, Direction::Outgoing, std::nullopt};
  s.properties.set("k", lit(1));
  // The two nodes without a variable get no columns at all, not even for the label L. The path
  // name takes slot 0, ahead of the pattern's elements.
  const Pattern pattern{{n, r, NodePattern{std::nullopt, {"L"}, {}}, s, NodePattern{}}, "p"};
  SlotLayout path;
  path.add_path_pattern(pattern, accesses);
  // The accessed key "w" of "r" and its inline property both leave no column, as the relationship
  // has variable length. The fixed-length "s" gets its hidden columns and its inline key.
  EXPECT_EQ(names_of(path),
            (Names{"p", "n", "n.__id", "n.__label", "n.__labels", "n.age", "n.name", "n.zip", "r",
                   "s", "s.__src", "s.__dst", "s.__type", "s.__edge_seq", "s.k"}));

  EXPECT_TRUE(new_slot_record(SlotLayout()).empty());
  // One value per name: 1 for p, 7 for n, 1 for r and 6 for s make 15.
  EXPECT_EQ(new_slot_record(path), SlotRecord(15));
}

class SlotPlanTest : public PlannerTest {
 protected:
  PropertyAccessMap accesses(const std::string& text) {
    PropertyAccessMap map;
    collect_property_accesses(planned(text), map);
    return map;
  }
  // The layout of the first operator of kind T in the plan of `text` (for a Project, the first
  // WITH when the plan has one).
  template <class T>
  Names layout(const std::string& text) {
    // The plan is kept in a local because `op` points into it until the layout has been built.
    const PlanOp plan = planned(text);
    PropertyAccessMap map;
    // Reads are collected over the whole plan, not below `op`. That is how a Scan gets a column
    // for n.name when the read stands in the RETURN above it.
    collect_property_accesses(plan, map);
    const PlanOp* op = find_op<T>(plan);
    // The search meets the RETURN's Project before any WITH beneath it, so a second search starts
    // at its input. Without a WITH there, `op` stays the RETURN's Project.
    if (op != nullptr && op->is<ProjectOp>() && op->as<ProjectOp>()->is_return) {
      if (const PlanOp* with = find_op<ProjectOp>(*op->as<ProjectOp>()->input)) op = with;
    }
    // A fatal assertion cannot be used in a function that returns a value, so a missing operator
    // is recorded here and the next line returns no names instead of dereferencing null.
    EXPECT_NE(op, nullptr) << text;
    return op ? names_of(build_slot_layout(*op, map)) : Names{};
  }
};

// The keys of a SET target and of a MERGE pattern count as reads, those of a CREATE pattern do
// not. A variable in a pattern inside an expression gets an entry even with no key read, as n does
// in the comprehension case.
TEST_F(SlotPlanTest, PropertyAccesses) {
  struct Case {
    const char* query;
    PropertyAccessMap expected;
  } cases[] = {
      {"MATCH (n) WHERE n.age > 30 RETURN n.name", {{"n", {"age", "name"}}}},
      {"MATCH (n) WHERE n.age > 30 RETURN n.age + n.age", {{"n", {"age"}}}},
      // Nothing follows the renaming back to n.
      {"MATCH (n) WITH n AS m RETURN m.name", {{"m", {"name"}}}},
      // The comprehension variable shares the outer variable's entry.
      {"MATCH (x) WITH [x IN [{k: 1}] WHERE x.k > 0] AS l, x.j AS j RETURN l", {{"x", {"j", "k"}}}},
      {"MATCH (n) SET n.flag = true", {{"n", {"flag"}}}},
      {"MERGE (n:P {name: $x}) ON MATCH SET n.seen = true", {{"n", {"name", "seen"}}}},
      {"CREATE (n {name: 'a'})", {}},
      {"MATCH (n) RETURN n.name", {{"n", {"name"}}}},
      // A subquery's statement is not walked; a pattern inside an expression is.
      {"MATCH (n) WHERE EXISTS { MATCH (n)-->(m) WHERE m.x = 1 } RETURN 1", {}},
      {"MATCH (n) RETURN [(n)-->(m {k: 1}) | m.v] AS vs", {{"n", {}}, {"m", {"k", "v"}}}},
      {"MATCH (n) RETURN (n).name AS x", {{"n", {"name"}}}},
      {"UNWIND [1] AS x RETURN 1", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(accesses(c.query), c.expected) << c.query;
}

TEST_F(SlotPlanTest, LayoutsOfOperators) {
  const Names n_columns{"n", "n.__id", "n.__label", "n.__labels"};
  // `base` is taken by value, so the shared column lists stay unchanged and calls can be nested.
  auto with = [](Names base, const Names& more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
  };
  EXPECT_EQ(layout<ScanOp>("MATCH (n:Person) RETURN n.name AS name"), with(n_columns, {"n.name"}));
  // An item that is not a bare variable yields a single column under its alias, with no hidden
  // columns beside it.
  EXPECT_EQ(layout<ProjectOp>("MATCH (n:Person) RETURN n.name AS name"), Names{"name"});

  // WITH carries the variable's columns under the new name; the read is m's, not n's, so the
  // Scan has no column for it and the WITH adds m's own.
  EXPECT_EQ(layout<ScanOp>("MATCH (n:Person) WITH n AS m RETURN m.name"), n_columns);
  EXPECT_EQ(layout<ProjectOp>("MATCH (n:Person) WITH n AS m RETURN m.name AS x"),
            (Names{"m", "m.__id", "m.__label", "m.__labels", "m.name"}));
  // The n.age column that the filter needs travels through the renaming as m.age, and the read
  // made under the new name adds m.name after it.
  EXPECT_EQ(layout<ProjectOp>("MATCH (n:Person) WHERE n.age > 1 WITH n AS m RETURN m.name AS x"),
            (Names{"m", "m.__id", "m.__label", "m.__labels", "m.age", "m.name"}));
  EXPECT_EQ(layout<ProjectOp>("MATCH ()-[r]->() WITH r AS s RETURN s.w AS x"),
            (Names{"s", "s.__src", "s.__dst", "s.__type", "s.__edge_seq", "s.w"}));
  // A renamed value that is no pattern's entity gets no property columns.
  EXPECT_EQ(layout<ProjectOp>("UNWIND [{k: 1}] AS a WITH a AS m RETURN m.k AS x"),
            (Names{"m", "m.__id", "m.__label", "m.__labels", "m.__src", "m.__dst", "m.__type",
                   "m.__edge_seq"}));
  EXPECT_EQ(layout<ProjectOp>("MATCH (n) WITH n.name AS x RETURN x"), Names{"x"});
  // Passing n on keeps its columns, n.age among them, so the alias gets a slot of its own although
  // it holds the same value.
  EXPECT_EQ(layout<ProjectOp>("MATCH (n) WITH n, n.age AS a RETURN a"),
            with(n_columns, {"n.age", "a"}));

  const Names b_columns{"b", "b.__id", "b.__label", "b.__labels"};
  // The order is the near node's columns, the far node's with its property, then the
  // relationship's. The far node therefore comes before the relationship, unlike in the pattern's
  // text.
  EXPECT_EQ(layout<ExpandOp>("MATCH (a)-[r]->(b) RETURN b.x, r.w"),
            with(with(with(Names{"a", "a.__id", "a.__label", "a.__labels"}, b_columns), {"b.x"}),
                 {"r", "r.__src", "r.__dst", "r.__type", "r.__edge_seq", "r.w"}));
  EXPECT_EQ(layout<ExpandOp>("MATCH (a)-[r*1..3]->(b) RETURN r"),
            with(with(Names{"a", "a.__id", "a.__label", "a.__labels"}, b_columns), {"r"}));

  // An unwound element may be of any kind, and the layout gives the name a node's and a
  // relationship's hidden columns together.
  EXPECT_EQ(layout<UnwindOp>("UNWIND [1, 2] AS x RETURN x"),
            (Names{"x", "x.__id", "x.__label", "x.__labels", "x.__src", "x.__dst", "x.__type",
                   "x.__edge_seq"}));
  // The anonymous node's number depends on what was planned before in the process. Each
  // variable gets a deletion marker: a target's, or another copy of a deleted entity's.
  const Names deleted = layout<DeleteOp>("MATCH (n)-[r]->() DELETE n, r");
  // The columns of n fill slots 0 to 3, so the anonymous node's name is at index 4. The size check
  // keeps a shorter layout from being read past its end; the prefix test below then fails instead.
  const std::string anon = deleted.size() > 4 ? deleted[4] : "";
  EXPECT_TRUE(anon.starts_with("_anon_")) << anon;
  // The markers come after all the variables' columns, first those of the targets n and r in the
  // order written, then the one of the anonymous node.
  EXPECT_EQ(
      deleted,
      with(with(with(n_columns, {anon, anon + ".__id", anon + ".__label", anon + ".__labels"}),
                {"r", "r.__src", "r.__dst", "r.__type", "r.__edge_seq"}),
           {"n.__deleted", "r.__deleted", anon + ".__deleted"}));

  // A call without an alias is named by its text, and the grouping key comes before the
  // aggregates.
  EXPECT_EQ(layout<AggregateOp>("MATCH (n) RETURN n.x, count(n), count(n.y) AS c"),
            (Names{"n.x", "count(n)", "c"}));
  EXPECT_EQ(layout<UnionOp>("MATCH (a) RETURN a.x AS x UNION MATCH (b) RETURN b.y AS x"),
            Names{"x"});
}

// Items without the call's text are named from the function and its argument.
TEST(SlotLayoutOfPlanTest, AggregateNamesWithoutTheCallsText) {
  AggregateItem count_distinct{
      "count", std::nullopt, std::nullopt, var("x"), std::nullopt, true, AggregateFunction::Count};
  AggregateItem unnamed{
      "", std::nullopt, std::nullopt, var("x"), std::nullopt, false, AggregateFunction::StDevP};
  AggregateItem star{"count",
                     std::nullopt,
                     std::nullopt,
                     Expr(StarExpr{}),
                     std::nullopt,
                     false,
                     AggregateFunction::Count};
  // There are no grouping keys and the input is a single row, so the layout consists of the three
  // aggregate names in item order.
  const PlanOp op = AggregateOp{{}, {count_distinct, unnamed, star}, box_plan_op(SingleRowOp{})};
  EXPECT_EQ(names_of(build_slot_layout(op, {})),
            (Names{"count(DISTINCT x)", "stDevP(x)", "count(*)"}));
}

// Most refusals come from a whole variable being read where the pipeline has just its columns.
// Thus y.k after UNWIND is accepted but a bare y is not, and count(n) is accepted while
// count(DISTINCT n) and collect(n) are refused.
TEST_F(SlotPlanTest, SupportedPlans) {
  struct Case {
    const char* query;
    bool supported;
  } cases[] = {
      {"MATCH (n:Person) RETURN n.name", true},
      {"MATCH (n:Person) RETURN DISTINCT n.name SKIP 1 LIMIT 2", true},
      {"MATCH (n) RETURN n.x AS x UNION MATCH (m) RETURN m.x AS x", false},
      {"MATCH (n:Person) RETURN n", false},
      {"MATCH (n:Person) RETURN *", false},
      {"MATCH (n) WHERE exists((n)-->()) RETURN n.name", false},
      {"MATCH (n) WHERE n.x = 1 RETURN n.name", true},
      {"MATCH (n) WHERE n:Person RETURN n.name", true},
      {"MATCH (n) RETURN n.x ORDER BY n.y DESC", true},
      {"UNWIND [x IN [{k: 1}] | x] AS y RETURN y.k AS k", true},
      {"RETURN [x IN [1, 2] | x * 2] AS l", false},
      {"UNWIND [1, 2] AS y RETURN y", false},
      {"MATCH (a), (b) RETURN a.x, b.y", true},
      {"MATCH (a)-[r:T]->(b)-[*1..2]-(c) RETURN r.w, c.x", true},
      {"MATCH (a)-[*1..2 {w: a.x}]->(b) RETURN b.x", true},
      {"MATCH (a)-[*1..2 {w: a}]->(b) RETURN b.x", false},
      {"MATCH (a)-[r]->(b) RETURN r", false},
      {"MATCH (a)-[r]->(b) RETURN a.x AS k, collect(r) AS rs", false},
      // The projection above an Aggregate repeats its calls, and a later clause reads a WITH
      // column as a bare variable.
      {"MATCH (n) RETURN n.x, count(n.y) AS c", true},
      {"MATCH (n) RETURN count(n) AS c", true},
      {"MATCH (n) RETURN count(*) AS c", true},
      {"MATCH (n) RETURN count(DISTINCT n) AS c", false},
      {"MATCH (n) RETURN count(n) + 1 AS c", false},
      {"MATCH (n) RETURN collect(n) AS c", false},
      {"MATCH (a)-[r]->(b) RETURN b.x AS x, count(r) AS c ORDER BY c DESC LIMIT 3", true},
      {"MATCH (a)-[r]->(b) RETURN b.x AS x, count(r) AS c ORDER BY c DESC, x", true},
      {"MATCH (n) WITH n.x AS x RETURN x", false},
      {"CREATE (n {v: [(m)-->() | m.x]})", true},
      {"MATCH (n) SET n.x = size([(n)-->() | 1])", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_slot_supported(planned(c.query)), c.supported) << c.query;
}

// The strict test also flags a bare variable and a star, which the plain one lets through. Both
// look inside operands: the predicate is found under NOT and the variable inside a map. A label
// test names its variable but trips neither.
TEST(SlotSupportTest, ExpressionFlags) {
  struct Case {
    const char* name;
    Expr expr;
    bool needs;
    bool strict;
  } cases[] = {
      {"property", prop("n", "x"), false, false},
      {"variable", var("n"), false, true},
      {"star", Expr(StarExpr{}), false, true},
      {"parameter in a call", call("toUpper", {param("p")}), false, false},
      {"variable inside a map", Expr(MapLiteralExpr{{{"k", var("n")}}}), false, true},
      {"pattern predicate under NOT", not_(Expr(PatternPredicateExpr{})), true, true},
      {"label test", Expr(HasLabelExpr{"n", {"L"}}), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expr_needs_row_executor(c.expr), c.needs) << c.name;
    EXPECT_EQ(expr_needs_row_executor_strict(c.expr), c.strict) << c.name;
  }
}

TEST(SlotConversionTest, RowsAndRecords) {
  const Names names{"a", "b", "c"};
  Row row;
  row.insert("c", Value(3));
  row.insert("extra", Value("dropped"));
  row.insert("a", Value(1));
  // Values are matched by name, so the row's own order (c before a) does not matter. The absent
  // "b" becomes Null and the column "extra" is left out.
  EXPECT_EQ(row_to_slot_record(names, row), (SlotRecord{Value(1), Value(), Value(3)}));
  // The same conversion from a temporary row must give an equal record; the record-to-row
  // direction is checked both ways too.
  EXPECT_EQ(row_to_slot_record(names, Row(row)), (SlotRecord{Value(1), Value(), Value(3)}));

  const SlotRecord record{Value(1), Value(), Value("x")};
  const std::vector<Row::Column> expected{{"a", Value(1)}, {"b", Value()}, {"c", Value("x")}};
  EXPECT_EQ(slot_record_to_row(names, record).columns(), expected);
  EXPECT_EQ(slot_record_to_row(names, SlotRecord(record)).columns(), expected);
  // A record shorter than the names is an error and is not padded with Null, since it cannot
  // belong to that layout.
  EXPECT_THROW(slot_record_to_row(names, SlotRecord{Value(1)}), InternalError);

  const SlotLayout layout = layout_of(names);
  const SlotRowView view(layout, record);
  // The view hands out the address of the record's own value, not of a copy, so the record must
  // outlive the pointer.
  EXPECT_EQ(view.get("c"), &record[2]);
  // An unknown name gives a null pointer, which differs from "b", a known name whose value is
  // Null.
  EXPECT_EQ(view.get("d"), nullptr);
  std::vector<std::string> seen;
  view.for_each([&](std::string_view name, const Value&) { seen.emplace_back(name); });
  // The visit runs in slot order and includes "b" although its value is Null.
  EXPECT_EQ(seen, names);
  const SlotRecord short_record{Value(1)};
  // The layout puts "c" in slot 2 but the record holds one value, so the read throws instead of
  // running past the end.
  EXPECT_THROW(SlotRowView(layout, short_record).get("c"), InternalError);
}

TEST(SlotConversionTest, SeedingANode) {
  const Node node{NodeId(7), {"A", "B"}, PropertyMap{{"age", Value(3)}, {"name", Value("x")}}};
  // This property shares its name with a hidden column. The column n.__id must still hold the
  // node's id, 8, and not the text.
  const Node bare{NodeId(8), {}, PropertyMap{{"__id", Value("shadowed")}}};
  struct Case {
    const char* name;
    const Node* node;
    Names layout;
    SlotRecord expected;
  } cases[] = {
      {"every column",
       &node,
       {"n", "n.__id", "n.__label", "n.__labels", "n.name", "n.missing"},
       {Value(7), Value(7), Value("A:B"), Value(ValueList{Value("A"), Value("B")}), Value("x"),
        Value()}},
      // Columns the layout lacks are neither computed nor written; other variables stay Null.
      {"some columns", &node, {"m.name", "n.name", "n.__id"}, {Value(), Value("x"), Value(7)}},
      {"no labels, and a property named like a hidden column",
       &bare,
       {"n.__label", "n.__labels", "n.__id"},
       {Value(""), Value(ValueList{}), Value(8)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(seed_slot_record(*c.node, "n", layout_of(c.layout)), c.expected) << c.name;
    // The reusable seeder must agree with the one-shot function for every layout. The slot of the
    // bare variable holds the node's id, the label column joins the labels with a colon, and a
    // property the node lacks stays Null.
    EXPECT_EQ(NodeSlotSeeder("n", layout_of(c.layout)).seed(Node(*c.node)), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tessaryn::cypher
