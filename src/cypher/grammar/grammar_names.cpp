// Word-level rules: names, reserved words, numbers, strings, booleans and null.
#include "cypher/grammar/grammar.h"
#include "cypher/grammar/grammar_first.h"
#include "cypher/grammar/grammar_words.h"

namespace tessaryn::grammar {

namespace {

using peg::WordIndex;

// Reserved words, tried in this order; a word that an earlier one begins is never reached, so
// "ASC", "ASCENDING" (after "AS") and "allShortestPaths" (after "ALL") stay names.
constexpr std::string_view kKeywords[] = {
    "MATCH",   "WHERE",     "RETURN",     "CREATE",   "DELETE",       "DETACH",
    "SET",     "REMOVE",    "MERGE",      "ORDER",    "BY",           "SKIP",
    "LIMIT",   "AND",       "OR",         "NOT",      "AS",           "IS",
    "ON",      "ASCENDING", "DESCENDING", "ASC",      "DESC",         "STARTS",
    "ENDS",    "WITH",      "CONTAINS",   "OPTIONAL", "UNWIND",       "TRUE",
    "FALSE",   "NULL",      "CASE",       "WHEN",     "THEN",         "ELSE",
    "END",     "EXISTS",    "IN",         "DISTINCT", "UNION",        "ALL",
    "XOR",     "NONE",      "SINGLE",     "ANY",      "shortestPath", "allShortestPaths",
    "EXPLAIN", "count",     "sum",        "avg",      "min",          "max",
    "collect", "length",    "nodes",
};
// Adding or removing a word stops the build until this count is changed too.
static_assert(std::size(kKeywords) == 57);
// Built at compile time from the table, for `keyword` to search.
constexpr WordIndex kKeywordIndex = WordIndex::of(kKeywords);

}  // namespace

namespace rules {

using namespace peg;

// Either a name or a plain number: `$user_1` and `$1`. After a leading digit only digits are read,
// so `1a` gives 1.
bool param_name(GrammarState& s) {
  return rule(s, Rule::param_name, Kind::Atomic, choice(seq(alpha_, many(alnum_)), many1(digit)));
}

// Reserved words are allowed, as `symbolic_name` does not check for them: `{order: 1}` is valid.
bool map_key(GrammarState& s) {
  return rule(s, Rule::map_key, Kind::Atomic, choice(backtick_ident, symbolic_name));
}

// No keyword check, so `n.end` and `n.order` work even though both words are reserved.
bool property_key(GrammarState& s) {
  return rule(s, Rule::property_key, Kind::Atomic,
              choice(backtick_ident, seq(alpha_, many(alnum_))));
}

bool ident_list(GrammarState& s) {
  return rule(s, Rule::ident_list, Kind::Normal, seq(ident, many(seq(lit(","), ident))));
}

namespace {
// `fn_name_as_ident` goes before `plain_ident` so that a function word that is also reserved can
// still be a name; `plain_ident` would refuse it.
[[gnu::noinline]] bool ident_rule(GrammarState& s) {
  return rule(s, Rule::ident, Kind::Atomic, choice(backtick_ident, fn_name_as_ident, plain_ident));
}
}  // namespace

bool ident(GrammarState& s) { return guarded<ident_rule>(s, starts_ident(peek(s)), kIdentFail); }

// The look-ahead refuses a word followed by `(`, which is a call, and a word that merely begins a
// longer name. The longer name is left to `plain_ident`.
bool fn_name_as_ident(GrammarState& s) {
  return rule(s, Rule::fn_name_as_ident, Kind::Atomic,
              seq(function_name_word, neg(choice(lit("("), alnum_))));
}

bool function_name_word(GrammarState& s) {
  return rule(s, Rule::function_name_word, Kind::Silent, iwords(kFunctionWordIndex));
}

namespace {
// The keyword test only looks ahead, so the name is then read from its first letter.
[[gnu::noinline]] bool plain_ident_rule(GrammarState& s) {
  return rule(s, Rule::plain_ident, Kind::Atomic, seq(neg(keyword), alpha_, many(alnum_)));
}
}  // namespace

bool plain_ident(GrammarState& s) {
  return guarded<plain_ident_rule>(s, starts_plain_ident(peek(s)), kPlainIdentFail);
}

// Takes any characters but a backtick, including spaces and reserved words. There is no escape for
// a backtick, and an empty pair of backticks fails.
bool backtick_ident(GrammarState& s) {
  return rule(s, Rule::backtick_ident, Kind::Atomic,
              seq(lit("`"), many1(seq(neg(lit("`")), any_char)), lit("`")));
}

bool symbolic_name(GrammarState& s) {
  return rule(s, Rule::symbolic_name, Kind::Atomic, seq(alpha_, many(alnum_)));
}

// The end check is what makes `orders` a valid name: ORDER matches, the `s` follows, and the rule
// fails. `order` alone is reserved.
bool keyword(GrammarState& s) {
  return rule(s, Rule::keyword, Kind::Normal, seq(iwords(kKeywordIndex), neg(alnum_)));
}

namespace {
// Floats come first: `integer_literal` would take the 1 of `1.5` and leave `.5` behind.
[[gnu::noinline]] bool literal_rule(GrammarState& s) {
  return rule(s, Rule::literal, Kind::Normal,
              choice(float_literal, integer_literal, string_literal, bool_literal, null_literal));
}
}  // namespace

// '-' and '.' are in the guard for `-1` and `.5`. A new literal form must have its first character
// there too.
bool literal(GrammarState& s) {
  return guarded<literal_rule>(s, starts_literal(peek(s)), kLiteralFail);
}

// The prefixed forms precede plain digits, which would read `0x1F` as 0. Being Atomic, it does not
// accept `- 5`; that goes to `unary_minus_expr`.
bool integer_literal(GrammarState& s) {
  return rule(s, Rule::integer_literal, Kind::Atomic,
              seq(opt(lit("-")), choice(hex_integer, octal_integer, many1(digit))));
}

bool hex_integer(GrammarState& s) {
  return rule(s, Rule::hex_integer, Kind::Normal,
              seq(choice(lit("0x"), lit("0X")), many1(hex_digit)));
}

bool octal_integer(GrammarState& s) {
  return rule(s, Rule::octal_integer, Kind::Normal,
              seq(choice(lit("0o"), lit("0O")), many1(range('0', '7'))));
}

// Forms are `1.5`, `.5` and `1e3`. A dot after digits needs a digit behind it, so in `1..3` this
// fails and the integer 1 is read, leaving `..` for a slice.
bool float_literal(GrammarState& s) {
  return rule(s, Rule::float_literal, Kind::Atomic,
              seq(opt(lit("-")),
                  choice(seq(many1(digit), lit("."), many1(digit), opt(exponent)),
                         seq(lit("."), many1(digit), opt(exponent)), seq(many1(digit), exponent))));
}

// Needs a digit: in `1.5e` the optional exponent is dropped and the float ends at 1.5.
bool exponent(GrammarState& s) {
  return rule(s, Rule::exponent, Kind::Normal,
              seq(choice(lit("e"), lit("E")), opt(choice(lit("+"), lit("-"))), many1(digit)));
}

bool string_literal(GrammarState& s) {
  return rule(s, Rule::string_literal, Kind::Compound,
              choice(single_quoted_string, double_quoted_string));
}

bool single_quoted_string(GrammarState& s) {
  return rule(s, Rule::single_quoted_string, Kind::Compound,
              seq(lit("'"), string_inner_sq, lit("'")));
}

bool double_quoted_string(GrammarState& s) {
  return rule(s, Rule::double_quoted_string, Kind::Compound,
              seq(lit("\""), string_inner_dq, lit("\"")));
}

// A backslash always takes the next character with it, so `it\'s` does not end at the escaped
// quote. Escapes stay in the text undecoded. Empty content matches.
bool string_inner_sq(GrammarState& s) {
  return rule(s, Rule::string_inner_sq, Kind::Atomic,
              many(choice(seq(neg(lit("'")), neg(lit("\\")), any_char), seq(lit("\\"), any_char))));
}

bool string_inner_dq(GrammarState& s) {
  return rule(
      s, Rule::string_inner_dq, Kind::Atomic,
      many(choice(seq(neg(lit("\"")), neg(lit("\\")), any_char), seq(lit("\\"), any_char))));
}

bool bool_literal(GrammarState& s) {
  return rule(s, Rule::bool_literal, Kind::Normal, choice(ilit("TRUE"), ilit("FALSE")));
}

bool null_literal(GrammarState& s) {
  return rule(s, Rule::null_literal, Kind::Normal, ilit("NULL"));
}

// Digits only, with no sign or prefix, as the lengths in `*1..3` need.
bool integer(GrammarState& s) { return rule(s, Rule::integer, Kind::Atomic, many1(digit)); }

}  // namespace rules
}  // namespace tessaryn::grammar
