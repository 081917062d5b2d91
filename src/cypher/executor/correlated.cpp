// Sub-plans run for one outer row, and the correlated and left outer joins built on them. Each
// operator with an input runs that input for the same outer row and then applies the row
// executor's own logic to what it got; only the leaves and the joins differ from the row
// executor. A sub-plan over a variable-length walk is also made as its rows are pulled, for the
// joins, which hand each right row on as it comes.
#include "cypher/executor/correlated.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "cypher/eval/comparison.h"
#include "cypher/eval/mod.h"
#include "cypher/executor/aggregate.h"
#include "cypher/executor/correlated_probe.h"
#include "cypher/executor/held_right.h"
#include "cypher/executor/mod.h"
#include "cypher/executor/path.h"
#include "cypher/executor/project.h"
#include "cypher/executor/pushed_conjuncts.h"
#include "cypher/executor/read.h"
#include "cypher/executor/util.h"
#include "cypher/executor/write_frame.h"
#include "cypher/planner/plan_walk.h"
#include "stack_guard.h"
#include "stats.h"
#include "storage/node.h"

namespace tessaryn::cypher {

void OverlayRow::for_each(ColumnCallback callback) const {
  front_.for_each(callback);
  back_.for_each([&](std::string_view name, const Value& value) {
    if (disjoint_ || (front_.get(name) == nullptr && !hidden(name))) callback(name, value);
  });
}

namespace {

using Rows = std::vector<Row>;

// What the runs of a sub-plan for many outer rows reuse across them: the probes of the label scans
// of joins' right sides (none when null: each run reads the label). `scanned`, where not null, is
// set by a run that reads a label whole (a scan no probe answered).
struct Reused {
  Probes* probes = nullptr;
  bool* scanned = nullptr;
};

void note_scan(Reused reused) {
  if (reused.scanned != nullptr) *reused.scanned = true;
}

// What the outer row says about a node variable.
struct Binding {
  enum class Kind : std::uint8_t { Unbound, NoNode, Node };
  Kind kind = Kind::Unbound;
  NodeId id;
};

// A variable the outer row binds to a node stands for that node; bound to Null (an OPTIONAL MATCH
// found nothing), it stands for no node and the pattern matches nothing; without a column it is
// free. Any other value fails (`pattern_binding`).
Result<Binding> binding_of(const RowLookup& outer, std::string_view variable) {
  TRY_ASSIGN(const std::optional<WriteTarget> bound, pattern_binding(outer, variable, true));
  if (!bound) return Binding{};
  if (const auto* node = std::get_if<NodeTarget>(&*bound)) {
    return Binding{Binding::Kind::Node, node->id};
  }
  return Binding{Binding::Kind::NoNode, NodeId()};
}

// The node an outer row binds, read by its id; none when storage no longer holds it (the
// statement deleted it before, through this name or another): a read pattern from it matches
// nothing, as a test of it against the label's nodes finds none.
Result<std::optional<Node>> bound_node(sqlite::Connection& conn, NodeId id) {
  Result<Node> node = get_node(conn, id);
  if (!node && node.error().is<err::NodeNotFound>()) return std::optional<Node>();
  if (!node) return tl::make_unexpected(std::move(node).error());
  return std::optional<Node>(std::move(*node));
}

bool is_true(const Value& value) { return value.is<bool>() && value.as<bool>(); }

Rows one_row(Row row) {
  Rows rows;
  rows.push_back(std::move(row));
  return rows;
}

// ---- leaves ---------------------------------------------------------------------------------

// The test of a Filter run inside the operator below it, so that only the rows it keeps are
// held. Alone, a Filter runs once its input has made every row: an error of the input comes
// before any error of the test. After the test's first error, the rows are still made (and
// dropped) to find an error of the input, and the test's error counts only without one.
class FusedFilter {
 public:
  // `errors_held`: a row on which the test fails stays, for a test further up to fail it.
  FusedFilter(const Expr* predicate, sqlite::Connection& conn, bool errors_held = false)
      : predicate_(predicate),
        conn_(conn),
        params_(current_params_slot()),
        errors_held_(errors_held) {}

  // Whether the row stays; no row stays after an error.
  bool keeps(const RowLookup& row) {
    if (error_) return false;
    if (predicate_ == nullptr) return true;
    Result<bool> keep = eval_predicate(*predicate_, row, conn_, params_);
    if (keep) return *keep;
    if (errors_held_) return true;
    error_.emplace(std::move(keep).error());
    return false;
  }
  bool failed() const { return error_.has_value(); }
  // The test's error, met without running it: the error its first row would have given.
  void fail(Error error) {
    if (!error_) error_.emplace(std::move(error));
  }
  // The test's error once the input has ended without one of its own.
  Result<void> finish() {
    if (error_) return tl::make_unexpected(std::move(*error_));
    return {};
  }

 private:
  const Expr* predicate_;
  sqlite::Connection& conn_;
  const Params* params_;
  bool errors_held_;
  std::optional<Error> error_;
};

// The columns that `bind_node` writes for a node, read from the node itself: a scan tests a
// node through them and builds its row only when the node stays. Borrows the node.
class NodeColumns final : public RowLookup {
 public:
  NodeColumns(const Node& node, std::string_view name)
      : node_(node), name_(name), id_(static_cast<std::int64_t>(node.id.value)) {}

  const Value* get(std::string_view column) const override {
    if (!column.starts_with(name_)) return nullptr;
    if (column.size() == name_.size()) return &id_;
    if (column[name_.size()] != '.') return nullptr;
    const std::string_view rest = column.substr(name_.size() + 1);
    // These are written after the properties and replace a stored property of the name.
    if (rest == "__id") return &id_;
    if (rest == "__label") return &label();
    if (rest == "__labels") return &labels();
    if (const Value* value = node_.properties.get(rest)) return value;
    // The node is read whole: a property it lacks is Null, not one to read from storage (save
    // `labels`, which reads its labels then).
    return rest.starts_with("__") || rest == "labels" ? nullptr : &null_;
  }

  void for_each(ColumnCallback callback) const override {
    callback(name_, id_);
    ColumnName column(name_);
    bool label_seen = false;
    bool labels_seen = false;
    bool id_seen = false;
    // A column keeps the place its first write gave it and the value of its last.
    for (const auto& [key, value] : node_.properties) {
      if (key == "__label") {
        label_seen = true;
        callback(column.with(".", key), label());
      } else if (key == "__labels") {
        labels_seen = true;
        callback(column.with(".", key), labels());
      } else if (key == "__id") {
        id_seen = true;
        callback(column.with(".", key), id_);
      } else {
        callback(column.with(".", key), value);
      }
    }
    if (!label_seen) callback(column.with(".__label"), label());
    if (!labels_seen) callback(column.with(".__labels"), labels());
    if (!id_seen) callback(column.with(".__id"), id_);
  }

 private:
  const Value& label() const {
    if (!label_) label_.emplace(join_labels(node_.labels));
    return *label_;
  }
  const Value& labels() const {
    if (!labels_) {
      ValueList list;
      list.reserve(node_.labels.size());
      for (const std::string& label : node_.labels) list.emplace_back(label);
      labels_.emplace(std::move(list));
    }
    return *labels_;
  }

