// The pattern builder: node and relationship patterns, path assignments and property maps.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/grammar/peg.h"
#include "error.h"

namespace tessaryn::cypher {

// Bounds of a variable-length relationship written without them.
inline constexpr uint32_t kDefaultMinHops = 1;
inline constexpr uint32_t kDefaultMaxHops = 50;

Result<std::vector<Pattern>> parse_pattern_list(const grammar::Pair& pair);
Result<Pattern> parse_pattern_item(const grammar::Pair& pair);
// A `pattern`, `create_pattern` or `pattern_predicate` pair.
Result<Pattern> parse_pattern(const grammar::Pair& pair);
Result<PropertyExprMap> parse_property_map(const grammar::Pair& pair);
// A hop count; the error is the out-of-range query error that names the text.
Result<uint32_t> parse_u32(std::string_view text);

}  // namespace tessaryn::cypher
