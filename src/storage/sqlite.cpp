// Thin RAII layer over the SQLite C API (see sqlite.h).
#include "storage/sqlite.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "encoding/utf8.h"
#include "storage/connection_state.h"

namespace tessaryn::sqlite {

namespace {

Error layer_error(std::string message) { return Error::storage(0, std::move(message)); }

const char* storage_class_name(StorageClass c) {
  switch (c) {
    case StorageClass::Integer:
      return "Integer";
    case StorageClass::Float:
      return "Real";
    case StorageClass::Text:
      return "Text";
    case StorageClass::Blob:
      return "Blob";
    case StorageClass::Null:
      return "Null";
  }
  return "Unknown";
}

bool only_whitespace(const char* p, const char* end) {
  return std::all_of(p, end,
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

}  // namespace

static_assert(kPrimaryKeyConflict == SQLITE_CONSTRAINT_PRIMARYKEY);

bool is_primary_key_conflict(const Error& error) {
  const auto* storage = error.get_if<err::Storage>();
  return storage != nullptr && storage->source.code == kPrimaryKeyConflict;
}

bool is_write_refused(const Error& error) {
  const auto* storage = error.get_if<err::Storage>();
  if (storage == nullptr) return false;
  const int primary = storage->source.code & 0xff;
  return primary == SQLITE_READONLY || primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

bool is_busy(const Error& error) {
  const auto* storage = error.get_if<err::Storage>();
  return storage != nullptr && (storage->source.code & 0xff) == SQLITE_BUSY;
}

Error sqlite_failure(sqlite3* db, int rc) {
  if (db != nullptr && sqlite3_errcode(db) != SQLITE_OK) {
    return Error::from_sqlite(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
  }
  return Error::from_sqlite(rc, nullptr);
}

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      bound_(std::exchange(other.bound_, 0)),
      stepped_(std::exchange(other.stepped_, false)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    bound_ = std::exchange(other.bound_, 0);
    stepped_ = std::exchange(other.stepped_, false);
  }
  return *this;
}

// Statements are moved around often (through results and the cache); a moved-from one holds
// nothing to finalize.
Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Result<void> Statement::check_bind(int index, int rc) {
  if (rc != SQLITE_OK) return tl::unexpected(sqlite_failure(db_, rc));
  if (index >= 1 && index <= 64) bound_ |= std::uint64_t{1} << (index - 1);
  return {};
}

Result<void> Statement::bind_int64(int index, std::int64_t value) {
  return check_bind(index, sqlite3_bind_int64(stmt_, index, value));
}

Result<void> Statement::bind_double(int index, double value) {
  return check_bind(index, sqlite3_bind_double(stmt_, index, value));
}

Result<void> Statement::bind_text(int index, std::string_view value) {
  // SQLITE_TRANSIENT: SQLite copies the bytes, so the caller's buffer need not outlive the bind.
  return check_bind(index, sqlite3_bind_text64(stmt_, index, value.data(), value.size(),
                                               SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind_blob(int index, ByteView value) {
  // A null pointer would bind NULL rather than an empty blob.
  static const std::uint8_t kEmpty = 0;
  const void* data = value.empty() ? &kEmpty : value.data();
  return check_bind(index, sqlite3_bind_blob64(stmt_, index, data, value.size(), SQLITE_TRANSIENT));
}

Result<void> Statement::bind_blob_static(int index, ByteView value) {
  static const std::uint8_t kEmpty = 0;
  const void* data = value.empty() ? &kEmpty : value.data();
  return check_bind(index, sqlite3_bind_blob64(stmt_, index, data, value.size(), SQLITE_STATIC));
}

Result<void> Statement::bind_null(int index) {
  return check_bind(index, sqlite3_bind_null(stmt_, index));
}

Result<void> Statement::bind_pointer(int index, void* pointer, const char* type) {
  return check_bind(index, sqlite3_bind_pointer(stmt_, index, pointer, type, nullptr));
}

Result<void> Statement::null_unbound() {
  const int count = sqlite3_bind_parameter_count(stmt_);
  if (count > 64) return {};  // reset clears them all
  for (int i = 1; i <= count; ++i) {
    if ((bound_ & (std::uint64_t{1} << (i - 1))) == 0) TRY(bind_null(i));
  }
  return {};
}

Result<bool> Statement::step() {
  if (!stepped_) {
    stepped_ = true;
    TRY(null_unbound());
  }
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return tl::unexpected(sqlite_failure(db_, rc));
}

Result<std::int64_t> Statement::execute() {
  while (TRY(step())) {
    // rows are passed over unread
  }
  return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  if (sqlite3_bind_parameter_count(stmt_) > 64) sqlite3_clear_bindings(stmt_);
  bound_ = 0;
  stepped_ = false;
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

StorageClass Statement::column_type(int index) const {
  return static_cast<StorageClass>(sqlite3_column_type(stmt_, index));
}

Error Statement::column_type_error(int index, StorageClass expected) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return layer_error(fmt::format("Invalid column type {} at index: {}, name: {} (expected {})",
                                 storage_class_name(column_type(index)), index, name ? name : "",
                                 storage_class_name(expected)));
}

Result<std::int64_t> Statement::column_int64(int index) const {
  if (column_type(index) != StorageClass::Integer) {
    return tl::unexpected(column_type_error(index, StorageClass::Integer));
  }
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

Result<double> Statement::column_double(int index) const {
  if (column_type(index) != StorageClass::Float) {
    return tl::unexpected(column_type_error(index, StorageClass::Float));
  }
  return sqlite3_column_double(stmt_, index);
}

Result<std::string_view> Statement::column_text(int index) const {
  if (column_type(index) != StorageClass::Text) {
    return tl::unexpected(column_type_error(index, StorageClass::Text));
  }
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  std::string_view text(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
  if (!is_valid_utf8(text)) {
    return tl::unexpected(layer_error(fmt::format("invalid UTF-8 text at column index {}", index)));
  }
  return text;
}

Result<ByteView> Statement::column_blob(int index) const {
  if (column_type(index) != StorageClass::Blob) {
    return tl::unexpected(column_type_error(index, StorageClass::Blob));
  }
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
  auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index));
  if (p == nullptr) return ByteView{};
  return ByteView(p, n);
}

// ---- SqlStatementCache ----

// One text's place in the cache: its idle statements (usually one; more only after nested users
// of the same text), and how many are lent.
struct SqlCacheSlot {
  std::string_view key;  // the map's own key, stable for the slot's life
  std::vector<Statement> idle;
  std::uint64_t last_used = 0;
  std::uint32_t lent = 0;
  bool flushed = false;  // emptied while in use: what comes back is finalized
};

// Idle prepared statements by their SQL text, at most `capacity` of them, those of the least
// recently used text out first. A lookup is one hash of the text; only a statement given back
// to a full cache walks it for the one to evict. A statement in use is out of the cache, so a
// nested user of the same text gets one of its own.
class SqlStatementCache {
 public:
  explicit SqlStatementCache(std::size_t capacity) : capacity_(capacity) {
    slots_.reserve(capacity);
  }

  // Lends the slot of `sql`, made when missing, with an idle statement moved into `stmt`, or
  // none (the caller prepares one); nullptr when the cache keeps nothing.
  SqlCacheSlot* borrow(std::string_view sql, Statement& stmt) {
    if (capacity_ == 0) return nullptr;
    auto it = slots_.find(sql);
    if (it == slots_.end()) {
      it = slots_.try_emplace(std::string(sql)).first;
      it->second.key = it->first;
    }
    SqlCacheSlot& slot = it->second;
    ++slot.lent;
    slot.last_used = ++clock_;
    if (!slot.idle.empty()) {
      stmt = std::move(slot.idle.back());
      slot.idle.pop_back();
      --idle_count_;
    }
    return &slot;
  }

  // Puts a lent statement back, then evicts one when the cache is over its capacity; without a
  // statement (its preparation failed), or after a flush, nothing is kept. `slot` may be gone
  // when this returns.
  void give_back(SqlCacheSlot& slot, Statement stmt) {
    --slot.lent;
    if (stmt.raw() == nullptr || slot.flushed) {
      drop_if_unused(slot);
      return;
    }
    slot.idle.push_back(std::move(stmt));
    if (++idle_count_ > capacity_) evict_one();
  }

  // Finalizes every idle statement; those in use are finalized when they come back.
  void clear() {
    for (auto it = slots_.begin(); it != slots_.end();) {
      if (it->second.lent != 0) {
        it->second.flushed = true;
        idle_count_ -= it->second.idle.size();
        it->second.idle.clear();
        ++it;
      } else {
        idle_count_ -= it->second.idle.size();
        it = slots_.erase(it);
      }
    }
  }

  std::uint64_t misses = 0;

 private:
  void drop_if_unused(SqlCacheSlot& slot) {
    if (slot.lent == 0 && slot.idle.empty()) slots_.erase(slots_.find(slot.key));
  }

  void evict_one() {
    SqlCacheSlot* victim = nullptr;
    for (auto& [text, slot] : slots_) {
      if (!slot.idle.empty() && (victim == nullptr || slot.last_used < victim->last_used))
        victim = &slot;
    }
    if (victim == nullptr) return;
    victim->idle.pop_back();
    --idle_count_;
    drop_if_unused(*victim);
  }

  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };

  std::size_t capacity_;
  std::size_t idle_count_ = 0;
  std::uint64_t clock_ = 0;
  std::unordered_map<std::string, SqlCacheSlot, TextHash, std::equal_to<>> slots_;
};

CachedStatement::~CachedStatement() {
  if (cache_ == nullptr || slot_ == nullptr) return;
  stmt_.reset();
  try {
    cache_->give_back(*slot_, std::move(stmt_));
  } catch (...) {
    // No room to keep it (the slot could not grow): the statement is finalized instead.
  }
}

// ---- Connection ----

Connection::Connection(sqlite3* db)
    : db_(db),
      cache_(std::make_unique<SqlStatementCache>(kStatementCacheCapacity)),
      state_(std::make_unique<ConnectionState>()) {
  // Any rollback, SQLite's own included, may bring back a schema cookie already seen.
  sqlite3_rollback_hook(
      db_,
      [](void* state) {
        auto* s = static_cast<ConnectionState*>(state);
        s->catalogue.clear();
        s->last_cookie = CatalogueCache::kNone;
        s->fts_texts_whole = false;
        if (s->generation != nullptr) s->generation->fetch_add(1);
      },
      state_.get());
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      cache_(std::move(other.cache_)),
      state_(std::move(other.state_)),
      kept_(std::move(other.kept_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
    state_ = std::move(other.state_);
    kept_ = std::move(other.kept_);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  if (cache_) cache_->clear();
  kept_.clear();
  if (db_ != nullptr) {
    // close_v2 defers the close until any statement still alive is finalized.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

Result<Connection> Connection::open(std::string_view path, int flags) {
  if (path.find('\0') != std::string_view::npos) {
    return tl::unexpected(layer_error("path contains a NUL character"));
  }
  if (!is_valid_utf8(path)) {
    return tl::unexpected(layer_error("path is not valid Unicode"));
  }
  std::string c_path(path);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(c_path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error err = sqlite_failure(db, rc);
    sqlite3_close_v2(db);
    return tl::unexpected(std::move(err));
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  return Connection(db);
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return tl::unexpected(sqlite_failure(db_, rc));
  Statement owned(db_, stmt);
  if (stmt == nullptr) return tl::unexpected(layer_error("empty SQL statement"));
  if (tail != nullptr && !only_whitespace(tail, sql.data() + sql.size())) {
    return tl::unexpected(layer_error("Multiple statements provided"));
  }
  return owned;
}

Result<CachedStatement> Connection::prepare_cached(std::string_view sql) {
  Statement stmt;
  SqlCacheSlot* slot = cache_->borrow(sql, stmt);
  if (stmt.raw() == nullptr) {
    ++cache_->misses;
    auto prepared = prepare(sql);
    if (!prepared) {
      if (slot != nullptr) cache_->give_back(*slot, Statement());
      return tl::unexpected(std::move(prepared).error());
    }
    stmt = std::move(*prepared);
  }
  return CachedStatement(cache_.get(), slot, std::move(stmt));
}

Result<void> Connection::keep(std::string_view sql) {
  for (const auto& [text, stmt] : kept_) {
    if (text == sql) return {};
  }
  TRY_ASSIGN(Statement stmt, prepare(sql));
  kept_.emplace_back(std::string(sql), std::move(stmt));
  return {};
}

std::optional<bool> Connection::run_kept(std::string_view sql) noexcept {
  for (auto& [text, stmt] : kept_) {
    if (text != sql) continue;
    sqlite3_stmt* raw = stmt.raw();
    int rc = SQLITE_ROW;
    while (rc == SQLITE_ROW) rc = sqlite3_step(raw);
    sqlite3_reset(raw);
    return rc == SQLITE_DONE;
  }
  return std::nullopt;
}

Result<void> Connection::execute_batch(std::string_view sql) {
  const char* p = sql.data();
  const char* end = sql.data() + sql.size();
  while (p < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, p, static_cast<int>(end - p), &raw, &tail);
    if (rc != SQLITE_OK) return tl::unexpected(sqlite_failure(db_, rc));
    Statement stmt(db_, raw);
    p = tail ? tail : end;
    if (raw == nullptr) continue;  // whitespace or a comment
    TRY(stmt.execute());
  }
  return {};
}

std::int64_t Connection::changes() const {
  return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

std::int64_t Connection::total_changes() const {
  return static_cast<std::int64_t>(sqlite3_total_changes64(db_));
}

bool Connection::is_autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

std::optional<std::uint32_t> Connection::data_version() const {
  if (sqlite3_txn_state(db_, "main") == SQLITE_TXN_NONE) return std::nullopt;
  unsigned int version = 0;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK)
    return std::nullopt;
  return version;
}

std::uint64_t Connection::statement_cache_misses() const { return cache_ ? cache_->misses : 0; }

void Connection::flush_statement_cache() { cache_->clear(); }

}  // namespace tessaryn::sqlite
