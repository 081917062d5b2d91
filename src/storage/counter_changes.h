// The metadata counters one statement changes, gathered in memory and written once per touched
// key at its end: the label and relationship-type counts and the next node id and edge seq. A
// statement that creates k nodes reads and writes the id counter and the label's count once, not
// k times. Every reader and writer of these keys goes through stats.cpp and id.cpp, which look
// here first, so the statement sees its own changes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "storage/connection_state.h"
#include "storage/kv.h"
#include "storage/sqlite.h"

namespace tessaryn {

class CounterChanges {
 public:
  // A count as the statement has left it: a value, or none when its row is deleted.
  using Count = std::optional<std::uint64_t>;

  // The gathered count under `key`, when it is gathered here; else null.
  const Count* find_count(std::string_view key) const;
  // The count under `key` becomes `count` (none: its row goes).
  void set_count(std::string_view key, Count count);
  // Every gathered count, in key order.
  const std::map<std::string, Count, std::less<>>& counts() const { return counts_; }

  // The next value of the id counter under `key` (next_node_id or next_edge_seq), when the
  // statement has read it; else null. The caller advances it in place.
  std::uint64_t* find_next(std::string_view key);
  // The id counter under `key` was read as `read` (its stored bytes) and now stands at `next`;
  // at the flush it is written back if it still holds `read`.
  void set_next(std::string_view key, ByteView read, std::uint64_t next);

  // Writes every gathered key and forgets them. The node id counter no longer holding what was
  // read fails as a concurrent writer's allocation does.
  Result<void> flush(sqlite::Connection& conn);

 private:
  struct Next {
    Bytes read;
    std::uint64_t next = 0;
  };
  std::map<std::string, Count, std::less<>> counts_;
  std::map<std::string, Next, std::less<>> nexts_;
};

// Gathers the connection's counter changes while it lives; `finish` writes them.
using GatheredCounters = GatheredChanges<CounterChanges, &ConnectionState::counters>;

}  // namespace tessaryn
