// Node storage (see node.h).
#include "storage/node.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "encoding/value_codec.h"
#include "id.h"
#include "stats.h"
#include "storage/connection_state.h"
#include "storage/edge.h"
#include "storage/node_memo.h"

namespace tessaryn {

namespace {

constexpr std::string_view kNodes = "nodes";
constexpr std::string_view kPutNodeRow =
    "INSERT OR REPLACE INTO nodes (key, label, value) VALUES (?1, ?2, ?3)";
// A created node's row: a plain insert, so that an id its counter hands out again (a counter
// set back below the stored ids) fails the create instead of replacing the node that holds it.
constexpr std::string_view kInsertNodeRow =
    "INSERT INTO nodes (key, label, value) VALUES (?1, ?2, ?3)";
// Only the record column: the label column and its index entry stay untouched, where a REPLACE
// would delete and insert both.
constexpr std::string_view kPutNodeValue = "UPDATE nodes SET value = ?2 WHERE key = ?1";

NodeMemo* memo(sqlite::Connection& conn) { return conn.state().node_memo; }

WrittenLabels& stamps(sqlite::Connection& conn) { return conn.state().written_labels; }

// Appends the keys whose values differ between the two maps, or that one of them lacks. Both
// hold their entries sorted by key: one walk over the two.
void add_changed_keys(const PropertyMap& before, const PropertyMap& after,
                      std::vector<std::string_view>& out) {
  auto b = before.begin();
  auto a = after.begin();
  while (b != before.end() || a != after.end()) {
    if (a == after.end() || (b != before.end() && b->first < a->first)) {
      out.push_back((b++)->first);
    } else if (b == before.end() || a->first < b->first) {
      out.push_back((a++)->first);
    } else {
      if (!(b->second == a->second)) out.push_back(a->first);
      ++a;
      ++b;
    }
  }
}

// Whatever changes or removes a node's row forgets the record kept of it.
void forget_kept(sqlite::Connection& conn, NodeId id) {
  if (NodeMemo* kept = memo(conn)) kept->drop(id);
  if (AbsentProperties* absent = conn.state().absent_properties) absent->drop(id);
}

Result<NodeRecord> read_record(sqlite::Connection& conn, NodeId id) {
  NodeRecord record;
  const bool found =
      TRY(kv_read(conn, kNodes, u64_to_be(id.value), [&](ByteView value) -> Result<void> {
        record = TRY(decode_node_record(value));
        return {};
      }));
  if (!found) return tl::unexpected(Error::node_not_found(id));
  return record;
}

// Stores the row of a node being created with `labels` through `insert`, a `kInsertNodeRow`.
Result<void> insert_node_row(sqlite::Connection& conn, sqlite::Statement& insert, NodeId id,
                             std::span<const std::string> labels, std::string_view label_text,
                             ByteView record) {
  forget_kept(conn, id);
  stamps(conn).members_changed(id, labels);
  TRY(insert.bind_blob(1, u64_to_be(id.value)));
  TRY(insert.bind_text(2, label_text));
  TRY(insert.bind_blob(3, record));
  auto done = insert.execute();
  insert.reset();
  if (!done && sqlite::is_primary_key_conflict(done.error())) {
    return tl::unexpected(node_id_in_use_error(id));
  }
  TRY(done);
  return {};
}

Result<void> insert_node_row(sqlite::Connection& conn, NodeId id,
                             std::span<const std::string> labels, ByteView record) {
  auto insert = TRY(conn.prepare_cached(kInsertNodeRow));
  return insert_node_row(conn, *insert, id, labels, join_labels(labels), record);
}

// The row or the record as given, not stamped: each caller below stamps what it changed.
Result<void> write_row(sqlite::Connection& conn, ByteView key, std::string_view label_text,
                       ByteView record) {
  if (key.size() == 8) forget_kept(conn, NodeId(be_to_u64(key)));
  auto stmt = TRY(conn.prepare_cached(kPutNodeRow));
  TRY(stmt->bind_blob(1, key));
  TRY(stmt->bind_text(2, label_text));
  TRY(stmt->bind_blob(3, record));
  TRY(stmt->execute());
  return {};
}

Result<void> write_value(sqlite::Connection& conn, NodeId id, ByteView record) {
  forget_kept(conn, id);
  auto stmt = TRY(conn.prepare_cached(kPutNodeValue));
  TRY(stmt->bind_blob(1, u64_to_be(id.value)));
  TRY(stmt->bind_blob(2, record));
  const std::int64_t changed = TRY(stmt->execute());
  if (changed == 0) return tl::unexpected(Error::node_not_found(id));
  return {};
}

Result<void> write_record(sqlite::Connection& conn, NodeId id, const NodeRecord& record) {
  Bytes bytes = TRY(node_record_to_bytes(record.labels, record.properties));
  return write_row(conn, u64_to_be(id.value), join_labels(record.labels), bytes);
}

// One key of the record written.
Result<void> write_property(sqlite::Connection& conn, NodeId id, const NodeRecord& record,
                            std::string_view key) {
  Bytes bytes = TRY(node_record_to_bytes(record.labels, record.properties));
  TRY(write_value(conn, id, bytes));
  stamps(conn).values_changed(id, record.labels, std::span(&key, 1));
  return {};
}

void sort_labels(std::vector<std::string>& labels) {
  // std::string compares by unsigned bytes (char_traits<char>::compare is memcmp-like).
  std::stable_sort(labels.begin(), labels.end());
}

}  // namespace

std::string join_labels(std::span<const std::string> labels) {
  std::string out;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) out.push_back(':');
    out.append(labels[i]);
  }
  return out;
}

