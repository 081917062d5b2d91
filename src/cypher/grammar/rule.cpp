// Names of the grammar rules, indexed by rule number.
#include "cypher/grammar/rule.h"

#include <array>

namespace tessaryn::grammar {
namespace {

constexpr std::array<std::string_view, kRuleCount> kRuleNames = {
#define TSRN_RULE_NAME(name) #name,
    TSRN_GRAMMAR_RULES(TSRN_RULE_NAME)
#undef TSRN_RULE_NAME
};

}  // namespace

std::string_view rule_debug_name(Rule rule) { return kRuleNames[static_cast<std::size_t>(rule)]; }

}  // namespace tessaryn::grammar
