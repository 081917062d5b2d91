// Shared pieces of the timed-loop benchmarks: stop on a failed call, print one result line, a
// scratch database file that goes away with its directory.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "error.h"
#include "schema.h"
#include "storage/sqlite.h"

namespace tessaryn::bench {

using Clock = std::chrono::steady_clock;

// `s` written `n` times.
inline std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

// The value of `r`, or the error printed and the process ended: a benchmark has no recovery.
template <typename T>
T check(Result<T> r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s failed: %s\n", what, r.error().to_string().c_str());
    std::exit(1);
  }
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

inline void report(const char* name, std::uint64_t ops, Clock::duration elapsed) {
  double secs = std::chrono::duration<double>(elapsed).count();
  std::printf("%-34s %9llu ops %8.3f s %10.0f ops/s %8.2f us/op\n", name,
              static_cast<unsigned long long>(ops), secs, ops / secs, secs * 1e6 / ops);
}

// A database file with the graph tables in a fresh temporary directory, opened with
// `pragmas`; the directory and everything in it are removed when the object goes.
class ScratchDb {
 public:
  explicit ScratchDb(std::string_view pragmas) : dir_(make_dir()) {
    conn_ = check(sqlite::Connection::open((dir_ / "bench.db").string(), sqlite::kOpenReadWrite |
                                                                             sqlite::kOpenCreate |
                                                                             sqlite::kOpenNoMutex),
                  "open");
    check(conn_->execute_batch(pragmas), "pragmas");
    check(ensure_schema(*conn_), "ensure_schema");
  }
  ~ScratchDb() {
    conn_.reset();
    std::filesystem::remove_all(dir_);
  }
  ScratchDb(const ScratchDb&) = delete;
  ScratchDb& operator=(const ScratchDb&) = delete;

  sqlite::Connection& conn() { return *conn_; }

 private:
  static std::filesystem::path make_dir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tessaryn-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::exit(1);
    return tmpl;
  }

  std::filesystem::path dir_;
  std::optional<sqlite::Connection> conn_;
};

}  // namespace tessaryn::bench
