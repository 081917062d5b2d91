// The materialising iterators of the slot pipeline, Sort, Distinct and Aggregate: the first pull
// reads the child to its end and computes the whole output; every pull then hands out the next
// record. Distinct does so only where every record is read, else it hands on each new record as
// it finds it.
#include <unordered_map>
#include <utility>

#include "cypher/eval/mod.h"
#include "cypher/executor/aggregate.h"
#include "cypher/executor/util.h"
#include "cypher/iter_slot.h"

namespace tessaryn::cypher {

namespace {

using Pulled = Result<std::optional<SlotRecord>>;

// The kept records with a read position; each is moved out when handed out.
class KeptRecords {
 public:
  bool ready() const { return ready_; }
  void keep(std::vector<SlotRecord> records) {
    records_ = std::move(records);
    ready_ = true;
  }
  std::optional<SlotRecord> next() {
    if (position_ == records_.size()) return std::nullopt;
    return std::move(records_[position_++]);
  }

 private:
  std::vector<SlotRecord> records_;
  std::size_t position_ = 0;
  bool ready_ = false;
};

class SortSlotIter final : public SlotIter {
 public:
  SortSlotIter(SlotIterPtr child, std::span<const SortItem> items, sqlite::Connection& conn,
               std::optional<std::uint64_t> keep)
      : child_(std::move(child)), items_(items), conn_(conn), keep_(keep) {}

  Pulled next() override {
    if (!sorted_.ready()) TRY(sort());
    return sorted_.next();
  }
  const SlotLayout& layout() const override { return child_->layout(); }

 private:
  // Every key once per record, the first failing evaluation failing the sort; then a stable sort
  // of the key lists, the row executor's ORDER BY, keeping the first `keep` records.
  Result<void> sort() {
    if (keep_ && *keep_ == 0) {
      sorted_.keep({});
      return {};
    }
    SortedPrefix<SlotRecord> sorted(items_, keep_);
    const std::vector<KeyRead> reads = key_reads(child_->layout());
    while (true) {
      TRY_ASSIGN(std::optional<SlotRecord> record, pull_slot(*child_));
      if (!record) break;
      const SlotRowView view(child_->layout(), *record);
      const Params* params = current_params_slot();
      for (std::size_t k = 0; k < items_.size(); ++k) {
        if (reads[k].direct) {
          sorted.keys().push_back(reads[k].slot ? record_at(*record, *reads[k].slot) : Value());
          continue;
        }
        TRY_ASSIGN(Value key, eval_expr(items_[k].expr, view, conn_, params));
        sorted.keys().push_back(std::move(key));
      }
      sorted.add(std::move(*record));
    }
    sorted_.keep(std::move(sorted).take());
    return {};
  }

  // How a sort key is read: `direct`, a variable without the columns of a node or relationship,
  // whose value is its slot's (Null without one) as the evaluator would give it; else evaluated.
  struct KeyRead {
    bool direct = false;
    std::optional<SlotId> slot;
  };
  std::vector<KeyRead> key_reads(const SlotLayout& layout) const {
    std::vector<KeyRead> reads(items_.size());
    for (std::size_t k = 0; k < items_.size(); ++k) {
      const auto* variable = items_[k].expr.as<VariableExpr>();
      if (variable == nullptr || layout.slot_of(variable->name + ".__src") ||
          layout.slot_of(variable->name + ".__id")) {
        continue;
      }
      reads[k] = KeyRead{true, layout.slot_of(variable->name)};
    }
    return reads;
  }

  SlotIterPtr child_;
  std::span<const SortItem> items_;
  sqlite::Connection& conn_;
  std::optional<std::uint64_t> keep_;
  KeptRecords sorted_;
};

// Equal records hash alike: every slot's value is fed to one keyed hasher, and `Value`'s hash
// agrees with its equality (1 and 1.0 differ, floats by their bits).
std::uint64_t record_hash(const SlotRecord& record, KeyHashes& long_values) {
  Hasher h = Hasher::keyed();
  h.write_u64(record.size());
  for (const Value& value : record) long_values.feed(value, h);
  return h.finish();
}

// The first record of every group of equal ones met so far, in order: each record is compared
// only with the kept records of its hash.
class FirstOfEqualRecords {
 public:
  // Keeps the record unless an equal one was kept before: the kept record, valid until the next
  // `add`, or null.
  const SlotRecord* add(SlotRecord record) {
    const std::uint64_t hash = record_hash(record, long_values_);
    for (auto [it, end] = by_hash_.equal_range(hash); it != end; ++it) {
      if (kept_[it->second] == record) return nullptr;
    }
    by_hash_.emplace(hash, kept_.size());
    return &kept_.emplace_back(std::move(record));
  }
  std::vector<SlotRecord> take() && { return std::move(kept_); }

