// Relationship and aggregation reads through `Database` on the read benchmarks' graph, each
// beside hand-written SQL on the same file doing the least the answer needs (an index seek,
// adjacency rows read and their id sets decoded, a walk over them, a label scan with record
// decode): one and two hops, a variable-length walk, a shortest path, and counts over all
// persons; then every FOLLOWS counted through an Expand of a million rows, with the row limit
// lifted, with its time and peak heap.
#include <malloc.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "db.h"
#include "encoding/value_codec.h"
#include "read_graph.h"
#include "storage/adjacency.h"
#include "storage/edge.h"
#include "storage/index.h"
#include "storage/kv.h"
#include "transaction.h"

// ---- heap accounting: every operator new of the process, for peak bytes of a query ----

namespace {
// Bytes held by live blocks, as malloc_usable_size reports them, so rounding by the allocator is
// included. Blocks taken with malloc directly are not counted.
std::atomic<std::size_t> g_live{0};
// Highest value g_live has reached since one_query last set this back to its baseline.
std::atomic<std::size_t> g_peak{0};

// malloc(0) may return null without having failed, so an empty request asks for one byte; after
// that a null can only mean that memory ran out.
void* counted_alloc(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  // fetch_add returns the total before the addition, so the block's size is added once more to get
  // the total that includes it.
  const std::size_t live = g_live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = g_peak.load();
  // A failed exchange reloads `peak`, so the loop ends either when this total is stored or when
  // another thread has stored one at least as high. The peak therefore never moves down here.
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return p;
}

// The usable size is what counted_alloc added, and it can only be asked for while the block still
// exists, so the subtraction comes before free.
void counted_free(void* p) {
  if (p == nullptr) return;
  g_live.fetch_sub(malloc_usable_size(p));
  std::free(p);
}
}  // namespace

// The plain, array and sized forms are replaced together: a block counted on allocation must be
// released through counted_free, or g_live would drift.
void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
// The size passed in is ignored, because the usable size, which may be larger, is what was added
// to g_live.
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

using namespace tessaryn;
using bench::check;
using bench::Clock;

namespace {

// The process's CPU time in microseconds: on a shared machine the wall clock also counts the
// time that other processes held the core.
double cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  // Seconds and nanoseconds are both brought to microseconds: 2 s and 500,000 ns give 2,000,500.
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// The same seed gives the same ids, so both sides of a comparison, and the warm-up before them,
// ask for the same persons. Ids lie below kPersons and may repeat.
std::vector<std::int64_t> person_ids(std::size_t n, std::uint64_t seed) {
  bench::SplitMix64 rng{seed};
  std::vector<std::int64_t> ids(n);
  for (auto& id : ids) id = static_cast<std::int64_t>(rng.next() % bench::kPersons);
  return ids;
}

// ---- through Database ----

std::int64_t count_of(const std::vector<cypher::Row>& rows, const char* column) {
  // An aggregate without grouping keys yields exactly one row, so any other number means the query
  // is not the one meant, and the run stops.
  if (rows.size() != 1) {
    std::fprintf(stderr, "expected one row, got %zu\n", rows.size());
    std::exit(1);
  }
  const Value* v = rows[0].get(column);
  // A missing or non-integer column becomes -1. It goes into the checksum, so it shows up as a
  // difference from the floor's answer.
  return v != nullptr && v->is<std::int64_t>() ? v->as<std::int64_t>() : -1;
}

// One read transaction per query, as the floor does.
std::int64_t query_count(Database& db, const char* text, const cypher::Params& params,
                         const char* column) {
  // Opening the transaction, running the query and committing all fall inside the measured time.
  // The count is taken from the rows after the commit.
  auto guard = check(db.read_tx(), "read_tx");
  auto rows = check(guard.query(text, &params), text);
  check(guard.commit(), "commit");
  return count_of(rows, column);
}

// ---- by hand ----

class Floor {
 public:
  // The seek text is built once, since the table name depends only on the label and property;
  // person() then passes the same string to prepare_cached each time.
  explicit Floor(sqlite::Connection& conn) : conn_(conn) {
    const std::vector<std::string> by_id{"id"};
    const std::string table = check(composite_index_table_name("Person", by_id), "table name");
    seek_ = "SELECT key FROM \"" + table + "\" WHERE key >= ?1 AND key < ?2";
  }

