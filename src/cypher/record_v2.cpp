// Slot layouts with their name index and column adders, the record view, and the conversions
// between records, rows and stored nodes.
#include "cypher/record_v2.h"

#include <algorithm>
#include <limits>

#include "cypher/eval/temporal_ops.h"
#include "hash_keys.h"
#include "name_hash.h"
#include "storage/node.h"

namespace tessaryn::cypher {

namespace {

// Gives each column name of a record a fixed position, its slot, and moves values between records,
// rows and stored nodes by those slots. Names live in a list, and a keyed hash index of packed
// 64-bit entries leads from a name to its place there. The variable and pattern helpers compose
// names such as "n.__id" and insert them one by one. The views, conversions, member filler and
// node seeder then look slots up and read or write records with them. A record must therefore
// belong to the layout or name list it is used with.
constexpr std::size_t kMinEntries = 8;

std::uint32_t tag_of(std::uint64_t entry) { return static_cast<std::uint32_t>(entry >> 32); }
// The low half of a used entry is at least 1, so the subtraction never borrows from the tag: tag 5
// with slot 0 is 0x500000001, which gives back 0.
SlotId slot_of_entry(std::uint64_t entry) { return static_cast<SlotId>(entry - 1); }
// No slot yields 0, which marks a free entry. The slot must be below 0xFFFFFFFF, whose sum
// 0x100000000 would spill into the tag; `insert_name` checks this.
std::uint64_t make_entry(std::uint32_t tag, SlotId slot) {
  return (static_cast<std::uint64_t>(tag) << 32) | (static_cast<std::uint64_t>(slot) + 1);
}

}  // namespace

SlotId to_slot_id(std::size_t position) {
  TESSARYN_CHECK(position <= std::numeric_limits<SlotId>::max(), "SlotId overflow");
  return static_cast<SlotId>(position);
}

SlotLayout::SlotLayout() {
  const HashKeys keys = take_thread_hash_keys();
  k0_ = keys.k0;
  k1_ = keys.k1;
}

std::uint32_t SlotLayout::tag(std::string_view name) const {
  return static_cast<std::uint32_t>(keyed_name_hash(name, k0_, k1_) >> 32);
}

// The probe starts at the tag, so growing never hashes a name again.
std::size_t SlotLayout::find_entry(std::string_view name, std::uint32_t tag) const {
  // Needs a non-empty index: size 0 would give a mask of all ones and a read out of bounds, so
  // callers test first.
  const std::size_t mask = index_.size() - 1;
  std::size_t i = tag & mask;
  // Ends because at least half of the entries are free. With 8 entries, tag 13 starts at 5 and
  // goes on to 6, 7 and then 0.
  while (true) {
    const std::uint64_t entry = index_[i];
    if (entry == 0) return i;
    // Different tags settle the matter without reading the name; equal tags do not, since two
    // names can share one.
    if (tag_of(entry) == tag && names_[slot_of_entry(entry)] == name) return i;
    i = (i + 1) & mask;
  }
}

void SlotLayout::grow() {
  const std::size_t size = index_.empty() ? kMinEntries : index_.size() * 2;
  rehash_tagged_index(index_, size);
}

template <class Name>
SlotId SlotLayout::insert_name(Name&& name) {
  const std::string_view view(name);
  const std::uint32_t t = tag(view);
  if (!index_.empty()) {
    const std::uint64_t entry = index_[find_entry(view, t)];
    if (entry != 0) return slot_of_entry(entry);
  }
  // The slot's number plus one is stored, so the last slot number is kept free.
  const SlotId slot = to_slot_id(names_.size());
  TESSARYN_CHECK(slot < std::numeric_limits<SlotId>::max(), "SlotId overflow");
  // Counts the name about to be added: 8 entries take four names (2 * 4 = 8), and the fifth (10 >
  // 8) doubles them to 16. A layout's first name creates the index here.
  if (2 * (names_.size() + 1) > index_.size()) grow();
  // Probed again because growing moves entries. This has to precede the append, which may move
  // away the string that `view` points into.
  index_[find_entry(view, t)] = make_entry(t, slot);
  names_.emplace_back(std::forward<Name>(name));
  return slot;
}

SlotId SlotLayout::get_or_insert(std::string_view name) { return insert_name(name); }

SlotId SlotLayout::get_or_insert(std::string&& name) { return insert_name(std::move(name)); }

std::optional<SlotId> SlotLayout::slot_of(std::string_view name) const {
  if (names_.empty()) return std::nullopt;
  const std::uint64_t entry = index_[find_entry(name, tag(name))];
  if (entry == 0) return std::nullopt;
  return slot_of_entry(entry);
}

void SlotLayout::add_names(std::span<const std::string> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    to_slot_id(i);
    get_or_insert(names[i]);
  }
}