  const Node& node_;
  std::string_view name_;
  Value id_;
  Value null_;
  mutable std::optional<Value> label_;
  mutable std::optional<Value> labels_;
};

// Passes each node of the scan that `test` keeps, tested through its columns, to `take` as its
// row, in ascending id order, a part at a time: the nodes dropped never become rows, and are
// never all held at once.
template <class Test, class Take>
Result<void> stream_scan(sqlite::Connection& conn, const ScanOp& op, Test test, Take take) {
  NodeScanPart part;
  do {
    TRY_ASSIGN(part, scan_nodes_from(conn, op.label, part.next, kNodeScanPart));
    for (Node& node : part.nodes) {
      if (!test(static_cast<const RowLookup&>(NodeColumns(node, op.variable)))) continue;
      TRY(take(new_row_with_node(std::move(node), op.variable)));
    }
  } while (!part.done);
  return {};
}

// Whether `op` is a scan whose variable the outer row leaves free: one that reads its label.
const ScanOp* free_scan(const PlanOp& op, const RowLookup& outer) {
  const auto* scan = op.as<ScanOp>();
  if (scan == nullptr) return nullptr;
  const Result<Binding> bound = binding_of(outer, scan->variable);
  // A binding that fails fails where the scan runs.
  return bound && bound->kind == Binding::Kind::Unbound ? scan : nullptr;
}

Result<Rows> correlated_scan(sqlite::Connection& conn, const ScanOp& op, const RowLookup& outer) {
  TRY_ASSIGN(const Binding bound, binding_of(outer, op.variable));
  if (bound.kind == Binding::Kind::NoNode) return Rows();
  if (bound.kind == Binding::Kind::Unbound) {
    return execute_scan(conn, op.label, op.variable);
  }
  // One read instead of a scan.
  TRY_ASSIGN(std::optional<Node> node, bound_node(conn, bound.id));
  if (!node || !carries_label(*node, op.label)) return Rows();
  return one_row(new_row_with_node(std::move(*node), op.variable));
}

Result<Rows> correlated_id_lookup(sqlite::Connection& conn, const IdLookupOp& op,
                                  const RowLookup& outer) {
  TRY_ASSIGN(const Binding bound, binding_of(outer, op.variable));
  if (bound.kind == Binding::Kind::NoNode) return Rows();
  if (bound.kind == Binding::Kind::Unbound) {
    return execute_id_lookup(conn, op, outer);
  }
  // The scan the lookup stands for would give the bound node when it carries the label.
  Result<Value> id = eval_expr(op.id_expr, outer, conn, current_params_slot());
  if (!id) {
    TRY_ASSIGN(std::optional<Node> node, bound_node(conn, bound.id));
    if (!node || !carries_label(*node, op.label) || !carries_labels(*node, op.other_labels)) {
      return Rows();
    }
    // Tested past rows, the failure is met by the Filter above, where the node's rows reach it.
    if (op.tested_past_rows) return one_row(new_row_with_node(std::move(*node), op.variable));
    return tl::make_unexpected(std::move(id).error());
  }
  // As `=` and `IN` answer: 1.0 names node 1 too.
  const Value bound_id(static_cast<std::int64_t>(bound.id.value));
  bool named = false;
  if (!op.in_list) {
    named = is_true(cypher_eq(*id, bound_id));
  } else if (const auto* elements = id->get_if<ValueList>()) {
    named = std::any_of(elements->begin(), elements->end(), [&](const Value& element) {
      return is_true(cypher_eq(element, bound_id));
    });
  } else {
    // Neither a list nor Null: the `IN` test above decides.
    named = !id->is_null();
  }
  if (!named) return Rows();
  TRY_ASSIGN(std::optional<Node> node, bound_node(conn, bound.id));
  if (!node || !carries_label(*node, op.label) || !carries_labels(*node, op.other_labels)) {
    return Rows();
  }
  return one_row(new_row_with_node(std::move(*node), op.variable));
}

Result<Rows> correlated_index_lookup(sqlite::Connection& conn, const IndexLookupOp& op,
                                     const RowLookup& outer) {
  TRY_ASSIGN(const Binding bound, binding_of(outer, op.variable));
  // A variable bound to no node matches nothing, whether or not an index serves the pattern.
  if (bound.kind == Binding::Kind::NoNode) return Rows();
  if (bound.kind == Binding::Kind::Unbound) return execute_index_lookup(conn, op, outer);
  TRY_ASSIGN(std::optional<Node> node, bound_node(conn, bound.id));
  // The other labels first, as the scan the lookup stands for tests them before any key.
  if (!node || !carries_label(*node, op.label) || !carries_labels(*node, op.other_labels)) {
    return Rows();
  }
  Row row = new_row_with_node(std::move(*node), op.variable);
  // The keys test the node as the equality filter they stand for would: 1 finds 1.0.
  ColumnName column(op.variable);
  for (const auto& [property, key] : op.keys) {
    TRY_ASSIGN(const Value value, resolve_key_value(key, conn));
    const Value* stored = row.get(column.with(".", property));
    if (stored == nullptr || !is_true(cypher_eq(*stored, value))) return Rows();
  }
  if (op.residual) {
    TRY_ASSIGN(const bool keep,
               eval_predicate(*op.residual, OverlayRow(row, outer), conn, current_params_slot()));
    if (!keep) return Rows();
  }
  return one_row(std::move(row));
}

Result<Rows> correlated_fulltext_lookup(sqlite::Connection& conn, const FullTextLookupOp& op,
                                        const RowLookup& outer) {
  TRY_ASSIGN(const Binding bound, binding_of(outer, op.variable));
  if (bound.kind == Binding::Kind::NoNode) return Rows();
  TRY_ASSIGN(Rows rows, execute_fulltext_lookup(conn, op, outer));
  if (bound.kind == Binding::Kind::Unbound) return rows;
  // The search answers for the bound node alone.
  std::erase_if(rows, [&](const Row& row) { return node_id_of(row.get(op.variable)) != bound.id; });
  return rows;
}

// ---- joins ----------------------------------------------------------------------------------

enum class Wins : std::uint8_t { Left, Right };

struct JoinSpec {
  Wins wins = Wins::Left;
  bool check_rel_uniqueness = false;
  // OPTIONAL MATCH: its predicate, and the variables a left row without a match binds to Null.
  const LeftOuterJoinOp* optional = nullptr;
  // The predicate of a Filter right above the join: only the rows it keeps are built.
  const Expr* filter = nullptr;
  // The right side with the join's test moved into it, as planned: OPTIONAL MATCH's predicate, or
  // the Filter above a join without an optional side.
  const TestedRight* tested = nullptr;
  // A row on which the Filter fails is kept: a test further up raises the failure on the rows it
  // completes (`CorrelatedJoinOp::test_errors_held`).
  bool filter_errors_held = false;
  // The right side reads no name of the left rows (`CorrelatedJoinOp::crosses`).
  bool crosses = false;
};

// The right row's columns moved into a copy of the left row.
void merge_into(Row& joined, Row&& right, Wins wins) {
  joined.reserve(joined.size() + right.size());
  for (const auto& [name, value] : right.columns()) {
    if (wins == Wins::Left && joined.get(name) != nullptr) continue;
    // The right row is ours to empty; it only offers const iteration.
    joined.insert(name, std::move(const_cast<Value&>(value)));
  }
}

// A held right row's columns copied into a copy of the left row.
void merge_into(Row& joined, const HeldRows::View& right, Wins wins) {
  joined.reserve(joined.size() + right.size());
  right.for_each([&](std::string_view name, const Value& value) {
    if (wins == Wins::Left && joined.get(name) != nullptr) return;
    joined.insert(name, value);
  });
}

Row null_filled(Row row, const std::vector<std::string>& variables) {
  static constexpr std::string_view kSuffixes[] = {".__id", ".__labels", ".__src", ".__dst",
                                                   ".__type"};
  for (const std::string& variable : variables) {
    row.insert(variable, Value());
    ColumnName column(variable);
    for (std::string_view suffix : kSuffixes) row.insert(column.with(suffix), Value());
  }
  return row;
}

// `execute_correlated` inside a run for many outer rows, which reuses `reused` across them.
Result<Rows> run_correlated(sqlite::Connection& conn, const PlanOp& op, const RowLookup& outer,
                            ExecutionContext& ctx, Reused reused);

// Whether the rows of `op` for an outer row are made as they are pulled (`correlated_row_iter`):
// those of a cross product, a join, a single hop and a variable-length walk, and of the named
// paths, filters, projections and hops over one of them.
bool streams(const PlanOp& op);
// The rows `run_correlated` gives, as they are pulled where `streams` says so, else made at once.
// The same rows in the same order, and, pulled to the end, the same failure: each operator's own
// failure comes after its input's, as when the input runs whole first. The outer row outlives
// the iterator.
Result<RowIterPtr> correlated_row_iter(sqlite::Connection& conn, const PlanOp& op,
                                       const RowLookup& outer, ExecutionContext& ctx,
                                       Reused reused);

// Passes each row that `op` gives for the outer row and `test` keeps to `keep`. A scan the
// outer row leaves free streams its nodes, so that the rows `test` drops are never all held.
template <class Test, class Keep>
Result<void> for_each_row(sqlite::Connection& conn, const PlanOp& op, const RowLookup& outer,
                          ExecutionContext& ctx, Reused reused, Test test, Keep keep) {
  if (const ScanOp* scan = free_scan(op, outer)) {
    if (stack_low()) return tl::make_unexpected(plan_too_deep_error());
    note_scan(reused);
    return stream_scan(conn, *scan, test, keep);
  }
  TRY_ASSIGN(Rows rows, run_correlated(conn, op, outer, ctx, reused));
  for (Row& row : rows) {
    if (test(static_cast<const RowLookup&>(row))) TRY(keep(std::move(row)));
  }
  return {};
}

// Whether `row` holds the variable or a column named after it (`variable.` and more): then the
// columns a lookup binds would not all be new to it.
bool holds_columns_of(const Row& row, std::string_view variable) {
  return std::any_of(row.columns().begin(), row.columns().end(), [variable](const auto& column) {
    return names_column_of(column.first, variable);
  });
}

// Whether left rows may be joined to the id lookup `op` by `join_id_lookup`: two or more, none
// holding the variable or a column named after it (then each row's run of the lookup is
// `execute_id_lookup` alone, and its columns join the row as they are bound). The join must be
// one that tests nothing of the joined rows (`JoinRun::batched_lookup`).
bool batches(const Rows& left, const IdLookupOp& op) {
  if (left.size() < 2 || op.in_list) return false;
  return std::none_of(left.begin(), left.end(),
                      [&op](const Row& l) { return holds_columns_of(l, op.variable); });
}

// The rows `join_rows` makes of `left` and the id lookup `op`, appended to `out`, with the nodes
// of a chunk of rows read together in key order instead of one probe per row. A chunk's ids are
// evaluated first; a failure there ends the chunk's reads at its row, and the rows before it are
// joined first, so that the failure reported is the one a row-by-row run meets first. Where the
// lookup is tested past rows, a row whose id fails joins the nodes of the scan the lookup stands
// for: the join stops before it, and returns the number of left rows it joined, for the rest to
// be joined a row at a time; else all of them.
Result<std::size_t> join_id_lookup(sqlite::Connection& conn, Rows& left, const IdLookupOp& op,
                                   Rows& out) {
  const Params* params = current_params_slot();
  out.reserve(out.size() + left.size());
  std::vector<std::optional<NodeId>> named;
  std::vector<NodeId> ids;
  std::vector<std::optional<Node>> nodes;
  std::vector<std::size_t> uses;
  std::vector<std::pair<std::size_t, Error>> unreadable;
  // Of each node, what the row binds of it, and its labels to test; a record is read through all
  // the same.
  const NodeParts parts{op.reads.labels || !op.label.empty() || !op.other_labels.empty(),
                        op.reads.properties};
  const NodeParts* taken = op.reads.whole ? nullptr : &parts;
  // Whether the scan the lookup stands for gives a node, asked at the first failure.
  std::optional<bool> scanned;
  for (std::size_t start = 0; start < left.size(); start += kJoinRun) {
    const std::size_t end = std::min(left.size(), start + kJoinRun);
    named.clear();
    std::optional<Error> failed;
    bool scans = false;
    for (std::size_t i = start; i < end; ++i) {
      Result<Value> id = eval_expr(op.id_expr, left[i], conn, params);
      if (!id && op.tested_past_rows) {
        scans = true;
        break;
      }
      if (!id) {
        if (!scanned) scanned = TRY(scan_gives_node(conn, op.label, op.other_labels));
        if (*scanned) {
          failed = std::move(id).error();
          break;
        }
        named.emplace_back();  // the row finds no node
        continue;
      }
      named.push_back(looked_up_node_id(*id));
    }
    ids.clear();
    for (const std::optional<NodeId>& id : named) {
      if (id) ids.push_back(*id);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    nodes.assign(ids.size(), std::nullopt);
    TRY(get_nodes(
        conn, ids,
        [&](std::size_t k, Node&& node) -> Result<void> {
          nodes[k] = std::move(node);
          return {};
        },
        unreadable, taken));
    // How many rows of the chunk each node joins: the last takes it, the others a copy.
    uses.assign(ids.size(), 0);
    auto index_of = [&](NodeId id) {
      return static_cast<std::size_t>(std::lower_bound(ids.begin(), ids.end(), id) - ids.begin());
    };
    for (const std::optional<NodeId>& id : named) {
      if (id) ++uses[index_of(*id)];
    }
    for (std::size_t j = 0; j < named.size(); ++j) {
      if (!named[j]) continue;
      const std::size_t k = index_of(*named[j]);
      for (const auto& [at, error] : unreadable) {
        if (at == k) return tl::make_unexpected(error);
      }
      if (!nodes[k] || !carries_label(*nodes[k], op.label) ||
          !carries_labels(*nodes[k], op.other_labels))
        continue;  // the row has no match
      Node node = --uses[k] == 0 ? std::move(*nodes[k]) : Node(*nodes[k]);
      // Every column bound is new to the row: bound in place, in the order the right row would
      // give them.
      Row& joined = left[start + j];
      bind_node_reads(joined, std::move(node), op.variable, op.reads);
      out.push_back(std::move(joined));
    }
    if (failed) return tl::make_unexpected(std::move(*failed));
    if (scans) return start + named.size();
  }
  return left.size();
}

// Whether the rows of `right`, the right side of a join that crosses, are the same for every left
// row: no test of a walk's relationships was moved into one of its walks, where it may read the
// left row.
bool holds_alone(const PlanOp& right) {
  bool alone = true;
  walk_plan_top_down(right, [&alone](const PlanOp& op) {
    if (const auto* expand = op.as<ExpandOp>()) {
      alone = alone && expand->walk_tests.empty() && !expand->row_tests;
    }
  });
  return alone;
}

// One run of a join: its right side run for each left row in turn, with that row (in front of
// `outer` inside a sub-plan) as its outer row, each right row that stays joined to its left row.
// Which rows stay is decided on a view of the joined row as each right row comes, so only the
// rows kept are held and built, and the last of them takes the left row itself. The run keeps
// what its left rows share: the Filter above it, and the probes of the label scans of its right
// side (`reused`: the enclosing run's where not null, else its own). A
// right side whose rows the join's test decides may run with the test's conjuncts moved into it
// (`TestedRight`), for the left rows it decides as the test for.
class JoinRun {
 public:
  JoinRun(sqlite::Connection& conn, const PlanOp& right, const RowLookup* outer, JoinSpec spec,
          ExecutionContext& ctx, Reused reused)
      : conn_(conn),
        right_(right),
        outer_(outer),
        spec_(spec),
        ctx_(ctx),
        filter_(spec.filter, conn, spec.filter_errors_held),
        reused_{reused.probes != nullptr ? reused.probes : &own_probes_,
                spec.crosses ? &scanned_ : reused.scanned},
        tested_scan_(right.as<ScanOp>()),
        alone_(spec.crosses && holds_alone(right)),
        tests_own_(tests_own(right)),
        scanned_above_(spec.crosses ? reused.scanned : nullptr),
        streams_(streams(right)) {
    // The test of the right side's rows that the join makes, which a probe of its scan or the
    // conjuncts moved into it may make first: OPTIONAL MATCH's predicate, or the Filter above a
    // join without an optional side. A node that OPTIONAL MATCH's predicate does not test (it has
    // none) could keep its left row from being null-filled: every node must be seen.
    if (spec.optional != nullptr) {
      if (spec.optional->predicate) scan_test_ = &*spec.optional->predicate;
    } else {
      scan_test_ = spec.filter;
    }
  }

  // The id lookup the run's left rows may be joined to in chunks (`join_id_lookup`), or null.
  const IdLookupOp* batched_lookup() const {
    const auto* lookup = right_.as<IdLookupOp>();
    if (lookup == nullptr || outer_ != nullptr || spec_.wins != Wins::Left ||
        spec_.check_rel_uniqueness || spec_.optional != nullptr || spec_.filter != nullptr) {
      return nullptr;
    }
    return lookup;
  }

  // Appends to `out` the first of the rows that `l` joins into, in the order of its right rows;
  // while `joining`, `resume` appends the next. A left row of OPTIONAL MATCH that keeps none gives
  // its null-filled row. A right side that streams is pulled only up to the first row kept.
  Result<void> join(Row l, Rows& out) {
    left_parts_.reset();
    // A left row that the test's conjuncts of the left row alone rule out, where no right row
    // could fail the test, keeps no right row: the right side does not run for it.
    if (outer_ != nullptr ? ruled_out(OverlayRow(l, *outer_)) : ruled_out(l)) return {};
    // Whether the right side is read and held on this left row (`holds_past_label`), and whether
    // this row then tests every held row: its run would read the label whole (`scans_whole`).
    bool holds = false;
    bool every = false;
    if (outer_ != nullptr) {
      TRY_ASSIGN(holds, holds_past_label(OverlayRow(l, *outer_)));
    } else {
      TRY_ASSIGN(holds, holds_past_label(l));
    }
    // A right side that streams runs as planned unless its run would read its label whole.
    if (streams_ && !held_ && !holds) {
      if (outer_ != nullptr) {
        TRY_ASSIGN(holds, scans_whole(OverlayRow(l, *outer_), false));
      } else {
        TRY_ASSIGN(holds, scans_whole(l, false));
      }
      every = holds;
      if (!holds) {
        TRY(begin(std::move(l)));
        return resume(out);
      }
    }
    // A side read to be held is held as this row pulls it, the row testing each of its rows as
    // the cross product would: a consumer that stops early reads no more of it than it used.
    if (!held_ && holds) {
      if (every && scanned_above_ != nullptr) *scanned_above_ = true;
      TRY(begin_holding(std::move(l), every));
      return resume(out);
    }
    kept_.clear();
    kept_held_.clear();
    bool matched = false;
    FusedFilter optional = optional_test();
    auto test = [&](const RowLookup& r) { return stays(l, r, optional, matched); };
    auto keep = [&](Row&& r) -> Result<void> {
      kept_.push_back(std::move(r));
      return {};
    };
    auto take = [&](Row&& r) -> Result<void> {
      if (test(static_cast<const RowLookup&>(r))) kept_.push_back(std::move(r));
      return {};
    };
    auto right_rows = [&](const RowLookup& lookup) -> Result<void> {
      // The held rows that stay are kept by their index, each made into a row as it is joined.
      const auto consider_held = [&](std::size_t i) {
        if (test(held_view_->show(i))) kept_held_.push_back(i);
      };
      const auto from_held = [&]() {
        if (!every && held_->candidates(lookup, conn_, current_params_slot(), candidates_)) {
          for (const std::size_t i : candidates_) {
            if (stopped()) break;
            consider_held(i);
          }
        } else {
          for (std::size_t i = 0; i < held_->rows().size(); ++i) {
            if (stopped()) break;
            consider_held(i);
          }
        }
      };
      if (!held_ && !holds) {
        bool declined = false;
        TRY_ASSIGN(const bool probed, probe(l, lookup, take, declined));
        if (probed) return {};
        // Where the run would read the label whole, the side is read once and held instead
        // (below), and this left row tests every row as it is read, as the run's scan would.
        TRY_ASSIGN(holds, scans_whole(lookup, declined));
        every = holds;
        if (holds) return {};
      }
      if (held_) {
        // A key that fails fails the join as its probe's run meets it (`ProbedScan::run`), over
        // a right side that holds a row: the test of the first held row meets it.
        if (ProbedScan* side = side_probe(lookup)) {
          if (std::optional<Error> failure = side->key_failure(conn_, lookup)) {
            if (held_->rows().size() == 0) return {};
            if (spec_.optional != nullptr) return tl::make_unexpected(std::move(*failure));
            if (!spec_.filter_errors_held) {
              filter_.fail(std::move(*failure));
              return {};
            }
            every = true;
          }
        }
        from_held();
        return {};
      }
      scanned_ = false;
      TRY(for_each_row(conn_, right_for(lookup), lookup, ctx_, reused_, test, keep));
      return hold_if_scanned(lookup);
    };
    if (outer_ != nullptr) {
      TRY(right_rows(OverlayRow(l, *outer_)));
    } else {
      TRY(right_rows(l));
    }
    if (!held_ && holds) {
      if (scanned_above_ != nullptr) *scanned_above_ = true;
      TRY(begin_holding(std::move(l), true));
      return resume(out);
    }
    TRY(optional.finish());
    if (!matched && spec_.optional != nullptr) {
      add_null_filled(std::move(l), out);
      return {};
    }
    // The joined rows are made one at a time, by `resume`: a left row holding a large value
    // (a list bound by WITH) is copied into a joined row only as that row is pulled.
    if (kept() == 0) return {};
    left_ = std::move(l);
    next_kept_ = 0;
    return resume(out);
  }

  // Whether the left row last joined has right rows still to pull, or kept rows still to join.
  bool joining() const { return right_rows_ != nullptr || next_kept_ < kept(); }

  // Appends the next row that the left row being joined makes: the next kept right row joined
  // to it (the last takes the left row itself); from a right side that streams, the next right
  // row that stays joined to it, else at the end of its right rows its null-filled row, if any.
  // A failure ends the left row.
  Result<void> resume(Rows& out) {
    if (next_kept_ < kept()) {
      const bool last = next_kept_ + 1 == kept();
      Row joined = last ? std::move(left_) : clone_row(left_);
      if (kept_held_.empty()) {
        merge_into(joined, std::move(kept_[next_kept_++]), spec_.wins);
      } else {
        merge_into(joined, held_view_->show(kept_held_[next_kept_++]), spec_.wins);
      }
      out.push_back(std::move(joined));
      if (last) {
        kept_.clear();
        kept_held_.clear();
        next_kept_ = 0;
      }
      return {};
    }
    while (true) {
      if (stopped()) {
        right_rows_.reset();
        lookup_.reset();
        holding_.reset();
        return {};
      }
      Result<std::optional<Row>> r = right_rows_->next();
      if (!r || !*r) {
        // The right rows borrow the left row.
        right_rows_.reset();
        lookup_.reset();
        if (!r) {
          holding_.reset();
          return tl::make_unexpected(std::move(r).error());
        }
        if (holding_) {
          held_.emplace(std::move(*holding_), std::move(holding_key_));
          held_view_.emplace(held_->rows());
          holding_.reset();
        }
        TRY(optional_->finish());
        if (outer_ != nullptr) {
          TRY(hold_if_scanned(OverlayRow(left_, *outer_)));
        } else {
          TRY(hold_if_scanned(left_));
        }
        if (!matched_ && spec_.optional != nullptr) add_null_filled(std::move(left_), out);
        return {};
      }
      if (holding_) {
        holding_->push_back(**r);
        if (holding_key_ && !HeldRight::chooses(*holding_key_, holding_choice_, **r)) continue;
      }
      if (!stays(left_, **r, *optional_, matched_)) continue;
      Row joined = clone_row(left_);
      merge_into(joined, std::move(**r), spec_.wins);
      out.push_back(std::move(joined));
      return {};
    }
  }

  // The Filter's first failure, once every left row is joined and none of the join's own.
  Result<void> finish() { return filter_.finish(); }

  // Makes the run stop at the Filter's first failure, as a Filter streamed over the cross product
  // raises it at its row: no further right row is read, and no further left row joined, once the
  // rows kept before it are joined (`stopped`). For a join at a statement's top whose rows are
  // pulled (`JoinRowIter`), that crosses and holds no failure for a test further up.
  void stop_at_failure() {
    stops_ = outer_ == nullptr && spec_.crosses && spec_.optional == nullptr &&
             !spec_.filter_errors_held;
  }
  // Whether the run has stopped at the Filter's failure, which `finish` returns.
  bool stopped() const { return stops_ && filter_.failed(); }

  sqlite::Connection& connection() const { return conn_; }

 private:
  // The optional side's predicate, which tests the right rows of one left row; its failure
  // counts once they are all made.
  FusedFilter optional_test() const {
    return FusedFilter(spec_.optional != nullptr && spec_.optional->predicate
                           ? &*spec_.optional->predicate
                           : nullptr,
                       conn_);
  }

  // Whether right row `r` stays joined to left row `l`, read as the joined row: `matched` once
  // the optional side's predicate holds for one.
  bool stays(const Row& l, const RowLookup& r, FusedFilter& optional, bool& matched) {
    // The parts a join that crosses joins share no name.
    const OverlayRow joined =
        spec_.wins == Wins::Left ? OverlayRow(l, r, spec_.crosses) : OverlayRow(r, l);
    if (spec_.check_rel_uniqueness && has_duplicate_edge(joined)) return false;
    if (!keeps(optional, joined)) return false;
    matched = true;
    return keeps(filter_, joined);
  }

  void add_null_filled(Row l, Rows& out) {
    Row row = null_filled(std::move(l), spec_.optional->optional_variables);
    if (keeps(filter_, row)) out.push_back(std::move(row));
  }

  // A join whose right side reads no name of the left rows: where its run for left row `lookup`
  // read a label whole (no probe answered the key), the right side's rows are read once here and
  // held, and the next left rows that no probe answers test them, as the cross product would, in
  // place of reading the label again for each.
  Result<void> hold_if_scanned(const RowLookup& lookup) {
    if (!alone_ || !scanned_ || held_ || stopped()) return {};
    // A run that holds this join reads the label whole once more on each of its own rows.
    if (scanned_above_ != nullptr) *scanned_above_ = true;
    return hold(lookup);
  }

  // Whether the right side's run for left row `lookup` reads the label it starts from whole and
  // is then held (`hold_if_scanned`): a join that crosses whose right side holds for every left
  // row, and starts from a label scan as it runs for this row (with the join's test moved into
  // it or not).
  // Either side runs as planned from a scan that no probe answers, or the join's probe of that
  // scan declined this row's key (a value it does not group): the probe of the side's scan under
  // the test moved into it declines the same key.
  Result<bool> scans_whole(const RowLookup& lookup, bool probe_declined) {
    if (!alone_ || held_) return false;
    const ScanOp* scan = HeldRight::start_scan(right_);
    if (scan == nullptr) return false;
    // A test of the side's own would drop rows before the join's test meets them, where the
    // run with the join's test moved in meets it on every node.
    if (tests_own_) return false;
    const PlanOp& run = right_for(lookup);
    if (probe_declined) return HeldRight::start_scan(run) != nullptr;
    if (&run == &right_ && !scan->probe) return true;
    // The side's scan probed under its own test, which declines this row's key.
    const FilterOp* filter = filter_over_start(run);
    if (filter == nullptr || !filter->input->as<ScanOp>()->probe) return false;
    ProbedScan* probe = reused_.probes->find(*filter->input->as<ScanOp>(), filter->predicate,
                                             ProbedScan::Test::Own);
    if (probe == nullptr) return false;
    return probe->declines(conn_, lookup);
  }

  // Whether `right` tests rows of its own: it holds a Filter.
  static bool tests_own(const PlanOp& right) {
    bool tests = false;
    walk_plan_top_down(right, [&tests](const PlanOp& op) { tests = tests || op.is<FilterOp>(); });
    return tests;
  }

  // The Filter right over the scan `pattern` starts from, or null.
  static const FilterOp* filter_over_start(const PlanOp& pattern) {
    const FilterOp* over = nullptr;
    return pattern_start(pattern, &over).is<ScanOp>() ? over : nullptr;
  }

  // Whether a join that crosses holds its right side from left row `lookup` on: the right side
  // is read once more (`hold`), and the left rows from here test only the held rows their key
  // may find. So once its probes have read more nodes than the label the side scans first holds:
  // the join then costs at most about twice the cheaper of the cross product and the probes run
  // to the end, and no right row is read or expanded again for each left row that finds it. Where
  // each run reads a sixteenth of the label or more (a key many nodes share), a few more runs cost
  // what holding does, and the side is held once they have read a quarter of it.
  // A right side that is a label scan, alone or under tests of its own, is held in place of its
  // probe's first read of the label into a table: that read costs what holding it does, and the
  // held rows are grouped as the table would group them.
  Result<bool> holds_past_label(const RowLookup& lookup) {
    if (!alone_ || held_ || reused_.probes != &own_probes_) {
      return false;
    }
    TRY_ASSIGN(const bool reads_table, probe_reads_table(lookup));
    if (reads_table) return true;
    const std::uint64_t work = own_probes_.work();
    if (work == 0) return false;
    TRY_ASSIGN(const std::uint64_t label_nodes, right_label_nodes());
    return work > label_nodes ||
           (work > label_nodes / 4 && work * 16 >= own_probes_.runs() * label_nodes);
  }

  // The probe of the right side's scan under the join's test for left row `lookup`: the join's
  // probe of a right side that is the scan, or that of the scan under the join's test moved into
  // the side; null where neither serves.
  ProbedScan* side_probe(const RowLookup& lookup) {
    if (scan_test_ == nullptr) return nullptr;
    if (tested_scan_ != nullptr && free_scan(right_, lookup) != nullptr) {
      if (ProbedScan* probe =
              reused_.probes->find(*tested_scan_, *scan_test_, ProbedScan::Test::Caller)) {
        return probe;
      }
    }
    const PlanOp& run = right_for(lookup);
    const FilterOp* filter = &run != &right_ ? filter_over_start(run) : nullptr;
    if (filter == nullptr || !filter->input->as<ScanOp>()->probe) return nullptr;
    return reused_.probes->find(*filter->input->as<ScanOp>(), filter->predicate,
                                ProbedScan::Test::Own);
  }

  // Whether the probe of a right side that is a label scan, alone or under tests of its own,
  // reads the label into its table for left row `lookup` (`ProbedScan::reads_table`), with no
  // more nodes than a table holds. Holding such a side reads the label once, as the table would.
  Result<bool> probe_reads_table(const RowLookup& lookup) {
    const PlanOp* below = &right_;
    while (const auto* filter = below->as<FilterOp>()) below = &*filter->input;
    if (free_scan(*below, lookup) == nullptr) return false;
    ProbedScan* probe = side_probe(lookup);
    if (probe == nullptr) return false;
    TRY_ASSIGN(const bool reads_table, probe->reads_table(conn_, lookup));
    if (!reads_table) return false;
    TRY_ASSIGN(const std::uint64_t label_nodes, right_label_nodes());
    return label_nodes <= EqualValueTable::kMaxNodes;
  }

  // The nodes of the label the right side scans first (every node's id bound for no label), read
  // once; the most there can be where it starts otherwise.
  Result<std::uint64_t> right_label_nodes() {
    if (!label_nodes_) {
      const ScanOp* scan = HeldRight::start_scan(right_);
      if (scan == nullptr) {
        label_nodes_ = UINT64_MAX;
      } else {
        TRY_ASSIGN(const LabelShare share, get_label_share(conn_, scan->label));
        label_nodes_ = scan->label.empty() ? share.next_node_id : share.count;
      }
    }
    return *label_nodes_;
  }

  // The right side's rows for left row `lookup`, read and held: at a statement's top by the row
  // executor, as a cross product reads its right side (each node as narrowly as the operators
  // above read it), inside a sub-plan for the outer row. They hold for every left row: the side
  // reads no name of them.
  Result<void> hold(const RowLookup& lookup) {
    RowIterPtr side;
    if (outer_ != nullptr) {
      TRY_ASSIGN(side, correlated_row_iter(conn_, right_, lookup, ctx_, reused_));
    } else {
      TRY_ASSIGN(side, build_row_iter(conn_, right_, ctx_));
    }
    HeldRows rows;
    while (true) {
      TRY_ASSIGN(std::optional<Row> row, side->next());
      if (!row) break;
      rows.push_back(*row);
    }
    std::optional<HeldRight::Key> key;
    if (scan_test_ != nullptr) key = HeldRight::key_of(*scan_test_, right_, lookup);
    held_.emplace(std::move(rows), std::move(key));
    held_view_.emplace(held_->rows());
    return {};
  }

  // Makes `l` the left row being joined, its right rows still to come; the row as its right side
  // reads it (the outer row's columns behind its own).
  const RowLookup* start(Row l) {
    scanned_ = false;
    left_ = std::move(l);
    matched_ = false;
    optional_.emplace(optional_test());
    if (outer_ != nullptr) return &lookup_.emplace(left_, *outer_);
    return &left_;
  }

  // Starts left row `l` on a right side that streams, run as planned and held as `resume` pulls
  // it: once it ends, the held rows are the side's, for the later left rows (`hold`). The row
  // tests every right row (`every`: as its run would), or those its key chooses, as it would the
  // held rows (`HeldRight::candidates`).
  Result<void> begin_holding(Row l, bool every) {
    const RowLookup* lookup = start(std::move(l));
    if (outer_ != nullptr) {
      TRY_ASSIGN(right_rows_, correlated_row_iter(conn_, right_, *lookup, ctx_, reused_));
    } else {
      TRY_ASSIGN(right_rows_, build_row_iter(conn_, right_, ctx_));
    }
    holding_key_.reset();
    if (scan_test_ != nullptr) holding_key_ = HeldRight::key_of(*scan_test_, right_, *lookup);
    holding_choice_ = every
                          ? HeldRight::Choice{}
                          : HeldRight::choose(holding_key_, *lookup, conn_, current_params_slot());
    holding_.emplace();
    return {};
  }

  // Starts left row `l` on a right side that streams: its right rows are pulled by `resume`.
  Result<void> begin(Row l) {
    const RowLookup* lookup = start(std::move(l));
    TRY_ASSIGN(right_rows_, correlated_row_iter(conn_, right_for(*lookup), *lookup, ctx_, reused_));
    return {};
  }

  // The right side to run for the left row read as `lookup`: with the join's test moved into it
  // where that decides as the test does.
  const PlanOp& right_for(const RowLookup& lookup) {
    const std::optional<LeftParts> parts = left_parts(lookup);
    if (!parts || *parts == LeftParts::Fail) return right_;
    return *spec_.tested->plan;
  }

  // What the left parts of the join's tested right side give on the left row being joined, read
  // as `lookup`, worked out once for it; none where the tested side does not run.
  std::optional<LeftParts> left_parts(const RowLookup& lookup) {
    if (left_parts_) return *left_parts_;
    const TestedRight* tested = spec_.tested;
    if (tested == nullptr || scan_test_ == nullptr ||
        (!ctx_.push_down_conjuncts && !tested->keys_only)) {
      return std::nullopt;
    }
    const Params* params = current_params_slot();
    if (!parameters_fit_) parameters_fit_ = parameters_fit(*tested, params);
    left_parts_ =
        *parameters_fit_ ? left_parts_of(*tested, lookup, conn_, params) : LeftParts::Fail;
    return *left_parts_;
  }

  // Whether the left row read as `lookup` keeps no right row by the test's conjuncts of the left
  // row alone, where no right row could fail the test (`TestedRight::left_rules_out`). A row of
  // OPTIONAL MATCH keeps its null-filled row.
  bool ruled_out(const RowLookup& lookup) {
    if (spec_.optional != nullptr || spec_.tested == nullptr || !spec_.tested->left_rules_out) {
      return false;
    }
    return left_parts(lookup) == LeftParts::RuleOut;
  }

  // A test of a row as the join reads it: the outer row's columns behind its own.
  bool keeps(FusedFilter& test, const RowLookup& row) {
    return outer_ != nullptr ? test.keeps(OverlayRow(row, *outer_)) : test.keeps(row);
  }

  // Whether the right side's rows for left row `l` (read as `lookup`) went to `take` from a probe
  // of its scan under the join's test, which `take` applies, instead of from a scan.
  // `declined`: the probe ran and left the row to the scan, its key of a kind it does not answer.
  template <class Take>
  Result<bool> probe(const Row& l, const RowLookup& lookup, Take take, bool& declined) {
    if (scan_test_ == nullptr || tested_scan_ == nullptr || !free_scan(right_, lookup)) {
      return false;
    }
    ProbedScan* probe = reused_.probes->find(*tested_scan_, *scan_test_, ProbedScan::Test::Caller);
    if (probe == nullptr) return false;
    // A node row binds no relationship: the joined row binds one twice if the left row does,
    // and is dropped before a test of the join sees it.
    if (spec_.check_rel_uniqueness && has_duplicate_edge(l)) return true;
    TRY_ASSIGN(ProbedScan::Outcome outcome, probe->run(conn_, lookup, take));
    if (outcome.value_failure) {
      // The Filter's failure waits for the join's own; OPTIONAL MATCH's is the join's. One held
      // for the test further up lets the scan run, its rows kept.
      if (spec_.optional != nullptr) return tl::make_unexpected(std::move(*outcome.value_failure));
      if (spec_.filter_errors_held) return false;
      filter_.fail(std::move(*outcome.value_failure));
    }
    declined = !outcome.answered;
    return outcome.answered;
  }

  sqlite::Connection& conn_;
  const PlanOp& right_;
  const RowLookup* outer_;
  JoinSpec spec_;
  ExecutionContext& ctx_;
  FusedFilter filter_;
  Probes own_probes_;
  Reused reused_;
  const ScanOp* tested_scan_;
  // Of a join that crosses: whether its right side's rows are the same for every left row
  // (`holds_alone`), and whether the side tests rows of its own.
  const bool alone_;
  const bool tests_own_;
  const Expr* scan_test_ = nullptr;
  // Whether the run's parameters are of the kinds the tested right side was planned for.
  std::optional<bool> parameters_fit_;
  // What the tested right side's left parts give on the left row being joined, once worked out.
  std::optional<LeftParts> left_parts_;
  // Whether the right side's last run read a label whole, and its rows once held
  // (`hold_if_scanned`).
  bool scanned_ = false;
  std::optional<HeldRight> held_;
  // The rows of a side being held as a left row pulls it (`begin_holding`), and their key.
  std::optional<HeldRows> holding_;
  std::optional<HeldRight::Key> holding_key_;
  HeldRight::Choice holding_choice_;
  std::optional<HeldRows::View> held_view_;  // of `held_`, for one held row at a time
  std::vector<std::size_t> candidates_;
  bool stops_ = false;
  // The nodes of the label the right side scans first, read at the first probe's run.
  std::optional<std::uint64_t> label_nodes_;
  // The flag of the run this join's run is a part of (`Reused::scanned`), for a join that crosses.
  bool* scanned_above_;
  // The right rows kept for the left row being joined (those of the held rows by their index),
  // and the next of them to join.
  std::size_t kept() const { return kept_.size() + kept_held_.size(); }
  Rows kept_;
  std::vector<std::size_t> kept_held_;
  std::size_t next_kept_ = 0;
  // The left row being joined, and for a right side that streams, what its right rows are made
  // of.
  bool streams_;
  Row left_;
  std::optional<OverlayRow> lookup_;
  std::optional<FusedFilter> optional_;
  bool matched_ = false;
  RowIterPtr right_rows_;
};

// The join of left rows already made, whole.
Result<Rows> join_rows(sqlite::Connection& conn, Rows left, const PlanOp& right,
                       const RowLookup* outer, const JoinSpec& spec, ExecutionContext& ctx,
                       Reused reused) {
  JoinRun run(conn, right, outer, spec, ctx, reused);
  Rows out;
  std::size_t joined = 0;
  if (const IdLookupOp* lookup = run.batched_lookup();
      lookup != nullptr && batches(left, *lookup)) {
    TRY_ASSIGN(joined, join_id_lookup(conn, left, *lookup, out));
    if (joined == left.size()) return out;
  }
  for (std::size_t i = joined; i < left.size(); ++i) {
    TRY(run.join(std::move(left[i]), out));
    while (run.joining()) TRY(run.resume(out));
  }
  TRY(run.finish());
  return out;
}

// A join made as its left input's rows are pulled: one left row's rows are held at a time (a
// chunk of them for a batched id lookup), or, from a right side that streams, one row. A failure
// of the right side comes after every failure of the left input, as when the left input runs
// whole first. Inside a sub-plan, `outer` is the outer row and `reused` the enclosing run's.
class JoinRowIter final : public InputFailsFirst {
 public:
  JoinRowIter(RowIterPtr left, sqlite::Connection& conn, const PlanOp& right,
              const RowLookup* outer, JoinSpec spec, ExecutionContext& ctx, Reused reused)
      : InputFailsFirst(std::move(left)),
        run_(conn, right, outer, spec, ctx, reused),
        lookup_(run_.batched_lookup()) {
    run_.stop_at_failure();
  }

 private:
  Result<std::optional<Row>> next_own() override {
    while (position_ == pending_.size()) {
      if (failed_) return tl::make_unexpected(std::move(*failed_));
      if (done_) return std::optional<Row>();
      pending_.clear();
      position_ = 0;
      if (run_.joining()) {
        TRY(run_.resume(pending_));
      } else if (run_.stopped()) {
        // Raised as the streamed Filter raises it, before any later row of the input.
        done_ = true;
        fails_at_row();
        TRY(run_.finish());
      } else if (lookup_ != nullptr) {
        TRY(join_chunk());
      } else {
        TRY(join_one());
      }
    }
    return std::optional<Row>(std::move(pending_[position_++]));
  }

  // The next left row joined into `pending_`; at the end of the left input, `done_`.
  Result<void> join_one() {
    TRY_ASSIGN(std::optional<Row> l, pull());
    if (!l) return finish();
    return run_.join(std::move(*l), pending_);
  }
  // The next chunk of left rows joined to the id lookup; at the end of the left input, `done_`.
  // The chunk's left rows are pulled, and their ids worked out, ahead of the rows they make: a
  // failure met there (the left input's first, as it fails first) waits in `failed_` until the
  // rows of the left rows before it are pulled, so that a reader that stops at one of those
  // (EXISTS, LIMIT) meets it no more than a run joining one left row at a time does.
  Result<void> join_chunk() {
    chunk_.clear();
    bool ended = false;
    std::optional<Error> left_failed;
    while (!ended && chunk_.size() < kJoinRun) {
      Result<std::optional<Row>> l = pull();
      if (!l) {
        left_failed = std::move(l).error();
        break;
      }
      ended = !*l;
      if (*l) chunk_.push_back(std::move(**l));
    }
    Result<void> joined = join_chunk_rows();
    if (left_failed) {
      failed_ = std::move(left_failed);
    } else if (!joined) {
      failed_ = std::move(joined).error();
    } else if (ended) {
      return finish();
    }
    return {};
  }
  // The chunk's left rows joined into `pending_`, up to the first failure.
  Result<void> join_chunk_rows() {
    std::size_t joined = 0;
    if (batches(chunk_, *lookup_)) {
      TRY_ASSIGN(joined, join_id_lookup(run_.connection(), chunk_, *lookup_, pending_));
    }
    for (std::size_t i = joined; i < chunk_.size(); ++i) {
      TRY(run_.join(std::move(chunk_[i]), pending_));
      while (run_.joining()) TRY(run_.resume(pending_));
    }
    return {};
  }
  Result<void> finish() {
    done_ = true;
    return run_.finish();
  }

  JoinRun run_;
  const IdLookupOp* lookup_;
  Rows pending_;
  std::size_t position_ = 0;
  Rows chunk_;
  // A failure met in the last chunk, returned once the rows before it are pulled.
  std::optional<Error> failed_;
  bool done_ = false;
};

// ---- operators with inputs ------------------------------------------------------------------

// The spec of the join `op` (a CorrelatedJoin or a LeftOuterJoin) under the Filter `filter`.
JoinSpec spec_of(const PlanOp& op, const Expr* filter) {
  const auto tested = [](const std::optional<TestedRight>& side) {
    return side ? &*side : nullptr;
  };
  if (const auto* outer_join = op.as<LeftOuterJoinOp>()) {
    return JoinSpec{Wins::Left, false, outer_join, filter, tested(outer_join->tested_right)};
  }
  const auto& join = *op.as<CorrelatedJoinOp>();
  // The Filter above the join is the test its right side was planned under.
  return JoinSpec{Wins::Left,
                  join.check_rel_uniqueness,
                  nullptr,
                  filter,
                  filter != nullptr ? tested(join.tested_right) : nullptr,
                  filter != nullptr && join.test_errors_held,
                  join.crosses};
}

const PlanOp& right_of(const PlanOp& op) {
  if (const auto* outer_join = op.as<LeftOuterJoinOp>()) return *outer_join->right;
  return *op.as<CorrelatedJoinOp>()->right;
}
const PlanOp& left_of(const PlanOp& op) {
  if (const auto* outer_join = op.as<LeftOuterJoinOp>()) return *outer_join->left;
  return *op.as<CorrelatedJoinOp>()->left;
}

// The rows of Filter `op` over `scan`, a scan the outer row leaves free, with the label read.
Result<Rows> scanned_filter(sqlite::Connection& conn, const FilterOp& op, const ScanOp& scan,
                            const RowLookup& outer, Reused reused) {
  note_scan(reused);
  Rows rows;
  FusedFilter filter(&op.predicate, conn);
  TRY(stream_scan(
      conn, scan, [&](const RowLookup& row) { return filter.keeps(OverlayRow(row, outer)); },
      [&](Row&& row) -> Result<void> {
        rows.push_back(std::move(row));
        return {};
      }));
  TRY(filter.finish());
  return rows;
}

Result<Rows> correlated_filter(sqlite::Connection& conn, const FilterOp& op, const RowLookup& outer,
                               ExecutionContext& ctx, Reused reused) {
  if (op.input->is<CorrelatedJoinOp>() || op.input->is<LeftOuterJoinOp>()) {
    TRY_ASSIGN(Rows left, run_correlated(conn, left_of(*op.input), outer, ctx, reused));
    return join_rows(conn, std::move(left), right_of(*op.input), &outer,
                     spec_of(*op.input, &op.predicate), ctx, reused);
  }
  if (const ScanOp* scan = free_scan(*op.input, outer)) {
    if (stack_low()) return tl::make_unexpected(plan_too_deep_error());
    Rows rows;
    if (ProbedScan* probe = reused.probes != nullptr
                                ? reused.probes->find(*scan, op.predicate, ProbedScan::Test::Own)
                                : nullptr) {
      TRY_ASSIGN(ProbedScan::Outcome outcome,
                 probe->run(conn, outer, [&](Row&& row) -> Result<void> {
                   rows.push_back(std::move(row));
                   return {};
                 }));
      if (outcome.value_failure) return tl::make_unexpected(std::move(*outcome.value_failure));
      if (outcome.answered) return rows;
    }
    return scanned_filter(conn, op, *scan, outer, reused);
  }
  TRY_ASSIGN(Rows rows, run_correlated(conn, *op.input, outer, ctx, reused));
  const Params* params = current_params_slot();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The predicate sees the outer columns behind the row's; the row passes without them.
    TRY_ASSIGN(const bool keep,
               eval_predicate(op.predicate, OverlayRow(rows[i], outer), conn, params));
    if (!keep) continue;
    if (kept != i) rows[kept] = std::move(rows[i]);
    ++kept;
  }
  rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end());
  return rows;
}

// The key of a relationship of a path: an edge whose seq is unknown counts as seq 0.
EdgeKey key_of(const Edge& edge) {
  return EdgeKey::of(edge.label, edge.src, edge.dst, edge.has_seq() ? edge.seq : 0);
}

// Whether the path bound in the column uses one stored relationship twice.
bool repeats_a_relationship(const Value* column) {
  if (column == nullptr || !column->is<PathValue>()) return false;
  const std::vector<Edge>& edges = column->as<PathValue>().edges;
  std::vector<EdgeKey> seen;
  seen.reserve(edges.size());
  for (const Edge& edge : edges) {
    EdgeKey key = key_of(edge);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) return true;
    seen.push_back(std::move(key));
  }
  return false;
}

