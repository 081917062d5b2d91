// The last few lists, maps or texts a run has met, each with what was worked out of it (a hash,
// a set of its elements), found again by the block it lies in (`Value::block`): rows that share
// one value then pay for the work once. Each block is held while it is kept, so that no other
// value can come at its address; the oldest is let go when the room is full. Holds nothing, and
// allocates nothing, until the first block is kept.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "types.h"

namespace tessaryn::cypher {

template <class Payload, std::size_t kRoom>
class RecentBlocks {
 public:
  // What was kept for the block `value` lies in; null when none was, or `value` lies in none.
  Payload* find(const Value& value) {
    const void* block = value.block();
    if (block == nullptr) return nullptr;
    for (Entry& entry : entries_) {
      if (entry.block == block) return &entry.payload;
    }
    return nullptr;
  }

  // Keeps `payload` for the block `value` lies in (one `find` did not know), holding the block.
  Payload& keep(const Value& value, Payload payload) {
    Entry entry{value.block(), value, std::move(payload)};
    if (entries_.size() < kRoom) return entries_.emplace_back(std::move(entry)).payload;
    Entry& oldest = entries_[oldest_];
    oldest_ = (oldest_ + 1) % kRoom;
    oldest = std::move(entry);
    return oldest.payload;
  }

 private:
  struct Entry {
    const void* block;
    Value held;
    Payload payload;
  };
  std::vector<Entry> entries_;
  std::size_t oldest_ = 0;  // once the room is full, the entry let go next
};

}  // namespace tessaryn::cypher
