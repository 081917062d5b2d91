// Multi-hop walks over the stored adjacency (see traversal.h).
#include "storage/traversal.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <deque>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "encoding/value_codec.h"
#include "storage/adjacency.h"
#include "storage/adjacency_changes.h"
#include "storage/edge.h"
#include "storage/edge_key_sql.h"
#include "storage/kv.h"

namespace tessaryn {

namespace {

// Whether the edge (type, src, dst, seq) is already a step of the path. Paths are short (at
// most max_hops steps), so a scan of the steps is the identity set.
bool uses_edge(const std::vector<VarLengthStep>& steps, std::string_view type, NodeId src,
               NodeId dst, std::uint64_t seq) {
  for (const VarLengthStep& s : steps) {
    if (s.seq == seq && s.src == src && s.dst == dst && s.edge_type == type) return true;
  }
  return false;
}

bool matches(const PropertyMap& properties, const PropertyMap& filter) {
  if (filter.empty()) return true;
  if (properties.empty()) return false;
  for (const auto& [key, want] : filter) {
    const Value* have = properties.get(key);
    if (have == nullptr || !(*have == want)) return false;
  }
  return true;
}

// Whether a path of `steps` that ends at `n` can take one more relationship: one that it does not
// use, that matches `filter` and that neither `excluded` nor `tested` (each when not null)
// refuses. Asked of a path that a filled-in bound stops, to tell a cut from an end.
Result<bool> goes_on(sqlite::Connection& conn, NodeId n, const std::vector<std::string>& rel_types,
                     Direction direction, const PropertyMap& filter,
                     const std::vector<VarLengthStep>& steps, const StepTest* excluded,
                     const HopTest* tested = nullptr);

// Whether `tested` (when not null) lets the walk take relationship `c`.
Result<bool> takes(const HopTest* tested, const HopCandidate& c) {
  if (tested == nullptr) return true;
  return tested->passes(c);
}

// Calls `use(key, value)` for each edge_props row whose key lies in [low, high), in key order;
// the value is empty unless `with_values`. A walk that tests no property reads only the keys.
Result<void> scan_edge_rows(sqlite::Connection& conn, ByteView low, ByteView high, bool with_values,
                            FunctionRef<Result<void>(ByteView key, ByteView value)> use) {
  auto stmt = TRY(conn.prepare_cached(
      with_values ? "SELECT key, value FROM edge_props WHERE key >= ?1 AND key < ?2 ORDER BY key"
                  : "SELECT key FROM edge_props WHERE key >= ?1 AND key < ?2 ORDER BY key"));
  TRY(stmt->bind_blob(1, low));
  TRY(stmt->bind_blob(2, high));
  while (TRY(stmt->step())) {
    const ByteView key = TRY(stmt->column_blob(0));
    const ByteView value = with_values ? TRY(stmt->column_blob(1)) : ByteView();
    TRY(use(key, value));
  }
  return {};
}

// The (target, seq) of a stored edge key of `type` whose source is the key's first 8 bytes; none
// for a key of another type. Keys are source, target, type, 0x00, seq.
std::optional<std::pair<NodeId, std::uint64_t>> edge_of_type(ByteView key, std::string_view type) {
  const std::optional<EdgePropsKey> edge = read_edge_props_key(key);
  if (!edge || !is_edge_type(edge->type, type)) return std::nullopt;
  return std::pair{edge->dst, edge->seq};
}

// The stored edges of `type` out of `n` to the targets `first` to `last`, ascending by target
// then seq, read by one range scan over every stored edge out of n between them (rows are keyed
// by source first, then target, so those edges lie together whatever their type). Properties
// are decoded only `with_properties`. `out` is emptied first.
Result<void> stored_edges_out(sqlite::Connection& conn, NodeId n, std::string_view type,
                              NodeId first, NodeId last, bool with_properties,
                              std::vector<HopEdge>& out) {
  out.clear();
  // Keys begin with the source and the target, 8 big-endian bytes each.
  auto key_of = [](std::uint64_t source, std::uint64_t target) {
    std::array<std::uint8_t, 16> key{};
    const auto src = u64_to_be(source);
    const auto dst = u64_to_be(target);
    std::copy(src.begin(), src.end(), key.begin());
    std::copy(dst.begin(), dst.end(), key.begin() + 8);
    return key;
  };
  const auto low = key_of(n.value, first.value);
  // Up to the keys of targets above `last`; after the largest target, of the next source.
  const auto high =
      last.value == UINT64_MAX ? key_of(n.value + 1, 0) : key_of(n.value, last.value + 1);
  TRY(scan_edge_rows(conn, low, high, with_properties,
                     [&](ByteView key, ByteView value) -> Result<void> {
                       const auto edge = edge_of_type(key, type);
                       if (!edge) return {};
                       PropertyMap properties;
                       if (with_properties) properties = TRY(decode_properties(value));
                       out.push_back(HopEdge{n, edge->first, edge->second, std::move(properties)});
                       return {};
                     }));
  return {};
}

// The stored edges of (src, dst, type) in ascending seq, properties decoded only
// `with_properties`.
Result<void> append_stored_edges(sqlite::Connection& conn, NodeId src, NodeId dst,
                                 std::string_view type, bool with_properties,
                                 std::vector<HopEdge>& out) {
  const Bytes low = edge_props_prefix(src, dst, type);
  const Bytes high = *prefix_successor(low);  // the prefix ends in 0x00
  return scan_edge_rows(conn, low, high, with_properties,
                        [&](ByteView key, ByteView value) -> Result<void> {
                          PropertyMap properties;
                          if (with_properties) properties = TRY(decode_properties(value));
                          // A key too short to hold a seq (never written so) reads as seq 0.
                          const std::uint64_t seq =
                              key.size() >= low.size() + 8 ? be_to_u64(key.subspan(low.size())) : 0;
                          out.push_back(HopEdge{src, dst, seq, std::move(properties)});
                          return {};
                        });
}

// The stored edges of `type` into `n` from each of `sources` (n itself passed over
// `but_self`), appended to `out` grouped by source in the order of `sources`, each source's in
// ascending seq, as `append_stored_edges` reads them one source at a time: edges are keyed by
// source first, so the ranges of the sources are read by one statement. Properties are decoded
// only `with_properties`.
Result<void> stored_edges_in(sqlite::Connection& conn, NodeId n, std::string_view type,
                             std::span<const NodeId> sources, bool but_self, bool with_properties,
                             std::vector<HopEdge>& out) {
  std::vector<std::uint64_t> ids;
  ids.reserve(sources.size());
  for (NodeId m : sources) {
    if (!but_self || m != n) ids.push_back(m.value);
  }
  if (ids.empty()) return {};
  TRY(ensure_edge_key_functions(conn));
  auto stmt = TRY(conn.prepare_cached(
      with_properties ? "SELECT r.node, e.key, e.value FROM node_key_ranges(?1, ?2, ?3) AS r "
                        "CROSS JOIN edge_props AS e WHERE e.key >= r.low AND e.key < r.high"
                      : "SELECT r.node, e.key FROM node_key_ranges(?1, ?2, ?3) AS r "
                        "CROSS JOIN edge_props AS e WHERE e.key >= r.low AND e.key < r.high"));
  // The bound bytes outlive the statement's use: it is reset when `stmt` goes.
  const ByteView id_bytes(reinterpret_cast<const std::uint8_t*>(ids.data()),
                          ids.size() * sizeof(std::uint64_t));
  const ByteView type_bytes(reinterpret_cast<const std::uint8_t*>(type.data()), type.size());
  TRY(stmt->bind_blob_static(1, id_bytes));
  TRY(stmt->bind_blob_static(2, type_bytes));
  TRY(stmt->bind_int64(3, static_cast<std::int64_t>(n.value)));
  const std::size_t prefix = 17 + type.size();  // source, target, type, 0x00
  while (TRY(stmt->step())) {
    const NodeId src(static_cast<std::uint64_t>(TRY(stmt->column_int64(0))));
    const ByteView key = TRY(stmt->column_blob(1));
    PropertyMap properties;
    if (with_properties) properties = TRY(decode_properties(TRY(stmt->column_blob(2))));
    // A key too short to hold a seq (never written so) reads as seq 0.
    const std::uint64_t seq = key.size() >= prefix + 8 ? be_to_u64(key.subspan(prefix, 8)) : 0;
    out.push_back(HopEdge{src, n, seq, std::move(properties)});
  }
  return {};
}

// Whether `outgoing_edges` may read n's edges: not while the statement holds gathered adjacency
// changes (the sets are then theirs), nor for the largest id (no key range above it).
bool reads_outgoing_together(sqlite::Connection& conn, NodeId n) {
  const AdjacencyChanges* changes = conn.state().adjacency;
  return (changes == nullptr || changes->empty()) && n.value != UINT64_MAX;
}

// One outgoing edge as a count of the last hop takes it: its target and seq.
struct OutEdge {
  NodeId dst;
  std::uint64_t seq = 0;
};

// The outgoing edges of `type` out of `n` in the walk's order, as `hop_candidates` gives them
// without properties: the targets of n's adjacency set ascending, each target's stored edges in
// ascending seq, or one edge of seq 0 when it has none. One statement reads the set and the
// stored edges' targets and seqs together, the keys folded inside SQLite by `typed_edges`. When
// a value is not what the tables hold (a set or key not a blob), the set and keys are read row by
// row `or_row_by_row`, which reports it; otherwise false is returned, `out` undefined, for the
// caller to read them its own way. `reads_outgoing_together` must allow the read. `stored` and
// `pairs` are room for the reads.
Result<bool> outgoing_edges(sqlite::Connection& conn, NodeId n, std::string_view type,
                            std::vector<OutEdge>& out, std::vector<OutEdge>& stored,
                            std::vector<std::uint64_t>& pairs, bool or_row_by_row) {
  TRY(ensure_edge_key_functions(conn));
  const Bytes set_key = adjacency_key(n, type);
  const auto low = u64_to_be(n.value);
  const auto high = u64_to_be(n.value + 1);
  const ByteView type_bytes(reinterpret_cast<const std::uint8_t*>(type.data()), type.size());
  std::vector<NodeId> targets;
  stored.clear();
  bool read = false;
  {
    // The bound keys outlive the statement's use: it is reset at the end of this block.
    auto folded = TRY(conn.prepare_cached(
        "SELECT (SELECT value FROM adj_out WHERE key = ?1), "
        "(SELECT typed_edges(key, ?4) FROM edge_props WHERE key >= ?2 AND key < ?3)"));
    TRY(folded->bind_blob_static(1, set_key));
    TRY(folded->bind_blob_static(2, low));
    TRY(folded->bind_blob_static(3, high));
    TRY(folded->bind_blob_static(4, type_bytes));
    if (TRY(folded->step())) {
      const sqlite::StorageClass set = folded->column_type(0);
      if (folded->column_type(1) == sqlite::StorageClass::Blob &&
          (set == sqlite::StorageClass::Null || set == sqlite::StorageClass::Blob)) {
        if (set == sqlite::StorageClass::Blob) targets = decode_id_set(TRY(folded->column_blob(0)));
        pairs.clear();
        append_typed_edge_pairs(TRY(folded->column_blob(1)), pairs);
        for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
          stored.push_back(OutEdge{NodeId(pairs[i]), pairs[i + 1]});
        }
        read = true;
      }
    }
  }
  if (!read && !or_row_by_row) return false;
  if (!read) {
    auto stmt =
        TRY(conn.prepare_cached("SELECT 0, value FROM adj_out WHERE key = ?1 UNION ALL "
                                "SELECT 1, key FROM edge_props WHERE key >= ?2 AND key < ?3"));
    TRY(stmt->bind_blob(1, set_key));
    TRY(stmt->bind_blob(2, low));
    TRY(stmt->bind_blob(3, high));
    targets.clear();
    stored.clear();
    while (TRY(stmt->step())) {
      const ByteView bytes = TRY(stmt->column_blob(1));
      if (TRY(stmt->column_int64(0)) == 0) {
        targets = decode_id_set(bytes);
      } else if (const auto edge = edge_of_type(bytes, type)) {
        stored.push_back(OutEdge{edge->first, edge->second});
      }
    }
  }
  // Keys come back in key order, target then seq; the sort only guards that.
  auto by_key = [](const OutEdge& a, const OutEdge& b) {
    return a.dst.value != b.dst.value ? a.dst.value < b.dst.value : a.seq < b.seq;
  };
  if (!std::is_sorted(stored.begin(), stored.end(), by_key)) {
    std::sort(stored.begin(), stored.end(), by_key);
  }
  out.clear();
  std::size_t next = 0;
  for (NodeId m : targets) {
    while (next < stored.size() && stored[next].dst.value < m.value) ++next;
    const std::size_t first = next;
    while (next < stored.size() && stored[next].dst == m) out.push_back(stored[next++]);
    if (next == first) out.push_back(OutEdge{m, 0});
  }
  return true;
}

// A count of `outgoing_edge_counts` for a node whose values were not what the tables hold.
constexpr std::uint64_t kUnread = UINT64_MAX;

// The number of edges `outgoing_edges` gives for each of `ids` (node ids, each allowed by
// `reads_outgoing_together`) and `type`, read by one statement for all of them: counts[i] is that
// of ids[i], or kUnread where a value read is not what the tables hold or the statement failed
// before its row. The reads of those nodes one by one then meet the failure, and report it, where
// the walk does. The count is the set's targets and, folded inside SQLite by `further_edges`, the
// stored edges to them past the first to each.
void outgoing_edge_counts(sqlite::Connection& conn, std::span<const std::uint64_t> ids,
                          std::string_view type, std::vector<std::uint64_t>& counts) {
  counts.assign(ids.size(), kUnread);
  if (!ensure_edge_key_functions(conn)) return;
  auto stmt = conn.prepare_cached(
      "SELECT r.node, a.value, (SELECT further_edges(key, ?2, a.value) FROM edge_props "
      "WHERE key >= r.low AND key < r.high) "
      "FROM node_key_ranges(?1, ?2) AS r LEFT JOIN adj_out AS a ON a.key = r.set_key");
  if (!stmt) return;
  // The bound bytes outlive the statement's use: it is reset when `stmt` goes.
  const ByteView id_bytes(reinterpret_cast<const std::uint8_t*>(ids.data()),
                          ids.size() * sizeof(std::uint64_t));
  const ByteView type_bytes(reinterpret_cast<const std::uint8_t*>(type.data()), type.size());
  if (!(*stmt)->bind_blob_static(1, id_bytes) || !(*stmt)->bind_blob_static(2, type_bytes)) return;
  // Rows come one per id, in the order of `ids`.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const Result<bool> row = (*stmt)->step();
    if (!row || !*row) return;
    const auto node = (*stmt)->column_int64(0);
    if (!node || static_cast<std::uint64_t>(*node) != ids[i]) return;
    const sqlite::StorageClass set = (*stmt)->column_type(1);
    if ((*stmt)->column_type(2) != sqlite::StorageClass::Integer ||
        (set != sqlite::StorageClass::Null && set != sqlite::StorageClass::Blob)) {
      continue;
    }
    const auto further = (*stmt)->column_int64(2);
    if (!further) continue;
    std::uint64_t targets = 0;
    if (set == sqlite::StorageClass::Blob) {
      const auto set_bytes = (*stmt)->column_blob(1);
      if (!set_bytes) continue;
      targets = id_set_size(*set_bytes);
    }
    counts[i] = targets + static_cast<std::uint64_t>(*further);
  }
}

