// Edge storage (see edge.h).
#include "storage/edge.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <functional>
#include <tuple>

#include "encoding/utf8.h"
#include "encoding/value_codec.h"
#include "id.h"
#include "stack_guard.h"
#include "stats.h"
#include "storage/adjacency.h"
#include "storage/adjacency_changes.h"
#include "storage/connection_state.h"
#include "storage/kv.h"

namespace tessaryn {

namespace {

// Keeps an edge as an entry in the source's adj_out set, an entry in the target's adj_in set and a
// record in edge_props under its own seq, with a count per type beside them. Parallel edges of one
// triple share the two set entries and differ in seq, so the entries go only with the last record.
// Sets are looked up in the statement's gathered changes before storage; records are read from and
// written to their table directly. `find_edge` and `find_first_edge` also accept a linked triple
// without a record, as seq 0 with no properties.
constexpr std::string_view kAdjOut = "adj_out";
constexpr std::string_view kAdjIn = "adj_in";
constexpr std::string_view kEdgeProps = "edge_props";

// The statement's gathered adjacency changes, when it gathers them.
AdjacencyChanges* gathered(sqlite::Connection& conn) { return conn.state().adjacency; }

// The id set under `key` as the statement has left it; empty when there is no row.
Result<std::vector<NodeId>> read_id_set(sqlite::Connection& conn, std::string_view table,
                                        ByteView key) {
  // A gathered set wins over the stored row, which stays as it was until the flush.
  if (AdjacencyChanges* changes = gathered(conn)) {
    if (const std::vector<NodeId>* ids = changes->find(table, key)) return *ids;
  }
  std::vector<NodeId> ids;
  TRY(kv_read(conn, table, key, [&](ByteView value) -> Result<void> {
    ids = decode_id_set(value);
    return {};
  }));
  return ids;
}

// A key of `adjacency_key`'s form made in place, without an allocation for a type of usual
// length.
class AdjacencyKey {
 public:
  // `view_` points into this object's own `inline_` or `spill_`, so the key has to be used where
  // it was made: a copy's view would still point into the first object.
  AdjacencyKey(NodeId node, std::string_view edge_type) {
    // 64 bytes leave 56 for the type: a type of 56 bytes is held inline, one of 57 goes to
    // `spill_`.
    if (8 + edge_type.size() > kInline) {
      spill_ = adjacency_key(node, edge_type);
      view_ = spill_;
      return;
    }
    const auto id = u64_to_be(node.value);
    std::copy(id.begin(), id.end(), inline_.begin());
    std::copy(edge_type.begin(), edge_type.end(), inline_.begin() + 8);
    view_ = ByteView(inline_.data(), 8 + edge_type.size());
  }
  ByteView view() const { return view_; }

