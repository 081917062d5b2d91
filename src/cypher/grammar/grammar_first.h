// First characters of the rules that guard their calls with `fail_at_start`, and what a call of
// each leaves when it fails on the first character. The figures count the frames of the rule's
// failing run: itself and every rule it tries before giving up. Such a rule comes in two parts:
// `name_rule` runs it, out of line, and `name` checks the next character first (`guarded`).
#pragma once

#include "cypher/grammar/peg.h"

namespace tessaryn::grammar::rules {

// ident: backtick_ident, fn_name_as_ident with function_name_word, plain_ident with keyword.
inline constexpr FirstFail kIdentFail{Rule::ident, 3, 6};
// plain_ident: keyword, in its look-ahead.
inline constexpr FirstFail kPlainIdentFail{Rule::plain_ident, 2, 2};
// literal: float_literal; integer_literal with hex_ and octal_integer; string_literal with
// single_ and double_quoted_string; bool_literal; null_literal. Five records, replaced by one.
inline constexpr FirstFail kLiteralFail{Rule::literal, 3, 10};
// string_pred_op: its four operators, replaced by one record.
inline constexpr FirstFail kStringPredOpFail{Rule::string_pred_op, 2, 5};
// pattern and pattern_predicate: node_pattern, whose record stands for them.
inline constexpr FirstFail kPatternFail = through({Rule::node_pattern});
// rel_pattern: its eight arrow forms, replaced by one record.
inline constexpr FirstFail kRelPatternFail{Rule::rel_pattern, 2, 9};

constexpr bool starts_plain_ident(char c) { return is_ascii_letter(c) || c == '_'; }
constexpr bool starts_ident(char c) { return starts_plain_ident(c) || c == '`'; }
constexpr bool starts_ident_or_node(char c) { return starts_ident(c) || c == '('; }
constexpr bool starts_literal(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '\'' || c == '"' ||
         is_letter_ci(c, 't') || is_letter_ci(c, 'f') || is_letter_ci(c, 'n');
}
constexpr bool starts_comp_op(char c) { return c == '<' || c == '>' || c == '='; }
// STARTS WITH, ENDS WITH, CONTAINS, =~
constexpr bool starts_string_pred_op(char c) {
  return is_letter_ci(c, 's') || is_letter_ci(c, 'e') || is_letter_ci(c, 'c') || c == '=';
}
// date…, datetime…, duration…, localtime…, localdatetime…, time…
constexpr bool starts_dotted_function_name(char c) {
  return is_letter_ci(c, 'd') || is_letter_ci(c, 'l') || is_letter_ci(c, 't');
}
// none, single, any, all
constexpr bool starts_quantifier_name(char c) {
  return is_letter_ci(c, 'n') || is_letter_ci(c, 's') || is_letter_ci(c, 'a');
}

}  // namespace tessaryn::grammar::rules
