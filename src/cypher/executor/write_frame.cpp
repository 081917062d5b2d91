// What every write operator shares (see write_frame.h).
#include "cypher/executor/write_frame.h"

#include <fmt/format.h>

#include <type_traits>
#include <vector>

#include "cypher/eval/errors.h"
#include "cypher/eval/mod.h"
#include "storage/kv.h"

namespace tessaryn::cypher {

namespace {

// Null covers both a missing column and one holding another kind of value, so callers need a
// single test. The pointer refers to the value inside the row and must not outlive a change to
// that row.
const std::int64_t* integer_column(const RowLookup& row, std::string_view name) {
  const Value* value = row.get(name);
  return value == nullptr ? nullptr : value->get_if<std::int64_t>();
}

// Rows hold ids as signed integers, while NodeId is unsigned. The cast keeps the bits, undoing the
// opposite cast in bind_edge: an id of 2^63 or more sits in the row as a negative number and comes
// back unchanged.
NodeId node_id_of(std::int64_t id) { return NodeId(static_cast<std::uint64_t>(id)); }

// A List passes here, as does Null, because only the outermost kind is looked at;
// check_storable_value is what goes through a list's elements.
bool is_storable_scalar(const Value& value) {
  switch (value.kind()) {
    case ValueKind::Node:
    case ValueKind::Edge:
    case ValueKind::Path:
    case ValueKind::Map:
      return false;
    default:
      return true;
  }
}

}  // namespace

std::optional<WriteTarget> bound_entity(const RowLookup& row, std::string_view variable) {
  ColumnName column(variable);
  // The relationship columns are tried before ".__id", and a partial or mistyped set does not
  // fail: without an Integer ".__dst" or a String ".__type", control falls through to the node
  // test and then to the variable's own value.
  const std::int64_t* src = integer_column(row, column.with(".__src"));
  if (src != nullptr) {
    const std::int64_t* dst = integer_column(row, column.with(".__dst"));
    const Value* type = row.get(column.with(".__type"));
    if (dst != nullptr && type != nullptr && type->is<std::string>()) {
      EdgeTarget edge{node_id_of(*src), node_id_of(*dst), type->as<std::string>()};
      // When the seq column is missing or not an Integer, the target keeps Edge::kNoSeq, which
      // makes stored_edge look up the first relationship of the triple.
      if (const std::int64_t* seq = integer_column(row, column.with(".__edge_seq")))
        edge.seq = static_cast<std::uint64_t>(*seq);
      return edge;
    }
  }
  if (const std::int64_t* id = integer_column(row, column.with(".__id")))
    return NodeTarget{node_id_of(*id)};
  const Value* own = row.get(variable);
  if (own == nullptr) return std::nullopt;
  if (const Node* node = own->get_if<Node>()) return NodeTarget{node->id};
  if (const Edge* edge = own->get_if<Edge>())
    return EdgeTarget{edge->src, edge->dst, edge->label, edge->seq};
  // Null and an unrelated value such as 5 both end here. checked_bound_entity tells them apart by
  // reading the variable again.
  return WriteTarget();
}

namespace {

// `bound_entity`, with a value that is neither an entity nor Null refused; `expected` names what
// the caller accepts, for the error.
Result<std::optional<WriteTarget>> checked_bound_entity(const RowLookup& row,
                                                        std::string_view variable,
                                                        std::string_view expected) {
  std::optional<WriteTarget> bound = bound_entity(row, variable);
  if (!bound || !std::holds_alternative<std::monostate>(*bound)) return bound;
  // The dereference relies on bound_entity giving the monostate only after it has found a column
  // named exactly `variable`; a change there that returned it for a missing column would break
  // this line.
  const Value& own = *row.get(variable);
  if (own.is_null()) return bound;
  return tl::make_unexpected(write_target_type_error(expected, own, variable));
}

// Folds "no column" into the monostate, since a write skips both cases alike. `expected` only
// words the error: a relationship still passes when it says "Node", so a caller that needs a node
// must test the variant itself, as resolve_node_target does.
Result<WriteTarget> resolve_target(const RowLookup& row, std::string_view variable,
                                   std::string_view expected) {
  TRY_ASSIGN(std::optional<WriteTarget> bound, checked_bound_entity(row, variable, expected));
  return bound ? std::move(*bound) : WriteTarget();
}

}  // namespace

Result<std::optional<WriteTarget>> pattern_binding(const RowLookup& row, std::string_view variable,
                                                   bool node) {
  const std::string_view expected = node ? "Node" : "Relationship";
  TRY_ASSIGN(std::optional<WriteTarget> bound, checked_bound_entity(row, variable, expected));
  // checked_bound_entity refuses non-entities but accepts either kind of entity, so a node where a
  // relationship is wanted, or the reverse, has to be caught here.
  if (bound && std::holds_alternative<EdgeTarget>(*bound) && node) {
    return tl::make_unexpected(
        write_target_type_error(expected, std::string_view("Relationship"), variable));
  }
  if (bound && std::holds_alternative<NodeTarget>(*bound) && !node) {
    return tl::make_unexpected(
        write_target_type_error(expected, std::string_view("Node"), variable));
  }
  return bound;
}

Result<WriteTarget> resolve_write_target(const RowLookup& row, std::string_view variable) {
  return resolve_target(row, variable, "Node or Relationship");
}

Result<std::optional<EdgeEntry>> stored_edge(sqlite::Connection& conn, const EdgeTarget& edge) {
  if (edge.seq == Edge::kNoSeq) return find_first_edge(conn, edge.src, edge.dst, edge.type);
  TRY_ASSIGN(std::optional<PropertyMap> properties,
             find_edge(conn, edge.src, edge.dst, edge.type, edge.seq));
  // An empty property map still counts as found; only an absent result means that no relationship
  // has this seq.
  if (!properties) return std::optional<EdgeEntry>();
  return std::optional<EdgeEntry>(EdgeEntry{edge.seq, std::move(*properties)});
}

Result<std::optional<NodeId>> resolve_node_target(const RowLookup& row, std::string_view variable) {
  TRY_ASSIGN(const WriteTarget target, resolve_target(row, variable, "Node"));
  if (const auto* node = std::get_if<NodeTarget>(&target)) return node->id;
  if (std::holds_alternative<std::monostate>(target)) return std::nullopt;
  return tl::make_unexpected(
      write_target_type_error("Node", std::string_view("Relationship"), variable));
}

void bind_held_node(Row& row, std::string_view variable) {
  Value* own = row.get_mut(variable);
  if (own == nullptr || !own->is<Node>()) return;
  // `own` points into the row that bind_node is about to write, so the node is moved out into a
  // local first. `own` must not be read after this.
  Node node = std::move(own->as<Node>());
  bind_node(row, std::move(node), variable);
}

Error write_target_type_error(std::string_view expected, const Value& found,
                              std::string_view variable) {
  return write_target_type_error(expected, value_type_name(found), variable);
}

Error write_target_type_error(std::string_view expected, std::string_view found,
                              std::string_view variable) {
  std::string message = fmt::format("Type mismatch: expected {} but was {}", expected, found);
  if (!variable.empty()) fmt::format_to(std::back_inserter(message), " for `{}`", variable);
  return runtime_error(QueryErrorKind::TypeError, QueryErrorCode::InvalidArgumentType,
                       std::move(message));
}

Result<void> check_storable_value(const Value& value) {
  // An explicit stack of pointers into `value`, which stays unchanged during the walk. The last
  // element pushed is tested first: for [1, [2, {a: 3}]] the inner list is popped before 1, then
  // the map, which fails the check with 1 and 2 still pending.
  std::vector<const Value*> pending{&value};
  while (!pending.empty()) {
    const Value* v = pending.back();
    pending.pop_back();
    if (!is_storable_scalar(*v)) {
      return tl::make_unexpected(
          runtime_error(QueryErrorKind::TypeError, QueryErrorCode::InvalidPropertyType,
                        "maps, nodes, relationships, and paths cannot be stored as properties"));
    }
    if (const ValueList* list = v->get_if<ValueList>()) {
      for (const Value& element : *list) pending.push_back(&element);
    }
  }
  return {};
}

namespace {

// `Map` const: the values are copied; else moved out of the map.
template <class Map>
Result<PropertyMap> apply_entries(const PropertyMap& before, Map& map, bool merge,
                                  bool check_values) {
  PropertyMap after;
  // With before {a: 1, b: 2} and map {a: Null, c: 3}, merging starts from a copy, drops a and adds
  // c, giving {b: 2, c: 3}. Replacing starts empty and gives {c: 3}.
  if (merge) {
    after = before;
  } else {
    after.reserve(map.size());
  }
  for (auto& [key, value] : map) {
    // Tested before the Null case, so a reserved key is refused even when its entry would only
    // remove it or be passed over.
    TRY(check_unreserved(key));
    if (value.is_null()) {
      if (merge) after.remove(key);
      continue;
    }
    if (check_values) TRY(check_storable_value(value));
    // The two public overloads differ only in the constness of the map, which picks the branch at
    // compile time.
    if constexpr (std::is_const_v<Map>) {
      after.insert(key, value);
    } else {
      after.insert(key, std::move(value));
    }
  }
  return after;
}

}  // namespace

// The values are moved out of `map`, also those handled before a failing entry, so the caller must
// not read them afterwards, whether or not the call succeeds.
Result<PropertyMap> apply_property_map(const PropertyMap& before, ValueMap& map, bool merge,
                                       bool check_values) {
  return apply_entries(before, map, merge, check_values);
}

Result<PropertyMap> apply_property_map(const PropertyMap& before, const ValueMap& map, bool merge,
                                       bool check_values) {
  return apply_entries(before, map, merge, check_values);
}

Result<const ValueMap*> property_map_value(const Value& value) {
  // Success can carry a null pointer, so callers test the pointer as well as the result. A
  // non-null one points into `value` and lives no longer than it does.
  if (value.is_null()) return static_cast<const ValueMap*>(nullptr);
  if (auto* map = value.get_if<ValueMap>()) return map;
  return tl::make_unexpected(QueryError::semantic_error("SET properties requires a map value"));
}

Result<PropertyMap> eval_properties(const PropertyExprMap& properties, const RowLookup& row,
                                    sqlite::Connection& conn, const Params* params) {
  PropertyMap out;
  out.reserve(properties.size());
  for (const auto& [key, expr] : properties.entries) {
    TRY_ASSIGN(Value value, eval_expr(expr, row, conn, params));
    if (!value.is_null()) out.insert(key, std::move(value));
  }
  return out;
}

void set_label_columns(Row& row, std::string_view variable, ValueList labels) {
  std::string joined;
  // Labels ["A", "B"] give "A:B", and an empty list gives an empty text. Elements that are not
  // Strings are left out of the text but stay in the list, which is moved into the row only after
  // this loop has read it.
  for (const Value& label : labels) {
    if (const auto* text = label.get_if<std::string>()) {
      if (!joined.empty()) joined.push_back(':');
      joined += *text;
    }
  }
  ColumnName column(variable);
  row.insert(column.with(".__label"), Value(std::move(joined)));
  row.insert(column.with(".__labels"), Value(std::move(labels)));
}

namespace {

// Null for a variable bound through pattern columns, which turns hold_properties and hold_labels
// into no-ops for it.
Value* held_entity(Row& row, std::string_view variable) {
  Value* own = row.get_mut(variable);
  return own != nullptr && (own->is<Node>() || own->is<Edge>()) ? own : nullptr;
}

}  // namespace

void hold_properties(Row& row, std::string_view variable, const PropertyMap& properties) {
  Value* held = held_entity(row, variable);
  if (held == nullptr) return;
  if (Node* node = held->get_if<Node>()) {
    node->properties = properties;
  } else {
    // held_entity lets through only a Node or an Edge, so what is not a Node here must be an Edge.
    held->as<Edge>().properties = properties;
  }
}

void hold_labels(Row& row, std::string_view variable, const std::vector<std::string>& labels) {
  if (Value* held = held_entity(row, variable); held != nullptr && held->is<Node>())
    held->as<Node>().labels = labels;
}

void bind_edge(Row& row, std::string_view variable, NodeId src, NodeId dst, std::string_view type,
               std::uint64_t seq, const PropertyMap& properties) {
  ColumnName column(variable);
  row.insert(variable, Value(type));
  // A property keyed `__src` on r lands in "r.__src", and the insert below then replaces it with
  // the real endpoint. Columns are only added or overwritten: one left from an earlier binding,
  // for a key not in `properties`, is not removed.
  for (const auto& [key, value] : properties) row.insert(column.with(".", key), value);
  row.insert(column.with(".__src"), Value(static_cast<std::int64_t>(src.value)));
  row.insert(column.with(".__dst"), Value(static_cast<std::int64_t>(dst.value)));
  row.insert(column.with(".__type"), Value(type));
  row.insert(column.with(".__edge_seq"), Value(static_cast<std::int64_t>(seq)));
}

}  // namespace tessaryn::cypher
