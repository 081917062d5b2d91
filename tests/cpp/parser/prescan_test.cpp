// The size check and the quote and bracket pre-scans.
#include "cypher/parser/prescan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tessaryn::cypher {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out.append(s);
  return out;
}

TEST(ParserPrescan, SizeLimitIsInclusive) {
  EXPECT_TRUE(check_query_size(std::string(kMaxQueryBytes, 'x')));
  const Result<void> r = check_query_size(std::string(kMaxQueryBytes + 1, 'x'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "Cypher query (1048577 bytes) exceeds maximum of 1048576 bytes\n"
            "  hint: split the query into smaller statements");
}

// An unclosed string: which quote, and its span (start, line, column).
struct Open {
  char quote;
  std::uint64_t start;
  std::uint32_t line, col;
};

struct QuoteCase {
  std::string_view text;
  std::optional<Open> open;  // nullopt: the text passes
};

TEST(ParserPrescan, UnclosedStrings) {
  const QuoteCase cases[] = {
      {"RETURN 'a'", std::nullopt},
      {"RETURN 'a''b'", std::nullopt},       // a doubled quote: two strings
      {"RETURN 'it\\'s'", std::nullopt},     // an escaped quote does not close
      {"RETURN '\\\\'", std::nullopt},       // a doubled backslash escapes itself
      {"RETURN \"a 'b\"", std::nullopt},     // the other quote is plain text inside
      {"RETURN 1 // it's\n", std::nullopt},  // quotes in comments open nothing
      {"RETURN 1 // it's", std::nullopt},    // a comment may run to the end
      {"RETURN '//' + 'x'", std::nullopt},   // no comment inside a string
      {"RETURN 1 AS `it's`", std::nullopt},  // nor a string inside a backtick name
      {"RETURN `a\"b` + `c'`", std::nullopt},
      {"RETURN 1 / 2", std::nullopt},  // a lone slash is plain text
      {"RETURN 'a", Open{'\'', 7, 1, 8}},
      {"RETURN \"a", Open{'"', 7, 1, 8}},
      {"RETURN 'a\\'", Open{'\'', 7, 1, 8}},  // the last quote is escaped
      {"RETURN 'a\\", Open{'\'', 7, 1, 8}},   // a final backslash escapes nothing
      {"RETURN 'a' + 'b", Open{'\'', 13, 1, 14}},
      {"RETURN 1,\n  'x", Open{'\'', 12, 2, 3}},
      {"RETURN '\xc3\xa9' + 'x", Open{'\'', 14, 1, 14}},  // columns count characters
      {"RETURN // a\n'x", Open{'\'', 12, 2, 1}},          // the comment ends at the line feed
      {"RETURN `it's", Open{'\'', 10, 1, 11}},            // an unclosed backtick is plain text
  };
  for (const QuoteCase& c : cases) {
    const Result<void> r = check_unclosed_strings(c.text);
    if (!c.open) {
      EXPECT_TRUE(r) << c.text;
      continue;
    }
    ASSERT_FALSE(r) << c.text;
    const QueryError* q = r.error().get_if<QueryError>();
    ASSERT_NE(q, nullptr) << c.text;
    const Span want{c.open->start, c.open->start + 1, c.open->line, c.open->col};
    EXPECT_EQ(q->span, want) << c.text << ": " << q->span->debug();
    const std::string which = c.open->quote == '\'' ? "single" : "double";
    const std::string quote(1, c.open->quote);
    EXPECT_EQ(q->to_string(), "SyntaxError(UnexpectedSyntax) at line " +
                                  std::to_string(c.open->line) + ":" + std::to_string(c.open->col) +
                                  ": unclosed " + which +
                                  "-quoted string literal \u2014 expected `" + quote +
                                  "` before end of input\n  hint: add a closing `" + quote +
                                  "` to terminate the string")
        << c.text;
    EXPECT_EQ(q->phase, ErrorPhase::Parse);
  }
}

struct DepthCase {
  std::string name;
  std::string text;
  bool passes;
};

TEST(ParserPrescan, BracketDepth) {
  const DepthCase cases[] = {
      {"256 parentheses", repeat("(", 256), true},
      {"257 parentheses", repeat("(", 257), false},
      {"kinds count together", repeat("([{", 86), false},
      {"closings first do not go below 0", repeat(")", 300) + repeat("(", 256), true},
      {"closed levels are given back", repeat("[]", 1000) + repeat("{", 256), true},
      {"a paren closed by a bracket", repeat("(]", 300), true},
      {"brackets in strings", "RETURN '" + repeat("(", 300) + "'", true},
      {"brackets in comments", "RETURN 1 // " + repeat("[", 300) + "\n", true},
      {"brackets in backtick names", "RETURN 1 AS `" + repeat("{", 300) + "`", true},
      {"after an unclosed backtick", "RETURN `" + repeat("(", 257), false},
  };
  for (const DepthCase& c : cases) {
    const Result<void> r = check_bracket_depth(c.text);
    EXPECT_EQ(r.has_value(), c.passes) << c.name;
    if (!r) {
      EXPECT_EQ(r.error().to_string(),
                "bracket nesting depth (257 bytes) exceeds maximum of 256 bytes\n"
                "  hint: simplify the query or split it into multiple statements")
          << c.name;
    }
  }
}

}  // namespace
}  // namespace tessaryn::cypher
