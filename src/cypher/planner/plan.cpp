// The plan tree: operator names, the iterative destructor, depth, the kinds of operators and the
// columns an Aggregate stores its keys and aggregates under.
#include "cypher/planner/plan.h"

#include <array>

#include "cypher/ast/expr_text.h"
#include "cypher/parser/expr_guard.h"
#include "cypher/runtime/row.h"

namespace tessaryn::cypher {

namespace {

constexpr std::array<std::string_view, kPlanOpCount> kPlanOpNames = {
    "SingleRow",      "Scan",
    "IdLookup",       "IndexLookup",
    "FullTextLookup", "Expand",
    "CrossProduct",   "Filter",
    "Project",        "Aggregate",
    "Sort",           "Distinct",
    "Skip",           "Limit",
    "CreateNode",     "CreateEdge",
    "CreateSequence", "MatchCreate",
    "Delete",         "SetProperty",
    "SetLabel",       "SetProperties",
    "Remove",         "Merge",
    "MatchMerge",     "MaterializePath",
    "CorrelatedJoin", "LeftOuterJoin",
    "Unwind",         "Call",
    "ShortestPath",   "Union",
    "EmptyRow",       "CreateIndex",
    "DropIndex",
};

// Calls `f` on every child still held by `op` (a moved-from box holds none).
template <class F>
void for_each_held_child(PlanOp& op, F&& f) {
  std::visit(
      [&f](auto& o) {
        if constexpr (requires { o.input; }) {
          if (!o.input.empty()) f(*o.input);
        }
        if constexpr (requires { o.left; }) {
          if (!o.left.empty()) f(*o.left);
          if (!o.right.empty()) f(*o.right);
        }
        if constexpr (requires { o.tested_right; }) {
          if (o.tested_right && !o.tested_right->plan.empty()) f(*o.tested_right->plan);
        }
        if constexpr (requires { o.branches; }) {
          for (auto& branch : o.branches) f(branch);
        }
        if constexpr (requires { o.ops; }) {
          for (auto& child : o.ops) f(child);
        }
        if constexpr (requires { o.creates; }) {
          for (auto& child : o.creates) f(child);
        }
      },
      static_cast<PlanOpVariant&>(op));
}

}  // namespace

std::string_view name_of(VarKind kind) {
  switch (kind) {
    case VarKind::Node:
      return "Node";
    case VarKind::Relationship:
      return "Relationship";
    case VarKind::Path:
      return "Path";
  }
  return "Node";
}

std::string_view plan_op_name(std::size_t index) {
  TESSARYN_CHECK(index < kPlanOpNames.size(), "plan operator index out of range");
  return kPlanOpNames[index];
}

bool CreateSequenceOp::operator==(const CreateSequenceOp&) const = default;
bool MatchCreateOp::operator==(const MatchCreateOp&) const = default;
bool UnionOp::operator==(const UnionOp&) const = default;

namespace {

// The copy or comparison under way on this thread: a nested copy or comparison of a child adds
// itself here instead of recursing, and the outermost call works through the queue.
using CopyQueue = std::vector<std::pair<const PlanOp*, PlanOp*>>;
using CompareQueue = std::vector<std::pair<const PlanOp*, const PlanOp*>>;
thread_local CopyQueue* t_copy_queue = nullptr;
thread_local CompareQueue* t_compare_queue = nullptr;

template <class Queue>
class QueueScope {
 public:
  QueueScope(Queue*& slot, Queue& queue) : slot_(slot), previous_(slot) { slot_ = &queue; }
  QueueScope(const QueueScope&) = delete;
  QueueScope& operator=(const QueueScope&) = delete;
  ~QueueScope() { slot_ = previous_; }

