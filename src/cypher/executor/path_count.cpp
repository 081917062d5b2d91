// Path counting: an Aggregate that only counts the rows of a chain of expansions gets its count by
// walking the chain's relationships (or, for count(DISTINCT), its adjacency sets, or the search
// that finds each end of a walk once) depth first from each input row, without making a row,
// reading a far node, or keeping a path.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cypher/executor/aggregate.h"
#include "cypher/executor/cut_search.h"
#include "cypher/executor/mod.h"
#include "cypher/executor/read.h"
#include "cypher/executor/row_iter.h"
#include "stats.h"
#include "storage/edge.h"
#include "storage/node.h"
#include "storage/traversal.h"

namespace tessaryn::cypher {

namespace {

// Expansions counted in one chain at most; the walk recurses once per hop.
constexpr std::size_t kMaxChain = 8;

// Whether a later hop of the chain sees the relationship `op` binds: the general expansion writes
// its columns only when something reads them, and a hop without a variable writes none.
bool binds_relationship(const ExpandOp& op) {
  return op.rel_variable &&
         (op.rel_reads.whole || op.rel_reads.identity || !op.rel_reads.properties.empty());
}

bool is_variable(const Expr& e, std::string_view name) {
  const auto* v = e.as<VariableExpr>();
  return v != nullptr && v->name == name;
}

// The chain of expansions an Aggregate only counts, the top one first, and how: every row
// (count(*), count of a node the chain binds or of the path named over it) or the distinct far
// nodes of the top hop.
struct CountedChain {
  std::vector<const ExpandOp*> hops;  // top first
  bool distinct = false;
};

std::optional<CountedChain> counted_chain(const AggregateOp& op) {
  if (!op.group_keys.empty() || op.aggregates.empty()) return std::nullopt;
  CountedChain chain;
  // A named path over the chain makes one row of each of its rows.
  const auto* path = op.input->as<MaterializePathOp>();
  for (const PlanOp* below = path != nullptr ? path->input.get() : op.input.get();
       chain.hops.size() < kMaxChain;) {
    const ExpandOp* expand = below->as<ExpandOp>();
    // The count's walks ask no walk test.
    if (expand == nullptr || expand->row_limit || !expand->walk_tests.empty()) break;
    if (!chain.hops.empty()) {
      // A lower hop is walked one relationship at a time, and the top hop's row-dependent
      // relationship filter would need the lower hops' rows.
      const ExpandOp& top = *chain.hops.front();
      if (expand->var_length || !binds_relationship(*expand)) break;
      if (top.var_length && rel_filter_reads_row(top.rel_properties)) break;
    }
    chain.hops.push_back(expand);
    below = expand->input.get();
  }
  if (chain.hops.empty()) return std::nullopt;
  const ExpandOp& top = *chain.hops.front();
  const bool distinct = op.aggregates.front().distinct;
  // The path of a row that holds a relationship is never Null nor left unbound: its nodes are
  // the ends of stored relationships. A row of the zero-hop path may hold a node deleted before.
  const bool counts_paths =
      path != nullptr && std::any_of(chain.hops.begin(), chain.hops.end(),
                                     [](const ExpandOp* hop) { return hop->min_hops > 0; });
  for (const AggregateItem& item : op.aggregates) {
    if (item.kind != AggregateFunction::Count || item.second_arg || item.distinct != distinct) {
      return std::nullopt;
    }
    if (counts_paths && !distinct && is_variable(item.arg, path->path_variable)) continue;
    if (distinct) {
      if (!is_variable(item.arg, top.dst)) return std::nullopt;
    } else if (!item.arg.is<StarExpr>() &&
               std::none_of(chain.hops.begin(), chain.hops.end(),
                            [&](const ExpandOp* hop) { return is_variable(item.arg, hop->dst); })) {
      return std::nullopt;
    }
  }
  if (distinct && top.var_length) {
    // The ends of a walk alone, found once each by its search.
    if (chain.hops.size() > 1 || !top.distinct_ends) return std::nullopt;
  } else if (distinct) {
    // Distinct far nodes are found over adjacency sets, which tell the directed relationships of
    // a step apart by their stored ends alone.
    for (const ExpandOp* hop : chain.hops) {
      if (hop->var_length || !hop->rel_variable || hop->direction == Direction::Undirected) {
        return std::nullopt;
      }
    }
  }
  chain.distinct = distinct;
  return chain;
}

// One relationship a hop can take from a node: the node it reaches, its type and seq.
struct Hop {
  NodeId node;
  const std::string* type;  // interned: outlives every list
  std::uint64_t seq;
};

// One neighbour a hop can reach from a node over relationships of one type.
struct Neighbour {
  NodeId node;
  const std::string* type;  // interned
};

// The far ends of the relationships a hop can take from one node, ascending, one entry per
// relationship: its size is their number, and a search tells whether one reaches a given node.
using Reach = std::span<const std::uint64_t>;

// Every relationship of one hop kind, by near node id: the node's relationships are
// hops[first[id], first[id + 1]) and their far ends, ascending, far[...] over the same range;
// the near ends of the relationships that reach a node, ascending, are near[near_first[id],
// near_first[id + 1]).
struct WholeKind {
  std::vector<std::uint64_t> first;
  std::vector<Hop> hops;
  std::vector<std::uint64_t> far;
  std::vector<std::uint64_t> near_first;
  std::vector<std::uint64_t> near;