Result<void> put_node_row(sqlite::Connection& conn, ByteView key, std::string_view label_text,
                          ByteView record) {
  TRY(write_row(conn, key, label_text, record));
  if (key.size() == 8) stamps(conn).anything_changed(NodeId(be_to_u64(key)));
  return {};
}

Result<void> put_node_value(sqlite::Connection& conn, NodeId id, ByteView record) {
  TRY(write_value(conn, id, record));
  stamps(conn).anything_changed(id);
  return {};
}

Result<void> store_node_properties(sqlite::Connection& conn, NodeId id,
                                   const std::vector<std::string>& labels,
                                   const PropertyMap& before, const PropertyMap& after) {
  TRY_ASSIGN(const Bytes record, node_record_to_bytes(labels, after));
  TRY(write_value(conn, id, record));
  if (WrittenLabels& written = stamps(conn); written.stamping()) {
    std::vector<std::string_view> changed;
    add_changed_keys(before, after, changed);
    written.values_changed(id, labels, changed);
  }
  return {};
}

Result<NodeId> create_node(sqlite::Connection& conn, const std::vector<std::string>& labels,
                           const PropertyMap& properties) {
  for (const std::string& label : labels) TRY(check_name(label));
  for (const auto& [key, value] : properties) TRY(check_property_name(key));
  NodeId id = TRY(allocate_node_id(conn));
  std::vector<std::string> sorted = labels;
  sort_labels(sorted);
  Bytes bytes = TRY(node_record_to_bytes(sorted, properties));
  TRY(insert_node_row(conn, id, sorted, bytes));
  for (const std::string& label : sorted) TRY(increment_label_count(conn, label));
  return id;
}

Result<NodeId> create_encoded_node(sqlite::Connection& conn, const std::vector<std::string>& labels,
                                   const std::vector<std::string>& sorted, ByteView record) {
  for (const std::string& label : labels) TRY(check_name(label));
  NodeId id = TRY(allocate_node_id(conn));
  TRY(insert_node_row(conn, id, sorted, record));
  for (const std::string& label : sorted) TRY(increment_label_count(conn, label));
  return id;
}

