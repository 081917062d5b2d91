// The counters of a statement gathered in memory and written once at its end, against the same
// storage calls written at once: every read in between (ids, seqs, counts, listed counts) answers
// alike, and both files end holding the same bytes.
#include "storage/counter_changes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db.h"
#include "id.h"
#include "stats.h"
#include "storage/edge.h"
#include "storage/node.h"
#include "storage/table_dump.h"
#include "storage/temp_dir.h"

namespace tessaryn {
namespace {

using testing::dump_tables;
using testing::TempDir;

// The listed counts under `prefix` as one line.
std::string listed(sqlite::Connection& conn, std::string_view prefix) {
  const auto counts = list_counts_with_prefix(conn, prefix);
  EXPECT_TRUE(counts);
  std::string line;
  for (const auto& [name, count] : *counts) {
    line += name + "=" + std::to_string(count) + " ";
  }
  return line;
}

// A label's share as "count of next".
std::string share(sqlite::Connection& conn, std::string_view label) {
  const auto read = get_label_share(conn, label);
  EXPECT_TRUE(read);
  return std::to_string(read->count) + " of " + std::to_string(read->next_node_id);
}

TEST(CounterChangesTest, StorageCallsReadTheirOwnGatheredCounts) {
  TempDir dir;
  std::vector<std::vector<std::string>> reads;
  std::vector<std::vector<std::string>> dumps;
  for (const bool gather : {false, true}) {
    SCOPED_TRACE(gather ? "gathered" : "written at once");
    auto db = Database::open(dir.file(gather ? "gathered.db" : "direct.db"), Config{});
    ASSERT_TRUE(db);
    sqlite::Connection& conn = (*db)->connection();
    ASSERT_TRUE(conn.execute_batch("BEGIN IMMEDIATE"));
    // Counts stored before the statement: one it raises, one it deletes.
    const NodeId before = *create_node(conn, {"P", "Q"}, PropertyMap{});
    std::optional<GatheredCounters> gathered;
    if (gather) gathered.emplace(conn);
    std::vector<std::string> seen;
    auto note = [&](std::string text) { seen.push_back(std::move(text)); };

    // Labels met out of key order, so that a listed count joins among stored ones.
    std::vector<NodeId> n;
    n.push_back(*create_node(conn, {"Z", "B", "P"}, PropertyMap{}));
    const std::vector<PropertyMap> three(3);
    const NodeId first = *create_nodes(conn, "A", three);
    for (std::uint64_t i = 0; i < 3; ++i) n.push_back(NodeId(first.value + i));
    n.push_back(*create_node(conn, {"M"}, PropertyMap{}));
    for (const NodeId id : n) note("node " + std::to_string(id.value));
    note("A " + std::to_string(*get_label_count(conn, "A")));
    note("A share " + share(conn, "A"));
    note("labels " + listed(conn, kLabelCountPrefix));

    note("seq " + std::to_string(*create_edge(conn, n[0], n[1], "R", PropertyMap{})));
    const std::vector<NewEdge> batch{{n[1], n[2], {}}, {n[2], n[3], {}}};
    note("seq " + std::to_string(*create_edges(conn, "S", batch)));
    note("seq " + std::to_string(*create_edge(conn, n[3], n[0], "R", PropertyMap{})));
    note("types " + listed(conn, kEdgeTypeCountPrefix));

    // Counts brought to zero leave the list; a deleted count is read as 0.
    ASSERT_TRUE(delete_edges_between(conn, n[1], n[2], "S"));
    ASSERT_TRUE(delete_node(conn, n[0]));
    ASSERT_TRUE(delete_node(conn, before));
    note("B " + std::to_string(*get_label_count(conn, "B")));
    note("B share " + share(conn, "B") + ", P share " + share(conn, "P"));
    note("R " + std::to_string(*get_edge_type_count(conn, "R")));
    note("labels " + listed(conn, kLabelCountPrefix));
    note("types " + listed(conn, kEdgeTypeCountPrefix));
    note("node " + std::to_string(create_node(conn, {"B"}, PropertyMap{})->value));
    note("seq " + std::to_string(*allocate_edge_seqs(conn, 5)));
    note("seq " + std::to_string(*allocate_edge_seq(conn)));

    if (gathered) {
      ASSERT_TRUE(gathered->finish());
    }
    ASSERT_TRUE(conn.execute_batch("COMMIT"));
    reads.push_back(std::move(seen));
    dumps.push_back(dump_tables(conn));
  }
  EXPECT_EQ(reads[0], reads[1]);
  EXPECT_EQ(dumps[0], dumps[1]);
}

}  // namespace
}  // namespace tessaryn
