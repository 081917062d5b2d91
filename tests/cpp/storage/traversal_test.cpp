#include "storage/traversal.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <tuple>
#include <utility>

#include "seeded_choices.h"
#include "storage/adjacency.h"
#include "storage/adjacency_changes.h"
#include "storage/edge.h"
#include "storage/graph_db.h"
#include "storage/kv.h"

namespace tessaryn {
namespace {

using Ids = std::vector<NodeId>;

Ids ids(std::initializer_list<std::uint64_t> values) {
  Ids out;
  for (auto v : values) out.push_back(NodeId(v));
  return out;
}

// A path as text: "1-T#0->2" per step (src, type, seq, dst), joined by " ".
std::string describe(const VarLengthPath& p) {
  std::string s = fmt::format("{}:", p.end_node.value);
  for (const auto& st : p.steps) {
    s += fmt::format(" {}-{}#{}->{}@{}", st.src.value, st.edge_type, st.seq, st.dst.value,
                     st.node.value);
  }
  return s;
}

class TraversalTest : public testing::GraphDbTest {
 protected:
  void edge(std::uint64_t s, std::uint64_t d, std::string_view type = "T", PropertyMap props = {}) {
    auto r = create_edge(conn(), NodeId(s), NodeId(d), type, props);
    ASSERT_TRUE(r) << r.error().to_string();
  }
  void seq_to(std::uint64_t seq) {
    testing::set_metadata(conn(), "next_edge_seq", testing::be8(seq));
  }