Result<NodeId> create_nodes(sqlite::Connection& conn, std::string_view label,
                            std::span<const PropertyMap> properties) {
  TRY_ASSIGN(NodeBlockWriter writer, NodeBlockWriter::begin(conn, label, properties.size()));
  NodeId first(0);
  for (std::size_t i = 0; i < properties.size(); ++i) {
    TRY_ASSIGN(const NodeId id, writer.add(properties[i]));
    if (i == 0) first = id;
  }
  TRY(writer.finish());
  return first;
}

NodeBlockWriter::NodeBlockWriter(sqlite::Connection& conn, std::string_view label, NodeId first,
                                 std::size_t count, sqlite::CachedStatement insert)
    : conn_(&conn),
      labels_{std::string(label)},
      next_(first),
      count_(count),
      insert_(std::move(insert)) {
  record_.reserve(256);
}

Result<NodeBlockWriter> NodeBlockWriter::begin(sqlite::Connection& conn, std::string_view label,
                                               std::size_t count) {
  TRY(check_name(label));
  const NodeId first = count == 0 ? NodeId(0) : TRY(allocate_node_ids(conn, count));
  TRY_ASSIGN(auto insert, conn.prepare_cached(kInsertNodeRow));
  return NodeBlockWriter(conn, label, first, count, std::move(insert));
}

Result<NodeId> NodeBlockWriter::add(const PropertyMap& properties) {
  record_.clear();
  Encoder enc(record_);
  TRY(encode_node_record(labels_, properties, enc));
  const NodeId id = next_;
  TRY(insert_node_row(*conn_, *insert_, id, labels_, labels_.front(), record_));
  next_ = NodeId(id.value + 1);
  return id;
}

Result<void> NodeBlockWriter::finish() {
  if (count_ == 0) return {};
  const std::uint64_t count = TRY(get_label_count(*conn_, labels_.front()));
  return set_label_count(*conn_, labels_.front(), count + count_);
}

Result<Node> get_node(sqlite::Connection& conn, NodeId id) {
  NodeMemo* kept = memo(conn);
  if (kept != nullptr) {
    if (const Node* node = kept->find(id)) return *node;
  }
  NodeRecord record = TRY(read_record(conn, id));
  Node node{id, std::move(record.labels), std::move(record.properties)};
  if (kept != nullptr) kept->keep(node);
  return node;
}

Result<Node> get_node_keys(sqlite::Connection& conn, NodeId id, std::span<const std::string> keys) {
  NodeRecord record;
  const bool found =
      TRY(kv_read(conn, kNodes, u64_to_be(id.value), [&](ByteView value) -> Result<void> {
        record = TRY(decode_node_record_keys(value, keys));
        return {};
      }));
  if (!found) return tl::unexpected(Error::node_not_found(id));
  return Node{id, std::move(record.labels), std::move(record.properties)};
}

Result<NodeKeysReader> NodeKeysReader::open(sqlite::Connection& conn,
                                            std::span<const std::string> keys) {
  TRY_ASSIGN(sqlite::CachedStatement get, kv_get_statement(conn, kNodes));
  return NodeKeysReader(std::move(get), keys);
}

Result<Node> NodeKeysReader::read(NodeId id) {
  // The last read left its row in place; the statement starts over for each node.
  get_->reset();
  TRY(get_->bind_blob(1, u64_to_be(id.value)));
  if (!TRY(get_->step())) return tl::unexpected(Error::node_not_found(id));
  TRY_ASSIGN(const ByteView value, get_->column_blob(0));
  TRY_ASSIGN(NodeRecord record, decode_node_record_keys(value, keys_));
  return Node{id, std::move(record.labels), std::move(record.properties)};
}

