// Named and shortest paths, and the walks on the right side of a join, made as their rows are
// pulled, on seeded graphs with parallel relationships, self-loops and relationships stored both
// ways, under work budgets that many of the walks exceed. Each generated statement is held to two
// references: its own plan with every path operator's input, or every join's right side, read to
// the end before the first row goes on, which is the whole walk; and the same statement without
// the path's name, or with its two MATCH clauses made one, which walks alike. Both pipelines run
// every statement.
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

// Calls `rewrite` on every operator of the kinds `Ops` in `op`'s plan, after the operators below
// it, searching through single inputs and both sides of cross products and joins; the number of
// calls.
template <class... Ops, class Rewrite>
int rewrite_each(PlanOp& op, const Rewrite& rewrite) {
  return std::visit(
      [&rewrite](auto& o) {
        int below = 0;
        if constexpr (requires { o.left.get(); }) {
          below = rewrite_each<Ops...>(*o.left, rewrite) + rewrite_each<Ops...>(*o.right, rewrite);
        } else if constexpr (requires { o.input.get(); }) {
          below = rewrite_each<Ops...>(*o.input, rewrite);
        }
        if constexpr ((std::is_same_v<std::decay_t<decltype(o)>, Ops> || ...)) {
          rewrite(o);
          return below + 1;
        } else {
          return below;
        }
      },
      static_cast<PlanOpVariant&>(op));
}

// Puts an ORDER BY of no keys under every MaterializePath and ShortestPath of the plan; the
// number of them.
int read_path_inputs_whole(PlanOp& plan) {
  return rewrite_each<MaterializePathOp, ShortestPathOp>(
      plan, [](auto& path) { path.input = box_plan_op(SortOp{{}, std::move(path.input)}); });
}

// Makes the right side of every join a UNION ALL of that side alone, which a join runs whole for
// each left row; the number of joins.
int read_right_sides_whole(PlanOp& plan) {
  return rewrite_each<CorrelatedJoinOp, LeftOuterJoinOp>(plan, [](auto& join) {
    std::vector<PlanOp> branches;
    branches.push_back(std::move(*join.right));
    join.right = box_plan_op(UnionOp{std::move(branches), true});
  });
}

