// Seeded graphs for the tests that read one graph two ways: nodes labelled A, B, C in turn, and
// relationships between random pairs, some of them self-loops, some doubled by a parallel one and
// some answered by one stored the other way. The same shape and seed give the same graph.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "storage/edge.h"
#include "storage/node.h"

namespace tessaryn::testing {

struct RandomGraphShape {
  std::int64_t nodes = 0;
  int relationships = 0;
  std::uint64_t seed = 0;
  // One relationship in `self_loop_one_in` joins a node to itself.
  std::uint64_t self_loop_one_in = 10;
  // Every relationship whose number is a multiple of these gets a parallel one, or one back.
  int parallel_every = 10;
  int reverse_every = 7;
  // Each relationship's type is one of these, picked at random.
  std::vector<const char*> types;
  std::function<PropertyMap(std::int64_t i)> node_properties;
  // `w` counts the relationships made, from 1.
  std::function<PropertyMap(std::int64_t w)> relationship_properties;
};

// Writes the graph through the storage calls, inside the caller's transaction; a failed write
// fails the calling test.
inline void write_random_graph(sqlite::Connection& conn, const RandomGraphShape& shape) {
  const char* labels[] = {"A", "B", "C"};
  std::vector<NodeId> nodes;
  for (std::int64_t i = 0; i < shape.nodes; ++i) {
    auto id = create_node(conn, {labels[i % 3]}, shape.node_properties(i));
    ASSERT_TRUE(id) << id.error().to_string();
    nodes.push_back(*id);
  }
  std::uint64_t state = shape.seed;
  auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
  };
  std::int64_t w = 0;
  auto add = [&](NodeId a, NodeId b, const char* type) {
    ++w;
    auto seq = create_edge(conn, a, b, type, shape.relationship_properties(w));
    ASSERT_TRUE(seq) << seq.error().to_string();
  };
  for (int e = 0; e < shape.relationships; ++e) {
    const NodeId a = nodes[next() % nodes.size()];
    const NodeId b = next() % shape.self_loop_one_in == 0 ? a : nodes[next() % nodes.size()];
    const char* type = shape.types[next() % shape.types.size()];
    add(a, b, type);
    if (e % shape.parallel_every == 0) add(a, b, type);
    if (e % shape.reverse_every == 0) add(b, a, type);
  }
}

}  // namespace tessaryn::testing
