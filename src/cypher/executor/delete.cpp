// DELETE and DETACH DELETE: every target of every row gathered first, then the relationships
// deleted, then the nodes.
#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cypher/eval/errors.h"
#include "cypher/eval/mod.h"
#include "cypher/executor/mod.h"
#include "cypher/executor/node_upkeep.h"
#include "cypher/executor/row_spool.h"
#include "cypher/executor/write.h"
#include "cypher/executor/written_entities.h"
#include "storage/edge.h"
#include "storage/node_memo.h"

namespace tessaryn::cypher {

namespace {

void add_relationship(Edge&& edge, DeleteTargets& targets) {
  DeleteTargets::Relationship target{
      EdgeTarget{edge.src, edge.dst, std::move(edge.label), edge.seq}, {}};
  if (!edge.has_seq()) target.properties = std::move(edge.properties);
  targets.relationships.push_back(std::move(target));
}

// A relationship variable without a seq: its properties are the row's property columns.
PropertyMap row_properties(const Row& row, std::string_view variable) {
  PropertyMap properties;
  ColumnName column(variable);
  row.for_each(collect_entity_property(column.with("."), properties));
  return properties;
}

// The relationship a target without a seq stands for: the lowest-seq one of its triple whose
// stored properties equal the target's. A triple with an adjacency entry and no property rows
// holds one relationship of seq 0 without properties.
Result<void> delete_matching_edge(sqlite::Connection& conn,
                                  const DeleteTargets::Relationship& target) {
  const EdgeTarget& e = target.edge;
  TRY_ASSIGN(const std::vector<EdgeEntry> entries, get_edges_between(conn, e.src, e.dst, e.type));
  if (entries.empty()) {
    if (target.properties.empty()) TRY(delete_edge(conn, e.src, e.dst, e.type, 0));
    return {};
  }
  for (const EdgeEntry& entry : entries) {
    if (entry.properties == target.properties)
      return delete_edge(conn, e.src, e.dst, e.type, entry.seq);
  }
  return {};
}

Error connected_node_error(NodeId id) {
  return runtime_error(
      QueryErrorKind::ConstraintViolation, QueryErrorCode::DeleteConnectedNode,
      fmt::format("cannot delete node {} because it still has relationships. Use DETACH DELETE.",
                  id));
}

Result<void> check_unconnected(sqlite::Connection& conn, NodeId id) {
  for (const Direction direction : {Direction::Outgoing, Direction::Incoming}) {
    TRY_ASSIGN(const std::vector<AdjacencyGroup> groups, list_adjacency(conn, id, direction));
    if (!groups.empty()) return tl::make_unexpected(connected_node_error(id));
  }
  return {};
}

// Gathers the targets of one expression of one row, marking a bare variable deleted.
Result<void> gather(sqlite::Connection& conn, const Expr& expr, Row& row, const Params* params,
                    DeleteTargets& targets) {
  const auto* variable = expr.as<VariableExpr>();
  if (variable == nullptr) {
    TRY_ASSIGN(Value value, eval_expr(expr, row, conn, params));
    return collect_delete_targets(std::move(value), targets);
  }
  const std::string& name = variable->name;
  // A variable that holds no entity may still hold a List or Path of them.
  Result<WriteTarget> target = resolve_write_target(row, name);
  if (!target) {
    TRY(collect_delete_targets(*row.get(name), targets));
  } else if (auto* edge = std::get_if<EdgeTarget>(&*target)) {
    // Without a seq the relationship is told by its properties: a relationship value held by
    // the variable carries its own, one bound by a pattern has them in the row's columns.
    PropertyMap properties;
    if (edge->seq == Edge::kNoSeq) {
      const Value* own = row.get(name);
      properties = own != nullptr && own->is<Edge>() ? own->as<Edge>().properties
                                                     : row_properties(row, name);
    }
    targets.relationships.push_back({std::move(*edge), std::move(properties)});
  } else if (const auto* node = std::get_if<NodeTarget>(&*target)) {
    targets.nodes.push_back(node->id);
  }
  ColumnName column(name);
  row.insert(column.with(".__deleted"), Value(true));
  return {};
}

}  // namespace

Result<void> collect_delete_targets(Value value, DeleteTargets& targets) {
  // Lists nest to any depth: walked with a stack of their own, each in element order.
  struct Level {
    ValueList list;
    std::size_t next = 0;
  };
  std::vector<Level> pending;
  auto take = [&](Value&& v) -> Result<void> {
    switch (v.kind()) {
      case ValueKind::Null:
        break;
      case ValueKind::Node:
        targets.nodes.push_back(v.as<Node>().id);
        break;
      case ValueKind::Edge:
        add_relationship(std::move(v.as<Edge>()), targets);
        break;
      case ValueKind::Path: {
        PathValue& path = v.as<PathValue>();
        for (Edge& edge : path.edges) add_relationship(std::move(edge), targets);
        for (const Node& node : path.nodes) targets.nodes.push_back(node.id);
        break;
      }
      case ValueKind::List:
        pending.push_back(Level{v.take<ValueList>()});
        break;
      default:
        return tl::make_unexpected(write_target_type_error("Node, Relationship or Path", v));
    }
    return {};
  };
  TRY(take(std::move(value)));
  while (!pending.empty()) {
    Level& level = pending.back();
    if (level.next == level.list.size()) {
      pending.pop_back();
      continue;
    }
    TRY(take(std::move(level.list[level.next++])));  // may push: `level` is not used after
  }
  return {};
}

Result<HandedRows> execute_delete(sqlite::Connection& conn, const DeleteOp& op,
                                  ExecutionContext& ctx) {
  KeptNodeReads kept(conn);
  TRY_ASSIGN(RowSpool input, spool_input(conn, *op.input, ctx));
  const Params* params = current_params_slot();
  const bool keep = hands_rows_on(ctx, op);
  // Deleted entities are marked in the rows handed on through every copy of them. A target
  // expression other than a variable may name an entity some other row binds; variables over
  // an input that binds each entity once name all the copies there are, and are marked here.
  const bool targets_variables = std::all_of(op.exprs.begin(), op.exprs.end(),
                                             [](const Expr& e) { return e.is<VariableExpr>(); });
  auto written = std::make_unique<WrittenEntities>(
      conn, keep, !(targets_variables && binds_each_entity_once(*op.input)),
      /*items_read=*/false);
  DeleteTargets targets;
  TRY_ASSIGN(RowSpool rows, write_rows(input, keep, op.unread, [&](Row& row) -> Result<void> {
               for (const Expr& expr : op.exprs) TRY(gather(conn, expr, row, params, targets));
               return {};
             }));

  // A relationship or node already gone is no failure; any other failure ends the statement,
  // so that nothing is left half-deleted (an index entry of a deleted node, say).
  for (const DeleteTargets::Relationship& target : targets.relationships) {
    const EdgeTarget& e = target.edge;
    if (e.seq != Edge::kNoSeq) {
      TRY(delete_edge(conn, e.src, e.dst, e.type, e.seq));
    } else {
      TRY(delete_matching_edge(conn, target));
    }
  }
  NodeUpkeep upkeep(conn);
  std::unordered_set<std::uint64_t> seen;
  for (const NodeId id : targets.nodes) {
    if (!seen.insert(id.value).second) continue;  // deleted already, or refused
    if (!op.detach) TRY(check_unconnected(conn, id));
    auto deleted = upkeep.delete_node(id);
    if (!deleted && !deleted.error().is<err::NodeNotFound>()) {
      return tl::make_unexpected(std::move(deleted).error());
    }
  }
  written->deleted(std::move(targets));
  return HandedRows(std::move(rows), std::move(written));
}

}  // namespace tessaryn::cypher
