// MATCH ... MERGE of a node per input row, through `Database` beside its floor on the same file:
// 10,000 input rows, each finding its one node through a single-property index, against labels
// of 10,000 and of 100,000 nodes (the cost per row should not grow with the label); and 100 input
// rows against a label of 10,000 nodes without an index, whose nodes are read once into a table
// of their values. The floors do by hand-written SQL what each statement must: scan the input
// label, then per row one index range read and one node read, or one read and decoding of every
// node of the unindexed label and a hash lookup per row.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench_util.h"
#include "cypher/executor/node_upkeep.h"
#include "db.h"
#include "encoding/value_codec.h"
#include "storage/index.h"
#include "storage/kv.h"

using namespace tessaryn;
using bench::check;
using bench::Clock;

namespace {

constexpr int kInputRows = 10'000;
constexpr int kScanInputRows = 100;
constexpr int kRuns = 3;

std::filesystem::path scratch_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tessaryn-bench-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) std::exit(1);
  return tmpl;
}

// The best of `kRuns` runs of the statement, each in a write transaction rolled back after it
// (a MERGE that matches writes nothing; the rollback keeps every run alike), in µs per input row.
double statement_us_per_row(Database& db, const char* text, int rows) {
  double best = 1e300;
  for (int run = 0; run < kRuns; ++run) {
    check(db.begin_write(), "begin");
    const auto t0 = Clock::now();
    check(db.run_query(text, nullptr), text);
    const auto elapsed = Clock::now() - t0;
    check(db.rollback(), "rollback");
    best = std::min(best, std::chrono::duration<double, std::micro>(elapsed).count() / rows);
  }
  return best;
}

// The floor of `MATCH (x:X) MERGE (n:{label} {k: x.{key}})` when every row matches through the
// index on ({label}, k): the input label read and decoded, then per row the index entries of the
// value and the matched node's record read and decoded.
double floor_us_per_row(sqlite::Connection& conn, const std::string& label, const char* key) {
  const std::string range = "SELECT key FROM " + quote_identifier("node_idx$" + label + "$k") +
                            " WHERE key >= ?1 AND key < ?2";
  double best = 1e300;
  for (int run = 0; run < kRuns; ++run) {
    std::uint64_t found = 0;
    const auto t0 = Clock::now();
    auto scan =
        check(conn.prepare_cached("SELECT value FROM nodes WHERE label = ?1 ORDER BY key"), "scan");
    check(scan->bind_text(1, "X"), "bind");
    std::vector<Value> values;
    while (check(scan->step(), "step")) {
      NodeRecord record = check(decode_node_record(check(scan->column_blob(0), "blob")), "decode");
      values.push_back(*record.properties.get(key));
    }
    for (const Value& value : values) {
      Bytes prefix = check(value_to_bytes(value), "encode");
      // The smallest key above every key that begins with the prefix (an encoded value is
      // never all 0xFF bytes).
      Bytes bound = prefix;
      while (bound.back() == 0xFF) bound.pop_back();
      ++bound.back();
      auto lookup = check(conn.prepare_cached(range), "range");
      check(lookup->bind_blob(1, prefix), "bind");
      check(lookup->bind_blob(2, bound), "bind");
      while (check(lookup->step(), "step")) {
        ByteView entry = check(lookup->column_blob(0), "blob");
        auto read = check(conn.prepare_cached("SELECT value FROM nodes WHERE key = ?1"), "read");
        check(read->bind_blob(1, u64_to_be(be_to_u64(entry.last(8)))), "bind");
        if (check(read->step(), "step")) {
          check(decode_node_record(check(read->column_blob(0), "blob")), "decode");
          ++found;
        }
      }
    }
    const auto elapsed = Clock::now() - t0;
    if (found != values.size()) {
      std::fprintf(stderr, "floor found %llu of %zu\n", static_cast<unsigned long long>(found),
                   values.size());
      std::exit(1);
    }
    best = std::min(best, std::chrono::duration<double, std::micro>(elapsed).count() /
                              static_cast<double>(values.size()));
  }
  return best;
}

