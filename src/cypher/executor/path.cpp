// Shortest paths and named paths: routes found by the storage searches and turned into Path
// values, and paths assembled from the variables a pattern bound.
#include "cypher/executor/path.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <utility>

#include "cypher/executor/mod.h"
#include "cypher/executor/read.h"
#include "stack_guard.h"
#include "storage/edge.h"
#include "storage/node.h"
#include "storage/traversal.h"

namespace tessaryn::cypher {

namespace {

// The edge from -> to of `type` with the properties and seq of its lowest seq.
Result<Edge> stored_edge(sqlite::Connection& conn, NodeId from, NodeId to, std::string type) {
  std::vector<EdgeEntry> entries = TRY(get_edges_between(conn, from, to, type));
  Edge edge{from, to, std::move(type), {}};
  // An adjacency entry without stored rows stands for one edge of seq 0.
  edge.seq = 0;
  if (!entries.empty()) {
    edge.seq = entries.front().seq;
    edge.properties = std::move(entries.front().properties);
  }
  return edge;
}

// The first type, in adjacency order, of an edge from -> to; none when there is none.
Result<std::optional<std::string>> first_type_between(sqlite::Connection& conn, NodeId from,
                                                      NodeId to) {
  for (AdjacencyGroup& g : TRY(list_adjacency(conn, from, Direction::Outgoing))) {
    if (std::binary_search(g.neighbors.begin(), g.neighbors.end(), to)) {
      return std::optional<std::string>(std::move(g.edge_type));
    }
  }
  return std::optional<std::string>();
}

// The hop from x to y of a route that a search in `direction` found: it followed an edge x -> y
// (Outgoing) or y -> x (Incoming), so the hop is that edge, never one that points the other way
// between the same nodes; an Undirected search followed either, x -> y first.
Result<Edge> hop_between(sqlite::Connection& conn, NodeId x, NodeId y,
                         std::optional<std::string_view> type, Direction direction) {
  if (direction == Direction::Incoming) std::swap(x, y);
  const bool either_way = direction == Direction::Undirected;
  if (type) {
    if (either_way && !TRY(has_edge(conn, x, y, *type))) std::swap(x, y);
    return stored_edge(conn, x, y, std::string(*type));
  }
  if (std::optional<std::string> t = TRY(first_type_between(conn, x, y))) {
    return stored_edge(conn, x, y, std::move(*t));
  }
  if (either_way) {
    if (std::optional<std::string> t = TRY(first_type_between(conn, y, x))) {
      return stored_edge(conn, y, x, std::move(*t));
    }
  }
  // No stored edge the search could have followed (so the two adjacency tables disagree).
  return Edge{x, y, std::string(), {}};
}

// Every type of edge that joins x to y as a search in `direction` over every type follows it,
// one hop each, in the order that search meets y among x's neighbours: the types of x's
// adjacency in `list_adjacency` order; for Undirected the outgoing types first (an edge x -> y
// of the type, else y -> x), then the incoming ones.
Result<std::vector<Edge>> hops_of_every_type(sqlite::Connection& conn, NodeId x, NodeId y,
                                             Direction direction) {
  auto joins = [&](const AdjacencyGroup& g) {
    return std::binary_search(g.neighbors.begin(), g.neighbors.end(), y);
  };
  std::vector<Edge> hops;
  if (direction == Direction::Incoming) {
    for (AdjacencyGroup& g : TRY(list_adjacency(conn, x, Direction::Incoming))) {
      if (joins(g)) hops.push_back(TRY(stored_edge(conn, y, x, std::move(g.edge_type))));
    }
    return hops;
  }
  std::vector<AdjacencyGroup> outgoing = TRY(list_adjacency(conn, x, Direction::Outgoing));
  for (const AdjacencyGroup& g : outgoing) {
    if (joins(g)) {
      hops.push_back(TRY(stored_edge(conn, x, y, g.edge_type)));
    } else if (direction == Direction::Undirected && TRY(has_edge(conn, y, x, g.edge_type))) {
      hops.push_back(TRY(stored_edge(conn, y, x, g.edge_type)));
    }
  }
  if (direction == Direction::Outgoing) return hops;
  for (AdjacencyGroup& g : TRY(list_adjacency(conn, x, Direction::Incoming))) {
    const bool listed = std::any_of(outgoing.begin(), outgoing.end(), [&](const AdjacencyGroup& o) {
      return o.edge_type == g.edge_type;
    });
    if (!listed && joins(g)) hops.push_back(TRY(stored_edge(conn, y, x, std::move(g.edge_type))));
  }
  return hops;
}

// The paths of the routes of an allShortestPaths search over every type. The search yields a
// route once for each sequence of types its hops can take, as equal node lists; each list's
// copies become one path per such sequence (the first hop's type varying slowest), at the place
// of its first copy.
Result<std::vector<PathValue>> every_type_paths(sqlite::Connection& conn,
                                                const std::vector<std::vector<NodeId>>& routes,
                                                Direction direction) {
  std::vector<PathValue> paths;
  std::set<std::vector<NodeId>> seen;
  for (const std::vector<NodeId>& route : routes) {
    if (!seen.insert(route).second) continue;
    std::vector<Node> nodes;
    nodes.reserve(route.size());
    for (NodeId id : route) nodes.push_back(TRY(get_node(conn, id)));
    std::vector<std::vector<Edge>> choices;
    for (std::size_t i = 1; i < route.size(); ++i) {
      choices.push_back(TRY(hops_of_every_type(conn, route[i - 1], route[i], direction)));
      if (choices.back().empty()) {
        // The adjacency tables disagree with the search: the hop the path builder finds.
        choices.back().push_back(TRY(hop_between(conn, route[i - 1], route[i], {}, direction)));
      }
    }
    std::vector<std::size_t> pick(choices.size(), 0);
    while (true) {
      PathValue& path = paths.emplace_back();
      path.nodes = nodes;
      path.edges.reserve(choices.size());
      for (std::size_t i = 0; i < choices.size(); ++i) path.edges.push_back(choices[i][pick[i]]);
      std::size_t i = choices.size();
      while (i > 0 && ++pick[i - 1] == choices[i - 1].size()) pick[--i] = 0;
      if (i == 0) break;
    }
  }
  return paths;
}

}  // namespace

Result<PathValue> build_path_value(sqlite::Connection& conn, std::span<const NodeId> ids,
                                   std::optional<std::string_view> type, Direction direction) {
  PathValue path;
  path.nodes.reserve(ids.size());
  for (NodeId id : ids) path.nodes.push_back(TRY(get_node(conn, id)));
  if (ids.size() > 1) path.edges.reserve(ids.size() - 1);
  for (std::size_t i = 1; i < ids.size(); ++i) {
    path.edges.push_back(TRY(hop_between(conn, ids[i - 1], ids[i], type, direction)));
  }
  return path;
}

namespace {

// A path of `hops` hops from `source` to `target` for readers that take only its length: its ends
// are the path's own, the nodes between them and its hops stand in for ones not looked for.
PathValue path_of_length(NodeId source, NodeId target, std::uint32_t hops) {
  PathValue path;
  path.nodes.assign(hops + 1, Node{source, {}, {}});
  path.nodes.back().id = target;
  path.edges.assign(hops, Edge{source, target, std::string(), {}});
  return path;
}

// The path of `ids` as its ids and hops alone, for readers that take only its length: no node or
// relationship is read, the hops carry neither type nor properties.
PathValue path_of_ids(std::span<const NodeId> ids) {
  PathValue path;
  path.nodes.reserve(ids.size());
  for (NodeId id : ids) path.nodes.push_back(Node{id, {}, {}});
  if (ids.size() > 1) path.edges.reserve(ids.size() - 1);
  for (std::size_t i = 1; i < ids.size(); ++i) {
    path.edges.push_back(Edge{ids[i - 1], ids[i], std::string(), {}});
  }
  return path;
}

// The rows of one input row's shortest routes, appended to `out` (see
// `make_shortest_path_row_iter`).
Result<void> add_shortest_paths(sqlite::Connection& conn, const ShortestPathOp& op, Row row,
                                std::vector<Row>& out) {
  std::optional<std::string_view> type;
  if (op.rel_type) type = *op.rel_type;
  const std::optional<NodeId> source = node_id_of(row.get(op.src));
  const std::optional<NodeId> target = node_id_of(row.get(op.dst));
  if (!source || !target) return {};
  // A breadth-first search costs the nodes it visits, however far it goes: under a filled-in
  // bound it goes on until it finds the target or runs out of nodes, so that "no path" is true.
  const std::uint32_t max_hops =
      op.max_filled_in ? std::numeric_limits<std::uint32_t>::max() : op.max_hops;
  if (op.length_only && !op.all) {
    // One row whatever the path: only its length is read.
    const std::optional<std::uint32_t> hops =
        TRY(shortest_path_length(conn, *source, *target, type, op.direction, max_hops));
    row.insert(op.path_variable, hops ? Value(path_of_length(*source, *target, *hops)) : Value());
    out.push_back(std::move(row));
    return {};
  }
  std::vector<std::vector<NodeId>> routes;
  if (op.all) {
    routes =
        type ? TRY(all_shortest_paths(conn, *source, *target, *type, op.direction, max_hops))
             : TRY(all_shortest_paths_all_types(conn, *source, *target, op.direction, max_hops));
  } else {
    std::optional<std::vector<NodeId>> route =
        type ? TRY(shortest_path(conn, *source, *target, *type, op.direction, max_hops))
             : TRY(shortest_path_all_types(conn, *source, *target, op.direction, max_hops));
    if (route) routes.push_back(std::move(*route));
  }
  if (routes.empty()) {
    row.insert(op.path_variable, Value());
    out.push_back(std::move(row));
    return {};
  }
  if (op.all && !type && !op.length_only) {
    std::vector<PathValue> paths = TRY(every_type_paths(conn, routes, op.direction));
    for (std::size_t k = 0; k < paths.size(); ++k) {
      Row extended = k + 1 == paths.size() ? std::move(row) : clone_row(row);
      extended.insert(op.path_variable, Value(std::move(paths[k])));
      out.push_back(std::move(extended));
    }
    return {};
  }
  for (std::size_t k = 0; k < routes.size(); ++k) {
    Row extended = k + 1 == routes.size() ? std::move(row) : clone_row(row);
    extended.insert(
        op.path_variable,
        Value(op.length_only ? path_of_ids(routes[k])
                             : TRY(build_path_value(conn, routes[k], type, op.direction))));
    out.push_back(std::move(extended));
  }
  return {};
}

// Each input row's shortest routes, searched as the row is pulled: only one input row's rows
// are held.
class ShortestPathRowIter final : public RowIter {
 public:
  ShortestPathRowIter(RowIterPtr child, const ShortestPathOp& op, sqlite::Connection& conn)
      : RowIter(std::move(child)), op_(op), conn_(conn) {}
  Result<std::optional<Row>> next() override {
    if (stack_low()) return tl::make_unexpected(plan_too_deep_error());
    while (position_ == pending_.size()) {
      pending_.clear();
      position_ = 0;
      TRY_ASSIGN(std::optional<Row> input, child_->next());
      if (!input) return input;
      Result<void> added = add_shortest_paths(conn_, op_, std::move(*input), pending_);
      if (!added) {
        pending_.clear();
        return tl::make_unexpected(std::move(added).error());
      }
    }
    return std::optional<Row>(std::move(pending_[position_++]));
  }