 private:
  static constexpr std::size_t kInline = 64;
  // Left uninitialised; the view covers only the bytes the constructor wrote.
  std::array<std::uint8_t, kInline> inline_;
  Bytes spill_;
  ByteView view_;
};

// An edge's properties as its record: empty for none, which `stored_record` stores as the empty
// map's one byte, as the encoder writes it. The encoder still judges an empty map when the stack
// runs low, so that the write fails as it would.
Result<Bytes> edge_record(const PropertyMap& properties) {
  if (properties.empty() && !stack_low()) return Bytes();
  return properties_to_bytes(properties);
}

// The bytes stored for an `edge_record`.
ByteView stored_record(const Bytes& record) {
  // Static, so that the view outlives the call. For a record that is not empty the view borrows
  // from `record`, which must then stay alive and unchanged.
  static constexpr std::uint8_t kNoProperties[] = {0x80};
  return record.empty() ? ByteView(kNoProperties) : ByteView(record);
}

Result<void> add_to_set(sqlite::Connection& conn, std::string_view table, NodeId node,
                        std::string_view edge_type, NodeId id) {
  if (AdjacencyChanges* changes = gathered(conn)) {
    const AdjacencyKey key(node, edge_type);
    // The pointer from `change` is used at once, because a later `change` may flush the sets and
    // end it. An id already in the set, as with a parallel edge, leaves it as it was.
    insert_sorted_id(*TRY(changes->change(conn, table, key.view())), id);
    return {};
  }
  Bytes key = adjacency_key(node, edge_type);
  std::vector<NodeId> ids = TRY(read_id_set(conn, table, key));
  insert_sorted_id(ids, id);
  return kv_put(conn, table, key, encode_id_set(ids));
}

Result<void> remove_from_set(sqlite::Connection& conn, std::string_view table, NodeId node,
                             std::string_view edge_type, NodeId id) {
  Bytes key = adjacency_key(node, edge_type);
  // Gathered, the set is read from storage once, by `change`.
  if (AdjacencyChanges* changes = gathered(conn)) {
    // Whether the id was there does not matter here: the set is held either way, and the flush
    // writes it, or deletes its row if it is empty.
    remove_sorted_id(*TRY(changes->change(conn, table, key)), id);
    return {};
  }
  std::vector<NodeId> ids = TRY(read_id_set(conn, table, key));
  // Without the id there is nothing to write back.
  if (!remove_sorted_id(ids, id)) return {};
  // Stored, or deleted when the set is empty.
  if (ids.empty()) {
    TRY(kv_delete(conn, table, key));
    return {};
  }
  return kv_put(conn, table, key, encode_id_set(ids));
}

// Adds the second id of each pair to the set of its first id, in the pairs' order, each set read
// and written once, in key order and in chunks of rows.
Result<void> add_to_sets(sqlite::Connection& conn, std::string_view table,
                         std::string_view edge_type,
                         std::vector<std::pair<NodeId, NodeId>>& additions) {
  // Stable, so that each set takes its ids in the batch's order, as one by one.
  std::stable_sort(additions.begin(), additions.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  if (AdjacencyChanges* changes = gathered(conn)) {
    std::vector<NodeId>* ids = nullptr;
    for (std::size_t i = 0; i < additions.size(); ++i) {
      // A new first id starts a new set. `change` is called once per group, so the pointer stays
      // valid for all of the group's insertions.
      if (i == 0 || additions[i].first != additions[i - 1].first) {
        ids = TRY(changes->change(conn, table, adjacency_key(additions[i].first, edge_type)));
      }
      insert_sorted_id(*ids, additions[i].second);
    }
    return {};
  }
  std::vector<Bytes> keys;
  std::vector<std::size_t> group_start;  // where each set's additions begin
  for (std::size_t i = 0; i < additions.size(); ++i) {
    if (i > 0 && additions[i].first == additions[i - 1].first) continue;
    keys.push_back(adjacency_key(additions[i].first, edge_type));
    group_start.push_back(i);
  }
  // An end mark, so that group k runs from `group_start[k]` up to `group_start[k + 1]`. First ids
  // 3, 3, 7 give the starts 0 and 2 and the end mark 3.
  group_start.push_back(additions.size());
  const std::vector<ByteView> views(keys.begin(), keys.end());
  // One list per key, matched by index; a key for which the callback is not called keeps an empty
  // list and becomes a new row.
  std::vector<std::vector<NodeId>> sets(keys.size());
  TRY(kv_get_many(conn, table, views, [&](std::size_t i, ByteView value) -> Result<void> {
    sets[i] = decode_id_set(value);
    return {};
  }));
  // Given its full size before the loop, since `rows` views its elements and they must not move.
  std::vector<Bytes> values(keys.size());
  std::vector<std::pair<ByteView, ByteView>> rows;
  rows.reserve(keys.size());
  for (std::size_t k = 0; k < keys.size(); ++k) {
    for (std::size_t i = group_start[k]; i < group_start[k + 1]; ++i) {
      insert_sorted_id(sets[k], additions[i].second);
    }
    values[k] = encode_id_set(sets[k]);
    rows.emplace_back(views[k], values[k]);
  }
  return kv_put_many(conn, table, rows);
}

bool strictly_ascending(const std::vector<NodeId>& ids) {
  // Looks for a neighbour pair whose left id is not below the right one, so 1 2 2 fails as well as
  // 2 1. An empty list and a single id pass.
  return std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<>()) == ids.end();
}

// The seq in the 8 bytes after the prefix; 0 when the key is too short to hold them.
std::uint64_t seq_of(const Bytes& key, std::size_t prefix_len) {
  if (key.size() < prefix_len + 8) return 0;
  return be_to_u64(ByteView(key).subspan(prefix_len));
}

// The type an adjacency key names; none for a key without one.
Result<std::optional<std::string_view>> type_of_key(const Bytes& key) {
  if (key.size() <= 8) return std::nullopt;
  // The view points into `key`, so callers copy the type into a string before the key goes.
  std::string_view type(reinterpret_cast<const char*>(key.data()) + 8, key.size() - 8);
  if (auto fault = utf8_error(type)) {
    return tl::unexpected(
        Error::serialization("", fmt::format("invalid UTF-8 in edge label: {}", *fault)));
  }
  return type;
}

Result<std::vector<AdjacencyGroup>> list_side(sqlite::Connection& conn, std::string_view table,
                                              NodeId node) {
  auto prefix = u64_to_be(node.value);
  std::vector<std::pair<Bytes, std::vector<NodeId>>> sets;
  for (KvPair& row : TRY(kv_scan_prefix(conn, table, prefix))) {
    sets.emplace_back(std::move(row.key), decode_id_set(row.value));
  }
  // Laid over before the keys are read as types, since the statement may have added a type that
  // has no stored row or emptied one that has.
  if (AdjacencyChanges* changes = gathered(conn)) changes->overlay(table, prefix, sets);
  std::vector<AdjacencyGroup> groups;
  groups.reserve(sets.size());
  for (auto& [key, ids] : sets) {
    TRY_ASSIGN(const std::optional<std::string_view> type, type_of_key(key));
    if (type) groups.push_back(AdjacencyGroup{std::string(*type), std::move(ids)});
  }
  return groups;
}

// The types of `list_side`'s groups. The sets are read only where the statement has changed
// adjacency, which may add a type or empty one.
Result<std::vector<std::string>> list_side_types(sqlite::Connection& conn, std::string_view table,
                                                 NodeId node) {
  std::vector<std::string> types;
  if (const AdjacencyChanges* changes = gathered(conn); changes != nullptr && !changes->empty()) {
    for (AdjacencyGroup& group : TRY(list_side(conn, table, node))) {
      types.push_back(std::move(group.edge_type));
    }
    return types;
  }
  // No set is changed by the statement, so the stored keys alone tell the types and no id set is
  // decoded.
  for (const Bytes& key : TRY(kv_scan_prefix_keys(conn, table, u64_to_be(node.value)))) {
    TRY_ASSIGN(const std::optional<std::string_view> type, type_of_key(key));
    if (type) types.emplace_back(*type);
  }
  return types;
}

}  // namespace

// Both names and property keys are checked before the first write. After that a failure returns
// with the earlier steps done, and nothing here takes them back: that is left to whoever runs the
// transaction. The count comes last, once the record is in.
Result<std::uint64_t> create_edge(sqlite::Connection& conn, NodeId src, NodeId dst,
                                  std::string_view edge_type, const PropertyMap& properties) {
  TRY(check_name(edge_type));
  for (const auto& [key, value] : properties) TRY(check_property_name(key));
  TRY(add_to_set(conn, kAdjOut, src, edge_type, dst));
  TRY(add_to_set(conn, kAdjIn, dst, edge_type, src));
  std::uint64_t seq = TRY(allocate_edge_seq(conn));
  const Bytes record = TRY(edge_record(properties));
  // The insert must not replace a record: a false result is reported as the seq being in use.
  if (!TRY(kv_insert(conn, kEdgeProps, edge_props_key(src, dst, edge_type, seq),
                     stored_record(record)))) {
    return tl::unexpected(edge_seq_in_use_error(src, dst, edge_type, seq));
  }
  TRY(increment_edge_type_count(conn, edge_type));
  return seq;
}

// Allocates the seq at once, so that the caller can name the edge, but leaves the sets, the record
// and the count to `write`. Until then the functions that read the tables do not find the edge.
// Properties are encoded here, so an encoding failure shows at the edge that caused it, and later
// changes to the caller's map have no effect.
Result<std::uint64_t> PendingEdges::add(sqlite::Connection& conn, NodeId src, NodeId dst,
                                        std::string_view edge_type, const PropertyMap& properties) {
  TRY(check_name(edge_type));
  for (const auto& [key, value] : properties) TRY(check_property_name(key));
  const std::uint64_t seq = TRY(allocate_edge_seq(conn));
  Bytes record = TRY(edge_record(properties));
  // A statement's steps name few types: the last one is nearly always the one.
  std::size_t type = types_.size();
  for (std::size_t i = types_.size(); i-- > 0;) {
    if (types_[i] == edge_type) {
      type = i;
      break;
    }
  }
  // `type` still at the size means the search found nothing, and the size is also the index the
  // new entry gets: with two types held, a third becomes index 2.
  if (type == types_.size()) types_.emplace_back(edge_type);
  edges_.push_back(Edge{src, dst, type, seq, std::move(record)});
  return seq;
}

// Replaces the whole record of the edge added last; nothing is merged. It relies on `edges_` being
// in the order of `add`, which `write` changes by sorting.
Result<void> PendingEdges::put_last_properties(const PropertyMap& properties) {
  TESSARYN_CHECK(!edges_.empty(), "properties put over no pending edge");
  edges_.back().record = TRY(properties_to_bytes(properties));
  return {};
}

// Writes the links and the count type by type, then the records of all types in one sorted batch.
// The sets go through the gathered changes when the statement has them, so they may reach storage
// only at its flush.
Result<void> PendingEdges::write(sqlite::Connection& conn) {
  std::vector<std::pair<NodeId, NodeId>> links;
  for (std::size_t type = 0; type < types_.size(); ++type) {
    std::uint64_t count = 0;
    for (const bool outgoing : {true, false}) {
      // Built anew for each direction: the pairs swap sides, and `add_to_sets` has sorted the list
      // it was given.
      links.clear();
      for (const Edge& edge : edges_) {
        if (edge.type != type) continue;
        links.emplace_back(outgoing ? edge.src : edge.dst, outgoing ? edge.dst : edge.src);
      }
      TRY(add_to_sets(conn, outgoing ? kAdjOut : kAdjIn, types_[type], links));
      // Both directions link the same edges, so either pass gives the type's number of edges,
      // parallel ones included.
      count = links.size();
    }
    const std::uint64_t stored = TRY(get_edge_type_count(conn, types_[type]));
    TRY(set_edge_type_count(conn, types_[type], stored + count));
  }
  // The records in key order, for locality: a key is the source, the target, the type ended by
  // a zero byte, then the seq, so this is the order of the keys' bytes.
  std::sort(edges_.begin(), edges_.end(), [&](const Edge& a, const Edge& b) {
    // Types compare by name and not by index, because the indexes follow first use and not the
    // order of the keys.
    return std::tie(a.src, a.dst, types_[a.type], a.seq) <
           std::tie(b.src, b.dst, types_[b.type], b.seq);
  });
  std::vector<Bytes> keys;
  // The rows view these keys, so the room is reserved to keep them in place as more are added.
  keys.reserve(edges_.size());
  std::vector<std::pair<ByteView, ByteView>> rows;
  rows.reserve(edges_.size());
  for (const Edge& edge : edges_) {
    keys.push_back(edge_props_key(edge.src, edge.dst, types_[edge.type], edge.seq));
    rows.emplace_back(keys.back(), stored_record(edge.record));
  }
  if (const auto in_use = TRY(kv_insert_many(conn, kEdgeProps, rows))) {
    // The rows were built from the sorted `edges_`, so a row's index is also its edge's index.
    const Edge& edge = edges_[*in_use];
    return tl::unexpected(edge_seq_in_use_error(edge.src, edge.dst, types_[edge.type], edge.seq));
  }
  // Reached only when everything was written. The two lists go together, since each edge holds an
  // index into `types_`.
  edges_.clear();
  types_.clear();
  return {};
}

// Returns the first seq of a consecutive run: edge i of the batch gets `first + i`, so three edges
// from 40 get 40, 41 and 42. An empty batch returns 0 and allocates nothing.
Result<std::uint64_t> create_edges(sqlite::Connection& conn, std::string_view edge_type,
                                   std::span<const NewEdge> edges) {
  TRY(check_name(edge_type));
  if (edges.empty()) return 0;
  // First, so that an exhausted counter fails the batch before anything is written.
  const std::uint64_t first = TRY(allocate_edge_seqs(conn, edges.size()));
  std::vector<std::pair<NodeId, NodeId>> links;
  links.reserve(edges.size());
  for (const NewEdge& edge : edges) links.emplace_back(edge.src, edge.dst);
  TRY(add_to_sets(conn, kAdjOut, edge_type, links));
  // The first call sorted `links` by source, so the list is filled again from the batch, now with
  // the target in front.
  links.clear();
  for (const NewEdge& edge : edges) links.emplace_back(edge.dst, edge.src);
  TRY(add_to_sets(conn, kAdjIn, edge_type, links));

  // Records in key order (source, target, then seq), again for locality.
  std::vector<std::size_t> order(edges.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Stable, so that parallel edges keep the batch's order and their seqs rise as the keys do.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::pair(edges[a].src, edges[a].dst) < std::pair(edges[b].src, edges[b].dst);
  });
  std::vector<Bytes> keys;
  std::vector<Bytes> values;
  keys.reserve(edges.size());
  values.reserve(edges.size());
  for (const std::size_t i : order) {
    keys.push_back(edge_props_key(edges[i].src, edges[i].dst, edge_type, first + i));
    values.push_back(TRY(properties_to_bytes(edges[i].properties)));
  }
  std::vector<std::pair<ByteView, ByteView>> rows;
  rows.reserve(edges.size());
  // Views are taken only now that both lists are complete.
  for (std::size_t i = 0; i < keys.size(); ++i) rows.emplace_back(keys[i], values[i]);
  if (const auto in_use = TRY(kv_insert_many(conn, kEdgeProps, rows))) {
    // Leads from the row back to the edge's place in the batch, which its seq is made from.
    const std::size_t i = order[*in_use];
    return tl::unexpected(edge_seq_in_use_error(edges[i].src, edges[i].dst, edge_type, first + i));
  }
  const std::uint64_t count = TRY(get_edge_type_count(conn, edge_type));
  TRY(set_edge_type_count(conn, edge_type, count + edges.size()));
  return first;
}

