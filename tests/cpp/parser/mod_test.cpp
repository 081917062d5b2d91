// The parse entry: order of the pre-checks, grammar failures as syntax errors, UNION joining.
#include "cypher/parser/mod.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaryn::cypher {
namespace {

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

std::string error_text(std::string_view text) {
  const Result<Statement> r = parse_query(text);
  return r ? std::string("<parsed>") : r.error().to_string();
}

constexpr std::string_view kStatementPhrase =
    "a Cypher statement (MATCH, CREATE, DELETE, MERGE, EXPLAIN ...)";

TEST(ParserEntry, EmptyAndBlankTextsFailInTheGrammar) {
  EXPECT_EQ(error_text(""), std::string("SyntaxError(UnexpectedSyntax) at line 1:1:  --> 1:1\n"
                                        "  |\n"
                                        "1 | \n"
                                        "  | ^---\n"
                                        "  |\n"
                                        "  = expected ") +
                                std::string(kStatementPhrase));
  EXPECT_EQ(error_text("  \n  "), std::string("SyntaxError(UnexpectedSyntax) at line 2:3:  --> 2:3\n"
                                              "  |\n"
                                              "2 |   \n"
                                              "  |   ^---\n"
                                              "  |\n"
                                              "  = expected ") +
                                      std::string(kStatementPhrase));
}

TEST(ParserEntry, ChecksRunInOrder) {
  // The size check comes first, whatever the content.
  std::string huge(1, '\'');
  huge += repeat("(", 1'048'576);
  EXPECT_EQ(error_text(huge),
            "Cypher query (1048577 bytes) exceeds maximum of 1048576 bytes\n"
            "  hint: split the query into smaller statements");
  // An open string is reported before deep brackets.
  EXPECT_EQ(error_text(repeat("(", 300) + "'x"),
            "SyntaxError(UnexpectedSyntax) at line 1:301: unclosed single-quoted string literal "
            "\u2014 expected `'` before end of input\n"
            "  hint: add a closing `'` to terminate the string");
  EXPECT_EQ(error_text("RETURN " + repeat("[", 257)),
            "bracket nesting depth (257 bytes) exceeds maximum of 256 bytes\n"
            "  hint: simplify the query or split it into multiple statements");
  // A text of exactly the limit reaches the grammar.
  const Result<Statement> at_limit = parse_query(std::string(1'048'576, ' '));
  ASSERT_FALSE(at_limit);
  EXPECT_NE(at_limit.error().get_if<QueryError>(), nullptr);
}

}  // namespace
}  // namespace tessaryn::cypher
