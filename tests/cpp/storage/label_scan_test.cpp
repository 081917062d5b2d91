// Label scans: the same nodes, parts and part boundaries whether a scan walks the table or the
// label index, and work that follows the label's nodes, not the table's rows.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <random>

#include "encoding/value_codec.h"
#include "stats.h"
#include "storage/graph_db.h"
#include "storage/node.h"

namespace tessaryn {
namespace {

using testing::be8;

// The rows a part reads, as the statement the scans used before the label index served them.
constexpr const char* kWalk =
    "SELECT key, value FROM nodes WHERE (label = ?1 OR instr(':' || label || ':', ':' || ?1 || "
    "':') > 0) AND key >= ?2 ORDER BY key LIMIT ?3";

struct Ids {
  std::vector<std::uint64_t> ids;
  std::uint64_t next = 0;
  bool done = false;
  bool operator==(const Ids&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Ids& part) {
  out << "{";
  for (std::uint64_t id : part.ids) out << id << " ";
  return out << "} next " << part.next << (part.done ? " done" : "");
}

Ids ids_of(const NodeScanPart& part) {
  Ids out{{}, part.next.value, part.done};
  for (const Node& node : part.nodes) out.ids.push_back(node.id.value);
  return out;
}

// The parameter: whether every label looks rare (the id counter far above the nodes), so that
// the scans take the label index wherever the strings allow; else the small graphs make every
// label common and the table is walked.
class LabelScanTest : public testing::GraphDbTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    GraphDbTest::SetUp();
    if (GetParam()) testing::set_metadata(conn(), "next_node_id", be8(1u << 20));
  }

  NodeId create(std::vector<std::string> labels) {
    auto id = create_node(conn(), labels, {});
    EXPECT_TRUE(id) << id.error().to_string();
    return id ? *id : NodeId();
  }
  void set_label_column(NodeId id, std::string_view text) {
    auto stmt = conn().prepare("UPDATE nodes SET label = ?2 WHERE key = ?1");
    ASSERT_TRUE(stmt->bind_blob(1, u64_to_be(id.value)));
    ASSERT_TRUE(stmt->bind_text(2, text));
    ASSERT_TRUE(stmt->execute());
  }

  // The part the old statement reads, its nodes those whose record lists the label.
  Ids walked(std::string_view label, std::uint64_t from, std::size_t count) {
    auto stmt = conn().prepare(kWalk);
    EXPECT_TRUE(stmt->bind_text(1, label));
    EXPECT_TRUE(stmt->bind_blob(2, u64_to_be(from)));
    EXPECT_TRUE(stmt->bind_int64(3, static_cast<std::int64_t>(count)));
    Ids part;
    std::size_t rows = 0;
    while (*stmt->step()) {
      ++rows;
      const std::uint64_t id = be_to_u64(*stmt->column_blob(0));
      part.next = id + 1;
      const NodeRecord record = *decode_node_record(*stmt->column_blob(1));
      if (std::find(record.labels.begin(), record.labels.end(), label) != record.labels.end()) {
        part.ids.push_back(id);
      }
    }
    part.done = rows < count;
    return part;
  }

