// The floor of the batch-creation benchmark (bench/batch_bench.py): the stored rows that the
// batch calls left in a file, read back and inserted by hand-written SQL into a fresh file opened
// as the module opens one (same SQLite library, PRAGMAs and schema): prepared INSERTs in one
// transaction, each table in key order, the node phase first, then the edge phase timed to
// COMMIT. Prints "floor <node seconds> <edge seconds>", then the same run with the edge records
// in the order the edges were made, "floor-made-order <node seconds> <edge seconds>".
//
// Usage: bench_batch_floor <database file written by the batch calls>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "db.h"
#include "storage/kv.h"

using namespace tessaryn;
using bench::check;
using bench::Clock;

namespace {

struct Table {
  std::string name;
  std::vector<std::vector<std::string>> rows;  // every column as bytes
  int columns = 2;
};

// Every row of `name` in key order, each column read as bytes.
Table read_table(sqlite::Connection& conn, std::string name, int columns,
                 const std::string& where = "") {
  Table table{name, {}, columns};
  auto stmt = check(
      conn.prepare("SELECT " + std::string(columns == 3 ? "key, label, value" : "key, value") +
                   " FROM " + name + where + " ORDER BY key"),
      "prepare read");
  while (check(stmt.step(), "read")) {
    std::vector<std::string> row;
    for (int i = 0; i < columns; ++i) {
      if (stmt.column_type(i) == sqlite::StorageClass::Text) {
        row.emplace_back(check(stmt.column_text(i), "text"));
      } else {
        auto blob = check(stmt.column_blob(i), "blob");
        row.emplace_back(reinterpret_cast<const char*>(blob.data()), blob.size());
      }
    }
    table.rows.push_back(std::move(row));
  }
  return table;
}

// Inserts the rows with one prepared statement; metadata keys are TEXT, the rest BLOBs.
void insert_all(sqlite::Connection& conn, const Table& table) {
  const std::string sql =
      table.columns == 3 ? "INSERT INTO nodes (key, label, value) VALUES (?1, ?2, ?3)"
                         : "INSERT OR REPLACE INTO " + table.name + " (key, value) VALUES (?1, ?2)";
  auto stmt = check(conn.prepare(sql), "prepare insert");
  const bool text_key = table.name == "metadata";
  for (const auto& row : table.rows) {
    for (int i = 0; i < table.columns; ++i) {
      const std::string& col = row[static_cast<std::size_t>(i)];
      if ((i == 0 && text_key) || (table.columns == 3 && i == 1)) {
        check(stmt.bind_text(i + 1, col), "bind");
      } else {
        check(stmt.bind_blob(
                  i + 1,
                  sqlite::ByteView(reinterpret_cast<const std::uint8_t*>(col.data()), col.size())),
              "bind");
      }
    }
    check(stmt.execute(), "insert");
    stmt.reset();
  }
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <database file>\n", argv[0]);
    return 2;
  }
  auto source = check(Database::open(argv[1], Config{}), "open source");
  sqlite::Connection& from = source->connection();
  const Table nodes = read_table(from, "nodes", 3);
  const Table node_meta = read_table(
      from, "metadata", 2, " WHERE key = 'next_node_id' OR key LIKE 'stats:label_count:%'");
  const Table adj_out = read_table(from, "adj_out", 2);
  const Table adj_in = read_table(from, "adj_in", 2);
  const Table edge_props = read_table(from, "edge_props", 2);
  const Table edge_meta = read_table(
      from, "metadata", 2, " WHERE key = 'next_edge_seq' OR key LIKE 'stats:edge_type_count:%'");
  source.reset();

  // Key order, then the edge records in the order the edges were made (by seq, the last 8
  // bytes of the key), as a loader that does not sort the whole input writes them.
  Table edge_props_made = edge_props;
  std::stable_sort(edge_props_made.rows.begin(), edge_props_made.rows.end(),
                   [](const auto& a, const auto& b) {
                     return a[0].substr(a[0].size() - 8) < b[0].substr(b[0].size() - 8);
                   });
  const std::filesystem::path dir = std::filesystem::path(argv[1]).parent_path() / "floor";
  const Table* const orders[] = {&edge_props, &edge_props_made};
  for (const Table* records : orders) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto target = check(Database::open((dir / "floor.db").string(), Config{}), "open floor");
    sqlite::Connection& to = target->connection();
    const auto start = Clock::now();
    check(to.execute_batch("BEGIN IMMEDIATE"), "begin");
    insert_all(to, nodes);
    insert_all(to, node_meta);
    const auto nodes_done = Clock::now();
    insert_all(to, adj_out);
    insert_all(to, adj_in);
    insert_all(to, *records);
    insert_all(to, edge_meta);
    check(to.execute_batch("COMMIT"), "commit");
    const auto edges_done = Clock::now();
    std::printf("%s %.6f %.6f\n", records == &edge_props ? "floor" : "floor-made-order",
                seconds(nodes_done - start), seconds(edges_done - nodes_done));
  }
  std::filesystem::remove_all(dir);
  return 0;
}