// A relationship pattern around `inside`, in a direction `c` picks.
std::string hop(Choices& c, const std::string& inside) {
  switch (c.below(3)) {
    case 0:
      return "-[" + inside + "]->";
    case 1:
      return "<-[" + inside + "]-";
    default:
      return "-[" + inside + "]-";
  }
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
  std::string pattern;
  switch (c.below(5)) {
    case 0:  // one hop
      pattern = "(a" + c.pick(labels) + ")" + hop(c, "r" + c.pick(types)) + "(b)";
      break;
    case 1:  // a hop, then a walk
      pattern = "(a" + c.pick(labels) + ")" + hop(c, c.pick(types)) + "(m)" +
                hop(c, "r" + c.pick(types) + c.pick(ranges)) + "(b)";
      break;
    default:  // a walk, its relationships named or not
      pattern = "(a" + c.pick(labels) + ")" +
                hop(c, (c.chance(50) ? "r" : "") + c.pick(types) + c.pick(ranges)) + "(b)";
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

// A walk from a node a MATCH binds, matched by a later clause: the statement, the same with its
// two MATCH clauses made one (empty where the two differ: OPTIONAL MATCH, a WHERE that fails),
// and whether a LIMIT may end it before its walks end.
struct SplitCase {
  std::string split;
  std::string joined;
  bool cut = false;
};

SplitCase generate_split(Choices& c) {
  const std::vector<std::string> types{":X", ":Y", ":X|Y", ""};
  const std::vector<std::string> ranges{"*", "*0..2", "*1..3", "*2..", "*..3"};
  const std::string label = c.pick(std::vector<std::string>{":A", ":B", ":C", ""});
  const std::string start =
      "(a" + label + (c.chance(30) ? " {i: " + std::to_string(c.below(20)) + "}" : "") + ")";
  const bool optional = c.chance(30);
  const bool with = c.chance(30);
  const bool named = c.chance(40);
  std::string walk = hop(c, (c.chance(40) ? "r" : "") + c.pick(types) + c.pick(ranges) +
                                (c.chance(15) ? " {w: 3}" : ""));
  // The walk's end tested inside the right side; the last one fails where a.i >= 10.
  const std::string end =
      c.pick(std::vector<std::string>{"", "", ":B", " {i: 3}", " {i: a.i * 1000000000000000000}"});
  std::string rest = "(a)" + walk + "(b" + end + ")";
  // A hop after the walk, its end tested: the last test fails where b.i >= 10.
  if (c.chance(40)) {
    rest += hop(c, c.pick(types)) +
            c.pick(std::vector<std::string>{"(c)", "(c:A)", "(c {i: b.i * 1000000000000000000})"});
  }
  // A second pattern: a join or a cross product inside the right side.
  if (c.chance(30)) {
    const std::string range = c.chance(50) ? "*" : "*1..2";
    rest += c.chance(70) ? ", (b)" + hop(c, c.pick(types) + range) + "(d)" : ", (d:C)";
  }
  // The last one fails where b.i >= 10.
  std::vector<std::string> wheres{"", "b.i > a.i", "b.i * 1000000000000000000 > a.i"};
  if (named) wheres.push_back("length(p) >= 2");
  const std::string where = c.pick(wheres);
  std::vector<std::string> returns{"RETURN a.i AS a, b.i AS b", "RETURN count(*) AS c",
                                   "RETURN b.i AS b, count(*) AS c"};
  if (named) {
    returns.push_back("RETURN [n IN nodes(p) | n.i] AS ns, [e IN relationships(p) | e.w] AS ws");
  }
  std::string tail = " " + c.pick(returns);
  SplitCase s;
  s.cut = c.chance(50);
  if (s.cut) tail += " LIMIT " + std::to_string(c.below(4));
  const std::string path = named ? "p = " : "";
  const std::string clause_where = where.empty() ? "" : " WHERE " + where;
  s.split = "MATCH " + start + (with ? " WITH a" : "") + (optional ? " OPTIONAL" : "") + " MATCH " +
            path + rest + clause_where + tail;
  // In one MATCH, the planner may order a cross product's sides the other way.
  const bool comparable = !optional && (rest + where).find("1000") == std::string::npos &&
                          rest.find("(d:C)") == std::string::npos;
  if (comparable) s.joined = "MATCH " + path + start + rest.substr(3) + clause_where + tail;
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

  void check_split(const SplitCase& s, std::uint64_t work, bool row_executor) {
    const std::string context =
        s.split + " (work " + std::to_string(work) + (row_executor ? ", row executor)" : ")");
    Result<PlanOp> split = planned(s.split);
    ASSERT_TRUE(split) << context << ": " << split.error().to_string();
    PlanOp whole_walk = *split;
    ASSERT_GE(read_right_sides_whole(whole_walk), 1) << context;
    const std::string streamed = run(*split, work, row_executor);
    const std::string whole = run(whole_walk, work, row_executor);
    if (!s.cut || !whole.starts_with("error: ")) {
      EXPECT_EQ(streamed, whole) << context;
    }
    if (s.joined.empty()) return;
    Result<PlanOp> joined = planned(s.joined);
    ASSERT_TRUE(joined) << s.joined << ": " << joined.error().to_string();
    EXPECT_EQ(streamed, run(*joined, work, row_executor))
        << context << "\nas one MATCH: " << s.joined;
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

TEST_P(PathStreamTest, WalksAfterAMatchAreTheWholeWalksAndFailAsThePatternInOneMatch) {
  write_graph(GetParam());
  Choices c(GetParam() + 1);
  for (int n = 0; n < 100; ++n) {
    const SplitCase s = generate_split(c);
    for (const std::uint64_t work : {20u, 300u, 1500u}) {
      for (const bool row_executor : {false, true}) check_split(s, work, row_executor);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, PathStreamTest, ::testing::Values(3u, 8u));

}  // namespace
}  // namespace tessaryn::cypher
