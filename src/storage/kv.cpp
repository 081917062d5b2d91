// Key/value table access (see kv.h).
#include "storage/kv.h"

#include <fmt/format.h>

#include <iterator>

namespace tessaryn {

namespace {

// The statement for `table` from the connection's cache. The text is formed in a stack buffer:
// on a cache hit nothing is allocated.
Result<sqlite::CachedStatement> prepare_for_table(sqlite::Connection& conn,
                                                  fmt::format_string<std::string_view> tmpl,
                                                  std::string_view table) {
  fmt::basic_memory_buffer<char, 128> sql;
  fmt::format_to(std::back_inserter(sql), tmpl, std::string_view(table));
  return conn.prepare_cached(std::string_view(sql.data(), sql.size()));
}

bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

Result<void> check_table_name(std::string_view table) {
  bool ok = !table.empty();
  for (char c : table) ok = ok && (is_name_byte(c) || c == '$');
  if (!ok) return tl::unexpected(Error::invalid_name(std::string(table)));
  return {};
}

Result<void> check_name(std::string_view name) {
  bool ok = !name.empty();
  for (char c : name) ok = ok && is_name_byte(c);
  if (!ok) return tl::unexpected(Error::invalid_name(std::string(name)));
  return {};
}

Result<std::optional<Bytes>> kv_get(sqlite::Connection& conn, std::string_view table,
                                    ByteView key) {
  TRY(check_table_name(table));
  auto stmt = TRY(prepare_for_table(conn, "SELECT value FROM \"{}\" WHERE key = ?1", table));
  TRY(stmt->bind_blob(1, key));
  if (!TRY(stmt->step())) return std::optional<Bytes>();
  ByteView value = TRY(stmt->column_blob(0));
  return std::optional<Bytes>(to_bytes(value));
}

Result<void> kv_put(sqlite::Connection& conn, std::string_view table, ByteView key,
                    ByteView value) {
  TRY(check_table_name(table));
  auto stmt = TRY(
      prepare_for_table(conn, "INSERT OR REPLACE INTO \"{}\" (key, value) VALUES (?1, ?2)", table));
  TRY(stmt->bind_blob(1, key));
  TRY(stmt->bind_blob(2, value));
  TRY(stmt->execute());
  return {};
}

Result<bool> kv_delete(sqlite::Connection& conn, std::string_view table, ByteView key) {
  TRY(check_table_name(table));
  auto stmt = TRY(prepare_for_table(conn, "DELETE FROM \"{}\" WHERE key = ?1", table));
  TRY(stmt->bind_blob(1, key));
  std::int64_t changed = TRY(stmt->execute());
  return changed != 0;
}

std::optional<Bytes> prefix_successor(ByteView prefix) {
  Bytes out(prefix.begin(), prefix.end());
  while (!out.empty() && out.back() == 0xFF) out.pop_back();
  if (out.empty()) return std::nullopt;
  ++out.back();
  return out;
}

Result<std::vector<KvPair>> read_key_value_rows(sqlite::Statement& stmt) {
  std::vector<KvPair> rows;
  while (TRY(stmt.step())) {
    ByteView key = TRY(stmt.column_blob(0));
    ByteView value = TRY(stmt.column_blob(1));
    rows.push_back(KvPair{to_bytes(key), to_bytes(value)});
  }
  return rows;
}

Result<std::vector<KvPair>> kv_scan_prefix(sqlite::Connection& conn, std::string_view table,
                                           ByteView prefix) {
  TRY(check_table_name(table));
  std::optional<Bytes> successor = prefix_successor(prefix);
  if (successor) {
    auto stmt = TRY(prepare_for_table(
        conn, "SELECT key, value FROM \"{}\" WHERE key >= ?1 AND key < ?2 ORDER BY key", table));
    TRY(stmt->bind_blob(1, prefix));
    TRY(stmt->bind_blob(2, *successor));
    return read_key_value_rows(*stmt);
  }
  auto stmt = TRY(
      prepare_for_table(conn, "SELECT key, value FROM \"{}\" WHERE key >= ?1 ORDER BY key", table));
  TRY(stmt->bind_blob(1, prefix));
  return read_key_value_rows(*stmt);
}

}  // namespace tessaryn