  std::pair<std::uint64_t, std::uint64_t> range(NodeId n) const {
    if (n.value >= first.size() - 1) return {0, 0};
    return {first[n.value], first[n.value + 1]};
  }
  // Whether a relationship of the kind goes from `from` to `to`. A walk that asks this of many
  // `from` for one `to` reads one short list again and again.
  bool joins(NodeId from, NodeId to) const {
    if (to.value >= near_first.size() - 1) return false;
    return std::binary_search(near.begin() + near_first[to.value],
                              near.begin() + near_first[to.value + 1], from.value);
  }
};

// What the walks read of each node, kept across the input rows of one count so that a node
// reached again and again is read once while there is room: per hop kind (types and direction),
// the relationships a hop can take from a node, their far ends, and its neighbours. A directed
// kind of named types whose nodes are read one by one many times over is read whole instead, by
// one pass over the tables, as a walk over most of the graph would read it.
class HopReads {
 public:
  // The kind of hop `op` is; hops of one kind share what is read.
  std::size_t kind_of(const ExpandOp& op) {
    for (std::size_t k = 0; k < kinds_.size(); ++k) {
      if (kinds_[k].types == op.rel_types && kinds_[k].direction == op.direction) return k;
    }
    kinds_.push_back(Kind{op.rel_types, op.direction, {}, {}, {}, nullptr, 0});
    return kinds_.size() - 1;
  }

  // The relationships a hop of `kind` can take from `n`, copied into `out`.
  Result<void> hops(sqlite::Connection& conn, std::size_t kind, NodeId n, std::vector<Hop>& out) {
    Kind& k = kinds_[kind];
    if (!k.whole) {
      if (auto it = k.hops.find(n.value); it != k.hops.end()) {
        out.assign(it->second.begin(), it->second.end());
        return {};
      }
      TRY(read_whole(conn, k));
    }
    if (k.whole) {
      const auto [begin, end] = k.whole->range(n);
      out.assign(k.whole->hops.begin() + begin, k.whole->hops.begin() + end);
      return {};
    }
    candidates_.clear();
    TRY(hop_candidates(conn, n, k.types, k.direction, false, candidates_, types_read_, stored_));
    out.clear();
    out.reserve(candidates_.size());
    for (const HopCandidate& c : candidates_) {
      out.push_back(Hop{c.node, intern(*c.type), c.edge.seq});
    }
    remember_reach(k, n, out);
    if (kept_hops_ + out.size() > kKeptHops) {
      for (Kind& each : kinds_) each.hops.clear();
      kept_hops_ = 0;
    }
    kept_hops_ += out.size();
    k.hops.emplace(n.value, out);
    return {};
  }

  // The far ends of the relationships a hop of `kind` can take from `n`; good until the next
  // read.
  // Makes every kind read whole at its first read when the walks will start from at least as many
  // nodes as it takes reads one by one to make that pay.
  void expect_sources(std::uint64_t sources) { expected_sources_ = sources; }

  // The kind read whole, or null.
  const WholeKind* whole(std::size_t kind) const { return kinds_[kind].whole.get(); }

  Result<Reach> reach(sqlite::Connection& conn, std::size_t kind, NodeId n) {
    if (const WholeKind* whole = kinds_[kind].whole.get()) {
      const auto [begin, end] = whole->range(n);
      return Reach(whole->far.data() + begin, end - begin);
    }
    if (auto it = kinds_[kind].reaches.find(n.value); it != kinds_[kind].reaches.end()) {
      return Reach(it->second);
    }
    TRY(hops(conn, kind, n, scratch_));
    if (const WholeKind* whole = kinds_[kind].whole.get()) {
      const auto [begin, end] = whole->range(n);
      return Reach(whole->far.data() + begin, end - begin);
    }
    if (auto it = kinds_[kind].reaches.find(n.value); it != kinds_[kind].reaches.end()) {
      return Reach(it->second);
    }
    scratch_far_.clear();
    for (const Hop& h : scratch_) scratch_far_.push_back(h.node.value);
    std::sort(scratch_far_.begin(), scratch_far_.end());
    return Reach(scratch_far_);
  }

