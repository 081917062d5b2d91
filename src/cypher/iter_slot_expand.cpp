// The slot pipeline's Expand. A single hop reads each input record's source and bound target by
// slot, takes the row executor's matches a run at a time (`SingleHopRuns`) and writes each far node
// and relationship into the output record's slots as the row executor binds them into a row, so no
// row is made. A variable-length expansion is the row executor's streaming one: it reads the
// input records as rows, one at a time (an Expand's rows as they are), and every row it makes is
// written back into the Expand's layout when a record is pulled. An Aggregate that only counts a
// chain of expansions' paths takes its count the same way.
#include <algorithm>
#include <utility>

#include "cypher/executor/mod.h"
#include "cypher/executor/read.h"
#include "cypher/executor/row_iter.h"
#include "cypher/iter_slot.h"
#include "stack_guard.h"
#include "storage/node.h"

namespace tessaryn::cypher {

namespace {

class ExpandSlotIter;

// The input records, each handed out as a row of its layout's names; the rows of a
// variable-length Expand below are handed on as that Expand makes them, never turned into records
// and back, as the row executor chains its expansions.
class SlotRowSource final : public RowIter {
 public:
  explicit SlotRowSource(SlotIterPtr input);

  Result<std::optional<Row>> next() override;

 private:
  SlotIterPtr input_;
  ExpandSlotIter* expand_;  // the input, when it is a variable-length Expand
};

// A variable-length expansion over records.
class ExpandSlotIter final : public SlotIter {
 public:
  ExpandSlotIter(SlotIterPtr child, const ExpandOp& op, HeldLayout layout, sqlite::Connection& conn,
                 std::uint64_t work_budget, const PropertyAccessMap& accesses)
      : held_(std::move(layout)),
        labels_(layout_, accesses, true),
        expansion_(std::make_unique<SlotRowSource>(std::move(child)), op, conn, work_budget) {}

  // A row's columns outside the layout (the target's unread properties) are left behind.
  Result<std::optional<SlotRecord>> next() override {
    TRY_ASSIGN(std::optional<Row> row, next_row());
    if (!row) return std::nullopt;
    SlotRecord record = row_to_slot_record(layout_.names(), std::move(*row));
    // The moved-out row keeps its column names, which `fill` asks for.
    if (!labels_.empty()) labels_.fill(*row, record);
    return record;
  }
  const SlotLayout& layout() const override { return layout_; }

  // The next row of the expansion as the row executor makes it.
  Result<std::optional<Row>> next_row() {
    if (stack_low()) return tl::make_unexpected(plan_too_deep_error());
    return expansion_.next();
  }

 private:
  HeldLayout held_;
  const SlotLayout& layout_ = held_.get();
  MemberColumns labels_;
  ExpandRowIter expansion_;
};

// The slots a single hop writes one bound entity into: those of the columns the row executor's
// single hop writes (see expand.cpp), where the layout has them.
struct EntitySlots {
  std::optional<SlotId> own;
  std::optional<SlotId> id;  // ".__id" of a node
  std::optional<SlotId> label;
  std::optional<SlotId> labels;
  std::optional<SlotId> src;
  std::optional<SlotId> dst;
  std::optional<SlotId> type;
  std::optional<SlotId> seq;
  // The read properties' columns, in the order of the reads' keys; none for a key without one.
  std::vector<std::optional<SlotId>> properties;
};

// A single hop over records.
class SingleHopSlotIter final : public SlotIter {
 public:
  SingleHopSlotIter(SlotIterPtr child, const ExpandOp& op, HeldLayout layout,
                    sqlite::Connection& conn)
      : child_(std::move(child)), op_(op), held_(std::move(layout)), conn_(conn) {
    const SlotLayout& in = child_->layout();
    src_ = in.slot_of(op.src);
    bound_dst_ = in.slot_of(op.dst);
    node_ = entity_slots(op.dst, op.dst_reads);
    ColumnName column(op.dst);
    node_.id = layout_.slot_of(column.with(".__id"));
    if (op.dst_reads.whole || op.dst_reads.labels) {
      node_.label = layout_.slot_of(column.with(".__label"));
      node_.labels = layout_.slot_of(column.with(".__labels"));
    }
    if (op.dst_reads.whole) labels_member_ = layout_.slot_of(column.with(".", kLabelsMember));
    const BindingReads& rel = op.rel_reads;
    writes_rel_ = op.rel_variable && (rel.whole || rel.identity || !rel.properties.empty());
    if (writes_rel_) {
      rel_ = entity_slots(*op.rel_variable, rel);
      ColumnName r(*op.rel_variable);
      rel_.src = layout_.slot_of(r.with(".__src"));
      rel_.dst = layout_.slot_of(r.with(".__dst"));
      rel_.type = layout_.slot_of(r.with(".__type"));
      rel_.seq = layout_.slot_of(r.with(".__edge_seq"));
    }
    lends_ = !binds(in, op.dst) && !(op.rel_variable && binds(in, *op.rel_variable));
  }

