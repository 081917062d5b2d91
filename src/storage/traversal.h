// Multi-hop walks over the stored adjacency: variable-length expansion with a work budget,
// reachability, and one or all shortest paths.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error.h"
#include "function_ref.h"
#include "node_id.h"
#include "span.h"
#include "storage/sqlite.h"
#include "types.h"

namespace tessaryn {

// One edge walked: the edge as stored (src -> dst) and the node the walk reached over it.
struct VarLengthStep {
  std::string edge_type;
  NodeId src;
  NodeId dst;
  std::uint64_t seq = 0;
  NodeId node;
};

struct VarLengthPath {
  NodeId end_node;
  std::vector<VarLengthStep> steps;
};

// One stored edge between two nodes, as stored (src -> dst).
struct HopEdge {
  NodeId src;
  NodeId dst;
  std::uint64_t seq = 0;
  PropertyMap properties;
};

// The edges of `edge_type` that one hop from `n` to its neighbour `m` can take in `direction`,
// in ascending seq: n -> m (Outgoing), m -> n (Incoming), or n -> m then m -> n (Undirected; a
// self-loop once). An adjacency entry without stored edge rows stands for one edge of seq 0
// without properties.
Result<std::vector<HopEdge>> edges_of_hop(sqlite::Connection& conn, NodeId n, NodeId m,
                                          std::string_view edge_type, Direction direction);

// One edge a hop can take, with the node it reaches and its type (pointing into the caller's
// type list or `types_read`).
struct HopCandidate {
  NodeId node;
  const std::string* type;
  HopEdge edge;
};

// Every stored edge of the `types` (at least one) as `use(src, dst, type, seq)`, `type` indexing
// `types`: the edges `hop_candidates` gives over them (an adjacency entry without stored edges
// is one edge of seq 0), in no set order, read by one pass over the outgoing adjacency beside
// one over the stored edge keys. `use` returns false to end the scan there, so that a reader
// with a bound reads no further than it. False, with nothing read, while the statement holds
// gathered adjacency changes: the tables then lag behind them.
Result<bool> scan_typed_edges(
    sqlite::Connection& conn, const std::vector<std::string>& types,
    FunctionRef<bool(NodeId src, NodeId dst, std::size_t type, std::uint64_t seq)> use);

// Every edge a hop from `n` can take in `direction`, in the walk's order: type by type (those of
// n's adjacency in `list_adjacency` order when `rel_types` is empty), each type's neighbours in
// `get_neighbors` order, each neighbour's edges as `edges_of_hop` gives them. Properties are
// decoded only `with_properties`. `stored` is room for the reads, its contents left undefined.
Result<void> hop_candidates(sqlite::Connection& conn, NodeId n,
                            const std::vector<std::string>& rel_types, Direction direction,
                            bool with_properties, std::vector<HopCandidate>& out,
                            std::vector<std::string>& types_read, std::vector<HopEdge>& stored);

// The edges of `type` that a hop from `n` in `direction` can take to `neighbors`, a run of
// `get_neighbors`' list for that type, appended to `out` in `hop_candidates`' order. The stored
// edges out of n are read by one scan of the keys between the run's lowest and highest neighbour,
// so that a reader of a few neighbours reads no more of n's edges; those into n by one statement
// over the run's neighbours.
Result<void> hop_candidates_to(sqlite::Connection& conn, NodeId n, const std::string& type,
                               Direction direction, bool with_properties,
                               std::span<const NodeId> neighbors, std::vector<HopCandidate>& out,
                               std::vector<HopEdge>& stored);

// The paths of `expand_var_length` one at a time, in the same order, for a reader that uses
// each path before it asks for the next. The walk holds the partial paths still to extend (the
// siblings met at each depth of the current path) and the paths found by the last extension,
// never every path found. The types and the property filter are borrowed: they outlive the walk.
// A test of one step of a path.
using StepTest = FunctionRef<bool(const VarLengthStep&)>;
// A test of one relationship a walk may take, beside its property filter: one it refuses is not
// taken (no path goes on over it), and its failure ends the walk. `properties`: the test reads the
// relationship's properties, which the walk then decodes.
struct HopTest {
  FunctionRef<Result<bool>(const HopCandidate&)> passes;
  bool properties = false;
};

// The work of the walks one reader runs, watched: each relationship a walk examines counts once
// (a unit of its work budget), and each time the count reaches the mark (`at` first), `reached`
// is called with the count between two examinations. It gives the next mark (UINT64_MAX for
// none), or a failure, which ends the walk.
class WorkWatch {
 public:
  using Reached = FunctionRef<Result<std::uint64_t>(std::uint64_t examined)>;
  WorkWatch(std::uint64_t at, Reached reached) : at_(at), reached_(reached) {}
  Result<void> add(std::uint64_t units);

