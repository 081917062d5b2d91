// The rows a write hands on, finished as they are taken (see handed_rows.h).
#include "cypher/executor/handed_rows.h"

#include <algorithm>
#include <string_view>

namespace tessaryn::cypher {

namespace {

// Owns the rows it hands out: each pull takes one from the spool, so a single pass uses them up.
class HandedRowIter final : public RowIter {
 public:
  explicit HandedRowIter(HandedRows rows) : rows_(std::move(rows)) {}
  Result<std::optional<Row>> next() override { return rows_.take(); }

 private:
  HandedRows rows_;
};

}  // namespace

HandedRows::HandedRows(std::vector<Row> rows, std::unique_ptr<WrittenEntities> written)
    : written_(std::move(written)) {
  rows_.push_whole(std::move(rows));
}

Result<std::optional<Row>> HandedRows::take() {
  TRY_ASSIGN(std::optional<Row> row, rows_.take());
  // The end of the rows passes straight through, as does a row when there is no `written_`; an
  // error from `finish` is returned instead of the row.
  if (row && written_ != nullptr) TRY(written_->finish(*row));
  return row;
}

void drop_unread(Row& row, std::span<const std::string> unread) {
  if (unread.empty()) return;
  auto read = [&](std::string_view name) {
    return std::none_of(unread.begin(), unread.end(), [&](const std::string& variable) {
      return names_column_of(name, variable);
    });
  };
  const auto& columns = row.columns();
  // A row with no unread column is left untouched, which spares it the rebuild below.
  if (std::all_of(columns.begin(), columns.end(), [&](const auto& c) { return read(c.first); })) {
    return;
  }
  Row kept;
  // Values are moved out while names are still read from `row`, so `row` can be replaced only
  // after the loop.
  for (std::size_t at = 0; at < row.size(); ++at) {
    const std::string& name = row.columns()[at].first;
    if (read(name)) kept.insert(name, std::move(row.value_at(at)));
  }
  row = std::move(kept);
}

RowIterPtr make_handed_row_iter(HandedRows rows) {
  return std::make_unique<HandedRowIter>(std::move(rows));
}

}  // namespace tessaryn::cypher