// Binds the row's named path; false when the path uses one relationship twice, which drops the
// row. The nodes are read through `nodes`, kept across the operator's rows.
Result<bool> path_bound(sqlite::Connection& conn, const MaterializePathOp& op, Row& row,
                        FarNodeCache& nodes) {
  TRY(materialize_path(conn, op, row, &nodes));
  return !repeats_a_relationship(row.get(op.path_variable));
}

Result<Rows> correlated_materialize_path(sqlite::Connection& conn, const MaterializePathOp& op,
                                         const RowLookup& outer, ExecutionContext& ctx,
                                         Reused reused) {
  TRY_ASSIGN(Rows rows, run_correlated(conn, *op.input, outer, ctx, reused));
  FarNodeCache nodes;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    TRY_ASSIGN(const bool keep, path_bound(conn, op, rows[i], nodes));
    if (!keep) continue;
    if (kept != i) rows[kept] = std::move(rows[i]);
    ++kept;
  }
  rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end());
  return rows;
}

Result<Rows> correlated_union(sqlite::Connection& conn, const UnionOp& op, const RowLookup& outer,
                              ExecutionContext& ctx, Reused reused) {
  Rows rows;
  for (const PlanOp& branch : op.branches) {
    TRY_ASSIGN(Rows part, run_correlated(conn, branch, outer, ctx, reused));
    rows.insert(rows.end(), std::make_move_iterator(part.begin()),
                std::make_move_iterator(part.end()));
  }
  if (!op.all) dedup_rows(rows);
  return rows;
}

