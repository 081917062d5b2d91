// Counter changes gathered per statement (see counter_changes.h).
#include "storage/counter_changes.h"

#include "id.h"

namespace tessaryn {

// Holds changed counters in two maps until `flush` writes them to the metadata table. Counts are
// plain values: a number replaces its row and none deletes it. An id counter also keeps the bytes
// it was read as, so that its row is updated only while it still holds them. Callers advance an id
// counter through the pointer `find_next` gives into the map.
const CounterChanges::Count* CounterChanges::find_count(std::string_view key) const {
  auto it = counts_.find(key);
  return it == counts_.end() ? nullptr : &it->second;
}

void CounterChanges::set_count(std::string_view key, Count count) {
  auto it = counts_.find(key);
  if (it == counts_.end()) {
    counts_.emplace(std::string(key), count);
  } else {
    it->second = count;
  }
}

std::uint64_t* CounterChanges::find_next(std::string_view key) {
  auto it = nexts_.find(key);
  return it == nexts_.end() ? nullptr : &it->second.next;
}

void CounterChanges::set_next(std::string_view key, ByteView read, std::uint64_t next) {
  nexts_.insert_or_assign(std::string(key), Next{to_bytes(read), next});
}

Result<void> CounterChanges::flush(sqlite::Connection& conn) {
  for (const auto& [key, count] : counts_) {
    if (count) {
      auto stmt =
          TRY(conn.prepare_cached("INSERT OR REPLACE INTO metadata (key, value) VALUES (?1, ?2)"));
      TRY(stmt->bind_text(1, key));
      TRY(stmt->bind_blob(2, u64_to_be(*count)));
      TRY(stmt->execute());
    } else {
      auto stmt = TRY(conn.prepare_cached("DELETE FROM metadata WHERE key = ?1"));
      TRY(stmt->bind_text(1, key));
      TRY(stmt->execute());
    }
  }
  counts_.clear();
  for (const auto& [key, next] : nexts_) {
    if (key == kNextEdgeSeqKey) {
      TRY(write_next_edge_seq(conn, next.next, next.read));
      continue;
    }
    auto stmt =
        TRY(conn.prepare_cached("UPDATE metadata SET value = ?1 WHERE key = ?2 AND value = ?3"));
    TRY(stmt->bind_blob(1, u64_to_be(next.next)));
    TRY(stmt->bind_text(2, key));
    TRY(stmt->bind_blob(3, next.read));
    const std::int64_t changed = TRY(stmt->execute());
    // With 7 read and 10 reached, the update matches only a row that still holds 7. No match means
    // the node ids handed out were taken from an outdated counter, so the flush fails.
    if (changed == 0 && key == kNextNodeIdKey) {
      nexts_.clear();
      return tl::unexpected(node_id_conflict_error());
    }
  }
  nexts_.clear();
  return {};
}

}  // namespace tessaryn
