// A hop under a LIMIT reads its neighbours as its rows are pulled, in the row executor as in the
// slot pipeline: LIMIT k from a node with thousands of relationships reads about k of them and
// their far nodes, whichever way the hop goes, and gives the first rows of the hop without it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "db.h"
#include "executor/query_text.h"

namespace tessaryn {
namespace {

using testing::execute;
using testing::row_text;

constexpr int kNeighbours = 20'000;

struct Work {
  std::uint64_t statements = 0;
  std::uint64_t steps = 0;
};

class HopLimitTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    auto opened = Database::open_memory();
    ASSERT_TRUE(opened) << opened.error().to_string();
    db_ = std::move(*opened);
    // :H with relationships out to every :M, :G with one into it from every :M.
    const std::string make = "CREATE (h:H), (g:G) WITH h, g UNWIND range(0, " +
                             std::to_string(kNeighbours - 1) +
                             ") AS i CREATE (h)-[:R {p: i}]->(m:M {i: i})-[:R {p: i}]->(g)";
    auto made = execute(*db_, make);
    ASSERT_TRUE(made) << made.error().to_string();
    db_->force_row_executor(GetParam());
  }

  // The statement's rows as text, one per line, and the work it had SQLite do.
  std::pair<std::string, Work> run(const std::string& text) {
    sqlite3* raw = db_->connection().raw();
    for (sqlite3_stmt* s = sqlite3_next_stmt(raw, nullptr); s; s = sqlite3_next_stmt(raw, s)) {
      sqlite3_stmt_status(s, SQLITE_STMTSTATUS_VM_STEP, 1);
    }
    Work work;
    sqlite3_trace_v2(
        raw, SQLITE_TRACE_PROFILE,
        [](unsigned, void* counted, void* statement, void*) {
          auto* w = static_cast<Work*>(counted);
          ++w->statements;
          w->steps += static_cast<std::uint64_t>(sqlite3_stmt_status(
              static_cast<sqlite3_stmt*>(statement), SQLITE_STMTSTATUS_VM_STEP, 1));
          return 0;
        },
        &work);
    auto rows = db_->run_query(text, nullptr);
    sqlite3_trace_v2(raw, 0, nullptr, nullptr);
    if (!rows) return {"error: " + rows.error().to_string(), work};
    std::string lines;
    for (const cypher::Row& row : *rows) lines += row_text(row) + "\n";
    return {lines, work};
  }

  std::unique_ptr<Database> db_;
};

// The first `count` lines of `text`.
std::string first_lines(const std::string& text, int count) {
  std::size_t end = 0;
  for (int i = 0; i < count && end != std::string::npos; ++i) {
    end = text.find('\n', end);
    if (end != std::string::npos) ++end;
  }
  return text.substr(0, end);
}

TEST_P(HopLimitTest, ReadsAboutTheNeighboursItReturns) {
  // (the statement without its LIMIT, the LIMIT)
  const std::pair<const char*, int> forms[] = {
      {"MATCH (h:H)-[r:R]->(m) RETURN m.i AS i", 1},
      {"MATCH (h:H)-[r:R]->(m) RETURN id(m) AS i", 1},
      {"MATCH (h:G)<-[r:R]-(m) RETURN m.i AS i, r.p AS p", 3},
      {"MATCH (h:H)-[r:R]-(m) RETURN m.i AS i", 1},
      {"MATCH (h:G)-[r:R]-(m) RETURN m.i AS i", 1},
      {"MATCH (h:H)-[r:R*1..1]->(m) RETURN m.i AS i", 1},
      {"MATCH (h:G)<-[r:R*1..1]-(m) RETURN id(m) AS i", 2},
      {"MATCH (h:H)-[r:R]->(m) WHERE r.p >= 4 RETURN m.i AS i", 1},
      {"MATCH (h:H)-[r]->(m) WHERE type(r) = 'R' AND m.i >= 4 RETURN m.i AS i", 2},
      {"MATCH (h:H)-[r:R]->(m) WITH m, r LIMIT {} RETURN m.i AS i, type(r) AS t", 1},
  };
  for (const auto& [form, limit] : forms) {
    std::string whole_text = form;
    std::string limited = form;
    if (const std::size_t at = whole_text.find(" LIMIT {}"); at != std::string::npos) {
      whole_text.erase(at, 9);
      limited.replace(limited.find("{}"), 2, std::to_string(limit));
    } else {
      limited += " LIMIT " + std::to_string(limit);
    }
    const auto [whole, all] = run(whole_text);
    const auto [rows, work] = run(limited);
    EXPECT_EQ(rows, first_lines(whole, limit)) << limited;
    EXPECT_LT(work.statements, 100u) << limited;
    EXPECT_LT(work.steps, 1000u) << limited;
    // The hop read whole reads every neighbour.
    EXPECT_GT(all.steps, static_cast<std::uint64_t>(kNeighbours)) << whole_text;
  }
}

INSTANTIATE_TEST_SUITE_P(BothExecutors, HopLimitTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "RowExecutor" : "SlotPipeline";
                         });

}  // namespace
}  // namespace tessaryn