void SlotLayout::add_node_variable(std::string_view variable) {
  ColumnName column(variable);
  get_or_insert(variable);
  get_or_insert(column.with(".__id"));
  get_or_insert(column.with(".__label"));
  get_or_insert(column.with(".__labels"));
}

void SlotLayout::add_edge_variable(std::string_view variable) {
  ColumnName column(variable);
  get_or_insert(variable);
  get_or_insert(column.with(".__src"));
  get_or_insert(column.with(".__dst"));
  get_or_insert(column.with(".__type"));
  get_or_insert(column.with(".__edge_seq"));
}

void SlotLayout::add_property_slots(std::string_view variable, const PropertyAccessMap& accesses) {
  const auto it = accesses.find(variable);
  if (it == accesses.end()) return;
  ColumnName column(variable);
  for (const std::string& key : it->second) get_or_insert(column.with(".", key));
}

namespace {

void add_inline_keys(SlotLayout& layout, std::string_view variable,
                     const PropertyExprMap& properties) {
  ColumnName column(variable);
  // These columns are added even when the accesses do not list the keys; a key already present
  // keeps its slot.
  for (const auto& [key, value] : properties.entries) layout.get_or_insert(column.with(".", key));
}

}  // namespace

void SlotLayout::add_path_pattern(const Pattern& pattern, const PropertyAccessMap& accesses) {
  if (pattern.path_variable) get_or_insert(*pattern.path_variable);
  for (const PatternElement& element : pattern.elements) {
    if (const auto* node = std::get_if<NodePattern>(&element)) {
      if (!node->variable) continue;
      add_node_variable(*node->variable);
      add_property_slots(*node->variable, accesses);
      add_inline_keys(*this, *node->variable, node->properties);
    } else {
      const auto& rel = std::get<RelPattern>(element);
      if (!rel.variable) continue;
      // A variable-length relationship gets neither hidden nor property columns, so its inline
      // keys are passed over too.
      if (rel.var_length) {
        get_or_insert(*rel.variable);
        continue;
      }
      add_edge_variable(*rel.variable);
      add_property_slots(*rel.variable, accesses);
      add_inline_keys(*this, *rel.variable, rel.properties);
    }
  }
}

// ---- the record view

const Value* SlotRowView::get(std::string_view name) const {
  const std::optional<SlotId> slot = layout_->slot_of(name);
  // A null pointer means that the layout has no such column; a column holding Null gives a pointer
  // to that Null.
  if (!slot) return nullptr;
  return &record_at(*record_, *slot);
}

void SlotRowView::for_each(ColumnCallback callback) const {
  const std::vector<std::string>& names = layout_->names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    callback(names[i], record_at(*record_, to_slot_id(i)));
  }
}

// ---- conversions

namespace {

// The row's column of names[i]: a row made from a record of the same names, or extended after
// them, holds it at position i, which a comparison of names confirms without hashing.
const Value* column_of(std::span<const std::string> names, std::size_t i, const Row& row) {
  const std::vector<Row::Column>& columns = row.columns();
  if (i < columns.size() && columns[i].first == names[i]) return &columns[i].second;
  return row.get(names[i]);
}

}  // namespace