  // The neighbours a hop of `kind` reaches from `n`, type by type, copied into `out`.
  Result<void> neighbours(sqlite::Connection& conn, std::size_t kind, NodeId n,
                          std::vector<Neighbour>& out) {
    Kind& k = kinds_[kind];
    if (auto it = k.neighbours.find(n.value); it != k.neighbours.end()) {
      out.assign(it->second.begin(), it->second.end());
      return {};
    }
    out.clear();
    auto add = [&](const std::string& t) -> Result<void> {
      const std::string* type = intern(t);
      for (NodeId m : TRY(get_neighbors(conn, n, t, k.direction))) {
        out.push_back(Neighbour{m, type});
      }
      return {};
    };
    if (k.types.empty()) {
      for (AdjacencyGroup& g : TRY(list_adjacency(conn, n, k.direction))) {
        if (k.direction == Direction::Undirected) {
          TRY(add(g.edge_type));  // a group holds one direction's ids
          continue;
        }
        const std::string* type = intern(g.edge_type);
        for (NodeId m : g.neighbors) out.push_back(Neighbour{m, type});
      }
    } else {
      for (const std::string& t : k.types) TRY(add(t));
    }
    if (kept_neighbours_ + out.size() > kKeptHops) {
      for (Kind& each : kinds_) each.neighbours.clear();
      kept_neighbours_ = 0;
    }
    kept_neighbours_ += out.size();
    k.neighbours.emplace(n.value, out);
    return {};
  }

 private:
  struct Kind {
    std::vector<std::string> types;
    Direction direction;
    std::unordered_map<std::uint64_t, std::vector<Hop>> hops;
    std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> reaches;
    std::unordered_map<std::uint64_t, std::vector<Neighbour>> neighbours;
    // Read whole, for good: then `hops` and `reaches` are not used.
    std::unique_ptr<WholeKind> whole;
    std::size_t reads = 0;
  };
  // Relationships (and neighbours) kept at most in lists, over all nodes and kinds; far ends kept
  // at most.
  static constexpr std::size_t kKeptHops = 1 << 20;
  static constexpr std::size_t kKeptFarEnds = 1 << 23;
  // A kind is read whole once the nodes read one by one would have cost about half as much as
  // reading every relationship in one pass (some 30 relationships scanned for a node read), and
  // only with room for all of its relationships, indexed by node ids not much sparser than them.
  static constexpr std::size_t kRelationshipsPerRead = 64;
  static constexpr std::size_t kFewestReads = 1024;
  static constexpr std::size_t kWholeHops = 1 << 22;
  static constexpr std::size_t kIdsPerHop = 8;

  // Reads `k` whole when enough of its nodes have been read one by one, when it can be.
  Result<void> read_whole(sqlite::Connection& conn, Kind& k) {
    if (k.whole || k.types.empty() || k.direction == Direction::Undirected) return {};
    if (!read_whole_after_) {
      std::uint64_t relationships = 0;
      for (const auto& [type, count] : TRY(list_counts_with_prefix(conn, kEdgeTypeCountPrefix))) {
        relationships += count;
      }
      read_whole_after_ =
          std::max<std::uint64_t>(kFewestReads, relationships / kRelationshipsPerRead);
    }
    ++k.reads;
    const bool many = k.reads == 1 && expected_sources_ >= *read_whole_after_;
    if (!many && k.reads != *read_whole_after_) return {};
    std::vector<const std::string*> types;
    for (const std::string& t : k.types) types.push_back(intern(t));
    // The relationships as read, each with its near node, then placed by near node id.
    struct Read {
      std::uint64_t near;
      Hop hop;
    };
    std::vector<Read> read;
    std::uint64_t last_id = 0;
    std::uint64_t last_far = 0;
    bool too_many = false;
    const bool outgoing = k.direction == Direction::Outgoing;
    const bool scanned = TRY(scan_typed_edges(
        conn, k.types, [&](NodeId src, NodeId dst, std::size_t type, std::uint64_t seq) {
          if (read.size() == kWholeHops) {
            too_many = true;
            return false;
          }
          const NodeId near = outgoing ? src : dst;
          read.push_back(Read{near.value, Hop{outgoing ? dst : src, types[type], seq}});
          last_id = std::max(last_id, near.value);
          last_far = std::max(last_far, read.back().hop.node.value);
          return true;
        }));
    if (!scanned || too_many ||
        std::max(last_id, last_far) / kIdsPerHop > read.size() + kFewestReads) {
      return {};
    }
    auto whole = std::make_unique<WholeKind>();
    whole->first.assign(last_id + 2, 0);
    for (const Read& r : read) ++whole->first[r.near + 1];
    for (std::size_t i = 1; i < whole->first.size(); ++i) whole->first[i] += whole->first[i - 1];
    whole->hops.resize(read.size());
    std::vector<std::uint64_t> next(whole->first.begin(), whole->first.end() - 1);
    for (const Read& r : read) whole->hops[next[r.near]++] = r.hop;
    whole->far.reserve(read.size());
    for (const Hop& h : whole->hops) whole->far.push_back(h.node.value);
    for (std::size_t i = 0; i + 1 < whole->first.size(); ++i) {
      std::sort(whole->far.begin() + whole->first[i], whole->far.begin() + whole->first[i + 1]);
    }
    // Placed by far node in ascending near node order, each list comes out ascending.
    whole->near_first.assign(last_far + 2, 0);
    for (const Hop& h : whole->hops) ++whole->near_first[h.node.value + 1];
    for (std::size_t i = 1; i < whole->near_first.size(); ++i) {
      whole->near_first[i] += whole->near_first[i - 1];
    }
    whole->near.resize(read.size());
    next.assign(whole->near_first.begin(), whole->near_first.end() - 1);
    for (std::uint64_t n = 0; n + 1 < whole->first.size(); ++n) {
      for (std::uint64_t i = whole->first[n]; i < whole->first[n + 1]; ++i) {
        whole->near[next[whole->hops[i].node.value]++] = n;
      }
    }
    k.hops.clear();
    k.reaches.clear();
    k.whole = std::move(whole);
    return {};
  }