// Unlinks the triple on both sides and deletes all its parallel records. The count drops by the
// number of records found, so a link that had no record goes without changing it.
Result<void> delete_edges_between(sqlite::Connection& conn, NodeId src, NodeId dst,
                                  std::string_view edge_type) {
  TRY(remove_from_set(conn, kAdjOut, src, edge_type, dst));
  TRY(remove_from_set(conn, kAdjIn, dst, edge_type, src));
  // The prefix ends in the zero byte after the type, so a scan for KNOWS does not also take the
  // records of KNOWS_WELL.
  std::vector<KvPair> rows =
      TRY(kv_scan_prefix(conn, kEdgeProps, edge_props_prefix(src, dst, edge_type)));
  for (const KvPair& row : rows) TRY(kv_delete(conn, kEdgeProps, row.key));
  if (!rows.empty()) TRY(decrease_edge_type_count(conn, edge_type, rows.size()));
  return {};
}

Result<void> delete_edge(sqlite::Connection& conn, NodeId src, NodeId dst,
                         std::string_view edge_type, std::uint64_t seq) {
  // The count follows the delete's result, so deleting the same seq again does not lower it twice.
  if (TRY(kv_delete(conn, kEdgeProps, edge_props_key(src, dst, edge_type, seq)))) {
    TRY(decrease_edge_type_count(conn, edge_type, 1));
  }
  std::vector<KvPair> remaining =
      TRY(kv_scan_prefix(conn, kEdgeProps, edge_props_prefix(src, dst, edge_type)));
  // A parallel edge still needs the link, so both set entries stay until no record of the triple
  // is left.
  if (!remaining.empty()) return {};
  TRY(remove_from_set(conn, kAdjOut, src, edge_type, dst));
  return remove_from_set(conn, kAdjIn, dst, edge_type, src);
}

