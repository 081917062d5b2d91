// The read operators of the row executor: node scans and lookups, full-text lookups,
// relationship expansion and cross products, filters, UNWIND and procedure calls. Each runs its
// input through `execute_operator` and returns its whole output, or the first error.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cypher/planner/plan.h"
#include "cypher/runtime/context.h"
#include "cypher/runtime/row.h"
#include "error.h"
#include "node_id.h"
#include "storage/edge.h"
#include "storage/sqlite.h"
#include "storage/traversal.h"

namespace tessaryn::cypher {

// Every node of `label` (every node when empty) in ascending id order, bound under `variable`.
Result<std::vector<Row>> execute_scan(sqlite::Connection& conn, std::string_view label,
                                      std::string_view variable);

// The nodes `op` finds (see IdLookupOp) when `op.id_expr` is evaluated against `row`: an id is an
// Integer of 0 or more, or a Float with such an exact integer value; any other value, or an id no
// node has, names no node. The records are read whole, so that one that cannot be read fails the
// lookup; of each node only what `op.reads` asks for is bound.
// Where the id test stands past rows (`IdLookupOp::tested_past_rows`) and its value fails, the
// rows are those of the scan the lookup stands for, read whole.
Result<std::vector<Row>> execute_id_lookup(sqlite::Connection& conn, const IdLookupOp& op,
                                           const RowLookup& row);
// The same, save that where the rows would be the scan's, none: the caller reads that scan (the
// nodes of `op.label` carrying `op.other_labels`, bound as `op.reads` asks), a part at a time.
Result<std::optional<std::vector<Row>>> id_lookup_rows(sqlite::Connection& conn,
                                                       const IdLookupOp& op, const RowLookup& row);
// Whether `node` carries `label`; every node carries the empty label.
bool carries_label(const Node& node, std::string_view label);
// Whether a scan of `label` (every node when empty) gives a node carrying every one of
// `other_labels`, read a part at a time up to the first one.
Result<bool> scan_gives_node(sqlite::Connection& conn, std::string_view label,
                             std::span<const std::string> other_labels);
// What a lookup does whose key fails to evaluate (a value that raises `failure`, or an `IN` list
// value that is not a list): the scan it stands for tests the key on every node of its label that
// carries its other labels (tested before the key), whatever the key's other tests give there, so
// it fails on the first of them, with the error its test of the node (`scan_test`, the key's test
// among it) meets first there: the key's own where no test before it fails. Fails so where the
// label holds such a node, read a part at a time up to it, and succeeds, the lookup then finding
// nothing, where it holds none. `outer` is what a join's left row binds.
Result<void> fail_where_scan_meets_key(sqlite::Connection& conn, const IndexLookupOp& op,
                                       Error failure, const RowLookup& outer);
Result<void> fail_where_scan_meets_key(sqlite::Connection& conn, const IdLookupOp& op,
                                       Error failure, const RowLookup& outer);
// Whether `node` carries every one of `labels`.
bool carries_labels(const Node& node, std::span<const std::string> labels);
// The node an id lookup's value names, by the terms above; none for a value that names none.
std::optional<NodeId> looked_up_node_id(const Value& id);

// Binds of `node` under `name` what `reads` asks for: every column (`bind_node`), or the id
// columns, the labels when read, and each read property (Null when the node has none), so that
// no reader falls back to storage.
void bind_node_reads(Row& row, Node&& node, std::string_view name, const BindingReads& reads);
// For a node not bound whole: the values `bind_node_reads` writes, in its column order, over the
// columns from `first` that a call for the same name and reads appended; returns the position
// after them.
std::size_t rebind_node_reads(Row& row, std::size_t first, Node&& node, const BindingReads& reads);
// The number of columns `bind_node_reads` writes for a node not bound whole.
std::size_t node_reads_columns(const BindingReads& reads);

// The value of an index key: a literal as the value of the same kind, a parameter looked up in
// the running statement's parameter map ("missing parameter: ${name}" when it is not there), a
// computed key as its expression's value, which may fail.
Result<Value> resolve_key_value(const IndexKeyValue& operand, sqlite::Connection& conn);

// The node ids whose leading index values equal `keys`, in id order. It finds what an equality
// filter would: a Null or NaN key finds nothing, and a numeric key also finds the equal number of
// the other kind (1 finds 1.0, 0.0 finds -0.0), within lists and maps too ([1] finds [1.0]). The
// stored bytes differ for each such form, so each is looked up; a key with too many forms is
// answered from the label's nodes. So are fewer keys than the index has properties while a node
// of the label lacks one of them (and so has no entry).
Result<std::vector<NodeId>> lookup_equal_index_values(sqlite::Connection& conn,
                                                      std::string_view label,
                                                      std::span<const std::string> index_properties,
                                                      std::span<const Value> keys,
                                                      std::string_view range_sql = {});
// The node ids whose leading index values equal `keys` and whose value of the property after
// them equals an element of `in_list`, each as `lookup_equal_index_values` finds it: the nodes
// of every element, each once, in id order. Where an element's forms cannot be listed, the
// label's nodes are read once for all the elements.
Result<std::vector<NodeId>> lookup_index_values_in(sqlite::Connection& conn, std::string_view label,
                                                   std::span<const std::string> index_properties,
                                                   std::span<const Value> keys,
                                                   const ValueList& in_list,
                                                   std::string_view range_sql = {});
// The value of an `IN` list of a lookup: a parameter's, the written list with its elements
// resolved as keys, or the value of the list's expression.
Result<Value> resolve_in_list(const IndexKeyList& list, sqlite::Connection& conn);
// The same for the keys of the lookup and its `IN` list (see `IndexLookupOp`). A key or list whose
// value fails fails as `fail_where_scan_meets_key` says, or, where the lookup's keys are tested
// past rows (`IndexLookupOp::tested_past_rows`), finds the nodes of that scan: none is returned,
// and the caller reads that scan (the nodes of `op.label` carrying `op.other_labels`) a part at a
// time, as the scan would, the residual tested on each.
Result<std::optional<std::vector<NodeId>>> lookup_index_node_ids(sqlite::Connection& conn,
                                                                 const IndexLookupOp& op,
                                                                 const RowLookup& outer);

// The nodes that the index finds, that still carry the label and the other labels and pass the
// residual (tested only on a node carrying them all), each record
// read whole and bound as `op.reads` asks. The residual reads the node's row, and behind it the
// columns of `outer` (on a join's right side, what the left row binds). An index entry whose node
// is gone fails with NodeNotFound. Where `lookup_index_node_ids` finds the scan's nodes, that scan
// is read whole.
Result<std::vector<Row>> execute_index_lookup(sqlite::Connection& conn, const IndexLookupOp& op,
                                              const RowLookup& outer);
// The same rows of the nodes `ids` that `lookup_index_node_ids` found.
Result<std::vector<Row>> index_lookup_rows(sqlite::Connection& conn, const IndexLookupOp& op,
                                           std::span<const NodeId> ids, const RowLookup& outer);

// The nodes whose text property matches the search text (`op.query` evaluated against `outer`)
// in the operator's mode, with their score in "{variable}.__fts_score": from the full-text
// index, or for a search text under three characters from a scan of the label. The text
// re-checks (STARTS WITH and ENDS WITH over the index, every mode in the scan) compare
// case-folded texts, so they keep every node that a case-insensitive index finds; the residual
// decides, reading each node's row and behind it the columns of `outer` (on a join's right side,
// what the left row binds). A Null search text finds nothing; one that is no text makes the text
// test Null for every node, and the residual answers for each node of the label.
Result<std::vector<Row>> execute_fulltext_lookup(sqlite::Connection& conn,
                                                 const FullTextLookupOp& op,
                                                 const RowLookup& outer);

// The node id a column holds: an Integer, or a Node value's id; none for anything else.
std::optional<NodeId> node_id_of(const Value* column);

// The property filter of a variable-length expansion for one input row: every entry of the
// pattern's property map evaluated against the row (parameters and row variables alike).
// Nothing when an entry is Null: no relationship holds a Null property, so none matches.
Result<std::optional<PropertyMap>> rel_property_filter(sqlite::Connection& conn,
                                                       const PropertyExprMap& rel_properties,
                                                       const RowLookup& row);

// Whether an entry of a variable-length pattern's property map reads the input row (anything
// but a literal or a parameter), so that its filter must be made anew for every input row.
bool rel_filter_reads_row(const PropertyExprMap& rel_properties);

// Appends to `out` the rows one input row expands to under `op` (its own input and row limit are
// not read). A source or bound target that is not a node gives no rows. Single hop: one row per
// neighbour without a relationship variable, else one per stored relationship (parallel ones
// apart; an undirected hop gives those stored source to neighbour, then those stored back),
// leaving out a relationship that another variable of the row already binds. Variable length:
// one row per path of the traversal (`filter` nothing: only the zero-hop path can match), at
// most `row_budget` paths, each relationship at most once per path, within `work_budget` units.
// Every output row copies the input row; the last takes it.
// A single hop reads each far node it binds through `far_nodes` when given, and its matches into
// `scratch` when given (a caller expanding many rows keeps one, so its buffers are reused).
class FarNodeCache;
struct SingleHopScratch;
Result<void> expand_from_row(sqlite::Connection& conn, Row&& input, const ExpandOp& op,
                             const std::optional<PropertyMap>& filter,
                             std::optional<std::uint64_t> row_budget, std::uint64_t work_budget,
                             std::vector<Row>& out, FarNodeCache* far_nodes = nullptr,
                             SingleHopScratch* scratch = nullptr);

// The far nodes of one single-hop expansion, read as it binds them (whole, or labels and the read
// properties), kept across its input rows: a node reached from many sources is read once while
// there is room. The expansion's statement writes nothing while its rows are made, so a kept node
// stays as stored. The named paths of one operator read their nodes through one likewise, each
// row a source.
class FarNodeCache {
 public:
  // Called before each input row's hop. Nodes are kept from the second input row on: one row's
  // hop reads each node it reaches once, so a hop from one source keeps nothing.
  void next_source() { ++sources_; }
  // The node as `reads` asks for it; read from storage unless kept. Only the id is known of a
  // node of which only the id is read.
  Result<Node> get(sqlite::Connection& conn, NodeId id, const BindingReads& reads);

