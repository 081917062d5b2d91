// Adjacency-set changes gathered per statement (see adjacency_changes.h).
#include "storage/adjacency_changes.h"

#include <algorithm>

#include "storage/adjacency.h"

namespace tessaryn {

namespace {

// Sets held before they are all written: some 8 MB of small sets.
constexpr std::size_t kMaxSets = 1 << 16;

bool has_prefix(ByteView key, ByteView prefix) {
  return key.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), key.begin());
}

// The table's name as a constant, to key the unchanged sets by.
std::string_view sets_table(std::string_view table) {
  // `unchanged_` stores only a view of the name, so the view must point at a literal and not at a
  // string of the caller's.
  return table == "adj_out" ? std::string_view("adj_out") : std::string_view("adj_in");
}

}  // namespace

AdjacencyChanges::Sets& AdjacencyChanges::sets_of(std::string_view table) {
  return table == "adj_out" ? out_ : in_;
}

const AdjacencyChanges::Sets& AdjacencyChanges::sets_of(std::string_view table) const {
  return table == "adj_out" ? out_ : in_;
}

const std::vector<NodeId>* AdjacencyChanges::find(std::string_view table, ByteView key) const {
  const Sets& sets = sets_of(table);
  auto it = sets.find(key);
  return it == sets.end() ? nullptr : &it->second;
}

Result<std::vector<NodeId>*> AdjacencyChanges::change(sqlite::Connection& conn,
                                                      std::string_view table, ByteView key) {
  Sets& sets = sets_of(table);
  auto it = sets.find(key);
  if (it != sets.end()) {
    // The caller is about to edit the set, so its unchanged mark goes; with the mark left, `flush`
    // would skip the edit. The key is copied only when some set is marked.
    if (!unchanged_.empty()) unchanged_.erase({sets_table(table), Bytes(key.begin(), key.end())});
    return &it->second;
  }
  // The bound counts both tables together. The flush empties both maps, which ends the pointers
  // given out before, while `sets` still refers to the same, now empty, map.
  if (out_.size() + in_.size() >= kMaxSets) TRY(flush(conn));
  std::vector<NodeId> ids;
  // Without a row the set is gathered empty, and a flush deletes it if it is still empty then.
  if (auto value = TRY(kv_get(conn, table, key))) ids = decode_id_set(*value);
  return &sets.emplace(Bytes(key.begin(), key.end()), std::move(ids)).first->second;
}

Result<const std::vector<NodeId>*> AdjacencyChanges::read(sqlite::Connection& conn,
                                                          std::string_view table, ByteView key) {
  Sets& sets = sets_of(table);
  if (auto it = sets.find(key); it != sets.end()) return &it->second;
  if (out_.size() + in_.size() >= kMaxSets) TRY(flush(conn));
  std::vector<NodeId> ids;
  if (auto value = TRY(kv_get(conn, table, key))) ids = decode_id_set(*value);
  Bytes owned(key.begin(), key.end());
  // Copied into the marks first, since the next line moves `owned` away.
  unchanged_.emplace(sets_table(table), owned);
  return &sets.emplace(std::move(owned), std::move(ids)).first->second;
}

Result<void> AdjacencyChanges::prefetch(sqlite::Connection& conn, std::string_view table,
                                        std::vector<Bytes> keys) {
  Sets& sets = sets_of(table);
  std::sort(keys.begin(), keys.end(), ByteLess());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  // Sets already held may carry changes that storage lacks, so they are not read over.
  std::erase_if(keys, [&](const Bytes& key) { return sets.contains(key); });
  const std::size_t held = out_.size() + in_.size();
  if (held >= kMaxSets) return {};
  // With 65530 sets held, the first 6 keys in key order are kept. The others are left for `change`
  // to read one by one; nothing is flushed here.
  if (keys.size() > kMaxSets - held) keys.resize(kMaxSets - held);
  const std::vector<ByteView> views(keys.begin(), keys.end());
  std::vector<std::vector<NodeId>> found(keys.size());
  TRY(kv_get_many(conn, table, views, [&](std::size_t i, ByteView value) -> Result<void> {
    found[i] = decode_id_set(value);
    return {};
  }));
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // These sets get no unchanged mark, so the next flush writes them.
    sets.emplace(std::move(keys[i]), std::move(found[i]));
  }
  return {};
}

void AdjacencyChanges::overlay(std::string_view table, ByteView prefix,
                               std::vector<std::pair<Bytes, std::vector<NodeId>>>& rows) const {
  const Sets& sets = sets_of(table);
  bool added = false;
  // Keys with one prefix lie side by side in the map, so the walk can stop at the first key
  // without it.
  for (auto it = sets.lower_bound(prefix); it != sets.end() && has_prefix(it->first, prefix);
       ++it) {
    auto row =
        std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.first == it->first; });
    if (row == rows.end()) {
      if (it->second.empty()) continue;
      rows.emplace_back(it->first, it->second);
      added = true;
    } else if (it->second.empty()) {
      rows.erase(row);
    } else {
      row->second = it->second;
    }
  }
  // Replacing or erasing a row keeps the order; only the appended rows call for a new sort.
  if (added) {
    std::sort(rows.begin(), rows.end(),
              [](const auto& a, const auto& b) { return ByteLess()(a.first, b.first); });
  }
}

Result<void> AdjacencyChanges::flush(sqlite::Connection& conn) {
  for (Sets* sets : {&out_, &in_}) {
    if (sets->empty()) continue;
    const std::string_view table = sets == &out_ ? "adj_out" : "adj_in";
    std::vector<Bytes> values;
    std::vector<std::pair<ByteView, ByteView>> rows;
    // `rows` holds views of the elements of `values`, so room for the largest case is taken first
    // and no element moves while rows are added.
    values.reserve(sets->size());
    rows.reserve(sets->size());
    for (const auto& [key, ids] : *sets) {
      if (!unchanged_.empty() && unchanged_.contains({table, key})) continue;
      if (ids.empty()) {
        TRY(kv_delete(conn, table, key));
      } else {
        values.push_back(encode_id_set(ids));
        rows.emplace_back(key, values.back());
      }
    }
    TRY(kv_put_many(conn, table, rows));
    // Cleared only after the write, because the rows view the map's own keys. A failed write
    // returns before this and leaves the table's sets held.
    sets->clear();
  }
  unchanged_.clear();
  return {};
}

}  // namespace tessaryn
