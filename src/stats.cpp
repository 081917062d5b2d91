// Label and edge-type counters (see stats.h).
#include "stats.h"

#include "storage/kv.h"

namespace tessaryn {

namespace {

std::string counter_key(std::string_view prefix, std::string_view name) {
  std::string key;
  key.reserve(prefix.size() + name.size());
  key.append(prefix).append(name);
  return key;
}

Result<std::uint64_t> get_count(sqlite::Connection& conn, const std::string& key) {
  auto stmt = TRY(conn.prepare_cached("SELECT value FROM metadata WHERE key = ?1"));
  if (!stmt->bind_text(1, key)) return 0;
  auto row = stmt->step();
  if (!row || !*row) return 0;
  auto value = stmt->column_blob(0);
  if (!value || value->size() != 8) return 0;
  return be_to_u64(*value);
}

Result<void> set_count(sqlite::Connection& conn, const std::string& key, std::uint64_t count) {
  auto stmt =
      TRY(conn.prepare_cached("INSERT OR REPLACE INTO metadata (key, value) VALUES (?1, ?2)"));
  TRY(stmt->bind_text(1, key));
  TRY(stmt->bind_blob(2, u64_to_be(count)));
  TRY(stmt->execute());
  return {};
}

Result<void> delete_count(sqlite::Connection& conn, const std::string& key) {
  auto stmt = TRY(conn.prepare_cached("DELETE FROM metadata WHERE key = ?1"));
  TRY(stmt->bind_text(1, key));
  TRY(stmt->execute());
  return {};
}

Result<void> decrease_count(sqlite::Connection& conn, const std::string& key, std::uint64_t n) {
  std::uint64_t count = TRY(get_count(conn, key));
  if (n < count) return set_count(conn, key, count - n);
  return delete_count(conn, key);
}

Result<void> increment_count(sqlite::Connection& conn, const std::string& key) {
  std::uint64_t count = TRY(get_count(conn, key));
  return set_count(conn, key, count + 1);
}

}  // namespace

Result<std::uint64_t> get_label_count(sqlite::Connection& conn, std::string_view label) {
  return get_count(conn, counter_key(kLabelCountPrefix, label));
}

Result<void> set_label_count(sqlite::Connection& conn, std::string_view label,
                             std::uint64_t count) {
  return set_count(conn, counter_key(kLabelCountPrefix, label), count);
}

Result<void> increment_label_count(sqlite::Connection& conn, std::string_view label) {
  return increment_count(conn, counter_key(kLabelCountPrefix, label));
}

Result<void> decrement_label_count(sqlite::Connection& conn, std::string_view label) {
  return decrease_count(conn, counter_key(kLabelCountPrefix, label), 1);
}

Result<std::uint64_t> get_edge_type_count(sqlite::Connection& conn, std::string_view edge_type) {
  return get_count(conn, counter_key(kEdgeTypeCountPrefix, edge_type));
}

Result<void> set_edge_type_count(sqlite::Connection& conn, std::string_view edge_type,
                                 std::uint64_t count) {
  return set_count(conn, counter_key(kEdgeTypeCountPrefix, edge_type), count);
}

Result<void> increment_edge_type_count(sqlite::Connection& conn, std::string_view edge_type) {
  return increment_count(conn, counter_key(kEdgeTypeCountPrefix, edge_type));
}

Result<void> decrease_edge_type_count(sqlite::Connection& conn, std::string_view edge_type,
                                      std::uint64_t n) {
  return decrease_count(conn, counter_key(kEdgeTypeCountPrefix, edge_type), n);
}

Result<std::vector<std::pair<std::string, std::uint64_t>>> list_counts_with_prefix(
    sqlite::Connection& conn, std::string_view prefix) {
  auto stmt =
      TRY(conn.prepare_cached("SELECT key, value FROM metadata WHERE key LIKE ?1 ORDER BY key"));
  TRY(stmt->bind_text(1, counter_key(prefix, "%")));
  // Every row is read (key as text, value as bytes) before any is interpreted.
  std::vector<std::pair<std::string, Bytes>> rows;
  while (TRY(stmt->step())) {
    std::string_view key = TRY(stmt->column_text(0));
    ByteView value = TRY(stmt->column_blob(1));
    rows.emplace_back(std::string(key), to_bytes(value));
  }
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (auto& [key, value] : rows) {
    if (value.size() != 8) continue;
    std::string name = key.starts_with(prefix) ? key.substr(prefix.size()) : std::move(key);
    out.emplace_back(std::move(name), be_to_u64(value));
  }
  return out;
}

}  // namespace tessaryn