  // A deferred transaction takes its read snapshot at the first read. compare() opens one around a
  // whole run of queries, so the hand-written side does not pay for a transaction per query.
  void begin() { check(check(conn_.prepare_cached("BEGIN DEFERRED"), "begin")->execute(), "b"); }
  void commit() { check(check(conn_.prepare_cached("COMMIT"), "commit")->execute(), "c"); }

  // Finds a person's node through the index table, whose keys are the encoded id followed by the
  // node id in 8 bytes. If several entries match, the last one wins; if none does, the result is
  // NodeId 0.
  NodeId person(std::int64_t id) {
    const Bytes prefix = check(value_to_bytes(Value(id)), "encode");
    // The range takes in every key that begins with the prefix: for a prefix of bytes 01 02 the
    // exclusive bound is 01 03.
    const Bytes bound = *prefix_successor(prefix);
    auto stmt = check(conn_.prepare_cached(seek_), "seek");
    check(stmt->bind_blob(1, prefix), "bind");
    check(stmt->bind_blob(2, bound), "bind");
    std::uint64_t node = 0;
    while (check(stmt->step(), "step")) {
      const auto key = check(stmt->column_blob(0), "key");
      node = be_to_u64(key.subspan(key.size() - 8));
    }
    return NodeId(node);
  }

  // One adjacency row holds all the targets of a node for one relationship type, so a single key
  // lookup gives the whole list. A node without such a row has no outgoing FOLLOWS.
  std::vector<NodeId> follows(NodeId n) {
    auto stmt = check(conn_.prepare_cached("SELECT value FROM adj_out WHERE key = ?1"), "adj");
    const Bytes key = adjacency_key(n, "FOLLOWS");
    check(stmt->bind_blob(1, key), "bind");
    if (!check(stmt->step(), "step")) return {};
    return decode_id_set(check(stmt->column_blob(0), "value"));
  }

  std::int64_t one_hop(std::int64_t id) {
    return static_cast<std::int64_t>(follows(person(id)).size());
  }

  // The records a match binds beside the adjacency: the node at the far end and the stored
  // relationship rows between the two nodes (each decoded).
  std::size_t node_record(NodeId n) {
    auto stmt = check(conn_.prepare_cached("SELECT value FROM nodes WHERE key = ?1"), "node");
    // The node's key is its id in big-endian bytes, the same form that person() reads from the end
    // of an index key.
    const auto key = u64_to_be(n.value);
    check(stmt->bind_blob(1, key), "bind");
    // A missing node gives 0, as does a node without properties; the callers here use the call for
    // its reading and decoding and drop the result.
    if (!check(stmt->step(), "step")) return 0;
    return check(decode_node_record(check(stmt->column_blob(0), "value")), "decode")
        .properties.size();
  }
  std::size_t edge_rows(NodeId from, NodeId to) {
    auto stmt = check(
        conn_.prepare_cached("SELECT value FROM edge_props WHERE key >= ?1 AND key < ?2"), "edges");
    // The prefix fixes both ends and the type, so the range holds the rows of this one pair only.
    const Bytes prefix = edge_props_prefix(from, to, "FOLLOWS");
    const Bytes bound = *prefix_successor(prefix);
    check(stmt->bind_blob(1, prefix), "bind");
    check(stmt->bind_blob(2, bound), "bind");
    std::size_t n = 0;
    while (check(stmt->step(), "step")) {
      // Each row adds one plus its number of properties, so a single relationship with two
      // properties gives 3 and one without any still gives 1.
      n += 1 + check(decode_properties(check(stmt->column_blob(0), "value")), "decode").size();
    }
    return n;
  }

  // Returns the same count as one_hop, so it can be checked against the same query; only the extra
  // record reads differ.
  std::int64_t one_hop_reading_what_it_binds(std::int64_t id) {
    const NodeId p = person(id);
    node_record(p);
    std::int64_t count = 0;
    for (NodeId f : follows(p)) {
      edge_rows(p, f);
      node_record(f);
      ++count;
    }
    return count;
  }

  // Adds up the degrees of the neighbours: three neighbours that follow 2, 0 and 4 nodes give 6. A
  // node reached by two routes counts twice, because each path is a match. Two successive edges
  // can be the same one only on a self-loop, so none is filtered out here.
  std::int64_t two_hops(std::int64_t id) {
    std::int64_t count = 0;
    for (NodeId n : follows(person(id))) count += static_cast<std::int64_t>(follows(n).size());
    return count;
  }