 private:
  // The kept nodes' memory at most, as estimated: enough for every node of a large graph read for
  // a property or two, and for a few thousand read whole.
  static constexpr std::size_t kKeptBytes = 32u << 20;
  std::unordered_map<std::uint64_t, Node> nodes_;
  std::size_t kept_bytes_ = 0;
  std::uint64_t sources_ = 0;
};

// One relationship a single hop takes, with its far node as the expansion binds it (`dst_reads`)
// and its type as stored.
struct HopMatch {
  Node target;
  std::string_view type;  // into the plan's types or the scratch's; empty without a variable
  HopEdge edge;
};

// What a single hop reads into, kept across input rows so that its buffers are reused.
struct SingleHopScratch {
  std::vector<HopMatch> matches;
  std::vector<HopCandidate> candidates;
  std::vector<std::string> types;
  std::vector<HopEdge> stored;
  std::vector<HopEdge> edges;
};

// Into `scratch.matches`, the relationships one input row's single hop under `op` binds, in the
// order of `expand_from_row`'s rows: from `source`, to `target` when bound, leaving out those
// another variable of `input` binds. Without a relationship variable, one per neighbour (type
// and edge empty). The matches' types stay valid until the next call with the scratch.
Result<void> single_hop_matches(sqlite::Connection& conn, const RowLookup& input,
                                const ExpandOp& op, NodeId source, std::optional<NodeId> target,
                                FarNodeCache* far_nodes, SingleHopScratch& scratch);
// Writes the match's far node and relationship into `row` as the expansion binds them, taking
// the match's node.
void bind_hop_match(Row& row, HopMatch& match, const ExpandOp& op);
// True when every match of the single hop binds the same columns, whatever its node and
// relationship hold (neither is bound whole): each match's columns then replace the last one's in
// one row, and that row is the input row with the match bound, as a copy of it would be.
bool hop_binds_alike(const ExpandOp& op);
// For a hop that binds alike: the number of columns a match binds, and the values of `match`
// written, in `bind_hop_match`'s column order, over the columns from `first` that it appended for
// an earlier match.
std::size_t hop_match_columns(const ExpandOp& op);
void rebind_hop_match(Row& row, std::size_t first, HopMatch& match, const ExpandOp& op);
// Room in `row` for the columns the first of `matches` adds.
void reserve_hop_columns(Row& row, std::span<const HopMatch> matches, const ExpandOp& op);

// The properties of stored relationships, each read once: the paths of one expansion share
// their first steps.
class EdgePropertyCache {
 public:
  // The properties of the edge's (src, dst, type, seq); empty for an edge gone meanwhile.
  Result<PropertyMap> read(sqlite::Connection& conn, const Edge& edge);

