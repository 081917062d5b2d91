// The statement and plan caches of a database handle: bounded, first in first out, holding
// copies and handing out copies, never storing a failure. The lock is held only to look up and to
// insert, never while a value is computed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "types.h"

namespace tessaryn {

inline constexpr std::size_t kQueryCacheCapacity = 128;
// Texts longer than this are parsed and planned anew on each call and never kept: a statement's
// tree grows with its text (a megabyte of list literal makes a tree of some 170 MB), so keeping
// the last `kQueryCacheCapacity` of them would let a handle hold gigabytes.
inline constexpr std::size_t kMaxCachedQueryBytes = 8 * 1024;

// A query text with its hash, worked out once for both caches of a handle: the plan cache's key
// folds the text's hash with the rest rather than hashing the text again. Texts longer than
// `kMaxCachedQueryBytes`, which no cache keeps, are not hashed.
struct HashedText {
  std::string_view text;
  std::uint64_t hash = 0;
};

// SipHash-1-3 under the process's random key, so that no text is known to collide beforehand.
inline std::uint64_t query_text_hash(std::string_view text) {
  Hasher h = Hasher::keyed();
  h.write(text.data(), text.size());
  h.write_u8(0xFF);
  return h.finish();
}

inline HashedText hash_query_text(std::string_view text) {
  if (text.size() > kMaxCachedQueryBytes) return HashedText{text, 0};
  return HashedText{text, query_text_hash(text)};
}

// Key of a cached plan: the exact query text, the handle's `schema_generation` and SQLite's
// schema cookie (PRAGMA schema_version), so that an index created or dropped through another
// connection also retires the plans made before it.
struct PlanKey {
  std::string text;
  std::uint64_t generation = 0;
  std::int64_t schema_cookie = 0;
};

struct PlanKeyView {
  HashedText text;
  std::uint64_t generation = 0;
  std::int64_t schema_cookie = 0;
};

namespace detail {

// A text's own hash (see `query_text_hash`); a plan key's folds the text's with the generation
// and cookie under the process's key.
struct SeededHash {
  using is_transparent = void;

  std::size_t operator()(const HashedText& text) const {
    return static_cast<std::size_t>(text.hash);
  }
  std::size_t operator()(const std::string& text) const {
    return static_cast<std::size_t>(query_text_hash(text));
  }
  std::size_t operator()(const PlanKeyView& key) const {
    Hasher h = Hasher::keyed();
    h.write_u64(key.text.hash);
    h.write_u64(key.generation);
    h.write_u64(static_cast<std::uint64_t>(key.schema_cookie));
    return static_cast<std::size_t>(h.finish());
  }
  std::size_t operator()(const PlanKey& key) const {
    return (*this)(PlanKeyView{HashedText{key.text, query_text_hash(key.text)}, key.generation,
                               key.schema_cookie});
  }
};

struct KeyEq {
  using is_transparent = void;
  static std::string_view view(const HashedText& text) { return text.text; }
  static std::string_view view(const std::string& text) { return text; }
  struct Plan {
    std::string_view text;
    std::uint64_t generation;
    std::int64_t schema_cookie;
  };
  static Plan view(const PlanKeyView& key) {
    return Plan{key.text.text, key.generation, key.schema_cookie};
  }
  static Plan view(const PlanKey& key) { return Plan{key.text, key.generation, key.schema_cookie}; }
  static bool same(std::string_view a, std::string_view b) { return a == b; }
  static bool same(const Plan& a, const Plan& b) {
    return a.generation == b.generation && a.schema_cookie == b.schema_cookie && a.text == b.text;
  }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return same(view(a), view(b));
  }
};

}  // namespace detail

// A bounded first-in-first-out cache from `Key` (looked up through `KeyView`) to `Value`.
// Safe to use from any thread. When an exception interrupts a holder of the lock, the cache is
// marked unusable and every later call computes its value without the cache.
template <class Key, class KeyView, class Value>
class FifoCache {
 public:
  explicit FifoCache(std::size_t capacity = kQueryCacheCapacity)
      : capacity_(capacity), map_(capacity) {}
  FifoCache(const FifoCache&) = delete;
  FifoCache& operator=(const FifoCache&) = delete;

  // Returns a copy of the cached value for `key`, or computes it with `compute` (which returns
  // a tl::expected-like result), stores a copy on success and returns the computed value.
  template <class Compute>
  auto get_or_compute(const KeyView& key, const Compute& compute) -> decltype(compute()) {
    {
      std::lock_guard lock(mutex_);
      if (usable_) {
        auto found = guarded([&] { return map_.find(key); });
        if (found != map_.end()) return guarded([&] { return Value(found->second); });
      }
    }
    auto computed = compute();
    if (!computed) return computed;
    std::lock_guard lock(mutex_);
    if (!usable_) return computed;
    guarded([&] {
      if (map_.find(key) != map_.end()) return 0;
      if (map_.size() >= capacity_ && !order_.empty()) {
        map_.erase(order_.front());
        order_.pop_front();
      }
      Key owned = make_key(key);
      order_.push_back(owned);
      map_.emplace(std::move(owned), *computed);
      return 0;
    });
    return computed;
  }

