// Joining the parts of a MATCH run per incoming row in the order its WHERE ties them.
#include "cypher/planner/match_parts.h"

#include <algorithm>
#include <utility>

#include "cypher/planner/mod.h"
#include "cypher/planner/pattern.h"

namespace tessaryn::cypher {

namespace {

// Patterns that share a name the incoming rows do not bind, with the names they bind.
struct Part {
  std::vector<Pattern> patterns;
  ScopeSet names;
  bool relationships = false;
};

std::vector<Part> parts_of(const std::vector<Pattern>& patterns, const ScopeSet& bound) {
  std::vector<Part> parts;
  for (const Pattern& pattern : patterns) {
    Part next;
    next.patterns.push_back(pattern);
    collect_pattern_variables(pattern, next.names);
    for (const PatternElement& element : pattern.elements) {
      if (std::holds_alternative<RelPattern>(element)) next.relationships = true;
    }
    std::erase_if(next.names, [&bound](const std::string& name) { return bound.contains(name); });
    // Merged with every part before that shares one of its names.
    for (auto it = parts.begin(); it != parts.end();) {
      const bool shares =
          std::any_of(next.names.begin(), next.names.end(),
                      [&it](const std::string& n) { return it->names.contains(n); });
      if (!shares) {
        ++it;
        continue;
      }
      it->patterns.insert(it->patterns.end(), std::make_move_iterator(next.patterns.begin()),
                          std::make_move_iterator(next.patterns.end()));
      it->names.merge(next.names);
      it->relationships = it->relationships || next.relationships;
      next = std::move(*it);
      it = parts.erase(it);
    }
    parts.push_back(std::move(next));
  }
  return parts;
}

// A conjunct of the WHERE with the parts' names it reads; `placeable` when it reads only named
// columns, so that it may be tested as soon as those names are bound.
struct Conjunct {
  const Expr* expr;
  ScopeSet reads;
  bool placeable = true;
};

}  // namespace

Result<PlanOp> join_match_parts(sqlite::Connection& conn, PlanOp input,
                                const std::vector<Pattern>& patterns,
                                const std::optional<Expr>& where, const ScopeSet& bound) {
  const auto joined_whole = [&]() -> Result<PlanOp> {
    TRY_ASSIGN(PlanOp right, plan_match_patterns(conn, patterns));
    PlanOp plan = CorrelatedJoinOp{std::move(input), std::move(right), false};
    if (where) plan = FilterOp{*where, std::move(plan)};
    return plan;
  };
  const bool shortest = std::any_of(patterns.begin(), patterns.end(), [](const Pattern& p) {
    return p.shortest_path_mode != ShortestPathMode::None;
  });
  if (!where || patterns.size() < 2 || shortest) return joined_whole();
  std::vector<Part> parts = parts_of(patterns, bound);
  const auto with_relationships =
      std::count_if(parts.begin(), parts.end(), [](const Part& p) { return p.relationships; });
  if (parts.size() < 2 || with_relationships > 1) return joined_whole();

  ScopeSet part_names;
  for (const Part& part : parts) part_names.insert(part.names.begin(), part.names.end());
  std::vector<Conjunct> conjuncts;
  for (const Expr* e : collect_conjuncts(*where)) {
    Conjunct c{e, {}, true};
    // Names no part binds are the incoming rows' or a comprehension's own.
    c.placeable = reads_only_named_columns(*e, [&](std::string_view name) {
      if (const auto it = part_names.find(name); it != part_names.end()) c.reads.insert(*it);
      return true;
    });
    conjuncts.push_back(std::move(c));
  }
  const auto part_of = [&parts](const std::string& name) {
    return std::find_if(parts.begin(), parts.end(),
                        [&name](const Part& p) { return p.names.contains(name); });
  };
  // Only a chain changes the plan: a conjunct that ties two parts.
  const bool ties = std::any_of(conjuncts.begin(), conjuncts.end(), [&](const Conjunct& c) {
    return c.placeable && !c.reads.empty() &&
           std::any_of(c.reads.begin(), c.reads.end(), [&](const std::string& n) {
             return part_of(n) != part_of(*c.reads.begin());
           });
  });
  if (!ties) return joined_whole();

  ScopeSet joined;
  const auto all_joined = [&joined](const Conjunct& c) {
    return std::all_of(c.reads.begin(), c.reads.end(),
                       [&joined](const std::string& n) { return joined.contains(n); });
  };
  std::vector<bool> placed(conjuncts.size(), false);
  PlanOp plan = std::move(input);
  while (!parts.empty()) {
    // The first part, in written order, that a conjunct reads with names joined before it alone.
    auto next = std::find_if(parts.begin(), parts.end(), [&](const Part& part) {
      for (std::size_t i = 0; i < conjuncts.size(); ++i) {
        const Conjunct& c = conjuncts[i];
        if (placed[i] || !c.placeable) continue;
        const bool reads_part =
            std::any_of(c.reads.begin(), c.reads.end(),
                        [&part](const std::string& n) { return part.names.contains(n); });
        const bool rest_joined = std::all_of(
            c.reads.begin(), c.reads.end(),
            [&](const std::string& n) { return part.names.contains(n) || joined.contains(n); });
        if (reads_part && rest_joined) return true;
      }
      return false;
    });
    std::vector<Pattern> right;
    if (next != parts.end()) {
      right = std::move(next->patterns);
      joined.merge(next->names);
      parts.erase(next);
    } else {
      for (Part& part : parts) {
        right.insert(right.end(), std::make_move_iterator(part.patterns.begin()),
                     std::make_move_iterator(part.patterns.end()));
        joined.merge(part.names);
      }
      parts.clear();
    }
    TRY_ASSIGN(PlanOp right_plan, plan_match_patterns(conn, right));
    plan = CorrelatedJoinOp{std::move(plan), std::move(right_plan), false};
    TRY(check_plan_depth(plan));
    // The conjuncts this join completes; the last join takes every one left.
    std::vector<const Expr*> here;
    for (std::size_t i = 0; i < conjuncts.size(); ++i) {
      if (placed[i]) continue;
      if (parts.empty() || (conjuncts[i].placeable && all_joined(conjuncts[i]))) {
        here.push_back(conjuncts[i].expr);
        placed[i] = true;
      }
    }
    if (!here.empty()) {
      plan = FilterOp{combine_conjunct_refs(*here.front(), std::span(here).subspan(1)),
                      std::move(plan)};
    }
  }
  return plan;
}

}  // namespace tessaryn::cypher