// `edges_of_hop`, the properties decoded only `with_properties`.
Result<std::vector<HopEdge>> hop_edges(sqlite::Connection& conn, NodeId n, NodeId m,
                                       std::string_view type, Direction direction,
                                       bool with_properties) {
  std::vector<HopEdge> out;
  switch (direction) {
    case Direction::Outgoing:
      TRY(append_stored_edges(conn, n, m, type, with_properties, out));
      if (out.empty()) out.push_back(HopEdge{n, m, 0, {}});
      break;
    case Direction::Incoming:
      TRY(append_stored_edges(conn, m, n, type, with_properties, out));
      if (out.empty()) out.push_back(HopEdge{m, n, 0, {}});
      break;
    case Direction::Undirected:
      TRY(append_stored_edges(conn, n, m, type, with_properties, out));
      if (m != n) TRY(append_stored_edges(conn, m, n, type, with_properties, out));
      if (out.empty()) {
        if (TRY(has_edge(conn, n, m, type))) {
          out.push_back(HopEdge{n, m, 0, {}});
        } else {
          out.push_back(HopEdge{m, n, 0, {}});
        }
      }
      break;
  }
  return out;
}

}  // namespace

// Every edge a hop from `n` can take in `direction`, in the walk's order: type by type (those of
// n's adjacency in `list_adjacency` order when `rel_types` is empty), each type's neighbours in
// `get_neighbors` order, each neighbour's edges as `edges_of_hop` gives them. Properties are
// decoded only `with_properties`. `stored` is room for the reads, its contents left undefined.
Result<void> hop_candidates_to(sqlite::Connection& conn, NodeId n, const std::string& type,
                               Direction direction, bool with_properties,
                               std::span<const NodeId> neighbors, std::vector<HopCandidate>& out,
                               std::vector<HopEdge>& stored) {
  if (neighbors.empty()) return {};
  // The largest id has no key range above it: a hop out of it reads its edges one neighbour at a
  // time.
  if (direction != Direction::Incoming && n.value == UINT64_MAX) {
    for (NodeId m : neighbors) {
      for (HopEdge& e : TRY(hop_edges(conn, n, m, type, direction, with_properties))) {
        out.push_back(HopCandidate{m, &type, std::move(e)});
      }
    }
    return {};
  }
  // The stored edges out of n to the neighbours, by one scan, ascending by target then seq; then
  // those into n from them (a self-loop is among the first), by one statement, grouped by
  // neighbour in the neighbours' order.
  stored.clear();
  if (direction != Direction::Incoming) {
    const auto [low, high] = std::minmax_element(neighbors.begin(), neighbors.end());
    TRY(stored_edges_out(conn, n, type, *low, *high, with_properties, stored));
  }
  const std::size_t in_from = stored.size();
  if (direction != Direction::Outgoing) {
    TRY(stored_edges_in(conn, n, type, neighbors, direction == Direction::Undirected,
                        with_properties, stored));
  }
  // Neighbours ascend, undirected in two runs (the outgoing set's, then the incoming one's): the
  // outgoing edges are walked beside them, and searched again where a neighbour lies below the
  // one before.
  std::size_t next_out = 0;
  std::uint64_t previous = 0;
  std::size_t next_in = in_from;
  for (NodeId m : neighbors) {
    const std::size_t before = out.size();
    if (direction != Direction::Incoming) {
      if (m.value < previous) {
        next_out = static_cast<std::size_t>(
            std::lower_bound(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(in_from),
                             m,
                             [](const HopEdge& e, NodeId id) { return e.dst.value < id.value; }) -
            stored.begin());
      }
      previous = m.value;
      while (next_out < in_from && stored[next_out].dst.value < m.value) ++next_out;
      while (next_out < in_from && stored[next_out].dst == m) {
        out.push_back(HopCandidate{m, &type, std::move(stored[next_out++])});
      }
    }
    if (direction == Direction::Incoming || (direction == Direction::Undirected && m != n)) {
      // One neighbour's range ascends by seq: a neighbour listed twice in a row (a damaged set)
      // takes its own copy of the edges.
      const std::size_t first = next_in;
      while (next_in < stored.size() && stored[next_in].src == m &&
             (next_in == first || stored[next_in - 1].seq < stored[next_in].seq)) {
        out.push_back(HopCandidate{m, &type, std::move(stored[next_in++])});
      }
    }
    if (out.size() != before) continue;
    // An adjacency entry without stored edges: one edge of seq 0, undirected the way n's
    // outgoing set tells.
    const bool from_n = direction == Direction::Outgoing ||
                        (direction == Direction::Undirected && TRY(has_edge(conn, n, m, type)));
    out.push_back(HopCandidate{m, &type, from_n ? HopEdge{n, m, 0, {}} : HopEdge{m, n, 0, {}}});
  }
  return {};
}