// An engaged Null and an empty optional are different answers: the first says that the value can
// have members but lacks this key, the second that the caller should leave the column alone.
std::optional<Value> member_column(const Value& own, std::string_view key) {
  if (const auto* map = own.get_if<ValueMap>()) {
    const auto it = map->find(key);
    return it == map->end() ? Value() : it->second;
  }
  const PropertyMap* properties = nullptr;
  if (const auto* node = own.get_if<Node>()) {
    // A stored property named "labels" wins over the node's labels.
    if (key == kLabelsMember && !node->properties.contains(key)) {
      return labels_member_value(node->labels);
    }
    properties = &node->properties;
  }
  if (const auto* edge = own.get_if<Edge>()) properties = &edge->properties;
  if (properties != nullptr) {
    const Value* value = properties->get(key);
    return value != nullptr ? *value : Value();
  }
  Result<std::optional<Value>> component = temporal_component(own, key);
  if (!component) return std::nullopt;
  return std::move(*component);
}

Value labels_member_value(const std::vector<std::string>& labels) {
  ValueList list;
  list.reserve(labels.size());
  for (const std::string& label : labels) list.emplace_back(label);
  return Value(std::move(list));
}

MemberColumns::MemberColumns(const SlotLayout& layout, const PropertyAccessMap& accesses,
                             bool labels_only) {
  for (const auto& [variable, keys] : accesses) {
    const std::optional<SlotId> own = layout.slot_of(variable);
    if (!own) continue;
    ColumnName column(variable);
    for (const std::string& key : keys) {
      if (labels_only && key != kLabelsMember) continue;
      const std::string_view name = column.with(".", key);
      if (const std::optional<SlotId> slot = layout.slot_of(name)) {
        Column& added = columns_.emplace_back(Column{std::string(name), key, *own, *slot, {}, {}});
        // `labels_name` stays empty for other keys, which is how `fill` tells the columns apart.
        // It is set even without a slot, so that the labels can still be read from the row.
        if (key == kLabelsMember) {
          added.labels_name = column.with(".__labels");
          added.labels_slot = layout.slot_of(added.labels_name);
        }
      }
    }
  }
}

namespace {

// Whether `member_column` may find anything in the value: a node's id, a scalar, a list or a path
// has no members, and the row is then not asked for the column.
bool may_have_members(const Value& value) {
  switch (value.kind()) {
    case ValueKind::Null:
    case ValueKind::Bool:
    case ValueKind::I64:
    case ValueKind::F64:
    case ValueKind::String:
    case ValueKind::List:
    case ValueKind::Path:
      return false;
    default:
      return true;
  }
}

}  // namespace

// Also works after the moving conversion of the row: that takes values but leaves the columns, so
// the row still tells which ones it has.
void MemberColumns::fill(const Row& row, SlotRecord& record) const {
  for (const Column& column : columns_) {
    const Value& own = record_at(record, column.own);
    // A node bound whole has no "v.labels" column unless it has the property: the read gives
    // its labels, which the row holds under "v.__labels".
    if (!column.labels_name.empty() && own.is<std::int64_t>() && row.get(column.name) == nullptr) {
      // The row is read only when the layout has no slot for the labels, in which case a
      // conversion to that layout cannot have moved them out.
      const Value* labels = column.labels_slot ? &record_at(record, *column.labels_slot)
                                               : row.get(column.labels_name);
      if (labels != nullptr && labels->is<ValueList>()) record_at(record, column.slot) = *labels;
      continue;
    }
    // A column that the row has is kept even when it holds Null.
    if (!may_have_members(own) || row.get(column.name) != nullptr) continue;
    if (std::optional<Value> member = member_column(own, column.key)) {
      record_at(record, column.slot) = std::move(*member);
    }
  }
}

SlotRecord row_to_slot_record(std::span<const std::string> names, const Row& row) {
  SlotRecord record(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (const Value* value = column_of(names, i, row)) record[to_slot_id(i)] = *value;
  }
  return record;
}

SlotRecord row_to_slot_record(std::span<const std::string> names, Row&& row) {
  SlotRecord record(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The row is ours to empty; its columns only offer const access.
    if (const Value* value = column_of(names, i, row)) {
      record[to_slot_id(i)] = std::move(const_cast<Value&>(*value));
    }
  }
  return record;
}