 private:
  struct Key {
    std::uint64_t src;
    std::uint64_t dst;
    std::uint64_t seq;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      return std::hash<std::uint64_t>()(k.seq * 0x9E3779B97F4A7C15ULL ^ k.src ^ (k.dst << 1));
    }
  };
  struct Cached {
    std::string type;
    PropertyMap properties;
  };
  std::unordered_map<Key, Cached, KeyHash> cache_;
};

// The relationships of a variable-length path, in path order, as Edge values with their stored
// ends, type, seq and properties (empty for an edge gone meanwhile). The steps' types move out.
Result<ValueList> path_edges(sqlite::Connection& conn, std::span<VarLengthStep> steps,
                             EdgePropertyCache& properties);

// The identity of a relationship bound in a row: its type, its two end ids in ascending order
// and its sequence number (0 when the row holds none), the same whichever end a pattern reached
// first.
struct EdgeKey {
  std::string type;
  std::int64_t low = 0;
  std::int64_t high = 0;
  std::int64_t seq = 0;
  bool operator==(const EdgeKey&) const = default;

  // The key of edge `seq` of `type` between `a` and `b`, stored either way.
  static EdgeKey of(std::string_view type, NodeId a, NodeId b, std::uint64_t seq) {
    auto x = static_cast<std::int64_t>(a.value);
    auto y = static_cast<std::int64_t>(b.value);
    if (y < x) std::swap(x, y);
    return EdgeKey{std::string(type), x, y, static_cast<std::int64_t>(seq)};
  }
  // Whether this is the key of that edge, without building one (walks test every step).
  bool is(std::string_view edge_type, NodeId a, NodeId b, std::uint64_t edge_seq) const {
    auto x = static_cast<std::int64_t>(a.value);
    auto y = static_cast<std::int64_t>(b.value);
    if (y < x) std::swap(x, y);
    return low == x && high == y && seq == static_cast<std::int64_t>(edge_seq) && type == edge_type;
  }
};

