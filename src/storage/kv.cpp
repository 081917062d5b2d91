// Key/value table access (see kv.h).
#include "storage/kv.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <string>

namespace tessaryn {

namespace {

// The statement for `table` from the connection's cache. The text is formed in a stack buffer:
// on a cache hit nothing is allocated.
Result<sqlite::CachedStatement> prepare_for_table(sqlite::Connection& conn,
                                                  fmt::format_string<std::string_view> tmpl,
                                                  std::string_view table) {
  // The name is pasted into the SQL because a bound parameter cannot stand for a table. The
  // callers here pass it through check_table_name first; a name with a double quote would end the
  // quoted identifier early.
  fmt::basic_memory_buffer<char, 128> sql;
  fmt::format_to(std::back_inserter(sql), tmpl, std::string_view(table));
  return conn.prepare_cached(std::string_view(sql.data(), sql.size()));
}

// Plain ranges do not depend on the locale, and bytes above 0x7F fall outside all of them whether
// char is signed or not, so UTF-8 letters are refused.
bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

Result<void> check_table_name(std::string_view table) {
  // Starting from the emptiness test matters: the loop would not run for an empty name and would
  // let it pass.
  bool ok = !table.empty();
  // `$` is let through because it parts the label and the properties in index table names, as in
  // node_idx$Person$age.
  for (char c : table) ok = ok && (is_name_byte(c) || c == '$');
  if (!ok) return tl::unexpected(Error::invalid_name(std::string(table)));
  return {};
}

Result<void> check_name(std::string_view name) {
  // Refusing `:` keeps the ":"-joined label column of nodes unambiguous, and refusing `$` keeps
  // the parts of an index table name apart.
  bool ok = !name.empty();
  for (char c : name) ok = ok && is_name_byte(c);
  if (!ok) return tl::unexpected(Error::invalid_name(std::string(name)));
  return {};
}

bool is_reserved_property_name(std::string_view key) {
  static constexpr std::string_view kReserved[] = {
      "__id",   "__labels",   "__label",   "__src",       "__dst",
      "__type", "__edge_seq", "__deleted", "__fts_score",
  };
  // Ordinary keys leave here without a search. This holds only while every entry of the list
  // begins with "__"; a reserved name without it would never be found. A key such as "__rank" goes
  // on to the search and comes out as not reserved.
  if (!key.starts_with("__")) return false;
  return std::find(std::begin(kReserved), std::end(kReserved), key) != std::end(kReserved);
}

Result<void> check_unreserved(std::string_view key) {
  if (is_reserved_property_name(key)) return tl::unexpected(Error::reserved_name(std::string(key)));
  return {};
}

Result<void> check_property_name(std::string_view key) {
  // No key breaks both rules, since the reserved names are made of name bytes alone, so the error
  // tells which rule was broken.
  TRY(check_name(key));
  return check_unreserved(key);
}

namespace {

// The point read of `table`. The graph's own tables, read on every lookup and hop, have theirs
// spelled out, so those reads format nothing.
Result<sqlite::CachedStatement> prepare_get(sqlite::Connection& conn, std::string_view table) {
  // These texts equal what the template below gives for the same names. The names are literals
  // that check_table_name would accept, so they skip that check too.
  static constexpr std::pair<std::string_view, std::string_view> kGraphTables[] = {
      {"nodes", "SELECT value FROM \"nodes\" WHERE key = ?1"},
      {"adj_out", "SELECT value FROM \"adj_out\" WHERE key = ?1"},
      {"adj_in", "SELECT value FROM \"adj_in\" WHERE key = ?1"},
      {"edge_props", "SELECT value FROM \"edge_props\" WHERE key = ?1"},
  };
  for (const auto& [name, sql] : kGraphTables) {
    if (table == name) return conn.prepare_cached(sql);
  }
  TRY(check_table_name(table));
  return prepare_for_table(conn, "SELECT value FROM \"{}\" WHERE key = ?1", table);
}

}  // namespace

Result<sqlite::CachedStatement> kv_get_statement(sqlite::Connection& conn, std::string_view table) {
  return prepare_get(conn, table);
}

Result<bool> kv_read(sqlite::Connection& conn, std::string_view table, ByteView key,
                     FunctionRef<Result<void>(ByteView)> use) {
  auto stmt = TRY(prepare_get(conn, table));
  TRY(stmt->bind_blob(1, key));
  if (!TRY(stmt->step())) return false;
  // The view points into the row the statement stands on, so `use` must run while the statement is
  // still held here. A failure of `use` comes back as an error, never as false, which means an
  // absent row alone.
  TRY(use(TRY(stmt->column_blob(0))));
  return true;
}

Result<std::optional<Bytes>> kv_get(sqlite::Connection& conn, std::string_view table,
                                    ByteView key) {
  // Set only when a row is found, so the flag from kv_read can be dropped. A stored empty value
  // gives an empty Bytes and an absent row gives none; callers can tell them apart.
  std::optional<Bytes> out;
  TRY(kv_read(conn, table, key, [&](ByteView value) -> Result<void> {
    out = to_bytes(value);
    return {};
  }));
  return out;
}

Result<sqlite::CachedStatement> kv_put_statement(sqlite::Connection& conn, std::string_view table) {
  TRY(check_table_name(table));
  // REPLACE sets columns that are not named to their defaults. On nodes this would lose the label
  // column, so node.cpp writes those rows with statements of its own.
  return prepare_for_table(conn, "INSERT OR REPLACE INTO \"{}\" (key, value) VALUES (?1, ?2)",
                           table);
}

Result<void> kv_put(sqlite::Connection& conn, std::string_view table, ByteView key,
                    ByteView value) {
  auto stmt = TRY(kv_put_statement(conn, table));
  TRY(stmt->bind_blob(1, key));
  TRY(stmt->bind_blob(2, value));
  TRY(stmt->execute());
  return {};
}

namespace {

// "{head}" followed by `count` copies of `item` joined by ",", then "{tail}".
std::string repeated_sql(std::string_view head, std::string_view item, std::size_t count,
                         std::string_view tail) {
  // With item "?" and count 3 the middle part is "?,?,?". No space is added anywhere, so head and
  // tail must bring their own.
  std::string sql(head);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) sql.push_back(',');
    sql.append(item);
  }
  sql.append(tail);
  return sql;
}

}  // namespace

