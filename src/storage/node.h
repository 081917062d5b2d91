// Node storage: rows of the `nodes` table (8-byte big-endian id, labels joined with ":", the
// encoded NodeRecord), with the label counters kept in step. Every write of a node's row below
// stamps what it changed in the connection's `WrittenLabels` (storage/written_labels.h) as it
// writes it: a reader that keeps what it read of a label across the rows of a statement learns of
// every write, whichever writer made it.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"
#include "function_ref.h"
#include "node_id.h"
#include "storage/kv.h"
#include "storage/sqlite.h"
#include "types.h"

namespace tessaryn {

// Checks every label and property key as a name, allocates the id, stores the record with its
// labels sorted by bytes (duplicates kept) and counts each label occurrence. A created node never
// replaces a stored one: an id that has a row already (its counter is behind the stored ids)
// fails with node_id_in_use_error, as it does in the creates below.
Result<NodeId> create_node(sqlite::Connection& conn, const std::vector<std::string>& labels,
                           const PropertyMap& properties);
// A node whose record is encoded already: `record` holds `sorted` (`labels` sorted by bytes) and
// properties whose keys are stored as given, as a property map written over a node is. Checks
// every label as a name in the order of `labels`, allocates the id, stores the record and counts
// each label occurrence, as `create_node` does.
Result<NodeId> create_encoded_node(sqlite::Connection& conn, const std::vector<std::string>& labels,
                                   const std::vector<std::string>& sorted, ByteView record);
// Many nodes of the one label `label` (checked as a name), one per property map, in order: the
// ids come as one block, the label count rises once by their number. Keys are stored as given,
// as a property map written over a node is. Returns the first id; nothing is written for none.
Result<NodeId> create_nodes(sqlite::Connection& conn, std::string_view label,
                            std::span<const PropertyMap> properties);

// What `create_nodes` writes, one node at a time, for a writer that brings each node's index
// entries and full-text rows in step before it encodes the next, while the node's values are
// still in cache. The row insert is prepared once and held until the writer ends.
class NodeBlockWriter {
 public:
  // Checks `label` as a name and takes `count` ids as one block (none for none).
  static Result<NodeBlockWriter> begin(sqlite::Connection& conn, std::string_view label,
                                       std::size_t count);
  // Encodes and stores the next node of the block; returns its id.
  Result<NodeId> add(const PropertyMap& properties);
  // Raises the label count by the number of ids taken, once all are stored.
  Result<void> finish();

 private:
  NodeBlockWriter(sqlite::Connection& conn, std::string_view label, NodeId first, std::size_t count,
                  sqlite::CachedStatement insert);

  sqlite::Connection* conn_;
  std::vector<std::string> labels_;  // the one label, as records hold it
  NodeId next_;
  std::size_t count_;
  sqlite::CachedStatement insert_;
  Bytes record_;  // one buffer for every record
};
Result<Node> get_node(sqlite::Connection& conn, NodeId id);
// The node with only the properties whose keys are in `keys` (ascending by bytes, distinct); the
// other values are stepped over, not decoded (see `decode_node_record_keys`).
Result<Node> get_node_keys(sqlite::Connection& conn, NodeId id, std::span<const std::string> keys);
// Nodes read one by one as get_node_keys reads each, for a caller that reads many in an order of
// its own: the statement is prepared once and held until the reader ends.
class NodeKeysReader {
 public:
  // Borrows `keys` (ascending by bytes, distinct), which must outlive the reader.
  static Result<NodeKeysReader> open(sqlite::Connection& conn, std::span<const std::string> keys);
  Result<Node> read(NodeId id);

 private:
  NodeKeysReader(sqlite::CachedStatement get, std::span<const std::string> keys)
      : get_(std::move(get)), keys_(keys) {}

