// The rules of the Cypher grammar, numbered in grammar order; the number orders failure lists.
#pragma once

#include <cstdint>
#include <string_view>

#include "cypher/grammar/rule_list.h"

namespace tessaryn::grammar {

enum class Rule : std::uint8_t {
#define TSRN_RULE_ENUMERATOR(name) name,
  TSRN_GRAMMAR_RULES(TSRN_RULE_ENUMERATOR)
#undef TSRN_RULE_ENUMERATOR
};

#define TSRN_RULE_ONE(name) +1
inline constexpr int kRuleCount = 0 TSRN_GRAMMAR_RULES(TSRN_RULE_ONE);
#undef TSRN_RULE_ONE
static_assert(kRuleCount == 196);

// The rule's name exactly as the grammar spells it ("union_stmt", "EOI").
std::string_view rule_debug_name(Rule rule);

}  // namespace tessaryn::grammar
