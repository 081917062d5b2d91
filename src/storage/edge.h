// Edge storage: creation, reading, property updates and deletion of edges over the adjacency
// tables (adj_out, adj_in) and the edge property table (edge_props), with edge-type counts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "node_id.h"
#include "span.h"
#include "storage/adjacency.h"
#include "storage/kv.h"
#include "storage/sqlite.h"
#include "types.h"

namespace tessaryn {

// One edge type at a node with the ids of its adjacency set (ascending).
struct AdjacencyGroup {
  std::string edge_type;
  std::vector<NodeId> neighbors;
};

// One of the parallel edges of a (source, target, type).
struct EdgeEntry {
  std::uint64_t seq = 0;
  PropertyMap properties;
};

// Checks the type and property keys as names, then links source and target in both adjacency
// sets, allocates a seq, stores the properties and counts the edge. Returns the new edge's seq.
// A created edge never replaces a stored one, nor takes the identity of one: a seq counter behind
// the stored seqs (see allocate_edge_seqs), or a (source, target, type, seq) that has a record
// already, fails with edge_seq_in_use_error, as it does in the creates below.
// The endpoints are not looked up: a caller that may hold a stale id checks it first.
Result<std::uint64_t> create_edge(sqlite::Connection& conn, NodeId src, NodeId dst,
                                  std::string_view edge_type, const PropertyMap& properties);
// One edge of a batch for `create_edges`.
struct NewEdge {
  NodeId src;
  NodeId dst;
  PropertyMap properties;
};
// Creates the edges of one type (checked as a name) with the seqs of one block, in order, and
// leaves the tables as `create_edge` of each in turn would, except that property keys are stored
// as given, as a property map written over an edge is. Each adjacency set the batch touches and
// the type's count are read and written once. Returns the first seq; nothing is written for none.
Result<std::uint64_t> create_edges(sqlite::Connection& conn, std::string_view edge_type,
                                   std::span<const NewEdge> edges);
// Edges created one at a time, as `create_edge` creates them, whose writes wait until `write`:
// their records then go in key order, each adjacency set they join is changed once and each
// type's count once. `add` checks and allocates what `create_edge` does, so that it fails where
// `create_edge` would; only storage failures of the writes come later. For a writer that reads
// none of the edges, their sets or their counts back before `write` (the tables are then left
// as by `create_edge` of each in turn).
class PendingEdges {
 public:
  // Returns the new edge's seq.
  Result<std::uint64_t> add(sqlite::Connection& conn, NodeId src, NodeId dst,
                            std::string_view edge_type, const PropertyMap& properties);
  // Replaces the properties of the edge added last, as `put_edge_properties` would.
  Result<void> put_last_properties(const PropertyMap& properties);
  // Writes the edges added, then holds none.
  Result<void> write(sqlite::Connection& conn);
  bool empty() const { return edges_.empty(); }

 private:
  struct Edge {
    NodeId src;
    NodeId dst;
    std::size_t type;  // in `types_`
    std::uint64_t seq;
    Bytes record;  // empty: no properties
  };
  std::vector<std::string> types_;
  std::vector<Edge> edges_;
};
// Removes one edge; the adjacency entries go with the last parallel edge.
Result<void> delete_edge(sqlite::Connection& conn, NodeId src, NodeId dst,
                         std::string_view edge_type, std::uint64_t seq);
// Removes every parallel edge of (src, dst, type); nothing of (dst, src, type).
Result<void> delete_edges_between(sqlite::Connection& conn, NodeId src, NodeId dst,
                                  std::string_view edge_type);

// True when dst is in the outgoing set of (src, type).
Result<bool> has_edge(sqlite::Connection& conn, NodeId src, NodeId dst, std::string_view edge_type);
// The same for a writer that may link the pair next: while the statement gathers adjacency
// changes, the set read is held with them, unchanged, so that linking reads it no more.
Result<bool> has_edge_before_link(sqlite::Connection& conn, NodeId src, NodeId dst,
                                  std::string_view edge_type);
// Ascending ids; for Undirected the outgoing ones, then the incoming-only ones. `outgoing`, when
// given, is set to how many of the ids lead out of the node (all of them unless Undirected).
Result<std::vector<NodeId>> get_neighbors(sqlite::Connection& conn, NodeId node,
                                          std::string_view edge_type, Direction direction,
                                          std::size_t* outgoing = nullptr);
// Groups in ascending type bytes; for Undirected the outgoing groups, then the incoming groups
// of types not seen outgoing.
Result<std::vector<AdjacencyGroup>> list_adjacency(sqlite::Connection& conn, NodeId node,
                                                   Direction direction);

// The types of `list_adjacency`'s groups, in its order, without decoding their sets.
Result<std::vector<std::string>> list_adjacency_types(sqlite::Connection& conn, NodeId node,
                                                      Direction direction);

// The ids `get_neighbors` gives, in its order. `as_asked`: decoded as they are asked for, from a
// copy of the stored set, so that a reader of the first few decodes no more of a large set
// (Undirected, and a set the statement has changed, are read whole all the same); else read
// whole at once.
class NeighborIds {
 public:
  static Result<NeighborIds> read(sqlite::Connection& conn, NodeId node, std::string_view edge_type,
                                  Direction direction, bool as_asked);
  NeighborIds(NeighborIds&& other) noexcept = default;
  NeighborIds& operator=(NeighborIds&& other) noexcept = default;

