// The slot layout of each plan operator, computed from the plan and its property accesses alone.
// Column names are those the row executor gives the same data, so rows of operators that the row
// executor runs inside the slot pipeline convert into these layouts by name.
#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cypher/ast/expr_text.h"
#include "cypher/executor/aggregate.h"
#include "cypher/record_v2.h"
#include "cypher/runtime/row.h"

namespace tessaryn::cypher {

namespace {

// The operators whose layouts an operator's layout is built from, in the order
// `slot_layout_over` takes them.
std::vector<const PlanOp*> layout_inputs(const PlanOp& op) {
  std::vector<const PlanOp*> inputs;
  if (const auto* project = op.as<ProjectOp>()) {
    if (!project->is_return) inputs.push_back(&*project->input);
  } else if (op.is<AggregateOp>()) {
    // A new layout of its own names.
  } else if (const auto* match_create = op.as<MatchCreateOp>()) {
    inputs.push_back(&*match_create->input);
    for (const PlanOp& step : match_create->creates) inputs.push_back(&step);
  } else if (const auto* u = op.as<UnionOp>()) {
    if (!u->branches.empty()) inputs.push_back(&u->branches.front());
  } else {
    op.for_each_child([&inputs](const PlanOp& child) { inputs.push_back(&child); });
  }
  return inputs;
}

void add_inline_keys(SlotLayout& layout, std::string_view variable,
                     const PropertyExprMap& properties) {
  ColumnName column(variable);
  for (const auto& [key, value] : properties.entries) layout.get_or_insert(column.with(".", key));
}

// WITH: each item's name, and for `*` every name of the input, as the projection copies every
// column of the row; a bare variable x also carries every "x." column of the input under the
// item's name. When a pattern bound x as a node or a relationship, the item's name also gets
// a column for each property the plan reads or writes under that name: accesses are recorded by
// name only, so a renamed entity's are not among x's, and without columns of its own a
// relationship would lose the properties that the row executor's rows carry for it on their way
// into a record. Any other value (an UNWIND alias has the columns of both kinds, since its value
// decides) gets no property columns: a Null there would hide the value's own entries and its
// type errors.
SlotLayout project_layout(const ProjectOp& op, const SlotLayout* input,
                          const PropertyAccessMap& accesses) {
  SlotLayout layout;
  for (const ReturnItem& item : op.items) {
    if (item.expr.is<StarExpr>() && !op.is_return) {
      layout.add_names(input->names());
      continue;
    }
    const auto* variable = item.expr.as<VariableExpr>();
    std::string name = item.alias ? *item.alias
                       : variable ? variable->name
                                  : expr_to_text(item.expr);
    layout.get_or_insert(name);
    if (op.is_return || variable == nullptr) continue;
    const std::string prefix = variable->name + ".";
    ColumnName renamed(name);
    ColumnName source(variable->name);
    const bool node = input->slot_of(source.with(".__id")).has_value();
    const bool relationship = input->slot_of(source.with(".__src")).has_value();
    for (const std::string& column : input->names()) {
      if (column.starts_with(prefix)) {
        layout.get_or_insert(renamed.with(".", std::string_view(column).substr(prefix.size())));
      }
    }
    if (node != relationship) layout.add_property_slots(name, accesses);
  }
  return layout;
}

struct LayoutOf {
  std::span<const SlotLayout> inputs;
  const PropertyAccessMap& accesses;

  // The first input's layout, extended.
  SlotLayout input() const { return inputs.front(); }

  SlotLayout node_source(std::string_view variable) const {
    SlotLayout layout;
    layout.add_node_variable(variable);
    layout.add_property_slots(variable, accesses);
    return layout;
  }
  SlotLayout joined() const {
    SlotLayout layout = inputs[0];
    layout.add_names(inputs[1].names());
    return layout;
  }

