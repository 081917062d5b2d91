// The hashes of long lists, maps and texts in the keys of hash tables, remembered per block.
#include "cypher/executor/key_hashes.h"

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

void KeyHashes::feed(const Value& value, Hasher& h) {
  if (!is_long(value)) return value.hash(h);
  h.write_u64(static_cast<std::uint64_t>(value.kind()));
  if (memory_ == nullptr) memory_ = std::make_unique<Memory>();
  Memory& m = *memory_;
  Hasher contents(m.keys.k0, m.keys.k1);
  // A text changed in place (`SharedText::mut`) lies in no block: its hash is not remembered.
  const void* block = value.block();
  if (block == nullptr) {
    value.hash(contents);
    return h.write_u64(contents.finish());
  }
  if (auto found = m.remembered.find(block); found != m.remembered.end()) {
    h.write_u64(found->second.hash);
    return;
  }
  value.hash(contents);
  const std::uint64_t hash = contents.finish();
  if (m.order.size() == kMaxRemembered) {
    m.remembered.erase(m.order.front());
    m.order.pop_front();
  }
  m.remembered.emplace(block, Remembered{value, hash});
  m.order.push_back(block);
  h.write_u64(hash);
}

}  // namespace tessaryn::cypher
