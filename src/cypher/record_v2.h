// Slot layouts and slot records of the slot pipeline: a record is a row held as a flat list of
// values, and its layout says which column name lives at which position (slot). Column names are
// those of `Row`, so a column can be carried between the two forms by name. Also the plan walks
// that prepare a slot-pipeline run: the properties the plan touches, the layout of each operator,
// and the test of whether a plan runs there at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/planner/plan.h"
#include "cypher/runtime/row.h"
#include "error.h"
#include "types.h"

namespace tessaryn::cypher {

// A slot number.
using SlotId = std::uint32_t;
// The slot number of a position; a position beyond 32 bits is a broken invariant ("SlotId
// overflow").
SlotId to_slot_id(std::size_t position);

// Per variable, the property keys that a plan reads or writes on it, in ascending byte order.
using PropertyKeySet = std::set<std::string, std::less<>>;
using PropertyAccessMap = std::map<std::string, PropertyKeySet, std::less<>>;

// The column names of a record in slot order, with a hash index by name. Names are unique; a
// layout only grows, by appending, and never drops or reorders a name. Copies are deep and keep
// the original's hash keys.
class SlotLayout {
 public:
  // Empty, with hash keys of its own.
  SlotLayout();

  // The slot of `name`, appended at the end when it is new.
  SlotId get_or_insert(std::string_view name);
  SlotId get_or_insert(std::string&& name);
  SlotId get_or_insert(const std::string& name) { return get_or_insert(std::string_view(name)); }
  SlotId get_or_insert(const char* name) { return get_or_insert(std::string_view(name)); }
  // The slot of `name`, or none.
  std::optional<SlotId> slot_of(std::string_view name) const;

  // Each name in order; names already present keep their slots.
  void add_names(std::span<const std::string> names);
  // "v", "v.__id", "v.__label", "v.__labels".
  void add_node_variable(std::string_view variable);
  // "r", "r.__src", "r.__dst", "r.__type", "r.__edge_seq".
  void add_edge_variable(std::string_view variable);
  // "v.k" for each key the map holds for v, in ascending order; nothing without an entry.
  void add_property_slots(std::string_view variable, const PropertyAccessMap& accesses);
  // The columns of every variable of the pattern: its path variable, node columns, relationship
  // columns ("r" alone for a variable-length one), accessed and inline property columns.
  void add_path_pattern(const Pattern& pattern, const PropertyAccessMap& accesses);

  const std::vector<std::string>& names() const { return names_; }
  std::size_t size() const { return names_.size(); }
  bool empty() const { return names_.empty(); }

 private:
  template <class Name>
  SlotId insert_name(Name&& name);
  // The index entry holding `name`, or the free entry where it would go.
  std::size_t find_entry(std::string_view name, std::uint32_t tag) const;
  std::uint32_t tag(std::string_view name) const;
  void grow();

  std::vector<std::string> names_;
  // Open addressing with linear probing, a power of two in size (or empty), at most half full.
  // An entry holds the name's tag (the upper half of its hash, which also picks the first entry
  // to probe) and its slot plus one (0: free).
  std::vector<std::uint64_t> index_;
  std::uint64_t k0_;
  std::uint64_t k1_;
};

// One value per slot of the layout it was made for.
using SlotRecord = std::vector<Value>;

// Appends Nulls to the record until it has `width` slots. Each is made by Value's Null
// constructor: a value-initialized Value (as `resize` makes) is first zero-filled whole.
inline void extend_slot_record(SlotRecord& record, std::size_t width) {
  record.reserve(width);
  while (record.size() < width) record.emplace_back(Null{});
}

// As many Nulls as the layout has names.
inline SlotRecord new_slot_record(const SlotLayout& layout) {
  SlotRecord record;
  extend_slot_record(record, layout.size());
  return record;
}

// Element `slot` of the record; past the end is a broken invariant.
inline Value& record_at(SlotRecord& record, SlotId slot) {
  TESSARYN_CHECK(slot < record.size(), "slot record index out of range");
  return record[slot];
}
inline const Value& record_at(const SlotRecord& record, SlotId slot) {
  TESSARYN_CHECK(slot < record.size(), "slot record index out of range");
  return record[slot];
}

// A record read by column name through its layout, as expressions read rows. Borrows both,
// which must outlive the view.
class SlotRowView final : public RowLookup {
 public:
  SlotRowView(const SlotLayout& layout, const SlotRecord& record)
      : layout_(&layout), record_(&record) {}

  const Value* get(std::string_view name) const override;
  // Every (name, value) in slot order.
  void for_each(ColumnCallback callback) const override;