  // Paths of 1 to 3 hops, no edge twice on one path (there are no parallel edges, so a pair of
  // ends names an edge); `work` counts the edges looked at. With `binding`, also what the match
  // reads beside the adjacency: each edge's rows as it is looked at, the far node of each path.
  std::int64_t paths_1_to_3(std::int64_t id, std::int64_t& work, bool binding = false) {
    // An unfinished path. Each holds its own copy of the edges walked, so branches that share a
    // beginning can grow separately.
    struct Partial {
      NodeId end;
      std::vector<std::pair<NodeId, NodeId>> edges;
    };
    std::int64_t count = 0;
    std::vector<Partial> stack{{person(id), {}}};
    while (!stack.empty()) {
      // The path is moved out before the pop, which destroys the element on the stack.
      Partial p = std::move(stack.back());
      stack.pop_back();
      for (NodeId m : follows(p.end)) {
        // Counted before the repeat check, so an edge that is then refused still counts as work.
        ++work;
        if (binding) edge_rows(p.end, m);
        const std::pair<NodeId, NodeId> edge{p.end, m};
        // Only edges may not repeat; nodes may. If a and b follow each other, a start at a counts
        // a-b and a-b-a, then refuses a-b as a third edge: 2 paths for 3 units of work.
        if (std::find(p.edges.begin(), p.edges.end(), edge) != p.edges.end()) continue;
        // Every accepted extension is a match in itself, which is how lengths 1, 2 and 3 are all
        // counted in one walk.
        ++count;
        if (binding) node_record(m);
        // A path of three edges has been counted and is not pushed, which bounds the walk even on
        // cycles.
        if (p.edges.size() + 1 < 3) {
          Partial longer{m, p.edges};
          longer.edges.push_back(edge);
          stack.push_back(std::move(longer));
        }
      }
    }
    return count;
  }

  // Hops of one shortest path of at most six, or -1.
  std::int64_t shortest(std::int64_t from, std::int64_t to) {
    // Breadth first search: the queue hands out nodes in order of depth, so the first time the
    // target is seen is by a shortest path.
    const NodeId source = person(from);
    const NodeId target = person(to);
    if (source == target) return 0;
    // Serves as the visited set. The depth used for the search travels in the queue.
    std::unordered_map<std::uint64_t, std::uint32_t> depth{{source.value, 0}};
    std::deque<std::pair<NodeId, std::uint32_t>> queue{{source, 0}};
    while (!queue.empty()) {
      auto [n, d] = queue.front();
      queue.pop_front();
      // A node at depth 6 is not expanded. One at depth 5 still is, so a target six hops away is
      // found.
      if (d >= 6) continue;
      for (NodeId m : follows(n)) {
        // A node seen before was reached at the same depth or a smaller one, so a second route to
        // it cannot shorten the path.
        if (!depth.emplace(m.value, d + 1).second) continue;
        if (m == target) return d + 1;
        queue.emplace_back(m, d + 1);
      }
    }
    return -1;
  }

  template <class F>
  void each_person(F&& f) {
    // Rows are decoded one at a time and handed over as a temporary, so the callback must copy
    // whatever it wants to keep.
    auto stmt = check(conn_.prepare_cached("SELECT value FROM nodes WHERE label = ?1"), "scan");
    check(stmt->bind_text(1, "Person"), "bind");
    while (check(stmt->step(), "step")) {
      f(check(decode_node_record(check(stmt->column_blob(0), "value")), "decode"));
    }
  }

