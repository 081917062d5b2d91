// Grouped counts of a hop from every node, read from the type's adjacency sets (see
// `group_counted_hops` in aggregate.h).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cypher/executor/aggregate.h"
#include "storage/edge_scan.h"
#include "storage/node.h"

namespace tessaryn::cypher {

namespace {

// The hop of `op` and the far node's property behind each key, when the plan has the shape
// `group_counted_hops` answers: an Aggregate whose keys are all `b.key` and whose aggregates
// are plain counts of rows, over an outgoing single hop of one type without a property test,
// from a scan of every node to another variable.
struct CountedHop {
  const ExpandOp* expand = nullptr;
  std::vector<std::string> key_properties;  // per group key
  std::vector<std::string> read;            // ascending, each once
};

std::optional<CountedHop> counted_hop(const AggregateOp& op) {
  const ExpandOp* expand = op.input->as<ExpandOp>();
  if (expand == nullptr || op.group_keys.empty()) return std::nullopt;
  if (expand->var_length || expand->row_limit || !expand->rel_properties.empty() ||
      expand->rel_types.size() != 1 || expand->direction != Direction::Outgoing ||
      expand->src == expand->dst) {
    return std::nullopt;
  }
  const ScanOp* scan = expand->input->as<ScanOp>();
  if (scan == nullptr || !scan->label.empty() || scan->variable != expand->src) return std::nullopt;
  for (const AggregateItem& item : op.aggregates) {
    if (item.kind != AggregateFunction::Count || item.distinct || item.second_arg) {
      return std::nullopt;
    }
    // The nodes and the relationship are bound in every row.
    const auto* variable = item.arg.as<VariableExpr>();
    if (!item.arg.is<StarExpr>() &&
        (variable == nullptr || (variable->name != expand->src && variable->name != expand->dst &&
                                 variable->name != expand->rel_variable))) {
      return std::nullopt;
    }
  }
  CountedHop hop{expand, {}, {}};
  for (const Expr& key : op.group_keys) {
    const auto* property = key.as<PropertyExpr>();
    if (property == nullptr || property->variable != expand->dst) return std::nullopt;
    hop.key_properties.push_back(property->key);
    hop.read.push_back(property->key);
  }
  std::sort(hop.read.begin(), hop.read.end());
  hop.read.erase(std::unique(hop.read.begin(), hop.read.end()), hop.read.end());
  return hop;
}

// The far nodes' indexes in the order of their first rows: the scan meets the sources in id order
// and each source's targets come in id order, so b's first row is that of the lowest source in its
// set, and b's of one source come in id order, as the sets (ascending by b) hold them. Ids are
// dense, so one count per source id places them, unless the sources spread far wider than the
// sets.
std::vector<std::size_t> first_row_order(std::span<const TypeAdjacency> sets) {
  std::vector<std::size_t> order(sets.size());
  std::uint64_t last = 0;
  for (const TypeAdjacency& set : sets) last = std::max(last, set.first.value);
  if (last / 4 > sets.size()) {
    for (std::size_t i = 0; i < sets.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
      return sets[x].first.value < sets[y].first.value;
    });
    return order;
  }
  std::vector<std::size_t> start(last + 2, 0);
  for (const TypeAdjacency& set : sets) ++start[set.first.value + 1];
  for (std::size_t id = 1; id < start.size(); ++id) start[id] += start[id - 1];
  for (std::size_t i = 0; i < sets.size(); ++i) order[start[sets[i].first.value]++] = i;
  return order;
}

// The first node whose record the scan of every node fails to read, and its error.
struct Unscanned {
  NodeId node;
  Error error;
};

// The node at which the scan of every node fails, if any. The scan steps over each record's
// properties; a far node's keyed values were read from its record, which only a record the scan
// reads too can give. So only the other nodes' records, and those of far nodes whose read failed
// (perhaps in a value the scan steps over), are read here as the scan reads them.
Result<std::optional<Unscanned>> first_unscanned(
    sqlite::Connection& conn, std::span<const NodeId> far_nodes, const std::vector<bool>& found,
    const std::vector<std::pair<std::size_t, Error>>& far_unreadable) {
  std::vector<bool> stored = found;
  for (const auto& [at, error] : far_unreadable) stored[at] = true;
  std::vector<NodeId> stored_far;
  stored_far.reserve(far_nodes.size());
  for (std::size_t i = 0; i < far_nodes.size(); ++i) {
    if (stored[i]) stored_far.push_back(far_nodes[i]);
  }
  TRY_ASSIGN(std::vector<NodeId> others, node_ids_besides(conn, stored_far));
  for (const auto& [at, error] : far_unreadable) others.push_back(far_nodes[at]);
  std::sort(others.begin(), others.end());
  others.erase(std::unique(others.begin(), others.end()), others.end());
  std::vector<std::pair<std::size_t, Error>> unreadable;
  TRY(get_nodes_keys(
      conn, others, {}, [](std::size_t, Node&&) -> Result<void> { return {}; }, unreadable));
  if (unreadable.empty()) return std::optional<Unscanned>();
  auto first = std::min_element(unreadable.begin(), unreadable.end(),
                                [](const auto& x, const auto& y) { return x.first < y.first; });
  return std::optional<Unscanned>(Unscanned{others[first->first], std::move(first->second)});
}

}  // namespace

