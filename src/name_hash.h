// A keyed hash of column names for the hash indexes over row and record columns: a multiply-mix
// hash in the manner of wyhash over fixed-size loads only (short names, the usual case, take two
// overlapping reads). The keys come from the thread's random key source, so an adversary cannot
// choose names that collide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaryn {

namespace name_hash_detail {

inline std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}
inline std::uint64_t read64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline std::uint64_t read32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline constexpr std::uint64_t kP0 = 0xa076'1d64'78bd'642fULL;
inline constexpr std::uint64_t kP1 = 0xe703'7ed1'a0b4'28dbULL;

}  // namespace name_hash_detail

inline std::uint64_t keyed_name_hash(std::string_view name, std::uint64_t k0, std::uint64_t k1) {
  using namespace name_hash_detail;
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  const std::size_t n = name.size();
  std::uint64_t seed = k0 ^ mix(n ^ kP0, k1 ^ kP1);
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  if (n <= 16) {
    if (n >= 4) {
      const std::size_t step = (n >> 3) << 2;
      a = (read32(p) << 32) | read32(p + step);
      b = (read32(p + n - 4) << 32) | read32(p + n - 4 - step);
    } else if (n > 0) {
      a = (std::uint64_t{p[0]} << 16) | (std::uint64_t{p[n >> 1]} << 8) | p[n - 1];
    }
  } else {
    std::size_t rest = n;
    while (rest > 16) {
      seed = mix(read64(p) ^ kP1, read64(p + 8) ^ seed);
      p += 16;
      rest -= 16;
    }
    a = read64(p + rest - 16);
    b = read64(p + rest - 8);
  }
  return mix(kP1 ^ n, mix(a ^ kP1, b ^ seed));
}

// Moves the entries of a linearly probed index into a fresh table of `size` slots, a power of
// two. Each entry keeps its name's tag in its high 32 bits and 0 marks an empty slot, so no name
// is hashed again.
inline void rehash_tagged_index(std::vector<std::uint64_t>& index, std::size_t size) {
  std::vector<std::uint64_t> old = std::move(index);
  index.assign(size, 0);
  const std::size_t mask = size - 1;
  for (const std::uint64_t entry : old) {
    if (entry == 0) continue;
    std::size_t i = static_cast<std::uint32_t>(entry >> 32) & mask;
    while (index[i] != 0) i = (i + 1) & mask;
    index[i] = entry;
  }
}

}  // namespace tessaryn