namespace {

// `take(i, record)` for each ids[i] that has a row, one probe per id.
Result<void> get_node_rows(sqlite::Connection& conn, std::span<const NodeId> ids,
                           FunctionRef<Result<void>(std::size_t, ByteView)> take) {
  std::vector<std::array<std::uint8_t, 8>> keys;
  keys.reserve(ids.size());
  for (const NodeId id : ids) keys.push_back(u64_to_be(id.value));
  const std::vector<ByteView> views(keys.begin(), keys.end());
  return kv_get_many(conn, kNodes, views, take);
}

// `take(i, record)` for each ids[i] (ascending, distinct) that has a row, in key order. Ids are
// handed out in ascending order, so ids spanning few more numbers than they are stand for most
// rows of their range: one walk over the range reads them, where a probe per id would search the
// tree from its root.
Result<void> read_node_rows(sqlite::Connection& conn, std::span<const NodeId> ids,
                            FunctionRef<Result<void>(std::size_t, ByteView)> take) {
  if (ids.empty()) return {};
  if (ids.back().value - ids.front().value < 2 * ids.size()) {
    auto stmt = TRY(conn.prepare_cached(
        "SELECT key, value FROM nodes WHERE key >= ?1 AND key <= ?2 ORDER BY key"));
    TRY(stmt->bind_blob(1, u64_to_be(ids.front().value)));
    TRY(stmt->bind_blob(2, u64_to_be(ids.back().value)));
    std::size_t next = 0;
    while (TRY(stmt->step())) {
      TRY_ASSIGN(const ByteView key, stmt->column_blob(0));
      if (key.size() != 8) continue;
      const std::uint64_t id = be_to_u64(key);
      while (next < ids.size() && ids[next].value < id) ++next;
      if (next == ids.size()) break;
      if (ids[next].value == id) TRY(take(next++, TRY(stmt->column_blob(1))));
    }
    return {};
  }
  return get_node_rows(conn, ids, take);
}

// What a whole read of `value` gives, with at most `parts` of it when the record is in the
// writer's own shape: only then may the rest go undecoded, since such a record decodes whole.
Result<NodeRecord> decode_parts(ByteView value, const NodeParts& parts) {
  if (!node_record_is_plain(value)) return decode_node_record(value);
  if (!parts.labels && parts.keys.empty()) return NodeRecord{};
  return decode_node_record_keys(value, parts.keys);
}

// The reads of get_nodes_keys and get_nodes: `keys` null decodes whole records, or `parts` of
// them when given.
Result<void> read_nodes(sqlite::Connection& conn, std::span<const NodeId> ids,
                        const std::span<const std::string>* keys,
                        FunctionRef<Result<void>(std::size_t, Node&&)> use,
                        std::vector<std::pair<std::size_t, Error>>& unreadable,
                        const NodeParts* parts = nullptr) {
  unreadable.clear();
  return read_node_rows(conn, ids, [&](std::size_t i, ByteView value) -> Result<void> {
    Result<NodeRecord> record = keys != nullptr    ? decode_node_record_keys(value, *keys)
                                : parts != nullptr ? decode_parts(value, *parts)
                                                   : decode_node_record(value);
    if (!record) {
      unreadable.emplace_back(i, std::move(record).error());
      return {};
    }
    return use(i, Node{ids[i], std::move(record->labels), std::move(record->properties)});
  });
}

}  // namespace

Result<void> get_nodes_keys(sqlite::Connection& conn, std::span<const NodeId> ids,
                            std::span<const std::string> keys,
                            FunctionRef<Result<void>(std::size_t, Node&&)> use,
                            std::vector<std::pair<std::size_t, Error>>& unreadable) {
  return read_nodes(conn, ids, &keys, use, unreadable);
}

