// What the hash tables of grouping, DISTINCT and UNION feed their hasher for one value of a key.
// A long list, map or text is fed as its kind and one number, the hash of its contents, worked
// out once per block it lies in and remembered: rows that share a list of a million elements then
// hash it once, not once per row. Whether a value is fed so goes by its size alone, so that equal
// values feed alike however they are held.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cypher/runtime/recent_blocks.h"
#include "hash_keys.h"
#include "types.h"

namespace tessaryn::cypher {

class KeyHashes {
 public:
  // A list or map of at least this many elements or entries, or a text of at least this many
  // bytes, is fed by the hash of its contents.
  static constexpr std::size_t kApartItems = 32;
  static constexpr std::size_t kApartBytes = 256;
  // At most this many blocks' hashes are remembered (see `RecentBlocks`).
  static constexpr std::size_t kMaxRemembered = 64;

  void feed(const Value& value, Hasher& h);

 private:
  HashKeys keys_ = take_thread_hash_keys();
  RecentBlocks<std::uint64_t, kMaxRemembered> remembered_;
};

}  // namespace tessaryn::cypher
