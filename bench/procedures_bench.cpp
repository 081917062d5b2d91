// fts.search over 100k documents beside the bare FTS5 statement on the same table in the same
// run: milliseconds per call for a rare and for a common word, and their ratio.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_util.h"
#include "cypher/builtin_procedures.h"
#include "storage/fts.h"
#include "storage/node.h"
#include "storage/sqlite.h"

using namespace tessaryn;
using bench::check;
using bench::Clock;

namespace {

// The hit counts noted in `main` rest on this value: 100,000 / 1000 = 100 documents per topic and
// 100,000 / 10 = 10,000 per group.
constexpr std::uint64_t kDocuments = 100'000;

// Document 1007 reads "document 1007 about topic7 in group7 ...", so the number after `topic` sets
// how rare a word is.
PropertyMap document(std::uint64_t i) {
  return PropertyMap{
      {"body", Value("document " + std::to_string(i) + " about topic" + std::to_string(i % 1000) +
                     " in group" + std::to_string(i % 10) + " with some ordinary words")}};
}

double ms_per_call(Clock::duration elapsed, int calls) {
  return std::chrono::duration<double, std::milli>(elapsed).count() / calls;
}

// The hand-written statement: every match with its rank, best first, nothing else read.
std::size_t bare_fts(sqlite::Connection& conn, const std::string& word) {
  // The table name is spelled out, so it must match what `create_fts_index` makes for `Doc` and
  // `body`. FTS5's bm25 gives better matches lower values, hence ascending order.
  auto stmt = check(conn.prepare_cached("SELECT rowid, bm25(\"node_fts$Doc$body\") AS rank FROM "
                                        "\"node_fts$Doc$body\" WHERE \"node_fts$Doc$body\" MATCH "
                                        "?1 ORDER BY rank ASC"),
                    "prepare");
  check(stmt->bind_text(1, word), "bind");
  std::size_t rows = 0;
  while (check(stmt->step(), "step")) {
    // Both columns are fetched though their values are dropped, so the floor includes the cost of
    // reading them.
    check(stmt->column_int64(0), "rowid");
    check(stmt->column_double(1), "rank");
    ++rows;
  }
  return rows;
}

void compare(sqlite::Connection& conn, const std::string& word, int calls) {
  // Built once, outside the timed loops.
  const std::vector<Value> args{Value("Doc"), Value("body"), Value(word)};
  std::size_t hits = 0;
  auto t0 = Clock::now();
  for (int i = 0; i < calls; ++i)
    hits += check(cypher::execute_builtin(conn, "fts.search", args), "fts.search").size();
  double search = ms_per_call(Clock::now() - t0, calls);
  std::size_t floor_hits = 0;
  t0 = Clock::now();
  for (int i = 0; i < calls; ++i) floor_hits += bare_fts(conn, word);
  double floor = ms_per_call(Clock::now() - t0, calls);
  // Both totals cover all calls. If they differ, the two sides did different work and the ratio
  // would mean nothing, so the run stops.
  if (hits != floor_hits) {
    std::fprintf(stderr, "%s: %zu hits against %zu from the bare statement\n", word.c_str(), hits,
                 floor_hits);
    std::exit(1);
  }
  // `hits` is a sum over the calls: for `topic7`, 20,000 / 200 prints 100.
  std::printf("fts.search '%s' (%zu hits): %8.3f ms/call, bare FTS5 %8.3f ms/call, ratio %.2f\n",
              word.c_str(), hits / calls, search, floor, search / floor);
}

}  // namespace

int main() {
  bench::ScratchDb db(
      "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
      "PRAGMA cache_size=-32000;");
  sqlite::Connection& conn = db.conn();
  // One transaction spans the load and the index build; otherwise SQLite would commit the writes
  // one by one.
  check(conn.execute_batch("BEGIN"), "begin");
  const std::vector<std::string> labels{"Doc"};
  for (std::uint64_t i = 0; i < kDocuments; ++i)
    check(create_node(conn, labels, document(i)), "node");
  check(create_fts_index(conn, "Doc", "body", FulltextKind::Word), "create fts");
  check(conn.execute_batch("COMMIT"), "commit");

  check(conn.execute_batch("BEGIN"), "begin");
  // The number of calls falls as matches grow, which bounds the run: 20,000, then 100,000, then
  // 200,000 rows for each side.
  compare(conn, "topic7", 200);  // 100 documents
  compare(conn, "group3", 10);   // 10,000 documents
  compare(conn, "document", 2);  // every document
  check(conn.execute_batch("COMMIT"), "commit");
  return 0;
}
