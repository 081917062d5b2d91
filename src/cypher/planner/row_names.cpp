// The names each operator's rows hold, made bottom up from its children's and its own.
#include "cypher/planner/row_names.h"

#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "cypher/planner/plan_walk.h"

namespace tessaryn::cypher {

namespace {

// Whether `op`'s rows hold the names of its children's rows: all but a projection without `*`
// and an aggregation, whose rows hold their items alone.
bool keeps_input(const PlanOp& op) {
  // Group keys and aggregates make the new row, so a variable of the input that is not itself a
  // group key ends here.
  if (op.is<AggregateOp>()) return false;
  if (const auto* project = op.as<ProjectOp>()) {
    for (const ReturnItem& item : project->items) {
      // One star anywhere among the items is enough: WITH *, a.k AS x over rows of {a, b} gives
      // {a, b, x}, the x coming from add_own_names.
      if (item.expr.is<StarExpr>()) return true;
    }
    return false;
  }
  return true;
}

// The names a write drops from the rows it hands on.
const std::vector<std::string>* dropped(const PlanOp& op) {
  // An operator type without an `unread` member gives null, while a write that drops nothing gives
  // a pointer to an empty list; names_of relies on the difference, since settle must run for that
  // write too.
  return std::visit(
      [](const auto& o) -> const std::vector<std::string>* {
        if constexpr (requires { o.unread; }) {
          return &o.unread;
        } else {
          return nullptr;
        }
      },
      static_cast<const PlanOpVariant&>(op));
}

// The names of `op`, taken from those of its children. `settle` is called on a write with the
// names its rows hold before it drops any.
ScopeSet names_of(const PlanOp& op, const std::vector<ScopeSet*>& children,
                  const SettleWrite* settle) {
  ScopeSet names;
  if (keeps_input(op)) {
    for (ScopeSet* child : children) {
      // The first set that holds names is moved instead of copied, so the children's sets are used
      // up here and make_names must not read them afterwards.
      if (names.empty()) {
        names = std::move(*child);
      } else {
        names.merge(*child);
      }
    }
  }
  // Own names go in before the drop, so that a write can also drop a name it has just bound. With
  // {a} from below, an own r and `unread` {a}, the rows hold {r}.
  add_own_names(op, names);
  if (const std::vector<std::string>* unread = dropped(op)) {
    // The pointer leads to the operator's own list, so what settle changes in it is seen by the
    // loop below.
    if (settle != nullptr) (*settle)(op, names);
    for (const std::string& name : *unread) names.erase(name);
  }
  return names;
}

// Makes the names of `root`'s operators bottom up, each child's let go once its parent's are
// made; those of the operators `keep` accepts are copied into `kept`. Returns the root's.
ScopeSet make_names(const PlanOp& root, const FunctionRef<bool(const PlanOp&)>* keep,
                    std::unordered_map<const PlanOp*, ScopeSet>* kept, const SettleWrite* settle) {
  // Sets wait here by operator address until the parent takes them, so the plan's operators must
  // stay where they are during the walk.
  std::unordered_map<const PlanOp*, ScopeSet> made;
  std::vector<ScopeSet*> children;
  walk_plan_bottom_up(root, [&](const PlanOp& op) {
    children.clear();
    // The bottom-up order guarantees that a child's set exists by now; `at` would throw otherwise.
    op.for_each_child([&](const PlanOp& child) { children.push_back(&made.at(&child)); });
    ScopeSet names = names_of(op, children, settle);
    op.for_each_child([&made](const PlanOp& child) { made.erase(&child); });
    // The copy must come before the move below, because the parent later empties the set left in
    // `made`.
    if (keep != nullptr && (*keep)(op)) kept->insert_or_assign(&op, names);
    made.insert_or_assign(&op, std::move(names));
  });
  // The root has no parent in this walk to erase its entry, so it is still there.
  return std::move(made.at(&root));
}

}  // namespace

void add_own_names(const PlanOp& op, ScopeSet& names) {
  // An element without a variable binds no name and is skipped.
  const auto add = [&names](const std::optional<std::string>& name) {
    if (name) names.insert(*name);
  };
  const auto add_pattern = [&add](const Pattern& pattern) {
    add(pattern.path_variable);
    for (const PatternElement& element : pattern.elements) {
      std::visit([&add](const auto& e) { add(e.variable); },
                 static_cast<const PatternElement::variant&>(element));
    }
  };
  const auto add_step = [&add](const PlanOp& step) {
    if (const auto* node = step.as<CreateNodeOp>()) add(node->variable);
    if (const auto* edge = step.as<CreateEdgeOp>()) add(edge->variable);
  };
  std::visit(
      [&](const auto& o) {
        using O = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<O, ScanOp> || std::is_same_v<O, IdLookupOp> ||
                      std::is_same_v<O, IndexLookupOp> || std::is_same_v<O, FullTextLookupOp>) {
          names.insert(o.variable);
        } else if constexpr (std::is_same_v<O, ExpandOp>) {
          names.insert(o.src);
          names.insert(o.dst);
          add(o.rel_variable);
        } else if constexpr (std::is_same_v<O, ProjectOp>) {
          for (const ReturnItem& item : o.items) {
            // An alias hides the expression's own name, and an unaliased item that is not a plain
            // variable adds nothing: a, b.k, c AS d give {a, d}.
            if (item.alias) {
              names.insert(*item.alias);
            } else if (const auto* v = item.expr.as<VariableExpr>()) {
              names.insert(v->name);
            }
          }
        } else if constexpr (std::is_same_v<O, AggregateOp>) {
          for (const Expr& key : o.group_keys) {
            // Group keys a and b.k with an aggregate aliased n give {a, n}.
            if (const auto* v = key.as<VariableExpr>()) names.insert(v->name);
          }
          for (const AggregateItem& item : o.aggregates) add(item.alias);
        } else if constexpr (std::is_same_v<O, UnwindOp>) {
          names.insert(o.alias);
        } else if constexpr (std::is_same_v<O, CallOp>) {
          for (const YieldItem& item : o.yield_items) names.insert(item.alias.value_or(item.name));
        } else if constexpr (std::is_same_v<O, MaterializePathOp>) {
          names.insert(o.path_variable);
        } else if constexpr (std::is_same_v<O, ShortestPathOp>) {
          names.insert(o.src);
          names.insert(o.dst);
          names.insert(o.path_variable);
        } else if constexpr (std::is_same_v<O, LeftOuterJoinOp>) {
          names.insert(o.optional_variables.begin(), o.optional_variables.end());
        } else if constexpr (std::is_same_v<O, CreateNodeOp> || std::is_same_v<O, CreateEdgeOp>) {
          // The helper tests the operator's kind itself, so it takes `op`, not the unwrapped `o`.
          add_step(op);
        } else if constexpr (std::is_same_v<O, MatchCreateOp>) {
          for (const PlanOp& step : o.creates) add_step(step);
        } else if constexpr (std::is_same_v<O, MergeOp> || std::is_same_v<O, MatchMergeOp>) {
          add_pattern(o.pattern);
        }
      },
      static_cast<const PlanOpVariant&>(op));
}

