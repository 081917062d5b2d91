// Node id / edge sequence allocation and the label and edge-type counters.
#include <gtest/gtest.h>

#include "id.h"
#include "stats.h"
#include "storage/graph_db.h"

namespace tessaryn {
namespace {

using testing::be8;
using testing::metadata_value;
using testing::set_metadata;

// Every bit set, 2^64 - 1. As a stored counter it means nothing is left to hand out, so the
// largest id ever given is one less.
constexpr std::uint64_t kMax = ~std::uint64_t{0};

class CountersTest : public testing::GraphDbTest {};

// Each row holds the next value to hand out, not the last one given: after ids 1 and 2 the row
// reads 3, and after seqs 0 and 1 it reads 2.
TEST_F(CountersTest, AllocatesIdsAndSequences) {
  EXPECT_EQ(*allocate_node_id(conn()), NodeId(1));
  EXPECT_EQ(*allocate_node_id(conn()), NodeId(2));
  EXPECT_EQ(*allocate_edge_seq(conn()), 0u);
  EXPECT_EQ(*allocate_edge_seq(conn()), 1u);
  EXPECT_EQ(metadata_value(conn(), "next_node_id"), be8(3));
  EXPECT_EQ(metadata_value(conn(), "next_edge_seq"), be8(2));

  // A missing sequence row starts again at 0; a missing node-id row is an error.
  exec("DELETE FROM metadata WHERE key IN ('next_edge_seq', 'next_node_id')");
  EXPECT_EQ(*allocate_edge_seq(conn()), 0u);
  EXPECT_EQ(metadata_value(conn(), "next_edge_seq"), be8(1));
  auto missing = allocate_node_id(conn());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "storage error: Query returned no rows");

  // With relationships stored, a missing sequence row starts past the largest stored seq (7,
  // stored before a seq of 2 in key order), as an open seeds it.
  exec(
      "INSERT INTO edge_props VALUES "
      "(x'0000000000000001000000000000000254000000000000000007', x'80'), "
      "(x'0000000000000002000000000000000154000000000000000002', x'80')");
  exec("DELETE FROM metadata WHERE key = 'next_edge_seq'");
  // The larger of 7 and 2, plus 1, is handed out and 9 is stored. Going by the last key in order
  // would give 2 + 1 = 3 instead.
  EXPECT_EQ(*allocate_edge_seq(conn()), 8u);
  EXPECT_EQ(metadata_value(conn(), "next_edge_seq"), be8(9));
}

TEST_F(CountersTest, DamagedAndExhaustedCounters) {
  set_metadata(conn(), "next_node_id", Bytes(7, 0));
  EXPECT_EQ(allocate_node_id(conn()).error().to_string(),
            "serialization error (): corrupt node ID bytes");
  set_metadata(conn(), "next_edge_seq", Bytes(3, 0));
  EXPECT_EQ(allocate_edge_seq(conn()).error().to_string(),
            "serialization error (): corrupt edge seq bytes");

  // Nine bytes: the first eight count, and the counter is rewritten as eight.
  Bytes nine = be8(41);
  nine.push_back(0xAA);
  set_metadata(conn(), "next_node_id", nine);
  EXPECT_EQ(*allocate_node_id(conn()), NodeId(41));
  EXPECT_EQ(metadata_value(conn(), "next_node_id"), be8(42));

  // At the maximum there is no successor to store, since adding 1 would wrap to 0 and numbers
  // would repeat. The allocation is refused and the row stays as it was.
  set_metadata(conn(), "next_node_id", be8(kMax));
  set_metadata(conn(), "next_edge_seq", be8(kMax));
  EXPECT_EQ(allocate_node_id(conn()).error().to_string(),
            "transaction error: node ID space exhausted");
  EXPECT_EQ(allocate_edge_seq(conn()).error().to_string(),
            "transaction error: edge sequence space exhausted");
  EXPECT_EQ(metadata_value(conn(), "next_node_id"), be8(kMax));

  // The last id that can be given: kMax - 1 goes out and the row moves to kMax, from which the
  // next call would fail.
  set_metadata(conn(), "next_node_id", be8(kMax - 1));
  EXPECT_EQ(*allocate_node_id(conn()), NodeId(kMax - 1));
  EXPECT_EQ(metadata_value(conn(), "next_node_id"), be8(kMax));
}

TEST_F(CountersTest, EdgeSeqStoredAsTextFailsOnTheInsert) {
  // In SQL 'x' is text, while x'..' is a blob. Text here gives a storage error, where a blob that
  // is too short gives a serialization error.
  exec("UPDATE metadata SET value = 'x' WHERE key = 'next_edge_seq'");
  auto r = allocate_edge_seq(conn());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<err::Storage>()) << r.error().to_string();
}