Result<void> hop_candidates(sqlite::Connection& conn, NodeId n,
                            const std::vector<std::string>& rel_types, Direction direction,
                            bool with_properties, std::vector<HopCandidate>& out,
                            std::vector<std::string>& types_read, std::vector<HopEdge>& stored) {
  types_read.clear();
  if (rel_types.empty()) {
    for (AdjacencyGroup& g : TRY(list_adjacency(conn, n, direction))) {
      types_read.push_back(std::move(g.edge_type));
    }
  }
  const std::vector<std::string>& types = rel_types.empty() ? types_read : rel_types;
  for (const std::string& type : types) {
    const std::vector<NodeId> neighbors = TRY(get_neighbors(conn, n, type, direction));
    TRY(hop_candidates_to(conn, n, type, direction, with_properties, neighbors, out, stored));
  }
  return {};
}

Result<bool> scan_typed_edges(
    sqlite::Connection& conn, const std::vector<std::string>& types,
    FunctionRef<bool(NodeId src, NodeId dst, std::size_t type, std::uint64_t seq)> use) {
  if (const AdjacencyChanges* changes = conn.state().adjacency; changes && !changes->empty()) {
    return false;
  }
  // The index into `types` of the type an adjacency key (source, type bytes) or a stored edge
  // key (source, target, type, 0x00, seq) names; none for another type.
  auto type_of = [&](ByteView rest) -> std::optional<std::size_t> {
    for (std::size_t t = 0; t < types.size(); ++t) {
      if (is_edge_type(rest, types[t])) return t;
    }
    return std::nullopt;
  };
  auto adjacency = TRY(conn.prepare_cached("SELECT key, value FROM adj_out ORDER BY key"));
  auto stored = TRY(conn.prepare_cached("SELECT key FROM edge_props ORDER BY key"));
  // Both tables are keyed by source first: one source's adjacency rows and stored edges are
  // gathered together, then matched.
  struct StoredEdge {
    std::uint64_t dst;
    std::size_t type;
    std::uint64_t seq;
  };
  std::vector<StoredEdge> edges;
  std::vector<std::pair<std::size_t, std::vector<NodeId>>> sets;
  bool more_adjacency = TRY(adjacency->step());
  bool more_stored = TRY(stored->step());
  while (more_adjacency) {
    const ByteView first = TRY(adjacency->column_blob(0));
    if (first.size() < 8) {
      more_adjacency = TRY(adjacency->step());
      continue;
    }
    const std::uint64_t src = be_to_u64(first.first(8));
    sets.clear();
    while (more_adjacency) {
      const ByteView key = TRY(adjacency->column_blob(0));
      if (key.size() < 8 || be_to_u64(key.first(8)) != src) break;
      if (const auto t = type_of(key.subspan(8))) {
        sets.emplace_back(*t, decode_id_set(TRY(adjacency->column_blob(1))));
      }
      more_adjacency = TRY(adjacency->step());
    }
    edges.clear();
    while (more_stored) {
      const ByteView key = TRY(stored->column_blob(0));
      const std::uint64_t key_src = key.size() >= 8 ? be_to_u64(key.first(8)) : 0;
      if (key.size() >= 8 && key_src > src) break;
      if (const auto edge = read_edge_props_key(key); edge && key_src == src) {
        if (const auto t = type_of(edge->type)) {
          edges.push_back(StoredEdge{edge->dst.value, *t, edge->seq});
        }
      }
      more_stored = TRY(stored->step());
    }
    if (sets.empty()) continue;
    // Stored edges ascend by target, then type bytes, then seq.
    for (const auto& [t, targets] : sets) {
      auto next = edges.begin();
      for (NodeId dst : targets) {
        next = std::lower_bound(next, edges.end(), dst.value,
                                [](const StoredEdge& e, std::uint64_t d) { return e.dst < d; });
        bool any = false;
        for (auto e = next; e != edges.end() && e->dst == dst.value; ++e) {
          if (e->type != t) continue;
          if (!use(NodeId(src), dst, t, e->seq)) return true;
          any = true;
        }
        if (!any && !use(NodeId(src), dst, t, 0)) return true;
      }
    }
  }
  return true;
}

Result<std::vector<HopEdge>> edges_of_hop(sqlite::Connection& conn, NodeId n, NodeId m,
                                          std::string_view type, Direction direction) {
  return hop_edges(conn, n, m, type, direction, true);
}

// The walk stops at the first relationship past its budget: it needed at least one more.
Error traversal_work_exceeded(std::uint64_t max_traversal_work) {
  return Error::limit_exceeded("variable-length traversal work from one start node",
                               std::max(max_traversal_work, max_traversal_work + 1),
                               max_traversal_work, "relationships examined")
      .with_hint(
          "bound the hops (for example -[*1..5]->), name the relationship types, add property "
          "predicates on the relationships, or LIMIT the result; a walk read only for its "
          "distinct end nodes or for existence, with tests that cannot fail, visits each node "
          "once");
}