// The variable whose relationship a column "{r}.__src" marks, or empty for any other column.
std::string_view relationship_variable_of(std::string_view column);
// The key of relationship variable `variable`: none unless the row holds its ends as integers and
// its type as a text.
std::optional<EdgeKey> edge_key_of(const RowLookup& row, std::string_view variable);
// The keys of the relationships a row binds, in column order, duplicates kept: one for each
// single-hop variable (a column "{r}.__src" with integer ends and a text type) and one for each
// element of a variable-length variable (a non-empty list of relationships), except those of
// the variable `except`. One MATCH uses each relationship at most once, fixed or variable length.
std::vector<EdgeKey> collect_edge_keys(const RowLookup& row, std::string_view except = {});
// Whether a variable-length path uses one of the `bound` relationships.
bool path_reuses(const VarLengthPath& path, std::span<const EdgeKey> bound);
// Whether the row binds one relationship twice, through two variables or two elements.
bool has_duplicate_edge(const RowLookup& row);

// One input row's single hop under `op`, its matches (those of `single_hop_matches`, in that
// order) made a run of neighbours at a time, so that a reader that stops early reads the
// relationships and far nodes of no more neighbours than the run it stops in. The runs grow from
// a few neighbours to `longest_run`: a reader of every match makes few reads. Borrows the plan,
// the far nodes and the scratch that each call is given (always the same one, which holds the
// matches' types).
class SingleHopRuns {
 public:
  // A longest run that takes each type's neighbours in one run, their set decoded at once.
  static constexpr std::size_t kAllAtOnce = SIZE_MAX;

  // The run a hop starts with unless told otherwise.
  static constexpr std::size_t kFirstRun = 8;
  // The longest run of a hop whose rows are pulled one at a time: a source with more neighbours
  // holds the matches of this many at a time, and its reads add a statement per run.
  static constexpr std::size_t kLongestPulledRun = std::size_t{1} << 14;