  // Every part of the scan of `label` in parts of `count`, both ways, against the old
  // statement's parts; the whole scan against their nodes. Returns the nodes.
  std::vector<std::uint64_t> check_scan(std::string_view label, std::size_t count) {
    SCOPED_TRACE(::testing::Message() << "label " << label << ", parts of " << count);
    std::vector<std::uint64_t> all;
    NodeScanPart part;
    for (int guard = 0; !part.done && guard < 10'000; ++guard) {
      const Ids expected = walked(label, part.next.value, count);
      auto keys = scan_nodes_from_keys(conn(), label, part.next, count, {});
      EXPECT_TRUE(keys) << keys.error().to_string();
      if (!keys) break;
      EXPECT_EQ(ids_of(*keys), expected) << "from " << part.next.value;
      auto whole = scan_nodes_from(conn(), label, part.next, count);
      EXPECT_TRUE(whole) << whole.error().to_string();
      if (!whole) break;
      EXPECT_EQ(ids_of(*whole), expected) << "from " << part.next.value;
      for (const Node& node : whole->nodes) {
        EXPECT_NE(std::find(node.labels.begin(), node.labels.end(), label), node.labels.end());
      }
      all.insert(all.end(), expected.ids.begin(), expected.ids.end());
      part = std::move(*whole);
    }
    auto nodes = scan_nodes(conn(), label);
    EXPECT_TRUE(nodes) << nodes.error().to_string();
    std::vector<std::uint64_t> scanned;
    if (nodes) {
      for (const Node& node : *nodes) scanned.push_back(node.id.value);
    }
    EXPECT_EQ(scanned, all);
    return all;
  }
};

INSTANTIATE_TEST_SUITE_P(Both, LabelScanTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "rare" : "common"; });

// Labels stored first, in the middle and last in the joined column, and labels that are prefixes,
// suffixes and substrings of others; several strings listing one label are merged by key.
TEST_P(LabelScanTest, FindsExactMembersWhereverTheyStand) {
  const std::vector<std::vector<std::string>> made{
      {"A"},        {"AB"},     {"BA"},      {"A", "B"}, {"A", "B", "C"}, {},
      {"AB", "BA"}, {"C"},      {"B", "C"},  {"Ab"},     {"a"},           {"A"},
      {"ABA"},      {"B", "A"}, {"C", "CA"}, {"AC", "C"}};
  std::vector<NodeId> ids;
  for (const auto& labels : made) ids.push_back(create(labels));
  for (const char* label : {"A", "B", "C", "AB", "BA", "CA", "a", "Ab", "ABA", "AC", "D"}) {
    std::vector<std::uint64_t> expected;
    for (std::size_t i = 0; i < made.size(); ++i) {
      if (std::find(made[i].begin(), made[i].end(), label) != made[i].end()) {
        expected.push_back(ids[i].value);
      }
    }
    for (std::size_t count : {1u, 2u, 3u, 1024u}) {
      EXPECT_EQ(check_scan(label, count), expected) << label << " in parts of " << count;
    }
  }
}

// The label column is derived data and the record decides, part by part as before: a row whose
// column lists the label and whose record does not is read and passed over.
TEST_P(LabelScanTest, RecordDecidesOverTheLabelColumn) {
  const NodeId kept = create({"A"});
  const NodeId claimed = create({"B"});  // its column says A:B
  const NodeId hidden = create({"A"});   // its column says C
  const NodeId last = create({"A", "B"});
  set_label_column(claimed, "A:B");
  set_label_column(hidden, "C");
  for (std::size_t count : {1u, 2u, 1024u}) {
    EXPECT_EQ(check_scan("A", count), (std::vector<std::uint64_t>{kept.value, last.value}));
    EXPECT_EQ(check_scan("B", count), (std::vector<std::uint64_t>{claimed.value, last.value}));
    EXPECT_EQ(check_scan("C", count), (std::vector<std::uint64_t>{}));
  }
}

// More distinct strings than the scan looks through, and more strings listing the label than
// one statement merges: the scans still find every node.
TEST_P(LabelScanTest, ManyDistinctStrings) {
  std::vector<std::uint64_t> with_z;
  std::vector<std::uint64_t> with_m;
  for (int i = 0; i < 80; ++i) {
    std::vector<std::string> labels{fmt::format("L{}", i)};
    if (i % 3 == 0) labels.push_back("Z");
    if (i < 12) labels.push_back("M");
    const NodeId id = create(labels);
    if (i % 3 == 0) with_z.push_back(id.value);
    if (i < 12) with_m.push_back(id.value);
  }
  EXPECT_EQ(check_scan("Z", 5), with_z);
  EXPECT_EQ(check_scan("L7", 5), std::vector<std::uint64_t>{with_m[7]});
  // Delete all but 12 strings, so that the enumeration reaches them all.
  exec("DELETE FROM nodes WHERE label NOT LIKE '%M%'");
  EXPECT_EQ(check_scan("M", 5), with_m);
  EXPECT_EQ(check_scan("L7", 5), std::vector<std::uint64_t>{with_m[7]});
}