VarLengthWalk::VarLengthWalk(sqlite::Connection& conn, NodeId start,
                             const std::vector<std::string>& rel_types, Direction direction,
                             std::uint32_t min_hops, std::uint32_t max_hops,
                             const PropertyMap& rel_properties, std::uint64_t max_traversal_work,
                             bool max_filled_in, const StepTest* excluded, const HopTest* tested,
                             CutRule cut_rule, std::size_t first_run)
    : conn_(conn),
      rel_types_(rel_types),
      direction_(direction),
      min_hops_(min_hops),
      max_hops_(max_hops),
      rel_properties_(rel_properties),
      max_traversal_work_(max_traversal_work),
      work_(max_traversal_work),
      max_filled_in_(max_filled_in),
      excluded_(excluded),
      tested_(tested),
      cut_rule_(cut_rule),
      start_(start),
      first_run_(std::max<std::size_t>(1, first_run)) {
  if (min_hops == 0) found_.push_back(VarLengthPath{start, {}});
  if (max_hops > 0) stack_.push_back(PartialPath{start, {}});
}

struct VarLengthWalk::Extension {
  PartialPath path;
  std::vector<std::string> types_read;  // n's types, when the walk names none
  std::size_t next_type = 0;
  const std::string* type = nullptr;  // of `ids`
  std::optional<NeighborIds> ids;
  std::size_t run = 0;  // the neighbours the next run reads
  std::vector<NodeId> neighbors;
  std::vector<HopCandidate> candidates;
  std::vector<HopEdge> stored;
};

VarLengthWalk::~VarLengthWalk() = default;
VarLengthWalk::VarLengthWalk(VarLengthWalk&&) noexcept = default;

Result<std::optional<VarLengthPath>> VarLengthWalk::next() {
  while (found_.empty()) {
    if (extending_) {
      TRY(extend_run());
      continue;
    }
    if (stack_.empty()) {
      // Every path within the bound was given and the reader asks for more: only the paths the
      // bound cut could answer it.
      if (cut_ && cut_rule_ == CutRule::AtEnd) {
        return tl::unexpected(filled_in_bound_cut(max_hops_));
      }
      return std::optional<VarLengthPath>();
    }
    TRY(extend());
  }
  VarLengthPath path = std::move(found_.front());
  found_.pop_front();
  ++given_;
  return std::optional<VarLengthPath>(std::move(path));
}

// Extends the partial path on top of the stack by one edge every way it can go, a run of
// neighbours at a time (`extend_run`): each extension within the hop range is found, each that
// may grow further goes on the stack. Depth first: the
// last extension pushed is the first extended. Under a filled-in bound a path of max_hops edges
// goes on the stack too, and when it can go on the walk is marked cut; it goes on with its other
// paths, which a reader may need no further than.
Result<bool> VarLengthWalk::reaches_cut(std::uint64_t& allowance) const {
  if (!max_filled_in_ || cut_) return cut_;
  return reaches_past(conn_, start_, rel_types_, direction_, max_hops_, rel_properties_, excluded_,
                      tested_, allowance);
}

Result<void> VarLengthWalk::extend() {
  PartialPath path = std::move(stack_.back());
  stack_.pop_back();
  if (path.steps.size() >= max_hops_) {
    if (!max_filled_in_ || cut_) return {};
    const bool refused =
        excluded_ != nullptr && std::any_of(path.steps.begin(), path.steps.end(), *excluded_);
    cut_ = !refused && TRY(goes_on(conn_, path.end, rel_types_, direction_, rel_properties_,
                                   path.steps, excluded_, tested_));
    // A reader of every path needs those past the cut, whatever paths come after.
    if (cut_ && cut_rule_ == CutRule::AtOnce) return tl::unexpected(filled_in_bound_cut(max_hops_));
    return {};
  }
  // One extension's room serves every node the walk extends.
  if (!extension_) extension_ = std::make_unique<Extension>();
  Extension& e = *extension_;
  e.types_read.clear();
  if (rel_types_.empty()) {
    TRY_ASSIGN(e.types_read, list_adjacency_types(conn_, path.end, direction_));
  }
  e.next_type = 0;
  e.type = nullptr;
  e.ids.reset();
  extending_ = true;
  e.path = std::move(path);
  e.run = std::max<std::uint64_t>(first_run_, given_);
  return extend_run();
}

Result<void> VarLengthWalk::extend_run() {
  Extension& e = *extension_;
  const NodeId n = e.path.end;
  const std::vector<std::string>& types = rel_types_.empty() ? e.types_read : rel_types_;
  // The next run of the current type's neighbours, else of the next type's: types in
  // `list_adjacency` order when the walk names none, each type's neighbours in `get_neighbors`
  // order.
  e.neighbors.clear();
  while (!e.ids || !e.ids->next(e.run, e.neighbors)) {
    if (e.next_type == types.size()) {
      extending_ = false;
      return {};
    }
    e.type = &types[e.next_type++];
    TRY_ASSIGN(e.ids, NeighborIds::read(conn_, n, *e.type, direction_, first_run_ != kWholeRun));
  }
  e.run = e.run > SIZE_MAX / 2 ? SIZE_MAX : e.run * 2;
  const std::uint64_t h = e.path.steps.size() + 1;
  const bool with_properties =
      !rel_properties_.empty() || (tested_ != nullptr && tested_->properties);
  e.candidates.clear();
  const Direction read_as = e.ids->gave_incoming_only() ? Direction::Incoming : direction_;
  TRY(hop_candidates_to(conn_, n, *e.type, read_as, with_properties, e.neighbors, e.candidates,
                        e.stored));
  const std::vector<VarLengthStep>& steps_so_far = e.path.steps;
  for (HopCandidate& c : e.candidates) {
    if (!TRY(work_.spend(1))) {
      // A walk already cut fails as it would have failed without going on.
      return tl::unexpected(cut_ ? filled_in_bound_cut(max_hops_)
                                 : traversal_work_exceeded(max_traversal_work_));
    }
    if (uses_edge(steps_so_far, *c.type, c.edge.src, c.edge.dst, c.edge.seq)) continue;
    if (!matches(c.edge.properties, rel_properties_)) continue;
    if (!TRY(takes(tested_, c))) continue;
    std::vector<VarLengthStep> steps;
    steps.reserve(steps_so_far.size() + 1);
    steps.assign(steps_so_far.begin(), steps_so_far.end());
    steps.push_back(VarLengthStep{*c.type, c.edge.src, c.edge.dst, c.edge.seq, c.node});
    const bool grow = h < max_hops_ || max_filled_in_;
    if (h >= min_hops_) {
      if (grow) {
        found_.push_back(VarLengthPath{c.node, steps});
      } else {
        found_.push_back(VarLengthPath{c.node, std::move(steps)});
      }
    }
    if (grow) stack_.push_back(PartialPath{c.node, std::move(steps)});
  }
  // Ended with its last run, so that the stack's next path is popped at once.
  if (e.next_type == types.size() && e.ids->ended()) extending_ = false;
  return {};
}

