// The plan tree (`PlanOp`) that the planner builds, the query entry caches and the executors
// run: the 35 operators in their fixed order, their companion types, the operator names and the
// walks every user of a plan needs (children, depth, kinds of operators).
//
// A plan is data: operators hold no per-run state, so a cached plan can be shared read-only.
// Every child is owned by exactly one parent; copies are deep and share nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cypher/ast/ast.h"
#include "error.h"

namespace tessaryn::cypher {

struct PlanOp;

// The kind of a pattern variable, as the planner's variable-kind map records it.
enum class VarKind : std::uint8_t { Node, Relationship, Path };
// "Node", "Relationship", "Path".
std::string_view name_of(VarKind kind);

// The value side of an equality usable for an index lookup: a literal of the query, a
// parameter resolved when the plan runs, or any other expression that reads nothing of the row
// (`$m.id`, `$a + 1`), evaluated once per lookup. Two are the same key when both are parameters
// of the same name, both literals of the same variant with equal content (1 and 1.0 differ, 0.0
// equals -0.0 and NaN equals nothing: the variant's own equality says exactly this), or both the
// same expression. A computed key's equality stays tested above the lookup as well; a value that
// fails fails the lookup as the scan it stands for fails (`fail_where_scan_meets_key`).
struct IndexKeyParameter {
  std::string name;  // without the "$"
  bool operator==(const IndexKeyParameter&) const = default;
};
struct IndexKeyValue : std::variant<LiteralValue, IndexKeyParameter, Expr> {
  using variant::variant;
  using Literal = LiteralValue;
  using Parameter = IndexKeyParameter;
  using Computed = Expr;
  bool computed() const { return std::holds_alternative<Computed>(*this); }
};
// The list side of `v.p IN list` usable for an index lookup, which looks up each element: a
// parameter, a list written of literals and parameters, or any other expression that reads
// nothing of the row (`[[1], 2]`, `[[1]] + $ids`), evaluated once per lookup.
struct IndexKeyList : std::variant<IndexKeyParameter, std::vector<IndexKeyValue>, Expr> {
  using variant::variant;
  using Parameter = IndexKeyParameter;
  using Written = std::vector<IndexKeyValue>;
  using Computed = Expr;
};

// The aggregate functions, numbered as the executor's accumulators expect.
enum class AggregateFunction : std::uint8_t {
  Count,
  Sum,
  Avg,
  Min,
  Max,
  Collect,
  PercentileDisc,
  PercentileCont,
  StDev,
  StDevP,
};

// One aggregate of an `Aggregate` operator. Its output column is `alias`, else
// `original_text`, else the call rendered from `name` and `arg` (see `aggregate_columns` for
// the one exception).
struct AggregateItem {
  std::string name;                          // the function name as written
  std::optional<std::string> alias;          // set when the item is the aggregate call itself
  std::optional<std::string> original_text;  // the call as written
  Expr arg;                                  // first argument; `*` (empty span) when none
  std::optional<Expr> second_arg;            // percentileDisc/percentileCont
  bool distinct = false;
  AggregateFunction kind = AggregateFunction::Count;
  bool operator==(const AggregateItem&) const = default;
};

// A recognised text predicate of a full-text lookup.
struct FullTextMatch {
  std::string property;
  Expr query;  // the search text
  bool case_insensitive = false;
  std::uint8_t mode = 0;  // 0 CONTAINS, 1 STARTS WITH, 2 ENDS WITH
  bool operator==(const FullTextMatch&) const = default;
};

// ---------------------------------------------------------------------------------------------
// The operators. Field names recur with one meaning: `variable`, `src`, `dst`, `alias` and
// `path_variable` name the row column that binds a node, relationship, path or value; `input`,
// `left` and `right` are children. A hidden column "{v}.__labels" holds the labels of node v,
// so a label test is the expression 'L' IN v.__labels (a Property of key "__labels").

using PlanBox = Box<PlanOp>;

struct SingleRowOp {  // one row without columns
  bool operator==(const SingleRowOp&) const = default;
};
// What the operators above an expansion, a scan or a node lookup read of a variable it binds,
// besides the id (of a node): the whole entity, or its labels and the listed properties only, and
// whether anything tells a relationship apart from its parallel siblings (a later hop's
// uniqueness test, DISTINCT over whole rows). `mark_binding_reads` narrows it where it knows
// every reader.
struct BindingReads {
  bool whole = true;
  bool labels = false;
  std::vector<std::string> properties;  // ascending, each once
  bool identity = true;
  bool operator==(const BindingReads&) const = default;
};
// How a label scan that a join runs once per left row, under a test of its node made only of
// equalities and `IN` tests of properties against values that are the same for every node of one
// run (`probe_keys`), answers each run instead of reading the label again; set by
// `mark_probed_scans`. The test is the Filter right over the scan, or with `joins_test` the join's
// (the Filter right above a CorrelatedJoin whose right side is the scan, or OPTIONAL MATCH's
// predicate). The runs are looked up in the index, while they number less than the label's nodes
// over kProbeRunsPerLabelNode; the others, and every run without an index, are answered from the
// label read once into a table of its nodes by the first key's value.
struct ScanProbe {
  bool joins_test = false;
  // The index's properties in index order, and how many leading ones the keys fix, the last of
  // them by an `IN` test where `in_list`; empty: no index serves the keys.
  std::vector<std::string> index_properties = {};
  std::size_t prefix = 0;
  bool in_list = false;
  // `index_range_sql` of the label and index, made with the plan; empty: made on each lookup.
  std::string range_sql = {};
  bool operator==(const ScanProbe&) const = default;
};
// Runs by the index cost about as much as the table, its read included, once they are about a
// fifth as many as the label's nodes (a quarter at 20,000 nodes, a fifth to a sixth at 200,000
// and 1,000,000, lookups of one indexed integer: bench/correlated_bench.cpp), so that a statement
// pays at most about twice what the cheaper of the two would have cost it, and a few lookups in a
// large label never read it. A run that looks up the elements of an `IN` list counts once per
// element.
inline constexpr std::uint64_t kProbeRunsPerLabelNode = 5;
struct ScanOp {
  std::string label;  // the first label of the node pattern; empty: every node
  std::string variable;
  BindingReads reads = {};  // what the row executor binds of each node scanned
  std::optional<ScanProbe> probe = {};
  bool operator==(const ScanOp&) const = default;
};
// Binds the one node whose id `id_expr` gives (at most one row), or with `in_list` each node whose
// id is an element of the list `id_expr` gives (each once, in id order; none for Null), of it only
// what `reads` asks for; with a `label`, only a node that carries it. It stands for a Scan of
// `label` under the id test: where `id_expr` fails, or with `in_list` gives neither a list nor
// Null, the failure is raised where that scan would meet the test (`fail_where_scan_meets_key`)
// and nothing is found otherwise. On the right of a CorrelatedJoin,
// `id_expr` is evaluated once per left row, with its bindings.
struct IdLookupOp {
  std::string variable;
  Expr id_expr;
  BindingReads reads = {};
  std::string label = {};  // empty: any node
  bool in_list = false;
  std::vector<std::string> other_labels = {};  // see `IndexLookupOp`
  std::optional<Expr> scan_test = {};          // see `IndexLookupOp`
  // Whether the id test is reached past hops or joins (see `IndexLookupOp`): an id expression
  // that fails, or a value for `IN` that is neither a list nor Null, finds every node of the
  // scan, read as the scan reads them, so that the test above (which stays in its Filter where
  // the expression may fail) fails only where a row reaches it.
  bool tested_past_rows = false;
  bool operator==(const IdLookupOp&) const = default;
};
// Keeps exactly the nodes the Filter it replaces would keep: a Null key finds nothing, and a
// numeric key matches both forms of an equal number (1 finds 1.0). With `in_list`, the index
// property after the keys is looked up by each element of the list of an `IN` test, and the
// lookup keeps every node that test may keep: the nodes of the elements, each once, in id order
// (a scan's order); none for a Null list. The `IN` test stays in the Filter above, which decides.
// A key or list whose value fails, or a list value that is not a list, fails the lookup as the
// scan it stands for fails (`fail_where_scan_meets_key`).
struct IndexLookupOp {
  std::string label;
  std::string variable;
  std::vector<std::string> index_properties;                // the index, in index order
  std::vector<std::pair<std::string, IndexKeyValue>> keys;  // a prefix of index_properties
  std::optional<Expr> residual;                             // checked on each looked-up node
  BindingReads reads = {};  // what is bound of each node found, the residual's reads among them
  // `index_range_sql` of the label and index, made with the plan; empty: made on each lookup.
  std::string range_sql = {};
  std::optional<IndexKeyList> in_list = {};  // tests index_properties[keys.size()]
  // The pattern's labels after `label`, each tested by a Filter above. The scan the lookup stands
  // for has them tested before any key (a separate Filter below the keys'), so a node lacking one
  // meets no key: the residual is not tested on it, and a key that fails to evaluate fails the
  // statement only where a node of `label` carries them all.
  std::vector<std::string> other_labels = {};
  // Whether the Filter that tests the keys is reached past hops or joins: the scan's nodes then
  // meet a failing key only through the rows they make there, so such a lookup whose key fails
  // finds every node of the scan it stands for (those carrying the other labels), read as that
  // scan reads them, a part at a time, and the operators above meet the failure where they would
  // over that scan.
  bool tested_past_rows = false;
  // The test of the node that the scan the lookup stands for makes with the keys, in its order
  // (the keys' own tests among it): where a key fails, the statement fails with the error this
  // test meets on the first node of the label carrying the other labels. None: the key's error.
  std::optional<Expr> scan_test = {};
  // A lookup by a pattern map's keys written as literals and parameters alone, which tests them
  // in no Filter: the map's test, for the planner to put in a Filter over the scan it stands for,
  // should a key of the WHERE drive in its place. Read by no executor.
  std::optional<Expr> map_test = {};
  bool operator==(const IndexLookupOp&) const = default;
};
struct FullTextLookupOp {
  std::string label;  // never empty
  std::string variable;
  std::string property;
  Expr query;
  std::optional<Expr> residual;
  std::uint8_t mode = 0;  // 0 CONTAINS, 1 STARTS WITH, 2 ENDS WITH
  bool operator==(const FullTextLookupOp&) const = default;
};
// Follows relationships from `src`, binding the far node to `dst` and the relationship to
// `rel_variable`. Fixed length: `var_length` false, hops 1..1, `rel_properties` empty (they
// become a Filter). Variable length: every hop must match `rel_properties`; `row_limit`, set
// only by the LIMIT push-down, caps the rows the operator emits; `max_filled_in`: no upper bound
// was written, and a walk that `max_hops` cuts fails when its reader asks for more rows than it
// gave, rather than stop there in silence. The expansion binds
// of `dst` only what `dst_reads` asks for, a single hop of `rel_variable` only what `rel_reads`
// asks for.
//
// `distinct_ends`, set by `mark_distinct_ends`: what reads the rows uses only which nodes the
// walks reach (no reader of the relationship list, and the rows end in DISTINCT or an existence
// test), so each end is found once, by visiting each node once (at any distance when no upper
// bound was written), with no relationship list bound; over the relationships and nodes that
// pass the `walk_tests`, where there are any, each of which then fails on no element. That holds
// for a run whose parameters are of the kinds `distinct_ends_parameters` lists; another run's
// walk lists its paths.
//
// `every_row_read`, set by `mark_walks_read_whole` on a variable-length Expand without an upper
// bound: whatever reads its rows reads every one (an aggregation, a sort, the statement's end,
// with no LIMIT between), so a walk that the filled-in bound cuts fails there and then.
//
// A parameter that a choice of the planner holds for only while its value is of a kind: given at
// all, a Boolean or Null, a list or Null. The planner makes such a choice without the values;
// each run checks them (`parameters_fit`) and runs what the choice stands for where they fit.
struct ParameterNeed {
  enum class Kind : std::uint8_t { Given, BooleanOrNull, ListOrNull };
  std::string name;  // without the "$"
  Kind kind = Kind::Given;
  bool operator==(const ParameterNeed&) const = default;
};

// `walk_tests`, set by `push_walk_tests` on a variable-length Expand only: tests that every
// relationship of a path (every node, the start included) passes as the walk takes it, so no path
// goes on over one that fails.
struct WalkTest {
  std::string variable;  // bound to the relationship or node tested
  Expr test;             // reads `variable`, literals, parameters and names bound before the walk
  bool nodes = false;    // tests the nodes of a path rather than its relationships
  bool negated = false;  // passes where `test` is false (none()), else where it is true (all())
  bool operator==(const WalkTest&) const = default;
};
struct ExpandOp {
  std::string src;
  std::string dst;
  std::vector<std::string> rel_types;  // empty: any type
  std::optional<std::string> rel_variable;
  Direction direction = Direction::Outgoing;
  bool var_length = false;
  std::uint32_t min_hops = 1;
  std::uint32_t max_hops = 1;
  PropertyExprMap rel_properties;
  std::optional<std::uint64_t> row_limit;
  PlanBox input;
  BindingReads dst_reads = {};
  BindingReads rel_reads = {};
  bool max_filled_in = false;
  bool distinct_ends = false;
  std::vector<ParameterNeed> distinct_ends_parameters = {};
  bool every_row_read = false;
  // The hop taken against the pattern's order: `src` is the node the pattern reaches it at and
  // `direction` is turned, so a variable-length relationship list, walked from `src`, is given
  // last step first to keep the pattern's order. Set only in a sub-plan started from a node its
  // outer row binds (`start_from_bound_nodes`).
  bool reversed = false;
  std::vector<WalkTest> walk_tests = {};
  // A walk test that raises on an element does not fail the statement there: the path goes on
  // and keeps the error, which fails it only once the path becomes a row that the test after the
  // walk would have met. `row_tests`, set beside `walk_tests` when the walk's rows reach the
  // place of the moved test with nothing between but these tests of the end node (and of names
  // bound before the walk): such a path's error fails the statement where its row passes them
  // all. Without them nothing tells the walk which rows are kept, and such a path makes no row.
  std::optional<std::vector<Expr>> row_tests = std::nullopt;
  bool operator==(const ExpandOp&) const = default;
};
// Every left row with every right row; `right` runs blind, without the left row's bindings
// (a name bound on both sides must agree). `check_rel_uniqueness`: drop combined rows that
// bind one relationship twice.
struct CrossProductOp {
  PlanBox left;
  PlanBox right;
  bool check_rel_uniqueness = false;
  bool operator==(const CrossProductOp&) const = default;
};
struct FilterOp {  // rows pass when `predicate` is true
  Expr predicate;
  PlanBox input;
  bool operator==(const FilterOp&) const = default;
};
struct ProjectOp {
  std::vector<ReturnItem> items;
  bool is_return = false;  // RETURN (true) or WITH (false)
  PlanBox input;
  bool operator==(const ProjectOp&) const = default;
};
// Stores each grouping key under `group_key_column` and each aggregate under its column of
// `aggregate_columns`.
struct AggregateOp {
  std::vector<Expr> group_keys;
  std::vector<AggregateItem> aggregates;
  PlanBox input;
  bool operator==(const AggregateOp&) const = default;
};
struct SortOp {
  std::vector<SortItem> items;
  PlanBox input;
  bool operator==(const SortOp&) const = default;
};
// `every_row_read`, set by `mark_walks_read_whole`: whatever reads the rows reads every one, so
// the input may be read whole before the first row is handed on; otherwise each new row is handed
// on as it is found, so that a reader that stops early stops the input too.
struct DistinctOp {
  PlanBox input;
  bool every_row_read = false;
  bool operator==(const DistinctOp&) const = default;
};
struct SkipOp {
  std::uint64_t count = 0;
  PlanBox input;
  bool operator==(const SkipOp&) const = default;
};
struct LimitOp {
  std::uint64_t count = 0;
  PlanBox input;
  bool operator==(const LimitOp&) const = default;
};
struct CreateNodeOp {
  std::vector<std::string> labels;
  std::optional<std::string> variable;
  PropertyExprMap properties;
  bool operator==(const CreateNodeOp&) const = default;
};
struct CreateEdgeOp {  // from `src` to `dst`
  std::string src;
  std::string rel_type;
  std::string dst;
  std::optional<std::string> variable;
  PropertyExprMap properties;
  bool operator==(const CreateEdgeOp&) const = default;
};
struct CreateSequenceOp {  // CreateNode and CreateEdge operators in creation order
  std::vector<PlanOp> ops;
  bool operator==(const CreateSequenceOp&) const;
};
// `creates` (CreateNode and CreateEdge) run per input row; they are not children. `reads`, one
// per step when not empty, is what is bound of the element the step creates under its variable:
// `mark_binding_reads` narrows it to what the operators above read. Empty: every element whole.
struct MatchCreateOp {
  std::vector<PlanOp> creates;
  PlanBox input;
  std::vector<BindingReads> reads = {};
  std::vector<std::string> unread = {};  // names the rows handed on drop: see `mark_binding_reads`
  bool operator==(const MatchCreateOp&) const;
};
struct DeleteOp {
  std::vector<Expr> exprs;
  bool detach = false;
  PlanBox input;
  std::vector<std::string> unread = {};  // names the rows handed on drop: see `mark_binding_reads`
  bool operator==(const DeleteOp&) const = default;
};
struct SetPropertyOp {
  std::vector<Assignment> assignments;
  PlanBox input;
  std::vector<std::string> unread = {};  // names the rows handed on drop: see `mark_binding_reads`
  bool operator==(const SetPropertyOp&) const = default;
};
struct SetLabelOp {
  std::string variable;
  std::vector<std::string> labels;
  PlanBox input;
  std::vector<std::string> unread = {};  // names the rows handed on drop: see `mark_binding_reads`
  bool operator==(const SetLabelOp&) const = default;
};
struct SetPropertiesOp {  // SET v = map (merge false), SET v += map (merge true)
  std::string variable;
  Expr value;
  bool merge = false;
  PlanBox input;
  std::vector<std::string> unread = {};  // names the rows handed on drop: see `mark_binding_reads`
  bool operator==(const SetPropertiesOp&) const = default;
};
struct RemoveOp {
  std::vector<RemoveItem> items;
  PlanBox input;
  std::vector<std::string> unread = {};  // names the rows handed on drop: see `mark_binding_reads`
  bool operator==(const RemoveOp&) const = default;
};
struct MergeOp {
  Pattern pattern;
  std::vector<SetItem> on_create;
  std::vector<SetItem> on_match;
  bool operator==(const MergeOp&) const = default;
};
// `reads`, one per pattern element when not empty, is what is bound of the node or relationship
// merged under the element's variable (see MatchCreate); empty: every element whole.
struct MatchMergeOp {
  Pattern pattern;
  std::vector<SetItem> on_create;
  std::vector<SetItem> on_match;
  PlanBox input;
  std::vector<BindingReads> reads = {};
  std::vector<std::string> unread = {};  // names the rows handed on drop: see `mark_binding_reads`
  bool operator==(const MatchMergeOp&) const = default;
};
struct MaterializePathOp {  // the variables in the pattern's element order
  std::string path_variable;
  std::vector<std::string> node_variables;
  std::vector<std::string> rel_variables;
  PlanBox input;
  bool operator==(const MaterializePathOp&) const = default;
};
// A join's right side with the conjuncts of the join's test (the Filter right above a
// CorrelatedJoin, the predicate of a LeftOuterJoin) that read it moved into it, as Filters where
// the names they read are bound (`plan_tested_right_sides`). It runs in place of `right` for a
// left row on which each of `left_parts`, the parts of the test that read only the left row, gives
// a value (one that is a whole conjunct a Boolean or Null), in a run whose parameters are of the
// kinds `parameters` lists; `right` runs for the other left rows. Either way the test decides.
// With `keys_only`, only the keys of the right side's scans moved, beside conjuncts that may fail:
// the nodes a key does not find are never tested by the rest, as where an index answers the key,
// so the moved keys are not a choice of the run that may be left out.
// With `left_rules_out`, the moved conjuncts cannot fail once the left parts give values, nor can
// the right side's run: a left row on which the left parts give values and a whole conjunct among
// them is False or Null keeps no right row, and the right side need not run for it.
struct TestedRight {
  struct LeftPart {
    Expr part;
    bool conjunct = false;
    bool operator==(const LeftPart&) const = default;
  };
  using ParameterKind = ParameterNeed::Kind;
  using Parameter = ParameterNeed;
  PlanBox plan;
  std::vector<LeftPart> left_parts;
  std::vector<Parameter> parameters;
  bool keys_only = false;
  bool left_rules_out = false;
  bool operator==(const TestedRight&) const = default;
};
// Every left row with the rows `right` gives when run with that left row's bindings visible.
// `test_errors_held`: the Filter right above (the join's test) is a part of a test that the rows
// meet whole further up, which tests it again: a joined row on which it fails is kept, so that the
// failure is raised only where the row is completed, as the test written whole would meet it.
// `crosses`: the patterns of one MATCH that share no name, joined by a key of its WHERE in place
// of their cross product, whose rows they are.
struct CorrelatedJoinOp {
  PlanBox left;
  PlanBox right;
  bool check_rel_uniqueness = false;
  std::optional<TestedRight> tested_right = {};
  bool test_errors_held = false;
  bool crosses = false;
  bool operator==(const CorrelatedJoinOp&) const = default;
};
// `right` runs per left row with its bindings; `predicate` filters the combined rows; a left
// row that keeps none is emitted once with `optional_variables` bound to null.
struct LeftOuterJoinOp {
  std::vector<std::string> optional_variables;
  std::optional<Expr> predicate;
  PlanBox left;
  PlanBox right;
  std::optional<TestedRight> tested_right = {};
  bool operator==(const LeftOuterJoinOp&) const = default;
};
struct UnwindOp {
  Expr expr;
  std::string alias;
  PlanBox input;
  bool operator==(const UnwindOp&) const = default;
};
// `node_reads`: what the operators above read of the node fts.search yields, which the search
// then reads and decodes no more of.
struct CallOp {
  std::string procedure;  // dotted, as written
  std::vector<Expr> args;
  std::vector<YieldItem> yield_items;  // output name, optional alias
  PlanBox input;
  BindingReads node_reads = {};
  bool operator==(const CallOp&) const = default;
};
struct ShortestPathOp {
  std::string src;
  std::string dst;
  std::string path_variable;
  std::optional<std::string> rel_type;  // absent: any type
  Direction direction = Direction::Outgoing;
  std::uint32_t max_hops = 0;  // 4294967295: no bound
  bool all = false;
  PlanBox input;
  // Set by `mark_binding_reads` when every reader of the path takes only its length: the path
  // is then bound as its node ids and hops alone, without reading their labels and properties.
  bool length_only = false;
  // No upper bound was written: `max_hops` is the filled-in one, which the search does not cut
  // at (searching further costs only the nodes it visits).
  bool max_filled_in = false;
  bool operator==(const ShortestPathOp&) const = default;
};
struct UnionOp {
  std::vector<PlanOp> branches;
  bool all = false;
  bool operator==(const UnionOp&) const;
};
struct EmptyRowOp {  // one row without columns
  bool operator==(const EmptyRowOp&) const = default;
};
struct CreateIndexOp {
  std::string label;
  std::vector<std::string> properties;
  bool operator==(const CreateIndexOp&) const = default;
};
struct DropIndexOp {
  std::string label;
  std::vector<std::string> properties;
  bool operator==(const DropIndexOp&) const = default;
};

using PlanOpVariant =
    std::variant<SingleRowOp, ScanOp, IdLookupOp, IndexLookupOp, FullTextLookupOp, ExpandOp,
                 CrossProductOp, FilterOp, ProjectOp, AggregateOp, SortOp, DistinctOp, SkipOp,
                 LimitOp, CreateNodeOp, CreateEdgeOp, CreateSequenceOp, MatchCreateOp, DeleteOp,
                 SetPropertyOp, SetLabelOp, SetPropertiesOp, RemoveOp, MergeOp, MatchMergeOp,
                 MaterializePathOp, CorrelatedJoinOp, LeftOuterJoinOp, UnwindOp, CallOp,
                 ShortestPathOp, UnionOp, EmptyRowOp, CreateIndexOp, DropIndexOp>;

// One operator and, through its children, the plan below it.
struct PlanOp : PlanOpVariant {
  using PlanOpVariant::PlanOpVariant;
  using SingleRow = SingleRowOp;
  using Scan = ScanOp;
  using IdLookup = IdLookupOp;
  using IndexLookup = IndexLookupOp;
  using FullTextLookup = FullTextLookupOp;
  using Expand = ExpandOp;
  using CrossProduct = CrossProductOp;
  using Filter = FilterOp;
  using Project = ProjectOp;
  using Aggregate = AggregateOp;
  using Sort = SortOp;
  using Distinct = DistinctOp;
  using Skip = SkipOp;
  using Limit = LimitOp;
  using CreateNode = CreateNodeOp;
  using CreateEdge = CreateEdgeOp;
  using CreateSequence = CreateSequenceOp;
  using MatchCreate = MatchCreateOp;
  using Delete = DeleteOp;
  using SetProperty = SetPropertyOp;
  using SetLabel = SetLabelOp;
  using SetProperties = SetPropertiesOp;
  using Remove = RemoveOp;
  using Merge = MergeOp;
  using MatchMerge = MatchMergeOp;
  using MaterializePath = MaterializePathOp;
  using CorrelatedJoin = CorrelatedJoinOp;
  using LeftOuterJoin = LeftOuterJoinOp;
  using Unwind = UnwindOp;
  using Call = CallOp;
  using ShortestPath = ShortestPathOp;
  using Union = UnionOp;
  using EmptyRow = EmptyRowOp;
  using CreateIndex = CreateIndexOp;
  using DropIndex = DropIndexOp;

