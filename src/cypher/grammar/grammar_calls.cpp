// Function calls, quantifiers, comprehensions and argument lists.
#include "cypher/grammar/grammar.h"
#include "cypher/grammar/grammar_first.h"
#include "cypher/grammar/grammar_words.h"

namespace tessaryn::grammar::rules {

using namespace peg;

namespace {

constexpr std::string_view kDottedFunctionNames[] = {
    "datetime.fromepochmillis",  "datetime.fromepoch",      "date.truncate",
    "localtime.truncate",        "time.truncate",           "localdatetime.truncate",
    "datetime.truncate",         "duration.between",        "duration.inMonths",
    "duration.inDays",           "duration.inSeconds",      "date.transaction",
    "date.statement",            "date.realtime",           "localtime.transaction",
    "localtime.statement",       "localtime.realtime",      "time.transaction",
    "time.statement",            "time.realtime",           "localdatetime.transaction",
    "localdatetime.statement",   "localdatetime.realtime",  "datetime.transaction",
    "datetime.statement",        "datetime.realtime",
};
static_assert(std::size(kDottedFunctionNames) == 26);
constexpr WordIndex kDottedFunctionIndex = WordIndex::of(kDottedFunctionNames);

const std::string_view kQuantifierWords[] = {"none", "single", "any", "all"};

}  // namespace

bool dotted_function_call(GrammarState& s) {
  if (!(starts_dotted_function_name(peek(s))) && fail_at_start(s, through({Rule::dotted_function_name}))) return false;
  return rule(s, Rule::dotted_function_call, Kind::Normal,
              seq(dotted_function_name, lit("("), function_args, lit(")")));
}

bool dotted_function_name(GrammarState& s) {
  if (!(starts_dotted_function_name(peek(s))) && fail_at_start(s, {Rule::dotted_function_name})) return false;
  return rule(s, Rule::dotted_function_name, Kind::Atomic, iwords(kDottedFunctionIndex));
}

bool quantifier_expr(GrammarState& s) {
  if (!(starts_quantifier_name(peek(s))) && fail_at_start(s, through({Rule::quantifier_name}))) return false;
  return rule(s, Rule::quantifier_expr, Kind::Normal,
              seq(quantifier_name, lit("("), ident, in_kw, expr, where_clause, lit(")")));
}

bool quantifier_name(GrammarState& s) {
  if (!(starts_quantifier_name(peek(s))) && fail_at_start(s, {Rule::quantifier_name})) return false;
  return rule(s, Rule::quantifier_name, Kind::Atomic,
              seq(iwords(kQuantifierWords), neg(alnum_)));
}

bool pattern_comprehension(GrammarState& s) {
  if (!(peek(s) == '[') && fail_at_start(s, {Rule::pattern_comprehension})) return false;
  return rule(s, Rule::pattern_comprehension, Kind::Normal,
              seq(lit("["), opt(seq(ident, lit("="))), pattern,
                  opt(seq(ilit("WHERE"), bool_expr)), lit("|"), expr, lit("]")));
}

bool list_comprehension(GrammarState& s) {
  if (!(peek(s) == '[') && fail_at_start(s, {Rule::list_comprehension})) return false;
  return rule(s, Rule::list_comprehension, Kind::Normal,
              seq(lit("["), ident, ilit("IN"), expr, opt(list_comp_where), opt(list_comp_map),
                  lit("]")));
}

bool list_comp_where(GrammarState& s) {
  return rule(s, Rule::list_comp_where, Kind::Normal, seq(ilit("WHERE"), bool_expr));
}

bool list_comp_map(GrammarState& s) {
  return rule(s, Rule::list_comp_map, Kind::Normal, seq(lit("|"), expr));
}

bool function_call(GrammarState& s) {
  if (!(is_ascii_letter(peek(s))) && fail_at_start(s, through({Rule::function_name}))) return false;
  return rule(s, Rule::function_call, Kind::Normal,
              seq(function_name, lit("("), function_args, lit(")")));
}

bool unknown_function_call(GrammarState& s) {
  if (!(starts_plain_ident(peek(s))) && fail_at_start(s, through(kPlainIdentFail))) return false;
  return rule(s, Rule::unknown_function_call, Kind::Normal,
              seq(plain_ident, lit("("), function_args, lit(")")));
}

bool function_name(GrammarState& s) {
  if (!(is_ascii_letter(peek(s))) && fail_at_start(s, {Rule::function_name})) return false;
  return rule(s, Rule::function_name, Kind::Atomic, iwords(kFunctionWordIndex));
}

bool function_args(GrammarState& s) {
  return rule(s, Rule::function_args, Kind::Normal,
              choice(star, seq(distinct_keyword, expr_list), expr_list, empty));
}

bool expr_list(GrammarState& s) {
  return rule(s, Rule::expr_list, Kind::Normal, seq(expr, many(seq(lit(","), expr))));
}

}  // namespace tessaryn::grammar::rules