  std::vector<std::string> expand(std::uint64_t start, Direction dir, std::uint32_t min_hops,
                                  std::uint32_t max_hops, std::vector<std::string> types = {"T"},
                                  PropertyMap filter = {},
                                  std::optional<std::uint64_t> limit = std::nullopt,
                                  std::uint64_t work = 0) {
    auto r = expand_var_length(conn(), NodeId(start), types, dir, min_hops, max_hops, filter, limit,
                               work);
    EXPECT_TRUE(r) << r.error().to_string();
    std::vector<std::string> out;
    if (r) {
      for (const auto& p : *r) out.push_back(describe(p));
    }
    return out;
  }
  using Lines = std::vector<std::string>;
};

TEST_F(TraversalTest, ZeroHops) {
  EXPECT_EQ(expand(1, Direction::Outgoing, 0, 0), Lines{"1:"});
  EXPECT_EQ(expand(1, Direction::Outgoing, 1, 0), Lines{});
  edge(1, 2);
  EXPECT_EQ(expand(1, Direction::Outgoing, 0, 1), (Lines{"1:", "2: 1-T#0->2@2"}));
  // With a row limit of 0 or 1 only the empty path comes back, without reading the graph.
  EXPECT_EQ(expand(1, Direction::Outgoing, 0, 1, {"T"}, {}, 1), Lines{"1:"});
  EXPECT_EQ(expand(1, Direction::Outgoing, 0, 1, {"T"}, {}, 0), Lines{"1:"});
}

TEST_F(TraversalTest, ParallelEdgesAreSeparatePaths) {
  seq_to(4);
  edge(1, 2);
  seq_to(9);
  edge(1, 2);
  EXPECT_EQ(expand(1, Direction::Outgoing, 1, 1), (Lines{"2: 1-T#4->2@2", "2: 1-T#9->2@2"}));
  EXPECT_EQ(expand(2, Direction::Incoming, 1, 1), (Lines{"1: 1-T#4->2@1", "1: 1-T#9->2@1"}));
  // Undirected: out over one parallel edge and back over the other, never the same edge twice.
  EXPECT_EQ(expand(1, Direction::Undirected, 2, 2),
            (Lines{"1: 1-T#9->2@2 1-T#4->2@1", "1: 1-T#4->2@2 1-T#9->2@1"}));
}

TEST_F(TraversalTest, UndirectedCycleAndSelfLoop) {
  edge(1, 2);  // seq 0
  edge(2, 1);  // seq 1
  auto paths = expand(1, Direction::Undirected, 1, 3);
  EXPECT_EQ(paths, (Lines{"2: 1-T#0->2@2", "2: 2-T#1->1@2", "1: 2-T#1->1@2 1-T#0->2@1",
                          "1: 1-T#0->2@2 2-T#1->1@1"}));
  edge(5, 5);  // seq 2
  EXPECT_EQ(expand(5, Direction::Undirected, 1, 2), Lines{"5: 5-T#2->5@5"});
}

TEST_F(TraversalTest, TypesFromAdjacencyWhenNoneGiven) {
  edge(1, 2, "B");
  edge(1, 3, "A");
  edge(4, 1, "C");
  EXPECT_EQ(expand(1, Direction::Undirected, 1, 1, {}),
            (Lines{"3: 1-A#1->3@3", "2: 1-B#0->2@2", "4: 4-C#2->1@4"}));
}

TEST_F(TraversalTest, BareAdjacencyEntryIsSeqZero) {
  ASSERT_TRUE(kv_put(conn(), "adj_out", adjacency_key(NodeId(1), "T"), encode_id_set(ids({2}))));
  ASSERT_TRUE(kv_put(conn(), "adj_in", adjacency_key(NodeId(2), "T"), encode_id_set(ids({1}))));
  EXPECT_EQ(expand(1, Direction::Outgoing, 1, 1), Lines{"2: 1-T#0->2@2"});
  EXPECT_EQ(expand(2, Direction::Undirected, 1, 1), Lines{"1: 1-T#0->2@1"});
  EXPECT_EQ(expand(1, Direction::Outgoing, 1, 1, {"T"}, {{"w", Value(1)}}), Lines{});
}

// The outgoing edges of one node are read together, every type at once: the edges of a type are
// told from those of a type it begins (T, TT), parallel edges and bare adjacency entries keep
// their places among the neighbours.
TEST_F(TraversalTest, OutgoingEdgesOfSeveralTypesAtOneNode) {
  edge(1, 2, "TT");                    // 0
  edge(1, 2, "T", {{"w", Value(1)}});  // 1
  edge(1, 2, "S");                     // 2
  edge(1, 2, "T");                     // 3
  edge(1, 4, "T", {{"w", Value(1)}});  // 4
  edge(2, 1, "T");                     // 5
  edge(0, 1, "T");                     // 6: the source just below, with its own rows
  ASSERT_TRUE(kv_put(conn(), "adj_out", adjacency_key(NodeId(1), "T"),
                     encode_id_set(ids({2, 3, 4}))));  // 3: a bare entry
  struct Case {
    std::vector<std::string> types;
    PropertyMap filter;
    std::uint32_t max_hops;
    Lines paths;
  };
  const Case cases[] = {
      {{"T"}, {}, 1, {"2: 1-T#1->2@2", "2: 1-T#3->2@2", "3: 1-T#0->3@3", "4: 1-T#4->4@4"}},
      {{"TT"}, {}, 1, {"2: 1-TT#0->2@2"}},
      {{"S", "T"}, {{"w", Value(1)}}, 1, {"2: 1-T#1->2@2", "4: 1-T#4->4@4"}},
      {{"T"},
       {},
       2,
       {"2: 1-T#1->2@2", "2: 1-T#3->2@2", "3: 1-T#0->3@3", "4: 1-T#4->4@4",
        "1: 1-T#3->2@2 2-T#5->1@1", "1: 1-T#1->2@2 2-T#5->1@1"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expand(1, Direction::Outgoing, 1, c.max_hops, c.types, c.filter), c.paths)
        << fmt::format("{}", fmt::join(c.types, ","));
    // The count reads a node's edges of a type in one statement, and its last hop whole.
    auto counted = count_var_length_paths(conn(), NodeId(1), c.types, Direction::Outgoing, 1,
                                          c.max_hops, c.filter, 0, std::nullopt, nullptr);
    ASSERT_TRUE(counted) << counted.error().to_string();
    EXPECT_EQ(*counted, c.paths.size()) << fmt::format("{}", fmt::join(c.types, ","));
  }
}

// An adjacency set that is not a blob fails the count as the set's reads report it: the first
// and middle hops read it as the walk does, the last hop with the stored edge keys.
TEST_F(TraversalTest, CountReportsAnUnreadableAdjacencySet) {
  edge(1, 2);
  edge(2, 3);
  exec("UPDATE adj_out SET value = 7 WHERE key = x'000000000000000254'");
  struct Case {
    std::uint64_t start;
    std::uint32_t max_hops;  // node 2 read by the first, last or a middle hop
    const char* message;
  };
  const Case cases[] = {
      {2, 1, "Invalid column type Integer at index: 0, name: value (expected Blob)"},
      {1, 2, "Invalid column type Integer at index: 1, name: value (expected Blob)"},
      {1, 3, "Invalid column type Integer at index: 0, name: value (expected Blob)"},
  };
  for (const Case& c : cases) {
    auto counted = count_var_length_paths(conn(), NodeId(c.start), {"T"}, Direction::Outgoing, 1,
                                          c.max_hops, {}, 0, std::nullopt, nullptr);
    ASSERT_FALSE(counted) << c.max_hops;
    EXPECT_NE(counted.error().to_string().find(c.message), std::string::npos)
        << c.max_hops << ": " << counted.error().to_string();
  }
}

// The count of paths walks what the path walk walks: the same paths counted, ending at a given
// node or anywhere, without those over a refused step, and the same budget error at the same
// budgets.
TEST_F(TraversalTest, CountedPathsAreThoseTheWalkGives) {
  std::uint64_t state = 3;
  auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
  };
  for (int e = 0; e < 40; ++e) {
    const std::uint64_t a = next() % 8;
    const std::uint64_t b = next() % 5 == 0 ? a : next() % 8;
    edge(a, b, e % 3 == 0 ? "U" : "T", {{"w", Value(static_cast<std::int64_t>(e % 2))}});
  }
  auto no_step = [](const VarLengthStep&) { return false; };
  auto odd_seq = [](const VarLengthStep& s) { return s.seq % 2 == 1; };
  for (Direction dir : {Direction::Outgoing, Direction::Incoming, Direction::Undirected}) {
    for (const auto& types : {std::vector<std::string>{"T"}, std::vector<std::string>{}}) {
      for (const PropertyMap& filter : {PropertyMap(), PropertyMap{{"w", Value(1)}}}) {
        auto paths =
            expand_var_length(conn(), NodeId(1), types, dir, 0, 3, filter, std::nullopt, 0);
        ASSERT_TRUE(paths) << paths.error().to_string();
        const std::string context =
            fmt::format("{} {} {}", static_cast<int>(dir), types.size(), filter.size());
        std::uint64_t to_two = 0, without_odd = 0;
        for (const VarLengthPath& p : *paths) {
          to_two += p.end_node == NodeId(2);
          without_odd += std::none_of(p.steps.begin(), p.steps.end(),
                                      [](const VarLengthStep& s) { return s.seq % 2 == 1; });
        }
        auto count = [&](std::uint64_t work, std::optional<NodeId> end, const StepTest* refuse) {
          return count_var_length_paths(conn(), NodeId(1), types, dir, 0, 3, filter, work, end,
                                        refuse);
        };
        // A walk told that nothing is refused counts its last hops whole.
        const StepTest none(no_step);
        const StepTest odd(odd_seq);
        for (const StepTest* refuse : {&none, static_cast<const StepTest*>(nullptr)}) {
          const std::string which = refuse == nullptr ? " (none refused)" : "";
          EXPECT_EQ(count(0, std::nullopt, refuse), paths->size()) << context << which;
          EXPECT_EQ(count(0, NodeId(2), refuse), to_two) << context << which;
          for (std::uint64_t work = 1; work < 200; work += 7) {
            auto walked =
                expand_var_length(conn(), NodeId(1), types, dir, 0, 3, filter, std::nullopt, work);
            EXPECT_EQ(count(work, std::nullopt, refuse).has_value(), walked.has_value())
                << context << which << " work " << work;
          }
        }
        EXPECT_EQ(count(0, std::nullopt, &odd), without_odd) << context;
      }
    }
  }
}

// The last hops out of a frame's nodes, read together, count what the walk gives on generated
// graphs: parallel edges, self-loops, a type that begins another (T, TT), adjacency links without
// stored edges (one edge each), stored edges without a link (none) and a set whose ids do not
// ascend.
TEST_F(TraversalTest, LastHopsReadTogetherCountThePathsOfTheWalk) {
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    exec("DELETE FROM adj_out; DELETE FROM adj_in; DELETE FROM edge_props");
    std::uint64_t state = seed;
    auto next = [&state](std::uint64_t n) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      return (state >> 33) % n;
    };
    constexpr std::uint64_t kNodes = 10;
    // Rewrites the T link a -> b in a's adjacency set: added or removed.
    auto link = [&](std::uint64_t a, std::uint64_t b, bool add) {
      auto targets = get_neighbors(conn(), NodeId(a), "T", Direction::Outgoing);
      ASSERT_TRUE(targets) << targets.error().to_string();
      if (add) {
        insert_sorted_id(*targets, NodeId(b));
      } else {
        remove_sorted_id(*targets, NodeId(b));
      }
      ASSERT_TRUE(
          kv_put(conn(), "adj_out", adjacency_key(NodeId(a), "T"), encode_id_set(*targets)));
    };
    std::uint64_t a = 0, b = 0;
    for (int e = 0; e < 45; ++e) {
      if (e == 0 || next(4) != 0) {  // else a parallel edge
        a = next(kNodes);
        b = next(6) == 0 ? a : next(kNodes);
      }
      edge(a, b, next(3) == 0 ? "TT" : "T");
    }
    for (int i = 0; i < 4; ++i) link(next(kNodes), next(kNodes), true);
    for (int i = 0; i < 3; ++i) link(next(kNodes), next(kNodes), false);
    // One set whose second difference folds past 64 bits: its ids come 7, then 2.
    Bytes folded{7, 0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
    ASSERT_TRUE(kv_put(conn(), "adj_out", adjacency_key(NodeId(next(kNodes)), "T"), folded));
    for (const auto& types : {std::vector<std::string>{"T"}, std::vector<std::string>{"T", "TT"}}) {
      for (const auto& [min_hops, max_hops] : {std::pair{1u, 2u}, {0u, 3u}, {2u, 3u}, {3u, 3u}}) {
        for (std::uint64_t start = 0; start < kNodes; ++start) {
          auto paths = expand_var_length(conn(), NodeId(start), types, Direction::Outgoing,
                                         min_hops, max_hops, {}, std::nullopt, 0);
          ASSERT_TRUE(paths) << paths.error().to_string();
          auto counted = count_var_length_paths(conn(), NodeId(start), types, Direction::Outgoing,
                                                min_hops, max_hops, {}, 0, std::nullopt, nullptr);
          ASSERT_TRUE(counted) << counted.error().to_string();
          EXPECT_EQ(*counted, paths->size()) << fmt::format("seed {} types {} hops {}..{} from {}",
                                                            seed, types, min_hops, max_hops, start);
        }
      }
    }
  }
}

// The last hops of a frame's nodes are read by one statement, not one per node; a node whose
// adjacency set is not a blob still fails the count only where the walk reaches it: a budget
// spent before then is reported instead.
TEST_F(TraversalTest, LastHopsOfAFrameAreReadInOneStatement) {
  for (std::uint64_t m : {2, 3, 4, 5}) {
    edge(1, m);
    edge(m, 6);
    edge(m, 7);
  }
  edge(6, 1);
  edge(7, 1);
  std::uint64_t statements = 0;
  sqlite3_trace_v2(
      conn().raw(), SQLITE_TRACE_STMT,
      [](unsigned, void* counter, void*, void*) {
        ++*static_cast<std::uint64_t*>(counter);
        return 0;
      },
      &statements);
  struct Case {
    std::uint32_t max_hops;
    std::uint64_t paths;
    std::uint64_t statements;  // frames read one by one, and one for each frame's last hops
  };
  const Case cases[] = {{2, 12, 2}, {3, 20, 9}};
  for (const Case& c : cases) {
    statements = 0;
    auto counted = count_var_length_paths(conn(), NodeId(1), {"T"}, Direction::Outgoing, 1,
                                          c.max_hops, {}, 0, std::nullopt, nullptr);
    ASSERT_TRUE(counted) << counted.error().to_string();
    EXPECT_EQ(*counted, c.paths) << c.max_hops;
    EXPECT_EQ(statements, c.statements) << c.max_hops;
  }
  sqlite3_trace_v2(conn().raw(), 0, nullptr, nullptr);

  // Node 3 unreadable: its hop costs one unit after the three of node 2 and its two edges.
  exec("UPDATE adj_out SET value = 7 WHERE key = x'000000000000000354'");
  for (std::uint64_t budget = 0; budget < 8; ++budget) {
    auto counted = count_var_length_paths(conn(), NodeId(1), {"T"}, Direction::Outgoing, 1, 2, {},
                                          budget, std::nullopt, nullptr);
    ASSERT_FALSE(counted) << budget;
    if (budget >= 1 && budget <= 3) {
      EXPECT_EQ(counted.error(), traversal_work_exceeded(budget)) << budget;
    } else {
      EXPECT_NE(counted.error().to_string().find("Invalid column type Integer at index: 1"),
                std::string::npos)
          << budget << ": " << counted.error().to_string();
    }
  }
}

TEST_F(TraversalTest, PropertyFilterUsesStructuralEquality) {
  edge(1, 2, "T", {{"w", Value(1.0)}});
  edge(1, 3, "T", {{"w", Value(1)}, {"x", Value("y")}});
  EXPECT_EQ(expand(1, Direction::Outgoing, 1, 1, {"T"}, {{"w", Value(1)}}), Lines{"3: 1-T#1->3@3"});
}

TEST_F(TraversalTest, DeeperResultsComeFromTheLastCandidateFirst) {
  edge(1, 2);  // 0
  edge(1, 3);  // 1
  edge(2, 4);  // 2
  edge(3, 5);  // 3
  EXPECT_EQ(expand(1, Direction::Outgoing, 1, 2),
            (Lines{"2: 1-T#0->2@2", "3: 1-T#1->3@3", "5: 1-T#1->3@3 3-T#3->5@5",
                   "4: 1-T#0->2@2 2-T#2->4@4"}));
  EXPECT_EQ(expand(1, Direction::Outgoing, 1, 2, {"T"}, {}, 3).size(), 3u);
}

TEST_F(TraversalTest, WorkBudget) {
  for (std::uint64_t d : {2, 3, 4, 5}) edge(1, d);
  for (std::uint64_t budget : {0, 4}) {
    EXPECT_EQ(expand(1, Direction::Outgoing, 1, 1, {"T"}, {}, std::nullopt, budget).size(), 4u);
  }
  auto r =
      expand_var_length(conn(), NodeId(1), {"T"}, Direction::Outgoing, 1, 1, {}, std::nullopt, 3);
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error().to_string(),
      "variable-length traversal work from one start node (4 relationships examined) "
      "exceeds maximum of 3 relationships examined\n"
      "  hint: bound the hops (for example -[*1..5]->), name the relationship types, add "
      "property predicates on the relationships, or LIMIT the result; a walk read only for its "
      "distinct end nodes or for existence, with tests that cannot fail, visits each node once");
  EXPECT_EQ(r.error(), traversal_work_exceeded(3));
}

