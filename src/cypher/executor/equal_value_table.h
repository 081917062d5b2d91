// The nodes of one label found by the value of one property as `=` compares it, read once: a
// statement that tests many values against a label reads the label once instead of once per value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"
#include "node_id.h"
#include "storage/sqlite.h"
#include "types.h"

namespace tessaryn::cypher {

// How `=` finds a value: by a hash that two values equal under `=` always share (Hashed), never
// (Never: Null or NaN, at any depth), or only by comparing it with each other value (Unhashed: it
// holds a temporal value or an entity, or nests deeper than the hash goes).
struct EqualValueHash {
  enum class Group : std::uint8_t { Hashed, Never, Unhashed };
  Group group = Group::Hashed;
  std::uint64_t value = 0;
};
EqualValueHash equal_value_hash(const Value& value);

class EqualValueTable {
 public:
  // At most this many nodes are held, 16 bytes each.
  static constexpr std::size_t kMaxNodes = std::size_t{4} << 20;

  // Reads every node of `label` (every node when empty) whole, in ascending id order, so that a
  // record that cannot be read fails here as a scan of the label fails. None when more than
  // kMaxNodes of them hold a value that can equal a key.
  static Result<std::optional<EqualValueTable>> read(sqlite::Connection& conn,
                                                     std::string_view label, std::string_view key);

  // Whether the label holds no node at all.
  bool label_empty() const { return label_empty_; }

  // Into `ids`, in ascending order, the nodes whose value may equal `value` under `=`: every node
  // whose value does, and perhaps others (numbers are grouped as the Float they convert to), so
  // the caller tests each. Nothing for a value that equals nothing (Null, NaN, or a list or map
  // holding one). False for a value whose kind is not grouped (a temporal value, an entity):
  // the caller tests every node of the label.
  bool candidates(const Value& value, std::vector<NodeId>& ids) const;

  // Whether `candidates` answers for `value`: false for a value whose kind is not grouped.
  static bool groups(const Value& value);

  // A node given the label after the table was read, or one whose value under the key may have
  // changed, with `value` under the key now. A node is held once under each group it is added
  // to: its entry under an earlier value stays, and the caller's test refuses it there.
  void add(const Value& value, NodeId id);

 private:
  std::vector<std::pair<std::uint64_t, std::uint64_t>> entries_;  // (group, id), sorted
  std::set<std::pair<std::uint64_t, std::uint64_t>> added_;       // (group, id)
  bool label_empty_ = true;
};

}  // namespace tessaryn::cypher