Result<void> kv_get_many(sqlite::Connection& conn, std::string_view table,
                         std::span<const ByteView> keys,
                         FunctionRef<Result<void>(std::size_t, ByteView)> use) {
  TRY(check_table_name(table));
  if (keys.empty()) return {};
  const std::string head = fmt::format("SELECT key, value FROM \"{}\" WHERE key IN (", table);
  // The text has kBulkChunk places however many keys there are, so every chunk of every call on a
  // table uses one statement text.
  const std::string full = repeated_sql(head, "?", kBulkChunk, ")");
  auto stmt = TRY(conn.prepare_cached(full));
  for (std::size_t start = 0; start < keys.size(); start += kBulkChunk) {
    // For 300 keys the chunks start at 0, 128 and 256 with n of 128, 128 and 44; the last one
    // binds 44 keys and 84 Nulls.
    const std::size_t n = std::min(kBulkChunk, keys.size() - start);
    // A short last chunk binds Null in the places left: Null is in no IN list.
    for (std::size_t j = 0; j < kBulkChunk; ++j) {
      if (j < n) {
        TRY(stmt->bind_blob(static_cast<int>(j + 1), keys[start + j]));
      } else {
        // This also overwrites the key that a full chunk before it bound in the same place.
        TRY(stmt->bind_null(static_cast<int>(j + 1)));
      }
    }
    const auto chunk = keys.subspan(start, n);
    for (;;) {
      auto row = stmt->step();
      if (!row || !*row) {
        // The statement is reset at the end of the rows as well as on failure, because SQLite
        // refuses new bindings on a statement that is still running. `row` keeps the outcome, so
        // the error is passed on after the reset; at a plain end the loop goes on to the next
        // chunk.
        stmt->reset();
        TRY(row);
        break;
      }
      auto read = [&]() -> Result<void> {
        TRY_ASSIGN(const ByteView key, stmt->column_blob(0));
        // Rows come in key order, but nothing relies on it: each finds its key by search.
        auto at = std::lower_bound(chunk.begin(), chunk.end(), key, [](ByteView a, ByteView b) {
          return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
        });
        // The search gives the first key not less than the row's, so equality has to be tested
        // apart. It needs `keys` ascending: out of order, a stored row could be passed over
        // without an error. Of equal keys within a chunk only the first gets its call.
        if (at == chunk.end() || !std::equal(at->begin(), at->end(), key.begin(), key.end())) {
          return {};
        }
        TRY_ASSIGN(const ByteView value, stmt->column_blob(1));
        // The place in the chunk is turned into the place in `keys`: the sixth key of the chunk
        // starting at 128 is reported as 133.
        return use(start + static_cast<std::size_t>(at - chunk.begin()), value);
      };
      if (auto done = read(); !done) {
        // A failed read leaves the statement on a row with others perhaps to come, so it is reset
        // before the error is returned.
        stmt->reset();
        return done;
      }
    }
  }
  return {};
}

