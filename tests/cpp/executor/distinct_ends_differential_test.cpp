// Each end once against every path: a seeded generator writes small graphs with cycles (self-loops,
// parallel relationships, relationships stored both ways, two types, a property on some
// relationships) and statements whose variable-length relationship matters only through its
// distinct ends (DISTINCT, DISTINCT aggregates, min and max). Each statement runs as planned, its
// walks visiting each node once, and with that taken off its plan, walking every path; on the slot
// pipeline and on the row executor. Both must give the same rows (in any order: the two find the
// ends in different orders), or the same error. The graphs have fewer relationships than the
// filled-in bound of 50 hops, so that no path is cut there and an unbounded relationship walks
// every path. A walk is now and then under a named path that nothing reads, which the statement
// read through `WITH *` (every path walked, the path built) must agree with.
//
// Past the bound: chains longer than it, with a few more relationships, their nodes and
// relationships created in shuffled orders. A walk without an upper bound, read for its ends,
// reaches every node; walking every path with the upper bound written as the depth limit, which
// no path of these graphs reaches, must give the same rows.
//
// On the same graphs, all() and none() over a walk's relationships or its path's nodes, which the
// walk tests as it takes each one (after WITH too, reading the names of the row it runs for),
// against the same test made after the walk. And walks that
// visit each node once while they test their relationships or nodes, or with a hop after them,
// against every path, on both kinds of graphs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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

// A shuffled copy of 0..n-1.
std::vector<int> shuffled(Choices& c, int n) {
  std::vector<int> order(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i;
  for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[c.below(i)]);
  return order;
}

