// Writes `nodes` rows directly, as node storage lays them out, for the index tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "encoding/value_codec.h"
#include "storage/sqlite.h"
#include "types.h"

namespace tessaryn::testing {

inline void put_node(sqlite::Connection& conn, std::uint64_t id, std::vector<std::string> labels,
                     const PropertyMap& properties) {
  std::sort(labels.begin(), labels.end());
  std::string label_text;
  for (size_t i = 0; i < labels.size(); ++i) label_text += (i ? ":" : "") + labels[i];
  auto record = node_record_to_bytes(labels, properties);
  ASSERT_TRUE(record);
  std::vector<std::uint8_t> key;
  for (int shift = 56; shift >= 0; shift -= 8) key.push_back(static_cast<std::uint8_t>(id >> shift));
  auto stmt = conn.prepare("INSERT INTO nodes (key, label, value) VALUES (?1, ?2, ?3)");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->bind_blob(1, key));
  ASSERT_TRUE(stmt->bind_text(2, label_text));
  ASSERT_TRUE(stmt->bind_blob(3, *record));
  auto done = stmt->execute();
  ASSERT_TRUE(done) << done.error().to_string();
}

}  // namespace tessaryn::testing
