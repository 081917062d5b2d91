// The parse entry and the table of rule functions.
#include <algorithm>
#include <array>
#include <limits>

#include "cypher/grammar/grammar.h"

namespace tessaryn::grammar {
namespace {

// Indexed by the numeric value of a `Rule`, so the list order must agree with the enum.
constexpr std::array<RuleFn, kRuleCount> kRuleFunctions = {
#define TSRN_RULE_FUNCTION(name) rules::name,
    TSRN_GRAMMAR_RULES(TSRN_RULE_FUNCTION)
#undef TSRN_RULE_FUNCTION
};

// `std::unique` drops only neighbouring duplicates, hence the sort first.
void sort_unique(std::vector<Rule>& rules) {
  std::sort(rules.begin(), rules.end());
  rules.erase(std::unique(rules.begin(), rules.end()), rules.end());
}

}  // namespace

RuleFn rule_function(Rule rule) { return kRuleFunctions[static_cast<std::size_t>(rule)]; }

// A match means that `start_rule` matched; whether it must reach the end of the text is up to that
// rule.
GrammarResult grammar_parse(Rule start_rule, std::string_view text, const GrammarOptions& options) {
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) {
    return tl::make_unexpected(ParseFailure{FailureCause::TooLong, 0, {}, {}});
  }
  GrammarState s(text, options);
  const bool matched = rule_function(start_rule)(s);
  // Checked before `matched`, because a negative look-ahead or a later alternative can turn a run
  // cut short by depth into a match.
  if (s.too_deep) return tl::make_unexpected(ParseFailure{FailureCause::TooDeep, s.pos, {}, {}});
  if (matched) return ParseTree(text, take_pairs(s));
  ParseFailure failure{FailureCause::Syntax, s.fail_pos, std::move(s.expected),
                       std::move(s.unexpected)};
  sort_unique(failure.expected);
  sort_unique(failure.unexpected);
  return tl::make_unexpected(std::move(failure));
}

}  // namespace tessaryn::grammar
