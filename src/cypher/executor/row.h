// The result `Row` and the parameter map: what the parser, the planner and the query entry
// need of a statement run without the executor's context.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cypher/param_map.h"
#include "types.h"

namespace tessaryn::cypher {

// A result row: columns in insertion order, names unique.
class Row {
 public:
  Row() = default;
  // Appends a column; the caller keeps names unique.
  void push(std::string name, Value value) {
    columns_.emplace_back(std::move(name), std::move(value));
  }
  // The value stored under exactly `name`, or nullptr.
  const Value* get(std::string_view name) const {
    for (const auto& [column, value] : columns_) {
      if (column == name) return &value;
    }
    return nullptr;
  }
  const std::vector<std::pair<std::string, Value>>& columns() const { return columns_; }
  std::size_t size() const { return columns_.size(); }
  bool operator==(const Row&) const = default;

 private:
  std::vector<std::pair<std::string, Value>> columns_;
};

}  // namespace tessaryn::cypher
