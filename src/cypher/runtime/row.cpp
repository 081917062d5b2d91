// The row's hash index, the node column scheme and the rebuilding of entities from a row.
#include "cypher/runtime/row.h"

#include <cstring>
#include <type_traits>

#include "hash_keys.h"
#include "name_hash.h"
#include "storage/node.h"

namespace tessaryn::cypher {

namespace {

// A power of two, because find_slot wraps its probe with size minus one as a mask; at most half
// full, eight slots serve four columns.
constexpr std::size_t kMinSlots = 8;
constexpr std::uint64_t kPositionMask = 0xffff'ffffULL;

std::uint32_t tag_of(std::uint64_t slot) { return static_cast<std::uint32_t>(slot >> 32); }
std::size_t position_of(std::uint64_t slot) { return (slot & kPositionMask) - 1; }
// Storing the position plus one keeps a used slot distinct from a free one even when tag and
// position are both 0. Tag 5 at position 2 becomes 0x5'0000'0003, and position_of gives back 2.
std::uint64_t make_slot(std::uint32_t tag, std::size_t position) {
  return (static_cast<std::uint64_t>(tag) << 32) | (position + 1);
}

}  // namespace

Row::Row() {
  const HashKeys keys = take_thread_hash_keys();
  k0_ = keys.k0;
  k1_ = keys.k1;
}

std::uint64_t Row::hash(std::string_view name) const { return keyed_name_hash(name, k0_, k1_); }

// The probe starts at the tag (the hash's upper half), so the index never needs a name hashed
// again when it grows or shifts entries.
std::size_t Row::find_slot(std::string_view name, std::uint32_t tag) const {
  // Needs a table that is not empty: with no slots the mask would wrap round to the largest
  // size_t. The loop ends because the table is at most half full, so a probe always reaches a free
  // slot.
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = tag & mask;
  while (true) {
    const std::uint64_t slot = slots_[i];
    if (slot == 0) return i;
    if (tag_of(slot) == tag && columns_[position_of(slot)].first == name) return i;
    i = (i + 1) & mask;
  }
}

std::uint32_t Row::tag(std::string_view name) const {
  return static_cast<std::uint32_t>(hash(name) >> 32);
}

const Value* Row::get(std::string_view name) const {
  // A row that never held a column may have no slots at all, which find_slot cannot probe.
  if (columns_.empty()) return nullptr;
  const std::uint64_t slot = slots_[find_slot(name, tag(name))];
  return slot == 0 ? nullptr : &columns_[position_of(slot)].second;
}

Value* Row::get_mut(std::string_view name) {
  // Casting const away is sound here, since this method is only called on a row that is not const.
  return const_cast<Value*>(static_cast<const Row&>(*this).get(name));
}

void Row::for_each(ColumnCallback callback) const {
  for (const auto& [name, value] : columns_) callback(name, value);
}

void Row::reserve(std::size_t columns) {
  columns_.reserve(columns);
  // Two slots per column keep the index at most half full. For 5 columns the size doubles from 8
  // to 16; for 0 columns an empty table already suffices and nothing is allocated for it.
  if (slots_.size() >= 2 * columns) return;
  std::size_t size = kMinSlots;
  while (size < 2 * columns) size *= 2;
  rehash_tagged_index(slots_, size);
}

// An empty row asks for 4 columns and so gets 8 slots. The fifth column needs 10, so the row
// reserves for 8 columns and gets 16 slots.
void Row::grow() { reserve(columns_.empty() ? kMinSlots / 2 : columns_.size() * 2); }

void Row::insert(std::string_view name, Value value) {
  // This comes before the probe: growing rebuilds the slots, which would make a slot index found
  // earlier meaningless, and a new row has no slots to probe yet. It counts one more column even
  // when the name turns out to be present.
  if (2 * (columns_.size() + 1) > slots_.size()) grow();
  const std::uint32_t t = tag(name);
  const std::size_t i = find_slot(name, t);
  if (slots_[i] != 0) {
    columns_[position_of(slots_[i])].second = std::move(value);
    return;
  }
  // The position plus one must fit in the lower 32 bits, or it would spill into the tag.
  TESSARYN_CHECK(columns_.size() < kPositionMask, "row column count overflow");
  // The size before the append is the position that the new column is about to take.
  slots_[i] = make_slot(t, columns_.size());
  columns_.emplace_back(std::string(name), std::move(value));
}

std::optional<Value> Row::remove(std::string_view name) {
  if (columns_.empty()) return std::nullopt;
  const std::size_t mask = slots_.size() - 1;
  std::size_t hole = find_slot(name, tag(name));
  if (slots_[hole] == 0) return std::nullopt;
  const std::size_t position = position_of(slots_[hole]);
  Value removed = std::move(columns_[position].second);

  // Backward-shift deletion: later entries of the probe run move up so no lookup stops early.
  slots_[hole] = 0;
  for (std::size_t j = (hole + 1) & mask; slots_[j] != 0; j = (j + 1) & mask) {
    // With 8 slots, a hole at 6 and an entry at 1, the probe has wrapped: an entry whose home is 7
    // stays, as its probe starts past the hole, while one whose home is 6 moves back to it.
    const std::size_t home = tag_of(slots_[j]) & mask;
    // The entry may move to the hole unless its home lies cyclically in (hole, j].
    const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
    if (stays) continue;
    slots_[hole] = slots_[j];
    slots_[j] = 0;
    hole = j;
  }

  // Filling the gap with the last column means only one other slot needs a new position: removing
  // a from a, b, c leaves c, b. That slot is looked up before the column moves, because find_slot
  // compares names through the old position.
  const std::size_t last = columns_.size() - 1;
  if (position != last) {
    const std::string& moved = columns_[last].first;
    const std::size_t i = find_slot(moved, tag(moved));
    slots_[i] = make_slot(tag_of(slots_[i]), position);
    columns_[position] = std::move(columns_[last]);
  }
  columns_.pop_back();
  return removed;
}

// Only a view of the variable is kept, so its text must outlive this object. A variable longer
// than the buffer leaves the buffer unset, and `with` then never reads it.
ColumnName::ColumnName(std::string_view variable) : variable_(variable) {
  // An empty view may have no data pointer, which memcpy must not be given even for no bytes.
  if (!variable.empty() && variable.size() <= kInline) {
    std::memcpy(inline_, variable.data(), variable.size());
  }
}

// Reached when the whole name exceeds 64 bytes, for example a 60-byte variable with ".__label".
// Each call builds the name afresh from the variable, overwriting the previous one.
std::string_view ColumnName::with_on_heap(std::string_view a, std::string_view b) {
  heap_.assign(variable_);
  heap_.append(a);
  heap_.append(b);
  return heap_;
}

namespace {

template <class N>
void bind_node_columns(Row& row, N&& node, std::string_view name) {
  // An lvalue argument deduces N as a reference, so its values are copied; an rvalue deduces a
  // plain type, and its values are moved out.
  constexpr bool kMove = !std::is_lvalue_reference_v<N>;
  const auto id = Value(static_cast<std::int64_t>(node.id.value));
  ColumnName column(name);
  // The four extra columns are the variable itself, .__label, .__labels and .__id.
  row.reserve(row.size() + node.properties.size() + 4);
  row.insert(name, id);
  for (const auto& [key, value] : node.properties) {
    if constexpr (kMove) {
      // The node is ours to empty; its map only offers const iteration.
      row.insert(column.with(".", key), std::move(const_cast<Value&>(value)));
    } else {
      row.insert(column.with(".", key), value);
    }
  }
  // The joined text must be made before the loop below, which may move the label strings out of
  // the node.
  row.insert(column.with(".__label"), Value(join_labels(node.labels)));
  ValueList labels;
  labels.reserve(node.labels.size());
  for (auto& label : node.labels) {
    if constexpr (kMove) {
      labels.emplace_back(std::move(label));
    } else {
      labels.emplace_back(label);
    }
  }
  row.insert(column.with(".__labels"), Value(std::move(labels)));
  row.insert(column.with(".__id"), id);
}

}  // namespace

void bind_node(Row& row, const Node& node, std::string_view name) {
  bind_node_columns(row, node, name);
}

void bind_node(Row& row, Node&& node, std::string_view name) {
  bind_node_columns(row, std::move(node), name);
}

Row new_row_with_node(const Node& node, std::string_view name) {
  Row row;
  bind_node(row, node, name);
  return row;
}

Row new_row_with_node(Node&& node, std::string_view name) {
  Row row;
  bind_node(row, std::move(node), name);
  return row;
}

Result<void> fetch_and_bind_node(sqlite::Connection& conn, Row& row, NodeId id,
                                 std::string_view name) {
  TRY_ASSIGN(Node node, get_node(conn, id));
  bind_node(row, std::move(node), name);
  return {};
}

namespace {

PropertyMap gather_properties(const RowLookup& row, std::string_view name) {
  PropertyMap properties;
  // The callback holds a view into this buffer, so the name is built in a ColumnName of its own
  // that nothing else rewrites during the walk.
  ColumnName column(name);
  row.for_each(collect_entity_property(column.with("."), properties));
  return properties;
}

std::vector<std::string> split_labels(std::string_view text) {
  std::vector<std::string> labels;
  // Without this, empty text would yield one empty label instead of none. "A:B" yields A and B.
  if (text.empty()) return labels;
  while (true) {
    const std::size_t colon = text.find(':');
    labels.emplace_back(text.substr(0, colon));
    if (colon == std::string_view::npos) return labels;
    text.remove_prefix(colon + 1);
  }
}

}  // namespace

std::optional<Value> entity_from_row(const RowLookup& row, std::string_view name) {
  if (const Value* own = row.get(name); own != nullptr) {
    if (own->is<ValueList>() || own->is<PathValue>()) return *own;
  }
  ColumnName column(name);
  // The pointer leads into the row, not into the name buffer, so building the next column name
  // leaves it valid.
  const Value* src = row.get(column.with(".__src"));
  if (src != nullptr && src->is<std::int64_t>()) {
    const Value* dst = row.get(column.with(".__dst"));
    const Value* type = row.get(column.with(".__type"));
    // If the destination or type is absent or of another kind, the variable is not refused yet:
    // control falls through to the node columns.
    if (dst != nullptr && dst->is<std::int64_t>() && type != nullptr && type->is<std::string>()) {
      Edge edge{NodeId(static_cast<std::uint64_t>(src->as<std::int64_t>())),
                NodeId(static_cast<std::uint64_t>(dst->as<std::int64_t>())),
                type->as<std::string>(), gather_properties(row, name)};
      // The sequence number is optional: without an integer here the edge keeps its default one.
      const Value* seq = row.get(column.with(".__edge_seq"));
      if (seq != nullptr && seq->is<std::int64_t>())
        edge.seq = static_cast<std::uint64_t>(seq->as<std::int64_t>());
      return Value(std::move(edge));
    }
  }
  // A null id, as opposed to an absent one, also fails the integer test and gives nothing.
  const Value* id = row.get(column.with(".__id"));
  if (id == nullptr || !id->is<std::int64_t>()) return std::nullopt;
  const Value* label = row.get(column.with(".__label"));
  if (label == nullptr || !label->is<std::string>()) return std::nullopt;
  return Value(Node{NodeId(static_cast<std::uint64_t>(id->as<std::int64_t>())),
                    split_labels(label->as<std::string>()), gather_properties(row, name)});
}

}  // namespace tessaryn::cypher