  // `first_run`: the neighbours of the first run (at most `longest_run`); each run after reads
  // twice as many as the one before.
  SingleHopRuns(const ExpandOp& op, NodeId source, std::optional<NodeId> target,
                FarNodeCache* far_nodes, std::size_t longest_run,
                std::size_t first_run = kFirstRun);
  // Appends to `scratch.matches` those of the next run of neighbours, which may be none; false,
  // appending nothing, once every neighbour has been read. `input` is the row expanded; only the
  // first call reads it.
  Result<bool> next(sqlite::Connection& conn, const RowLookup& input, SingleHopScratch& scratch);
  // True only when every neighbour has been read: `next` would append nothing more.
  bool ended() const;

 private:
  const ExpandOp& op_;
  NodeId source_;
  std::optional<Error> failed_;  // of the start node's read, handed out by the first `next`
  std::optional<NodeId> target_;
  FarNodeCache* far_nodes_;
  std::size_t run_;
  std::size_t longest_run_;
  const std::vector<std::string>* types_ = nullptr;  // once the first run has read them
  std::size_t next_type_ = 0;
  const std::string* type_ = nullptr;
  std::optional<NeighborIds> ids_;  // of `type_`
  std::vector<NodeId> neighbors_;   // the run being read

  std::vector<EdgeKey> bound_;
};

// The rows one input row expands to under a variable-length `op`, one path at a time, as
// `expand_from_row` makes them: the walk holds one partial path per depth (with the siblings
// still to try), never every path found, and stops once `row_budget` rows are made. A path
// ending elsewhere than a bound target, or reusing a relationship another variable of the row
// binds, makes no row. Under `distinct_ends` the rows are one per end of such a path, found by
// visiting each node once, without the relationship list, in a run whose parameters are of the
// kinds the plan's `distinct_ends_parameters` lists. The plan's `walk_tests` are asked of the
// start node and of each relationship and node as the walk (or the search of the ends) takes it,
// over the input row (and `outer` behind it): a path goes on only over those that pass. A test that
// raises on an element lets the path go on and keeps the error, which ends the expansion only when
// such a path makes a row that passes the plan's `row_tests` (none: the path makes no row).

// A walk that the filled-in bound cuts fails at the cut under the plan's `every_row_read`, else,
// with `keep_cut`, ends as if uncut and leaves `cut` set for the reader to fail when it needs a
// row past every other, else fails when asked for a row after its last.
// `filter` and the plan outlive the expansion, which stays where it is made (the search borrows
// its members). `first_run`: the walk's first run of neighbours (`VarLengthWalk`).
class VarLengthExpansion {
 public:
  VarLengthExpansion(sqlite::Connection& conn, Row input, const ExpandOp& op,
                     const std::optional<PropertyMap>& filter,
                     std::optional<std::uint64_t> row_budget, std::uint64_t work_budget,
                     bool keep_cut = false, const RowLookup* outer = nullptr,
                     std::size_t first_run = VarLengthWalk::kWholeRun);
  VarLengthExpansion(const VarLengthExpansion&) = delete;
  VarLengthExpansion& operator=(const VarLengthExpansion&) = delete;
  // The next row, none at the end, or the error that ended the walk.
  Result<std::optional<Row>> next();
  // Whether the filled-in bound cut the walk, which `keep_cut` left to the reader to fail.
  bool cut() const { return cut_; }
  // Whether the filled-in bound cuts the walk, as `VarLengthWalk::reaches_cut` tells, asked
  // before the walk lists its paths or while it does; false for a row with no walk.
  Result<bool> reaches_cut(std::uint64_t& allowance) const;
  // Has `watch` count the relationships the walk examines (`VarLengthWalk::watch`).
  void watch(WorkWatch* watch) {
    if (walk_) walk_->watch(watch);
  }

 private:
  // Whether a relationship is one of `bound_`.
  struct Reused {
    const std::vector<EdgeKey>& bound;
    bool operator()(const VarLengthStep& step) const;
  };

  // Asks the walk tests of a relationship and the node it reaches.
  struct Tested {
    VarLengthExpansion& expansion;
    Result<bool> operator()(const HopCandidate& c) const { return expansion.passes(c); }
  };

