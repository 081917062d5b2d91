// Depth guard, stack use at the depth limit, memo equivalence and parse work on nested text.
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "grammar/grammar_test_util.h"
#include "thread_stack.h"

namespace tessaryn::grammar {
namespace {

// `before`, then `s` n times, then `after`.
std::string repeat(std::string_view s, int n, std::string_view before = "",
                   std::string_view after = "") {
  std::string out(before);
  for (int i = 0; i < n; ++i) out.append(s);
  out.append(after);
  return out;
}

using tessaryn::testing::run_on_painted_stack;

// Texts that drive the parser to its depth limit along different rule paths.
const std::pair<std::string_view, std::string> kDeepTexts[] = {
    {"unary minus", repeat("-", 300000, "", "x")},
    {"parentheses", repeat("(", 50000, "", "x")},
    {"lists", repeat("[", 50000, "", "x")},
    {"maps", repeat("{a: ", 50000, "", "x")},
    {"calls", repeat("f(", 50000, "", "x")},
    {"case", repeat("CASE ", 50000, "", "x")},
    {"subscripts", repeat("[a", 50000, "a")},
    {"node properties", repeat("(n {a: ", 50000, "", "x")},
    {"pattern comprehensions", repeat("[(n)-->(m {a: ", 50000, "", "x")},
    {"exists", repeat("EXISTS { (n {a: ", 50000, "", "x")},
};

TEST(GrammarLimits, DeepTextFailsWithTheDepthFlag) {
  for (const auto& [name, text] : kDeepTexts) {
    GrammarResult r = grammar_parse(Rule::expr, text);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().cause, FailureCause::TooDeep) << name;
  }
  const std::string statement = repeat("-", 300000, "RETURN ");
  GrammarResult r = grammar_parse(Rule::statement, statement);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().cause, FailureCause::TooDeep);
}

TEST(GrammarLimits, StackUseAtTheDepthLimitFitsSmallThreadStacks) {
  constexpr std::size_t kStack = (2 << 20) * tessaryn::testing::kStackScale;  // 2 MiB
  std::size_t worst = 0;
  for (const auto& [name, text] : kDeepTexts) {
    FailureCause cause = FailureCause::Syntax;
    std::size_t used = run_on_painted_stack(kStack, [&] {
      GrammarResult r = grammar_parse(Rule::expr, text);
      if (!r) cause = r.error().cause;
    });
    EXPECT_EQ(cause, FailureCause::TooDeep) << name;
    std::cout << "  stack at depth " << kMaxRuleDepth << " (" << name << "): " << used / 1024
              << " KiB\n";
    worst = std::max(worst, used);
  }
  EXPECT_LT(worst, kStack * 3 / 4);
}

TEST(GrammarLimits, JustBelowTheLimitStillParses) {
  // Three frames per unary minus (unary_minus_expr, atom_expr, atom_primary).
  const std::string text = repeat("-", 3000, "", "x");
  tessaryn::testing::run_on_stack((8 << 20) * tessaryn::testing::kStackScale, [&] {
    GrammarResult r = grammar_parse(Rule::expr, text);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->top().begin().operator*().end(), text.size());
  });
}

TEST(GrammarLimits, MemoStoresNestedPairsOnce) {
  // Each level of brackets reads the same inner expression; its pairs must be kept once, not
  // once per level (64 levels around 3000 elements would otherwise hold 64 copies).
  const std::string text =
      repeat("1, ", 3000, "RETURN " + std::string(64, '['), "1" + std::string(64, ']'));
  GrammarState s(text);
  ASSERT_TRUE(rules::statement(s));
  const std::size_t stored = s.memo_pairs.size() + s.pairs.size();
  std::vector<PairRecord> tree = take_pairs(s);
  EXPECT_LT(stored, 2 * tree.size());
  GrammarResult plain = grammar_parse(Rule::statement, text, GrammarOptions{false, kMaxRuleDepth});
  ASSERT_TRUE(plain);
  ASSERT_EQ(plain->records().size(), tree.size());
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const PairRecord& a = tree[i];
    const PairRecord& b = plain->records()[i];
    ASSERT_TRUE(a.rule == b.rule && a.start == b.start && a.end == b.end && a.next == b.next)
        << "pair " << i;
  }
}

// Rule calls for one parse, with the memo on or off.
std::uint64_t rule_calls(Rule start, std::string_view text, bool memo = true) {
  GrammarState s(text, GrammarOptions{memo, kMaxRuleDepth});
  rule_function(start)(s);
  EXPECT_FALSE(s.too_deep);
  return s.rule_calls;
}

TEST(GrammarLimits, NestedTextCostsWorkLinearInItsLength) {
  // Without the memo, each level of these texts multiplies the work (three readings of an index
  // in a subscript, a map read as node properties and as a map literal, ...).
  const std::pair<std::string_view, std::string> texts[] = {
      {"subscripts", repeat("a[", 40, "", "0" + std::string(40, ']'))},
      {"unclosed maps", repeat("({a: ", 200, "", "x")},
      {"unclosed lists", repeat("[", 200, "", "x")},
      {"unclosed calls", repeat("f(", 200, "", "x")},
      {"unclosed slices", repeat("a[0..", 200)},
      {"unclosed node maps", repeat("(n {a: ", 200, "", "x")},
      {"unclosed comprehensions", repeat("[(n)-->(m {a: ", 200, "", "x")},
  };
  for (const auto& [name, text] : texts) {
    const std::uint64_t calls = rule_calls(Rule::expr, text);
    EXPECT_LT(calls, 500 * text.size()) << name << ": " << calls << " rule calls";
  }
  // The same through the statement rule: the index chain parses, the maps fail at the end.
  const std::string indexes = repeat("a[", 40, "RETURN ", "0" + std::string(40, ']'));
  EXPECT_TRUE(grammar_parse(Rule::statement, indexes));
  EXPECT_LT(rule_calls(Rule::statement, indexes), 500 * indexes.size());
  const std::string maps = repeat("({a: ", 200, "RETURN ", "x");
  GrammarResult r = grammar_parse(Rule::statement, maps);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().pos, maps.size());
  EXPECT_LT(rule_calls(Rule::statement, maps), 500 * maps.size());
  // The memo changes nothing but the work: a shallow case shows the blow-up it prevents.
  const std::string shallow = repeat("a[", 8, "", "0]]]]]]]]");
  EXPECT_GT(rule_calls(Rule::expr, shallow, false), 20 * rule_calls(Rule::expr, shallow, true));
}

}  // namespace
}  // namespace tessaryn::grammar