Result<std::uint64_t> count_var_length_paths(
    sqlite::Connection& conn, NodeId start, const std::vector<std::string>& rel_types,
    Direction direction, std::uint32_t min_hops, std::uint32_t max_hops,
    const PropertyMap& rel_properties, std::uint64_t max_traversal_work, std::optional<NodeId> end,
    const StepTest* excluded, bool max_filled_in, WorkWatch* watch) {
  // One frame per node on the current path (the first `depth`; deeper ones are kept for reuse):
  // the candidate edges out of it and the next to try. The steps of the path, each marked when
  // `excluded` refuses it.
  struct Frame {
    std::vector<HopCandidate> candidates;
    std::vector<std::string> types;  // the node's own, when the walk names none
    std::size_t next = 0;
  };
  std::vector<Frame> frames;
  std::size_t depth = 0;
  std::vector<HopEdge> stored;
  std::vector<VarLengthStep> steps;
  std::vector<bool> refused;
  std::size_t refusals = 0;
  WalkWork work(max_traversal_work, watch);
  std::uint64_t count = min_hops == 0 && (!end || *end == start) ? 1 : 0;
  const bool with_properties = !rel_properties.empty();
  // The last hop of an outgoing walk over named types without a property test is counted from
  // the reads of its node alone: no frame, no candidate list. The same edges are tried in the
  // same order as a frame would try them. Not under a filled-in bound, whose last hops are each
  // asked whether they go on.
  const bool count_last_hops =
      direction == Direction::Outgoing && !rel_types.empty() && !with_properties && !max_filled_in;
  std::vector<OutEdge> last_edges;
  std::vector<OutEdge> last_stored;
  std::vector<std::uint64_t> last_pairs;
  VarLengthStep probe;
  // When no path can be refused and any end will do, the last hops out of the nodes the frame at
  // depth max_hops - 1 reaches are counted whole, one statement reading those of all its nodes as
  // the frame opens: per type, the count out of each of `batched` (ascending, distinct) at
  // batched_counts[type * batched.size() + i], or kUnread. Only that frame's nodes are asked for,
  // while it is the top one. A node that is not read here is read by itself, as are the nodes
  // of a frame of one.
  const bool batch_last_hops = count_last_hops && excluded == nullptr && !end && max_hops >= 2;
  std::vector<std::uint64_t> batched;
  std::vector<std::uint64_t> batched_counts;
  std::vector<std::uint64_t> type_counts;
  auto batched_count = [&](std::size_t type, NodeId n) -> std::uint64_t {
    const auto it = std::lower_bound(batched.begin(), batched.end(), n.value);
    if (it == batched.end() || *it != n.value) return kUnread;
    return batched_counts[type * batched.size() + static_cast<std::size_t>(it - batched.begin())];
  };
  auto batch = [&](const std::vector<HopCandidate>& candidates) {
    batched.clear();
    batched_counts.clear();
    for (const HopCandidate& c : candidates) {
      if (reads_outgoing_together(conn, c.node)) batched.push_back(c.node.value);
    }
    std::sort(batched.begin(), batched.end());
    batched.erase(std::unique(batched.begin(), batched.end()), batched.end());
    if (batched.size() < 2) {
      batched.clear();
      return;
    }
    for (const std::string& type : rel_types) {
      outgoing_edge_counts(conn, batched, type, type_counts);
      batched_counts.insert(batched_counts.end(), type_counts.begin(), type_counts.end());
    }
  };
  // The paths that end one hop past the current path, whose last node is `n`; false when `n`
  // must be opened as a frame instead.
  auto count_last_hop = [&](NodeId n) -> Result<bool> {
    if (!reads_outgoing_together(conn, n)) return false;
    const std::size_t h = steps.size() + 1;
    // Every edge out of n is a path of its own when none can be refused: the path never left n
    // (so none of its steps is one of them), nothing is excluded, and any end will do.
    const bool each_counts = h >= min_hops && refusals == 0 && excluded == nullptr && !end &&
                             std::none_of(steps.begin(), steps.end(),
                                          [&](const VarLengthStep& s) { return s.src == n; });
    for (std::size_t t = 0; t < rel_types.size(); ++t) {
      const std::string& type = rel_types[t];
      if (each_counts) {
        std::uint64_t edges = batched_count(t, n);
        if (edges == kUnread) {
          TRY(outgoing_edges(conn, n, type, last_edges, last_stored, last_pairs, true));
          edges = last_edges.size();
        }
        // The budget runs out exactly when it would edge by edge.
        if (!TRY(work.spend(edges))) {
          return tl::unexpected(traversal_work_exceeded(max_traversal_work));
        }
        count += edges;
        continue;
      }
      TRY(outgoing_edges(conn, n, type, last_edges, last_stored, last_pairs, true));
      probe.edge_type = type;
      probe.src = n;
      for (const OutEdge& e : last_edges) {
        if (!TRY(work.spend(1))) return tl::unexpected(traversal_work_exceeded(max_traversal_work));
        if (uses_edge(steps, type, n, e.dst, e.seq)) continue;
        probe.dst = e.dst;
        probe.node = e.dst;
        probe.seq = e.seq;
        if (h >= min_hops && refusals == 0 && (!end || e.dst == *end) &&
            (excluded == nullptr || !(*excluded)(probe))) {
          ++count;
        }
      }
    }
    return true;
  };
  // A frame of such a walk reads its node's edges the same way, one statement per type, unless
  // a value read is not what the tables hold: `hop_candidates` then reads them, and reports it.
  auto read_frame = [&](NodeId n, Frame& frame) -> Result<void> {
    frame.candidates.clear();
    frame.next = 0;
    if (count_last_hops && reads_outgoing_together(conn, n)) {
      bool read = true;
      for (const std::string& type : rel_types) {
        read = TRY(outgoing_edges(conn, n, type, last_edges, last_stored, last_pairs, false));
        if (!read) break;
        for (const OutEdge& e : last_edges) {
          frame.candidates.push_back(HopCandidate{e.dst, &type, HopEdge{n, e.dst, e.seq, {}}});
        }
      }
      if (read) return {};
      frame.candidates.clear();
    }
    return hop_candidates(conn, n, rel_types, direction, with_properties, frame.candidates,
                          frame.types, stored);
  };
  auto open = [&](NodeId n) -> Result<void> {
    if (depth == frames.size()) frames.emplace_back();
    Frame& frame = frames[depth++];
    TRY(read_frame(n, frame));
    if (batch_last_hops && depth + 1 == max_hops) batch(frame.candidates);
    return {};
  };
  if (max_hops > 0) TRY(open(start));
  while (depth > 0) {
    Frame& frame = frames[depth - 1];
    if (frame.next == frame.candidates.size()) {
      --depth;
      if (!steps.empty()) {
        refusals -= refused.back() ? 1 : 0;
        steps.pop_back();
        refused.pop_back();
      }
      continue;
    }
    HopCandidate& c = frame.candidates[frame.next++];
    if (!TRY(work.spend(1))) return tl::unexpected(traversal_work_exceeded(max_traversal_work));
    if (uses_edge(steps, *c.type, c.edge.src, c.edge.dst, c.edge.seq)) continue;
    if (!matches(c.edge.properties, rel_properties)) continue;
    steps.push_back(VarLengthStep{*c.type, c.edge.src, c.edge.dst, c.edge.seq, c.node});
    refused.push_back(excluded != nullptr && (*excluded)(steps.back()));
    refusals += refused.back() ? 1 : 0;
    const std::size_t h = steps.size();
    if (h >= min_hops && refusals == 0 && (!end || c.node == *end)) ++count;
    if (h < max_hops && !(count_last_hops && h + 1 == max_hops && TRY(count_last_hop(c.node)))) {
      TRY(open(c.node));  // `frame` and `c` are not used past here
    } else {
      if (max_filled_in && h == max_hops && refusals == 0 &&
          TRY(goes_on(conn, c.node, rel_types, direction, rel_properties, steps, excluded))) {
        return tl::unexpected(filled_in_bound_cut(max_hops));
      }
      refusals -= refused.back() ? 1 : 0;
      steps.pop_back();
      refused.pop_back();
    }
  }
  return count;
}

namespace {

// What one hop of a walk may take: the relationships of `types` (every type when empty) in
// `direction` that match `filter` and that neither `excluded` nor `tested` (each when not null)
// refuses.
struct HopRule {
  const std::vector<std::string>& types;
  Direction direction;
  const PropertyMap& filter;
  const StepTest* excluded;
  const HopTest* tested;
};

// The nodes the relationships `rule` lets a hop from `n` take reach, into `out`: read from the
// adjacency sets, or one per relationship where the filter, `excluded` or `tested` must see each,
// or `per_relationship`. `spend` is given the work as the neighbours are examined, one unit each:
// an adjacency set's at once, relationships one at a time. The vectors after `out` are room for
// the reads, their contents left undefined.
Result<void> hop_neighbours(sqlite::Connection& conn, NodeId n, const HopRule& rule,
                            bool per_relationship,
                            FunctionRef<Result<void>(std::uint64_t units)> spend,
                            std::vector<NodeId>& out, std::vector<HopCandidate>& candidates,
                            std::vector<std::string>& types_read, std::vector<HopEdge>& stored) {
  out.clear();
  if (!per_relationship && rule.filter.empty() && rule.excluded == nullptr &&
      rule.tested == nullptr) {
    if (rule.types.empty()) {
      out = TRY(neighbors_of_every_type(conn, n, rule.direction));
    } else {
      for (const std::string& type : rule.types) {
        const std::vector<NodeId> ids = TRY(get_neighbors(conn, n, type, rule.direction));
        out.insert(out.end(), ids.begin(), ids.end());
      }
    }
    return spend(out.size());
  }
  candidates.clear();
  TRY(hop_candidates(conn, n, rule.types, rule.direction,
                     !rule.filter.empty() || (rule.tested != nullptr && rule.tested->properties),
                     candidates, types_read, stored));
  VarLengthStep probe;
  for (const HopCandidate& c : candidates) {
    TRY(spend(1));
    if (rule.excluded != nullptr) {
      probe.edge_type = *c.type;
      probe.src = c.edge.src;
      probe.dst = c.edge.dst;
      probe.seq = c.edge.seq;
      probe.node = c.node;
      if ((*rule.excluded)(probe)) continue;
    }
    if (!matches(c.edge.properties, rule.filter)) continue;
    if (rule.tested != nullptr && !TRY(rule.tested->passes(c))) continue;
    out.push_back(c.node);
  }
  return {};
}

}  // namespace

