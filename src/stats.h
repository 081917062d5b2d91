// Per-label and per-edge-type counters in the metadata table: "stats:label_count:{label}" and
// "stats:edge_type_count:{type}", each an 8-byte big-endian count; a zero count is no row.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"
#include "storage/sqlite.h"

namespace tessaryn {

inline constexpr std::string_view kLabelCountPrefix = "stats:label_count:";
inline constexpr std::string_view kEdgeTypeCountPrefix = "stats:edge_type_count:";

// The getters fold every read problem except a failure to prepare into a count of 0.
Result<std::uint64_t> get_label_count(sqlite::Connection& conn, std::string_view label);
Result<void> set_label_count(sqlite::Connection& conn, std::string_view label, std::uint64_t count);
Result<void> increment_label_count(sqlite::Connection& conn, std::string_view label);
// Deletes the counter when the count would drop to 0 (or already is 0).
Result<void> decrement_label_count(sqlite::Connection& conn, std::string_view label);

// A label's count beside the next node id (no fewer than the nodes stored), read together: the
// share of the nodes the label holds, for a reader choosing how to scan it. Each value a read
// problem spoils is 0.
struct LabelShare {
  std::uint64_t count = 0;
  std::uint64_t next_node_id = 0;
};
Result<LabelShare> get_label_share(sqlite::Connection& conn, std::string_view label);

Result<std::uint64_t> get_edge_type_count(sqlite::Connection& conn, std::string_view edge_type);
Result<void> set_edge_type_count(sqlite::Connection& conn, std::string_view edge_type,
                                 std::uint64_t count);
Result<void> increment_edge_type_count(sqlite::Connection& conn, std::string_view edge_type);
// Lowers the count by `n`; deletes the counter when n reaches or passes it.
Result<void> decrease_edge_type_count(sqlite::Connection& conn, std::string_view edge_type,
                                      std::uint64_t n);

// (name, count) of every counter whose key matches `prefix` (SQL LIKE "{prefix}%"), in key
// order; the name is the key without the prefix. Values not 8 bytes long are left out.
Result<std::vector<std::pair<std::string, std::uint64_t>>> list_counts_with_prefix(
    sqlite::Connection& conn, std::string_view prefix);

}  // namespace tessaryn