  // Appends up to `count` more ids to `out`; false, appending none, at the end.
  bool next(std::size_t count, std::vector<NodeId>& out);
  // Whether the ids `next` gave last were all incoming-only ones of an undirected set read as
  // asked: no relationship from the node leads to them, so a reader need look for none.
  bool gave_incoming_only() const { return split_ != 0 && position_ > split_; }
  // True only when every id has been given: `next` would append none.
  bool ended() const { return position_ == ids_.size() && reader_.ended(); }

 private:
  NeighborIds() = default;

  std::vector<NodeId> ids_;  // read whole
  std::size_t position_ = 0;
  // Where the incoming-only ids of an undirected set read as asked begin, when it has both
  // kinds: a run ends there.
  std::size_t split_ = 0;
  Bytes bytes_;  // the stored set, decoded by `reader_`
  IdSetReader reader_;
};

// The stored parallel edges of (src, dst, type) in ascending seq. An adjacency entry with no
// rows gives an empty list; callers that walk adjacency supply its seq-0 edge themselves.
Result<std::vector<EdgeEntry>> get_edges_between(sqlite::Connection& conn, NodeId src, NodeId dst,
                                                 std::string_view edge_type);
// Properties of the lowest seq; empty when there is no row.
Result<PropertyMap> get_edge_properties(sqlite::Connection& conn, NodeId src, NodeId dst,
                                        std::string_view edge_type);
Result<PropertyMap> get_edge_properties_by_seq(sqlite::Connection& conn, NodeId src, NodeId dst,
                                               std::string_view edge_type, std::uint64_t seq);

// The relationship of (src, dst, type) with `seq`, as a writer must find it before changing its
// properties: its stored properties, or none when there is no such relationship. A triple that
// the adjacency sets link without any record holds one relationship, of seq 0 and without
// properties (the form older files hold).
Result<std::optional<PropertyMap>> find_edge(sqlite::Connection& conn, NodeId src, NodeId dst,
                                             std::string_view edge_type, std::uint64_t seq);
// The relationship of the triple with the lowest seq, as `find_edge` counts relationships; none
// when the triple has none.
Result<std::optional<EdgeEntry>> find_first_edge(sqlite::Connection& conn, NodeId src, NodeId dst,
                                                 std::string_view edge_type);

// Sets (or, for Null, removes) one property; creates the row when there is none.
Result<void> set_edge_property(sqlite::Connection& conn, NodeId src, NodeId dst,
                               std::string_view edge_type, std::uint64_t seq, std::string_view key,
                               Value value);
// As set_edge_property on the lowest seq, or seq 0 when there is no row.
Result<void> set_first_edge_property(sqlite::Connection& conn, NodeId src, NodeId dst,
                                     std::string_view edge_type, std::string_view key, Value value);
// Replaces (or creates) the whole property row of one edge.
Result<void> put_edge_properties(sqlite::Connection& conn, NodeId src, NodeId dst,
                                 std::string_view edge_type, std::uint64_t seq,
                                 const PropertyMap& properties);

}  // namespace tessaryn
