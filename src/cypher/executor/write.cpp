// SET of one property, of labels and of a property map, and REMOVE of labels and properties. Each
// changes the stored node or relationship that a variable of the row stands for, keeps the
// node's index entries and full-text rows in step, and updates the row's columns in place so
// that later clauses see the new state. Every row and item reads storage afresh, and the copies
// of a written entity that other variables and rows hold are refreshed before they are read
// (written_entities.h), so a node met in several rows builds on what the earlier rows stored.
#include "cypher/executor/write.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cypher/eval/mod.h"
#include "cypher/executor/handed_rows.h"
#include "cypher/executor/mod.h"
#include "cypher/executor/node_upkeep.h"
#include "cypher/executor/row_spool.h"
#include "cypher/executor/written_entities.h"
#include "encoding/value_codec.h"
#include "stack_guard.h"
#include "stats.h"
#include "storage/edge.h"
#include "storage/kv.h"
#include "storage/node.h"
#include "storage/node_memo.h"

namespace tessaryn::cypher {

namespace {

using Rows = std::vector<Row>;

// A Null value removes the key, any other value sets it.
void assign(PropertyMap& properties, const std::string& key, Value value) {
  if (value.is_null()) {
    properties.remove(key);
  } else {
    properties.insert(key, std::move(value));
  }
}

// The property column of `variable` for `key` follows `assign`.
void assign_column(Row& row, std::string_view variable, std::string_view key, Value value) {
  ColumnName column(variable);
  const std::string_view name = column.with(".", key);
  if (value.is_null()) {
    row.remove(name);
  } else {
    row.insert(name, std::move(value));
  }
}

// The property columns of `variable` go from `before` to `after`: every key of `before` removed,
// then every entry of `after` set. A reserved key, which an older file may hold, has no column:
// its name is a hidden column's.
void replace_columns(Row& row, std::string_view variable, const PropertyMap& before,
                     const PropertyMap& after) {
  ColumnName column(variable);
  for (const auto& [key, value] : before) {
    if (!is_reserved_property_name(key)) row.remove(column.with(".", key));
  }
  for (const auto& [key, value] : after) {
    if (!is_reserved_property_name(key)) row.insert(column.with(".", key), value);
  }
}

// The list held by ".__labels" of the variable, taken out to be rewritten; none when the column
// is missing or holds no List (then the label columns stay as they are).
std::optional<ValueList> take_label_list(Row& row, std::string_view variable) {
  ColumnName column(variable);
  Value* labels = row.get_mut(column.with(".__labels"));
  if (labels == nullptr || !labels->is<ValueList>()) return std::nullopt;
  return labels->take<ValueList>();
}

const std::string& text_or_empty(const Value& value) {
  static const std::string kEmpty;
  const auto* text = value.get_if<std::string>();
  return text == nullptr ? kEmpty : *text;
}

bool holds_label(const std::vector<std::string>& labels, std::string_view label) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// SET v.key = expression, for one row.
Result<void> set_property(sqlite::Connection& conn, NodeUpkeep& upkeep, WrittenEntities& written,
                          const Assignment& item, Row& row, const Params* params) {
  TRY(check_unreserved(item.property));
  TRY_ASSIGN(const WriteTarget target, resolve_write_target(row, item.variable));
  if (const auto* edge = std::get_if<EdgeTarget>(&target)) {
    TRY_ASSIGN(std::optional<EdgeEntry> stored, stored_edge(conn, *edge));
    if (!stored) return {};
    TRY_ASSIGN(Value value, eval_expr(item.value, row, conn, params));
    TRY(check_storable_value(value));
    assign(stored->properties, item.property, value);
    TRY(put_edge_properties(conn, edge->src, edge->dst, edge->type, stored->seq,
                            stored->properties));
    columns_follow_property(row, item.variable, stored->properties, item.property,
                            std::move(value));
    written.wrote(row, target, item.variable);
    return {};
  }
  if (const auto* node = std::get_if<NodeTarget>(&target)) {
    TRY_ASSIGN(const Node before, get_node(conn, node->id));
    TRY_ASSIGN(Value value, eval_expr(item.value, row, conn, params));
    TRY(check_storable_value(value));
    TRY(check_name(item.property));
    // The record read above is rewritten as it is, with the one property changed.
    PropertyMap after = before.properties;
    assign(after, item.property, value);
    TRY(upkeep.store_properties(node->id, before.labels, before.properties, after));
    columns_follow_property(row, item.variable, after, item.property, std::move(value));
    written.wrote(row, target, item.variable);
  }
  return {};
}

// SET v = map or SET v += map, for one row.
Result<void> set_properties(sqlite::Connection& conn, NodeUpkeep& upkeep, WrittenEntities& written,
                            const SetPropertiesOp& op, Row& row, const Params* params) {
  TRY_ASSIGN(const WriteTarget target, resolve_write_target(row, op.variable));
  if (const auto* edge = std::get_if<EdgeTarget>(&target)) {
    TRY_ASSIGN(std::optional<EdgeEntry> stored, stored_edge(conn, *edge));
    if (!stored) return {};
    TRY_ASSIGN(Value value, eval_expr(op.value, row, conn, params));
    TRY_ASSIGN(const ValueMap* map, property_map_value(value));
    if (map == nullptr) return {};
    TRY_ASSIGN(const PropertyMap after,
               apply_property_map(stored->properties, *map, op.merge, true));
    // No properties over a stored record of none: the record stays as it is. Seq 0 may stand
    // for a relationship of the older form without a record, which the write would add.
    if (!(after.empty() && stored->properties.empty() && stored->seq != 0)) {
      TRY(put_edge_properties(conn, edge->src, edge->dst, edge->type, stored->seq, after));
    }
    columns_follow_properties(row, op.variable, stored->properties, after);
    written.wrote(row, target, op.variable);
    return {};
  }
  if (const auto* node = std::get_if<NodeTarget>(&target)) {
    TRY_ASSIGN(Value value, eval_expr(op.value, row, conn, params));
    TRY_ASSIGN(const ValueMap* map, property_map_value(value));
    if (map == nullptr) return {};
    TRY_ASSIGN(const Node before, get_node(conn, node->id));
    TRY_ASSIGN(const PropertyMap after,
               apply_property_map(before.properties, *map, op.merge, false));
    TRY(upkeep.store_properties(node->id, before.labels, before.properties, after));
    columns_follow_properties(row, op.variable, before.properties, after);
    written.wrote(row, target, op.variable);
  }
  return {};
}

// The node a label item acts on; a relationship has no labels, so its item is skipped.
Result<std::optional<NodeId>> label_target(const Row& row, std::string_view variable) {
  TRY_ASSIGN(const WriteTarget target, resolve_write_target(row, variable));
  if (const auto* node = std::get_if<NodeTarget>(&target)) return node->id;
  return std::nullopt;
}

// REMOVE v:L1:L2, for one row. Each label goes from the indexes first, then from storage (every
// occurrence a record holds, each with its count), so a label the node lacks still has its
// index and full-text removals run and changes no count.
Result<void> remove_labels(sqlite::Connection& conn, NodeUpkeep& upkeep, WrittenEntities& written,
                           const RemoveLabels& item, Row& row) {
  TRY_ASSIGN(const std::optional<NodeId> id, label_target(row, item.variable));
  if (!id) return {};
  TRY_ASSIGN(Node node, get_node(conn, *id));
  for (const std::string& label : item.labels) TRY(upkeep.remove_label(node, label));
  hold_labels(row, item.variable, node.labels);
  if (std::optional<ValueList> labels = take_label_list(row, item.variable)) {
    std::erase_if(*labels, [&](const Value& label) {
      const auto* text = label.get_if<std::string>();
      return text != nullptr && holds_label(item.labels, *text);
    });
    set_label_columns(row, item.variable, std::move(*labels));
  }
  written.wrote(row, NodeTarget{*id}, item.variable);
  return {};
}

// REMOVE v.key, for one row.
Result<void> remove_property(sqlite::Connection& conn, NodeUpkeep& upkeep, WrittenEntities& written,
                             const RemoveProperty& item, Row& row) {
  TRY_ASSIGN(const WriteTarget target, resolve_write_target(row, item.variable));
  if (const auto* edge = std::get_if<EdgeTarget>(&target)) {
    TRY_ASSIGN(std::optional<EdgeEntry> stored, stored_edge(conn, *edge));
    if (!stored) return {};
    stored->properties.remove(item.property);
    TRY(put_edge_properties(conn, edge->src, edge->dst, edge->type, stored->seq,
                            stored->properties));
    hold_properties(row, item.variable, stored->properties);
  } else if (const auto* node = std::get_if<NodeTarget>(&target)) {
    TRY_ASSIGN(const Node before, get_node(conn, node->id));
    PropertyMap after = before.properties;
    after.remove(item.property);
    TRY(upkeep.store_properties(node->id, before.labels, before.properties, after));
    hold_properties(row, item.variable, after);
  } else {
    return {};
  }
  // A reserved key's column is a hidden one, which stays.
  if (!is_reserved_property_name(item.property)) {
    ColumnName column(item.variable);
    row.remove(column.with(".", item.property));
  }
  written.wrote(row, target, item.variable);
  return {};
}

}  // namespace

void columns_follow_property(Row& row, std::string_view variable, const PropertyMap& after,
                             std::string_view key, Value value) {
  hold_properties(row, variable, after);
  assign_column(row, variable, key, std::move(value));
}

void columns_follow_properties(Row& row, std::string_view variable, const PropertyMap& before,
                               const PropertyMap& after) {
  hold_properties(row, variable, after);
  replace_columns(row, variable, before, after);
}

void columns_follow_added_labels(Row& row, std::string_view variable,
                                 const std::vector<std::string>& labels,
                                 std::span<const std::string> added) {
  hold_labels(row, variable, labels);
  std::optional<ValueList> list = take_label_list(row, variable);
  if (!list) return;
  for (const std::string& label : added) {
    const Value text(label);
    if (std::find(list->begin(), list->end(), text) == list->end()) list->push_back(text);
  }
  // By bytes, a non-String as empty text; equal elements keep their order.
  std::stable_sort(list->begin(), list->end(), [](const Value& a, const Value& b) {
    return text_or_empty(a) < text_or_empty(b);
  });
  set_label_columns(row, variable, std::move(*list));
}

Result<HandedRows> execute_set_property(sqlite::Connection& conn, const SetPropertyOp& op,
                                        ExecutionContext& ctx) {
  KeptNodeReads kept(conn);
  TRY_ASSIGN(RowSpool rows, spool_input(conn, *op.input, ctx));
  const Params* params = current_params_slot();
  NodeUpkeep upkeep(conn);
  const bool keep = hands_rows_on(ctx, op);
  auto owned = std::make_unique<WrittenEntities>(
      conn, keep, !binds_each_entity_once(*op.input),
      std::any_of(op.assignments.begin(), op.assignments.end(),
                  [](const Assignment& item) { return reads_row(item.value); }));
  WrittenEntities& written = *owned;
  return write_rows(rows, keep, op.unread, std::move(owned), [&](Row& row) -> Result<void> {
    for (const Assignment& item : op.assignments) {
      TRY(written.sync(row));
      TRY(set_property(conn, upkeep, written, item, row, params));
    }
    return {};
  });
}

Result<HandedRows> execute_set_label(sqlite::Connection& conn, const SetLabelOp& op,
                                     ExecutionContext& ctx) {
  KeptNodeReads kept(conn);
  TRY_ASSIGN(RowSpool rows, spool_input(conn, *op.input, ctx));
  NodeUpkeep upkeep(conn);
  std::vector<std::string> gained;
  const bool keep = hands_rows_on(ctx, op);
  auto owned = std::make_unique<WrittenEntities>(conn, keep, !binds_each_entity_once(*op.input),
                                                 /*items_read=*/false);
  WrittenEntities& written = *owned;
  return write_rows(rows, keep, op.unread, std::move(owned), [&](Row& row) -> Result<void> {
    TRY(written.sync(row));
    TRY_ASSIGN(const std::optional<NodeId> id, label_target(row, op.variable));
    if (!id) return {};
    TRY_ASSIGN(Node node, get_node(conn, *id));
    TRY(upkeep.add_labels(node, op.labels, gained));
    columns_follow_added_labels(row, op.variable, node.labels, op.labels);
    written.wrote(row, NodeTarget{*id}, op.variable);
    return {};
  });
}

Result<HandedRows> execute_set_properties(sqlite::Connection& conn, const SetPropertiesOp& op,
                                          ExecutionContext& ctx) {
  KeptNodeReads kept(conn);
  RowSpool rows;
  if (set_folds_into_create(op)) {
    if (stack_low()) return tl::make_unexpected(plan_too_deep_error());
    log_operator_run(*op.input);
    TRY_ASSIGN(CreatedWithSet created, execute_create_with_set(conn, op, ctx));
    if (created.set_done) {
      if (!hands_rows_on(ctx, op)) return HandedRows();
      return HandedRows(std::move(created.rows));
    }
    rows = std::move(created.rows);
  } else {
    TRY_ASSIGN(rows, spool_input(conn, *op.input, ctx));
  }
  const Params* params = current_params_slot();
  NodeUpkeep upkeep(conn);
  const bool keep = hands_rows_on(ctx, op);
  auto owned = std::make_unique<WrittenEntities>(conn, keep, !binds_each_entity_once(*op.input),
                                                 reads_row(op.value));
  WrittenEntities& written = *owned;
  return write_rows(rows, keep, op.unread, std::move(owned), [&](Row& row) -> Result<void> {
    TRY(written.sync(row));
    return set_properties(conn, upkeep, written, op, row, params);
  });
}

Result<HandedRows> execute_remove(sqlite::Connection& conn, const RemoveOp& op,
                                  ExecutionContext& ctx) {
  KeptNodeReads kept(conn);
  TRY_ASSIGN(RowSpool rows, spool_input(conn, *op.input, ctx));
  NodeUpkeep upkeep(conn);
  const bool keep = hands_rows_on(ctx, op);
  auto owned = std::make_unique<WrittenEntities>(conn, keep, !binds_each_entity_once(*op.input),
                                                 /*items_read=*/false);
  WrittenEntities& written = *owned;
  return write_rows(rows, keep, op.unread, std::move(owned), [&](Row& row) -> Result<void> {
    for (const RemoveItem& item : op.items) {
      TRY(written.sync(row));
      if (const auto* labels = std::get_if<RemoveLabels>(&item)) {
        TRY(remove_labels(conn, upkeep, written, *labels, row));
      } else {
        TRY(remove_property(conn, upkeep, written, std::get<RemoveProperty>(item), row));
      }
    }
    return {};
  });
}

}  // namespace tessaryn::cypher
