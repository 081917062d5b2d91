// Writes the read benchmarks' graph beside the benchmark executables when it is not there yet,
// and prints its path (the Python benchmark runs this first).
#include "read_graph.h"

#include <cstdio>

int main() {
  const auto path = tessaryn::bench::ensure_read_graph();
  std::printf("%s\n", path.string().c_str());
  return 0;
}