// A path past the bound that repeats no node, found by visiting each node once, means that the
// walk listing its paths under that filled-in bound is cut: a seeded differential over small
// graphs with parallel relationships and self-loops, in every direction, with a relationship
// refused, and the search's allowance spent part way.
TEST_F(TraversalTest, APathPastTheBoundMeansTheWalkIsCut) {
  std::uint64_t state = 11;
  auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
  };
  const std::vector<std::string> types{"T"};
  const PropertyMap no_filter;  // the walks borrow it
  auto odd_seq = [](const VarLengthStep& s) { return s.seq % 2 == 1; };
  const StepTest odd(odd_seq);
  int found = 0;
  for (std::uint64_t graph = 0; graph < 60; ++graph) {
    // Nodes 100 * graph + 0..7, each graph apart from the others.
    const std::uint64_t base = 100 * (graph + 1);
    const std::uint64_t relationships = 4 + next() % 10;
    for (std::uint64_t e = 0; e < relationships; ++e) {
      const std::uint64_t a = base + next() % 8;
      edge(a, next() % 6 == 0 ? a : base + next() % 8);
    }
    for (Direction dir : {Direction::Outgoing, Direction::Incoming, Direction::Undirected}) {
      for (std::uint32_t bound = 1; bound <= 4; ++bound) {
        for (const StepTest* refused : {static_cast<const StepTest*>(nullptr), &odd}) {
          const std::string context =
              fmt::format("graph {} direction {} bound {} refused {}", graph, static_cast<int>(dir),
                          bound, refused != nullptr);
          std::uint64_t allowance = UINT64_MAX;
          auto past = reaches_past(conn(), NodeId(base), types, dir, bound, {}, refused, nullptr,
                                   allowance);
          ASSERT_TRUE(past) << past.error().to_string();
          VarLengthWalk walk(conn(), NodeId(base), types, dir, 1, bound, no_filter, 0, true,
                             refused, nullptr, CutRule::Kept);
          while (true) {
            auto path = walk.next();
            ASSERT_TRUE(path) << path.error().to_string();
            if (!*path) break;
          }
          if (*past) {
            EXPECT_TRUE(walk.cut()) << context;
            ++found;
            // With too little allowance the search knows nothing.
            std::uint64_t little = 1;
            auto short_of_work =
                reaches_past(conn(), NodeId(base), types, dir, bound, {}, refused, nullptr, little);
            ASSERT_TRUE(short_of_work);
            EXPECT_FALSE(*short_of_work) << context;
            EXPECT_EQ(little, 0u) << context;
          }
        }
      }
    }
  }
  EXPECT_GT(found, 100);
  // The converse does not hold: over two relationships between two nodes an undirected path
  // goes there and back, past a bound of one, and no path that repeats no node does.
  edge(1, 2);
  edge(1, 2);
  std::uint64_t allowance = UINT64_MAX;
  EXPECT_FALSE(*reaches_past(conn(), NodeId(1), types, Direction::Undirected, 1, {}, nullptr,
                             nullptr, allowance));
  VarLengthWalk walk(conn(), NodeId(1), types, Direction::Undirected, 1, 1, no_filter, 0, true,
                     nullptr, nullptr, CutRule::Kept);
  while (walk.next()->has_value()) {
  }
  EXPECT_TRUE(walk.cut());
}

