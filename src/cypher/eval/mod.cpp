// The expression evaluator: a recursive walk over the expression kinds.
//
// Binary chains reach the tree-height cap of 4,096 levels, so the walk keeps its frames small:
// the recursive step writes into a caller-owned `Value` and leaves a failure in the walk's one
// error slot instead of returning a `Result<Value>` per level, each kind has its own out-of-line
// handler (the dispatch itself holds nothing), and anything that builds an error or holds a
// `Result` runs in a helper that is not on the recursive path.
#include "cypher/eval/mod.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "cypher/eval/comparison.h"
#include "cypher/eval/comprehension.h"
#include "cypher/eval/errors.h"
#include "cypher/eval/functions.h"
#include "cypher/eval/operators.h"
#include "cypher/eval/temporal_ops.h"
#include "cypher/runtime/membership_sets.h"
#include "cypher/runtime/pattern_runs.h"
#include "stack_guard.h"
#include "storage/connection_state.h"
#include "storage/node.h"
#include "storage/node_memo.h"

namespace tessaryn::cypher {

namespace {

// One evaluation: its arguments and the first failure.
struct Walk {
  const RowLookup& row;
  sqlite::Connection& conn;
  const Params* params;
  std::uintptr_t stack_limit;  // frames below this address stop the walk
  std::optional<Error> error;
};

bool eval_into(const Expr& expr, Walk& w, Value& out);

#define EVAL_NOINLINE [[gnu::noinline]]
#define EVAL_COLD [[gnu::noinline, gnu::cold]]

EVAL_COLD bool fail(Walk& w, Error error) {
  w.error.emplace(std::move(error));
  return false;
}

EVAL_COLD bool fail_too_deep(Walk& w) {
  return fail(w, QueryError::make(ErrorPhase::Runtime, QueryErrorCode::Other,
                                  "expression is nested too deeply to evaluate")
                     .with_hint("simplify the query or split it into multiple statements"));
}

// Takes the value of a delegated evaluation, or its error.
EVAL_NOINLINE bool deliver(Result<Value>&& result, Walk& w, Value& out) {
  if (!result) return fail(w, std::move(result).error());
  out = std::move(*result);
  return true;
}

// ---- leaves ----

EVAL_NOINLINE bool eval_literal(const LiteralExpr& e, Value& out) {
  out = literal_value(e.value);
  return true;
}

EVAL_COLD bool fail_unresolved_parameter(Walk& w, const std::string& name) {
  return fail(w,
              runtime_error(QueryErrorKind::ArgumentError, QueryErrorCode::MissingParameter,
                            fmt::format("unresolved parameter: ${}", name))
                  .with_hint(fmt::format(
                      "pass `{}` in the params of query(cypher, params) or execute(cypher, params)",
                      name)));
}

EVAL_NOINLINE bool eval_parameter(const ParameterExpr& e, Walk& w, Value& out) {
  if (w.params != nullptr) {
    if (auto it = w.params->find(e.name); it != w.params->end()) {
      out = it->second;
      return true;
    }
  }
  return fail_unresolved_parameter(w, e.name);
}

// ---- errors ----

EVAL_COLD bool fail_deleted_property(Walk& w, const PropertyExpr& e) {
  return fail(w, runtime_error(QueryErrorKind::EntityNotFound, QueryErrorCode::Other,
                               fmt::format("DeletedEntityAccess: cannot access property `{}` on "
                                           "deleted entity `{}`",
                                           e.key, e.variable)));
}

EVAL_COLD bool fail_property_access(Walk& w, const Value& value) {
  return fail(w, runtime_error(QueryErrorKind::TypeError, QueryErrorCode::InvalidArgumentType,
                               fmt::format("property access on {}", value_type_name(value))));
}

EVAL_COLD bool fail_type(Walk& w, QueryErrorCode code, const char* message) {
  return fail(w, runtime_error(QueryErrorKind::TypeError, code, message));
}

EVAL_COLD bool fail_not_boolean(Walk& w, const Value& value) {
  return fail(w, boolean_type_mismatch_error(value));
}

// ---- reads of the row and the graph ----

bool is_true(const Value* v) { return v != nullptr && v->is<bool>() && v->as<bool>(); }

const std::int64_t* integer_column(const RowLookup& row, std::string_view name) {
  const Value* v = row.get(name);
  return v != nullptr ? v->get_if<std::int64_t>() : nullptr;
}

// Reads a node for a hidden-column fallback. A node that does not exist (any more) is no error:
// `node` stays empty. Any other failure (I/O, a corrupt record) is the walk's error.
EVAL_NOINLINE bool read_node(Walk& w, std::int64_t id, std::optional<Node>& node) {
  Result<Node> read = get_node(w.conn, NodeId(static_cast<std::uint64_t>(id)));
  if (read) {
    node.emplace(std::move(*read));
    return true;
  }
  if (read.error().is<err::NodeNotFound>()) return true;
  return fail(w, std::move(read).error());
}

Value labels_of(const Node& node) {
  ValueList labels;
  labels.reserve(node.labels.size());
  for (const std::string& label : node.labels) labels.emplace_back(label);
  return Value(std::move(labels));
}

template <class Props>
Value property_or_null(Props&& properties, std::string_view key) {
  if (auto* v = properties.get(key); v != nullptr) return std::move(*v);
  return Value();
}

// A map entry, node or relationship property of `value`, moved out when `value` is ours (non-const)
// and copied otherwise; nothing when `value` is none of these. `node_labels`: the key "labels"
// of a node gives its labels.
template <class V>
std::optional<Value> member_of(V& value, std::string_view key, bool node_labels) {
  if (auto* map = value.template get_if<ValueMap>()) {
    auto it = map->find(key);
    if (it == map->end()) return Value();
    return std::move(it->second);
  }
  if (auto* node = value.template get_if<Node>()) {
    if (node_labels && key == "labels") return labels_of(*node);
    return property_or_null(node->properties, key);
  }
  if (auto* edge = value.template get_if<Edge>()) return property_or_null(edge->properties, key);
  return std::nullopt;
}

// Whether the row binds the variable as a node (an id under "v.__id") or a relationship ("v.__src",
// "v.__type"). Only a value counts: a slot record has every column of its layout, Null where
// nothing was bound.
bool binds_entity(const RowLookup& row, ColumnName& column) {
  for (const std::string_view suffix : {".__id", ".__src", ".__type"}) {
    const Value* value = row.get(column.with(suffix));
    if (value != nullptr && !value->is_null()) return true;
  }
  return false;
}

// Whether reading a member of the variable, whose value is `own`, is a type error. A member
// column of such a variable holds Null and stands for nothing: a slot record carries the columns
// of every variable whose members the plan reads.
bool lacks_members(const Value& own, const RowLookup& row, ColumnName& column) {
  switch (member_kind(own.kind())) {
    case MemberKind::None:
      return true;
    case MemberKind::UnlessEntity:
      return !binds_entity(row, column);
    case MemberKind::Some:
      return false;
  }
  return false;
}

// Whether the simple CASE's subject equals a WHEN value (unknown counts as not equal).
EVAL_NOINLINE bool case_matches(const Value& subject, const Value& candidate) {
  const Value eq = cypher_eq(subject, candidate);
  return eq.is<bool>() && eq.as<bool>();
}

// The component `key` of a temporal value; false only on an error of the component read.
EVAL_NOINLINE bool read_component(Walk& w, const Value& value, std::string_view key,
                                  std::optional<Value>& component) {
  Result<std::optional<Value>> read = temporal_component(value, key);
  if (!read) return fail(w, std::move(read).error());
  component = std::move(*read);
  return true;
}

// ---- leaves that read the row ----

// v.k: a deleted entity fails; a Null variable is Null; then the property column that binding
// wrote, the stored node by its id, and last the variable's own value.
EVAL_NOINLINE bool eval_property(const PropertyExpr& e, Walk& w, Value& out) {
  ColumnName column(e.variable);
  if (is_true(w.row.get(column.with(".__deleted")))) return fail_deleted_property(w, e);
  const Value* own = w.row.get(e.variable);
  if (own != nullptr && own->is_null()) {
    out = Value();
    return true;
  }
  if (const Value* bound = w.row.get(column.with(".", e.key)); bound != nullptr) {
    if (!bound->is_null() || own == nullptr || !lacks_members(*own, w.row, column)) {
      out = *bound;
      return true;
    }
    return fail_property_access(w, *own);
  }
  if (const std::int64_t* id = integer_column(w.row, column.with(".__id")); id != nullptr) {
    // A property read absent before is absent still: every write of the node forgets that.
    AbsentProperties* absent =
        e.key != "labels" && *id >= 0 ? w.conn.state().absent_properties : nullptr;
    const NodeId node_id(static_cast<std::uint64_t>(*id));
    if (absent != nullptr && absent->known_absent(node_id, e.key)) {
      out = Value();
      return true;
    }
    std::optional<Node> node;
    if (!read_node(w, *id, node)) return false;
    if (node) {
      if (absent != nullptr && node->properties.get(e.key) == nullptr) {
        absent->note_absent(node_id, e.key);
      }
      out = e.key == "labels" ? labels_of(*node) : property_or_null(node->properties, e.key);
      return true;
    }
  }
  if (own == nullptr) {
    out = Value();
    return true;
  }
  if (std::optional<Value> member = member_of(*own, e.key, true)) {
    out = std::move(*member);
    return true;
  }
  std::optional<Value> component;
  if (!read_component(w, *own, e.key, component)) return false;
  if (component) {
    out = std::move(*component);
    return true;
  }
  if (lacks_members(*own, w.row, column)) return fail_property_access(w, *own);
  out = Value();
  return true;
}

EVAL_NOINLINE bool eval_variable(const VariableExpr& e, Walk& w, Value& out) {
  if (std::optional<Value> entity = entity_from_row(w.row, e.name)) {
    out = std::move(*entity);
  } else if (const Value* own = w.row.get(e.name); own != nullptr) {
    out = *own;
  } else {
    out = Value();
  }
  return true;
}

// v:L1:L2. Null for a Null variable; otherwise whether every label is among the variable's
// labels (from its columns, from the node or relationship it holds as a value, or from storage
// by its id), or equals its relationship type.
EVAL_NOINLINE bool eval_has_label(const HasLabelExpr& e, Walk& w, Value& out) {
  const Value* own = w.row.get(e.variable);
  if (own != nullptr && own->is_null()) {
    out = Value();
    return true;
  }
  ColumnName column(e.variable);
  auto all_in = [&](auto&& contains) {
    for (const std::string& label : e.labels) {
      if (!contains(label)) return false;
    }
    return true;
  };
  // A node or relationship held as a value (a comprehension's element, a projected call) has
  // no columns beside its own.
  if (const Node* node = own != nullptr ? own->get_if<Node>() : nullptr) {
    out = Value(all_in([&](const std::string& label) {
      return std::find(node->labels.begin(), node->labels.end(), label) != node->labels.end();
    }));
    return true;
  }
  if (const Edge* edge = own != nullptr ? own->get_if<Edge>() : nullptr) {
    out = Value(all_in([&](const std::string& label) { return label == edge->label; }));
    return true;
  }
  if (const Value* labels = w.row.get(column.with(".__labels"));
      labels != nullptr && labels->is<ValueList>()) {
    const ValueList& list = labels->as<ValueList>();
    out = Value(all_in([&](const std::string& label) {
      return std::any_of(list.begin(), list.end(), [&](const Value& v) {
        return v.is<std::string>() && v.as<std::string>() == label;
      });
    }));
    return true;
  }
  if (const Value* type = w.row.get(column.with(".__type"));
      type != nullptr && type->is<std::string>()) {
    const std::string& text = type->as<std::string>();
    out = Value(all_in([&](const std::string& label) { return label == text; }));
    return true;
  }
  if (const std::int64_t* id = integer_column(w.row, column.with(".__id")); id != nullptr) {
    std::optional<Node> node;
    if (!read_node(w, *id, node)) return false;
    out = Value(node.has_value() && all_in([&](const std::string& label) {
                  return std::find(node->labels.begin(), node->labels.end(), label) !=
                         node->labels.end();
                }));
    return true;
  }
  out = Value(false);
  return true;
}

// The Index fast path on a variable v with a String index s: the property column v.s, a Null or
// Map variable, or the stored node by v.__id. False: the general rule decides.
EVAL_NOINLINE bool index_variable_fast(const std::string& variable, const std::string& key, Walk& w,
                                       Value& out, bool& done) {
  done = true;
  ColumnName column(variable);
  const Value* bound = w.row.get(column.with(".", key));
  if (bound != nullptr && !bound->is_null()) {
    out = *bound;
    return true;
  }
  const Value* own = w.row.get(variable);
  if (bound != nullptr && (own == nullptr || !lacks_members(*own, w.row, column))) {
    out = Value();
    return true;
  }
  if (own != nullptr && own->is_null()) {
    out = Value();
    return true;
  }
  if (own != nullptr && own->is<ValueMap>()) {
    const ValueMap& map = own->as<ValueMap>();
    auto it = map.find(key);
    out = it == map.end() ? Value() : it->second;
    return true;
  }
  if (const std::int64_t* id = integer_column(w.row, column.with(".__id")); id != nullptr) {
    std::optional<Node> node;
    if (!read_node(w, *id, node)) return false;
    if (node) {
      out = property_or_null(node->properties, key);
      return true;
    }
  }
  done = false;
  return true;
}

// base[index] on evaluated operands, which are ours to take apart.
EVAL_NOINLINE bool index_value(Value& base, Value& index, Walk& w, Value& out) {
  if (base.is_null()) {
    out = Value();
    return true;
  }
  if (auto* list = base.get_if<ValueList>()) {
    if (index.is_null()) {
      out = Value();
    } else if (const auto* k = index.get_if<std::int64_t>()) {
      const auto n = static_cast<std::int64_t>(list->size());
      const std::int64_t i = *k < 0 ? *k + n : *k;
      out = (i >= 0 && i < n) ? std::move((*list)[static_cast<std::size_t>(i)]) : Value();
    } else {
      return fail_type(w, QueryErrorCode::InvalidArgumentType, "list index must be an integer");
    }
    return true;
  }
  const bool keyed = base.is<Node>() || base.is<Edge>() || base.is<ValueMap>();
  if (index.is<std::int64_t>()) {
    return fail_type(w, QueryErrorCode::InvalidArgumentType, "cannot index a non-list value");
  }
  if (keyed && index.is<std::string>()) {
    out = *member_of(base, index.as<std::string>(), false);
    return true;
  }
  if (keyed && !index.is_null()) {
    return fail_type(w, QueryErrorCode::MapElementAccessByNonString, "map index must be a string");
  }
  out = Value();
  return true;
}

// v[i]: the index first, for the fast path; the general rule then reuses it.
EVAL_NOINLINE bool eval_index_on_variable(const IndexExpr& e, const VariableExpr& variable, Walk& w,
                                          Value& out) {
  Value index;
  if (!eval_into(*e.index, w, index)) return false;
  if (index.is<std::string>()) {
    bool done = false;
    if (!index_variable_fast(variable.name, index.as<std::string>(), w, out, done)) return false;
    if (done) return true;
  }
  Value base;
  if (!eval_into(*e.expr, w, base)) return false;
  return index_value(base, index, w, out);
}

// The index and the lookup, once the base is in `out`.
EVAL_NOINLINE bool eval_index_rest(const IndexExpr& e, Walk& w, Value& out) {
  Value base = std::move(out);
  Value index;
  if (!eval_into(*e.index, w, index)) return false;
  return index_value(base, index, w, out);
}

EVAL_NOINLINE bool eval_index(const IndexExpr& e, Walk& w, Value& out) {
  if (stack_below(w.stack_limit)) return fail_too_deep(w);
  if (const auto* variable = e.expr->as<VariableExpr>(); variable != nullptr) {
    return eval_index_on_variable(e, *variable, w, out);
  }
  if (!eval_into(*e.expr, w, out)) return false;
  return eval_index_rest(e, w, out);
}

// base.key: a map entry or entity property, a temporal component, else Null; never an error of
// its own.
EVAL_NOINLINE bool dot_access_value(const std::string& key, Walk& w, Value& out) {
  Value base = std::move(out);
  if (std::optional<Value> member = member_of(base, key, false)) {
    out = std::move(*member);
    return true;
  }
  if (base.is_null()) {
    out = Value();
    return true;
  }
  std::optional<Value> component;
  if (!read_component(w, base, key, component)) return false;
  out = component ? std::move(*component) : Value();
  return true;
}

EVAL_NOINLINE bool eval_dot_access(const DotAccessExpr& e, Walk& w, Value& out) {
  if (stack_below(w.stack_limit)) return fail_too_deep(w);
  if (!eval_into(*e.expr, w, out)) return false;
  // An entity here is a Node or Edge value, never an id: a value of any kind without members
  // of its own has none.
  if (e.as_variable && member_kind(out.kind()) != MemberKind::Some) {
    return fail_property_access(w, out);
  }
  return dot_access_value(e.key, w, out);
}

EVAL_NOINLINE void slice_value(Value& base, const Value* start, const Value* end, Value& out) {
  auto* list = base.get_if<ValueList>();
  if (list == nullptr || (start != nullptr && start->is_null()) ||
      (end != nullptr && end->is_null())) {
    out = Value();
    return;
  }
  const std::size_t n = list->size();
  const std::size_t from = start != nullptr && start->is<std::int64_t>()
                               ? clamp_slice_index(n, start->as<std::int64_t>())
                               : 0;
  const std::size_t to =
      end != nullptr && end->is<std::int64_t>() ? clamp_slice_index(n, end->as<std::int64_t>()) : n;
  ValueList slice;
  if (from < to) {
    slice.reserve(to - from);
    for (std::size_t i = from; i < to; ++i) slice.push_back(std::move((*list)[i]));
  }
  out = Value(std::move(slice));
}

// The bounds and the slice, once the base is in `out`.
EVAL_NOINLINE bool eval_slice_rest(const SliceExpr& e, Walk& w, Value& out) {
  Value base = std::move(out);
  Value start;
  if (e.start && !eval_into(**e.start, w, start)) return false;
  Value end;
  if (e.end && !eval_into(**e.end, w, end)) return false;
  slice_value(base, e.start ? &start : nullptr, e.end ? &end : nullptr, out);
  return true;
}

EVAL_NOINLINE bool eval_slice(const SliceExpr& e, Walk& w, Value& out) {
  if (stack_below(w.stack_limit)) return fail_too_deep(w);
  if (!eval_into(*e.expr, w, out)) return false;
  return eval_slice_rest(e, w, out);
}

// ---- operators of one operand ----

EVAL_NOINLINE bool eval_not(const NotExpr& e, Walk& w, Value& out) {
  if (stack_below(w.stack_limit)) return fail_too_deep(w);
  if (!eval_into(*e.expr, w, out)) return false;
  if (out.is<bool>()) {
    out = Value(!out.as<bool>());
    return true;
  }
  if (out.is_null()) return true;
  return fail_not_boolean(w, out);
}

EVAL_NOINLINE bool eval_is_null(const Expr& operand, bool want_null, Walk& w, Value& out) {
  if (stack_below(w.stack_limit)) return fail_too_deep(w);
  if (!eval_into(operand, w, out)) return false;
  out = Value(out.is_null() == want_null);
  return true;
}

// ---- compound values ----

EVAL_NOINLINE bool eval_case(const CaseExpr& e, Walk& w, Value& out) {
  if (stack_below(w.stack_limit)) return fail_too_deep(w);
  Value subject;
  if (e.operand && !eval_into(**e.operand, w, subject)) return false;
  for (const auto& [when, then] : e.alternatives) {
    if (!eval_into(when, w, out)) return false;
    const bool taken = e.operand ? case_matches(subject, out) : (out.is<bool>() && out.as<bool>());
    if (taken) return eval_into(then, w, out);
  }
  if (e.default_) return eval_into(**e.default_, w, out);
  out = Value();
  return true;
}

// Out of line: the temporaries stay off the recursive frames.
EVAL_NOINLINE void reset_to_list(Value& out, std::size_t size) { out = Value(ValueList(size)); }
EVAL_NOINLINE void reset_to_map(Value& out) { out = Value(ValueMap()); }

EVAL_NOINLINE bool eval_list(const ListExpr& e, Walk& w, Value& out) {
  if (stack_below(w.stack_limit)) return fail_too_deep(w);
  // Items are evaluated straight into the result; on failure the caller drops it.
  reset_to_list(out, e.items.size());
  for (std::size_t i = 0; i < e.items.size(); ++i) {
    if (!eval_into(e.items[i], w, out.mut<ValueList>()[i])) return false;
  }
  return true;
}

EVAL_NOINLINE bool eval_map_literal(const MapLiteralExpr& e, Walk& w, Value& out) {
  if (stack_below(w.stack_limit)) return fail_too_deep(w);
  // Values go straight into their entries; a repeated key keeps the later value.
  reset_to_map(out);
  for (const auto& [key, expr] : e.entries) {
    if (!eval_into(expr, w, out.mut<ValueMap>()[key])) return false;
  }
  return true;
}

// ---- delegated kinds ----

EVAL_NOINLINE bool apply_binary(Value& left_out, BinaryOperator op, Value&& right, Walk& w) {
  return deliver(eval_binary_op(std::move(left_out), op, std::move(right)), w, left_out);
}

// The right operand and the operator, once the left operand is in `out`. Out of line so that
// the frames of a left-deep chain hold no value.
EVAL_NOINLINE bool eval_binary_right(const BinaryOpExpr& e, Walk& w, Value& out) {
  Value right;
  if (!eval_into(*e.right, w, right)) return false;
  return apply_binary(out, e.op, std::move(right), w);
}

// The list an IN tests against, read in place where the right operand is a parameter or a
// variable holding a list: a filter tests every row against one list, which a copy per row would
// cost as much as the test. None: the operand is evaluated as any other.
const Value* list_in_place(const Expr& right, const Walk& w) {
  if (const auto* parameter = right.as<ParameterExpr>()) {
    if (w.params == nullptr) return nullptr;
    const auto it = w.params->find(parameter->name);
    return it != w.params->end() ? &it->second : nullptr;
  }
  if (const auto* variable = right.as<VariableExpr>()) {
    // What `eval_variable` gives for a column holding a list: the list itself.
    const Value* own = w.row.get(variable->name);
    return own != nullptr && own->is<ValueList>() ? own : nullptr;
  }
  return nullptr;
}

EVAL_NOINLINE bool eval_membership(const Value& list, Walk& w, Value& out) {
  if (MembershipSets* sets = current_membership_sets_slot()) {
    return deliver(sets->member_carried(out, list), w, out);
  }
  return deliver(list_membership(out, list), w, out);
}

// `IN` against the list the right operand evaluates to. Out of line, as `eval_binary_right`.
EVAL_NOINLINE bool eval_membership_right(const BinaryOpExpr& e, Walk& w, Value& out) {
  Value list;
  if (!eval_into(*e.right, w, list)) return false;
  return eval_membership(list, w, out);
}

// `IN` against a list that reads nothing of the row, from the run's sets of it: a parameter's
// list, or that of an expression evaluated once for the run. False when there is none.
EVAL_NOINLINE bool eval_membership_in_sets(const BinaryOpExpr& e, Walk& w, Value& out,
                                           bool& answered) {
  MembershipSets* sets = current_membership_sets_slot();
  if (sets == nullptr) return false;
  const Value* list = nullptr;
  if (e.right->is<ParameterExpr>()) {
    list = list_in_place(*e.right, w);
  } else {
    list = sets->row_free_list(*e.right,
                               [&w, &e] { return eval_expr(*e.right, w.row, w.conn, w.params); });
  }
  if (list == nullptr) return false;
  answered = true;
  return deliver(sets->member(out, *list), w, out);
}

EVAL_NOINLINE bool eval_binary(const BinaryOpExpr& e, Walk& w, Value& out) {
  if (stack_below(w.stack_limit)) return fail_too_deep(w);
  // Both operands always: AND and OR do not short-circuit.
  if (!eval_into(*e.left, w, out)) return false;
  if (e.op == BinaryOperator::In) {
    bool answered = false;
    const bool delivered = eval_membership_in_sets(e, w, out, answered);
    if (answered) return delivered;
    if (const Value* list = list_in_place(*e.right, w)) return eval_membership(*list, w, out);
    return eval_membership_right(e, w, out);
  }
  return eval_binary_right(e, w, out);
}

EVAL_NOINLINE bool eval_function(const FunctionCallExpr& e, Walk& w, Value& out) {
  if (stack_below(w.stack_limit)) return fail_too_deep(w);
  return deliver(eval_function_call(e.name, e.args, e.original_text, w.row, w.conn, w.params), w,
                 out);
}

EVAL_NOINLINE bool eval_comprehension(const ListComprehensionExpr& e, Walk& w, Value& out) {
  if (stack_below(w.stack_limit)) return fail_too_deep(w);
  return deliver(
      eval_list_comprehension(e.variable, *e.list_expr, e.filter ? e.filter->get() : nullptr,
                              e.map_expr ? e.map_expr->get() : nullptr, w.row, w.conn, w.params),
      w, out);
}

EVAL_NOINLINE bool eval_quantifier_expr(const QuantifierExpr& e, Walk& w, Value& out) {
  if (stack_below(w.stack_limit)) return fail_too_deep(w);
  return deliver(
      eval_quantifier(e.kind, e.variable, *e.list_expr, *e.predicate, w.row, w.conn, w.params), w,
      out);
}

EVAL_NOINLINE bool eval_pattern_comprehension_expr(const PatternComprehensionExpr& e, Walk& w,
                                                   Value& out) {
  if (stack_below(w.stack_limit)) return fail_too_deep(w);
  return deliver(eval_pattern_comprehension(e.held.plan.get(), e.path_variable, e.pattern,
                                            e.where_clause ? e.where_clause->get() : nullptr,
                                            *e.map_expr, w.row, w.conn, w.params),
                 w, out);
}

EVAL_NOINLINE bool eval_exists(const ExistsExpr& e, Walk& w, Value& out) {
  if (stack_below(w.stack_limit)) return fail_too_deep(w);
  return deliver(
      eval_pattern_predicate(e.held.plan.get(), e.patterns,
                             e.where_clause ? e.where_clause->get() : nullptr, w.row, w.conn),
      w, out);
}

EVAL_NOINLINE bool eval_exists_subquery_expr(const ExistsSubqueryExpr& e, Walk& w, Value& out) {
  if (stack_below(w.stack_limit)) return fail_too_deep(w);
  return deliver(eval_exists_subquery(e.held.plan.get(), *e.statement, w.row, w.conn), w, out);
}

EVAL_NOINLINE bool eval_pattern_predicate_expr(const PatternPredicateExpr& e, Walk& w, Value& out) {
  if (stack_below(w.stack_limit)) return fail_too_deep(w);
  return deliver(eval_pattern_predicate(e.held.plan.get(), std::span<const Pattern>(&e.pattern, 1),
                                        nullptr, w.row, w.conn),
                 w, out);
}

// ---- dispatch ----

template <class K>
const K& kind_as(const Expr& expr) {
  return *std::get_if<K>(&expr.kind);
}

bool eval_into(const Expr& expr, Walk& w, Value& out) {
  switch (expr.kind.index()) {
    case expr_kind_index<LiteralExpr>:
      return eval_literal(kind_as<LiteralExpr>(expr), out);
    case expr_kind_index<PropertyExpr>:
      return eval_property(kind_as<PropertyExpr>(expr), w, out);
    case expr_kind_index<VariableExpr>:
      return eval_variable(kind_as<VariableExpr>(expr), w, out);
    case expr_kind_index<ParameterExpr>:
      return eval_parameter(kind_as<ParameterExpr>(expr), w, out);
    case expr_kind_index<BinaryOpExpr>:
      return eval_binary(kind_as<BinaryOpExpr>(expr), w, out);
    case expr_kind_index<NotExpr>:
      return eval_not(kind_as<NotExpr>(expr), w, out);
    case expr_kind_index<IsNullExpr>:
      return eval_is_null(*kind_as<IsNullExpr>(expr).expr, true, w, out);
    case expr_kind_index<IsNotNullExpr>:
      return eval_is_null(*kind_as<IsNotNullExpr>(expr).expr, false, w, out);
    case expr_kind_index<FunctionCallExpr>:
      return eval_function(kind_as<FunctionCallExpr>(expr), w, out);
    case expr_kind_index<CaseExpr>:
      return eval_case(kind_as<CaseExpr>(expr), w, out);
    case expr_kind_index<ListExpr>:
      return eval_list(kind_as<ListExpr>(expr), w, out);
    case expr_kind_index<ListComprehensionExpr>:
      return eval_comprehension(kind_as<ListComprehensionExpr>(expr), w, out);
    case expr_kind_index<PatternComprehensionExpr>:
      return eval_pattern_comprehension_expr(kind_as<PatternComprehensionExpr>(expr), w, out);
    case expr_kind_index<ExistsExpr>:
      return eval_exists(kind_as<ExistsExpr>(expr), w, out);
    case expr_kind_index<ExistsSubqueryExpr>:
      return eval_exists_subquery_expr(kind_as<ExistsSubqueryExpr>(expr), w, out);
    case expr_kind_index<MapLiteralExpr>:
      return eval_map_literal(kind_as<MapLiteralExpr>(expr), w, out);
    case expr_kind_index<IndexExpr>:
      return eval_index(kind_as<IndexExpr>(expr), w, out);
    case expr_kind_index<DotAccessExpr>:
      return eval_dot_access(kind_as<DotAccessExpr>(expr), w, out);
    case expr_kind_index<SliceExpr>:
      return eval_slice(kind_as<SliceExpr>(expr), w, out);
    case expr_kind_index<QuantifierExpr>:
      return eval_quantifier_expr(kind_as<QuantifierExpr>(expr), w, out);
    case expr_kind_index<HasLabelExpr>:
      return eval_has_label(kind_as<HasLabelExpr>(expr), w, out);
    case expr_kind_index<PatternPredicateExpr>:
      return eval_pattern_predicate_expr(kind_as<PatternPredicateExpr>(expr), w, out);
    case expr_kind_index<StarExpr>:
      out = Value();
      return true;
  }
  throw_internal_error("expression kind out of range");
}

constexpr std::string_view kTypeNames[kValueKindCount] = {
    "Null", "Boolean",       "Integer",  "Float",    "String", "List",
    "Node", "Relationship",  "Path",     "Map",      "Date",   "LocalTime",
    "Time", "LocalDateTime", "DateTime", "Duration",
};

}  // namespace

Result<Value> eval_expr(const Expr& expr, const RowLookup& row, sqlite::Connection& conn,
                        const Params* params) {
  Walk w{row, conn, params, stack_limit(), std::nullopt};
  Value out;
  if (!eval_into(expr, w, out)) return tl::make_unexpected(std::move(*w.error));
  return out;
}

Result<bool> eval_predicate(const Expr& expr, const RowLookup& row, sqlite::Connection& conn,
                            const Params* params) {
  TRY_ASSIGN(Value v, eval_expr(expr, row, conn, params));
  return v.is<bool>() && v.as<bool>();
}

Value literal_value(const LiteralValue& literal) {
  return std::visit(
      [](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          return Value();
        } else {
          return Value(v);
        }
      },
      static_cast<const LiteralValue::variant&>(literal));
}

std::string_view value_type_name(ValueKind kind) {
  return kTypeNames[static_cast<std::size_t>(kind)];
}

MemberKind member_kind(ValueKind kind) {
  switch (kind) {
    case ValueKind::Bool:
    case ValueKind::F64:
    case ValueKind::List:
      return MemberKind::None;
    case ValueKind::I64:
    case ValueKind::String:
      return MemberKind::UnlessEntity;
    default:
      return MemberKind::Some;
  }
}

std::size_t clamp_slice_index(std::size_t len, std::int64_t index) {
  // A list never holds 2^63 elements, so len fits the signed range.
  const auto n = static_cast<std::int64_t>(len);
  std::int64_t i = index < 0 ? index + n : index;
  if (i < 0) i = 0;
  if (i > n) i = n;
  return static_cast<std::size_t>(i);
}

}  // namespace tessaryn::cypher
