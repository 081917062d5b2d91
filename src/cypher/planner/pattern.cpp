// Pattern planning: each pattern from its first node through one Expand per relationship, the
// patterns of one MATCH ordered by estimated rows and joined, shortest paths over them, and the
// OPTIONAL MATCH and intermediate MATCH forms.
#include "cypher/planner/pattern.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "cypher/planner/estimate.h"
#include "cypher/planner/match_parts.h"
#include "cypher/planner/predicates.h"
#include "storage/index.h"

namespace tessaryn::cypher {

namespace {

std::atomic<std::uint64_t> anon_name_counter{0};

Error pattern_error(std::string message) {
  return query_error(QueryErrorKind::SemanticError, QueryErrorCode::Other,
                     ErrorPhase::SemanticAnalysis, std::move(message));
}

std::string anon_name(std::string_view prefix) {
  return std::string(prefix) + std::to_string(next_anon_id());
}

// The variable a chain of access operators ends at: a scan's or lookup's variable, an
// expansion's far node, through filters.
std::string plan_output_variable(const PlanOp* plan) {
  while (plan != nullptr) {
    if (const auto* scan = plan->as<ScanOp>()) return scan->variable;
    if (const auto* lookup = plan->as<IndexLookupOp>()) return lookup->variable;
    if (const auto* expand = plan->as<ExpandOp>()) return expand->dst;
    const auto* filter = plan->as<FilterOp>();
    plan = filter != nullptr ? &*filter->input : nullptr;
  }
  return "_unknown";
}

// Filters for every label and the inline properties of a node already bound to `name`.
PlanOp filter_bound_node(PlanOp input, const NodePattern& node, const std::string& name) {
  for (const std::string& label : node.labels) {
    input = FilterOp{label_predicate(name, label), std::move(input)};
  }
  if (!node.properties.empty()) {
    input = FilterOp{properties_predicate(name, node.properties), std::move(input)};
  }
  return input;
}

// A shortestPath or allShortestPaths pattern over the plan so far (none when it comes first).
// `bound` holds the names the plan so far binds, and receives this pattern's.
Result<PlanOp> plan_shortest_path(sqlite::Connection& conn, const Pattern& pattern,
                                  std::optional<PlanOp> so_far, ScopeSet& bound) {
  const auto& elements = pattern.elements;
  if (elements.size() != 3) {
    return tl::make_unexpected(pattern_error("shortestPath pattern must be (a)-[*..N]->(b)"));
  }
  const auto* first = std::get_if<NodePattern>(&elements[0]);
  if (first == nullptr) {
    return tl::make_unexpected(pattern_error("shortestPath pattern must start with a node"));
  }
  const auto* rel = std::get_if<RelPattern>(&elements[1]);
  if (rel == nullptr) {
    return tl::make_unexpected(pattern_error("shortestPath pattern must have a relationship"));
  }
  const auto* last = std::get_if<NodePattern>(&elements[2]);
  if (last == nullptr) {
    return tl::make_unexpected(pattern_error("shortestPath pattern must end with a node"));
  }
  // What the operator cannot honour is refused rather than ignored.
  if (rel->rel_types.size() > 1) {
    return tl::make_unexpected(pattern_error("shortestPath supports one relationship type"));
  }
  if (rel->var_length && rel->var_length->min > 1) {
    return tl::make_unexpected(
        pattern_error("shortestPath does not support a minimum length above 1"));
  }
  if (!rel->properties.empty()) {
    return tl::make_unexpected(
        pattern_error("shortestPath does not support relationship properties"));
  }
  if (rel->variable) {
    return tl::make_unexpected(
        pattern_error("shortestPath does not bind a relationship variable; use relationships(p)"));
  }

  const std::string src = first->variable.value_or("_sp_src");
  const std::string dst = last->variable.value_or("_sp_dst");
  PlanOp input = SingleRowOp{};
  if (!so_far && src == dst) {
    // One name at both ends is one node: the far end's labels and properties test the node the
    // first end's access binds, which a second access would bind anew to every node it reaches.
    input = filter_bound_node(plan_node_access(conn, *first, src), *last, dst);
  } else if (!so_far) {
    input = CrossProductOp{plan_node_access(conn, *first, src), plan_node_access(conn, *last, dst),
                           false};
  } else {
    // An end node the plan binds keeps its labels and properties as filters; one it does not
    // bind is reached as it would be without a plan.
    input = std::move(*so_far);
    for (const auto& [node, name] : {std::pair{first, &src}, std::pair{last, &dst}}) {
      if (bound.contains(*name)) {
        input = filter_bound_node(std::move(input), *node, *name);
      } else {
        input = CrossProductOp{std::move(input), plan_node_access(conn, *node, *name), false};
        bound.insert(*name);
      }
    }
  }
  ShortestPathOp op{
      src,
      dst,
      pattern.path_variable.value_or("_path"),
      rel->rel_types.empty() ? std::nullopt : std::optional<std::string>(rel->rel_types.front()),
      rel->direction,
      rel->var_length ? rel->var_length->max : std::numeric_limits<std::uint32_t>::max(),
      pattern.shortest_path_mode == ShortestPathMode::All,
      std::move(input),
      false,
      rel->var_length && rel->var_length->max_filled_in};
  bound.insert(op.src);
  bound.insert(op.dst);
  bound.insert(op.path_variable);
  return PlanOp(std::move(op));
}

// (position, estimated rows) of a plain pattern; one that fails to plan costs the most.
std::pair<std::size_t, double> estimate_pattern_candidate(sqlite::Connection& conn,
                                                          std::size_t position,
                                                          const Pattern& pattern) {
  auto plan = plan_pattern(conn, pattern);
  if (!plan) return {position, std::numeric_limits<double>::max()};
  return {position, estimate_rows(conn, *plan)};
}

Error where_aggregate_error() {
  return query_error(QueryErrorKind::SyntaxError, QueryErrorCode::InvalidAggregation,
                     ErrorPhase::Parse, "aggregation functions are not allowed in WHERE");
}

}  // namespace

std::uint64_t next_anon_id() { return anon_name_counter.fetch_add(1, std::memory_order_relaxed); }

void collect_pattern_variables(const Pattern& pattern, ScopeSet& out) {
  if (pattern.path_variable) out.insert(*pattern.path_variable);
  for (const PatternElement& element : pattern.elements) {
    const auto& variable = std::visit([](const auto& e) -> const auto& { return e.variable; },
                                      static_cast<const PatternElement::variant&>(element));
    if (variable) out.insert(*variable);
  }
}

ScopeSet collect_pattern_variables(const std::vector<Pattern>& patterns) {
  ScopeSet out;
  for (const Pattern& pattern : patterns) collect_pattern_variables(pattern, out);
  return out;
}

Expr label_predicate(const std::string& variable, const std::string& label) {
  return Expr(BinaryOpExpr{Expr(LiteralExpr{LiteralValue(label)}), BinaryOperator::In,
                           Expr(PropertyExpr{variable, "__labels"})});
}

std::optional<std::string_view> tested_label(const Expr& e, std::string_view variable) {
  const auto* in = e.as<BinaryOpExpr>();
  if (in == nullptr || in->op != BinaryOperator::In) return std::nullopt;
  const auto* label = in->left->as<LiteralExpr>();
  const auto* labels = in->right->as<PropertyExpr>();
  if (label == nullptr || labels == nullptr || labels->variable != variable ||
      labels->key != "__labels") {
    return std::nullopt;
  }
  const auto* text = std::get_if<std::string>(&label->value);
  if (text == nullptr) return std::nullopt;
  return std::string_view(*text);
}

Expr property_equality(const std::string& variable, const std::string& key, const Expr& value) {
  return Expr(BinaryOpExpr{Expr(PropertyExpr{variable, key}), BinaryOperator::Eq, value});
}

Expr properties_predicate(const std::string& variable, const PropertyExprMap& properties) {
  TESSARYN_CHECK(!properties.empty(), "properties_predicate of an empty map");
  auto it = properties.entries.begin();
  Expr chain = property_equality(variable, it->first, it->second);
  for (++it; it != properties.entries.end(); ++it) {
    chain = fold_and(std::move(chain), property_equality(variable, it->first, it->second));
  }
  return chain;
}

PlanOp plan_node_access(sqlite::Connection& conn, const NodePattern& node,
                        const std::string& variable) {
  const std::string label = node.labels.empty() ? std::string() : node.labels.front();
  auto further_labels = [&](PlanOp plan) {
    for (std::size_t i = 1; i < node.labels.size(); ++i) {
      plan = FilterOp{label_predicate(variable, node.labels[i]), std::move(plan)};
    }
    return plan;
  };
  if (!label.empty() && !node.properties.empty()) {
    IndexKeyMap keys;
    for (const auto& [property, value] : node.properties.entries) {
      if (auto key = index_key_value(value)) keys.emplace(property, std::move(*key));
    }
    // An unreadable catalogue counts as no index.
    Result<std::vector<IndexInfo>> indexes = std::vector<IndexInfo>{};
    if (!keys.empty()) indexes = property_indexes_for_label(conn, label);
    std::optional<RankedIndex> ranked;
    if (indexes) ranked = rank_indexes(conn, label, *indexes, keys);
    if (ranked) {
      const IndexChoice* choice = &ranked->choice;
      IndexLookupOp lookup{label, variable, choice->index->properties, {}, std::nullopt};
      lookup.range_sql = index_range_sql(label, lookup.index_properties).value_or(std::string());
      lookup.other_labels.assign(node.labels.begin() + 1, node.labels.end());
      bool computed = false;
      for (std::size_t i = 0; i < choice->prefix; ++i) {
        const std::string& property = choice->index->properties[i];
        auto key = keys.find(property);
        TESSARYN_CHECK(key != keys.end(), "rank_indexes guarantees key presence");
        lookup.keys.emplace_back(property, key->second);
        computed = computed || key->second.computed();
      }
      // A computed key's value may fail: the lookup then finds the label's first node, and the
      // plan is the scan's with the lookup in the scan's place, failing where that one fails.
      if (computed) {
        lookup.scan_test = properties_predicate(variable, node.properties);
        return FilterOp{properties_predicate(variable, node.properties),
                        further_labels(PlanOp(std::move(lookup)))};
      }
      PropertyExprMap uncovered;
      for (const auto& entry : node.properties.entries) {
        const auto covered_end =
            choice->index->properties.begin() + static_cast<std::ptrdiff_t>(choice->prefix);
        if (std::find(choice->index->properties.begin(), covered_end, entry.first) == covered_end) {
          uncovered.entries.push_back(entry);
        }
      }
      if (!uncovered.empty()) lookup.residual = properties_predicate(variable, uncovered);
      lookup.map_test = properties_predicate(variable, node.properties);
      return further_labels(PlanOp(std::move(lookup)));
    }
  }
  PlanOp plan = further_labels(PlanOp(ScanOp{label, variable}));
  if (!node.properties.empty()) {
    plan = FilterOp{properties_predicate(variable, node.properties), std::move(plan)};
  }
  return plan;
}

Result<PlanOp> plan_pattern(sqlite::Connection& conn, const Pattern& pattern) {
  const auto& elements = pattern.elements;
  std::optional<PlanOp> plan;
  std::vector<std::string> names(elements.size());
  std::size_t i = 0;
  while (i < elements.size()) {
    if (const auto* node = std::get_if<NodePattern>(&elements[i])) {
      if (!plan) {
        names[i] = node->variable ? *node->variable : anon_name("_anon_");
        plan = plan_node_access(conn, *node, names[i]);
      }
      ++i;
      continue;
    }
    const auto& rel = std::get<RelPattern>(elements[i]);
    const NodePattern* target =
        i + 1 < elements.size() ? std::get_if<NodePattern>(&elements[i + 1]) : nullptr;
    if (target == nullptr) {
      return tl::make_unexpected(pattern_error("relationship must be followed by a node pattern"));
    }
    if (!plan) return tl::make_unexpected(pattern_error("pattern must start with a node pattern"));
    std::string target_name = target->variable ? *target->variable : anon_name("_anon_");
    std::string rel_name;
    if (rel.variable) {
      rel_name = *rel.variable;
    } else if (pattern.path_variable) {
      rel_name = "_path_rel_" + std::to_string(i);
    } else {
      rel_name = anon_name("_anon_rel_");
    }
    names[i] = rel_name;
    names[i + 1] = target_name;
    const bool var_length = rel.var_length.has_value();
    PlanOp next = ExpandOp{plan_output_variable(&*plan),
                           std::move(target_name),
                           rel.rel_types,
                           std::move(rel_name),
                           rel.direction,
                           var_length,
                           var_length ? rel.var_length->min : 1,
                           var_length ? rel.var_length->max : 1,
                           var_length ? rel.properties : PropertyExprMap{},
                           std::nullopt,
                           std::move(*plan)};
    next.as<ExpandOp>()->max_filled_in = var_length && rel.var_length->max_filled_in;
    for (const std::string& label : target->labels) {
      next = FilterOp{label_predicate(names[i + 1], label), std::move(next)};
    }
    if (!target->properties.empty()) {
      next = FilterOp{properties_predicate(names[i + 1], target->properties), std::move(next)};
    }
    if (!rel.properties.empty() && !rel.var_length) {
      next = FilterOp{properties_predicate(names[i], rel.properties), std::move(next)};
    }
    plan = std::move(next);
    i += 2;
  }
  if (!plan) return tl::make_unexpected(pattern_error("empty pattern"));
  if (pattern.path_variable) {
    MaterializePathOp path{*pattern.path_variable, {}, {}, std::move(*plan)};
    for (std::size_t j = 0; j < elements.size(); ++j) {
      (j % 2 == 0 ? path.node_variables : path.rel_variables).push_back(names[j]);
    }
    plan = std::move(path);
  }
  TRY(check_plan_depth(*plan));
  return std::move(*plan);
}

namespace {

// Whether an inline property of `pattern`, of a node or a relationship, reads `variable`.
bool properties_read(const Pattern& pattern, std::string_view variable) {
  for (const PatternElement& element : pattern.elements) {
    const PropertyExprMap& properties =
        std::visit([](const auto& e) -> const PropertyExprMap& { return e.properties; },
                   static_cast<const PatternElement::variant&>(element));
    for (const auto& [key, value] : properties.entries) {
      if (expr_uses_variable(value, variable)) return true;
    }
  }
  return false;
}

// The patterns in the order given, except that a pattern whose inline properties read a variable
// that another pattern binds comes after that one: it runs as the right side of a join, once per
// row of what binds the variable, where its tests read it. Of patterns that read each other, the
// first given goes first (`lift_later_reads` then takes its tests out).
std::vector<const Pattern*> order_by_reads(std::vector<const Pattern*> patterns) {
  std::vector<ScopeSet> binds(patterns.size());
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    collect_pattern_variables(*patterns[i], binds[i]);
  }
  // Whether pattern i reads a variable that pattern j binds and i does not.
  auto reads_from = [&](std::size_t i, std::size_t j) {
    return std::any_of(binds[j].begin(), binds[j].end(), [&](const std::string& v) {
      return !binds[i].contains(v) && properties_read(*patterns[i], v);
    });
  };
  std::vector<const Pattern*> ordered;
  std::vector<bool> placed(patterns.size(), false);
  while (ordered.size() < patterns.size()) {
    std::size_t next = patterns.size();
    for (std::size_t i = 0; i < patterns.size() && next == patterns.size(); ++i) {
      if (placed[i]) continue;
      bool waits = false;
      for (std::size_t j = 0; j < patterns.size() && !waits; ++j) {
        waits = j != i && !placed[j] && reads_from(i, j);
      }
      if (!waits) next = i;
    }
    // Patterns that read each other: the first left goes first.
    if (next == patterns.size()) {
      next =
          static_cast<std::size_t>(std::find(placed.begin(), placed.end(), false) - placed.begin());
    }
    placed[next] = true;
    ordered.push_back(patterns[next]);
  }
  return ordered;
}

// all(r IN `list` WHERE r.`key` = `value`): the test that inline properties of a variable-length
// relationship make of each relationship of its path.
Expr every_relationship_equality(const std::string& list, const std::string& key,
                                 const Expr& value) {
  std::string element = anon_name("_anon_rel_");
  Expr equality = property_equality(element, key, value);
  return Expr(QuantifierExpr{QuantifierKind::All, std::move(element), Expr(VariableExpr{list}),
                             std::move(equality)});
}

// `pattern` without the inline properties that read a variable of `later` (bound by the patterns
// that come after it) but not its own: each becomes a test in `lifted`, which the join of all the
// patterns tests, an equality or, for a variable-length relationship, one of each relationship of
// its path. An element without a variable gets one. None when no inline property reads such a
// variable.
std::optional<Pattern> lift_later_reads(const Pattern& pattern, const ScopeSet& later,
                                        std::vector<Expr>& lifted) {
  ScopeSet own;
  collect_pattern_variables(pattern, own);
  if (std::none_of(later.begin(), later.end(), [&](const std::string& v) {
        return !own.contains(v) && properties_read(pattern, v);
      })) {
    return std::nullopt;
  }
  Pattern out = pattern;
  for (PatternElement& element : out.elements) {
    const auto* rel = std::get_if<RelPattern>(&element);
    const bool var_length = rel != nullptr && rel->var_length;
    std::visit(
        [&](auto& e) {
          auto reads_later = [&](const Expr& value) {
            return std::any_of(later.begin(), later.end(), [&](const std::string& v) {
              return !own.contains(v) && expr_uses_variable(value, v);
            });
          };
          std::vector<std::pair<std::string, Expr>>& entries = e.properties.entries;
          if (std::none_of(entries.begin(), entries.end(),
                           [&](const auto& entry) { return reads_later(entry.second); })) {
            return;
          }
          if (!e.variable) e.variable = anon_name(rel != nullptr ? "_anon_rel_" : "_anon_");
          std::erase_if(entries, [&](const auto& entry) {
            if (!reads_later(entry.second)) return false;
            lifted.push_back(
                var_length ? every_relationship_equality(*e.variable, entry.first, entry.second)
                           : property_equality(*e.variable, entry.first, entry.second));
            return true;
          });
        },
        static_cast<PatternElement::variant&>(element));
  }
  return out;
}

}  // namespace

