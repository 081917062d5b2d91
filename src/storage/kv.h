// Access to the two-column (key BLOB, value BLOB) tables by name: get, put, delete and prefix
// scans. Table names are checked before any SQL is formed and always appear quoted.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"
#include "function_ref.h"
#include "storage/sqlite.h"

namespace tessaryn {

using Bytes = std::vector<std::uint8_t>;
using sqlite::ByteView;

struct KvPair {
  Bytes key;
  Bytes value;
};

// Non-empty, and every byte an ASCII letter, digit, `_` or `$`; else Error::InvalidName.
Result<void> check_table_name(std::string_view table);
// Labels, edge types and property keys: non-empty, every byte an ASCII letter, digit or `_`;
// else Error::InvalidName carrying the name.
Result<void> check_name(std::string_view name);
// The names under which a query row keeps a variable's hidden columns ("n.__id", "r.__src"...):
// a property of such a name would be read in their place, so none is ever written. Files that
// hold one from before still open and read. Other names beginning with "__" are ordinary.
bool is_reserved_property_name(std::string_view key);
// Error::reserved_name for a reserved key.
Result<void> check_unreserved(std::string_view key);
// Property keys of created elements: check_name's rule, then check_unreserved.
Result<void> check_property_name(std::string_view key);

Result<std::optional<Bytes>> kv_get(sqlite::Connection& conn, std::string_view table, ByteView key);
// The value under `key` handed to `use` where SQLite holds it, valid only during the call; false
// when the row is absent.
Result<bool> kv_read(sqlite::Connection& conn, std::string_view table, ByteView key,
                     FunctionRef<Result<void>(ByteView)> use);
// The statement kv_read runs, for a reader that holds it over many keys: ?1 the key, the value
// in column 0.
Result<sqlite::CachedStatement> kv_get_statement(sqlite::Connection& conn, std::string_view table);
Result<void> kv_put(sqlite::Connection& conn, std::string_view table, ByteView key, ByteView value);
// The statement kv_put runs, for a writer that holds it over many rows: ?1 the key, ?2 the value.
Result<sqlite::CachedStatement> kv_put_statement(sqlite::Connection& conn, std::string_view table);
// Writes a row whose key must be new, for a writer whose key comes from a counter: false, with
// nothing written, when the key is stored already, so that a stored row is never replaced.
Result<bool> kv_insert(sqlite::Connection& conn, std::string_view table, ByteView key,
                       ByteView value);
// True when a row was deleted.
Result<bool> kv_delete(sqlite::Connection& conn, std::string_view table, ByteView key);
// Every row whose key begins with `prefix`, in ascending key order.
Result<std::vector<KvPair>> kv_scan_prefix(sqlite::Connection& conn, std::string_view table,
                                           ByteView prefix);
// The keys of those rows alone: their values are not read.
Result<std::vector<Bytes>> kv_scan_prefix_keys(sqlite::Connection& conn, std::string_view table,
                                               ByteView prefix);

// Many rows of one table in few statements, for a writer that touches many rows in one go:
// each statement reads or writes a chunk of rows, where kv_get and kv_put run one per row.
inline constexpr std::size_t kBulkChunk = 128;
// Calls `use(i, value)` for each `keys[i]` that has a row, the value a view valid during the
// call; `keys` ascending and distinct. The first failure stops the read.
Result<void> kv_get_many(sqlite::Connection& conn, std::string_view table,
                         std::span<const ByteView> keys,
                         FunctionRef<Result<void>(std::size_t, ByteView)> use);
// Writes each (key, value) as kv_put does; the keys distinct.
Result<void> kv_put_many(sqlite::Connection& conn, std::string_view table,
                         std::span<const std::pair<ByteView, ByteView>> rows);
// Writes each (key, value) as kv_insert does; the keys distinct. Returns the index of a row whose
// key is stored already, where the writes stop: the chunks before its own stay written, for the
// caller's transaction to take back. None when every row is written.
Result<std::optional<std::size_t>> kv_insert_many(
    sqlite::Connection& conn, std::string_view table,
    std::span<const std::pair<ByteView, ByteView>> rows);

// The smallest byte string greater than every string that begins with `prefix`; none when the
// prefix is empty or all 0xFF.
std::optional<Bytes> prefix_successor(ByteView prefix);

// Steps `stmt` to its end, collecting columns 0 and 1 of each row as BLOBs. The first failing
// step or column read fails the whole read.
Result<std::vector<KvPair>> read_key_value_rows(sqlite::Statement& stmt);

inline Bytes to_bytes(ByteView view) { return Bytes(view.begin(), view.end()); }

// Unsigned 64-bit integers inside keys and counters are written most significant byte first,
// so that SQLite's byte-wise BLOB order is numeric order.
inline std::array<std::uint8_t, 8> u64_to_be(std::uint64_t v) {
  std::array<std::uint8_t, 8> out;
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<std::uint8_t>(v);
    v >>= 8;
  }
  return out;
}

// Reads the first 8 bytes of `bytes` (which must hold at least 8) big-endian.
inline std::uint64_t be_to_u64(ByteView bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | bytes[i];
  return v;
}

}  // namespace tessaryn