Result<bool> has_edge(sqlite::Connection& conn, NodeId src, NodeId dst,
                      std::string_view edge_type) {
  const Bytes key = adjacency_key(src, edge_type);
  // Searched in place: `read_id_set` would find the same gathered set but copy all of it.
  if (AdjacencyChanges* changes = gathered(conn)) {
    if (const std::vector<NodeId>* ids = changes->find(kAdjOut, key)) {
      return std::binary_search(ids->begin(), ids->end(), dst);
    }
  }
  std::vector<NodeId> ids = TRY(read_id_set(conn, kAdjOut, key));
  return std::binary_search(ids.begin(), ids.end(), dst);
}

Result<bool> has_edge_before_link(sqlite::Connection& conn, NodeId src, NodeId dst,
                                  std::string_view edge_type) {
  AdjacencyChanges* changes = gathered(conn);
  if (changes == nullptr) return has_edge(conn, src, dst, edge_type);
  // `read` keeps the set in the gathered changes, so adding the link right after does not fetch
  // and decode it again. It gets no write unless something changes it.
  const std::vector<NodeId>* ids = TRY(changes->read(conn, kAdjOut, adjacency_key(src, edge_type)));
  return std::binary_search(ids->begin(), ids->end(), dst);
}

// For both directions the result is the outgoing ids followed by those found only on the incoming
// side. Outgoing 2 5 9 and incoming 3 5 give 2 5 9 3, with `outgoing` set to 3. The whole is thus
// not necessarily ascending.
Result<std::vector<NodeId>> get_neighbors(sqlite::Connection& conn, NodeId node,
                                          std::string_view edge_type, Direction direction,
                                          std::size_t* outgoing) {
  Bytes key = adjacency_key(node, edge_type);
  std::vector<NodeId> result;
  if (direction != Direction::Incoming) {
    result = TRY(read_id_set(conn, kAdjOut, key));
    if (outgoing != nullptr) *outgoing = result.size();
    if (direction == Direction::Outgoing) return result;
  }
  std::vector<NodeId> incoming = TRY(read_id_set(conn, kAdjIn, key));
  if (outgoing != nullptr && direction == Direction::Incoming) *outgoing = 0;
  if (direction == Direction::Incoming) return incoming;
  // Each incoming id joins unless the result already holds it. Sets as written are strictly
  // ascending, so only the outgoing part can hold it and a binary search finds it; a damaged
  // set (repeated or unordered ids) is checked against the whole result.
  if (strictly_ascending(result) && strictly_ascending(incoming)) {
    // The search range stays at the outgoing part while ids are appended behind it. It is kept as
    // an offset, because `push_back` may move the list and end its iterators.
    const auto outgoing_end = static_cast<std::ptrdiff_t>(result.size());
    for (NodeId id : incoming) {
      if (!std::binary_search(result.begin(), result.begin() + outgoing_end, id)) {
        result.push_back(id);
      }
    }
    return result;
  }
  for (NodeId id : incoming) {
    // Also drops an id repeated within the incoming set, at the price of a linear search for each
    // id.
    if (std::find(result.begin(), result.end(), id) == result.end()) result.push_back(id);
  }
  return result;
}

