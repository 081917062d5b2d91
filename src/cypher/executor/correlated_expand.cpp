// Relationship expansion inside a sub-plan run for one outer row. What the outer row binds turns
// searches into checks: a bound relationship is re-bound after a test of its ends and type, a
// bound variable-length list is walked, and a bound target restricts the expansion. A single hop
// otherwise enumerates relationships as the row executor does.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/executor/correlated.h"
#include "cypher/executor/mod.h"
#include "cypher/executor/read.h"
#include "storage/edge.h"
#include "storage/node.h"
#include "storage/traversal.h"

namespace tessaryn::cypher {

namespace {

using Rows = std::vector<Row>;

// A read whose failure is only a node gone meanwhile gives `fallback`; every other failure
// stands.
template <class T>
Result<T> unless_node_gone(Result<T> read, T fallback) {
  if (!read && read.error().template is<err::NodeNotFound>()) return fallback;
  return read;
}

// A single-hop relationship that the outer row binds.
struct BoundRelationship {
  std::int64_t src = 0;
  std::int64_t dst = 0;
  std::string_view type;  // borrowed from the outer row
  std::int64_t seq = 0;
};

std::optional<BoundRelationship> bound_relationship(const RowLookup& outer,
                                                    std::string_view variable) {
  ColumnName column(variable);
  const Value* src = outer.get(column.with(".__src"));
  if (src == nullptr || !src->is<std::int64_t>()) return std::nullopt;
  const Value* dst = outer.get(column.with(".__dst"));
  if (dst == nullptr || !dst->is<std::int64_t>()) return std::nullopt;
  const Value* type = outer.get(column.with(".__type"));
  if (type == nullptr || !type->is<std::string>()) return std::nullopt;
  const Value* seq = outer.get(column.with(".__edge_seq"));
  return BoundRelationship{src->as<std::int64_t>(), dst->as<std::int64_t>(),
                           type->as<std::string>(),
                           seq != nullptr && seq->is<std::int64_t>() ? seq->as<std::int64_t>() : 0};
}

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

NodeId as_node_id(std::int64_t id) { return NodeId(static_cast<std::uint64_t>(id)); }

// The bound relationship again, when its type and ends fit the pattern: one node read.
Result<void> rebind_relationship(sqlite::Connection& conn, Row&& row, const ExpandOp& op,
                                 NodeId source, std::optional<NodeId> target,
                                 const BoundRelationship& rel, Rows& out) {
  auto type = op.rel_types.begin();
  if (!op.rel_types.empty() && !strings_contain(type, op.rel_types.end(), rel.type)) return {};
  const std::optional<NodeId> far =
      far_end(source, as_node_id(rel.src), as_node_id(rel.dst), op.direction);
  if (!far || (target && *far != *target)) return {};
  TRY(fetch_and_bind_node(conn, row, *far, op.dst));
  write_relationship_columns(row, *op.rel_variable, rel.type, rel.src, rel.dst);
  row.insert(ColumnName(*op.rel_variable).with(".__edge_seq"), Value(rel.seq));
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

// The bound list walked from the source instead of a traversal; hop range and types are not
// tested.
Result<void> walk_bound_list(sqlite::Connection& conn, Row&& row, const ExpandOp& op, NodeId source,
                             std::optional<NodeId> target, ValueList edges, Rows& out) {
  NodeId at = source;
  for (const Value& element : edges) {
    const Edge& edge = element.as<Edge>();
    const std::optional<NodeId> next = far_end(at, edge.src, edge.dst, op.direction);
    if (!next) return {};
    at = *next;
  }
  if (target && at != *target) return {};
  TRY(fetch_and_bind_node(conn, row, at, op.dst));
  row.insert(*op.rel_variable, Value(std::move(edges)));
  out.push_back(std::move(row));
  return {};
}

Result<void> expand_variable_length(sqlite::Connection& conn, Row&& row, const ExpandOp& op,
                                    const RowLookup& outer, NodeId source,
                                    std::optional<NodeId> target, ExecutionContext& ctx,
                                    Rows& out) {
  if (op.rel_variable) {
    const Value* column = outer.get(*op.rel_variable);
    if (column == nullptr) column = row.get(*op.rel_variable);
    if (const ValueList* edges = bound_edge_list(column)) {
      ValueList copy = *edges;  // the row changes below, and it may hold the list
      return walk_bound_list(conn, std::move(row), op, source, target, std::move(copy), out);
    }
  }
  // The pattern's property map may read the outer row's variables as well as the input row's.
  std::optional<PropertyMap> filter = PropertyMap();
  if (!op.rel_properties.entries.empty()) {
    TRY_ASSIGN(filter, rel_property_filter(conn, op.rel_properties, OverlayRow(row, outer)));
  }
  static const PropertyMap kNoFilter;
  // A filter that no relationship meets leaves only the zero-hop path.
  std::vector<VarLengthPath> paths = TRY(expand_var_length(
      conn, source, op.rel_types, op.direction, op.min_hops, filter ? op.max_hops : 0,
      filter ? *filter : kNoFilter, std::nullopt, ctx.max_traversal_work));

  // A path may not reuse a relationship that another variable of the input row binds.
  const std::vector<EdgeKey> bound =
      collect_edge_keys(row, op.rel_variable ? std::string_view(*op.rel_variable) : "");
  struct Pending {
    Node end;
    ValueList edges;
  };
  std::vector<Pending> pending;
  EdgePropertyCache properties;
  for (VarLengthPath& path : paths) {
    if (target && path.end_node != *target) continue;
    if (path_reuses(path, bound)) continue;
    Pending p{TRY(get_node(conn, path.end_node)), {}};
    if (op.rel_variable) p.edges = TRY(path_edges(conn, path.steps, properties));
    pending.push_back(std::move(p));
  }
  for (std::size_t k = 0; k < pending.size(); ++k) {
    Row extended = k + 1 == pending.size() ? std::move(row) : clone_row(row);
    bind_node(extended, std::move(pending[k].end), op.dst);
    if (op.rel_variable) extended.insert(*op.rel_variable, Value(std::move(pending[k].edges)));
    out.push_back(std::move(extended));
  }
  return {};
}

// A fixed-length hop range other than one: one row per node reachable over each type, its
// relationship the lowest-seq edge between the source and that node (no seq column).
Result<void> expand_reachable(sqlite::Connection& conn, const Row& row, const ExpandOp& op,
                              NodeId source, std::optional<NodeId> target, Rows& out) {
  std::vector<std::string> listed;
  if (op.rel_types.empty()) {
    for (AdjacencyGroup& g : TRY(list_adjacency(conn, source, op.direction))) {
      listed.push_back(std::move(g.edge_type));
    }
  }
  const std::vector<std::string>& types = op.rel_types.empty() ? listed : op.rel_types;
  for (const std::string& type : types) {
    for (NodeId n : TRY(reachable_nodes(conn, source, type, op.direction, op.min_hops, op.max_hops,
                                        std::nullopt))) {
      if (target && n != *target) continue;
      Row extended = clone_row(row);
      TRY(fetch_and_bind_node(conn, extended, n, op.dst));
      if (!op.rel_variable) {
        out.push_back(std::move(extended));
        continue;
      }
      bool forward = op.direction == Direction::Outgoing;
      if (op.direction == Direction::Undirected) {
        forward = TRY(unless_node_gone(has_edge(conn, source, n, type), false));
      }
      const NodeId from = forward ? source : n;
      const NodeId to = forward ? n : source;
      // Another variable of the row bound to the same relationship (seq 0 here) keeps it out.
      const std::vector<EdgeKey> bound = collect_edge_keys(extended, *op.rel_variable);
      if (std::find(bound.begin(), bound.end(), EdgeKey::of(type, from, to, 0)) != bound.end()) {
        continue;
      }
      write_relationship_columns(extended, *op.rel_variable, type,
                                 static_cast<std::int64_t>(from.value),
                                 static_cast<std::int64_t>(to.value));
      const PropertyMap properties =
          TRY(unless_node_gone(get_edge_properties(conn, from, to, type), PropertyMap()));
      ColumnName column(*op.rel_variable);
      for (const auto& [key_name, value] : properties) {
        extended.insert(column.with(".", key_name), value);
      }
      out.push_back(std::move(extended));
    }
  }
  return {};
}

}  // namespace

bool expands_to_nothing(const ExpandOp& op, const RowLookup& outer) {
  // A target or relationship that the outer row binds to Null (an optional match that found
  // nothing) is no node or relationship: nothing matches it.
  const auto is_null = [](const Value* column) { return column != nullptr && column->is_null(); };
  return is_null(outer.get(op.dst)) || (op.rel_variable && is_null(outer.get(*op.rel_variable)));
}

Result<std::vector<Row>> execute_correlated_expand(sqlite::Connection& conn, const ExpandOp& op,
                                                   const RowLookup& outer, Rows input,
                                                   ExecutionContext& ctx) {
  const std::optional<NodeId> outer_target = node_id_of(outer.get(op.dst));
  std::optional<BoundRelationship> bound;
  if (!op.var_length && op.rel_variable) bound = bound_relationship(outer, *op.rel_variable);
  const bool single_hop = !op.var_length && op.min_hops == 1 && op.max_hops == 1;
  const std::optional<PropertyMap> no_filter = PropertyMap();
  Rows out;
  for (Row& row : input) {
    const std::optional<NodeId> source = node_id_of(row.get(op.src));
    if (!source) continue;
    const std::optional<NodeId> target = outer_target ? outer_target : node_id_of(row.get(op.dst));
    if (op.var_length) {
      TRY(expand_variable_length(conn, std::move(row), op, outer, *source, target, ctx, out));
    } else if (bound) {
      TRY(rebind_relationship(conn, std::move(row), op, *source, target, *bound, out));
    } else if (single_hop) {
      // The row executor's enumeration, which restricts to a target the row binds: the outer
      // row's target goes into the row, where the new node's columns replace it.
      if (outer_target) row.insert(op.dst, Value(static_cast<std::int64_t>(outer_target->value)));
      TRY(expand_from_row(conn, std::move(row), op, no_filter, std::nullopt, ctx.max_traversal_work,
                          out));
    } else {
      TRY(expand_reachable(conn, row, op, *source, target, out));
    }
  }
  return out;
}

}  // namespace tessaryn::cypher
