// The streaming iterators of the slot pipeline: Filter, Project, Skip, Limit and Unwind. Each
// pulls its input one record at a time; Unwind holds only one input record and its list.
// Columns are read and written by slot; the slots are looked up once, when an iterator is made.
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "cypher/ast/expr_text.h"
#include "cypher/eval/mod.h"
#include "cypher/executor/list_membership.h"
#include "cypher/executor/pushed_conjuncts.h"
#include "cypher/iter_slot.h"
#include "cypher/planner/helpers.h"
#include "storage/node.h"

namespace tessaryn::cypher {

namespace {

using Pulled = Result<std::optional<SlotRecord>>;

class FilterSlotIter final : public SlotIter {
 public:
  FilterSlotIter(SlotIterPtr child, const Expr& predicate, sqlite::Connection& conn)
      : child_(std::move(child)), predicate_(predicate), conn_(conn) {}

  Pulled next() override {
    while (true) {
      TRY_ASSIGN(std::optional<SlotRecord> record, pull_slot(*child_));
      if (!record) return std::nullopt;
      TRY_ASSIGN(const bool keep, predicate_.holds(SlotRowView(child_->layout(), *record), conn_,
                                                   current_params_slot()));
      if (keep) return record;
    }
  }
  const SlotLayout& layout() const override { return child_->layout(); }

 private:
  SlotIterPtr child_;
  FilterPredicate predicate_;
  sqlite::Connection& conn_;
};

// The records that the conjuncts pushed below a Filter leave to it.
class PushedTestSlotIter final : public SlotIter {
 public:
  PushedTestSlotIter(SlotIterPtr child, std::span<const Expr* const> conjuncts,
                     sqlite::Connection& conn)
      : child_(std::move(child)), test_(conjuncts), conn_(conn) {}

  Pulled next() override {
    const Params* params = current_params_slot();
    while (true) {
      TRY_ASSIGN(std::optional<SlotRecord> record, pull_slot(*child_));
      if (!record || test_.keeps(SlotRowView(child_->layout(), *record), conn_, params)) {
        return record;
      }
    }
  }
  const SlotLayout& layout() const override { return child_->layout(); }

 private:
  SlotIterPtr child_;
  PushedTest test_;
  sqlite::Connection& conn_;
};

// ---- Project

class ProjectSlotIter final : public SlotIter {
 public:
  ProjectSlotIter(SlotIterPtr child, std::span<const ReturnItem> items, HeldLayout layout,
                  sqlite::Connection& conn, const SlotProjection* prepared)
      : child_(std::move(child)), layout_(std::move(layout)), conn_(conn) {
    if (prepared == nullptr) own_.emplace(items, child_->layout(), layout_.get());
    projection_ = prepared != nullptr ? prepared : &*own_;
  }

  // A child that lends its records is pulled that way: no record of its is made for us.
  Pulled next() override {
    if (child_->lends()) {
      TRY_ASSIGN(const std::optional<Lent> in, pull_lent_slot(*child_));
      if (!in) return std::nullopt;
      return project(*in->record, in->kept);
    }
    TRY_ASSIGN(std::optional<SlotRecord> in, pull_slot(*child_));
    if (!in) return std::nullopt;
    return project(*in, 0);
  }
  const SlotLayout& layout() const override { return layout_.get(); }

 private:
  using Item = SlotProjection::Item;
  using Source = SlotProjection::Source;
  using Lent = SlotIter::Lent;

  // The output record of the input; a value that nothing reads after its copy is moved out of the
  // input unless its slot is before `kept`.
  Pulled project(SlotRecord& in, std::size_t kept) const {
    SlotRecord out = new_slot_record(layout_.get());
    for (const Item& item : projection_->items()) {
      Value& target = record_at(out, item.out);
      if (item.deleted && is_true(record_at(in, *item.deleted))) {
        // The evaluator reports the read of a deleted entity.
        TRY_ASSIGN(target, evaluate(item, in));
        continue;
      }
      switch (item.source) {
        case Source::Copy:
          if (item.last_read && item.slot >= kept) {
            target = std::move(record_at(in, item.slot));
          } else {
            target = record_at(in, item.slot);
          }
          if (item.owner && target.is_null() && SlotProjection::owner_lacks_members(item, in)) {
            TRY_ASSIGN(target, evaluate(item, in));
          }
          break;
        case Source::Literal:
          target = item.literal;
          break;
        case Source::Evaluate:
          TRY_ASSIGN(target, evaluate(item, in));
          break;
      }
    }
    return out;
  }

  static bool is_true(const Value& v) { return v.is<bool>() && v.as<bool>(); }

