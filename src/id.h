// Allocation of node ids and edge sequence numbers from the counters "next_node_id" and
// "next_edge_seq" of the metadata table, inside the caller's write transaction.
#pragma once

#include <cstdint>

#include "error.h"
#include "node_id.h"
#include "storage/sqlite.h"

namespace tessaryn {

// Ids run 1, 2, 3, ... in a new file; the stored value is the next id to hand out.
Result<NodeId> allocate_node_id(sqlite::Connection& conn);
// Sequence numbers run 0, 1, 2, ... across all edges of the database.
Result<std::uint64_t> allocate_edge_seq(sqlite::Connection& conn);

Error node_id_exhausted_error();
Error edge_seq_exhausted_error();

}  // namespace tessaryn
