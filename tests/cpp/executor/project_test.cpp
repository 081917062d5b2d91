// The projection of WITH and RETURN over hand-built rows.
#include "cypher/executor/project.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "executor/plan_builders.h"
#include "storage/graph_db.h"

namespace tessaryn::cypher {
namespace {

using namespace tessaryn::cypher::testing;

// Builds rows by hand, passes them to the projection and compares the resulting columns with a
// written-out list. A row carries an entity as a group of columns sharing a name prefix, so the
// cases check both how that group is renamed and how it is folded back into one value. The fixture
// runs one row through a freshly built projection, with is_return choosing between RETURN and
// WITH; the last test goes through a whole plan instead.
Row row_of(Columns columns) {
  Row row;
  for (auto& [name, value] : columns) row.insert(name, std::move(value));
  return row;
}

// Node n binds the columns that a scan writes.
Row with_node(Row row, const Node& node, std::string_view name) {
  bind_node(row, node, name);
  return row;
}

// The bare name holds only the label text, so a case that expects the whole relationship proves
// that it was rebuilt from the other columns. KNOWS from 1 to 2 becomes r = "KNOWS", r.__src = 1,
// r.__dst = 2, r.__type = "KNOWS", r.__edge_seq = 0 and r.since = 2020.
Row with_edge(Row row, const Edge& edge, std::string_view name) {
  ColumnName column(name);
  row.insert(name, Value(edge.label));
  row.insert(column.with(".__src"), Value(static_cast<std::int64_t>(edge.src.value)));
  row.insert(column.with(".__dst"), Value(static_cast<std::int64_t>(edge.dst.value)));
  row.insert(column.with(".__type"), Value(edge.label));
  row.insert(column.with(".__edge_seq"), Value(0));
  for (const auto& [key, value] : edge.properties) row.insert(column.with(".", key), value);
  return row;
}

class ProjectTest : public tessaryn::testing::GraphDbTest {
 protected:
  Result<Row> project(const std::vector<ReturnItem>& items, bool is_return, const Row& in,
                      const Params* params = nullptr) {
    return Projection(items, is_return).project(conn(), in, params);
  }
};

TEST_F(ProjectTest, Items) {
  const Node alice{NodeId(1), {"Person"}, PropertyMap{{"name", Value("Alice")}}};
  const Node bob{NodeId(2), {"Person"}, PropertyMap{}};
  const Edge knows{NodeId(1), NodeId(2), "KNOWS", PropertyMap{{"since", Value(2020)}}};
  // x goes in first, then b, then a, so the order a, b, x expected from RETURN * can't come from
  // the input order.
  const Row nodes = with_node(with_node(row_of({{"x", Value(7)}}), bob, "b"), alice, "a");
  // Column c already holds 3 while the row has no n. The item count(n) AS c must therefore give
  // the stored 3, and $p AS c must give "param" instead of it.
  const Row scalars = row_of({{"x", Value(1)}, {"y", Value(2)}, {"c", Value(3)}});
  const Params params{{"p", Value("param")}};
  struct Case {
    const char* name;
    std::vector<ReturnItem> items;
    bool is_return;
    Row in;
    Columns expected;
  } cases[] = {
      {"RETURN n gives the node alone", {item(var("a"))}, true, nodes, {{"a", Value(alice)}}},
      {"RETURN r gives the relationship",
       {item(var("r"), "rel")},
       true,
       with_edge(Row(), knows, "r"),
       {{"rel", Value(knows)}}},
      {"WITH n AS m carries every column under the new name",
       {item(var("a"), "m")},
       false,
       nodes,
       {{"m.name", Value("Alice")},
        {"m.__label", Value("Person")},
        {"m.__labels", Value(ValueList{Value("Person")})},
        {"m.__id", Value(1)},
        {"m", Value(1)}}},
      {"RETURN * gives entities by name, then the other columns",
       {item(star())},
       true,
       nodes,
       {{"a", Value(alice)}, {"b", Value(bob)}, {"x", Value(7)}}},
      {"RETURN * leaves generated names out",
       {item(star())},
       true,
       with_edge(with_node(with_node(Row(), alice, "a"), bob, "_anon_1"), knows, "_anon_rel_2"),
       {{"a", Value(alice)}}},
      {"WITH * passes the row on", {item(star())}, false, scalars, scalars.columns()},
      {"a property column is copied",
       {item(prop("a", "name"))},
       true,
       nodes,
       {{"a.name", Value("Alice")}}},
      {"an aggregate's column is copied under its alias",
       {item(call("count", {var("n")}), "c")},
       true,
       scalars,
       {{"c", Value(3)}}},
      {"another expression under a taken name is evaluated",
       {item(param("p"), "c")},
       true,
       scalars,
       {{"c", Value("param")}}},
      {"RETURN x AS y reads x", {item(var("x"), "y")}, true, scalars, {{"y", Value(1)}}},
      {"a repeated column keeps its place and the later value",
       {item(lit(1), "k"), item(var("x")), item(lit(2), "k")},
       true,
       scalars,
       {{"k", Value(2)}, {"x", Value(1)}}},
  };
  for (const Case& c : cases) {
    auto out = project(c.items, c.is_return, c.in, &params);
    ASSERT_TRUE(out) << c.name << ": " << error_text(out);
    EXPECT_EQ(out->columns(), c.expected) << c.name;
  }
}

TEST_F(ProjectTest, WithThenReturnRebuildsTheNode) {
  // With two labels, the node comes back whole only if the full label list survives both
  // projections.
  const Node alice{NodeId(1), {"Person", "Admin"}, PropertyMap{{"name", Value("Alice")}}};
  auto carried = project({item(var("n"), "m")}, false, with_node(Row(), alice, "n"));
  ASSERT_TRUE(carried);
  auto returned = project({item(var("m"))}, true, *carried);
  ASSERT_TRUE(returned);
  EXPECT_EQ(returned->columns(), (Columns{{"m", Value(alice)}}));
}

TEST_F(ProjectTest, PropertyOfADeletedEntityFails) {
  Row in = with_node(Row(), Node{NodeId(1), {}, PropertyMap{{"name", Value("x")}}}, "n");
  // n.name is still in the row with the value "x"; the mark has to win over the plain copy of a
  // property column.
  in.insert("n.__deleted", Value(true));
  EXPECT_EQ(error_text(project({item(prop("n", "name"))}, true, in)),
            "EntityNotFound(Other) at runtime: DeletedEntityAccess: cannot access property `name` "
            "on deleted entity `n`");
}

TEST_F(ProjectTest, OperatorProjectsEveryInputRow) {
  const Params params{{"xs", Value(ValueList{Value(1), Value(2)})}};
  ExecutionContext ctx;
  // Inside the fixture a plain project would find the member function, so the plan builder is
  // named through its namespace. Unwind yields x = 1 and x = 2, and each becomes a row holding
  // only v.
  const PlanOp plan =
      testing::project({item(var("x"), "v")}, true, unwind(param("xs"), "x", single_row()));
  auto rows = run_plan(conn(), plan, ctx, &params);
  ASSERT_TRUE(rows) << error_text(rows);
  EXPECT_EQ(columns_of(*rows), (std::vector<Columns>{{{"v", Value(1)}}, {{"v", Value(2)}}}));
}

}  // namespace
}  // namespace tessaryn::cypher
