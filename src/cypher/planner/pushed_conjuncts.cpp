// Where a Filter's conjuncts are tested below it, and where a join's test is tested in its right
// side.
#include "cypher/planner/pushed_conjuncts.h"

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>

#include "cypher/eval/functions.h"
#include "cypher/eval/mod.h"
#include "cypher/planner/expr_walk.h"
#include "cypher/planner/helpers.h"
#include "cypher/planner/predicates.h"
#include "cypher/planner/probed_scans.h"

namespace tessaryn::cypher {

namespace {

// Names of the plan's operators and expressions, which outlive every use of these.
using Names = std::set<std::string_view>;

// A Filter with more conjuncts than this moves none: the analysis is quadratic in them.
constexpr std::size_t kMaxConjuncts = 64;
// An expression nested deeper than this is taken to be able to fail.
constexpr int kMaxShapeDepth = 32;

// The names the conjunct reads (variables, property and label bases, and the variables of its
// comprehensions, which only makes it read more), or none when it may not move: it runs a
// sub-plan against the row, reads an aggregate's column, or calls rand(), whose second
// evaluation by the Filter would not give the first's value.
std::optional<Names> movable_names(const Expr& conjunct) {
  Names names;
  if (!reads_only_named_columns(conjunct, [&names](std::string_view name) {
        names.insert(name);
        return true;
      })) {
    return std::nullopt;
  }
  return names;
}

// What evaluating an expression can give on the rows a Filter sees: an error (Fails), any value
// (Value), or only a Boolean or Null (Boolean).
enum class Shape { Fails, Value, Boolean };

struct Facts {
  // Variables bound as nodes by the pattern operators below the Filter, and by nothing else.
  const Names& nodes;
  const Params* params;
  // Names bound before the operators below the test run (a join's left row), if any: a part that
  // reads only these gives one value for every row tested, which the caller checks first.
  const Names* fixed = nullptr;
  // Set while planning, without the parameters' values: each parameter is taken to be of the kind
  // that the analysis needs of it, which is added here for the run to check.
  std::vector<TestedRight::Parameter>* needs = nullptr;
  // Variables bound as relationships, by nothing else (the element a walk test is asked of).
  const Names* relationships = nullptr;
};

bool is_relationship(const Expr& e, const Facts& facts) {
  const auto* v = e.as<VariableExpr>();
  return v != nullptr && facts.relationships != nullptr && facts.relationships->contains(v->name);
}

// Adds the need of parameter `name` to be of `kind`, once.
void need(const Facts& facts, const std::string& name, TestedRight::ParameterKind kind) {
  const TestedRight::Parameter parameter{name, kind};
  if (std::find(facts.needs->begin(), facts.needs->end(), parameter) == facts.needs->end()) {
    facts.needs->push_back(parameter);
  }
}

// Whether `e` reads only named columns, each of them one of `names`.
bool reads_only(const Expr& e, const Names& names) {
  return reads_only_named_columns(e,
                                  [&names](std::string_view name) { return names.contains(name); });
}

Shape shape_of(const Expr& e, const Facts& facts, int depth);

bool is_value(const Expr& e, const Facts& facts, int depth) {
  return shape_of(e, facts, depth) != Shape::Fails;
}

// Whether `e` gives only a Boolean or Null; while planning, a parameter is taken to be one.
bool is_boolean(const Expr& e, const Facts& facts, int depth) {
  if (const auto* parameter = e.as<ParameterExpr>();
      parameter != nullptr && facts.needs != nullptr) {
    need(facts, parameter->name, TestedRight::ParameterKind::BooleanOrNull);
    return true;
  }
  return shape_of(e, facts, depth) == Shape::Boolean;
}

Shape shape_of_binary(const BinaryOpExpr& b, const Facts& facts, int depth) {
  switch (b.op) {
    case BinaryOperator::Eq:
    case BinaryOperator::Neq:
    case BinaryOperator::Lt:
    case BinaryOperator::Gt:
    case BinaryOperator::Lte:
    case BinaryOperator::Gte:
    case BinaryOperator::StartsWith:
    case BinaryOperator::EndsWith:
    case BinaryOperator::Contains:
      // Values of kinds that do not compare give Null.
      return is_value(*b.left, facts, depth) && is_value(*b.right, facts, depth) ? Shape::Boolean
                                                                                 : Shape::Fails;
    case BinaryOperator::And:
    case BinaryOperator::Or:
    case BinaryOperator::Xor:
      return is_boolean(*b.left, facts, depth) && is_boolean(*b.right, facts, depth)
                 ? Shape::Boolean
                 : Shape::Fails;
    case BinaryOperator::In: {
      if (!is_value(*b.left, facts, depth)) return Shape::Fails;
      // A right side that is not a list fails.
      if (const auto* list = b.right->as<ListExpr>()) {
        for (const Expr& item : list->items) {
          if (!is_value(item, facts, depth)) return Shape::Fails;
        }
        return Shape::Boolean;
      }
      // A node's labels, as the planner tests a label: a list of texts.
      if (const auto* labels = b.right->as<PropertyExpr>();
          labels != nullptr && labels->key == "__labels" &&
          facts.nodes.contains(labels->variable)) {
        return Shape::Boolean;
      }
      if (const auto* parameter = b.right->as<ParameterExpr>();
          parameter != nullptr && facts.needs != nullptr) {
        need(facts, parameter->name, TestedRight::ParameterKind::ListOrNull);
        return Shape::Boolean;
      }
      if (const auto* parameter = b.right->as<ParameterExpr>();
          parameter != nullptr && facts.params != nullptr) {
        const auto found = facts.params->find(parameter->name);
        if (found != facts.params->end() &&
            (found->second.is_null() || found->second.is<ValueList>())) {
          return Shape::Boolean;
        }
      }
      return Shape::Fails;
    }
    default:
      // Arithmetic overflows and mismatches kinds; a pattern may not compile.
      return Shape::Fails;
  }
}

Shape shape_of(const Expr& e, const Facts& facts, int depth) {
  if (++depth > kMaxShapeDepth) return Shape::Fails;
  if (facts.fixed != nullptr && !e.is<LiteralExpr>() && !e.is<ParameterExpr>() &&
      reads_only(e, *facts.fixed)) {
    return Shape::Value;
  }
  if (const auto* literal = e.as<LiteralExpr>()) {
    const bool boolean = std::holds_alternative<LiteralValue::Null>(literal->value) ||
                         std::holds_alternative<LiteralValue::Bool>(literal->value);
    return boolean ? Shape::Boolean : Shape::Value;
  }
  if (const auto* parameter = e.as<ParameterExpr>()) {
    if (facts.needs != nullptr) {
      need(facts, parameter->name, TestedRight::ParameterKind::Given);
      return Shape::Value;
    }
    if (facts.params == nullptr) return Shape::Fails;
    const auto found = facts.params->find(parameter->name);
    if (found == facts.params->end()) return Shape::Fails;
    return found->second.is_null() || found->second.is<bool>() ? Shape::Boolean : Shape::Value;
  }
  // A variable reads as its column or the entity its columns bind.
  if (e.is<VariableExpr>()) return Shape::Value;
  // A node's property is its column, or read from storage by the node's id; a relationship's is
  // its own.
  if (const auto* p = e.as<PropertyExpr>()) {
    return facts.nodes.contains(p->variable) ||
                   (facts.relationships != nullptr && facts.relationships->contains(p->variable))
               ? Shape::Value
               : Shape::Fails;
  }
  // Labels come from the columns, or from storage by the node's id.
  if (e.is<HasLabelExpr>()) return Shape::Boolean;
  if (const auto* b = e.as<BinaryOpExpr>()) return shape_of_binary(*b, facts, depth);
  if (const auto* n = e.as<NotExpr>()) {
    return is_boolean(*n->expr, facts, depth) ? Shape::Boolean : Shape::Fails;
  }
  if (const auto* n = e.as<IsNullExpr>()) {
    return is_value(*n->expr, facts, depth) ? Shape::Boolean : Shape::Fails;
  }
  if (const auto* n = e.as<IsNotNullExpr>()) {
    return is_value(*n->expr, facts, depth) ? Shape::Boolean : Shape::Fails;
  }
  if (const auto* list = e.as<ListExpr>()) {
    for (const Expr& item : list->items) {
      if (!is_value(item, facts, depth)) return Shape::Fails;
    }
    return Shape::Value;
  }
  // id() gives the id column, a node's or an integer's own value, else Null; type() gives a
  // relationship's type.
  if (const auto* call = e.as<FunctionCallExpr>()) {
    const std::optional<FunctionId> id = find_function(call->name);
    if (id == FunctionId::Id && call->args.size() == 1 &&
        is_value(call->args.front(), facts, depth)) {
      return Shape::Value;
    }
    if (id == FunctionId::Type && call->args.size() == 1 &&
        is_relationship(call->args.front(), facts)) {
      return Shape::Value;
    }
  }
  return Shape::Fails;
}

// The variables that the pattern operators of a subtree bind, reached through hops, filters,
// named and shortest paths, cross products and joins from its top.
struct Bindings {
  Names lookups;             // nodes of scans and lookups
  Names ends;                // the far nodes of hops
  Names others;              // relationships and paths
  bool pattern_only = true;  // no other operator was met
};

Bindings bindings_of(const PlanOp& op) {
  Bindings b;
  std::vector<const PlanOp*> pending{&op};
  while (!pending.empty()) {
    const PlanOp* o = pending.back();
    pending.pop_back();
    if (const auto* scan = o->as<ScanOp>()) {
      b.lookups.insert(scan->variable);
    } else if (const auto* id = o->as<IdLookupOp>()) {
      b.lookups.insert(id->variable);
    } else if (const auto* index = o->as<IndexLookupOp>()) {
      b.lookups.insert(index->variable);
    } else if (const auto* text = o->as<FullTextLookupOp>()) {
      b.lookups.insert(text->variable);
    } else if (const auto* expand = o->as<ExpandOp>()) {
      b.ends.insert(expand->dst);
      if (expand->rel_variable) b.others.insert(*expand->rel_variable);
      pending.push_back(&*expand->input);
    } else if (const auto* path = o->as<MaterializePathOp>()) {
      b.others.insert(path->path_variable);
      pending.push_back(&*path->input);
    } else if (const auto* shortest = o->as<ShortestPathOp>()) {
      b.others.insert(shortest->path_variable);
      pending.push_back(&*shortest->input);
    } else if (const auto* filter = o->as<FilterOp>()) {
      pending.push_back(&*filter->input);
    } else if (const auto* cross = o->as<CrossProductOp>()) {
      pending.push_back(&*cross->left);
      pending.push_back(&*cross->right);
    } else if (const auto* join = o->as<CorrelatedJoinOp>()) {
      pending.push_back(&*join->left);
      pending.push_back(&*join->right);
    } else if (const auto* outer = o->as<LeftOuterJoinOp>()) {
      // An optional variable bound to Null reads Null properties.
      pending.push_back(&*outer->left);
      pending.push_back(&*outer->right);
    } else {
      b.pattern_only = false;
    }
  }
  return b;
}

// The variables an operator's rows bind, when it and its inputs are pattern operators; none
// otherwise.
std::optional<Names> bound_names(const PlanOp& op) {
  Bindings b = bindings_of(op);
  if (!b.pattern_only) return std::nullopt;
  b.lookups.merge(b.ends);
  b.lookups.merge(b.others);
  return std::move(b.lookups);
}

// The node variables of the rows a Filter over `input` sees, known when every operator below it
// is a pattern operator (a node bound there carries no mark of a delete); else only those bound
// by no expansion, which nothing else can have bound before.
Names node_variables(const PlanOp& input) {
  Bindings b = bindings_of(input);
  if (b.pattern_only) b.lookups.merge(b.ends);
  return std::move(b.lookups);
}

// Whether running the operator can fail on no input: pattern operators whose expressions cannot
// fail (a storage failure aside).
bool cannot_fail(const PlanOp& op, const Facts& outer) {
  const Params* params = outer.params;
  const Names nodes = node_variables(op);
  const Facts facts{nodes, params, nullptr, outer.needs};
  std::vector<const PlanOp*> pending{&op};
  while (!pending.empty()) {
    const PlanOp* o = pending.back();
    pending.pop_back();
    if (o->is<ScanOp>()) continue;
    if (const auto* id = o->as<IdLookupOp>()) {
      if (!is_value(id->id_expr, facts, 0)) return false;
    } else if (const auto* index = o->as<IndexLookupOp>()) {
      const auto missing = [&facts, params](const auto& key) {
        const auto* parameter = std::get_if<IndexKeyParameter>(&key);
        if (parameter == nullptr) return false;
        if (facts.needs != nullptr) {
          need(facts, parameter->name, TestedRight::ParameterKind::Given);
          return false;
        }
        return params == nullptr || !params->contains(parameter->name);
      };
      for (const auto& [property, key] : index->keys) {
        if (missing(key)) return false;
      }
      if (index->in_list) {
        const auto* written = std::get_if<IndexKeyList::Written>(&*index->in_list);
        if (written == nullptr ? missing(*index->in_list)
                               : std::any_of(written->begin(), written->end(), missing)) {
          return false;
        }
      }
      if (index->residual && !is_value(*index->residual, facts, 0)) return false;
    } else if (const auto* expand = o->as<ExpandOp>()) {
      if (expand->var_length) return false;
      pending.push_back(&*expand->input);
    } else if (const auto* filter = o->as<FilterOp>()) {
      if (!is_value(filter->predicate, facts, 0)) return false;
      pending.push_back(&*filter->input);
    } else if (const auto* cross = o->as<CrossProductOp>()) {
      pending.push_back(&*cross->left);
      pending.push_back(&*cross->right);
    } else {
      return false;
    }
  }
  return true;
}

bool covers(const std::optional<Names>& side, const Names& names) {
  return side && std::includes(side->begin(), side->end(), names.begin(), names.end());
}

bool meets(const std::optional<Names>& side, const Names& names) {
  return !side || std::any_of(names.begin(), names.end(),
                              [&](std::string_view name) { return side->contains(name); });
}

// Whether a variable-length walk passes a conjunct below it: one that cannot fail, over a walk
// whose relationship filter cannot fail either. The walk fails only at the work budget or at a
// filled-in bound it cuts, which a row ruled out below it then never meets, as the same statement
// written with WITH meets neither.
bool walk_passes(const ExpandOp& walk, const Facts& facts, bool conjunct_fails) {
  // A walk test may fail on a relationship of a row ruled out.
  if (conjunct_fails || walk.row_limit || !walk.walk_tests.empty()) return false;
  return std::all_of(walk.rel_properties.entries.begin(), walk.rel_properties.entries.end(),
                     [&](const auto& entry) { return is_value(entry.second, facts, 0); });
}

// The operator whose rows a conjunct reading `names` is tested on: as deep below `input` as the
// operators on the way let it go; `input` itself when it goes nowhere. `fails`: whether the
// conjunct may fail. `correlated`: each cross product below runs its right side for each of its
// left rows with that row's names bound, as a join's right side does.
const PlanOp* landing_of(const PlanOp& input, Names names, const Facts& facts, bool fails,
                         bool correlated = false) {
  const PlanOp* op = &input;
  while (true) {
    if (const auto* expand = op->as<ExpandOp>()) {
      // A hop makes nothing of a row but its matches, and keeps its columns.
      const bool reads_hop = names.contains(expand->dst) ||
                             (expand->rel_variable && names.contains(*expand->rel_variable));
      if (reads_hop || (expand->var_length && !walk_passes(*expand, facts, fails))) return op;
      op = &*expand->input;
    } else if (const auto* filter = op->as<FilterOp>()) {
      // A Filter fails only where its predicate does: one that cannot drops rows alone.
      if (!is_value(filter->predicate, facts, 0)) return op;
      op = &*filter->input;
    } else if (const auto* path = op->as<MaterializePathOp>()) {
      // A named or shortest path adds its path to each row, or makes rows of each route; the
      // other columns stay as they are.
      if (names.contains(path->path_variable)) return op;
      op = &*path->input;
    } else if (const auto* shortest = op->as<ShortestPathOp>()) {
      if (names.contains(shortest->path_variable)) return op;
      op = &*shortest->input;
    } else if (const auto* cross = op->as<CrossProductOp>()) {
      const std::optional<Names> left = bound_names(*cross->left);
      const std::optional<Names> right = bound_names(*cross->right);
      if (covers(left, names) && !meets(right, names) && cannot_fail(*cross->right, facts)) {
        op = &*cross->left;
      } else if (covers(right, names) && !meets(left, names)) {
        op = &*cross->right;
      } else if (correlated && left && meets(right, names)) {
        // The right side runs with the left row's names bound.
        for (std::string_view name : *left) names.erase(name);
        if (!covers(right, names)) return op;
        op = &*cross->right;
      } else {
        return op;
      }
    } else if (op->is<CorrelatedJoinOp>() || op->is<LeftOuterJoinOp>()) {
      // The right side runs for each left row, and OPTIONAL MATCH's predicate on each row it
      // makes: a left row is left out only where neither can fail. A name both sides bind keeps
      // the left row's value.
      const auto* outer = op->as<LeftOuterJoinOp>();
      const PlanOp& left = outer != nullptr ? *outer->left : *op->as<CorrelatedJoinOp>()->left;
      const PlanOp& right = outer != nullptr ? *outer->right : *op->as<CorrelatedJoinOp>()->right;
      const Names nodes = node_variables(*op);
      const bool predicate_fails =
          outer != nullptr && outer->predicate &&
          !is_boolean(*outer->predicate, Facts{nodes, facts.params, nullptr, facts.needs}, 0);
      if (!covers(bound_names(left), names) || predicate_fails || !cannot_fail(right, facts)) {
        return op;
      }
      op = &left;
    } else {
      return op;
    }
  }
}

}  // namespace

std::shared_ptr<const PushedConjuncts> PushedConjuncts::of(
    const FilterOp& filter, const Params* params,
    const std::shared_ptr<const PushedConjuncts>& enclosing) {
  const PlanOp& input = *filter.input;
  if (!(input.is<ExpandOp>() || input.is<CrossProductOp>() || input.is<CorrelatedJoinOp>() ||
        input.is<LeftOuterJoinOp>() || input.is<FilterOp>() || input.is<MaterializePathOp>() ||
        input.is<ShortestPathOp>())) {
    return enclosing;
  }
  const std::vector<const Expr*> conjuncts = collect_conjuncts(filter.predicate);
  if (conjuncts.size() > kMaxConjuncts) return enclosing;
  const Names nodes = node_variables(input);
  const Facts facts{nodes, params};
  std::vector<Shape> shapes(conjuncts.size());
  std::vector<const PlanOp*> landing(conjuncts.size(), &input);
  bool moves = false;
  for (std::size_t i = 0; i < conjuncts.size(); ++i) {
    shapes[i] = shape_of(*conjuncts[i], facts, 0);
    if (const std::optional<Names> names = movable_names(*conjuncts[i])) {
      landing[i] = landing_of(input, *names, facts, shapes[i] == Shape::Fails);
      moves = moves || landing[i] != &input;
    }
  }
  if (!moves) return enclosing;
  auto pushed = std::make_shared<PushedConjuncts>();
  for (std::size_t i = 0; i < conjuncts.size(); ++i) {
    const PlanOp* op = landing[i];
    if (op == &input || !pushed->at(*op).empty()) continue;
    // The conjuncts tested elsewhere decide the rows this test removes as the Filter would
    // only when none of them can fail or give a value that AND refuses.
    bool exact = true;
    std::vector<const Expr*> here;
    for (std::size_t j = 0; j < conjuncts.size(); ++j) {
      if (landing[j] == op) {
        here.push_back(conjuncts[j]);
      } else {
        exact = exact && shapes[j] == Shape::Boolean;
      }
    }
    if (exact) pushed->landings_.emplace_back(op, std::move(here));
  }
  if (pushed->landings_.empty()) return enclosing;
  // The enclosing Filters' conjuncts that land below this one: each rules out only rows that
  // its own Filter drops, so one test of them together rules out no more.
  if (enclosing != nullptr) {
    for (const auto& [op, outer] : enclosing->landings_) {
      auto same = std::find_if(pushed->landings_.begin(), pushed->landings_.end(),
                               [op](const auto& landing) { return landing.first == op; });
      if (same == pushed->landings_.end()) {
        pushed->landings_.emplace_back(op, outer);
      } else {
        same->second.insert(same->second.end(), outer.begin(), outer.end());
      }
    }
  }
  return pushed;
}

std::shared_ptr<const PushedConjuncts> PushedConjuncts::into_right_side(const Expr& test,
                                                                        const PlanOp& right) {
  const std::optional<Names> bound = bound_names(right);
  if (!bound) return nullptr;
  const std::vector<const Expr*> conjuncts = collect_conjuncts(test);
  if (conjuncts.size() > kMaxConjuncts) return nullptr;
  // Of each conjunct, the names the right side binds (none: it may not move); every other name it
  // reads is the left row's.
  std::vector<std::optional<Names>> own(conjuncts.size());
  Names fixed;
  for (std::size_t i = 0; i < conjuncts.size(); ++i) {
    const std::optional<Names> names = movable_names(*conjuncts[i]);
    if (!names) continue;
    own[i].emplace();
    for (std::string_view name : *names) (bound->contains(name) ? *own[i] : fixed).insert(name);
  }
  const Names nodes = node_variables(right);
  auto pushed = std::make_shared<PushedConjuncts>();
  // A conjunct that is a parameter or a literal is the same for every row: a parameter is taken
  // to be a Boolean or Null, which the run checks; any other literal fails the test on every row,
  // which only the test as written meets.
  for (const Expr* conjunct : conjuncts) {
    if (const auto* parameter = conjunct->as<ParameterExpr>()) {
      const TestedRight::Parameter needed{parameter->name,
                                          TestedRight::ParameterKind::BooleanOrNull};
      if (std::find(pushed->parameters_.begin(), pushed->parameters_.end(), needed) ==
          pushed->parameters_.end()) {
        pushed->parameters_.push_back(needed);
      }
    } else if (const auto* literal = conjunct->as<LiteralExpr>();
               literal != nullptr && !std::holds_alternative<LiteralValue::Null>(literal->value) &&
               !std::holds_alternative<LiteralValue::Bool>(literal->value)) {
      return nullptr;
    }
  }
  // Every conjunct that reads the right side moves when none of them can fail or give a value
  // other than a Boolean or Null: the moved conjuncts then decide each row as the test does.
  // The parts of the right side's own Filters that read the left row are not checked: only the
  // test's are taken for values.
  std::vector<TestedRight::Parameter> needs = pushed->parameters_;
  const Facts facts{nodes, nullptr, &fixed, &needs};
  bool every = true;
  for (std::size_t i = 0; i < conjuncts.size() && every; ++i) {
    // A conjunct of the left row alone is checked whole: it must give a Boolean or Null.
    if (own[i] && own[i]->empty()) continue;
    every = own[i] && is_boolean(*conjuncts[i], facts, 0);
  }
  const Facts plan_facts{nodes, nullptr, nullptr, &pushed->parameters_};
  const auto land = [&pushed](const PlanOp* op, const Expr* conjunct) {
    auto same = std::find_if(pushed->landings_.begin(), pushed->landings_.end(),
                             [op](const auto& landing) { return landing.first == op; });
    if (same == pushed->landings_.end()) {
      pushed->landings_.emplace_back(op, std::vector<const Expr*>{conjunct});
    } else {
      same->second.push_back(conjunct);
    }
  };
  for (std::size_t i = 0; i < conjuncts.size(); ++i) {
    if (!own[i] || own[i]->empty()) continue;
    if (every) {
      land(landing_of(right, *own[i], plan_facts, false, true), conjuncts[i]);
      continue;
    }
    // Otherwise only the keys of the scans the right side runs move, each onto its scan, which
    // a probe then answers by its index or table, as the key written in the pattern's property
    // map is: the other conjuncts are tested on the nodes the key finds (an error they would
    // raise on another node is not raised), as a statement's own index lookup tests them.
    if (own[i]->size() != 1) continue;
    const std::string_view variable = *own[i]->begin();
    const std::optional<std::vector<ProbeKey>> keys = probe_keys(*conjuncts[i], variable);
    if (!keys) continue;
    const PlanOp* op = landing_of(right, *own[i], plan_facts, false, true);
    const auto* scan = op->as<ScanOp>();
    if (scan == nullptr || scan->variable != variable) continue;
    const ProbeKey& key = keys->front();
    if (const auto* parameter = key.value->as<ParameterExpr>()) {
      need(
          plan_facts, parameter->name,
          key.in_list ? TestedRight::ParameterKind::ListOrNull : TestedRight::ParameterKind::Given);
    } else if (key.in_list && !key.value->is<ListExpr>()) {
      // `IN` fails on every node for a value that is not a list or Null: the test meets that.
      pushed->lists_.push_back(key.value);
    }
    land(op, conjuncts[i]);
  }
  if (pushed->landings_.empty()) return nullptr;
  pushed->keys_only_ = !every;
  // Where every moved conjunct decides as the test does and the right side's run cannot fail, a
  // left row on which a conjunct of the left row alone is False or Null (the other parts giving
  // values) keeps no right row and meets no failure on one.
  std::vector<TestedRight::Parameter> run_needs;
  const bool rules_out =
      every && cannot_fail(right, Facts{nodes, nullptr, nullptr, &run_needs}) && run_needs.empty();
  if (every) {
    for (const TestedRight::Parameter& parameter : needs) {
      if (std::find(pushed->parameters_.begin(), pushed->parameters_.end(), parameter) ==
          pushed->parameters_.end()) {
        pushed->parameters_.push_back(parameter);
      }
    }
  }
  // The parts read only from the left row, each taken above as a value (a whole conjunct as a
  // Boolean), are checked on each left row before the moved conjuncts are tested.
  for (const Expr* conjunct : conjuncts) {
    walk_expr(*conjunct, [&](const Expr& e, ExprChildren& children) {
      if (!e.is<LiteralExpr>() && !e.is<ParameterExpr>() && reads_only(e, fixed)) {
        pushed->left_parts_.emplace_back(&e, &e == conjunct);
        return true;
      }
      push_operands(e, children);
      return true;
    });
  }
  pushed->left_rules_out_ =
      rules_out && std::any_of(pushed->left_parts_.begin(), pushed->left_parts_.end(),
                               [](const auto& part) { return part.second; });
  return pushed;
}

bool may_fail(const Expr& e, const PlanOp& input) {
  const Names nodes = node_variables(input);
  std::vector<TestedRight::Parameter> needs;
  const Facts facts{nodes, nullptr, nullptr, &needs};
  if (shape_of(e, facts, 0) == Shape::Fails) return true;
  // A parameter taken to be a Boolean or a list may be of another kind.
  return std::any_of(needs.begin(), needs.end(), [](const TestedRight::Parameter& p) {
    return p.kind != TestedRight::ParameterKind::Given;
  });
}

std::vector<const PlanOp*> PushedConjuncts::landings() const {
  std::vector<const PlanOp*> ops;
  ops.reserve(landings_.size());
  for (const auto& landing : landings_) ops.push_back(landing.first);
  return ops;
}

std::span<const Expr* const> PushedConjuncts::at(const PlanOp& op) const {
  for (const auto& [landing, conjuncts] : landings_) {
    if (landing == &op) return conjuncts;
  }
  return {};
}

bool walk_tests_cannot_fail(const ExpandOp& walk, std::vector<ParameterNeed>& needs) {
  const Names bound = node_variables(*walk.input);
  for (const WalkTest& test : walk.walk_tests) {
    // The element is a node or a relationship, in place of any column of its name.
    Names nodes = bound;
    Names relationships;
    if (test.nodes) {
      nodes.insert(test.variable);
    } else {
      nodes.erase(test.variable);
      relationships.insert(test.variable);
    }
    const Facts facts{nodes, nullptr, nullptr, &needs, &relationships};
    if (!is_boolean(test.test, facts, 0)) return false;
  }
  return true;
}

}  // namespace tessaryn::cypher