Result<PlanOp> plan_match_patterns(sqlite::Connection& conn, const std::vector<Pattern>& patterns) {
  if (patterns.empty()) return PlanOp(EmptyRowOp{});
  std::vector<const Pattern*> plain;
  std::vector<const Pattern*> shortest;
  for (const Pattern& pattern : patterns) {
    (pattern.shortest_path_mode == ShortestPathMode::None ? plain : shortest).push_back(&pattern);
  }
  if (plain.size() >= 2) {
    std::vector<std::pair<std::size_t, double>> costs;
    costs.reserve(plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
      costs.push_back(estimate_pattern_candidate(conn, i, *plain[i]));
    }
    std::stable_sort(costs.begin(), costs.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    std::vector<const Pattern*> sorted;
    sorted.reserve(plain.size());
    for (const auto& [position, cost] : costs) sorted.push_back(plain[position]);
    plain = order_by_reads(std::move(sorted));
  }

  std::optional<PlanOp> plan;
  ScopeSet joined;
  std::vector<Expr> lifted;
  for (std::size_t at = 0; at < plain.size(); ++at) {
    ScopeSet later;
    for (std::size_t j = at + 1; j < plain.size(); ++j) collect_pattern_variables(*plain[j], later);
    const std::optional<Pattern> lifted_pattern = lift_later_reads(*plain[at], later, lifted);
    const Pattern* pattern = lifted_pattern ? &*lifted_pattern : plain[at];
    TRY_ASSIGN(PlanOp next, plan_pattern(conn, *pattern));
    ScopeSet variables;
    collect_pattern_variables(*pattern, variables);
    if (!plan) {
      plan = std::move(next);
    } else {
      // A pattern that binds a variable of those before, or whose inline properties read one,
      // runs once per row of them.
      const bool shared =
          std::any_of(variables.begin(), variables.end(),
                      [&joined](const std::string& v) { return joined.contains(v); }) ||
          std::any_of(joined.begin(), joined.end(),
                      [pattern](const std::string& v) { return properties_read(*pattern, v); });
      if (shared) {
        plan = CorrelatedJoinOp{std::move(*plan), std::move(next), true};
      } else {
        plan = CrossProductOp{std::move(*plan), std::move(next), true};
      }
      TRY(check_plan_depth(*plan));
    }
    joined.merge(variables);
  }
  if (std::optional<Expr> predicate = combine_conjuncts(std::move(lifted))) {
    plan = FilterOp{std::move(*predicate), std::move(*plan)};
  }
  for (const Pattern* pattern : shortest) {
    TRY_ASSIGN(PlanOp next, plan_shortest_path(conn, *pattern, std::move(plan), joined));
    plan = std::move(next);
    TRY(check_plan_depth(*plan));
  }
  return std::move(*plan);
}

Result<OptionalMatchPlan> plan_optional_match(sqlite::Connection& conn,
                                              const OptionalMatch& optional, const ScopeSet& scope,
                                              bool scope_known) {
  if (optional.where_clause && contains_aggregate(*optional.where_clause)) {
    return tl::make_unexpected(where_aggregate_error());
  }
  if (optional.where_clause && scope_known) {
    ScopeSet visible = scope;
    for (const Pattern& pattern : optional.patterns) collect_pattern_variables(pattern, visible);
    TRY(check_vars_in_scope(*optional.where_clause, visible));
  }
  TRY_ASSIGN(PlanOp plan, plan_match_patterns(conn, optional.patterns));
  OptionalMatchPlan result{{}, std::move(plan), optional.where_clause};
  auto add = [&](const std::optional<std::string>& name) {
    if (!name || scope.contains(*name)) return;
    auto& vars = result.optional_variables;
    if (std::find(vars.begin(), vars.end(), *name) == vars.end()) vars.push_back(*name);
  };
  for (const Pattern& pattern : optional.patterns) {
    add(pattern.path_variable);
    for (const PatternElement& element : pattern.elements) {
      add(std::visit([](const auto& e) -> const auto& { return e.variable; },
                     static_cast<const PatternElement::variant&>(element)));
    }
  }
  return result;
}

Result<PlanOp> join_optional_matches(sqlite::Connection& conn, PlanOp input,
                                     const std::vector<OptionalMatch>& optionals, ScopeSet& scope,
                                     bool scope_known) {
  PlanOp plan = std::move(input);
  for (const OptionalMatch& optional : optionals) {
    TRY_ASSIGN(OptionalMatchPlan part, plan_optional_match(conn, optional, scope, scope_known));
    scope.insert(part.optional_variables.begin(), part.optional_variables.end());
    plan = LeftOuterJoinOp{std::move(part.optional_variables), std::move(part.predicate),
                           std::move(plan), std::move(part.plan)};
  }
  return plan;
}

Result<PlanOp> plan_intermediate_match(sqlite::Connection& conn, PlanOp input,
                                       const IntermediateMatch& match, const ScopeSet& scope) {
  for (const Pattern& pattern : match.patterns) {
    if (pattern.path_variable && scope.contains(*pattern.path_variable)) {
      return tl::make_unexpected(query_error(
          QueryErrorKind::SyntaxError, QueryErrorCode::VariableAlreadyBound, ErrorPhase::Parse,
          "variable `" + *pattern.path_variable + "` already defined"));
    }
  }
  if (match.where_clause && contains_aggregate(*match.where_clause)) {
    return tl::make_unexpected(where_aggregate_error());
  }
  ScopeSet known = scope;
  for (const Pattern& pattern : match.patterns) collect_pattern_variables(pattern, known);
  // The WHERE sees the MATCH's names, not those its OPTIONAL MATCH parts bind.
  if (match.where_clause) TRY(check_vars_in_scope(*match.where_clause, known));
  PlanOp plan = std::move(input);
  // The WHERE belongs to the MATCH: its OPTIONAL MATCH parts run only for the rows it keeps.
  if (!match.patterns.empty()) {
    TRY_ASSIGN(plan,
               join_match_parts(conn, std::move(plan), match.patterns, match.where_clause, scope));
  } else if (match.where_clause) {
    plan = FilterOp{*match.where_clause, std::move(plan)};
  }
  return join_optional_matches(conn, std::move(plan), match.optional_patterns, known,
                               /*scope_known=*/true);
}

}  // namespace tessaryn::cypher
