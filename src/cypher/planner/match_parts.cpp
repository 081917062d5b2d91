// Joining the parts of a MATCH run per incoming row in the order its WHERE's keys tie them.
#include "cypher/planner/match_parts.h"

#include <algorithm>
#include <utility>

#include "cypher/planner/pattern.h"
#include "cypher/planner/plan_walk.h"
#include "cypher/planner/predicates.h"
#include "cypher/planner/probed_scans.h"
#include "cypher/planner/pushed_conjuncts.h"
#include "cypher/planner/row_names.h"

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

// The names the value of `conjunct` reads where the conjunct is a key of `node`: an equality (or
// `IN` test) of one of the node's properties against a value that reads only named columns,
// none of them the node's, as a probe of the node's scan takes it. None for any other conjunct.
std::optional<ScopeSet> key_value_reads(const Expr& conjunct, std::string_view node) {
  const auto probe = probe_keys(conjunct, node);
  if (!probe || probe->size() != 1) return std::nullopt;
  ScopeSet reads;
  reads_only_named_columns(*probe->front().value, [&reads](std::string_view name) {
    reads.emplace(name);
    return true;
  });
  return reads;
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
        std::optional<ScopeSet> reads = key_value_reads(*conjunct, node);
        if (!reads || std::any_of(reads->begin(), reads->end(), [&part](const std::string& n) {
              return part.names.contains(n);
            })) {
          continue;
        }
        std::erase_if(*reads,
                      [&part_names](const std::string& n) { return !part_names.contains(n); });
        found = Key{conjunct, i, std::move(*reads)};
        break;
      }
      if (found) {
        keys.push_back(std::move(*found));
        break;
      }
    }
  }
  return keys;
}

// The conjuncts of a WHERE over parts joined one at a time: the keys of each join tested right
// over it, as the WHERE of a MATCH written after the parts before would test them, and the
// others over the whole rows. A MATCH tests its WHERE on whole rows only: a key whose value may
// fail keeps a row on which it fails, and is tested again over the whole rows, so that its
// failure is raised where the parts after it complete the row, and nowhere else.
class JoinTests {
 public:
  explicit JoinTests(const Expr& where) : conjuncts_(collect_conjuncts(where)) {}

  // `keys` tested over `plan`, a CorrelatedJoin just made.
  void test_over_join(PlanOp& plan, std::span<const Expr* const> keys) {
    if (keys.empty()) return;
    bool held = false;
    for (const Expr* key : keys) {
      if (may_fail(*key, plan)) {
        held = true;
      } else {
        settled_.push_back(key);
      }
    }
    plan.as<CorrelatedJoinOp>()->test_errors_held = held;
    plan = FilterOp{combine_conjunct_refs(*keys.front(), keys.subspan(1)), std::move(plan)};
  }

  // `conjunct`, tested below on the rows of the one part it reads, is not tested again.
  void settle(const Expr* conjunct) { settled_.push_back(conjunct); }

  // `plan`, the parts all joined, under the conjuncts not tested below, in the order written.
  PlanOp test_rest(PlanOp plan) const {
    std::vector<const Expr*> rest;
    for (const Expr* conjunct : conjuncts_) {
      if (std::find(settled_.begin(), settled_.end(), conjunct) == settled_.end()) {
        rest.push_back(conjunct);
      }
    }
    if (rest.empty()) return plan;
    return FilterOp{combine_conjunct_refs(*rest.front(), std::span(rest).subspan(1)),
                    std::move(plan)};
  }

 private:
  std::vector<const Expr*> conjuncts_;
  std::vector<const Expr*> settled_;  // tested below, and cannot fail
};

