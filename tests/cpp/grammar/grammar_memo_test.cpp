// The memo of `expr` changes nothing but the work: pairs and failure reports stay the same.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "grammar/grammar_test_util.h"

namespace tessaryn::grammar {
namespace {

std::string outcome(Rule start, std::string_view text, bool memo) {
  return testing::parse_dump(start, text, testing::Dump::Offsets,
                             GrammarOptions{memo, kMaxRuleDepth});
}

// Random texts built from tokens that open and close many alternatives of the expression
// grammar, so that backtracking, replayed failures and partial matches are all exercised.
TEST(GrammarMemo, SameResultsWithAndWithoutMemo) {
  const std::string_view tokens[] = {
      "a",    "1",     "(",   ")",     "[",    "]",    "{",     "}",     ":",    ",",
      "..",   "+",     "-",   "*",     "^",    " ",    "AND ",  "OR ",   "NOT ", "IS ",
      "NULL", " IN ",  "=",   "<",     "=~",   "CASE ", "WHEN ", "THEN ", "END", "ELSE ",
      "$p",   "count", "f",   ".",     "'s'",  "|",    "WHERE ", "n.x",  "-->",  "any",
      "x IN ", "// c\n", "DISTINCT ", "STARTS WITH ", "(n)", "EXISTS {", "MATCH ", "RETURN "};
  const Rule starts[] = {Rule::expr, Rule::add_expr, Rule::statement, Rule::list_literal,
                         Rule::function_call};
  std::mt19937 rng(20261214);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(tokens) - 1);
  std::uniform_int_distribution<int> length(1, 14);
  int differing = 0;
  for (int i = 0; i < 4000 && differing < 5; ++i) {
    std::string text;
    for (int n = length(rng); n > 0; --n) text += tokens[pick(rng)];
    for (Rule start : starts) {
      const std::string with = outcome(start, text, true);
      const std::string without = outcome(start, text, false);
      if (with != without) ++differing;
      EXPECT_EQ(with, without) << rule_debug_name(start) << " on '" << text << "'";
    }
  }
}

TEST(GrammarMemo, SameResultsOnNestedText) {
  const std::string_view texts[] = {
      "a[a[a[a[0]]]]",          "a[a[a[a[0..]]]]",       "a[a[a[..a[0]]]]",
      "({a: ({a: ({a: x",       "[[[[x",                  "f(g(h(x,",
      "CASE CASE CASE x",       "[x IN [y IN [z IN l",    "a[1..a[2..a[3]]]",
      "{a: {b: {c: [1, 2, }}}", "count(DISTINCT count(*", "- - - (a OR (b AND [c",
  };
  for (std::string_view text : texts) {
    for (Rule start : {Rule::expr, Rule::statement}) {
      EXPECT_EQ(outcome(start, text, true), outcome(start, text, false))
          << rule_debug_name(start) << " on '" << text << "'";
    }
  }
}

}  // namespace
}  // namespace tessaryn::grammar
