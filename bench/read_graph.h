// The read benchmarks' graph: 100,000 Person {id, name, age} with an index on Person(id) and
// 1,000,000 FOLLOWS between distinct pairs of distinct persons, written once through the storage
// layer into a file beside the benchmark executables and reused by every later run.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench_util.h"
#include "schema.h"
#include "stats.h"
#include "storage/edge.h"
#include "storage/index.h"
#include "storage/node.h"
#include "storage/sqlite.h"

namespace tessaryn::bench {

inline constexpr std::uint64_t kPersons = 100'000;
inline constexpr std::uint64_t kFollows = 1'000'000;

// Person i (0-based) is node i + 1 of a fresh file.
inline NodeId person_node(std::uint64_t i) { return NodeId(i + 1); }
inline std::string person_name(std::uint64_t i) { return "person" + std::to_string(i); }
inline std::int64_t person_age(std::uint64_t i) { return static_cast<std::int64_t>(18 + i % 60); }

// A fixed stream of numbers, so that every build writes the same graph.
struct SplitMix64 {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
};

// "read_graph.db" in the directory of the running executable (build/bench).
inline std::filesystem::path read_graph_path() {
  return std::filesystem::canonical("/proc/self/exe").parent_path() / "read_graph.db";
}

inline void write_read_graph(const std::filesystem::path& path) {
  auto conn =
      check(sqlite::Connection::open(
                path.string(), sqlite::kOpenReadWrite | sqlite::kOpenCreate | sqlite::kOpenNoMutex),
            "open");
  check(conn.execute_batch("PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;"
                           "PRAGMA cache_size=-262144;"),
        "pragmas");
  check(ensure_schema(conn), "ensure_schema");
  check(conn.execute_batch("BEGIN IMMEDIATE"), "begin");
  const std::vector<std::string> labels{"Person"};
  for (std::uint64_t i = 0; i < kPersons; ++i) {
    PropertyMap props{{"id", Value(static_cast<std::int64_t>(i))},
                      {"name", Value(person_name(i))},
                      {"age", Value(person_age(i))}};
    const NodeId id = check(create_node(conn, labels, props), "create_node");
    if (id != person_node(i)) {
      std::fprintf(stderr, "unexpected node id %llu\n", static_cast<unsigned long long>(id.value));
      std::exit(1);
    }
  }
  const std::vector<std::string> by_id{"id"};
  check(create_property_index(conn, "Person", by_id), "create index");
  SplitMix64 rng{42};
  std::unordered_set<std::uint64_t> pairs;
  pairs.reserve(kFollows);
  const PropertyMap none;
  while (pairs.size() < kFollows) {
    const std::uint64_t src = rng.next() % kPersons;
    const std::uint64_t dst = rng.next() % kPersons;
    if (src == dst || !pairs.insert(src * kPersons + dst).second) continue;
    check(create_edge(conn, person_node(src), person_node(dst), "FOLLOWS", none), "create_edge");
  }
  check(conn.execute_batch("COMMIT"), "commit");
  check(conn.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
}

// The graph's file, written first when it is missing or incomplete.
inline std::filesystem::path ensure_read_graph() {
  const std::filesystem::path path = read_graph_path();
  if (std::filesystem::exists(path)) {
    auto conn = check(sqlite::Connection::open(path.string(), sqlite::kOpenReadWrite), "open");
    const auto persons = check(get_label_count(conn, "Person"), "count");
    const auto follows = check(get_edge_type_count(conn, "FOLLOWS"), "count");
    if (persons == kPersons && follows == kFollows) return path;
  }
  std::printf("writing the read benchmarks' graph to %s (once)\n", path.string().c_str());
  const std::filesystem::path partial = path.string() + ".partial";
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::remove(path.string() + suffix);
    std::filesystem::remove(partial.string() + suffix);
  }
  const auto t0 = Clock::now();
  write_read_graph(partial);
  std::filesystem::rename(partial, path);
  std::printf("written in %.1f s\n", std::chrono::duration<double>(Clock::now() - t0).count());
  return path;
}

}  // namespace tessaryn::bench