// The operators whose correlated form is the row executor's: no sub-plan holds a write or index
// operator, and the single rows have nothing to test.
template <class Op>
constexpr bool kRunsUncorrelated =
    std::is_same_v<Op, SingleRowOp> || std::is_same_v<Op, EmptyRowOp> ||
    std::is_same_v<Op, CreateNodeOp> || std::is_same_v<Op, CreateEdgeOp> ||
    std::is_same_v<Op, CreateSequenceOp> || std::is_same_v<Op, MatchCreateOp> ||
    std::is_same_v<Op, DeleteOp> || std::is_same_v<Op, SetPropertyOp> ||
    std::is_same_v<Op, SetLabelOp> || std::is_same_v<Op, SetPropertiesOp> ||
    std::is_same_v<Op, RemoveOp> || std::is_same_v<Op, MergeOp> ||
    std::is_same_v<Op, MatchMergeOp> || std::is_same_v<Op, CreateIndexOp> ||
    std::is_same_v<Op, DropIndexOp>;

struct CorrelatedDispatch {
  sqlite::Connection& conn;
  const PlanOp& plan;
  const RowLookup& outer;
  ExecutionContext& ctx;
  Reused reused;

  Result<Rows> input(const PlanOp& child) const {
    return run_correlated(conn, child, outer, ctx, reused);
  }

