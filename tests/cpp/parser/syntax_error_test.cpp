// Syntax-error messages: rule phrases, the listing sentence, source lines and the framed text.
#include "cypher/parser/syntax_error.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessaryn::cypher {
namespace {

using grammar::Rule;

// Fixes the wording for some rules, then goes through the whole enum, so a rule added without a
// phrase of its own fails here if it yields its debug name or an empty text.
TEST(ParserSyntaxError, RulePhrasesAndNames) {
  EXPECT_EQ(rule_description(Rule::EOI), "end of query");
  EXPECT_EQ(rule_description(Rule::single_stmt),
            "a Cypher statement (MATCH, CREATE, DELETE, MERGE, EXPLAIN ...)");
  EXPECT_EQ(rule_description(Rule::bool_primary), "a condition");
  EXPECT_EQ(rule_description(Rule::integer), "an integer");
  EXPECT_EQ(rule_description(Rule::var_length), "a length like *1..3");
  EXPECT_EQ(rule_description(Rule::match_stmt), "a MATCH clause");
  EXPECT_EQ(rule_description(Rule::rel_right_bare), "a relationship pattern like -[:TYPE]->");
  EXPECT_EQ(rule_description(Rule::mul_op), "an arithmetic operator (*, /, %)");
  // No rule's own name reaches a user.
  for (int i = 0; i < grammar::kRuleCount; ++i) {
    // The cast relies on the rules being numbered from 0 to `kRuleCount - 1` without gaps.
    const auto rule = static_cast<Rule>(i);
    EXPECT_NE(rule_description(rule), grammar::rule_debug_name(rule)) << i;
    EXPECT_FALSE(rule_description(rule).empty()) << i;
  }
}

struct SentenceCase {
  std::vector<Rule> expected, unexpected;
  std::string_view want;
};

// Two phrases are joined by a bare `or`; from three on there are commas, with one before the `or`
// as well. Equal phrases are not merged, so `expr` and `add_expr` give the same words twice.
// Unexpected rules come first, followed by a semicolon, and two empty lists give a fixed text.
TEST(ParserSyntaxError, Sentences) {
  const SentenceCase cases[] = {
      {{Rule::EOI}, {}, "expected end of query"},
      {{Rule::EOI, Rule::where_clause}, {}, "expected end of query or a WHERE clause"},
      {{Rule::expr, Rule::add_expr},
       {},
       "expected an expression (property, literal, or function call) or an expression "
       "(property, literal, or function call)"},
      {{Rule::EOI, Rule::var_length, Rule::skip_clause},
       {},
       "expected end of query, a length like *1..3, or a SKIP clause"},
      {{Rule::EOI, Rule::union_op, Rule::where_clause, Rule::limit_clause},
       {},
       "expected end of query, UNION or UNION ALL, a WHERE clause, or a LIMIT clause"},
      {{}, {Rule::keyword}, "unexpected a keyword"},
      {{Rule::ident}, {Rule::keyword}, "unexpected a keyword; expected an identifier"},
      {{}, {}, "unknown parsing error"},
  };
  for (const SentenceCase& c : cases) {
    EXPECT_EQ(syntax_error_sentence(c.expected, c.unexpected), c.want);
  }
}

struct LineCase {
  std::string_view text;
  // A byte offset into `text`; it may equal the length of the text, which means the end of input.
  std::uint32_t pos;
  std::string_view want;
};

// A break inside or after the line is dropped unless the position is at the break itself, where it
// is shown as visible symbols. In the third case offset 19 is the last `n`, so the line feed at 20
// is left out; in the fifth, offset 10 is the line feed, so its symbol is added.
TEST(ParserSyntaxError, SourceLines) {
  const LineCase cases[] = {
      {"", 0, ""},
      {"RETURN 1;;", 9, "RETURN 1;;"},
      {"MATCH (n)\nRETURN n n\nLIMIT 1", 19, "RETURN n n"},  // inside: breaks dropped
      {"MATCH (n)\r\nRETURN n n\r\n", 20, "RETURN n n"},
      {"RETURN 1 +\nx", 10, "RETURN 1 +\u240A"},          // at a line feed
      {"RETURN 1 +\r\nx", 10, "RETURN 1 +\u240D\u240A"},  // at a CRLF break
      {"a\nRETURN 1 +", 12, "RETURN 1 +"},                // end of text: last line
      {"a\nRETURN 1 +\n", 12, "RETURN 1 +\u240A"},
      {"RETURN\r1 +", 10, "RETURN1 +"},  // a lone CR is dropped too
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(source_line_at(c.text, c.pos), c.want) << "'" << c.text << "' at " << c.pos;
  }
}

// The blank gutter is as wide as the line number: one column for 9, two for 10, which also moves
// the arrow. Column 3 puts two blanks before the caret, after the space that follows the bar.
TEST(ParserSyntaxError, FrameGutterFollowsTheLineNumber) {
  EXPECT_EQ(render_syntax_error(9, 3, "ab cd", "expected end of query"),
            " --> 9:3\n"
            "  |\n"
            "9 | ab cd\n"
            "  |   ^---\n"
            "  |\n"
            "  = expected end of query");
  EXPECT_EQ(render_syntax_error(10, 1, "x", "unknown parsing error"),
            "  --> 10:1\n"
            "   |\n"
            "10 | x\n"
            "   | ^---\n"
            "   |\n"
            "   = unknown parsing error");
}

TEST(ParserSyntaxError, CaretKeepsTabsAndCountsCharacters) {
  // Returns only the caret line of a frame, without its gutter, so the cases below show nothing
  // but the padding and the caret.
  auto caret_line = [](std::uint32_t col, std::string_view line) {
    const std::string frame = render_syntax_error(1, col, line, "s");
    // The search starts at the source line, and the 5 skips the line feed and the four gutter
    // characters. The empty gutter lines do not match, as no space follows their bar.
    const std::size_t begin = frame.find("\n  | ", frame.find("1 | ")) + 5;
    return frame.substr(begin, frame.find('\n', begin) - begin);
  };
  EXPECT_EQ(caret_line(1, "x"), "^---");
  // The tab is copied into the padding, so the caret lines up whatever the tab width; the second
  // character becomes a blank.
  EXPECT_EQ(caret_line(3, "\tRETURN"), "\t ^---");
  EXPECT_EQ(caret_line(4, "\xc3\xa9\xc3\xa9x"), "   ^---");  // two-byte characters count once
  EXPECT_EQ(caret_line(9, "ab"), "  ^---");                  // no more blanks than characters
  EXPECT_EQ(caret_line(3, "a\u240D\u240A"), "  ^---");
}

TEST(ParserSyntaxError, FailureBecomesAQueryErrorWithSpan) {
  const std::string_view text = "MATCH (n)\n\tRETURN 1;;";
  grammar::ParseFailure failure;
  failure.pos = 20;
  failure.expected = {Rule::EOI};
  const Error error = syntax_error_from_failure(text, failure);
  const QueryError* q = error.get_if<QueryError>();
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->kind, QueryErrorKind::SyntaxError);
  EXPECT_EQ(q->code, QueryErrorCode::UnexpectedSyntax);
  EXPECT_EQ(q->phase, ErrorPhase::Parse);
  EXPECT_FALSE(q->hint);
  // Start and end are equal: the span marks a point, not a range of text.
  EXPECT_EQ(q->span, (Span{20, 20, 2, 11}));
  // The frame follows the usual position prefix as the message. Its padding is the tab and nine
  // blanks, ten characters before column 11.
  EXPECT_EQ(error.to_string(),
            "SyntaxError(UnexpectedSyntax) at line 2:11:  --> 2:11\n"
            "  |\n"
            "2 | \tRETURN 1;;\n"
            "  | \t         ^---\n"
            "  |\n"
            "  = expected end of query");
}

}  // namespace
}  // namespace tessaryn::cypher