// Inside a write transaction the scan sees the transaction's own writes, and after a rollback
// what is stored.
TEST_P(LabelScanTest, SeesItsOwnTransactionsWrites) {
  const NodeId a = create({"A"});
  const NodeId b = create({"B"});
  exec("BEGIN");
  const NodeId ab = create({"A", "B"});
  ASSERT_TRUE(add_node_labels(conn(), b, "A"));
  EXPECT_EQ(check_scan("A", 2), (std::vector<std::uint64_t>{a.value, b.value, ab.value}));
  ASSERT_TRUE(delete_node(conn(), a));
  EXPECT_EQ(check_scan("A", 2), (std::vector<std::uint64_t>{b.value, ab.value}));
  EXPECT_EQ(check_scan("B", 2), (std::vector<std::uint64_t>{b.value, ab.value}));
  exec("ROLLBACK");
  EXPECT_EQ(check_scan("A", 2), (std::vector<std::uint64_t>{a.value}));
  EXPECT_EQ(check_scan("B", 2), (std::vector<std::uint64_t>{b.value}));
}

// Generated label mixes, some columns rewritten to disagree with their records and some rows
// deleted: every label's parts match the old statement's.
TEST_P(LabelScanTest, MatchesTheTableWalkOnGeneratedGraphs) {
  const std::vector<std::string> names{"A", "B", "AB", "BA", "C", "Ab", "CAB"};
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    exec("DELETE FROM nodes");
    std::mt19937 rng(seed);
    std::vector<NodeId> ids;
    const int nodes = 40 + static_cast<int>(rng() % 80);
    for (int i = 0; i < nodes; ++i) {
      std::vector<std::string> labels;
      for (const std::string& name : names) {
        if (rng() % 4 == 0) labels.push_back(name);
      }
      ids.push_back(create(labels));
    }
    for (const NodeId id : ids) {
      switch (rng() % 12) {
        case 0:
          set_label_column(id, names[rng() % names.size()]);
          break;
        case 1:
          set_label_column(id, "A:CAB");
          break;
        case 2:
          ASSERT_TRUE(delete_node(conn(), id));
          break;
        default:
          break;
      }
    }
    for (const std::string& name : names) {
      for (std::size_t count : {1u, 7u, 1024u}) check_scan(name, count);
    }
  }
}

int count_steps(void* steps) {
  ++*static_cast<std::int64_t*>(steps);
  return 0;
}

// A rare label among many nodes is read through its own entries: far fewer SQLite steps than the
// table has rows, where walking the table takes several per row.
TEST(LabelScanWork, FollowsTheLabelNotTheTable) {
  testing::TempDir dir;
  sqlite::Connection conn = testing::open_file(dir.file("graph.db"));
  ASSERT_TRUE(ensure_schema(conn));
  ASSERT_TRUE(conn.execute_batch("BEGIN"));
  for (int i = 0; i < 3000; ++i) {
    ASSERT_TRUE(create_node(conn, {i % 1000 == 500 ? "Rare" : "Common"}, {}));
  }
  ASSERT_TRUE(conn.execute_batch("COMMIT"));
  std::int64_t steps = 0;
  sqlite3_progress_handler(conn.raw(), 1, count_steps, &steps);
  auto part = scan_nodes_from(conn, "Rare", NodeId(0), 1024);
  sqlite3_progress_handler(conn.raw(), 0, nullptr, nullptr);
  ASSERT_TRUE(part) << part.error().to_string();
  EXPECT_EQ(part->nodes.size(), 3u);
  EXPECT_TRUE(part->done);
  EXPECT_LT(steps, 1000);
}

}  // namespace
}  // namespace tessaryn
