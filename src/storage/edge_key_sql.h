// SQL functions over stored edge keys, run inside SQLite so that a scan over many keys hands
// back one value instead of a row per key, and a table of key ranges so that one statement reads
// those of many nodes.
#pragma once

#include <cstdint>
#include <vector>

#include "error.h"
#include "storage/sqlite.h"

namespace tessaryn {

// The aggregate `typed_edges(key, type)`: over edge_props keys, the (target, seq) of those whose
// type bytes are `type`'s, in the order the keys come, as pairs of native 64-bit numbers in one
// blob (empty over no keys); Null when a key is not a blob, which a caller reading the keys one
// by one reports. Other keys (another type, too short to be an edge key) are passed over.
inline constexpr const char* kTypedEdgesFunction = "typed_edges";

// The aggregate `parallel_edges(key, type)`: over edge_props keys in key order, each pair of
// nodes joined by more than one key of `type`'s bytes, as triples (source, target, keys) of native
// 64-bit numbers in one blob (empty when none is); Null when a key is not a blob, which a caller
// reading the keys one by one reports. Other keys are passed over as by `typed_edges`.
inline constexpr const char* kParallelEdgesFunction = "parallel_edges";

// The aggregate `further_edges(key, type, set)`: over the edge_props keys of one source, with
// `set` its adjacency set of `type` (Null for none), the keys of `type` to a target in the set
// beyond the first to each: the hop over `type` from the source takes as many edges as the set
// has targets, plus these. Null when a key or the set is neither a blob nor, for the set, Null,
// and when the set's ids do not ascend; 0 over no keys. Other keys are passed over.
inline constexpr const char* kFurtherEdgesFunction = "further_edges";

// The table-valued function `node_key_ranges(ids, type)`: a row per node id of `ids` (native
// 64-bit numbers in one blob, each below the largest id), in their order, with the columns `node`,
// `set_key` (the node's adjacency key of `type`) and `low`, `high`: its stored edge keys are
// those with low <= key < high. `node_key_ranges(ids, type, target)` (any ids) bounds instead the
// stored keys of the node's edges of `type` to the node `target`, one range per id.
inline constexpr const char* kNodeKeyRangesTable = "node_key_ranges";

// Makes `typed_edges`, `parallel_edges`, `further_edges` and `node_key_ranges` known to the
// connection, once per connection.
Result<void> ensure_edge_key_functions(sqlite::Connection& conn);

// The pairs of a `typed_edges` value, appended to `out`: target, seq, target, seq, ...
void append_typed_edge_pairs(sqlite::ByteView value, std::vector<std::uint64_t>& out);

// The triples of a `parallel_edges` value, appended to `out`: source, target, keys, ...
void append_parallel_edge_triples(sqlite::ByteView value, std::vector<std::uint64_t>& out);

}  // namespace tessaryn
