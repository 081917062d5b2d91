// The suite's hand-written SQL (see floor.h).
#include "suite/floor.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

#include "bench_util.h"
#include "stats.h"
#include "storage/adjacency.h"
#include "storage/fts.h"
#include "storage/index.h"
#include "storage/kv.h"

namespace tessaryn::bench::suite {

namespace {

// Reads and writes the stored graph straight through SQL, building each key and blob by hand. A
// name becomes a node id by a range seek on the index; the id then leads to its node row, its
// sorted neighbour sets in adj_out and adj_in, and its records in edge_props, one per
// relationship. The writes keep these tables, the full-text rows and the counters in metadata in
// step with one another, so a write is whole only inside one transaction. Plain reads count a
// neighbour pair once; the counted ones add the pair's further edge_props records.
constexpr std::string_view kFollows = "FOLLOWS";
constexpr std::string_view kNextNodeId = "next_node_id";
constexpr std::string_view kNextEdgeSeq = "next_edge_seq";

std::string label_counter() { return std::string(kLabelCountPrefix) + "Person"; }
std::string type_counter(std::string_view type = kFollows) {
  return std::string(kEdgeTypeCountPrefix) + std::string(type);
}

// The key prefix of the name's entries in the Person(name) index.
Bytes name_prefix(std::string_view name) {
  const Value value{std::string(name)};
  // The id passed here is a filler: the entry ends in 8 bytes of id, and cutting them off leaves
  // the part shared by all entries of this name, whatever their node.
  Bytes key = check(index_entry_key(std::span<const Value>(&value, 1), NodeId(0)), "index key");
  key.resize(key.size() - 8);
  return key;
}

// `properties` must hold a name, as the pointer is used without a test. Insert and delete both
// build the entry here, so a delete finds the row only while the stored name is the one that was
// indexed.
Bytes name_entry(const PropertyMap& properties, NodeId id) {
  const Value* name = properties.get("name");
  return check(index_entry_key(std::span<const Value>(name, 1), id), "index key");
}

// Whether an adjacency key (node id, then the type) is one of FOLLOWS.
bool is_follows_key(ByteView key) {
  // The exact length (8 + 7 = 15 bytes) keeps out a longer type that merely starts with FOLLOWS.
  return key.size() == 8 + kFollows.size() &&
         std::equal(kFollows.begin(), kFollows.end(), key.begin() + 8);
}

// The source and target of an edge_props key of a FOLLOWS: the two ids, the type, 0x00, the
// seq. None for a key of another type.
std::optional<std::pair<std::uint64_t, std::uint64_t>> follows_record(ByteView key) {
  // The length test comes first, so the reads at offset 16 and beyond stay inside the key. The
  // 0x00 after the type must sit right behind FOLLOWS, which rejects a type that only begins with
  // that word.
  if (key.size() < 16 + kFollows.size() + 1 || key[16 + kFollows.size()] != 0 ||
      !std::equal(kFollows.begin(), kFollows.end(), key.begin() + 16)) {
    return std::nullopt;
  }
  return std::pair{be_to_u64(key.first(8)), be_to_u64(key.subspan(8, 8))};
}

// For each pair of nodes with more than one FOLLOWS record, the records past the first: one
// pass over edge_props in key order, where the records of a pair lie together.
template <class F>
void each_extra_follows(sqlite::Connection& conn, F&& f) {
  // Works on runs: records of the pairs (1,2), (1,2), (1,2), (1,3) give one call, f(1, 2, 2).
  // Records of other types are skipped without ending a run.
  auto stmt = check(conn.prepare_cached("SELECT key FROM edge_props"), "edge_props");
  std::optional<std::pair<std::uint64_t, std::uint64_t>> pair;
  std::int64_t records = 0;
  while (check(stmt->step(), "step")) {
    const auto next = follows_record(check(stmt->column_blob(0), "key"));
    if (!next) continue;
    // `pair` is empty until the first FOLLOWS record, so that record compares unequal and starts a
    // run; `records` is still 0 then, which keeps the call below from reading the empty pair.
    if (next == pair) {
      ++records;
      continue;
    }
    if (records > 1) f(pair->first, pair->second, records - 1);
    pair = next;
    records = 1;
  }
  // The last run has no following pair to close it, so it is reported after the loop.
  if (records > 1) f(pair->first, pair->second, records - 1);
}

// Byte order of two keys, as SQLite orders blobs: memcmp, then the shorter first.
int compare_bytes(ByteView a, ByteView b) {
  const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Each node with both a FOLLOWS in-set and out-set: its key and the two stored sets, by one merge
// of adj_in and adj_out in key order.
template <class F>
void each_follows_node_with_both_sets(sqlite::Connection& conn, F&& f) {
  // Both scans must ascend in the byte order of compare_bytes, or the merge would step past
  // matches. With in-keys 1, 3 and out-keys 1, 2, 3 it calls f for 1, drops out-key 2, then calls
  // f for 3.
  auto ins = check(conn.prepare_cached("SELECT key, value FROM adj_in ORDER BY key"), "in");
  auto outs = check(conn.prepare_cached("SELECT key, value FROM adj_out ORDER BY key"), "out");
  bool more_in = check(ins->step(), "step");
  bool more_out = check(outs->step(), "step");
  while (more_in && more_out) {
    const ByteView in_key = check(ins->column_blob(0), "key");
    const ByteView out_key = check(outs->column_blob(0), "key");
    const int order = compare_bytes(in_key, out_key);
    if (order == 0 && is_follows_key(in_key)) {
      // The views belong to the current rows of the two statements, so `f` has to decode or copy
      // what it needs before it returns; the steps below move on.
      f(in_key, check(ins->column_blob(1), "in"), check(outs->column_blob(1), "out"));
    }
    // An equal key advances both sides, an unequal one only the side that is behind. `order` was
    // computed before either step, so the second test does not depend on the moved row.
    if (order <= 0) more_in = check(ins->step(), "step");
    if (order >= 0) more_out = check(outs->step(), "step");
  }
}

// The k nodes with the most incoming FOLLOWS, each counted as the size of its adj_in set plus
// `extra(node)`, from one pass over adj_in; earlier keys first among equal counts.
template <class Extra>
std::vector<std::pair<NodeId, std::int64_t>> top_by_in_set(sqlite::Connection& conn, std::size_t k,
                                                           Extra&& extra) {
  std::vector<std::pair<NodeId, std::int64_t>> top;
  auto by_count = [](const auto& a, const auto& b) { return a.second > b.second; };
  auto stmt = check(conn.prepare_cached("SELECT key, value FROM adj_in"), "adjacency");
  while (check(stmt->step(), "step")) {
    const ByteView key = check(stmt->column_blob(0), "key");
    if (!is_follows_key(key)) continue;
    const std::uint64_t node = be_to_u64(key.first(8));
    const std::int64_t count =
        static_cast<std::int64_t>(decode_id_set(check(stmt->column_blob(1), "value")).size()) +
        extra(node);
    // A tie with the last place is turned away, which keeps the earlier key. With k = 2 and counts
    // 5, 7, 5 in scan order, the list goes [5], [7, 5], and the third node is skipped.
    if (top.size() == k && count <= top.back().second) continue;
    if (top.size() == k) top.pop_back();
    top.emplace_back(NodeId(node), count);
    // The new entry stands at the end and the sort is stable, so it lands behind entries of equal
    // count. The list holds at most k entries, so sorting it on each insertion stays cheap for a
    // small k.
    std::stable_sort(top.begin(), top.end(), by_count);
  }
  return top;
}

// Rows whose key starts with the node's 8 bytes lie in [id, id + 1).
std::pair<Bytes, Bytes> node_range(NodeId id) {
  // Big-endian bytes sort as the numbers do, so node 5 gets the range from 00..05 up to but not
  // including 00..06, which covers any longer key that begins with 00..05. The lower bound alone
  // is also the node's key in `nodes`.
  const auto lo = u64_to_be(id.value);
  const auto hi = u64_to_be(id.value + 1);
  return {Bytes(lo.begin(), lo.end()), Bytes(hi.begin(), hi.end())};
}

}  // namespace

// The table names are resolved once and the statements that need them are kept as text, ready for
// prepare_cached. The connection is held by reference and must outlive this object; both indexes
// must exist by now, as their names are looked up here.
Floor::Floor(sqlite::Connection& conn) : conn_(conn) {
  const std::vector<std::string> by_name{"name"};
  index_table_ = quote_identifier(check(resolve_index_table_name(conn, "Person", by_name), "idx"));
  fts_table_ = check(resolve_fts_table_name(conn, "Person", "bio"), "fts table");
  seek_sql_ = "SELECT key FROM " + index_table_ + " WHERE key >= ?1 AND key < ?2";
  index_insert_sql_ = "INSERT INTO " + index_table_ + " (key, value) VALUES (?1, ?2)";
  index_delete_sql_ = "DELETE FROM " + index_table_ + " WHERE key = ?1";
  fts_insert_sql_ =
      "INSERT INTO " + quote_identifier(fts_table_) + " (rowid, content) VALUES (?1, ?2)";
  fts_delete_sql_ = "DELETE FROM " + quote_identifier(fts_table_) + " WHERE rowid = ?1";
  // fts_table_ is kept unquoted because fts_search_sql takes the bare name; the other two
  // full-text statements quote it themselves.
  search_sql_ = fts_search_sql(fts_table_, std::nullopt);
}

void Floor::run(std::string_view sql) {
  check(check(conn_.prepare_cached(sql), "prepare")->execute(), "execute");
}

// DEFERRED takes no lock until the first statement touches the database. begin_write uses
// IMMEDIATE to claim the write lock at once, since the writes here read sets and counters first
// and an upgrade from read to write midway can fail as busy.
void Floor::begin_read() { run("BEGIN DEFERRED"); }
void Floor::begin_write() { run("BEGIN IMMEDIATE"); }
void Floor::commit() { run("COMMIT"); }

// A counter without a row reads as 0, so a fresh graph needs no setup: the first id or sequence
// number handed out is 0, and set_counter creates the row.
std::uint64_t Floor::counter(std::string_view key) {
  auto stmt = check(conn_.prepare_cached("SELECT value FROM metadata WHERE key = ?1"), "meta");
  check(stmt->bind_text(1, key), "bind");
  if (!check(stmt->step(), "step")) return 0;
  return be_to_u64(check(stmt->column_blob(0), "value"));
}

void Floor::set_counter(std::string_view key, std::uint64_t value) {
  auto stmt = check(
      conn_.prepare_cached("INSERT OR REPLACE INTO metadata (key, value) VALUES (?1, ?2)"), "meta");
  check(stmt->bind_text(1, key), "bind");
  check(stmt->bind_blob(2, u64_to_be(value)), "bind");
  check(stmt->execute(), "execute");
}

std::optional<NodeId> Floor::person(std::string_view name) {
  const Bytes prefix = name_prefix(name);
  // The first key past those that start with `prefix`, as the exclusive end of the seek.
  const Bytes bound = *prefix_successor(prefix);
  auto stmt = check(conn_.prepare_cached(seek_sql_), "seek");
  check(stmt->bind_blob(1, prefix), "bind");
  check(stmt->bind_blob(2, bound), "bind");
  std::optional<NodeId> found;
  while (check(stmt->step(), "step")) {
    const ByteView key = check(stmt->column_blob(0), "key");
    // Only a key with exactly 8 bytes after the prefix is an entry of this name; the last 8 bytes
    // are its node id. If several persons share the name, the last row returned wins.
    if (key.size() == prefix.size() + 8) found = NodeId(be_to_u64(key.subspan(prefix.size())));
  }
  return found;
}

// A missing node ends the process instead of returning, so `id` must come from a lookup or an
// insert in this graph.
NodeRecord Floor::record(NodeId id) {
  auto stmt = check(conn_.prepare_cached("SELECT value FROM nodes WHERE key = ?1"), "node");
  check(stmt->bind_blob(1, u64_to_be(id.value)), "bind");
  if (!check(stmt->step(), "step")) {
    std::fprintf(stderr, "floor: node %llu missing\n", static_cast<unsigned long long>(id.value));
    std::exit(1);
  }
  return check(decode_node_record(check(stmt->column_blob(0), "value")), "decode");
}

// No row means an empty set, the counterpart of put_id_set, which deletes the row of an emptied
// set. Any table name other than "adj_out" reads adj_in.
std::vector<NodeId> Floor::id_set(std::string_view table, ByteView key) {
  auto stmt =
      check(conn_.prepare_cached(table == "adj_out" ? "SELECT value FROM adj_out WHERE key = ?1"
                                                    : "SELECT value FROM adj_in WHERE key = ?1"),
            "adjacency");
  check(stmt->bind_blob(1, key), "bind");
  if (!check(stmt->step(), "step")) return {};
  return decode_id_set(check(stmt->column_blob(0), "value"));
}

// `ids` must be ascending and free of duplicates, since later calls search the stored set by
// halving and count edges by its size. An empty set is stored as no row at all, so a node without
// neighbours drops out of the full scans.
void Floor::put_id_set(std::string_view table, ByteView key, const std::vector<NodeId>& ids) {
  const bool out = table == "adj_out";
  if (ids.empty()) {
    auto stmt = check(conn_.prepare_cached(out ? "DELETE FROM adj_out WHERE key = ?1"
                                               : "DELETE FROM adj_in WHERE key = ?1"),
                      "adjacency");
    check(stmt->bind_blob(1, key), "bind");
    check(stmt->execute(), "execute");
    return;
  }
  auto stmt = check(
      conn_.prepare_cached(out ? "INSERT OR REPLACE INTO adj_out (key, value) VALUES (?1, ?2)"
                               : "INSERT OR REPLACE INTO adj_in (key, value) VALUES (?1, ?2)"),
      "adjacency");
  check(stmt->bind_blob(1, key), "bind");
  check(stmt->bind_blob(2, encode_id_set(ids)), "bind");
  check(stmt->execute(), "execute");
}

std::vector<NodeId> Floor::out(NodeId id) { return out(id, kFollows); }
std::vector<NodeId> Floor::out(NodeId id, std::string_view type) {
  return id_set("adj_out", adjacency_key(id, type));
}
std::vector<NodeId> Floor::in(NodeId id) { return id_set("adj_in", adjacency_key(id, kFollows)); }

std::vector<std::pair<NodeId, double>> Floor::search(std::string_view query) {
  auto stmt = check(conn_.prepare_cached(search_sql_), "search");
  check(stmt->bind_text(1, query), "bind");
  std::vector<std::pair<NodeId, double>> hits;
  while (check(stmt->step(), "step")) {
    // The rowid of a full-text row is the node id, as insert_person binds it, so a hit needs no
    // further lookup to name its node.
    hits.emplace_back(NodeId(static_cast<std::uint64_t>(check(stmt->column_int64(0), "rowid"))),
                      check(stmt->column_double(1), "rank"));
  }
  return hits;
}

std::vector<std::pair<NodeId, std::int64_t>> Floor::top_in_degree(std::size_t k) {
  return top_by_in_set(conn_, k, [](std::uint64_t) -> std::int64_t { return 0; });
}

std::int64_t Floor::two_step_paths() {
  std::int64_t paths = 0;
  // A middle node with 3 sources and 2 targets adds 3 * 2 = 6 paths. Nodes found in only one table
  // would add a product of zero, so the merge loses nothing by passing over them.
  each_follows_node_with_both_sets(conn_, [&](ByteView, ByteView in_set, ByteView out_set) {
    paths += static_cast<std::int64_t>(decode_id_set(in_set).size()) *
             static_cast<std::int64_t>(decode_id_set(out_set).size());
  });
  return paths;
}

std::vector<std::pair<NodeId, std::int64_t>> Floor::out_counted(NodeId id) {
  std::vector<std::pair<NodeId, std::int64_t>> counted;
  // Each target starts at 1, which stands for its first record and also for a pair that has none.
  for (NodeId m : out(id)) counted.emplace_back(m, 1);
  const auto [lo, hi] = node_range(id);
  // The keys of one source are ordered by target, then type, then sequence number, so records of a
  // pair follow each other. Targets 2 and 5 with records to 2, 5, 5, 5 end as counts 1 and 3.
  auto stmt = check(conn_.prepare_cached("SELECT key FROM edge_props WHERE key >= ?1 AND key < ?2"),
                    "edge_props");
  check(stmt->bind_blob(1, lo), "bind");
  check(stmt->bind_blob(2, hi), "bind");
  // Both lists ascend by target; a pair's records past its first add to its count.
  auto at = counted.begin();
  std::uint64_t last = 0;
  bool first = true;
  while (check(stmt->step(), "step")) {
    const auto record = follows_record(check(stmt->column_blob(0), "key"));
    if (!record) continue;
    // `first` keeps the starting value 0 of `last` from passing for an earlier record to node 0.
    const bool again = !first && record->second == last;
    first = false;
    last = record->second;
    if (!again) continue;
    while (at != counted.end() && at->first.value < last) ++at;
    if (at != counted.end() && at->first.value == last) ++at->second;
  }
  return counted;
}

std::int64_t Floor::self_follows(NodeId id) {
  const Bytes prefix = edge_props_prefix(id, id, kFollows);
  auto stmt =
      check(conn_.prepare_cached("SELECT count(*) FROM edge_props WHERE key >= ?1 AND key < ?2"),
            "edge_props");
  check(stmt->bind_blob(1, prefix), "bind");
  check(stmt->bind_blob(2, *prefix_successor(prefix)), "bind");
  check(stmt->step(), "step");
  // An aggregate returns a row even when nothing matches, so the step result needs no test. A
  // count of 0 becomes 1 for a pair stored without records, which means the result is 1 for a node
  // with no self-loop too; the caller has to know the loop exists.
  return std::max<std::int64_t>(1, check(stmt->column_int64(0), "count"));
}

std::vector<std::pair<NodeId, std::int64_t>> Floor::top_in_degree_counted(std::size_t k) {
  std::unordered_map<std::uint64_t, std::int64_t> extra;
  // This pass must finish before the ranking starts, as the ranking discards nodes for good by
  // their full count. A node with 4 sources, one of them holding 3 records, gets 2 extra and
  // counts as 6.
  each_extra_follows(conn_,
                     [&](std::uint64_t, std::uint64_t dst, std::int64_t n) { extra[dst] += n; });
  return top_by_in_set(conn_, k, [&](std::uint64_t node) -> std::int64_t {
    const auto e = extra.find(node);
    return e == extra.end() ? 0 : e->second;
  });
}

std::int64_t Floor::two_step_paths_counted() {
  // All three maps hold only the surplus over the one relationship per pair that the sets already
  // show. A parallel self-loop goes into each of them, since it both enters and leaves its node.
  std::unordered_map<std::uint64_t, std::int64_t> extra_in, extra_out, extra_self;
  each_extra_follows(conn_, [&](std::uint64_t src, std::uint64_t dst, std::int64_t n) {
    extra_out[src] += n;
    extra_in[dst] += n;
    if (src == dst) extra_self[src] += n;
  });
  auto extra = [](const auto& map, std::uint64_t node) -> std::int64_t {
    const auto e = map.find(node);
    return e == map.end() ? 0 : e->second;
  };
  std::int64_t paths = 0;
  each_follows_node_with_both_sets(conn_, [&](ByteView key, ByteView in_set, ByteView out_set) {
    const std::uint64_t b = be_to_u64(key.first(8));
    const std::vector<NodeId> targets = decode_id_set(out_set);
    const auto in_count =
        static_cast<std::int64_t>(decode_id_set(in_set).size()) + extra(extra_in, b);
    const auto out_count = static_cast<std::int64_t>(targets.size()) + extra(extra_out, b);
    // Say b has sources {a, b}, targets {b, c} and two self-loop records. Then in and out are both
    // 2 + 1 = 3, and self is 1 + 1 = 2, which gives 3 * 3 - 2 = 7: the two combinations that would
    // use one loop twice are taken off.
    const std::int64_t self = std::binary_search(targets.begin(), targets.end(), NodeId(b))
                                  ? 1 + extra(extra_self, b)
                                  : 0;
    paths += in_count * out_count - self;
  });
  return paths;
}

// Writes the node row, its name entry and its full-text row but no counters. The callers own
// those, so a bulk load can update each counter once for a whole batch.
void Floor::insert_person(NodeId id, const PropertyMap& properties) {
  static const std::vector<std::string> labels{"Person"};
  {
    auto stmt = check(
        conn_.prepare_cached("INSERT INTO nodes (key, label, value) VALUES (?1, ?2, ?3)"), "node");
    check(stmt->bind_blob(1, u64_to_be(id.value)), "bind");
    check(stmt->bind_text(2, "Person"), "bind");
    check(stmt->bind_blob(3, check(node_record_to_bytes(labels, properties), "encode")), "bind");
    check(stmt->execute(), "execute");
  }
  {
    auto stmt = check(conn_.prepare_cached(index_insert_sql_), "index");
    check(stmt->bind_blob(1, name_entry(properties, id)), "bind");
    // The value is empty because the key already carries both the name and the id.
    check(stmt->bind_blob(2, ByteView()), "bind");
    check(stmt->execute(), "execute");
  }
  // A bio that is absent or not a string gets no full-text row, and the search then does not see
  // the node.
  if (const Value* bio = properties.get("bio"); bio != nullptr && bio->is<std::string>()) {
    auto stmt = check(conn_.prepare_cached(fts_insert_sql_), "fts");
    check(stmt->bind_int64(1, static_cast<std::int64_t>(id.value)), "bind");
    check(stmt->bind_text(2, bio->as<std::string>()), "bind");
    check(stmt->execute(), "execute");
  }
}

// The id comes from a counter that only moves forward; detach_delete leaves it alone, so the id of
// a deleted person is not handed out again.
NodeId Floor::create_person(const PropertyMap& properties) {
  const NodeId id(counter(kNextNodeId));
  set_counter(kNextNodeId, id.value + 1);
  insert_person(id, properties);
  set_counter(label_counter(), counter(label_counter()) + 1);
  return id;
}

// Only the node row changes. The name entry and the full-text row stay as they were, so this suits
// changes to properties other than name and bio. An unknown id updates no row.
void Floor::put_properties(NodeId id, const NodeRecord& record) {
  auto stmt = check(conn_.prepare_cached("UPDATE nodes SET value = ?2 WHERE key = ?1"), "node");
  check(stmt->bind_blob(1, u64_to_be(id.value)), "bind");
  check(stmt->bind_blob(2, check(node_record_to_bytes(record.labels, record.properties), "enc")),
        "bind");
  check(stmt->execute(), "execute");
}

bool Floor::merge_follows(NodeId a, NodeId b) {
  std::vector<NodeId> outs = out(a);
  if (std::binary_search(outs.begin(), outs.end(), b)) return false;
  // The set just read is handed on, which saves add_edge a second read of the same row.
  add_edge(a, b, kFollows, std::move(outs));
  return true;
}

void Floor::create_edge(NodeId a, NodeId b, std::string_view type) {
  add_edge(a, b, type, out(a, type));
}

void Floor::add_edge(NodeId a, NodeId b, std::string_view type, std::vector<NodeId> outs) {
  // The pair's sets change only for its first relationship of the type.
  if (!std::binary_search(outs.begin(), outs.end(), b)) {
    insert_sorted_id(outs, b);
    put_id_set("adj_out", adjacency_key(a, type), outs);
    const Bytes in_key = adjacency_key(b, type);
    std::vector<NodeId> ins = id_set("adj_in", in_key);
    insert_sorted_id(ins, a);
    put_id_set("adj_in", in_key, ins);
  }
  // The sequence number sets parallel relationships apart in edge_props; without a new one the
  // plain INSERT would collide with the key of an earlier record.
  const std::uint64_t seq = counter(kNextEdgeSeq);
  set_counter(kNextEdgeSeq, seq + 1);
  auto stmt = check(conn_.prepare_cached("INSERT INTO edge_props (key, value) VALUES (?1, ?2)"),
                    "edge_props");
  check(stmt->bind_blob(1, edge_props_key(a, b, type, seq)), "bind");
  check(stmt->bind_blob(2, check(properties_to_bytes(PropertyMap{}), "encode")), "bind");
  check(stmt->execute(), "execute");
  // Counts relationships, not pairs, so it rises for a parallel edge as well.
  set_counter(type_counter(type), counter(type_counter(type)) + 1);
}

// `node` owns the set and loses `id` from it, while `src` and `dst` give the direction of the
// edge; the two pairs name the same nodes, but their order depends on the table. The prefix range
// takes all parallel records of the pair at once.
std::uint64_t Floor::unlink(std::string_view table, NodeId node, NodeId id, NodeId src,
                            NodeId dst) {
  const Bytes key = adjacency_key(node, kFollows);
  std::vector<NodeId> ids = id_set(table, key);
  remove_sorted_id(ids, id);
  put_id_set(table, key, ids);
  const Bytes prefix = edge_props_prefix(src, dst, kFollows);
  auto stmt = check(conn_.prepare_cached("DELETE FROM edge_props WHERE key >= ?1 AND key < ?2"),
                    "edge_props");
  check(stmt->bind_blob(1, prefix), "bind");
  check(stmt->bind_blob(2, *prefix_successor(prefix)), "bind");
  return static_cast<std::uint64_t>(check(stmt->execute(), "execute"));
}

void Floor::detach_delete(NodeId id) {
  // Read before anything is deleted, since the name in it is needed below to rebuild the index
  // key.
  const NodeRecord record = this->record(id);
  const auto [lo, hi] = node_range(id);
  std::uint64_t removed = 0;
  // Every relationship type the node has, both ways (the suite's graph has only FOLLOWS).
  for (const bool outgoing : {true, false}) {
    std::vector<std::pair<Bytes, std::vector<NodeId>>> groups;
    {
      // The scan is read to its end and copied before unlink changes any set, so no open cursor
      // depends on rows being rewritten.
      auto stmt = check(
          conn_.prepare_cached(outgoing
                                   ? "SELECT key, value FROM adj_out WHERE key >= ?1 AND key < ?2"
                                   : "SELECT key, value FROM adj_in WHERE key >= ?1 AND key < ?2"),
          "adjacency");
      check(stmt->bind_blob(1, lo), "bind");
      check(stmt->bind_blob(2, hi), "bind");
      while (check(stmt->step(), "step")) {
        groups.emplace_back(to_bytes(check(stmt->column_blob(0), "key")),
                            decode_id_set(check(stmt->column_blob(1), "value")));
      }
    }
    for (const auto& [key, ids] : groups) {
      for (NodeId other : ids) {
        removed += outgoing ? unlink("adj_in", other, id, id, other)
                            : unlink("adj_out", other, id, other, id);
      }
    }
    auto stmt =
        check(conn_.prepare_cached(outgoing ? "DELETE FROM adj_out WHERE key >= ?1 AND key < ?2"
                                            : "DELETE FROM adj_in WHERE key >= ?1 AND key < ?2"),
              "adjacency");
    check(stmt->bind_blob(1, lo), "bind");
    check(stmt->bind_blob(2, hi), "bind");
    check(stmt->execute(), "execute");
  }
  {
    auto stmt = check(conn_.prepare_cached("DELETE FROM nodes WHERE key = ?1"), "node");
    check(stmt->bind_blob(1, lo), "bind");
    check(stmt->execute(), "execute");
  }
  {
    auto stmt = check(conn_.prepare_cached(index_delete_sql_), "index");
    check(stmt->bind_blob(1, name_entry(record.properties, id)), "bind");
    check(stmt->execute(), "execute");
  }
  {
    // Matches nothing for a person whose bio was not indexed, which is fine for a DELETE.
    auto stmt = check(conn_.prepare_cached(fts_delete_sql_), "fts");
    check(stmt->bind_int64(1, static_cast<std::int64_t>(id.value)), "bind");
    check(stmt->execute(), "execute");
  }
  set_counter(label_counter(), counter(label_counter()) - 1);
  // `removed` counts records, the same unit add_edge and load_follows add to this counter.
  if (removed > 0) set_counter(type_counter(), counter(type_counter()) - removed);
}

std::vector<NodeId> Floor::load_persons(const std::vector<PersonRow>& rows) {
  std::vector<NodeId> ids;
  ids.reserve(rows.size());
  // The counter is read once and written back once after the loop. Starting at 10, three rows get
  // ids 10, 11 and 12 in row order, and 13 is stored.
  std::uint64_t next = counter(kNextNodeId);
  for (const PersonRow& row : rows) {
    const PropertyMap properties{{"age", Value(row.age)},
                                 {"bio", Value(row.bio)},
                                 {"city", Value(row.city)},
                                 {"name", Value(row.name)}};
    ids.emplace_back(next++);
    insert_person(ids.back(), properties);
  }
  set_counter(kNextNodeId, next);
  set_counter(label_counter(), counter(label_counter()) + rows.size());
  return ids;
}

void Floor::load_follows(const std::vector<std::pair<NodeId, NodeId>>& edges) {
  // Each adjacency set the batch touches is read and written once.
  for (const bool outgoing : {true, false}) {
    // Gathers the new neighbours by node, and the ordered map then visits the sets in ascending
    // key order.
    std::map<std::uint64_t, std::vector<NodeId>> added;
    for (const auto& [src, dst] : edges) {
      (outgoing ? added[src.value] : added[dst.value]).push_back(outgoing ? dst : src);
    }
    const std::string_view table = outgoing ? "adj_out" : "adj_in";
    for (auto& [node, ids] : added) {
      const Bytes key = adjacency_key(NodeId(node), kFollows);
      std::vector<NodeId> set = id_set(table, key);
      // Sorting and dropping duplicates restores the form put_id_set needs. Edges (1,2), (1,2),
      // (1,3) leave the out-set {2, 3}, while the loop below still writes three records.
      set.insert(set.end(), ids.begin(), ids.end());
      std::sort(set.begin(), set.end());
      set.erase(std::unique(set.begin(), set.end()), set.end());
      put_id_set(table, key, set);
    }
  }
  std::uint64_t seq = counter(kNextEdgeSeq);
  const Bytes empty = check(properties_to_bytes(PropertyMap{}), "encode");
  auto stmt = check(conn_.prepare_cached("INSERT INTO edge_props (key, value) VALUES (?1, ?2)"),
                    "edge_props");
  for (const auto& [src, dst] : edges) {
    // One statement serves the whole batch, and SQLite accepts new bindings only after the
    // previous run has been reset.
    stmt->reset();
    check(stmt->bind_blob(1, edge_props_key(src, dst, kFollows, seq++)), "bind");
    check(stmt->bind_blob(2, empty), "bind");
    check(stmt->execute(), "execute");
  }
  set_counter(kNextEdgeSeq, seq);
  set_counter(type_counter(), counter(type_counter()) + edges.size());
}

}  // namespace tessaryn::bench::suite
