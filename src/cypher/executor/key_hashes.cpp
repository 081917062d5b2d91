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
  if (const std::uint64_t* remembered = remembered_.find(value)) return h.write_u64(*remembered);
  Hasher contents(keys_.k0, keys_.k1);
  value.hash(contents);
  const std::uint64_t hash = contents.finish();
  // A text changed in place (`SharedText::mut`) lies in no block: its hash is not remembered.
  if (value.block() != nullptr) remembered_.keep(value, hash);
  h.write_u64(hash);
}

}  // namespace tessaryn::cypher
