// Function calls, quantifiers, comprehensions and argument lists.
#include "cypher/grammar/grammar.h"
#include "cypher/grammar/grammar_first.h"
#include "cypher/grammar/grammar_words.h"

namespace tessaryn::grammar::rules {

using namespace peg;

namespace {

// Parses calls, quantifiers, comprehensions and their arguments as PEG rules that call each other
// through the shared state. Where a first character can settle a rule, a public function tests it
// and `guarded` has the `_rule` body as the full attempt; the remaining rules run directly. The
// call forms differ only in how they match the name: they share `function_args`, which leads to
// `expr_list`.
constexpr std::string_view kDottedFunctionNames[] = {
    "datetime.fromepochmillis", "datetime.fromepoch",     "date.truncate",
    "localtime.truncate",       "time.truncate",          "localdatetime.truncate",
    "datetime.truncate",        "duration.between",       "duration.inMonths",
    "duration.inDays",          "duration.inSeconds",     "date.transaction",
    "date.statement",           "date.realtime",          "localtime.transaction",
    "localtime.statement",      "localtime.realtime",     "time.transaction",
    "time.statement",           "time.realtime",          "localdatetime.transaction",
    "localdatetime.statement",  "localdatetime.realtime", "datetime.transaction",
    "datetime.statement",       "datetime.realtime",
};
// Adding or removing a name means changing this count too.
static_assert(std::size(kDottedFunctionNames) == 26);
// Where one name begins another, the longer stands first in the list: with "datetime.fromepoch"
// tried first, "millis" would be left where the call wants "(".
constexpr WordIndex kDottedFunctionIndex = WordIndex::of(kDottedFunctionNames);

const std::string_view kQuantifierWords[] = {"none", "single", "any", "all"};

}  // namespace

namespace {
[[gnu::noinline]] bool dotted_function_call_rule(GrammarState& s) {
  return rule(s, Rule::dotted_function_call, Kind::Normal,
              seq(dotted_function_name, lit("("), function_args, lit(")")));
}
}  // namespace

bool dotted_function_call(GrammarState& s) {
  // `through` is given the name's rule because the name is the call's first step: a wrong first
  // character fails there, one level below the call.
  return guarded<dotted_function_call_rule>(s, starts_dotted_function_name(peek(s)),
                                            through({Rule::dotted_function_name}));
}

namespace {
[[gnu::noinline]] bool dotted_function_name_rule(GrammarState& s) {
  return rule(s, Rule::dotted_function_name, Kind::Atomic, iwords(kDottedFunctionIndex));
}
}  // namespace

bool dotted_function_name(GrammarState& s) {
  return guarded<dotted_function_name_rule>(s, starts_dotted_function_name(peek(s)),
                                            {Rule::dotted_function_name});
}

namespace {
[[gnu::noinline]] bool quantifier_expr_rule(GrammarState& s) {
  // `where_clause` is not optional here, unlike in a list comprehension: `any(x IN xs WHERE x >
  // 1)` has all the parts.
  return rule(s, Rule::quantifier_expr, Kind::Normal,
              seq(quantifier_name, lit("("), ident, in_kw, expr, where_clause, lit(")")));
}
}  // namespace

bool quantifier_expr(GrammarState& s) {
  return guarded<quantifier_expr_rule>(s, starts_quantifier_name(peek(s)),
                                       through({Rule::quantifier_name}));
}

namespace {
[[gnu::noinline]] bool quantifier_name_rule(GrammarState& s) {
  // `neg(alnum_)` ends the word: `any(` passes, while `anyone(` stops after "any" and fails.
  return rule(s, Rule::quantifier_name, Kind::Atomic, seq(iwords(kQuantifierWords), neg(alnum_)));
}
}  // namespace

bool quantifier_name(GrammarState& s) {
  return guarded<quantifier_name_rule>(s, starts_quantifier_name(peek(s)), {Rule::quantifier_name});
}

namespace {
[[gnu::noinline]] bool pattern_comprehension_rule(GrammarState& s) {
  // The name counts only with its "=": in `[x IN xs | x]` the optional part gives `x` back, and
  // the pattern then fails on it. The "|" and its expression are required.
  return rule(s, Rule::pattern_comprehension, Kind::Normal,
              seq(lit("["), opt(seq(ident, lit("="))), pattern, opt(seq(ilit("WHERE"), bool_expr)),
                  lit("|"), expr, lit("]")));
}

[[gnu::noinline]] bool list_comprehension_rule(GrammarState& s) {
  return rule(
      s, Rule::list_comprehension, Kind::Normal,
      seq(lit("["), ident, ilit("IN"), expr, opt(list_comp_where), opt(list_comp_map), lit("]")));
}
}  // namespace

bool pattern_comprehension(GrammarState& s) {
  if (peek(s) == '[') {
    // A bracket then neither a name nor a node: the optional name and the pattern fail there.
    const std::uint32_t at = separator_end(s.text, s.pos + 1);
    // For `[1, 2]`, `at` is the position of `1`, so the failure is settled without running the
    // body. The calls of both attempts add up because one follows the other; levels measure
    // nesting and do not. If the accounting returns false, the full rule runs instead.
    if (!starts_ident_or_node(char_at(s, at)) &&
        account_failing_call(s, 1 + kIdentFail.levels, 1 + kIdentFail.calls + kPatternFail.calls)) {
      // Both rules are noted, in the order the body tries them, and only if a failure at `at`
      // still counts. `s.pos` has not moved, so nothing needs restoring.
      if (records_count_at(s, at)) {
        s.expected.push_back(Rule::ident);
        s.expected.push_back(Rule::node_pattern);
      }
      return false;
    }
  }
  return guarded<pattern_comprehension_rule>(s, peek(s) == '[', {Rule::pattern_comprehension});
}

bool list_comprehension(GrammarState& s) {
  if (peek(s) == '[') {
    // A bracket then no name: the variable fails there.
    const std::uint32_t at = separator_end(s.text, s.pos + 1);
    // Only a name may follow the bracket here, so `[(a)` also fails early, though it may open a
    // pattern comprehension.
    if (!starts_ident(char_at(s, at)) &&
        account_failing_call(s, 1 + kIdentFail.levels, 1 + kIdentFail.calls)) {
      if (records_count_at(s, at)) s.expected.push_back(Rule::ident);
      return false;
    }
  }
  return guarded<list_comprehension_rule>(s, peek(s) == '[', {Rule::list_comprehension});
}

bool list_comp_where(GrammarState& s) {
  // A pair of its own tells the filter from the map when just one of the two is present.
  return rule(s, Rule::list_comp_where, Kind::Normal, seq(ilit("WHERE"), bool_expr));
}

bool list_comp_map(GrammarState& s) {
  return rule(s, Rule::list_comp_map, Kind::Normal, seq(lit("|"), expr));
}

namespace {
[[gnu::noinline]] bool function_call_rule(GrammarState& s) {
  return rule(s, Rule::function_call, Kind::Normal,
              seq(function_name, lit("("), function_args, lit(")")));
}
}  // namespace

bool function_call(GrammarState& s) {
  // Any letter passes this test; whether the word is a known function is left to `function_name`.
  return guarded<function_call_rule>(s, is_ascii_letter(peek(s)), through({Rule::function_name}));
}

namespace {
[[gnu::noinline]] bool unknown_function_call_rule(GrammarState& s) {
  // Nothing in this sequence turns away a known function's name, so a choice offering both forms
  // has to try `function_call` first.
  return rule(s, Rule::unknown_function_call, Kind::Normal,
              seq(plain_ident, lit("("), function_args, lit(")")));
}
}  // namespace

bool unknown_function_call(GrammarState& s) {
  return guarded<unknown_function_call_rule>(s, starts_plain_ident(peek(s)),
                                             through(kPlainIdentFail));
}

namespace {
[[gnu::noinline]] bool function_name_rule(GrammarState& s) {
  return rule(s, Rule::function_name, Kind::Atomic, iwords(kFunctionWordIndex));
}
}  // namespace

bool function_name(GrammarState& s) {
  return guarded<function_name_rule>(s, is_ascii_letter(peek(s)), {Rule::function_name});
}

bool function_args(GrammarState& s) {
  // The order matters: `empty` matches anywhere, so placed earlier it would hide the alternatives
  // after it. It also lets `f()` through, and leaves bad arguments to fail at the caller's ")".
  return rule(s, Rule::function_args, Kind::Normal,
              choice(star, seq(distinct_keyword, expr_list), expr_list, empty));
}

bool expr_list(GrammarState& s) {
  // In `1, 2,` the last comma finds no expression and is given back, so the list ends after `2`
  // and the caller meets the comma.
  return rule(s, Rule::expr_list, Kind::Normal, seq(expr, many(seq(lit(","), expr))));
}

}  // namespace tessaryn::grammar::rules