 private:
  const ShortestPathOp& op_;
  sqlite::Connection& conn_;
  std::vector<Row> pending_;
  std::size_t position_ = 0;
};

// Each input row with its named path bound as the row is pulled: a walk below hands on each
// path's row as it finds it, so no more of its paths are held than the reader above holds.
class MaterializePathRowIter final : public RowIter {
 public:
  MaterializePathRowIter(RowIterPtr child, const MaterializePathOp& op, sqlite::Connection& conn)
      : RowIter(std::move(child)), op_(op), conn_(conn) {}
  Result<std::optional<Row>> next() override {
    if (stack_low()) return tl::make_unexpected(plan_too_deep_error());
    TRY_ASSIGN(std::optional<Row> row, child_->next());
    if (row) TRY(materialize_path(conn_, op_, *row, &nodes_));
    return row;
  }

 private:
  const MaterializePathOp& op_;
  sqlite::Connection& conn_;
  // The paths of a walk pass through the same nodes again and again.
  FarNodeCache nodes_;
};

}  // namespace

RowIterPtr make_shortest_path_row_iter(RowIterPtr child, const ShortestPathOp& op,
                                       sqlite::Connection& conn) {
  return std::make_unique<ShortestPathRowIter>(std::move(child), op, conn);
}

Result<std::vector<Row>> shortest_path_rows(sqlite::Connection& conn, const ShortestPathOp& op,
                                            std::vector<Row> rows) {
  std::vector<Row> out;
  for (Row& row : rows) TRY(add_shortest_paths(conn, op, std::move(row), out));
  return out;
}

Result<void> materialize_path(sqlite::Connection& conn, const MaterializePathOp& op, Row& row,
                              FarNodeCache* kept) {
  static const BindingReads kWhole;
  auto read_node = [&](NodeId id) {
    return kept != nullptr ? kept->get(conn, id, kWhole) : get_node(conn, id);
  };
  if (kept != nullptr) kept->next_source();
  bool null_path = false;
  std::vector<Node> nodes;
  for (const std::string& name : op.node_variables) {
    const Value* own = row.get(name);
    if (own != nullptr && own->is_null()) {
      null_path = true;
      break;
    }
    const Value* id = row.get(ColumnName(name).with(".__id"));
    if (id == nullptr || !id->is<std::int64_t>()) continue;
    Result<Node> node = read_node(NodeId(static_cast<std::uint64_t>(id->as<std::int64_t>())));
    if (!node) {
      if (node.error().is<err::NodeNotFound>()) break;  // gone meanwhile: the nodes so far
      return tl::make_unexpected(std::move(node).error());
    }
    nodes.push_back(std::move(*node));
  }

  std::vector<Edge> edges;
  bool variable_length = false;
  for (const std::string& name : op.rel_variables) {
    if (null_path) break;
    const Value* own = row.get(name);
    if (own != nullptr && own->is_null()) {
      null_path = true;
      break;
    }
    if (own != nullptr && own->is<ValueList>()) {
      variable_length = true;
      for (const Value& element : own->as<ValueList>()) {
        if (const Edge* edge = element.get_if<Edge>()) edges.push_back(*edge);
      }
      continue;
    }
    std::optional<Value> entity = entity_from_row(row, name);
    if (entity && entity->is<Edge>()) edges.push_back(std::move(entity->as<Edge>()));
  }
  if (null_path) {
    row.insert(op.path_variable, Value());
    return {};
  }

  // A variable-length segment leaves its middle nodes unnamed: walk the relationships from the
  // first node, ending at the last named node.
  if (variable_length && !nodes.empty()) {
    if (edges.empty()) {
      nodes.resize(1);
    } else {
      std::vector<Node> walked;
      walked.reserve(edges.size() + 1);
      walked.push_back(nodes.front());
      NodeId current = nodes.front().id;
      for (const Edge& edge : edges) {
        current = edge.src == current ? edge.dst : edge.src;
        walked.push_back(TRY(read_node(current)));
      }
      if (nodes.size() > 1) walked.back() = std::move(nodes.back());
      nodes = std::move(walked);
    }
  }
  if (nodes.empty()) return {};
  row.insert(op.path_variable, Value(PathValue{std::move(nodes), std::move(edges)}));
  return {};
}

RowIterPtr make_materialize_path_row_iter(RowIterPtr child, const MaterializePathOp& op,
                                          sqlite::Connection& conn) {
  return std::make_unique<MaterializePathRowIter>(std::move(child), op, conn);
}

}  // namespace tessaryn::cypher