 private:
  // Borrowed, not owned: the connection must outlive this object.
  sqlite::Connection& conn_;
  std::string seek_;
};

// The checksum is the sum of a run's answers. It lets the two sides be compared without storing
// each answer.
struct Side {
  double cpu_us_per_query;
  std::int64_t checksum;
};

template <class F>
Side measure(std::size_t n, F&& one) {
  // Summing the answers also gives every result a use, so the work cannot be optimized away.
  std::int64_t checksum = 0;
  const double t0 = cpu_us();
  for (std::size_t i = 0; i < n; ++i) checksum += one(i);
  return Side{(cpu_us() - t0) / static_cast<double>(n), checksum};
}

// A ratio of 1.50 means that the query through Database took half as much CPU time again as the
// floor. Equal sums are taken as equal answers.
void report(const char* name, std::size_t n, const Side& db, const Side& floor) {
  std::printf("%-34s %6zu queries %10.1f us/query  floor %10.1f us  ratio %5.2f%s\n", name, n,
              db.cpu_us_per_query, floor.cpu_us_per_query,
              db.cpu_us_per_query / floor.cpu_us_per_query,
              db.checksum == floor.checksum ? "" : "  (answers differ!)");
}

// Runs both sides once to warm the caches, then measures them.
template <class D, class H>
void compare(const char* name, std::size_t n, Floor& floor, D&& through_db, H&& by_hand) {
  measure(n, through_db);
  floor.begin();
  measure(n, by_hand);
  floor.commit();
  const Side db = measure(n, through_db);
  floor.begin();
  const Side hand = measure(n, by_hand);
  floor.commit();
  report(name, n, db, hand);
}

// Time and peak heap of one query, with a note of its answer.
void one_query(Database& db, const char* name, const char* text) {
  // The peak is reported relative to what was already allocated, so open databases and earlier
  // results do not count towards the query.
  const std::size_t baseline = g_live.load();
  g_peak.store(baseline);
  const auto t0 = Clock::now();
  auto guard = check(db.read_tx(), "read_tx");
  // Not passed through check, because a refusal under the row limit is an outcome to print rather
  // than a reason to stop.
  auto rows = guard.query(text, nullptr);
  const auto elapsed = Clock::now() - t0;
  const double peak = static_cast<double>(g_peak.load() - baseline);
  if (!rows) {
    std::printf("%-34s refused: %s\n", name, rows.error().to_string().c_str());
  } else {
    // An empty result prints -1 here, since count_of would end the program on it.
    std::printf("%-34s %8.1f ms, peak heap %8.1f MB, answer %lld\n", name,
                std::chrono::duration<double, std::milli>(elapsed).count(), peak / 1e6,
                static_cast<long long>(rows->empty() ? -1 : count_of(*rows, "c")));
  }
  // Drops the result, or the error, before the transaction ends.
  rows = std::vector<cypher::Row>();
  check(guard.commit(), "commit");
}

}  // namespace

