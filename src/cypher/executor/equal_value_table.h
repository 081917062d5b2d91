// The nodes of one label found by the value of one property as `=` compares it, read once: a
// statement that tests many values against a label reads the label once instead of once per value,
// and keeps the table in step with its own writes by placing again each node it wrote (`place`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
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
  // At most this many nodes are held, 16 bytes each; and, with `members`, the ids of at most this
  // many nodes of the label, 8 bytes each, without which the table cannot follow which nodes carry
  // it (`knows_members`).
  static constexpr std::size_t kMaxNodes = std::size_t{4} << 20;

  // Reads every node of `label` (every node when empty) whole, in ascending id order, so that a
  // record that cannot be read fails here as a scan of the label fails. None when more than
  // kMaxNodes of them hold a value that can equal a key. With `members`, the ids of the label's
  // nodes are held too: only a reader that places nodes whose label may have changed needs them.
  static Result<std::optional<EqualValueTable>> read(sqlite::Connection& conn,
                                                     std::string_view label, std::string_view key,
                                                     bool members = false);

  // Whether the label holds no node at all.
  bool label_empty() const { return members_ == 0; }

  // Whether `place` keeps `label_empty` true to the label: the table holds the ids of the nodes
  // that carried the label when it was read (it was read with `members`).
  bool knows_members() const { return knows_members_; }
  // How many nodes carry the label, while `knows_members`.
  std::uint64_t members() const { return members_; }

  // Into `ids`, in ascending order, the nodes whose value may equal `value` under `=`: every node
  // whose value does, and perhaps others (numbers are grouped as the Float they convert to), so
  // the caller tests each. Nothing for a value that equals nothing (Null, NaN, or a list or map
  // holding one). False for a value whose kind is not grouped (a temporal value, an entity):
  // the caller tests every node of the label.
  bool candidates(const Value& value, std::vector<NodeId>& ids) const;

  // Whether `candidates` answers for `value`: false for a value whose kind is not grouped.
  static bool groups(const Value& value);

  // A node written after the table was read, as it is now: whether it carries the label, and
  // its value under the key (null for none). It is held under that value's group alone from here
  // on, or under none.
  void place(NodeId id, bool member, const Value* value);

 private:
  // Where a node placed since the read is held.
  struct Placed {
    bool member = false;
    bool grouped = false;
    std::uint64_t group = 0;
  };

  std::vector<std::pair<std::uint64_t, std::uint64_t>> entries_;  // (group, id), sorted
  // The nodes placed since the read: their entries above are passed over, and those in a group
  // are held in `added_` instead.
  std::unordered_map<std::uint64_t, Placed> placed_;
  std::set<std::pair<std::uint64_t, std::uint64_t>> added_;  // (group, id)
  // The ids of the label's nodes as read, ascending, while `knows_members_`.
  std::vector<std::uint64_t> read_members_;
  bool knows_members_ = false;
  std::uint64_t members_ = 0;  // the label's nodes now
};

}  // namespace tessaryn::cypher
