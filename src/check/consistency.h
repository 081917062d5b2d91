// The graph consistency checker: reads a whole database file and reports every place where the
// stored graph disagrees with itself (records, counters, adjacency links, index tables).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "error.h"
#include "storage/sqlite.h"

namespace tessaryn {

// What one check found. `problems` holds one line per disagreement, in the order the checks
// run; an empty list means the file is consistent.
struct ConsistencyReport {
  std::vector<std::string> problems;
  std::uint64_t nodes = 0;
  std::uint64_t edges = 0;       // edge_props rows
  std::uint64_t links = 0;       // entries of the outgoing adjacency sets
  std::uint64_t seq0_links = 0;  // links without any edge_props row: one edge of seq 0 each
  std::uint64_t index_entries = 0;
  std::uint64_t fulltext_rows = 0;

  bool ok() const { return problems.empty(); }
};

// Checks, inside one transaction that it rolls back, that:
// - PRAGMA integrity_check answers "ok";
// - every node row has an 8-byte key and a record that decodes, with its labels sorted and the
//   label column equal to them joined with ":"; "next_node_id" lies above every node id;
// - the label and edge-type counters equal a recount of the records and edge_props rows;
// - every edge_props row has a well-formed key, a property map that decodes, both adjacency
//   links and both endpoint nodes; every seq lies below "next_edge_seq" and is held by one row;
// - every adjacency set is non-empty and strictly ascending, every outgoing link has its
//   incoming mirror and the other way round, and both its nodes exist; a link without any
//   edge_props row is the seq-0 form and only counted;
// - every property and composite index table holds exactly the entries a scan of its label's
//   nodes gives, and every full-text table exactly the rows (texts included) that scan gives,
//   with FTS5's own integrity check passing.
// An Error is returned only when the file cannot be read at all; damaged rows are problems.
Result<ConsistencyReport> check_consistency(sqlite::Connection& conn);

}  // namespace tessaryn
