// The grammar frame: top rules, separator, pair spans, failure reports, line and column.
#include <gtest/gtest.h>

#include "grammar/grammar_test_util.h"

namespace tessaryn::grammar {
namespace {

using testing::parse_dump;

struct Case {
  Rule start;
  std::string_view text;
  std::string_view want;
};

TEST(GrammarFrame, TopRulesWithoutStatements) {
  const Case cases[] = {
      {Rule::statement, "", "FAIL@0 1:1 [single_stmt]"},
      {Rule::statement, "  \n  ", "FAIL@5 2:3 [single_stmt]"},
      {Rule::statement, "// nothing", "FAIL@10 1:11 [single_stmt]"},
      {Rule::union_op, "UNION ALL MATCH", "union_op[0,9]"},
      {Rule::union_op, "union all", "union_op[0,9]"},
      {Rule::union_op, "UNION RETURN", "union_op[0,6]"},
      {Rule::union_op, "UNION // ALL\nRETURN", "union_op[0,13]"},
      {Rule::union_op, "UNIONALL", "union_op[0,8]"},
      {Rule::union_op, "UNIO", "FAIL@0 1:1 [union_op]"},
      {Rule::EOI, "", "EOI[0,0]"},
      {Rule::EOI, "x", "FAIL@0 1:1 [EOI]"},
      {Rule::WHITESPACE, " ", ""},
      {Rule::WHITESPACE, "x", "FAIL@0 1:1 []"},
      {Rule::COMMENT, "// a\nb", ""},
      {Rule::union_stmt, "", "FAIL@0 1:1 [single_stmt]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_dump(c.start, c.text), c.want) << rule_debug_name(c.start) << " on '"
                                                   << c.text << "'";
  }
}

TEST(GrammarFrame, LineAndColumn) {
  struct LC {
    std::string_view text;
    std::uint32_t offset;
    LineCol want;
  };
  const LC cases[] = {
      {"", 0, {1, 1}},
      {"abc", 3, {1, 4}},
      {"a\r\nb", 3, {2, 1}},
      {"a\rb", 2, {1, 3}},          // a lone "\r" is an ordinary character
      {"\xc3\xa9\xc3\xa9x", 4, {1, 3}},  // two-byte characters count once
      {"a\n\nb", 3, {3, 1}},
      {"RETURN 1 +\r\n  // c\r\n  x +", 26, {3, 6}},
  };
  for (const LC& c : cases) {
    EXPECT_EQ(line_col(c.text, c.offset), c.want) << "'" << c.text << "' at " << c.offset;
  }
}

TEST(GrammarFrame, TooLongTextIsRefusedUpFront) {
  // Offsets are 32-bit; only the length is looked at, so a fake view suffices.
  std::string_view huge("x", 1);
  huge = std::string_view(huge.data(), std::size_t{1} << 32);
  GrammarResult r = grammar_parse(Rule::EOI, huge);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().cause, FailureCause::TooLong);
}

TEST(GrammarFrame, EveryRuleHasItsNameAndFunction) {
  EXPECT_EQ(rule_debug_name(Rule::EOI), "EOI");
  EXPECT_EQ(rule_debug_name(Rule::union_op), "union_op");
  EXPECT_EQ(rule_debug_name(Rule::expr), "expr");
  EXPECT_EQ(rule_debug_name(Rule::integer), "integer");
  EXPECT_EQ(static_cast<int>(Rule::integer), 195);
  EXPECT_EQ(static_cast<int>(Rule::bool_expr), 97);
  for (int i = 0; i < kRuleCount; ++i) {
    EXPECT_NE(rule_function(static_cast<Rule>(i)), nullptr) << i;
    EXPECT_FALSE(rule_debug_name(static_cast<Rule>(i)).empty()) << i;
  }
}

}  // namespace
}  // namespace tessaryn::grammar