Result<bool> group_counted_hops(sqlite::Connection& conn, const AggregateOp& op, Grouper& grouper) {
  const std::optional<CountedHop> hop = counted_hop(op);
  if (!hop) return false;
  // b's rows are one per stored relationship into b: one per source in b's incoming set, and
  // one more for each further relationship from a source joined to b by several.
  const std::string& type = hop->expand->rel_types.front();
  TRY_ASSIGN(std::optional<std::vector<TypeAdjacency>> sets,
             type_adjacency_sets(conn, type, Direction::Incoming));
  if (!sets) return false;
  // The further relationships into each b, ascending by b, walked beside the sets.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> further;
  for (const ParallelEdges& pair : TRY(parallel_edges_of_type(conn, type))) {
    further.emplace_back(pair.dst.value, pair.rows - 1);
  }
  std::sort(further.begin(), further.end());
  std::vector<NodeId> far_nodes;
  far_nodes.reserve(sets->size());
  auto more = further.begin();
  for (TypeAdjacency& set : *sets) {
    far_nodes.push_back(set.node);
    while (more != further.end() && more->first < set.node.value) ++more;
    for (; more != further.end() && more->first == set.node.value; ++more) set.size += more->second;
  }

  // Each b's keys, read in id order.
  const std::size_t width = hop->key_properties.size();
  std::vector<Value> keys(far_nodes.size() * width);
  // Where each key's property lies among those read, and whether a later key reads it again
  // (else it moves into its key).
  std::vector<std::size_t> read_at(width);
  std::vector<bool> read_again(width, false);
  for (std::size_t k = 0; k < width; ++k) {
    read_at[k] = static_cast<std::size_t>(
        std::lower_bound(hop->read.begin(), hop->read.end(), hop->key_properties[k]) -
        hop->read.begin());
    for (std::size_t later = k + 1; later < width; ++later) {
      if (hop->key_properties[later] == hop->key_properties[k]) read_again[k] = true;
    }
  }
  std::vector<bool> found(far_nodes.size(), false);
  std::vector<std::pair<std::size_t, Error>> unreadable;
  TRY(get_nodes_values(
      conn, far_nodes, hop->read,
      [&](std::size_t i, std::span<Value> values) -> Result<void> {
        found[i] = true;
        for (std::size_t k = 0; k < width; ++k) {
          Value& value = values[read_at[k]];
          keys[i * width + k] = read_again[k] ? value : std::move(value);
        }
        return {};
      },
      unreadable));

  // The rows come from a scan that reads every node's record, also those the counts never need.
  TRY_ASSIGN(std::optional<Unscanned> unscanned,
             first_unscanned(conn, far_nodes, found, unreadable));

  // The groups open in the order the rows would bring them, and the first b whose read fails
  // fails them all, unless the scan failed at a node before its first row.
  grouper.reserve_counted(far_nodes.size());
  for (const std::size_t i : first_row_order(*sets)) {
    if (unscanned && (*sets)[i].first.value >= unscanned->node.value) {
      return tl::make_unexpected(std::move(unscanned->error));
    }
    if (!found[i]) {
      for (auto& [at, error] : unreadable) {
        if (at == i) return tl::make_unexpected(std::move(error));
      }
      return tl::make_unexpected(Error::node_not_found(far_nodes[i]));
    }
    grouper.add_counted(std::span<Value>(keys).subspan(i * width, width),
                        static_cast<std::int64_t>((*sets)[i].size));
  }
  if (unscanned) return tl::make_unexpected(std::move(unscanned->error));
  return true;
}

}  // namespace tessaryn::cypher