// With an argument ("1hop", "2hops", "var", "count"), only that query runs through Database,
// many times over (for profiling).
int main(int argc, char** argv) {
  const auto path = bench::ensure_read_graph();
  auto db = check(Database::open(path.string(), Config{}), "open");
  // The floor reads through a connection of its own, opened without SQLite's connection mutex, so
  // it must not be used by two threads at once.
  auto floor_conn =
      check(sqlite::Connection::open(path.string(), sqlite::kOpenReadWrite | sqlite::kOpenNoMutex),
            "open floor");
  // A negative cache_size is in KiB, here 32,000 KiB; the mmap size is 256 MiB.
  check(floor_conn.execute_batch("PRAGMA cache_size=-32000; PRAGMA mmap_size=268435456;"),
        "pragmas");
  Floor floor(floor_conn);

  // The loops index these lists directly by query number, so their length must be at least the
  // largest count passed to compare.
  const std::vector<std::int64_t> ids = person_ids(20'000, 11);
  const std::vector<std::int64_t> others = person_ids(20'000, 12);
  cypher::Params params;
  auto by_id = [&](const char* text) {
    // `text` is captured by value because it is a parameter of by_id and is gone when the returned
    // function runs. Everything else is captured by reference and lives in main.
    return [&, text](std::size_t i) {
      params["id"] = Value(ids[i]);
      return query_count(*db, text, params, "c");
    };
  };

  if (argc > 1) {
    const std::string_view what = argv[1];
    const char* text =
        what == "1hop"    ? "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) RETURN count(f) AS c"
        : what == "2hops" ? "MATCH (p:Person {id: $id})-[:FOLLOWS]->()-[:FOLLOWS]->(f) "
                            "RETURN count(f) AS c"
        : what == "var"   ? "MATCH (p:Person {id: $id})-[:FOLLOWS*1..3]->(f) RETURN count(f) AS c"
                          : "MATCH (p:Person) RETURN count(p) AS c";
    // The rounds shrink as the work per query grows: counting all persons runs 20 times, the
    // variable-length walk 1,000 times.
    const std::size_t n = what == "count" ? 20 : what == "var" ? 1'000 : 20'000;
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += by_id(text)(i);
    // Makes the exit status depend on the sum, so that the results are used.
    return sum == 42;
  }
  compare("1 hop, count", 20'000, floor,
          by_id("MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) RETURN count(f) AS c"),
          [&](std::size_t i) { return floor.one_hop(ids[i]); });
  compare("  by hand, reading what it binds", 20'000, floor,
          by_id("MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) RETURN count(f) AS c"),
          [&](std::size_t i) { return floor.one_hop_reading_what_it_binds(ids[i]); });
  compare("2 hops, count", 2'000, floor,
          by_id("MATCH (p:Person {id: $id})-[:FOLLOWS]->()-[:FOLLOWS]->(f) RETURN count(f) AS c"),
          [&](std::size_t i) { return floor.two_hops(ids[i]); });
  std::int64_t work = 0;
  compare("*1..3 from one start, count", 200, floor,
          by_id("MATCH (p:Person {id: $id})-[:FOLLOWS*1..3]->(f) RETURN count(f) AS c"),
          [&](std::size_t i) { return floor.paths_1_to_3(ids[i], work); });
  // compare runs the walk twice, once to warm up and once measured, so 200 starts add to `work`
  // 400 times.
  std::printf("  work units per start (edges examined)   %10.0f of 10,000,000\n",
              static_cast<double>(work) / 400.0);
  compare("  by hand, reading what it binds", 200, floor,
          by_id("MATCH (p:Person {id: $id})-[:FOLLOWS*1..3]->(f) RETURN count(f) AS c"),
          [&](std::size_t i) {
            std::int64_t ignored = 0;
            return floor.paths_1_to_3(ids[i], ignored, true);
          });
  // When there is no path, the query's null length becomes -1, the value that shortest() returns,
  // so both checksums treat it alike.
  compare(
      "shortestPath *..6, length", 20, floor,
      [&](std::size_t i) {
        params["a"] = Value(ids[i]);
        params["b"] = Value(others[i]);
        return query_count(*db,
                           "MATCH (a:Person {id: $a}), (b:Person {id: $b}), "
                           "p = shortestPath((a)-[:FOLLOWS*..6]->(b)) "
                           "RETURN coalesce(length(p), -1) AS c",
                           params, "c");
      },
      [&](std::size_t i) { return floor.shortest(ids[i], others[i]); });

  const cypher::Params none;
  compare(
      "all persons: count(p)", 3, floor,
      [&](std::size_t) {
        return query_count(*db, "MATCH (p:Person) RETURN count(p) AS c", none, "c");
      },
      [&](std::size_t) {
        std::int64_t count = 0;
        floor.each_person([&](const NodeRecord&) { ++count; });
        return count;
      });
  compare(
      "all persons: p.age, count(*)", 3, floor,
      [&](std::size_t) {
        auto guard = check(db->read_tx(), "read_tx");
        auto rows = check(guard.query("MATCH (p:Person) RETURN p.age, count(*) AS c", &none), "q");
        check(guard.commit(), "commit");
        std::int64_t sum = 0;
        // Each group adds its count times 1000, plus 1, so the sum reflects the number of groups
        // as well as the total: groups of 3 and 2 give 5002, while one group of 5 gives 5001.
        for (const cypher::Row& row : rows) sum += row.get("c")->as<std::int64_t>() * 1000 + 1;
        return sum;
      },
      [&](std::size_t) {
        std::unordered_map<std::int64_t, std::int64_t> counts;
        floor.each_person(
            [&](const NodeRecord& r) { ++counts[r.properties.get("age")->as<std::int64_t>()]; });
        std::int64_t sum = 0;
        // The map's order is arbitrary, which does not matter to a sum.
        for (const auto& [age, count] : counts) sum += count * 1000 + 1;
        return sum;
      });

  const char* all_follows = "MATCH (:Person)-[:FOLLOWS]->() RETURN count(*) AS c";
  one_query(*db, "every FOLLOWS, default limits", all_follows);
  Config unlimited;
  unlimited.max_rows = 0;
  // The limit is part of the configuration given at open, so the first handle is closed and the
  // file opened again.
  db.reset();
  auto open = check(Database::open(path.string(), unlimited), "open unlimited");
  one_query(*open, "every FOLLOWS, max_rows 0", all_follows);
  return 0;
}
