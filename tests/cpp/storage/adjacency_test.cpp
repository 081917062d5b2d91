/*
 * Pins the stored bytes of adjacency keys, edge property keys and id sets. Expected bytes are
 * spelled out beside the round trips, so a format change fails even when encoder and decoder still
 * agree. No database is opened.
 */
#include "storage/adjacency.h"

#include <gtest/gtest.h>

namespace tessaryn {
namespace {

std::vector<NodeId> ids(std::initializer_list<std::uint64_t> values) {
  std::vector<NodeId> out;
  for (auto v : values) out.push_back(NodeId(v));
  return out;
}

constexpr std::uint64_t kMax = ~std::uint64_t{0};

TEST(EdgeKeys, Layouts) {
  EXPECT_EQ(adjacency_key(NodeId(1), "T"), (Bytes{0, 0, 0, 0, 0, 0, 0, 1, 0x54}));
  // Two 8-byte big-endian ids, the type, a 0x00, then an 8-byte big-endian number; the prefix
  // stops before that number, at 8 + 8 + 1 + 1 = 18 bytes.
  Bytes key = edge_props_key(NodeId(1), NodeId(2), "T", 0);
  EXPECT_EQ(key, (Bytes{0, 0, 0, 0,    0,    0, 0, 1, 0, 0, 0, 0, 0,
                        0, 0, 2, 0x54, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}));
  Bytes prefix = edge_props_prefix(NodeId(1), NodeId(2), "T");
  EXPECT_EQ(prefix, Bytes(key.begin(), key.begin() + 18));
  // The 0x00 closes the type: the prefix of T is no prefix of a TX key.
  Bytes tx = edge_props_key(NodeId(1), NodeId(2), "TX", 5);
  EXPECT_FALSE(std::equal(prefix.begin(), prefix.end(), tx.begin()));
  EXPECT_EQ(edge_props_key(NodeId(1), NodeId(2), "T", 0x0102).back(), 0x02);
}

TEST(IdSet, EncodesAsTheExamplesGive) {
  struct Case {
    std::vector<NodeId> ids;
    Bytes bytes;
  };
  // Each id is stored as its difference from the one before, low seven bits first, the high bit
  // marking that more follow: 300 - 5 = 295 = 2 * 128 + 39 gives 0xA7, 0x02.
  const Case cases[] = {
      {{}, {}},
      {ids({0}), {0x00}},
      {ids({1, 2, 3}), {0x01, 0x01, 0x01}},
      {ids({1, 5, 300}), {0x01, 0x04, 0xA7, 0x02}},
      {ids({128}), {0x80, 0x01}},
      {ids({kMax}), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode_id_set(c.ids), c.bytes) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(decode_id_set(c.bytes), c.ids) << ::testing::PrintToString(c.bytes);
  }
  // An out-of-order list still round-trips through the wrapped difference.
  EXPECT_EQ(decode_id_set(encode_id_set(ids({9, 3, kMax, 0}))), ids({9, 3, kMax, 0}));
}

TEST(IdSet, DecodesDamagedInputWithoutFailing) {
  struct Case {
    Bytes bytes;
    std::vector<NodeId> ids;
  };
  // In the second case ten groups precede the 0x01, and its shift of 70 wraps to 6, giving 64. A
  // zero difference repeats the previous id.
  const Case cases[] = {
      {{0x05, 0x83}, ids({5})},  // truncated last number dropped
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, ids({64})},
      {{0x01, 0x00}, ids({1, 1})},
      {{0x80}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_id_set(c.bytes), c.ids) << ::testing::PrintToString(c.bytes);
  }
}

TEST(IdSet, SortedEdits) {
  auto list = ids({1, 5});
  insert_sorted_id(list, NodeId(3));
  EXPECT_EQ(list, ids({1, 3, 5}));
  // Inserting an id already present changes nothing.
  insert_sorted_id(list, NodeId(5));
  EXPECT_EQ(list, ids({1, 3, 5}));
  std::vector<NodeId> empty;
  insert_sorted_id(empty, NodeId(9));
  EXPECT_EQ(empty, ids({9}));

  auto one = ids({3});
  // The result tells whether the id was found.
  EXPECT_FALSE(remove_sorted_id(one, NodeId(4)));
  EXPECT_EQ(one, ids({3}));
  EXPECT_TRUE(remove_sorted_id(one, NodeId(3)));
  EXPECT_TRUE(one.empty());
  EXPECT_FALSE(remove_sorted_id(one, NodeId(3)));
}

}  // namespace
}  // namespace tessaryn
