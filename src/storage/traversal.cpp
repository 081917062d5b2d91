// Multi-hop walks over the stored adjacency (see traversal.h).
#include "storage/traversal.h"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "storage/edge.h"

namespace tessaryn {

namespace {

// Whether the edge (type, src, dst, seq) is already a step of the path. Paths are short (at
// most max_hops steps), so a scan of the steps is the identity set.
bool uses_edge(const std::vector<VarLengthStep>& steps, std::string_view type, NodeId src,
               NodeId dst, std::uint64_t seq) {
  for (const VarLengthStep& s : steps) {
    if (s.seq == seq && s.src == src && s.dst == dst && s.edge_type == type) return true;
  }
  return false;
}

bool matches(const PropertyMap& properties, const PropertyMap& filter) {
  if (filter.empty()) return true;
  if (properties.empty()) return false;
  for (const auto& [key, want] : filter) {
    const Value* have = properties.get(key);
    if (have == nullptr || !(*have == want)) return false;
  }
  return true;
}

void append_entries(std::vector<HopEdge>& out, std::vector<EdgeEntry> entries, NodeId src,
                    NodeId dst) {
  for (EdgeEntry& e : entries) out.push_back(HopEdge{src, dst, e.seq, std::move(e.properties)});
}

}  // namespace

Result<std::vector<HopEdge>> edges_of_hop(sqlite::Connection& conn, NodeId n, NodeId m,
                                          std::string_view type, Direction direction) {
  std::vector<HopEdge> out;
  switch (direction) {
    case Direction::Outgoing:
      append_entries(out, TRY(get_edges_between(conn, n, m, type)), n, m);
      if (out.empty()) out.push_back(HopEdge{n, m, 0, {}});
      break;
    case Direction::Incoming:
      append_entries(out, TRY(get_edges_between(conn, m, n, type)), m, n);
      if (out.empty()) out.push_back(HopEdge{m, n, 0, {}});
      break;
    case Direction::Undirected:
      append_entries(out, TRY(get_edges_between(conn, n, m, type)), n, m);
      if (m != n) append_entries(out, TRY(get_edges_between(conn, m, n, type)), m, n);
      if (out.empty()) {
        if (TRY(has_edge(conn, n, m, type))) {
          out.push_back(HopEdge{n, m, 0, {}});
        } else {
          out.push_back(HopEdge{m, n, 0, {}});
        }
      }
      break;
  }
  return out;
}

Error traversal_work_exceeded(std::uint64_t max_traversal_work) {
  return Error::limit_exceeded("variable-length traversal work", max_traversal_work,
                               max_traversal_work)
      .with_hint(
          "narrow the hop range, add property predicates, LIMIT the result, or raise "
          "Config::max_traversal_work");
}

VarLengthWalk::VarLengthWalk(sqlite::Connection& conn, NodeId start,
                             const std::vector<std::string>& rel_types, Direction direction,
                             std::uint32_t min_hops, std::uint32_t max_hops,
                             const PropertyMap& rel_properties, std::uint64_t max_traversal_work)
    : conn_(conn),
      rel_types_(rel_types),
      direction_(direction),
      min_hops_(min_hops),
      max_hops_(max_hops),
      rel_properties_(rel_properties),
      max_traversal_work_(max_traversal_work),
      budget_(max_traversal_work) {
  if (min_hops == 0) found_.push_back(VarLengthPath{start, {}});
  if (max_hops > 0) stack_.push_back(PartialPath{start, {}});
}

VarLengthWalk::~VarLengthWalk() = default;

Result<std::optional<VarLengthPath>> VarLengthWalk::next() {
  while (found_.empty()) {
    if (stack_.empty()) return std::optional<VarLengthPath>();
    TRY(extend());
  }
  VarLengthPath path = std::move(found_.front());
  found_.pop_front();
  return std::optional<VarLengthPath>(std::move(path));
}

// Extends the partial path on top of the stack by one edge every way it can go: each extension
// within the hop range is found, each that may grow further goes on the stack. Depth first: the
// last extension pushed is the first extended.
Result<void> VarLengthWalk::extend() {
  PartialPath path = std::move(stack_.back());
  stack_.pop_back();
  if (path.steps.size() >= max_hops_) return {};
  const NodeId n = path.end;

  std::vector<std::string> adjacency_types;
  if (rel_types_.empty()) {
    for (AdjacencyGroup& g : TRY(list_adjacency(conn_, n, direction_))) {
      adjacency_types.push_back(std::move(g.edge_type));
    }
  }
  const std::vector<std::string>& walk_types = rel_types_.empty() ? adjacency_types : rel_types_;

  const std::uint64_t h = path.steps.size() + 1;
  for (const std::string& type : walk_types) {
    for (NodeId m : TRY(get_neighbors(conn_, n, type, direction_))) {
      for (HopEdge& c : TRY(edges_of_hop(conn_, n, m, type, direction_))) {
        if (max_traversal_work_ != 0) {
          if (budget_ == 0) return tl::unexpected(traversal_work_exceeded(max_traversal_work_));
          --budget_;
        }
        if (uses_edge(path.steps, type, c.src, c.dst, c.seq)) continue;
        if (!matches(c.properties, rel_properties_)) continue;
        std::vector<VarLengthStep> steps;
        steps.reserve(path.steps.size() + 1);
        steps.assign(path.steps.begin(), path.steps.end());
        steps.push_back(VarLengthStep{type, c.src, c.dst, c.seq, m});
        const bool grow = h < max_hops_;
        if (h >= min_hops_) {
          if (grow) {
            found_.push_back(VarLengthPath{m, steps});
          } else {
            found_.push_back(VarLengthPath{m, std::move(steps)});
          }
        }
        if (grow) stack_.push_back(PartialPath{m, std::move(steps)});
      }
    }
  }
  return {};
}

Result<std::vector<VarLengthPath>> expand_var_length(sqlite::Connection& conn, NodeId start,
                                                     const std::vector<std::string>& rel_types,
                                                     Direction direction, std::uint32_t min_hops,
                                                     std::uint32_t max_hops,
                                                     const PropertyMap& rel_properties,
                                                     std::optional<std::uint64_t> row_limit,
                                                     std::uint64_t max_traversal_work) {
  VarLengthWalk walk(conn, start, rel_types, direction, min_hops, max_hops, rel_properties,
                     max_traversal_work);
  std::vector<VarLengthPath> results;
  // A limit of 0 still gives the first path.
  while (!row_limit || results.size() < std::max<std::uint64_t>(*row_limit, 1)) {
    TRY_ASSIGN(std::optional<VarLengthPath> path, walk.next());
    if (!path) break;
    results.push_back(std::move(*path));
  }
  return results;
}

Result<std::vector<NodeId>> reachable_nodes(sqlite::Connection& conn, NodeId start,
                                            std::string_view edge_type, Direction direction,
                                            std::uint32_t min_hops, std::uint32_t max_hops,
                                            std::optional<std::uint64_t> limit) {
  std::unordered_set<std::uint64_t> visited{start.value};
  std::unordered_set<std::uint64_t> emitted;
  std::vector<NodeId> results;
  std::deque<std::pair<NodeId, std::uint32_t>> queue{{start, 0}};
  while (!queue.empty()) {
    auto [n, d] = queue.front();
    queue.pop_front();
    if (d >= max_hops) continue;
    for (NodeId g : TRY(get_neighbors(conn, n, edge_type, direction))) {
      if (d + 1 >= min_hops && g != start && emitted.insert(g.value).second) {
        results.push_back(g);
        if (limit && results.size() >= *limit) return results;
      }
      if (visited.insert(g.value).second) queue.emplace_back(g, d + 1);
    }
  }
  return results;
}

namespace {

using Route = std::vector<NodeId>;

// Breadth first from `source`: the first node to reach a node is its parent for good, and the
// search stops when the target is first discovered. `neighbors` (n) gives n's neighbours.
template <class Neighbors>
Result<std::optional<Route>> shortest_route(NodeId source, NodeId target, std::uint32_t max_hops,
                                            Neighbors&& neighbors) {
  if (source == target) return std::optional<Route>(Route{source});
  std::unordered_map<std::uint64_t, NodeId> parent{{source.value, source}};
  std::deque<std::pair<NodeId, std::uint32_t>> queue{{source, 0}};
  while (!queue.empty()) {
    auto [n, d] = queue.front();
    queue.pop_front();
    if (d >= max_hops) continue;
    for (NodeId m : TRY(neighbors(n))) {
      if (!parent.emplace(m.value, n).second) continue;
      if (m == target) {
        Route path{target};
        for (NodeId at = target; at != source;) {
          at = parent.at(at.value);
          path.push_back(at);
        }
        return std::optional<Route>(Route(path.rbegin(), path.rend()));
      }
      queue.emplace_back(m, d + 1);
    }
  }
  return std::optional<Route>();
}

// Breadth first, every parent at the depth before a node kept, nothing queued beyond the
// target's depth; then the routes back from the target, the parent added last first.
template <class Neighbors>
Result<std::vector<Route>> all_shortest_routes(NodeId source, NodeId target, std::uint32_t max_hops,
                                               Neighbors&& neighbors) {
  std::vector<Route> results;
  if (source == target) {
    results.push_back({source});
    return results;
  }
  std::unordered_map<std::uint64_t, std::uint32_t> depth{{source.value, 0}};
  std::unordered_map<std::uint64_t, std::vector<NodeId>> parents{{source.value, {}}};
  std::deque<std::pair<NodeId, std::uint32_t>> queue{{source, 0}};
  std::optional<std::uint32_t> found_depth;
  while (!queue.empty()) {
    auto [n, d] = queue.front();
    queue.pop_front();
    if (d >= max_hops || (found_depth && d >= *found_depth)) continue;
    for (NodeId m : TRY(neighbors(n))) {
      auto known = depth.find(m.value);
      if (known != depth.end()) {
        if (known->second == d + 1) parents[m.value].push_back(n);
        continue;
      }
      depth.emplace(m.value, d + 1);
      parents[m.value] = {n};
      if (m == target) {
        found_depth = d + 1;
      } else if (!found_depth) {
        queue.emplace_back(m, d + 1);
      }
    }
  }
  if (!depth.contains(target.value)) return results;

  std::vector<std::pair<NodeId, Route>> stack;
  stack.emplace_back(target, Route{target});
  while (!stack.empty()) {
    auto [node, path] = std::move(stack.back());
    stack.pop_back();
    if (node == source) {
      results.emplace_back(path.rbegin(), path.rend());
      continue;
    }
    for (NodeId p : parents[node.value]) {
      Route longer = path;
      longer.push_back(p);
      stack.emplace_back(p, std::move(longer));
    }
  }
  return results;
}

auto typed_neighbors(sqlite::Connection& conn, std::string_view edge_type, Direction direction) {
  return [&conn, edge_type, direction](NodeId n) {
    return get_neighbors(conn, n, edge_type, direction);
  };
}

// The neighbours of every type, type by type in `list_adjacency` order, each type's in
// `get_neighbors` order (Undirected: its outgoing ids, then its incoming ids not among them).
auto all_type_neighbors(sqlite::Connection& conn, Direction direction) {
  return [&conn, direction](NodeId n) -> Result<std::vector<NodeId>> {
    std::vector<NodeId> out;
    if (direction != Direction::Undirected) {
      for (const AdjacencyGroup& g : TRY(list_adjacency(conn, n, direction))) {
        out.insert(out.end(), g.neighbors.begin(), g.neighbors.end());
      }
      return out;
    }
    std::vector<AdjacencyGroup> outgoing = TRY(list_adjacency(conn, n, Direction::Outgoing));
    std::vector<AdjacencyGroup> incoming = TRY(list_adjacency(conn, n, Direction::Incoming));
    auto incoming_of = [&](std::string_view type) -> const std::vector<NodeId>* {
      for (const AdjacencyGroup& g : incoming) {
        if (g.edge_type == type) return &g.neighbors;
      }
      return nullptr;
    };
    for (const AdjacencyGroup& g : outgoing) {
      out.insert(out.end(), g.neighbors.begin(), g.neighbors.end());
      if (const std::vector<NodeId>* in = incoming_of(g.edge_type)) {
        for (NodeId id : *in) {
          if (!std::binary_search(g.neighbors.begin(), g.neighbors.end(), id)) out.push_back(id);
        }
      }
    }
    for (const AdjacencyGroup& g : incoming) {
      const bool listed = std::any_of(outgoing.begin(), outgoing.end(),
                                      [&](const auto& o) { return o.edge_type == g.edge_type; });
      if (!listed) out.insert(out.end(), g.neighbors.begin(), g.neighbors.end());
    }
    return out;
  };
}

}  // namespace

Result<std::optional<std::vector<NodeId>>> shortest_path(sqlite::Connection& conn, NodeId source,
                                                         NodeId target, std::string_view edge_type,
                                                         Direction direction,
                                                         std::uint32_t max_hops) {
  return shortest_route(source, target, max_hops, typed_neighbors(conn, edge_type, direction));
}

Result<std::vector<std::vector<NodeId>>> all_shortest_paths(sqlite::Connection& conn, NodeId source,
                                                            NodeId target,
                                                            std::string_view edge_type,
                                                            Direction direction,
                                                            std::uint32_t max_hops) {
  return all_shortest_routes(source, target, max_hops, typed_neighbors(conn, edge_type, direction));
}

Result<std::optional<std::vector<NodeId>>> shortest_path_all_types(sqlite::Connection& conn,
                                                                   NodeId source, NodeId target,
                                                                   Direction direction,
                                                                   std::uint32_t max_hops) {
  return shortest_route(source, target, max_hops, all_type_neighbors(conn, direction));
}

Result<std::vector<std::vector<NodeId>>> all_shortest_paths_all_types(sqlite::Connection& conn,
                                                                      NodeId source, NodeId target,
                                                                      Direction direction,
                                                                      std::uint32_t max_hops) {
  return all_shortest_routes(source, target, max_hops, all_type_neighbors(conn, direction));
}

}  // namespace tessaryn