  // Deep, without recursion: the children are queued and filled in by the outermost copy, so a
  // plan of any depth copies in constant native stack.
  PlanOp(const PlanOp&);
  PlanOp(PlanOp&&) noexcept;
  PlanOp& operator=(const PlanOp&);
  PlanOp& operator=(PlanOp&&) noexcept;
  // Iterative: a plan of any depth is released without recursion.
  ~PlanOp();

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(*this);
  }
  template <class T>
  const T* as() const {
    return std::get_if<T>(this);
  }
  template <class T>
  T* as() {
    return std::get_if<T>(this);
  }

  // The operator's name ("Scan", "Expand", ...).
  std::string_view name() const;

  // Calls `f` on each direct child in the fixed child order: `input`; `left` then `right`, then
  // a join's tested right side; each of `CreateSequence.ops` or `Union.branches` in order.
  // `MatchCreate.creates` are not children.
  template <class F>
  void for_each_child(F&& f);
  template <class F>
  void for_each_child(F&& f) const;

  // Walks a queue instead of recursing, as the copy does.
  bool operator==(const PlanOp& other) const;
};

inline constexpr std::size_t kPlanOpCount = 35;
static_assert(std::variant_size_v<PlanOpVariant> == kPlanOpCount);

// Position of operator T in PlanOp, e.g. plan_op_index<PlanOp::Scan> == 1.
template <class T>
inline constexpr std::size_t plan_op_index = variant_index<T, PlanOpVariant>::value;