// Where the relationships reachable from the start form no cycle, the search finds a path past
// the bound whenever one exists, though a shorter way (a relationship that skips ahead, created
// before or after the long way) reaches the path's nodes first; each node is searched on from at
// most `bound` times. A seeded differential against the longest path of random graphs whose
// relationships all lead one way, searched both ways.
TEST_F(TraversalTest, ASearchWhereNoCycleIsReachedFindsEveryCut) {
  testing::Choices choices(29);
  auto next = [&choices] { return choices.next(); };
  const std::vector<std::string> types{"T"};
  int cut = 0;
  int uncut = 0;
  for (std::uint64_t graph = 0; graph < 40; ++graph) {
    // Nodes base + 0 .. n - 1; every relationship leads from a lower one to a higher one.
    const std::uint64_t base = 1000 * (graph + 1);
    const std::uint64_t n = 6 + next() % 60;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> edges;
    for (std::uint64_t i = 0; i + 1 < n; ++i) {
      if (next() % 8 != 0) edges.emplace_back(i, i + 1);
      if (next() % 4 == 0) edges.emplace_back(i, i + 1);  // parallel
    }
    for (std::uint64_t k = next() % 8; k > 0; --k) {
      const std::uint64_t a = next() % (n - 1);
      edges.emplace_back(a, a + 1 + next() % (n - 1 - a));
    }
    // Created in a random order: the search meets the ways on in that order.
    for (std::size_t i = edges.size(); i > 1; --i) std::swap(edges[i - 1], edges[next() % i]);
    for (const auto& [a, b] : edges) edge(base + a, base + b);
    // The most relationships of a path from node 0, and of a path to node n - 1.
    std::vector<std::int64_t> from(n, -1);
    std::vector<std::int64_t> to(n, -1);
    from[0] = 0;
    to[n - 1] = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
      for (const auto& [a, b] : edges) {
        if (a == i && from[a] >= 0) from[b] = std::max(from[b], from[a] + 1);
        const std::uint64_t j = n - 1 - i;
        if (b == j && to[b] >= 0) to[a] = std::max(to[a], to[b] + 1);
      }
    }
    const std::int64_t out_longest = *std::max_element(from.begin(), from.end());
    const std::int64_t in_longest = *std::max_element(to.begin(), to.end());
    for (const auto& [dir, start, longest] :
         {std::tuple{Direction::Outgoing, base, out_longest},
          std::tuple{Direction::Incoming, base + n - 1, in_longest}}) {
      for (std::int64_t bound = std::max<std::int64_t>(1, longest - 2); bound <= longest + 1;
           ++bound) {
        std::uint64_t allowance = UINT64_MAX;
        auto past =
            reaches_past(conn(), NodeId(start), types, dir, static_cast<std::uint32_t>(bound), {},
                         nullptr, nullptr, allowance);
        ASSERT_TRUE(past) << past.error().to_string();
        EXPECT_EQ(*past, longest > bound)
            << fmt::format("graph {} direction {} bound {} longest {} edges {}", graph,
                           static_cast<int>(dir), bound, longest, edges);
        EXPECT_LE(UINT64_MAX - allowance, static_cast<std::uint64_t>(bound + 1) * edges.size());
        (*past ? cut : uncut)++;
      }
    }
  }
  EXPECT_GT(cut, 40);
  EXPECT_GT(uncut, 40);
}