  SlotLayout operator()(const SingleRowOp&) const { return {}; }
  SlotLayout operator()(const EmptyRowOp&) const { return {}; }
  SlotLayout operator()(const CreateIndexOp&) const { return {}; }
  SlotLayout operator()(const DropIndexOp&) const { return {}; }
  SlotLayout operator()(const ScanOp& op) const { return node_source(op.variable); }
  SlotLayout operator()(const IdLookupOp& op) const { return node_source(op.variable); }
  SlotLayout operator()(const IndexLookupOp& op) const { return node_source(op.variable); }
  SlotLayout operator()(const FullTextLookupOp& op) const { return node_source(op.variable); }
  SlotLayout operator()(const ExpandOp& op) const {
    SlotLayout layout = input();
    layout.add_node_variable(op.dst);
    layout.add_property_slots(op.dst, accesses);
    if (op.rel_variable) {
      if (op.var_length) {
        layout.get_or_insert(*op.rel_variable);
      } else {
        layout.add_edge_variable(*op.rel_variable);
        layout.add_property_slots(*op.rel_variable, accesses);
      }
    }
    return layout;
  }
  SlotLayout operator()(const CrossProductOp&) const { return joined(); }
  SlotLayout operator()(const CorrelatedJoinOp&) const { return joined(); }
  SlotLayout operator()(const LeftOuterJoinOp&) const { return joined(); }
  template <class Op>
    requires std::is_same_v<Op, FilterOp> || std::is_same_v<Op, SortOp> ||
             std::is_same_v<Op, DistinctOp> || std::is_same_v<Op, SkipOp> ||
             std::is_same_v<Op, LimitOp> || std::is_same_v<Op, SetPropertyOp> ||
             std::is_same_v<Op, SetLabelOp> || std::is_same_v<Op, SetPropertiesOp> ||
             std::is_same_v<Op, RemoveOp>
  SlotLayout operator()(const Op&) const {
    return input();
  }
  SlotLayout operator()(const ProjectOp& op) const {
    return project_layout(op, inputs.empty() ? nullptr : &inputs.front(), accesses);
  }
  SlotLayout operator()(const AggregateOp& op) const {
    SlotLayout layout;
    for (std::size_t k = 0; k < op.group_keys.size(); ++k) {
      layout.get_or_insert(group_key_column(op.group_keys[k], k));
    }
    for (const std::string& column : aggregate_columns(op.group_keys, op.aggregates)) {
      layout.get_or_insert(column);
    }
    return layout;
  }
  SlotLayout operator()(const CreateNodeOp& op) const {
    SlotLayout layout;
    if (!op.variable) return layout;
    layout.add_node_variable(*op.variable);
    layout.add_property_slots(*op.variable, accesses);
    add_inline_keys(layout, *op.variable, op.properties);
    return layout;
  }
  SlotLayout operator()(const CreateEdgeOp& op) const {
    SlotLayout layout;
    if (!op.variable) return layout;
    layout.add_edge_variable(*op.variable);
    layout.add_property_slots(*op.variable, accesses);
    add_inline_keys(layout, *op.variable, op.properties);
    return layout;
  }
  SlotLayout operator()(const CreateSequenceOp&) const {
    SlotLayout layout;
    for (const SlotLayout& step : inputs) layout.add_names(step.names());
    return layout;
  }
  SlotLayout operator()(const MatchCreateOp&) const {
    SlotLayout layout = input();
    for (std::size_t i = 1; i < inputs.size(); ++i) layout.add_names(inputs[i].names());
    return layout;
  }
  // The input's names, and a deletion marker for each of its variables (the names without a
  // dot): a target's, and that of any other variable that may bind a deleted entity.
  SlotLayout operator()(const DeleteOp& op) const {
    SlotLayout layout = input();
    for (const Expr& e : op.exprs) {
      if (const auto* v = e.as<VariableExpr>()) {
        ColumnName column(v->name);
        layout.get_or_insert(column.with(".__deleted"));
      }
    }
    for (const std::string& name : inputs.front().names()) {
      if (name.find('.') != std::string::npos) continue;
      ColumnName column(name);
      layout.get_or_insert(column.with(".__deleted"));
    }
    return layout;
  }
  SlotLayout operator()(const MergeOp& op) const {
    SlotLayout layout;
    layout.add_path_pattern(op.pattern, accesses);
    return layout;
  }
  SlotLayout operator()(const MatchMergeOp& op) const {
    SlotLayout layout = input();
    layout.add_path_pattern(op.pattern, accesses);
    return layout;
  }
  SlotLayout operator()(const MaterializePathOp& op) const {
    SlotLayout layout = input();
    layout.get_or_insert(op.path_variable);
    return layout;
  }
  // "a" once, the three node suffixes, the four relationship suffixes, then a's properties.
  SlotLayout operator()(const UnwindOp& op) const {
    SlotLayout layout = input();
    layout.add_node_variable(op.alias);
    layout.add_edge_variable(op.alias);
    layout.add_property_slots(op.alias, accesses);
    return layout;
  }
  SlotLayout operator()(const CallOp& op) const {
    SlotLayout layout = input();
    for (const YieldItem& item : op.yield_items)
      layout.get_or_insert(item.alias.value_or(item.name));
    return layout;
  }
  SlotLayout operator()(const ShortestPathOp& op) const {
    SlotLayout layout = input();
    layout.add_node_variable(op.dst);
    layout.add_property_slots(op.dst, accesses);
    layout.get_or_insert(op.path_variable);
    return layout;
  }
  SlotLayout operator()(const UnionOp&) const {
    return inputs.empty() ? SlotLayout() : inputs.front();
  }
};

// The names whose columns a write's rows no longer hold when it hands them on (its `unread`), or
// none for another operator.
std::span<const std::string> dropped_names(const PlanOp& op) {
  return std::visit(
      [](const auto& o) -> std::span<const std::string> {
        if constexpr (requires { o.unread; }) {
          return o.unread;
        } else {
          return {};
        }
      },
      static_cast<const PlanOpVariant&>(op));
}

}  // namespace

// A write hands on its rows without the columns of the names no later operator reads, so its
// layout has no slots for them either: the layouts of a long chain of writes stay as wide as what
// is read, not as all that was bound.
SlotLayout slot_layout_over(const PlanOp& op, std::span<const SlotLayout> inputs,
                            const PropertyAccessMap& accesses) {
  SlotLayout layout = std::visit(LayoutOf{inputs, accesses}, static_cast<const PlanOpVariant&>(op));
  const std::span<const std::string> dropped = dropped_names(op);
  if (dropped.empty()) return layout;
  SlotLayout kept;
  for (const std::string& name : layout.names()) {
    if (std::none_of(dropped.begin(), dropped.end(), [&](const std::string& variable) {
          return names_column_of(name, variable);
        })) {
      kept.get_or_insert(name);
    }
  }
  return kept;
}

namespace {

// Post-order over the operators whose layouts are needed, with explicit stacks, so that a plan of
// any depth costs no native stack. With `known`, an operator found there is not walked again, and
// each one computed is kept there.
SlotLayout layout_in_post_order(const PlanOp& op, const PropertyAccessMap& accesses,
                                SlotLayoutMap* known) {
  struct Frame {
    const PlanOp* op;
    std::vector<const PlanOp*> inputs;
    std::size_t next = 0;
  };
  std::vector<Frame> frames;
  std::vector<SlotLayout> done;
  frames.push_back(Frame{&op, layout_inputs(op)});
  while (true) {
    Frame& top = frames.back();
    if (top.next < top.inputs.size()) {
      const PlanOp* input = top.inputs[top.next++];
      if (known != nullptr) {
        if (auto found = known->find(input); found != known->end()) {
          done.push_back(found->second);
          continue;
        }
      }
      frames.push_back(Frame{input, layout_inputs(*input)});
      continue;
    }
    const std::size_t count = top.inputs.size();
    const std::span<const SlotLayout> inputs(done.end() - static_cast<std::ptrdiff_t>(count),
                                             done.end());
    SlotLayout layout = slot_layout_over(*top.op, inputs, accesses);
    done.resize(done.size() - count);
    if (known != nullptr) known->emplace(top.op, layout);
    frames.pop_back();
    if (frames.empty()) return layout;
    done.push_back(std::move(layout));
  }
}

}  // namespace

SlotLayout build_slot_layout(const PlanOp& op, const PropertyAccessMap& accesses) {
  return layout_in_post_order(op, accesses, nullptr);
}

SlotLayoutMap build_slot_layouts(const PlanOp& root, const PropertyAccessMap& accesses) {
  SlotLayoutMap layouts;
  std::vector<const PlanOp*> pending{&root};
  while (!pending.empty()) {
    const PlanOp* op = pending.back();
    pending.pop_back();
    if (!layouts.contains(op)) layout_in_post_order(*op, accesses, &layouts);
    op->for_each_child([&pending](const PlanOp& child) { pending.push_back(&child); });
  }
  return layouts;
}

}  // namespace tessaryn::cypher