static_assert(plan_op_index<SingleRowOp> == 0);
static_assert(plan_op_index<ScanOp> == 1);
static_assert(plan_op_index<IdLookupOp> == 2);
static_assert(plan_op_index<IndexLookupOp> == 3);
static_assert(plan_op_index<FullTextLookupOp> == 4);
static_assert(plan_op_index<ExpandOp> == 5);
static_assert(plan_op_index<CrossProductOp> == 6);
static_assert(plan_op_index<FilterOp> == 7);
static_assert(plan_op_index<ProjectOp> == 8);
static_assert(plan_op_index<AggregateOp> == 9);
static_assert(plan_op_index<SortOp> == 10);
static_assert(plan_op_index<DistinctOp> == 11);
static_assert(plan_op_index<SkipOp> == 12);
static_assert(plan_op_index<LimitOp> == 13);
static_assert(plan_op_index<CreateNodeOp> == 14);
static_assert(plan_op_index<CreateEdgeOp> == 15);
static_assert(plan_op_index<CreateSequenceOp> == 16);
static_assert(plan_op_index<MatchCreateOp> == 17);
static_assert(plan_op_index<DeleteOp> == 18);
static_assert(plan_op_index<SetPropertyOp> == 19);
static_assert(plan_op_index<SetLabelOp> == 20);
static_assert(plan_op_index<SetPropertiesOp> == 21);
static_assert(plan_op_index<RemoveOp> == 22);
static_assert(plan_op_index<MergeOp> == 23);
static_assert(plan_op_index<MatchMergeOp> == 24);
static_assert(plan_op_index<MaterializePathOp> == 25);
static_assert(plan_op_index<CorrelatedJoinOp> == 26);
static_assert(plan_op_index<LeftOuterJoinOp> == 27);
static_assert(plan_op_index<UnwindOp> == 28);
static_assert(plan_op_index<CallOp> == 29);
static_assert(plan_op_index<ShortestPathOp> == 30);
static_assert(plan_op_index<UnionOp> == 31);
static_assert(plan_op_index<EmptyRowOp> == 32);
static_assert(plan_op_index<CreateIndexOp> == 33);
static_assert(plan_op_index<DropIndexOp> == 34);

