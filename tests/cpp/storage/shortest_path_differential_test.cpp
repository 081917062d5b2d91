// The shortest-path searches against a plain one-sided breadth-first search, on seeded layered
// graphs where most pairs have many routes of equal length: the same path, and all paths in the
// same order, and the same length from the search for the length alone, for one type and every
// type, each direction and a range of hop bounds.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <random>
#include <unordered_map>

#include "storage/edge.h"
#include "storage/graph_db.h"
#include "storage/traversal.h"

namespace tessaryn {
namespace {

using Route = std::vector<NodeId>;
using Neighbors = std::function<std::vector<NodeId>(NodeId)>;

// Breadth first from the source: a node's parents are the nodes of the level before it that list
// it, in the order they are met; the one-route search keeps the first and stops at the target.
std::vector<Route> one_sided(NodeId source, NodeId target, std::uint32_t max_hops, bool every_route,
                             const Neighbors& neighbors) {
  if (source == target) return {Route{source}};
  std::unordered_map<std::uint64_t, std::uint32_t> depth{{source.value, 0}};
  std::unordered_map<std::uint64_t, Route> parents{{source.value, {}}};
  std::deque<std::pair<NodeId, std::uint32_t>> queue{{source, 0}};
  std::optional<std::uint32_t> found;
  while (!queue.empty()) {
    auto [n, d] = queue.front();
    queue.pop_front();
    if (d >= max_hops || (found && d >= *found)) continue;
    for (NodeId m : neighbors(n)) {
      auto [it, fresh] = depth.emplace(m.value, d + 1);
      if (!fresh) {
        if (every_route && it->second == d + 1) parents[m.value].push_back(n);
        continue;
      }
      parents[m.value] = {n};
      if (m == target) {
        found = d + 1;
        if (!every_route) queue.clear();
      } else if (!found) {
        queue.emplace_back(m, d + 1);
      }
    }
  }
  std::vector<Route> results;
  if (!found) return results;
  std::vector<std::pair<NodeId, Route>> stack{{target, Route{target}}};
  while (!stack.empty()) {
    auto [node, path] = std::move(stack.back());
    stack.pop_back();
    if (node == source) {
      results.emplace_back(path.rbegin(), path.rend());
      continue;
    }
    for (NodeId p : parents.at(node.value)) {
      Route longer = path;
      longer.push_back(p);
      stack.emplace_back(p, std::move(longer));
    }
  }
  return results;
}

std::string show(const std::vector<Route>& routes) {
  std::string s;
  for (const Route& r : routes) {
    s += "[";
    for (NodeId n : r) s += std::to_string(n.value) + " ";
    s += "]";
  }
  return s;
}

class ShortestPathDifferentialTest : public testing::GraphDbTest {
 protected:
  // Layers of `width` nodes, each node linked to a few nodes of the next layer, plus a few edges
  // between any two nodes, of two types; ids are shuffled so that id order is not layer order.
  void generate(std::uint64_t seed, std::uint32_t layers, std::uint32_t width) {
    std::mt19937_64 rng(seed);
    const std::uint32_t n = layers * width;
    std::vector<std::uint64_t> id(n);
    for (std::uint32_t i = 0; i < n; ++i) id[i] = i + 1;
    std::shuffle(id.begin(), id.end(), rng);
    exec("BEGIN");
    auto edge = [&](std::uint32_t a, std::uint32_t b) {
      const char* type = rng() % 3 == 0 ? "B" : "A";
      ASSERT_TRUE(create_edge(conn(), NodeId(id[a]), NodeId(id[b]), type, {}));
    };
    for (std::uint32_t layer = 0; layer + 1 < layers; ++layer) {
      for (std::uint32_t i = 0; i < width; ++i) {
        for (int k = 0; k < 3; ++k) edge(layer * width + i, (layer + 1) * width + rng() % width);
      }
    }
    for (std::uint32_t k = 0; k < n / 4; ++k) edge(rng() % n, rng() % n);
    exec("COMMIT");
    nodes_ = n;
  }

  std::uint32_t nodes_ = 0;
};

TEST_F(ShortestPathDifferentialTest, SameRoutesAsOneSidedSearch) {
  int compared_with_ties = 0;
  // Narrow graphs, then wider ones whose frontiers grow large enough that the target side meets
  // the source side's frontier well before the end of a level.
  struct Shape {
    std::uint64_t seed;
    std::uint32_t layers;
    std::uint32_t width;
  };
  for (const Shape shape :
       {Shape{1, 6, 7}, Shape{2, 6, 7}, Shape{3, 6, 7}, Shape{4, 5, 24}, Shape{5, 5, 24}}) {
    const std::uint64_t seed = shape.seed;
    exec("DELETE FROM adj_out; DELETE FROM adj_in; DELETE FROM edge_props");
    generate(seed, shape.layers, shape.width);
    std::mt19937_64 rng(seed * 7919);
    for (int pair = 0; pair < 25; ++pair) {
      const NodeId source(rng() % nodes_ + 1), target(rng() % nodes_ + 1);
      for (const Direction dir :
           {Direction::Outgoing, Direction::Incoming, Direction::Undirected}) {
        for (const bool typed : {true, false}) {
          const Neighbors neighbors = [&](NodeId n) {
            return typed ? *get_neighbors(conn(), n, "A", dir)
                         : *neighbors_of_every_type(conn(), n, dir);
          };
          for (const std::uint32_t max_hops : {0u, 1u, 2u, 3u, 5u, 8u}) {
            SCOPED_TRACE(::testing::Message()
                         << "seed " << seed << " " << source.value << " -> " << target.value
                         << " direction " << static_cast<int>(dir) << (typed ? " type A" : "")
                         << " max_hops " << max_hops);
            const auto want_all = one_sided(source, target, max_hops, true, neighbors);
            const auto want_one = one_sided(source, target, max_hops, false, neighbors);
            auto all = typed ? all_shortest_paths(conn(), source, target, "A", dir, max_hops)
                             : all_shortest_paths_all_types(conn(), source, target, dir, max_hops);
            auto one = typed ? shortest_path(conn(), source, target, "A", dir, max_hops)
                             : shortest_path_all_types(conn(), source, target, dir, max_hops);
            ASSERT_TRUE(all && one);
            EXPECT_EQ(show(*all), show(want_all));
            EXPECT_EQ(show(one->has_value() ? std::vector<Route>{**one} : std::vector<Route>{}),
                      show(want_one));
            // The search for the length alone stops at the first contact of the two ends.
            auto length = shortest_path_length(
                conn(), source, target, typed ? std::optional<std::string_view>("A") : std::nullopt,
                dir, max_hops);
            ASSERT_TRUE(length);
            EXPECT_EQ(*length, want_one.empty()
                                   ? std::optional<std::uint32_t>()
                                   : std::optional<std::uint32_t>(want_one.front().size() - 1));
            compared_with_ties += want_all.size() > 1;
          }
        }
      }
    }
  }
  // The graphs must offer ties, or the order of routes is not tested.
  EXPECT_GT(compared_with_ties, 200);
}

}  // namespace
}  // namespace tessaryn