Result<void> get_nodes(sqlite::Connection& conn, std::span<const NodeId> ids,
                       FunctionRef<Result<void>(std::size_t, Node&&)> use,
                       std::vector<std::pair<std::size_t, Error>>& unreadable,
                       const NodeParts* parts) {
  NodeMemo* kept = memo(conn);
  if (kept == nullptr) return read_nodes(conn, ids, nullptr, use, unreadable, parts);
  // Of a node taken by its id alone, one that the memo knows stored was read whole or checked in
  // full since its row last changed: read again, it would read alike.
  if (parts != nullptr && !parts->labels && parts->keys.empty()) {
    std::vector<NodeId> unknown;
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (kept->known_stored(ids[i])) {
        TRY(use(i, Node{ids[i], {}, {}}));
      } else {
        unknown.push_back(ids[i]);
        at.push_back(i);
      }
    }
    TRY(read_nodes(
        conn, unknown, nullptr,
        [&](std::size_t k, Node&& node) -> Result<void> {
          kept->note_stored(unknown[k]);
          return use(at[k], std::move(node));
        },
        unreadable, parts));
    for (auto& [k, error] : unreadable) k = at[k];
    return {};
  }
  return read_nodes(
      conn, ids, nullptr,
      [&](std::size_t i, Node&& node) -> Result<void> {
        kept->note_stored(ids[i]);
        return use(i, std::move(node));
      },
      unreadable, parts);
}

Result<void> get_nodes_values(sqlite::Connection& conn, std::span<const NodeId> ids,
                              std::span<const std::string> keys,
                              FunctionRef<Result<void>(std::size_t, std::span<Value>)> use,
                              std::vector<std::pair<std::size_t, Error>>& unreadable) {
  unreadable.clear();
  std::vector<Value> values(keys.size());
  return read_node_rows(conn, ids, [&](std::size_t i, ByteView value) -> Result<void> {
    if (Result<void> read = decode_node_record_values(value, keys, values); !read) {
      unreadable.emplace_back(i, std::move(read).error());
      return {};
    }
    return use(i, values);
  });
}

Result<void> probe_nodes(sqlite::Connection& conn, std::span<const NodeId> ids,
                         std::vector<bool>& stored,
                         std::vector<std::pair<std::size_t, Error>>& unreadable) {
  stored.assign(ids.size(), false);
  unreadable.clear();
  return get_node_rows(conn, ids, [&](std::size_t i, ByteView record) -> Result<void> {
    if (auto decoded = check_node_record(record); !decoded) {
      unreadable.emplace_back(i, std::move(decoded).error());
    } else {
      stored[i] = true;
    }
    return {};
  });
}

Result<bool> node_exists(sqlite::Connection& conn, NodeId id) {
  if (NodeMemo* kept = memo(conn); kept != nullptr && kept->find(id) != nullptr) return true;
  auto stmt = TRY(conn.prepare_cached("SELECT 1 FROM nodes WHERE key = ?1"));
  const auto key = u64_to_be(id.value);
  TRY(stmt->bind_blob(1, key));
  return stmt->step();
}

Result<std::vector<NodeId>> node_ids_besides(sqlite::Connection& conn,
                                             std::span<const NodeId> ids) {
  // When every node is among `ids`, the count of the rows tells so.
  {
    auto count = TRY(conn.prepare_cached("SELECT count(*) FROM nodes"));
    if (TRY(count->step()) &&
        static_cast<std::uint64_t>(TRY(count->column_int64(0))) == ids.size()) {
      return std::vector<NodeId>();
    }
  }
  // In no set order, so that SQLite may read the keys from the label index, which holds them
  // without the records; those of one label come ascending.
  auto stmt = TRY(conn.prepare_cached("SELECT key FROM nodes"));
  std::vector<NodeId> others;
  auto next = ids.begin();
  while (TRY(stmt->step())) {
    const ByteView key = TRY(stmt->column_blob(0));
    if (key.size() < 8) continue;
    const NodeId id(be_to_u64(key));
    if (next != ids.begin() && (next - 1)->value >= id.value) {
      next = std::lower_bound(ids.begin(), ids.end(), id);
    }
    while (next != ids.end() && next->value < id.value) ++next;
    if (next == ids.end() || *next != id) others.push_back(id);
  }
  std::sort(others.begin(), others.end());
  return others;
}

Result<std::vector<NodeId>> stored_nodes(sqlite::Connection& conn, std::span<const NodeId> ids) {
  std::vector<NodeId> stored;
  TRY(get_node_rows(conn, ids, [&](std::size_t i, ByteView) -> Result<void> {
    stored.push_back(ids[i]);
    return {};
  }));
  return stored;
}

