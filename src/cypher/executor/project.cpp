// The projection of WITH and RETURN, and the Project operator over it.
#include "cypher/executor/project.h"

#include <fmt/format.h>

#include <array>
#include <set>
#include <string_view>
#include <utility>

#include "cypher/ast/expr_text.h"
#include "cypher/ast/row_names.h"
#include "cypher/eval/errors.h"
#include "cypher/eval/mod.h"
#include "cypher/executor/correlated.h"
#include "cypher/executor/mod.h"
#include "cypher/planner/helpers.h"

namespace tessaryn::cypher {

namespace {

// Input columns beyond this many are not fixed: their values are gathered on the stack.
constexpr std::size_t kMaxFixedColumns = 16;

std::optional<std::size_t> position_of(std::span<const std::string> columns,
                                       std::string_view name) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i] == name) return i;
  }
  return std::nullopt;
}

// Whether a column of the variable's hidden or property columns, "{variable}." and more, is
// among `columns`.
bool has_member_columns(std::span<const std::string> columns, std::string_view variable) {
  for (const std::string& name : columns) {
    // The length test comes first so that the index stays inside the name, and the dot keeps
    // longer names apart: for `a`, the column `a.x` counts, but `ab.x` and `a` itself do not.
    if (name.size() > variable.size() && name.starts_with(variable) &&
        name[variable.size()] == '.') {
      return true;
    }
  }
  return false;
}

Error deleted_entity_access(std::string_view key, std::string_view variable) {
  return runtime_error(
      QueryErrorKind::EntityNotFound, QueryErrorCode::Other,
      fmt::format("DeletedEntityAccess: cannot access property `{}` on deleted entity `{}`", key,
                  variable));
}

}  // namespace

Projection::Projection(std::span<const ReturnItem> items, bool is_return) : is_return_(is_return) {
  items_.reserve(items.size());
  for (const ReturnItem& ri : items) {
    Item item{};
    item.expr = &ri.expr;
    if (const auto* v = ri.expr.as<VariableExpr>()) {
      item.kind = Kind::Variable;
      item.text = v->name;
      // For `n AS m` the text is `n`, the column `m` and the prefix `n.`: the input is looked up
      // by the old name and the output written under the new one.
      item.column = ri.alias.value_or(v->name);
      item.prefix = v->name + ".";
    } else if (ri.expr.is<StarExpr>()) {
      item.kind = Kind::Star;
    } else {
      item.kind = Kind::Expression;
      item.text = expr_to_text(ri.expr);
      item.column = ri.alias.value_or(item.text);
      // Built on the output name, not on the text: `a.b AS c` gives `c.__id`, while the deletion
      // marker below goes by the variable, `a.__deleted`.
      item.id_column = item.column + ".__id";
      if (const auto* p = ri.expr.as<PropertyExpr>())
        item.deleted_column = p->variable + ".__deleted";
      item.is_aggregate_call = is_aggregate_call(ri.expr);
      item.text_names_column = text_names_column(ri.expr);
    }
    items_.push_back(std::move(item));
  }
}

Projection::Projection(std::span<const ReturnItem> items, bool is_return,
                       std::vector<std::string> input_columns)
    : Projection(items, is_return) {
  // An empty or too long list leaves `input_columns_` empty and each item at Direct::None, so
  // project() takes the general way for every row. The bound is also the size of the array that
  // project() hands to holds_input_columns.
  if (input_columns.empty() || input_columns.size() > kMaxFixedColumns) return;
  input_columns_ = std::move(input_columns);
  for (Item& item : items_) plan_direct(item);
}

Projection::Projection(const ProjectOp& op)
    : Projection(op.items, op.is_return, fixed_columns(*op.input)) {}

// The direct form of an item follows the lookups that project_variable, project_expression and
// the evaluation of v.key make, with every column outside the input columns known absent.
void Projection::plan_direct(Item& item) const {
  const std::span<const std::string> columns = input_columns_;
  switch (item.kind) {
    case Kind::Star:
      return;
    case Kind::Variable:
      // Without hidden or property columns, the variable's own column is what both RETURN and
      // WITH carry on.
      if (has_member_columns(columns, item.text)) return;
      if (const auto at = position_of(columns, item.text)) {
        item.direct = Direct::Copy;
        item.position = *at;
      }
      return;
    case Kind::Expression:
      break;
  }
  // The marker's value can differ from row to row, so an input with that column leaves the item at
  // Direct::None, and project_expression tests the marker each time.
  if (!item.deleted_column.empty() && position_of(columns, item.deleted_column)) return;
  if (position_of(columns, item.id_column)) return;
  // The order of project_expression is kept: a column named by the text is taken before one named
  // by the alias is considered.
  if (const auto at = item.text_names_column ? position_of(columns, item.text) : std::nullopt) {
    item.direct = Direct::Copy;
    item.position = *at;
    return;
  }
  // Whether a column under the alias is used depends on the item being an aggregate call. That
  // choice stays with project_expression, so no direct form is set.
  if (item.column != item.text && position_of(columns, item.column)) return;
  item.direct = Direct::Evaluate;
  const auto* property = item.expr->as<PropertyExpr>();
  // Direct::Evaluate, set above, stands unless the property's variable is a plain input column.
  // Where columns such as `v.key` lie beside it, reading the node alone would pass them by, so the
  // evaluator does the lookup.
  if (property == nullptr || has_member_columns(columns, property->variable)) return;
  if (const auto at = position_of(columns, property->variable)) {
    item.direct = Direct::Member;
    item.position = *at;
  }
}

