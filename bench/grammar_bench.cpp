// Times the grammar on typical statements and on 1 MiB texts of several shapes, memo on and off
// where the shape allows it.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "bench_util.h"
#include "cypher/grammar/grammar.h"

using namespace tessaryn::grammar;

namespace {

using tessaryn::bench::repeat;

// Microseconds per parse, best of `rounds`.
double time_parse(std::string_view text, int rounds, bool memo, bool* ok) {
  // Higher than any real time, so the first round always replaces it. `rounds` must be at least 1
  // for the result to mean anything.
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    // The result lives until the end of the round, after the second clock reading, so freeing it
    // is not part of the time.
    GrammarResult r = grammar_parse(Rule::statement, text, GrammarOptions{memo, kMaxRuleDepth});
    const auto t1 = std::chrono::steady_clock::now();
    *ok = r.has_value();
    best = std::min(best, std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  // The minimum is the round least disturbed by other load. `ok` tells whether the last round
  // parsed.
  return best;
}

}  // namespace

int main() {
  const std::string_view typical[] = {
      "MATCH (n:Person {name: $name})-[:KNOWS*1..3]->(m) WHERE m.age > 30 AND m.city STARTS WITH "
      "'Ber' RETURN m.name AS name, count(*) AS c ORDER BY c DESC LIMIT 10",
      "UNWIND $rows AS row MERGE (a:Account {id: row.id}) ON CREATE SET a.created = "
      "timestamp() SET a += row.props RETURN a",
      "MATCH (a)-[r]->(b) WITH a, collect(b) AS bs WHERE size(bs) > 2 RETURN a, "
      "[x IN bs WHERE x.score > 0.5 | x.name] AS names, CASE WHEN a.flag THEN 1 ELSE 0 END",
  };
  std::printf("typical statements (best of 2000):\n");
  for (std::string_view text : typical) {
    bool ok = false;
    const double us = time_parse(text, 2000, true, &ok);
    // The format reads at most 50 characters from a bare pointer, which works because these views
    // cover whole string literals and so end in a null.
    std::printf("  %6.1f us  %s  %.50s...\n", us, ok ? "ok  " : "FAIL", text.data());
  }

  // The repeat counts below keep each text close to this size. For the flat list, 349,521 items of
  // 3 bytes plus 10 bytes around them make 1,048,573.
  constexpr std::size_t kMiB = 1 << 20;
  const std::pair<const char*, std::string> large[] = {
      {"flat list", "RETURN [" + repeat("1, ", kMiB / 3 - 4) + "1]"},
      {"256 nested lists", "RETURN " + std::string(256, '[') + repeat("1, ", kMiB / 3 - 200) + "1" +
                               std::string(256, ']')},
      {"sum chain", "RETURN " + repeat("a + ", kMiB / 4 - 2) + "1"},
      {"string", "RETURN '" + std::string(kMiB - 10, 'x') + "'"},
      {"many items", "RETURN " + repeat("n.x AS x, ", kMiB / 11 - 1) + "1"},
      {"unclosed maps", "RETURN " + repeat("({a: ", 256) + repeat("x + ", kMiB / 4 - 400)},
  };
  std::printf("1 MiB texts (best of 3):\n");
  for (const auto& [name, text] : large) {
    bool ok = false;
    const double ms = time_parse(text, 3, true, &ok) / 1000;
    // A "fail" is expected for the unclosed maps, which end in the middle of an expression; there
    // the time measures how quickly the text is rejected.
    std::printf("  %8.1f ms  %s  %s (%zu bytes)\n", ms, ok ? "ok  " : "fail", name, text.size());
  }

  // These texts are smaller but stress depth: the unclosed maps and the run of minus signs have no
  // valid ending, so they time a rejection.
  const std::pair<const char*, std::string> nested[] = {
      {"40 nested indexes", "RETURN " + repeat("a[", 40) + "0" + std::string(40, ']')},
      {"200 unclosed maps", "RETURN " + repeat("({a: ", 200) + "x"},
      {"300,000 minus signs", "RETURN " + std::string(300000, '-')},
  };
  std::printf("nested and deep texts (best of 3):\n");
  for (const auto& [name, text] : nested) {
    bool ok = false;
    const double ms = time_parse(text, 3, true, &ok) / 1000;
    std::printf("  %8.2f ms  %s  %s\n", ms, ok ? "ok  " : "fail", name);
  }

  std::printf("nested indexes a[a[...]], memo on / off (best of 3):\n");
  // The depths stay small because this is the one place that parses with the memo off, where
  // retried alternatives must parse the same inner text again.
  for (int depth : {4, 8, 12}) {
    // Depth 4 gives RETURN a[a[a[a[0]]]].
    const std::string text = "RETURN " + repeat("a[", depth) + "0" + std::string(depth, ']');
    bool ok = false;
    const double on = time_parse(text, 3, true, &ok);
    const double off = time_parse(text, 3, false, &ok);
    std::printf("  depth %2d: %10.1f us / %10.1f us\n", depth, on, off);
  }
  return 0;
}