TEST_F(TraversalTest, ShortestPaths) {
  const std::uint64_t s = 1, a = 2, b = 3, t = 4;
  edge(s, a);
  edge(s, b);
  edge(a, t);
  edge(b, t);
  auto one = [&](std::uint64_t from, std::uint64_t to, std::uint32_t max_hops) {
    return *shortest_path(conn(), NodeId(from), NodeId(to), "T", Direction::Outgoing, max_hops);
  };
  auto all = [&](std::uint64_t from, std::uint64_t to, std::uint32_t max_hops) {
    return *all_shortest_paths(conn(), NodeId(from), NodeId(to), "T", Direction::Outgoing,
                               max_hops);
  };
  EXPECT_EQ(one(s, t, 5), ids({s, a, t}));
  EXPECT_EQ(all(s, t, 5), (std::vector<Ids>{ids({s, b, t}), ids({s, a, t})}));
  EXPECT_EQ(one(s, t, 1), std::nullopt);
  EXPECT_EQ(all(s, t, 1), std::vector<Ids>{});
  EXPECT_EQ(one(s, s, 0), ids({s}));
  EXPECT_EQ(all(s, s, 0), std::vector<Ids>{ids({s})});
  EXPECT_EQ(one(s, a, 0), std::nullopt);
  EXPECT_EQ(all(s, a, 0), std::vector<Ids>{});
  // A longer way to t through nodes found after it is never returned.
  edge(a, 5);
  edge(5, t);
  EXPECT_EQ(all(s, t, 5), (std::vector<Ids>{ids({s, b, t}), ids({s, a, t})}));
  // The empty type finds nothing.
  EXPECT_EQ(*shortest_path(conn(), NodeId(s), NodeId(t), "", Direction::Outgoing, 5), std::nullopt);
}

