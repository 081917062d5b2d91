// Batch creation of nodes of one label and edges of one type (see batch_create.h).
#include "cypher/executor/batch_create.h"

#include <algorithm>

#include "cypher/executor/node_upkeep.h"
#include "cypher/executor/write_frame.h"
#include "storage/edge.h"
#include "storage/kv.h"
#include "storage/node.h"

namespace tessaryn::cypher {

namespace {

// The entries of a map written over an element (SET v = map): Null entries are left out, a
// reserved key fails. With `check`, a value that a relationship cannot hold fails; scalars need
// no walk.
Result<PropertyMap> properties_of(ValueMap& map, bool check) {
  PropertyMap properties;
  properties.reserve(map.size());
  for (auto& [key, value] : map) {
    TRY(check_unreserved(key));
    if (value.is_null()) continue;
    const ValueKind kind = value.kind();
    if (check && kind >= ValueKind::List && kind <= ValueKind::Map) {
      TRY(check_storable_value(value));
    }
    properties.insert(key, std::move(value));
  }
  return properties;
}

// The nodes that the rows name, read once each: for an id, whether an id lookup finds its node
// (a negative id names none) or the error of reading it.
class NodeProbe {
 public:
  Result<void> read(sqlite::Connection& conn, const std::vector<BatchEdgeRow>& rows) {
    for (const BatchEdgeRow& row : rows) {
      if (row.src >= 0) ids_.emplace_back(static_cast<std::uint64_t>(row.src));
      if (row.dst >= 0) ids_.emplace_back(static_cast<std::uint64_t>(row.dst));
    }
    std::sort(ids_.begin(), ids_.end());
    ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
    return probe_nodes(conn, ids_, stored_, unreadable_);
  }

  Result<bool> exists(std::int64_t id) const {
    if (id < 0) return false;
    const NodeId node(static_cast<std::uint64_t>(id));
    const auto at =
        static_cast<std::size_t>(std::lower_bound(ids_.begin(), ids_.end(), node) - ids_.begin());
    if (stored_[at]) return true;
    for (const auto& [index, error] : unreadable_) {
      if (index == at) return tl::make_unexpected(error);
    }
    return false;
  }

 private:
  std::vector<NodeId> ids_;
  std::vector<bool> stored_;
  std::vector<std::pair<std::size_t, Error>> unreadable_;
};

}  // namespace

Result<std::vector<NodeId>> batch_create_nodes(sqlite::Connection& conn, std::string_view label,
                                               std::vector<ValueMap> rows) {
  // Every key is checked before anything is written, so that a reserved key fails the call
  // before the label is checked and before any record is encoded.
  for (const ValueMap& row : rows) {
    for (const auto& [key, value] : row) TRY(check_unreserved(key));
  }
  TRY_ASSIGN(NodeBlockWriter writer, NodeBlockWriter::begin(conn, label, rows.size()));
  std::vector<NodeId> ids;
  if (rows.empty()) return ids;
  ids.reserve(rows.size());
  TRY_ASSIGN(LabelBlockUpkeep upkeep, LabelBlockUpkeep::make(conn, label));
  // One node at a time, from its row to its full-text rows: its values are read while in cache,
  // and each row's memory is given back as soon as it is used.
  for (ValueMap& row : rows) {
    TRY_ASSIGN(const PropertyMap properties, properties_of(row, false));
    ValueMap().swap(row);
    TRY_ASSIGN(const NodeId id, writer.add(properties));
    TRY(upkeep.created(id, properties));
    ids.push_back(id);
  }
  TRY(writer.finish());
  return ids;
}

Result<void> batch_create_edges(sqlite::Connection& conn, std::string_view edge_type,
                                std::vector<BatchEdgeRow> rows) {
  // The statement matches every row (the sources first, then the destinations of the rows
  // left), then creates the edges, then writes their properties, each phase in row order, and
  // its first error is that of the earliest phase. The same order here, except that the
  // properties are checked before anything is written: a failing call leaves nothing behind,
  // whether or not a savepoint frames it.
  NodeProbe probe;
  TRY(probe.read(conn, rows));
  std::vector<BatchEdgeRow*> matched;
  matched.reserve(rows.size());
  for (BatchEdgeRow& row : rows) {
    TRY_ASSIGN(const bool src, probe.exists(row.src));
    if (src) matched.push_back(&row);
  }
  std::size_t kept = 0;
  for (BatchEdgeRow* row : matched) {
    TRY_ASSIGN(const bool dst, probe.exists(row->dst));
    if (dst) matched[kept++] = row;
  }
  matched.resize(kept);
  std::vector<NewEdge> edges;
  edges.reserve(matched.size());
  for (BatchEdgeRow* row : matched) {
    TRY_ASSIGN(PropertyMap properties, properties_of(row->properties, true));
    edges.push_back(NewEdge{NodeId(static_cast<std::uint64_t>(row->src)),
                            NodeId(static_cast<std::uint64_t>(row->dst)), std::move(properties)});
  }
  TRY(create_edges(conn, edge_type, edges));
  return {};
}

}  // namespace tessaryn::cypher
