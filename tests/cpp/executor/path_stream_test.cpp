// Named and shortest paths made as their rows are pulled, on seeded graphs with parallel
// relationships, self-loops and relationships stored both ways, under work budgets that many of
// the walks exceed. Each generated statement is held to two references: its own plan with every
// path operator's input read to the end before the first row goes on (an ORDER BY of no keys
// reads it so, in its order), which is the whole walk; and the same statement without the path's
// name, which walks alike and makes no paths. Both pipelines run every statement.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "cypher/parser/mod.h"
#include "cypher/planner/mod.h"
#include "db.h"
#include "executor/plan_builders.h"
#include "executor/query_text.h"
#include "executor/random_graph.h"
#include "seeded_choices.h"

namespace tessaryn::cypher {
namespace {

using tessaryn::cypher::testing::run_plan;
using tessaryn::testing::Choices;
using tessaryn::testing::rows_text;

// Puts an ORDER BY of no keys under every MaterializePath and ShortestPath of the plan; the
// number of them.
int read_path_inputs_whole(PlanOp& op) {
  return std::visit(
      [](auto& o) {
        using Op = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<Op, MaterializePathOp> || std::is_same_v<Op, ShortestPathOp>) {
          const int below = read_path_inputs_whole(*o.input);
          o.input = box_plan_op(SortOp{{}, std::move(o.input)});
          return below + 1;
        } else if constexpr (std::is_same_v<Op, CrossProductOp>) {
          return read_path_inputs_whole(*o.left) + read_path_inputs_whole(*o.right);
        } else if constexpr (requires { o.input.get(); }) {
          return read_path_inputs_whole(*o.input);
        }
        return 0;
      },
      static_cast<PlanOpVariant&>(op));
}

// A generated statement: the named form, its form without the name (empty when its WHERE reads
// the path), and whether the two give the same rows (else only the same error, or none).
struct Case {
  std::string named;
  std::string unnamed;
  bool same_rows = false;
  bool cut = false;  // a LIMIT may end the statement before a whole walk would
};

Case generate(Choices& c) {
  const std::vector<std::string> labels{":A", ":B", ":C", ""};
  const std::vector<std::string> types{":X", ":Y", ":X|Y", ""};
  const std::vector<std::string> ranges{"*", "*0..2", "*1..3", "*2..", "*..3", "*1..1"};
  auto hop = [&](const std::string& inside) {
    switch (c.below(3)) {
      case 0:
        return "-[" + inside + "]->";
      case 1:
        return "<-[" + inside + "]-";
      default:
        return "-[" + inside + "]-";
    }
  };
  std::string pattern;
  switch (c.below(5)) {
    case 0:  // one hop
      pattern = "(a" + c.pick(labels) + ")" + hop("r" + c.pick(types)) + "(b)";
      break;
    case 1:  // a hop, then a walk
      pattern = "(a" + c.pick(labels) + ")" + hop(c.pick(types)) + "(m)" +
                hop("r" + c.pick(types) + c.pick(ranges)) + "(b)";
      break;
    default:  // a walk, its relationships named or not
      pattern = "(a" + c.pick(labels) + ")" +
                hop((c.chance(50) ? "r" : "") + c.pick(types) + c.pick(ranges)) + "(b)";
  }
  struct Return {
    std::string named;
    std::string unnamed;
    bool same_rows;
  };
  const std::vector<Return> returns{
      {"RETURN p", "RETURN a, b", false},
      {"RETURN count(p) AS c", "RETURN count(*) AS c", true},
      {"RETURN length(p) AS l, [n IN nodes(p) | n.i] AS ns", "RETURN a.i AS a", false},
      {"RETURN [e IN relationships(p) | e.w] AS ws, b.i AS b", "RETURN b.i AS b", false},
      {"RETURN b.i AS b, count(*) AS c", "RETURN b.i AS b, count(*) AS c", true},
      {"RETURN a.i AS a, b.i AS b", "RETURN a.i AS a, b.i AS b", true},
      {"RETURN p ORDER BY length(p) DESC", "RETURN a, b ORDER BY b.i", false},
  };
  const Return& r = c.pick(returns);
  std::string where;
  if (c.chance(30)) {
    where = c.pick(std::vector<std::string>{" WHERE length(p) >= 2",
                                            " WHERE none(n IN nodes(p) WHERE n.i = 3)"});
  } else if (c.chance(30)) {
    where = " WHERE a.i < b.i";
  }
  std::string tail;
  if (c.chance(20)) tail += " SKIP 1";
  const bool limited = c.chance(50);
  if (limited) tail += " LIMIT " + std::to_string(c.below(4));
  Case s;
  s.named = "MATCH p = " + pattern + where + " " + r.named + tail;
  if (where.find("(p)") == std::string::npos) {
    s.unnamed = "MATCH " + pattern + where + " " + r.unnamed + tail;
  }
  s.same_rows = r.same_rows;
  s.cut = limited;
  return s;
}

// Shortest paths between the nodes of two labels, the endpoints a cross product's.
Case generate_shortest(Choices& c) {
  const std::string which = c.chance(50) ? "shortestPath" : "allShortestPaths";
  const std::string type = c.pick(std::vector<std::string>{":X", ":Y", ""});
  const std::string range = c.pick(std::vector<std::string>{"*..3", "*", "*1..2"});
  Case s;
  s.cut = c.chance(50);
  s.named = "MATCH p = " + which + "((a:A)-[" + type + range + "]-(b:C)) WHERE a.i < 9 " +
            "RETURN a.i AS a, b.i AS b, [n IN nodes(p) | n.i] AS ns, " +
            "[e IN relationships(p) | type(e)] AS ts" +
            (s.cut ? " LIMIT " + std::to_string(c.below(5)) : "");
  return s;
}

class PathStreamTest : public ::testing::TestWithParam<std::uint64_t> {
 protected:
  void SetUp() override {
    auto opened = Database::open_memory();
    ASSERT_TRUE(opened) << opened.error().to_string();
    db_ = std::move(*opened);
  }
  sqlite::Connection& conn() { return db_->connection(); }

