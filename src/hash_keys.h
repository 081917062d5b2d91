// The calling thread's pair of random hash keys: drawn once per thread from the operating
// system's random source. Every taker gets the current pair and moves the thread's first key on
// by one, so two hash tables (or two draws of rand()) never share keys.
#pragma once

#include <cstdint>

namespace tessaryn {

struct HashKeys {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

// The thread's current pair; afterwards its k0 is one larger (wrapping).
HashKeys take_thread_hash_keys();

}  // namespace tessaryn