  Result<Rows> operator()(const ScanOp& op) const {
    if (free_scan(plan, outer) != nullptr) note_scan(reused);
    return correlated_scan(conn, op, outer);
  }
  Result<Rows> operator()(const IdLookupOp& op) const {
    return correlated_id_lookup(conn, op, outer);
  }
  Result<Rows> operator()(const IndexLookupOp& op) const {
    return correlated_index_lookup(conn, op, outer);
  }
  Result<Rows> operator()(const FullTextLookupOp& op) const {
    return correlated_fulltext_lookup(conn, op, outer);
  }
  Result<Rows> operator()(const ExpandOp& op) const {
    if (TRY(expands_to_nothing(op, outer))) return Rows();
    TRY_ASSIGN(Rows rows, input(*op.input));
    return execute_correlated_expand(conn, op, outer, std::move(rows), ctx);
  }
  Result<Rows> operator()(const CrossProductOp& op) const {
    TRY_ASSIGN(Rows left, input(*op.left));
    return join_rows(conn, std::move(left), *op.right, &outer,
                     JoinSpec{Wins::Right, op.check_rel_uniqueness, nullptr}, ctx, reused);
  }
  template <class Op>
    requires std::is_same_v<Op, CorrelatedJoinOp> || std::is_same_v<Op, LeftOuterJoinOp>
  Result<Rows> operator()(const Op& op) const {
    TRY_ASSIGN(Rows left, input(*op.left));
    return join_rows(conn, std::move(left), *op.right, &outer, spec_of(plan, nullptr), ctx, reused);
  }
  Result<Rows> operator()(const FilterOp& op) const {
    return correlated_filter(conn, op, outer, ctx, reused);
  }
  Result<Rows> operator()(const ProjectOp& op) const {
    TRY_ASSIGN(Rows rows, input(*op.input));
    return project_rows(conn, op, std::move(rows), &outer);
  }
  Result<Rows> operator()(const AggregateOp& op) const {
    TRY_ASSIGN(const Rows rows, input(*op.input));
    return aggregate_rows(conn, rows, op.group_keys, op.aggregates, &outer);
  }
  Result<Rows> operator()(const SortOp& op) const {
    TRY_ASSIGN(Rows rows, input(*op.input));
    return sort_rows(conn, op.items, std::move(rows), &outer);
  }
  Result<Rows> operator()(const DistinctOp& op) const {
    TRY_ASSIGN(Rows rows, input(*op.input));
    distinct_rows(rows);
    return rows;
  }
  Result<Rows> operator()(const SkipOp& op) const {
    TRY_ASSIGN(Rows rows, input(*op.input));
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(
                                                std::min<std::uint64_t>(op.count, rows.size())));
    return rows;
  }
  Result<Rows> operator()(const LimitOp& op) const {
    TRY_ASSIGN(Rows rows, input(*op.input));
    if (op.count < rows.size()) rows.resize(static_cast<std::size_t>(op.count));
    return rows;
  }
  Result<Rows> operator()(const MaterializePathOp& op) const {
    return correlated_materialize_path(conn, op, outer, ctx, reused);
  }
  Result<Rows> operator()(const UnwindOp& op) const {
    TRY_ASSIGN(Rows rows, input(*op.input));
    return unwind_rows(conn, op, std::move(rows), &outer);
  }
  Result<Rows> operator()(const CallOp& op) const {
    TRY_ASSIGN(Rows rows, input(*op.input));
    return call_rows(conn, op, std::move(rows), ctx);
  }
  Result<Rows> operator()(const ShortestPathOp& op) const {
    TRY_ASSIGN(Rows rows, input(*op.input));
    return shortest_path_rows(conn, op, std::move(rows));
  }
  Result<Rows> operator()(const UnionOp& op) const {
    return correlated_union(conn, op, outer, ctx, reused);
  }
  template <class Op>
    requires kRunsUncorrelated<Op>
  Result<Rows> operator()(const Op&) const {
    return execute_operator(conn, plan, ctx);
  }
};