  Result<std::optional<SlotRecord>> next() override {
    TRY_ASSIGN(const bool more, next_match());
    if (!more) return std::nullopt;
    HopMatch& match = scratch_.matches[position_++];
    SlotRecord record;
    if (position_ == scratch_.matches.size() && hop_->ended()) {
      record = std::move(input_);
      hop_.reset();
    } else {
      record.reserve(layout_.size());
      record.assign(input_.begin(), input_.end());
    }
    extend_slot_record(record, layout_.size());
    write_node(record, std::move(match.target));
    if (writes_rel_) write_relationship(record, match);
    ++handed_;
    return record;
  }
  const SlotLayout& layout() const override { return layout_; }

  // Every match is written into one kept record: the input's slots stay, the far node's and the
  // relationship's are made Null and written again. Only when the input binds neither variable,
  // so that every slot the hop writes lies past the input's.
  bool lends() const override { return lends_; }
  Result<std::optional<Lent>> lend() override {
    TRY_ASSIGN(const bool more, next_match());
    if (!more) return std::nullopt;
    const std::size_t kept = child_->layout().size();
    if (fresh_input_) {
      fresh_input_ = false;
      lent_ = std::move(input_);
      extend_slot_record(lent_, layout_.size());
    } else {
      for (std::size_t slot = kept; slot < lent_.size(); ++slot) lent_[slot] = Value();
    }
    HopMatch& match = scratch_.matches[position_++];
    write_node(lent_, std::move(match.target));
    if (writes_rel_) write_relationship(lent_, match);
    ++handed_;
    return Lent{&lent_, kept};
  }

 private:
  // Whether the layout has a column of the variable: its own or one of "variable.*".
  static bool binds(const SlotLayout& layout, std::string_view variable) {
    return std::any_of(layout.names().begin(), layout.names().end(),
                       [&](const std::string& name) { return names_column_of(name, variable); });
  }

  // Makes the match at `position_` ready, reading the next run of the current input record's
  // matches, else pulling input records, until one has a match; false at the end of the input.
  Result<bool> next_match() {
    if (stack_low()) return tl::make_unexpected(plan_too_deep_error());
    while (position_ == scratch_.matches.size()) {
      position_ = 0;
      scratch_.matches.clear();
      if (hop_) {
        // The input record may be lent out by now: only the first run reads it.
        Result<bool> more = hop_->next(conn_, SlotRowView(child_->layout(), input_), scratch_);
        if (!more || !*more) hop_.reset();
        if (!more) {
          scratch_.matches.clear();
          return tl::make_unexpected(std::move(more).error());
        }
        continue;
      }
      TRY_ASSIGN(std::optional<SlotRecord> input, pull_slot(*child_));
      if (!input) return false;
      const std::optional<NodeId> source = src_ ? node_id_of(&(*input)[*src_]) : std::nullopt;
      if (!source) continue;
      const std::optional<NodeId> target =
          bound_dst_ ? node_id_of(&(*input)[*bound_dst_]) : std::nullopt;
      input_ = std::move(*input);
      fresh_input_ = true;
      // Room for the far node's slots in the record the last match takes.
      input_.reserve(layout_.size());
      // As the row executor's hop: a first run as long as the rows handed on so far.
      hop_.emplace(op_, *source, target, &far_nodes_, SingleHopRuns::kLongestPulledRun,
                   std::max<std::size_t>(SingleHopRuns::kFirstRun, handed_));
    }
    return true;
  }

  EntitySlots entity_slots(std::string_view variable, const BindingReads& reads) const {
    EntitySlots slots;
    slots.own = layout_.slot_of(variable);
    ColumnName column(variable);
    if (!reads.whole) {
      for (const std::string& key : reads.properties) {
        slots.properties.push_back(layout_.slot_of(column.with(".", key)));
      }
    }
    return slots;
  }

  // The slot of the variable's property `key`, looked up by name (a whole entity's properties
  // are not known before it is read).
  std::optional<SlotId> property_slot(std::string_view variable, std::string_view key) const {
    ColumnName column(variable);
    return layout_.slot_of(column.with(".", key));
  }

  // The properties as the row executor binds them: every one the entity has when read whole,
  // else each read key's value, Null for a key the entity lacks.
  void write_properties(SlotRecord& record, std::string_view variable, const BindingReads& reads,
                        const EntitySlots& slots, PropertyMap& properties) const {
    if (reads.whole) {
      for (const auto& [key, value] : properties) {
        if (const std::optional<SlotId> slot = property_slot(variable, key)) {
          // The map is ours to empty; it only offers const iteration.
          record[*slot] = std::move(const_cast<Value&>(value));
        }
      }
      return;
    }
    for (std::size_t i = 0; i < reads.properties.size(); ++i) {
      if (!slots.properties[i]) continue;
      Value* value = properties.get(reads.properties[i]);
      record[*slots.properties[i]] = value != nullptr ? std::move(*value) : Value();
    }
  }