Result<void> delete_node(sqlite::Connection& conn, NodeId id) {
  Node node = TRY(get_node(conn, id));
  for (const AdjacencyGroup& group : TRY(list_adjacency(conn, id, Direction::Outgoing))) {
    for (NodeId target : group.neighbors) {
      TRY(delete_edges_between(conn, id, target, group.edge_type));
    }
  }
  // Listed after the outgoing side is gone, so a self-loop is not met twice.
  for (const AdjacencyGroup& group : TRY(list_adjacency(conn, id, Direction::Incoming))) {
    for (NodeId source : group.neighbors) {
      TRY(delete_edges_between(conn, source, id, group.edge_type));
    }
  }
  forget_kept(conn, id);
  TRY(kv_delete(conn, kNodes, u64_to_be(id.value)));
  stamps(conn).members_changed(id, node.labels);
  for (const std::string& label : node.labels) TRY(decrement_label_count(conn, label));
  return {};
}

Result<void> add_node_labels(sqlite::Connection& conn, NodeId id, std::string_view label) {
  // A ":" (or any other non-name byte) would corrupt the ":"-joined label column.
  TRY(check_name(label));
  NodeRecord record = TRY(read_record(conn, id));
  if (std::find(record.labels.begin(), record.labels.end(), label) != record.labels.end()) {
    return {};
  }
  record.labels.emplace_back(label);
  sort_labels(record.labels);
  TRY(write_record(conn, id, record));
  stamps(conn).members_changed(id, label);
  return increment_label_count(conn, label);
}

Result<std::size_t> remove_node_label(sqlite::Connection& conn, Node& node,
                                      std::string_view label) {
  const auto kept = std::remove(node.labels.begin(), node.labels.end(), label);
  const auto removed = static_cast<std::size_t>(node.labels.end() - kept);
  if (removed == 0) return removed;
  node.labels.erase(kept, node.labels.end());
  TRY_ASSIGN(const Bytes record, node_record_to_bytes(node.labels, node.properties));
  TRY(write_row(conn, u64_to_be(node.id.value), join_labels(node.labels), record));
  stamps(conn).members_changed(node.id, label);
  for (std::size_t i = 0; i < removed; ++i) TRY(decrement_label_count(conn, label));
  return removed;
}

Result<void> set_node_property(sqlite::Connection& conn, NodeId id, std::string_view key,
                               Value value) {
  TRY(check_property_name(key));
  NodeRecord record = TRY(read_record(conn, id));
  if (value.is_null()) {
    record.properties.remove(key);
  } else {
    record.properties.insert(std::string(key), std::move(value));
  }
  return write_property(conn, id, record, key);
}

Result<void> remove_node_property(sqlite::Connection& conn, NodeId id, std::string_view key) {
  NodeRecord record = TRY(read_record(conn, id));
  record.properties.remove(key);
  return write_property(conn, id, record, key);
}

