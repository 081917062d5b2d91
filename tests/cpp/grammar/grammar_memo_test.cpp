// The memo of `expr` changes nothing but the work: pairs and failure reports stay the same.
#include <gtest/gtest.h>

#include <string>

#include "grammar/grammar_test_util.h"

namespace tessaryn::grammar {
namespace {

// Runs the same parse with the memo on and off and requires equal dumps, so a wrongly replayed
// result shows up as a difference in pairs, offsets or failure report. The helper turns one parse
// into a string; one test feeds it random token sequences, the other hand-written nested texts.
// Both runs use the same depth limit, so the memo is the one setting that differs. No expected
// output is written down: the parse without the memo is the reference.
std::string outcome(Rule start, std::string_view text, bool memo) {
  return testing::parse_dump(start, text, testing::Dump::Offsets,
                             GrammarOptions{memo, kMaxRuleDepth});
}

// Random texts built from tokens that open and close many alternatives of the expression
// grammar, so that backtracking, replayed failures and partial matches are all exercised.
TEST(GrammarMemo, SameResultsWithAndWithoutMemo) {
  // The comment token carries its own newline; without it, the comment would swallow the tokens
  // that follow.
  const std::string_view tokens[] = {"a",      "1",        "(",         ")",
                                     "[",      "]",        "{",         "}",
                                     ":",      ",",        "..",        "+",
                                     "-",      "*",        "^",         " ",
                                     "AND ",   "OR ",      "NOT ",      "IS ",
                                     "NULL",   " IN ",     "=",         "<",
                                     "=~",     "CASE ",    "WHEN ",     "THEN ",
                                     "END",    "ELSE ",    "$p",        "count",
                                     "f",      ".",        "'s'",       "|",
                                     "WHERE ", "n.x",      "-->",       "any",
                                     "x IN ",  "// c\n",   "DISTINCT ", "STARTS WITH ",
                                     "(n)",    "EXISTS {", "MATCH ",    "RETURN "};
  const Rule starts[] = {Rule::expr, Rule::add_expr, Rule::statement, Rule::list_literal,
                         Rule::function_call};
  // The flag gathers the results of all five start rules, so a match under a later rule cannot
  // hide an earlier mismatch.
  testing::for_random_texts(tokens, 4000, 14, [&](const std::string& text) {
    bool same = true;
    for (Rule start : starts) {
      const std::string with = outcome(start, text, true);
      const std::string without = outcome(start, text, false);
      same = same && with == without;
      EXPECT_EQ(with, without) << rule_debug_name(start) << " on '" << text << "'";
    }
    return same;
  });
}

// Nesting makes the parser read the same inner expression again from the same offset, which is
// where stored results get reused. Complete, cut-off and malformed texts are mixed so that both
// successes and failures are replayed.
TEST(GrammarMemo, SameResultsOnNestedText) {
  const std::string_view texts[] = {
      "a[a[a[a[0]]]]",
      "a[a[a[a[0..]]]]",
      "a[a[a[..a[0]]]]",
      "({a: ({a: ({a: x",
      "[[[[x",
      "f(g(h(x,",
      "CASE CASE CASE x",
      "[x IN [y IN [z IN l",
      "a[1..a[2..a[3]]]",
      "{a: {b: {c: [1, 2, }}}",
      "count(DISTINCT count(*",
      "- - - (a OR (b AND [c",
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