namespace {

// The statement that inserts `kBulkChunk` rows into `table`, followed by `tail`.
Result<sqlite::CachedStatement> chunk_insert(sqlite::Connection& conn, std::string_view table,
                                             std::string_view tail) {
  // The places are numbered from the left, two to a row, 256 in all. `tail` starts with its own
  // space when it is not empty.
  const std::string sql = repeated_sql(
      fmt::format("INSERT INTO \"{}\" (key, value) VALUES ", table), "(?,?)", kBulkChunk, tail);
  return conn.prepare_cached(sql);
}

// Writes the `kBulkChunk` rows from `start` on through `stmt`, a `chunk_insert`.
Result<void> write_chunk(sqlite::Statement& stmt,
                         std::span<const std::pair<ByteView, ByteView>> rows, std::size_t start) {
  // Row j takes places 2j+1 and 2j+2: 1 and 2 for the first, 255 and 256 for the last. The caller
  // must leave kBulkChunk rows from `start` on.
  for (std::size_t j = 0; j < kBulkChunk; ++j) {
    const auto& [key, value] = rows[start + j];
    TRY(stmt.bind_blob(static_cast<int>(2 * j + 1), key));
    TRY(stmt.bind_blob(static_cast<int>(2 * j + 2), value));
  }
  // The result is kept until after the reset, so a refused chunk also leaves the statement ready
  // for use.
  const auto done = stmt.execute();
  stmt.reset();
  TRY(done);
  return {};
}

}  // namespace

Result<void> kv_put_many(sqlite::Connection& conn, std::string_view table,
                         std::span<const std::pair<ByteView, ByteView>> rows) {
  TRY(check_table_name(table));
  // Integer division rounds down to whole chunks: 300 rows give 256, and the other 44 are written
  // singly. Below 128 rows it is 0 and no chunk statement is prepared.
  const std::size_t chunked = rows.size() / kBulkChunk * kBulkChunk;
  if (chunked > 0) {
    // An upsert rewrites a row in place, where REPLACE deletes it and inserts it again; for a
    // table of key and value alone the rows end the same.
    auto stmt =
        TRY(chunk_insert(conn, table, " ON CONFLICT (key) DO UPDATE SET value = excluded.value"));
    for (std::size_t start = 0; start < chunked; start += kBulkChunk) {
      TRY(write_chunk(*stmt, rows, start));
    }
  }
  for (std::size_t i = chunked; i < rows.size(); ++i) {
    TRY(kv_put(conn, table, rows[i].first, rows[i].second));
  }
  return {};
}

Result<bool> kv_insert(sqlite::Connection& conn, std::string_view table, ByteView key,
                       ByteView value) {
  TRY(check_table_name(table));
  auto stmt =
      TRY(prepare_for_table(conn, "INSERT INTO \"{}\" (key, value) VALUES (?1, ?2)", table));
  TRY(stmt->bind_blob(1, key));
  TRY(stmt->bind_blob(2, value));
  if (auto done = stmt->execute(); !done) {
    // Only a key already stored turns into false; other failures, such as a full disk, stay
    // errors.
    if (sqlite::is_primary_key_conflict(done.error())) return false;
    return tl::unexpected(std::move(done).error());
  }
  return true;
}

Result<std::optional<std::size_t>> kv_insert_many(
    sqlite::Connection& conn, std::string_view table,
    std::span<const std::pair<ByteView, ByteView>> rows) {
  TRY(check_table_name(table));
  const std::size_t chunked = rows.size() / kBulkChunk * kBulkChunk;
  if (chunked > 0) {
    // Without a conflict clause a stored key makes the statement fail, where kv_put_many would
    // overwrite the row.
    auto stmt = TRY(chunk_insert(conn, table, ""));
    for (std::size_t start = 0; start < chunked; start += kBulkChunk) {
      auto written = write_chunk(*stmt, rows, start);
      if (written) continue;
      if (!sqlite::is_primary_key_conflict(written.error())) return tl::unexpected(written.error());
      // The refused statement took its whole chunk back: a row of the chunk found now was
      // stored before.
      for (std::size_t i = start; i < start + kBulkChunk; ++i) {
        // The rows are tried in order, so the lowest stored index is returned. If row 130 was
        // stored before, rows 0 to 127 stay written, 128 to 255 are not, and the result is 130.
        if (TRY(kv_read(conn, table, rows[i].first, [](ByteView) -> Result<void> { return {}; }))) {
          return i;
        }
      }
      // Reached when no key of the chunk is stored: the conflict was then between two equal keys
      // inside the chunk, which breaks the precondition, and there is no stored row to name.
      return tl::unexpected(written.error());
    }
  }
  for (std::size_t i = chunked; i < rows.size(); ++i) {
    // Each row here is a statement of its own, so those before the refused one stay written as
    // well: with row 260 of 300 stored before, 0 to 259 remain.
    if (!TRY(kv_insert(conn, table, rows[i].first, rows[i].second))) return i;
  }
  return std::nullopt;
}

