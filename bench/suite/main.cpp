// The benchmark suite: builds the seeded graph through the batch methods (and, beside them, the
// UNWIND statements they stand for), then runs each workload through `Database` beside its floor
// (hand-written SQL on the same tables, same SQLite) in the same run, read workloads once on the
// slot pipeline and once forced onto the row executor, and prints one table (also written as
// JSON) with the machine, scale and seed. With --runs N, each read and write workload is measured
// N times on the same graph and the table gives the median of each side and of the ratios; the
// bulk loads run once.
//
//   bench_suite [--scale X] [--seed N] [--json PATH] [--only TEXT] [--memory-cap-mb N] [--runs N]
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "suite/workloads.h"

using namespace tessaryn::bench::suite;

namespace {

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: bench_suite [--scale X] [--seed N] [--json PATH] [--only TEXT] "
               "[--memory-cap-mb N] [--runs N]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const std::filesystem::path here = std::filesystem::canonical("/proc/self/exe").parent_path();
  options.json = (here / "suite.json").string();
  // A folder per process, so that two runs from one build do not share their files.
  options.dir = (here / ("suite_data." + std::to_string(getpid()))).string();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) usage();
    const char* value = argv[++i];
    char* end = nullptr;
    if (arg == "--scale") {
      options.scale = std::strtod(value, &end);
      if (*end != '\0' || !(options.scale > 0) || options.scale > 10) usage();
    } else if (arg == "--seed") {
      options.seed = std::strtoull(value, &end, 10);
      if (*end != '\0') usage();
    } else if (arg == "--json") {
      options.json = value;
    } else if (arg == "--only") {
      options.only = value;
    } else if (arg == "--memory-cap-mb") {
      options.memory_cap_mb = std::strtoull(value, &end, 10);
      if (*end != '\0') usage();
    } else if (arg == "--runs") {
      options.runs = std::strtoull(value, &end, 10);
      if (*end != '\0' || options.runs == 0 || options.runs > 100) usage();
    } else {
      usage();
    }
  }
  return run_suite(options);
}