// Names and order must both agree: for input columns `a`, `b`, a row with `b`, `a`, with `a` alone
// or with a third column gives false. `at` needs room for one pointer per input column. After
// false it may be partly filled and must not be read; after true its pointers refer to the row's
// values, so they serve only as long as `in` does.
bool Projection::holds_input_columns(const RowLookup& in, const Value** at) const {
  std::size_t count = 0;
  bool same = true;
  in.for_each([&](std::string_view name, const Value& value) {
    if (!same) return;
    if (count == input_columns_.size() || input_columns_[count] != name) {
      same = false;
      return;
    }
    at[count++] = &value;
  });
  return same && count == input_columns_.size();
}

Result<void> Projection::project_direct(const Item& item, sqlite::Connection& conn,
                                        const RowLookup& in, const Value* const* at,
                                        const Params* params, Row& out) const {
  switch (item.direct) {
    case Direct::Copy:
      out.insert(item.column, *at[item.position]);
      return {};
    case Direct::Member: {
      // A Null variable gives Null, a node its property or Null; "labels" and other values
      // take the evaluator's way.
      const Value& own = *at[item.position];
      // plan_direct sets Direct::Member for property expressions alone, so the cast cannot give
      // null here.
      const std::string& key = item.expr->as<PropertyExpr>()->key;
      if (own.is_null()) {
        out.insert(item.column, Value());
        return {};
      }
      if (const Node* node = own.get_if<Node>(); node != nullptr && key != "labels") {
        const Value* value = node->properties.get(key);
        out.insert(item.column, value != nullptr ? *value : Value());
        return {};
      }
      break;
    }
    case Direct::Evaluate:
      break;
    case Direct::None:
      throw_internal_error("projection item without a direct form read directly");
  }
  TRY_ASSIGN(Value value, eval_expr(*item.expr, in, conn, params));
  out.insert(item.column, std::move(value));
  return {};
}

Result<Row> Projection::project(sqlite::Connection& conn, const RowLookup& in,
                                const Params* params) const {
  Row out;
  out.reserve(items_.size());
  std::array<const Value*, kMaxFixedColumns> at{};
  // Decided once per row. A row that does not match takes the general way for every item; in one
  // that matches, items left at Direct::None, such as a star, still take it.
  const bool direct = !input_columns_.empty() && holds_input_columns(in, at.data());
  for (const Item& item : items_) {
    if (direct && item.direct != Direct::None) {
      TRY(project_direct(item, conn, in, at.data(), params, out));
      continue;
    }
    switch (item.kind) {
      case Kind::Variable:
        TRY(project_variable(item, conn, in, params, out));
        break;
      case Kind::Star:
        if (is_return_) {
          project_return_star(in, out);
        } else {
          in.for_each(insert_binding(out));
        }
        break;
      case Kind::Expression:
        TRY(project_expression(item, conn, in, params, out));
        break;
    }
  }
  return out;
}

Result<void> Projection::project_variable(const Item& item, sqlite::Connection& conn,
                                          const RowLookup& in, const Params* params,
                                          Row& out) const {
  if (is_return_) {
    if (std::optional<Value> entity = entity_from_row(in, item.text)) {
      out.insert(item.column, std::move(*entity));
      return {};
    }
    // The variable's own column, whatever the alias: RETURN x AS y reads x.
    if (const Value* own = in.get(item.text)) {
      out.insert(item.column, *own);
      return {};
    }
  } else {
    // The hidden and property columns follow the variable under its new name.
    bool copied = false;
    // For `WITH n AS m`, the column `n.name` loses its prefix `n.` and is written as `m.name`;
    // hidden columns such as `n.__id` are renamed alike.
    ColumnName renamed(item.column);
    in.for_each([&](std::string_view name, const Value& value) {
      if (!name.starts_with(item.prefix)) return;
      out.insert(renamed.with(".", name.substr(item.prefix.size())), value);
      copied = true;
    });
    if (const Value* own = in.get(item.text)) {
      out.insert(item.column, *own);
      return {};
    }
    // An entity can be present through its dotted columns alone, and copying them is then enough.
    // Only a name with no column of either sort goes on to the evaluator.
    if (copied) return {};
  }
  TRY_ASSIGN(Value value, eval_expr(*item.expr, in, conn, params));
  out.insert(item.column, std::move(value));
  return {};
}

