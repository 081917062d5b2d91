// The built-in procedures that CALL reaches: db.counts (label and edge-type counters),
// db.indexes (every property and full-text index) and fts.search (ranked full-text search),
// with the signatures the planner checks calls against.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"
#include "storage/sqlite.h"
#include "types.h"

namespace tessaryn::cypher {

// One declared argument or result column: its name and its type text ("STRING?", "NODE?").
struct ProcedureField {
  std::string name;
  std::string type;

  bool operator==(const ProcedureField&) const = default;
};

struct ProcedureSignature {
  std::vector<ProcedureField> args;    // in argument order
  std::vector<ProcedureField> yields;  // the result columns in order

  bool operator==(const ProcedureSignature&) const = default;
};

// One result row of a procedure: exactly its yield columns, read by name.
struct ProcedureRow {
  std::vector<std::pair<std::string, Value>> columns;  // in the signature's yield order

  const Value* get(std::string_view column) const;
  // Mutable, so that a caller may move a value out.
  Value* get(std::string_view column);

  bool operator==(const ProcedureRow&) const = default;
};

// The signature of "db.counts", "db.indexes" or "fts.search", the name matched byte for byte;
// none for any other name.
std::optional<ProcedureSignature> builtin_signature(std::string_view name);

// Runs a built-in procedure inside the caller's transaction and returns its whole result; it
// reads only. `name` must be one that builtin_signature knows: any other is a broken invariant.
// With `node_keys`, the nodes fts.search yields carry their labels and only these properties
// (ascending), the others left unread.
Result<std::vector<ProcedureRow>> execute_builtin(
    sqlite::Connection& conn, std::string_view name, std::span<const Value> args,
    const std::vector<std::string>* node_keys = nullptr);

// {"kind", "name", "count"}; the unsigned counter keeps its bits as an I64.
ProcedureRow make_count_row(std::string kind, std::string name, std::uint64_t count);
// {"label", "property", "kind"}.
ProcedureRow make_index_row(std::string label, std::string property, std::string kind);

// The full-text table that fts.search reads, and the column that limits the search when the
// table covers several properties.
struct FtsSearchTarget {
  std::string table;
  std::optional<std::string> column;

  bool operator==(const FtsSearchTarget&) const = default;
};

// For the property "*" the one full-text index of the label; otherwise the first index of the
// label that covers the property.
Result<FtsSearchTarget> resolve_fts_search_target(sqlite::Connection& conn, std::string_view label,
                                                  std::string_view property);

// The failures of fts.search's statement: SQLite's text in the message, the caller's query
// unchanged in the hint.
Error fts_query_syntax_error(std::string_view query, std::string_view sqlite_error);
Error fts_prepare_error(std::string_view query, std::string_view sqlite_error);
Error fts_iterate_error(std::string_view query, std::string_view sqlite_error);

}  // namespace tessaryn::cypher
