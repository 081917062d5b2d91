// An index run looks the keys up in the index the plan names, and finds what the equality would
// (`lookup_equal_index_values`: a Null or NaN key finds nothing, 1 finds 1.0), and for an `IN`
// list what the equality of each element would; a table run finds a superset, by the values'
// groups. Either way each node found is read and tested again, so both give the nodes the scan
// would keep, in the scan's order.
#include "cypher/executor/correlated_probe.h"

#include <algorithm>
#include <utility>

#include "cypher/eval/mod.h"
#include "cypher/executor/correlated.h"
#include "cypher/executor/pushed_conjuncts.h"
#include "cypher/executor/read.h"
#include "stats.h"
#include "storage/connection_state.h"
#include "storage/index.h"
#include "storage/node.h"

namespace tessaryn::cypher {

std::optional<ProbedScan> ProbedScan::of(const ScanOp& scan, const Expr& predicate, Test test) {
  if (!scan.probe || scan.probe->joins_test != (test == Test::Caller)) return std::nullopt;
  std::optional<std::vector<ProbeKey>> keys = probe_keys(predicate, scan.variable);
  // The plan's probe stands for this test: `mark_probed_scans` took its keys.
  TESSARYN_CHECK(keys.has_value(), "a probed scan's test is not of the probe's form");
  ProbedScan probe(scan, predicate, test);
  probe.keys_ = std::move(*keys);
  probe.read_properties_.push_back(probe.keys_.front().property);
  for (const std::string& property : scan.probe->index_properties)
    probe.read_properties_.push_back(property);
  probe.placed_keys_.assign(probe.read_properties_.begin(), probe.read_properties_.end());
  std::sort(probe.placed_keys_.begin(), probe.placed_keys_.end());
  probe.placed_keys_.erase(std::unique(probe.placed_keys_.begin(), probe.placed_keys_.end()),
                           probe.placed_keys_.end());
  return probe;
}

Result<void> ProbedScan::catch_up(sqlite::Connection& conn) {
  WrittenLabels& written = conn.state().written_labels;
  if (!reader_) {
    // Before the first read: nothing is kept yet, and writes from here on are stamped.
    reader_.emplace(written);
    read_at_ = checked_at_ = written.clock();
    seen_ = written.written();
    return {};
  }
  if (written.clock() == checked_at_) return {};
  checked_at_ = written.clock();
  const std::uint64_t from = std::exchange(seen_, written.written());
  // The nodes written since that carry no stamp of the label and its properties changed nothing
  // kept here.
  if (written.stamp(scan_->label, read_properties_) <= read_at_) return {};
  read_at_ = checked_at_;
  // A table read from here on holds the ids of the label's nodes, so that it can follow the
  // statement's writes; one read before, as a read alone needs it, is read again once.
  follows_writes_ = true;
  if (const auto since = written.written_since(from)) {
    TRY_ASSIGN(const bool placed, place_written(conn, *since));
    if (placed) return {};
  }
  // The runs from here look up through the index, as from the first run, until they pass a fifth
  // of the label again: a table read now would be read again at the label's next write.
  prepared_ = false;
  index_ = nullptr;
  index_keys_.clear();
  runs_ = 0;
  table_read_ = false;
  table_.reset();
  return {};
}

Result<bool> ProbedScan::place_written(sqlite::Connection& conn, std::span<const NodeId> since) {
  placed_ids_.assign(since.begin(), since.end());
  std::sort(placed_ids_.begin(), placed_ids_.end());
  placed_ids_.erase(std::unique(placed_ids_.begin(), placed_ids_.end()), placed_ids_.end());
  EqualValueTable* table = table_ ? &*table_ : nullptr;
  if (table != nullptr && !table->knows_members()) return false;
  // The nodes written are read in place of the label while they are fewer than a part of its scan
  // or than the label's nodes: past that, reading the label costs no more.
  const std::uint64_t label_nodes = table != nullptr ? table->members() : label_count_;
  if (placed_ids_.size() > std::max<std::uint64_t>(kNodeScanPart, label_nodes)) return false;
  // What a composite index's prefix answers holds while every node of the label has its entry: a
  // node written without one of the index's properties ends that (the table serves from there).
  bool prefix_index = index_ != nullptr && index_->prefix < index_->index_properties.size();
  if (table == nullptr && !prefix_index) return true;
  const NodeParts parts{true, placed_keys_};
  unreadable_.clear();
  placed_nodes_.assign(placed_ids_.size(), std::nullopt);
  TRY(get_nodes(
      conn, placed_ids_,
      [this](std::size_t k, Node&& node) -> Result<void> {
        placed_nodes_[k] = std::move(node);
        return {};
      },
      unreadable_, &parts));
  // A record that cannot be read fails where the label's read meets it.
  if (!unreadable_.empty()) return false;
  const std::string& label = scan_->label;
  for (std::size_t k = 0; k < placed_ids_.size(); ++k) {
    const std::optional<Node>& node = placed_nodes_[k];
    const bool member =
        node && (label.empty() ||
                 std::find(node->labels.begin(), node->labels.end(), label) != node->labels.end());
    if (table != nullptr) {
      table->place(placed_ids_[k], member,
                   member ? node->properties.get(keys_.front().property) : nullptr);
    }
    if (prefix_index && member) {
      for (const std::string& property : index_->index_properties) {
        if (node->properties.get(property) == nullptr) {
          index_ = nullptr;
          index_keys_.clear();
          break;
        }
      }
      prefix_index = index_ != nullptr;
    }
  }
  return true;
}

Result<void> ProbedScan::prepare(sqlite::Connection& conn) {
  prepared_ = true;
  const ScanProbe& probe = *scan_->probe;
  if (probe.index_properties.empty()) return {};
  if (probe.prefix < probe.index_properties.size()) {
    TRY_ASSIGN(const bool whole, index_holds_label(conn, scan_->label, probe.index_properties));
    if (!whole) return {};
  }
  index_ = &probe;
  for (std::size_t i = 0; i < probe.prefix; ++i) {
    const bool in_list = probe.in_list && i + 1 == probe.prefix;
    const auto fixes = std::find_if(keys_.begin(), keys_.end(), [&](const ProbeKey& key) {
      return key.property == probe.index_properties[i] && key.in_list == in_list;
    });
    TESSARYN_CHECK(fixes != keys_.end(), "a key of the probe's index is not among its test's");
    index_keys_.push_back(static_cast<std::size_t>(fixes - keys_.begin()));
  }
  TRY_ASSIGN(label_count_, get_label_count(conn, scan_->label));
  return {};
}

Result<bool> ProbedScan::label_empty(sqlite::Connection& conn) const {
  NodeScanPart part;
  do {
    TRY_ASSIGN(part, scan_nodes_from(conn, scan_->label, part.next, kNodeScanPart));
    if (!part.nodes.empty()) return false;
  } while (!part.done);
  return true;
}

Result<void> ProbedScan::look_up(sqlite::Connection& conn) {
  index_values_.clear();
  const std::size_t equalities = index_keys_.size() - (index_->in_list ? 1 : 0);
  for (std::size_t i = 0; i < equalities; ++i) index_values_.push_back(values_[index_keys_[i]]);
  if (index_->in_list) {
    // A Null list: `IN` holds for no node. Its elements' nodes come each once, in id order.
    const auto* elements = values_[index_keys_.back()].get_if<ValueList>();
    ids_.clear();
    if (elements == nullptr) return {};
    TRY_ASSIGN(ids_, lookup_index_values_in(conn, scan_->label, index_->index_properties,
                                            index_values_, *elements, index_->range_sql));
    return {};
  }
  TRY_ASSIGN(ids_, lookup_equal_index_values(conn, scan_->label, index_->index_properties,
                                             index_values_, index_->range_sql));
  // The entries of a composite index's prefix come in the order of the properties after it: the
  // scan's order is the ids'.
  std::sort(ids_.begin(), ids_.end());
  return {};
}

bool ProbedScan::table_candidates() {
  const Value& value = values_.front();
  if (!keys_.front().in_list) return table_->candidates(value, ids_);
  ids_.clear();
  const auto* elements = value.get_if<ValueList>();
  if (elements == nullptr) return true;  // Null: `IN` holds for no node
  for (const Value& element : *elements) {
    if (!table_->candidates(element, element_ids_)) return false;
    ids_.insert(ids_.end(), element_ids_.begin(), element_ids_.end());
  }
  std::sort(ids_.begin(), ids_.end());
  ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
  return true;
}

std::optional<EqualValueHash::Group> ProbedScan::first_key_group(sqlite::Connection& conn,
                                                                 const RowLookup& lookup) const {
  const Result<Value> value = eval_expr(*keys_.front().value, lookup, conn, current_params_slot());
  if (!value) return std::nullopt;
  return equal_value_hash(*value).group;
}

std::optional<Error> ProbedScan::key_failure(sqlite::Connection& conn,
                                             const RowLookup& lookup) const {
  const Params* params = current_params_slot();
  for (const ProbeKey& key : keys_) {
    // A parameter's value is checked once, before the statement runs.
    if (key.value->as<ParameterExpr>() != nullptr) continue;
    Result<Value> value = eval_expr(*key.value, lookup, conn, params);
    if (!value) return std::move(value).error();
  }
  return std::nullopt;
}

bool ProbedScan::leaves_to_scan(sqlite::Connection& conn, const RowLookup& lookup) const {
  if (index_ != nullptr || keys_.front().in_list) return false;
  return first_key_group(conn, lookup) == EqualValueHash::Group::Unhashed;
}

Result<bool> ProbedScan::declines(sqlite::Connection& conn, const RowLookup& lookup) {
  TRY(catch_up(conn));
  if (!prepared_) TRY(prepare(conn));
  return leaves_to_scan(conn, lookup);
}

Result<bool> ProbedScan::reads_table(sqlite::Connection& conn, const RowLookup& lookup) {
  TRY(catch_up(conn));
  if (!prepared_) TRY(prepare(conn));
  // A key whose value fails is met by the run, as the test of the label's first node meets it.
  if (table_read_ || looks_up_next() || key_failure(conn, lookup)) return false;
  return keys_.front().in_list || first_key_group(conn, lookup) != EqualValueHash::Group::Unhashed;
}

Result<ProbedScan::Outcome> ProbedScan::run(sqlite::Connection& conn, const RowLookup& lookup,
                                            FunctionRef<Result<void>(Row&&)> take) {
  TRY_ASSIGN(const Outcome outcome, find_ids(conn, lookup));
  if (!outcome.answered || outcome.value_failure) return outcome;
  const std::span<const NodeId> ids(ids_);
  for (std::size_t start = 0; start < ids.size(); start += kNodeScanPart) {
    TRY(pass(conn, lookup, ids.subspan(start, std::min(kNodeScanPart, ids.size() - start)), take));
  }
  return outcome;
}

Result<ProbedScan::Outcome> ProbedScan::find(sqlite::Connection& conn, const RowLookup& lookup,
                                             std::vector<NodeId>& ids) {
  TRY_ASSIGN(const Outcome outcome, find_ids(conn, lookup));
  ids.clear();
  if (outcome.answered && !outcome.value_failure) ids.assign(ids_.begin(), ids_.end());
  return outcome;
}

Result<ProbedScan::Outcome> ProbedScan::find_ids(sqlite::Connection& conn,
                                                 const RowLookup& lookup) {
  TRY(catch_up(conn));
  if (!prepared_) TRY(prepare(conn));
  const bool indexed = index_ != nullptr;
  bool by_index = looks_up_next();
  ++runs_;
  ++runs_made_;
  if (!by_index) {
    // A run the table leaves to the scan whatever it holds does not read it.
    if (!table_read_ && leaves_to_scan(conn, lookup)) return Outcome{};
    if (!table_read_) {
      TRY_ASSIGN(table_, EqualValueTable::read(conn, scan_->label, keys_.front().property,
                                               follows_writes_));
      table_read_ = true;
      if (table_) work_ += table_->members();
    }
    if (!table_ && !indexed) return Outcome{};
    by_index = !table_;
    // The label has been read without a failure, and a scan now would find no node.
    if (table_ && table_->label_empty()) return Outcome{true, std::nullopt};
  }
  const Params* params = current_params_slot();
  values_.clear();
  for (std::size_t k = 0; k < keys_.size(); ++k) {
    const ProbeKey& key = keys_[k];
    // A parameter's list that no lookup reads is only checked, in place: the test reads it from
    // its set, and a copy for each run would cost what the run does.
    const auto* parameter = key.value->as<ParameterExpr>();
    const bool looked_up = k == 0 || (indexed && std::find(index_keys_.begin(), index_keys_.end(),
                                                           k) != index_keys_.end());
    if (parameter != nullptr && key.in_list && !looked_up && params != nullptr) {
      if (const auto found = params->find(parameter->name); found != params->end()) {
        if (!found->second.is_null() && !found->second.is<ValueList>()) return Outcome{};
        values_.emplace_back();
        continue;
      }
    }
    Result<Value> value = eval_expr(*key.value, lookup, conn, params);
    if (!value) {
      // A scan of an empty label tests nothing.
      if (by_index) {
        TRY_ASSIGN(const bool empty, label_empty(conn));
        if (empty) return Outcome{true, std::nullopt};
      }
      return Outcome{true, std::move(value).error()};
    }
    // `IN` fails on every node for a value that is neither a list nor Null: the scan runs, and
    // its test meets that failure in its own order.
    if (key.in_list && !value->is_null() && !value->is<ValueList>()) return Outcome{};
    values_.push_back(std::move(*value));
  }
  if (indexed && index_->in_list) {
    if (const auto* elements = values_[index_keys_.back()].get_if<ValueList>()) {
      runs_ += elements->size() > 1 ? elements->size() - 1 : 0;
      runs_made_ += elements->size() > 1 ? elements->size() - 1 : 0;
    }
  }
  if (by_index) {
    TRY(look_up(conn));
  } else if (!table_candidates()) {
    if (!indexed) return Outcome{};
    TRY(look_up(conn));
  }
  work_ += 1 + ids_.size();
  return Outcome{true, std::nullopt};
}

Result<void> ProbedScan::pass(sqlite::Connection& conn, const RowLookup& lookup,
                              std::span<const NodeId> ids, FunctionRef<Result<void>(Row&&)> take) {
  // Read together, in id order, and noted as stored for a write above the join; each failure
  // stands where its node does, as one read per node would meet it.
  nodes_.assign(ids.size(), std::nullopt);
  unreadable_.clear();
  TRY(get_nodes(
      conn, ids,
      [this](std::size_t k, Node&& node) -> Result<void> {
        nodes_[k] = std::move(node);
        return {};
      },
      unreadable_));
  const Params* params = current_params_slot();
  for (std::size_t k = 0; k < ids.size(); ++k) {
    for (const auto& [at, error] : unreadable_) {
      if (at == k) return tl::make_unexpected(error);
    }
    if (!nodes_[k]) return tl::make_unexpected(Error::node_not_found(ids[k]));
    Node node = std::move(*nodes_[k]);
    // An index entry outlives its node's label only when the index is stale.
    if (!scan_->label.empty() &&
        std::find(node.labels.begin(), node.labels.end(), scan_->label) == node.labels.end()) {
      continue;
    }
    Row row = new_row_with_node(std::move(node), scan_->variable);
    if (test_ == Test::Own) {
      TRY_ASSIGN(const bool keep,
                 eval_predicate(*predicate_, OverlayRow(row, lookup), conn, params));
      if (!keep) continue;
    }
    TRY(take(std::move(row)));
  }
  return {};
}

ProbedScan* Probes::find(const ScanOp& scan, const Expr& predicate, ProbedScan::Test test) {
  auto [found, made] = probes_.try_emplace(&predicate);
  if (made) found->second = ProbedScan::of(scan, predicate, test);
  return found->second ? &*found->second : nullptr;
}

std::uint64_t Probes::work() const {
  std::uint64_t work = 0;
  for (const auto& [test, probe] : probes_) {
    if (probe) work += probe->work();
  }
  return work;
}

std::uint64_t Probes::runs() const {
  std::uint64_t runs = 0;
  for (const auto& [test, probe] : probes_) {
    if (probe) runs += probe->runs_made();
  }
  return runs;
}

}  // namespace tessaryn::cypher
