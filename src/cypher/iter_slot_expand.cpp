// The slot pipeline's Expand: the row executor's streaming expansion reads the input records as
// rows, one at a time (an Expand's rows as they are), and every row it makes is written back into
// the Expand's layout when a record is pulled. An
// Aggregate that only counts a chain of expansions' paths takes its count the same way.
#include <utility>

#include "cypher/executor/mod.h"
#include "cypher/executor/row_iter.h"
#include "cypher/iter_slot.h"
#include "stack_guard.h"

namespace tessaryn::cypher {

namespace {

class ExpandSlotIter;

// The input records, each handed out as a row of its layout's names; the rows of an Expand
// below are handed on as that Expand makes them, never turned into records and back, as the row
// executor chains its expansions.
class SlotRowSource final : public RowIter {
 public:
  explicit SlotRowSource(SlotIterPtr input);

  Result<std::optional<Row>> next() override;

 private:
  SlotIterPtr input_;
  ExpandSlotIter* expand_;  // the input, when it is an Expand
};

class ExpandSlotIter final : public SlotIter {
 public:
  ExpandSlotIter(SlotIterPtr child, const ExpandOp& op, SlotLayout layout, sqlite::Connection& conn,
                 std::uint64_t work_budget)
      : layout_(std::move(layout)),
        expansion_(std::make_unique<SlotRowSource>(std::move(child)), op, conn, work_budget) {}

  // A row's columns outside the layout (the target's unread properties) are left behind.
  Result<std::optional<SlotRecord>> next() override {
    TRY_ASSIGN(std::optional<Row> row, next_row());
    if (!row) return std::nullopt;
    return row_to_slot_record(layout_.names(), std::move(*row));
  }
  const SlotLayout& layout() const override { return layout_; }

  // The next row of the expansion as the row executor makes it.
  Result<std::optional<Row>> next_row() {
    if (stack_low()) return tl::make_unexpected(plan_too_deep_error());
    return expansion_.next();
  }

 private:
  SlotLayout layout_;
  ExpandRowIter expansion_;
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

SlotIterPtr make_expand_slot_iter(SlotIterPtr child, const ExpandOp& op, SlotLayout layout,
                                  sqlite::Connection& conn, std::uint64_t work_budget) {
  return std::make_unique<ExpandSlotIter>(std::move(child), op, std::move(layout), conn,
                                          work_budget);
}

}  // namespace tessaryn::cypher
