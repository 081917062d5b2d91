// WITH planning: where its WHERE and ORDER BY run relative to the projection, and what they read
// there.
#include <gtest/gtest.h>

#include "parser/expr_test_util.h"
#include "planner/planner_test_util.h"

namespace tessaryn::cypher {
namespace {

using namespace testing;

// The operators of the WITH: everything below the statement's final Project, down to the scan.
std::vector<std::string> with_spine(const PlanOp& p) {
  std::vector<std::string> names = spine(p);
  names.erase(names.begin());
  names.pop_back();
  return names;
}

// The first operator of kind T below the root.
template <class T>
const T& first(const PlanOp& root) {
  const PlanOp* op = &root;
  while (!op->is<T>()) {
    const PlanOp* next = nullptr;
    op->for_each_child([&next](const PlanOp& c) {
      if (next == nullptr) next = &c;
    });
    EXPECT_NE(next, nullptr);
    op = next;
  }
  return *op->as<T>();
}

bool same(const Expr& e, const std::string& text) {
  Expr expected = *build_expr(text);
  read_as_variable(expected);
  return expr_eq(e, expected);
}

TEST_F(PlannerTest, TheWhereOfAWithRunsBelowItsProjectionWhereItCan) {
  struct Case {
    const char* with;
    std::vector<std::string> operators;
    const char* filter;
  };
  const Case cases[] = {
      {"WITH n.age AS a WHERE a > 30", {"Project", "Filter"}, "n.age > 30"},
      // The column m does not exist below the projection: m.age reads n.age.
      {"WITH n AS m WHERE m.age > 1", {"Project", "Filter"}, "n.age > 1"},
      {"WITH n.x AS m WHERE m.k = 1", {"Project", "Filter"}, "(n.x).k = 1"},
      {"WITH n AS m WHERE [m IN [1] | m][0] = 1 AND m:L",
       {"Project", "Filter"},
       "[m IN [1] | m][0] = 1 AND n:L"},
      // Inside a pattern the alias cannot be inlined: the filter reads the projected column.
      {"WITH n AS m WHERE (m)-->()", {"Filter", "Project"}, "(m)-->()"},
      {"WITH n AS m WHERE exists((m)-->()) OR m.x = 1",
       {"Filter", "Project"},
       "exists((m)-->()) OR m.x = 1"},
      {"WITH n ORDER BY n.age WHERE n.age > 3", {"Project", "Sort", "Filter"}, "n.age > 3"},
      // The WHERE filters the rows the cut keeps; the projection keeps one row for each, so
      // the cut may run below it and the WHERE still read the incoming rows.
      {"WITH n AS m LIMIT 1 WHERE m.x > 0", {"Project", "Filter", "Limit"}, "n.x > 0"},
      {"WITH n SKIP 1 LIMIT 2 WHERE n.x > 0", {"Project", "Filter", "Limit", "Skip"}, "n.x > 0"},
      // After DISTINCT the rows exist only as projected.
      {"WITH DISTINCT n AS m LIMIT 1 WHERE m.x > 0",
       {"Filter", "Limit", "Distinct", "Project"},
       "m.x > 0"},
      {"WITH n.city AS c, count(*) AS k WHERE k > 1", {"Filter", "Project", "Aggregate"}, "k > 1"},
      {"WITH n.city AS c, count(*) AS k LIMIT 1 WHERE k > 1",
       {"Filter", "Limit", "Project", "Aggregate"},
       "k > 1"},
  };
  for (const Case& c : cases) {
    PlanOp p = planned(std::string("MATCH (n) ") + c.with + " RETURN 1 AS one");
    EXPECT_EQ(with_spine(p), c.operators) << c.with;
    EXPECT_TRUE(same(first<FilterOp>(p).predicate, c.filter))
        << c.with << " filters on " << first<FilterOp>(p).predicate.debug_string();
  }
}

TEST_F(PlannerTest, TheOrderByOfAWithReadsTheColumnsBelowItsProjection) {
  const std::pair<const char*, const char*> cases[] = {
      {"WITH n.name AS name ORDER BY name", "n.name"},
      {"WITH n AS m ORDER BY n.age", "n.age"},
      // After aggregation the grouping key's column is named by its text, the aggregate's by
      // its alias.
      {"WITH n.city AS c, count(*) AS k ORDER BY c", "n.city"},
      {"WITH n.city AS c, count(*) AS k ORDER BY k DESC", "k"},
      {"WITH n.city AS c, count(*) AS k ORDER BY count(*)", "k"},
  };
  for (const auto& [with, key] : cases) {
    PlanOp p = planned(std::string("MATCH (n) ") + with + " RETURN 1 AS one");
    EXPECT_TRUE(same(first<SortOp>(p).items.at(0).expr, key))
        << with << " sorts by " << first<SortOp>(p).items.at(0).expr.debug_string();
  }
  EXPECT_EQ(refusal("MATCH (n) WITH n AS m ORDER BY q.age RETURN m"),
            "SyntaxError(UndefinedVariable) at line 1:32: q\n  hint: did you mean `m`?");
  EXPECT_EQ(refusal("MATCH (n) WITH count(*) AS c ORDER BY n.name RETURN c"),
            "SyntaxError(UndefinedVariable) at line 1:39: n\n  hint: did you mean `c`?");
  EXPECT_EQ(with_spine(planned("MATCH (n) WITH *, n.age AS a ORDER BY a RETURN a")),
            (std::vector<std::string>{"Project", "Sort"}));
  EXPECT_EQ(refusal("MATCH (n) WITH *, n.age AS a ORDER BY z RETURN a"),
            "SyntaxError(UndefinedVariable) at line 1:39: z\n  hint: did you mean `a`?");
}

TEST_F(PlannerTest, TheReturnOfAnAggregateReadsItsAliasedColumn) {
  PlanOp p = planned("MATCH (n) RETURN n.city AS c, count(*) AS k ORDER BY count(*), c");
  const auto& sort = first<SortOp>(p);
  EXPECT_TRUE(same(sort.items.at(0).expr, "k"));
  EXPECT_TRUE(same(sort.items.at(1).expr, "n.city"));
  // A call inside a larger item is stored under its own text.
  PlanOp nested = planned("MATCH (n) RETURN count(*) + 1 AS k ORDER BY count(*)");
  EXPECT_TRUE(same(first<SortOp>(nested).items.at(0).expr, "count(*)"));
}

}  // namespace
}  // namespace tessaryn::cypher