// Whether the patterns and the WHERE of a MATCH read none of the names `bound`: no pattern binds
// one again, and every expression reads only named columns (no pattern or subquery, which may read
// any), none of them bound. A variable-length walk counts as reading them: the WHERE's tests of
// its relationships are made during the walk, where the rows before it may decide them.
bool reads_none_of(const std::vector<Pattern>& patterns, const std::optional<Expr>& where,
                   const ScopeSet& bound) {
  const auto free = [&bound](std::string_view name) { return !bound.contains(name); };
  const auto map_free = [&free](const PropertyExprMap& map) {
    return std::all_of(map.entries.begin(), map.entries.end(), [&free](const auto& entry) {
      return reads_only_named_columns(entry.second, free);
    });
  };
  for (const Pattern& pattern : patterns) {
    if (pattern.path_variable && bound.contains(*pattern.path_variable)) return false;
    for (const PatternElement& element : pattern.elements) {
      const auto* rel = std::get_if<RelPattern>(&element);
      if (rel != nullptr && rel->var_length) return false;
      const bool read = std::visit(
          [&](const auto& part) {
            return (part.variable && bound.contains(*part.variable)) || !map_free(part.properties);
          },
          static_cast<const PatternElement::variant&>(element));
      if (read) return false;
    }
  }
  return !where || reads_only_named_columns(*where, free);
}

bool writes(const PlanOp& plan) {
  bool found = false;
  walk_plan_top_down(plan, [&found](const PlanOp& op) { found = found || is_write_operator(op); });
  return found;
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
  // Patterns that read nothing of the rows before find the same rows for each of them: planned as
  // a statement's first MATCH, their WHERE with them, read once and crossed with the rows, in the
  // same order (the rows before outermost). Where the statement writes before, each row reads
  // what the writes left.
  ScopeSet before = row_names(input);
  before.insert(bound.begin(), bound.end());
  if (!writes(input) && reads_none_of(patterns, where, before)) {
    TRY_ASSIGN(PlanOp right, plan_match_patterns(conn, patterns));
    if (where) right = plan_first_match_where(conn, std::move(right), *where);
    return PlanOp(CrossProductOp{std::move(input), std::move(right), false});
  }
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
  JoinTests tests(*where);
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
    std::vector<const Expr*> here;
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (!key_placed[k] && part_joined[keys[k].part] && ready(keys[k])) {
        here.push_back(keys[k].expr);
        key_placed[k] = true;
      }
    }
    tests.test_over_join(plan, here);
  }
  return tests.test_rest(std::move(plan));
}

namespace {

// The variable of the label scan a pattern's plan starts from; none where it starts otherwise (an
// index lookup of the pattern's own keys).
std::optional<std::string> start_scan_variable(const PlanOp& pattern) {
  if (const auto* scan = pattern_start(pattern).as<ScanOp>()) return scan->variable;
  return std::nullopt;
}

// The keys that tie the pattern `right`, crossed with the patterns `left` before it, to them:
// the conjuncts that are keys of the node its plan scans first, each with a value that reads a
// name of `left`, and else only names of `left` or of none of the patterns (an outer row's).
std::vector<const Expr*> keys_tying(std::span<const Expr* const> conjuncts, const PlanOp& left,
                                    const PlanOp& right, const ScopeSet& pattern_names) {
  std::vector<const Expr*> keys;
  const std::optional<std::string> node = start_scan_variable(right);
  if (!node) return keys;
  const ScopeSet left_names = row_names(left);
  for (const Expr* conjunct : conjuncts) {
    const std::optional<ScopeSet> reads = key_value_reads(*conjunct, *node);
    if (!reads) continue;
    const bool ties = std::any_of(reads->begin(), reads->end(),
                                  [&](const std::string& n) { return left_names.contains(n); });
    const bool bound = std::all_of(reads->begin(), reads->end(), [&](const std::string& n) {
      return left_names.contains(n) || !pattern_names.contains(n);
    });
    if (ties && bound) keys.push_back(conjunct);
  }
  return keys;
}

}  // namespace