Result<std::vector<std::string>> list_adjacency_types(sqlite::Connection& conn, NodeId node,
                                                      Direction direction) {
  if (direction == Direction::Outgoing) return list_side_types(conn, kAdjOut, node);
  if (direction == Direction::Incoming) return list_side_types(conn, kAdjIn, node);
  std::vector<std::string> types = TRY(list_side_types(conn, kAdjOut, node));
  const std::size_t outgoing_count = types.size();
  for (std::string& type : TRY(list_side_types(conn, kAdjIn, node))) {
    // Taken again in each round, since `push_back` may have moved the list. Only the outgoing
    // types are searched: the keys of one side differ, so it names no type twice.
    auto end = types.begin() + static_cast<std::ptrdiff_t>(outgoing_count);
    if (std::find(types.begin(), end, type) == end) types.push_back(std::move(type));
  }
  return types;
}

// Chooses how the ids are held. Undirected reads and reads not marked `as_asked` take the full
// list into `ids_`; so does a gathered set. Otherwise the stored bytes are kept encoded and `next`
// decodes them as far as its caller asks.
Result<NeighborIds> NeighborIds::read(sqlite::Connection& conn, NodeId node,
                                      std::string_view edge_type, Direction direction,
                                      bool as_asked) {
  NeighborIds ids;
  if (!as_asked || direction == Direction::Undirected) {
    std::size_t outgoing = 0;
    TRY_ASSIGN(ids.ids_, get_neighbors(conn, node, edge_type, direction, &outgoing));
    // Undirected: the outgoing ids ascend, then the incoming-only ones. Where the latter start
    // below the last outgoing id, a run that took both would read the node's outgoing
    // relationships between the lowest and the highest again, so runs end at the split.
    if (as_asked && outgoing > 0 && outgoing < ids.ids_.size() &&
        ids.ids_[outgoing].value < ids.ids_[outgoing - 1].value) {
      // Outgoing 2 5 9 followed by 3 splits at index 3, because 3 is below 9. Followed by 12, the
      // list ascends throughout and gets no split.
      ids.split_ = outgoing;
    }
    return ids;
  }
  const std::string_view table = direction == Direction::Outgoing ? kAdjOut : kAdjIn;
  const AdjacencyKey key(node, edge_type);
  if (AdjacencyChanges* changes = gathered(conn)) {
    if (const std::vector<NodeId>* changed = changes->find(table, key.view())) {
      // Copied, because the gathered list can change or be flushed while this object is still
      // being read.
      ids.ids_ = *changed;
      return ids;
    }
  }
  TRY(kv_read(conn, table, key.view(), [&](ByteView value) -> Result<void> {
    ids.bytes_.assign(value.begin(), value.end());
    return {};
  }));
  // The reader borrows `bytes_`, so it is made only once they are filled, and they must not change
  // while it is in use.
  ids.reader_ = IdSetReader(ids.bytes_);
  return ids;
}

