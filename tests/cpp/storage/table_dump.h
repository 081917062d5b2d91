// Every table of a file, for tests that compare two files written different ways.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "storage/sqlite.h"

namespace tessaryn::testing {

// Every table of the file (full-text shadow tables included), each row's columns in hex, in
// name and row order: two files with equal dumps hold the same bytes in every table.
inline std::vector<std::string> dump_tables(sqlite::Connection& conn) {
  std::vector<std::string> names;
  auto list = conn.prepare(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
      "ORDER BY name");
  while (*list->step()) names.emplace_back(*list->column_text(0));
  std::vector<std::string> out;
  for (const std::string& name : names) {
    auto rows = conn.prepare("SELECT * FROM \"" + name + "\" ORDER BY 1");
    EXPECT_TRUE(rows) << name;
    if (!rows) continue;
    while (*rows->step()) {
      std::string line = name + ":";
      for (int i = 0; i < rows->column_count(); ++i) {
        line += fmt::format(" {}:", static_cast<int>(rows->column_type(i)));
        auto* raw = static_cast<const unsigned char*>(sqlite3_column_blob(rows->raw(), i));
        const int size = sqlite3_column_bytes(rows->raw(), i);
        for (int b = 0; b < size; ++b) line += fmt::format("{:02x}", raw[b]);
      }
      out.push_back(std::move(line));
    }
  }
  return out;
}

}  // namespace tessaryn::testing