// Entities first, as Node and Edge values in ascending byte order of their names as written (a
// user's "_a" before "b"), then every other visible column in row order. Names the planner
// generated for unnamed pattern elements are no query variables and stay out.
void Projection::project_return_star(const RowLookup& in, Row& out) const {
  std::set<std::string, WrittenOrder> entities;
  in.for_each(collect_entity_variable(entities));
  for (const std::string& name : entities) {
    if (is_generated_name(name)) continue;
    if (std::optional<Value> entity = entity_from_row(in, name)) {
      out.insert(name, std::move(*entity));
    }
  }
  ColumnName id_column("");
  in.for_each([&](std::string_view name, const Value& value) {
    const std::size_t dot = name.find('.');
    if (dot != std::string_view::npos) {
      const std::string_view owner = name.substr(0, dot);
      const std::string_view rest = name.substr(dot + 1);
      if (rest.size() >= 2 && rest.starts_with("__")) return;
      // `n.name` is dropped when `n` was collected as an entity, since the first pass has dealt
      // with it. When `n` is no entity, the column is kept under its full name.
      if (entities.contains(owner) || is_generated_name(owner)) return;
    } else {
      if (entities.contains(name) || is_generated_name(name)) return;
      // A plain column with an `__id` companion is part of an entity's columns, not a value of its
      // own.
      if (in.get(id_column.with(name, ".__id")) != nullptr) return;
    }
    out.insert(name, value);
  });
}

Result<void> Projection::project_expression(const Item& item, sqlite::Connection& conn,
                                            const RowLookup& in, const Params* params,
                                            Row& out) const {
  // This comes before the lookups, so that a value already held under the expression's text cannot
  // hide the error. A row without the marker, or with one that is not true, goes on.
  if (!item.deleted_column.empty()) {
    const Value* deleted = in.get(item.deleted_column);
    if (deleted != nullptr && *deleted == Value(true)) {
      const auto& p = *item.expr->as<PropertyExpr>();
      return tl::make_unexpected(deleted_entity_access(p.key, p.variable));
    }
  }
  bool evaluate = true;
  const Value* found = nullptr;
  // A column `{column}.__id` means that the output name already stands for an entity in the input.
  // Neither lookup below is then made, and the expression is evaluated afresh.
  if (in.get(item.id_column) != nullptr) {
    evaluate = true;
  } else if (item.text_names_column && (found = in.get(item.text)) != nullptr) {
    evaluate = false;
  } else if (item.column != item.text && (found = in.get(item.column)) != nullptr) {
    // A column under the alias is taken as the result only for an aggregate call. With `c` in the
    // row, `count(x) AS c` copies it, but `x + 1 AS c` is computed, because that `c` may be
    // another variable's value.
    evaluate = !item.is_aggregate_call;
  }
  if (!evaluate) {
    // `found` cannot be null here: each branch that clears `evaluate` has first seen its lookup
    // succeed.
    out.insert(item.column, *found);
    return {};
  }
  TRY_ASSIGN(Value value, eval_expr(*item.expr, in, conn, params));
  out.insert(item.column, std::move(value));
  return {};
}

// Walks the whole plan with a stack of its own instead of recursion. The order of the visits does
// not matter, as the entries are keyed by the operator's address.
PlanProjections::PlanProjections(const PlanOp& root) {
  std::vector<const PlanOp*> pending{&root};
  while (!pending.empty()) {
    const PlanOp* op = pending.back();
    pending.pop_back();
    if (const auto* project = op->as<ProjectOp>()) {
      projections_.emplace(project, Projection(*project));
    }
    op->for_each_child([&pending](const PlanOp& child) { pending.push_back(&child); });
  }
}

// The match is by address, so an equal copy of a Project is not found. The map does not change
// after construction, and the pointer returned holds as long as this object.
const Projection* PlanProjections::find(const ProjectOp& op) const {
  const auto found = projections_.find(&op);
  return found == projections_.end() ? nullptr : &found->second;
}

// The lookup names are worked out once for the whole batch, and the parameters come from the
// current slot rather than from the caller. The input rows are consumed: each is moved from as
// soon as its projection is stored.
Result<std::vector<Row>> project_rows(sqlite::Connection& conn, const ProjectOp& op,
                                      std::vector<Row> rows, const RowLookup* outer) {
  const Projection projection(op);
  const Params* params = current_params_slot();
  std::vector<Row> out;
  out.reserve(rows.size());
  for (Row& row : rows) {
    TRY_ASSIGN(Row projected, outer != nullptr
                                  ? projection.project(conn, OverlayRow(row, *outer), params)
                                  : projection.project(conn, row, params));
    out.push_back(std::move(projected));
    Row done = std::move(row);  // released now rather than with the whole input
  }
  return out;
}

std::vector<std::string> fixed_columns(const PlanOp& op) {
  const auto* call = op.as<CallOp>();
  if (call == nullptr || call->yield_items.empty() || !call->input->is<SingleRowOp>()) return {};
  std::vector<std::string> columns;
  // The names are those after aliasing, so `YIELD a, b AS a` counts as a repeat. Two entries would
  // then stand for one column, no row could match the list, and the empty result sends rows the
  // general way.
  for (const YieldItem& item : call->yield_items) {
    std::string name = item.alias.value_or(item.name);
    // A name yielded twice holds one column.
    if (position_of(columns, name)) return {};
    columns.push_back(std::move(name));
  }
  return columns;
}

}  // namespace tessaryn::cypher
