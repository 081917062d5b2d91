// Label and edge-type counters (see stats.h).
#include "stats.h"

#include <algorithm>

#include "id.h"
#include "storage/connection_state.h"
#include "storage/counter_changes.h"
#include "storage/kv.h"

namespace tessaryn {

namespace {

// Keeps a count for each label and edge type in the metadata table, under a key made of a prefix
// and the name. The public functions build that key and hand it to shared helpers that read, set,
// delete, raise or lower a count. While the connection's state holds a `CounterChanges`, writes go
// only there and reads consult it before the table, so a statement sees its own changes. Without
// one, each write goes straight to the table.
std::string counter_key(std::string_view prefix, std::string_view name) {
  std::string key;
  key.reserve(prefix.size() + name.size());
  key.append(prefix).append(name);
  return key;
}

// The statement's gathered counter changes, when it gathers them.
CounterChanges* gathered(sqlite::Connection& conn) { return conn.state().counters; }

Result<std::uint64_t> get_count(sqlite::Connection& conn, const std::string& key) {
  if (CounterChanges* changes = gathered(conn)) {
    // An entry without a value marks a count deleted by this statement. It must answer 0 here,
    // since falling through would return the row still stored in the table.
    if (const CounterChanges::Count* count = changes->find_count(key)) return count->value_or(0);
  }
  auto stmt = TRY(conn.prepare_cached("SELECT value FROM metadata WHERE key = ?1"));
  if (!stmt->bind_text(1, key)) return 0;
  auto row = stmt->step();
  // A failed step and a missing row both read as 0, so a caller cannot tell them apart.
  if (!row || !*row) return 0;
  auto value = stmt->column_blob(0);
  if (!value || value->size() != 8) return 0;
  return be_to_u64(*value);
}

Result<void> set_count(sqlite::Connection& conn, const std::string& key, std::uint64_t count) {
  if (CounterChanges* changes = gathered(conn)) {
    changes->set_count(key, count);
    return {};
  }
  auto stmt =
      TRY(conn.prepare_cached("INSERT OR REPLACE INTO metadata (key, value) VALUES (?1, ?2)"));
  TRY(stmt->bind_text(1, key));
  TRY(stmt->bind_blob(2, u64_to_be(count)));
  TRY(stmt->execute());
  return {};
}

Result<void> delete_count(sqlite::Connection& conn, const std::string& key) {
  if (CounterChanges* changes = gathered(conn)) {
    // The deletion is recorded as an entry without a value, not by dropping the entry: otherwise
    // later reads would find the stored row again.
    changes->set_count(key, std::nullopt);
    return {};
  }
  auto stmt = TRY(conn.prepare_cached("DELETE FROM metadata WHERE key = ?1"));
  TRY(stmt->bind_text(1, key));
  TRY(stmt->execute());
  return {};
}

Result<void> decrease_count(sqlite::Connection& conn, const std::string& key, std::uint64_t n) {
  std::uint64_t count = TRY(get_count(conn, key));
  // Comparing first keeps the unsigned subtraction from wrapping. With a count of 5, lowering by 2
  // stores 3, while lowering by 5 or 9 deletes the row, so no zero is stored.
  if (n < count) return set_count(conn, key, count - n);
  return delete_count(conn, key);
}

Result<void> increment_count(sqlite::Connection& conn, const std::string& key) {
  std::uint64_t count = TRY(get_count(conn, key));
  // A missing counter reads as 0, so the first increment creates it with 1.
  return set_count(conn, key, count + 1);
}

// Brings the listed rows (key, stored value), in key order, to the statement's gathered form:
// changed counts replace or join them, deleted ones leave.
void overlay_counts(const CounterChanges& changes, std::string_view prefix,
                    std::vector<std::pair<std::string, Bytes>>& rows) {
  bool added = false;
  for (const auto& [key, count] : changes.counts()) {
    // The gathered changes hold label and edge-type counts together, so those of the other kind
    // are passed over.
    if (!key.starts_with(prefix)) continue;
    auto row =
        std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.first == key; });
    if (row == rows.end()) {
      // Created and deleted within the statement, or never stored: there is no row to take out.
      if (!count) continue;
      rows.emplace_back(key, to_bytes(u64_to_be(*count)));
      // Only appended rows break the key order; replacing a value or erasing a row keeps it, so
      // the sort is skipped in those cases.
      added = true;
    } else if (!count) {
      rows.erase(row);
    } else {
      row->second = to_bytes(u64_to_be(*count));
    }
  }
  // Keys compare as SQLite's binary collation does.
  if (added) std::sort(rows.begin(), rows.end());
}

}  // namespace

Result<std::uint64_t> get_label_count(sqlite::Connection& conn, std::string_view label) {
  return get_count(conn, counter_key(kLabelCountPrefix, label));
}

Result<LabelShare> get_label_share(sqlite::Connection& conn, std::string_view label) {
  const std::string key = counter_key(kLabelCountPrefix, label);
  LabelShare share;
  bool count_known = false;
  bool next_known = false;
  if (CounterChanges* changes = gathered(conn)) {
    if (const CounterChanges::Count* count = changes->find_count(key)) {
      share.count = count->value_or(0);
      count_known = true;
    }
    if (const std::uint64_t* next = changes->find_next(kNextNodeIdKey)) {
      share.next_node_id = *next;
      next_known = true;
    }
  }
  // Both numbers came from the gathered changes, so the table need not be read. If just one did,
  // the query still runs and fills in the other.
  if (count_known && next_known) return share;
  auto stmt =
      TRY(conn.prepare_cached("SELECT key, value FROM metadata WHERE key IN (?1, 'next_node_id')"));
  if (!stmt->bind_text(1, key)) return share;
  while (true) {
    auto row = stmt->step();
    // The end of the rows and a failed step both leave here, with whatever has been read so far
    // and 0 for the rest.
    if (!row || !*row) return share;
    auto name = stmt->column_text(0);
    auto value = stmt->column_blob(1);
    if (!name || !value || value->size() != 8) continue;
    // The rows are told apart by key because the query promises no order. A gathered number wins
    // over the stored one, which is older.
    if (*name == kNextNodeIdKey) {
      if (!next_known) share.next_node_id = be_to_u64(*value);
    } else if (!count_known) {
      share.count = be_to_u64(*value);
    }
  }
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
    // Both views point into the statement's current row and are copied because the next step
    // invalidates them.
    rows.emplace_back(std::string(key), to_bytes(value));
  }
  // Applied before decoding, so gathered counts, encoded to the same 8 bytes, pass through the
  // same loop as stored ones.
  if (CounterChanges* changes = gathered(conn)) overlay_counts(*changes, prefix, rows);
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (auto& [key, value] : rows) {
    if (value.size() != 8) continue;
    // SQL LIKE ignores ASCII case by default and takes "_" as any one character, so a row can
    // match without starting with the exact prefix. Such a key is returned whole, not cut at the
    // wrong place.
    std::string name = key.starts_with(prefix) ? key.substr(prefix.size()) : std::move(key);
    out.emplace_back(std::move(name), be_to_u64(value));
  }
  return out;
}

}  // namespace tessaryn
