// Statements run as the module runs them, and their answers as text, for the tests that compare
// two runs of one statement.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db.h"

namespace tessaryn::testing {

// Runs one statement as Database.execute does: in a write transaction of its own, committed
// when the statement succeeds.
inline Result<std::vector<cypher::Row>> execute(Database& db, std::string_view text,
                                                const cypher::Params* params = nullptr) {
  TRY_ASSIGN(auto guard, db.write_tx());
  TRY_ASSIGN(auto rows, guard.query(text, params));
  TRY(guard.commit());
  return rows;
}

// The number of rows, then each row's columns in their debug form; or the error.
inline std::string describe(const Result<std::vector<cypher::Row>>& rows) {
  if (!rows) return "error: " + rows.error().to_string();
  std::string text = std::to_string(rows->size()) + " rows:";
  for (const cypher::Row& row : *rows) {
    text += "\n  ";
    for (const auto& [name, value] : row.columns()) text += name + "=" + value.debug_string() + " ";
  }
  return text;
}

// One row as "name=value " per column, in column order.
inline std::string row_text(const cypher::Row& row) {
  std::string text;
  for (const auto& [name, value] : row.columns()) text += name + "=" + value.to_string() + " ";
  return text;
}

// Each row's row_text followed by "; ", in row order; or the error.
inline std::string rows_text(const Result<std::vector<cypher::Row>>& rows) {
  if (!rows) return "error: " + rows.error().to_string();
  std::string text;
  for (const cypher::Row& row : *rows) text += row_text(row) + "; ";
  return text;
}

}  // namespace tessaryn::testing
