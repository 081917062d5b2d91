// Relationship expansion inside a sub-plan run for one outer row. What the outer row binds turns
// searches into checks: a bound relationship is re-bound after a test of its ends and type and
// that it is stored, a bound variable-length list of stored relationships is walked, and a bound
// target restricts the expansion. A single hop otherwise enumerates relationships as the row
// executor does, and a variable-length pattern walks as the row executor's does, one path at a
// time.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/eval/mod.h"
#include "cypher/executor/correlated.h"
#include "cypher/executor/mod.h"
#include "cypher/executor/read.h"
#include "cypher/executor/write_frame.h"
#include "storage/edge.h"
#include "storage/node.h"
#include "storage/traversal.h"

namespace tessaryn::cypher {

namespace {

using Rows = std::vector<Row>;

void write_relationship_columns(Row& row, std::string_view variable, std::string_view type,
                                std::int64_t src, std::int64_t dst) {
  ColumnName column(variable);
  row.insert(variable, Value(type));
  row.insert(column.with(".__src"), Value(src));
  row.insert(column.with(".__dst"), Value(dst));
  row.insert(column.with(".__type"), Value(type));
}

// The node at the far end of a stored edge src -> dst reached from `from` in `direction`.
std::optional<NodeId> far_end(NodeId from, NodeId src, NodeId dst, Direction direction) {
  if (direction != Direction::Incoming && src == from) return dst;
  if (direction != Direction::Outgoing && dst == from) return src;
  return std::nullopt;
}

// Whether a relationship a row binds is stored: one deleted earlier in the statement matches no
// pattern.
Result<bool> is_stored(sqlite::Connection& conn, NodeId src, NodeId dst, std::string_view type,
                       std::uint64_t seq) {
  TRY_ASSIGN(const std::optional<EdgeEntry> stored,
             stored_edge(conn, EdgeTarget{src, dst, std::string(type), seq}));
  return stored.has_value();
}

// The bound relationship again, when its type and ends fit the pattern and it is stored: one
// relationship read and one node read.
Result<void> rebind_relationship(sqlite::Connection& conn, Row&& row, const ExpandOp& op,
                                 NodeId source, std::optional<NodeId> target, const EdgeTarget& rel,
                                 Rows& out) {
  auto type = op.rel_types.begin();
  if (!op.rel_types.empty() && !strings_contain(type, op.rel_types.end(), rel.type)) return {};
  const std::optional<NodeId> far = far_end(source, rel.src, rel.dst, op.direction);
  if (!far || (target && *far != *target)) return {};
  if (!TRY(is_stored(conn, rel.src, rel.dst, rel.type, rel.seq))) return {};
  TRY(fetch_and_bind_node(conn, row, *far, op.dst));
  write_relationship_columns(row, *op.rel_variable, rel.type,
                             static_cast<std::int64_t>(rel.src.value),
                             static_cast<std::int64_t>(rel.dst.value));
  const std::uint64_t seq = rel.seq == Edge::kNoSeq ? 0 : rel.seq;
  row.insert(ColumnName(*op.rel_variable).with(".__edge_seq"),
             Value(static_cast<std::int64_t>(seq)));
  out.push_back(std::move(row));
  return {};
}

// The relationship list bound to a variable-length variable, when it is a non-empty list of
// relationships.
const ValueList* bound_edge_list(const Value* column) {
  if (column == nullptr || !column->is<ValueList>()) return nullptr;
  const ValueList& list = column->as<ValueList>();
  if (list.empty()) return nullptr;
  for (const Value& element : list) {
    if (!element.is<Edge>()) return nullptr;
  }
  return &list;
}

// The bound list walked from the source instead of a traversal, from its last step on for a hop
// taken against the pattern's order, when its relationships are stored; hop range and types are
// not tested.
Result<void> walk_bound_list(sqlite::Connection& conn, Row&& row, const ExpandOp& op, NodeId source,
                             std::optional<NodeId> target, ValueList edges, Rows& out) {
  NodeId at = source;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const Edge& edge = edges[op.reversed ? edges.size() - 1 - i : i].as<Edge>();
    const std::optional<NodeId> next = far_end(at, edge.src, edge.dst, op.direction);
    if (!next) return {};
    at = *next;
  }
  if (target && at != *target) return {};
  for (const Value& element : edges) {
    const Edge& edge = element.as<Edge>();
    if (!TRY(is_stored(conn, edge.src, edge.dst, edge.label, edge.seq))) return {};
  }
  TRY(fetch_and_bind_node(conn, row, at, op.dst));
  row.insert(*op.rel_variable, Value(std::move(edges)));
  out.push_back(std::move(row));
  return {};
}

}  // namespace

Result<bool> expands_to_nothing(const ExpandOp& op, const RowLookup& outer) {
  TRY_ASSIGN(const std::optional<WriteTarget> target, pattern_binding(outer, op.dst, true));
  if (target && std::holds_alternative<std::monostate>(*target)) return true;
  if (!op.rel_variable) return false;
  if (!op.var_length) {
    TRY_ASSIGN(const std::optional<WriteTarget> rel,
               pattern_binding(outer, *op.rel_variable, false));
    return rel && std::holds_alternative<std::monostate>(*rel);
  }
  // A variable-length relationship stands for a list of relationships.
  const Value* list = outer.get(*op.rel_variable);
  if (list == nullptr) return false;
  if (list->is_null()) return true;
  if (!list->is<ValueList>()) {
    // A node or relationship a pattern bound holds its id or type in its own column.
    const std::optional<WriteTarget> bound = bound_entity(outer, *op.rel_variable);
    const std::string_view found = std::holds_alternative<NodeTarget>(*bound) ? "Node"
                                   : std::holds_alternative<EdgeTarget>(*bound)
                                       ? "Relationship"
                                       : value_type_name(*list);
    return tl::make_unexpected(write_target_type_error("List", found, *op.rel_variable));
  }
  for (const Value& element : list->as<ValueList>()) {
    if (!element.is<Edge>()) {
      return tl::make_unexpected(
          write_target_type_error("Relationship", element, *op.rel_variable));
    }
  }
  return false;
}

