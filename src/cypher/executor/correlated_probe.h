// The label scans of sub-plans that a join runs once per left row, under a test of the form
// `probe_keys` takes, run as the planner chose (`ScanProbe`): each run answered by the index the
// plan names, as the statement run alone would be (an `IN` list element by element), or from the
// label read once into an equal-value table, instead of by reading the label again.
//
// A probe is kept across runs: by a join for its left rows, and by a statement run for every row
// on which a sub-plan of a pattern expression runs (executor/sub_plan_cache.h), the rows of a
// write operator among them, between whose runs the statement writes. What a probe keeps of its
// label follows what the statement has changed since it read it of which nodes carry the label,
// and of what they hold under a property it read: the table, of the label's nodes by the first
// key's property; and whether the index holds every node of the label (by the index's properties);
// the label's count only guides the choice between table and index. A probe holds a reader of the
// write stamps (storage/written_labels.h) from its first run, so that the writes after it are
// stamped; each run compares the stamps with the time it read, and where one has moved past it,
// reads the nodes written since and places each again (its row's work does not grow with the
// label), or, past a bound, reads the label again. The index itself is kept in step by every
// write, and each node a run finds is read as stored and tested again, so a run after a write
// finds what a scan of the label would find then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cypher/executor/equal_value_table.h"
#include "cypher/planner/helpers.h"
#include "cypher/planner/plan.h"
#include "cypher/planner/probed_scans.h"
#include "cypher/runtime/row.h"
#include "error.h"
#include "function_ref.h"
#include "storage/sqlite.h"
#include "storage/written_labels.h"

namespace tessaryn::cypher {

class ProbedScan {
 public:
  // Who tests the nodes a run finds: the run itself (the Filter over the scan, whose rows it
  // gives), or its caller (a Filter above the join, or the predicate of OPTIONAL MATCH), to which
  // it gives the nodes that may pass.
  enum class Test : std::uint8_t { Own, Caller };

  // The probe of `scan` under `predicate`; none when the plan chose none for the test.
  static std::optional<ProbedScan> of(const ScanOp& scan, const Expr& predicate, Test test);

  struct Outcome {
    // False when the scan must run instead: the table cannot be held and no index serves, a
    // value is of a kind the table does not group, or an `IN` test's value is not a list (the
    // test fails on every node).
    bool answered = false;
    // The test's failure on a value, met as the test of the label's first node would meet it
    // (none over an empty label); the run gives no rows then.
    std::optional<Error> value_failure;
  };
  // Passes to `take` the rows of the scan's nodes for the run with `lookup` as its outer row (the
  // left row, and the outer row behind it), in ascending id order: with Test::Own those the test
  // keeps, with Test::Caller every one that may pass. The scan's variable must be free in
  // `lookup`. Each node is read whole, so that a record that cannot be read fails as the scan
  // fails on it.
  Result<Outcome> run(sqlite::Connection& conn, const RowLookup& lookup,
                      FunctionRef<Result<void>(Row&&)> take);
  // `run` in two steps, for a caller that passes the rows on as they are pulled: `find` is the
  // run up to its first read of a node, and leaves in `ids` (answered, without a failure) the
  // nodes the run reads, in id order; `pass` reads those of a part of them and passes their rows
  // as `run` does. Read a part (`kNodeScanPart` ids) at a time, the key's nodes are never held
  // together; a failure of a node is met when its part is read.
  Result<Outcome> find(sqlite::Connection& conn, const RowLookup& lookup, std::vector<NodeId>& ids);
  Result<void> pass(sqlite::Connection& conn, const RowLookup& lookup, std::span<const NodeId> ids,
                    FunctionRef<Result<void>(Row&&)> take);

  // Whether the run with `lookup` leaves its rows to the scan without reading the label: no index
  // serves, and the first key's value is of a kind the table does not group (a temporal value).
  Result<bool> declines(sqlite::Connection& conn, const RowLookup& lookup);

  // The failure of the first key whose value fails on `lookup`, in the order the test evaluates
  // them: what a run meets before it reads a node (`Outcome::value_failure`).
  std::optional<Error> key_failure(sqlite::Connection& conn, const RowLookup& lookup) const;

  // Whether the run with `lookup` reads the label into its table first: it looks nothing up in
  // an index (`looks_up_next`), the table is not yet read, every key's value evaluates (else the
  // run meets the failure), and the first key's to one the table groups, or to an `IN` test's
  // list.
  Result<bool> reads_table(sqlite::Connection& conn, const RowLookup& lookup);

  // The reads the runs so far made, counted as nodes: one per run (its lookup) and one per node
  // it read, the label's nodes for each time the table was read.
  std::uint64_t work() const { return work_; }
  // The runs made so far, of every kind.
  std::uint64_t runs_made() const { return runs_made_; }

