// The grammar frame: top rules, separator, pair spans, failure reports, line and column.
#include <gtest/gtest.h>

#include "grammar/grammar_test_util.h"

namespace tessaryn::grammar {
namespace {

using testing::parse_dump;

// Checks the grammar's outer frame by parsing short texts and comparing what comes back. The table
// tests turn each parse into one string, either the pair tree with half-open byte spans or
// "FAIL@offset line:column [rules]", and compare it with the expected string. The others call
// grammar_parse and walk the resulting pairs, or call line_col and the rule tables directly. Each
// test stands alone, so their order does not matter.
struct Case {
  Rule start;
  std::string_view text;
  std::string_view want;
};

// A pair keeps separators read while looking for an optional part. "UNION RETURN" gives [0,6]
// because the blank is skipped before ALL is tried, while "UNION ALL MATCH" ends at 9, right after
// ALL. WHITESPACE and COMMENT succeed with an empty dump, as they make no pair.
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
    EXPECT_EQ(parse_dump(c.start, c.text), c.want)
        << rule_debug_name(c.start) << " on '" << c.text << "'";
  }
}

TEST(GrammarFrame, StatementPairsAndSpans) {
  const Case cases[] = {
      {Rule::statement, "RETURN 1", "statement[0,8](union_stmt[0,8](single_stmt[0,8]("},
      // The ";" makes no pair; the union_stmt pair keeps the blank before it.
      {Rule::statement, "RETURN 1 ;", "statement[0,10](union_stmt[0,9](single_stmt[0,9]("},
      {Rule::statement, "// c\nRETURN 1 // end", "statement[0,20](union_stmt[5,20](single_stmt"},
  };
  for (const Case& c : cases) {
    // Only the head of the dump is compared, so changes deeper in the expression rules leave these
    // rows alone.
    EXPECT_EQ(parse_dump(c.start, c.text).substr(0, c.want.size()), c.want) << c.text;
  }
  const Case eoi[] = {
      {Rule::statement, "RETURN 1", "EOI[8,8])"},
      {Rule::statement, "RETURN 1 ;", "EOI[10,10])"},
      {Rule::statement, "// c\nRETURN 1 // end", "EOI[20,20])"},
  };
  for (const Case& c : eoi) {
    const std::string dump = parse_dump(c.start, c.text);
    // Stops the test before the unsigned subtraction below can wrap and make substr throw on a
    // dump shorter than the wanted tail.
    ASSERT_GE(dump.size(), c.want.size()) << c.text;
    EXPECT_EQ(dump.substr(dump.size() - c.want.size()), c.want) << c.text;
  }
  // The expression of a RETURN item keeps the blank before AS.
  GrammarResult r = grammar_parse(Rule::statement, "RETURN a + 1 AS b");
  ASSERT_TRUE(r);
  // The first two steps reach union_stmt and single_stmt, the sixth return_item; the name check
  // below catches a changed nesting.
  Pair item = r->top()[0].child(0).child(0).child(0).child(0).child(0).child(0);
  ASSERT_EQ(item.name(), "return_item");
  EXPECT_EQ(item.child(0).name(), "expr");
  EXPECT_EQ(item.child(0).text(), "a + 1 ");
}

// The offset counts bytes and the column characters: with two two-byte letters before it, offset
// 15 is column 14. A report can lie beyond the unread rest: in "RETURN nullable" the rest starts
// at 11, but the failure is at 15.
TEST(GrammarFrame, StatementFailureReports) {
  const Case cases[] = {
      {Rule::statement, "RETURN a AND", "FAIL@12 1:13 [bool_factor]"},
      {Rule::statement, "RETURN 1 +\r\n  // c\r\n  x +", "FAIL@25 3:6 [atom_expr]"},
      {Rule::statement, "RETURN '\xc3\xa9\xc3\xa9' +", "FAIL@15 1:14 [atom_expr]"},
      // A non-breaking space is no separator.
      {Rule::statement,
       "RETURN\xc2\xa0"
       "1",
       "FAIL@6 1:7 [distinct_keyword bool_factor]"},
      // TRUE, FALSE and NULL match as prefixes: "null" is read, and "able" is left over.
      {Rule::statement, "RETURN nullable", "FAIL@15 1:16 [label_spec]"},
      {Rule::statement, "ReTuRn 1 uNiOn return 2;",
       "statement[0,24](union_stmt[0,23](single_stmt[0,9]("},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_dump(c.start, c.text).substr(0, c.want.size()), c.want) << c.text;
  }
}

TEST(GrammarFrame, ReadingPairs) {
  const std::string_view text = "RETURN 1\n// x\nUNION  RETURN 'é', 2";
  GrammarResult r = grammar_parse(Rule::statement, text);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->top().size(), 1u);
  Pair stmt = r->top()[0];
  EXPECT_EQ(stmt.rule(), Rule::statement);
  EXPECT_EQ(stmt.child_count(), 2u);
  Pair unions = stmt.child(0);
  std::vector<std::string_view> names;
  for (Pair p : unions.children()) names.push_back(p.name());
  EXPECT_EQ(names, (std::vector<std::string_view>{"single_stmt", "union_op", "single_stmt"}));
  EXPECT_EQ(unions.child(1).text(), "UNION  ");
  EXPECT_EQ(unions.child(1).line_col(), (LineCol{3, 1}));
  // The two blanks after UNION belong to union_op, so the next statement starts at column 8.
  EXPECT_EQ(unions.child(2).line_col(), (LineCol{3, 8}));
  EXPECT_EQ(stmt.child(1).rule(), Rule::EOI);
  EXPECT_FALSE(stmt.child(1).has_children());
  EXPECT_EQ(stmt.child(1).start(), text.size());
}

// Lines and columns count from 1, and "\n" starts a new line: in "a\r\nb", offset 3 is 2:1.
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
      {"a\rb", 2, {1, 3}},               // a lone "\r" is an ordinary character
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
  // This length is one more than the largest 32-bit offset. Only one byte really exists behind the
  // view, so the refusal must come before any further text is read.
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
  // Fixed numbers at two places in the enum reveal a rule that was inserted, removed or moved
  // before them.
  EXPECT_EQ(static_cast<int>(Rule::integer), 195);
  EXPECT_EQ(static_cast<int>(Rule::bool_expr), 97);
  for (int i = 0; i < kRuleCount; ++i) {
    EXPECT_NE(rule_function(static_cast<Rule>(i)), nullptr) << i;
    EXPECT_FALSE(rule_debug_name(static_cast<Rule>(i)).empty()) << i;
  }
}

}  // namespace
}  // namespace tessaryn::grammar
