// Syntax hints: the clause keywords before a grammar failure are read outside brackets, and the
// suspected spot is confirmed by parsing the text again with a WITH written there.
#include "cypher/parser/syntax_hint.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "cypher/grammar/grammar.h"
#include "cypher/parser/expr_guard.h"
#include "cypher/parser/prescan.h"

namespace tessaryn::cypher {
namespace {

// What is written at the spot to confirm it: a WITH that passes every variable on.
constexpr std::string_view kWithAll = "WITH * ";

constexpr std::string_view kClauseWords[] = {
    "MATCH", "OPTIONAL", "UNWIND", "WITH",   "CALL",   "YIELD", "WHERE", "RETURN", "CREATE",
    "MERGE", "SET",      "REMOVE", "DELETE", "DETACH", "UNION", "ORDER", "SKIP",   "LIMIT"};

bool same_word(std::string_view word, std::string_view upper) {
  return word.size() == upper.size() &&
         std::equal(word.begin(), word.end(), upper.begin(), [](char a, char b) {
           return std::toupper(static_cast<unsigned char>(a)) == b;
         });
}

bool is_clause_word(std::string_view word) {
  return std::any_of(std::begin(kClauseWords), std::end(kClauseWords),
                     [&](std::string_view w) { return same_word(word, w); });
}

// Whether the grammar, given `text` with a WITH written at `at`, reads past `failure`.
bool with_reads_past(std::string_view text, std::uint32_t at,
                     const grammar::ParseFailure& failure) {
  std::string amended;
  amended.reserve(text.size() + kWithAll.size());
  amended.append(text.substr(0, at)).append(kWithAll).append(text.substr(at));
  expr_depth_slot() = 0;
  const grammar::GrammarResult parsed = grammar::grammar_parse(grammar::Rule::statement, amended);
  expr_depth_slot() = 0;
  if (parsed) return true;
  return parsed.error().cause == grammar::FailureCause::Syntax &&
         parsed.error().pos > failure.pos + kWithAll.size();
}

}  // namespace

std::optional<std::string> syntax_hint(std::string_view text,
                                       const grammar::ParseFailure& failure) {
  if (failure.cause != grammar::FailureCause::Syntax) return std::nullopt;
  // The last spot at or before the failure where a WITH is wanted; one parse confirms it.
  std::string_view previous;
  std::optional<std::uint32_t> spot;
  std::string_view hint;
  for (const TopLevelWord& word : top_level_words(text)) {
    if (word.pos > failure.pos) break;
    if (!is_clause_word(word.text)) continue;
    const bool after_unwind = same_word(previous, "UNWIND") &&
                              (same_word(word.text, "MATCH") || same_word(word.text, "OPTIONAL"));
    const bool after_yield = same_word(previous, "YIELD") && same_word(word.text, "WHERE");
    if (after_unwind || after_yield) {
      spot = word.pos;
      hint = after_unwind ? kUnwindMatchHint : kYieldWhereHint;
    }
    previous = word.text;
  }
  if (!spot || !with_reads_past(text, *spot, failure)) return std::nullopt;
  return std::string(hint);
}

}  // namespace tessaryn::cypher
