// Property and composite index tables (see index.h).
//
// Table names: "node_idx$" + label + "$" + each property (current form), or for a single
// property the older "node_idx_{label}_{property}". The older form is ambiguous when names hold
// "_", so it has exactly one owner: the label before its first "_" after "node_idx_", the same
// reading the catalogue listing makes. A label that itself holds "_" never owns an older table.
// Every name read back from the schema is checked and re-built before it reaches SQL.
#include "storage/index.h"

#include <fmt/format.h>

#include "encoding/value_codec.h"
#include "stats.h"
#include "storage/connection_state.h"
#include "storage/kv.h"
#include "storage/node.h"
#include "types.h"

namespace tessaryn {
namespace {

constexpr std::string_view kCurrentPrefix = "node_idx$";
constexpr std::string_view kOlderPrefix = "node_idx_";

// The older-form name of (label, property) when `label` would own it, else none.
std::optional<std::string> owned_older_name(std::string_view label, std::string_view property) {
  if (label.find('_') != std::string_view::npos) return std::nullopt;
  return fmt::format("node_idx_{}_{}", label, property);
}

// Splits `rest` at every '$'.
std::vector<std::string> split_dollar(std::string_view rest) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t pos = rest.find('$', start);
    parts.emplace_back(rest.substr(start, pos == std::string_view::npos ? rest.npos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return parts;
}

// Reads one schema name as an index table, or none. A name is kept only when it is exactly
// the name this code would build for the (label, properties) read from it, so a crafted or
// foreign table can neither inject SQL nor stand for an index we would not have made.
std::optional<IndexTable> parse_index_table(std::string_view name) {
  if (name.size() <= 8) return std::nullopt;
  if (name.starts_with(kCurrentPrefix)) {
    std::vector<std::string> parts = split_dollar(name.substr(kCurrentPrefix.size()));
    if (parts.size() < 2) return std::nullopt;
    IndexTable t;
    t.info.label = std::move(parts.front());
    t.info.properties.assign(std::make_move_iterator(parts.begin() + 1),
                             std::make_move_iterator(parts.end()));
    auto rebuilt = composite_index_table_name(t.info.label, t.info.properties);
    if (!rebuilt || *rebuilt != name) return std::nullopt;
    t.table = std::string(name);
    return t;
  }
  if (name.starts_with(kOlderPrefix)) {
    std::string_view rest = name.substr(kOlderPrefix.size());
    size_t cut = rest.find('_');
    if (cut == std::string_view::npos) return std::nullopt;
    std::string_view label = rest.substr(0, cut);
    std::string_view property = rest.substr(cut + 1);
    if (!is_index_name(label) || !is_index_name(property)) return std::nullopt;
    IndexTable t;
    t.info.label = std::string(label);
    t.info.properties.emplace_back(property);
    t.table = std::string(name);
    return t;
  }
  return std::nullopt;
}

Result<std::vector<std::string>> read_names(sqlite::Statement& stmt) {
  std::vector<std::string> names;
  while (TRY(stmt.step())) names.emplace_back(TRY(stmt.column_text(0)));
  return names;
}

// Appends the stored encoding of `value` to `out`.
Result<void> append_encoded(Bytes& out, const Value& value) {
  Encoder enc(out);
  return encode_value_into(value, enc);
}

void append_node_id(Bytes& out, NodeId id) {
  auto be = u64_to_be(id.value);
  out.insert(out.end(), be.begin(), be.end());
}

// The node id in the last 8 bytes of an entry key (which holds at least 8).
NodeId node_id_from_key(ByteView key) { return NodeId(be_to_u64(key.last(8))); }

// Points `out` at the named values in order; false when the map is empty or lacks one. Upkeep
// reads values in place rather than copying them.
bool gather_values(const PropertyMap& properties, std::span<const std::string> names,
                   std::vector<const Value*>& out) {
  out.clear();
  if (properties.empty()) return false;
  for (const std::string& name : names) {
    const Value* v = properties.get(name);
    if (v == nullptr) return false;
    out.push_back(v);
  }
  return true;
}

// Appends the entry key of the gathered values and the node to `out`.
Result<void> append_entry_key(Bytes& out, std::span<const Value* const> values, NodeId node_id) {
  for (const Value* v : values) TRY(append_encoded(out, *v));
  append_node_id(out, node_id);
  return {};
}

Result<Bytes> entry_key(std::span<const Value* const> values, NodeId node_id) {
  Bytes key;
  TRY(append_entry_key(key, values, node_id));
  return key;
}

bool seen_before(std::span<const std::string> labels, size_t i) {
  for (size_t j = 0; j < i; ++j)
    if (labels[j] == labels[i]) return true;
  return false;
}

// A node of the label of `table` is left without an entry there: the table may no longer hold
// every node of its label (see `index_holds_label`).
void node_left_out(sqlite::Connection& conn, const std::string& table) {
  std::erase_if(conn.state().catalogue.whole_indexes,
                [&table](const auto& whole) { return whole.first == table; });
}

}  // namespace

bool is_index_name(std::string_view name) { return check_name(name).has_value(); }

bool is_index_table_name(std::string_view name) { return check_table_name(name).has_value(); }

std::string quote_identifier(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back('"');
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

Result<std::string> composite_index_table_name(std::string_view label,
                                               std::span<const std::string> properties) {
  if (properties.empty())
    return tl::unexpected(Error::invalid_index_definition("property list cannot be empty"));
  if (!is_index_name(label)) return tl::unexpected(Error::invalid_name(std::string(label)));
  std::string name = fmt::format("node_idx${}", label);
  for (size_t i = 0; i < properties.size(); ++i) {
    const std::string& p = properties[i];
    if (!is_index_name(p)) return tl::unexpected(Error::invalid_name(p));
    for (size_t j = 0; j < i; ++j) {
      if (properties[j] == p)
        return tl::unexpected(Error::invalid_index_definition(
            fmt::format("duplicate property in composite index: {}", p)));
    }
    name.push_back('$');
    name += p;
  }
  return name;
}

Result<bool> index_table_exists(sqlite::Connection& conn, std::string_view name) {
  auto stmt = TRY(
      conn.prepare_cached("SELECT COUNT(*) > 0 FROM sqlite_master WHERE type='table' AND name=?1"));
  TRY(stmt->bind_text(1, name));
  if (!TRY(stmt->step())) return false;
  return TRY(stmt->column_int64(0)) != 0;
}

Result<std::string> resolve_index_table_name(sqlite::Connection& conn, std::string_view label,
                                             std::span<const std::string> properties) {
  std::string current = TRY(composite_index_table_name(label, properties));
  if (properties.size() != 1 || TRY(index_table_exists(conn, current))) return current;
  if (auto older = owned_older_name(label, properties[0])) {
    if (TRY(index_table_exists(conn, *older))) return std::move(*older);
  }
  return current;
}

Result<void> create_property_index(sqlite::Connection& conn, std::string_view label,
                                   std::span<const std::string> properties) {
  std::string table = TRY(composite_index_table_name(label, properties));
  bool exists = TRY(index_table_exists(conn, table));
  if (!exists && properties.size() == 1) {
    if (auto older = owned_older_name(label, properties[0]))
      exists = TRY(index_table_exists(conn, *older));
  }
  if (exists)
    return tl::unexpected(Error::index_already_exists(
        std::string(label), std::vector<std::string>(properties.begin(), properties.end())));

  auto create = TRY(conn.prepare(
      fmt::format("CREATE TABLE {} (key BLOB PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID",
                  quote_identifier(table))));
  TRY(create.execute());
  forget_catalogue(conn);

  // The entries are written as kv_put writes them, through one statement prepared up front.
  std::vector<Node> nodes = TRY(scan_nodes(conn, label));
  auto put = TRY(conn.prepare(fmt::format("INSERT OR REPLACE INTO {} (key, value) VALUES (?1, ?2)",
                                          quote_identifier(table))));
  std::vector<const Value*> values;
  Bytes key;
  for (const Node& node : nodes) {
    if (!gather_values(node.properties, properties, values)) continue;
    key.clear();
    TRY(append_entry_key(key, values, node.id));
    TRY(put.bind_blob(1, key));
    TRY(put.bind_blob(2, ByteView()));
    TRY(put.execute());
    put.reset();
  }
  return {};
}

Result<void> drop_property_index(sqlite::Connection& conn, std::string_view label,
                                 std::span<const std::string> properties) {
  std::string table = TRY(resolve_index_table_name(conn, label, properties));
  if (!TRY(index_table_exists(conn, table)))
    return tl::unexpected(Error::index_not_found(
        std::string(label), std::vector<std::string>(properties.begin(), properties.end())));
  auto stmt = TRY(conn.prepare(fmt::format("DROP TABLE {}", quote_identifier(table))));
  TRY(stmt.execute());
  forget_catalogue(conn);
  return {};
}

Result<std::int64_t> read_schema_cookie(sqlite::Connection& conn) {
  TRY_ASSIGN(auto stmt, conn.prepare_cached("PRAGMA schema_version"));
  TRY_ASSIGN(const bool has_row, stmt->step());
  if (!has_row)
    return tl::make_unexpected(Error::storage(0, "PRAGMA schema_version returned no row"));
  TRY_ASSIGN(const std::int64_t cookie, stmt->column_int64(0));
  ConnectionState& state = conn.state();
  state.last_cookie = cookie;
  // Read while the PRAGMA still holds its snapshot.
  state.last_cookie_version = conn.data_version();
  return cookie;
}

Result<std::int64_t> transaction_schema_cookie(sqlite::Connection& conn) {
  const ConnectionState& state = conn.state();
  if (state.last_cookie != CatalogueCache::kNone && state.last_cookie_version &&
      conn.data_version() == state.last_cookie_version) {
    return state.last_cookie;
  }
  return read_schema_cookie(conn);
}

std::optional<std::int64_t> unopened_snapshot_cookie(sqlite::Connection& conn) {
  const ConnectionState& state = conn.state();
  if (state.last_cookie == CatalogueCache::kNone || !state.last_cookie_version) return std::nullopt;
  if (conn.is_autocommit() || conn.data_version()) return std::nullopt;
  return state.last_cookie;
}

Result<bool> schema_still_at(sqlite::Connection& conn, std::int64_t cookie) {
  const std::optional<std::uint32_t> version = conn.data_version();
  if (!version) return true;
  const ConnectionState& state = conn.state();
  if (state.last_cookie == cookie && state.last_cookie_version == version) return true;
  TRY_ASSIGN(const std::int64_t now, read_schema_cookie(conn));
  return now == cookie;
}

Result<CatalogueCache*> current_catalogue(sqlite::Connection& conn) {
  CatalogueCache& cache = conn.state().catalogue;
  if (cache.vouched) return &cache;
  TRY_ASSIGN(const std::int64_t cookie, transaction_schema_cookie(conn));
  if (cache.cookie != cookie) {
    cache.clear();
    cache.cookie = cookie;
  }
  return &cache;
}

void forget_catalogue(sqlite::Connection& conn) {
  conn.state().catalogue.clear();
  conn.state().last_cookie = CatalogueCache::kNone;
}

CatalogueVouch::CatalogueVouch(sqlite::Connection& conn, std::int64_t cookie)
    : cache_(conn.state().catalogue), previous_(cache_.vouched) {
  if (cache_.cookie != cookie) {
    cache_.clear();
    cache_.cookie = cookie;
  }
  cache_.vouched = true;
}

// A statement run inside another leaves the outer one's vouch as it found it, unless the cache
// was emptied meanwhile.
CatalogueVouch::~CatalogueVouch() { cache_.vouched = previous_ && cache_.vouched; }

Result<std::vector<IndexInfo>> list_property_indexes(sqlite::Connection& conn) {
  std::vector<std::string> names;
  {
    auto stmt = TRY(conn.prepare_cached(
        "SELECT name FROM sqlite_master WHERE type='table' AND (name LIKE 'node_idx\\_%' "
        "ESCAPE '\\' OR name LIKE 'node_idx$%')"));
    names = TRY(read_names(*stmt));
  }
  std::vector<IndexInfo> out;
  for (const std::string& name : names) {
    if (auto t = parse_index_table(name)) out.push_back(std::move(t->info));
  }
  return out;
}

Result<std::vector<IndexTable>> label_index_tables(sqlite::Connection& conn,
                                                   std::string_view label) {
  if (!is_index_name(label)) return std::vector<IndexTable>();
  CatalogueCache& cache = *TRY(current_catalogue(conn));
  for (const auto& [name, tables] : cache.index_tables) {
    if (name == label) return tables;
  }
  std::vector<IndexTable> out;
  // The names that begin with either form's prefix for the label, byte for byte. Not LIKE: a
  // bound LIKE pattern makes SQLite prepare the statement again on every run, and this read
  // runs on every node write; LIKE would also match other labels, which the parse drops anyway.
  std::vector<std::string> names;
  {
    auto stmt = TRY(conn.prepare_cached(
        "SELECT name FROM sqlite_master WHERE type='table' AND "
        "(substr(name, 1, length(?1)) = ?1 OR substr(name, 1, length(?2)) = ?2)"));
    TRY(stmt->bind_text(1, fmt::format("node_idx_{}_", label)));
    TRY(stmt->bind_text(2, fmt::format("node_idx${}$", label)));
    names = TRY(read_names(*stmt));
  }
  for (const std::string& name : names) {
    std::optional<IndexTable> t = parse_index_table(name);
    if (t && t->info.label == label) out.push_back(std::move(*t));
  }
  cache.index_tables.emplace_back(std::string(label), out);
  return out;
}

Result<std::vector<IndexInfo>> property_indexes_for_label(sqlite::Connection& conn,
                                                          std::string_view label) {
  std::vector<IndexTable> tables = TRY(label_index_tables(conn, label));
  std::vector<IndexInfo> out;
  out.reserve(tables.size());
  for (IndexTable& t : tables) out.push_back(std::move(t.info));
  return out;
}

std::optional<std::vector<Value>> collect_index_values(const PropertyMap& properties,
                                                       std::span<const std::string> names) {
  std::vector<const Value*> found;
  if (!gather_values(properties, names, found)) return std::nullopt;
  std::vector<Value> values;
  values.reserve(found.size());
  for (const Value* v : found) values.push_back(*v);
  return values;
}

Result<std::vector<std::uint8_t>> index_entry_key(std::span<const Value> values, NodeId node_id) {
  Bytes key;
  for (const Value& v : values) TRY(append_encoded(key, v));
  append_node_id(key, node_id);
  return key;
}

Result<void> update_index_entries(sqlite::Connection& conn, NodeId node_id,
                                  std::span<const std::string> labels,
                                  const PropertyMap* old_properties,
                                  const PropertyMap& new_properties) {
  for (size_t i = 0; i < labels.size(); ++i) {
    if (seen_before(labels, i)) continue;
    std::vector<IndexTable> tables = TRY(label_index_tables(conn, labels[i]));
    TRY(update_table_entries(conn, tables, node_id, old_properties, new_properties));
  }
  return {};
}

Result<void> remove_index_entries(sqlite::Connection& conn, NodeId node_id, std::string_view label,
                                  const PropertyMap& properties) {
  std::vector<IndexTable> tables = TRY(label_index_tables(conn, label));
  return remove_table_entries(conn, tables, node_id, properties);
}

Result<void> update_table_entries(sqlite::Connection& conn, std::span<const IndexTable> tables,
                                  NodeId node_id, const PropertyMap* old_properties,
                                  const PropertyMap& new_properties) {
  // Every table of the label follows the node, an older-form table too when the current form
  // of the same index exists: lookups go to the current one, but once it is dropped the older
  // one serves the index again and must not hold stale entries. A table whose key for the node
  // stays the same is left alone: a write of properties it does not cover costs it nothing.
  std::vector<const Value*> values;
  for (const IndexTable& t : tables) {
    std::optional<Bytes> old_key;
    if (old_properties != nullptr && gather_values(*old_properties, t.info.properties, values)) {
      old_key = TRY(entry_key(values, node_id));
    }
    std::optional<Bytes> new_key;
    if (gather_values(new_properties, t.info.properties, values)) {
      new_key = TRY(entry_key(values, node_id));
    } else {
      node_left_out(conn, t.table);
    }
    if (old_key == new_key) continue;
    if (old_key) TRY(kv_delete(conn, t.table, *old_key));
    if (new_key) TRY(kv_put(conn, t.table, *new_key, {}));
  }
  return {};
}

Result<void> remove_table_entries(sqlite::Connection& conn, std::span<const IndexTable> tables,
                                  NodeId node_id, const PropertyMap& properties) {
  std::vector<const Value*> values;
  for (const IndexTable& t : tables) {
    if (!gather_values(properties, t.info.properties, values)) continue;
    Bytes key = TRY(entry_key(values, node_id));
    TRY(kv_delete(conn, t.table, key));
  }
  return {};
}

IndexEntryWriter::IndexEntryWriter(sqlite::Connection& conn, std::vector<IndexTable> tables)
    : conn_(&conn), tables_(std::move(tables)), puts_(tables_.size()) {}

Result<void> IndexEntryWriter::add(NodeId node_id, const PropertyMap& properties) {
  for (std::size_t i = 0; i < tables_.size(); ++i) {
    if (!gather_values(properties, tables_[i].info.properties, values_)) {
      node_left_out(*conn_, tables_[i].table);
      continue;
    }
    key_.clear();
    TRY(append_entry_key(key_, values_, node_id));
    if (!puts_[i]) {
      TRY_ASSIGN(auto put, kv_put_statement(*conn_, tables_[i].table));
      puts_[i].emplace(std::move(put));
    }
    sqlite::Statement& put = **puts_[i];
    TRY(put.bind_blob(1, key_));
    TRY(put.bind_blob(2, ByteView()));
    const auto done = put.execute();
    put.reset();
    TRY(done);
  }
  return {};
}

namespace {

// The range read of `table`, bounded above or not.
std::string range_read_sql(std::string_view table, bool bounded) {
  return fmt::format("SELECT key FROM {} WHERE key >= ?1{}", quote_identifier(table),
                     bounded ? " AND key < ?2" : "");
}

}  // namespace

Result<std::string> index_range_sql(std::string_view label,
                                    std::span<const std::string> properties) {
  return range_read_sql(TRY(composite_index_table_name(label, properties)), true);
}

Result<std::vector<NodeId>> lookup_index_range(sqlite::Connection& conn, std::string_view label,
                                               std::span<const std::string> index_properties,
                                               std::span<const Value> values,
                                               std::string_view range_sql) {
  TESSARYN_CHECK(values.size() <= index_properties.size(), "prefix length exceeds index width");
  // Room for the usual keys at once: each value's tag takes a few bytes beside its own.
  std::size_t room = 0;
  for (const Value& v : values) {
    const auto* text = v.get_if<std::string>();
    room += 16 + (text != nullptr ? text->size() : 16);
  }
  Bytes prefix;
  prefix.reserve(room);
  for (const Value& v : values) TRY(append_encoded(prefix, v));
  std::optional<Bytes> bound = prefix_successor(prefix);

  // Both keys outlive every statement below, which is reset when it goes out of scope.
  auto read_ids = [&](sqlite::CachedStatement& stmt) -> Result<std::vector<NodeId>> {
    TRY(stmt->bind_blob_static(1, prefix));
    if (bound) TRY(stmt->bind_blob_static(2, *bound));
    std::vector<NodeId> ids;
    while (TRY(stmt->step())) {
      ByteView key = TRY(stmt->column_blob(0));
      if (key.size() > 7) ids.push_back(node_id_from_key(key));
    }
    return ids;
  };
  // The current-form table is tried first: when it exists, it is the one that resolving would
  // pick, and the statement cache answers without reading the schema. Only when it is missing
  // is the table resolved, for an older single-property table that may serve instead. A caller's
  // `range_sql` names the current-form table, its label and properties checked when it was made.
  std::optional<std::string> current;
  if (range_sql.empty() || !bound)
    current = TRY(composite_index_table_name(label, index_properties));
  std::optional<Error> failure;
  {
    auto prepared = current ? conn.prepare_cached(range_read_sql(*current, bound.has_value()))
                            : conn.prepare_cached(range_sql);
    if (!prepared) {
      failure.emplace(std::move(prepared).error());
    } else if (auto ids = read_ids(*prepared)) {
      return ids;
    } else {
      // A statement cached before the table was dropped fails only when it runs.
      failure.emplace(std::move(ids).error());
    }
  }
  if (!current) current = TRY(composite_index_table_name(label, index_properties));
  const std::string table = TRY(resolve_index_table_name(conn, label, index_properties));
  if (table == *current) return tl::unexpected(std::move(*failure));
  auto older = TRY(conn.prepare_cached(range_read_sql(table, bound.has_value())));
  return read_ids(older);
}

namespace {

Result<std::int64_t> read_int_row(sqlite::Connection& conn, std::string_view sql) {
  auto stmt = TRY(conn.prepare_cached(sql));
  if (!TRY(stmt->step())) return 0;
  return stmt->column_int64(0);
}

}  // namespace

namespace {

// Where the window `i` of `kSpreadWindows` begins in the key order of an index whose least and
// greatest entries are `lo` and `hi`: i steps of as many equal ones between their first values when
// both are integers (the encoding orders integers of one sign by value), else between the
// big-endian numbers their first eight bytes make. Any key is a sound place to begin: a window only
// reads, so a poor one makes the sample less fair, never an answer other.
Bytes spread_window_start(ByteView lo, ByteView hi, std::size_t i) {
  const long double share = static_cast<long double>(i) / static_cast<long double>(kSpreadWindows);
  msgpack::Reader lo_reader(lo);
  msgpack::Reader hi_reader(hi);
  auto lo_value = msgpack::decode_value(lo_reader);
  auto hi_value = msgpack::decode_value(hi_reader);
  if (lo_value && hi_value) {
    const auto* low = lo_value->get_if<std::int64_t>();
    const auto* high = hi_value->get_if<std::int64_t>();
    if (low != nullptr && high != nullptr && *low <= *high) {
      const long double span = static_cast<long double>(*high) - static_cast<long double>(*low);
      Bytes start;
      const auto at = static_cast<std::int64_t>(static_cast<long double>(*low) + span * share);
      if (append_encoded(start, Value(at))) return start;
    }
  }
  const auto leading = [](ByteView key) {
    std::uint64_t n = 0;
    for (std::size_t b = 0; b < 8; ++b) n = (n << 8) | (b < key.size() ? key[b] : 0U);
    return n;
  };
  const auto low = static_cast<long double>(leading(lo));
  const auto high = static_cast<long double>(leading(hi));
  const auto be = u64_to_be(static_cast<std::uint64_t>(low + (high - low) * share));
  return Bytes(be.begin(), be.end());
}

// The entries of one window over the distinct values of the first `prefix` properties among them,
// which come next to each other in key order; 0 for an empty window. A damaged entry counts as a
// value of its own.
class WindowSpread {
 public:
  explicit WindowSpread(std::size_t prefix) : prefix_(prefix) {}
  void add(ByteView key) {
    msgpack::Reader reader(key);
    for (std::size_t i = 0; i < prefix_; ++i) {
      if (!msgpack::decode_value(reader)) break;
    }
    const ByteView value = key.first(key.size() - reader.remaining());
    ++entries_;
    if (values_ == 0 || !std::equal(value.begin(), value.end(), last_.begin(), last_.end())) {
      ++values_;
      last_.assign(value.begin(), value.end());
    }
  }
  bool empty() const { return entries_ == 0; }
  double spread() const {
    return values_ == 0 ? 0.0 : static_cast<double>(entries_) / static_cast<double>(values_);
  }

 private:
  std::size_t prefix_;
  std::size_t entries_ = 0;
  std::size_t values_ = 0;
  Bytes last_;
};

// The spread `index_prefix_spread` gives, read from the index table `table`.
Result<double> read_index_spread(sqlite::Connection& conn, const std::string& table,
                                 std::size_t prefix);

}  // namespace

Result<double> index_prefix_spread(sqlite::Connection& conn, std::string_view label,
                                   std::span<const std::string> properties, std::size_t prefix) {
  TESSARYN_CHECK(prefix <= properties.size(), "prefix length exceeds index width");
  const std::string table = TRY(resolve_index_table_name(conn, label, properties));
  // One planning asks the same index again for each place a key may drive: it is read once.
  TRY_ASSIGN(CatalogueCache * cache, current_catalogue(conn));
  const std::int64_t changes = conn.total_changes();
  const std::optional<std::uint32_t> version = conn.data_version();
  auto& spreads = cache->spreads;
  const auto known = std::find_if(spreads.begin(), spreads.end(), [&](const auto& s) {
    return s.table == table && s.prefix == prefix;
  });
  if (known != spreads.end() && version && known->changes == changes &&
      known->version == *version) {
    return known->spread;
  }
  const double spread = TRY(read_index_spread(conn, table, prefix));
  if (version) {
    CatalogueCache::KnownSpread read{table, prefix, changes, *version, spread};
    if (known != spreads.end()) {
      *known = std::move(read);
    } else {
      spreads.push_back(std::move(read));
    }
  }
  return spread;
}

namespace {

Result<double> read_index_spread(sqlite::Connection& conn, const std::string& table,
                                 std::size_t prefix) {
  const std::string quoted = quote_identifier(table);
  // The first window with one entry past it (whether the index holds more), each row with the
  // greatest entry. The entries of a key range come in key order. A missing table is an empty
  // index.
  std::vector<WindowSpread> windows(kSpreadWindows, WindowSpread(prefix));
  Bytes lo;
  Bytes hi;
  {
    auto first = conn.prepare_cached(fmt::format(
        "SELECT key, (SELECT key FROM {0} ORDER BY key DESC LIMIT 1) FROM {0} LIMIT {1}", quoted,
        kSpreadSample + 1));
    if (!first) {
      const auto* storage = first.error().get_if<err::Storage>();
      if (storage != nullptr && storage->source.message.find("no such table") != std::string::npos)
        return 0.0;
      return tl::unexpected(std::move(first).error());
    }
    std::size_t read = 0;
    while (TRY((*first)->step())) {
      const ByteView key = TRY((*first)->column_blob(0));
      if (read == 0) {
        lo.assign(key.begin(), key.end());
        const ByteView greatest = TRY((*first)->column_blob(1));
        hi.assign(greatest.begin(), greatest.end());
      }
      if (read < kSpreadSample) windows.front().add(key);
      ++read;
    }
    // The first window holds every entry.
    if (read <= kSpreadSample) return windows.front().spread();
  }
  // One statement reads the other windows: each the first `kSpreadSample` entries from its start.
  std::string sql;
  for (std::size_t i = 1; i < kSpreadWindows; ++i) {
    sql += fmt::format("{}SELECT {} AS w, key FROM (SELECT key FROM {} WHERE key >= ?{} LIMIT {})",
                       i > 1 ? " UNION ALL " : "", i, quoted, i, kSpreadSample);
  }
  std::vector<Bytes> starts;
  for (std::size_t i = 1; i < kSpreadWindows; ++i) starts.push_back(spread_window_start(lo, hi, i));
  auto stmt = TRY(conn.prepare_cached(sql));
  for (std::size_t i = 1; i < kSpreadWindows; ++i) {
    TRY(stmt->bind_blob_static(static_cast<int>(i), starts[i - 1]));
  }
  while (TRY(stmt->step())) {
    const auto w = static_cast<std::size_t>(TRY(stmt->column_int64(0)));
    TESSARYN_CHECK(w < kSpreadWindows, "a spread window out of range");
    windows[w].add(TRY(stmt->column_blob(1)));
  }
  // Averaged over the windows that read any entry, so that a value most nodes hold weighs as
  // much as the windows that meet it.
  double sum = 0;
  std::size_t read = 0;
  for (const WindowSpread& window : windows) {
    if (window.empty()) continue;
    sum += window.spread();
    ++read;
  }
  return read == 0 ? 0.0 : sum / static_cast<double>(read);
}

}  // namespace

// A node that lacks one of the indexed properties has no entry. The entries and the label's count
// are kept in step by every write, in its transaction: there are never more entries than nodes,
// and as many only when every node of the label has its entry (a node counted twice under one
// label makes them fewer, which is only slower). An entry left behind by a damaged file counts
// too, so that a lookup by a prefix meets it as a lookup by every key would.
//
// Counting the entries reads every page of the table, so that a true answer is remembered, with
// the data version: another connection's commit changes it, and every write of this connection
// that leaves a node of the label without an entry, the only way to make the answer false, goes
// through `update_table_entries` or `IndexEntryWriter`, which forget it (`node_left_out`); a
// rollback forgets every answer with the rest of the catalogue.
Result<bool> index_holds_label(sqlite::Connection& conn, std::string_view label,
                               std::span<const std::string> properties) {
  const std::string table = TRY(resolve_index_table_name(conn, label, properties));
  TRY_ASSIGN(CatalogueCache * cache, current_catalogue(conn));
  TRY_ASSIGN(const std::int64_t version, read_int_row(conn, "PRAGMA data_version"));
  auto& whole = cache->whole_indexes;
  const auto known = std::find_if(whole.begin(), whole.end(),
                                  [&table](const auto& w) { return w.first == table; });
  if (known != whole.end()) {
    if (known->second == version) return true;
    whole.erase(known);
  }
  TRY_ASSIGN(const std::int64_t entries,
             read_int_row(conn, fmt::format("SELECT count(*) FROM {}", quote_identifier(table))));
  TRY_ASSIGN(const std::uint64_t nodes, get_label_count(conn, label));
  if (static_cast<std::uint64_t>(entries) < nodes) return false;
  whole.emplace_back(table, version);
  return true;
}

Result<std::vector<NodeId>> lookup_single_property_index(sqlite::Connection& conn,
                                                         std::string_view label,
                                                         std::string_view property,
                                                         const Value& value) {
  std::string name(property);
  std::string table = TRY(resolve_index_table_name(conn, label, std::span(&name, 1)));
  Bytes prefix;
  TRY(append_encoded(prefix, value));
  auto rows = kv_scan_prefix(conn, table, prefix);
  if (!rows) {
    const auto* storage = rows.error().get_if<err::Storage>();
    if (storage != nullptr && storage->source.message.find("no such table") != std::string::npos)
      return tl::unexpected(Error::index_not_found(std::string(label), {std::move(name)}));
    return tl::unexpected(std::move(rows).error());
  }
  std::vector<NodeId> ids;
  ids.reserve(rows->size());
  for (const KvPair& row : *rows)
    if (row.key.size() > 7) ids.push_back(node_id_from_key(row.key));
  return ids;
}

}  // namespace tessaryn