  void remember_reach(Kind& k, NodeId n, const std::vector<Hop>& hops) {
    if (kept_far_ends_ + hops.size() + 1 > kKeptFarEnds) {
      for (Kind& each : kinds_) each.reaches.clear();
      kept_far_ends_ = 0;
    }
    auto [it, added] = k.reaches.try_emplace(n.value);
    if (!added) return;
    it->second.reserve(hops.size());
    for (const Hop& h : hops) it->second.push_back(h.node.value);
    std::sort(it->second.begin(), it->second.end());
    kept_far_ends_ += hops.size() + 1;
  }

  const std::string* intern(const std::string& type) {
    return &*type_names_.insert(type).first;  // a set's elements stay where they are
  }

  std::vector<Kind> kinds_;
  std::optional<std::uint64_t> read_whole_after_;
  std::uint64_t expected_sources_ = 0;
  std::unordered_set<std::string> type_names_;
  std::size_t kept_hops_ = 0;
  std::size_t kept_neighbours_ = 0;
  std::size_t kept_far_ends_ = 0;
  std::vector<HopCandidate> candidates_;
  std::vector<std::string> types_read_;
  std::vector<HopEdge> stored_;
  std::vector<Hop> scratch_;
  std::vector<std::uint64_t> scratch_far_;
};

// The other end of a relationship whose key touches `n`.
NodeId other_end(const EdgeKey& key, NodeId n) {
  return NodeId(static_cast<std::uint64_t>(
      key.low == static_cast<std::int64_t>(n.value) ? key.high : key.low));
}

bool touches(const EdgeKey& key, NodeId n) {
  const auto id = static_cast<std::int64_t>(n.value);
  return key.low == id || key.high == id;
}

bool same_pair(const EdgeKey& key, const std::string& type, NodeId a, NodeId b) {
  auto x = static_cast<std::int64_t>(a.value);
  auto y = static_cast<std::int64_t>(b.value);
  if (y < x) std::swap(x, y);
  return key.low == x && key.high == y && key.type == type;
}

// The count of one Aggregate over a chain of expansions, input row by input row. The relationships
// a row's other variables bind and those the lower hops took are never taken again, exactly as
// the general expansion's uniqueness test refuses them.
class ChainCounter {
 public:
  ChainCounter(const CountedChain& chain, sqlite::Connection& conn, std::uint64_t work_budget,
               std::uint64_t expected_sources)
      : conn_(conn), work_budget_(work_budget), distinct_(chain.distinct) {
    reads_.expect_sources(expected_sources);
    hops_.assign(chain.hops.rbegin(), chain.hops.rend());
    for (const ExpandOp* hop : hops_) kinds_.push_back(reads_.kind_of(*hop));
    // Where each hop's ends are bound: by the nearest lower hop that binds the name, or else by
    // the input row.
    auto binder = [&](std::size_t level, std::string_view name) {
      for (std::size_t k = level; k-- > 0;) {
        if (hops_[k]->dst == name) return static_cast<int>(k);
      }
      return kByInput;
    };
    for (std::size_t k = 0; k < hops_.size(); ++k) {
      src_binder_.push_back(binder(k, hops_[k]->src));
      dst_binder_.push_back(binder(k, hops_[k]->dst));
    }
    input_src_.resize(hops_.size());
    input_dst_.resize(hops_.size());
    reached_.resize(hops_.size());
    bound_.resize(hops_.size());
    lists_.resize(hops_.size());
    neighbour_lists_.resize(hops_.size());
  }

