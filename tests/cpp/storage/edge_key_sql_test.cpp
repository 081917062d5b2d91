// The SQL functions over edge_props keys, run by SQL over hand-made keys: which keys each takes,
// and that a read without anything to report still gives a blob, as Null stands for a key that
// is not one.
#include "storage/edge_key_sql.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/adjacency.h"
#include "storage/graph_db.h"

namespace tessaryn {
namespace {

struct Key {
  std::uint64_t src;
  std::uint64_t dst;
  std::string type;
  std::uint64_t seq;
};

class EdgeKeySqlTest : public testing::GraphDbTest {
 protected:
  void SetUp() override {
    GraphDbTest::SetUp();
    ASSERT_TRUE(ensure_edge_key_functions(conn()));
  }

  void put(const Bytes& key) {
    auto stmt = conn().prepare("INSERT INTO edge_props (key, value) VALUES (?1, x'80')");
    ASSERT_TRUE(stmt && stmt->bind_blob(1, key) && stmt->execute());
  }
  void put_all(const std::vector<Key>& keys) {
    exec("DELETE FROM edge_props");
    for (const Key& k : keys) put(edge_props_key(NodeId(k.src), NodeId(k.dst), k.type, k.seq));
  }

  // The function over every key, as text: its numbers joined by " ", or "null".
  std::string fold(const char* function, std::string_view type, std::size_t group) {
    auto stmt = conn().prepare(fmt::format("SELECT {}(key, ?1) FROM edge_props", function));
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(stmt->bind_blob(
        1, ByteView(reinterpret_cast<const std::uint8_t*>(type.data()), type.size())));
    EXPECT_TRUE(*stmt->step());
    if (stmt->column_type(0) != sqlite::StorageClass::Blob) return "null";
    std::vector<std::uint64_t> numbers;
    if (group == 2) {
      append_typed_edge_pairs(*stmt->column_blob(0), numbers);
    } else {
      append_parallel_edge_triples(*stmt->column_blob(0), numbers);
    }
    return fmt::format("{}", fmt::join(numbers, " "));
  }
};

TEST_F(EdgeKeySqlTest, ParallelEdgesCountsEachPairsKeysOfTheType) {
  struct Case {
    const char* name;
    std::vector<Key> keys;
    std::string type;
    std::string expected;  // source, target, keys of each pair with more than one
  };
  const std::vector<Case> cases = {
      {"no keys", {}, "T", ""},
      {"no pair twice", {{1, 2, "T", 1}, {1, 3, "T", 2}, {2, 1, "T", 3}}, "T", ""},
      {"pairs, a self-loop and runs ending the scan",
       {{1, 2, "T", 1},
        {1, 2, "T", 4},
        {1, 2, "T", 9},
        {1, 3, "T", 2},
        {3, 3, "T", 5},
        {3, 3, "T", 6},
        {7, 1, "T", 7},
        {7, 1, "T", 8}},
       "T",
       "1 2 3 3 3 2 7 1 2"},
      {"other types between and around, one a prefix of the type",
       {{1, 2, "S", 1},
        {1, 2, "S", 2},
        {1, 2, "T", 3},
        {1, 2, "TT", 4},
        {1, 2, "TT", 5},
        {1, 2, "U", 6},
        {2, 5, "T", 7},
        {2, 5, "TT", 8},
        {2, 5, "T", 9}},
       "T",
       "2 5 2"},
      {"the longer type", {{1, 2, "T", 1}, {1, 2, "TT", 4}, {1, 2, "TT", 5}}, "TT", "1 2 2"},
  };
  for (const Case& c : cases) {
    put_all(c.keys);
    EXPECT_EQ(fold(kParallelEdgesFunction, c.type, 3), c.expected) << c.name;
  }
}

TEST_F(EdgeKeySqlTest, KeysThatAreNoEdgeKeysArePassedOverAndANonBlobIsNull) {
  put_all({{1, 2, "T", 1}, {1, 2, "T", 2}});
  // Too short to be a key, and one whose type is not ended by 0x00.
  put(Bytes{0x01, 0x02});
  Bytes unended = edge_props_key(NodeId(1), NodeId(2), "T", 3);
  unended[unended.size() - 9] = 'x';
  put(unended);
  EXPECT_EQ(fold(kParallelEdgesFunction, "T", 3), "1 2 2");
  EXPECT_EQ(fold(kTypedEdgesFunction, "T", 2), "2 1 2 2");
  exec("INSERT INTO edge_props (key, value) VALUES ('text', x'80')");
  EXPECT_EQ(fold(kParallelEdgesFunction, "T", 3), "null");
  EXPECT_EQ(fold(kTypedEdgesFunction, "T", 2), "null");
}

TEST_F(EdgeKeySqlTest, TypedEdgesOverKeysOfOtherTypesOnlyIsAnEmptyBlob) {
  put_all({{1, 2, "U", 1}, {1, 3, "U", 2}});
  EXPECT_EQ(fold(kTypedEdgesFunction, "T", 2), "");
  EXPECT_EQ(fold(kTypedEdgesFunction, "U", 2), "2 1 3 2");
}

}  // namespace
}  // namespace tessaryn
