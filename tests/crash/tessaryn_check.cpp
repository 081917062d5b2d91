// tessaryn_check FILE: runs the graph consistency checker over a database file and prints what
// it found. A build-only helper of the crash test; it is not installed with the module.
// Exit status: 0 consistent, 1 problems found (one per line), 2 the file could not be checked.
#include <fmt/format.h>

#include <cstdio>

#include "check/consistency.h"
#include "storage/sqlite.h"

int main(int argc, char** argv) {
  using namespace tessaryn;
  if (argc != 2) {
    fmt::print(stderr, "usage: {} FILE\n", argc > 0 ? argv[0] : "tessaryn_check");
    return 2;
  }
  // Read-write without create: a missing file is an error, and the WAL is read as any opener
  // would read it. The checker itself rolls back everything it does.
  auto conn = sqlite::Connection::open(argv[1], sqlite::kOpenReadWrite | sqlite::kOpenNoMutex);
  if (!conn) {
    fmt::print(stderr, "{}: {}\n", argv[1], conn.error().to_string());
    return 2;
  }
  auto report = check_consistency(*conn);
  if (!report) {
    fmt::print(stderr, "{}: {}\n", argv[1], report.error().to_string());
    return 2;
  }
  fmt::print("nodes {} edges {} links {} seq0_links {} index_entries {} fulltext_rows {}\n",
             report->nodes, report->edges, report->links, report->seq0_links, report->index_entries,
             report->fulltext_rows);
  for (const std::string& line : report->problems) fmt::print("{}\n", line);
  if (!report->ok()) {
    fmt::print("{} problems\n", report->problems.size());
    return 1;
  }
  fmt::print("ok\n");
  return 0;
}
