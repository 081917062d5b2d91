// Row estimates and the EXPLAIN text: the factor table, rounding, operator texts, index hints,
// one counter read per label, and deep plans on a small stack.
#include "cypher/planner/estimate.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "ast/tree_builders.h"
#include "cypher/planner/explain.h"
#include "planner/planner_test_util.h"
#include "storage/index.h"

namespace tessaryn::cypher {
namespace {

using namespace testing;

// The default variable suits plans in which only the row count matters.
PlanOp scan(std::string label, std::string variable = "n") {
  return ScanOp{std::move(label), std::move(variable)};
}
// A lookup without a residual. It has no label counter behind it in these tests, and the union of
// two of them below is expected to give 20 rows, 10 from each.
PlanOp full_text() { return FullTextLookupOp{"Doc", "d", "title", lits("x"), std::nullopt, 0}; }

TEST_F(PlannerTest, EstimatesFollowTheFactorTable) {
  // Only these three labels get a counter. "Nobody" is left without one, so its scan falls back to
  // the same 1000 rows as a scan with no label.
  set_count("Few", 42);
  set_count("Seven", 7);
  set_count("Fifty", 50);
  // Worked from the inputs: Expand multiplies by 5 (42 to 210), Unwind by 3 (7 to 21), and
  // Distinct or a grouped Aggregate halves (42 to 21), though grouping a single row still gives 1.
  // Limit takes the smaller of its count and its input; Skip subtracts and stops at 0, as with
  // 2000 skipped out of 1000. Both joins without a condition multiply, 7 by 42. Asking for all
  // shortest paths doubles the input. Project, Sort and MaterializePath pass their input through,
  // while Call and MatchCreate give 1 even above 42 rows.
  const std::pair<PlanOp, double> cases[] = {
      {scan("Few"), 42},
      {scan("Nobody"), 1000},
      {scan(""), 1000},
      {FilterOp{litb(true), scan("Few")}, 0.3 * 42},
      {ExpandOp{"n", "m", {}, "r", Direction::Outgoing, false, 1, 1, {}, std::nullopt, scan("Few")},
       210},
      {AggregateOp{{}, {}, scan("Few")}, 1},
      {AggregateOp{{var("n")}, {}, PlanOp(SingleRowOp{})}, 1},
      {AggregateOp{{var("n")}, {}, scan("Few")}, 21},
      {LimitOp{5, scan("")}, 5},
      {SkipOp{2000, scan("")}, 0},
      {SkipOp{2, scan("Few")}, 40},
      {DistinctOp{scan("Few")}, 21},
      {UnwindOp{list({}), "x", scan("Seven")}, 21},
      {LeftOuterJoinOp{{}, std::nullopt, scan("Fifty"), scan("")}, 50},
      {CrossProductOp{scan("Seven"), scan("Few"), true}, 294},
      {CorrelatedJoinOp{scan("Seven"), scan("Few"), true}, 294},
      {UnionOp{{full_text(), full_text()}, false}, 20},
      {ShortestPathOp{"a", "b", "p", std::nullopt, Direction::Outgoing, 5, true, scan("Seven")},
       14},
      {ShortestPathOp{"a", "b", "p", std::nullopt, Direction::Outgoing, 5, false, scan("Seven")},
       7},
      {ProjectOp{{}, true, PlanOp(SortOp{{}, PlanOp(MaterializePathOp{"p", {}, {}, scan("Few")})})},
       42},
      {IndexLookupOp{"Few", "n", {"x"}, {}, std::nullopt}, 1},
      {CallOp{"db.counts", {}, {}, scan("Few")}, 1},
      {MatchCreateOp{{}, scan("Few")}, 1},
  };
  // The estimates stay fractional here, such as 12.6 for the Filter; rounding belongs to the
  // printed text.
  for (const auto& [plan, rows] : cases) {
    EXPECT_DOUBLE_EQ(estimate_rows(conn(), plan), rows) << plan.name();
  }
}

TEST_F(PlannerTest, ExplainPrintsEachOperatorWithItsEstimate) {
  // Each child is indented two spaces more than its parent. Text literals are quoted, parameters
  // appear by name and not by value, and a missing variable is shown as "_". An incoming Expand
  // keeps its source on the left and turns the arrow round.
  const std::pair<PlanOp, const char*> cases[] = {
      {IndexLookupOp{"Person",
                     "p",
                     {"name", "age"},
                     {{"name", IndexKeyValue(LiteralValue(std::string("Ann")))},
                      {"age", IndexKeyValue(IndexKeyParameter{"a"})}},
                     std::nullopt},
       "IndexLookup :Person.(name = 'Ann', age = $a) AS p (est. 1 rows)"},
      {IndexLookupOp{"P", "p", {"x"}, {{"x", IndexKeyValue(LiteralValue())}}, std::nullopt},
       "IndexLookup :P.(x = null) AS p (est. 1 rows)"},
      {ExpandOp{"a",
                "b",
                {"R", "S"},
                "r",
                Direction::Incoming,
                true,
                2,
                3,
                {},
                std::nullopt,
                PlanOp(SingleRowOp{})},
       "Expand (a)<-[:R|S*2..3]-(b) (est. 5 rows)\n  SingleRow (est. 1 rows)"},
      {CreateNodeOp{{"A", "B"}, std::nullopt, {}}, "CreateNode :A:B AS _ (est. 1 rows)"},
      {CreateEdgeOp{"a", "R", "b", "r", {}}, "CreateEdge (a)-[:R]->(b) (est. 1 rows)"},
      {CreateSequenceOp{{PlanOp(CreateNodeOp{{}, "a", {}})}},
       "CreateSequence (1 ops) (est. 1 rows)\n  CreateNode : AS a (est. 1 rows)"},
      {DeleteOp{{var("n")}, true, PlanOp(EmptyRowOp{})},
       "DETACH Delete [n] (est. 1 rows)\n  EmptyRow (est. 1 rows)"},
      {SetLabelOp{"n", {"A", "B"}, PlanOp(EmptyRowOp{})},
       "SetLabel n:A:B (est. 1 rows)\n  EmptyRow (est. 1 rows)"},
      {SetPropertiesOp{"n", var("m"), true, PlanOp(EmptyRowOp{})},
       "SetProperties n += (est. 1 rows)\n  EmptyRow (est. 1 rows)"},
      {CallOp{"db.counts", {}, {}, PlanOp(SingleRowOp{})}, "Call db.counts (est. 1 rows)"},
      {ShortestPathOp{"a", "b", "p", "R", Direction::Outgoing, 5, true, PlanOp(SingleRowOp{})},
       "allShortestPaths (a)-[:R*..5]->(b) AS p (est. 2 rows)\n  SingleRow (est. 1 rows)"},
      {UnionOp{{PlanOp(SingleRowOp{}), PlanOp(EmptyRowOp{})}, true},
       "UNION ALL (2 branches) (est. 2 rows)\n  SingleRow (est. 1 rows)\n  EmptyRow (est. 1 "
       "rows)"},
      {CreateIndexOp{"Person", {"name", "age"}}, "CreateIndex :Person(name, age) (est. 1 rows)"},
      {DropIndexOp{"Person", {"name"}}, "DropIndex :Person(name) (est. 1 rows)"},
      {MergeOp{Pattern{}, {}, {}}, "Merge (est. 1 rows)"},
      // 2.5 rounds to 2, ties to even.
      {LimitOp{5, PlanOp(DistinctOp{PlanOp(ExpandOp{"a",
                                                    "b",
                                                    {},
                                                    "r",
                                                    Direction::Outgoing,
                                                    false,
                                                    1,
                                                    1,
                                                    {},
                                                    std::nullopt,
                                                    PlanOp(SingleRowOp{})})})},
       "Limit 5 (est. 2 rows)\n  Distinct (est. 2 rows)\n    Expand (a)-[*1..1]->(b) (est. 5 "
       "rows)\n      SingleRow (est. 1 rows)"},
  };
  for (const auto& [plan, text] : cases) {
    // The whole plan is one string in the "plan" column of the first row, with its lines joined by
    // newlines.
    EXPECT_EQ(explain_plan(conn(), plan).at(0).get("plan")->as<std::string>(), text);
  }
}

TEST_F(PlannerTest, HintsNameOnlyKeyEqualitiesNoIndexCovers) {
  set_count("Person", 4);
  // The index starts with city, which the query does not constrain, so no lookup replaces the
  // Scan. It still contains zip, and that is enough to keep a hint for zip away.
  ASSERT_TRUE(create_property_index(conn(), "Person", std::vector<std::string>{"city", "zip"}));
  // p.age is compared twice but gets one hint, 'Ann' = p.name counts with its sides swapped, and a
  // parameter counts like a literal. The equalities on p.y sit under an OR and give none. The
  // Filter's estimate is 4 * 0.3 = 1.2, printed as 1.
  EXPECT_EQ(
      explain("EXPLAIN MATCH (p:Person) WHERE p.age = 30 AND 'Ann' = p.name AND p.zip = 1 "
              "AND p.age = 31 AND p.x = $x AND (p.y = 1 OR p.y = 2) RETURN p"),
      "Project (est. 1 rows)\n"
      "  Filter (est. 1 rows)\n"
      "    (hint: no index on :Person(age); consider `CREATE INDEX ON :Person(age)` to turn this "
      "Scan+Filter into an IndexLookup)\n"
      "    (hint: no index on :Person(name); consider `CREATE INDEX ON :Person(name)` to turn "
      "this Scan+Filter into an IndexLookup)\n"
      "    (hint: no index on :Person(x); consider `CREATE INDEX ON :Person(x)` to turn this "
      "Scan+Filter into an IndexLookup)\n"
      "    Scan :Person AS p (est. 4 rows)");
}

// `counter` must point to an int. A statement adds one if its text mentions "metadata", however
// many times the word occurs in it.
int count_counter_reads(void* counter, const char* sql) {
  if (std::string_view(sql).find("metadata") != std::string_view::npos) {
    ++*static_cast<int*>(counter);
  }
  // SQLite asks trace callbacks to return zero.
  return 0;
}

// Planning runs before the trace is installed, so its own reads of the counters are not in the
// total.
TEST_F(PlannerTest, ExplainReadsEachLabelCounterOnce) {
  set_count("Few", 10);
  set_count("Many", 5000);
  // Three scans of two labels, each under several operators.
  PlanOp plan = planned("MATCH (a:Few), (b:Many), (c:Few) RETURN a LIMIT 3");
  int reads = 0;
  // SQLITE_TRACE_STMT fires when a statement starts to run, not when it is prepared, so running a
  // cached statement again would be counted too. For this event the third argument is the
  // statement itself, from which sqlite3_sql gives the text.
  sqlite3_trace_v2(
      conn().raw(), SQLITE_TRACE_STMT,
      [](unsigned, void* counter, void* stmt, void*) {
        return count_counter_reads(counter, sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
      },
      &reads);
  explain_plan(conn(), plan);
  // Tracing has to stop before `reads` goes out of scope, because the connition holds a pointer to
  // it.
  sqlite3_trace_v2(conn().raw(), 0, nullptr, nullptr);
  // One read for Few, shared by the scans of a and c, and one for Many.
  EXPECT_EQ(reads, 2);
}

TEST_F(PlannerTest, DeepPlansAreEstimatedAndPrintedOnASmallStack) {
  PlanOp plan = ScanOp{"", "n"};
  // Starts at 1 because the Scan is already the first level; with the Filters the plan is exactly
  // kMaxPlanDepth operators high.
  for (std::uint64_t i = 1; i < kMaxPlanDepth; ++i) {
    plan = FilterOp{bin(prop("n", "x"), BinaryOperator::Eq, lit(1)), std::move(plan)};
  }
  run_on_thread(kTwoMiB, [&] {
    // Copying the plan, and destroying the copy at the end, must fit the small stack as well.
    PlanOp copy = plan;
    // Each Filter multiplies the Scan's 1000 rows by 0.3, so at this depth the product is zero or
    // too small to matter.
    EXPECT_NEAR(estimate_rows(conn(), copy), 0.0, 1e-300);
    std::vector<std::string> lines;
    format_plan_lines(conn(), copy, 0, lines);
    // One line per operator also means that no hints were printed, although each Filter tests a
    // key equality: the Scan has no label to index.
    ASSERT_EQ(lines.size(), kMaxPlanDepth);
    // The Scan is the deepest operator, at level kMaxPlanDepth - 1 when the root is level 0, with
    // two spaces for each level.
    EXPECT_EQ(lines.back(),
              std::string(2 * (kMaxPlanDepth - 1), ' ') + "Scan : AS n (est. 1000 rows)");
  });
}

}  // namespace
}  // namespace tessaryn::cypher