namespace {

std::optional<NodeId> bound_node(const RowLookup& outer, std::string_view variable) {
  const std::optional<WriteTarget> bound = bound_entity(outer, variable);
  const auto* node = bound ? std::get_if<NodeTarget>(&*bound) : nullptr;
  return node != nullptr ? std::optional(node->id) : std::nullopt;
}

std::optional<EdgeTarget> bound_relationship(const RowLookup& outer, std::string_view variable) {
  std::optional<WriteTarget> bound = bound_entity(outer, variable);
  auto* edge = bound ? std::get_if<EdgeTarget>(&*bound) : nullptr;
  return edge != nullptr ? std::optional(std::move(*edge)) : std::nullopt;
}

}  // namespace

CorrelatedExpansion::CorrelatedExpansion(sqlite::Connection& conn, const ExpandOp& op,
                                         const RowLookup& outer, ExecutionContext& ctx,
                                         bool keep_cut)
    : conn_(conn),
      op_(op),
      outer_(outer),
      ctx_(ctx),
      keep_cut_(keep_cut),
      outer_target_(bound_node(outer, op.dst)) {
  if (!op.var_length && op.rel_variable) bound_ = bound_relationship(outer, *op.rel_variable);
}

Result<bool> CorrelatedExpansion::start(Row row, Rows& out) {
  walk_.reset();
  hop_.reset();
  const std::optional<NodeId> source = node_id_of(row.get(op_.src));
  if (!source) return false;
  const std::optional<NodeId> target = outer_target_ ? outer_target_ : node_id_of(row.get(op_.dst));
  if (op_.var_length) return start_walk(std::move(row), *source, target, out);
  if (bound_) {
    TRY(rebind_relationship(conn_, std::move(row), op_, *source, target, *bound_, out));
    return false;
  }
  // A fixed hop is always one hop long. The row executor's enumeration, which restricts to a
  // target the row binds: the outer row's target goes into the row, where the new node's columns
  // replace it.
  if (outer_target_) row.insert(op_.dst, Value(static_cast<std::int64_t>(outer_target_->value)));
  hop_input_ = std::move(row);
  scratch_.matches.clear();
  match_ = 0;
  hop_.emplace(op_, *source, target, nullptr, kJoinRun);
  return true;
}

Result<bool> CorrelatedExpansion::start_walk(Row row, NodeId source, std::optional<NodeId> target,
                                             Rows& out) {
  if (op_.rel_variable) {
    const Value* column = outer_.get(*op_.rel_variable);
    if (column == nullptr) column = row.get(*op_.rel_variable);
    if (const ValueList* edges = bound_edge_list(column)) {
      ValueList copy = *edges;  // the row changes below, and it may hold the list
      TRY(walk_bound_list(conn_, std::move(row), op_, source, target, std::move(copy), out));
      return false;
    }
  }
  // The pattern's property map may read the outer row's variables as well as the input row's.
  filter_ = PropertyMap();
  if (!op_.rel_properties.entries.empty()) {
    TRY_ASSIGN(filter_, rel_property_filter(conn_, op_.rel_properties, OverlayRow(row, outer_)));
  }
  // The walk ends its paths at a target the row binds: the outer row's goes into the row, where
  // the end node's columns replace it.
  if (outer_target_) row.insert(op_.dst, Value(static_cast<std::int64_t>(outer_target_->value)));
  walk_.emplace(conn_, std::move(row), op_, filter_, std::nullopt, ctx_.max_traversal_work,
                keep_cut_, &outer_);
  return true;
}

Result<std::optional<Row>> CorrelatedExpansion::next() {
  while (hop_) {
    if (match_ < scratch_.matches.size()) {
      Row row = clone_row(hop_input_);
      reserve_hop_columns(row, std::span(&scratch_.matches[match_], 1), op_);
      bind_hop_match(row, scratch_.matches[match_++], op_);
      return std::optional<Row>(std::move(row));
    }
    scratch_.matches.clear();
    match_ = 0;
    Result<bool> more = hop_->next(conn_, hop_input_, scratch_);
    if (!more || !*more) hop_.reset();
    if (!more) return tl::make_unexpected(std::move(more).error());
  }
  if (!walk_) return std::optional<Row>();
  Result<std::optional<Row>> row = walk_->next();
  if (row && !*row && walk_->cut()) cut_ = true;
  if (!row || !*row) walk_.reset();
  return row;
}

Result<std::vector<Row>> execute_correlated_expand(sqlite::Connection& conn, const ExpandOp& op,
                                                   const RowLookup& outer, Rows input,
                                                   ExecutionContext& ctx) {
  CorrelatedExpansion expansion(conn, op, outer, ctx);
  Rows out;
  for (Row& row : input) {
    TRY_ASSIGN(const bool walks, expansion.start(std::move(row), out));
    while (walks) {
      TRY_ASSIGN(std::optional<Row> walked, expansion.next());
      if (!walked) break;
      out.push_back(std::move(*walked));
    }
  }
  return out;
}

}  // namespace tessaryn::cypher