Result<void> WorkWatch::add(std::uint64_t units) {
  examined_ += units;
  if (examined_ < at_) return {};
  at_ = UINT64_MAX;
  at_ = TRY(reached_(examined_));
  return {};
}

Result<bool> reaches_past(sqlite::Connection& conn, NodeId start,
                          const std::vector<std::string>& rel_types, Direction direction,
                          std::uint32_t max_hops, const PropertyMap& rel_properties,
                          const StepTest* excluded, const HopTest* tested,
                          std::uint64_t& allowance) {
  const HopRule rule{rel_types, direction, rel_properties, excluded, tested};
  auto spend = [&allowance](std::uint64_t units) -> Result<void> {
    allowance -= std::min(allowance, units);
    return {};
  };
  // Each node of the current path, the start first, with its neighbours and the next to try.
  struct Frame {
    NodeId node;
    std::vector<NodeId> neighbours;
    std::size_t next = 0;
  };
  std::vector<Frame> frames;
  std::vector<HopCandidate> candidates;
  std::vector<std::string> types_read;
  std::vector<HopEdge> stored;
  auto open = [&](NodeId n) -> Result<void> {
    frames.emplace_back();
    frames.back().node = n;
    return hop_neighbours(conn, n, rule, false, spend, frames.back().neighbours, candidates,
                          types_read, stored);
  };
  // Per node searched on from, the most relationships of a path it was reached by: at most
  // max_hops, since a path of more ends the search.
  std::unordered_map<std::uint64_t, std::uint32_t> deepest{{start.value, 0}};
  TRY(open(start));
  while (!frames.empty() && allowance > 0) {
    Frame& top = frames.back();
    if (top.next == top.neighbours.size()) {
      frames.pop_back();
      continue;
    }
    const NodeId m = top.neighbours[top.next++];
    // The path is at most max_hops + 1 nodes long: a scan of it is cheaper than a set.
    if (std::any_of(frames.begin(), frames.end(), [m](const Frame& f) { return f.node == m; })) {
      continue;
    }
    // The path to m repeats no node, so no relationship: one of frames.size() relationships.
    const auto depth = static_cast<std::uint32_t>(frames.size());
    if (depth > max_hops) return true;
    auto [at, fresh] = deepest.try_emplace(m.value, depth);
    if (!fresh) {
      // Reached before by as long a path: whatever lies past m was searched from that depth.
      if (at->second >= depth) continue;
      at->second = depth;
    }
    TRY(open(m));  // `top` is not used past here
  }
  return false;
}

Result<std::vector<VarLengthPath>> expand_var_length(
    sqlite::Connection& conn, NodeId start, const std::vector<std::string>& rel_types,
    Direction direction, std::uint32_t min_hops, std::uint32_t max_hops,
    const PropertyMap& rel_properties, std::optional<std::uint64_t> row_limit,
    std::uint64_t max_traversal_work, bool max_filled_in) {
  VarLengthWalk walk(conn, start, rel_types, direction, min_hops, max_hops, rel_properties,
                     max_traversal_work, max_filled_in);
  std::vector<VarLengthPath> results;
  // A limit of 0 still gives the first path.
  while (!row_limit || results.size() < std::max<std::uint64_t>(*row_limit, 1)) {
    TRY_ASSIGN(std::optional<VarLengthPath> path, walk.next());
    if (!path) break;
    results.push_back(std::move(*path));
  }
  return results;
}

namespace {

Result<bool> goes_on(sqlite::Connection& conn, NodeId n, const std::vector<std::string>& rel_types,
                     Direction direction, const PropertyMap& filter,
                     const std::vector<VarLengthStep>& steps, const StepTest* excluded,
                     const HopTest* tested) {
  std::vector<HopCandidate> candidates;
  std::vector<std::string> types_read;
  std::vector<HopEdge> stored;
  const bool with_properties = !filter.empty() || (tested != nullptr && tested->properties);
  TRY(hop_candidates(conn, n, rel_types, direction, with_properties, candidates, types_read,
                     stored));
  for (const HopCandidate& c : candidates) {
    if (uses_edge(steps, *c.type, c.edge.src, c.edge.dst, c.edge.seq) ||
        !matches(c.edge.properties, filter) ||
        (excluded != nullptr &&
         (*excluded)(VarLengthStep{*c.type, c.edge.src, c.edge.dst, c.edge.seq, c.node}))) {
      continue;
    }
    if (TRY(takes(tested, c))) return true;
  }
  return false;
}

}  // namespace

Error filled_in_bound_cut(std::uint32_t max_hops) {
  return QueryError::new_owned(
             ErrorPhase::Runtime, QueryErrorCode::HopBoundReached,
             fmt::format("a variable-length relationship without an upper bound stops at the "
                         "filled-in bound of {} hops, and its paths go further",
                         max_hops))
      .with_hint(
          "write the upper bound the pattern needs, as in -[:TYPE*..N]->, with N at most the "
          "configured max traversal depth");
}

TrailEndSearch::TrailEndSearch(sqlite::Connection& conn, NodeId start,
                               const std::vector<std::string>& rel_types, Direction direction,
                               std::uint32_t min_hops, std::uint32_t max_hops, bool max_filled_in,
                               const PropertyMap& rel_properties, const StepTest* excluded,
                               std::optional<NodeId> target, std::uint64_t max_traversal_work,
                               const HopTest* tested)
    : conn_(conn),
      start_(start),
      rel_types_(rel_types),
      direction_(direction),
      // Visiting each node once costs the nodes reached, however far: without a written bound
      // the search goes as far as the graph does.
      max_hops_(max_filled_in ? UINT32_MAX : max_hops),
      rel_properties_(rel_properties),
      excluded_(excluded),
      tested_(tested),
      target_(target),
      max_traversal_work_(max_traversal_work),
      budget_(max_traversal_work),
      closed_wanted_(min_hops > 0 && wanted(start)) {
  // Past one hop the ends are no longer the nodes within a distance.
  TESSARYN_CHECK(min_hops <= 1, "a search of trail ends from a minimum above one hop");
  if (min_hops == 0 && wanted(start)) {
    found_.push_back(start);
    done_ = target_.has_value();
  }
  seen_.emplace(start.value, Seen{0, start.value});
  level_.push_back(start);
}

TrailEndSearch::~TrailEndSearch() = default;

Result<std::optional<NodeId>> TrailEndSearch::next() {
  while (found_.empty() && !done_) {
    // The nodes at distance depth_ are visited while it is within the bound, level by level.
    const bool within = depth_ < max_hops_;
    if (within && at_ < level_.size()) {
      TRY(visit(level_[at_++]));
    } else if (!within || next_level_.empty()) {
      TRY(finish());
    } else {
      level_.swap(next_level_);
      next_level_.clear();
      at_ = 0;
      ++depth_;
    }
  }
  if (found_.empty()) return std::optional<NodeId>();
  const NodeId n = found_.front();
  found_.pop_front();
  return std::optional<NodeId>(n);
}

