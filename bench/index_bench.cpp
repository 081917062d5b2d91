// Timed loops over property and full-text indexes: creation with backfill over 100k nodes,
// entry and row upkeep per node write, and lookups, in a temporary database file.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_util.h"
#include "storage/fts.h"
#include "storage/index.h"
#include "storage/node.h"
#include "storage/sqlite.h"

using namespace tessaryn;
using bench::check;
using bench::Clock;
using bench::report;

namespace {

// Also the number of operations by which the backfill and upkeep times are divided.
constexpr std::uint64_t kNodes = 100'000;
constexpr int kLookups = 20'000;

// Depends on `i` alone, so the properties of a stored node can be rebuilt later without reading
// it. Each name is shared by 20 of the 100,000 nodes, ages run from 0 to 89, and every bio is
// different.
PropertyMap person(std::uint64_t i) {
  return PropertyMap{{"name", Value("person " + std::to_string(i % 5000))},
                     {"age", Value(static_cast<std::int64_t>(i % 90))},
                     {"bio", Value("likes graphs and item " + std::to_string(i))}};
}

}  // namespace

int main() {
  bench::ScratchDb db(
      "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
      "PRAGMA cache_size=-32000;");
  sqlite::Connection& conn = db.conn();
  // One transaction spans the whole run and commits after the last report, so no timing includes a
  // commit.
  check(conn.execute_batch("BEGIN"), "begin");
  const std::vector<std::string> labels{"Person"};
  for (std::uint64_t i = 0; i < kNodes; ++i) check(create_node(conn, labels, person(i)), "node");

  const std::vector<std::string> name{"name"};
  const std::vector<std::string> name_age{"name", "age"};
  auto t0 = Clock::now();
  check(create_property_index(conn, "Person", name), "create index");
  report("backfill single-property index", kNodes, Clock::now() - t0);
  t0 = Clock::now();
  check(create_property_index(conn, "Person", name_age), "create composite");
  report("backfill composite index", kNodes, Clock::now() - t0);
  t0 = Clock::now();
  check(create_fts_index(conn, "Person", "bio", FulltextKind::TrigramCi), "create fts");
  report("backfill trigram full-text index", kNodes, Clock::now() - t0);

  // An age change: new entries in the composite index, no covered text changed.
  std::vector<PropertyMap> before(kNodes), after(kNodes);
  // Both versions are built before the clock starts, so only the upkeep is timed.
  for (std::uint64_t i = 0; i < kNodes; ++i) {
    before[i] = person(i);
    after[i] = before[i];
    // The new age always differs from the old one: 0 becomes 1 and 89 becomes 90.
    after[i].insert("age", Value(static_cast<std::int64_t>(i % 90 + 1)));
  }
  // Node ids are taken to start at 1 in creation order, so item i belongs to node i + 1. Only
  // index entries change here; the stored nodes keep their old age.
  t0 = Clock::now();
  for (std::uint64_t i = 0; i < kNodes; ++i)
    check(update_index_entries(conn, NodeId(i + 1), labels, &before[i], after[i]), "update");
  report("index entry upkeep", kNodes, Clock::now() - t0);
  t0 = Clock::now();
  for (std::uint64_t i = 0; i < kNodes; ++i)
    check(sync_fts_rows(conn, NodeId(i + 1), labels, &before[i], after[i]), "sync");
  report("full-text upkeep, text unchanged", kNodes, Clock::now() - t0);

  t0 = Clock::now();
  std::size_t found = 0;
  for (int i = 0; i < kLookups; ++i) {
    // Only the name is given, the first of the index's two properties, so a lookup covers all ages
    // under that name.
    std::vector<Value> key{Value("person " + std::to_string(i % 5000))};
    found += check(lookup_index_range(conn, "Person", name_age, key), "range").size();
  }
  report("composite prefix lookup", kLookups, Clock::now() - t0);
  t0 = Clock::now();
  for (int i = 0; i < kLookups / 10; ++i) {
    auto hits = check(fts_lookup(conn, "Person", "bio", "item " + std::to_string(i * 7)), "fts");
    // A lookup may come back without a hit list, which adds nothing to the total.
    found += hits ? hits->size() : 0;
  }
  report("trigram lookup", kLookups / 10, Clock::now() - t0);
  check(conn.execute_batch("COMMIT"), "commit");
  // Printing the total gives the lookups' results a use.
  std::printf("(%zu nodes found)\n", found);
  return 0;
}