bool NeighborIds::next(std::size_t count, std::vector<NodeId>& out) {
  // The set is held one way: read whole, or as stored bytes decoded as asked.
  assert(ids_.empty() || bytes_.empty());
  // The whole list is asked for into an empty `out`, so it is handed over by a move. Clearing
  // `ids_` afterwards makes the next call find nothing there.
  if (position_ == 0 && out.empty() && count >= ids_.size() && !ids_.empty()) {
    out = std::move(ids_);
    ids_.clear();
    return true;
  }
  // `out` is appended to, so `count` limits what this call adds and not the size of `out`.
  const std::size_t before = out.size();
  // No run but the whole set takes ids from both sides of the split.
  if (position_ < split_) count = std::min(count, split_ - position_);
  // With six ids split at 3 and a `count` of 4, the first call gives three ids and the second the
  // other three.
  for (; position_ < ids_.size() && out.size() - before < count; ++position_) {
    out.push_back(ids_[position_]);
  }
  while (out.size() - before < count) {
    const std::optional<NodeId> id = reader_.next();
    if (!id) break;
    out.push_back(*id);
  }
  assert(out.size() - before <= count);
  // False tells the caller that no id was added, which with a `count` above 0 means the set is
  // used up.
  return out.size() > before;
}

Result<std::vector<AdjacencyGroup>> list_adjacency(sqlite::Connection& conn, NodeId node,
                                                   Direction direction) {
  if (direction == Direction::Outgoing) return list_side(conn, kAdjOut, node);
  if (direction == Direction::Incoming) return list_side(conn, kAdjIn, node);
  std::vector<AdjacencyGroup> groups = TRY(list_side(conn, kAdjOut, node));
  std::vector<AdjacencyGroup> incoming = TRY(list_side(conn, kAdjIn, node));
  const std::size_t outgoing_count = groups.size();
  for (AdjacencyGroup& group : incoming) {
    auto end = groups.begin() + static_cast<std::ptrdiff_t>(outgoing_count);
    bool seen = std::any_of(groups.begin(), end, [&](const AdjacencyGroup& g) {
      return g.edge_type == group.edge_type;
    });
    if (!seen) groups.push_back(std::move(group));
  }
  return groups;
}