Result<Rows> run_correlated(sqlite::Connection& conn, const PlanOp& op, const RowLookup& outer,
                            ExecutionContext& ctx, Reused reused) {
  // One level of recursion per plan level: stop cleanly before the stack runs out.
  if (stack_low()) return tl::make_unexpected(plan_too_deep_error());
  return std::visit(CorrelatedDispatch{conn, op, outer, ctx, reused},
                    static_cast<const PlanOpVariant&>(op));
}

// ---- sub-plans made as their rows are pulled -------------------------------------------------

// An Expand's rows for the outer row: each input row's walk one path at a time, its other
// expansions at once. A walk that the filled-in bound cuts fails only when a row is asked for
// after every input row's rows.
class CorrelatedExpandIter final : public InputFailsFirst {
 public:
  CorrelatedExpandIter(RowIterPtr input, sqlite::Connection& conn, const ExpandOp& op,
                       const RowLookup& outer, ExecutionContext& ctx)
      : InputFailsFirst(std::move(input)),
        max_hops_(op.max_hops),
        expansion_(conn, op, outer, ctx, true) {}

 private:
  Result<std::optional<Row>> next_own() override {
    while (true) {
      if (walking_) {
        TRY_ASSIGN(std::optional<Row> row, expansion_.next());
        if (row) return row;
        walking_ = false;
      }
      if (position_ < pending_.size()) return std::optional<Row>(std::move(pending_[position_++]));
      pending_.clear();
      position_ = 0;
      TRY_ASSIGN(std::optional<Row> input, pull());
      if (!input && expansion_.cut()) {
        return tl::make_unexpected(filled_in_bound_cut(max_hops_));
      }
      if (!input) return input;
      TRY_ASSIGN(walking_, expansion_.start(std::move(*input), pending_));
    }
  }