TEST_F(TraversalTest, ShortestPathsOverEveryType) {
  const std::uint64_t s = 1, a = 2, b = 3, t = 4;
  edge(s, a, "B");
  edge(s, b, "A");
  edge(a, t, "A");
  edge(b, t, "Z");
  auto one = [&](std::uint64_t from, std::uint64_t to, Direction dir) {
    return *shortest_path_all_types(conn(), NodeId(from), NodeId(to), dir, 5);
  };
  auto all = [&](std::uint64_t from, std::uint64_t to, Direction dir) {
    return *all_shortest_paths_all_types(conn(), NodeId(from), NodeId(to), dir, 5);
  };
  // Types in adjacency order: s reaches b (A) before a (B).
  EXPECT_EQ(one(s, t, Direction::Outgoing), ids({s, b, t}));
  EXPECT_EQ(all(s, t, Direction::Outgoing), (std::vector<Ids>{ids({s, a, t}), ids({s, b, t})}));
  EXPECT_EQ(one(t, s, Direction::Incoming), ids({t, a, s}));
  EXPECT_EQ(one(t, s, Direction::Outgoing), std::nullopt);
  EXPECT_EQ(one(s, s, Direction::Outgoing), ids({s}));
  // Undirected: a type met both ways at a node still offers its incoming-only neighbours.
  edge(5, s, "A");
  EXPECT_EQ(one(b, 5, Direction::Undirected), ids({b, s, 5}));
  // One type alone does not cross to another.
  EXPECT_EQ(*shortest_path(conn(), NodeId(s), NodeId(t), "A", Direction::Outgoing, 5),
            std::nullopt);
}

