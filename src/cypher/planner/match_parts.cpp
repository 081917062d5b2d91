// Joining the parts of a MATCH run per incoming row in the order its WHERE's keys tie them.
#include "cypher/planner/match_parts.h"

#include <algorithm>
#include <utility>

#include "cypher/planner/pattern.h"
#include "cypher/planner/predicates.h"
#include "cypher/planner/probed_scans.h"
#include "cypher/planner/pushed_conjuncts.h"

namespace tessaryn::cypher {

namespace {

// Patterns that share a name the incoming rows do not bind, with the names they bind.
struct Part {
  std::vector<Pattern> patterns;
  ScopeSet names;
  std::vector<std::string> nodes;  // its named nodes, which a key may look up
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
      const auto* node = std::get_if<NodePattern>(&element);
      if (node != nullptr && node->variable && !bound.contains(*node->variable)) {
        next.nodes.push_back(*node->variable);
      }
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
      it->nodes.insert(it->nodes.end(), next.nodes.begin(), next.nodes.end());
      it->relationships = it->relationships || next.relationships;
      next = std::move(*it);
      it = parts.erase(it);
    }
    parts.push_back(std::move(next));
  }
  return parts;
}

// A conjunct of the WHERE that is a key of a part: an equality (or `IN` test) of a property of
// one of its nodes against a value that reads only named columns, none of them of this part. It
// may be tested, and the node looked up by it, once the names the value reads are bound; the
// other conjuncts are tested on the rows the lookups find.
struct Key {
  const Expr* expr;
  std::size_t part;
  ScopeSet reads;  // the names of other parts that the value reads
};

std::vector<Key> keys_of(const Expr& where, const std::vector<Part>& parts,
                         const ScopeSet& part_names) {
  std::vector<Key> keys;
  for (const Expr* conjunct : collect_conjuncts(where)) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const Part& part = parts[i];
      std::optional<Key> found;
      for (const std::string& node : part.nodes) {
        const auto probe = probe_keys(*conjunct, node);
        if (!probe || probe->size() != 1) continue;
        Key key{conjunct, i, {}};
        const bool own = !reads_only_named_columns(*probe->front().value, [&](std::string_view n) {
          if (part.names.contains(n)) return false;
          if (const auto it = part_names.find(n); it != part_names.end()) key.reads.insert(*it);
          return true;
        });
        if (!own) {
          found = std::move(key);
          break;
        }
      }
      if (found) {
        keys.push_back(std::move(*found));
        break;
      }
    }
  }
  return keys;
}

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
  const std::vector<Key> keys = keys_of(*where, parts, part_names);
  // Only a chain changes the plan: a key whose value reads another part.
  if (std::none_of(keys.begin(), keys.end(), [](const Key& k) { return !k.reads.empty(); })) {
    return joined_whole();
  }

  ScopeSet joined;
  std::vector<bool> part_joined(parts.size(), false);
  std::vector<bool> key_placed(keys.size(), false);
  // Keys tested between the joins that are tested again over the whole rows.
  std::vector<bool> key_again(keys.size(), false);
  const auto ready = [&joined](const Key& key) {
    return std::all_of(key.reads.begin(), key.reads.end(),
                       [&joined](const std::string& n) { return joined.contains(n); });
  };
  PlanOp plan = std::move(input);
  for (std::size_t left = parts.size(); left > 0;) {
    // The first part, in written order, with a key whose value reads only names joined before.
    std::optional<std::size_t> next;
    for (std::size_t i = 0; i < parts.size() && !next; ++i) {
      if (part_joined[i]) continue;
      for (const Key& key : keys) {
        if (key.part == i && ready(key)) {
          next = i;
          break;
        }
      }
    }
    std::vector<Pattern> right;
    std::vector<std::size_t> taken;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (part_joined[i] || (next && i != *next)) continue;
      right.insert(right.end(), parts[i].patterns.begin(), parts[i].patterns.end());
      taken.push_back(i);
    }
    for (const std::size_t i : taken) {
      part_joined[i] = true;
      joined.insert(parts[i].names.begin(), parts[i].names.end());
      --left;
    }
    TRY_ASSIGN(PlanOp right_plan, plan_match_patterns(conn, right));
    plan = CorrelatedJoinOp{std::move(plan), std::move(right_plan), false};
    TRY(check_plan_depth(plan));
    if (left == 0) break;
    // The keys of the parts this join added, tested per row as the next MATCH would test them.
    // The MATCH as written tests its WHERE on whole rows only: a key whose value may fail keeps a
    // row on which it fails, and is tested again over the whole rows, so that its failure is
    // raised where the parts after it complete the row, and nowhere else.
    std::vector<const Expr*> here;
    bool held = false;
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (!key_placed[k] && part_joined[keys[k].part] && ready(keys[k])) {
        here.push_back(keys[k].expr);
        key_placed[k] = true;
        key_again[k] = may_fail(*keys[k].expr, plan);
        held = held || key_again[k];
      }
    }
    if (!here.empty()) {
      plan.as<CorrelatedJoinOp>()->test_errors_held = held;
      plan = FilterOp{combine_conjunct_refs(*here.front(), std::span(here).subspan(1)),
                      std::move(plan)};
    }
  }
  // The conjuncts not tested below, in the order written, over the whole rows.
  std::vector<const Expr*> rest;
  for (const Expr* conjunct : collect_conjuncts(*where)) {
    const bool placed = std::any_of(keys.begin(), keys.end(), [&](const Key& key) {
      const auto k = static_cast<std::size_t>(&key - keys.data());
      return key.expr == conjunct && key_placed[k] && !key_again[k];
    });
    if (!placed) rest.push_back(conjunct);
  }
  if (!rest.empty()) {
    plan =
        FilterOp{combine_conjunct_refs(*rest.front(), std::span(rest).subspan(1)), std::move(plan)};
  }
  return plan;
}

}  // namespace tessaryn::cypher