  Result<Value> evaluate(const Item& item, const SlotRecord& in) const {
    return eval_expr(*item.expr, SlotRowView(child_->layout(), in), conn_, current_params_slot());
  }

  SlotIterPtr child_;
  HeldLayout layout_;
  sqlite::Connection& conn_;
  std::optional<SlotProjection> own_;
  const SlotProjection* projection_ = nullptr;
};

// ---- Skip and Limit

class SkipSlotIter final : public SlotIter {
 public:
  SkipSlotIter(SlotIterPtr child, std::uint64_t count)
      : child_(std::move(child)), remaining_(count) {}

  Pulled next() override {
    while (remaining_ > 0) {
      TRY_ASSIGN(std::optional<SlotRecord> record, pull_slot(*child_));
      if (!record) return std::nullopt;
      --remaining_;
    }
    return pull_slot(*child_);
  }
  const SlotLayout& layout() const override { return child_->layout(); }

 private:
  SlotIterPtr child_;
  std::uint64_t remaining_;
};

class LimitSlotIter final : public SlotIter {
 public:
  LimitSlotIter(SlotIterPtr child, std::uint64_t count)
      : child_(std::move(child)), remaining_(count) {}

  Pulled next() override {
    if (remaining_ == 0) return std::nullopt;
    TRY_ASSIGN(std::optional<SlotRecord> record, pull_slot(*child_));
    if (record) --remaining_;
    return record;
  }
  const SlotLayout& layout() const override { return child_->layout(); }

 private:
  SlotIterPtr child_;
  std::uint64_t remaining_;
};

// ---- Unwind

Error unwind_requires_list(const Value& value) {
  return QueryError::new_owned(ErrorPhase::SemanticAnalysis, QueryErrorCode::Other,
                               fmt::format("UNWIND requires a list, got: {}", value));
}

// The slots of the alias's own and hidden columns, and of its "alias.{key}" columns by key in
// ascending order (the order of node, relationship and map keys).
struct AliasSlots {
  AliasSlots(std::string_view alias, const SlotLayout& layout) {
    ColumnName column(alias);
    own = layout.slot_of(alias);
    id = layout.slot_of(column.with(".__id"));
    label = layout.slot_of(column.with(".__label"));
    labels = layout.slot_of(column.with(".__labels"));
    src = layout.slot_of(column.with(".__src"));
    dst = layout.slot_of(column.with(".__dst"));
    type = layout.slot_of(column.with(".__type"));
    edge_seq = layout.slot_of(column.with(".__edge_seq"));
    labels_member = layout.slot_of(column.with(".", kLabelsMember));
    const std::vector<std::string>& names = layout.names();
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string& name = names[i];
      if (name.size() > alias.size() && name.starts_with(alias) && name[alias.size()] == '.') {
        keys.emplace_back(name.substr(alias.size() + 1), to_slot_id(i));
      }
    }
    std::sort(keys.begin(), keys.end());
  }

  // Each entry (key, value) of `entries`, ascending by key, whose column the layout has; `take`
  // copies or moves the value.
  template <class Entries, class Take>
  void write_entries(const Entries& entries, SlotRecord& out, Take take) const {
    auto wanted = keys.begin();
    for (const auto& [key, value] : entries) {
      while (wanted != keys.end() && wanted->first < key) ++wanted;
      if (wanted == keys.end()) return;
      if (wanted->first == key) record_at(out, wanted->second) = take(value);
    }
  }

  static void set(const std::optional<SlotId>& slot, SlotRecord& out, Value value) {
    if (slot) record_at(out, *slot) = std::move(value);
  }

  std::optional<SlotId> own, id, label, labels, src, dst, type, edge_seq;
  std::optional<SlotId> labels_member;  // "alias.labels"
  std::vector<std::pair<std::string, SlotId>> keys;
};

class UnwindSlotIter final : public SlotIter {
 public:
  UnwindSlotIter(SlotIterPtr child, const Expr& list, std::string alias, SlotLayout layout,
                 sqlite::Connection& conn, bool take_list)
      : child_(std::move(child)),
        list_(list),
        layout_(std::move(layout)),
        conn_(conn),
        alias_(alias, layout_) {
    const std::vector<std::string>& names = child_->layout().names();
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (const std::optional<SlotId> slot = layout_.slot_of(names[i])) {
        carry_.emplace_back(to_slot_id(i), *slot);
      }
    }
    if (const auto* variable = list.as<VariableExpr>(); variable != nullptr && take_list) {
      taken_ = child_->layout().slot_of(variable->name);
    }
  }