// The floor of `MATCH (y:Y) MERGE (n:U {k: y.k})` without an index: the input label read and
// decoded, every node of U read and decoded once into a hash set of its integer k, then one
// lookup per row.
double scan_floor_us_per_row(sqlite::Connection& conn) {
  const char* const by_label = "SELECT value FROM nodes WHERE label = ?1 ORDER BY key";
  double best = 1e300;
  for (int run = 0; run < kRuns; ++run) {
    std::uint64_t found = 0;
    const auto t0 = Clock::now();
    std::vector<Value> values;
    {
      auto scan = check(conn.prepare_cached(by_label), "scan");
      check(scan->bind_text(1, "Y"), "bind");
      while (check(scan->step(), "step")) {
        NodeRecord record =
            check(decode_node_record(check(scan->column_blob(0), "blob")), "decode");
        values.push_back(*record.properties.get("k"));
      }
    }
    std::unordered_set<std::int64_t> keys;
    {
      auto scan = check(conn.prepare_cached(by_label), "scan");
      check(scan->bind_text(1, "U"), "bind");
      while (check(scan->step(), "step")) {
        NodeRecord record =
            check(decode_node_record(check(scan->column_blob(0), "blob")), "decode");
        const Value* k = record.properties.get("k");
        if (k != nullptr && k->is<std::int64_t>()) keys.insert(k->as<std::int64_t>());
      }
    }
    for (const Value& value : values) {
      if (value.is<std::int64_t>() && keys.contains(value.as<std::int64_t>())) ++found;
    }
    const auto elapsed = Clock::now() - t0;
    if (found != values.size()) {
      std::fprintf(stderr, "scan floor found %llu of %zu\n", static_cast<unsigned long long>(found),
                   values.size());
      std::exit(1);
    }
    best = std::min(best, std::chrono::duration<double, std::micro>(elapsed).count() /
                              static_cast<double>(values.size()));
  }
  return best;
}

}  // namespace

int main() {
  const std::filesystem::path dir = scratch_dir();
  {
    auto db = check(Database::open((dir / "merge.db").string(), Config{}), "open");
    sqlite::Connection& conn = db->connection();

    // S: 10,000 nodes and L: 100,000 nodes, each with an index on k; U: 10,000 nodes without
    // one. X: the 10,000 input rows, whose s and l name one S and one L node each; Y: 100 input
    // rows naming U nodes.
    check(db->begin_write(), "begin");
    check(db->create_index("S", "k"), "index");
    check(db->create_index("L", "k"), "index");
    {
      cypher::NodeUpkeep upkeep(conn);
      auto make = [&](const char* label, int count, auto&& props) {
        for (int i = 0; i < count; ++i) {
          check(upkeep.create_node({label}, props(i)), "create_node");
        }
      };
      make("S", 10'000, [](int i) { return PropertyMap{{"k", Value(i)}}; });
      make("L", 100'000, [](int i) { return PropertyMap{{"k", Value(i)}}; });
      make("U", 10'000, [](int i) { return PropertyMap{{"k", Value(i)}}; });
      make("X", kInputRows, [](int i) {
        return PropertyMap{{"l", Value((i * 7919) % 100'000)}, {"s", Value((i * 7) % 10'000)}};
      });
      make("Y", kScanInputRows, [](int i) { return PropertyMap{{"k", Value(i * 97)}}; });
    }
    check(db->commit(), "commit");

    const double small = statement_us_per_row(*db, "MATCH (x:X) MERGE (n:S {k: x.s})", kInputRows);
    const double large = statement_us_per_row(*db, "MATCH (x:X) MERGE (n:L {k: x.l})", kInputRows);
    const double scanned =
        statement_us_per_row(*db, "MATCH (y:Y) MERGE (n:U {k: y.k})", kScanInputRows);
    check(db->begin_write(), "begin");
    const double small_floor = floor_us_per_row(conn, "S", "s");
    const double large_floor = floor_us_per_row(conn, "L", "l");
    const double scan_floor = scan_floor_us_per_row(conn);
    check(db->rollback(), "rollback");

    std::printf("MATCH (x:X) MERGE (n:{label} {k: x.k}), each row matching one node, best of %d\n",
                kRuns);
    std::printf("%-44s %8.2f us/row   floor %6.2f us/row   ratio %5.2f\n",
                "index, label of 10,000 nodes, 10,000 rows", small, small_floor,
                small / small_floor);
    std::printf("%-44s %8.2f us/row   floor %6.2f us/row   ratio %5.2f\n",
                "index, label of 100,000 nodes, 10,000 rows", large, large_floor,
                large / large_floor);
    std::printf("%-44s %8.2f us/row   floor %6.2f us/row   ratio %5.2f\n",
                "no index, label of 10,000 nodes, 100 rows", scanned, scan_floor,
                scanned / scan_floor);
    std::printf("100,000 / 10,000 nodes with the index: %.2f\n", large / small);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
