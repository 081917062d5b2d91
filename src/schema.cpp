// Table creation and migrations (see schema.h).
#include "schema.h"

#include <fmt/format.h>

#include <map>
#include <string>

#include "encoding/utf8.h"
#include "encoding/value_codec.h"
#include "id.h"
#include "stats.h"
#include "storage/kv.h"
#include "storage/node.h"

namespace tessaryn {

namespace {

constexpr std::string_view kCreationBatch = R"(BEGIN;
CREATE TABLE IF NOT EXISTS nodes (
    key BLOB PRIMARY KEY,
    label TEXT NOT NULL DEFAULT '',
    value BLOB NOT NULL
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS idx_nodes_label ON nodes(label);
CREATE TABLE IF NOT EXISTS adj_out (
    key BLOB PRIMARY KEY,
    value BLOB NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS adj_in (
    key BLOB PRIMARY KEY,
    value BLOB NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS edge_props (
    key BLOB PRIMARY KEY,
    value BLOB NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS metadata (
    key TEXT PRIMARY KEY,
    value BLOB NOT NULL
) WITHOUT ROWID;
COMMIT;)";

constexpr std::string_view kCreateMetadata = R"(CREATE TABLE IF NOT EXISTS metadata (
    key TEXT PRIMARY KEY,
    value BLOB NOT NULL
) WITHOUT ROWID;)";

constexpr std::string_view kWriteVersion =
    "INSERT OR REPLACE INTO metadata (key, value) VALUES ('schema_version', ?1)";

Result<void> run_with_u64(sqlite::Connection& conn, std::string_view sql, std::uint64_t v) {
  auto stmt = TRY(conn.prepare_cached(sql));
  TRY(stmt->bind_blob(1, u64_to_be(v)));
  TRY(stmt->execute());
  return {};
}

Result<void> write_version(sqlite::Connection& conn, std::uint64_t version) {
  return run_with_u64(conn, kWriteVersion, version);
}

// Runs `step` in a transaction of its own (a savepoint, so it nests should the caller have
// one open): either all of its writes, version write included, stay or none do.
template <typename Step>
Result<void> in_transaction(sqlite::Connection& conn, Step&& step) {
  TRY(conn.execute_batch("SAVEPOINT tessaryn_migration"));
  Result<void> done = step();
  if (done) done = conn.execute_batch("RELEASE tessaryn_migration");
  if (!done) {
    // The step's own error is what the caller needs to see.
    (void)conn.execute_batch("ROLLBACK TO tessaryn_migration; RELEASE tessaryn_migration");
  }
  return done;
}

// The stored version: 0 when the row is missing or its value is not an 8-byte BLOB. A failure
// of SQLite itself is an error, never a version: guessing one could skip a migration.
Result<std::uint64_t> read_schema_version_row(sqlite::Connection& conn) {
  auto stmt = TRY(conn.prepare_cached("SELECT value FROM metadata WHERE key = 'schema_version'"));
  if (!TRY(stmt->step())) return 0;
  auto value = stmt->column_blob(0);
  if (!value || value->size() != 8) return 0;
  return be_to_u64(*value);
}

Result<bool> table_exists(sqlite::Connection& conn, std::string_view table) {
  auto stmt =
      TRY(conn.prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1"));
  TRY(stmt.bind_text(1, table));
  TRY(stmt.step());
  return TRY(stmt.column_int64(0)) != 0;
}

// A `nodes` table from before the label column: it has to be migrated before anything that
// needs the column (its index) can be created.
Result<bool> has_legacy_nodes_table(sqlite::Connection& conn) {
  if (!TRY(table_exists(conn, "nodes"))) return false;
  auto stmt =
      TRY(conn.prepare("SELECT count(*) FROM pragma_table_info('nodes') WHERE name = 'label'"));
  TRY(stmt.step());
  return TRY(stmt.column_int64(0)) == 0;
}

// A repair at open that could not write: the file is read-only, or another connection holds
// its write lock. SQLite's bare "attempt to write a readonly database" or "database is locked"
// would not say why an open wants to write at all.
Error counters_not_rebuilt(std::string_view missing, const err::Storage& cause) {
  return Error::storage(cause.source.code,
                        fmt::format("this file's id counters are missing ({}) and must be "
                                    "rebuilt once with write access: {}",
                                    missing, cause.source.message))
      .with_hint(
          "open it once where it can be written, while no other connection is writing to it; "
          "the file was left as it is");
}

// Writes the seed of each of the three metadata keys that is missing, and only those: an INSERT
// takes the write lock even when it ignores its row, and another connection may hold that lock
// for a whole transaction. So an open of a file that has them writes nothing; a counter missing
// from a file that holds rows is a repair, seeded from the rows, all of it or none.
Result<void> seed_missing(sqlite::Connection& conn) {
  bool version = false, node_id = false, edge_seq = false;
  {
    auto stmt =
        TRY(conn.prepare("SELECT key FROM metadata "
                         "WHERE key IN ('schema_version', 'next_node_id', 'next_edge_seq')"));
    while (TRY(stmt.step())) {
      const std::string_view key = TRY(stmt.column_text(0));
      version = version || key == "schema_version";
      node_id = node_id || key == kNextNodeIdKey;
      edge_seq = edge_seq || key == kNextEdgeSeqKey;
    }
  }
  if (version && node_id && edge_seq) return {};
  auto seeded = in_transaction(conn, [&]() -> Result<void> {
    if (!version) {
      TRY(run_with_u64(conn,
                       "INSERT OR IGNORE INTO metadata (key, value) VALUES ('schema_version', ?1)",
                       kSchemaVersion));
    }
    if (!node_id) {
      TRY(run_with_u64(conn,
                       "INSERT OR IGNORE INTO metadata (key, value) VALUES ('next_node_id', ?1)",
                       TRY(node_id_seed(conn))));
    }
    if (!edge_seq) TRY(seed_next_edge_seq(conn, TRY(edge_seq_seed(conn))));
    return {};
  });
  if (!seeded && !(node_id && edge_seq) && sqlite::is_write_refused(seeded.error())) {
    std::string missing;
    if (!node_id) missing = kNextNodeIdKey;
    if (!edge_seq) missing += fmt::format("{}{}", missing.empty() ? "" : ", ", kNextEdgeSeqKey);
    return tl::unexpected(counters_not_rebuilt(missing, *seeded.error().get_if<err::Storage>()));
  }
  return seeded;
}

// The label column for a stored node value: its record's labels joined with ":", or empty
// when the value does not decode.
std::string stored_labels_text(ByteView value) {
  auto record = decode_node_record(value);
  return record ? join_labels(record->labels) : std::string();
}

Result<void> migrate_v1_to_v2(sqlite::Connection& conn) {
  TRY(conn.execute_batch(R"(CREATE TABLE IF NOT EXISTS nodes_v2 (
    key BLOB PRIMARY KEY,
    label TEXT NOT NULL DEFAULT '',
    value BLOB NOT NULL
) WITHOUT ROWID;)"));
  std::vector<KvPair> rows;
  {
    auto select = TRY(conn.prepare("SELECT key, value FROM nodes ORDER BY key"));
    rows = TRY(read_key_value_rows(select));
  }
  {
    auto insert = TRY(conn.prepare("INSERT INTO nodes_v2 (key, label, value) VALUES (?1, ?2, ?3)"));
    for (const KvPair& row : rows) {
      insert.reset();
      TRY(insert.bind_blob(1, row.key));
      TRY(insert.bind_text(2, stored_labels_text(row.value)));
      TRY(insert.bind_blob(3, row.value));
      TRY(insert.execute());
    }
  }
  TRY(
      conn.execute_batch("DROP TABLE nodes;\n"
                         "ALTER TABLE nodes_v2 RENAME TO nodes;\n"
                         "CREATE INDEX idx_nodes_label ON nodes(label);"));
  return write_version(conn, 2);
}

Result<void> migrate_v2_to_v3(sqlite::Connection& conn) {
  std::map<std::string, std::uint64_t> counts;
  {
    auto select = TRY(conn.prepare("SELECT key FROM edge_props"));
    while (TRY(select.step())) {
      ByteView key = TRY(select.column_blob(0));
      auto malformed = [&] {
        return tl::unexpected(Error::serialization(
            "migrate_v2_to_v3", fmt::format("malformed edge_props key (len={})", key.size())));
      };
      if (key.size() <= 16) return malformed();
      std::size_t end = 16;
      while (end < key.size() && key[end] != 0x00) ++end;
      if (end == key.size()) return malformed();
      std::string_view type(reinterpret_cast<const char*>(key.data()) + 16, end - 16);
      if (!is_valid_utf8(type)) return malformed();
      ++counts[std::string(type)];
    }
  }
  for (const auto& [type, count] : counts) TRY(set_edge_type_count(conn, type, count));
  return write_version(conn, 3);
}

}  // namespace

Result<void> ensure_schema(sqlite::Connection& conn) {
  if (TRY(has_legacy_nodes_table(conn))) {
    // Whatever version it records, the layout is the one before the label column; only a
    // newer version than ours stops us from touching it.
    if (TRY(table_exists(conn, "metadata"))) {
      std::uint64_t stored = TRY(read_schema_version_row(conn));
      if (stored > kSchemaVersion) {
        return tl::unexpected(Error::schema_version_mismatch(stored, kSchemaVersion));
      }
    }
    TRY(in_transaction(conn, [&]() -> Result<void> {
      TRY(conn.execute_batch(kCreateMetadata));
      return migrate_v1_to_v2(conn);
    }));
  }

  if (auto created = conn.execute_batch(kCreationBatch); !created) {
    if (!conn.is_autocommit()) (void)conn.execute_batch("ROLLBACK");
    return created;
  }
  TRY(seed_missing(conn));

  std::uint64_t version = TRY(read_schema_version_row(conn));
  if (version > kSchemaVersion) {
    return tl::unexpected(Error::schema_version_mismatch(version, kSchemaVersion));
  }
  if (version == kSchemaVersion) return {};
  if (version == 1) TRY(in_transaction(conn, [&] { return migrate_v1_to_v2(conn); }));
  return in_transaction(conn, [&] { return migrate_v2_to_v3(conn); });
}

}  // namespace tessaryn
