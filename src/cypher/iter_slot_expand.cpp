// The slot pipeline's Expand: the row executor's streaming expansion reads the input records as
// rows, one at a time, and every row it makes is written back into the Expand's layout. An
// Aggregate that only counts a variable-length expansion's paths takes its count the same way.
#include <utility>

#include "cypher/executor/row_iter.h"
#include "cypher/iter_slot.h"

namespace tessaryn::cypher {

namespace {

// The input records, each handed out as a row of its layout's names.
class SlotRowSource final : public RowIter {
 public:
  explicit SlotRowSource(SlotIterPtr input) : input_(std::move(input)) {}

  Result<std::optional<Row>> next() override {
    TRY_ASSIGN(std::optional<SlotRecord> record, pull_slot(*input_));
    if (!record) return std::optional<Row>();
    return std::optional<Row>(slot_record_to_row(input_->layout().names(), std::move(*record)));
  }

 private:
  SlotIterPtr input_;
};

class ExpandSlotIter final : public SlotIter {
 public:
  ExpandSlotIter(SlotIterPtr child, const ExpandOp& op, SlotLayout layout, sqlite::Connection& conn,
                 std::uint64_t work_budget)
      : layout_(std::move(layout)),
        expansion_(std::make_unique<SlotRowSource>(std::move(child)), op, conn, work_budget) {}

  // A row's columns outside the layout (the target's unread properties) are left behind.
  Result<std::optional<SlotRecord>> next() override {
    TRY_ASSIGN(std::optional<Row> row, expansion_.next());
    if (!row) return std::nullopt;
    return row_to_slot_record(layout_.names(), std::move(*row));
  }
  const SlotLayout& layout() const override { return layout_; }

 private:
  SlotLayout layout_;
  ExpandRowIter expansion_;
};

// The one record of an Aggregate that counts a variable-length expansion's paths, made by the
// row executor's count over the input records.
class PathCountSlotIter final : public SlotIter {
 public:
  PathCountSlotIter(SlotIterPtr child, const ExpandOp& expand, const AggregateOp& aggregate,
                    SlotLayout layout, sqlite::Connection& conn, std::uint64_t work_budget)
      : layout_(std::move(layout)),
        count_(make_path_count_row_iter(std::make_unique<SlotRowSource>(std::move(child)), expand,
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

SlotIterPtr make_path_count_slot_iter(SlotIterPtr child, const ExpandOp& expand,
                                      const AggregateOp& aggregate, SlotLayout layout,
                                      sqlite::Connection& conn, std::uint64_t work_budget) {
  return std::make_unique<PathCountSlotIter>(std::move(child), expand, aggregate, std::move(layout),
                                             conn, work_budget);
}

SlotIterPtr make_expand_slot_iter(SlotIterPtr child, const ExpandOp& op, SlotLayout layout,
                                  sqlite::Connection& conn, std::uint64_t work_budget) {
  return std::make_unique<ExpandSlotIter>(std::move(child), op, std::move(layout), conn,
                                          work_budget);
}

}  // namespace tessaryn::cypher