  // Adds the rows the chain makes of `input` (or, counting distinct far nodes, the nodes they
  // reach). `filter` is the top hop's relationship filter, when it has one.
  Result<void> add(const Row& input, const std::optional<PropertyMap>& filter) {
    filter_ = &filter;
    for (std::size_t k = 0; k < hops_.size(); ++k) {
      const ExpandOp& hop = *hops_[k];
      if (src_binder_[k] == kByInput) input_src_[k] = node_id_of(input.get(hop.src));
      if (dst_binder_[k] == kByInput) input_dst_[k] = node_id_of(input.get(hop.dst));
      bound_[k] =
          hop.rel_variable || hop.var_length
              ? collect_edge_keys(input, hop.rel_variable ? std::string_view(*hop.rel_variable)
                                                          : std::string_view())
              : std::vector<EdgeKey>();
    }
    if (distinct_) return walk_distinct(0);
    TRY_ASSIGN(std::uint64_t rows, walk(0));
    rows_ += rows;
    return {};
  }

  std::int64_t result() const {
    return static_cast<std::int64_t>(distinct_ ? far_nodes_.size() : rows_);
  }

  // Has `watch` (borrowed) count the relationships the top hop's walks examine.
  void watch(WorkWatch* watch) { watch_ = watch; }

  // Whether the top hop is a walk that the filled-in bound may cut.
  bool may_be_cut() const {
    return !distinct_ && hops_.back()->var_length && hops_.back()->max_filled_in;
  }

  // Fails with the cut when a walk of the top hop that `add` would count for `input` reaches the
  // filled-in bound's cut, as `reaches_past` tells within `allowance`; counts nothing.
  Result<void> search_for_cut(const Row& input, const std::optional<PropertyMap>& filter,
                              std::uint64_t& allowance) {
    cut_allowance_ = &allowance;
    Result<void> added = add(input, filter);
    cut_allowance_ = nullptr;
    return added;
  }

 private:
  // The node a hop's end stands for, by where it is bound.
  std::optional<NodeId> end(int binder, const std::optional<NodeId>& by_input) const {
    if (binder == kByInput) return by_input;
    return reached_[static_cast<std::size_t>(binder)];
  }
  std::optional<NodeId> source_of(std::size_t level) const {
    return end(src_binder_[level], input_src_[level]);
  }
  std::optional<NodeId> target_of(std::size_t level) const {
    return end(dst_binder_[level], input_dst_[level]);
  }

  // Whether hop `level` may not take the relationship (type, a, b, seq).
  bool refused(std::size_t level, const std::string& type, NodeId a, NodeId b,
               std::uint64_t seq) const {
    auto is = [&](const EdgeKey& key) { return key.is(type, a, b, seq); };
    return std::any_of(bound_[level].begin(), bound_[level].end(), is) ||
           std::any_of(prefix_.begin(), prefix_.end(), is);
  }

  // The rows hops `level` and above make with the lower hops' bindings.
  Result<std::uint64_t> walk(std::size_t level) {
    const ExpandOp& hop = *hops_[level];
    const std::optional<NodeId> source = source_of(level);
    if (!source) return 0;
    const std::optional<NodeId> target = target_of(level);
    if (level + 1 == hops_.size()) return count_top(hop, *source, target);
    std::vector<Hop>& list = lists_[level];
    TRY(reads_.hops(conn_, kinds_[level], *source, list));
    std::uint64_t rows = 0;
    for (const Hop& h : list) {
      if (target && h.node != *target) continue;
      if (refused(level, *h.type, *source, h.node, h.seq)) continue;
      prefix_.push_back(EdgeKey::of(*h.type, *source, h.node, h.seq));
      reached_[level] = h.node;
      auto above = walk(level + 1);
      prefix_.pop_back();
      if (!above) return tl::make_unexpected(std::move(above).error());
      rows += *above;
    }
    return rows;
  }

  // The rows the top hop makes from `source`: relationship by relationship (neighbour by
  // neighbour without a variable), counted from the number kept for the node when nothing bound
  // could be among them.
  Result<std::uint64_t> count_top(const ExpandOp& hop, NodeId source,
                                  std::optional<NodeId> target) {
    const std::size_t level = hops_.size() - 1;
    if (hop.var_length) return count_var_length(hop, source, target);
    if (!hop.rel_variable) {
      TRY(reads_.neighbours(conn_, kinds_[level], source, neighbour_list_));
      if (!target) return neighbour_list_.size();
      return static_cast<std::uint64_t>(
          std::count_if(neighbour_list_.begin(), neighbour_list_.end(),
                        [&](const Neighbour& n) { return n.node == *target; }));
    }
    // A relationship bound or taken below can be among the source's only if it joins the source
    // to a far end the source reaches; only then are the relationships themselves read.
    TRY_ASSIGN(const Reach reach, reads_.reach(conn_, kinds_[level], source));
    const WholeKind* whole = reads_.whole(kinds_[level]);
    auto reaches = [&](const EdgeKey& key) {
      if (!touches(key, source)) return false;
      const NodeId other = other_end(key, source);
      if (whole != nullptr) return whole->joins(source, other);
      return std::binary_search(reach.begin(), reach.end(), other.value);
    };
    const bool free = std::none_of(bound_[level].begin(), bound_[level].end(), reaches) &&
                      std::none_of(prefix_.begin(), prefix_.end(), reaches);
    if (free) {
      if (!target) return reach.size();
      const auto [low, high] = std::equal_range(reach.begin(), reach.end(), target->value);
      return static_cast<std::uint64_t>(high - low);
    }
    std::vector<Hop>& list = lists_[level];
    TRY(reads_.hops(conn_, kinds_[level], source, list));
    std::uint64_t rows = 0;
    for (const Hop& h : list) {
      if (target && h.node != *target) continue;
      rows += !refused(level, *h.type, source, h.node, h.seq);
    }
    return rows;
  }

