// Allocation of node ids and edge sequence numbers from the counters "next_node_id" and
// "next_edge_seq" of the metadata table, inside the caller's write transaction. While a statement
// gathers its counter changes (storage/counter_changes.h), each counter is read once and written
// once at the statement's end.
#pragma once

#include <cstdint>
#include <string_view>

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
// the exhausted value fails with the error the single allocation meeting it gives. A seq counter
// at or below a stored seq fails with edge_seq_in_use_error: the seq counter is read with its
// mark (kEdgeSeqMarkKey), and only a counter below its mark, or a missing mark, has edge_props
// scanned for the largest stored seq.
Result<NodeId> allocate_node_ids(sqlite::Connection& conn, std::uint64_t count);
Result<std::uint64_t> allocate_edge_seqs(sqlite::Connection& conn, std::uint64_t count);

// The metadata keys of the two counters.
inline constexpr std::string_view kNextNodeIdKey = "next_node_id";
inline constexpr std::string_view kNextEdgeSeqKey = "next_edge_seq";
// Where this system last left "next_edge_seq", written with it by every allocation and seed: a
// counter that reads below its mark was set back by another hand (a rollback takes both back),
// and is checked against the stored seqs before it hands one out.
inline constexpr std::string_view kEdgeSeqMarkKey = "next_edge_seq_mark";

// Writes the seq counter and its mark: the counter to `next` if it still holds `read`, the mark
// to `next`. The mark's row must be there (an allocation writes it when it finds none).
Result<void> write_next_edge_seq(sqlite::Connection& conn, std::uint64_t next,
                                 sqlite::ByteView read);
// Seeds a missing seq counter with `seed` and sets its mark to it.
Result<void> seed_next_edge_seq(sqlite::Connection& conn, std::uint64_t seed);

// What a missing counter restarts at: one past every stored node id or edge seq, so that no
// create meets a number that is stored already; 1 and 0 for a file without rows. The seq is the
// last 8 bytes of an edge_props key, whose order is not seq order: a whole scan, for a counter
// found missing only (at open, or by an allocation while a handle is open), or checked (above).
Result<std::uint64_t> node_id_seed(sqlite::Connection& conn);
Result<std::uint64_t> edge_seq_seed(sqlite::Connection& conn);

Error node_id_exhausted_error();
// The id counter changed under an allocation: another writer took ids meanwhile.
Error node_id_conflict_error();
Error edge_seq_exhausted_error();

// A create whose id or seq, handed out by its counter, is stored already: the counter is behind
// the stored rows (a damaged or hand-edited file). The create fails rather than replace the row.
Error node_id_in_use_error(NodeId id);
// `src`, `dst` and `edge_type` are those of the stored relationship that holds the seq: the new
// one's own, or, for a counter found behind, the one holding the largest stored seq.
Error edge_seq_in_use_error(NodeId src, NodeId dst, std::string_view edge_type, std::uint64_t seq);

}  // namespace tessaryn
