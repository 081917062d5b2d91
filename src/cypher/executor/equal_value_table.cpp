// Values are grouped by a hash that two values equal under `=` always share: a number hashes as
// the Float it converts to (so 1 and 1.0, and 0.0 and -0.0, share a group), a list by its
// elements', a map by its keys' and values'. A value that `=` never finds true (Null or NaN, at
// any depth) belongs to no group; one holding a kind that is not hashed (a temporal value, an
// entity) belongs to none either, and a key of that kind is left to the caller's own test.
#include "cypher/executor/equal_value_table.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "storage/node.h"

namespace tessaryn::cypher {

namespace {

using Group = EqualValueHash::Group;
using Hash = EqualValueHash;

// Deeper lists and maps are not hashed: the caller tests them.
constexpr int kMaxDepth = 16;

std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
  std::uint64_t z = a ^ (b + 0x9e37'79b9'7f4a'7c15ULL + (a << 6) + (a >> 2));
  z = (z ^ (z >> 30)) * 0xbf58'476d'1ce4'e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d0'49bb'1331'11ebULL;
  return z ^ (z >> 31);
}

Hash of_double(double d) {
  if (std::isnan(d)) return {Group::Never, 0};
  if (d == 0) d = 0;  // -0.0 equals 0.0
  return {Group::Hashed, mix(3, std::hash<double>()(d))};
}

Hash hash_value(const Value& value, int depth) {
  switch (value.kind()) {
    case ValueKind::Null:
      return {Group::Never, 0};
    case ValueKind::Bool:
      return {Group::Hashed, mix(1, value.as<bool>() ? 1 : 0)};
    case ValueKind::I64:
      return of_double(static_cast<double>(value.as<std::int64_t>()));
    case ValueKind::F64:
      return of_double(value.as<double>());
    case ValueKind::String:
      return {Group::Hashed, mix(4, std::hash<std::string>()(value.as<std::string>()))};
    case ValueKind::List: {
      if (depth == kMaxDepth) return {Group::Unhashed, 0};
      const ValueList& list = value.as<ValueList>();
      Hash out{Group::Hashed, mix(5, list.size())};
      for (const Value& element : list) {
        const Hash h = hash_value(element, depth + 1);
        if (h.group != Group::Hashed) return h;
        out.value = mix(out.value, h.value);
      }
      return out;
    }
    case ValueKind::Map: {
      if (depth == kMaxDepth) return {Group::Unhashed, 0};
      // Maps iterate in key order: equal maps pair their entries position by position.
      const ValueMap& map = value.as<ValueMap>();
      Hash out{Group::Hashed, mix(6, map.size())};
      for (const auto& [key, element] : map) {
        const Hash h = hash_value(element, depth + 1);
        if (h.group != Group::Hashed) return h;
        out.value = mix(mix(out.value, std::hash<std::string>()(key)), h.value);
      }
      return out;
    }
    default:
      return {Group::Unhashed, 0};
  }
}

}  // namespace

EqualValueHash equal_value_hash(const Value& value) { return hash_value(value, 0); }

Result<std::optional<EqualValueTable>> EqualValueTable::read(sqlite::Connection& conn,
                                                             std::string_view label,
                                                             std::string_view key, bool members) {
  EqualValueTable table;
  table.knows_members_ = members;
  NodeScanPart part;
  do {
    TRY_ASSIGN(part, scan_nodes_from(conn, label, part.next, kNodeScanPart));
    for (const Node& node : part.nodes) {
      ++table.members_;
      if (table.knows_members_) {
        if (table.read_members_.size() == kMaxNodes) {
          table.knows_members_ = false;
          std::vector<std::uint64_t>().swap(table.read_members_);
        } else {
          table.read_members_.push_back(node.id.value);
        }
      }
      const Value* value = node.properties.get(key);
      if (value == nullptr) continue;
      // A stored value holding an unhashed kind never equals a hashed key: its element of that
      // kind equals no element of the key.
      const Hash h = hash_value(*value, 0);
      if (h.group != Group::Hashed) continue;
      if (table.entries_.size() == kMaxNodes) return std::optional<EqualValueTable>();
      table.entries_.emplace_back(h.value, node.id.value);
    }
  } while (!part.done);
  std::sort(table.entries_.begin(), table.entries_.end());
  return std::optional<EqualValueTable>(std::move(table));
}

bool EqualValueTable::groups(const Value& value) {
  return hash_value(value, 0).group != Group::Unhashed;
}

bool EqualValueTable::candidates(const Value& value, std::vector<NodeId>& ids) const {
  ids.clear();
  const Hash h = hash_value(value, 0);
  if (h.group == Group::Unhashed) return false;
  if (h.group == Group::Never) return true;
  auto it =
      std::lower_bound(entries_.begin(), entries_.end(), std::make_pair(h.value, std::uint64_t{0}));
  for (; it != entries_.end() && it->first == h.value; ++it) {
    if (placed_.empty() || !placed_.contains(it->second)) ids.emplace_back(it->second);
  }
  const std::size_t read = ids.size();
  for (auto a = added_.lower_bound(std::make_pair(h.value, std::uint64_t{0}));
       a != added_.end() && a->first == h.value; ++a) {
    ids.emplace_back(a->second);
  }
  // Each part is in id order already, and no id is in both.
  std::inplace_merge(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(read), ids.end());
  return true;
}

void EqualValueTable::place(NodeId id, bool member, const Value* value) {
  auto [at, fresh] = placed_.try_emplace(id.value);
  Placed& placed = at->second;
  bool was = placed.member;
  if (fresh) {
    // Not placed before: it carried the label if it did when read.
    was = knows_members_ ? std::binary_search(read_members_.begin(), read_members_.end(), id.value)
                         : member;
  } else if (placed.grouped) {
    added_.erase(std::pair(placed.group, id.value));
  }
  placed = Placed{member, false, 0};
  if (member && value != nullptr) {
    if (const Hash h = hash_value(*value, 0); h.group == Group::Hashed) {
      placed.grouped = true;
      placed.group = h.value;
      added_.emplace(h.value, id.value);
    }
  }
  if (member && !was) ++members_;
  if (was && !member) --members_;
}

}  // namespace tessaryn::cypher