// One pass over the tables gives every edge of the types that the hops out of each node give:
// parallel edges, a self-loop, an edge back, an edge of another type, and an adjacency entry
// without a stored edge (one edge of seq 0).
TEST_F(TraversalTest, TypedEdgeScanGivesTheEdgesOfEveryHop) {
  edge(1, 2);
  edge(1, 2);
  edge(2, 1);
  edge(3, 3);
  edge(1, 2, "U");
  edge(4, 5);
  edge(5, 1, "U");
  exec(
      "DELETE FROM edge_props WHERE key IN (SELECT key FROM edge_props ORDER BY key DESC LIMIT 1 "
      "OFFSET 1)");  // the edge 4 -> 5
  for (const std::vector<std::string>& types :
       {std::vector<std::string>{"T"}, std::vector<std::string>{"T", "U"}}) {
    std::vector<std::string> scanned;
    auto read = scan_typed_edges(
        conn(), types, [&](NodeId src, NodeId dst, std::size_t type, std::uint64_t seq) {
          scanned.push_back(fmt::format("{}-{}#{}->{}", src.value, types[type], seq, dst.value));
          return true;
        });
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_TRUE(*read);
    std::vector<std::string> hops;
    for (std::uint64_t n = 1; n <= 5; ++n) {
      std::vector<HopCandidate> candidates;
      std::vector<std::string> types_read;
      std::vector<HopEdge> stored;
      ASSERT_TRUE(hop_candidates(conn(), NodeId(n), types, Direction::Outgoing, false, candidates,
                                 types_read, stored));
      for (const HopCandidate& c : candidates) {
        hops.push_back(
            fmt::format("{}-{}#{}->{}", c.edge.src.value, *c.type, c.edge.seq, c.edge.dst.value));
      }
    }
    std::sort(scanned.begin(), scanned.end());
    std::sort(hops.begin(), hops.end());
    EXPECT_EQ(scanned, hops) << fmt::format("{}", types);
    EXPECT_NE(std::find(hops.begin(), hops.end(), "4-T#0->5"), hops.end());
  }
}