 private:
  Queue*& slot_;
  Queue* previous_;
};

}  // namespace

PlanOp::PlanOp(const PlanOp& other) : PlanOpVariant(SingleRowOp{}) {
  if (t_copy_queue != nullptr) {
    // A child of a copy under way: a leaf until the outermost copy fills it in.
    t_copy_queue->emplace_back(&other, this);
    return;
  }
  CopyQueue queue{{&other, this}};
  QueueScope scope(t_copy_queue, queue);
  while (!queue.empty()) {
    const auto [from, to] = queue.back();
    queue.pop_back();
    // Copies the operator's own fields; each child copy queues itself. Children live in their
    // own heap allocations or list buffers, so their addresses stay put.
    static_cast<PlanOpVariant&>(*to) = static_cast<const PlanOpVariant&>(*from);
  }
}

PlanOp::PlanOp(PlanOp&&) noexcept = default;

PlanOp& PlanOp::operator=(const PlanOp& other) {
  if (this != &other) *this = PlanOp(other);
  return *this;
}

PlanOp& PlanOp::operator=(PlanOp&&) noexcept = default;

bool PlanOp::operator==(const PlanOp& other) const {
  if (t_compare_queue != nullptr) {
    // Children of a comparison under way: compared by the outermost call.
    t_compare_queue->emplace_back(this, &other);
    return true;
  }
  CompareQueue queue{{this, &other}};
  QueueScope scope(t_compare_queue, queue);
  while (!queue.empty()) {
    const auto [a, b] = queue.back();
    queue.pop_back();
    if (!(static_cast<const PlanOpVariant&>(*a) == static_cast<const PlanOpVariant&>(*b))) {
      return false;
    }
  }
  return true;
}

// Children are moved out onto a stack before their parent dies, so each operator is destroyed
// with its children already taken: no destructor recurses more than one level.
PlanOp::~PlanOp() {
  std::vector<PlanOp> pending;
  auto take = [&pending](PlanOp& child) {
    bool holds = false;
    for_each_held_child(child, [&holds](PlanOp&) { holds = true; });
    if (holds) pending.push_back(std::move(child));
  };
  for_each_held_child(*this, take);
  while (!pending.empty()) {
    PlanOp current = std::move(pending.back());
    pending.pop_back();
    for_each_held_child(current, take);
  }
}

bool is_write_operator(const PlanOp& op) {
  return op.index() >= plan_op_index<CreateNodeOp> && op.index() <= plan_op_index<MatchMergeOp>;
}

bool is_index_operator(const PlanOp& op) { return op.is<CreateIndexOp>() || op.is<DropIndexOp>(); }

bool is_index_change_plan(const PlanOp& root) { return is_index_operator(root); }

bool is_generated_name(std::string_view name) {
  return name.starts_with("_anon_") || name.starts_with("__anon_") ||
         name.starts_with("_path_rel_") || name == "_path" || name == "_sp_src" ||
         name == "_sp_dst";
}

namespace {

constexpr std::string_view kGroupKeyColumn = ".__key";
constexpr std::string_view kAggregateColumn = ".__agg";

std::string_view display_name(AggregateFunction kind) {
  switch (kind) {
    case AggregateFunction::Count:
      return "count";
    case AggregateFunction::Sum:
      return "sum";
    case AggregateFunction::Avg:
      return "avg";
    case AggregateFunction::Min:
      return "min";
    case AggregateFunction::Max:
      return "max";
    case AggregateFunction::Collect:
      return "collect";
    case AggregateFunction::PercentileDisc:
      return "percentileDisc";
    case AggregateFunction::PercentileCont:
      return "percentileCont";
    case AggregateFunction::StDev:
      return "stDev";
    case AggregateFunction::StDevP:
      return "stDevP";
  }
  return "count";
}

// The call of `item` as expr_to_text renders a call without its text as written: the name (or
// its kind's), then "(*)" over `*`, else the first argument, with DISTINCT when `distinct`, and
// the second with `second`, in parentheses.
std::string call_text(const AggregateItem& item, bool distinct, bool second) {
  std::string text = item.name.empty() ? std::string(display_name(item.kind)) : item.name;
  if (item.arg.is<StarExpr>()) return text + "(*)";
  text += distinct ? "(DISTINCT " : "(";
  text += expr_to_text(item.arg);
  if (second && item.second_arg) {
    text += ", ";
    text += expr_to_text(*item.second_arg);
  }
  text += ')';
  return text;
}

// Whether two aggregates give the same value over a group: one function over the same arguments.
bool same_aggregate(const AggregateItem& a, const AggregateItem& b) {
  return a.kind == b.kind && a.distinct == b.distinct && a.arg == b.arg &&
         a.second_arg == b.second_arg;
}

}  // namespace

bool is_computed_key(const Expr& key) {
  return !key.is<VariableExpr>() && !key.is<PropertyExpr>() && !key.is<StarExpr>();
}

std::string group_key_column(const Expr& key, std::size_t index) {
  if (!is_computed_key(key)) return expr_to_text(key);
  std::string name(kGroupKeyColumn);
  name += std::to_string(index);
  return name;
}

bool key_reads_column(const Expr& key, std::size_t index, std::string_view name) {
  std::string_view variable;
  if (const auto* v = key.as<VariableExpr>()) {
    variable = v->name;
  } else if (const auto* p = key.as<PropertyExpr>()) {
    variable = p->variable;
  } else {
    return name == group_key_column(key, index);
  }
  return names_column_of(name, variable);
}

std::string aggregate_column_name(const AggregateItem& item) {
  if (item.alias) return *item.alias;
  if (item.original_text) return *item.original_text;
  return call_text(item, item.distinct, false);
}

std::vector<std::string> aggregate_columns(std::span<const Expr> group_keys,
                                           std::span<const AggregateItem> aggregates) {
  std::vector<std::string> columns;
  columns.reserve(aggregates.size());
  for (const AggregateItem& item : aggregates) columns.push_back(aggregate_column_name(item));
  // A lone aggregate meets nothing.
  if (group_keys.empty() && aggregates.size() < 2) return columns;
  std::vector<std::size_t> hidden;
  for (std::size_t a = 0; a < aggregates.size(); ++a) {
    const AggregateItem& item = aggregates[a];
    auto meets_key = [&](std::string_view name) {
      for (std::size_t k = 0; k < group_keys.size(); ++k) {
        if (key_reads_column(group_keys[k], k, name)) return true;
      }
      return false;
    };
    auto meets = [&](std::string_view name) {
      for (std::size_t other = 0; other < aggregates.size(); ++other) {
        if (columns[other] == name && !same_aggregate(aggregates[other], item)) return true;
      }
      return meets_key(name);
    };
    // Two aggregates of one column name share it, the later value in the earlier's place.
    if (meets_key(columns[a]) || (item.original_text && meets(*item.original_text)) ||
        meets(call_text(item, false, true))) {
      hidden.push_back(a);
    }
  }
  for (const std::size_t a : hidden) {
    columns[a] = kAggregateColumn;
    columns[a] += std::to_string(a);
  }
  return columns;
}

bool is_hidden_group_column(std::string_view name) {
  return name.starts_with(kGroupKeyColumn) || is_hidden_aggregate_column(name);
}

bool is_hidden_aggregate_column(std::string_view name) {
  return name.starts_with(kAggregateColumn);
}

std::uint64_t plan_depth(const PlanOp& root) {
  std::vector<std::pair<const PlanOp*, std::uint64_t>> stack{{&root, 1}};
  std::uint64_t depth = 0;
  while (!stack.empty()) {
    auto [op, level] = stack.back();
    stack.pop_back();
    depth = std::max(depth, level);
    op->for_each_child(
        [&stack, level](const PlanOp& child) { stack.emplace_back(&child, level + 1); });
  }
  return depth;
}

Result<void> check_plan_depth(const PlanOp& root) {
  const std::uint64_t depth = plan_depth(root);
  if (depth > kMaxPlanDepth) {
    return tl::make_unexpected(
        Error::limit_exceeded("plan depth", depth, kMaxPlanDepth).with_hint(kNestingHint));
  }
  return {};
}

}  // namespace tessaryn::cypher