  // One output record per pull: the input record and its list are held until the last element,
  // which takes the input record itself.
  Pulled next() override {
    while (position_ == elements_.size()) {
      TRY_ASSIGN(std::optional<SlotRecord> in, pull_slot(*child_));
      if (!in) return std::nullopt;
      TRY_ASSIGN(Value list, list_of(*in));
      if (list.is_null()) continue;
      if (!list.is<ValueList>()) return tl::make_unexpected(unwind_requires_list(list));
      elements_ = list.take<ValueList>();
      input_ = std::move(*in);
      position_ = 0;
    }
    const bool last = position_ + 1 == elements_.size();
    SlotRecord out = new_slot_record(layout_);
    for (const auto& [from, to] : carry_) {
      if (last) {
        record_at(out, to) = std::move(record_at(input_, from));
      } else {
        record_at(out, to) = record_at(input_, from);
      }
    }
    bind(std::move(elements_[position_++]), out);
    return out;
  }
  const SlotLayout& layout() const override { return layout_; }

 private:
  Result<Value> list_of(SlotRecord& in) const {
    if (taken_) {
      Value& held = record_at(in, *taken_);
      if (held.get_if<ValueList>() != nullptr) return std::move(held);
    }
    return eval_expr(list_, SlotRowView(child_->layout(), in), conn_, current_params_slot());
  }

  // The element under the alias: a node as a scan binds it (properties, then the hidden
  // columns over them); a relationship as itself with its endpoints, type and sequence number
  // (when it carries one), then its properties (as the row executor's UNWIND writes them); a
  // map with one column per entry; anything else as it is, with the columns of its members (a
  // temporal value's components).
  void bind(Value element, SlotRecord& out) const {
    const AliasSlots& a = alias_;
    const auto copy = [](const Value& value) { return value; };
    if (Node* node = element.get_if<Node>()) {
      // The node is ours to empty; its map only offers const iteration.
      a.write_entries(node->properties, out,
                      [](const Value& value) { return std::move(const_cast<Value&>(value)); });
      if (a.labels_member && !node->properties.contains(kLabelsMember)) {
        record_at(out, *a.labels_member) = labels_member_value(node->labels);
      }
      const Value id(static_cast<std::int64_t>(node->id.value));
      AliasSlots::set(a.own, out, id);
      AliasSlots::set(a.id, out, id);
      AliasSlots::set(a.label, out, Value(join_labels(node->labels)));
      if (a.labels) {
        ValueList labels;
        labels.reserve(node->labels.size());
        for (std::string& label : node->labels) labels.emplace_back(std::move(label));
        record_at(out, *a.labels) = Value(std::move(labels));
      }
      return;
    }
    if (const Edge* edge = element.get_if<Edge>()) {
      AliasSlots::set(a.src, out, Value(static_cast<std::int64_t>(edge->src.value)));
      AliasSlots::set(a.dst, out, Value(static_cast<std::int64_t>(edge->dst.value)));
      AliasSlots::set(a.type, out, Value(edge->label));
      // Which of parallel relationships it is, so that a later SET or DELETE of the alias
      // reaches this one.
      if (edge->has_seq()) {
        AliasSlots::set(a.edge_seq, out, Value(static_cast<std::int64_t>(edge->seq)));
      }
      a.write_entries(edge->properties, out, copy);
      AliasSlots::set(a.own, out, std::move(element));
      return;
    }
    if (const auto* map = element.get_if<ValueMap>()) {
      a.write_entries(*map, out, copy);
    } else {
      for (const auto& [key, slot] : a.keys) {
        if (std::optional<Value> member = member_column(element, key)) {
          record_at(out, slot) = std::move(*member);
        }
      }
    }
    AliasSlots::set(a.own, out, std::move(element));
  }

  SlotIterPtr child_;
  const Expr& list_;
  SlotLayout layout_;
  sqlite::Connection& conn_;
  AliasSlots alias_;
  std::vector<std::pair<SlotId, SlotId>> carry_;  // child slot, own slot
  // The list's column, when it is a bare variable that nothing above reads: its list is moved
  // out of the input record rather than copied, so the records made from it do not each carry a
  // copy of the whole list (which made UNWIND of a collected list quadratic in its length).
  std::optional<SlotId> taken_;
  SlotRecord input_;
  ValueList elements_;
  std::size_t position_ = 0;
};

}  // namespace

SlotIterPtr make_filter_slot_iter(SlotIterPtr child, const Expr& predicate,
                                  sqlite::Connection& conn) {
  return std::make_unique<FilterSlotIter>(std::move(child), predicate, conn);
}

