// Times the statement builders (after the grammar) on a typical query and on the largest
// texts the parser takes: a 1 MiB operator chain (refused by the tree height cap), a 1 MiB
// list literal, a 1 MiB node property map and a statement with many RETURN items.
#include <chrono>
#include <cstdio>
#include <string>

#include "cypher/grammar/grammar.h"
#include "cypher/parser/expr_guard.h"
#include "cypher/parser/statement.h"

using namespace tessaryn;
using Clock = std::chrono::steady_clock;

namespace {

// Grammar time and builder time of `text`, averaged over `rounds`.
void time_statement(const char* name, const std::string& text, int rounds) {
  double grammar_s = 0, build_s = 0;
  bool ok = false;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    auto tree = grammar::grammar_parse(grammar::Rule::statement, text);
    auto t1 = Clock::now();
    if (!tree) {
      std::printf("%-28s grammar refused\n", name);
      return;
    }
    grammar::Pair single = (*(*tree->top().begin()).child(0).children().begin()).child(0);
    cypher::expr_depth_slot() = 0;
    auto statement = cypher::parse_single_stmt(single);
    auto t2 = Clock::now();
    ok = statement.has_value();
    grammar_s += std::chrono::duration<double>(t1 - t0).count();
    build_s += std::chrono::duration<double>(t2 - t1).count();
  }
  std::printf("%-28s %8zu bytes  grammar %9.3f ms  build %9.3f ms  %s\n", name, text.size(),
              grammar_s * 1e3 / rounds, build_s * 1e3 / rounds, ok ? "built" : "refused");
}

std::string repeat(std::string head, const std::string& unit, std::string tail, size_t size) {
  while (head.size() + unit.size() + tail.size() <= size) head += unit;
  return head + tail;
}

}  // namespace

int main() {
  constexpr size_t kMiB = 1 << 20;
  time_statement("typical MATCH",
                 "MATCH (a:Person {name: $name})-[:KNOWS*1..3]->(b) "
                 "WHERE b.age > 30 AND NOT b.name STARTS WITH 'X' "
                 "RETURN b.name AS name, count(*) AS n ORDER BY n DESC LIMIT 10",
                 2000);
  time_statement("1 MiB chain 1+1+...", repeat("RETURN 1", "+1", "", kMiB), 3);
  time_statement("1 MiB list literal", repeat("RETURN [1", ",1", "]", kMiB), 3);
  {
    std::string map = "CREATE (n {";
    for (int i = 0; map.size() + 16 < kMiB; ++i) {
      map += 'a';
      map += std::to_string(i);
      map += ": 1, ";
    }
    time_statement("1 MiB property map", map + "z: 1})", 3);
  }
  time_statement("100k RETURN items", repeat("RETURN 1 AS a0", ", 1", "", 4 * 100000), 3);
}
