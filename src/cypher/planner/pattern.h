// Pattern planning: MATCH, OPTIONAL MATCH and intermediate MATCH patterns into scans, index
// lookups, expansions, joins, shortest paths and path materialisations; the names given to
// pattern elements without a variable; the variables a list of patterns binds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/planner/helpers.h"
#include "cypher/planner/plan.h"
#include "error.h"
#include "storage/sqlite.h"

namespace tessaryn::cypher {

// The next value of the process-wide counter behind "_anon_{}" and "_anon_rel_{}" names:
// read and incremented in one atomic step, never reset, shared by every thread.
std::uint64_t next_anon_id();

// The user variables of the patterns: path variables, then node and relationship variables.
ScopeSet collect_pattern_variables(const std::vector<Pattern>& patterns);
void collect_pattern_variables(const Pattern& pattern, ScopeSet& out);

// The patterns of one MATCH, ordered by estimated rows and joined; shortest-path patterns on
// top. No patterns: EmptyRow.
Result<PlanOp> plan_match_patterns(sqlite::Connection& conn, const std::vector<Pattern>& patterns);
// One plain pattern, from its first node.
Result<PlanOp> plan_pattern(sqlite::Connection& conn, const Pattern& pattern);
// The access to a pattern's first node under `variable`: an index lookup for its inline
// properties when an index of its first label serves them, else a scan; further labels and
// uncovered properties as filters.
PlanOp plan_node_access(sqlite::Connection& conn, const NodePattern& node,
                        const std::string& variable);

// The parts of a LeftOuterJoin for one OPTIONAL MATCH.
struct OptionalMatchPlan {
  std::vector<std::string> optional_variables;  // its names not already in scope, in order
  PlanOp plan;
  std::optional<Expr> predicate;  // its WHERE
};
// `scope` holds the names bound before it. Its WHERE may read them and the names it binds; it is
// checked against them when `scope_known` (a YIELD * before it may have bound names that no
// scope lists).
Result<OptionalMatchPlan> plan_optional_match(sqlite::Connection& conn,
                                              const OptionalMatch& optional, const ScopeSet& scope,
                                              bool scope_known);
// `input` with one LeftOuterJoin per OPTIONAL MATCH of `optionals`, in order, each planned by
// plan_optional_match over `scope`, which gains the names each binds.
Result<PlanOp> join_optional_matches(sqlite::Connection& conn, PlanOp input,
                                     const std::vector<OptionalMatch>& optionals, ScopeSet& scope,
                                     bool scope_known);
// A MATCH after a WITH or UNWIND: correlated with `input`, its OPTIONAL MATCH parts joined, its
// WHERE filtered. `scope` holds the names bound before it: its WHERE may read them and the
// names its patterns bind, each OPTIONAL MATCH's WHERE also those it and the parts before it
// bind.
Result<PlanOp> plan_intermediate_match(sqlite::Connection& conn, PlanOp input,
                                       const IntermediateMatch& match, const ScopeSet& scope);

// 'L' IN v.__labels.
Expr label_predicate(const std::string& variable, const std::string& label);
// The label `e` tests `variable` for, where `e` is such a predicate; none otherwise.
std::optional<std::string_view> tested_label(const Expr& e, std::string_view variable);
// v.key = value.
Expr property_equality(const std::string& variable, const std::string& key, const Expr& value);
// The AND of v.k = value over the (non-empty) map, in its order.
Expr properties_predicate(const std::string& variable, const PropertyExprMap& properties);

}  // namespace tessaryn::cypher