  std::uint32_t max_hops_;
  CorrelatedExpansion expansion_;
  bool walking_ = false;
  Rows pending_;
  std::size_t position_ = 0;
};

class CorrelatedPathIter final : public InputFailsFirst {
 public:
  CorrelatedPathIter(RowIterPtr input, sqlite::Connection& conn, const MaterializePathOp& op)
      : InputFailsFirst(std::move(input)), conn_(conn), op_(op) {}

 private:
  Result<std::optional<Row>> next_own() override {
    while (true) {
      TRY_ASSIGN(std::optional<Row> row, pull());
      if (!row) return row;
      TRY_ASSIGN(const bool keep, path_bound(conn_, op_, *row, nodes_));
      if (keep) return row;
    }
  }

  sqlite::Connection& conn_;
  const MaterializePathOp& op_;
  // The paths of a walk pass through the same nodes again and again.
  FarNodeCache nodes_;
};

// A Filter's rows for the outer row: its predicate sees the outer columns behind the row's.
class CorrelatedFilterIter final : public InputFailsFirst {
 public:
  CorrelatedFilterIter(RowIterPtr input, sqlite::Connection& conn, const Expr& predicate,
                       const RowLookup& outer)
      : InputFailsFirst(std::move(input)), conn_(conn), predicate_(predicate), outer_(outer) {}

 private:
  Result<std::optional<Row>> next_own() override {
    const Params* params = current_params_slot();
    while (true) {
      TRY_ASSIGN(std::optional<Row> row, pull());
      if (!row) return row;
      TRY_ASSIGN(const bool keep,
                 eval_predicate(predicate_, OverlayRow(*row, outer_), conn_, params));
      if (keep) return row;
    }
  }

  sqlite::Connection& conn_;
  const Expr& predicate_;
  const RowLookup& outer_;
};

// A Project's rows for the outer row: each row projected over the outer columns behind its own.
class CorrelatedProjectIter final : public InputFailsFirst {
 public:
  CorrelatedProjectIter(RowIterPtr input, sqlite::Connection& conn, const ProjectOp& op,
                        const RowLookup& outer)
      : InputFailsFirst(std::move(input)), conn_(conn), projection_(op), outer_(outer) {}

 private:
  Result<std::optional<Row>> next_own() override {
    TRY_ASSIGN(std::optional<Row> row, pull());
    if (!row) return row;
    TRY_ASSIGN(Row projected,
               projection_.project(conn_, OverlayRow(*row, outer_), current_params_slot()));
    return std::optional<Row>(std::move(projected));
  }

