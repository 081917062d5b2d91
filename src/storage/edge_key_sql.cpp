// SQL functions over stored edge keys (see edge_key_sql.h).
#include "storage/edge_key_sql.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstring>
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
  if (sqlite3_value_type(argv[0]) != SQLITE_BLOB) {
    *state = kUnreadable;
    return;
  }
  const auto* key = static_cast<const std::uint8_t*>(sqlite3_value_blob(argv[0]));
  const auto size = static_cast<std::size_t>(sqlite3_value_bytes(argv[0]));
  const auto edge = read_edge_props_key(ByteView(key, key == nullptr ? 0 : size));
  if (!edge) return;
  const auto* type = static_cast<const char*>(sqlite3_value_blob(argv[1]));
  const auto type_size = static_cast<std::size_t>(sqlite3_value_bytes(argv[1]));
  if (!is_edge_type(edge->type, std::string_view(type == nullptr ? "" : type, type_size))) return;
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
    const auto* type = static_cast<const std::uint8_t*>(sqlite3_value_blob(argv[1]));
    buffer->type.assign(type, type + (type == nullptr ? 0 : sqlite3_value_bytes(argv[1])));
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