// Takes in the neighbours of n, which lies at distance depth_: each one not seen before is at the
// next distance, and an end; each is tested for a closed path through the start.
Result<void> TrailEndSearch::visit(NodeId n) {
  const std::uint32_t d = depth_;
  const Seen& of_n = seen_.at(n.value);
  assert(of_n.depth == d);
  const std::uint64_t branch = of_n.branch;
  const bool undirected = direction_ == Direction::Undirected;
  TRY(neighbours_of(n, neighbours_));
  if (closed_wanted_ && undirected && n == start_) {
    // One entry per relationship here: two to one neighbour close a path of two hops.
    std::vector<NodeId> ids = neighbours_;
    std::sort(ids.begin(), ids.end());
    if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) close(2);
  }
  for (NodeId m : neighbours_) {
    if (done_) return {};
    if (m == start_) {
      // A self-loop; or the last relationship of a closed path, unless undirected it is the one
      // a neighbour of the start was reached by.
      if (!closed_wanted_) continue;
      if (n == start_) {
        close(1);
      } else if (!undirected || d >= 2) {
        close(d + 1);
      }
      continue;
    }
    auto [seen, fresh] = seen_.try_emplace(m.value, Seen{d + 1, n == start_ ? m.value : branch});
    if (!fresh) {
      // Undirected, the tree paths to two nodes first reached through different neighbours of
      // the start share only the start: with the relationship between them, a closed path.
      if (closed_wanted_ && undirected && n != start_ && seen->second.branch != branch) {
        close(d + seen->second.depth + 1);
      }
      continue;
    }
    next_level_.push_back(m);
    if (!wanted(m)) continue;
    found_.push_back(m);
    done_ = target_.has_value();
  }
  return {};
}

void TrailEndSearch::close(std::uint32_t hops) {
  closed_ = std::min(closed_, hops);
  // The start as the one end wanted: found.
  if (target_ && closed_ <= max_hops_) {
    found_.push_back(start_);
    closed_wanted_ = false;
    done_ = true;
  }
}

Result<void> TrailEndSearch::finish() {
  done_ = true;
  if (closed_wanted_ && closed_ != kNoClosedPath && closed_ <= max_hops_) found_.push_back(start_);
  return {};
}

// n's neighbours over the relationships a path may take, and at the start of an undirected search
// for a closed path one per relationship, which it counts.
Result<void> TrailEndSearch::neighbours_of(NodeId n, std::vector<NodeId>& out) {
  auto spend = [&](std::uint64_t units) -> Result<void> {
    if (max_traversal_work_ == 0) return {};
    if (budget_ < units) return tl::unexpected(traversal_work_exceeded(max_traversal_work_));
    budget_ -= units;
    return {};
  };
  const HopRule rule{rel_types_, direction_, rel_properties_, excluded_, tested_};
  const bool per_relationship =
      closed_wanted_ && direction_ == Direction::Undirected && n == start_;
  return hop_neighbours(conn_, n, rule, per_relationship, spend, out, candidates_, types_read_,
                        stored_);
}

Result<std::vector<NodeId>> neighbors_of_every_type(sqlite::Connection& conn, NodeId n,
                                                    Direction direction) {
  std::vector<NodeId> out;
  if (direction != Direction::Undirected) {
    for (const AdjacencyGroup& g : TRY(list_adjacency(conn, n, direction))) {
      out.insert(out.end(), g.neighbors.begin(), g.neighbors.end());
    }
    return out;
  }
  std::vector<AdjacencyGroup> outgoing = TRY(list_adjacency(conn, n, Direction::Outgoing));
  std::vector<AdjacencyGroup> incoming = TRY(list_adjacency(conn, n, Direction::Incoming));
  auto incoming_of = [&](std::string_view type) -> const std::vector<NodeId>* {
    for (const AdjacencyGroup& g : incoming) {
      if (g.edge_type == type) return &g.neighbors;
    }
    return nullptr;
  };
  for (const AdjacencyGroup& g : outgoing) {
    out.insert(out.end(), g.neighbors.begin(), g.neighbors.end());
    if (const std::vector<NodeId>* in = incoming_of(g.edge_type)) {
      for (NodeId id : *in) {
        if (!std::binary_search(g.neighbors.begin(), g.neighbors.end(), id)) out.push_back(id);
      }
    }
  }
  for (const AdjacencyGroup& g : incoming) {
    const bool listed = std::any_of(outgoing.begin(), outgoing.end(),
                                    [&](const auto& o) { return o.edge_type == g.edge_type; });
    if (!listed) out.insert(out.end(), g.neighbors.begin(), g.neighbors.end());
  }
  return out;
}

namespace {

using Route = std::vector<NodeId>;

// The shortest routes are those a breadth-first search from the source finds, where a node's
// parents are the nodes of the level before it that list it as a neighbour, in the order that
// search meets them (the first is the parent the one-path search keeps). The search here grows
// the smaller of two frontiers, one from each end, a whole level at a time, so it reads about the
// square root of the nodes a one-sided search reads before the two meet.
//
// The tie-break stays that of the one-sided search because the order in which that search meets
// a level's nodes is fixed by the nodes on shortest routes alone: a node's first parent lies on a
// shortest route whenever the node does. The levels the source side grew are exactly those of the
// one-sided search. Past them, only nodes on a shortest route are walked: a node at level k + 1 is
// on one exactly when a node on one at level k lists it and the target side put it at distance
// D - k - 1; walking those levels in order, their neighbour lists in order, meets them in the
// one-sided search's order.
class TwoSidedSearch {
 public:
  // `neighbors` (node, direction) gives the node's neighbours in their order.
  template <class Neighbors>
  static Result<std::vector<Route>> run(NodeId source, NodeId target, Direction direction,
                                        std::uint32_t max_hops, bool every_route,
                                        Neighbors&& neighbors) {
    if (source == target) return std::vector<Route>{Route{source}};
    TwoSidedSearch s(source, target, every_route);
    while (s.meeting_.empty()) {
      if (s.forward_.radius + s.backward_.radius >= max_hops) return std::vector<Route>{};
      if (s.forward_.frontier.empty() || s.backward_.frontier.empty()) {
        return std::vector<Route>{};
      }
      if (s.forward_.frontier.size() <= s.backward_.frontier.size()) {
        TRY(s.grow(s.forward_, direction, true, neighbors));
      } else {
        TRY(s.grow(s.backward_, reversed(direction), false, neighbors));
      }
      if (!s.meeting_.empty()) break;  // the target side found the first meeting node itself
      for (NodeId m : s.forward_.frontier) {
        if (s.backward_.at(m) == s.backward_.radius) s.meeting_.push_back(m);
      }
    }
    TRY(s.walk_to_target(direction, neighbors));
    return s.routes();
  }

 private:
  static constexpr std::uint32_t kUnseen = UINT32_MAX;

  // One end's search: every node seen with its distance from that end, and the last level, in
  // the order its nodes were first met.
  struct Side {
    std::unordered_map<std::uint64_t, std::uint32_t> distance;
    std::vector<NodeId> frontier;
    std::uint32_t radius = 0;

    std::uint32_t at(NodeId n) const {
      auto it = distance.find(n.value);
      return it == distance.end() ? kUnseen : it->second;
    }
  };

  TwoSidedSearch(NodeId source, NodeId target, bool every_route)
      : source_(source), target_(target), every_route_(every_route) {
    forward_.distance.emplace(source.value, 0);
    forward_.frontier.push_back(source);
    backward_.distance.emplace(target.value, 0);
    backward_.frontier.push_back(target);
    parents_[source.value];
  }

  // Records `parent` as a parent of `node`; true when `node` had none yet.
  bool add_parent(NodeId node, NodeId parent) {
    std::vector<NodeId>& list = parents_[node.value];
    const bool first = list.empty();
    if (first || every_route_) list.push_back(parent);
    return first;
  }

  // The next level of `side`: the unseen neighbours of its frontier. The source side keeps the
  // parents of every node it meets at the new level. One route needs only the first meeting node,
  // so the source side's level ends there: the nodes after it are on no route taken.
  template <class Neighbors>
  Result<void> grow(Side& side, Direction direction, bool from_source, Neighbors& neighbors) {
    std::vector<NodeId> next;
    const std::uint32_t depth = side.radius + 1;
    const bool stop_at_meeting = from_source && !every_route_;
    // Whether the level goes on after n's neighbours.
    auto visit = [&](NodeId n) -> Result<bool> {
      for (NodeId m : TRY(neighbors(n, direction))) {
        auto [it, fresh] = side.distance.emplace(m.value, depth);
        if (fresh) next.push_back(m);
        if (from_source && it->second == depth) add_parent(m, n);
        if (fresh && stop_at_meeting && backward_.at(m) != kUnseen) return false;
      }
      return true;
    };
    const bool settle_early = !from_source && !every_route_;
    std::size_t first = forward_.frontier.size();  // of the source side's nodes met so far
    for (std::size_t i = 0; i < side.frontier.size(); ++i) {
      const std::size_t before = next.size();
      if (!TRY(visit(side.frontier[i]))) break;
      if (!settle_early) continue;
      const bool met = std::any_of(next.begin() + static_cast<std::ptrdiff_t>(before), next.end(),
                                   [&](NodeId m) { return forward_.at(m) == forward_.radius; });
      if (met &&
          TRY(settle_meeting(depth, side.frontier.size() - i - 1, first, direction, neighbors))) {
        break;
      }
    }
    side.frontier = std::move(next);
    side.radius = depth;
    return {};
  }

