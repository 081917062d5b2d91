// SQL functions over stored edge keys (see edge_key_sql.h).
#include "storage/edge_key_sql.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "storage/adjacency.h"
#include "storage/connection_state.h"
#include "storage/kv.h"

namespace tessaryn {

namespace {

// The numbers of a running `typed_edges` or `parallel_edges`, kept per function and connection
// so that each run reuses the room. A run ends within one step of its statement, in which no
// other statement of the connection runs, so two runs never share the buffer.
struct TypedEdgesBuffer {
  std::vector<std::uint64_t> pairs;
  std::vector<std::uint8_t> type;  // parallel_edges: the run's type bytes
};

// A run's own state, zeroed by SQLite at its first row.
enum : unsigned char { kFresh = 0, kReading = 1, kUnreadable = 2 };

// `numbers` as the function's blob. An empty one is a blob too: SQLite takes a blob without bytes
// (whose pointer may be null) for Null, which stands for an unreadable key.
void result_numbers(sqlite3_context* ctx, const std::vector<std::uint64_t>& numbers) {
  if (numbers.empty()) {
    sqlite3_result_zeroblob(ctx, 0);
    return;
  }
  sqlite3_result_blob(ctx, numbers.data(), static_cast<int>(numbers.size() * sizeof(std::uint64_t)),
                      SQLITE_TRANSIENT);
}

// A function argument's blob bytes (none for a blob without bytes, whose pointer may be null).
ByteView blob_of(sqlite3_value* value) {
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_value_blob(value));
  return ByteView(bytes,
                  bytes == nullptr ? 0 : static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

// The stored edge key of a row (argv[0]) when it is of the run's type (argv[1]). A key that is
// not a blob makes the run unreadable; one that is no edge key, or of another type, is passed.
std::optional<EdgePropsKey> key_of_type(sqlite3_value** argv, unsigned char& state) {
  if (sqlite3_value_type(argv[0]) != SQLITE_BLOB) {
    state = kUnreadable;
    return std::nullopt;
  }
  auto edge = read_edge_props_key(blob_of(argv[0]));
  if (!edge) return std::nullopt;
  const ByteView type = blob_of(argv[1]);
  const std::string_view name(reinterpret_cast<const char*>(type.data()), type.size());
  if (!is_edge_type(edge->type, name)) return std::nullopt;
  return edge;
}

void typed_edges_step(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto* state = static_cast<unsigned char*>(sqlite3_aggregate_context(ctx, 1));
  if (state == nullptr) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  auto* buffer = static_cast<TypedEdgesBuffer*>(sqlite3_user_data(ctx));
  if (*state == kFresh) {
    buffer->pairs.clear();
    *state = kReading;
  }
  if (*state == kUnreadable) return;
  const auto edge = key_of_type(argv, *state);
  if (!edge) return;
  buffer->pairs.push_back(edge->dst.value);
  buffer->pairs.push_back(edge->seq);
}

void typed_edges_final(sqlite3_context* ctx) {
  const auto* state = static_cast<unsigned char*>(sqlite3_aggregate_context(ctx, 0));
  if (state == nullptr) {  // no row
    sqlite3_result_zeroblob(ctx, 0);
    return;
  }
  if (*state == kUnreadable) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto* buffer = static_cast<TypedEdgesBuffer*>(sqlite3_user_data(ctx));
  result_numbers(ctx, buffer->pairs);
}

// A `parallel_edges` run's own state, zeroed by SQLite at its first row: the source and target
// bytes of the last key of the type, as stored, and how many keys in a row named them.
struct ParallelRun {
  unsigned char state;
  std::uint64_t src;
  std::uint64_t dst;
  std::uint64_t keys;
};

std::uint64_t load_u64(const std::uint8_t* bytes) {
  std::uint64_t v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

void close_parallel_run(const ParallelRun& run, std::vector<std::uint64_t>& triples) {
  if (run.keys < 2) return;
  std::array<std::uint8_t, 16> pair;
  std::memcpy(pair.data(), &run.src, 8);
  std::memcpy(pair.data() + 8, &run.dst, 8);
  triples.push_back(be_to_u64(ByteView(pair).first(8)));
  triples.push_back(be_to_u64(ByteView(pair).subspan(8)));
  triples.push_back(run.keys);
}

void parallel_edges_step(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto* run = static_cast<ParallelRun*>(sqlite3_aggregate_context(ctx, sizeof(ParallelRun)));
  if (run == nullptr) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  auto* buffer = static_cast<TypedEdgesBuffer*>(sqlite3_user_data(ctx));
  if (run->state == kFresh) {
    buffer->pairs.clear();
    // The type is the same at every row: its bytes are kept for the run.
    const ByteView type = blob_of(argv[1]);
    buffer->type.assign(type.begin(), type.end());
    run->state = kReading;
  }
  if (run->state == kUnreadable) return;
  if (sqlite3_value_type(argv[0]) != SQLITE_BLOB) {
    run->state = kUnreadable;
    return;
  }
  // A key is read as `read_edge_props_key` lays it out, its type matched as `is_edge_type`
  // matches it.
  const auto* key = static_cast<const std::uint8_t*>(sqlite3_value_blob(argv[0]));
  const auto size = static_cast<std::size_t>(sqlite3_value_bytes(argv[0]));
  const std::vector<std::uint8_t>& type = buffer->type;
  if (key == nullptr || size != 25 + type.size() || key[size - 9] != 0x00 ||
      !std::equal(type.begin(), type.end(), key + 16)) {
    return;
  }
  const std::uint64_t src = load_u64(key);
  const std::uint64_t dst = load_u64(key + 8);
  if (run->keys != 0 && run->src == src && run->dst == dst) {
    ++run->keys;
    return;
  }
  close_parallel_run(*run, buffer->pairs);
  run->src = src;
  run->dst = dst;
  run->keys = 1;
}

void parallel_edges_final(sqlite3_context* ctx) {
  const auto* run = static_cast<ParallelRun*>(sqlite3_aggregate_context(ctx, 0));
  if (run == nullptr) {  // no row
    sqlite3_result_zeroblob(ctx, 0);
    return;
  }
  if (run->state == kUnreadable) {
    sqlite3_result_null(ctx);
    return;
  }
  auto* buffer = static_cast<TypedEdgesBuffer*>(sqlite3_user_data(ctx));
  close_parallel_run(*run, buffer->pairs);
  result_numbers(ctx, buffer->pairs);
}

void delete_buffer(void* buffer) { delete static_cast<TypedEdgesBuffer*>(buffer); }

// The running `further_edges`' set, decoded at its first row, and which of its targets a key of
// the type reached; per connection, as `typed_edges`' pairs are.
struct FurtherEdgesBuffer {
  std::vector<NodeId> targets;
  std::vector<unsigned char> reached;
};

struct FurtherEdgesRun {
  unsigned char state;  // kFresh, kReading or kUnreadable
  std::int64_t further;
};

void further_edges_step(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto* run =
      static_cast<FurtherEdgesRun*>(sqlite3_aggregate_context(ctx, sizeof(FurtherEdgesRun)));
  if (run == nullptr) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  auto* buffer = static_cast<FurtherEdgesBuffer*>(sqlite3_user_data(ctx));
  if (run->state == kFresh) {
    run->state = kReading;
    buffer->targets.clear();
    const int set = sqlite3_value_type(argv[2]);
    if (set == SQLITE_BLOB) {
      buffer->targets = decode_id_set(blob_of(argv[2]));
      // Ids that do not ascend (differences folded past 64 bits) are left to a reader that
      // walks the set in its order.
      if (!std::is_sorted(buffer->targets.begin(), buffer->targets.end())) {
        run->state = kUnreadable;
      }
    } else if (set != SQLITE_NULL) {
      run->state = kUnreadable;
    }
    buffer->reached.assign(buffer->targets.size(), 0);
  }
  if (run->state == kUnreadable) return;
  const auto edge = key_of_type(argv, run->state);
  if (!edge) return;
  const auto it = std::lower_bound(buffer->targets.begin(), buffer->targets.end(), edge->dst);
  if (it == buffer->targets.end() || *it != edge->dst) return;
  unsigned char& reached = buffer->reached[static_cast<std::size_t>(it - buffer->targets.begin())];
  run->further += reached;
  reached = 1;
}

void further_edges_final(sqlite3_context* ctx) {
  const auto* run = static_cast<FurtherEdgesRun*>(sqlite3_aggregate_context(ctx, 0));
  if (run == nullptr) {  // no row
    sqlite3_result_int64(ctx, 0);
  } else if (run->state == kUnreadable) {
    sqlite3_result_null(ctx);
  } else {
    sqlite3_result_int64(ctx, run->further);
  }
}

void delete_further_buffer(void* buffer) { delete static_cast<FurtherEdgesBuffer*>(buffer); }

// `node_key_ranges`: an eponymous virtual table over its two or three arguments, which SQLite
// hands to xFilter as equality constraints on the hidden columns `ids`, `type` and `target`.
enum NodeKeyRangesColumn : int { kNode = 0, kSetKey, kLow, kHigh, kIds, kType, kTarget };

struct NodeKeyRangesCursor : sqlite3_vtab_cursor {
  std::vector<std::uint64_t> ids;  // copied: an argument's bytes live only as long as its register
  std::vector<std::uint8_t> type;
  std::optional<std::uint64_t> target;
  std::size_t at = 0;
  std::vector<std::uint8_t> key;  // room for a column's key
};

int node_key_ranges_connect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** out,
                            char**) {
  const int rc = sqlite3_declare_vtab(
      db,
      "CREATE TABLE x(node INTEGER, set_key BLOB, low BLOB, high BLOB, ids HIDDEN, type HIDDEN, "
      "target HIDDEN)");
  if (rc != SQLITE_OK) return rc;
  auto* table = static_cast<sqlite3_vtab*>(sqlite3_malloc(sizeof(sqlite3_vtab)));
  if (table == nullptr) return SQLITE_NOMEM;
  std::memset(table, 0, sizeof(*table));
  *out = table;
  return SQLITE_OK;
}

int node_key_ranges_disconnect(sqlite3_vtab* table) {
  sqlite3_free(table);
  return SQLITE_OK;
}

// Usable only with the ids and the type given: they become xFilter's argv[0] (ids) and argv[1]
// (type), and a target its argv[2].
int node_key_ranges_best_index(sqlite3_vtab*, sqlite3_index_info* info) {
  int ids = -1;
  int type = -1;
  int target = -1;
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& c = info->aConstraint[i];
    if (c.op != SQLITE_INDEX_CONSTRAINT_EQ) continue;
    if (!c.usable) return SQLITE_CONSTRAINT;
    if (c.iColumn == kIds) ids = i;
    if (c.iColumn == kType) type = i;
    if (c.iColumn == kTarget) target = i;
  }
  if (ids < 0 || type < 0) return SQLITE_CONSTRAINT;
  info->aConstraintUsage[ids].argvIndex = 1;
  info->aConstraintUsage[ids].omit = 1;
  info->aConstraintUsage[type].argvIndex = 2;
  info->aConstraintUsage[type].omit = 1;
  if (target >= 0) {
    info->aConstraintUsage[target].argvIndex = 3;
    info->aConstraintUsage[target].omit = 1;
  }
  info->estimatedCost = 1;
  info->estimatedRows = 64;
  return SQLITE_OK;
}

int node_key_ranges_open(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
  *out = new (std::nothrow) NodeKeyRangesCursor();
  return *out == nullptr ? SQLITE_NOMEM : SQLITE_OK;
}

int node_key_ranges_close(sqlite3_vtab_cursor* cursor) {
  delete static_cast<NodeKeyRangesCursor*>(cursor);
  return SQLITE_OK;
}

int node_key_ranges_filter(sqlite3_vtab_cursor* base, int, const char*, int argc,
                           sqlite3_value** argv) {
  auto* cursor = static_cast<NodeKeyRangesCursor*>(base);
  cursor->at = 0;
  cursor->ids.clear();
  cursor->type.clear();
  cursor->target.reset();
  if (argc != 2 && argc != 3) return SQLITE_OK;
  // SQLite gives no alignment for a blob's bytes: they are copied.
  const ByteView ids = blob_of(argv[0]);
  cursor->ids.resize(ids.size() / sizeof(std::uint64_t));
  if (!cursor->ids.empty()) {
    std::memcpy(cursor->ids.data(), ids.data(), cursor->ids.size() * sizeof(std::uint64_t));
  }
  const ByteView type = blob_of(argv[1]);
  cursor->type.assign(type.begin(), type.end());
  if (argc == 3) {
    // A key range to one target ends within the node's keys: any id has one.
    cursor->target = static_cast<std::uint64_t>(sqlite3_value_int64(argv[2]));
    return SQLITE_OK;
  }
  for (std::uint64_t id : cursor->ids) {
    if (id == UINT64_MAX) {  // no key range lies above it
      base->pVtab->zErrMsg = sqlite3_mprintf("node_key_ranges: the largest node id");
      return SQLITE_ERROR;
    }
  }
  return SQLITE_OK;
}

int node_key_ranges_next(sqlite3_vtab_cursor* base) {
  ++static_cast<NodeKeyRangesCursor*>(base)->at;
  return SQLITE_OK;
}

int node_key_ranges_eof(sqlite3_vtab_cursor* base) {
  const auto* cursor = static_cast<NodeKeyRangesCursor*>(base);
  return cursor->at >= cursor->ids.size() ? 1 : 0;
}

int node_key_ranges_column(sqlite3_vtab_cursor* base, sqlite3_context* ctx, int column) {
  auto* cursor = static_cast<NodeKeyRangesCursor*>(base);
  const std::uint64_t id = cursor->ids[cursor->at];
  auto key = [&](std::uint64_t value, bool with_type) {
    const auto be = u64_to_be(value);
    cursor->key.assign(be.begin(), be.end());
    if (with_type) cursor->key.insert(cursor->key.end(), cursor->type.begin(), cursor->type.end());
    sqlite3_result_blob(ctx, cursor->key.data(), static_cast<int>(cursor->key.size()),
                        SQLITE_TRANSIENT);
  };
  // The keys of (id, target, type): its prefix, which ends in 0x00, and the prefix ending in 0x01.
  auto pair_key = [&](std::uint8_t last) {
    const std::string_view type(reinterpret_cast<const char*>(cursor->type.data()),
                                cursor->type.size());
    cursor->key = edge_props_prefix(NodeId(id), NodeId(*cursor->target), type);
    cursor->key.back() = last;
    sqlite3_result_blob(ctx, cursor->key.data(), static_cast<int>(cursor->key.size()),
                        SQLITE_TRANSIENT);
  };
  switch (column) {
    case kNode:
      sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(id));
      break;
    case kSetKey:
      key(id, true);
      break;
    case kLow:
      if (cursor->target) {
        pair_key(0x00);
      } else {
        key(id, false);
      }
      break;
    case kHigh:
      if (cursor->target) {
        pair_key(0x01);
      } else {
        key(id + 1, false);
      }
      break;
    default:
      sqlite3_result_null(ctx);
      break;
  }
  return SQLITE_OK;
}

int node_key_ranges_rowid(sqlite3_vtab_cursor* base, sqlite3_int64* rowid) {
  *rowid = static_cast<sqlite3_int64>(static_cast<NodeKeyRangesCursor*>(base)->at);
  return SQLITE_OK;
}

sqlite3_module node_key_ranges_module() {
  sqlite3_module m{};
  m.iVersion = 0;
  m.xCreate = nullptr;  // eponymous only: no CREATE VIRTUAL TABLE makes one
  m.xConnect = node_key_ranges_connect;
  m.xBestIndex = node_key_ranges_best_index;
  m.xDisconnect = node_key_ranges_disconnect;
  m.xDestroy = node_key_ranges_disconnect;
  m.xOpen = node_key_ranges_open;
  m.xClose = node_key_ranges_close;
  m.xFilter = node_key_ranges_filter;
  m.xNext = node_key_ranges_next;
  m.xEof = node_key_ranges_eof;
  m.xColumn = node_key_ranges_column;
  m.xRowid = node_key_ranges_rowid;
  return m;
}

const sqlite3_module kNodeKeyRangesModule = node_key_ranges_module();

Result<void> create_edge_key_function(sqlite::Connection& conn, const char* name,
                                      void (*step)(sqlite3_context*, int, sqlite3_value**),
                                      void (*final)(sqlite3_context*)) {
  auto* buffer = new TypedEdgesBuffer;
  // SQLite owns the buffer from here, and frees it with the function even when this fails.
  const int rc = sqlite3_create_function_v2(conn.raw(), name, 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                            buffer, nullptr, step, final, delete_buffer);
  if (rc != SQLITE_OK) return tl::unexpected(sqlite::sqlite_failure(conn.raw(), rc));
  return {};
}

// Appends the whole numbers of `value` taken `group` at a time to `out`; SQLite gives no
// alignment for a blob's bytes, so they are copied.
void append_numbers(sqlite::ByteView value, std::size_t group, std::vector<std::uint64_t>& out) {
  const std::size_t n = value.size() / (group * sizeof(std::uint64_t)) * group;
  const std::size_t before = out.size();
  out.resize(before + n);
  if (n > 0) std::memcpy(out.data() + before, value.data(), n * sizeof(std::uint64_t));
}

}  // namespace