Result<std::vector<EdgeEntry>> get_edges_between(sqlite::Connection& conn, NodeId src, NodeId dst,
                                                 std::string_view edge_type) {
  // Its length is also where the seq starts in each key found, which is what `seq_of` needs.
  Bytes prefix = edge_props_prefix(src, dst, edge_type);
  std::vector<KvPair> rows = TRY(kv_scan_prefix(conn, kEdgeProps, prefix));
  std::vector<EdgeEntry> entries;
  entries.reserve(rows.size());
  for (const KvPair& row : rows) {
    // Seqs are big-endian in the keys, so in key order 255 comes before 256 and the entries rise
    // by seq.
    entries.push_back(EdgeEntry{seq_of(row.key, prefix.size()), TRY(decode_properties(row.value))});
  }
  return entries;
}

Result<PropertyMap> get_edge_properties(sqlite::Connection& conn, NodeId src, NodeId dst,
                                        std::string_view edge_type) {
  std::vector<KvPair> rows =
      TRY(kv_scan_prefix(conn, kEdgeProps, edge_props_prefix(src, dst, edge_type)));
  // No record reads as an empty map, so this result does not tell a missing edge from one without
  // properties; `find_edge` does.
  if (rows.empty()) return PropertyMap();
  // The front row in key order has the triple's lowest seq.
  return decode_properties(rows.front().value);
}

