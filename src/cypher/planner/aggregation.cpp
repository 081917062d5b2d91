// Projection and aggregation planning: the aggregate functions, the expression walkers that find
// aggregates and rand(), the split of a projection into grouping keys and aggregates, alias
// inlining for operators below a projection, and the RETURN tail.
#include <algorithm>
#include <array>
#include <map>

#include "cypher/ast/expr_text.h"
#include "cypher/ast/row_names.h"
#include "cypher/planner/expr_walk.h"
#include "cypher/planner/helpers.h"
#include "cypher/planner/predicates.h"

namespace tessaryn::cypher {

namespace {

struct AggregateName {
  std::string_view name;
  AggregateFunction kind;
};
constexpr std::array<AggregateName, 10> kAggregates = {{
    {"count", AggregateFunction::Count},
    {"sum", AggregateFunction::Sum},
    {"avg", AggregateFunction::Avg},
    {"min", AggregateFunction::Min},
    {"max", AggregateFunction::Max},
    {"collect", AggregateFunction::Collect},
    {"percentiledisc", AggregateFunction::PercentileDisc},
    {"percentilecont", AggregateFunction::PercentileCont},
    {"stdev", AggregateFunction::StDev},
    {"stdevp", AggregateFunction::StDevP},
}};

// Case-insensitive (ASCII) equality with a lower-case name, without allocating.
bool equals_lowered(std::string_view name, std::string_view lower) {
  if (name.size() != lower.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

const FunctionCallExpr* as_aggregate_call(const Expr& e) {
  const auto* call = e.as<FunctionCallExpr>();
  return call != nullptr && aggregate_kind(call->name) ? call : nullptr;
}

AggregateItem aggregate_item(const FunctionCallExpr& call, std::optional<std::string> alias) {
  AggregateItem item{call.name,
                     std::move(alias),
                     call.original_text,
                     call.args.empty() ? Expr(StarExpr{}) : call.args[0],
                     std::nullopt,
                     call.distinct,
                     *aggregate_kind(call.name)};
  if (call.args.size() >= 2) item.second_arg = call.args[1];
  return item;
}

// The arguments of one aggregate call may neither aggregate nor call rand(); a percentile takes
// two.
Result<void> check_aggregate_arguments(const FunctionCallExpr& call) {
  const std::optional<AggregateFunction> kind = aggregate_kind(call.name);
  if ((kind == AggregateFunction::PercentileDisc || kind == AggregateFunction::PercentileCont) &&
      call.args.size() < 2) {
    return tl::make_unexpected(query_error(
        QueryErrorKind::ArgumentError, QueryErrorCode::NumberOutOfRange,
        ErrorPhase::SemanticAnalysis, "percentile function requires a second argument"));
  }
  for (const Expr& arg : call.args) {
    if (contains_aggregate(arg)) {
      return tl::make_unexpected(query_error(QueryErrorKind::SyntaxError, QueryErrorCode::Other,
                                             ErrorPhase::Parse,
                                             "Can not use an aggregation in an aggregation"));
    }
  }
  for (const Expr& arg : call.args) {
    if (contains_rand(arg)) {
      return tl::make_unexpected(
          query_error(QueryErrorKind::TypeError, QueryErrorCode::NonConstantExpression,
                      ErrorPhase::SemanticAnalysis, "non-deterministic function inside aggregate"));
    }
  }
  return {};
}

// ---- alias inlining

// Where a comprehension or quantifier variable hides an alias: a chain of names, innermost
// first, each entry pointing at the one it is nested in (-1: none).
struct ShadowChain {
  std::vector<std::pair<std::string_view, int>> links;

  bool hides(int scope, std::string_view name) const {
    for (int i = scope; i >= 0; i = links[static_cast<std::size_t>(i)].second) {
      if (links[static_cast<std::size_t>(i)].first == name) return true;
    }
    return false;
  }
  int push(std::string_view name, int parent) {
    links.emplace_back(name, parent);
    return static_cast<int>(links.size()) - 1;
  }
};

// The parts of `x` to rewrite next, each with its scope: the body of a comprehension or
// quantifier in a new scope that its variable hides, patterns and subqueries not at all.
void push_scoped_operands(Expr& x, int scope, ShadowChain& shadows,
                          std::vector<std::pair<Expr*, int>>& stack, ExprChildren& children) {
  if (auto* lc = x.as<ListComprehensionExpr>()) {
    stack.emplace_back(&*lc->list_expr, scope);
    const int inner = shadows.push(lc->variable, scope);
    if (lc->filter) stack.emplace_back(&**lc->filter, inner);
    if (lc->map_expr) stack.emplace_back(&**lc->map_expr, inner);
    return;
  }
  if (auto* q = x.as<QuantifierExpr>()) {
    stack.emplace_back(&*q->list_expr, scope);
    stack.emplace_back(&*q->predicate, shadows.push(q->variable, scope));
    return;
  }
  // The operands belong to the expression being rewritten.
  children.clear();
  push_operands(x, children);
  for (const Expr* child : children) stack.emplace_back(const_cast<Expr*>(child), scope);
}

// The item an alias names: the first (or the last) item with that alias.
const ReturnItem* item_for_alias(const std::vector<ReturnItem>& items, std::string_view name,
                                 bool first_wins) {
  const ReturnItem* found = nullptr;
  for (const ReturnItem& item : items) {
    if (item.alias && *item.alias == name) {
      found = &item;
      if (first_wins) break;
    }
  }
  return found;
}

}  // namespace

std::optional<AggregateFunction> aggregate_kind(std::string_view name) {
  for (const AggregateName& a : kAggregates) {
    if (equals_lowered(name, a.name)) return a.kind;
  }
  return std::nullopt;
}

bool is_aggregate_call(const Expr& e) { return as_aggregate_call(e) != nullptr; }

bool text_names_column(const Expr& e) {
  return e.is<VariableExpr>() || e.is<PropertyExpr>() || is_aggregate_call(e);
}

bool push_operands(const Expr& e, ExprChildren& out, ScopedParts scoped) {
  auto opt = [&out](const auto& o) {
    if (o) out.push_back(&**o);
  };
  if (const auto* b = e.as<BinaryOpExpr>()) {
    out.push_back(&*b->left);
    out.push_back(&*b->right);
  } else if (const auto* n = e.as<NotExpr>()) {
    out.push_back(&*n->expr);
  } else if (const auto* n = e.as<IsNullExpr>()) {
    out.push_back(&*n->expr);
  } else if (const auto* n = e.as<IsNotNullExpr>()) {
    out.push_back(&*n->expr);
  } else if (const auto* call = e.as<FunctionCallExpr>()) {
    for (const Expr& arg : call->args) out.push_back(&arg);
  } else if (const auto* list = e.as<ListExpr>()) {
    for (const Expr& item : list->items) out.push_back(&item);
  } else if (const auto* map = e.as<MapLiteralExpr>()) {
    for (const auto& entry : map->entries) out.push_back(&entry.second);
  } else if (const auto* lc = e.as<ListComprehensionExpr>()) {
    out.push_back(&*lc->list_expr);
  } else if (const auto* q = e.as<QuantifierExpr>()) {
    out.push_back(&*q->list_expr);
    if (scoped == ScopedParts::QuantifierPredicate) out.push_back(&*q->predicate);
  } else if (const auto* c = e.as<CaseExpr>()) {
    opt(c->operand);
    for (const auto& [when, then] : c->alternatives) {
      out.push_back(&when);
      out.push_back(&then);
    }
    opt(c->default_);
  } else if (const auto* i = e.as<IndexExpr>()) {
    out.push_back(&*i->expr);
    out.push_back(&*i->index);
  } else if (const auto* d = e.as<DotAccessExpr>()) {
    out.push_back(&*d->expr);
  } else if (const auto* s = e.as<SliceExpr>()) {
    out.push_back(&*s->expr);
    opt(s->start);
    opt(s->end);
  } else {
    return false;
  }
  return true;
}

bool contains_aggregate(const Expr& e) {
  bool found = false;
  walk_expr(e, [&found](const Expr& x, ExprChildren& children) {
    if (is_aggregate_call(x)) {
      found = true;
      return false;
    }
    push_operands(x, children);
    return true;
  });
  return found;
}

void collect_aggregate_calls(const Expr& e, std::vector<const Expr*>& out) {
  walk_expr(e, [&out](const Expr& x, ExprChildren& children) {
    if (is_aggregate_call(x)) {
      out.push_back(&x);
    } else {
      push_operands(x, children, ScopedParts::QuantifierPredicate);
    }
    return true;
  });
}

void collect_aggregate_exprs(const Expr& e, std::vector<AggregateItem>& out) {
  walk_expr(e, [&out](const Expr& x, ExprChildren& children) {
    if (const FunctionCallExpr* call = as_aggregate_call(x)) {
      out.push_back(aggregate_item(*call, std::nullopt));
    } else {
      push_operands(x, children);
    }
    return true;
  });
}

void collect_non_aggregated_vars(const Expr& e, std::vector<const Expr*>& out) {
  walk_expr(e, [&out](const Expr& x, ExprChildren& children) {
    if (x.is<LiteralExpr>() || x.is<ParameterExpr>() || x.is<StarExpr>() || is_aggregate_call(x)) {
      return true;
    }
    if (x.is<PropertyExpr>() || x.is<VariableExpr>()) {
      out.push_back(&x);
      return true;
    }
    // A subscript, slice, `.key` or CASE without an aggregate inside is one grouping-key
    // candidate, as written; with one inside it is taken apart like the other compound kinds.
    const bool whole_when_plain =
        x.is<CaseExpr>() || x.is<IndexExpr>() || x.is<DotAccessExpr>() || x.is<SliceExpr>();
    if (whole_when_plain && !contains_aggregate(x)) {
      out.push_back(&x);
      return true;
    }
    if (!push_operands(x, children)) out.push_back(&x);
    return true;
  });
}

bool contains_rand(const Expr& e) {
  bool found = false;
  walk_expr(e, [&found](const Expr& x, ExprChildren& children) {
    if (const auto* call = x.template as<FunctionCallExpr>()) {
      if (equals_lowered(call->name, "rand")) {
        found = true;
        return false;
      }
      for (const Expr& arg : call->args) children.push_back(&arg);
      return true;
    }
    // Lists, maps, comprehensions and quantifiers are not searched.
    if (x.is<ListExpr>() || x.is<MapLiteralExpr>() || x.is<ListComprehensionExpr>() ||
        x.is<QuantifierExpr>()) {
      return true;
    }
    push_operands(x, children);
    return true;
  });
  return found;
}

namespace {

// The name an item's column takes: its alias, else its expression's text.
std::string output_name(const ReturnItem& item) {
  return item.alias ? *item.alias : expr_to_text(item.expr);
}

}  // namespace

std::vector<ReturnItem> spell_out_star(const std::vector<ReturnItem>& items,
                                       const ScopeSet* scope) {
  const auto star = std::find_if(items.begin(), items.end(),
                                 [](const ReturnItem& item) { return item.expr.is<StarExpr>(); });
  if (scope == nullptr || star == items.end()) return items;
  ScopeSet taken_after;
  for (auto item = star + 1; item != items.end(); ++item) {
    if (!item->expr.is<StarExpr>()) taken_after.insert(output_name(*item));
  }
  // The star's names in the order the user sees them: by their written names.
  std::vector<std::string_view> names(scope->begin(), scope->end());
  std::sort(names.begin(), names.end(), WrittenOrder{});
  std::vector<ReturnItem> spelled;
  spelled.reserve(items.size() + scope->size());
  for (auto item = items.begin(); item != items.end(); ++item) {
    if (!item->expr.is<StarExpr>()) {
      if (item > star || !scope->contains(output_name(*item))) spelled.push_back(*item);
      continue;
    }
    // A second star stands for the same names.
    if (item != star) continue;
    for (const std::string_view name : names) {
      if (!taken_after.contains(name))
        spelled.push_back(ReturnItem{Expr(VariableExpr{std::string(name)}), {}});
    }
  }
  return spelled;
}

bool star_shares_a_name(const std::vector<ReturnItem>& items, const ScopeSet* scope) {
  if (scope == nullptr || std::none_of(items.begin(), items.end(), [](const ReturnItem& item) {
        return item.expr.is<StarExpr>();
      })) {
    return false;
  }
  return std::any_of(items.begin(), items.end(), [scope](const ReturnItem& item) {
    return !item.expr.is<StarExpr>() && scope->contains(output_name(item));
  });
}

Result<AggregationSplit> split_aggregation(const std::vector<ReturnItem>& items) {
  AggregationSplit split;
  std::vector<const ReturnItem*> mixed;
  std::vector<const Expr*> calls;
  for (const ReturnItem& item : items) {
    if (const FunctionCallExpr* call = as_aggregate_call(item.expr)) {
      TRY(check_aggregate_arguments(*call));
      split.aggregates.push_back(aggregate_item(*call, item.alias));
      continue;
    }
    calls.clear();
    collect_aggregate_calls(item.expr, calls);
    for (const Expr* c : calls) TRY(check_aggregate_arguments(*c->as<FunctionCallExpr>()));
    const std::size_t before = split.aggregates.size();
    collect_aggregate_exprs(item.expr, split.aggregates);
    if (split.aggregates.size() == before && !contains_aggregate(item.expr)) {
      split.group_keys.push_back(item.expr);
    } else {
      mixed.push_back(&item);
    }
  }
  std::vector<const Expr*> parts;
  for (const ReturnItem* item : mixed) {
    parts.clear();
    collect_non_aggregated_vars(item->expr, parts);
    for (const Expr* part : parts) {
      bool is_key = false;
      for (const Expr& key : split.group_keys) {
        if (expr_eq(*part, key)) {
          is_key = true;
          break;
        }
      }
      if (!is_key) {
        return tl::make_unexpected(query_error(
            QueryErrorKind::SyntaxError, QueryErrorCode::AmbiguousAggregationExpression,
            ErrorPhase::Parse, "expression mixes aggregate and non-aggregate sub-expressions"));
      }
    }
  }
  return split;
}

void build_alias_map(const std::vector<ReturnItem>& items, std::map<std::string, Expr>& out) {
  for (const ReturnItem& item : items) {
    if (item.alias) out.insert_or_assign(*item.alias, item.expr);
  }
}

namespace {

// Whether a variable that `key` reads means something else at `scope`.
bool key_hidden(const Expr& key, const ShadowChain& shadows, int scope) {
  for (int i = scope; i >= 0; i = shadows.links[static_cast<std::size_t>(i)].second) {
    if (expr_uses_variable(key, shadows.links[static_cast<std::size_t>(i)].first)) return true;
  }
  return false;
}

}  // namespace

Expr inline_projection_aliases(const Expr& e, const std::vector<ReturnItem>& items, bool first_wins,
                               const std::vector<ReturnItem>* written) {
  Expr out = e;
  if (items.empty()) return out;
  // Rewritten in place, without recursion: expression trees reach 4,096 levels.
  ShadowChain shadows;
  std::vector<std::pair<Expr*, int>> stack{{&out, -1}};
  ExprChildren children;
  // An aggregate call's column bears its alias: the name stays. An aggregate held in a hidden
  // column is read there; a property or label of its alias stays as written, as for a call.
  auto aliased = [&](std::string_view name, int scope, bool whole) -> const ReturnItem* {
    if (shadows.hides(scope, name)) return nullptr;
    const ReturnItem* item = item_for_alias(items, name, first_wins);
    if (item == nullptr || is_aggregate_call(item->expr)) return nullptr;
    const auto* hidden = item->expr.as<VariableExpr>();
    return whole || hidden == nullptr || !is_hidden_aggregate_column(hidden->name) ? item : nullptr;
  };
  // A part written as the expression of an item of `written` computes that item's value.
  auto writes_item = [&](const Expr& x, int scope) {
    if (written == nullptr || x.is<VariableExpr>()) return false;
    return std::any_of(written->begin(), written->end(), [&](const ReturnItem& item) {
      return !contains_aggregate(item.expr) && expr_eq(item.expr, x) &&
             !key_hidden(item.expr, shadows, scope);
    });
  };
  while (!stack.empty()) {
    auto [x, scope] = stack.back();
    stack.pop_back();
    if (writes_item(*x, scope)) continue;
    if (const auto* v = x->as<VariableExpr>()) {
      if (const ReturnItem* item = aliased(v->name, scope, true)) *x = item->expr;
      continue;
    }
    if (is_aggregate_call(*x)) {
      // The Aggregate stores an aliased call under its alias only.
      for (const ReturnItem& item : items) {
        if (item.alias && expr_eq(item.expr, *x)) {
          *x = Expr(VariableExpr{*item.alias}, x->span);
          break;
        }
      }
      continue;
    }
    if (const auto* p = x->as<PropertyExpr>()) {
      const ReturnItem* item = aliased(p->variable, scope, false);
      if (item == nullptr) continue;
      std::string key = p->key;
      if (const auto* target = item->expr.as<VariableExpr>()) {
        *x = Expr(PropertyExpr{target->name, std::move(key)}, x->span);
      } else {
        // Read as the alias's property is read after the projection.
        *x = Expr(DotAccessExpr{item->expr, std::move(key), true}, x->span);
      }
      continue;
    }
    if (const auto* h = x->as<HasLabelExpr>()) {
      const ReturnItem* item = aliased(h->variable, scope, false);
      const auto* target = item != nullptr ? item->expr.as<VariableExpr>() : nullptr;
      if (target != nullptr) x->as<HasLabelExpr>()->variable = target->name;
      continue;
    }
    push_scoped_operands(*x, scope, shadows, stack, children);
  }
  return out;
}

namespace {

// What readers above an Aggregate read in place of its computed keys and of its aggregates held
// in hidden columns (see `aggregate_columns`).
class GroupReads {
 public:
  explicit GroupReads(const AggregateOp& op)
      : op_(op), columns_(aggregate_columns(op.group_keys, op.aggregates)) {}

  // Sort keys are read after `items` inlined them, which turns an alias of an aggregate held in
  // a hidden column into a read of that column (where the alias of a call stays); a computed key
  // that reads a variable of that name is met there as that inlining leaves it.
  void inline_keys(const std::vector<ReturnItem>& items) {
    std::vector<ReturnItem> hidden;
    for (const ReturnItem& item : items) {
      const auto* v = item.expr.as<VariableExpr>();
      if (v != nullptr && is_hidden_aggregate_column(v->name)) hidden.push_back(item);
    }
    if (hidden.empty()) return;
    for (const Expr& key : op_.group_keys) {
      if (is_computed_key(key)) inlined_keys_.emplace(&key, inline_projection_aliases(key, hidden));
    }
  }

  // Every part of `e` equal to a computed grouping key becomes a read of the key's column, also
  // inside comprehension and quantifier bodies, except where their variable hides one the key
  // reads. An aggregate call reads its aggregate's hidden column when it has one; its arguments
  // read the Aggregate's input rows and stay. True when a part was rewritten.
  bool read(Expr& e, bool every_call = false) const {
    bool rewritten = false;
    ShadowChain shadows;
    std::vector<std::pair<Expr*, int>> stack{{&e, -1}};
    ExprChildren children;
    const std::span<const Expr> group_keys = op_.group_keys;
    while (!stack.empty()) {
      auto [x, scope] = stack.back();
      stack.pop_back();
      if (const FunctionCallExpr* call = as_aggregate_call(*x)) {
        // The evaluator looks a call up by its text over every argument; an aggregate keeps two,
        // so `aggregate_columns` cannot see what a call with more would meet: it reads its
        // aggregate's column by name.
        rewritten |= read_column(*x, aggregate_item(*call, std::nullopt), /*any_alias=*/true,
                                 /*any_column=*/every_call || call->args.size() > 2);
        continue;
      }
      const auto key = std::find_if(group_keys.begin(), group_keys.end(), [&](const Expr& k) {
        if (!is_computed_key(k) || key_hidden(k, shadows, scope)) return false;
        const auto inlined = inlined_keys_.find(&k);
        return expr_eq(k, *x) || (inlined != inlined_keys_.end() && expr_eq(inlined->second, *x));
      });
      if (key != group_keys.end()) {
        const auto index = static_cast<std::size_t>(key - group_keys.begin());
        *x = Expr(VariableExpr{group_key_column(*key, index)}, x->span);
        rewritten = true;
      } else {
        push_scoped_operands(*x, scope, shadows, stack, children);
      }
    }
    return rewritten;
  }

  // Whether `name` is a column the Aggregate makes.
  bool makes_column(std::string_view name) const {
    for (std::size_t k = 0; k < op_.group_keys.size(); ++k) {
      if (group_key_column(op_.group_keys[k], k) == name) return true;
    }
    return std::find(columns_.begin(), columns_.end(), name) != columns_.end();
  }

  // `item`, an item of the projection: the call it is reads its own aggregate's hidden column
  // when it has one, other items as `read`. True when rewritten.
  bool read_item(ReturnItem& item) const {
    if (const FunctionCallExpr* call = as_aggregate_call(item.expr)) {
      return read_column(item.expr, aggregate_item(*call, item.alias), /*any_alias=*/false,
                         /*any_column=*/false);
    }
    return read(item.expr);
  }

 private:
  // Makes `x`, a call of `probe`'s aggregate, read the hidden column of the first aggregate made
  // from such a call (with `probe`'s alias, or `any_alias`), if that one has a hidden column, or
  // with `any_column` whatever its column. Aggregates made from one call give one value and are
  // held alike unless their aliases differ.
  bool read_column(Expr& x, AggregateItem probe, bool any_alias, bool any_column) const {
    for (std::size_t a = 0; a < op_.aggregates.size(); ++a) {
      if (any_alias) probe.alias = op_.aggregates[a].alias;
      if (!(probe == op_.aggregates[a])) continue;
      if (!any_column && !is_hidden_group_column(columns_[a])) return false;
      x = Expr(VariableExpr{columns_[a]}, x.span);
      return true;
    }
    return false;
  }

  const AggregateOp& op_;
  std::vector<std::string> columns_;
  std::map<const Expr*, Expr> inlined_keys_;  // see inline_keys
};

// The Aggregate under a projection: `input` itself or the input of a Sort there.
const AggregateOp* aggregate_below(const PlanOp& input) {
  if (const auto* sort = input.as<SortOp>()) return sort->input->as<AggregateOp>();
  return input.as<AggregateOp>();
}

}  // namespace

std::vector<ReturnItem> items_read_over(const std::vector<ReturnItem>& items, const PlanOp& input) {
  std::vector<ReturnItem> read = items;
  const AggregateOp* aggregate = aggregate_below(input);
  if (aggregate == nullptr) return read;
  const GroupReads reads(*aggregate);
  for (ReturnItem& item : read) {
    // The text names the column of an unaliased item; it is taken before the rewrite.
    std::optional<std::string> column;
    if (!item.alias) column = expr_to_text(item.expr);
    if (reads.read_item(item) && column) item.alias = std::move(column);
  }
  return read;
}

std::vector<SortItem> sort_items_below_projection(const std::vector<SortItem>& order_by,
                                                  const std::vector<ReturnItem>& items,
                                                  const PlanOp& input) {
  const auto* aggregate = input.as<AggregateOp>();
  std::optional<GroupReads> reads;
  // Over an Aggregate, an alias of a computed grouping key names the key's column, so that no
  // comprehension variable can capture the variables of its expression, and an alias of an
  // aggregate held in a hidden column names that column.
  std::vector<ReturnItem> read_items;
  if (aggregate != nullptr) {
    reads.emplace(*aggregate);
    read_items = items;
    for (ReturnItem& item : read_items) reads->read_item(item);
    reads->inline_keys(read_items);
  }
  std::vector<SortItem> sort_items;
  sort_items.reserve(order_by.size());
  for (const SortItem& item : order_by) {
    Expr key = inline_projection_aliases(item.expr, aggregate != nullptr ? read_items : items,
                                         /*first_wins=*/true, &items);
    if (reads) reads->read(key);
    sort_items.push_back(SortItem{std::move(key), item.descending});
  }
  return sort_items;
}

namespace {

// Whether `e` holds a pattern comprehension, pattern predicate or EXISTS.
bool holds_pattern_expr(const Expr& e) {
  return !walk_expr(e, [](const Expr& x, ExprChildren& children) {
    if (x.is<PatternPredicateExpr>() || x.is<PatternComprehensionExpr>() || x.is<ExistsExpr>() ||
        x.is<ExistsSubqueryExpr>()) {
      return false;
    }
    collect_child_exprs(x, children);
    return true;
  });
}

// `e` as it reads over the rows a projection of `items` made: every part written as an aliased
// item's expression (no variable) reads the item's column, unless a comprehension or quantifier
// variable hides a name the expression reads.
Expr read_over_projection(const Expr& e, const std::vector<ReturnItem>& items) {
  Expr out = e;
  ShadowChain shadows;
  std::vector<std::pair<Expr*, int>> stack{{&out, -1}};
  ExprChildren children;
  while (!stack.empty()) {
    auto [x, scope] = stack.back();
    stack.pop_back();
    if (!x->is<VariableExpr>()) {
      const auto item = std::find_if(items.begin(), items.end(), [&](const ReturnItem& i) {
        return i.alias && expr_eq(i.expr, *x) && !key_hidden(i.expr, shadows, scope);
      });
      if (item != items.end()) {
        *x = Expr(VariableExpr{*item->alias}, x->span);
        continue;
      }
    }
    push_scoped_operands(*x, scope, shadows, stack, children);
  }
  return out;
}

// Whether every aggregate call of `e` is an aliased item, whose column holds its value.
bool aggregates_projected(const Expr& e, const std::vector<ReturnItem>& items) {
  std::vector<const Expr*> calls;
  collect_aggregate_calls(e, calls);
  return std::all_of(calls.begin(), calls.end(), [&](const Expr* call) {
    return std::any_of(items.begin(), items.end(), [&](const ReturnItem& item) {
      return item.alias && expr_eq(item.expr, *call);
    });
  });
}

}  // namespace

std::optional<SortOverProjection> sort_over_projection(const std::vector<SortItem>& order_by,
                                                       const std::vector<ReturnItem>& items,
                                                       bool aggregates, bool distinct,
                                                       const ScopeSet* scope, const PlanOp& input) {
  const bool needed = std::any_of(order_by.begin(), order_by.end(), [&](const SortItem& sort) {
    return alias_in_pattern_expr(sort.expr, items) || (distinct && holds_pattern_expr(sort.expr));
  });
  if (!needed) return std::nullopt;
  // After aggregation or DISTINCT a sort key reads only what the items hand on; of the names
  // before, a variable an item hands on (a grouping key) is still at hand under its own name.
  ScopeSet available;
  if (aggregates || distinct) {
    for (const ReturnItem& item : items) {
      if (const auto* v = item.expr.as<VariableExpr>()) available.insert(v->name);
    }
  } else if (scope != nullptr) {
    available = *scope;
  } else {
    return std::nullopt;
  }
  // A key's aggregate that no item computes reads the Aggregate's column of it, which the
  // projection carries; so does what that read makes of the key's other parts.
  const AggregateOp* aggregate = aggregate_below(input);
  std::optional<GroupReads> reads;
  if (aggregate != nullptr) reads.emplace(*aggregate);
  SortOverProjection sort;
  sort.keys.reserve(order_by.size());
  for (const SortItem& item : order_by) {
    Expr key = read_over_projection(item.expr, items);
    if (aggregates && !aggregates_projected(item.expr, items)) {
      if (!reads) return std::nullopt;
      reads->read(key, /*every_call=*/true);
      for (const std::string& name : row_reads(key).names) {
        if (reads->makes_column(name) &&
            std::find(sort.carried.begin(), sort.carried.end(), name) == sort.carried.end()) {
          sort.carried.push_back(name);
        }
      }
    }
    sort.keys.push_back(SortItem{std::move(key), item.descending});
  }
  std::vector<const Expr*> keys;
  for (const SortItem& key : sort.keys) keys.push_back(&key.expr);
  for (std::string& name : names_carried_beside(keys, items, available)) {
    if (std::find(sort.carried.begin(), sort.carried.end(), name) == sort.carried.end()) {
      sort.carried.push_back(std::move(name));
    }
  }
  return sort;
}

Result<void> aggregate_sort_calls(const std::vector<SortItem>& order_by,
                                  std::vector<AggregateItem>& aggregates) {
  std::vector<const Expr*> calls;
  for (const SortItem& sort : order_by) collect_aggregate_calls(sort.expr, calls);
  for (const Expr* call : calls) {
    const auto& function = *call->as<FunctionCallExpr>();
    TRY(check_aggregate_arguments(function));
    AggregateItem item = aggregate_item(function, std::nullopt);
    const bool made = std::any_of(aggregates.begin(), aggregates.end(), [&](const auto& other) {
      return other.kind == item.kind && other.distinct == item.distinct &&
             expr_eq(other.arg, item.arg) && other.second_arg == item.second_arg;
    });
    if (!made) aggregates.push_back(std::move(item));
  }
  return {};
}

Expr substitute_aliases(const Expr& e, const std::vector<ReturnItem>& items) {
  return inline_projection_aliases(e, items, /*first_wins=*/false);
}

Result<PlanOp> plan_return_projection(sqlite::Connection& conn, PlanOp input,
                                      const ReturnClause& clause,
                                      const std::vector<SortItem>& order_by,
                                      const std::optional<Expr>& skip,
                                      const std::optional<Expr>& limit, const ScopeSet* scope,
                                      const BoundKinds* bound) {
  // A row holds one column per name, so two items of one name would lose one.
  TRY(check_unique_columns(clause.items));
  if (scope != nullptr) TRY(check_return_items(clause.items, *scope));
  if (bound != nullptr) {
    std::vector<const Expr*> exprs;
    ScopeSet aliases;
    for (const ReturnItem& item : clause.items) {
      exprs.push_back(&item.expr);
      if (item.alias) aliases.insert(*item.alias);
    }
    for (const SortItem& sort : order_by) exprs.push_back(&sort.expr);
    TRY(check_pattern_expr_bindings(exprs, *bound, aliases));
  }
  for (const ReturnItem& item : clause.items) {
    TRY(check_no_aggregate_in_list_comprehension(item.expr));
  }
  PlanOp plan = std::move(input);
  const bool aggregates =
      std::any_of(clause.items.begin(), clause.items.end(),
                  [](const ReturnItem& item) { return contains_aggregate(item.expr); });
  // Rows grouped by `*` group by the names it stands for; a sort above the projection knows
  // them as items, so that its keys carry none of them beside.
  const std::vector<ReturnItem> spelled = spell_out_star(clause.items, scope);
  const std::vector<ReturnItem>& items = aggregates ? spelled : clause.items;
  if (aggregates) {
    TRY_ASSIGN(AggregationSplit split, split_aggregation(items));
    if (!order_by.empty()) TRY(check_order_by_return(items, order_by, scope));
    TRY(aggregate_sort_calls(order_by, split.aggregates));
    plan = AggregateOp{std::move(split.group_keys), std::move(split.aggregates), std::move(plan)};
  } else if (!order_by.empty()) {
    TRY(check_order_by_aggregates(order_by));
  }
  const bool star = std::any_of(clause.items.begin(), clause.items.end(),
                                [](const ReturnItem& item) { return item.expr.is<StarExpr>(); });
  std::optional<SortOverProjection> sort_above;
  if (!order_by.empty()) {
    TRY(check_order_by_distinct(items, order_by, clause.distinct, "RETURN", scope));
    if (scope != nullptr) TRY(check_return_order_by(*scope, items, order_by, aggregates));
    // A star stands for the names in scope only where they are known.
    const bool star_unknown = scope == nullptr && star;
    if (!star_unknown)
      sort_above =
          sort_over_projection(order_by, spelled, aggregates, clause.distinct, scope, plan);
    if (!sort_above) {
      std::vector<SortItem> sort_items = sort_items_below_projection(order_by, items, plan);
      plan = SortOp{std::move(sort_items), std::move(plan)};
    }
  }
  if (sort_above && star && !aggregates) {
    // Sorted over the RETURN's own rows: the star gives its columns as it does unsorted, and
    // a key reads only names in scope, which the star shows (a Null entity it leaves out
    // reads as Null all the same).
    plan = ProjectOp{clause.items, true, std::move(plan)};
    plan = SortOp{std::move(sort_above->keys), std::move(plan)};
  } else if (sort_above) {
    // Projected as a WITH projects, with the names the keys read besides; sorted; then each
    // column read back under its name, as the RETURN gives it.
    std::vector<ReturnItem> projected = items_read_over(spelled, plan);
    std::vector<ReturnItem> reread;
    reread.reserve(spelled.size());
    for (const ReturnItem& item : spelled) {
      const auto* v = item.expr.as<VariableExpr>();
      std::string column = item.alias     ? *item.alias
                           : v != nullptr ? v->name
                                          : expr_to_text(item.expr);
      reread.push_back(ReturnItem{Expr(VariableExpr{std::move(column)}), std::nullopt});
    }
    for (const std::string& name : sort_above->carried) {
      projected.push_back(ReturnItem{Expr(VariableExpr{name}), std::nullopt});
    }
    plan = ProjectOp{std::move(projected), false, std::move(plan)};
    plan = SortOp{std::move(sort_above->keys), std::move(plan)};
    plan = ProjectOp{std::move(reread), true, std::move(plan)};
  } else {
    plan = ProjectOp{items_read_over(items, plan), true, std::move(plan)};
  }
  if (clause.distinct) plan = DistinctOp{std::move(plan)};
  return plan_skip_limit(conn, std::move(plan), skip, limit);
}

}  // namespace tessaryn::cypher