  // One route needs only the first node of the source side's frontier at distance `depth` from
  // the target. Once the target side's growing level has reached one, the first is either it or
  // one before it in the frontier, and each of those is at `depth` exactly when one of its
  // neighbours is at depth - 1, a level the target side holds whole. When fewer such nodes are
  // left to test than target-side nodes to visit, they are tested instead, and the meeting node
  // is settled; false when the level must go on (testing costs more). `first` is the position of
  // the first frontier node met before this call, the frontier's size when none; it is updated.
  template <class Neighbors>
  Result<bool> settle_meeting(std::uint32_t depth, std::size_t unvisited, std::size_t& first,
                              Direction backward, Neighbors& neighbors) {
    const std::vector<NodeId>& frontier = forward_.frontier;
    for (std::size_t k = 0; k < first; ++k) {
      if (backward_.at(frontier[k]) == depth) {
        first = k;
        break;
      }
    }
    if (first > unvisited) return false;
    const Direction forward = reversed(backward);
    for (std::size_t k = 0; k < first; ++k) {
      for (NodeId m : TRY(neighbors(frontier[k], forward))) {
        if (backward_.at(m) == depth - 1) {
          meeting_.push_back(frontier[k]);
          return true;
        }
      }
    }
    meeting_.push_back(frontier[first]);
    return true;
  }

  // From the meeting level to the target over nodes on shortest routes only (see above).
  //
  // One route needs one node per level: a level's first node on a shortest route is the first
  // such neighbour of the level before's first, since that node comes first and every node on a
  // shortest route short of the target has a neighbour on one at the next level. So the route
  // follows the first meeting node's first such neighbour, and so on to the target.
  template <class Neighbors>
  Result<void> walk_to_target(Direction direction, Neighbors& neighbors) {
    const std::uint32_t length = forward_.radius + backward_.radius;
    std::vector<NodeId> level = std::move(meeting_);
    if (!every_route_) level.resize(1);
    for (std::uint32_t k = forward_.radius; k < length; ++k) {
      const std::uint32_t wanted = length - k - 1;
      std::vector<NodeId> next;
      for (NodeId n : level) {
        for (NodeId m : TRY(neighbors(n, direction))) {
          if (backward_.at(m) != wanted) continue;
          if (add_parent(m, n)) next.push_back(m);
          if (!every_route_) break;
        }
      }
      level = std::move(next);
    }
    return {};
  }

  // The routes back from the target over the parents, the parent added last first.
  std::vector<Route> routes() {
    std::vector<Route> results;
    std::vector<std::pair<NodeId, Route>> stack;
    stack.emplace_back(target_, Route{target_});
    while (!stack.empty()) {
      auto [node, path] = std::move(stack.back());
      stack.pop_back();
      if (node == source_) {
        results.emplace_back(path.rbegin(), path.rend());
        continue;
      }
      for (NodeId p : parents_.at(node.value)) {
        Route longer = path;
        longer.push_back(p);
        stack.emplace_back(p, std::move(longer));
      }
    }
    return results;
  }

  NodeId source_;
  NodeId target_;
  bool every_route_;
  Side forward_;
  Side backward_;
  std::vector<NodeId> meeting_;
  // Parents of the nodes the source side met and of the nodes walked past the meeting level: one
  // each for the one-route search, every one for all routes.
  std::unordered_map<std::uint64_t, std::vector<NodeId>> parents_;
};

auto typed_neighbors(sqlite::Connection& conn, std::string_view edge_type) {
  return [&conn, edge_type](NodeId n, Direction direction) {
    return get_neighbors(conn, n, edge_type, direction);
  };
}

auto every_type_neighbors(sqlite::Connection& conn) {
  return [&conn](NodeId n, Direction direction) {
    return neighbors_of_every_type(conn, n, direction);
  };
}

// The length of a shortest path from both ends, stopping at the first contact. Every node a side
// takes in was first looked up on the other side, so the two sides never share a node: while
// they grew to radii r and R no path of r + R hops or fewer existed, and a node met at depth
// r + 1 that the other side holds (at its radius R, else a shorter path would have met earlier)
// ends a path of r + 1 + R hops, the least there is.
template <class Neighbors>
Result<std::optional<std::uint32_t>> meeting_length(NodeId source, NodeId target,
                                                    Direction direction, std::uint32_t max_hops,
                                                    Neighbors&& neighbors) {
  if (source == target) return std::optional<std::uint32_t>(0);
  struct End {
    std::unordered_map<std::uint64_t, std::uint32_t> distance;
    std::vector<NodeId> frontier;
    std::uint32_t radius = 0;
  };
  End forward{{{source.value, 0}}, {source}};
  End backward{{{target.value, 0}}, {target}};
  std::vector<NodeId> next;
  while (forward.radius + backward.radius < max_hops && !forward.frontier.empty() &&
         !backward.frontier.empty()) {
    const bool from_source = forward.frontier.size() <= backward.frontier.size();
    End& side = from_source ? forward : backward;
    const End& other = from_source ? backward : forward;
    const Direction way = from_source ? direction : reversed(direction);
    const std::uint32_t depth = side.radius + 1;
    next.clear();
    for (NodeId n : side.frontier) {
      for (NodeId m : TRY(neighbors(n, way))) {
        if (auto met = other.distance.find(m.value); met != other.distance.end()) {
          return std::optional<std::uint32_t>(depth + met->second);
        }
        if (side.distance.emplace(m.value, depth).second) next.push_back(m);
      }
    }
    std::swap(side.frontier, next);
    side.radius = depth;
  }
  return std::optional<std::uint32_t>();
}

std::optional<Route> first_route(std::vector<Route> routes) {
  if (routes.empty()) return std::nullopt;
  return std::move(routes.front());
}

}  // namespace

Result<std::optional<std::vector<NodeId>>> shortest_path(sqlite::Connection& conn, NodeId source,
                                                         NodeId target, std::string_view edge_type,
                                                         Direction direction,
                                                         std::uint32_t max_hops) {
  return first_route(TRY(TwoSidedSearch::run(source, target, direction, max_hops, false,
                                             typed_neighbors(conn, edge_type))));
}

Result<std::vector<std::vector<NodeId>>> all_shortest_paths(sqlite::Connection& conn, NodeId source,
                                                            NodeId target,
                                                            std::string_view edge_type,
                                                            Direction direction,
                                                            std::uint32_t max_hops) {
  return TwoSidedSearch::run(source, target, direction, max_hops, true,
                             typed_neighbors(conn, edge_type));
}

Result<std::optional<std::vector<NodeId>>> shortest_path_all_types(sqlite::Connection& conn,
                                                                   NodeId source, NodeId target,
                                                                   Direction direction,
                                                                   std::uint32_t max_hops) {
  return first_route(TRY(
      TwoSidedSearch::run(source, target, direction, max_hops, false, every_type_neighbors(conn))));
}

Result<std::vector<std::vector<NodeId>>> all_shortest_paths_all_types(sqlite::Connection& conn,
                                                                      NodeId source, NodeId target,
                                                                      Direction direction,
                                                                      std::uint32_t max_hops) {
  return TwoSidedSearch::run(source, target, direction, max_hops, true, every_type_neighbors(conn));
}

Result<std::optional<std::uint32_t>> shortest_path_length(sqlite::Connection& conn, NodeId source,
                                                          NodeId target,
                                                          std::optional<std::string_view> edge_type,
                                                          Direction direction,
                                                          std::uint32_t max_hops) {
  if (edge_type) {
    return meeting_length(source, target, direction, max_hops, typed_neighbors(conn, *edge_type));
  }
  return meeting_length(source, target, direction, max_hops, every_type_neighbors(conn));
}

}  // namespace tessaryn
