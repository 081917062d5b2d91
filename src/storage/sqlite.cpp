// Thin RAII layer over the SQLite C API (see sqlite.h).
#include "storage/sqlite.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "encoding/utf8.h"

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

Error sqlite_failure(sqlite3* db, int rc) {
  if (db != nullptr && sqlite3_errcode(db) != SQLITE_OK) {
    return Error::from_sqlite(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
  }
  return Error::from_sqlite(rc, nullptr);
}

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

// Statements are moved around often (through results and the cache); a moved-from one holds
// nothing to finalize.
Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Result<void> Statement::check_bind(int rc) {
  if (rc != SQLITE_OK) return tl::unexpected(sqlite_failure(db_, rc));
  return {};
}

Result<void> Statement::bind_int64(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Result<void> Statement::bind_double(int index, double value) {
  return check_bind(sqlite3_bind_double(stmt_, index, value));
}

Result<void> Statement::bind_text(int index, std::string_view value) {
  // SQLITE_TRANSIENT: SQLite copies the bytes, so the caller's buffer need not outlive the bind.
  return check_bind(
      sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind_blob(int index, ByteView value) {
  // A null pointer would bind NULL rather than an empty blob.
  static const std::uint8_t kEmpty = 0;
  const void* data = value.empty() ? &kEmpty : value.data();
  return check_bind(sqlite3_bind_blob64(stmt_, index, data, value.size(), SQLITE_TRANSIENT));
}

Result<void> Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index)); }

Result<bool> Statement::step() {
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
  sqlite3_clear_bindings(stmt_);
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

// Least-recently-used cache of idle prepared statements keyed by their SQL text. A borrowed
// statement leaves the cache while in use, so a nested user of the same text gets its own.
class SqlStatementCache {
 public:
  explicit SqlStatementCache(std::size_t capacity) : capacity_(capacity) {}

  // Takes the idle statement for `sql` out of the cache, with its key so that the borrower can
  // hand both back without copying the text; an empty Statement on a miss.
  std::pair<std::string, Statement> take(std::string_view sql) {
    // Most recently used entries sit at the back.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
      if (it->sql == sql) {
        std::pair<std::string, Statement> out(std::move(it->sql), std::move(it->stmt));
        entries_.erase(std::next(it).base());
        return out;
      }
    }
    return {};
  }

  void give_back(std::string sql, Statement stmt) {
    if (capacity_ == 0) return;
    if (entries_.size() >= capacity_) entries_.erase(entries_.begin());
    entries_.push_back(Entry{std::move(sql), std::move(stmt)});
  }

  void clear() { entries_.clear(); }

  std::uint64_t misses = 0;

 private:
  struct Entry {
    std::string sql;
    Statement stmt;
  };
  std::size_t capacity_;
  std::vector<Entry> entries_;
};

CachedStatement::~CachedStatement() {
  if (cache_ == nullptr || stmt_.raw() == nullptr) return;
  stmt_.reset();
  try {
    cache_->give_back(std::move(sql_), std::move(stmt_));
  } catch (...) {
    // No room to keep it (the cache could not grow): the statement is finalized instead.
  }
}

// ---- Connection ----

Connection::Connection(sqlite3* db)
    : db_(db), cache_(std::make_unique<SqlStatementCache>(kStatementCacheCapacity)) {}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  if (cache_) cache_->clear();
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
  auto [key, stmt] = cache_->take(sql);
  if (stmt.raw() == nullptr) {
    stmt = TRY(prepare(sql));
    key.assign(sql);
    ++cache_->misses;
  }
  return CachedStatement(cache_.get(), std::move(key), std::move(stmt));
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

bool Connection::is_autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

std::uint64_t Connection::statement_cache_misses() const { return cache_ ? cache_->misses : 0; }

void Connection::flush_statement_cache() { cache_->clear(); }

}  // namespace tessaryn::sqlite
