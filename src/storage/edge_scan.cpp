// Type-wide adjacency reads (see edge_scan.h).
#include "storage/edge_scan.h"

#include <algorithm>

#include "storage/adjacency.h"
#include "storage/adjacency_changes.h"
#include "storage/connection_state.h"
#include "storage/edge_key_sql.h"
#include "storage/kv.h"

namespace tessaryn {

namespace {

// The size and first id of an id set as `decode_id_set` reads it, without making the list: each
// number ends at a byte below 0x80, and the first number is the first id.
TypeAdjacency measure_id_set(NodeId node, ByteView bytes) {
  TypeAdjacency set{node, NodeId(0), 0};
  std::uint64_t first = 0;
  unsigned shift = 0;
  for (const std::uint8_t byte : bytes) {
    if (set.size == 0) first |= static_cast<std::uint64_t>(byte & 0x7F) << (shift % 64);
    shift += 7;
    if ((byte & 0x80) == 0) {
      ++set.size;
      shift = 0;
    }
  }
  set.first = NodeId(first);
  return set;
}

}  // namespace

Result<std::optional<std::vector<TypeAdjacency>>> type_adjacency_sets(sqlite::Connection& conn,
                                                                      std::string_view edge_type,
                                                                      Direction direction) {
  if (direction == Direction::Undirected) return std::nullopt;
  if (const AdjacencyChanges* changes = conn.state().adjacency;
      changes != nullptr && !changes->empty()) {
    return std::nullopt;
  }
  // The key is the node's 8 bytes and the type's, so the type cannot lead a range: the whole
  // table is read, as each node's sets lie together under its id.
  auto stmt = TRY(conn.prepare_cached(direction == Direction::Outgoing
                                          ? "SELECT key, value FROM adj_out ORDER BY key"
                                          : "SELECT key, value FROM adj_in ORDER BY key"));
  std::vector<TypeAdjacency> sets;
  while (TRY(stmt->step())) {
    TRY_ASSIGN(const ByteView key, stmt->column_blob(0));
    if (key.size() < 8 || !is_edge_type(key.subspan(8), edge_type)) continue;
    TRY_ASSIGN(const ByteView value, stmt->column_blob(1));
    TypeAdjacency set = measure_id_set(NodeId(be_to_u64(key.first(8))), value);
    if (set.size != 0) sets.push_back(set);
  }
  return sets;
}

Result<std::vector<ParallelEdges>> parallel_edges_of_type(sqlite::Connection& conn,
                                                          std::string_view edge_type) {
  TRY(ensure_edge_key_functions(conn));
  std::vector<ParallelEdges> pairs;
  {
    // The runs of equal pairs are found inside SQLite, so that the scan hands back the few
    // pairs that have them rather than a row per key. The table has no other tree than its key's,
    // so the scan meets the keys in key order. The type outlives the statement's use: it is
    // reset at the end of this block.
    auto folded = TRY(conn.prepare_cached("SELECT parallel_edges(key, ?1) FROM edge_props"));
    TRY(folded->bind_blob_static(
        1, ByteView(reinterpret_cast<const std::uint8_t*>(edge_type.data()), edge_type.size())));
    if (TRY(folded->step()) && folded->column_type(0) == sqlite::StorageClass::Blob) {
      std::vector<std::uint64_t> triples;
      append_parallel_edge_triples(TRY(folded->column_blob(0)), triples);
      pairs.reserve(triples.size() / 3);
      for (std::size_t i = 0; i + 2 < triples.size(); i += 3) {
        pairs.push_back(ParallelEdges{NodeId(triples[i]), NodeId(triples[i + 1]), triples[i + 2]});
      }
      return pairs;
    }
  }
  // A key that is not a blob: read row by row, which reports it.
  auto stmt = TRY(conn.prepare_cached("SELECT key FROM edge_props ORDER BY key"));
  ParallelEdges run{NodeId(0), NodeId(0), 0};
  auto close_run = [&] {
    if (run.rows > 1) pairs.push_back(run);
  };
  while (TRY(stmt->step())) {
    TRY_ASSIGN(const ByteView key, stmt->column_blob(0));
    const std::optional<EdgePropsKey> edge = read_edge_props_key(key);
    if (!edge || !is_edge_type(edge->type, edge_type)) continue;
    const NodeId src = edge->src;
    const NodeId dst = edge->dst;
    if (run.rows != 0 && run.src == src && run.dst == dst) {
      ++run.rows;
      continue;
    }
    close_run();
    run = ParallelEdges{src, dst, 1};
  }
  close_run();
  return pairs;
}

}  // namespace tessaryn
