// The cross product of two independent sub-plans, and the relationship identities through which
// one pattern keeps from matching a relationship twice.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/eval/errors.h"
#include "cypher/executor/mod.h"
#include "cypher/executor/read.h"

namespace tessaryn::cypher {

namespace {

constexpr std::string_view kSrcSuffix = ".__src";

// The relationships of a variable-length variable's column: a non-empty list of relationships
// under a name of its own (no hidden or property column).
const ValueList* relationship_list(std::string_view name, const Value& value) {
  if (name.find('.') != std::string_view::npos || !value.is<ValueList>()) return nullptr;
  const ValueList& list = value.as<ValueList>();
  if (list.empty()) return nullptr;
  for (const Value& element : list) {
    if (!element.is<Edge>()) return nullptr;
  }
  return &list;
}

// Calls `f` with the key of every relationship the row binds, in column order: one for each
// single-hop variable, one for each element of a variable-length variable's list. The variable
// `except` takes no part.
template <class F>
void for_each_edge_key(const RowLookup& row, std::string_view except, F&& f) {
  row.for_each([&](std::string_view name, const Value& value) {
    if (const ValueList* edges = relationship_list(name, value)) {
      if (name == except) return;
      for (const Value& element : *edges) {
        const Edge& edge = element.as<Edge>();
        f(EdgeKey::of(edge.label, edge.src, edge.dst, edge.seq == Edge::kNoSeq ? 0 : edge.seq));
      }
      return;
    }
    const std::string_view variable = relationship_variable_of(name);
    if (variable.empty() || variable == except) return;
    if (std::optional<EdgeKey> key = edge_key_of(row, variable)) f(std::move(*key));
  });
}

}  // namespace

std::string_view relationship_variable_of(std::string_view column) {
  if (column.size() <= kSrcSuffix.size() || !column.ends_with(kSrcSuffix)) return {};
  return column.substr(0, column.size() - kSrcSuffix.size());
}

std::optional<EdgeKey> edge_key_of(const RowLookup& row, std::string_view variable) {
  ColumnName column(variable);
  const Value* src = row.get(column.with(kSrcSuffix));
  if (src == nullptr || !src->is<std::int64_t>()) return std::nullopt;
  const Value* dst = row.get(column.with(".__dst"));
  if (dst == nullptr || !dst->is<std::int64_t>()) return std::nullopt;
  const Value* type = row.get(column.with(".__type"));
  if (type == nullptr || !type->is<std::string>()) return std::nullopt;
  const Value* seq = row.get(column.with(".__edge_seq"));
  std::int64_t low = src->as<std::int64_t>();
  std::int64_t high = dst->as<std::int64_t>();
  if (high < low) std::swap(low, high);
  return EdgeKey{type->as<std::string>(), low, high,
                 seq != nullptr && seq->is<std::int64_t>() ? seq->as<std::int64_t>() : 0};
}

std::vector<EdgeKey> collect_edge_keys(const RowLookup& row, std::string_view except) {
  std::vector<EdgeKey> keys;
  for_each_edge_key(row, except, [&](EdgeKey key) { keys.push_back(std::move(key)); });
  return keys;
}

bool path_reuses(const VarLengthPath& path, std::span<const EdgeKey> bound) {
  if (bound.empty()) return false;
  return std::any_of(path.steps.begin(), path.steps.end(), [&](const VarLengthStep& step) {
    return std::any_of(bound.begin(), bound.end(), [&](const EdgeKey& key) {
      return key.is(step.edge_type, step.src, step.dst, step.seq);
    });
  });
}

bool has_duplicate_edge(const RowLookup& row) {
  std::vector<EdgeKey> seen;
  bool duplicate = false;
  for_each_edge_key(row, {}, [&](EdgeKey key) {
    if (duplicate) return;
    for (const EdgeKey& s : seen) duplicate |= s == key;
    seen.push_back(std::move(key));
  });
  return duplicate;
}

Result<std::vector<Row>> execute_cross_product(sqlite::Connection& conn, const CrossProductOp& op,
                                               ExecutionContext& ctx) {
  TRY_ASSIGN(std::vector<Row> left_rows, execute_operator(conn, *op.left, ctx));
  std::vector<Row> out;
  for (Row& left : left_rows) {
    TRY_ASSIGN(std::vector<Row> right_rows, execute_operator(conn, *op.right, ctx));
    for (std::size_t j = 0; j < right_rows.size(); ++j) {
      // The last right row takes the left row itself; the right rows are ours to empty.
      Row combined = j + 1 == right_rows.size() ? std::move(left) : clone_row(left);
      combined.reserve(combined.size() + right_rows[j].size());
      for (const auto& [name, value] : right_rows[j].columns()) {
        combined.insert(name, std::move(const_cast<Value&>(value)));
      }
      if (op.check_rel_uniqueness && has_duplicate_edge(combined)) continue;
      out.push_back(std::move(combined));
    }
  }
  return out;
}

}  // namespace tessaryn::cypher