  void write_graph(std::uint64_t seed) {
    tessaryn::testing::RandomGraphShape shape;
    shape.nodes = 20;
    shape.relationships = 50;
    shape.seed = seed;
    shape.self_loop_one_in = 9;
    shape.parallel_every = 6;
    shape.reverse_every = 5;
    shape.types = {"X", "Y"};
    shape.node_properties = [](std::int64_t i) { return PropertyMap{{"i", Value(i)}}; };
    shape.relationship_properties = [](std::int64_t w) { return PropertyMap{{"w", Value(w)}}; };
    ASSERT_TRUE(conn().execute_batch("BEGIN"));
    tessaryn::testing::write_random_graph(conn(), shape);
    ASSERT_TRUE(conn().execute_batch("COMMIT"));
  }

  Result<PlanOp> planned(const std::string& text) {
    TRY_ASSIGN(Statement statement, parse_query(text));
    ExecutionContext ctx;
    return plan(conn(), statement, ctx, nullptr);
  }

  // The rows of `op` as text, or its error.
  std::string run(const PlanOp& op, std::uint64_t work, bool row_executor) {
    ExecutionContext ctx;
    ctx.max_traversal_work = work;
    ctx.force_row_executor = row_executor;
    return rows_text(run_plan(conn(), op, ctx));
  }

  void check(const Case& s, std::uint64_t work, bool row_executor) {
    const std::string context =
        s.named + " (work " + std::to_string(work) + (row_executor ? ", row executor)" : ")");
    Result<PlanOp> named = planned(s.named);
    ASSERT_TRUE(named) << context << ": " << named.error().to_string();
    PlanOp whole_walk = *named;
    ASSERT_EQ(read_path_inputs_whole(whole_walk), 1) << context;
    const std::string streamed = run(*named, work, row_executor);
    const std::string whole = run(whole_walk, work, row_executor);
    const bool whole_failed = whole.starts_with("error: ");
    if (!s.cut || !whole_failed) {
      EXPECT_EQ(streamed, whole) << context;
    }
    if (s.unnamed.empty()) return;
    Result<PlanOp> unnamed = planned(s.unnamed);
    ASSERT_TRUE(unnamed) << s.unnamed << ": " << unnamed.error().to_string();
    const std::string plain = run(*unnamed, work, row_executor);
    if (s.same_rows) {
      EXPECT_EQ(streamed, plain) << context << "\nwithout the name: " << s.unnamed;
    } else if (streamed.starts_with("error: ") || plain.starts_with("error: ")) {
      EXPECT_EQ(streamed, plain) << context << "\nwithout the name: " << s.unnamed;
    }
  }

  std::unique_ptr<Database> db_;
};

TEST_P(PathStreamTest, StreamedPathsAreTheWholeWalksAndFailAsThePatternWithoutThem) {
  write_graph(GetParam());
  Choices c(GetParam());
  for (int n = 0; n < 100; ++n) {
    const Case s = n % 6 == 5 ? generate_shortest(c) : generate(c);
    for (const std::uint64_t work : {20u, 300u, 1500u}) {
      for (const bool row_executor : {false, true}) check(s, work, row_executor);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, PathStreamTest, ::testing::Values(3u, 8u));

}  // namespace
}  // namespace tessaryn::cypher