TEST_F(CountersTest, LabelCountsGoUpDownAndAway) {
  ASSERT_TRUE(increment_label_count(conn(), "Person"));
  ASSERT_TRUE(increment_label_count(conn(), "Person"));
  EXPECT_EQ(*get_label_count(conn(), "Person"), 2u);
  ASSERT_TRUE(decrement_label_count(conn(), "Person"));
  EXPECT_EQ(metadata_value(conn(), "stats:label_count:Person"), be8(1));
  ASSERT_TRUE(decrement_label_count(conn(), "Person"));
  // The step from 1 to 0 deletes the row, so a label whose count runs out leaves nothing behind in
  // metadata.
  EXPECT_EQ(metadata_value(conn(), "stats:label_count:Person"), std::nullopt);
  ASSERT_TRUE(decrement_label_count(conn(), "Person"));  // finds 0, deletes nothing
  EXPECT_EQ(*get_label_count(conn(), "Person"), 0u);

  // A seven-byte count reads as 0 and the next increment writes 1 over it, unlike the id and seq
  // counters, which report a short value as an error.
  set_metadata(conn(), "stats:label_count:Odd", Bytes(7, 1));
  EXPECT_EQ(*get_label_count(conn(), "Odd"), 0u);
  ASSERT_TRUE(increment_label_count(conn(), "Odd"));
  EXPECT_EQ(*get_label_count(conn(), "Odd"), 1u);
}

// The share reads both counters in one go; a damaged value reads as 0, the other stands.
TEST_F(CountersTest, LabelShareReadsCountAndNextId) {
  ASSERT_TRUE(allocate_node_ids(conn(), 9));
  ASSERT_TRUE(increment_label_count(conn(), "P"));
  ASSERT_TRUE(increment_label_count(conn(), "P"));
  // A label spelled like the id counter's own key. The prefix of the count keys keeps the two rows
  // apart, so its share is 1 and 10.
  ASSERT_TRUE(increment_label_count(conn(), "next_node_id"));
  struct Case {
    const char* label;
    std::uint64_t count;
    std::uint64_t next;
  };
  // Nine ids taken from 1 on leave the next id at 10. Q has no count row, which reads as 0 and is
  // no error.
  for (const Case& c : {Case{"P", 2, 10}, Case{"next_node_id", 1, 10}, Case{"Q", 0, 10}}) {
    const auto share = get_label_share(conn(), c.label);
    ASSERT_TRUE(share) << c.label;
    EXPECT_EQ(share->count, c.count) << c.label;
    EXPECT_EQ(share->next_node_id, c.next) << c.label;
  }
  set_metadata(conn(), "next_node_id", Bytes(7, 1));
  EXPECT_EQ(get_label_share(conn(), "P")->count, 2u);
  EXPECT_EQ(get_label_share(conn(), "P")->next_node_id, 0u);
}

TEST_F(CountersTest, EdgeTypeCountsDecreaseWithoutWrapping) {
  struct Case {
    std::uint64_t count, by;
    std::optional<std::uint64_t> left;
  };
  // 5 - 3 leaves 2. 3 - 3 leaves 0, which removes the row. 2 - 3 would wrap to 2^64 - 1 in
  // unsigned arithmetic, so it stops at 0 and removes the row too.
  for (Case c : {Case{5, 3, 2}, Case{3, 3, std::nullopt}, Case{2, 3, std::nullopt}}) {
    ASSERT_TRUE(set_edge_type_count(conn(), "KNOWS", c.count));
    ASSERT_TRUE(decrease_edge_type_count(conn(), "KNOWS", c.by));
    auto stored = metadata_value(conn(), "stats:edge_type_count:KNOWS");
    if (c.left) {
      EXPECT_EQ(stored, be8(*c.left));
    } else {
      EXPECT_EQ(stored, std::nullopt) << c.count << " - " << c.by;
    }
  }
}

TEST_F(CountersTest, ListsCountersByPrefix) {
  ASSERT_TRUE(set_label_count(conn(), "b", 2));
  ASSERT_TRUE(set_label_count(conn(), "B", 7));
  ASSERT_TRUE(set_label_count(conn(), "a", 1));
  set_metadata(conn(), "stats:label_count:broken", Bytes(3, 0));
  ASSERT_TRUE(set_edge_type_count(conn(), "T", 4));
  using List = std::vector<std::pair<std::string, std::uint64_t>>;
  // Names come in byte order, so B (0x42) precedes a (0x61). The three-byte value under broken is
  // left out of the list instead of failing it.
  EXPECT_EQ(*list_counts_with_prefix(conn(), kLabelCountPrefix),
            (List{{"B", 7}, {"a", 1}, {"b", 2}}));
  EXPECT_EQ(*list_counts_with_prefix(conn(), kEdgeTypeCountPrefix), (List{{"T", 4}}));
}

}  // namespace
}  // namespace tessaryn