// The operator names in variant order: EXPLAIN's bare names, the executor's "executing
// operator" log field `op`, the slot pipeline's diagnostics.
std::string_view plan_op_name(std::size_t index);
inline std::string_view plan_op_name(const PlanOp& op) { return plan_op_name(op.index()); }
inline std::string_view PlanOp::name() const { return plan_op_name(index()); }

// Takes one operator over as an owned child.
inline PlanBox box_plan_op(PlanOp op) { return PlanBox(std::move(op)); }

// CreateNode to MatchMerge.
bool is_write_operator(const PlanOp& op);
// CreateIndex and DropIndex.
bool is_index_operator(const PlanOp& op);
// True when the root operator is CreateIndex or DropIndex.
bool is_index_change_plan(const PlanOp& root);

// Whether a name is one the planner generates for an element without a variable ("_anon_{}",
// "_anon_rel_{}", "_path_rel_{}", "__anon_{}", "_sp_src", "_sp_dst", "_path") rather than a
// variable of the query. RETURN * and the evaluator leave generated names out.
bool is_generated_name(std::string_view name);

// Whether an Aggregate stores grouping key `key` under a column of its own rather than under
// the key's text: every key but a bare variable, a property access and `*`.
bool is_computed_key(const Expr& key);
// The column an Aggregate stores grouping key number `index` of its keys under. A bare variable,
// a property access and `*` keep their text, under which their readers find them (a variable's
// member columns follow it, named after it); no two different keys of these kinds print alike. A
// computed key's text may be another's (every CASE prints as "CASE", 1.0 as 1), so it is held in
// a hidden column of its position, ".__key{index}"; the planner makes every reader of the key
// above the Aggregate read that column. No variable, alias, member or aggregate column starts
// with "." (a user's name holding a "." is held with a backtick in its place), so no other
// column is named like a hidden one.
std::string group_key_column(const Expr& key, std::size_t index);
// Whether a reader of grouping key number `index` may look up column `name`: the key's column,
// and for a bare variable v or a property of v also v and every "v." column, which the evaluator
// reads to rebuild v or to read its property.
bool key_reads_column(const Expr& key, std::size_t index, std::string_view name);

