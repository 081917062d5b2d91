// The parse entry: order of the pre-checks, grammar failures as syntax errors, UNION joining.
#include "cypher/parser/mod.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "cypher/grammar/grammar.h"
#include "cypher/parser/expr_guard.h"
#include "cypher/parser/syntax_error.h"
#include "cypher/parser/syntax_hint.h"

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
  EXPECT_EQ(error_text("  \n  "),
            std::string("SyntaxError(UnexpectedSyntax) at line 2:3:  --> 2:3\n"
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

// The union flag of a parsed text, or -1 when it is no union; the error text on failure.
std::string union_shape(std::string_view text) {
  const Result<Statement> r = parse_query(text);
  if (!r) return r.error().to_string();
  const UnionStatement* u = r->as<UnionStatement>();
  if (u == nullptr) return "single";
  return std::to_string(u->statements.size()) + (u->all ? " all" : " distinct");
}

TEST(ParserEntry, UnionParts) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"RETURN 1", "single"},
      {"RETURN 1 UNION RETURN 2", "2 distinct"},
      {"RETURN 1 UNION ALL RETURN 2", "2 all"},
      {"RETURN 1 union all RETURN 2 UnIoN aLl RETURN 3", "3 all"},
      {"RETURN 1 UNION // ALL\nALL RETURN 2", "2 all"},
      {"RETURN 1 UNIONALL RETURN 2", "2 all"},
      // ALL counts only as the next word, not inside a comment after UNION.
      {"RETURN 1 UNION // all of them\nRETURN 2", "2 distinct"},
      {"RETURN 1 UNION // ALL\n// all\nRETURN 2", "2 distinct"},
      {"RETURN 1 UNION ALL RETURN 2 UNION RETURN 3",
       "SyntaxError(InvalidClauseComposition) at parse: InvalidClauseComposition: cannot mix "
       "UNION and UNION ALL"},
      // An error inside a part wins over the mixing error, and ends the build at that part.
      {"RETURN 1 UNION ALL RETURN 99999999999999999999 UNION RETURN 1e999",
       "SyntaxError(Other) at parse: invalid integer literal: number too large to fit in target "
       "type"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(union_shape(text), want) << text;
}

TEST(ParserEntry, NestingCounterStartsAfreshOnEveryParse) {
  const std::string nested = "RETURN " + repeat("(", 200) + "1" + repeat(")", 200);
  expr_depth_slot() = 200;  // as a failed or abandoned parse might leave it
  EXPECT_TRUE(parse_query(nested));
  EXPECT_EQ(error_text("RETURN " + repeat("(", 256) + "1" + repeat(")", 256)),
            "expression nesting depth (257 bytes) exceeds maximum of 256 bytes\n"
            "  hint: simplify the query or split it into multiple statements");
  EXPECT_TRUE(parse_query(nested));
}

TEST(ParserEntry, GrammarDepthGuardIsTheNestingLimit) {
  // Unary minus needs no brackets, so the pre-scan lets this through to the grammar.
  EXPECT_EQ(error_text("RETURN " + repeat("-", 300'000) + "1"),
            "expression nesting depth (257 bytes) exceeds maximum of 256 bytes\n"
            "  hint: simplify the query or split it into multiple statements");
}

TEST(ParserEntry, SyntaxErrorPositionsCountCharacters) {
  const Result<Statement> r = parse_query("RETURN '\xc3\xa9\xc3\xa9' +");
  ASSERT_FALSE(r);
  const QueryError* q = r.error().get_if<QueryError>();
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->span, (Span{15, 15, 1, 14}));
}

// A WITH missing after UNWIND or YIELD is named in the hint; the error is otherwise the one the
// grammar failure gives (kind, code, span and text). Where a WITH is not the remedy, no hint.
TEST(ParserEntry, HintForAMissingWith) {
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"UNWIND [1, 2] AS k MATCH (n {k: k}) RETURN n", kUnwindMatchHint},
      {"unwind $ids as k\noptional match (n) WHERE id(n) = k RETURN n", kUnwindMatchHint},
      {"UNWIND [1] AS k UNWIND [2] AS j MATCH (n) WITH n RETURN n", kUnwindMatchHint},
      {"EXPLAIN UNWIND [1] AS k MATCH (n) RETURN n UNION RETURN 1 AS n", kUnwindMatchHint},
      {"CALL db.counts() YIELD label, count WHERE count > 0 RETURN label", kYieldWhereHint},
      {"MATCH (n) CALL db.counts() YIELD label AS l\n  WHERE l = 'A' RETURN l", kYieldWhereHint},
      // A later mistake does not hide the missing WITH.
      {"CALL db.counts() YIELD label WHERE RETURN label", kYieldWhereHint},
      // A WITH there would not help: the statement fails for another reason.
      {"UNWIND [1] AS k MATCH (n) CREATE (m) RETURN m +", std::nullopt},
      {"UNWIND [1] AS k MATCH (n RETURN n", std::nullopt},
      // The words inside strings, comments and brackets are no clauses.
      {"UNWIND ['MATCH'] AS k // MATCH\nRETURN k +", std::nullopt},
      {"RETURN [x IN [1] WHERE x > 0] AS l, 'YIELD' WHERE", std::nullopt},
  };
  for (const auto& [text, hint] : cases) {
    const Result<Statement> r = parse_query(text);
    ASSERT_FALSE(r) << text;
    const grammar::GrammarResult failed = grammar::grammar_parse(grammar::Rule::statement, text);
    ASSERT_FALSE(failed) << text;
    Error plain = syntax_error_from_failure(text, failed.error());
    const QueryError* q = r.error().get_if<QueryError>();
    ASSERT_NE(q, nullptr) << text;
    EXPECT_EQ(q->hint, hint ? std::optional<std::string>(*hint) : std::nullopt) << text;
    plain.set_hint(q->hint);
    EXPECT_TRUE(*q == *plain.get_if<QueryError>()) << text;
    EXPECT_EQ(r.error().to_string(), plain.to_string());
  }
}

}  // namespace
}  // namespace tessaryn::cypher
