// Batch creation: what the two batch statements of the Python layer do,
//   UNWIND $rows AS p CREATE (n:L) SET n = p RETURN id(n) AS id
//   UNWIND $rows AS row MATCH (a) WHERE id(a) = row.s MATCH (b) WHERE id(b) = row.d
//     CREATE (a)-[r:T]->(b) SET r = row.p
// written in bulk: ids and seqs allocated as one block, each adjacency set and count written
// once per call, the index catalogues read once. The tables end as the statements leave them.
// The errors that the rows decide (an unreadable node, a property value a relationship cannot
// hold, an exhausted id or seq counter) are met before anything is written; a storage failure
// midway leaves what was written to the frame around the call.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "error.h"
#include "node_id.h"
#include "storage/sqlite.h"
#include "types.h"

namespace tessaryn::cypher {

// One node per map, in order, each carrying the label `label` and the map's entries that are
// not Null (keys as given). Returns the new ids in order.
Result<std::vector<NodeId>> batch_create_nodes(sqlite::Connection& conn, std::string_view label,
                                               std::vector<ValueMap> rows);

// One edge of a batch: the ids as the statement's Integers (a negative one names no node) and
// the properties, whose Null entries are left out.
struct BatchEdgeRow {
  std::int64_t src = 0;
  std::int64_t dst = 0;
  ValueMap properties;
};
// One edge of type `edge_type` per row whose two nodes are stored, in order; a row naming a
// node that is not stored is passed over. A property value that a relationship cannot hold
// fails the call before anything is written.
Result<void> batch_create_edges(sqlite::Connection& conn, std::string_view edge_type,
                                std::vector<BatchEdgeRow> rows);

}  // namespace tessaryn::cypher