ScopeSet row_names(const PlanOp& op) { return make_names(op, nullptr, nullptr, nullptr); }

ScopeSet row_names(const PlanOp& root, const SettleWrite& settle) {
  return make_names(root, nullptr, nullptr, &settle);
}

void add_row_names(const PlanOp& op, ScopeSet& names) {
  // Merging takes elements out of its source, which therefore has to be a named, modifiable set.
  ScopeSet made = row_names(op);
  names.merge(made);
}

void check_keeps_row_names(const ScopeSet& held, const PlanOp& replacement,
                           std::string_view rewrite, std::span<const std::string> dropped) {
  ScopeSet kept = held;
  for (const std::string& name : dropped) kept.erase(name);
  // The sets must be equal, so an extra name fails like a missing one: with {a, b, p} held and p
  // dropped, a replacement that still binds p throws.
  if (row_names(replacement) == kept) return;
  throw_internal_error(std::string(rewrite) + " changed the names a plan's rows hold");
}

RowNames::RowNames(const PlanOp& root, FunctionRef<bool(const PlanOp&)> keep) {
  make_names(root, &keep, &names_, nullptr);
}

// Throws std::out_of_range for an operator that `keep` did not accept, or for a copy of one, as
// the lookup goes by address.
const ScopeSet& RowNames::of(const PlanOp& op) const { return names_.at(&op); }

}  // namespace tessaryn::cypher