  sqlite::Connection& conn_;
  Row input_;
  // The row a sub-plan runs for (a join's left row), which the walk tests and the row tests may
  // read behind the input row; none outside one.
  const RowLookup* outer_;
  const ExpandOp& op_;
  std::optional<NodeId> target_;
  std::vector<EdgeKey> bound_;
  Reused reused_{bound_};
  StepTest excluded_{reused_};
  Tested tested_by_{*this};
  HopTest tested_{tested_by_};
  // The errors the walk tests raised, by test and element (`element_key`): a path that takes such
  // an element goes on as though it passed, and keeps the error.
  std::unordered_map<std::string, Error> raised_;
  NodeId source_;
  std::optional<Error> failed_;  // of the start node's read, handed out by the first `next`
  // The nodes the node tests have read, up to a bound.
  std::unordered_map<std::uint64_t, Value> tested_nodes_;
  std::optional<VarLengthWalk> walk_;   // none when the row's source is not a node
  std::optional<TrailEndSearch> ends_;  // in place of the walk, under `distinct_ends`
  std::optional<std::uint64_t> row_budget_;
  bool cut_ = false;
  // Paths share their first steps: each relationship's properties are read once per input row.
  EdgePropertyCache properties_;
  // The end nodes read so far, up to a bound.
  static constexpr std::size_t kKeptNodes = 4096;
  std::unordered_map<std::uint64_t, Node> nodes_;

  // The path of the next row, without the row.
  Result<std::optional<VarLengthPath>> next_path();
  // Whether the walk tests pass a relationship and the node it reaches; those of the nodes alone
  // without `c`, of node `id`.
  Result<bool> passes(const HopCandidate& c);
  Result<bool> node_passes(NodeId id);
  Result<bool> test_passes(const WalkTest& test, const Value& element);
  // Whether test `t` passes `element` (keyed `key`); an error it raises is kept, and passes.
  bool passes_or_keeps(std::size_t t, const Value& element, const std::string& key);
  // The error kept for the first element of `path` (in the pattern's order) on which a walk test
  // raised, taking the tests in order; none when there is none.
  const Error* kept_error(const VarLengthPath& path) const;
  // Whether `row`, of a path that keeps an error, passes the plan's `row_tests`.
  bool passes_row_tests(const Row& row);
  // The end node as the plan reads it (`dst_reads`): along a walk read once and kept.
  Result<Node> end_node(NodeId id);
};

// The list UNWIND takes from `row`: Null gives an empty list, any other non-list value fails.
Result<ValueList> unwind_list(sqlite::Connection& conn, const UnwindOp& op, const RowLookup& row,
                              const Params* params);

// The UNWIND below a projection or an aggregation (whose rows hold only what its items make),
// directly or through filters, when the list it unwinds is a bare variable that neither the
// filters nor the items read (a `*` item reads every column). Such an UNWIND may take the list
// out of each input row instead of copying it into every row it makes (a copy per element made
// UNWIND of a collected list quadratic in the list's length); null otherwise.
const UnwindOp* unwind_of_unread_list(const ProjectOp& project);
const UnwindOp* unwind_of_unread_list(const AggregateOp& aggregate);
// The list held in `column` moved out, the column left Null; null when it holds no list.
std::optional<Value> take_list(Value& column);

// Binds one UNWIND element under `alias`: a node as MATCH binds it, a relationship with its
// endpoint, type and property columns, anything else as it is.
void bind_element(Row& row, Value element, std::string_view alias);

// One row per element of the list each input row gives, the element bound under the alias;
// Null gives no rows, any other non-list value fails. In a sub-plan the list reads `outer`, the
// row it runs for, behind each row's own columns.
Result<std::vector<Row>> unwind_rows(sqlite::Connection& conn, const UnwindOp& op,
                                     std::vector<Row> rows, const RowLookup* outer = nullptr);

// The procedure (registered in the context, else built in) run once per input row; each result
// record extends a copy of its input row with the yielded columns.
Result<std::vector<Row>> execute_call(sqlite::Connection& conn, const CallOp& op,
                                      ExecutionContext& ctx);
// The same over input rows already at hand.
Result<std::vector<Row>> call_rows(sqlite::Connection& conn, const CallOp& op,
                                   std::vector<Row> rows, ExecutionContext& ctx);

}  // namespace tessaryn::cypher