namespace {

// A label scan reads the nodes table in one of two ways, with the same rows in the same order.
// The table walk passes every row from the start key on and tests its label column. The index
// walk reads the label index, which holds (label, key), for the few distinct strings of the
// column that hold the label: in key order for one string, merged by key for several. Through
// the index each row costs a seek into the table, so a label on a large share of the nodes is
// read by the table walk.

// The label test of the table walk: exact, case-sensitive membership in the ":"-joined list. No
// LIKE: it folds case and treats `_` as a wildcard. The plain substring test is implied by the
// membership test and spares most rows the concatenations.
constexpr std::string_view kLabelTest =
    "(label = ?1 OR (instr(label, ?1) > 0 AND instr(':' || label || ':', ':' || ?1 || ':') > 0))";

// Distinct strings of the label column looked at (one index seek each) before the index walk is
// given up for the table walk.
constexpr std::size_t kMaxLabelStrings = 64;
// Strings whose index ranges one statement merges.
constexpr std::size_t kMaxMergedStrings = 8;
// A label on one node in kDenseShare or more (by its counter against the next node id) is read
// by the table walk: past that share, walking by the other rows costs less than seeking to the
// label's own.
constexpr std::uint64_t kDenseShare = 5;

// Whether the ":"-joined `joined` lists `label`.
bool lists_label(std::string_view joined, std::string_view label) {
  while (true) {
    const std::size_t colon = joined.find(':');
    if (joined.substr(0, colon) == label) return true;
    if (colon == std::string_view::npos) return false;
    joined.remove_prefix(colon + 1);
  }
}

// The distinct strings of the label column that list `label`, in byte order, found by skipping
// through the label index from one string to the next; none when the column holds more than
// kMaxLabelStrings strings or a value that is not text.
Result<std::optional<std::vector<std::string>>> strings_listing(sqlite::Connection& conn,
                                                                std::string_view label) {
  auto first = TRY(conn.prepare_cached("SELECT label FROM nodes ORDER BY label LIMIT 1"));
  auto after =
      TRY(conn.prepare_cached("SELECT label FROM nodes WHERE label > ?1 ORDER BY label LIMIT 1"));
  std::vector<std::string> listing;
  std::string last;
  sqlite::Statement* stmt = &*first;
  for (std::size_t seen = 0;; ++seen) {
    if (!TRY(stmt->step())) return listing;
    if (seen == kMaxLabelStrings || stmt->column_type(0) != sqlite::StorageClass::Text) {
      return std::nullopt;
    }
    auto text = stmt->column_text(0);
    if (!text) return std::nullopt;
    last.assign(*text);
    if (lists_label(last, label)) listing.push_back(last);
    after->reset();
    TRY(after->bind_text(1, last));
    stmt = &*after;
  }
}

// The index walk over `count` strings: ?1 from, ?2 limit, ?3.. the strings.
const std::string& index_walk_sql(std::size_t count) {
  static const std::array<std::string, kMaxMergedStrings + 1> sql = [] {
    std::array<std::string, kMaxMergedStrings + 1> made;
    for (std::size_t n = 1; n <= kMaxMergedStrings; ++n) {
      for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) made[n] += " UNION ALL ";
        made[n] +=
            fmt::format("SELECT key, value FROM nodes WHERE label = ?{} AND key >= ?1", i + 3);
      }
      made[n] += " ORDER BY key LIMIT ?2";
    }
    return made;
  }();
  return sql[count];
}

// How the scan of `label` reads the table: the strings of the index walk, or none for the
// table walk. Reached again for every part, so that each part sees the writes before it.
Result<std::optional<std::vector<std::string>>> plan_label_scan(sqlite::Connection& conn,
                                                                std::string_view label) {
  // The counters only steer the choice; a next id that cannot be read leaves the table walk.
  const LabelShare share = TRY(get_label_share(conn, label));
  if (share.count >= share.next_node_id / kDenseShare) return std::nullopt;
  auto strings = TRY(strings_listing(conn, label));
  if (strings && strings->size() > kMaxMergedStrings) return std::nullopt;
  return strings;
}

// The nodes of the rows, those without `label` (when not empty) passed over.
Result<std::vector<Node>> nodes_of_rows(const std::vector<KvPair>& rows, std::string_view label) {
  std::vector<Node> nodes;
  nodes.reserve(rows.size());
  for (const KvPair& row : rows) {
    NodeRecord record = TRY(decode_node_record(row.value));
    if (row.key.size() < 8) {
      return tl::unexpected(Error::serialization("", "corrupt node key bytes"));
    }
    // The label column is derived data; the record decides.
    if (!label.empty() &&
        std::find(record.labels.begin(), record.labels.end(), label) == record.labels.end()) {
      continue;
    }
    nodes.push_back(
        Node{NodeId(be_to_u64(row.key)), std::move(record.labels), std::move(record.properties)});
  }
  return nodes;
}