// The column of an aggregate as the projection names it: its alias, else the call as written,
// else the call rendered from its name (or its kind's name) and first argument.
std::string aggregate_column_name(const AggregateItem& item);
// The column an Aggregate stores each of its aggregates under, in order. Readers above it look an
// aggregate up by `aggregate_column_name` and by the texts of its call (a projection of the call
// reads the call's text first, the evaluator the call rendered without DISTINCT and then its
// text; a call of more than two arguments, of which an aggregate keeps two, reads its column by
// name instead). An aggregate keeps `aggregate_column_name` unless one of these names is a column
// that a key's readers look up (`key_reads_column`), or one of its call's texts is the column of an
// aggregate that gives another value (another function or other arguments); such an aggregate is
// held in a hidden column of its position, ".__agg{index}", and the planner makes every reader of
// it above the Aggregate read that column. So no aggregate's value lands where a key's reader finds
// it, no reader of an aggregate finds another's value, and a statement without such a meeting keeps
// every aggregate under its name. (Aggregates of one column name, which only a plan made by
// hand has, share that column.)
std::vector<std::string> aggregate_columns(std::span<const Expr> group_keys,
                                           std::span<const AggregateItem> aggregates);
// Whether `name` is a hidden column of an Aggregate: a computed key's or an aggregate's.
bool is_hidden_group_column(std::string_view name);
// Whether `name` is an aggregate's hidden column.
bool is_hidden_aggregate_column(std::string_view name);

