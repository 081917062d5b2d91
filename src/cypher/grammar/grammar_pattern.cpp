// Grammar rules of graph patterns: pattern lists, named and shortest paths, node patterns,
// the eight arrow forms with their details (variable, types, properties, length) and property maps.
#include "cypher/grammar/grammar.h"
#include "cypher/grammar/grammar_first.h"

namespace tessaryn::grammar::rules {

using namespace peg;

bool pattern_list(GrammarState& s) {
  return rule(s, Rule::pattern_list, Kind::Normal,
              seq(pattern_item, many(seq(lit(","), pattern_item))));
}

// A path variable and a pattern can never both begin at one position ("(" against a name).
bool pattern_item(GrammarState& s) {
  return rule(s, Rule::pattern_item, Kind::Normal, choice(path_pattern, pattern));
}

bool path_pattern(GrammarState& s) {
  return rule(s, Rule::path_pattern, Kind::Normal,
              seq(ident, lit("="), choice(shortest_path_fn, all_shortest_paths_fn, pattern)));
}

bool shortest_path_fn(GrammarState& s) {
  return rule(s, Rule::shortest_path_fn, Kind::Normal,
              seq(ilit("shortestPath"), lit("("), pattern, lit(")")));
}

bool all_shortest_paths_fn(GrammarState& s) {
  return rule(s, Rule::all_shortest_paths_fn, Kind::Normal,
              seq(ilit("allShortestPaths"), lit("("), pattern, lit(")")));
}

namespace {
[[gnu::noinline]] bool pattern_rule(GrammarState& s) {
  return rule(s, Rule::pattern, Kind::Normal,
              seq(node_pattern, many(seq(rel_pattern, node_pattern))));
}
}  // namespace

bool pattern(GrammarState& s) { return guarded<pattern_rule>(s, peek(s) == '(', kPatternFail); }

namespace {
[[gnu::noinline]] bool node_pattern_rule(GrammarState& s) {
  return rule(s, Rule::node_pattern, Kind::Normal,
              seq(lit("("), opt(ident), opt(label_spec), opt(property_map), lit(")")));
}
}  // namespace

bool node_pattern(GrammarState& s) {
  return guarded<node_pattern_rule>(s, peek(s) == '(', {Rule::node_pattern});
}

namespace {
[[gnu::noinline]] bool label_spec_rule(GrammarState& s) {
  return rule(s, Rule::label_spec, Kind::Normal, many1(seq(lit(":"), symbolic_name)));
}
}  // namespace

bool label_spec(GrammarState& s) {
  return guarded<label_spec_rule>(s, peek(s) == ':', {Rule::label_spec});
}

// The order is not the numbering: a form whose text is a prefix of another's comes after it
// ("]-" after "]->", "--" after "-->", "<--" after "<-->"). The choice is final; a step whose
// node pattern then fails is given up whole by the caller.
namespace {
[[gnu::noinline]] bool rel_pattern_rule(GrammarState& s) {
  return rule(s, Rule::rel_pattern, Kind::Normal,
              choice(rel_both, rel_right, rel_left, rel_undirected, rel_right_bare, rel_both_bare,
                     rel_left_bare, rel_undirected_bare));
}
}  // namespace

bool rel_pattern(GrammarState& s) {
  return guarded<rel_pattern_rule>(s, is_one_of(peek(s), "<-"), kRelPatternFail);
}

bool rel_both(GrammarState& s) {
  return rule(s, Rule::rel_both, Kind::Normal, seq(lit("<-["), rel_detail, lit("]->")));
}

bool rel_right(GrammarState& s) {
  return rule(s, Rule::rel_right, Kind::Normal, seq(lit("-["), rel_detail, lit("]->")));
}

bool rel_left(GrammarState& s) {
  return rule(s, Rule::rel_left, Kind::Normal, seq(lit("<-["), rel_detail, lit("]-")));
}

bool rel_undirected(GrammarState& s) {
  return rule(s, Rule::rel_undirected, Kind::Normal, seq(lit("-["), rel_detail, lit("]-")));
}

bool rel_right_bare(GrammarState& s) {
  return rule(s, Rule::rel_right_bare, Kind::Normal, lit("-->"));
}

bool rel_left_bare(GrammarState& s) {
  return rule(s, Rule::rel_left_bare, Kind::Normal, lit("<--"));
}

bool rel_both_bare(GrammarState& s) {
  return rule(s, Rule::rel_both_bare, Kind::Normal, lit("<-->"));
}

bool rel_undirected_bare(GrammarState& s) {
  return rule(s, Rule::rel_undirected_bare, Kind::Normal, lit("--"));
}

// Every part is optional, so the pair exists (possibly empty) whenever the brackets do.
bool rel_detail(GrammarState& s) {
  return rule(s, Rule::rel_detail, Kind::Normal,
              seq(opt(ident), opt(rel_type_spec), opt(property_map), opt(var_length)));
}

// ":" is required before the first type only.
namespace {
[[gnu::noinline]] bool rel_type_spec_rule(GrammarState& s) {
  return rule(s, Rule::rel_type_spec, Kind::Normal,
              seq(lit(":"), symbolic_name, many(seq(lit("|"), opt(lit(":")), symbolic_name))));
}
}  // namespace

bool rel_type_spec(GrammarState& s) {
  return guarded<rel_type_spec_rule>(s, peek(s) == ':', {Rule::rel_type_spec});
}

namespace {
[[gnu::noinline]] bool var_length_rule(GrammarState& s) {
  return rule(s, Rule::var_length, Kind::Normal,
              seq(lit("*"), opt(choice(int_range, fixed_length)), opt(property_map)));
}
}  // namespace

bool var_length(GrammarState& s) {
  return guarded<var_length_rule>(s, peek(s) == '*', {Rule::var_length});
}

// Needs "..": a lone count is left to `fixed_length`.
bool int_range(GrammarState& s) {
  return rule(s, Rule::int_range, Kind::Normal, seq(opt(integer), lit(".."), opt(integer)));
}

bool fixed_length(GrammarState& s) { return rule(s, Rule::fixed_length, Kind::Normal, integer); }

// At least one entry and no trailing comma: "{}" is no property map.
namespace {
[[gnu::noinline]] bool property_map_rule(GrammarState& s) {
  return rule(s, Rule::property_map, Kind::Normal,
              seq(lit("{"), property_pair, many(seq(lit(","), property_pair)), lit("}")));
}
}  // namespace

bool property_map(GrammarState& s) {
  return guarded<property_map_rule>(s, peek(s) == '{', {Rule::property_map});
}

bool property_pair(GrammarState& s) {
  return rule(s, Rule::property_pair, Kind::Normal, seq(property_key, lit(":"), expr));
}

}  // namespace tessaryn::grammar::rules
