// Each end once against every path: a seeded generator writes small graphs with cycles (self-loops,
// parallel relationships, relationships stored both ways, two types, a property on some
// relationships) and statements whose variable-length relationship matters only through its
// distinct ends. Each statement runs as planned, its walks visiting each node once, and with that
// taken off its plan, walking every path; on the slot pipeline and on the row executor. Both must
// give the same rows (in any order: the two find the ends in different orders), or the same error.
// The graphs have fewer relationships than the filled-in bound of 50 hops, so that no path is cut
// there and an unbounded relationship walks every path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "config.h"
#include "cypher/parser/mod.h"
#include "cypher/planner/mod.h"
#include "db.h"
#include "executor/plan_builders.h"
#include "executor/query_text.h"
#include "seeded_choices.h"
#include "storage/edge.h"
#include "storage/node.h"

namespace tessaryn::cypher {
namespace {

using tessaryn::testing::Choices;

// ---- the graphs

void write_graph(Database& db, Choices& c, int nodes, int relationships) {
  sqlite::Connection& conn = db.connection();
  ASSERT_TRUE(conn.execute_batch("BEGIN"));
  std::vector<NodeId> ids;
  for (int i = 0; i < nodes; ++i) {
    PropertyMap properties{{"i", Value(static_cast<std::int64_t>(i))}};
    if (c.chance(50)) properties.insert("k", Value(static_cast<std::int64_t>(1)));
    auto id = create_node(conn, {c.chance(50) ? "A" : "B"}, std::move(properties));
    ASSERT_TRUE(id) << id.error().to_string();
    ids.push_back(*id);
  }
  for (int e = 0; e < relationships; ++e) {
    const NodeId a = c.pick(ids);
    const NodeId b = c.chance(10) ? a : c.pick(ids);
    const std::string type = c.chance(60) ? "T" : "U";
    // Now and then a parallel relationship, or one stored the other way.
    const int copies = c.chance(10) ? 2 : 1;
    for (int k = 0; k < copies; ++k) {
      PropertyMap properties;
      if (c.chance(70)) properties.insert("w", Value(static_cast<std::int64_t>(c.below(2))));
      auto seq = create_edge(conn, a, b, type, std::move(properties));
      ASSERT_TRUE(seq) << seq.error().to_string();
    }
    if (c.chance(10)) {
      ASSERT_TRUE(create_edge(conn, b, a, type, {}));
    }
  }
  ASSERT_TRUE(conn.execute_batch("COMMIT"));
}

// ---- the statements

// A variable-length relationship from 0 or 1 hops: with or without a variable, types and a
// property map, in any direction.
std::string walk(Choices& c, bool named = true) {
  static const std::vector<std::string> ranges{"*",     "*0..",  "*1..",  "*..2",  "*..3", "*1..4",
                                               "*0..3", "*0..0", "*1..1", "*0..1", "*..1"};
  static const std::vector<std::string> types{"", ":T", ":T|U", ":U"};
  std::string inside = (named && c.chance(30) ? "r" : "") + c.pick(types) + c.pick(ranges) +
                       (c.chance(25) ? " {w: 1}" : "");
  switch (c.below(3)) {
    case 0:
      return "-[" + inside + "]->";
    case 1:
      return "<-[" + inside + "]-";
    default:
      return "-[" + inside + "]-";
  }
}

std::string start(Choices& c, int nodes) {
  if (c.chance(40)) return "(a:A)";
  return "(a {i: " + std::to_string(c.below(static_cast<std::size_t>(nodes))) + "})";
}

std::string end(Choices& c) {
  return c.pick(std::vector<std::string>{"(b)", "(b)", "(b:B)", "(b {k: 1})"});
}

// A statement, and whether it compares with a reference statement rather than with its own plan
// without the mark (an existence test is planned while the statement runs). A reference counts
// the rows of an OPTIONAL MATCH, whose walk spends the run's work budget.
struct Statement {
  std::string text;
  std::string reference;  // empty: the statement's own plan, unmarked
};

Statement statement(Choices& c, int nodes) {
  const std::string a = start(c, nodes);
  const std::string w = walk(c);
  const std::string b = end(c);
  switch (c.below(10)) {
    case 0:
      return {"MATCH " + a + w + b + " RETURN DISTINCT b.i AS i", ""};
    case 9:
      // Counted without rows.
      return {"MATCH " + a + w + b + " RETURN count(DISTINCT b) AS n", ""};
    case 1:
      return {"MATCH " + a + w + b + " RETURN a.i AS a, count(DISTINCT b) AS n", ""};
    case 2:
      return {"MATCH " + a + w + b +
                  " WITH a, collect(DISTINCT b.i) AS l UNWIND l AS x RETURN a.i AS a, x",
              ""};
    case 3:
      // A walk back to its start.
      return {"MATCH " + a + w + "(a) WITH DISTINCT a RETURN a.i AS i", ""};
    case 4:
      // Relationships bound before the walk, which it may not take again.
      return {"MATCH (c)-[s" + std::string(c.chance(50) ? ":T" : "") + "]-" + a + w + b +
                  " RETURN DISTINCT c.i AS c, b.i AS b",
              ""};
    case 5:
      // An end bound before the walk.
      return {"MATCH " + a +
                  ", (b {i: " + std::to_string(c.below(static_cast<std::size_t>(nodes))) +
                  "}) MATCH (a)" + w + "(b) RETURN a.i AS a, count(DISTINCT b) AS n",
              ""};
    case 6: {
      // A pattern predicate binds no new variable.
      const std::string walked = walk(c, false);
      return {"MATCH " + a + " WHERE (a)" + walked + "(:B) RETURN a.i AS i",
              "MATCH " + a + " OPTIONAL MATCH (a)" + walked +
                  "(b:B) WITH a, count(b) AS n WHERE n > 0 RETURN a.i AS i"};
    }
    case 7: {
      const std::string pattern = "(a)" + w + "(b {k: 1})";
      return {"MATCH " + a + " WHERE EXISTS { MATCH " + pattern + " } RETURN a.i AS i",
              "MATCH " + a + " OPTIONAL MATCH " + pattern +
                  " WITH a, count(b) AS n WHERE n > 0 RETURN a.i AS i"};
    }
    default:
      return {
          "MATCH " + a + " OPTIONAL MATCH (a)" + w + b + " RETURN a.i AS a, count(DISTINCT b) AS n",
          ""};
  }
}

// ---- running them

Result<PlanOp> plan_of(Database& db, const std::string& text) {
  auto parsed = parse_query(text);
  if (!parsed) return tl::make_unexpected(parsed.error());
  ExecutionContext ctx;
  return plan(db.connection(), *parsed, ctx, nullptr);
}

// Takes the mark off every Expand of the plan; whether it had one.
bool unmark(PlanOp& plan) {
  bool marked = false;
  std::vector<PlanOp*> pending{&plan};
  while (!pending.empty()) {
    PlanOp* op = pending.back();
    pending.pop_back();
    if (auto* expand = op->as<ExpandOp>()) {
      marked = marked || expand->distinct_ends;
      expand->distinct_ends = false;
    }
    op->for_each_child([&pending](PlanOp& child) { pending.push_back(&child); });
  }
  return marked;
}

// Under the limits of a database opened with the default settings, as from Python, but for the
// work budget when one is given.
Result<std::vector<Row>> run(Database& db, const PlanOp& plan, bool row_executor,
                             std::uint64_t work = Config().max_traversal_work) {
  const Config defaults;
  ExecutionContext ctx;
  ctx.max_rows = defaults.max_rows;
  ctx.max_traversal_work = work;
  ctx.max_traversal_depth = defaults.max_traversal_depth;
  ctx.force_row_executor = row_executor;
  return testing::run_plan(db.connection(), plan, ctx);
}

// The rows as text in sorted order, or the error.
std::string answer(const Result<std::vector<Row>>& rows) {
  if (!rows) return "error: " + rows.error().to_string();
  std::vector<std::string> texts;
  for (const Row& row : *rows) texts.push_back(tessaryn::testing::row_text(row));
  std::sort(texts.begin(), texts.end());
  std::string text = std::to_string(texts.size()) + " rows: ";
  for (const std::string& t : texts) text += t + "; ";
  return text;
}

bool is_work_error(const std::string& answer) {
  return answer.find("variable-length traversal work") != std::string::npos;
}

TEST(DistinctEndsDifferential, EachEndOnceGivesTheEndsOfEveryPath) {
  Choices c(0xd157'e4d5);
  int compared = 0;
  int marked = 0;
  int unchecked = 0;  // walking every path ran out of work, finding each end once did not
  int mismatches = 0;
  for (int g = 0; g < 40; ++g) {
    auto db = Database::open_memory();
    ASSERT_TRUE(db) << db.error().to_string();
    // Few relationships beyond a tree's, which keeps the paths of an unbounded walk few enough
    // to walk them all.
    const int nodes = 3 + static_cast<int>(c.below(9));
    write_graph(**db, c, nodes, nodes + static_cast<int>(c.below(6)));
    for (int s = 0; s < 40; ++s) {
      const Statement st = statement(c, nodes);
      auto planned = plan_of(**db, st.text);
      ASSERT_TRUE(planned) << st.text << ": " << planned.error().to_string();
      PlanOp reference_plan = *planned;
      if (st.reference.empty()) {
        marked += unmark(reference_plan);
      } else {
        auto other = plan_of(**db, st.reference);
        ASSERT_TRUE(other) << st.reference << ": " << other.error().to_string();
        reference_plan = std::move(*other);
      }
      // Every path is walked under a smaller budget, which keeps the test quick: the few
      // statements that run out of it are left unchecked.
      const std::string expected = answer(run(**db, reference_plan, true, 20'000));
      for (const bool row_executor : {false, true}) {
        const std::string got = answer(run(**db, *planned, row_executor));
        ++compared;
        if (got == expected) continue;
        if (is_work_error(expected) && !got.starts_with("error")) {
          ++unchecked;
          continue;
        }
        if (++mismatches <= 10) {
          ADD_FAILURE() << st.text << (row_executor ? " (row executor)" : " (slot pipeline)")
                        << "\neach end once: " << got << "\nevery path: " << expected;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  // Most statements are marked; few ran out of work walking every path.
  EXPECT_GT(marked, 40 * 40 / 2) << marked << " marked";
  EXPECT_LT(unchecked, compared / 20) << unchecked << " of " << compared << " unchecked";
  std::printf("%d compared, %d marked, %d unchecked\n", compared, marked, unchecked);
}

}  // namespace
}  // namespace tessaryn::cypher
