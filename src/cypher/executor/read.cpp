// Node scans and lookups, filters and UNWIND of the row executor.
#include "cypher/executor/read.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "cypher/eval/errors.h"
#include "cypher/eval/mod.h"
#include "cypher/executor/mod.h"
#include "storage/index.h"
#include "storage/node.h"

namespace tessaryn::cypher {

namespace {

// 2^63, the first double beyond the Integer range.
constexpr double kTwoPow63 = 9223372036854775808.0;

// The Integer that a Float holds exactly, if any.
std::optional<std::int64_t> exact_integer(double d) {
  if (!(d >= -kTwoPow63 && d < kTwoPow63) || std::trunc(d) != d) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

// The Float that an Integer converts to exactly, if any.
std::optional<double> exact_double(std::int64_t i) {
  const double d = static_cast<double>(i);
  if (d >= kTwoPow63 || static_cast<std::int64_t>(d) != i) return std::nullopt;
  return d;
}

// The stored key values that equal `key` under `=`: none for Null and NaN (= never holds for
// them); for a number, also the equal number of the other kind and, for zero, the other zero.
std::vector<Value> equal_key_forms(const Value& key) {
  std::vector<Value> forms;
  switch (key.kind()) {
    case ValueKind::Null:
      break;
    case ValueKind::I64: {
      const std::int64_t i = key.as<std::int64_t>();
      forms.emplace_back(i);
      if (const auto d = exact_double(i)) {
        forms.emplace_back(*d);
        if (i == 0) forms.emplace_back(-0.0);
      }
      break;
    }
    case ValueKind::F64: {
      const double d = key.as<double>();
      if (std::isnan(d)) break;
      forms.emplace_back(d);
      if (d == 0) forms.emplace_back(-d);
      if (const auto i = exact_integer(d)) forms.emplace_back(*i);
      break;
    }
    default:
      forms.push_back(key);
  }
  return forms;
}

Error missing_parameter(std::string_view name) {
  return QueryError::new_owned(ErrorPhase::Runtime, QueryErrorCode::MissingParameter,
                               fmt::format("missing parameter: ${}", name));
}

Error unwind_requires_list(const Value& value) {
  return QueryError::new_owned(ErrorPhase::SemanticAnalysis, QueryErrorCode::Other,
                               fmt::format("UNWIND requires a list, got: {}", value));
}

// Binds one UNWIND element under `alias`: a node as MATCH binds it, a relationship with its
// endpoint, type and property columns, anything else as it is.
void bind_element(Row& row, Value element, std::string_view alias) {
  if (Node* node = element.get_if<Node>()) {
    bind_node(row, std::move(*node), alias);
    return;
  }
  if (const Edge* edge = element.get_if<Edge>()) {
    // The alias keeps the first position; the value moves in once the columns are copied.
    ColumnName column(alias);
    row.insert(alias, Value());
    row.insert(column.with(".__src"), Value(static_cast<std::int64_t>(edge->src.value)));
    row.insert(column.with(".__dst"), Value(static_cast<std::int64_t>(edge->dst.value)));
    row.insert(column.with(".__type"), Value(edge->label));
    for (const auto& [key, value] : edge->properties) row.insert(column.with(".", key), value);
    // Which of its parallel relationships it is, when the value knows, so that a write of the
    // unwound variable reaches that one alone; after the properties, which cannot hide it.
    if (edge->has_seq())
      row.insert(column.with(".__edge_seq"), Value(static_cast<std::int64_t>(edge->seq)));
    row.insert(alias, std::move(element));
    return;
  }
  row.insert(alias, std::move(element));
}

}  // namespace

Result<Value> resolve_literal_or_param(const IndexKeyValue& operand) {
  if (const auto* parameter = std::get_if<IndexKeyParameter>(&operand)) {
    const Params* params = current_params_slot();
    if (params != nullptr) {
      if (auto it = params->find(parameter->name); it != params->end()) return it->second;
    }
    return tl::make_unexpected(missing_parameter(parameter->name));
  }
  return std::visit(
      [](const auto& v) -> Value {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>) {
          return Value();
        } else {
          return Value(v);
        }
      },
      static_cast<const LiteralValue::variant&>(std::get<LiteralValue>(operand)));
}

Result<std::vector<Row>> execute_scan(sqlite::Connection& conn, std::string_view label,
                                      std::string_view variable) {
  TRY_ASSIGN(std::vector<Node> nodes, scan_nodes(conn, label));
  std::vector<Row> rows;
  rows.reserve(nodes.size());
  for (Node& node : nodes) {
    rows.push_back(new_row_with_node(std::move(node), variable));
    node = Node();  // what the move left behind goes now, so nodes and rows never both peak
  }
  return rows;
}

Result<std::vector<Row>> execute_id_lookup(sqlite::Connection& conn, std::string_view variable,
                                           const Expr& id_expr, const RowLookup& row) {
  TRY_ASSIGN(const Value id, eval_expr(id_expr, row, conn, current_params_slot()));
  std::optional<std::int64_t> number;
  if (const auto* i = id.get_if<std::int64_t>()) number = *i;
  if (const auto* d = id.get_if<double>()) number = exact_integer(*d);
  if (!number || *number < 0) return std::vector<Row>();
  Result<Node> node = get_node(conn, NodeId(static_cast<std::uint64_t>(*number)));
  if (!node) {
    if (node.error().is<err::NodeNotFound>()) return std::vector<Row>();
    return tl::make_unexpected(std::move(node).error());
  }
  std::vector<Row> rows;
  rows.push_back(new_row_with_node(std::move(*node), variable));
  return rows;
}

Result<std::vector<NodeId>> lookup_equal_index_values(sqlite::Connection& conn,
                                                      std::string_view label,
                                                      std::span<const std::string> index_properties,
                                                      std::span<const Value> keys) {
  std::vector<std::vector<Value>> forms;
  forms.reserve(keys.size());
  for (const Value& key : keys) forms.push_back(equal_key_forms(key));
  std::vector<NodeId> ids;
  for (const auto& f : forms) {
    if (f.empty()) return ids;
  }
  // Every combination of the keys' forms, the first form of each (the key as given) first. A node
  // holds one value per property, so no node is found twice.
  std::vector<std::size_t> pick(forms.size(), 0);
  std::vector<Value> values(forms.size());
  bool several = false;
  while (true) {
    for (std::size_t k = 0; k < forms.size(); ++k) values[k] = forms[k][pick[k]];
    TRY_ASSIGN(std::vector<NodeId> found,
               lookup_index_range(conn, label, index_properties, values));
    if (ids.empty()) {
      ids = std::move(found);
    } else {
      ids.insert(ids.end(), found.begin(), found.end());
    }
    std::size_t k = forms.size();
    while (k > 0 && ++pick[k - 1] == forms[k - 1].size()) pick[--k] = 0;
    if (k == 0) break;
    several = true;
  }
  // In id order, as a scan of the label finds them.
  if (several) std::sort(ids.begin(), ids.end());
  return ids;
}

Result<std::vector<NodeId>> lookup_index_node_ids(
    sqlite::Connection& conn, std::string_view label, std::span<const std::string> index_properties,
    std::span<const std::pair<std::string, IndexKeyValue>> keys) {
  std::vector<Value> values;
  values.reserve(keys.size());
  for (const auto& [property, key] : keys) {
    TRY_ASSIGN(Value value, resolve_literal_or_param(key));
    values.push_back(std::move(value));
  }
  return lookup_equal_index_values(conn, label, index_properties, values);
}

Result<std::vector<Row>> execute_index_lookup(sqlite::Connection& conn, const IndexLookupOp& op) {
  TRY_ASSIGN(const std::vector<NodeId> ids,
             lookup_index_node_ids(conn, op.label, op.index_properties, op.keys));
  const Params* params = current_params_slot();
  std::vector<Row> rows;
  rows.reserve(ids.size());
  for (NodeId id : ids) {
    TRY_ASSIGN(Node node, get_node(conn, id));
    if (!op.label.empty() &&
        std::find(node.labels.begin(), node.labels.end(), op.label) == node.labels.end()) {
      continue;
    }
    Row row = new_row_with_node(std::move(node), op.variable);
    if (op.residual) {
      TRY_ASSIGN(const bool keep, eval_predicate(*op.residual, row, conn, params));
      if (!keep) continue;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<std::vector<Row>> execute_filter(sqlite::Connection& conn, const FilterOp& op,
                                        ExecutionContext& ctx) {
  TRY_ASSIGN(std::vector<Row> rows, execute_operator(conn, *op.input, ctx));
  const Params* params = current_params_slot();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    TRY_ASSIGN(const bool keep, eval_predicate(op.predicate, rows[i], conn, params));
    if (!keep) continue;
    if (kept != i) rows[kept] = std::move(rows[i]);
    ++kept;
  }
  rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end());
  return rows;
}

Result<std::vector<Row>> execute_unwind(sqlite::Connection& conn, const UnwindOp& op,
                                        ExecutionContext& ctx) {
  TRY_ASSIGN(std::vector<Row> rows, execute_operator(conn, *op.input, ctx));
  return unwind_rows(conn, op, std::move(rows));
}

Result<std::vector<Row>> unwind_rows(sqlite::Connection& conn, const UnwindOp& op,
                                     std::vector<Row> rows) {
  const Params* params = current_params_slot();
  std::vector<Row> out;
  for (Row& row : rows) {
    TRY_ASSIGN(Value list, eval_expr(op.expr, row, conn, params));
    if (list.is_null()) continue;
    ValueList* elements = list.get_if<ValueList>();
    if (elements == nullptr) return tl::make_unexpected(unwind_requires_list(list));
    for (std::size_t i = 0; i < elements->size(); ++i) {
      // The last element takes the input row itself.
      Row extended = i + 1 == elements->size() ? std::move(row) : clone_row(row);
      bind_element(extended, std::move((*elements)[i]), op.alias);
      out.push_back(std::move(extended));
    }
  }
  return out;
}

}  // namespace tessaryn::cypher
