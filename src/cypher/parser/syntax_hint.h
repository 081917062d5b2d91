// Hints for grammar failures whose remedy is known: a clause that this dialect accepts only after
// a WITH, written straight after UNWIND or YIELD.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cypher/grammar/peg.h"

namespace tessaryn::cypher {

inline constexpr std::string_view kUnwindMatchHint =
    "write a WITH between UNWIND and MATCH: UNWIND $list AS x WITH x MATCH ...";
inline constexpr std::string_view kYieldWhereHint =
    "filter what YIELD gives with WITH: CALL ... YIELD a WITH a WHERE ...";

// The hint for the grammar failure `failure` of `text`, or none. A hint is given only when a WITH
// written at the spot lets the grammar read past the failure.
std::optional<std::string> syntax_hint(std::string_view text, const grammar::ParseFailure& failure);

}  // namespace tessaryn::cypher
