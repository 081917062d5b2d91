// The row of the row executor and of query results (`Row`), the read-only view through which
// expressions read any row by column name (`RowLookup`), and the hidden columns that carry a
// node or relationship variable between operators (`bind_node`, `entity_from_row`).
//
// A node variable v is carried as: v (its id), one "v.key" column per property, "v.__label"
// (labels joined with ":"), "v.__labels" (a list of texts) and "v.__id". A single-hop
// relationship r: r (its type), "r.__src", "r.__dst", "r.__type", "r.__edge_seq" and its
// property columns. Other hidden suffixes: ".__deleted", ".__fts_score".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/param_map.h"
#include "error.h"
#include "function_ref.h"
#include "storage/kv.h"
#include "storage/sqlite.h"
#include "types.h"

namespace tessaryn::cypher {

// Called once per column, in the row's column order. Borrowed: it never allocates.
using ColumnCallback = FunctionRef<void(std::string_view name, const Value& value)>;

// Read access to a row by column name; `Row` and the slot pipeline's record view implement it.
class RowLookup {
 public:
  // The column's value, borrowed from the row; nullptr when the row has no such column (a
  // column holding Null is present).
  virtual const Value* get(std::string_view name) const = 0;
  // Every (name, value) in column order.
  virtual void for_each(ColumnCallback callback) const = 0;

 protected:
  ~RowLookup() = default;
};

// Columns in insertion order (the result's column order) with a hash index over their names.
// Copies are deep and keep the original's hash keys and index, so copying never rehashes.
class Row final : public RowLookup {
 public:
  using Column = std::pair<std::string, Value>;

  // An empty row with hash keys of its own.
  Row();
  Row(const Row&) = default;
  Row(Row&&) noexcept = default;
  Row& operator=(const Row&) = default;
  Row& operator=(Row&&) noexcept = default;
  ~Row() = default;

  const Value* get(std::string_view name) const override;
  Value* get_mut(std::string_view name);
  void for_each(ColumnCallback callback) const override;

  // Appends the column, or replaces the value of the column of that name in place.
  void insert(std::string_view name, Value value);
  // Takes the column out; the last column moves into its place in the order.
  std::optional<Value> remove(std::string_view name);

  const std::vector<Column>& columns() const { return columns_; }
  // The value of the column at `position` in column order, to be replaced in place.
  Value& value_at(std::size_t position) { return columns_[position].second; }
  std::size_t size() const { return columns_.size(); }
  bool empty() const { return columns_.empty(); }
  void reserve(std::size_t columns);

  // Same columns with equal values in the same order; hash keys play no part.
  friend bool operator==(const Row& a, const Row& b) { return a.columns_ == b.columns_; }

 private:
  std::uint64_t hash(std::string_view name) const;
  std::uint32_t tag(std::string_view name) const;
  // The slot holding `name`, or the free slot where it would go.
  std::size_t find_slot(std::string_view name, std::uint32_t tag) const;
  void grow();

  std::vector<Column> columns_;
  // Open addressing with linear probing, a power of two in size (or empty), at most half full.
  // A slot holds the name's tag (the upper 32 bits of its hash, which also pick the first slot
  // to probe) and the column's position plus one (0: free); names are compared only on a
  // matching tag.
  std::vector<std::uint64_t> slots_;
  std::uint64_t k0_;
  std::uint64_t k1_;
};

// A deep copy: same columns, same order, same hash keys.
inline Row clone_row(const Row& row) { return row; }

// A column name "{variable}{suffix}" assembled in a buffer on the caller's stack, so that reading
// hidden and property columns allocates nothing for ordinary names.
class ColumnName {
 public:
  explicit ColumnName(std::string_view variable);
  ColumnName(const ColumnName&) = delete;
  ColumnName& operator=(const ColumnName&) = delete;

  // The variable followed by `a` and `b`; valid until the next call. Inline, so that the usual
  // constant suffixes copy with fixed sizes.
  std::string_view with(std::string_view a, std::string_view b = {}) {
    const std::size_t size = variable_.size() + a.size() + b.size();
    if (size > kInline) return with_on_heap(a, b);
    char* at = inline_ + variable_.size();  // the variable is in place from the constructor
    if (!a.empty()) std::memcpy(at, a.data(), a.size());
    if (!b.empty()) std::memcpy(at + a.size(), b.data(), b.size());
    return std::string_view(inline_, size);
  }

 private:
  std::string_view with_on_heap(std::string_view a, std::string_view b);

  static constexpr std::size_t kInline = 64;
  char inline_[kInline];
  std::string heap_;
  std::string_view variable_;
};

// Whether `name` is the variable or one of its columns (`variable.` and more): a backquoted name
// such as `n.k` reads a column of n.
inline bool names_column_of(std::string_view name, std::string_view variable) {
  return name.starts_with(variable) &&
         (name.size() == variable.size() || name[variable.size()] == '.');
}

// Writes the node's columns under `name`: name (id), a property column per property in the
// property map's order, name.__label, name.__labels, name.__id. Columns already in the row are
// replaced in place.
void bind_node(Row& row, const Node& node, std::string_view name);
void bind_node(Row& row, Node&& node, std::string_view name);
// A new row holding exactly the columns that `bind_node` writes.
Row new_row_with_node(const Node& node, std::string_view name);
Row new_row_with_node(Node&& node, std::string_view name);
// Reads the node and binds it; on failure the read's error is returned and the row is untouched.
Result<void> fetch_and_bind_node(sqlite::Connection& conn, Row& row, NodeId id,
                                 std::string_view name);

// The entity that the variable's columns describe: a copy of a List or Path held by the variable
// itself, else an Edge rebuilt from .__src, .__dst and .__type, else a Node rebuilt from .__id
// and .__label; nothing otherwise. The hidden columns are never taken back as properties.
std::optional<Value> entity_from_row(const RowLookup& row, std::string_view name);

// for_each callbacks.
//
// Adds every node variable (through a column "{v}.__id") and single-hop relationship variable
// (through "{r}.__src") to `set`; only the text before the first "." is a candidate.
template <class NameSet>
inline auto collect_entity_variable(NameSet& set) {
  return [&set](std::string_view name, const Value&) {
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) return;
    const std::string_view rest = name.substr(dot + 1);
    if (rest == "__id" || rest == "__src") set.emplace(name.substr(0, dot));
  };
}
// Gathers the columns "{prefix}{key}" into `map` under key; the hidden columns, whose names no
// property may take, are skipped. `prefix` is the variable name followed by ".".
inline auto collect_entity_property(std::string_view prefix, PropertyMap& map) {
  return [prefix, &map](std::string_view name, const Value& value) {
    if (!name.starts_with(prefix)) return;
    const std::string_view rest = name.substr(prefix.size());
    if (is_reserved_property_name(rest)) return;
    map.insert(std::string(rest), value);
  };
}
// Inserts a copy of every column into `target`, replacing columns of the same name in place.
inline auto insert_binding(Row& target) {
  return [&target](std::string_view name, const Value& value) { target.insert(name, value); };
}

}  // namespace tessaryn::cypher
