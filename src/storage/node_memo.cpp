// The node records kept for a write operator (see node_memo.h).
#include "storage/node_memo.h"

#include <algorithm>
#include <vector>

#include "storage/connection_state.h"

namespace tessaryn {

// The result points into `entries_`, so a later `keep` or `drop` can overwrite, move or remove the
// record behind it.
const Node* NodeMemo::find(NodeId id) const {
  for (const Node& node : entries_) {
    if (node.id == id) return &node;
  }
  return nullptr;
}

void NodeMemo::keep(const Node& node) {
  for (Node& entry : entries_) {
    if (entry.id == node.id) {
      entry = node;
      return;
    }
  }
  if (entries_.size() < kCapacity) {
    entries_.push_back(node);
    return;
  }
  // Once eight records are held, the next new id replaces entry 0 and `next_` becomes 1; after
  // entry 7 it wraps to 0.
  entries_[next_] = node;
  next_ = (next_ + 1) % kCapacity;
}

void NodeMemo::note_stored(NodeId id) {
  // When the set is full the id is skipped, so `known_stored` returning false means unknown, not
  // missing.
  if (stored_.size() < kStoredCapacity) stored_.insert(id.value);
}

void NodeMemo::drop(NodeId id) {
  stored_.erase(id.value);
  std::erase_if(entries_, [&](const Node& entry) { return entry.id == id; });
  // With eight entries and `next_` at 7, removing one leaves seven, so `next_` returns to 0.
  if (next_ >= entries_.size()) next_ = 0;
}

KeptNodeReads::KeptNodeReads(sqlite::Connection& conn) : conn_(conn) {
  if (conn_.state().node_memo != nullptr) return;
  conn_.state().node_memo = &memo_;
  owner_ = true;
}

KeptNodeReads::~KeptNodeReads() {
  // A nested instance never set `owner_`, so the outer memo stays installed.
  if (owner_) conn_.state().node_memo = nullptr;
}

bool AbsentProperties::known_absent(NodeId id, std::string_view key) const {
  const auto found = absent_.find(id.value);
  return found != absent_.end() &&
         std::find(found->second.begin(), found->second.end(), key) != found->second.end();
}

void AbsentProperties::note_absent(NodeId id, std::string_view key) {
  // Refusing duplicates keeps `noted_` equal to the number of keys held, which `drop` subtracts
  // by.
  if (noted_ >= kCapacity || known_absent(id, key)) return;
  absent_[id.value].emplace_back(key);
  ++noted_;
}

void AbsentProperties::drop(NodeId id) {
  const auto found = absent_.find(id.value);
  if (found == absent_.end()) return;
  // The size is read before `erase` invalidates `found`.
  noted_ -= found->second.size();
  absent_.erase(found);
}

KnownAbsentProperties::KnownAbsentProperties(sqlite::Connection& conn) : conn_(conn) {
  if (conn_.state().absent_properties != nullptr) return;
  conn_.state().absent_properties = &absent_;
  owner_ = true;
}

KnownAbsentProperties::~KnownAbsentProperties() {
  if (owner_) conn_.state().absent_properties = nullptr;
}

}  // namespace tessaryn