// With `chain`, the nodes are created in a shuffled order (node i need not have the i-th id) and
// the relationships begin with a chain i -> i + 1 over every node, created in a shuffled order.
// With `raising`, now and then a node's `k` or a relationship's `w` is the text 'x', on which the
// tests that subtract from them raise.
void write_graph(Database& db, Choices& c, int nodes, int relationships, bool chain = false,
                 bool raising = false) {
  sqlite::Connection& conn = db.connection();
  ASSERT_TRUE(conn.execute_batch("BEGIN"));
  std::vector<NodeId> ids(static_cast<std::size_t>(nodes));
  std::vector<int> order = chain ? shuffled(c, nodes) : shuffled(c, 0);
  for (int i = 0; i < nodes; ++i) {
    const int at = chain ? order[static_cast<std::size_t>(i)] : i;
    PropertyMap properties{{"i", Value(static_cast<std::int64_t>(at))}};
    if (c.chance(50)) properties.insert("k", Value(static_cast<std::int64_t>(1)));
    if (raising && c.chance(15)) properties.insert("k", Value(std::string("x")));
    auto id = create_node(conn, {c.chance(50) ? "A" : "B"}, std::move(properties));
    ASSERT_TRUE(id) << id.error().to_string();
    ids[static_cast<std::size_t>(at)] = *id;
  }
  if (chain) {
    for (int i : shuffled(c, nodes - 1)) {
      const auto from = static_cast<std::size_t>(i);
      ASSERT_TRUE(create_edge(conn, ids[from], ids[from + 1], c.chance(80) ? "T" : "U", {}));
    }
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
      if (raising && c.chance(15)) properties.insert("w", Value(std::string("x")));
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

using Ranges = std::vector<std::string>;
const Ranges kRanges{"*",     "*0..",  "*1..",  "*..2",  "*..3", "*1..4",
                     "*0..3", "*0..0", "*1..1", "*0..1", "*..1"};
// Without an upper bound.
const Ranges kUnbounded{"*", "*0..", "*1.."};

// A variable-length relationship from 0 or 1 hops: with or without a variable, types and a
// property map, in any direction.
std::string walk(Choices& c, const Ranges& ranges, bool named = true) {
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

// A MATCH, now and then under a named path that nothing reads, and what follows it. The path read
// by `WITH *` is the reference: every path walked and built.
Statement with_path(Choices& c, const std::string& match, const std::string& pattern,
                    const std::string& rest) {
  if (!c.chance(30)) return {match + pattern + " " + rest, ""};
  const std::string named = match + "p = " + pattern;
  return {named + " " + rest, named + " WITH * " + rest};
}

Statement statement(Choices& c, int nodes, const Ranges& ranges) {
  const std::string a = start(c, nodes);
  const std::string w = walk(c, ranges);
  const std::string b = end(c);
  switch (c.below(11)) {
    case 0:
      return with_path(c, "MATCH ", a + w + b, "RETURN DISTINCT b.i AS i");
    case 10:
      // min and max, alone or beside DISTINCT aggregates, grouped by the start or not.
      return with_path(c, "MATCH ", a + w + b,
                       c.chance(50) ? "RETURN min(b.i) AS lo, max(a.i) AS hi"
                                    : "RETURN a.i AS a, min(b.i) AS lo, max(b.k) AS hi, "
                                      "count(DISTINCT b.k) AS n, size(collect(DISTINCT b.i)) AS m");
    case 9:
      // Counted without rows.
      return with_path(c, "MATCH ", a + w + b, "RETURN count(DISTINCT b) AS n");
    case 1:
      return with_path(c, "MATCH ", a + w + b, "RETURN a.i AS a, count(DISTINCT b) AS n");
    case 2:
      return with_path(c, "MATCH ", a + w + b,
                       "WITH a, collect(DISTINCT b.i) AS l UNWIND l AS x RETURN a.i AS a, x");
    case 3:
      // A walk back to its start.
      return with_path(c, "MATCH ", a + w + "(a)", "WITH DISTINCT a RETURN a.i AS i");
    case 4:
      // Relationships bound before the walk, which it may not take again.
      return with_path(c, "MATCH ",
                       "(c)-[s" + std::string(c.chance(50) ? ":T" : "") + "]-" + a + w + b,
                       "RETURN DISTINCT c.i AS c, b.i AS b");
    case 5:
      // An end bound before the walk.
      return with_path(c,
                       "MATCH " + a + ", (b {i: " +
                           std::to_string(c.below(static_cast<std::size_t>(nodes))) + "}) MATCH ",
                       "(a)" + w + "(b)", "RETURN a.i AS a, count(DISTINCT b) AS n");
    case 6: {
      // A pattern predicate binds no new variable.
      const std::string walked = walk(c, ranges, false);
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
      return with_path(c, "MATCH " + a + " OPTIONAL MATCH ", "(a)" + w + b,
                       "RETURN a.i AS a, count(DISTINCT b) AS n");
  }
}

bool is_named(const Statement& st) { return st.text.find("p = ") != std::string::npos; }

// `text` with each upper bound a hop range leaves out written as `bound`.
std::string bounded(const std::string& text, std::uint32_t bound) {
  auto digit = [&](std::size_t at) {
    return at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    // A hop range follows the `[`, name or type before it; the `*` of `WITH *` follows a space.
    if (text[i] != '*' || i == 0 ||
        !(text[i - 1] == '[' || std::isalpha(static_cast<unsigned char>(text[i - 1])) != 0)) {
      continue;
    }
    std::size_t j = i + 1;
    while (digit(j)) ++j;
    const bool dots = text.compare(j, 2, "..") == 0;
    const std::size_t k = dots ? j + 2 : j;
    if (digit(k)) continue;  // the upper bound is written
    out += text.substr(i + 1, k - i - 1);
    if (!dots) out += "..";
    out += std::to_string(bound);
    i = k - 1;
  }
  return out;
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

// What the runs of a differential found.
struct Tally {
  int compared = 0;
  int unchecked = 0;  // the reference ran out of work, the statement did not
  int mismatches = 0;
};

// Runs `plan` (of `text`) on the slot pipeline and on the row executor, under `work`, and compares
// each answer with `expected`, the reference's under a smaller budget. An answer where the
// reference ran out of work is left unchecked; every other difference fails the test, the first
// ten described with `got_name` and `expected_name` naming the two answers.
void compare_runs(Database& db, const PlanOp& plan, const std::string& text,
                  const std::string& expected, std::uint64_t work, const char* got_name,
                  const char* expected_name, Tally& tally) {
  for (const bool row_executor : {false, true}) {
    const std::string got = answer(run(db, plan, row_executor, work));
    ++tally.compared;
    if (got == expected) continue;
    if (is_work_error(expected) && !got.starts_with("error")) {
      ++tally.unchecked;
      continue;
    }
    if (++tally.mismatches <= 10) {
      ADD_FAILURE() << text << (row_executor ? " (row executor)" : " (slot pipeline)") << "\n"
                    << got_name << ": " << got << "\n"
                    << expected_name << ": " << expected;
    }
  }
}

// Runs `planned` on both pipelines against `reference`, which walks every path under a smaller
// budget to keep the test quick: the few statements that run out of it are left unchecked.
void compare(Database& db, const Statement& st, const PlanOp& planned, const PlanOp& reference,
             Tally& tally) {
  compare_runs(db, planned, st.text, answer(run(db, reference, true, 20'000)),
               Config().max_traversal_work, "each end once", "every path", tally);
}

TEST(DistinctEndsDifferential, EachEndOnceGivesTheEndsOfEveryPath) {
  Choices c(0xd157'e4d5);
  Tally tally;
  int marked = 0;
  int named = 0;  // statements with a named path that nothing reads
  int named_marked = 0;
  for (int g = 0; g < 40; ++g) {
    auto db = Database::open_memory();
    ASSERT_TRUE(db) << db.error().to_string();
    // Few relationships beyond a tree's, which keeps the paths of an unbounded walk few enough
    // to walk them all.
    const int nodes = 3 + static_cast<int>(c.below(9));
    write_graph(**db, c, nodes, nodes + static_cast<int>(c.below(6)));
    for (int s = 0; s < 40; ++s) {
      const Statement st = statement(c, nodes, kRanges);
      auto planned = plan_of(**db, st.text);
      ASSERT_TRUE(planned) << st.text << ": " << planned.error().to_string();
      PlanOp reference_plan = *planned;
      const bool is_marked = unmark(reference_plan);
      marked += is_marked;
      if (is_named(st)) {
        ++named;
        named_marked += is_marked;
      }
      if (!st.reference.empty()) {
        auto other = plan_of(**db, st.reference);
        ASSERT_TRUE(other) << st.reference << ": " << other.error().to_string();
        reference_plan = std::move(*other);
      }
      compare(**db, st, *planned, reference_plan, tally);
    }
  }
  EXPECT_EQ(tally.mismatches, 0);
  // Most statements are marked, those with a named path too; few ran out of work walking every
  // path.
  EXPECT_GT(marked, 40 * 40 / 2) << marked << " marked";
  EXPECT_GT(named_marked, named * 3 / 4) << named_marked << " of " << named << " named marked";
  EXPECT_LT(tally.unchecked, tally.compared / 20)
      << tally.unchecked << " of " << tally.compared << " unchecked";
  std::printf("%d compared, %d marked, %d unchecked\n", tally.compared, marked, tally.unchecked);
}

TEST(DistinctEndsDifferential, EachEndOnceReachesPastTheFilledInBound) {
  Choices c(0x50'4a57'b0d5);
  Tally tally;
  int past = 0;  // statements whose every-path walk the filled-in bound cuts
  for (int g = 0; g < 12; ++g) {
    auto db = Database::open_memory();
    ASSERT_TRUE(db) << db.error().to_string();
    // A chain of 52 to 56 nodes and up to three more relationships (each at most three): fewer
    // relationships than the depth limit of 64, which no path can then reach.
    const int nodes = 52 + static_cast<int>(c.below(5));
    write_graph(**db, c, nodes, static_cast<int>(c.below(4)), true);
    for (int s = 0; s < 25; ++s) {
      const Statement st = statement(c, nodes, kUnbounded);
      auto planned = plan_of(**db, st.text);
      ASSERT_TRUE(planned) << st.text << ": " << planned.error().to_string();
      const std::string reference = bounded(st.reference.empty() ? st.text : st.reference, 64);
      auto reference_plan = plan_of(**db, reference);
      ASSERT_TRUE(reference_plan) << reference << ": " << reference_plan.error().to_string();
      unmark(*reference_plan);
      PlanOp every_path = *planned;
      if (unmark(every_path) &&
          answer(run(**db, every_path, true, 20'000)).find("filled-in") != std::string::npos) {
        ++past;
      }
      compare(**db, st, *planned, *reference_plan, tally);
    }
  }
  EXPECT_EQ(tally.mismatches, 0);
  // About one statement in nine reaches past the bound (an existence test is not counted).
  EXPECT_GT(past, 12 * 25 / 12) << past << " past the bound";
  EXPECT_LT(tally.unchecked, tally.compared / 10)
      << tally.unchecked << " of " << tally.compared << " unchecked";
  std::printf("%d compared, %d past the bound, %d unchecked\n", tally.compared, past,
              tally.unchecked);
}

// A named path that nothing reads leaves its walk to visit each node once: over eight nodes, each
// joined to every other, the forms answer within a work budget of 100 relationships examined
// (the unnamed form's 56), where walking every path examines millions.
TEST(DistinctEndsDifferential, UnreadNamedPathVisitsEachNodeOnce) {
  auto db = Database::open_memory();
  ASSERT_TRUE(db) << db.error().to_string();
  ASSERT_TRUE(tessaryn::testing::execute(**db, "UNWIND range(0, 7) AS i CREATE (:N {i: i})"));
  ASSERT_TRUE(
      tessaryn::testing::execute(**db, "MATCH (a:N), (b:N) WHERE a <> b CREATE (a)-[:R]->(b)"));
  for (const char* tail : {"RETURN count(DISTINCT b) AS n", "RETURN DISTINCT b.i AS i",
                           "WITH DISTINCT b WHERE b.i > 3 RETURN count(*) AS n"}) {
    const std::string unnamed = std::string("MATCH (a:N {i: 0})-[:R*..7]->(b) ") + tail;
    const std::string named = std::string("MATCH p = (a:N {i: 0})-[:R*..7]->(b) ") + tail;
    auto unnamed_plan = plan_of(**db, unnamed);
    auto named_plan = plan_of(**db, named);
    ASSERT_TRUE(unnamed_plan && named_plan) << named;
    for (const bool row_executor : {false, true}) {
      const std::string expected = answer(run(**db, *unnamed_plan, row_executor, 100));
      ASSERT_FALSE(expected.starts_with("error")) << unnamed << ": " << expected;
      EXPECT_EQ(answer(run(**db, *named_plan, row_executor, 100)), expected) << named;
    }
  }
}

// ---- tests made during the walk

// A test of a relationship, or of a node, named `x`; some read the start node `a`.
std::string element_test(Choices& c, bool nodes, const std::string& x, int count) {
  static const std::vector<std::string> relationship_tests{"@.w = 1",
                                                           "@.w = 0",
                                                           "@.w IS NULL",
                                                           "@.w IS NOT NULL",
                                                           "type(@) = 'T'",
                                                           "@.w = a.i % 2",
                                                           "@.w <> a.k",
                                                           "NOT @.w = 1",
                                                           "@.w = 1 OR type(@) = 'U'",
                                                           "@.w >= 0 AND type(@) <> 'U'",
                                                           "@.w IN [1, 'x', null]",
                                                           "@.w < 'a' OR type(@) STARTS WITH 'U'"};
  const std::vector<std::string> node_tests{
      "@.k = 1",
      "@.k IS NULL",
      "@:A",
      "@.i < " + std::to_string(c.below(static_cast<std::size_t>(count)) + 1),
      "@.i <> a.i",
      "@.i % 2 = 0",
      "NOT @:B OR @.k = 1",
      "@.i IN [0, 2, 4, 6] OR @.k IN [null]"};
  std::string test = c.pick(nodes ? node_tests : relationship_tests);
  for (std::size_t at = test.find('@'); at != std::string::npos; at = test.find('@', at)) {
    test.replace(at, 1, x);
  }
  return test;
}

// all() or none() over `r`, relationships(p) or nodes(p).
std::string quantifier(Choices& c, int count) {
  const int list = static_cast<int>(c.below(3));
  const bool nodes = list == 2;
  // Now and then the element takes the far node's name.
  const std::string x = c.chance(20) ? "b" : (nodes ? "n" : "x");
  static const std::vector<std::string> lists{"r", "relationships(p)", "nodes(p)"};
  return std::string(c.chance(50) ? "all(" : "none(") + x + " IN " + lists[list] + " WHERE " +
         element_test(c, nodes, x, count) + ")";
}

// Whether any Expand of the plan tests during its walk.
bool tests_during_walk(const PlanOp& plan) {
  std::vector<const PlanOp*> pending{&plan};
  while (!pending.empty()) {
    const PlanOp* op = pending.back();
    pending.pop_back();
    if (const auto* expand = op->as<ExpandOp>(); expand && !expand->walk_tests.empty()) {
      return true;
    }
    op->for_each_child([&pending](const PlanOp& child) { pending.push_back(&child); });
  }
  return false;
}

TEST(WalkTestsDifferential, TestsMadeDuringTheWalkKeepTheRowsOfTheTestAfterIt) {
  static const std::vector<std::string> ranges{"*", "*0..", "*1..3", "*0..2", "*2..3", "*..2"};
  static const std::vector<std::string> types{"", ":T", ":T|U"};
  static const std::vector<std::string> arrows{"-[%]->", "<-[%]-", "-[%]-"};
  Choices c(0x3a1c'7e57);
  Tally tally;
  int tested = 0;
  for (int g = 0; g < 40; ++g) {
    auto db = Database::open_memory();
    ASSERT_TRUE(db) << db.error().to_string();
    const int nodes = 3 + static_cast<int>(c.below(9));
    write_graph(**db, c, nodes, nodes + static_cast<int>(c.below(6)));
    for (int s = 0; s < 30; ++s) {
      std::string arrow = c.pick(arrows);
      arrow.replace(arrow.find('%'), 1, "r" + c.pick(types) + c.pick(ranges));
      std::string condition = quantifier(c, nodes);
      if (c.chance(30)) condition += " AND " + quantifier(c, nodes);
      if (c.chance(20)) condition += " AND b.i >= 1";
      // After WITH the walk runs for each row, and its test may read the row's names.
      const bool after_with = c.chance(30);
      if (after_with && c.chance(70)) {
        condition +=
            std::string(c.chance(50) ? " AND all(" : " AND none(") + "y IN r WHERE y.w = one)";
      }
      const std::string match = std::string(after_with ? "WITH 1 AS one " : "") +
                                "MATCH p = " + start(c, nodes) + arrow + "(b) WHERE ";
      const std::string tail = " RETURN a.i AS a, b.i AS b, length(p) AS n";
      const std::string text = match + condition + tail;
      // A disjunction is tested after the walk.
      const std::string after = match + "(" + condition + ") OR false" + tail;
      auto planned = plan_of(**db, text);
      ASSERT_TRUE(planned) << text << ": " << planned.error().to_string();
      auto reference = plan_of(**db, after);
      ASSERT_TRUE(reference) << after << ": " << reference.error().to_string();
      ASSERT_FALSE(tests_during_walk(*reference)) << after;
      tested += tests_during_walk(*planned);
      // Under a smaller budget, as above; a walk that tests as it goes examines fewer
      // relationships, and may answer where the walk tested after it runs out.
      const std::string expected = answer(run(**db, *reference, true, 20'000));
      compare_runs(**db, *planned, text, expected, 20'000, "during the walk", "after the walk",
                   tally);
    }
  }
  EXPECT_EQ(tally.mismatches, 0);
  // Every statement's quantifiers may go to its walk.
  EXPECT_EQ(tested, 40 * 30);
  EXPECT_LT(tally.unchecked, tally.compared / 20)
      << tally.unchecked << " of " << tally.compared << " unchecked";
  std::printf("%d compared, %d tested during the walk, %d unchecked\n", tally.compared, tested,
              tally.unchecked);
}

// Eight nodes, each with a relationship to every other, of kind 'a' from a lower to a higher
// node: the walks that keep to kind 'a' are few, every walk is many.
TEST(WalkTestsDifferential, AWalkThatTestsItsRelationshipsExaminesOnlyThoseItTakes) {
  auto db = Database::open_memory();
  ASSERT_TRUE(db) << db.error().to_string();
  sqlite::Connection& conn = (*db)->connection();
  std::vector<NodeId> ids;
  for (int i = 0; i < 8; ++i) {
    PropertyMap properties{{"i", Value(static_cast<std::int64_t>(i))}};
    if (i % 2 == 0) properties.insert("even", Value(true));
    auto id = create_node(conn, {"N"}, std::move(properties));
    ASSERT_TRUE(id) << id.error().to_string();
    ids.push_back(*id);
  }
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) {
      if (i == j) continue;
      PropertyMap properties{{"kind", Value(std::string(i < j ? "a" : "b"))}};
      ASSERT_TRUE(create_edge(conn, ids[i], ids[j], "R", std::move(properties)));
    }
  }
  // Every path from node 0 of up to 6 relationships examines over 100,000 relationships; those
  // that keep to a test, fewer than 10,000.
  const std::uint64_t budget = 10'000;
  const std::string head = "MATCH p = (a:N {i: 0})-[r:R*1..6]->(b) WHERE ";
  const std::string tail = " RETURN count(*) AS c";
  struct Case {
    std::string test;
    std::string inline_form;  // the same walk with a property map; empty: none
  };
  const std::vector<Case> cases{
      {"all(x IN r WHERE x.kind = 'a')", "MATCH (a:N {i: 0})-[r:R*1..6 {kind: 'a'}]->(b)"},
      {"none(x IN relationships(p) WHERE x.kind = 'b')",
       "MATCH (a:N {i: 0})-[r:R*1..6 {kind: 'a'}]->(b)"},
      {"all(n IN nodes(p) WHERE n.even)", ""},
  };
  for (const Case& k : cases) {
    auto planned = plan_of(**db, head + k.test + tail);
    ASSERT_TRUE(planned) << k.test << ": " << planned.error().to_string();
    auto after = plan_of(**db, head + "(" + k.test + ") OR false" + tail);
    ASSERT_TRUE(after) << k.test << ": " << after.error().to_string();
    const std::string expected = answer(run(**db, *after, true));
    ASSERT_FALSE(expected.starts_with("error")) << k.test << ": " << expected;
    EXPECT_TRUE(is_work_error(answer(run(**db, *after, true, budget)))) << k.test;
    for (const bool row_executor : {false, true}) {
      EXPECT_EQ(answer(run(**db, *planned, row_executor, budget)), expected) << k.test;
    }
    if (!k.inline_form.empty()) {
      auto written = plan_of(**db, k.inline_form + tail);
      ASSERT_TRUE(written) << k.inline_form << ": " << written.error().to_string();
      EXPECT_EQ(answer(run(**db, *written, true, budget)), expected) << k.inline_form;
    }
  }
}

// ---- each node once with tests during the walk, or hops after it

// A statement read for distinct values over a walk from `start`: tested during the walk by a
// quantifier over its relationships or its path's nodes, or followed by a hop, or both. The hop
// is mostly of a type the walk does not take (`V` where the walk takes both others); now and then
// of one it does, or of any type, which leaves the walk listing its paths.
std::string tested_or_followed(Choices& c, int nodes, const Ranges& ranges,
                               const std::vector<std::string>& walk_types,
                               const std::string& from) {
  const std::string types = c.pick(walk_types);
  std::string hop;
  if (c.chance(50)) {
    const std::string other = types == ":U" ? ":T" : types == ":T|U" ? ":V" : ":U";
    const std::string hop_type = c.pick(std::vector<std::string>{other, other, other, ":T|U", ""});
    hop = c.chance(50) ? "-[s" + hop_type + "]->(c)" : "<-[s" + hop_type + "]-(c)";
  }
  const bool tested = hop.empty() || c.chance(50);
  // A path named over the walk alone, for relationships(p) and nodes(p).
  const bool path = hop.empty() && c.chance(70);
  std::string condition;
  if (tested) {
    condition = quantifier(c, nodes);
    if (!path && condition.find("(p)") != std::string::npos) {
      condition = std::string(c.chance(50) ? "all(" : "none(") + "x IN r WHERE " +
                  element_test(c, false, "x", nodes) + ")";
    }
  }
  const std::string arrow = c.chance(70) ? "-[r" + types + c.pick(ranges) + "]->"
                                         : "<-[r" + types + c.pick(ranges) + "]-";
  const std::string text = "MATCH " + std::string(path ? "p = " : "") +
                           (from.empty() ? start(c, nodes) : from) + arrow + end(c) + hop +
                           (condition.empty() ? "" : " WHERE " + condition);
  const std::string far = hop.empty() ? "b" : c.pick(std::vector<std::string>{"b", "c"});
  switch (c.below(3)) {
    case 0:
      return text + " RETURN DISTINCT " + far + ".i AS i";
    case 1:
      return text + " RETURN count(DISTINCT " + far + ") AS n";
    default:
      return text + " WITH a, collect(DISTINCT " + far +
             ".i) AS l UNWIND l AS x RETURN a.i AS a, x";
  }
}

// `text` as planned, against its plan unmarked (every path walked), on small graphs with cycles.
TEST(DistinctEndsDifferential, EachNodeOnceWithTestsAndHopsAfterGivesTheValuesOfEveryPath) {
  Choices c(0x70de'0ce5);
  Tally tally;
  int marked = 0;
  int statements = 0;
  for (int g = 0; g < 30; ++g) {
    auto db = Database::open_memory();
    ASSERT_TRUE(db) << db.error().to_string();
    const int nodes = 3 + static_cast<int>(c.below(9));
    write_graph(**db, c, nodes, nodes + static_cast<int>(c.below(6)));
    for (int s = 0; s < 30; ++s) {
      const std::string text = tested_or_followed(c, nodes, kRanges, {":T", ":T", ":U", ""}, "");
      auto planned = plan_of(**db, text);
      ASSERT_TRUE(planned) << text << ": " << planned.error().to_string();
      PlanOp reference = *planned;
      marked += unmark(reference);
      ++statements;
      compare(**db, Statement{text, ""}, *planned, reference, tally);
    }
  }
  EXPECT_EQ(tally.mismatches, 0);
  EXPECT_GT(marked, statements / 3) << marked << " of " << statements << " marked";
  EXPECT_LT(tally.unchecked, tally.compared / 20)
      << tally.unchecked << " of " << tally.compared << " unchecked";
  std::printf("%d compared, %d marked, %d unchecked\n", tally.compared, marked, tally.unchecked);
}

// On chains past the filled-in bound, created in shuffled orders, with relationships of a third
// type off the chain, against the same statement with the depth limit written as the upper bound.
// A walk that lists its paths is cut there, and not compared.
TEST(DistinctEndsDifferential, EachNodeOnceWithTestsAndHopsAfterReachesPastTheFilledInBound) {
  Choices c(0x70de'b0d5);
  Tally tally;
  int marked = 0;
  int past = 0;  // marked statements whose every-path walk the filled-in bound cuts
  for (int g = 0; g < 20; ++g) {
    auto db = Database::open_memory();
    ASSERT_TRUE(db) << db.error().to_string();
    const int nodes = 52 + static_cast<int>(c.below(5));
    write_graph(**db, c, nodes, static_cast<int>(c.below(4)), true);
    ASSERT_TRUE(tessaryn::testing::execute(
        **db, "MATCH (n) WHERE n.i % 4 = 1 CREATE (n)-[:V]->(:C {i: 100 + n.i})"));
    ASSERT_TRUE(tessaryn::testing::execute(
        **db, "MATCH (n), (m) WHERE m.i = n.i + 7 AND n.i % 5 = 0 CREATE (m)-[:V]->(n)"));
    for (int s = 0; s < 25; ++s) {
      const std::string text = tested_or_followed(c, nodes, kUnbounded, {":T|U", ":T|U", ":T"},
                                                  c.chance(50) ? "(a {i: 0})" : "");
      auto planned = plan_of(**db, text);
      ASSERT_TRUE(planned) << text << ": " << planned.error().to_string();
      const std::string reference = bounded(text, 64);
      auto reference_plan = plan_of(**db, reference);
      ASSERT_TRUE(reference_plan) << reference << ": " << reference_plan.error().to_string();
      unmark(*reference_plan);
      PlanOp every_path = *planned;
      if (!unmark(every_path)) continue;
      ++marked;
      past += answer(run(**db, every_path, true, 20'000)).find("filled-in") != std::string::npos;
      compare(**db, Statement{text, ""}, *planned, *reference_plan, tally);
    }
  }
  EXPECT_EQ(tally.mismatches, 0);
  // About a third of the statements visit each node once, one in ten of those past the bound.
  EXPECT_GT(marked, 20 * 25 / 4) << marked << " marked";
  EXPECT_GT(past, 20) << past << " of " << marked << " marked past the bound";
  EXPECT_LT(tally.unchecked, tally.compared / 10)
      << tally.unchecked << " of " << tally.compared << " unchecked";
  std::printf("%d compared, %d marked, %d past the bound, %d unchecked\n", tally.compared, marked,
              past, tally.unchecked);
}

// Tests that raise on some elements (the text 'x' where a number is subtracted from), on graphs
// whose walks meet them on dead ends, on paths shorter than the lower bound and at ends that fail
// their tests. Beside the raw test after the walk, two forms that never raise: the element that
// raises taken to fail (the rows a walk that tests as it goes keeps) and taken to pass (with
// those rows, the rows the walk keeps that meet an error). The moved test must give the rows of
// the first, or fail with the error the raw test after the walk fails with, and fail exactly
// where the second has more rows than the first.
TEST(WalkTestsDifferential, ATestRaisesOnlyForTheRowsTheWalkKeeps) {
  static const std::vector<std::string> ranges{"*",     "*0..",  "*1..3", "*0..2",
                                               "*2..3", "*2..2", "*3..4", "*3.."};
  static const std::vector<std::string> types{"", ":T", ":T|U"};
  static const std::vector<std::string> arrows{"-[%]->", "<-[%]-", "-[%]-"};
  static const std::vector<std::string> ends{"(b)", "(b:B)", "(b {k: 1})", "(b)"};
  Choices c(0x5e7f'e44a);
  Tally tally;
  int raised = 0, wrongly = 0, kept_quiet = 0;
  for (int g = 0; g < 40; ++g) {
    auto db = Database::open_memory();
    ASSERT_TRUE(db) << db.error().to_string();
    const int nodes = 3 + static_cast<int>(c.below(9));
    write_graph(**db, c, nodes, nodes + static_cast<int>(c.below(6)), false, true);
    for (int s = 0; s < 30; ++s) {
      std::string arrow = c.pick(arrows);
      arrow.replace(arrow.find('%'), 1, "r" + c.pick(types) + c.pick(ranges));
      // Each quantifier in three forms: raw, the raising element failing, and passing.
      std::string raw, failing, passing;
      const int quantifiers = c.chance(30) ? 2 : 1;
      for (int q = 0; q < quantifiers; ++q) {
        const int list = static_cast<int>(c.below(3));
        const bool nodes_list = list == 2;
        const std::string x = nodes_list ? "n" : "x";
        static const std::vector<std::string> lists{"r", "relationships(p)", "nodes(p)"};
        const bool all = c.chance(50);
        const bool raises = c.chance(60);
        const std::string test = raises ? (nodes_list ? "n.k - 1 >= 0" : "x.w - 1 >= 0")
                                        : element_test(c, nodes_list, x, nodes);
        const std::string bad = nodes_list ? "n.k = 'x'" : "x.w = 'x'";
        const std::string head = std::string(all ? "all(" : "none(") + x + " IN " +
                                 lists[static_cast<std::size_t>(list)] + " WHERE ";
        // Under none() an element fails where its test is true.
        const std::string fails = all ? "false" : "true";
        const std::string passes = all ? "true" : "false";
        const std::string sep = q == 0 ? "" : " AND ";
        raw += sep + head + test + ")";
        auto guarded = [&](const std::string& then) {
          return raises ? "CASE WHEN " + bad + " THEN " + then + " ELSE " + test + " END" : test;
        };
        failing += sep + head + guarded(fails) + ")";
        passing += sep + head + guarded(passes) + ")";
      }
      std::string end_test;
      if (c.chance(30)) end_test = " AND b.i >= 1";
      // After WITH the walk runs for each row, which the end test may read.
      const bool after_with = c.chance(30);
      if (after_with && c.chance(50)) end_test += " AND b.i >= one";
      const std::string match = std::string(after_with ? "WITH 1 AS one " : "") +
                                "MATCH p = " + start(c, nodes) + arrow + c.pick(ends) + " WHERE ";
      const std::string tail = " RETURN a.i AS a, b.i AS b, length(p) AS n";
      const std::string text = match + raw + end_test + tail;
      auto planned = plan_of(**db, text);
      ASSERT_TRUE(planned) << text << ": " << planned.error().to_string();
      ASSERT_TRUE(tests_during_walk(*planned)) << text;
      std::string references[3];
      const std::string forms[3]{raw, failing, passing};
      for (int f = 0; f < 3; ++f) {
        auto after = plan_of(**db, match + "(" + forms[f] + end_test + ") OR false" + tail);
        ASSERT_TRUE(after) << forms[f] << ": " << after.error().to_string();
        ASSERT_FALSE(tests_during_walk(*after)) << forms[f];
        references[f] = answer(run(**db, *after, true, 20'000));
      }
      if (is_work_error(references[1]) || is_work_error(references[2])) {
        ++tally.unchecked;
        continue;
      }
      ASSERT_FALSE(references[1].starts_with("error")) << text << ": " << references[1];
      // The rows of the passing form are those of the failing form and more.
      const bool must_raise = references[2] != references[1];
      for (const bool row_executor : {false, true}) {
        const std::string got = answer(run(**db, *planned, row_executor, 20'000));
        ++tally.compared;
        if (is_work_error(got)) {
          ++tally.unchecked;
          continue;
        }
        const bool failed = got.starts_with("error");
        raised += failed ? 1 : 0;
        if (failed && !must_raise) ++wrongly;
        if (!failed && must_raise) ++kept_quiet;
        const std::string& expected = failed ? references[0] : references[1];
        if (got == expected && failed == must_raise) continue;
        if (++tally.mismatches <= 10) {
          ADD_FAILURE() << text << (row_executor ? " (row executor)" : " (slot pipeline)")
                        << "\nduring the walk: " << got << "\nafter the walk: " << references[0]
                        << "\nraising elements failing: " << references[1]
                        << "\nraising elements passing: " << references[2];
        }
      }
    }
  }
  EXPECT_EQ(tally.mismatches, 0);
  EXPECT_EQ(wrongly, 0);
  EXPECT_EQ(kept_quiet, 0);
  EXPECT_GT(raised, tally.compared / 20);
  EXPECT_LT(tally.unchecked, tally.compared / 10)
      << tally.unchecked << " of " << tally.compared << " unchecked";
  std::printf("%d compared, %d raised, %d raised for no kept row, %d kept quiet, %d unchecked\n",
              tally.compared, raised, wrongly, kept_quiet, tally.unchecked);
}

}  // namespace
}  // namespace tessaryn::cypher