 private:
  std::uint64_t examined_ = 0;
  std::uint64_t at_;
  Reached reached_;
};

// The work one walk may do (`limit` relationships examined, none when 0), spent together with its
// reader's watch (none when null): each relationship examined is one step of both.
class WalkWork {
 public:
  explicit WalkWork(std::uint64_t limit, WorkWatch* watch = nullptr)
      : limit_(limit), left_(limit), watch_(watch) {}
  void watch(WorkWatch* watch) { watch_ = watch; }
  // Counts `units` relationships examined: false, with the budget untouched, when fewer units are
  // left in it; the watch's failure when it fails.
  Result<bool> spend(std::uint64_t units) {
    if (watch_ != nullptr) TRY(watch_->add(units));
    if (limit_ == 0) return true;
    if (left_ < units) return false;
    left_ -= units;
    return true;
  }

 private:
  std::uint64_t limit_;
  std::uint64_t left_;
  WorkWatch* watch_;
};

// What a walk cut by a filled-in bound does (see `VarLengthWalk`'s `max_filled_in`).
enum class CutRule : std::uint8_t {
  AtEnd,   // fails when asked for a path after its last one
  AtOnce,  // fails at the cut: its reader reads every path, which no later path can spare
  Kept,    // ends as an uncut walk does, and `cut` tells: its reader decides when to fail
};

// `max_filled_in`: max_hops was filled in for a pattern that wrote no upper bound. A path of
// max_hops relationships that could take one more cuts the walk: the walk goes on with its other
// paths, and fails (`filled_in_bound_cut`) only when asked for a path after its last one, which
// a reader that stops early (an existence test, a LIMIT) never does; `cut_rule` may fail it at
// the cut instead, or leave the failure to the reader. Running out of work budget after the cut
// fails it the same way.
// `excluded` (none when null, borrowed) refuses the relationships that the reader takes no path
// over: a path over one is not cut, and no path goes on over one. `tested` (none when null,
// borrowed) is asked of each relationship that the property filter lets through.
// A node's neighbours are read a run at a time as the paths are asked for, the first run of
// `first_run` neighbours (as many as the walk has given paths, when more) and each next twice as
// long: a reader that stops early reads a few neighbours past its last path, one that reads every
// path reads a node's neighbours in few runs (in one by default).
class VarLengthWalk {
 public:
  // The first run that reads a node's neighbours at once.
  static constexpr std::size_t kWholeRun = SIZE_MAX;

  VarLengthWalk(sqlite::Connection& conn, NodeId start, const std::vector<std::string>& rel_types,
                Direction direction, std::uint32_t min_hops, std::uint32_t max_hops,
                const PropertyMap& rel_properties, std::uint64_t max_traversal_work,
                bool max_filled_in = false, const StepTest* excluded = nullptr,
                const HopTest* tested = nullptr, CutRule cut_rule = CutRule::AtEnd,
                std::size_t first_run = kWholeRun);
  ~VarLengthWalk();
  VarLengthWalk(VarLengthWalk&&) noexcept;

  // The next path, none at the end, or the error that ended the walk (the work budget spent, a
  // failed read); the walk is not used after an error.
  Result<std::optional<VarLengthPath>> next();
  // Whether the filled-in bound has cut the walk so far.
  bool cut() const { return cut_; }
  // Whether the filled-in bound cuts the walk: once the walk has met the cut, or when
  // `reaches_past` finds a path past the bound from its start within `allowance`. False does not
  // rule a cut out; a walk whose bound was written is never cut.
  Result<bool> reaches_cut(std::uint64_t& allowance) const;
  // Has `watch` (borrowed; none when null) count each relationship the walk examines from now on.
  void watch(WorkWatch* watch) { work_.watch(watch); }

 private:
  struct PartialPath {
    NodeId end;
    std::vector<VarLengthStep> steps;
  };
  // The path being extended and its neighbours still to read.
  struct Extension;
  Result<void> extend();
  // Extends `extension_`'s path over its next run of neighbours; ends it after its last.
  Result<void> extend_run();

