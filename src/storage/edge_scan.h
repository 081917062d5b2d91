// Type-wide reads of the adjacency tables: the sets of one relationship type at every node, read
// in one pass over a table, where a walk from each node reads its sets one at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "error.h"
#include "node_id.h"
#include "span.h"
#include "storage/sqlite.h"

namespace tessaryn {

// One node's adjacency set of one type: its size and its lowest id (sets are stored ascending).
struct TypeAdjacency {
  NodeId node;
  NodeId first;
  std::uint64_t size = 0;
};

// Every non-empty set of `edge_type` on the `direction` side (Outgoing: adj_out, the targets of
// each node's relationships; Incoming: adj_in, their sources), ascending by node. A set counts
// the ids a read of it gives (a truncated last number is not one). None when the running
// statement has gathered adjacency changes that the tables do not hold yet, and for Undirected.
Result<std::optional<std::vector<TypeAdjacency>>> type_adjacency_sets(sqlite::Connection& conn,
                                                                      std::string_view edge_type,
                                                                      Direction direction);

// A pair of nodes joined by more than one stored relationship of one type, and their number.
struct ParallelEdges {
  NodeId src;
  NodeId dst;
  std::uint64_t rows = 0;
};

// Every pair joined by more than one stored edge row of `edge_type`, ascending by source then
// target, from one pass over the keys of edge_props. A key counts as a hop out of its source
// reads it: of exactly the source, target, type, 0x00 and seq; other keys are passed over.
Result<std::vector<ParallelEdges>> parallel_edges_of_type(sqlite::Connection& conn,
                                                          std::string_view edge_type);

}  // namespace tessaryn