  Result<std::uint64_t> count_var_length(const ExpandOp& hop, NodeId source,
                                         std::optional<NodeId> target) {
    static const PropertyMap kNoFilter;
    const std::size_t level = hops_.size() - 1;
    auto excluded = [&](const VarLengthStep& step) {
      return refused(level, step.edge_type, step.src, step.dst, step.seq);
    };
    const std::optional<PropertyMap>& filter = *filter_;
    const StepTest refusing(excluded);
    const bool none_refused = bound_[level].empty() && prefix_.empty();
    if (cut_allowance_ != nullptr) {
      if (filter && *cut_allowance_ > 0 &&
          TRY(reaches_past(conn_, source, hop.rel_types, hop.direction, hop.max_hops, *filter,
                           none_refused ? nullptr : &refusing, nullptr, *cut_allowance_))) {
        return tl::make_unexpected(filled_in_bound_cut(hop.max_hops));
      }
      return 0;
    }
    return count_var_length_paths(conn_, source, hop.rel_types, hop.direction, hop.min_hops,
                                  filter ? hop.max_hops : 0, filter ? *filter : kNoFilter,
                                  work_budget_, target, none_refused ? nullptr : &refusing,
                                  filter && hop.max_filled_in, watch_);
  }

  // Adds the far nodes hops `level` and above reach with the lower hops' bindings, over
  // adjacency sets: a step is a (type, near, far) of at least one relationship. Only steps that
  // could be one relationship twice (the same type between the same two nodes as another step
  // or a bound relationship) are checked against the relationships themselves.
  Result<void> walk_distinct(std::size_t level) {
    const std::optional<NodeId> source = source_of(level);
    if (!source) return {};
    const std::optional<NodeId> target = target_of(level);
    if (hops_[level]->var_length) return add_walk_ends(*hops_[level], *source, target);
    std::vector<Neighbour>& list = neighbour_lists_[level];
    TRY(reads_.neighbours(conn_, kinds_[level], *source, list));
    const bool top = level + 1 == hops_.size();
    auto touching = [&](const EdgeKey& key) { return touches(key, *source); };
    const bool free =
        std::none_of(steps_.begin(), steps_.end(),
                     [&](const Step& s) { return s.near == *source || s.far == *source; }) &&
        std::none_of(bound_[level].begin(), bound_[level].end(), touching);
    for (const Neighbour& n : list) {
      if (target && n.node != *target) continue;
      if (top && free) {
        far_nodes_.insert(n.node.value);
        continue;
      }
      steps_.push_back(Step{n.type, *source, n.node, level});
      reached_[level] = n.node;
      auto done = [&]() -> Result<void> {
        if (!free && !TRY(steps_possible())) return {};
        if (top) {
          far_nodes_.insert(n.node.value);
          return {};
        }
        return walk_distinct(level + 1);
      }();
      steps_.pop_back();
      if (!done) return done;
    }
    return {};
  }

  // The ends of the walks of the one hop (a variable-length one) from `source`, each found once,
  // as the expansion finds them.
  Result<void> add_walk_ends(const ExpandOp& hop, NodeId source, std::optional<NodeId> target) {
    static const PropertyMap kNoFilter;
    const std::optional<PropertyMap>& filter = *filter_;
    auto excluded = [&](const VarLengthStep& step) {
      return refused(0, step.edge_type, step.src, step.dst, step.seq);
    };
    const StepTest refusing(excluded);
    TrailEndSearch search(conn_, source, hop.rel_types, hop.direction, hop.min_hops,
                          filter ? hop.max_hops : 0, filter && hop.max_filled_in,
                          filter ? *filter : kNoFilter, bound_[0].empty() ? nullptr : &refusing,
                          target, work_budget_);
    while (true) {
      TRY_ASSIGN(const std::optional<NodeId> end, search.next());
      if (!end) return {};
      far_nodes_.insert(end->value);
    }
  }

  // One step of a distinct walk: a hop over some relationship of `type` from `near` to `far`.
  struct Step {
    const std::string* type;
    NodeId near;
    NodeId far;
    std::size_t level;
  };

