// A row made of named columns, in the order given, for tests of what keeps or reads rows.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cypher/runtime/row.h"

namespace tessaryn::cypher {

inline Row row_of(std::vector<std::pair<std::string, Value>> columns) {
  Row row;
  for (auto& [name, value] : columns) row.insert(name, std::move(value));
  return row;
}

}  // namespace tessaryn::cypher
