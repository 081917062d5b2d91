// The regular-expression cache: whole-string matching of the pattern as written, the Unicode
// classes, refusals with their texts, least-recently-used eviction and the exclusive borrow.
#include "cypher/runtime/regex_cache.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>

namespace tessaryn::cypher {
namespace {

// Whether `text` matches `pattern` as a whole; the refusal's message when it does not compile.
std::string match(RegexCache& cache, std::string_view pattern, std::string_view text) {
  auto re = cache.get_or_compile(pattern);
  if (!re) return re.error().get_if<QueryError>()->message;
  return re2::RE2::FullMatch(text, **re) ? "true" : "false";
}

TEST(RegexCache, MatchesWholeStringsWithUnicodeClasses) {
  const struct {
    const char* pattern;
    const char* text;
    const char* want;
  } cases[] = {
      // The whole string, every branch of an alternation.
      {"a|b", "a", "true"},
      {"a|b", "b", "true"},
      {"a|b", "ab", "false"},
      {"a|b", "xb", "false"},
      {"b", "abc", "false"},
      {".*b.*", "abc", "true"},
      {"ABC", "abc", "false"},
      // Unicode classes outside and inside brackets, and their negations.
      {"\\w", "é", "true"},
      {"\\d", "٣", "true"},
      {"\\s", "\u2003", "true"},
      {"\\s", "\x85", "false"},  // a stray byte is no character
      {"\\s", "\u0085", "true"},
      {"\\W", "é", "false"},
      {"\\D", "٣", "false"},
      {"\\S", "\u2003", "false"},
      {"[\\d]+", "1٣", "true"},
      {"[^\\s]", "\u2003", "false"},
      {"[x\\w]", "é", "true"},
      {"[[:alpha:]\\d]+", "a٣", "true"},
      {"[\\D]", "٣", "false"},
      {"[]\\d]+", "]٣", "true"},
      // Inside brackets \W and \S keep the ASCII meaning; \b is an ASCII word boundary.
      {"[\\W]", "é", "true"},
      {"\\bé", "é", "false"},
      // Escaped and quoted text is not rewritten.
      {"\\\\d", "\\d", "true"},
      {"\\Q\\d\\E\\d", "\\d٣", "true"},
      {"\\p{Nd}\\x{41}", "٣A", "true"},
      // Both spellings of a named group.
      {"(?<year>\\d+)-(?P<m>\\d+)", "2024-05", "true"},
      // Refusals name the pattern as written and give RE2's reason.
      {"(", "", "invalid regex pattern `(`: missing ): ("},
      {"a)|(b", "abc", "invalid regex pattern `a)|(b`: unexpected ): a)|(b"},
      {"(?<=a)b", "ab", "invalid regex pattern `(?<=a)b`: invalid perl operator: (?<"},
      {"x**", "x", "invalid regex pattern `x**`: bad repetition operator: **"},
  };
  RegexCache cache;
  for (const auto& c : cases) {
    EXPECT_EQ(match(cache, c.pattern, c.text), c.want) << c.pattern << " on " << c.text;
  }
}

TEST(RegexCache, NestingBeyondTheLimitIsRefusedBeforeCompiling) {
  auto nested = [](std::size_t depth) {
    return std::string(depth, '(') + "a" + std::string(depth, ')');
  };
  RegexCache cache;
  EXPECT_EQ(match(cache, nested(250), "a"), "true");
  EXPECT_EQ(cache.compiles(), 1u);
  const std::string deep = nested(251);
  EXPECT_EQ(match(cache, deep, "a"),
            fmt::format("invalid regex pattern `{}`: groups nested more than 250 deep", deep));
  EXPECT_EQ(cache.compiles(), 1u);
  // Parentheses inside classes, quotes and escapes are no groups.
  EXPECT_EQ(match(cache, fmt::format("[(]{}\\(\\Q(\\E", nested(250)), "(a(("), "true");
}

TEST(RegexCache, ProgramSizeIsBounded) {
  RegexCache cache;
  const std::string message = match(cache, "((a{100}){100}){100}", "a");
  EXPECT_EQ(message.rfind("invalid regex pattern `((a{100}){100}){100}`: ", 0), 0u) << message;
}

TEST(RegexCache, RefusalsWriteNothingToStderr) {
  RegexCache cache;
  ::testing::internal::CaptureStderr();
  (void)cache.get_or_compile("(");
  (void)cache.get_or_compile("[a");
  (void)cache.get_or_compile("((a{100}){100}){100}");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(RegexCache, CompilesEachPatternOnceAndEvictsTheLeastRecentlyUsed) {
  RegexCache cache;
  for (int row = 0; row < 1000; ++row) ASSERT_TRUE(cache.get_or_compile("A.*z"));
  EXPECT_EQ(cache.compiles(), 1u);

  RegexCache lru;
  auto p = [](int i) { return fmt::format("p{}", i); };
  for (int i = 0; i < 33; ++i) ASSERT_TRUE(lru.get_or_compile(p(i)));
  EXPECT_EQ(lru.size(), RegexCache::kLimit);
  EXPECT_FALSE(lru.contains(p(0)));
  ASSERT_TRUE(lru.get_or_compile(p(1)));  // a hit: nothing compiled, p1 becomes the newest
  EXPECT_EQ(lru.compiles(), 33u);
  ASSERT_TRUE(lru.get_or_compile(p(33)));
  EXPECT_TRUE(lru.contains(p(1)));
  EXPECT_FALSE(lru.contains(p(2)));
  // Texts are keys as written: case counts.
  ASSERT_TRUE(lru.contains(p(5)));
  ASSERT_TRUE(lru.get_or_compile("P5"));
  EXPECT_EQ(lru.compiles(), 35u);
}

TEST(RegexCache, AFailingPatternIsCompiledAgainOnEveryUse) {
  RegexCache cache;
  EXPECT_FALSE(cache.get_or_compile("("));
  EXPECT_FALSE(cache.get_or_compile("("));
  EXPECT_EQ(cache.compiles(), 2u);
  EXPECT_EQ(cache.size(), 0u);
}

TEST(RegexCache, ASecondBorrowIsABrokenInvariant) {
  RegexCache cache;
  {
    RegexCache::Borrow first(cache);
    EXPECT_THROW(RegexCache::Borrow second(cache), InternalError);
  }
  RegexCache::Borrow again(cache);  // the first borrow has ended
  EXPECT_TRUE(again->get_or_compile("a"));
}

}  // namespace
}  // namespace tessaryn::cypher