  // Whether the steps so far can take pairwise different relationships that none of their hops
  // refuses. Only the steps that share their type and ends with another step or a bound
  // relationship are tried, relationship by relationship.
  Result<bool> steps_possible() {
    const std::size_t last = steps_.size() - 1;
    const Step& s = steps_[last];
    auto shares = [&](const Step& t) {
      return t.type == s.type &&
             ((t.near == s.near && t.far == s.far) || (t.near == s.far && t.far == s.near));
    };
    bool shared =
        std::any_of(bound_[s.level].begin(), bound_[s.level].end(),
                    [&](const EdgeKey& key) { return same_pair(key, *s.type, s.near, s.far); });
    for (std::size_t i = 0; i < last && !shared; ++i) shared = shares(steps_[i]);
    if (!shared) return true;
    // The steps tied to the last one, each with the relationships it can take.
    std::vector<std::size_t> group;
    for (std::size_t i = 0; i <= last; ++i) {
      if (i == last || shares(steps_[i])) group.push_back(i);
    }
    std::vector<std::vector<EdgeKey>> choices(group.size());
    for (std::size_t g = 0; g < group.size(); ++g) {
      const Step& t = steps_[group[g]];
      const ExpandOp& hop = *hops_[t.level];
      for (const HopEdge& e : TRY(edges_of_hop(conn_, t.near, t.far, *t.type, hop.direction))) {
        EdgeKey key = EdgeKey::of(*t.type, e.src, e.dst, e.seq);
        const std::vector<EdgeKey>& bound = bound_[t.level];
        if (std::find(bound.begin(), bound.end(), key) == bound.end()) {
          choices[g].push_back(std::move(key));
        }
      }
    }
    std::vector<const EdgeKey*> taken;
    return assign(choices, 0, taken);
  }

  static bool assign(const std::vector<std::vector<EdgeKey>>& choices, std::size_t g,
                     std::vector<const EdgeKey*>& taken) {
    if (g == choices.size()) return true;
    for (const EdgeKey& key : choices[g]) {
      if (std::any_of(taken.begin(), taken.end(), [&](const EdgeKey* t) { return *t == key; })) {
        continue;
      }
      taken.push_back(&key);
      const bool found = assign(choices, g + 1, taken);
      taken.pop_back();
      if (found) return true;
    }
    return false;
  }

  sqlite::Connection& conn_;
  std::uint64_t work_budget_;
  bool distinct_;
  static constexpr int kByInput = -1;
  std::vector<const ExpandOp*> hops_;  // bottom first
  std::vector<std::size_t> kinds_;
  // Per hop, the lower hop that binds its source and its target, or kByInput.
  std::vector<int> src_binder_;
  std::vector<int> dst_binder_;
  HopReads reads_;
  // Per input row: the top hop's filter, and per hop the ends and relationships the row binds.
  const std::optional<PropertyMap>* filter_ = nullptr;
  std::vector<std::optional<NodeId>> input_src_;
  std::vector<std::optional<NodeId>> input_dst_;
  std::vector<std::vector<EdgeKey>> bound_;
  // The current path of the walk: what its lower hops took and bound.
  std::vector<EdgeKey> prefix_;
  std::vector<NodeId> reached_;  // per hop, the node it reached
  std::vector<Step> steps_;
  // Per hop, room for the lists it walks.
  std::vector<std::vector<Hop>> lists_;
  std::vector<std::vector<Neighbour>> neighbour_lists_;
  std::vector<Neighbour> neighbour_list_;
  std::uint64_t rows_ = 0;
  std::unordered_set<std::uint64_t> far_nodes_;
  WorkWatch* watch_ = nullptr;
  // Set while `search_for_cut` walks the lower hops: the top hop's walks are searched for the cut
  // instead of counted.
  std::uint64_t* cut_allowance_ = nullptr;
};

// The one row of an Aggregate that counts the rows of the chain of expansions below it (see
// `counted_paths_input`). The top hop's relationship filter is made as the expansion makes it:
// once, at the first input row, when it reads only literals and parameters.
class PathCountRowIter final : public RowIter, private CutSearch::Starts {
 public:
  PathCountRowIter(RowIterPtr child, CountedChain chain, const AggregateOp& aggregate,
                   sqlite::Connection& conn, std::uint64_t work_budget,
                   std::uint64_t expected_sources)
      : RowIter(std::move(child)),
        top_(*chain.hops.front()),
        aggregate_(aggregate),
        conn_(conn),
        filter_per_row_(rel_filter_reads_row(top_.rel_properties)),
        counter_(chain, conn, work_budget, expected_sources),
        chain_(std::move(chain)),
        work_budget_(work_budget) {
    // The count reads every row: once its walks have done a little work, a cut of a walk still to
    // come fails it before the walks before that one are counted.
    if (counter_.may_be_cut()) {
      cut_search_.emplace(static_cast<CutSearch::Starts&>(*this), work_budget, top_.max_hops);
      counter_.watch(cut_search_->watch());
    }
    // Over a scan, the walks read only the scanned node's id, unless the relationship filter
    // reads the row.
    scan_ = filter_per_row_ ? nullptr : chain_.hops.back()->input->as<ScanOp>();
  }