Result<bool> kv_delete(sqlite::Connection& conn, std::string_view table, ByteView key) {
  TRY(check_table_name(table));
  auto stmt = TRY(prepare_for_table(conn, "DELETE FROM \"{}\" WHERE key = ?1", table));
  TRY(stmt->bind_blob(1, key));
  std::int64_t changed = TRY(stmt->execute());
  // Deleting an absent key changes no row and is not an error.
  return changed != 0;
}

std::optional<Bytes> prefix_successor(ByteView prefix) {
  // Trailing 0xFF bytes are dropped and the last byte left is raised: 61 FF becomes 62, which is
  // above 61 FF and whatever follows it.
  Bytes out(prefix.begin(), prefix.end());
  while (!out.empty() && out.back() == 0xFF) out.pop_back();
  if (out.empty()) return std::nullopt;
  // The last byte is below 0xFF here, so the increment cannot wrap to 0.
  ++out.back();
  return out;
}

Result<std::vector<KvPair>> read_key_value_rows(sqlite::Statement& stmt) {
  std::vector<KvPair> rows;
  while (TRY(stmt.step())) {
    ByteView key = TRY(stmt.column_blob(0));
    ByteView value = TRY(stmt.column_blob(1));
    // Both views end with the next step, so the bytes are copied before it.
    rows.push_back(KvPair{to_bytes(key), to_bytes(value)});
  }
  return rows;
}

namespace {

// The statement of a prefix scan of the keys alone or of the rows: ?1 the prefix, ?2 its
// successor if it has one.
Result<sqlite::CachedStatement> prefix_scan(sqlite::Connection& conn, std::string_view table,
                                            bool keys_only, ByteView prefix) {
  TRY(check_table_name(table));
  // A half-open range compares raw bytes, so any prefix matches exactly, and an index on key can
  // serve it from the first match to the last.
  std::optional<Bytes> successor = prefix_successor(prefix);
  // fmt checks its format strings at compile time, so the four forms are written out as literals
  // instead of being put together at run time. Without a successor the range has no upper end and
  // the text no ?2.
  auto stmt =
      TRY(successor
              ? (keys_only
                     ? prepare_for_table(
                           conn, "SELECT key FROM \"{}\" WHERE key >= ?1 AND key < ?2 ORDER BY key",
                           table)
                     : prepare_for_table(conn,
                                         "SELECT key, value FROM \"{}\" WHERE key >= ?1 AND key "
                                         "< ?2 ORDER BY key",
                                         table))
              : (keys_only ? prepare_for_table(
                                 conn, "SELECT key FROM \"{}\" WHERE key >= ?1 ORDER BY key", table)
                           : prepare_for_table(
                                 conn, "SELECT key, value FROM \"{}\" WHERE key >= ?1 ORDER BY key",
                                 table)));
  TRY(stmt->bind_blob(1, prefix));
  if (successor) TRY(stmt->bind_blob(2, *successor));
  return stmt;
}

}  // namespace

Result<std::vector<KvPair>> kv_scan_prefix(sqlite::Connection& conn, std::string_view table,
                                           ByteView prefix) {
  auto stmt = TRY(prefix_scan(conn, table, false, prefix));
  return read_key_value_rows(*stmt);
}

Result<std::vector<Bytes>> kv_scan_prefix_keys(sqlite::Connection& conn, std::string_view table,
                                               ByteView prefix) {
  auto stmt = TRY(prefix_scan(conn, table, true, prefix));
  // A failing step returns the error and drops the keys gathered so far.
  std::vector<Bytes> keys;
  while (TRY(stmt->step())) keys.push_back(to_bytes(TRY(stmt->column_blob(0))));
  return keys;
}

}  // namespace tessaryn