  sqlite::Connection& conn_;
  const Projection projection_;
  const RowLookup& outer_;
};

// A Filter's rows for the outer row over a scan that the outer row leaves free, where the scan's
// probe answers the run: the nodes it finds are read and tested a part at a time as the rows are
// pulled, so that the nodes of a key many share are never all held, nor all their rows.
class ProbedFilterIter final : public RowIter {
 public:
  ProbedFilterIter(sqlite::Connection& conn, ProbedScan& probe, const RowLookup& outer,
                   std::vector<NodeId> ids)
      : conn_(conn), probe_(probe), outer_(outer), ids_(std::move(ids)) {}

  Result<std::optional<Row>> next() override {
    while (position_ == rows_.size()) {
      if (next_id_ == ids_.size()) return std::optional<Row>();
      rows_.clear();
      position_ = 0;
      const std::size_t count = std::min(kNodeScanPart, ids_.size() - next_id_);
      const std::span<const NodeId> part(ids_.data() + next_id_, count);
      next_id_ += count;
      TRY(probe_.pass(conn_, outer_, part, [this](Row&& row) -> Result<void> {
        rows_.push_back(std::move(row));
        return {};
      }));
    }
    return std::optional<Row>(std::move(rows_[position_++]));
  }

 private:
  sqlite::Connection& conn_;
  ProbedScan& probe_;
  const RowLookup& outer_;
  std::vector<NodeId> ids_;  // the nodes the run reads, in id order
  std::size_t next_id_ = 0;  // the first of `ids_` not yet read
  Rows rows_;                // the rows of the part read last
  std::size_t position_ = 0;
};

// The rows of Filter `op` over a scan that the outer row leaves free and its probe answers, read
// as they are pulled (`ProbedFilterIter`); else those `correlated_filter` gives, made at once.
// Null where `op` is not such a Filter.
Result<RowIterPtr> probed_filter_iter(sqlite::Connection& conn, const PlanOp& op,
                                      const RowLookup& outer, Reused reused) {
  const auto* filter = op.as<FilterOp>();
  if (filter == nullptr || reused.probes == nullptr) return RowIterPtr();
  const ScanOp* scan = free_scan(*filter->input, outer);
  if (scan == nullptr) return RowIterPtr();
  ProbedScan* probe = reused.probes->find(*scan, filter->predicate, ProbedScan::Test::Own);
  if (probe == nullptr) return RowIterPtr();
  if (stack_low()) return tl::make_unexpected(plan_too_deep_error());
  std::vector<NodeId> ids;
  TRY_ASSIGN(ProbedScan::Outcome outcome, probe->find(conn, outer, ids));
  if (outcome.value_failure) return tl::make_unexpected(std::move(*outcome.value_failure));
  if (outcome.answered) {
    return RowIterPtr(std::make_unique<ProbedFilterIter>(conn, *probe, outer, std::move(ids)));
  }
  TRY_ASSIGN(Rows rows, scanned_filter(conn, *filter, *scan, outer, reused));
  return make_materialized_row_iter(std::move(rows));
}

bool streams(const PlanOp& op) {
  if (const auto* expand = op.as<ExpandOp>()) {
    const bool single_hop = !expand->var_length && expand->min_hops == 1 && expand->max_hops == 1;
    return expand->var_length || single_hop || streams(*expand->input);
  }
  if (const auto* path = op.as<MaterializePathOp>()) return streams(*path->input);
  if (const auto* filter = op.as<FilterOp>()) return streams(*filter->input);
  if (const auto* project = op.as<ProjectOp>()) return streams(*project->input);
  // A join holds one left row's right rows at a time, never the product; a left row's keys are
  // worked out only once its rows are pulled, so that a run stopped at its first row (EXISTS)
  // meets no failure of the left rows after it, as the cross product it stands for does not.
  return op.is<CrossProductOp>() || op.is<CorrelatedJoinOp>() || op.is<LeftOuterJoinOp>();
}

// The join `op` (of the Filter `filter` above it, when not null) for the outer row. A Filter
// above a cross product is a Filter of its own.
Result<RowIterPtr> correlated_join_iter(sqlite::Connection& conn, const PlanOp& op,
                                        const FilterOp* filter, const RowLookup& outer,
                                        ExecutionContext& ctx, Reused reused) {
  if (const auto* cross = op.as<CrossProductOp>()) {
    TRY_ASSIGN(RowIterPtr left, correlated_row_iter(conn, *cross->left, outer, ctx, reused));
    return RowIterPtr(std::make_unique<JoinRowIter>(
        std::move(left), conn, *cross->right, &outer,
        JoinSpec{Wins::Right, cross->check_rel_uniqueness, nullptr}, ctx, reused));
  }
  const Expr* predicate = filter != nullptr ? &filter->predicate : nullptr;
  TRY_ASSIGN(RowIterPtr left, correlated_row_iter(conn, left_of(op), outer, ctx, reused));
  return RowIterPtr(std::make_unique<JoinRowIter>(std::move(left), conn, right_of(op), &outer,
                                                  spec_of(op, predicate), ctx, reused));
}

Result<RowIterPtr> correlated_row_iter(sqlite::Connection& conn, const PlanOp& op,
                                       const RowLookup& outer, ExecutionContext& ctx,
                                       Reused reused) {
  TRY_ASSIGN(RowIterPtr probed, probed_filter_iter(conn, op, outer, reused));
  if (probed) return probed;
  if (!streams(op)) {
    TRY_ASSIGN(Rows rows, run_correlated(conn, op, outer, ctx, reused));
    return make_materialized_row_iter(std::move(rows));
  }
  // One level of recursion per plan level: stop cleanly before the stack runs out.
  if (stack_low()) return tl::make_unexpected(plan_too_deep_error());
  if (const auto* expand = op.as<ExpandOp>()) {
    if (TRY(expands_to_nothing(*expand, outer))) return make_materialized_row_iter(Rows());
    TRY_ASSIGN(RowIterPtr input, correlated_row_iter(conn, *expand->input, outer, ctx, reused));
    return RowIterPtr(
        std::make_unique<CorrelatedExpandIter>(std::move(input), conn, *expand, outer, ctx));
  }
  if (const auto* path = op.as<MaterializePathOp>()) {
    TRY_ASSIGN(RowIterPtr input, correlated_row_iter(conn, *path->input, outer, ctx, reused));
    return RowIterPtr(std::make_unique<CorrelatedPathIter>(std::move(input), conn, *path));
  }
  if (const auto* project = op.as<ProjectOp>()) {
    TRY_ASSIGN(RowIterPtr input, correlated_row_iter(conn, *project->input, outer, ctx, reused));
    return RowIterPtr(
        std::make_unique<CorrelatedProjectIter>(std::move(input), conn, *project, outer));
  }
  if (const auto* filter = op.as<FilterOp>()) {
    if (filter->input->is<CorrelatedJoinOp>() || filter->input->is<LeftOuterJoinOp>()) {
      return correlated_join_iter(conn, *filter->input, filter, outer, ctx, reused);
    }
    TRY_ASSIGN(RowIterPtr input, correlated_row_iter(conn, *filter->input, outer, ctx, reused));
    return RowIterPtr(
        std::make_unique<CorrelatedFilterIter>(std::move(input), conn, filter->predicate, outer));
  }
  return correlated_join_iter(conn, op, nullptr, outer, ctx, reused);
}

}  // namespace

Result<std::vector<Row>> execute_correlated(sqlite::Connection& conn, const PlanOp& op,
                                            const RowLookup& outer, ExecutionContext& ctx) {
  return run_correlated(conn, op, outer, ctx, Reused{});
}

Result<RowIterPtr> correlated_rows(sqlite::Connection& conn, const PlanOp& op,
                                   const RowLookup& outer, ExecutionContext& ctx, Probes* probes) {
  return correlated_row_iter(conn, op, outer, ctx, Reused{probes});
}

Result<RowIterPtr> build_join_row_iter(sqlite::Connection& conn, const PlanOp& join,
                                       const FilterOp* filter, ExecutionContext& ctx,
                                       const std::shared_ptr<const PushedConjuncts>& pushed) {
  // The Filter's conjuncts that the left rows decide are tested on them, before a right side runs,
  // with those of the Filters above that land on the left input.
  const std::shared_ptr<const PushedConjuncts> left_pushed =
      filter != nullptr && ctx.push_down_conjuncts
          ? PushedConjuncts::of(*filter, current_params_slot(), pushed)
          : pushed;
  // A cross product on the left makes no pair the join would run no right side for.
  const auto* correlated = join.as<CorrelatedJoinOp>();
  const TestedRight* tested =
      correlated != nullptr && correlated->tested_right ? &*correlated->tested_right : nullptr;
  if (filter != nullptr && ctx.push_down_conjuncts && tested != nullptr && tested->left_rules_out &&
      left_of(join).is<CrossProductOp>()) {
    TRY_ASSIGN(RowIterPtr left,
               build_cross_product_row_iter(conn, left_of(join), ctx, left_pushed, *tested));
    return RowIterPtr(std::make_unique<JoinRowIter>(std::move(left), conn, right_of(join), nullptr,
                                                    spec_of(join, &filter->predicate), ctx,
                                                    Reused{}));
  }
  TRY_ASSIGN(RowIterPtr left, build_row_iter(conn, left_of(join), ctx, left_pushed));
  return RowIterPtr(std::make_unique<JoinRowIter>(
      std::move(left), conn, right_of(join), nullptr,
      spec_of(join, filter != nullptr ? &filter->predicate : nullptr), ctx, Reused{}));
}

}  // namespace tessaryn::cypher
