// The hashes of long lists, maps and texts in the keys of hash tables, remembered per block.
#include "cypher/executor/key_hashes.h"

#include <cassert>

namespace tessaryn::cypher {

namespace {

bool is_long(const Value& value) {
  switch (value.kind()) {
    case ValueKind::List:
      return value.as<ValueList>().size() >= KeyHashes::kApartItems;
    case ValueKind::Map:
      return value.as<ValueMap>().size() >= KeyHashes::kApartItems;
    case ValueKind::String:
      return value.as<std::string>().size() >= KeyHashes::kApartBytes;
    default:
      return false;
  }
}

}  // namespace

std::uint64_t KeyHashes::contents_hash(const Value& value) const {
  Hasher apart(keys_.k0, keys_.k1);
  value.hash(apart);
  return apart.finish();
}

void KeyHashes::feed(const Value& value, Hasher& h) {
  if (!is_long(value)) return value.hash(h);
  h.write_u64(static_cast<std::uint64_t>(value.kind()));
  const void* block = value.block();
  assert(block != nullptr);  // a long list, map or text is never held in place
  if (auto found = remembered_.find(block); found != remembered_.end()) {
    h.write_u64(found->second.hash);
    return;
  }
  const std::uint64_t hash = contents_hash(value);
  if (order_.size() == kMaxRemembered) {
    remembered_.erase(order_.front());
    order_.pop_front();
  }
  remembered_.emplace(block, Remembered{value, hash});
  order_.push_back(block);
  h.write_u64(hash);
}

}  // namespace tessaryn::cypher
