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

// `count` (at least 1) consecutive ids or seqs in one read and one write; returns the first. The
// counter ends where `count` single allocations would leave it, and a block that would reach
// the exhausted value fails with the error the single allocation meeting it gives.
Result<NodeId> allocate_node_ids(sqlite::Connection& conn, std::uint64_t count);
Result<std::uint64_t> allocate_edge_seqs(sqlite::Connection& conn, std::uint64_t count);

Error node_id_exhausted_error();
Error edge_seq_exhausted_error();

}  // namespace tessaryn