Result<void> ensure_edge_key_functions(sqlite::Connection& conn) {
  ConnectionState& state = conn.state();
  if (state.edge_key_functions) return {};
  TRY(create_edge_key_function(conn, kTypedEdgesFunction, typed_edges_step, typed_edges_final));
  TRY(create_edge_key_function(conn, kParallelEdgesFunction, parallel_edges_step,
                               parallel_edges_final));
  const int further = sqlite3_create_function_v2(
      conn.raw(), kFurtherEdgesFunction, 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
      new FurtherEdgesBuffer, nullptr, further_edges_step, further_edges_final,
      delete_further_buffer);
  if (further != SQLITE_OK) return tl::unexpected(sqlite::sqlite_failure(conn.raw(), further));
  const int made = sqlite3_create_module_v2(conn.raw(), kNodeKeyRangesTable, &kNodeKeyRangesModule,
                                            nullptr, nullptr);
  if (made != SQLITE_OK) return tl::unexpected(sqlite::sqlite_failure(conn.raw(), made));
  state.edge_key_functions = true;
  return {};
}

void append_typed_edge_pairs(sqlite::ByteView value, std::vector<std::uint64_t>& out) {
  append_numbers(value, 2, out);
}

void append_parallel_edge_triples(sqlite::ByteView value, std::vector<std::uint64_t>& out) {
  append_numbers(value, 3, out);
}

}  // namespace tessaryn
