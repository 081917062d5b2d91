// Test fixture: a fresh database file in a temporary directory with the graph tables created,
// plus raw access to the metadata table.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "schema.h"
#include "storage/kv.h"
#include "storage/sqlite.h"
#include "storage/temp_dir.h"

namespace tessaryn::testing {

inline sqlite::Connection open_file(const std::string& path) {
  auto opened = sqlite::Connection::open(
      path, sqlite::kOpenReadWrite | sqlite::kOpenCreate | sqlite::kOpenNoMutex);
  if (!opened) throw std::runtime_error(opened.error().to_string());
  // Tests write in autocommit mode; without syncing each statement they run many times faster.
  auto fast = opened->execute_batch("PRAGMA synchronous=OFF");
  if (!fast) throw std::runtime_error(fast.error().to_string());
  return std::move(*opened);
}

inline Bytes be8(std::uint64_t v) {
  auto a = u64_to_be(v);
  return Bytes(a.begin(), a.end());
}

// The raw value of a metadata key; none when the row is absent.
inline std::optional<Bytes> metadata_value(sqlite::Connection& conn, std::string_view key) {
  auto stmt = conn.prepare("SELECT value FROM metadata WHERE key = ?1");
  EXPECT_TRUE(stmt);
  EXPECT_TRUE(stmt->bind_text(1, key));
  if (!*stmt->step()) return std::nullopt;
  return to_bytes(*stmt->column_blob(0));
}

inline void set_metadata(sqlite::Connection& conn, std::string_view key, const Bytes& value) {
  auto stmt = conn.prepare("INSERT OR REPLACE INTO metadata (key, value) VALUES (?1, ?2)");
  ASSERT_TRUE(stmt->bind_text(1, key));
  ASSERT_TRUE(stmt->bind_blob(2, value));
  ASSERT_TRUE(stmt->execute());
}

class GraphDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_.emplace(open_file(path()));
    auto ok = ensure_schema(*conn_);
    ASSERT_TRUE(ok) << ok.error().to_string();
  }

  std::string path() const { return dir_.file("graph.db"); }
  sqlite::Connection& conn() { return *conn_; }
  void exec(std::string_view sql) {
    auto r = conn_->execute_batch(sql);
    ASSERT_TRUE(r) << r.error().to_string();
  }

  TempDir dir_;
  std::optional<sqlite::Connection> conn_;
};

}  // namespace tessaryn::testing