SlotIterPtr make_pushed_test_slot_iter(SlotIterPtr child, std::span<const Expr* const> conjuncts,
                                       sqlite::Connection& conn) {
  return std::make_unique<PushedTestSlotIter>(std::move(child), conjuncts, conn);
}

SlotProjection::SlotProjection(std::span<const ReturnItem> items, const SlotLayout& in,
                               const SlotLayout& out) {
  for (const ReturnItem& ri : items) {
    const std::string text = expr_to_text(ri.expr);
    const std::string& column = ri.alias ? *ri.alias : text;
    const std::optional<SlotId> target = out.slot_of(column);
    if (!target) continue;  // no column: nothing is evaluated
    Item item;
    item.expr = &ri.expr;
    item.out = *target;
    const auto* property = ri.expr.as<PropertyExpr>();
    if (property != nullptr) {
      item.deleted = in.slot_of(property->variable + ".__deleted");
    }
    if (const std::optional<SlotId> same =
            text_names_column(ri.expr) ? in.slot_of(text) : std::nullopt) {
      item.source = Source::Copy;
      item.slot = *same;
    } else if (column != text && is_aggregate_call(ri.expr) && in.slot_of(column)) {
      // The aggregate's result, stored under the alias by the Aggregate below.
      item.source = Source::Copy;
      item.slot = *in.slot_of(column);
    } else if (const auto* literal = ri.expr.as<LiteralExpr>()) {
      item.source = Source::Literal;
      item.literal = literal_value(literal->value);
    } else if (property != nullptr) {
      if (const std::optional<SlotId> read = in.slot_of(property->variable + "." + property->key)) {
        item.source = Source::Copy;
        item.slot = *read;
      }
    }
    if (property != nullptr && item.source == Source::Copy) {
      ColumnName column(property->variable);
      item.owner = in.slot_of(property->variable);
      item.identity[0] = in.slot_of(column.with(".__id"));
      item.identity[1] = in.slot_of(column.with(".__src"));
      item.identity[2] = in.slot_of(column.with(".__type"));
    }
    items_.push_back(std::move(item));
  }
  mark_last_reads(in.size());
}

bool SlotProjection::owner_lacks_members(const Item& item, const SlotRecord& in) {
  switch (member_kind(record_at(in, *item.owner).kind())) {
    case MemberKind::None:
      return true;
    case MemberKind::UnlessEntity:
      for (const std::optional<SlotId>& slot : item.identity) {
        if (slot && !record_at(in, *slot).is_null()) return false;
      }
      return true;
    case MemberKind::Some:
      return false;
  }
  return false;
}

// A copy may take the input's value instead of copying it when no later item copies the same
// slot, reads a deletion mark or an owner's columns there, or evaluates (an evaluation may read
// any slot).
void SlotProjection::mark_last_reads(std::size_t in_width) {
  std::vector<bool> read_later(in_width, false);
  bool evaluation_later = false;
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    if (it->source == Source::Copy) {
      it->last_read = !evaluation_later && !read_later[it->slot];
      read_later[it->slot] = true;
      // A property read that is evaluated reads only the variable's own and hidden columns.
      if (it->owner) read_later[*it->owner] = true;
      for (const std::optional<SlotId>& slot : it->identity) {
        if (slot) read_later[*slot] = true;
      }
    }
    if (it->deleted) {
      read_later[*it->deleted] = true;
      evaluation_later = true;  // a set mark evaluates this item
    }
    if (it->source == Source::Evaluate) evaluation_later = true;
  }
}

SlotIterPtr make_project_slot_iter(SlotIterPtr child, std::span<const ReturnItem> items,
                                   HeldLayout layout, sqlite::Connection& conn,
                                   const SlotProjection* prepared) {
  return std::make_unique<ProjectSlotIter>(std::move(child), items, std::move(layout), conn,
                                           prepared);
}

SlotIterPtr make_skip_slot_iter(SlotIterPtr child, std::uint64_t count) {
  return std::make_unique<SkipSlotIter>(std::move(child), count);
}

SlotIterPtr make_limit_slot_iter(SlotIterPtr child, std::uint64_t count) {
  return std::make_unique<LimitSlotIter>(std::move(child), count);
}

SlotIterPtr make_unwind_slot_iter(SlotIterPtr child, const Expr& list, std::string alias,
                                  SlotLayout layout, sqlite::Connection& conn, bool take_list) {
  return std::make_unique<UnwindSlotIter>(std::move(child), list, std::move(alias),
                                          std::move(layout), conn, take_list);
}

}  // namespace tessaryn::cypher
