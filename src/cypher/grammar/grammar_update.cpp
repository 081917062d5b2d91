// Grammar rules of the updating clause bodies: CREATE patterns, DETACH, SET and REMOVE items,
// and the ON CREATE / ON MATCH actions of MERGE.
#include "cypher/grammar/grammar.h"

namespace tessaryn::grammar::rules {

using namespace peg;

bool create_pattern_list(GrammarState& s) {
  return rule(s, Rule::create_pattern_list, Kind::Normal,
              seq(create_pattern, many(seq(lit(","), create_pattern))));
}

// Same shape as `pattern`, but never a path variable: it must begin with "(".
bool create_pattern(GrammarState& s) {
  return rule(s, Rule::create_pattern, Kind::Normal,
              seq(node_pattern, many(seq(rel_pattern, node_pattern))));
}

bool detach_keyword(GrammarState& s) {
  return rule(s, Rule::detach_keyword, Kind::Normal, ilit("DETACH"));
}

bool assignment_list(GrammarState& s) {
  return rule(s, Rule::assignment_list, Kind::Normal, seq(set_item, many(seq(lit(","), set_item))));
}

// The first three begin with a name and differ in what follows it (":", "+=", "=");
// `assignment` needs a property access or "(", so at most one alternative fits a text.
bool set_item(GrammarState& s) {
  return rule(s, Rule::set_item, Kind::Normal,
              choice(set_label, set_map_merge, set_map, assignment));
}

bool set_label(GrammarState& s) {
  return rule(s, Rule::set_label, Kind::Normal, seq(ident, label_spec));
}

bool set_map_merge(GrammarState& s) {
  return rule(s, Rule::set_map_merge, Kind::Normal, seq(ident, lit("+="), expr));
}

bool set_map(GrammarState& s) {
  return rule(s, Rule::set_map, Kind::Normal, seq(ident, lit("="), expr));
}

bool assignment(GrammarState& s) {
  return rule(s, Rule::assignment, Kind::Normal,
              seq(choice(property_access, expr_property_access), lit("="), expr));
}

bool expr_property_access(GrammarState& s) {
  return rule(s, Rule::expr_property_access, Kind::Normal,
              seq(lit("("), expr, lit(")"), lit("."), property_key));
}

// Referenced by no other rule; reachable only as a start rule.
bool property_assignment_list(GrammarState& s) {
  return rule(s, Rule::property_assignment_list, Kind::Normal,
              seq(assignment, many(seq(lit(","), assignment))));
}

bool remove_item_list(GrammarState& s) {
  return rule(s, Rule::remove_item_list, Kind::Normal,
              seq(remove_item, many(seq(lit(","), remove_item))));
}

bool remove_item(GrammarState& s) {
  return rule(s, Rule::remove_item, Kind::Normal, choice(remove_label, remove_property));
}

bool remove_property(GrammarState& s) {
  return rule(s, Rule::remove_property, Kind::Normal, property_access);
}

bool remove_label(GrammarState& s) {
  return rule(s, Rule::remove_label, Kind::Normal, seq(ident, label_spec));
}

bool on_create_clause(GrammarState& s) {
  return rule(s, Rule::on_create_clause, Kind::Normal,
              seq(ilit("ON"), ilit("CREATE"), ilit("SET"), assignment_list));
}

bool on_match_clause(GrammarState& s) {
  return rule(s, Rule::on_match_clause, Kind::Normal,
              seq(ilit("ON"), ilit("MATCH"), ilit("SET"), assignment_list));
}

}  // namespace tessaryn::grammar::rules