PlanOp plan_first_match_where(sqlite::Connection& conn, PlanOp plan, const Expr& where) {
  const std::optional<Expr> residual = plan_where_lookups(conn, plan, where);
  if (!residual) return plan;
  // The joins of the patterns as `plan_match_patterns` made them, from the first two patterns'
  // up: each has the joins before it on its left and one pattern on its right.
  std::vector<PlanOp*> joins;
  for (PlanOp* op = &plan;;) {
    if (auto* cross = op->as<CrossProductOp>(); cross != nullptr && cross->check_rel_uniqueness) {
      joins.push_back(op);
      op = &*cross->left;
    } else if (auto* join = op->as<CorrelatedJoinOp>();
               join != nullptr && join->check_rel_uniqueness) {
      joins.push_back(op);
      op = &*join->left;
    } else {
      break;
    }
  }
  std::reverse(joins.begin(), joins.end());
  const std::vector<const Expr*> conjuncts = collect_conjuncts(*residual);
  const ScopeSet pattern_names = row_names(plan);
  // The keys that tie each crossed pattern to the patterns before it.
  std::vector<std::vector<const Expr*>> keys(joins.size());
  for (std::size_t i = 0; i < joins.size(); ++i) {
    if (const auto* cross = joins[i]->as<CrossProductOp>()) {
      keys[i] = keys_tying(conjuncts, *cross->left, *cross->right, pattern_names);
    }
  }
  if (std::all_of(keys.begin(), keys.end(), [](const auto& k) { return k.empty(); })) {
    return FilterOp{*residual, std::move(plan)};
  }
  JoinTests tests(*residual);
  // The patterns crossed without a key before a join by one: each pair of their rows is a left
  // row of that join. A pattern's own tests there (conjuncts that read its names alone and cannot
  // fail) are made on its rows, so that a row they rule out is never paired: it is a row the
  // WHERE keeps out, where no conjunct of the WHERE can fail. One that may (a key's value) fails
  // on such a row too, as the WHERE tested on whole rows meets it: the tests are then the join's,
  // which works out the keys of a pair they rule out and runs no right side for it where nothing
  // there could fail (`TestedRight::left_rules_out`).
  const bool none_fails = std::none_of(conjuncts.begin(), conjuncts.end(),
                                       [&plan](const Expr* c) { return may_fail(*c, plan); });
  std::size_t last_keyed = 0;
  for (std::size_t i = 0; i < joins.size(); ++i) {
    if (!keys[i].empty()) last_keyed = i + 1;
  }
  std::vector<PlanOp*> crossed;
  for (std::size_t i = 0; none_fails && i + 1 < last_keyed; ++i) {
    if (!keys[i].empty()) continue;
    auto& cross = *joins[i]->as<CrossProductOp>();
    if (i == 0) crossed.push_back(&*cross.left);
    crossed.push_back(&*cross.right);
  }
  for (PlanOp* part : crossed) {
    const ScopeSet names = row_names(*part);
    std::vector<const Expr*> own;
    for (const Expr* conjunct : conjuncts) {
      const bool key = std::any_of(keys.begin(), keys.end(), [conjunct](const auto& k) {
        return std::find(k.begin(), k.end(), conjunct) != k.end();
      });
      bool reads = false;
      const bool alone = reads_only_named_columns(*conjunct, [&](std::string_view name) {
        reads = true;
        return names.contains(name);
      });
      if (key || !alone || !reads || may_fail(*conjunct, *part)) continue;
      own.push_back(conjunct);
      tests.settle(conjunct);
    }
    if (own.empty()) continue;
    PlanOp tested =
        FilterOp{combine_conjunct_refs(*own.front(), std::span(own).subspan(1)), std::move(*part)};
    *part = std::move(tested);
  }
  // A pattern its keys tie joins the patterns before it as a MATCH written after them would: run
  // once per row of them, its keys tested right over the join, where they probe its scan. Its
  // rows come per left row in the order of its scan, as the cross product gave them.
  for (std::size_t i = 0; i < joins.size(); ++i) {
    if (keys[i].empty()) continue;
    auto& cross = *joins[i]->as<CrossProductOp>();
    CorrelatedJoinOp keyed{std::move(cross.left), std::move(cross.right), true};
    keyed.crosses = true;
    PlanOp join = std::move(keyed);
    // The last join's keys are tested with the rest, right over it.
    if (i + 1 < joins.size()) tests.test_over_join(join, keys[i]);
    *joins[i] = std::move(join);
  }
  return tests.test_rest(std::move(plan));
}

}  // namespace tessaryn::cypher
