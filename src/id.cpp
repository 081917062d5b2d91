// Node id and edge sequence allocation (see id.h).
#include "id.h"

#include <fmt/format.h>

#include <limits>

#include "storage/adjacency.h"
#include "storage/connection_state.h"
#include "storage/counter_changes.h"
#include "storage/kv.h"

namespace tessaryn {

namespace {

constexpr std::uint64_t kExhausted = std::numeric_limits<std::uint64_t>::max();

// Column 0 of the first row as bytes; "no rows" when the counter key is absent.
Result<Bytes> read_counter_row(sqlite::Connection& conn, std::string_view select) {
  auto stmt = TRY(conn.prepare_cached(select));
  if (!TRY(stmt->step())) return tl::unexpected(Error::storage(0, "Query returned no rows"));
  return to_bytes(TRY(stmt->column_blob(0)));
}

// One past `largest`, the 8-byte blob a statement read (none: `empty`). A largest number at the
// top of the range leaves the counter exhausted: no number above it can be handed out.
Result<std::uint64_t> seed_past(sqlite::Statement& largest, std::uint64_t empty) {
  if (!TRY(largest.step()) || largest.column_type(0) != sqlite::StorageClass::Blob) return empty;
  const ByteView bytes = TRY(largest.column_blob(0));
  if (bytes.size() != 8) return empty;
  const std::uint64_t n = be_to_u64(bytes);
  return n == kExhausted ? n : n + 1;
}

Result<std::int64_t> compare_and_set(sqlite::Connection& conn, std::string_view update,
                                     std::uint64_t next, ByteView read) {
  auto stmt = TRY(conn.prepare_cached(update));
  TRY(stmt->bind_blob(1, u64_to_be(next)));
  TRY(stmt->bind_blob(2, read));
  return stmt->execute();
}

// The counter must lie past every stored seq: a seq it hands out that a stored relationship
// holds would give a new relationship the identity of that one or of its reverse, which a
// pattern takes for the same relationship (type, ends without direction, seq). Finding the
// largest stored seq is a scan of edge_props (seqs are the last bytes of its keys), so it is made
// only when the counter reads below its mark (set back by a hand other than this system's) or the
// mark is missing (a file written before it was kept); the mark is read with the counter, a point
// read. A counter behind fails the create, naming the relationship that holds the largest seq.
Result<void> refuse_counter_behind(sqlite::Connection& conn, std::uint64_t next) {
  auto stmt = TRY(conn.prepare(
      "SELECT key FROM edge_props WHERE length(key) >= 25 ORDER BY substr(key, -8) DESC LIMIT 1"));
  if (TRY(stmt.step()) && stmt.column_type(0) == sqlite::StorageClass::Blob) {
    const ByteView key = TRY(stmt.column_blob(0));
    const std::uint64_t largest = be_to_u64(key.last(8));
    if (largest >= next) {
      const ByteView type = key.subspan(16, key.size() - 25);
      return tl::unexpected(edge_seq_in_use_error(
          NodeId(be_to_u64(key.first(8))), NodeId(be_to_u64(key.subspan(8, 8))),
          std::string_view(reinterpret_cast<const char*>(type.data()), type.size()), largest));
    }
  }
  return {};
}

Result<void> put_edge_seq_mark(sqlite::Connection& conn, std::uint64_t mark) {
  auto stmt = TRY(conn.prepare_cached(
      "INSERT OR REPLACE INTO metadata (key, value) VALUES ('next_edge_seq_mark', ?1)"));
  TRY(stmt->bind_blob(1, u64_to_be(mark)));
  TRY(stmt->execute());
  return {};
}

}  // namespace

Result<std::uint64_t> node_id_seed(sqlite::Connection& conn) {
  auto stmt =
      TRY(conn.prepare("SELECT key FROM nodes WHERE length(key) = 8 ORDER BY key DESC LIMIT 1"));
  return seed_past(stmt, 1);
}

Result<std::uint64_t> edge_seq_seed(sqlite::Connection& conn) {
  auto stmt =
      TRY(conn.prepare("SELECT max(substr(key, -8)) FROM edge_props WHERE length(key) >= 25"));
  return seed_past(stmt, 0);
}

Result<void> write_next_edge_seq(sqlite::Connection& conn, std::uint64_t next, ByteView read) {
  TRY(compare_and_set(conn,
                      "UPDATE metadata SET value = ?1 WHERE key = 'next_edge_seq' AND value = ?2",
                      next, read));
  // The mark row is there: the allocation that read `read` wrote it when it was missing.
  auto mark =
      TRY(conn.prepare_cached("UPDATE metadata SET value = ?1 WHERE key = 'next_edge_seq_mark'"));
  TRY(mark->bind_blob(1, u64_to_be(next)));
  TRY(mark->execute());
  return {};
}

Result<void> seed_next_edge_seq(sqlite::Connection& conn, std::uint64_t seed) {
  auto stmt = TRY(conn.prepare_cached(
      "INSERT OR IGNORE INTO metadata (key, value) VALUES ('next_edge_seq', ?1)"));
  TRY(stmt->bind_blob(1, u64_to_be(seed)));
  TRY(stmt->execute());
  return put_edge_seq_mark(conn, seed);
}

Error node_id_exhausted_error() { return Error::transaction("node ID space exhausted"); }
Error node_id_conflict_error() {
  return Error::transaction("node ID conflict \u2014 concurrent writer");
}
Error edge_seq_exhausted_error() { return Error::transaction("edge sequence space exhausted"); }

Error node_id_in_use_error(NodeId id) {
  return Error::storage(sqlite::kPrimaryKeyConflict,
                        fmt::format("node id {} is in use: the counter {} is behind the stored "
                                    "node ids",
                                    id.value, kNextNodeIdKey));
}
Error edge_seq_in_use_error(NodeId src, NodeId dst, std::string_view edge_type, std::uint64_t seq) {
  return Error::storage(sqlite::kPrimaryKeyConflict,
                        fmt::format("relationship ({})-[:{}]->({}) seq {} is in use: the counter "
                                    "{} is behind the stored sequence numbers",
                                    src.value, edge_type, dst.value, seq, kNextEdgeSeqKey));
}

Result<NodeId> allocate_node_id(sqlite::Connection& conn) { return allocate_node_ids(conn, 1); }

Result<std::uint64_t> allocate_edge_seq(sqlite::Connection& conn) {
  return allocate_edge_seqs(conn, 1);
}

Result<NodeId> allocate_node_ids(sqlite::Connection& conn, std::uint64_t count) {
  TESSARYN_CHECK(count > 0, "an id block holds at least one id");
  CounterChanges* gathered = conn.state().counters;
  if (gathered != nullptr) {
    if (std::uint64_t* next = gathered->find_next(kNextNodeIdKey)) {
      if (kExhausted - *next < count) return tl::unexpected(node_id_exhausted_error());
      const std::uint64_t id = *next;
      *next += count;
      return NodeId(id);
    }
  }
  Bytes read = TRY(read_counter_row(conn, "SELECT value FROM metadata WHERE key = 'next_node_id'"));
  if (read.size() < 8) return tl::unexpected(Error::serialization("", "corrupt node ID bytes"));
  std::uint64_t id = be_to_u64(read);
  // One by one, the allocation that reads kExhausted fails.
  if (kExhausted - id < count) return tl::unexpected(node_id_exhausted_error());
  if (gathered != nullptr) {
    gathered->set_next(kNextNodeIdKey, read, id + count);
    return NodeId(id);
  }
  std::int64_t changed = TRY(compare_and_set(
      conn, "UPDATE metadata SET value = ?1 WHERE key = 'next_node_id' AND value = ?2", id + count,
      read));
  if (changed == 0) return tl::unexpected(node_id_conflict_error());
  return NodeId(id);
}

Result<std::uint64_t> allocate_edge_seqs(sqlite::Connection& conn, std::uint64_t count) {
  TESSARYN_CHECK(count > 0, "a seq block holds at least one seq");
  CounterChanges* gathered = conn.state().counters;
  if (gathered != nullptr) {
    if (std::uint64_t* next = gathered->find_next(kNextEdgeSeqKey)) {
      if (kExhausted - *next < count) return tl::unexpected(edge_seq_exhausted_error());
      const std::uint64_t seq = *next;
      *next += count;
      return seq;
    }
  }
  Bytes read;
  std::optional<std::uint64_t> mark;
  bool checked = false;  // the stored seqs were found below the counter just now
  {
    // The counter's row, with its mark beside it (Null when the mark's row is missing).
    auto stmt = TRY(conn.prepare_cached(
        "SELECT value, (SELECT value FROM metadata WHERE key = 'next_edge_seq_mark') "
        "FROM metadata WHERE key = 'next_edge_seq'"));
    // Any failure to read the counter (no row, not a BLOB, a failed step) recreates the row
    // below. A row deleted while the handle was open restarts past the stored seqs, as an open
    // seeds it: from 0 it would hand out seqs that stored relationships hold.
    auto row = stmt->step();
    bool have = false;
    if (row && *row) {
      if (auto blob = stmt->column_blob(0)) {
        read = to_bytes(*blob);
        have = true;
      }
      if (stmt->column_type(1) == sqlite::StorageClass::Blob) {
        if (auto blob = stmt->column_blob(1); blob && blob->size() == 8) mark = be_to_u64(*blob);
      }
    }
    if (!have) {
      const std::uint64_t past = TRY(edge_seq_seed(conn));
      const auto seed = u64_to_be(past);
      read.assign(seed.begin(), seed.end());
      auto insert = TRY(
          conn.prepare_cached("INSERT INTO metadata (key, value) VALUES ('next_edge_seq', ?1)"));
      TRY(insert->bind_blob(1, read));
      TRY(insert->execute());
      checked = true;
    }
  }
  if (read.size() < 8) return tl::unexpected(Error::serialization("", "corrupt edge seq bytes"));
  std::uint64_t seq = be_to_u64(read);
  if (kExhausted - seq < count) return tl::unexpected(edge_seq_exhausted_error());
  if (!checked && (!mark || seq < *mark)) TRY(refuse_counter_behind(conn, seq));
  // The write below moves the mark with the counter; it needs the row.
  if (!mark) TRY(put_edge_seq_mark(conn, seq));
  if (gathered != nullptr) {
    gathered->set_next(kNextEdgeSeqKey, read, seq + count);
  } else {
    TRY(write_next_edge_seq(conn, seq + count, read));
  }
  return seq;
}

}  // namespace tessaryn
