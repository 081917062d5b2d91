// Node scans and lookups, filters and UNWIND of the row executor.
#include "cypher/executor/read.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "cypher/eval/comparison.h"
#include "cypher/eval/errors.h"
#include "cypher/eval/mod.h"
#include "cypher/eval/operators.h"
#include "cypher/executor/correlated.h"
#include "cypher/executor/label_scan.h"
#include "cypher/executor/list_membership.h"
#include "cypher/executor/mod.h"
#include "cypher/planner/predicates.h"
#include "storage/index.h"
#include "storage/node.h"

namespace tessaryn::cypher {

namespace {

// 2^63, the first double beyond the Integer range.
constexpr double kTwoPow63 = 9223372036854775808.0;

// 2^53: from here on, several Integers convert to one Float.
constexpr double kTwoPow53 = 9007199254740992.0;

// The Integer that a Float holds exactly, if any.
std::optional<std::int64_t> exact_integer(double d) {
  if (!(d >= -kTwoPow63 && d < kTwoPow63) || std::trunc(d) != d) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

// At most this many stored forms are looked up for one key, or for one lookup of several keys; a
// key with more (a long list of numbers, say) is answered from the label's nodes instead, as is
// a list or map nested deeper than the depth limit.
constexpr std::size_t kMaxKeyForms = 64;
constexpr int kMaxKeyFormDepth = 16;

bool equal_key_forms(const Value& key, int depth, std::vector<Value>& out);

// The forms of each element (see `equal_key_forms`) and the number of their combinations: 0 when
// an element equals nothing, none when some element's forms cannot be listed or the
// combinations would be more than `kMaxKeyForms`.
std::optional<std::size_t> element_forms(std::span<const Value* const> elements, int depth,
                                         std::vector<std::vector<Value>>& forms) {
  forms.assign(elements.size(), {});
  std::size_t combinations = 1;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (!equal_key_forms(*elements[i], depth, forms[i])) return std::nullopt;
    if (forms[i].empty()) return 0;
    combinations *= forms[i].size();
    if (combinations > kMaxKeyForms) return std::nullopt;
  }
  return combinations;
}

// Combination `c` of the forms, one form per element, passed to `take(i, form)` in element
// order; the first element's form varies fastest.
template <class Take>
void pick_combination(const std::vector<std::vector<Value>>& forms, std::size_t c, Take take) {
  for (std::size_t i = 0; i < forms.size(); ++i) {
    take(i, forms[i][c % forms[i].size()]);
    c /= forms[i].size();
  }
}

// Appends to `out` the stored values that equal `key` under `=`, as a Filter compares them: none
// for Null and NaN, or for a list or map that holds one (= never holds for them); for an Integer
// also the Float the Filter converts it to and, for zero, the other zero; for a Float also the
// Integer it holds; for a list or map every combination of its elements' forms, since the stored
// bytes of [1, 2.0] are not those of [1.0, 2]. False when they cannot be listed: too many, a
// Float that several Integers convert to, or an entity (a node equals any node value of its id,
// whatever properties that value was stored with).
bool equal_key_forms(const Value& key, int depth, std::vector<Value>& out) {
  switch (key.kind()) {
    case ValueKind::Null:
      return true;
    case ValueKind::I64: {
      const std::int64_t i = key.as<std::int64_t>();
      out.emplace_back(i);
      out.emplace_back(static_cast<double>(i));
      if (i == 0) out.emplace_back(-0.0);
      return true;
    }
    case ValueKind::F64: {
      const double d = key.as<double>();
      if (std::isnan(d)) return true;
      if (std::trunc(d) == d && std::fabs(d) >= kTwoPow53 && std::fabs(d) <= kTwoPow63)
        return false;
      out.emplace_back(d);
      if (d == 0) out.emplace_back(-d);
      if (const auto i = exact_integer(d)) out.emplace_back(*i);
      return true;
    }
    case ValueKind::List: {
      if (depth == kMaxKeyFormDepth) return false;
      const ValueList& list = key.as<ValueList>();
      std::vector<const Value*> elements;
      elements.reserve(list.size());
      for (const Value& element : list) elements.push_back(&element);
      std::vector<std::vector<Value>> forms;
      const std::optional<std::size_t> combinations = element_forms(elements, depth + 1, forms);
      if (!combinations) return false;
      for (std::size_t c = 0; c < *combinations; ++c) {
        ValueList combination;
        combination.reserve(list.size());
        pick_combination(forms, c,
                         [&](std::size_t, const Value& form) { combination.push_back(form); });
        out.emplace_back(std::move(combination));
      }
      return true;
    }
    case ValueKind::Map: {
      if (depth == kMaxKeyFormDepth) return false;
      const ValueMap& map = key.as<ValueMap>();
      std::vector<const Value*> elements;
      std::vector<const std::string*> names;
      for (const auto& [name, value] : map) {
        names.push_back(&name);
        elements.push_back(&value);
      }
      std::vector<std::vector<Value>> forms;
      const std::optional<std::size_t> combinations = element_forms(elements, depth + 1, forms);
      if (!combinations) return false;
      for (std::size_t c = 0; c < *combinations; ++c) {
        ValueMap combination;
        pick_combination(forms, c, [&](std::size_t i, const Value& form) {
          combination.emplace_hint(combination.end(), *names[i], form);
        });
        out.emplace_back(std::move(combination));
      }
      return true;
    }
    case ValueKind::Node:
    case ValueKind::Edge:
    case ValueKind::Path:
      return false;
    default:
      out.push_back(key);
      return true;
  }
}

// True when `key` is its only stored form (see `equal_key_forms`).
bool sole_key_form(const Value& key) {
  switch (key.kind()) {
    case ValueKind::Null:
    case ValueKind::I64:
    case ValueKind::F64:
    case ValueKind::List:
    case ValueKind::Map:
    case ValueKind::Node:
    case ValueKind::Edge:
    case ValueKind::Path:
      return false;
    default:
      return true;
  }
}

// The nodes of the label whose leading indexed values equal the keys under `=`, and with `in_list`
// whose value of the property after them equals one of its elements, read from the label's nodes
// (of each, only the tested properties), in id order: what the index answers where it cannot
// answer itself.
Result<std::vector<NodeId>> scan_equal_values(sqlite::Connection& conn, std::string_view label,
                                              std::span<const std::string> index_properties,
                                              std::span<const Value> keys,
                                              const ValueList* in_list = nullptr) {
  const std::size_t tested = keys.size() + (in_list != nullptr ? 1 : 0);
  std::vector<std::string> read(index_properties.begin(),
                                index_properties.begin() + static_cast<std::ptrdiff_t>(tested));
  std::sort(read.begin(), read.end());
  const auto equal = [](const Value* stored, const Value& key) {
    return stored != nullptr && cypher_eq(*stored, key) == Value(true);
  };
  // Each node's value is compared with the elements of its hash's group, not with every one.
  std::optional<EqualValueSet> elements;
  if (in_list != nullptr) elements.emplace(*in_list);
  std::vector<NodeId> ids;
  NodeScanPart part;
  do {
    TRY_ASSIGN(part, scan_nodes_from_keys(conn, label, part.next, kNodeScanPart, read));
    for (const Node& node : part.nodes) {
      bool found = true;
      for (std::size_t k = 0; k < keys.size() && found; ++k) {
        found = equal(node.properties.get(index_properties[k]), keys[k]);
      }
      if (found && in_list != nullptr) {
        const Value* stored = node.properties.get(index_properties[keys.size()]);
        found = stored != nullptr && elements->contains(*stored);
      }
      if (found) ids.push_back(node.id);
    }
  } while (!part.done);
  return ids;
}

// The node ids whose leading index values equal `keys` under `=`, from the index by each stored
// form of the keys; none when the forms cannot be listed.
Result<std::optional<std::vector<NodeId>>> lookup_key_forms(
    sqlite::Connection& conn, std::string_view label, std::span<const std::string> index_properties,
    std::span<const Value> keys, std::string_view range_sql) {
  using Found = std::optional<std::vector<NodeId>>;
  // Keys that are each their only form (a name, a date) are looked up as they are.
  if (std::all_of(keys.begin(), keys.end(), sole_key_form)) {
    TRY_ASSIGN(std::vector<NodeId> ids,
               lookup_index_range(conn, label, index_properties, keys, range_sql));
    return Found(std::move(ids));
  }
  std::vector<const Value*> elements;
  elements.reserve(keys.size());
  for (const Value& key : keys) elements.push_back(&key);
  std::vector<std::vector<Value>> forms;
  const std::optional<std::size_t> combinations = element_forms(elements, 0, forms);
  if (!combinations) return Found();
  // A node holds one value per property, so no node is found by two combinations.
  std::vector<NodeId> ids;
  std::vector<Value> values(keys.size());
  bool merged = false;
  for (std::size_t c = 0; c < *combinations; ++c) {
    pick_combination(forms, c, [&](std::size_t k, const Value& form) { values[k] = form; });
    TRY_ASSIGN(std::vector<NodeId> found,
               lookup_index_range(conn, label, index_properties, values, range_sql));
    if (ids.empty()) {
      ids = std::move(found);
    } else if (!found.empty()) {
      ids.insert(ids.end(), found.begin(), found.end());
      merged = true;
    }
  }
  // Each form's nodes come in id order; together too, as a scan of the label finds them.
  if (merged) std::sort(ids.begin(), ids.end());
  return Found(std::move(ids));
}

Error missing_parameter(std::string_view name) {
  return QueryError::new_owned(ErrorPhase::Runtime, QueryErrorCode::MissingParameter,
                               fmt::format("missing parameter: ${}", name));
}

Error unwind_requires_list(const Value& value) {
  return QueryError::new_owned(ErrorPhase::SemanticAnalysis, QueryErrorCode::Other,
                               fmt::format("UNWIND requires a list, got: {}", value));
}

}  // namespace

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

Result<Value> resolve_key_value(const IndexKeyValue& operand, sqlite::Connection& conn) {
  if (const auto* computed = std::get_if<IndexKeyValue::Computed>(&operand)) {
    return eval_expr(*computed, Row(), conn, current_params_slot());
  }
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

void bind_node_reads(Row& row, Node&& node, std::string_view name, const BindingReads& reads) {
  if (reads.whole) {
    bind_node(row, std::move(node), name);
    return;
  }
  const auto id = Value(static_cast<std::int64_t>(node.id.value));
  ColumnName column(name);
  row.reserve(row.size() + node_reads_columns(reads));
  row.insert(name, id);
  for (const std::string& key : reads.properties) {
    Value* value = node.properties.get(key);
    row.insert(column.with(".", key), value != nullptr ? std::move(*value) : Value());
  }
  if (reads.labels) {
    row.insert(column.with(".__label"), Value(join_labels(node.labels)));
    ValueList labels;
    labels.reserve(node.labels.size());
    for (std::string& label : node.labels) labels.emplace_back(std::move(label));
    row.insert(column.with(".__labels"), Value(std::move(labels)));
  }
  row.insert(column.with(".__id"), id);
}

std::size_t rebind_node_reads(Row& row, std::size_t first, Node&& node, const BindingReads& reads) {
  const auto id = Value(static_cast<std::int64_t>(node.id.value));
  std::size_t at = first;
  row.value_at(at++) = id;
  for (const std::string& key : reads.properties) {
    Value* value = node.properties.get(key);
    row.value_at(at++) = value != nullptr ? std::move(*value) : Value();
  }
  if (reads.labels) {
    row.value_at(at++) = Value(join_labels(node.labels));
    ValueList labels;
    labels.reserve(node.labels.size());
    for (std::string& label : node.labels) labels.emplace_back(std::move(label));
    row.value_at(at++) = Value(std::move(labels));
  }
  row.value_at(at++) = id;
  return at;
}

std::size_t node_reads_columns(const BindingReads& reads) {
  return reads.properties.size() + (reads.labels ? 4 : 2);
}

std::optional<NodeId> looked_up_node_id(const Value& id) {
  std::optional<std::int64_t> number;
  if (const auto* i = id.get_if<std::int64_t>()) number = *i;
  if (const auto* d = id.get_if<double>()) number = exact_integer(*d);
  if (!number || *number < 0) return std::nullopt;
  return NodeId(static_cast<std::uint64_t>(*number));
}

bool carries_label(const Node& node, std::string_view label) {
  return label.empty() ||
         std::find(node.labels.begin(), node.labels.end(), label) != node.labels.end();
}

bool carries_labels(const Node& node, std::span<const std::string> labels) {
  return std::all_of(labels.begin(), labels.end(),
                     [&node](const std::string& label) { return carries_label(node, label); });
}

namespace {

// The first node of a scan of `label` carrying every one of `other_labels` (only the labels
// decoded); the first part read is one row, as the first node usually answers.
Result<std::optional<NodeId>> first_scanned_node(sqlite::Connection& conn, std::string_view label,
                                                 std::span<const std::string> other_labels) {
  LabelScan scan(label, std::span<const std::string>(), other_labels, 1);
  TRY_ASSIGN(const Node* node, scan.next(conn));
  if (node == nullptr) return std::nullopt;
  return node->id;
}

}  // namespace

Result<bool> scan_gives_node(sqlite::Connection& conn, std::string_view label,
                             std::span<const std::string> other_labels) {
  TRY_ASSIGN(const std::optional<NodeId> first, first_scanned_node(conn, label, other_labels));
  return first.has_value();
}

namespace {

template <class Lookup>
Result<void> fail_as_scan(sqlite::Connection& conn, const Lookup& op, Error failure,
                          const RowLookup& outer) {
  TRY_ASSIGN(const std::optional<NodeId> first,
             first_scanned_node(conn, op.label, op.other_labels));
  if (!first) return {};
  if (op.scan_test) {
    TRY_ASSIGN(Node node, get_node(conn, *first));
    Row row;
    bind_node(row, std::move(node), op.variable);
    Result<Value> tested =
        eval_expr(*op.scan_test, OverlayRow(row, outer), conn, current_params_slot());
    if (!tested) return tl::make_unexpected(std::move(tested).error());
  }
  return tl::make_unexpected(std::move(failure));
}

}  // namespace

Result<void> fail_where_scan_meets_key(sqlite::Connection& conn, const IndexLookupOp& op,
                                       Error failure, const RowLookup& outer) {
  return fail_as_scan(conn, op, std::move(failure), outer);
}

Result<void> fail_where_scan_meets_key(sqlite::Connection& conn, const IdLookupOp& op,
                                       Error failure, const RowLookup& outer) {
  return fail_as_scan(conn, op, std::move(failure), outer);
}

namespace {

// The rows of the scan a lookup stands for, read whole (`LabelScan`): the nodes of its label
// carrying its other labels, bound as the lookup binds them, those `residual` keeps where there is
// one (tested on the node's row, `outer` behind it).
template <class Lookup>
Result<std::vector<Row>> scanned_rows(sqlite::Connection& conn, const Lookup& op,
                                      const std::optional<Expr>& residual, const RowLookup& outer) {
  LabelScan scan(op.label,
                 op.reads.whole ? std::nullopt
                                : std::optional<std::span<const std::string>>(op.reads.properties),
                 op.other_labels);
  const Params* params = current_params_slot();
  std::vector<Row> rows;
  while (true) {
    TRY_ASSIGN(Node * node, scan.next(conn));
    if (node == nullptr) return rows;
    Row row;
    bind_node_reads(row, std::move(*node), op.variable, op.reads);
    if (residual) {
      TRY_ASSIGN(const bool keep, eval_predicate(*residual, OverlayRow(row, outer), conn, params));
      if (!keep) continue;
    }
    rows.push_back(std::move(row));
  }
}

}  // namespace

Result<std::optional<std::vector<Row>>> id_lookup_rows(sqlite::Connection& conn,
                                                       const IdLookupOp& op, const RowLookup& row) {
  using Found = std::optional<std::vector<Row>>;
  Result<Value> id = eval_expr(op.id_expr, row, conn, current_params_slot());
  // A value for `IN` that is neither a list nor Null fails the test on every node. Where the test
  // is reached past rows, a value that fails so, or fails to evaluate, fails on the first row that
  // reaches it: the scan's nodes are found, for the rows they make to meet it.
  const bool no_list = id && op.in_list && !id->is_null() && !id->is<ValueList>();
  if (op.tested_past_rows && (no_list || !id)) return Found();
  if (no_list) id = list_membership(Value(), *id);
  if (!id) {
    TRY(fail_where_scan_meets_key(conn, op, std::move(id).error(), row));
    return Found(std::vector<Row>());
  }
  std::vector<Row> rows;
  if (!op.in_list) {
    const std::optional<NodeId> named = looked_up_node_id(*id);
    if (!named) return Found(std::move(rows));
    Result<Node> node = get_node(conn, *named);
    if (!node) {
      if (node.error().is<err::NodeNotFound>()) return Found(std::move(rows));
      return tl::make_unexpected(std::move(node).error());
    }
    if (carries_label(*node, op.label) && carries_labels(*node, op.other_labels)) {
      bind_node_reads(rows.emplace_back(), std::move(*node), op.variable, op.reads);
    }
    return Found(std::move(rows));
  }
  const auto* elements = id->get_if<ValueList>();
  if (elements == nullptr) return Found(std::move(rows));  // Null
  std::vector<NodeId> ids;
  for (const Value& element : *elements) {
    if (const std::optional<NodeId> named = looked_up_node_id(element)) ids.push_back(*named);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<std::pair<std::size_t, Error>> unreadable;
  TRY(get_nodes(
      conn, ids,
      [&](std::size_t, Node&& node) -> Result<void> {
        if (carries_label(node, op.label) && carries_labels(node, op.other_labels)) {
          bind_node_reads(rows.emplace_back(), std::move(node), op.variable, op.reads);
        }
        return {};
      },
      unreadable));
  // The first record in id order that cannot be read fails the lookup, as it fails a scan.
  if (!unreadable.empty()) {
    auto first = std::min_element(unreadable.begin(), unreadable.end(),
                                  [](const auto& a, const auto& b) { return a.first < b.first; });
    return tl::make_unexpected(std::move(first->second));
  }
  return Found(std::move(rows));
}

Result<std::vector<Row>> execute_id_lookup(sqlite::Connection& conn, const IdLookupOp& op,
                                           const RowLookup& row) {
  TRY_ASSIGN(std::optional<std::vector<Row>> rows, id_lookup_rows(conn, op, row));
  if (rows) return std::move(*rows);
  return scanned_rows(conn, op, std::nullopt, row);
}

Result<std::vector<NodeId>> lookup_equal_index_values(sqlite::Connection& conn,
                                                      std::string_view label,
                                                      std::span<const std::string> index_properties,
                                                      std::span<const Value> keys,
                                                      std::string_view range_sql) {
  if (keys.size() < index_properties.size()) {
    TRY_ASSIGN(const bool whole, index_holds_label(conn, label, index_properties));
    if (!whole) return scan_equal_values(conn, label, index_properties, keys);
  }
  TRY_ASSIGN(std::optional<std::vector<NodeId>> ids,
             lookup_key_forms(conn, label, index_properties, keys, range_sql));
  if (ids) return std::move(*ids);
  return scan_equal_values(conn, label, index_properties, keys);
}

Result<std::vector<NodeId>> lookup_index_values_in(sqlite::Connection& conn, std::string_view label,
                                                   std::span<const std::string> index_properties,
                                                   std::span<const Value> keys,
                                                   const ValueList& in_list,
                                                   std::string_view range_sql) {
  if (in_list.empty()) return std::vector<NodeId>();
  // As for fewer keys than the index has properties (`lookup_equal_index_values`), asked once.
  if (keys.size() + 1 < index_properties.size()) {
    TRY_ASSIGN(const bool whole, index_holds_label(conn, label, index_properties));
    if (!whole) return scan_equal_values(conn, label, index_properties, keys, &in_list);
  }
  std::vector<Value> values(keys.begin(), keys.end());
  values.emplace_back();
  std::vector<NodeId> ids;
  for (const Value& element : in_list) {
    values.back() = element;
    TRY_ASSIGN(std::optional<std::vector<NodeId>> found,
               lookup_key_forms(conn, label, index_properties, values, range_sql));
    if (!found) return scan_equal_values(conn, label, index_properties, keys, &in_list);
    ids.insert(ids.end(), found->begin(), found->end());
  }
  // Elements that are equal, or equal one stored value, find a node more than once.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

Result<Value> resolve_in_list(const IndexKeyList& list, sqlite::Connection& conn) {
  if (const auto* parameter = std::get_if<IndexKeyParameter>(&list)) {
    return resolve_key_value(*parameter, conn);
  }
  if (const auto* computed = std::get_if<IndexKeyList::Computed>(&list)) {
    return eval_expr(*computed, Row(), conn, current_params_slot());
  }
  const auto& written = std::get<IndexKeyList::Written>(list);
  ValueList elements;
  elements.reserve(written.size());
  for (const IndexKeyValue& element : written) {
    TRY_ASSIGN(Value value, resolve_key_value(element, conn));
    elements.push_back(std::move(value));
  }
  return Value(std::move(elements));
}

Result<std::optional<std::vector<NodeId>>> lookup_index_node_ids(sqlite::Connection& conn,
                                                                 const IndexLookupOp& op,
                                                                 const RowLookup& outer) {
  using Found = std::optional<std::vector<NodeId>>;
  const auto key_failed = [&](Error failure) -> Result<Found> {
    if (op.tested_past_rows) return Found();
    TRY(fail_where_scan_meets_key(conn, op, std::move(failure), outer));
    return Found(std::vector<NodeId>());
  };
  std::vector<Value> values;
  values.reserve(op.keys.size());
  for (const auto& [property, key] : op.keys) {
    Result<Value> value = resolve_key_value(key, conn);
    if (!value && key.computed()) return key_failed(std::move(value).error());
    // A parameter that is missing fails the statement before any node is read.
    if (!value) return tl::make_unexpected(std::move(value).error());
    values.push_back(std::move(*value));
  }
  if (!op.in_list) {
    TRY_ASSIGN(
        std::vector<NodeId> ids,
        lookup_equal_index_values(conn, op.label, op.index_properties, values, op.range_sql));
    return Found(std::move(ids));
  }
  Result<Value> list = resolve_in_list(*op.in_list, conn);
  if (!list && !std::holds_alternative<IndexKeyList::Computed>(*op.in_list)) {
    return tl::make_unexpected(list.error());
  }
  // `IN` Null is Null for every node; a value that is no list fails the test on every node.
  if (list && list->is_null()) return Found(std::vector<NodeId>());
  if (list && !list->is<ValueList>()) list = list_membership(Value(), *list);
  if (!list) return key_failed(std::move(list).error());
  TRY_ASSIGN(std::vector<NodeId> ids,
             lookup_index_values_in(conn, op.label, op.index_properties, values,
                                    list->as<ValueList>(), op.range_sql));
  return Found(std::move(ids));
}

Result<std::vector<Row>> execute_index_lookup(sqlite::Connection& conn, const IndexLookupOp& op,
                                              const RowLookup& outer) {
  TRY_ASSIGN(const std::optional<std::vector<NodeId>> ids, lookup_index_node_ids(conn, op, outer));
  if (!ids) return scanned_rows(conn, op, op.residual, outer);
  return index_lookup_rows(conn, op, *ids, outer);
}

Result<std::vector<Row>> index_lookup_rows(sqlite::Connection& conn, const IndexLookupOp& op,
                                           std::span<const NodeId> ids, const RowLookup& outer) {
  const Params* params = current_params_slot();
  std::vector<Row> rows;
  rows.reserve(ids.size());
  for (NodeId id : ids) {
    TRY_ASSIGN(Node node, get_node(conn, id));
    if (!carries_label(node, op.label) || !carries_labels(node, op.other_labels)) continue;
    Row row;
    bind_node_reads(row, std::move(node), op.variable, op.reads);
    if (op.residual) {
      TRY_ASSIGN(const bool keep,
                 eval_predicate(*op.residual, OverlayRow(row, outer), conn, params));
      if (!keep) continue;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<std::vector<Row>> unwind_rows(sqlite::Connection& conn, const UnwindOp& op,
                                     std::vector<Row> rows, const RowLookup* outer) {
  const Params* params = current_params_slot();
  std::vector<Row> out;
  for (Row& row : rows) {
    TRY_ASSIGN(ValueList elements, outer != nullptr
                                       ? unwind_list(conn, op, OverlayRow(row, *outer), params)
                                       : unwind_list(conn, op, row, params));
    for (std::size_t i = 0; i < elements.size(); ++i) {
      // The last element takes the input row itself.
      Row extended = i + 1 == elements.size() ? std::move(row) : clone_row(row);
      bind_element(extended, std::move(elements[i]), op.alias);
      out.push_back(std::move(extended));
    }
  }
  return out;
}

namespace {

// The UNWIND below `input`, through filters, of a bare variable that no filter and no expression
// for which `reads` says so reads.
template <class Reads>
const UnwindOp* unwind_of_unread_list(const PlanOp& input, const Reads& reads) {
  const PlanOp* below = &input;
  std::vector<const Expr*> predicates;
  while (const auto* filter = below->as<FilterOp>()) {
    predicates.push_back(&filter->predicate);
    below = &*filter->input;
  }
  const auto* unwind = below->as<UnwindOp>();
  const auto* list = unwind != nullptr ? unwind->expr.as<VariableExpr>() : nullptr;
  if (list == nullptr || reads(list->name)) return nullptr;
  for (const Expr* predicate : predicates) {
    if (expr_uses_variable(*predicate, list->name)) return nullptr;
  }
  return unwind;
}

}  // namespace

const UnwindOp* unwind_of_unread_list(const ProjectOp& project) {
  return unwind_of_unread_list(*project.input, [&project](std::string_view list) {
    return std::ranges::any_of(project.items, [list](const ReturnItem& item) {
      return item.expr.is<StarExpr>() || expr_uses_variable(item.expr, list);
    });
  });
}

const UnwindOp* unwind_of_unread_list(const AggregateOp& aggregate) {
  return unwind_of_unread_list(*aggregate.input, [&aggregate](std::string_view list) {
    const auto uses = [list](const Expr& e) { return expr_uses_variable(e, list); };
    // count(*) holds `*` as its argument, which reads no column.
    return std::ranges::any_of(aggregate.group_keys, uses) ||
           std::ranges::any_of(aggregate.aggregates, [&uses](const AggregateItem& item) {
             return uses(item.arg) || (item.second_arg && uses(*item.second_arg));
           });
  });
}

std::optional<Value> take_list(Value& column) {
  if (column.get_if<ValueList>() == nullptr) return std::nullopt;
  Value list = std::move(column);
  column = Value();
  return list;
}

Result<ValueList> unwind_list(sqlite::Connection& conn, const UnwindOp& op, const RowLookup& row,
                              const Params* params) {
  TRY_ASSIGN(Value list, eval_expr(op.expr, row, conn, params));
  if (list.is_null()) return ValueList();
  if (!list.is<ValueList>()) return tl::make_unexpected(unwind_requires_list(list));
  return list.take<ValueList>();
}

}  // namespace tessaryn::cypher