// A hop reads the stored edges of a node's neighbours together, each way, and gives those that
// each neighbour's own read gives, in its order: parallel edges, a self-loop, edges both ways,
// types whose names share a prefix, an adjacency entry without a stored edge (the edge 4 -> 5),
// the largest id, which has no key range above it, and a damaged set that lists an id twice.
TEST_F(TraversalTest, AHopGivesEachNeighboursEdgesInEveryDirection) {
  constexpr std::uint64_t kLargest = UINT64_MAX;
  edge(1, 2, "T", {{"w", Value(std::int64_t{1})}});
  edge(1, 2);
  edge(2, 1, "T", {{"w", Value(std::int64_t{2})}});
  edge(3, 3);
  edge(3, 1, "TT");
  edge(1, 3);
  edge(4, 5);
  edge(5, 1);
  edge(kLargest, 1);
  edge(2, kLargest, "T", {{"w", Value(std::int64_t{3})}});
  exec(
      "DELETE FROM edge_props WHERE key IN (SELECT key FROM edge_props WHERE "
      "substr(key, 1, 8) = x'0000000000000004')");
  edge(6, 7);
  edge(6, 7);
  ASSERT_TRUE(
      kv_put(conn(), "adj_in", adjacency_key(NodeId(7), "T"), encode_id_set(ids({6, 6, 6}))));
  auto text = [](const std::string& type, const HopEdge& e) {
    const Value* w = e.properties.get("w");
    return fmt::format("{}-{}#{}->{} w={}", e.src.value, type, e.seq, e.dst.value,
                       w == nullptr ? -1 : w->as<std::int64_t>());
  };
  for (Direction direction : {Direction::Outgoing, Direction::Incoming, Direction::Undirected}) {
    for (std::uint64_t n : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{3}, std::uint64_t{4},
                            std::uint64_t{5}, std::uint64_t{7}, kLargest}) {
      for (const std::vector<std::string>& types :
           {std::vector<std::string>{"T"}, std::vector<std::string>{}}) {
        std::vector<HopCandidate> candidates;
        std::vector<std::string> types_read;
        std::vector<HopEdge> stored;
        ASSERT_TRUE(hop_candidates(conn(), NodeId(n), types, direction, true, candidates,
                                   types_read, stored));
        Lines hop;
        for (const HopCandidate& c : candidates) hop.push_back(text(*c.type, c.edge));
        Lines each;
        for (const std::string& type : types.empty() ? types_read : types) {
          auto neighbors = get_neighbors(conn(), NodeId(n), type, direction);
          ASSERT_TRUE(neighbors);
          for (NodeId m : *neighbors) {
            auto edges = edges_of_hop(conn(), NodeId(n), m, type, direction);
            ASSERT_TRUE(edges) << edges.error().to_string();
            for (const HopEdge& e : *edges) each.push_back(text(type, e));
          }
        }
        EXPECT_EQ(hop, each) << static_cast<int>(direction) << " from " << n;
        if (n == 1 && direction == Direction::Incoming && !types.empty()) {
          EXPECT_EQ(hop, (Lines{"2-T#2->1 w=2", "5-T#7->1 w=-1",
                                fmt::format("{}-T#8->1 w=-1", kLargest)}));
        }
      }
    }
  }
}

// While the statement holds adjacency changes the tables do not, the scan reads nothing.
TEST_F(TraversalTest, TypedEdgeScanRefusesWhileAdjacencyChangesAreGathered) {
  edge(1, 2);
  GatheredAdjacency gathered(conn());
  edge(2, 3);
  std::size_t edges = 0;
  auto count = [&](NodeId, NodeId, std::size_t, std::uint64_t) {
    ++edges;
    return true;
  };
  auto read = scan_typed_edges(conn(), {"T"}, count);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_FALSE(*read);
  EXPECT_EQ(edges, 0u);
  ASSERT_TRUE(gathered.finish());
  read = scan_typed_edges(conn(), {"T"}, count);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(edges, 2u);
}

// A reader that says stop is handed nothing more: the edges before it are those of a whole scan.
TEST_F(TraversalTest, TypedEdgeScanStopsWhenTheReaderSaysSo) {
  for (std::uint64_t n = 1; n <= 6; ++n) edge(n, n % 6 + 1);
  edge(2, 3);
  edge(4, 4);
  std::vector<std::string> whole;
  auto all =
      scan_typed_edges(conn(), {"T"}, [&](NodeId src, NodeId dst, std::size_t, std::uint64_t seq) {
        whole.push_back(fmt::format("{}#{}->{}", src.value, seq, dst.value));
        return true;
      });
  ASSERT_TRUE(all && *all);
  ASSERT_EQ(whole.size(), 8u);
  for (const std::size_t bound : {1u, 3u, 4u, 7u}) {
    std::vector<std::string> seen;
    auto read = scan_typed_edges(
        conn(), {"T"}, [&](NodeId src, NodeId dst, std::size_t, std::uint64_t seq) {
          seen.push_back(fmt::format("{}#{}->{}", src.value, seq, dst.value));
          return seen.size() < bound;
        });
    ASSERT_TRUE(read && *read) << bound;
    EXPECT_EQ(seen, std::vector<std::string>(whole.begin(), whole.begin() + bound)) << bound;
  }
}

}  // namespace
}  // namespace tessaryn