  // A copy of the cached value for `key`, or none.
  std::optional<Value> find(const KeyView& key) {
    std::lock_guard lock(mutex_);
    if (!usable_) return std::nullopt;
    auto found = guarded([&] { return map_.find(key); });
    if (found == map_.end()) return std::nullopt;
    return guarded([&] { return std::optional<Value>(found->second); });
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return map_.size();
  }
  bool contains(const KeyView& key) const {
    std::lock_guard lock(mutex_);
    return map_.find(key) != map_.end();
  }
  bool usable() const {
    std::lock_guard lock(mutex_);
    return usable_;
  }

 protected:
  // Runs `fn` under the lock; an exception marks the cache unusable and goes on.
  template <class Fn>
  auto guarded(const Fn& fn) -> decltype(fn()) {
    try {
      return fn();
    } catch (...) {
      usable_ = false;
      throw;
    }
  }

 private:
  static Key make_key(const KeyView& view) {
    if constexpr (std::is_same_v<Key, std::string>) {
      return std::string(view.text);
    } else {
      return Key{std::string(view.text.text), view.generation, view.schema_cookie};
    }
  }

  mutable std::mutex mutex_;
  bool usable_ = true;
  std::size_t capacity_;
  std::deque<Key> order_;
  std::unordered_map<Key, Value, detail::SeededHash, detail::KeyEq> map_;
};

// Parsed statements by exact query text.
template <class Statement>
class BasicStatementCache : public FifoCache<std::string, HashedText, Statement> {
  using Base = FifoCache<std::string, HashedText, Statement>;

 public:
  template <class Parse>
  auto get_or_parse(const HashedText& text, const Parse& parse) {
    if (text.text.size() > kMaxCachedQueryBytes) return parse(text.text);
    return this->get_or_compute(text, [&] { return parse(text.text); });
  }
  template <class Parse>
  auto get_or_parse(std::string_view text, const Parse& parse) {
    return get_or_parse(hash_query_text(text), parse);
  }
  bool contains(std::string_view text) const { return Base::contains(hash_query_text(text)); }
};

// Plans by (query text, schema generation, schema cookie).
template <class Plan>
class BasicPlanCache : public FifoCache<PlanKey, PlanKeyView, Plan> {
 public:
  template <class Planner>
  auto get_or_plan(const HashedText& text, std::uint64_t generation, std::int64_t schema_cookie,
                   const Planner& planner) {
    if (text.text.size() > kMaxCachedQueryBytes) return planner();
    return this->get_or_compute(PlanKeyView{text, generation, schema_cookie}, planner);
  }
  template <class Planner>
  auto get_or_plan(std::string_view text, std::uint64_t generation, std::int64_t schema_cookie,
                   const Planner& planner) {
    return get_or_plan(hash_query_text(text), generation, schema_cookie, planner);
  }
  auto find(const HashedText& text, std::uint64_t generation, std::int64_t schema_cookie) {
    return FifoCache<PlanKey, PlanKeyView, Plan>::find(
        PlanKeyView{text, generation, schema_cookie});
  }
  auto find(std::string_view text, std::uint64_t generation, std::int64_t schema_cookie) {
    return find(hash_query_text(text), generation, schema_cookie);
  }
};

// A statement or plan as the caches hold and hand it out: shared and read-only, so that a hit
// costs a reference count rather than a copy of the whole tree. Nothing changes a tree once it
// is parsed or planned.
template <class T>
using Shared = std::shared_ptr<const T>;

// The caches and counter of a handle as a run uses them; an absent member makes the run parse
// directly, plan directly, or skip the generation increment.
template <class Statement, class Plan>
struct QueryCaches {
  BasicStatementCache<Shared<Statement>>* statements = nullptr;
  BasicPlanCache<Shared<Plan>>* plans = nullptr;
  std::atomic<std::uint64_t>* generation = nullptr;
};

namespace cypher {
struct Statement;
struct PreparedPlan;
}  // namespace cypher

// The query text cache of parsed Cypher statements and the plan cache of a handle.
using StatementCache = BasicStatementCache<Shared<cypher::Statement>>;
using PlanCache = BasicPlanCache<Shared<cypher::PreparedPlan>>;
using CypherCaches = QueryCaches<cypher::Statement, cypher::PreparedPlan>;

}  // namespace tessaryn
