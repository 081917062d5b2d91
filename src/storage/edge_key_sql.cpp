// SQL functions over stored edge keys (see edge_key_sql.h).
#include "storage/edge_key_sql.h"

#include <sqlite3.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "storage/adjacency.h"
#include "storage/connection_state.h"

namespace tessaryn {

namespace {

// The pairs of the running `typed_edges`, kept per connection so that each run reuses the room.
// A run ends within one step of its statement, in which no other statement of the connection
// runs, so two runs never share the buffer.
struct TypedEdgesBuffer {
  std::vector<std::uint64_t> pairs;
};

// A run's own state, zeroed by SQLite at its first row.
enum : unsigned char { kFresh = 0, kReading = 1, kUnreadable = 2 };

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
  sqlite3_result_blob(ctx, buffer->pairs.data(),
                      static_cast<int>(buffer->pairs.size() * sizeof(std::uint64_t)),
                      SQLITE_TRANSIENT);
}

void delete_buffer(void* buffer) { delete static_cast<TypedEdgesBuffer*>(buffer); }

}  // namespace

Result<void> ensure_edge_key_functions(sqlite::Connection& conn) {
  ConnectionState& state = conn.state();
  if (state.edge_key_functions) return {};
  auto* buffer = new TypedEdgesBuffer;
  // SQLite owns the buffer from here, and frees it with the function even when this fails.
  const int rc = sqlite3_create_function_v2(conn.raw(), kTypedEdgesFunction, 2,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC, buffer, nullptr,
                                            typed_edges_step, typed_edges_final, delete_buffer);
  if (rc != SQLITE_OK) return tl::unexpected(sqlite::sqlite_failure(conn.raw(), rc));
  state.edge_key_functions = true;
  return {};
}

void append_typed_edge_pairs(sqlite::ByteView value, std::vector<std::uint64_t>& out) {
  // SQLite gives no alignment for a blob's bytes: they are copied.
  const std::size_t n = value.size() / (2 * sizeof(std::uint64_t)) * 2;
  const std::size_t before = out.size();
  out.resize(before + n);
  if (n > 0) std::memcpy(out.data() + before, value.data(), n * sizeof(std::uint64_t));
}

}  // namespace tessaryn