Result<PropertyMap> get_edge_properties_by_seq(sqlite::Connection& conn, NodeId src, NodeId dst,
                                               std::string_view edge_type, std::uint64_t seq) {
  auto value = TRY(kv_get(conn, kEdgeProps, edge_props_key(src, dst, edge_type, seq)));
  if (!value) return PropertyMap();
  return decode_properties(*value);
}

Result<std::optional<PropertyMap>> find_edge(sqlite::Connection& conn, NodeId src, NodeId dst,
                                             std::string_view edge_type, std::uint64_t seq) {
  auto value = TRY(kv_get(conn, kEdgeProps, edge_props_key(src, dst, edge_type, seq)));
  // A present record gives a map, even an empty one, while no value at all means that there is no
  // such edge.
  if (value) return std::optional<PropertyMap>(TRY(decode_properties(*value)));
  if (seq != 0) return std::optional<PropertyMap>();
  // Seq 0 without a record: the older form, when the triple is linked and has no record at all.
  std::vector<KvPair> rows =
      TRY(kv_scan_prefix(conn, kEdgeProps, edge_props_prefix(src, dst, edge_type)));
  // A record under another seq shows that the triple is not of the older form, so seq 0 is then
  // simply absent.
  if (!rows.empty() || !TRY(has_edge(conn, src, dst, edge_type))) {
    return std::optional<PropertyMap>();
  }
  return std::optional<PropertyMap>(PropertyMap());
}

Result<std::optional<EdgeEntry>> find_first_edge(sqlite::Connection& conn, NodeId src, NodeId dst,
                                                 std::string_view edge_type) {
  Bytes prefix = edge_props_prefix(src, dst, edge_type);
  std::vector<KvPair> rows = TRY(kv_scan_prefix(conn, kEdgeProps, prefix));
  if (!rows.empty()) {
    return std::optional<EdgeEntry>(EdgeEntry{seq_of(rows.front().key, prefix.size()),
                                              TRY(decode_properties(rows.front().value))});
  }
  if (!TRY(has_edge(conn, src, dst, edge_type))) return std::optional<EdgeEntry>();
  // Seq 0 here is the one that `find_edge` accepts for a linked triple without records.
  return std::optional<EdgeEntry>(EdgeEntry{0, PropertyMap()});
}

Result<void> set_edge_property(sqlite::Connection& conn, NodeId src, NodeId dst,
                               std::string_view edge_type, std::uint64_t seq, std::string_view key,
                               Value value) {
  // The record is read whole, changed and written whole. A missing one reads as an empty map, so
  // the put below creates a record under this seq, even when the value is null.
  PropertyMap properties = TRY(get_edge_properties_by_seq(conn, src, dst, edge_type, seq));
  if (value.is_null()) {
    properties.remove(key);
  } else {
    properties.insert(std::string(key), std::move(value));
  }
  return put_edge_properties(conn, src, dst, edge_type, seq, properties);
}

Result<void> set_first_edge_property(sqlite::Connection& conn, NodeId src, NodeId dst,
                                     std::string_view edge_type, std::string_view key,
                                     Value value) {
  Bytes prefix = edge_props_prefix(src, dst, edge_type);
  std::vector<KvPair> rows = TRY(kv_scan_prefix(conn, kEdgeProps, prefix));
  // Without any record the property goes to seq 0, which gives a triple of the older form its
  // first record.
  std::uint64_t seq = rows.empty() ? 0 : seq_of(rows.front().key, prefix.size());
  return set_edge_property(conn, src, dst, edge_type, seq, key, std::move(value));
}

// Stores the map as the complete record, so properties missing from it are gone afterwards. The id
// sets and the type count are not touched, and no check is made that the edge exists.
Result<void> put_edge_properties(sqlite::Connection& conn, NodeId src, NodeId dst,
                                 std::string_view edge_type, std::uint64_t seq,
                                 const PropertyMap& properties) {
  Bytes value = TRY(properties_to_bytes(properties));
  return kv_put(conn, kEdgeProps, edge_props_key(src, dst, edge_type, seq), value);
}

}  // namespace tessaryn
