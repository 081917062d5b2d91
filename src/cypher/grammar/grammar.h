// The Cypher grammar: one function per rule over the PEG runtime, and the parse entry.
#pragma once

#include <string_view>
#include <tl/expected.hpp>

#include "cypher/grammar/peg.h"
#include "cypher/grammar/rule.h"

namespace tessaryn::grammar {

using GrammarResult = tl::expected<ParseTree, ParseFailure>;

// Runs `start_rule` at offset 0 of `text`. On success: the top-level pairs (the start rule's
// own pair, or for a silent start rule the pairs it matched). On failure: the furthest failure
// position with the sorted expected and unexpected lists, or a TooDeep/TooLong cause.
// The tree refers to `text`, which must outlive it.
GrammarResult grammar_parse(Rule start_rule, std::string_view text,
                            const GrammarOptions& options = {});

// The function of each rule, indexed by rule number.
RuleFn rule_function(Rule rule);

// One function per rule, named as the rule. Each takes the state at the current position and
// returns whether the rule matched; on failure position and pairs are as they were.
namespace rules {

#define TSRN_RULE_DECLARATION(name) bool name(GrammarState& s);
TSRN_GRAMMAR_RULES(TSRN_RULE_DECLARATION)
#undef TSRN_RULE_DECLARATION

}  // namespace rules
}  // namespace tessaryn::grammar
