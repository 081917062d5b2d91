// Rule calls that fail on the first character are accounted without being run. That must change
// nothing observable: pairs, failure records (order and repeats included), the depth guard, the
// deepest frame and the call count all come out as when every call runs.
#include <gtest/gtest.h>

#include <string>

#include "grammar/grammar_test_util.h"

namespace tessaryn::grammar {
namespace {

// Everything a rule call leaves in the state, as text.
std::string run_state(Rule start, std::string_view text, bool shortcuts,
                      std::uint32_t max_depth = kMaxRuleDepth) {
  GrammarOptions options;
  options.max_depth = max_depth;
  options.shortcuts = shortcuts;
  GrammarState s(text, options);
  const bool matched = rule_function(start)(s);
  std::string out = matched ? "match " : "fail ";
  out += std::to_string(s.pos) + (s.too_deep ? " too deep" : "") + " calls " +
         std::to_string(s.rule_calls) + " peak " + std::to_string(s.peak_depth) + " at " +
         std::to_string(s.fail_pos) + ' ' + testing::rule_list(s.expected) + " !" +
         testing::rule_list(s.unexpected) + ' ';
  for (const PairRecord& p : take_pairs(s)) {
    out += std::string(rule_debug_name(p.rule)) + '[' + std::to_string(p.start) + ',' +
           std::to_string(p.end) + ',' + std::to_string(p.next) + "] ";
  }
  return out;
}

// Tokens that begin (and fail to begin) every guarded rule, in both letter cases.
constexpr std::string_view kTokens[] = {
    "a",
    "1",
    "(",
    ")",
    "[",
    "]",
    "{",
    "}",
    ":",
    ",",
    "..",
    "+",
    "-",
    "*",
    "/",
    "%",
    "^",
    " ",
    "AND ",
    "or ",
    "XOR ",
    "not ",
    "IS ",
    "NULL",
    " in ",
    "=",
    "<",
    ">",
    "<>",
    "=~",
    "CASE ",
    "WHEN ",
    "THEN ",
    "END",
    "$p",
    "count",
    "f",
    ".",
    "'s'",
    "\"d\"",
    "|",
    "WHERE ",
    "n.x",
    "-->",
    "<--",
    "-[",
    "]->",
    "any",
    "none",
    "Single",
    "x IN ",
    "// c\n",
    "`q`",
    "_u",
    "true",
    "False",
    "0x1F",
    "1.5",
    "e",
    "EXISTS {",
    "MATCH ",
    "RETURN ",
    "STARTS WITH ",
    "ends with ",
    "CONTAINS ",
    "date.truncate",
    "Datetime",
    "localtime",
    "time",
    "duration.between",
    "shortestPath",
    "#",
    "\t",
    "é",
};

TEST(GrammarShortcuts, SameStateWithAndWithoutShortcuts) {
  testing::for_random_texts(kTokens, 600, 10, [](const std::string& text) {
    bool same = true;
    for (int r = 0; r < kRuleCount; ++r) {
      const Rule start = static_cast<Rule>(r);
      const std::string on = run_state(start, text, true);
      const std::string off = run_state(start, text, false);
      same = same && on == off;
      EXPECT_EQ(on, off) << rule_debug_name(start) << " on '" << text << "'";
    }
    return same;
  });
}

TEST(GrammarShortcuts, SameStateNearTheDepthGuard) {
  // A guarded call whose frames would cross the limit runs, so the guard trips where it would.
  const std::string_view texts[] = {"[[[[x", "(((a", "RETURN [1, [2, (3)]]", "a[b.c] + -d"};
  for (std::string_view text : texts) {
    for (std::uint32_t max_depth = 1; max_depth < 60; ++max_depth) {
      for (Rule start : {Rule::expr, Rule::statement, Rule::atom_primary}) {
        EXPECT_EQ(run_state(start, text, true, max_depth), run_state(start, text, false, max_depth))
            << rule_debug_name(start) << " on '" << text << "' max depth " << max_depth;
      }
    }
  }
}

}  // namespace
}  // namespace tessaryn::grammar
