// The search of a reader's walks for the filled-in bound's cut ahead of the walks.
#include "cypher/executor/cut_search.h"

#include <algorithm>
#include <utility>

#include "cypher/executor/row_spool.h"

namespace tessaryn::cypher {

CutSearch::CutSearch(Starts& starts, std::uint64_t work_budget, std::uint32_t max_hops)
    : starts_(starts), limit_(work_budget == 0 ? UINT64_MAX : work_budget), max_hops_(max_hops) {}

Result<std::optional<Row>> CutSearch::next() {
  if (!held_.empty()) {
    Row row = std::move(held_.front().row);
    held_bytes_ -= held_.front().bytes;
    held_.pop_front();
    ++taken_;
    return std::optional<Row>(std::move(row));
  }
  if (failure_) {
    Error failure = std::move(*failure_);
    failure_.reset();
    return tl::make_unexpected(std::move(failure));
  }
  if (input_ended_) return std::optional<Row>();
  TRY_ASSIGN(std::optional<Row> row, starts_.pull());
  if (!row) {
    input_ended_ = true;
    return row;
  }
  ++taken_;
  return row;
}

Result<std::uint64_t> CutSearch::search(std::uint64_t examined) {
  const std::uint64_t next_mark = examined > UINT64_MAX / 2 ? UINT64_MAX : examined * 2;
  // The first search has the allowance of its own; a later one its share of the walks' work.
  std::uint64_t allowance = std::min(
      limit_ - spent_, first_ ? kFirstCutSearchAllowance : examined / kWalkWorkPerCutSearchUnit);
  first_ = false;
  const std::uint64_t given = allowance;
  // Whether every row still to come was searched whole.
  Result<bool> whole = [&]() -> Result<bool> {
    // A walk is being read, of the row taken last; those before it were walked to their end.
    if (taken_ > 0) {
      searched_ = std::max(searched_, taken_ - 1);
      if (searched_ < taken_) {
        if (!TRY(search_row(nullptr, allowance))) return false;
        searched_ = taken_;
      }
    }
    for (std::size_t i = searched_ - taken_; i < held_.size(); ++i) {
      if (!TRY(search_row(&held_[i].row, allowance))) return false;
      ++searched_;
    }
    while (!input_ended_) {
      if (allowance == 0) return false;
      // The row past the held bound waits in the input.
      if (held_.size() >= kCutSearchHeldRows || held_bytes_ >= kCutSearchHeldBytes) return false;
      Result<std::optional<Row>> row = starts_.pull();
      if (!row || !*row) {
        if (!row) failure_ = std::move(row).error();
        input_ended_ = true;
        break;
      }
      const std::size_t bytes = row_memory(**row);
      held_bytes_ += bytes;
      held_.push_back(Held{std::move(**row), bytes});
      if (!TRY(search_row(&held_.back().row, allowance))) return false;
      ++searched_;
    }
    return true;
  }();
  spent_ += given - allowance;
  if (!TRY(std::move(whole))) return spent_ >= limit_ ? UINT64_MAX : next_mark;
  // Every walk still to come was searched: no later search can find more.
  return UINT64_MAX;
}

Result<bool> CutSearch::search_row(const Row* row, std::uint64_t& allowance) {
  if (allowance == 0) return false;
  --allowance;
  const bool cut = TRY(row == nullptr ? starts_.at_hand_reaches_cut(allowance)
                                      : starts_.reaches_cut(*row, allowance));
  if (cut) return tl::make_unexpected(filled_in_bound_cut(max_hops_));
  return allowance > 0;
}

}  // namespace tessaryn::cypher
