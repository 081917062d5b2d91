// The first-in-first-out statement and plan caches.
#include "query_cache.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "error.h"

namespace tessaryn {
namespace {

using Cache = BasicStatementCache<std::string>;

// The count rises only when a cache really calls its parse function, so an unchanged count after a
// lookup means a hit.
Result<std::string> parse_counting(std::string_view text, int& calls) {
  ++calls;
  return std::string(text);
}

TEST(QueryCache, EvictsFirstInsertedAtEntry129) {
  Cache cache;
  int calls = 0;
  auto get = [&](const std::string& text) {
    return cache.get_or_parse(text, [&](std::string_view t) { return parse_counting(t, calls); });
  };
  for (int i = 0; i < 128; ++i) ASSERT_TRUE(get(fmt::format("q{}", i)));
  EXPECT_EQ(cache.size(), 128u);
  // Were eviction by last use, this hit would save q0, and q128 would push out q1 instead.
  ASSERT_TRUE(get("q0"));  // a hit does not move the entry
  EXPECT_EQ(calls, 128);
  ASSERT_TRUE(get("q128"));
  EXPECT_EQ(cache.size(), 128u);
  EXPECT_FALSE(cache.contains("q0"));
  EXPECT_TRUE(cache.contains("q1"));
  // Call 129 was q128, so this miss is call 130; q1 is now the oldest of the 128 entries and makes
  // room.
  ASSERT_TRUE(get("q0"));  // parsed again, evicting the then-oldest
  EXPECT_EQ(calls, 130);
  EXPECT_FALSE(cache.contains("q1"));
  EXPECT_TRUE(cache.contains("q2"));
}

TEST(QueryCache, HandsOutIndependentCopies) {
  Cache cache;
  auto parse = [](std::string_view t) -> Result<std::string> { return std::string(t); };
  auto first = cache.get_or_parse("x", parse);
  // If the cache handed out its own stored string, the next lookup would return "x changed".
  first->append(" changed");
  EXPECT_EQ(*cache.get_or_parse("x", parse), "x");
}

TEST(QueryCache, PlanKeysIncludeGenerationAndCookie) {
  BasicPlanCache<int> cache;
  int calls = 0;
  // Each plan's value is the number of the call that made it, so a repeated 1 proves a hit and a
  // new number a miss.
  auto plan = [&] { return Result<int>(++calls); };
  EXPECT_EQ(*cache.get_or_plan("q", 0, 0, plan), 1);
  EXPECT_EQ(*cache.get_or_plan("q", 0, 0, plan), 1);
  EXPECT_EQ(*cache.get_or_plan("q", 1, 0, plan), 2);
  EXPECT_EQ(*cache.get_or_plan("q", 1, 5, plan), 3);
  EXPECT_EQ(*cache.get_or_plan("q", 0, 0, plan), 1);  // older entries stay until evicted
  EXPECT_EQ(cache.size(), 3u);
}

TEST(QueryCache, TextsPastTheBoundAreNeverKept) {
  Cache statements;
  BasicPlanCache<int> plans;
  int calls = 0;
  auto plan = [&] { return Result<int>(++calls); };
  for (const std::size_t size : {kMaxCachedQueryBytes, kMaxCachedQueryBytes + 1}) {
    const std::string text(size, 'x');
    calls = 0;
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(statements.get_or_parse(
          text, [&](std::string_view t) { return parse_counting(t, calls); }));
      ASSERT_TRUE(plans.get_or_plan(text, 0, 0, plan));
    }
    const bool kept = size <= kMaxCachedQueryBytes;
    // At the bound, round one parses and plans once each and round two hits both caches, giving 2;
    // one byte more misses both caches in both rounds, giving 4.
    EXPECT_EQ(calls, kept ? 2 : 4) << size;
    EXPECT_EQ(statements.contains(text), kept) << size;
  }
  EXPECT_EQ(plans.size(), 1u);
}

// A value whose copy can be made to throw, to interrupt the cache while it holds its lock.
struct Fragile {
  static inline bool explode = false;
  int n = 0;
  Fragile(int v) : n(v) {}
  // Declaring this copy constructor suppresses the implicit move constructor, so moving a Fragile
  // also copies it and can throw.
  Fragile(const Fragile& o) : n(o.n) {
    if (explode) throw std::runtime_error("copy failed");
  }
  Fragile& operator=(const Fragile&) = default;
};

TEST(QueryCache, InterruptedCacheIsBypassedFromThenOn) {
  BasicStatementCache<Fragile> cache;
  int calls = 0;
  auto parse = [&](std::string_view) -> Result<Fragile> { return Fragile(++calls); };
  ASSERT_TRUE(cache.get_or_parse("x", parse));
  Fragile::explode = true;
  EXPECT_THROW((void)cache.get_or_parse("x", parse), std::runtime_error);
  // The flag is static and shared by all Fragile objects, so it must be cleared before the lookups
  // below copy again.
  Fragile::explode = false;
  EXPECT_FALSE(cache.usable());
  // Getting 2 shows that the throwing lookup never reached parse; the 3 after it shows that
  // neither the old entry nor a new one is served.
  EXPECT_EQ(cache.get_or_parse("x", parse)->n, 2);
  EXPECT_EQ(cache.get_or_parse("x", parse)->n, 3);
}

}  // namespace
}  // namespace tessaryn