  sqlite::Connection& conn_;
  const std::vector<std::string>& rel_types_;
  Direction direction_;
  std::uint32_t min_hops_;
  std::uint32_t max_hops_;
  const PropertyMap& rel_properties_;
  std::uint64_t max_traversal_work_;
  WalkWork work_;
  bool max_filled_in_;
  const StepTest* excluded_;
  const HopTest* tested_;
  CutRule cut_rule_;
  NodeId start_;
  bool cut_ = false;  // a path of max_hops relationships could have gone on
  std::vector<PartialPath> stack_;
  std::deque<VarLengthPath> found_;
  std::size_t first_run_;
  std::uint64_t given_ = 0;  // paths handed out by `next`
  // The path popped off the stack and not yet extended over every neighbour, while
  // `extending_`: the stack's next path waits for it, so the paths come in the order of a walk
  // that extends each node at once.
  std::unique_ptr<Extension> extension_;
  bool extending_ = false;
};

// Whether a path of more than `max_hops` relationships that repeats no node leaves `start` over
// the relationships a walk may take (of `rel_types`, all types when empty, in `direction`,
// matching `rel_properties`, and neither `excluded` nor `tested` refusing; each when not null): its
// first max_hops relationships are then a path of `VarLengthWalk` that a filled-in bound of
// max_hops cuts. Found depth first, deep paths first, a node searched on from again only when a
// path reaches it over more relationships than any before: a shorter way to a node, met first,
// hides no longer one, and each node is searched on from at most max_hops times. So where the
// relationships reachable from the start form no cycle (every path from it repeats no node), such
// a path is found whenever one exists; where they do, a path whose way on passes a node of the
// deepest path to one of its nodes may be missed. Each neighbour examined takes one unit of
// `allowance`; false, nothing known, when it runs out first. True is always so; false rules out
// no cut where a cycle is reached, and none made by a path that goes round a cycle.
Result<bool> reaches_past(sqlite::Connection& conn, NodeId start,
                          const std::vector<std::string>& rel_types, Direction direction,
                          std::uint32_t max_hops, const PropertyMap& rel_properties,
                          const StepTest* excluded, const HopTest* tested,
                          std::uint64_t& allowance);

// Every path from `start` of min_hops..max_hops edges over `rel_types` (all types at each node
// when empty), no edge twice on one path, each edge matching `rel_properties`. Depth first;
// every candidate edge costs one unit of `max_traversal_work` (0 = unlimited).
Result<std::vector<VarLengthPath>> expand_var_length(
    sqlite::Connection& conn, NodeId start, const std::vector<std::string>& rel_types,
    Direction direction, std::uint32_t min_hops, std::uint32_t max_hops,
    const PropertyMap& rel_properties, std::optional<std::uint64_t> row_limit,
    std::uint64_t max_traversal_work, bool max_filled_in = false);

// The number of paths `expand_var_length` gives without a row limit that end at `end` (anywhere
// when none) and have no step that `excluded` refuses, walked depth first over one path at a
// time without keeping the paths: the same candidate edges are tried, so the work budget runs
// out exactly when that walk's does. A null `excluded` refuses no step. `watch` (none when null)
// counts the relationships examined.
Result<std::uint64_t> count_var_length_paths(
    sqlite::Connection& conn, NodeId start, const std::vector<std::string>& rel_types,
    Direction direction, std::uint32_t min_hops, std::uint32_t max_hops,
    const PropertyMap& rel_properties, std::uint64_t max_traversal_work, std::optional<NodeId> end,
    const StepTest* excluded, bool max_filled_in = false, WorkWatch* watch = nullptr);

// The end nodes of the paths `VarLengthWalk` gives from `start` (for a min_hops of 0 or 1; without
// a written upper bound, of those it would give if none were filled in), each once, in no set
// order, found by visiting each node once instead of walking every path: a node other than the
// start ends such a path exactly when its distance from the start, over the relationships a path
// may take, lies in 1..max_hops, since a shortest walk to it repeats no node and so no
// relationship. The start ends the path of no hops when min_hops is 0; otherwise it ends one
// exactly when a closed path through it of at most max_hops relationships exists: a self-loop;
// directed, a relationship into it from a node at distance d (d + 1 hops); undirected, two
// relationships between it and one neighbour (2 hops), a relationship to it from a node at
// distance d >= 2 (d + 1), or one between two nodes at distances d and e first reached through
// different neighbours of the start (d + e + 1; the shortest closed path is among these).
//
// `excluded` refuses relationships (those that other variables of the row bind): the paths that
// may not take them are those of the graph without them. With a `target`, only that end is
// looked for, and the search ends when it is found. Under `max_filled_in` (no upper bound was
// written) max_hops is not a bound: the search reaches every node it can, at any distance.
// `tested` (none when null) is asked of each relationship the filter and `excluded` let through,
// as `VarLengthWalk` asks it: the search goes only over those it passes, so the ends are those of
// the paths whose every relationship passes (its answer for one must not depend on the path).
// Each neighbour examined (each relationship, where the filter, `excluded` or `tested` must see
// them) uses one unit of `max_traversal_work`. The types, the filter, `excluded` and `tested` are
// borrowed.
class TrailEndSearch {
 public:
  TrailEndSearch(sqlite::Connection& conn, NodeId start, const std::vector<std::string>& rel_types,
                 Direction direction, std::uint32_t min_hops, std::uint32_t max_hops,
                 bool max_filled_in, const PropertyMap& rel_properties, const StepTest* excluded,
                 std::optional<NodeId> target, std::uint64_t max_traversal_work,
                 const HopTest* tested = nullptr);
  ~TrailEndSearch();