  Result<std::optional<Row>> next() override {
    if (done_) return std::optional<Row>();
    while (true) {
      TRY_ASSIGN(std::optional<Row> input, next_input());
      if (!input) break;
      if (filter_per_row_) {
        TRY_ASSIGN(filter_, rel_property_filter(conn_, top_.rel_properties, *input));
      } else if (!filter_made_) {
        TRY_ASSIGN(filter_, rel_property_filter(conn_, top_.rel_properties, Row()));
        filter_made_ = true;
      }
      counting_ = &*input;
      Result<void> added = counter_.add(*input, filter_);
      counting_ = nullptr;
      TRY(std::move(added));
    }
    done_ = true;
    Row row;
    for (const std::string& column : aggregate_columns({}, aggregate_.aggregates)) {
      row.insert(column, Value(counter_.result()));
    }
    return std::optional<Row>(std::move(row));
  }

 private:
  // The cut search's view of the walks (`ChainCounter::search_for_cut`, by a counter of its own:
  // the count's is in the middle of a row), which fails with the cut itself.
  Result<std::optional<Row>> pull() override { return next_unread(); }
  Result<bool> at_hand_reaches_cut(std::uint64_t& allowance) override {
    if (counting_ != nullptr) TRY(searcher().search_for_cut(*counting_, filter_, allowance));
    return false;
  }
  Result<bool> reaches_cut(const Row& row, std::uint64_t& allowance) override {
    // A row whose filter fails is left to fail where it is counted.
    std::optional<PropertyMap> own;
    if (filter_per_row_) {
      Result<std::optional<PropertyMap>> made =
          rel_property_filter(conn_, top_.rel_properties, row);
      if (!made) return false;
      own = std::move(*made);
    }
    TRY(searcher().search_for_cut(row, filter_per_row_ ? own : filter_, allowance));
    return false;
  }
  ChainCounter& searcher() {
    if (!searcher_) searcher_.emplace(chain_, conn_, work_budget_, 0);
    return *searcher_;
  }

  // The next input row: the cut search's when it watches the walks, else the next unread one.
  Result<std::optional<Row>> next_input() {
    return cut_search_ ? cut_search_->next() : next_unread();
  }

  // The child's next row, or over a scan a row of the scanned node's id alone, the nodes read a
  // part at a time with their properties stepped over.
  Result<std::optional<Row>> next_unread() {
    if (scan_ == nullptr) return child_->next();
    while (position_ == part_.nodes.size()) {
      if (part_.done) return std::optional<Row>();
      TRY_ASSIGN(part_, scan_nodes_from_keys(conn_, scan_->label, part_.next, kNodeScanPart, {}));
      position_ = 0;
    }
    Row row;
    row.insert(scan_->variable,
               Value(static_cast<std::int64_t>(part_.nodes[position_++].id.value)));
    return std::optional<Row>(std::move(row));
  }

  const ExpandOp& top_;
  const AggregateOp& aggregate_;
  sqlite::Connection& conn_;
  bool filter_per_row_;
  bool filter_made_ = false;
  std::optional<PropertyMap> filter_;
  ChainCounter counter_;
  const ScanOp* scan_ = nullptr;
  NodeScanPart part_;
  std::size_t position_ = 0;
  bool done_ = false;
  CountedChain chain_;
  std::uint64_t work_budget_;
  // When the top hop's walks may be cut: the search for the cut, which the input is read
  // through, and the counter it searches with.
  std::optional<CutSearch> cut_search_;
  std::optional<ChainCounter> searcher_;
  const Row* counting_ = nullptr;  // the input row whose walks are being counted
};

}  // namespace

const PlanOp* counted_paths_input(const AggregateOp& op) {
  const std::optional<CountedChain> chain = counted_chain(op);
  if (!chain) return nullptr;
  return chain->hops.back()->input.get();
}

RowIterPtr make_path_count_row_iter(RowIterPtr child, const AggregateOp& aggregate,
                                    sqlite::Connection& conn, std::uint64_t work_budget) {
  CountedChain chain = *counted_chain(aggregate);
  // A chain over a scan starts from every node of the label (or every node): as many as the
  // counters hold. Only a guide to how the walks read, so a failed read of them counts none.
  std::uint64_t expected_sources = 0;
  if (const auto* scan = chain.hops.back()->input->as<ScanOp>()) {
    if (!scan->label.empty()) {
      expected_sources = get_label_count(conn, scan->label).value_or(0);
    } else if (auto counts = list_counts_with_prefix(conn, kLabelCountPrefix)) {
      for (const auto& [label, count] : *counts) expected_sources += count;
    }
  }
  return std::make_unique<PathCountRowIter>(std::move(child), std::move(chain), aggregate, conn,
                                            work_budget, expected_sources);
}

}  // namespace tessaryn::cypher
