/*
 * Checks a byte-keyed store kept in SQLite tables: reads, replacing writes, deletes, prefix scans
 * and the key bound that ends a prefix range. Each fixture test starts with a new database holding
 * two empty tables, and goes through the `kv_` calls except where it needs a row they would not
 * write. The outer result tells success from failure, and the optional inside it tells a missing
 * key from an empty value.
 */
#include "storage/kv.h"

#include <gtest/gtest.h>

#include "storage/temp_dir.h"

namespace tessaryn {
namespace {

class KvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = sqlite::Connection::open(
        dir_.file("kv.db"), sqlite::kOpenReadWrite | sqlite::kOpenCreate | sqlite::kOpenNoMutex);
    ASSERT_TRUE(opened);
    conn_.emplace(std::move(*opened));
    ASSERT_TRUE(conn_->execute_batch(
        "CREATE TABLE kv (key BLOB PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;"
        "CREATE TABLE \"node_idx$Person$name\" (key BLOB PRIMARY KEY, value BLOB) WITHOUT ROWID;"));
  }

  void put(Bytes key, Bytes value = {0x11}) { ASSERT_TRUE(kv_put(*conn_, "kv", key, value)); }

  std::vector<Bytes> scan_keys(Bytes prefix) {
    auto rows = kv_scan_prefix(*conn_, "kv", prefix);
    EXPECT_TRUE(rows) << rows.error().to_string();
    std::vector<Bytes> keys;
    for (auto& r : *rows) keys.push_back(r.key);
    return keys;
  }

  // Declared before `conn_`, so it is destroyed after it: the connection is closed while the
  // directory still exists.
  testing::TempDir dir_;
  std::optional<sqlite::Connection> conn_;
};

TEST_F(KvTest, GetPutDelete) {
  EXPECT_EQ(*kv_get(*conn_, "kv", Bytes{1}), std::nullopt);
  put({1}, {0xA});
  put({1}, {0xB});  // replaces
  EXPECT_EQ(*kv_get(*conn_, "kv", Bytes{1}), Bytes{0xB});
  EXPECT_EQ(*kv_delete(*conn_, "kv", Bytes{1}), true);
  EXPECT_EQ(*kv_delete(*conn_, "kv", Bytes{1}), false);
  EXPECT_EQ(*kv_get(*conn_, "kv", Bytes{1}), std::nullopt);
  // Empty keys and values are stored as empty BLOBs.
  put({}, {});
  EXPECT_EQ(*kv_get(*conn_, "kv", Bytes{}), Bytes{});
}

// A BLOB column converts nothing, so the quoted literal stays TEXT in the row. The read has to
// report that as a storage error instead of handing back the characters as bytes.
TEST_F(KvTest, GetRefusesValueStoredAsText) {
  ASSERT_TRUE(conn_->execute_batch("INSERT INTO kv VALUES (x'07', 'seven')"));
  auto r = kv_get(*conn_, "kv", Bytes{7});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<err::Storage>());
}

// The key 02 is the first one past everything that starts with 01, so storing it shows that a
// scan's upper end is exclusive.
TEST_F(KvTest, PrefixScans) {
  for (Bytes k : {Bytes{0x01}, Bytes{0x01, 0x00}, Bytes{0x01, 0xFF}, Bytes{0x01, 0xFF, 0x05},
                  Bytes{0x02}, Bytes{0xFF}, Bytes{0xFF, 0xFF}, Bytes{0xFF, 0xFF, 0x00}}) {
    put(k);
  }
  struct Case {
    Bytes prefix;
    std::vector<Bytes> keys;
  };
  const Case cases[] = {
      {{0x01, 0xFF}, {{0x01, 0xFF}, {0x01, 0xFF, 0x05}}},
      {{0x01}, {{0x01}, {0x01, 0x00}, {0x01, 0xFF}, {0x01, 0xFF, 0x05}}},  // stored key first
      {{0xFF, 0xFF}, {{0xFF, 0xFF}, {0xFF, 0xFF, 0x00}}},                  // open-ended
      {{},
       {{0x01},
        {0x01, 0x00},
        {0x01, 0xFF},
        {0x01, 0xFF, 0x05},
        {0x02},
        {0xFF},
        {0xFF, 0xFF},
        {0xFF, 0xFF, 0x00}}},
      {{0x03}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scan_keys(c.prefix), c.keys) << ::testing::PrintToString(c.prefix);
  }
}

TEST(KvPrefix, Successor) {
  // A trailing FF cannot be raised, so it is dropped and the byte before it goes up: 01 FF gives
  // 02. With no byte left to raise there is no bound.
  EXPECT_EQ(prefix_successor(Bytes{0x01, 0xFF}), Bytes{0x02});
  EXPECT_EQ(prefix_successor(Bytes{0x01, 0x02}), (Bytes{0x01, 0x03}));
  EXPECT_EQ(prefix_successor(Bytes{}), std::nullopt);
  EXPECT_EQ(prefix_successor(Bytes{0xFF, 0xFF}), std::nullopt);
}

TEST_F(KvTest, TableNamesAreCheckedBeforeAnySql) {
  EXPECT_TRUE(kv_put(*conn_, "node_idx$Person$name", Bytes{1}, Bytes{2}));
  EXPECT_EQ(*kv_get(*conn_, "node_idx$Person$name", Bytes{1}), Bytes{2});
  for (std::string bad : {"", "kv;", "kv x", "kv-x", "kv\"", "k\xC3\xA9"}) {
    auto get = kv_get(*conn_, bad, Bytes{1});
    ASSERT_FALSE(get) << bad;
    // Comparing the whole error shows that the name check refused, not SQLite failing on a missing
    // table or bad syntax.
    EXPECT_EQ(get.error(), Error::invalid_name(bad));
    EXPECT_FALSE(kv_put(*conn_, bad, Bytes{1}, Bytes{1}));
    EXPECT_FALSE(kv_delete(*conn_, bad, Bytes{1}));
    EXPECT_FALSE(kv_scan_prefix(*conn_, bad, Bytes{}));
  }
  EXPECT_EQ(kv_get(*conn_, "kv;DROP", Bytes{1}).error().to_string(),
            "invalid name 'kv;DROP': must contain only ASCII letters, digits, or underscores");
}

}  // namespace
}  // namespace tessaryn
