// What the hash tables of grouping, DISTINCT and UNION feed their hasher for one value of a key.
// A long list, map or text is fed as its kind and one number, the hash of its contents, worked
// out once per block it lies in and remembered: rows that share a list of a million elements then
// hash it once, not once per row. Whether a value is fed so goes by its size alone, so that equal
// values feed alike however they are held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>

#include "hash_keys.h"
#include "types.h"

namespace tessaryn::cypher {

class KeyHashes {
 public:
  // A list or map of at least this many elements or entries, or a text of at least this many
  // bytes, is fed by the hash of its contents.
  static constexpr std::size_t kApartItems = 32;
  static constexpr std::size_t kApartBytes = 256;
  // At most this many blocks' hashes are remembered, the oldest let go first; each block is held
  // while its hash is, so that no other can come at its address.
  static constexpr std::size_t kMaxRemembered = 64;

  void feed(const Value& value, Hasher& h);

 private:
  struct Remembered {
    Value held;
    std::uint64_t hash;
  };
  // Made at the first long value: a table of short keys, and a set per group of collect
  // (DISTINCT), costs nothing more to make.
  struct Memory {
    HashKeys keys = take_thread_hash_keys();
    std::unordered_map<const void*, Remembered> remembered;
    std::deque<const void*> order;  // oldest first
  };

  std::unique_ptr<Memory> memory_;
};

}  // namespace tessaryn::cypher
