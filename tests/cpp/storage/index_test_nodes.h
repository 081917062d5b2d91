// Creates nodes through node storage with the ids the index tests expect.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/node.h"
#include "types.h"

namespace tessaryn::testing {

// Nodes must be made in ascending id order, starting from the first id of a fresh file.
inline void put_node(sqlite::Connection& conn, std::uint64_t id, std::vector<std::string> labels,
                     const PropertyMap& properties) {
  auto made = create_node(conn, labels, properties);
  ASSERT_TRUE(made) << made.error().to_string();
  ASSERT_EQ(made->value, id);
}

}  // namespace tessaryn::testing