  sqlite::CachedStatement get_;
  std::span<const std::string> keys_;
};
// Many nodes as get_node_keys reads each, read together in key order: `ids` ascending and
// distinct; `use(i, node)` for each ids[i] that has a row. The error of a record that cannot be
// decoded goes to `unreadable` under its index, and an id without a row is left out, so that the
// caller can report the one that its own order meets first.
Result<void> get_nodes_keys(sqlite::Connection& conn, std::span<const NodeId> ids,
                            std::span<const std::string> keys,
                            FunctionRef<Result<void>(std::size_t, Node&&)> use,
                            std::vector<std::pair<std::size_t, Error>>& unreadable);
// What a reader takes of a node besides its id: its labels, and the properties of `keys`
// (ascending by bytes, distinct).
struct NodeParts {
  bool labels = false;
  std::span<const std::string> keys;
};
// Many nodes as get_node reads each (whole records; the memo is not consulted), read together in
// key order, under the same terms as get_nodes_keys. Each node found is noted in the memo, when
// one is open, as stored. With `parts`, a node may hold no more than they name: a record is still
// read through, so that one that get_node refuses is refused alike, but what is not taken is not
// built; when they name nothing, a node the memo knows stored (read since its row last changed)
// is not read again.
Result<void> get_nodes(sqlite::Connection& conn, std::span<const NodeId> ids,
                       FunctionRef<Result<void>(std::size_t, Node&&)> use,
                       std::vector<std::pair<std::size_t, Error>>& unreadable,
                       const NodeParts* parts = nullptr);
// The ids of the stored nodes not among `ids` (stored nodes, ascending and distinct), ascending:
// one pass over the nodes' keys, no record read, or none when the rows are as many as `ids`.
Result<std::vector<NodeId>> node_ids_besides(sqlite::Connection& conn, std::span<const NodeId> ids);
// Many nodes read as get_nodes_keys reads them, handing on only the values of `keys`, each in
// its key's place and Null where the node has none (see `decode_node_record_values`); `use` may
// take them.
Result<void> get_nodes_values(sqlite::Connection& conn, std::span<const NodeId> ids,
                              std::span<const std::string> keys,
                              FunctionRef<Result<void>(std::size_t, std::span<Value>)> use,
                              std::vector<std::pair<std::size_t, Error>>& unreadable);
// Which of many nodes are stored, for a writer probing many ids at once: `ids` ascending and
// distinct; `stored[i]` tells for ids[i]. Each record is read as get_node reads it, and the
// error of one that cannot be read goes to `unreadable` under its index, so that the caller can
// report the one that its own order meets first.
Result<void> probe_nodes(sqlite::Connection& conn, std::span<const NodeId> ids,
                         std::vector<bool>& stored,
                         std::vector<std::pair<std::size_t, Error>>& unreadable);
// True when the node has a row: one key probe, the record is not read.
Result<bool> node_exists(sqlite::Connection& conn, NodeId id);
// Those of `ids` (ascending, distinct) that have a row, read together in key order; the records
// are not decoded.
Result<std::vector<NodeId>> stored_nodes(sqlite::Connection& conn, std::span<const NodeId> ids);
// Removes the node's edges in both directions, the row, and its label counts.
Result<void> delete_node(sqlite::Connection& conn, NodeId id);
// Adds one label (checked as a name) unless the node already has it.
Result<void> add_node_labels(sqlite::Connection& conn, NodeId id, std::string_view label);
// Takes `label` from `node`, as stored (its labels sorted, its properties as the record holds
// them): every occurrence of it, each with its count; `node.labels` follows. Returns how many
// there were; nothing is written for none.
Result<std::size_t> remove_node_label(sqlite::Connection& conn, Node& node, std::string_view label);
// Sets the property, or removes it when `value` is Null; the key is checked as a name.
Result<void> set_node_property(sqlite::Connection& conn, NodeId id, std::string_view key,
                               Value value);
Result<void> remove_node_property(sqlite::Connection& conn, NodeId id, std::string_view key);
// Writes one row as given; the label text must be the record's labels joined with ":". Stamped as
// a write that may have changed anything of the node.
Result<void> put_node_row(sqlite::Connection& conn, ByteView key, std::string_view label_text,
                          ByteView record);
// Rewrites the record of a stored node whose labels stay as they are: the label column is left
// alone. Fails with node_not_found when the node has no row. Stamped as `put_node_row` is.
Result<void> put_node_value(sqlite::Connection& conn, NodeId id, ByteView record);
// Rewrites the record of a stored node carrying `labels` (sorted, as stored) from the properties
// `before` to `after` (keys stored as given), as `put_node_value` does; stamped as a write of the
// keys whose values differ.
Result<void> store_node_properties(sqlite::Connection& conn, NodeId id,
                                   const std::vector<std::string>& labels,
                                   const PropertyMap& before, const PropertyMap& after);
// All nodes (empty label) or the nodes carrying exactly `label`, in ascending id order.
Result<std::vector<Node>> scan_nodes(sqlite::Connection& conn, std::string_view label);
// A part of a scan: its nodes, where the next part starts, and whether the scan is over.
struct NodeScanPart {
  std::vector<Node> nodes;
  NodeId next{0};
  bool done = false;
};
// The rows a scan of a label reads per part where the scan goes on as its nodes are used: enough
// that a part's statement costs little beside its rows, few enough that one part is small to hold.
inline constexpr std::size_t kNodeScanPart = 1024;
// The same as `scan_nodes`, a part at a time: the nodes among the next `count` rows whose ids are
// `from` or above, in ascending id order.
Result<NodeScanPart> scan_nodes_from(sqlite::Connection& conn, std::string_view label, NodeId from,
                                     std::size_t count);
// The same part with each node's properties cut to those whose keys are in `keys` (ascending by
// bytes, distinct); the other values are stepped over, not decoded (see
// `decode_node_record_keys`). Each record is decoded where SQLite holds it.
Result<NodeScanPart> scan_nodes_from_keys(sqlite::Connection& conn, std::string_view label,
                                          NodeId from, std::size_t count,
                                          std::span<const std::string> keys);

// The `label` column for a list of labels.
std::string join_labels(std::span<const std::string> labels);

}  // namespace tessaryn