 private:
  ProbedScan(const ScanOp& scan, const Expr& predicate, Test test)
      : scan_(&scan), predicate_(&predicate), test_(test) {}
  // Which keys fix the plan's index, and the label's count; at the first run, and again at the
  // first after a write to the label. A prefix of the index serves only while it holds every node
  // of the label (`lookup_equal_index_values` answers from the label's nodes otherwise): the table,
  // read once, serves instead.
  Result<void> prepare(sqlite::Connection& conn);
  // Whether the next run looks its keys up in the plan's index rather than in the table: an index
  // serves, and the runs have not yet passed the share of the label it serves.
  bool looks_up_next() const {
    return index_ != nullptr && runs_ * kProbeRunsPerLabelNode < label_count_;
  }
  // The group of the first key's value on `lookup`; none when it fails to evaluate.
  std::optional<EqualValueHash::Group> first_key_group(sqlite::Connection& conn,
                                                       const RowLookup& lookup) const;
  // `declines`, once prepared.
  bool leaves_to_scan(sqlite::Connection& conn, const RowLookup& lookup) const;
  // Brings what was read of the label up to the statement's writes since: the nodes written are
  // placed again (`place_written`), or what was read is forgotten.
  Result<void> catch_up(sqlite::Connection& conn);
  // Reads the nodes `since` names, as stored now, into the table and the index's standing; false
  // when they are too many, or one cannot be read, and the label must be read again instead.
  Result<bool> place_written(sqlite::Connection& conn, std::span<const NodeId> since);
  // Whether a scan of the label finds no node, as the scan reads it: the first failure of the
  // read is returned.
  Result<bool> label_empty(sqlite::Connection& conn) const;
  // `find`, leaving the nodes in `ids_`.
  Result<Outcome> find_ids(sqlite::Connection& conn, const RowLookup& lookup);
  // Into `ids_`, the nodes whose indexed values equal the run's keys, in id order.
  Result<void> look_up(sqlite::Connection& conn);
  // Into `ids_`, the table's candidates for the first key's value (each element's, for an `IN`
  // list), in id order; false where the table does not group a value.
  bool table_candidates();

  const ScanOp* scan_;
  const Expr* predicate_;
  Test test_;
  std::vector<ProbeKey> keys_;  // in the order the test evaluates them
  bool prepared_ = false;
  // What is kept below depends on besides which nodes carry the label: the table's property, the
  // first key's, and the plan's index's.
  std::vector<std::string_view> read_properties_;
  // Held from the first run on, so that the writes after it are stamped; the write clock when what
  // is kept below was read, and when the stamps were last compared.
  std::optional<WrittenLabels::Reader> reader_;
  std::uint64_t read_at_ = 0;
  std::uint64_t checked_at_ = 0;
  std::uint64_t seen_ = 0;       // the nodes written before the stamps were last compared
  bool follows_writes_ = false;  // the statement has written what is kept here
  // The properties a written node is read with (`read_properties_`, sorted, each once).
  std::vector<std::string> placed_keys_;
  // The plan's index while it serves (its properties, `range_sql`, and whether the last property
  // the keys fix is an `IN` test's), and for each of those properties the key that fixes it (the
  // first of the property's); null without an index.
  const ScanProbe* index_ = nullptr;
  std::vector<std::size_t> index_keys_;
  std::uint64_t label_count_ = 0;
  // The runs since the label was last read or written.
  std::uint64_t runs_ = 0;
  std::uint64_t runs_made_ = 0;
  std::uint64_t work_ = 0;
  bool table_read_ = false;
  std::optional<EqualValueTable> table_;
  std::vector<Value> values_;
  std::vector<Value> index_values_;
  std::vector<NodeId> ids_;
  std::vector<NodeId> element_ids_;
  std::vector<std::optional<Node>> nodes_;
  std::vector<std::pair<std::size_t, Error>> unreadable_;
  std::vector<NodeId> placed_ids_;
  std::vector<std::optional<Node>> placed_nodes_;
};

// The probes of one join's run, kept across its left rows and the runs of the joins inside its
// right side: each is made at its first use, keyed by the test it stands for.
class Probes {
 public:
  // The probe of `scan` under `predicate`, or null when the plan chose none for the test.
  ProbedScan* find(const ScanOp& scan, const Expr& predicate, ProbedScan::Test test);
  // The work of every probe made so far (`ProbedScan::work`), and their runs.
  std::uint64_t work() const;
  std::uint64_t runs() const;

 private:
  std::unordered_map<const Expr*, std::optional<ProbedScan>> probes_;
};

}  // namespace tessaryn::cypher
