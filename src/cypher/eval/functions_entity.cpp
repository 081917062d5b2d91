// The graph and entity functions: id, labels, type, properties, keys, startNode, endNode, nodes,
// relationships, length, score, exists.
//
// A node or relationship variable is carried in the row as a scalar plus hidden columns, so most
// of these first read the hidden columns of a plain-variable argument (and the stored node by
// id where needed) and evaluate the argument only when that gives no answer. A node that is no
// longer stored lets such a shortcut fall through; any other failed read (I/O, a corrupt
// record) is the caller's error, never a wrong answer.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "cypher/eval/function_families.h"
#include "storage/node.h"

namespace tessaryn::cypher {

namespace {

// A missing column and a column of another type both give nullptr, so callers treat them alike and
// go on to their next source.
const std::int64_t* int_column(const RowLookup& row, std::string_view name) {
  const Value* v = row.get(name);
  return v == nullptr ? nullptr : v->get_if<std::int64_t>();
}

// Values carry ids as signed integers and NodeId as unsigned. The cast keeps the bits: -1 becomes
// 2^64 - 1, and the cast in id() turns it back into -1.
NodeId node_id_of(std::int64_t id) { return NodeId(static_cast<std::uint64_t>(id)); }

// The stored node, or nothing when no node has that id; other read errors are returned.
Result<std::optional<Node>> read_node_if_stored(sqlite::Connection& conn, std::int64_t id) {
  Result<Node> node = get_node(conn, node_id_of(id));
  if (node) return std::optional<Node>(std::move(*node));
  if (node.error().is<err::NodeNotFound>()) return std::optional<Node>();
  return tl::make_unexpected(std::move(node).error());
}

// The strings are moved out, so the node they came from must not be asked for its labels
// afterwards.
Value labels_value(std::vector<std::string>&& labels) {
  ValueList out;
  out.reserve(labels.size());
  for (std::string& label : labels) out.emplace_back(std::move(label));
  return Value(std::move(out));
}

// The property names, ascending by bytes (the property map's own order).
Value property_names(const PropertyMap& properties) {
  ValueList out;
  out.reserve(properties.size());
  for (const auto& [key, value] : properties) out.emplace_back(key);
  return Value(std::move(out));
}

// The names come in the iteration order of the map, not in the order a query wrote them.
Value map_keys(const ValueMap& map) {
  ValueList out;
  out.reserve(map.size());
  for (const auto& [key, value] : map) out.emplace_back(key);
  return Value(std::move(out));
}

// The hint at the end makes each insertion cheap as long as the keys arrive in the order of the
// target map. Another order would cost time but still give the right map.
Value properties_map(PropertyMap&& properties) {
  ValueMap out;
  for (const auto& [key, value] : properties) out.emplace_hint(out.end(), key, value);
  return Value(std::move(out));
}

// The hidden id column wins, then the evaluated argument. An Integer is returned as it is, so
// id(7) gives 7, because a node variable may hold just its id. Anything else that is not a Node,
// an Edge included, gives Null and no error.
Result<Value> id(const BuiltinCall& call) {
  if (const std::string* v = call.variable_arg(0)) {
    ColumnName column(*v);
    if (const Value* hidden = call.row.get(column.with(".__id"));
        hidden != nullptr && hidden->is<std::int64_t>()) {
      return *hidden;
    }
  }
  TRY_ASSIGN(Value x, call.first_arg());
  if (x.is<std::int64_t>()) return x;
  if (const Node* node = x.get_if<Node>()) return Value(static_cast<std::int64_t>(node->id.value));
  return Value();
}

// The sources go from cheap to costly: the label list in the row, then the stored node, then the
// evaluated argument. At that last stage only Null and a Node are accepted; an Integer that gets
// that far is a type error.
Result<Value> labels(const BuiltinCall& call) {
  if (const std::string* v = call.variable_arg(0)) {
    ColumnName column(*v);
    if (const Value* list = call.row.get(column.with(".__labels"));
        list != nullptr && list->is<ValueList>()) {
      return *list;
    }
    const Value* id = call.row.get(column.with(".__id"));
    // Without a hidden id column the variable itself may hold the node id as its scalar value.
    if (id == nullptr) id = call.row.get(*v);
    if (id != nullptr && id->is<std::int64_t>()) {
      TRY_ASSIGN(std::optional<Node> node, read_node_if_stored(call.conn, id->as<std::int64_t>()));
      if (node) return labels_value(std::move(node->labels));
    }
  }
  TRY_ASSIGN(Value x, call.first_arg());
  if (x.is_null()) return x;
  if (Node* node = x.get_if<Node>()) return labels_value(std::move(node->labels));
  return tl::make_unexpected(invalid_argument_type_error("labels()", x));
}

// A relationship type is looked for first in its hidden column, then in the variable's own value,
// and last in an evaluated Edge. Unlike id(), this function refuses other values with a type
// error.
Result<Value> type(const BuiltinCall& call) {
  if (const std::string* v = call.variable_arg(0)) {
    ColumnName column(*v);
    if (const Value* t = call.row.get(column.with(".__type"));
        t != nullptr && t->is<std::string>()) {
      return *t;
    }
    const Value* own = call.row.get(*v);
    if (own != nullptr && own->is_null()) return Value();
    // A text held by the variable counts as a relationship type only when a source column stands
    // beside it. Without that test, type(s) on an ordinary text variable would return the text
    // instead of the type error.
    if (own != nullptr && own->is<std::string>() &&
        call.row.get(column.with(".__src")) != nullptr) {
      return *own;
    }
  }
  if (!call.has_arg(0)) return Value();
  TRY_ASSIGN(Value x, call.arg(0));
  if (x.is_null()) return x;
  if (Edge* edge = x.get_if<Edge>()) return Value(std::move(edge->label));
  return tl::make_unexpected(invalid_argument_type_error("type()", x));
}

// Here entity_from_row comes first and its result is final: once it yields a value, the argument
// is not evaluated, and a value that is neither Node nor Edge gives Null.
Result<Value> properties(const BuiltinCall& call) {
  if (!call.has_arg(0)) return Value();
  if (const std::string* v = call.variable_arg(0)) {
    if (std::optional<Value> entity = entity_from_row(call.row, *v)) {
      if (Node* node = entity->get_if<Node>()) return properties_map(std::move(node->properties));
      if (Edge* edge = entity->get_if<Edge>()) return properties_map(std::move(edge->properties));
      return Value();  // a List or Path held by the variable
    }
    if (const Value* own = call.row.get(*v); own != nullptr && own->is_null()) return Value();
  }
  TRY_ASSIGN(Value x, call.arg(0));
  // A Map serves as its own property map and is returned unchanged. An Integer is not looked up as
  // a node id, as keys() does, but ends in the type error.
  switch (x.kind()) {
    case ValueKind::Null:
    case ValueKind::Map:
      return x;
    case ValueKind::Node:
      return properties_map(std::move(x.as<Node>().properties));
    case ValueKind::Edge:
      return properties_map(std::move(x.as<Edge>().properties));
    default:
      return tl::make_unexpected(invalid_argument_type_error("properties()", x));
  }
}

// The variable is tried as a node, then as a relationship, then as a map; only after that is the
// argument evaluated. The first two read names from the entity's properties, the third from the
// map's own keys.
Result<Value> keys(const BuiltinCall& call) {
  if (!call.has_arg(0)) return Value();
  if (const std::string* v = call.variable_arg(0)) {
    ColumnName column(*v);
    if (const std::int64_t* id = int_column(call.row, column.with(".__id"))) {
      TRY_ASSIGN(std::optional<Node> node, read_node_if_stored(call.conn, *id));
      if (node) return property_names(node->properties);
    }
    // Both hidden columns must be present before the entity is built, and the result must really
    // be an Edge; otherwise the next source is tried.
    if (call.row.get(column.with(".__type")) != nullptr &&
        call.row.get(column.with(".__src")) != nullptr) {
      if (std::optional<Value> entity = entity_from_row(call.row, *v);
          entity && entity->is<Edge>()) {
        return property_names(entity->as<Edge>().properties);
      }
    }
    // A Map in the row is read in place, which spares evaluating the variable.
    if (const Value* own = call.row.get(*v); own != nullptr && own->is<ValueMap>()) {
      return map_keys(own->as<ValueMap>());
    }
  }
  TRY_ASSIGN(Value x, call.arg(0));
  switch (x.kind()) {
    case ValueKind::Node:
      return property_names(x.as<Node>().properties);
    case ValueKind::Edge:
      return property_names(x.as<Edge>().properties);
    case ValueKind::Map:
      return map_keys(x.as<ValueMap>());
    case ValueKind::I64: {
      // An Integer is taken as a node id; here a missing node is the caller's error.
      TRY_ASSIGN(Node node, get_node(call.conn, node_id_of(x.as<std::int64_t>())));
      return property_names(node.properties);
    }
    // Null, texts, lists and other remaining kinds give Null, where properties() would refuse most
    // of them.
    default:
      return Value();
  }
}

// startNode (source) and endNode (target).
Result<Value> endpoint(const BuiltinCall& call, bool source) {
  // With 5 in the source column of r, startNode(r) loads node 5 without building the relationship.
  // If node 5 is no longer stored, the argument is evaluated and the id in its Edge is tried
  // instead.
  if (const std::string* v = call.variable_arg(0)) {
    ColumnName column(*v);
    if (const std::int64_t* id = int_column(call.row, column.with(source ? ".__src" : ".__dst"))) {
      TRY_ASSIGN(std::optional<Node> node, read_node_if_stored(call.conn, *id));
      if (node) return Value(std::move(*node));
    }
  }
  TRY_ASSIGN(Value x, call.first_arg());
  const Edge* edge = x.get_if<Edge>();
  // Every value other than an Edge gives Null here, so a wrong argument type raises no error.
  if (edge == nullptr) return Value();
  const NodeId end = source ? edge->src : edge->dst;
  // An Edge carries only the ids of its ends, so the node still has to be read. One that is gone
  // gives Null, while other read errors are returned.
  TRY_ASSIGN(std::optional<Node> node,
             read_node_if_stored(call.conn, static_cast<std::int64_t>(end.value)));
  if (!node) return Value();
  return Value(std::move(*node));
}

// The parts keep their order along the path and are moved out of the local value. A Path without
// relationships gives an empty list for relationships(); a value that is not a Path gives Null.
Result<Value> path_parts(const BuiltinCall& call, bool nodes) {
  if (!call.has_arg(0)) return Value();
  TRY_ASSIGN(Value x, call.arg(0));
  PathValue* path = x.get_if<PathValue>();
  if (path == nullptr) return Value();
  ValueList out;
  if (nodes) {
    out.reserve(path->nodes.size());
    for (Node& node : path->nodes) out.emplace_back(std::move(node));
  } else {
    out.reserve(path->edges.size());
    for (Edge& edge : path->edges) out.emplace_back(std::move(edge));
  }
  return Value(std::move(out));
}

// A text is measured in bytes, so a character stored in two bytes counts as 2. A Path is measured
// by its relationships: three nodes joined by two of them have length 2.
Result<Value> length(const BuiltinCall& call) {
  if (!call.has_arg(0)) return Value();
  TRY_ASSIGN(Value x, call.arg(0));
  switch (x.kind()) {
    case ValueKind::Null:
      return x;
    case ValueKind::String:
      return Value(static_cast<std::int64_t>(x.as<std::string>().size()));
    case ValueKind::List:
      return Value(static_cast<std::int64_t>(x.as<ValueList>().size()));
    case ValueKind::Path:
      return Value(static_cast<std::int64_t>(x.as<PathValue>().edges.size()));
    default:
      return tl::make_unexpected(invalid_argument_type_error("length()", x));
  }
}

// The argument only names the variable whose hidden score column is read; it is never evaluated. A
// missing column, another argument count or an argument that is not a plain variable gives Null.
Result<Value> score(const BuiltinCall& call) {
  if (call.args.size() != 1) return Value();
  const std::string* v = call.variable_arg(0);
  if (v == nullptr) return Value();
  ColumnName column(*v);
  const Value* s = call.row.get(column.with(".__fts_score"));
  return s == nullptr ? Value() : *s;
}

// The answer is a Boolean even for Null input: exists() without an argument reads as Null and so
// gives false. An evaluation error is still returned as an error.
Result<Value> exists(const BuiltinCall& call) {
  TRY_ASSIGN(Value x, call.first_arg());
  return Value(!x.is_null());
}

}  // namespace

// The cases must cover the ids that kFamilies marks as Entity. An id added there without a case
// here throws when it is called.
Result<Value> eval_entity_function(FunctionId which, const BuiltinCall& call) {
  switch (which) {
    case FunctionId::Id:
      return id(call);
    case FunctionId::Labels:
      return labels(call);
    case FunctionId::Type:
      return type(call);
    case FunctionId::Properties:
      return properties(call);
    case FunctionId::Keys:
      return keys(call);
    case FunctionId::StartNode:
      return endpoint(call, true);
    case FunctionId::EndNode:
      return endpoint(call, false);
    case FunctionId::Nodes:
      return path_parts(call, true);
    case FunctionId::Relationships:
      return path_parts(call, false);
    case FunctionId::Length:
      return length(call);
    case FunctionId::Score:
      return score(call);
    case FunctionId::Exists:
      return exists(call);
    default:
      throw_internal_error("not an entity function");
  }
}

}  // namespace tessaryn::cypher