// The statement of a part of a scan, bound: (key, value) of the first `limit` rows (all for -1)
// at `from` or above whose label column lists `label` (any row for an empty label), in key
// order; keys are big-endian, so byte order is id order. None when no row lists the label.
Result<std::optional<sqlite::CachedStatement>> scan_part_statement(sqlite::Connection& conn,
                                                                   std::string_view label,
                                                                   NodeId from,
                                                                   std::int64_t limit) {
  std::optional<sqlite::CachedStatement> stmt;
  if (label.empty()) {
    stmt.emplace(TRY(
        conn.prepare_cached("SELECT key, value FROM nodes WHERE key >= ?2 ORDER BY key LIMIT ?3")));
  } else if (const auto strings = TRY(plan_label_scan(conn, label)); !strings) {
    stmt.emplace(TRY(conn.prepare_cached(fmt::format(
        "SELECT key, value FROM nodes WHERE {} AND key >= ?2 ORDER BY key LIMIT ?3", kLabelTest))));
    TRY((*stmt)->bind_text(1, label));
  } else if (strings->empty()) {
    return stmt;
  } else {
    stmt.emplace(TRY(conn.prepare_cached(index_walk_sql(strings->size()))));
    TRY((*stmt)->bind_blob(1, u64_to_be(from.value)));
    TRY((*stmt)->bind_int64(2, limit));
    for (std::size_t i = 0; i < strings->size(); ++i) {
      TRY((*stmt)->bind_text(static_cast<int>(i) + 3, (*strings)[i]));
    }
    return stmt;
  }
  TRY((*stmt)->bind_blob(2, u64_to_be(from.value)));
  TRY((*stmt)->bind_int64(3, limit));
  return stmt;
}

// The rows of a part's statement; none without one.
Result<std::vector<KvPair>> part_rows(std::optional<sqlite::CachedStatement>& stmt) {
  if (!stmt) return std::vector<KvPair>();
  return read_key_value_rows(**stmt);
}

}  // namespace

Result<std::vector<Node>> scan_nodes(sqlite::Connection& conn, std::string_view label) {
  auto stmt = TRY(scan_part_statement(conn, label, NodeId(0), -1));
  return nodes_of_rows(TRY(part_rows(stmt)), label);
}

Result<NodeScanPart> scan_nodes_from(sqlite::Connection& conn, std::string_view label, NodeId from,
                                     std::size_t count) {
  auto stmt = TRY(scan_part_statement(conn, label, from, static_cast<std::int64_t>(count)));
  const std::vector<KvPair> rows = TRY(part_rows(stmt));
  NodeScanPart part;
  part.done = rows.size() < count;
  if (!rows.empty() && rows.back().key.size() >= 8)
    part.next = NodeId(be_to_u64(rows.back().key) + 1);
  part.nodes = TRY(nodes_of_rows(rows, label));
  return part;
}

Result<NodeScanPart> scan_nodes_from_keys(sqlite::Connection& conn, std::string_view label,
                                          NodeId from, std::size_t count,
                                          std::span<const std::string> keys) {
  auto stmt = TRY(scan_part_statement(conn, label, from, static_cast<std::int64_t>(count)));
  NodeScanPart part;
  std::size_t rows = 0;
  while (stmt && TRY((*stmt)->step())) {
    ++rows;
    const ByteView key = TRY((*stmt)->column_blob(0));
    const ByteView value = TRY((*stmt)->column_blob(1));
    NodeRecord record = TRY(decode_node_record_keys(value, keys));
    if (key.size() < 8) return tl::unexpected(Error::serialization("", "corrupt node key bytes"));
    const NodeId id(be_to_u64(key));
    part.next = NodeId(id.value + 1);
    // The label column is derived data; the record decides.
    if (!label.empty() &&
        std::find(record.labels.begin(), record.labels.end(), label) == record.labels.end()) {
      continue;
    }
    part.nodes.push_back(Node{id, std::move(record.labels), std::move(record.properties)});
  }
  part.done = rows < count;
  return part;
}

}  // namespace tessaryn