 private:
  std::vector<SlotRecord> kept_;
  std::unordered_multimap<std::uint64_t, std::size_t> by_hash_;
  KeyHashes long_values_;
};

// The first of every group of equal records, in the child's order. Where every record is read
// (`whole`), the child is read to its end at the first pull and the kept records are handed out
// themselves; otherwise each new record is handed on as it is found, so that a reader that stops
// early (a LIMIT) stops the child too, the kept record held for the comparisons and the reader
// given a copy.
class DistinctSlotIter final : public SlotIter {
 public:
  DistinctSlotIter(SlotIterPtr child, bool whole)
      : layout_(child->layout()), child_(std::move(child)), whole_(whole) {}

  Pulled next() override {
    if (whole_) {
      if (!kept_.ready()) TRY(deduplicate());
      return kept_.next();
    }
    while (true) {
      TRY_ASSIGN(std::optional<SlotRecord> record, pull_slot(*child_));
      if (!record) return record;
      if (const SlotRecord* kept = seen_.add(std::move(*record))) {
        return std::optional<SlotRecord>(*kept);
      }
    }
  }
  const SlotLayout& layout() const override { return layout_; }

 private:
  Result<void> deduplicate() {
    FirstOfEqualRecords kept;
    while (true) {
      TRY_ASSIGN(std::optional<SlotRecord> record, pull_slot(*child_));
      if (!record) break;
      kept.add(std::move(*record));
    }
    kept_.keep(std::move(kept).take());
    return {};
  }

  SlotLayout layout_;
  SlotIterPtr child_;
  bool whole_;
  KeptRecords kept_;          // read whole
  FirstOfEqualRecords seen_;  // handed on as found
};

// Groups by the key values in order of first appearance, one record per group; without keys
// exactly one record, also over no input.
class AggregateSlotIter final : public SlotIter {
 public:
  AggregateSlotIter(SlotIterPtr child, std::span<const Expr> group_keys,
                    std::span<const AggregateItem> aggregates, SlotLayout layout,
                    sqlite::Connection& conn, const AggregateOp* op, std::optional<TopCounts> top)
      : child_(std::move(child)),
        group_keys_(group_keys),
        aggregates_(aggregates),
        layout_(std::move(layout)),
        conn_(conn),
        op_(op),
        top_(top) {}

  Pulled next() override {
    if (!results_.ready()) TRY(aggregate());
    return results_.next();
  }
  const SlotLayout& layout() const override { return layout_; }

 private:
  // Only the groups are held while the child's records stream past.
  Result<void> aggregate() {
    Grouper grouper(conn_, group_keys_, aggregates_);
    bool counted = false;
    if (op_ != nullptr) {
      TRY_ASSIGN(counted, group_counted_hops(conn_, *op_, grouper));
    }
    if (counted && top_) grouper.keep_top_counts(*top_);
    while (!counted) {
      TRY_ASSIGN(std::optional<SlotRecord> record, pull_slot(*child_));
      if (!record) break;
      TRY(grouper.add(SlotRowView(child_->layout(), *record)));
    }
    TRY_ASSIGN(std::vector<SlotRecord> groups,
               finish_group_records(grouper, layout_, group_keys_, aggregates_));
    results_.keep(std::move(groups));
    return {};
  }

  SlotIterPtr child_;
  std::span<const Expr> group_keys_;
  std::span<const AggregateItem> aggregates_;
  SlotLayout layout_;
  sqlite::Connection& conn_;
  const AggregateOp* op_;
  std::optional<TopCounts> top_;
  KeptRecords results_;
};

}  // namespace

SlotIterPtr make_aggregate_slot_iter(SlotIterPtr child, std::span<const Expr> group_keys,
                                     std::span<const AggregateItem> aggregates, SlotLayout layout,
                                     sqlite::Connection& conn, const AggregateOp* op,
                                     std::optional<TopCounts> top) {
  return std::make_unique<AggregateSlotIter>(std::move(child), group_keys, aggregates,
                                             std::move(layout), conn, op, top);
}

SlotIterPtr make_sort_slot_iter(SlotIterPtr child, std::span<const SortItem> items,
                                sqlite::Connection& conn, std::optional<std::uint64_t> keep) {
  return std::make_unique<SortSlotIter>(std::move(child), items, conn, keep);
}

SlotIterPtr make_distinct_slot_iter(SlotIterPtr child, bool whole) {
  return std::make_unique<DistinctSlotIter>(std::move(child), whole);
}

}  // namespace tessaryn::cypher