Row slot_record_to_row(std::span<const std::string> names, const SlotRecord& record) {
  Row row;
  row.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    // A record shorter than the names fails the check in `record_at`; slots beyond the names are
    // ignored.
    row.insert(names[i], record_at(record, to_slot_id(i)));
  }
  return row;
}

Row slot_record_to_row(std::span<const std::string> names, SlotRecord&& record) {
  Row row;
  row.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    row.insert(names[i], std::move(record_at(record, to_slot_id(i))));
  }
  return row;
}

NodeSlotSeeder::NodeSlotSeeder(std::string_view variable, const SlotLayout& layout)
    : width_(layout.size()) {
  ColumnName column(variable);
  own_ = layout.slot_of(variable);
  id_ = layout.slot_of(column.with(".__id"));
  label_ = layout.slot_of(column.with(".__label"));
  labels_ = layout.slot_of(column.with(".__labels"));
  labels_member_ = layout.slot_of(column.with(".", kLabelsMember));
  const std::vector<std::string>& names = layout.names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    // The length test makes the index valid, and the dot keeps longer variables out: for "n",
    // "n.age" gives the key "age", while "node.age" has "o" at position 1 and is skipped.
    if (name.size() > variable.size() && name.starts_with(variable) &&
        name[variable.size()] == '.') {
      properties_.emplace_back(name.substr(variable.size() + 1), to_slot_id(i));
    }
  }
  // `seed_node` merges this list with the node's properties, so it must be in key order.
  std::sort(properties_.begin(), properties_.end());
  keys_.reserve(properties_.size());
  for (const auto& [key, slot] : properties_) keys_.push_back(key);
}

// Properties first and the hidden columns after them, as `bind_node` writes a row: a property
// named like a hidden suffix ("__id") yields to the hidden column.
template <class N>
SlotRecord NodeSlotSeeder::seed_node(N&& node) const {
  constexpr bool kMove = !std::is_lvalue_reference_v<N>;
  SlotRecord record(width_);
  if (!properties_.empty()) {
    auto wanted = properties_.begin();
    // Walks two ascending lists in step. With "age" and "name" wanted and a node holding "age",
    // "city" and "name", "city" moves `wanted` on to "name", does not match, and "name" is then
    // written. Wanted keys that the node lacks stay Null.
    for (const auto& [key, value] : node.properties) {
      while (wanted != properties_.end() && wanted->first < key) ++wanted;
      if (wanted == properties_.end()) break;
      if (wanted->first != key) continue;
      if constexpr (kMove) {
        // The node is ours to empty; its map only offers const iteration.
        record[wanted->second] = std::move(const_cast<Value&>(value));
      } else {
        record[wanted->second] = value;
      }
    }
  }
  // Still correct after the loop above has moved values out, because the keys remain in the map.
  // The labels must not have been moved yet.
  if (labels_member_ && !node.properties.contains(kLabelsMember)) {
    record[*labels_member_] = labels_member_value(node.labels);
  }
  const Value id(static_cast<std::int64_t>(node.id.value));
  if (own_) record[*own_] = id;
  if (id_) record[*id_] = id;
  if (label_) record[*label_] = Value(join_labels(node.labels));
  // Comes last because the moving form empties the label strings, which the joined label and
  // "v.labels" also read.
  if (labels_) {
    ValueList labels;
    labels.reserve(node.labels.size());
    for (auto& label : node.labels) {
      if constexpr (kMove) {
        labels.emplace_back(std::move(label));
      } else {
        labels.emplace_back(label);
      }
    }
    record[*labels_] = Value(std::move(labels));
  }
  return record;
}

SlotRecord NodeSlotSeeder::seed(const Node& node) const { return seed_node(node); }

SlotRecord NodeSlotSeeder::seed(Node&& node) const { return seed_node(std::move(node)); }

// Making a seeder scans and sorts the layout's columns, so keep one seeder when many nodes share a
// layout.
SlotRecord seed_slot_record(const Node& node, std::string_view variable, const SlotLayout& layout) {
  return NodeSlotSeeder(variable, layout).seed(node);
}

}  // namespace tessaryn::cypher