  // The next end, none when there are no more, or the error that ended the search; the search is
  // not used after an error.
  Result<std::optional<NodeId>> next();

 private:
  struct Seen {
    std::uint32_t depth = 0;
    std::uint64_t branch = 0;  // the start's neighbour first reached on the way (undirected)
  };
  Result<void> visit(NodeId n);
  Result<void> neighbours_of(NodeId n, std::vector<NodeId>& out);
  // A closed path through the start of `hops` relationships.
  void close(std::uint32_t hops);
  Result<void> finish();
  bool wanted(NodeId n) const { return !target_ || n == *target_; }

  sqlite::Connection& conn_;
  NodeId start_;
  const std::vector<std::string>& rel_types_;
  Direction direction_;
  std::uint32_t max_hops_;
  const PropertyMap& rel_properties_;
  const StepTest* excluded_;
  const HopTest* tested_;
  std::optional<NodeId> target_;
  std::uint64_t max_traversal_work_;
  std::uint64_t budget_;
  // Whether the start may end a closed path, and the fewest hops of one found so far.
  static constexpr std::uint32_t kNoClosedPath = UINT32_MAX;
  bool closed_wanted_;
  std::uint32_t closed_ = kNoClosedPath;
  bool done_ = false;
  std::unordered_map<std::uint64_t, Seen> seen_;
  std::vector<NodeId> level_;  // the nodes at distance `depth_`, visited up to `at_`
  std::size_t at_ = 0;
  std::uint32_t depth_ = 0;
  std::vector<NodeId> next_level_;
  std::deque<NodeId> found_;
  std::vector<NodeId> neighbours_;
  std::vector<HopCandidate> candidates_;
  std::vector<std::string> types_read_;
  std::vector<HopEdge> stored_;
};

// The nodes of one shortest path, both ends included; none when there is none within max_hops.
// Where several are shortest, the one a breadth-first search from the source finds, in which the
// first node to reach a node is its parent; the search itself grows from both ends.
Result<std::optional<std::vector<NodeId>>> shortest_path(sqlite::Connection& conn, NodeId source,
                                                         NodeId target, std::string_view edge_type,
                                                         Direction direction,
                                                         std::uint32_t max_hops);
// Every shortest path within max_hops; paths through later discoveries first.
Result<std::vector<std::vector<NodeId>>> all_shortest_paths(sqlite::Connection& conn, NodeId source,
                                                            NodeId target,
                                                            std::string_view edge_type,
                                                            Direction direction,
                                                            std::uint32_t max_hops);

// The number of hops of a shortest path from `source` to `target` within max_hops over
// `edge_type` (every type when none), none when there is none: the length of the path
// `shortest_path` finds. The two ends grow level by level, the smaller first, and the search ends
// at the first node both reach, without choosing among the shortest paths.
Result<std::optional<std::uint32_t>> shortest_path_length(sqlite::Connection& conn, NodeId source,
                                                          NodeId target,
                                                          std::optional<std::string_view> edge_type,
                                                          Direction direction,
                                                          std::uint32_t max_hops);

// A node's neighbours of every type, type by type in `list_adjacency` order, each type's in
// `get_neighbors` order (Undirected: its outgoing ids, then its incoming ids not among them).
Result<std::vector<NodeId>> neighbors_of_every_type(sqlite::Connection& conn, NodeId n,
                                                    Direction direction);

// The same searches over every edge type: a node's neighbours are those of each type of its
// adjacency in `direction`, types in the order `list_adjacency` gives them.
Result<std::optional<std::vector<NodeId>>> shortest_path_all_types(sqlite::Connection& conn,
                                                                   NodeId source, NodeId target,
                                                                   Direction direction,
                                                                   std::uint32_t max_hops);
Result<std::vector<std::vector<NodeId>>> all_shortest_paths_all_types(sqlite::Connection& conn,
                                                                      NodeId source, NodeId target,
                                                                      Direction direction,
                                                                      std::uint32_t max_hops);

// The error of a variable-length expansion that runs over its work budget.
Error traversal_work_exceeded(std::uint64_t max_traversal_work);

// The error of a walk whose filled-in bound of `max_hops` (no upper bound was written) cuts a path
// that goes on, or leaves out an end that lies further.
Error filled_in_bound_cut(std::uint32_t max_hops);

}  // namespace tessaryn