// The deepest plan the planner hands out: walks over plans (copying, rewriting, estimating,
// printing, executing) may recurse once per level.
inline constexpr std::uint64_t kMaxPlanDepth = 1024;
// Operators on the longest path from `root` to a leaf (a leaf alone is 1), walked without
// recursion.
std::uint64_t plan_depth(const PlanOp& root);
// Refuses a plan deeper than kMaxPlanDepth with the "plan depth" limit error.
Result<void> check_plan_depth(const PlanOp& root);

// ---- child walk

namespace detail {
template <class Op, class F>
void visit_plan_children(Op& op, F& f) {
  if constexpr (requires { op.input; }) f(*op.input);
  if constexpr (requires { op.left; }) {
    f(*op.left);
    f(*op.right);
  }
  if constexpr (requires { op.tested_right; }) {
    if (op.tested_right) f(*op.tested_right->plan);
  }
  if constexpr (requires { op.branches; }) {
    for (auto& branch : op.branches) f(branch);
  }
  if constexpr (requires { op.ops; }) {
    for (auto& child : op.ops) f(child);
  }
}
}  // namespace detail

template <class F>
void PlanOp::for_each_child(F&& f) {
  std::visit([&f](auto& op) { detail::visit_plan_children(op, f); },
             static_cast<PlanOpVariant&>(*this));
}

template <class F>
void PlanOp::for_each_child(F&& f) const {
  std::visit([&f](const auto& op) { detail::visit_plan_children(op, f); },
             static_cast<const PlanOpVariant&>(*this));
}

}  // namespace tessaryn::cypher
