// The per-thread hash keys, drawn lazily on a thread's first take.
#include "hash_keys.h"

#include <random>

namespace tessaryn {

namespace {

HashKeys draw_keys() {
  std::random_device rd;  // the OS random source
  auto draw = [&] { return (static_cast<std::uint64_t>(rd()) << 32) | rd(); };
  HashKeys keys;
  keys.k0 = draw();
  keys.k1 = draw();
  return keys;
}

}  // namespace

HashKeys take_thread_hash_keys() {
  thread_local HashKeys keys = draw_keys();
  HashKeys taken = keys;
  ++keys.k0;
  return taken;
}

}  // namespace tessaryn
