// Word-level rules: names, reserved words, numbers, strings, booleans and null.
#include <gtest/gtest.h>

#include "grammar/grammar_test_util.h"

namespace tessaryn::grammar {
namespace {

using testing::parse_dump;
using testing::parse_texts;

// Checks the word-level rules by starting the parser directly at one of them and comparing the
// rule names and matched texts it yields. Each table row goes through the shared loop, which
// renders the parse with parse_texts; leaves show their text in quotes and inner pairs show their
// children in parentheses. The tables fix where a word or number stops as much as whether it is
// accepted. The last test uses parse_dump instead, since it looks at failure positions.
struct Case {
  Rule start;
  // The start rule need not use up the whole text. What it leaves unread is no failure, so a row
  // such as "1abc" for param_name expects '1' and shows where the match ends.
  std::string_view text;
  std::string_view want;  // parse_texts output
};

// Takes a half-open pointer range so that tables of different lengths can share it. A mismatch
// does not stop the loop, and the message names the rule and text because the failing line is the
// same for every row.
void check(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    EXPECT_EQ(parse_texts(c->start, c->text), c->want)
        << rule_debug_name(c->start) << " on '" << c->text << "'";
  }
}

// Fits rows that start at ident and are refused at the first character. Another start rule reports
// its own name in the brackets, as the param_name row does.
constexpr std::string_view kNoIdent = "FAIL@0 1:1 [ident]";

// A reserved word is refused in any letter case, but only as a whole word: "match" fails, while
// "matches", "match1" and "MATCH_" are names. A name character here is an ASCII letter, digit or
// underscore. So "café" stops after "caf", and "match" followed by "é" still counts as the whole
// reserved word and fails.
TEST(GrammarNames, Identifiers) {
  // For "count" the "(" must follow directly: "count(" is refused, but "count (" gives the name
  // 'count'. "size(" and "stDevP(" stay names even so. Backquotes lift the reservation, need at
  // least one character inside and have no doubled-quote escape, so "`a``b`" ends at the second
  // backquote. Map and property keys accept reserved words without quoting.
  const Case cases[] = {
      {Rule::ident, "n", "ident 'n'"},
      {Rule::ident, "_", "ident '_'"},
      {Rule::ident, "n1_x", "ident 'n1_x'"},
      {Rule::ident, "1n", kNoIdent},
      {Rule::ident, "match", kNoIdent},
      {Rule::ident, "MATCH", kNoIdent},
      {Rule::ident, "Match", kNoIdent},
      {Rule::ident, "matches", "ident 'matches'"},
      {Rule::ident, "match1", "ident 'match1'"},
      {Rule::ident, "MATCH_", "ident 'MATCH_'"},
      // Words that an earlier reserved word begins are names.
      {Rule::ident, "asc", "ident 'asc'"},
      {Rule::ident, "ASC", "ident 'ASC'"},
      {Rule::ident, "ascending", "ident 'ascending'"},
      {Rule::ident, "allShortestPaths", "ident 'allShortestPaths'"},
      {Rule::ident, "as", kNoIdent},
      {Rule::ident, "desc", kNoIdent},
      {Rule::ident, "descending", kNoIdent},
      {Rule::ident, "order", kNoIdent},
      {Rule::ident, "shortestPath", kNoIdent},
      {Rule::ident, "ordering", "ident 'ordering'"},
      // Reserved function words are names unless "(" or a name character follows.
      {Rule::ident, "count", "ident 'count'"},
      {Rule::ident, "COUNT", "ident 'COUNT'"},
      {Rule::ident, "nodes", "ident 'nodes'"},
      {Rule::ident, "count(", kNoIdent},
      {Rule::ident, "count (", "ident 'count'"},
      {Rule::ident, "count)", "ident 'count'"},
      {Rule::ident, "count_x", "ident 'count_x'"},
      {Rule::ident, "sum1", "ident 'sum1'"},
      {Rule::ident, "exists", "ident 'exists'"},
      {Rule::ident, "size(", "ident 'size'"},
      {Rule::ident, "id", "ident 'id'"},
      {Rule::ident, "e", "ident 'e'"},
      {Rule::ident, "stDevP(", "ident 'stDevP'"},
      {Rule::ident, "true", kNoIdent},
      {Rule::ident, "null", kNoIdent},
      {Rule::ident, "none", kNoIdent},
      {Rule::ident, "all", kNoIdent},
      {Rule::ident, "end", kNoIdent},
      {Rule::ident, "ends", kNoIdent},
      {Rule::ident, "set", kNoIdent},
      {Rule::ident, "trueish", "ident 'trueish'"},
      {Rule::ident, "nullable", "ident 'nullable'"},
      {Rule::ident, "one", "ident 'one'"},
      {Rule::ident, "SETx", "ident 'SETx'"},
      {Rule::ident, "yield", "ident 'yield'"},
      {Rule::ident, "call", "ident 'call'"},
      {Rule::ident, "index", "ident 'index'"},
      {Rule::ident, "caf\xc3\xa9", "ident 'caf'"},
      {Rule::ident, "match\xc3\xa9", kNoIdent},
      {Rule::ident, "`my var`", "ident '`my var`'"},
      {Rule::ident, "`MATCH`", "ident '`MATCH`'"},
      {Rule::ident, "``", kNoIdent},
      {Rule::ident, "`a``b`", "ident '`a`'"},
      {Rule::ident, "`a\n//\\b`", "ident '`a\n//\\b`'"},
      {Rule::symbolic_name, "Match", "symbolic_name 'Match'"},
      {Rule::map_key, "order", "map_key 'order'"},
      {Rule::map_key, "null", "map_key 'null'"},
      {Rule::map_key, "`a b`", "map_key '`a b`'"},
      {Rule::property_key, "order", "property_key 'order'"},
      {Rule::property_key, "null", "property_key 'null'"},
      {Rule::param_name, "abc", "param_name 'abc'"},
      {Rule::param_name, "_x", "param_name '_x'"},
      {Rule::param_name, "0", "param_name '0'"},
      {Rule::param_name, "123", "param_name '123'"},
      {Rule::param_name, "1abc", "param_name '1'"},
      {Rule::param_name, "`a`", "FAIL@0 1:1 [param_name]"},
      {Rule::ident_list, "a , b,c", "ident_list(ident 'a' ident 'b' ident 'c')"},
  };
  check(std::begin(cases), std::end(cases));
}

// A number takes the longest form that is complete and leaves the rest. "0x" has no hex digit
// after the prefix, so just '0' is read; "1.5e" lacks exponent digits and gives 1.5. A dot needs a
// digit after it, which keeps "1..5" an integer followed by "..", as slices such as a[0..]
// require. The minus belongs to the literal only when it touches the number.
TEST(GrammarNames, Literals) {
  // String pairs hold the raw source between the quotes, with backslashes still in place, so
  // decoding escapes is left to whoever reads the pair. An empty string still yields its inner
  // pair. Unlike ident, which reads "trueish" and "nullable" whole, the boolean and null literals
  // match as prefixes and leave "ish" and "able" behind.
  const Case cases[] = {
      {Rule::literal, "42", "literal(integer_literal '42')"},
      {Rule::literal, "-42", "literal(integer_literal '-42')"},
      {Rule::literal, "- 42", "FAIL@0 1:1 [literal]"},
      {Rule::literal, "0x1F", "literal(integer_literal '0x1F')"},
      {Rule::literal, "0X1f", "literal(integer_literal '0X1f')"},
      {Rule::literal, "-0x1F", "literal(integer_literal '-0x1F')"},
      {Rule::literal, "0o17", "literal(integer_literal '0o17')"},
      {Rule::literal, "-0O17", "literal(integer_literal '-0O17')"},
      {Rule::literal, "0x", "literal(integer_literal '0')"},
      {Rule::literal, "0xG", "literal(integer_literal '0')"},
      {Rule::literal, "0o8", "literal(integer_literal '0')"},
      {Rule::literal, "007", "literal(integer_literal '007')"},
      {Rule::literal, "0b101", "literal(integer_literal '0')"},
      {Rule::literal, "1_000", "literal(integer_literal '1')"},
      {Rule::literal, "1.5", "literal(float_literal '1.5')"},
      {Rule::literal, ".5", "literal(float_literal '.5')"},
      {Rule::literal, "-.5", "literal(float_literal '-.5')"},
      {Rule::literal, "1e3", "literal(float_literal '1e3')"},
      {Rule::literal, "1E+3", "literal(float_literal '1E+3')"},
      {Rule::literal, "1e-3", "literal(float_literal '1e-3')"},
      {Rule::literal, "1.5e3", "literal(float_literal '1.5e3')"},
      {Rule::literal, ".5e3", "literal(float_literal '.5e3')"},
      {Rule::literal, "1.", "literal(integer_literal '1')"},
      {Rule::literal, "1..5", "literal(integer_literal '1')"},
      {Rule::literal, "1.5e", "literal(float_literal '1.5')"},
      {Rule::literal, "1e", "literal(integer_literal '1')"},
      {Rule::literal, "1.5.2", "literal(float_literal '1.5')"},
      {Rule::literal, "0x1.5", "literal(integer_literal '0x1')"},
      {Rule::literal, "1e3x", "literal(float_literal '1e3')"},
      {Rule::literal, "1abc", "literal(integer_literal '1')"},
      {Rule::literal, "e3", "FAIL@0 1:1 [literal]"},
      {Rule::literal, "+1", "FAIL@0 1:1 [literal]"},
      {Rule::literal, "--1", "FAIL@0 1:1 [literal]"},
      {Rule::literal, "'abc'",
       "literal(string_literal(single_quoted_string(string_inner_sq 'abc')))"},
      {Rule::literal, "\"abc\"",
       "literal(string_literal(double_quoted_string(string_inner_dq 'abc')))"},
      {Rule::literal, "''", "literal(string_literal(single_quoted_string(string_inner_sq '')))"},
      {Rule::literal, "'it\\'s'",
       "literal(string_literal(single_quoted_string(string_inner_sq 'it\\'s')))"},
      {Rule::literal, "'a\\\\'",
       "literal(string_literal(single_quoted_string(string_inner_sq 'a\\\\')))"},
      {Rule::literal, "\"it's\n//\"",
       "literal(string_literal(double_quoted_string(string_inner_dq 'it's\n//')))"},
      {Rule::literal, "'say \"\xc3\xa9\"'",
       "literal(string_literal(single_quoted_string(string_inner_sq 'say \"\xc3\xa9\"')))"},
      {Rule::literal, "true", "literal(bool_literal 'true')"},
      {Rule::literal, "TRUE", "literal(bool_literal 'TRUE')"},
      {Rule::literal, "False", "literal(bool_literal 'False')"},
      {Rule::literal, "NULL", "literal(null_literal 'NULL')"},
      {Rule::literal, "trueish", "literal(bool_literal 'true')"},
      {Rule::literal, "falsey", "literal(bool_literal 'false')"},
      {Rule::literal, "nullable", "literal(null_literal 'null')"},
      {Rule::integer, "12", "integer '12'"},
      {Rule::integer, "-1", "FAIL@0 1:1 [integer]"},
      {Rule::integer, "0x1", "integer '0'"},
      // Normal rules used inside atomic ones skip between elements when they are the start.
      {Rule::hex_integer, "0x 1F", "hex_integer '0x 1F'"},
  };
  check(std::begin(cases), std::end(cases));
}

TEST(GrammarNames, UnclosedStringsFailInsideTheString) {
  // No rule is tried where the closing quote is missing (the quote is a literal), so the
  // failure is the literal's own, at its start.
  EXPECT_EQ(parse_dump(Rule::literal, "'abc"), "FAIL@0 1:1 [literal]");
  // The backslash escapes the second quote, so the text ends with the string still open, just as
  // in the case above.
  EXPECT_EQ(parse_dump(Rule::literal, "'a\\'"), "FAIL@0 1:1 [literal]");
}

}  // namespace
}  // namespace tessaryn::grammar