  void write_node(SlotRecord& record, Node&& node) const {
    const auto id = Value(static_cast<std::int64_t>(node.id.value));
    if (node_.own) record[*node_.own] = id;
    if (node_.id) record[*node_.id] = id;
    if (labels_member_ && !node.properties.contains(kLabelsMember)) {
      record[*labels_member_] = labels_member_value(node.labels);
    }
    write_properties(record, op_.dst, op_.dst_reads, node_, node.properties);
    if (node_.label) record[*node_.label] = Value(join_labels(node.labels));
    if (node_.labels) {
      ValueList labels;
      labels.reserve(node.labels.size());
      for (std::string& label : node.labels) labels.emplace_back(std::move(label));
      record[*node_.labels] = Value(std::move(labels));
    }
  }

  void write_relationship(SlotRecord& record, HopMatch& match) const {
    if (rel_.own) record[*rel_.own] = Value(match.type);
    if (rel_.src) record[*rel_.src] = Value(static_cast<std::int64_t>(match.edge.src.value));
    if (rel_.dst) record[*rel_.dst] = Value(static_cast<std::int64_t>(match.edge.dst.value));
    if (rel_.type) record[*rel_.type] = Value(match.type);
    if (rel_.seq) record[*rel_.seq] = Value(static_cast<std::int64_t>(match.edge.seq));
    write_properties(record, *op_.rel_variable, op_.rel_reads, rel_, match.edge.properties);
  }

  SlotIterPtr child_;
  const ExpandOp& op_;
  HeldLayout held_;
  const SlotLayout& layout_ = held_.get();
  sqlite::Connection& conn_;
  std::optional<SlotId> src_;
  std::optional<SlotId> bound_dst_;  // the target's slot when the input binds it
  EntitySlots node_;
  // The far node's "v.labels" when it is bound whole (see `labels_member_value`).
  std::optional<SlotId> labels_member_;
  bool writes_rel_ = false;
  EntitySlots rel_;
  // The current input record and its matches, handed out from `position_`; the last match takes
  // the record.
  SlotRecord input_;
  bool fresh_input_ = false;  // `input_` is a new input record, not yet lent
  bool lends_ = false;
  SlotRecord lent_;  // the record `lend` writes each match into
  // The current input record's hop, its matches read a run of neighbours at a time.
  std::optional<SingleHopRuns> hop_;
  SingleHopScratch scratch_;
  std::size_t position_ = 0;
  std::size_t handed_ = 0;  // records handed on
  FarNodeCache far_nodes_;
};

SlotRowSource::SlotRowSource(SlotIterPtr input)
    : input_(std::move(input)), expand_(dynamic_cast<ExpandSlotIter*>(input_.get())) {}

Result<std::optional<Row>> SlotRowSource::next() {
  if (expand_ != nullptr) return expand_->next_row();
  TRY_ASSIGN(std::optional<SlotRecord> record, pull_slot(*input_));
  if (!record) return std::optional<Row>();
  return std::optional<Row>(slot_record_to_row(input_->layout().names(), std::move(*record)));
}

// The one record of an Aggregate that counts the paths of a chain of expansions, made by the row
// executor's count over the input records.
class PathCountSlotIter final : public SlotIter {
 public:
  PathCountSlotIter(SlotIterPtr child, const AggregateOp& aggregate, SlotLayout layout,
                    sqlite::Connection& conn, std::uint64_t work_budget)
      : layout_(std::move(layout)),
        count_(make_path_count_row_iter(std::make_unique<SlotRowSource>(std::move(child)),
                                        aggregate, conn, work_budget)) {}

  Result<std::optional<SlotRecord>> next() override {
    TRY_ASSIGN(std::optional<Row> row, count_->next());
    if (!row) return std::nullopt;
    return row_to_slot_record(layout_.names(), std::move(*row));
  }
  const SlotLayout& layout() const override { return layout_; }

 private:
  SlotLayout layout_;
  RowIterPtr count_;
};

}  // namespace

SlotIterPtr make_path_count_slot_iter(SlotIterPtr child, const AggregateOp& aggregate,
                                      SlotLayout layout, sqlite::Connection& conn,
                                      std::uint64_t work_budget) {
  return std::make_unique<PathCountSlotIter>(std::move(child), aggregate, std::move(layout), conn,
                                             work_budget);
}

SlotIterPtr make_expand_slot_iter(SlotIterPtr child, const ExpandOp& op, HeldLayout layout,
                                  sqlite::Connection& conn, std::uint64_t work_budget,
                                  const PropertyAccessMap& accesses) {
  if (!op.var_length) {
    return std::make_unique<SingleHopSlotIter>(std::move(child), op, std::move(layout), conn);
  }
  return std::make_unique<ExpandSlotIter>(std::move(child), op, std::move(layout), conn,
                                          work_budget, accesses);
}

}  // namespace tessaryn::cypher
