// Relationship expansion: the Expand operator of the row executor and its per-row worker, which
// the streaming and correlated executors call too. A single hop reads adjacency and edge rows
// itself; a variable-length hop hands the walk to the storage traversal.
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cypher/eval/comprehension.h"
#include "cypher/eval/mod.h"
#include "cypher/executor/aggregate.h"
#include "cypher/executor/correlated.h"
#include "cypher/executor/mod.h"
#include "cypher/executor/pushed_conjuncts.h"
#include "cypher/executor/read.h"
#include "cypher/executor/row_iter.h"
#include "storage/edge.h"
#include "storage/node.h"
#include "storage/traversal.h"

namespace tessaryn::cypher {

namespace {

// A read whose failure is only a node gone meanwhile gives `fallback`; every other failure
// stands.
template <class T>
Result<T> unless_node_gone(Result<T> read, T fallback) {
  if (!read && read.error().template is<err::NodeNotFound>()) return fallback;
  return read;
}

// The columns of `name` that `reads` asks for: the id columns, the labels when read, and each
// read property (Null when the entity has none), so that no reader falls back to storage.
void bind_read_properties(Row& row, ColumnName& column, PropertyMap& properties,
                          const BindingReads& reads) {
  for (const std::string& key : reads.properties) {
    Value* value = properties.get(key);
    row.insert(column.with(".", key), value != nullptr ? std::move(*value) : Value());
  }
}

void write_relationship(Row& row, std::string_view variable, HopMatch& p,
                        const BindingReads& reads) {
  // Nothing reads the relationship: its row stands for it by being there.
  if (!reads.whole && !reads.identity && reads.properties.empty()) return;
  ColumnName column(variable);
  row.insert(variable, Value(p.type));
  row.insert(column.with(".__src"), Value(static_cast<std::int64_t>(p.edge.src.value)));
  row.insert(column.with(".__dst"), Value(static_cast<std::int64_t>(p.edge.dst.value)));
  row.insert(column.with(".__type"), Value(p.type));
  row.insert(column.with(".__edge_seq"), Value(static_cast<std::int64_t>(p.edge.seq)));
  if (!reads.whole) {
    bind_read_properties(row, column, p.edge.properties, reads);
    return;
  }
  for (const auto& [key, value] : p.edge.properties) {
    // The map is ours to empty; it only offers const iteration.
    row.insert(column.with(".", key), std::move(const_cast<Value&>(value)));
  }
}

// The columns a match adds to its row: the node's, then the relationship's.
std::size_t added_columns(const HopMatch& match, const ExpandOp& op) {
  std::size_t added =
      (op.dst_reads.whole ? match.target.properties.size() : op.dst_reads.properties.size()) + 4;
  if (op.rel_variable) {
    added +=
        5 + (op.rel_reads.whole ? match.edge.properties.size() : op.rel_reads.properties.size());
  }
  return added;
}

void emit(Row&& input, std::span<HopMatch> matches, const ExpandOp& op, std::vector<Row>& out) {
  if (matches.empty()) return;
  // Room in the input first, so that every copy's name index is made at its final size.
  input.reserve(input.size() + added_columns(matches.front(), op));
  for (std::size_t k = 0; k < matches.size(); ++k) {
    Row row = k + 1 == matches.size() ? std::move(input) : clone_row(input);
    HopMatch& p = matches[k];
    row.reserve(row.size() + added_columns(p, op));
    bind_hop_match(row, p, op);
    out.push_back(std::move(row));
  }
}

// A node's memory as kept, estimated: the entry, each label and each property with its text.
std::size_t footprint(const Node& node) {
  std::size_t bytes = 128;
  for (const std::string& label : node.labels) bytes += 32 + label.size();
  for (const auto& [key, value] : node.properties) {
    bytes += 64 + key.size();
    if (const auto* text = value.get_if<std::string>()) bytes += text->size();
  }
  return bytes;
}

// The far node as the expansion binds it: read only when more than its id is wanted, and only
// the properties read.
Result<Node> read_far_node(sqlite::Connection& conn, NodeId id, const BindingReads& reads) {
  if (reads.whole) return get_node(conn, id);
  if (reads.labels || !reads.properties.empty()) return get_node_keys(conn, id, reads.properties);
  return Node{id, {}, {}};
}

Result<Node> far_node(sqlite::Connection& conn, NodeId id, const BindingReads& reads,
                      FarNodeCache* far_nodes) {
  if (far_nodes == nullptr) return read_far_node(conn, id, reads);
  return far_nodes->get(conn, id, reads);
}

// Adds the rows of the relationships `edges` from `source` to `u` of `type` that no other
// variable of the row binds, each with the far node; the node is read once for all of them.
Result<void> add_relationships(sqlite::Connection& conn, const ExpandOp& op, NodeId source,
                               NodeId u, std::string_view type, std::span<HopEdge> edges,
                               std::span<const EdgeKey> bound, FarNodeCache* far_nodes,
                               std::vector<HopMatch>& pending) {
  Node node = TRY(far_node(conn, u, op.dst_reads, far_nodes));
  const std::size_t first = pending.size();
  for (HopEdge& edge : edges) {
    if (std::any_of(bound.begin(), bound.end(),
                    [&](const EdgeKey& key) { return key.is(type, source, u, edge.seq); })) {
      continue;
    }
    pending.push_back(HopMatch{Node(), type, std::move(edge)});
  }
  // Every relationship to u gets a copy of its node; the last takes it.
  for (std::size_t k = first; k < pending.size(); ++k) {
    pending[k].target = k + 1 == pending.size() ? std::move(node) : node;
  }
  return {};
}

// The relationship types a single hop from `source` takes: the plan's, or when it names none,
// every type the source has in the hop's direction, read into `listed`.
Result<const std::vector<std::string>*> hop_types(sqlite::Connection& conn, const ExpandOp& op,
                                                  NodeId source, std::vector<std::string>& listed) {
  if (!op.rel_types.empty()) return &op.rel_types;
  TRY_ASSIGN(listed, list_adjacency_types(conn, source, op.direction));
  return &listed;
}

}  // namespace

bool hop_binds_alike(const ExpandOp& op) {
  return !op.var_length && !op.dst_reads.whole && !(op.rel_variable && op.rel_reads.whole);
}

void bind_hop_match(Row& row, HopMatch& match, const ExpandOp& op) {
  bind_node_reads(row, std::move(match.target), op.dst, op.dst_reads);
  if (op.rel_variable) write_relationship(row, *op.rel_variable, match, op.rel_reads);
}

// The number of columns `write_relationship` writes for a relationship not bound whole.
std::size_t relationship_columns(const BindingReads& reads) {
  if (!reads.identity && reads.properties.empty()) return 0;
  return 5 + reads.properties.size();
}

std::size_t hop_match_columns(const ExpandOp& op) {
  return node_reads_columns(op.dst_reads) +
         (op.rel_variable ? relationship_columns(op.rel_reads) : 0);
}

void rebind_hop_match(Row& row, std::size_t first, HopMatch& match, const ExpandOp& op) {
  std::size_t at = rebind_node_reads(row, first, std::move(match.target), op.dst_reads);
  if (!op.rel_variable || relationship_columns(op.rel_reads) == 0) return;
  HopEdge& edge = match.edge;
  row.value_at(at++) = Value(match.type);
  row.value_at(at++) = Value(static_cast<std::int64_t>(edge.src.value));
  row.value_at(at++) = Value(static_cast<std::int64_t>(edge.dst.value));
  row.value_at(at++) = Value(match.type);
  row.value_at(at++) = Value(static_cast<std::int64_t>(edge.seq));
  for (const std::string& key : op.rel_reads.properties) {
    Value* value = edge.properties.get(key);
    row.value_at(at++) = value != nullptr ? std::move(*value) : Value();
  }
}

void reserve_hop_columns(Row& row, std::span<const HopMatch> matches, const ExpandOp& op) {
  if (!matches.empty()) row.reserve(row.size() + added_columns(matches.front(), op));
}

SingleHopRuns::SingleHopRuns(const ExpandOp& op, NodeId source, std::optional<NodeId> target,
                             FarNodeCache* far_nodes, std::size_t longest_run,
                             std::size_t first_run)
    : op_(op),
      source_(source),
      target_(target),
      far_nodes_(far_nodes),
      run_(std::max<std::size_t>(1, std::min(first_run, longest_run))),
      longest_run_(longest_run) {}

bool SingleHopRuns::ended() const {
  return types_ != nullptr && next_type_ == types_->size() && (!ids_ || ids_->ended());
}

Result<bool> SingleHopRuns::next(sqlite::Connection& conn, const RowLookup& input,
                                 SingleHopScratch& scratch) {
  if (types_ == nullptr) {
    if (far_nodes_ != nullptr) far_nodes_->next_source();
    scratch.types.clear();
    TRY_ASSIGN(types_, hop_types(conn, op_, source_, scratch.types));
    // Relationships other variables of the row bind: a pattern matches each at most once.
    if (op_.rel_variable) bound_ = collect_edge_keys(input, *op_.rel_variable);
  }
  // The next run of the current type's neighbours, else of the next type's.
  neighbors_.clear();
  while (!ids_ || !ids_->next(run_, neighbors_)) {
    if (next_type_ == types_->size()) return false;
    type_ = &(*types_)[next_type_++];
    TRY_ASSIGN(ids_,
               NeighborIds::read(conn, source_, *type_, op_.direction, longest_run_ != kAllAtOnce));
  }
  // No run reads past the longest.
  assert(neighbors_.size() <= run_ && run_ <= longest_run_);
  const std::span<const NodeId> run(neighbors_);
  run_ = std::min(run_ * 2, longest_run_);
  std::vector<HopMatch>& pending = scratch.matches;
  if (op_.rel_variable && !target_) {
    // Every relationship the run's neighbours are reached by, read together (outgoing: one range
    // of the source's stored relationships), then grouped by the node each reaches.
    std::vector<HopCandidate>& candidates = scratch.candidates;
    candidates.clear();
    const bool with_properties = op_.rel_reads.whole || !op_.rel_reads.properties.empty();
    // Undirected, a run of incoming-only neighbours is reached by incoming relationships alone.
    const Direction read_as = ids_->gave_incoming_only() ? Direction::Incoming : op_.direction;
    TRY(hop_candidates_to(conn, source_, *type_, read_as, with_properties, run, candidates,
                          scratch.stored));
    std::vector<HopEdge>& edges = scratch.edges;
    for (std::size_t i = 0; i < candidates.size();) {
      const NodeId u = candidates[i].node;
      edges.clear();
      for (; i < candidates.size() && candidates[i].node == u; ++i) {
        edges.push_back(std::move(candidates[i].edge));
      }
      TRY(add_relationships(conn, op_, source_, u, *type_, edges, bound_, far_nodes_, pending));
    }
    return true;
  }
  for (NodeId u : run) {
    if (target_ && u != *target_) continue;
    if (!op_.rel_variable) {
      pending.push_back(HopMatch{TRY(far_node(conn, u, op_.dst_reads, far_nodes_)), {}, {}});
      continue;
    }
    std::vector<HopEdge> edges = TRY(edges_of_hop(conn, source_, u, *type_, op_.direction));
    TRY(add_relationships(conn, op_, source_, u, *type_, edges, bound_, far_nodes_, pending));
  }
  return true;
}

Result<void> single_hop_matches(sqlite::Connection& conn, const RowLookup& input,
                                const ExpandOp& op, NodeId source, std::optional<NodeId> target,
                                FarNodeCache* far_nodes, SingleHopScratch& scratch) {
  scratch.matches.clear();
  SingleHopRuns runs(op, source, target, far_nodes, SingleHopRuns::kAllAtOnce);
  while (TRY(runs.next(conn, input, scratch))) {
  }
  return {};
}

Result<Node> FarNodeCache::get(sqlite::Connection& conn, NodeId id, const BindingReads& reads) {
  if (!reads.whole && !reads.labels && reads.properties.empty()) return Node{id, {}, {}};
  if (sources_ < 2) return read_far_node(conn, id, reads);
  if (auto it = nodes_.find(id.value); it != nodes_.end()) return it->second;
  TRY_ASSIGN(Node node, read_far_node(conn, id, reads));
  const std::size_t bytes = footprint(node);
  if (kept_bytes_ + bytes > kKeptBytes) {
    nodes_.clear();
    kept_bytes_ = 0;
  }
  kept_bytes_ += bytes;
  nodes_.emplace(id.value, node);
  return node;
}

Result<PropertyMap> EdgePropertyCache::read(sqlite::Connection& conn, const Edge& edge) {
  const Key key{edge.src.value, edge.dst.value, edge.seq};
  auto it = cache_.find(key);
  if (it != cache_.end() && it->second.type == edge.label) return it->second.properties;
  TRY_ASSIGN(
      PropertyMap properties,
      unless_node_gone(get_edge_properties_by_seq(conn, edge.src, edge.dst, edge.label, edge.seq),
                       PropertyMap()));
  if (it == cache_.end()) cache_.emplace(key, Cached{edge.label, properties});
  return properties;
}

Result<ValueList> path_edges(sqlite::Connection& conn, std::span<VarLengthStep> steps,
                             EdgePropertyCache& properties) {
  ValueList edges;
  edges.reserve(steps.size());
  for (VarLengthStep& step : steps) {
    Edge edge{step.src, step.dst, std::move(step.edge_type), {}};
    edge.seq = step.seq;
    TRY_ASSIGN(edge.properties, properties.read(conn, edge));
    edges.emplace_back(std::move(edge));
  }
  return edges;
}

bool rel_filter_reads_row(const PropertyExprMap& rel_properties) {
  for (const auto& [key, expr] : rel_properties.entries) {
    if (expr.as<LiteralExpr>() == nullptr && expr.as<ParameterExpr>() == nullptr) return true;
  }
  return false;
}

std::optional<NodeId> node_id_of(const Value* column) {
  if (column == nullptr) return std::nullopt;
  if (const auto* i = column->get_if<std::int64_t>()) {
    return NodeId(static_cast<std::uint64_t>(*i));
  }
  if (const auto* node = column->get_if<Node>()) return node->id;
  return std::nullopt;
}

Result<std::optional<PropertyMap>> rel_property_filter(sqlite::Connection& conn,
                                                       const PropertyExprMap& rel_properties,
                                                       const RowLookup& row) {
  const Params* params = current_params_slot();
  PropertyMap filter;
  filter.reserve(rel_properties.size());
  for (const auto& [key, expr] : rel_properties.entries) {
    TRY_ASSIGN(Value value, eval_expr(expr, row, conn, params));
    if (value.is_null()) return std::optional<PropertyMap>();
    filter.insert(key, std::move(value));
  }
  return std::optional<PropertyMap>(std::move(filter));
}

VarLengthExpansion::VarLengthExpansion(sqlite::Connection& conn, Row input, const ExpandOp& op,
                                       const std::optional<PropertyMap>& filter,
                                       std::optional<std::uint64_t> row_budget,
                                       std::uint64_t work_budget, bool keep_cut,
                                       const RowLookup* outer, std::size_t first_run)
    : conn_(conn), input_(std::move(input)), outer_(outer), op_(op), row_budget_(row_budget) {
  static const PropertyMap kNoFilter;
  const std::optional<NodeId> source = node_id_of(input_.get(op.src));
  if (!source) return;
  target_ = node_id_of(input_.get(op.dst));
  // A path may not reuse a relationship that another variable of the row binds.
  bound_ = collect_edge_keys(input_, op.rel_variable ? std::string_view(*op.rel_variable) : "");
  // A filter that no relationship meets leaves only the zero-hop path.
  const std::uint32_t max_hops = filter ? op.max_hops : 0;
  const bool max_filled_in = filter && op.max_filled_in;
  source_ = *source;
  if (!op.walk_tests.empty()) {
    // Every path starts at the source: one that fails a node test has none.
    Result<bool> start = node_passes(*source);
    if (!start) {
      failed_ = std::move(start).error();
      return;
    }
    if (!*start) return;
    tested_.properties = std::any_of(op.walk_tests.begin(), op.walk_tests.end(),
                                     [](const WalkTest& t) { return !t.nodes; });
  }
  if (op.distinct_ends && parameters_fit(op.distinct_ends_parameters, current_params_slot())) {
    // The tests' answers for an element do not depend on the path: the ends are those of the
    // search over the relationships and nodes that pass.
    ends_.emplace(conn, *source, op.rel_types, op.direction, op.min_hops, max_hops, max_filled_in,
                  filter ? *filter : kNoFilter, bound_.empty() ? nullptr : &excluded_, target_,
                  work_budget, op.walk_tests.empty() ? nullptr : &tested_);
    return;
  }
  const CutRule cut_rule = op.every_row_read ? CutRule::AtOnce
                           : keep_cut        ? CutRule::Kept
                                             : CutRule::AtEnd;
  walk_.emplace(conn, *source, op.rel_types, op.direction, op.min_hops, max_hops,
                filter ? *filter : kNoFilter, work_budget, max_filled_in,
                bound_.empty() ? nullptr : &excluded_, op.walk_tests.empty() ? nullptr : &tested_,
                cut_rule, first_run);
}

Result<bool> VarLengthExpansion::test_passes(const WalkTest& test, const Value& element) {
  std::optional<OverlayRow> joined;
  if (outer_ != nullptr) joined.emplace(input_, *outer_);
  ElementRow row(joined ? static_cast<const RowLookup&>(*joined) : input_, test.variable);
  row.bind(element);
  TRY_ASSIGN(const Value value, eval_expr(test.test, row, conn_, current_params_slot()));
  // As the quantifier counts it: anything but a Boolean (Null among them) settles nothing, and
  // leaves all() and none() not true.
  const bool* truth = value.get_if<bool>();
  return truth != nullptr && *truth != test.negated;
}

namespace {

// The key under which the error of walk test `t` on a node or a relationship is kept.
std::string element_key(std::size_t t, NodeId node) {
  return std::to_string(t) + " n " + std::to_string(node.value);
}
std::string element_key(std::size_t t, std::string_view type, NodeId src, NodeId dst,
                        std::uint64_t seq) {
  std::string key = std::to_string(t) + " r " + std::to_string(src.value) + " " +
                    std::to_string(dst.value) + " " + std::to_string(seq) + " ";
  key += type;
  return key;
}

}  // namespace

bool VarLengthExpansion::passes_or_keeps(std::size_t t, const Value& element,
                                         const std::string& key) {
  Result<bool> passed = test_passes(op_.walk_tests[t], element);
  if (passed) return *passed;
  raised_.try_emplace(key, std::move(passed).error());
  return true;
}

const Error* VarLengthExpansion::kept_error(const VarLengthPath& path) const {
  if (raised_.empty()) return nullptr;
  // Each list in the pattern's order: a walk taken against it gives its steps last first.
  const std::size_t steps = path.steps.size();
  auto step = [&](std::size_t i) -> const VarLengthStep& {
    return path.steps[op_.reversed ? steps - 1 - i : i];
  };
  auto find = [&](const std::string& key) -> const Error* {
    const auto it = raised_.find(key);
    return it == raised_.end() ? nullptr : &it->second;
  };
  for (std::size_t t = 0; t < op_.walk_tests.size(); ++t) {
    if (op_.walk_tests[t].nodes) {
      // The nodes: the source, then the node each step reaches (turned round when reversed).
      for (std::size_t i = 0; i <= steps; ++i) {
        const std::size_t at = op_.reversed ? steps - i : i;
        const NodeId node = at == 0 ? source_ : path.steps[at - 1].node;
        if (const Error* e = find(element_key(t, node))) return e;
      }
    } else {
      for (std::size_t i = 0; i < steps; ++i) {
        const VarLengthStep& s = step(i);
        if (const Error* e = find(element_key(t, s.edge_type, s.src, s.dst, s.seq))) return e;
      }
    }
  }
  return nullptr;
}

bool VarLengthExpansion::passes_row_tests(const Row& row) {
  if (!op_.row_tests) return false;
  std::optional<OverlayRow> joined;
  if (outer_ != nullptr) joined.emplace(row, *outer_);
  const RowLookup& read = joined ? static_cast<const RowLookup&>(*joined) : row;
  for (const Expr& test : *op_.row_tests) {
    Result<Value> value = eval_expr(test, read, conn_, current_params_slot());
    // A test that raises here raises after the walk too, where the statement fails with it or
    // with the kept error: the row is left to it.
    if (!value) return false;
    const bool* truth = value->get_if<bool>();
    if (truth == nullptr || !*truth) return false;
  }
  return true;
}

Result<bool> VarLengthExpansion::node_passes(NodeId id) {
  const Value* node = nullptr;
  for (std::size_t t = 0; t < op_.walk_tests.size(); ++t) {
    const WalkTest& test = op_.walk_tests[t];
    if (!test.nodes) continue;
    if (node == nullptr) {
      auto it = tested_nodes_.find(id.value);
      if (it == tested_nodes_.end()) {
        TRY_ASSIGN(Node read, get_node(conn_, id));
        if (tested_nodes_.size() >= kKeptNodes) tested_nodes_.clear();
        it = tested_nodes_.emplace(id.value, Value(std::move(read))).first;
      }
      node = &it->second;
    }
    if (!passes_or_keeps(t, *node, element_key(t, id))) return false;
  }
  return true;
}

Result<bool> VarLengthExpansion::passes(const HopCandidate& c) {
  std::optional<Value> edge;
  for (std::size_t t = 0; t < op_.walk_tests.size(); ++t) {
    if (op_.walk_tests[t].nodes) continue;
    if (!edge) {
      Edge e{c.edge.src, c.edge.dst, *c.type, c.edge.properties};
      e.seq = c.edge.seq;
      edge.emplace(std::move(e));
    }
    if (!passes_or_keeps(t, *edge, element_key(t, *c.type, c.edge.src, c.edge.dst, c.edge.seq))) {
      return false;
    }
  }
  return node_passes(c.node);
}

bool VarLengthExpansion::Reused::operator()(const VarLengthStep& step) const {
  return std::any_of(bound.begin(), bound.end(), [&](const EdgeKey& key) {
    return key.is(step.edge_type, step.src, step.dst, step.seq);
  });
}

Result<bool> VarLengthExpansion::reaches_cut(std::uint64_t& allowance) const {
  if (!walk_) return false;
  return walk_->reaches_cut(allowance);
}

Result<std::optional<VarLengthPath>> VarLengthExpansion::next_path() {
  while (walk_ && (!row_budget_ || *row_budget_ > 0)) {
    TRY_ASSIGN(std::optional<VarLengthPath> path, walk_->next());
    if (!path) {
      cut_ = walk_->cut();
      break;
    }
    if (target_ && path->end_node != *target_) continue;
    if (path_reuses(*path, bound_)) continue;
    if (row_budget_) --*row_budget_;
    return path;
  }
  walk_.reset();
  return std::optional<VarLengthPath>();
}

Result<std::optional<Row>> VarLengthExpansion::next() {
  if (failed_) {
    Error failure = std::move(*failed_);
    failed_.reset();
    return tl::make_unexpected(std::move(failure));
  }
  if (ends_) {
    Result<std::optional<NodeId>> end = ends_->next();
    if (!end || !*end) ends_.reset();
    if (!end) return tl::make_unexpected(std::move(end).error());
    if (!*end) return std::optional<Row>();
    TRY_ASSIGN(Node node, end_node(**end));
    Row row = clone_row(input_);
    bind_node_reads(row, std::move(node), op_.dst, op_.dst_reads);
    return std::optional<Row>(std::move(row));
  }
  while (true) {
    TRY_ASSIGN(std::optional<VarLengthPath> path, next_path());
    if (!path) return std::optional<Row>();
    TRY_ASSIGN(Node node, end_node(path->end_node));
    Row row = clone_row(input_);
    row.reserve(row.size() + node.properties.size() + 5);
    bind_node_reads(row, std::move(node), op_.dst, op_.dst_reads);
    // A path that keeps a test's error is no row: it fails the statement where its row is one
    // that the test after the walk meets.
    if (const Error* kept = kept_error(*path)) {
      if (passes_row_tests(row)) return tl::make_unexpected(*kept);
      if (row_budget_) ++*row_budget_;  // counted as a row by `next_path`
      continue;
    }
    if (op_.rel_variable) {
      TRY_ASSIGN(ValueList edges, path_edges(conn_, path->steps, properties_));
      // A hop taken against the pattern's order gives its list in the pattern's order.
      if (op_.reversed) std::reverse(edges.begin(), edges.end());
      row.insert(*op_.rel_variable, Value(std::move(edges)));
    }
    return std::optional<Row>(std::move(row));
  }
}

Result<Node> VarLengthExpansion::end_node(NodeId id) {
  const BindingReads& reads = op_.dst_reads;
  if (!reads.whole && !reads.labels && reads.properties.empty()) return Node{id, {}, {}};
  // Each end of the search is met once.
  if (ends_) return read_far_node(conn_, id, reads);
  if (auto it = nodes_.find(id.value); it != nodes_.end()) return it->second;
  TRY_ASSIGN(Node node, read_far_node(conn_, id, reads));
  // Paths end again and again at the nodes near the source; a bounded number are kept.
  if (nodes_.size() >= kKeptNodes) nodes_.clear();
  nodes_.emplace(id.value, node);
  return node;
}

Result<void> expand_from_row(sqlite::Connection& conn, Row&& input, const ExpandOp& op,
                             const std::optional<PropertyMap>& filter,
                             std::optional<std::uint64_t> row_budget, std::uint64_t work_budget,
                             std::vector<Row>& out, FarNodeCache* far_nodes,
                             SingleHopScratch* scratch) {
  if (op.var_length) {
    VarLengthExpansion expansion(conn, std::move(input), op, filter, row_budget, work_budget);
    while (true) {
      TRY_ASSIGN(std::optional<Row> row, expansion.next());
      if (!row) return {};
      out.push_back(std::move(*row));
    }
  }
  const std::optional<NodeId> source = node_id_of(input.get(op.src));
  if (!source) return {};
  const std::optional<NodeId> target = node_id_of(input.get(op.dst));
  std::optional<SingleHopScratch> own;
  SingleHopScratch& matches = scratch != nullptr ? *scratch : own.emplace();
  TRY(single_hop_matches(conn, input, op, *source, target, far_nodes, matches));
  emit(std::move(input), matches.matches, op, out);
  return {};
}

}  // namespace tessaryn::cypher