 private:
  const SlotLayout* layout_;
  const SlotRecord* record_;
};

// ---- property accesses

// Adds (variable, key) to the map.
void record_property_access(PropertyAccessMap& accesses, std::string_view variable,
                            std::string_view key);

// The properties that the operator and its whole subtree read or write, by variable. Names are
// matched as plain text, without scopes: two variables of one name share an entry.
void collect_property_accesses(const PlanOp& op, PropertyAccessMap& accesses);
// v.k, and .key on a bare variable, anywhere in the expression; the statement inside
// EXISTS { MATCH ... } is not walked, while patterns inside expressions are.
void collect_expr_property_accesses(const Expr& expr, PropertyAccessMap& accesses);
// Every pattern variable gets an entry; the inline property keys are recorded and their values
// walked.
void collect_pattern_property_accesses(const Pattern& pattern, PropertyAccessMap& accesses);
// SET v.p = e records (v, p); every value is walked.
void collect_set_item_property_accesses(const SetItem& item, PropertyAccessMap& accesses);

// ---- layouts of plans

// The layout of the records that the operator's slot iterator yields, from the plan alone.
SlotLayout build_slot_layout(const PlanOp& op, const PropertyAccessMap& accesses);
// The layout of every operator of the plan (`build_slot_layout` of each) by address, each
// computed once.
using SlotLayoutMap = std::unordered_map<const PlanOp*, SlotLayout>;
SlotLayoutMap build_slot_layouts(const PlanOp& root, const PropertyAccessMap& accesses);
// The same for an operator whose input layouts (in the order `build_slot_layout` needs them:
// `input`; `left`, `right`; the steps of a sequence; `input` then the creates of MatchCreate; the
// first Union branch) are already known. A RETURN projection takes none.
SlotLayout slot_layout_over(const PlanOp& op, std::span<const SlotLayout> inputs,
                            const PropertyAccessMap& accesses);

// ---- the support test

// Whether the plan runs in the slot pipeline: every operator on the way down has an iterator and
// no expression needs a feature that only the row executor has.
bool is_slot_supported(const PlanOp& plan);
// The expression holds a pattern comprehension, EXISTS or a pattern predicate, which evaluate
// sub-plans against the row.
bool expr_needs_row_executor(const Expr& expr);
// As above, or it holds a bare variable or `*`, whose value a record does not carry in full.
bool expr_needs_row_executor_strict(const Expr& expr);
// The names of the bare variables anywhere in the expression, comprehension variables included
// (names are not scoped here).
std::vector<std::string_view> bare_variables(const Expr& expr);

// ---- conversions

// What the column "v.{key}" holds when no binding wrote it and v's own value is `own`, as the
// evaluator reads `v.key` from the value: a map's entry, a node's or relationship's property
// (Null when there is none; a node's labels for "labels"), a temporal value's component. Nothing
// for any other value, and for a component whose read fails: the evaluator answers those from the
// value itself.
std::optional<Value> member_column(const Value& own, std::string_view key);

// The key whose read on a node bound whole gives its labels when it has no property of that name.
inline constexpr std::string_view kLabelsMember = "labels";
// What "v.labels" holds for a node bound whole: its property "labels", written with the other
// properties, or else its labels (as `labels_member_value` makes them). A binding that reads
// only some properties writes Null for a missing one, "labels" included.
Value labels_member_value(const std::vector<std::string>& labels);

// The columns "v.{key}" of a layout for each (v, key) of the accesses where the layout also has
// v's own column. A row that the row executor made may lack such a column where its v holds a
// map or another value with members (an UNWIND or WITH alias): a record converted from that row
// takes the column from v's value, so that reading it gives what reading `v.key` on the row
// would.
class MemberColumns {
 public:
  // `labels_only`: only the "v.labels" columns, for rows whose other member columns are all
  // written where they are read (an expansion's rows).
  MemberColumns(const SlotLayout& layout, const PropertyAccessMap& accesses,
                bool labels_only = false);

  // `record` is the row converted to the layout; each of the columns that the row lacks is
  // taken from the record's v.
  void fill(const Row& row, SlotRecord& record) const;
  bool empty() const { return columns_.empty(); }

 private:
  struct Column {
    std::string name;
    std::string key;
    SlotId own;
    SlotId slot;
    // For the key "labels": "v.__labels", which a row binding a node whole has, and its slot
    // when the layout has one (the record then holds the row's value).
    std::string labels_name;
    std::optional<SlotId> labels_slot;
  };
  std::vector<Column> columns_;
};

// A record of the names, each slot taking the row's column of that name (Null when absent);
// other columns of the row are left behind. The moving form takes the values out of the row.
SlotRecord row_to_slot_record(std::span<const std::string> names, const Row& row);
SlotRecord row_to_slot_record(std::span<const std::string> names, Row&& row);
// A row of every name in slot order, hidden columns included. The moving form takes the values
// out of the record.
Row slot_record_to_row(std::span<const std::string> names, const SlotRecord& record);
Row slot_record_to_row(std::span<const std::string> names, SlotRecord&& record);

// Writes a node into records of one layout as a scan binds it under `variable`: the id into "v"
// and "v.__id", the labels into "v.__label" (joined with ":") and "v.__labels", and each property
// into "v.{key}" ("v.labels" as `labels_member_value` says). Only columns the layout has are
// computed. The slots are looked up once, when
// the seeder is made.
class NodeSlotSeeder {
 public:
  NodeSlotSeeder(std::string_view variable, const SlotLayout& layout);

  SlotRecord seed(const Node& node) const;
  SlotRecord seed(Node&& node) const;
  // The keys of the "v.{key}" columns, ascending: the only properties a seed reads.
  const std::vector<std::string>& property_keys() const { return keys_; }

 private:
  template <class N>
  SlotRecord seed_node(N&& node) const;

  std::size_t width_;
  std::optional<SlotId> own_;
  std::optional<SlotId> id_;
  std::optional<SlotId> label_;
  std::optional<SlotId> labels_;
  // "v.labels", when the layout has it.
  std::optional<SlotId> labels_member_;
  // The "v.{key}" columns of the layout by key, ascending, as a node's properties are kept.
  std::vector<std::pair<std::string, SlotId>> properties_;
  // The keys of `properties_`, in their order.
  std::vector<std::string> keys_;
};

// One record for one node (a seeder made for the call).
SlotRecord seed_slot_record(const Node& node, std::string_view variable, const SlotLayout& layout);

}  // namespace tessaryn::cypher
