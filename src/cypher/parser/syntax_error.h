// Syntax errors from grammar failures: the phrase for each expected rule, the sentence that lists
// them, and the six-line frame with the source line and a caret under the failure position.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "cypher/grammar/grammar.h"
#include "error.h"

namespace tessaryn::cypher {

// The plain-language phrase for a rule ("a WHERE clause"); every rule has one.
std::string_view rule_description(grammar::Rule rule);

// "a", "a or b", "a, b, or c": the descriptions of `rules` in the given order.
std::string describe_rules(std::span<const grammar::Rule> rules);

// "unexpected {}; expected {}", "unexpected {}", "expected {}" or "unknown parsing error".
std::string syntax_error_sentence(std::span<const grammar::Rule> expected,
                                  std::span<const grammar::Rule> unexpected);

// The line of `text` that holds byte offset `pos`. When `pos` is at a line break its breaks are
// shown as U+240D (CR) and U+240A (LF); otherwise they are dropped.
std::string source_line_at(std::string_view text, std::uint32_t pos);

// The six-line frame: position, blank gutter, the numbered source line, the caret, blank
// gutter, and the sentence.
std::string render_syntax_error(std::uint32_t line, std::uint32_t col, std::string_view source_line,
                                std::string_view sentence);

// The query error for a grammar failure at `failure.pos` of `text`.
Error syntax_error_from_failure(std::string_view text, const grammar::ParseFailure& failure);

}  // namespace tessaryn::cypher
